"""A throwaway PKI for tests: a root, an intermediate, and leaves with chosen keys,
names, validity and extended key usage, written as PEM files in a temp dir.

    with TestPKI() as pki:
        leaf = pki.leaf(key="p256", dns=["localhost"], not_after=timedelta(hours=5, minutes=30))
        env = pki.env()          # SSL_CERT_FILE (the root) and an empty SSL_CERT_DIR
"""

import datetime
import ipaddress
import itertools
import os
import shutil
import tempfile
from dataclasses import dataclass

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import dsa, ec, rsa
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID

_EC_CURVES = {"p256": ec.SECP256R1, "p384": ec.SECP384R1, "p521": ec.SECP521R1}
_EKUS = {"server": [ExtendedKeyUsageOID.SERVER_AUTH], "client": [ExtendedKeyUsageOID.CLIENT_AUTH]}


def utc_now():
    return datetime.datetime.now(datetime.timezone.utc)


def _instant(when, default):
    """A datetime as given, or now plus a timedelta; certificates keep whole seconds."""
    if when is None:
        when = default
    if isinstance(when, datetime.timedelta):
        when = utc_now() + when
    if when.tzinfo is None:
        when = when.replace(tzinfo=datetime.timezone.utc)
    return when.replace(microsecond=0)


def make_key(kind="rsa", bits=2048):
    """kind: "rsa" (bits), "p256", "p384", "p521" or "dsa" (bits)."""
    if kind == "rsa":
        return rsa.generate_private_key(public_exponent=65537, key_size=bits)
    if kind == "dsa":
        return dsa.generate_private_key(key_size=bits)
    return ec.generate_private_key(_EC_CURVES[kind]())


def _signing_hash(key):
    return hashes.SHA384() if isinstance(key, ec.EllipticCurvePrivateKey) and key.curve.key_size > 256 \
        else hashes.SHA256()


@dataclass
class Credential:
    """A certificate with its key; chain is what a server sends (the certificate,
    then its issuers below the root). The file attributes name PEM files."""
    key: object
    cert: x509.Certificate
    chain: list
    key_file: str
    cert_file: str
    chain_file: str
    self_signed: bool = False

    @property
    def not_after(self):
        return self.cert.not_valid_after.replace(tzinfo=datetime.timezone.utc)

    @property
    def not_before(self):
        return self.cert.not_valid_before.replace(tzinfo=datetime.timezone.utc)


