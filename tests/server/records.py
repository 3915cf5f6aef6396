"""Record layer and key schedule of TLS 1.0-1.2, as the test server needs them.

Suites, the PRF (RFC 2246 section 5, RFC 5246 section 5), the master secret and
key block (RFC 5246 sections 8.1 and 6.3), Finished verify_data (section 7.4.9)
and record protection: AES-GCM (RFC 5288), ChaCha20-Poly1305 (RFC 7905) and
CBC with HMAC-SHA1 (RFC 5246 section 6.2.3.2, RFC 2246 section 6.2.3.2 for the
chained IV of TLS 1.0).
"""

import hashlib
import hmac
import os
from dataclasses import dataclass

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM, ChaCha20Poly1305

CHANGE_CIPHER_SPEC = 20
ALERT = 21
HANDSHAKE = 22
APPLICATION_DATA = 23

SSL30 = 0x0300
TLS10 = 0x0301
TLS11 = 0x0302
TLS12 = 0x0303

MAX_PLAINTEXT = 16384
HEADER_LEN = 5


@dataclass(frozen=True)
class Suite:
    code: int
    name: str
    kx: str  # "RSA", "ECDHE_RSA" or "ECDHE_ECDSA"
    cipher: str  # "AES_128_GCM", "AES_256_GCM", "CHACHA20_POLY1305", "AES_128_CBC", "AES_256_CBC", "3DES_EDE_CBC"
    prf_hash: str  # hash of the TLS 1.2 PRF and transcript

    @property
    def ecdhe(self):
        return self.kx.startswith("ECDHE")

    @property
    def aead(self):
        return not self.cipher.endswith("_CBC")

    @property
    def key_len(self):
        return {"AES_128_GCM": 16, "AES_256_GCM": 32, "CHACHA20_POLY1305": 32,
                "AES_128_CBC": 16, "AES_256_CBC": 32, "3DES_EDE_CBC": 24}[self.cipher]

    @property
    def iv_len(self):
        # The fixed IV of the AEAD suites; for CBC the block, used as the first
        # IV under TLS 1.0 only (RFC 4346 dropped it from the key block's use).
        return {"AES_128_GCM": 4, "AES_256_GCM": 4, "CHACHA20_POLY1305": 12,
                "AES_128_CBC": 16, "AES_256_CBC": 16, "3DES_EDE_CBC": 8}[self.cipher]

    @property
    def mac_len(self):
        return 0 if self.aead else 20


def _suite(code, name, prf_hash="sha256"):
    kx = "RSA"
    if name.startswith("TLS_ECDHE_RSA_"):
        kx = "ECDHE_RSA"
    elif name.startswith("TLS_ECDHE_ECDSA_"):
        kx = "ECDHE_ECDSA"
    body = name.split("_WITH_")[1]
    for cipher in ("AES_128_GCM", "AES_256_GCM", "CHACHA20_POLY1305", "AES_128_CBC", "AES_256_CBC",
                   "3DES_EDE_CBC"):
        if body.startswith(cipher):
            return Suite(code, name, kx, cipher, prf_hash)
    raise ValueError(name)


SUITES = {s.code: s for s in (
    _suite(0xC02F, "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256"),
    _suite(0xC030, "TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384", "sha384"),
    _suite(0xC02B, "TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256"),
    _suite(0xC02C, "TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384", "sha384"),
    _suite(0xCCA8, "TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256"),
    _suite(0xCCA9, "TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256"),
    _suite(0xC013, "TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA"),
    _suite(0xC009, "TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA"),
    _suite(0xC014, "TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA"),
    _suite(0xC00A, "TLS_ECDHE_ECDSA_WITH_AES_256_CBC_SHA"),
    _suite(0x009C, "TLS_RSA_WITH_AES_128_GCM_SHA256"),
    _suite(0x009D, "TLS_RSA_WITH_AES_256_GCM_SHA384", "sha384"),
    _suite(0x002F, "TLS_RSA_WITH_AES_128_CBC_SHA"),
    _suite(0x0035, "TLS_RSA_WITH_AES_256_CBC_SHA"),
    _suite(0xC012, "TLS_ECDHE_RSA_WITH_3DES_EDE_CBC_SHA"),
    _suite(0x000A, "TLS_RSA_WITH_3DES_EDE_CBC_SHA"),
)}


