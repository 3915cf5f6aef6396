"""Handshake messages of TLS 1.0-1.2 as the test server builds and reads them.

Layouts from RFC 5246 section 7.4, RFC 4492/8422 section 5 (ECDHE), RFC 6066
(status_request, CertificateStatus), RFC 5077 (NewSessionTicket), RFC 5746
(renegotiation_info), RFC 7301 (ALPN) and RFC 6962 (SCT list).
"""

import hashlib
from dataclasses import dataclass, field

from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import dsa, ec, padding, rsa, x25519
from cryptography.hazmat.primitives.serialization import Encoding, PublicFormat

from .records import TLS12

HELLO_REQUEST = 0
CLIENT_HELLO = 1
SERVER_HELLO = 2
NEW_SESSION_TICKET = 4
CERTIFICATE = 11
SERVER_KEY_EXCHANGE = 12
CERTIFICATE_REQUEST = 13
SERVER_HELLO_DONE = 14
CERTIFICATE_VERIFY = 15
CLIENT_KEY_EXCHANGE = 16
FINISHED = 20
CERTIFICATE_STATUS = 22

X25519 = 29
SECP256R1 = 23
SECP384R1 = 24
SECP521R1 = 25

_CURVES = {SECP256R1: ec.SECP256R1, SECP384R1: ec.SECP384R1, SECP521R1: ec.SECP521R1}

# TLS 1.2 SignatureAndHashAlgorithm codes (RFC 5246 section 7.4.1.4.1): hash, signature.
SIGALGS = {
    0x0201: ("sha1", "rsa"), 0x0401: ("sha256", "rsa"), 0x0501: ("sha384", "rsa"), 0x0601: ("sha512", "rsa"),
    0x0203: ("sha1", "ecdsa"), 0x0403: ("sha256", "ecdsa"), 0x0503: ("sha384", "ecdsa"),
    0x0603: ("sha512", "ecdsa"), 0x0202: ("sha1", "dsa"), 0x0402: ("sha256", "dsa"),
}
_HASHES = {"sha1": hashes.SHA1, "sha256": hashes.SHA256, "sha384": hashes.SHA384, "sha512": hashes.SHA512}


def u8(n):
    return n.to_bytes(1, "big")


def u16(n):
    return n.to_bytes(2, "big")


def u24(n):
    return n.to_bytes(3, "big")


def vec8(data):
    return u8(len(data)) + data


def vec16(data):
    return u16(len(data)) + data


def vec24(data):
    return u24(len(data)) + data


def handshake(msg_type, body, length=None):
    """A handshake message; `length` replaces the true body length in the header."""
    return u8(msg_type) + u24(len(body) if length is None else length) + body


def split_messages(buffer):
    """Splits whole handshake messages off the front of buffer: ([message], rest)."""
    out = []
    while len(buffer) >= 4:
        n = int.from_bytes(buffer[1:4], "big")
        if len(buffer) < 4 + n:
            break
        out.append(bytes(buffer[:4 + n]))
        buffer = buffer[4 + n:]
    return out, bytes(buffer)


class _Reader:
    def __init__(self, data):
        self.data = data
        self.pos = 0

    def take(self, n):
        if self.pos + n > len(self.data):
            raise ValueError("truncated")
        out = self.data[self.pos:self.pos + n]
        self.pos += n
        return out

    def int(self, n):
        return int.from_bytes(self.take(n), "big")

    def vec(self, n):
        return self.take(self.int(n))

    def done(self):
        return self.pos == len(self.data)


# --- ClientHello ------------------------------------------------------------------

@dataclass
class ClientHello:
    raw: bytes  # the whole message, header included
    version: int
    random: bytes
    session_id: bytes
    suites: list
    compression: bytes
    extensions: list = field(default_factory=list)  # [(type, data)] in wire order; None without a block

    def extension(self, ext_type):
        """The data of the first extension of that type, or None."""
        for t, data in self.extensions or ():
            if t == ext_type:
                return data
        return None

    @property
    def extension_types(self):
        return [t for t, _ in self.extensions or ()]

    @property
    def server_name(self):
        """The host_name of the server_name extension (bytes), or None."""
        data = self.extension(0)
        if data is None:
            return None
        r = _Reader(data)
        names = _Reader(r.vec(2))
        while not names.done():
            kind, name = names.int(1), names.vec(2)
            if kind == 0:
                return name
        return None

    @property
    def groups(self):
        data = self.extension(10)
        return [] if data is None else _u16_list(_Reader(data).vec(2))

    @property
    def sigalgs(self):
        data = self.extension(13)
        return [] if data is None else _u16_list(_Reader(data).vec(2))


def _u16_list(data):
    return [int.from_bytes(data[i:i + 2], "big") for i in range(0, len(data) - 1, 2)]


def parse_client_hello(message):
    """Parses a whole ClientHello message; raises ValueError when it is malformed."""
    if message[0] != CLIENT_HELLO:
        raise ValueError("not a ClientHello")
    r = _Reader(message[4:])
    version, random, session_id = r.int(2), r.take(32), r.vec(1)
    suites = _u16_list(r.vec(2))
    compression = r.vec(1)
    extensions = None
    if not r.done():
        extensions = []
        block = _Reader(r.vec(2))
        while not block.done():
            extensions.append((block.int(2), block.vec(2)))
    if not r.done():
        raise ValueError("bytes after the extensions")
    return ClientHello(message, version, random, session_id, suites, compression, extensions)