class TestPKI:
    """Root and intermediate CA (ECDSA P-256 keys) in a fresh temp dir; leaves are
    issued by the intermediate unless told otherwise. Only the root is trusted."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="vx-pki-")
        self.empty_dir = os.path.join(self.dir, "empty-cert-dir")
        os.mkdir(self.empty_dir)
        self._serial = itertools.count(1)
        self.root = self.ca("vornaxel test root")
        self.intermediate = self.ca("vornaxel test intermediate", issuer=self.root)
        self.ca_file = self.bundle("ca-bundle", [self.root.cert])

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.cleanup()

    def cleanup(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def env(self, *extra_trusted):
        """Environment for a client: the root (and extra_trusted certificates) as
        SSL_CERT_FILE, an empty SSL_CERT_DIR so the system's store stays out."""
        ca_file = self.ca_file
        if extra_trusted:
            ca_file = self.bundle("trusted", [self.root.cert] + [getattr(c, "cert", c) for c in extra_trusted])
        return {"SSL_CERT_FILE": ca_file, "SSL_CERT_DIR": self.empty_dir}

    def bundle(self, name, certs):
        """Writes certificates into one PEM file and returns its path."""
        path = os.path.join(self.dir, f"{name}-{next(self._serial)}.pem")
        with open(path, "wb") as f:
            for c in certs:
                f.write(c.public_bytes(serialization.Encoding.PEM))
        return path

    def ca(self, name, *, issuer=None, key="p256", not_before=None, not_after=None):
        """A CA certificate, self-signed when issuer is None."""
        return self._issue(name, issuer=issuer, key=key, is_ca=True, cn=name, dns=(), ips=(), san=False,
                           not_before=not_before, not_after=not_after, eku=None)

    def leaf(self, name="leaf", *, key="rsa", bits=2048, dns=("localhost",), ips=("127.0.0.1", "::1"),
             cn="", san=None, not_before=None, not_after=None, eku="server", issuer=None):
        """A server certificate.
        key: "rsa" (bits), "p256", "p384", "p521", "dsa", or a private key object.
        dns, ips: subject alternative names; san=False leaves the extension out (CN only).
        cn: the subject's common name; "" means the first DNS name or IP, None none.
        not_before, not_after: datetimes, or timedeltas from now (negative: past);
        defaults one hour ago and 90 days ahead.
        eku: "server", "client", None (no extension), or a list of OIDs.
        issuer: a CA Credential (default the intermediate)."""
        return self._issue(name, issuer=issuer or self.intermediate, key=key, bits=bits, is_ca=False, cn=cn,
                           dns=dns, ips=ips, san=san, not_before=not_before, not_after=not_after, eku=eku)

    def self_signed(self, name="self-signed", **kw):
        """A leaf that signs itself; not trusted unless passed to env()."""
        return self.leaf(name, issuer="self", **kw)

    def _issue(self, name, *, issuer, key, is_ca, cn, dns, ips, san, not_before, not_after, eku, bits=2048):
        private = make_key(key, bits) if isinstance(key, str) else key
        if cn == "":
            cn = (list(dns) + list(ips) + [name])[0]
        subject = x509.Name([x509.NameAttribute(NameOID.ORGANIZATION_NAME, "vornaxel tests")] +
                            ([x509.NameAttribute(NameOID.COMMON_NAME, cn)] if cn else []))
        self_signed = issuer is None or issuer == "self"
        signer = private if self_signed else issuer.key
        builder = (x509.CertificateBuilder()
                   .subject_name(subject)
                   .issuer_name(subject if self_signed else issuer.cert.subject)
                   .public_key(private.public_key())
                   .serial_number(x509.random_serial_number())
                   .not_valid_before(_instant(not_before, datetime.timedelta(hours=-1)))
                   .not_valid_after(_instant(not_after, datetime.timedelta(days=90)))
                   .add_extension(x509.BasicConstraints(ca=is_ca, path_length=None), critical=True)
                   .add_extension(_key_usage(private, is_ca), critical=True)
                   .add_extension(x509.SubjectKeyIdentifier.from_public_key(private.public_key()), critical=False))
        if not self_signed:
            builder = builder.add_extension(
                x509.AuthorityKeyIdentifier.from_issuer_public_key(issuer.key.public_key()), critical=False)
        names = [x509.DNSName(d) for d in dns] + [x509.IPAddress(ipaddress.ip_address(i)) for i in ips]
        if san is True or (san is None and names):
            builder = builder.add_extension(x509.SubjectAlternativeName(names), critical=False)
        if eku is not None:
            builder = builder.add_extension(x509.ExtendedKeyUsage(_EKUS.get(eku, eku)), critical=False)
        cert = builder.sign(signer, _signing_hash(signer))
        # What a server sends: the certificate and its issuers below the self-signed top.
        chain = [cert] if self_signed or issuer.self_signed else [cert] + issuer.chain
        return self._write(name, private, cert, chain, self_signed)

    def _write(self, name, key, cert, chain, self_signed):
        base = os.path.join(self.dir, f"{name}-{next(self._serial)}")
        with open(base + ".key.pem", "wb") as f:
            f.write(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                      serialization.NoEncryption()))
        with open(base + ".cert.pem", "wb") as f:
            f.write(cert.public_bytes(serialization.Encoding.PEM))
        with open(base + ".chain.pem", "wb") as f:
            for c in chain:
                f.write(c.public_bytes(serialization.Encoding.PEM))
        return Credential(key, cert, chain, base + ".key.pem", base + ".cert.pem", base + ".chain.pem",
                          self_signed)


def _key_usage(key, is_ca):
    if is_ca:
        return x509.KeyUsage(digital_signature=True, content_commitment=False, key_encipherment=False,
                             data_encipherment=False, key_agreement=False, key_cert_sign=True, crl_sign=True,
                             encipher_only=False, decipher_only=False)
    return x509.KeyUsage(digital_signature=True, content_commitment=False,
                         key_encipherment=isinstance(key, rsa.RSAPrivateKey), data_encipherment=False,
                         key_agreement=False, key_cert_sign=False, crl_sign=False, encipher_only=False,
                         decipher_only=False)