def record(content_type, version, fragment, length=None):
    """One record; `length` replaces the true fragment length in the header."""
    n = len(fragment) if length is None else length
    return bytes([content_type]) + version.to_bytes(2, "big") + n.to_bytes(2, "big") + fragment


def split_records(buffer):
    """Splits whole records off the front of buffer: ([(type, version, fragment)], rest)."""
    out = []
    while len(buffer) >= HEADER_LEN:
        n = int.from_bytes(buffer[3:5], "big")
        if len(buffer) < HEADER_LEN + n:
            break
        out.append((buffer[0], int.from_bytes(buffer[1:3], "big"), bytes(buffer[5:5 + n])))
        buffer = buffer[5 + n:]
    return out, bytes(buffer)


# --- PRF and key schedule ---------------------------------------------------------

def _p_hash(name, secret, seed, n):
    out = b""
    a = seed
    while len(out) < n:
        a = hmac.new(secret, a, name).digest()
        out += hmac.new(secret, a + seed, name).digest()
    return out[:n]


def prf(version, suite, secret, label, seed, n):
    """TLS 1.2: P_<suite hash>; TLS 1.0/1.1: P_MD5 over the first half of the secret
    XOR P_SHA1 over the second half (the halves share a byte when the length is odd)."""
    if version >= TLS12:
        return _p_hash(suite.prf_hash, secret, label + seed, n)
    half = (len(secret) + 1) // 2
    md5 = _p_hash("md5", secret[:half], label + seed, n)
    sha = _p_hash("sha1", secret[len(secret) - half:], label + seed, n)
    return bytes(x ^ y for x, y in zip(md5, sha))


def transcript_hash(version, suite, transcript):
    if version >= TLS12:
        return hashlib.new(suite.prf_hash, transcript).digest()
    return hashlib.md5(transcript).digest() + hashlib.sha1(transcript).digest()


def master_secret(version, suite, premaster, client_random, server_random):
    return prf(version, suite, premaster, b"master secret", client_random + server_random, 48)


def verify_data(version, suite, master, label, transcript):
    """The 12 bytes of a Finished message; label is b"client finished" or b"server finished"."""
    return prf(version, suite, master, label, transcript_hash(version, suite, transcript), 12)


@dataclass
class KeyBlock:
    client_mac: bytes
    server_mac: bytes
    client_key: bytes
    server_key: bytes
    client_iv: bytes
    server_iv: bytes


def key_block(version, suite, master, client_random, server_random):
    m, k, i = suite.mac_len, suite.key_len, suite.iv_len
    block = prf(version, suite, master, b"key expansion", server_random + client_random, 2 * (m + k + i))
    parts = []
    for n in (m, m, k, k, i, i):
        parts.append(block[:n])
        block = block[n:]
    return KeyBlock(*parts)


# --- record protection ------------------------------------------------------------

class BadRecord(Exception):
    """A protected record that does not decrypt or authenticate."""


def _aad(seq, content_type, version, length):
    return seq.to_bytes(8, "big") + bytes([content_type]) + version.to_bytes(2, "big") + length.to_bytes(2, "big")


def _flip_last(data):
    return data[:-1] + bytes([data[-1] ^ 0x01])