# --- ServerHello and its extensions -------------------------------------------------

def _sct_list():
    sct = b"\x00" + bytes(32) + bytes(8) + u16(0) + b"\x04\x03" + vec16(b"\x30\x00")
    return vec16(vec16(sct))


# Named extension bodies a test can ask the ServerHello to carry.
SERVER_EXTENSIONS = {
    "status_request": (5, b""),
    "session_ticket": (35, b""),
    "renegotiation_info": (0xFF01, b"\x00"),
    "renegotiation_info_bad": (0xFF01, vec8(bytes(range(12)))),
    "alpn": (16, vec16(vec8(b"h2"))),
    "npn": (13172, vec8(b"h2") + vec8(b"http/1.1")),
    "sct": (18, _sct_list()),
    "ec_point_formats": (11, vec8(b"\x00")),
}


def extensions_block(items):
    """items: names of SERVER_EXTENSIONS or (type, data) pairs, in wire order."""
    out = b""
    for item in items:
        ext_type, data = SERVER_EXTENSIONS[item] if isinstance(item, str) else item
        out += u16(ext_type) + vec16(data)
    return vec16(out)


def server_hello_body(version, random, session_id, suite, compression, extensions):
    """extensions: None for no block at all, else the block's bytes."""
    body = u16(version) + random + vec8(session_id) + u16(suite) + u8(compression)
    return body if extensions is None else body + extensions


def certificate_body(entries):
    return vec24(b"".join(vec24(e) for e in entries))


def certificate_status_body(status_type, response):
    return u8(status_type) + (vec24(response) if status_type == 1 else response)


def certificate_request_body(types, sigalgs, authorities, tls12):
    body = vec8(bytes(types))
    if tls12:
        body += vec16(b"".join(u16(a) for a in sigalgs))
    return body + vec16(b"".join(vec16(a) for a in authorities))


def new_session_ticket_body(lifetime, ticket):
    return lifetime.to_bytes(4, "big") + vec16(ticket)


# --- ECDHE --------------------------------------------------------------------------

class EphemeralKey:
    """The server's ephemeral ECDH key on one of the four groups."""

    def __init__(self, group):
        self.group = group
        if group == X25519:
            self.key = x25519.X25519PrivateKey.generate()
            self.public = self.key.public_key().public_bytes(Encoding.Raw, PublicFormat.Raw)
        else:
            self.key = ec.generate_private_key(_CURVES[group]())
            self.public = self.key.public_key().public_bytes(Encoding.X962, PublicFormat.UncompressedPoint)

    def shared(self, peer):
        """The premaster secret (RFC 8422 section 5.10); raises ValueError on a bad point."""
        if self.group == X25519:
            return self.key.exchange(x25519.X25519PublicKey.from_public_bytes(peer))
        point = ec.EllipticCurvePublicKey.from_encoded_point(_CURVES[self.group](), peer)
        return self.key.exchange(ec.ECDH(), point)


def ecdh_params(curve_type, group, point, point_length=None):
    """ServerECDHParams (RFC 8422 section 5.4)."""
    n = len(point) if point_length is None else point_length
    return u8(curve_type) + u16(group) + u8(n) + point


def key_kind(key):
    if isinstance(key, rsa.RSAPrivateKey):
        return "rsa"
    if isinstance(key, ec.EllipticCurvePrivateKey):
        return "ecdsa"
    if isinstance(key, dsa.DSAPrivateKey):
        return "dsa"
    raise ValueError(f"no signatures with {type(key).__name__}")


def default_sigalg(key):
    """The TLS 1.2 signature algorithm a plain server would pick for its key."""
    kind = key_kind(key)
    if kind == "ecdsa":
        return {256: 0x0403, 384: 0x0503, 521: 0x0603}.get(key.curve.key_size, 0x0403)
    return 0x0401 if kind == "rsa" else 0x0402


def _rsa_raw_sign(key, digest):
    """RSASSA-PKCS1-v1_5 over the bare MD5||SHA-1 digest, no DigestInfo (RFC 2246 section 7.4.3)."""
    numbers = key.private_numbers()
    k = (key.key_size + 7) // 8
    em = b"\x00\x01" + b"\xff" * (k - 3 - len(digest)) + b"\x00" + digest
    return pow(int.from_bytes(em, "big"), numbers.d, numbers.public_numbers.n).to_bytes(k, "big")


def sign(key, data, version, hash_name=None):
    """Signs a ServerKeyExchange's data the way the version wants: at TLS 1.2 with
    hash_name; before it SHA-1 for (EC)DSA and MD5||SHA-1 without DigestInfo for RSA."""
    kind = key_kind(key)
    if version < TLS12:
        if kind == "rsa":
            return _rsa_raw_sign(key, hashlib.md5(data).digest() + hashlib.sha1(data).digest())
        hash_name = "sha1"
    algorithm = _HASHES[hash_name]()
    if kind == "rsa":
        return key.sign(data, padding.PKCS1v15(), algorithm)
    if kind == "ecdsa":
        return key.sign(data, ec.ECDSA(algorithm))
    return key.sign(data, algorithm)


def rsa_decrypt(key, ciphertext):
    """RSAES-PKCS1-v1_5 decryption of the premaster secret; None when it fails."""
    try:
        return key.decrypt(ciphertext, padding.PKCS1v15())
    except ValueError:
        return None
