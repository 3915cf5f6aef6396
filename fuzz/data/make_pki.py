#!/usr/bin/python3
"""Regenerates the fuzzers' test PKI (run with Debian's /usr/bin/python3).

    root.pem            the only trusted root (ECDSA P-256)
    intermediate.der    CA under the root, sent by the server after the leaf
    leaf_rsa.der        server certificate with an RSA-2048 key, under the intermediate
    leaf_ecdsa.der      server certificate with a P-256 key, under the intermediate
    leaf_*.key.pem      the leaves' private keys (PKCS#8), for the seed servers

Every certificate is valid from 2024-01-01 to 2044-01-01 for the name fuzz.vornaxel.test; the
fuzzed client reads a fixed clock (2030-01-01), so the files never go stale. Regenerating them
changes every handshake seed: run make_seeds.py afterwards.
"""

import datetime
import os

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, rsa
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID

HERE = os.path.dirname(os.path.abspath(__file__))
NOT_BEFORE = datetime.datetime(2024, 1, 1)
NOT_AFTER = datetime.datetime(2044, 1, 1)
SERVER_NAME = "fuzz.vornaxel.test"


def name(cn):
    return x509.Name([x509.NameAttribute(NameOID.ORGANIZATION_NAME, "vornaxel fuzzing"),
                      x509.NameAttribute(NameOID.COMMON_NAME, cn)])


def issue(subject, key, issuer, issuer_key, serial, ca):
    builder = (x509.CertificateBuilder()
               .subject_name(subject)
               .issuer_name(issuer)
               .public_key(key.public_key())
               .serial_number(serial)
               .not_valid_before(NOT_BEFORE)
               .not_valid_after(NOT_AFTER)
               .add_extension(x509.BasicConstraints(ca=ca, path_length=None), critical=True))
    if ca:
        builder = builder.add_extension(
            x509.KeyUsage(digital_signature=False, content_commitment=False, key_encipherment=False,
                          data_encipherment=False, key_agreement=False, key_cert_sign=True,
                          crl_sign=True, encipher_only=False, decipher_only=False), critical=True)
    else:
        builder = (builder
                   .add_extension(x509.KeyUsage(
                       digital_signature=True, content_commitment=False,
                       key_encipherment=isinstance(key, rsa.RSAPrivateKey), data_encipherment=False,
                       key_agreement=False, key_cert_sign=False, crl_sign=False,
                       encipher_only=False, decipher_only=False), critical=True)
                   .add_extension(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.SERVER_AUTH]),
                                  critical=False)
                   .add_extension(x509.SubjectAlternativeName([x509.DNSName(SERVER_NAME)]),
                                  critical=False))
    return builder.sign(issuer_key, hashes.SHA256())


def write(filename, data):
    with open(os.path.join(HERE, filename), "wb") as f:
        f.write(data)


def main():
    root_key = ec.generate_private_key(ec.SECP256R1())
    root = issue(name("vornaxel fuzzing root"), root_key, name("vornaxel fuzzing root"), root_key, 1,
                 True)
    int_key = ec.generate_private_key(ec.SECP256R1())
    intermediate = issue(name("vornaxel fuzzing intermediate"), int_key, root.subject, root_key, 2,
                         True)
    write("root.pem", root.public_bytes(serialization.Encoding.PEM))
    write("intermediate.der", intermediate.public_bytes(serialization.Encoding.DER))
    leaves = {"rsa": rsa.generate_private_key(public_exponent=65537, key_size=2048),
              "ecdsa": ec.generate_private_key(ec.SECP256R1())}
    for serial, (kind, key) in enumerate(leaves.items(), start=3):
        leaf = issue(name(SERVER_NAME), key, intermediate.subject, int_key, serial, False)
        write(f"leaf_{kind}.der", leaf.public_bytes(serialization.Encoding.DER))
        write(f"leaf_{kind}.key.pem",
              key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                serialization.NoEncryption()))


if __name__ == "__main__":
    main()
