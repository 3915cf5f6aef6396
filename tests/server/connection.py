"""One client connection as the scripted server sees it: what it sends, what it
receives and records, and the handshake state the script's steps share."""

import socket
import time
from dataclasses import dataclass, field
from typing import NamedTuple, Optional

from . import messages as m
from .records import (ALERT, CHANGE_CIPHER_SPEC, HANDSHAKE, MAX_PLAINTEXT, SUITES, TLS12, BadRecord,
                      key_block, master_secret, protection, record, split_records, verify_data)


class Alert(NamedTuple):
    """An alert record the client sent."""
    level: int
    description: int
    version: int  # the record header's version
    encrypted: bool  # sent under the client's keys (and decrypted)


@dataclass
class ClientRecord:
    content_type: int
    version: int
    fragment: bytes  # as received
    plaintext: Optional[bytes]  # None when it could not be decrypted
    encrypted: bool


@dataclass
class Result:
    """Everything one connection recorded."""
    received: bytes = b""  # every byte the client sent, in order
    # The same bytes as each recv() returned them: two writes of the client that arrive
    # before the server reads may share a chunk.
    chunks: list = field(default_factory=list)
    records: list = field(default_factory=list)  # [ClientRecord]
    alerts: list = field(default_factory=list)  # [Alert], in order
    client_hello: Optional[m.ClientHello] = None
    client_messages: list = field(default_factory=list)  # the client's handshake messages, whole
    client_finished_ok: Optional[bool] = None  # None when no client Finished came
    premaster: Optional[bytes] = None
    eof: bool = False  # the client closed its side
    reset: bool = False  # the connection was reset under the server
    stopped: Optional[str] = None  # why the script ended early or the wait for the client timed out
    error: Optional[str] = None  # traceback of a fault in the script itself
    log: list = field(default_factory=list)

    @property
    def close_notify(self):
        return any(a.description == 0 for a in self.alerts)

    @property
    def client_message_types(self):
        return [msg[0] for msg in self.client_messages]


class StopScript(Exception):
    """Ends the script early; with drain, the server still reads until the client closes."""

    def __init__(self, reason, drain=True):
        super().__init__(reason)
        self.reason = reason
        self.drain = drain


