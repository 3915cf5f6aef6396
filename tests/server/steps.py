"""The steps a script is made of. Each step sends, reads or closes; state that
later steps need (version, suite, randoms, keys, transcript) lives on the
connection. Defaults give a correct server; every keyword bends one thing."""

import os
import socket
import struct
import time

from cryptography import x509
from cryptography.hazmat.primitives.serialization import Encoding

from . import messages as m
from .connection import StopScript
from .records import ALERT, APPLICATION_DATA, CHANGE_CIPHER_SPEC, MAX_PLAINTEXT, TLS10, TLS12, verify_data


class Step:
    def run(self, conn):
        raise NotImplementedError

    def __repr__(self):
        args = ", ".join(f"{k}={v!r}" for k, v in vars(self).items() if v not in (None, b"", False))
        return f"{type(self).__name__}({args})"


# --- reading ------------------------------------------------------------------------

class ReadClientHello(Step):
    """Reads until the client's first handshake message has arrived."""

    def __init__(self, timeout=None):
        self.timeout = timeout

    def run(self, conn):
        conn.read_until(lambda: conn.result.client_messages, "the ClientHello", self.timeout)


class ReadClientFlight(Step):
    """Reads until the client's second flight has arrived: up to its Finished, or to
    the first handshake record after its ChangeCipherSpec that does not decrypt."""

    def __init__(self, timeout=None):
        self.timeout = timeout

    def run(self, conn):
        conn.read_until(lambda: conn.client_flight_done, "the client's second flight", self.timeout)


# --- records and connection control ----------------------------------------------------

class Raw(Step):
    """Sends bytes as they are, in one write."""

    def __init__(self, data):
        self.data = data

    def run(self, conn):
        conn.send(self.data)


HTTP_BANNER = b"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"
SSH_BANNER = b"SSH-2.0-OpenSSH_9.2p1 Debian-2\r\n"


class Record(Step):
    """One record of any type. protect=False sends the payload as the fragment even
    when keys are in force; tamper ("mac", or "padding" for CBC) spoils the protection;
    length replaces the header's fragment length."""

    def __init__(self, content_type, payload=b"", *, record_version=None, length=None, protect=None, tamper=None):
        self.content_type = content_type
        self.payload = payload
        self.record_version = record_version
        self.length = length
        self.protect = protect
        self.tamper = tamper

    def run(self, conn):
        conn.send_record(self.content_type, self.payload, self.record_version, self.protect, self.tamper,
                         self.length)


class SendAlert(Record):
    def __init__(self, level, description, **kw):
        super().__init__(ALERT, bytes([level, description]), **kw)


class ApplicationData(Record):
    def __init__(self, data=b"hello from the scripted server\n", **kw):
        super().__init__(APPLICATION_DATA, data, **kw)


class ChangeCipherSpec(Record):
    """Sends ChangeCipherSpec; a well-formed one (the single byte 1) switches the
    server's writes to the new keys unless activate=False."""

    def __init__(self, payload=b"\x01", *, activate=None, **kw):
        super().__init__(CHANGE_CIPHER_SPEC, payload, **kw)
        self.activate = payload == b"\x01" if activate is None else activate

    def run(self, conn):
        super().run(conn)
        if self.activate:
            conn.activate_write_keys()


class SetRecordVersion(Step):
    """Sets the version in the header of every later record the server sends."""

    def __init__(self, version):
        self.version = version

    def run(self, conn):
        conn.record_version = self.version


class Stall(Step):
    """Sends nothing for a while (the client's bytes wait in the socket meanwhile)."""

    def __init__(self, seconds):
        self.seconds = seconds

    def run(self, conn):
        time.sleep(self.seconds)


class Close(Step):
    """Ends the server's side (FIN) and then reads until the client closes."""

    def run(self, conn):
        try:
            conn.sock.shutdown(socket.SHUT_WR)
        except OSError:
            pass
        raise StopScript("closed by the script")


class Reset(Step):
    """Resets the connection (SO_LINGER 0, then close) and reads nothing more."""

    def run(self, conn):
        conn.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        conn.sock.close()
        raise StopScript("reset by the script", drain=False)


# --- handshake messages ------------------------------------------------------------------

