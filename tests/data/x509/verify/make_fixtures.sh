#!/bin/sh
# Regenerates the certificate fixtures of the verification tests with the openssl command-line
# tool. Every certificate carries fixed validity dates; the tests verify at 2030-01-01 00:00:00 UTC
# through an injected clock, so the fixtures never go stale.
#
#   root               trust anchor (ECDSA P-256) of most paths, in roots.pem
#   bp_root            trust anchor on brainpoolP256r1, in roots.pem; its own key is outside
#                      what our parser accepts, so a verified chain ending there fails to parse
#   int, int_expired,  intermediates under root, not in roots.pem: int_expired ran out in 2025,
#   int_client_only    int_client_only permits client authentication only
#   store_int          intermediate under root that only roots.pem holds
#   leaf_*             server certificates; see the table below
#   self_signed*       self-signed server certificates; only self_signed_trusted is in roots.pem
#
# Output: <name>.der for every certificate, roots.pem (the test trust store).
set -eu

out=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

valid_from=20200101000000Z
valid_to=20400101000000Z

cat > ca.cnf <<'CNF'
[ca]
default_ca = test_ca
[test_ca]
database = index.txt
new_certs_dir = .
serial = serial
policy = any_name
unique_subject = no
email_in_dn = no
preserve = yes
default_md = sha256
[any_name]
commonName = optional
organizationName = optional
[req]
distinguished_name = dn
prompt = no
[dn]
CNF

cat > ext.cnf <<'CNF'
[ca_ext]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[ca_client_only]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
extendedKeyUsage = clientAuth
[server]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = DNS:www.example.test, DNS:example.test
[client_only]
basicConstraints = CA:FALSE
extendedKeyUsage = clientAuth
subjectAltName = DNS:www.example.test
[ms_sgc]
basicConstraints = CA:FALSE
extendedKeyUsage = 1.3.6.1.4.1.311.10.3.3
subjectAltName = DNS:www.example.test
[ns_sgc]
basicConstraints = CA:FALSE
extendedKeyUsage = 2.16.840.1.113730.4.1
subjectAltName = DNS:www.example.test
[no_eku]
basicConstraints = CA:FALSE
subjectAltName = DNS:www.example.test
[ip_only]
basicConstraints = CA:FALSE
extendedKeyUsage = serverAuth
subjectAltName = IP:192.0.2.1, IP:2001:db8::1, IP:::ffff:198.51.100.7
[no_san]
basicConstraints = CA:FALSE
extendedKeyUsage = serverAuth
[self_signed]
basicConstraints = CA:FALSE
extendedKeyUsage = serverAuth
subjectAltName = DNS:self.example.test
[trusted_self]
basicConstraints = CA:FALSE
extendedKeyUsage = serverAuth
subjectAltName = DNS:trusted.example.test
CNF

: > index.txt
echo 1000 > serial

# key NAME TYPE: a fresh private key.
key() {
  case $2 in
    ec) openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1.key" ;;
    bp) openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:brainpoolP256r1 -out "$1.key" ;;
    dsa)
      openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:2048 -out dsa.param 2> /dev/null
      openssl genpkey -paramfile dsa.param -out "$1.key"
      ;;
    ed25519) openssl genpkey -algorithm ED25519 -out "$1.key" ;;
  esac
}

# issue NAME SUBJECT ISSUER EXTENSIONS FROM TO: NAME.pem signed by ISSUER ("self" for a
# self-signed certificate).
issue() {
  openssl req -new -config ca.cnf -key "$1.key" -subj "$2" -out "$1.csr"
  if [ "$3" = self ]; then
    signer="-selfsign -keyfile $1.key"
  else
    signer="-cert $3.pem -keyfile $3.key"
  fi
  # shellcheck disable=SC2086
  openssl ca -batch -config ca.cnf $signer -in "$1.csr" -out "$1.pem" -notext \
    -extfile ext.cnf -extensions "$4" -startdate "$5" -enddate "$6" 2> /dev/null
  openssl x509 -in "$1.pem" -outform DER -out "$out/$1.der"
}

key root ec
issue root "/CN=VX Test Root" self ca_ext $valid_from $valid_to
key bp_root bp
issue bp_root "/CN=VX Test Brainpool Root" self ca_ext $valid_from $valid_to
key bp_int ec
issue bp_int "/CN=VX Test Brainpool Intermediate" bp_root ca_ext $valid_from $valid_to

key int ec
issue int "/CN=VX Test Intermediate" root ca_ext $valid_from $valid_to
key int_expired ec
issue int_expired "/CN=VX Test Expired Intermediate" root ca_ext $valid_from 20250101000000Z
key store_int ec
issue store_int "/CN=VX Test Store Intermediate" root ca_ext $valid_from $valid_to
key int_client_only ec
issue int_client_only "/CN=VX Test Client Intermediate" root ca_client_only $valid_from $valid_to

# Columns: name, issuer, extension section, key type, common name (- for none), validity.
while read -r name issuer ext keytype cn from to; do
  key "$name" "$keytype"
  subject="/O=VX Test/CN=$cn"
  [ "$cn" = - ] && subject="/O=VX Test"
  issue "$name" "$subject" "$issuer" "$ext" "$from" "$to"
done <<TABLE
leaf                 int          server      ec      www.example.test   $valid_from $valid_to
leaf_expired         int          server      ec      www.example.test   $valid_from 20250101000000Z
leaf_not_yet_valid   int          server      ec      www.example.test   20350101000000Z $valid_to
leaf_expired_int     int_expired  server      ec      www.example.test   $valid_from $valid_to
leaf_store_int       store_int    server      ec      www.example.test   $valid_from $valid_to
leaf_bp              bp_int       server      ec      www.example.test   $valid_from $valid_to
leaf_client_only     int          client_only ec      www.example.test   $valid_from $valid_to
leaf_client_int      int_client_only server   ec      www.example.test   $valid_from $valid_to
leaf_ms_sgc          int          ms_sgc      ec      www.example.test   $valid_from $valid_to
leaf_ns_sgc          int          ns_sgc      ec      www.example.test   $valid_from $valid_to
leaf_no_eku          int          no_eku      ec      www.example.test   $valid_from $valid_to
leaf_ip_only         int          ip_only     ec      www.example.test   $valid_from $valid_to
leaf_no_san          int          no_san      ec      www.example.test   $valid_from $valid_to
leaf_no_san_no_cn    int          no_san      ec      -                  $valid_from $valid_to
leaf_dsa             int          server      dsa     www.example.test   $valid_from $valid_to
leaf_ed25519         int          server      ed25519 www.example.test   $valid_from $valid_to
self_signed          self         self_signed ec      self.example.test  $valid_from $valid_to
self_signed_expired  self         self_signed ec      self.example.test  $valid_from 20250101000000Z
self_signed_trusted  self         trusted_self ec     trusted.example.test $valid_from $valid_to
TABLE

cat root.pem bp_root.pem store_int.pem self_signed_trusted.pem > "$out/roots.pem"
