#!/bin/sh
# Regenerates the certificates that the parser tests read. Each is issued by `openssl ca` with
# fixed validity dates so that the tests can check the decoded times; the private keys are
# thrown away.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

mkdir newcerts
: > index.txt
echo 1001 > serial
cat > ca.cnf <<'CNF'
[ca]
default_ca = ca_section
[ca_section]
dir = .
database = ./index.txt
new_certs_dir = ./newcerts
serial = ./serial
default_md = sha256
policy = any
unique_subject = no
email_in_dn = no
[any]
commonName = supplied
[leaf]
subjectAltName = DNS:example.com, IP:192.0.2.1, DNS:www.example.com, IP:2001:db8::1
extendedKeyUsage = serverAuth, clientAuth
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
[root]
basicConstraints = critical, CA:TRUE, pathlen:2
keyUsage = critical, keyCertSign, cRLSign
CNF

openssl req -new -newkey rsa:2048 -nodes -keyout ca.key -subj "/CN=Parse Test Root" \
  -out ca.csr 2>/dev/null
openssl ca -batch -config ca.cnf -selfsign -keyfile ca.key -in ca.csr -extensions root \
  -startdate 20240101000000Z -enddate 20491231235959Z -notext -out ca.pem 2>/dev/null
openssl x509 -in ca.pem -outform DER -out "$here/root.der"

# issue NAME KEYFILE NOTAFTER SUBJECT: a leaf for KEYFILE's key, signed by the root.
issue() {
  openssl req -new -key "$2" -subj "$4" -out "$1.csr" 2>/dev/null
  openssl ca -batch -config ca.cnf -cert ca.pem -keyfile ca.key -in "$1.csr" -extensions leaf \
    -startdate 20240101000000Z -enddate "$3" -notext -out "$1.pem" 2>/dev/null
  openssl x509 -in "$1.pem" -outform DER -out "$here/$1.der"
}

openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out rsa.key 2>/dev/null
# Two common names: the parser keeps the last.
issue rsa rsa.key 20491231235959Z "/CN=first.example/CN=example.com"
openssl x509 -in rsa.pem -noout -modulus | sed 's/^Modulus=//' > "$here/rsa.modulus"

for curve in P-224 P-256 P-384 P-521 secp256k1 brainpoolP256r1; do
  openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:$curve -out $curve.key 2>/dev/null
done
issue p224 P-224.key 20491231235959Z "/CN=p224.example"
# notAfter in 2050 and later is a GeneralizedTime (RFC 5280 4.1.2.5).
issue p256 P-256.key 20500101000000Z "/CN=p256.example"
issue p384 P-384.key 20491231235959Z "/CN=p384.example"
issue p521 P-521.key 20491231235959Z "/CN=p521.example"
issue secp256k1 secp256k1.key 20491231235959Z "/CN=secp256k1.example"
issue brainpool brainpoolP256r1.key 20491231235959Z "/CN=brainpool.example"

openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:2048 -out dsa.param 2>/dev/null
openssl genpkey -paramfile dsa.param -out dsa.key 2>/dev/null
issue dsa dsa.key 20491231235959Z "/CN=dsa.example"

openssl genpkey -algorithm ED25519 -out ed25519.key 2>/dev/null
issue ed25519 ed25519.key 20491231235959Z "/CN=ed25519.example"