class HandshakeStep(Step):
    """A handshake message in records of its own. Keywords every message takes:
    body (replaces the built body), trailing (bytes after the body), length (the
    header's body length), fragments (record sizes, see Connection.send_handshake),
    record_version, transcript (False keeps the message out of the Finished hash)."""

    msg_type = None
    in_transcript = True

    def __init__(self, *, body=None, trailing=b"", length=None, fragments=None, record_version=None,
                 transcript=None):
        self.body = body
        self.trailing = trailing
        self.length = length
        self.fragments = fragments
        self.record_version = record_version
        self.transcript = self.in_transcript if transcript is None else transcript

    def make_body(self, conn):
        """Builds the body, setting the state the later steps need."""
        return b""

    def skip(self, conn):
        return False

    def message(self, conn):
        built = self.make_body(conn)
        body = (built if self.body is None else self.body) + self.trailing
        msg = m.handshake(self.msg_type, body, self.length)
        if self.transcript:
            conn.transcript += msg
        return msg

    def run(self, conn):
        if not self.skip(conn):
            conn.send_handshake(self.message(conn), self.fragments, self.record_version)


class Handshake(HandshakeStep):
    """Any handshake message: its type and body."""

    def __init__(self, msg_type, body=b"", **kw):
        super().__init__(body=body, **kw)
        self.msg_type = msg_type


class Packed(Step):
    """Several handshake messages together in one record (or in the given fragments)."""

    def __init__(self, *steps, fragments=None, record_version=None):
        self.steps = steps
        self.fragments = fragments
        self.record_version = record_version

    def run(self, conn):
        data = b"".join(s.message(conn) for s in self.steps if not s.skip(conn))
        fragments = self.fragments
        if fragments is None and len(data) <= MAX_PLAINTEXT:
            fragments = [len(data)]
        conn.send_handshake(data, fragments, self.record_version)


class ServerHello(HandshakeStep):
    """version is server_version (None: the client's, at most TLS 1.2); suite None
    picks from the ClientHello for the key.
    extensions: names of messages.SERVER_EXTENSIONS or (type, data) pairs, None for no
    block; extensions_block replaces the block's bytes. The connection then runs at
    min(version, TLS 1.2) unless negotiated says otherwise."""

    msg_type = m.SERVER_HELLO

    def __init__(self, version=None, suite=None, *, random=None, session_id=b"", compression=0,
                 extensions=("renegotiation_info",), extensions_block=None, negotiated=None, **kw):
        super().__init__(**kw)
        self.version = version
        self.suite = suite
        self.random = random
        self.session_id = session_id
        self.compression = compression
        self.extensions = extensions
        self.extensions_block = extensions_block
        self.negotiated = negotiated

    def make_body(self, conn):
        hello = conn.result.client_hello
        version = min(hello.version if hello else TLS12, TLS12) if self.version is None else self.version
        suite = conn.choose_suite(version) if self.suite is None else self.suite
        conn.server_random = os.urandom(32) if self.random is None else self.random
        conn.version = self.negotiated or (min(version, TLS12) if version >= TLS10 else version)
        conn.record_version = conn.version
        conn.set_suite(suite)
        block = self.extensions_block
        if block is None and self.extensions is not None:
            block = m.extensions_block(self.extensions)
        return m.server_hello_body(version, conn.server_random, self.session_id, suite, self.compression,
                                   block)


def _der(cert):
    return cert.public_bytes(Encoding.DER) if isinstance(cert, x509.Certificate) else cert


class Certificate(HandshakeStep):
    """chain: certificates (x509 objects or DER bytes), leaf first; default the
    server's credential's chain; [] sends an empty list."""

    msg_type = m.CERTIFICATE

    def __init__(self, chain=None, **kw):
        super().__init__(**kw)
        self.chain = chain

    def make_body(self, conn):
        chain = conn.need_credential().chain if self.chain is None else self.chain
        return m.certificate_body([_der(c) for c in chain])


class CertificateStatus(HandshakeStep):
    msg_type = m.CERTIFICATE_STATUS

    def __init__(self, response=b"\x30\x03\x0a\x01\x00", *, status_type=1, **kw):
        super().__init__(**kw)
        self.response = response
        self.status_type = status_type

    def make_body(self, conn):
        return m.certificate_status_body(self.status_type, self.response)