class Connection:
    def __init__(self, sock, credential, read_timeout):
        self.sock = sock
        self.credential = credential
        self.read_timeout = read_timeout
        self.result = Result()
        # Set by the server's ServerHello step.
        self.version = TLS12  # the version the keys and Finished are computed for
        self.record_version = TLS12  # the version in the header of the server's records
        self.suite = None
        self.server_random = None
        self.client_random = bytes(32)
        self.ephemeral = None  # the server's ECDHE key
        self.transcript = b""
        self.master = None
        self.keys = None
        self.write_protection = None
        self.read_protection = None
        self.client_flight_done = False
        self._read_undecryptable = False
        self._inbound = b""
        self._handshake_buffer = b""
        self._closed_by_client = False

    def log(self, text):
        self.result.log.append(text)

    # --- writing ---------------------------------------------------------------

    def send(self, data):
        try:
            self.sock.sendall(data)
        except OSError as e:
            raise StopScript(f"send failed: {e}") from e

    def send_record(self, content_type, payload, version=None, protect=None, tamper=None, length=None):
        """Sends one record, protected once the server's ChangeCipherSpec has switched keys
        (unless protect is False); `length` replaces the header's fragment length."""
        version = self.record_version if version is None else version
        fragment = payload
        if self.write_protection is not None and protect is not False:
            fragment = self.write_protection.seal(content_type, version, payload, tamper)
        self.send(record(content_type, version, fragment, length))

    def send_handshake(self, data, fragments=None, version=None):
        for chunk in _chunks(data, fragments):
            self.send_record(HANDSHAKE, chunk, version)

    def activate_write_keys(self):
        if self.keys is None:
            self.log("server ChangeCipherSpec without keys: later records stay in plaintext")
            return
        k = self.keys
        self.write_protection = protection(self.version, self.suite, k.server_mac, k.server_key, k.server_iv)

    # --- reading ---------------------------------------------------------------

    def read_until(self, done, what, timeout=None):
        """Reads and records the client's bytes until done() holds. Stops the script
        when the client closes first or when the time runs out."""
        deadline = time.monotonic() + (self.read_timeout if timeout is None else timeout)
        while not done():
            if self._closed_by_client:
                raise StopScript(f"client closed the connection while the server waited for {what}")
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                raise StopScript(f"timed out waiting for {what}", drain=False)
            self._recv(remaining)

    def drain(self, timeout):
        """Reads until the client closes, or for at most timeout seconds."""
        try:
            self.read_until(lambda: self._closed_by_client, "the client to close", timeout)
        except StopScript as stop:
            if not self._closed_by_client:
                self.result.stopped = self.result.stopped or stop.reason

    def _recv(self, timeout):
        self.sock.settimeout(timeout)
        try:
            data = self.sock.recv(65536)
        except socket.timeout:
            return
        except OSError as e:
            self.result.reset = True
            self._closed_by_client = True
            self.log(f"recv failed: {e}")
            return
        if not data:
            self.result.eof = True
            self._closed_by_client = True
            return
        self.result.received += data
        self.result.chunks.append(data)
        self._inbound += data
        records, self._inbound = split_records(self._inbound)
        for content_type, version, fragment in records:
            self._on_record(content_type, version, fragment)

    def _on_record(self, content_type, version, fragment):
        encrypted = self.read_protection is not None or self._read_undecryptable
        plaintext = None if self._read_undecryptable else fragment
        if self.read_protection is not None:
            try:
                plaintext = self.read_protection.open(content_type, version, fragment)
            except BadRecord as e:
                plaintext = None
                self.log(f"client record of type {content_type} does not open: {e}")
        self.result.records.append(ClientRecord(content_type, version, fragment, plaintext, encrypted))
        if plaintext is None:
            if content_type == HANDSHAKE:
                self.client_flight_done = True
            return
        if content_type == CHANGE_CIPHER_SPEC:
            self._on_client_change_cipher_spec()
        elif content_type == ALERT and len(plaintext) == 2:
            self.result.alerts.append(Alert(plaintext[0], plaintext[1], version, encrypted))
        elif content_type == ALERT:
            self.log(f"client alert record of {len(plaintext)} bytes")
        elif content_type == HANDSHAKE:
            self._handshake_buffer += plaintext
            whole, self._handshake_buffer = m.split_messages(self._handshake_buffer)
            for message in whole:
                self._on_client_message(message)
        if len(plaintext) > MAX_PLAINTEXT:
            self.log(f"client record plaintext of {len(plaintext)} bytes")

    def _on_client_change_cipher_spec(self):
        if self.keys is None:
            self._read_undecryptable = True
            self.log("client ChangeCipherSpec before keys: later records are not decrypted")
            return
        k = self.keys
        self.read_protection = protection(self.version, self.suite, k.client_mac, k.client_key, k.client_iv)

    def _on_client_message(self, message):
        self.result.client_messages.append(message)
        msg_type = message[0]
        if msg_type == m.CLIENT_HELLO:
            try:
                self.result.client_hello = m.parse_client_hello(message)
                self.client_random = self.result.client_hello.random
            except ValueError as e:
                self.log(f"malformed ClientHello: {e}")
        elif msg_type == m.CLIENT_KEY_EXCHANGE:
            self._derive_keys(message[4:])
        elif msg_type == m.FINISHED:
            self._check_client_finished(message[4:])
        self.transcript += message

    def _derive_keys(self, body):
        premaster = self._premaster(body)
        if premaster is None:
            return
        self.result.premaster = premaster
        self.master = master_secret(self.version, self.suite, premaster, self.client_random, self.server_random)
        self.keys = key_block(self.version, self.suite, self.master, self.client_random, self.server_random)

    def _premaster(self, body):
        if self.suite is None or self.server_random is None:
            self.log("ClientKeyExchange without a suite the server can run")
            return None
        if self.suite.ecdhe:
            if self.ephemeral is None or not body:
                self.log("ClientKeyExchange without a server ECDHE key or a client point")
                return None
            try:
                return self.ephemeral.shared(body[1:1 + body[0]])
            except ValueError as e:
                self.log(f"client ECDHE point refused: {e}")
                return None
        premaster = m.rsa_decrypt(self.need_credential().key, body[2:])
        if premaster is None:
            self.log("client RSA premaster secret does not decrypt")
        return premaster

    def _check_client_finished(self, body):
        self.client_flight_done = True
        if self.master is None:
            self.result.client_finished_ok = False
            return
        expected = verify_data(self.version, self.suite, self.master, b"client finished", self.transcript)
        self.result.client_finished_ok = body == expected

    # --- defaults the steps share ----------------------------------------------

    def need_credential(self):
        if self.credential is None:
            raise ValueError("this step needs the server's key and chain: ScriptedServer(..., credential=...)")
        return self.credential

    def choose_suite(self, version):
        """The first suite of the ClientHello that the server runs with its key
        (AEAD suites only at TLS 1.2)."""
        kind = m.key_kind(self.credential.key) if self.credential else "rsa"
        hello = self.result.client_hello
        for code in hello.suites if hello else ():
            suite = SUITES.get(code)
            if suite is None or (suite.aead and version < TLS12):
                continue
            if (kind == "ecdsa") == (suite.kx == "ECDHE_ECDSA"):
                return code
        return 0xC02F

    def choose_group(self):
        hello = self.result.client_hello
        for group in hello.groups if hello else ():
            if group in (m.X25519, m.SECP256R1, m.SECP384R1, m.SECP521R1):
                return group
        return m.X25519

    def set_suite(self, code):
        self.suite = SUITES.get(code)
        if self.suite is None:
            self.log(f"suite {code:#06x} is not one the server runs: no keys will be derived")


def _chunks(data, fragments):
    """fragments: None (records of at most 16384 bytes), a size, or a list of sizes
    followed by records of at most 16384 bytes for what is left."""
    if isinstance(fragments, int):
        sizes = []
        step = fragments
    else:
        sizes = list(fragments or ())
        step = MAX_PLAINTEXT
    out = []
    for n in sizes:
        out.append(data[:n])
        data = data[n:]
    while data or not out:
        out.append(data[:step])
        data = data[step:]
    return out