class AeadProtection:
    """AES-GCM with an 8-byte explicit nonce equal to the sequence number (RFC 5288
    section 3), or ChaCha20-Poly1305 with the nonce IV XOR sequence (RFC 7905 section 2)."""

    TAG = 16

    def __init__(self, suite, key, iv):
        self.chacha = suite.cipher == "CHACHA20_POLY1305"
        self.aead = ChaCha20Poly1305(key) if self.chacha else AESGCM(key)
        self.iv = iv
        self.seq = 0

    def _nonce(self, explicit):
        if self.chacha:
            padded = self.seq.to_bytes(12, "big")
            return bytes(x ^ y for x, y in zip(self.iv, padded))
        return self.iv + explicit

    def seal(self, content_type, version, plaintext, tamper=None):
        explicit = b"" if self.chacha else self.seq.to_bytes(8, "big")
        aad = _aad(self.seq, content_type, version, len(plaintext))
        fragment = explicit + self.aead.encrypt(self._nonce(explicit), plaintext, aad)
        self.seq += 1
        return _flip_last(fragment) if tamper else fragment

    def open(self, content_type, version, fragment):
        explicit_len = 0 if self.chacha else 8
        if len(fragment) < explicit_len + self.TAG:
            raise BadRecord("fragment too short")
        explicit, sealed = fragment[:explicit_len], fragment[explicit_len:]
        aad = _aad(self.seq, content_type, version, len(sealed) - self.TAG)
        try:
            plaintext = self.aead.decrypt(self._nonce(explicit), sealed, aad)
        except Exception as e:  # InvalidTag
            raise BadRecord("authentication failed") from e
        self.seq += 1
        return plaintext


class CbcProtection:
    """MAC-then-encrypt with HMAC-SHA1 and CBC; TLS 1.0 chains the IV from the last
    ciphertext block, TLS 1.1 and 1.2 send a fresh IV in front of each record."""

    MAC = 20

    def __init__(self, suite, version, mac_key, key, iv):
        self.algorithm = (lambda: algorithms.TripleDES(key)) if suite.cipher == "3DES_EDE_CBC" \
            else (lambda: algorithms.AES(key))
        self.block = 8 if suite.cipher == "3DES_EDE_CBC" else 16
        self.version = version
        self.mac_key = mac_key
        self.iv = iv
        self.seq = 0

    def _mac(self, content_type, version, plaintext):
        return hmac.new(self.mac_key, _aad(self.seq, content_type, version, len(plaintext)) + plaintext,
                        "sha1").digest()

    def seal(self, content_type, version, plaintext, tamper=None):
        """tamper: "mac" spoils the MAC, "padding" sends a correct MAC behind padding
        whose bytes disagree with its length byte."""
        mac = self._mac(content_type, version, plaintext)
        if tamper == "mac":
            mac = _flip_last(mac)
        data = plaintext + mac
        pad = (self.block - (len(data) + 1) % self.block) % self.block
        padding = bytes([pad]) * (pad + 1)
        if tamper == "padding":
            pad += self.block
            padding = bytes([pad ^ 0x01]) + bytes([pad]) * pad
        data += padding
        explicit = os.urandom(self.block) if self.version >= TLS11 else b""
        iv = explicit or self.iv
        enc = Cipher(self.algorithm(), modes.CBC(iv)).encryptor()
        sealed = enc.update(data) + enc.finalize()
        if self.version < TLS11:
            self.iv = sealed[-self.block:]
        self.seq += 1
        return explicit + sealed

    def open(self, content_type, version, fragment):
        explicit_len = self.block if self.version >= TLS11 else 0
        sealed = fragment[explicit_len:]
        if len(fragment) < explicit_len or len(sealed) % self.block or len(sealed) < self.MAC + 1:
            raise BadRecord("fragment length")
        iv = fragment[:explicit_len] or self.iv
        dec = Cipher(self.algorithm(), modes.CBC(iv)).decryptor()
        data = dec.update(sealed) + dec.finalize()
        if self.version < TLS11:
            self.iv = sealed[-self.block:]
        pad = data[-1]
        if pad + 1 + self.MAC > len(data) or data[-pad - 1:] != bytes([pad]) * (pad + 1):
            raise BadRecord("bad padding")
        plaintext, mac = data[:-pad - 1 - self.MAC], data[-pad - 1 - self.MAC:-pad - 1]
        if not hmac.compare_digest(mac, self._mac(content_type, version, plaintext)):
            raise BadRecord("bad MAC")
        self.seq += 1
        return plaintext


def protection(version, suite, mac_key, key, iv):
    """The protection of one direction, its sequence number starting at 0."""
    if suite.aead:
        return AeadProtection(suite, key, iv)
    return CbcProtection(suite, version, mac_key, key, iv)