class ServerKeyExchange(HandshakeStep):
    """ECDHE parameters signed with the credential's key (or `key`). Faults:
    curve_type, group (None: the first of the client's groups the server knows),
    point and point_length, sigalg (TLS 1.2 field) and sign_hash (the hash really
    used), with_sigalg (force the field in or out), damage (sign other data, so the
    signature is well formed but wrong), signature (raw), sig_suffix (bytes inside
    the signature field after it), signature_length. only_for_ecdhe sends nothing
    when the suite has RSA key transport."""

    msg_type = m.SERVER_KEY_EXCHANGE

    def __init__(self, group=None, *, curve_type=3, point=None, point_length=None, sigalg=None, sign_hash=None,
                 with_sigalg=None, damage=False, signature=None, sig_suffix=b"", signature_length=None, key=None,
                 only_for_ecdhe=False, **kw):
        super().__init__(**kw)
        self.group = group
        self.curve_type = curve_type
        self.point = point
        self.point_length = point_length
        self.sigalg = sigalg
        self.sign_hash = sign_hash
        self.with_sigalg = with_sigalg
        self.damage = damage
        self.signature = signature
        self.sig_suffix = sig_suffix
        self.signature_length = signature_length
        self.key = key
        self.only_for_ecdhe = only_for_ecdhe

    def skip(self, conn):
        return self.only_for_ecdhe and not (conn.suite and conn.suite.ecdhe)

    def make_body(self, conn):
        group = conn.choose_group() if self.group is None else self.group
        public = os.urandom(32)
        if group in (m.X25519, m.SECP256R1, m.SECP384R1, m.SECP521R1):
            conn.ephemeral = m.EphemeralKey(group)
            public = conn.ephemeral.public
        params = m.ecdh_params(self.curve_type, group, public if self.point is None else self.point,
                               self.point_length)
        key = self.key or conn.need_credential().key
        tls12 = conn.version >= TLS12 if self.with_sigalg is None else self.with_sigalg
        sigalg = m.default_sigalg(key) if self.sigalg is None else self.sigalg
        signature = self.signature
        if signature is None:
            signed = conn.client_random + (conn.server_random or bytes(32)) + params
            if self.damage:
                signed = bytes([signed[0] ^ 0x01]) + signed[1:]
            hash_name = self.sign_hash or m.SIGALGS.get(sigalg, ("sha256",))[0]
            signature = m.sign(key, signed, TLS12 if tls12 else conn.version, hash_name)
        signature += self.sig_suffix
        n = len(signature) if self.signature_length is None else self.signature_length
        return params + (m.u16(sigalg) if tls12 else b"") + m.u16(n) + signature


class CertificateRequest(HandshakeStep):
    msg_type = m.CERTIFICATE_REQUEST

    def __init__(self, types=(1, 64), sigalgs=(0x0401, 0x0403, 0x0501, 0x0503), authorities=(), **kw):
        super().__init__(**kw)
        self.types = types
        self.sigalgs = sigalgs
        self.authorities = authorities

    def make_body(self, conn):
        return m.certificate_request_body(self.types, self.sigalgs, self.authorities, conn.version >= TLS12)


class ServerHelloDone(HandshakeStep):
    msg_type = m.SERVER_HELLO_DONE


class HelloRequest(HandshakeStep):
    msg_type = m.HELLO_REQUEST
    in_transcript = False  # RFC 5246 section 7.4.1.1


class NewSessionTicket(HandshakeStep):
    msg_type = m.NEW_SESSION_TICKET

    def __init__(self, ticket=b"opaque ticket", *, lifetime=7200, **kw):
        super().__init__(**kw)
        self.ticket = ticket
        self.lifetime = lifetime

    def make_body(self, conn):
        return m.new_session_ticket_body(self.lifetime, self.ticket)


class Finished(HandshakeStep):
    """The server's Finished over the transcript so far; verify_data replaces it,
    wrong=True flips a bit of the right one."""

    msg_type = m.FINISHED

    def __init__(self, *, verify_data=None, wrong=False, **kw):
        super().__init__(**kw)
        self.verify_data = verify_data
        self.wrong = wrong

    def make_body(self, conn):
        if self.verify_data is not None:
            return self.verify_data
        if conn.master is None:
            conn.log("server Finished without a master secret: random verify_data")
            return os.urandom(12)
        data = verify_data(conn.version, conn.suite, conn.master, b"server finished", conn.transcript)
        return bytes([data[0] ^ 0x01]) + data[1:] if self.wrong else data


# --- the default script -------------------------------------------------------------------

def normal_script(version=None, suite=None, *, group=None, sigalg=None, extensions=("renegotiation_info",),
                  status=None, request_certificate=False, ticket=None, app_data=None):
    """A full handshake as a correct server runs it; the keywords add the optional
    messages (status: an OCSP response to staple; ticket: a session ticket to issue;
    app_data: bytes sent after the Finished). After the script the server reads until
    the client closes."""
    extensions = tuple(extensions) + (("status_request",) if status is not None else ()) + \
        (("session_ticket",) if ticket is not None else ())
    steps = [ReadClientHello(), ServerHello(version, suite, extensions=extensions), Certificate()]
    if status is not None:
        steps.append(CertificateStatus(status))
    steps.append(ServerKeyExchange(group, sigalg=sigalg, only_for_ecdhe=True))
    if request_certificate:
        steps.append(CertificateRequest())
    steps += [ServerHelloDone(), ReadClientFlight()]
    if ticket is not None:
        steps.append(NewSessionTicket(ticket))
    steps += [ChangeCipherSpec(), Finished()]
    if app_data is not None:
        steps.append(ApplicationData(app_data))
    return steps
