"""The handshake after the ClientHello through the real binary against the scripted server:
the ServerHello and its tests, the server's first flight, the key exchange, the second
flight, NewSessionTicket, ChangeCipherSpec and Finished, and the verification of the
server's certificate. Each case checks the line printed and every alert record the server
received (level, description, record version, encrypted)."""

import datetime
import os
import unittest

from cryptography.hazmat.primitives.serialization import Encoding
from scripted import (ALERT, CHANGE_CIPHER_SPEC, HANDSHAKE, HOURS_LEFT, TLS10, TLS11, TLS12, Alert, CutFinished,
                      ScriptedCase, leaf, pki, record, split_records)
from server import (Certificate, CertificateRequest, CertificateStatus, ChangeCipherSpec, Finished, Handshake,
                    HelloRequest, NewSessionTicket, ReadClientFlight, ReadClientHello, SendAlert, ServerHello,
                    ServerHelloDone, ServerKeyExchange, normal_script)

hours = datetime.timedelta(hours=1)
UNEXPECTED = "local error: tls: unexpected message"
INVALID_SKE = "tls: invalid ServerKeyExchange message"
UNSUPPORTED_CURVE = "tls: server selected unsupported curve"
BAD_X25519 = "tls: bad X25519 public value"
RSA_VERIFY = "rsa: verification error"
ECDSA_VERIFY = "tls: ECDSA verification failure"
ECDSA_ZERO = "tls: ECDSA signature contained zero or negative values"
UNCONFIGURED_SUITE = "tls: server chose an unconfigured cipher suite"
BAD_FINISHED = "tls: server's Finished message was incorrect"
EXPIRED = "x509: certificate has expired or is not yet valid"
UNKNOWN_AUTHORITY = "x509: certificate signed by unknown authority"
EMPTY_CERTIFICATE = bytes.fromhex("0b000003000000")
SESSION_TICKET = ("renegotiation_info", "session_ticket")
STATUS_REQUEST = ("renegotiation_info", "status_request")


def waiting(arrived, expected):
    return f"tls: received unexpected handshake message of type {arrived} when waiting for {expected}"


def fatal(description, version=TLS12, encrypted=False):
    return [Alert(2, description, version, encrypted)]


def agreed(version=None, suite=None, **kw):
    return [ReadClientHello(), ServerHello(version, suite, **kw)]


def certified(version=None, suite=None, **kw):
    return agreed(version, suite, **kw) + [Certificate()]


def ccs_due(version=None, suite=None, *, extensions=("renegotiation_info",)):
    return certified(version, suite, extensions=extensions) + [ServerKeyExchange(only_for_ecdhe=True),
                                                               ServerHelloDone(), ReadClientFlight()]


def keys_in_force(version=None, suite=None):
    return ccs_due(version, suite) + [ChangeCipherSpec()]


def hello_body(*, session_id=b"", suite=0xC02F, compression=b"\x00", rest=b""):
    """A ServerHello body at TLS 1.2 built by hand, for the layout limits."""
    return b"\x03\x03" + os.urandom(32) + bytes([len(session_id)]) + session_id + suite.to_bytes(2, "big") + \
        compression + rest


def ext(ext_type, data):
    return ext_type.to_bytes(2, "big") + len(data).to_bytes(2, "big") + data


class HandshakeCase(ScriptedCase):
    """Shared runners."""

    def run_table(self, cases, final_write=False):
        """cases: (name, script, line, alerts[, credential]). With final_write, the client must
        have written nothing after its hello but the alert, in one write."""
        for name, script, line, alerts, *credential in cases:
            with self.subTest(name):
                res = self.check(script, line, alerts, credential=credential[0] if credential else None)
                if final_write:
                    a = alerts[0]
                    self.check_final_write(res, record(ALERT, a.version, bytes([a.level, a.description])))

    def run_completing(self, cases):
        """cases: (name, script, version[, credential])."""
        for name, script, version, *credential in cases:
            with self.subTest(name):
                self.check_completes(script, version, credential=credential[0] if credential else None)


class ServerHelloTests(HandshakeCase):
    def test_first_message_must_be_a_server_hello(self):
        cases = [(f"{name} first", [ReadClientHello(), step], waiting(name, "ServerHello"), fatal(10, TLS10))
                 for name, step in [("Certificate", Certificate()), ("ServerHelloDone", ServerHelloDone()),
                                    ("HelloRequest", HelloRequest()), ("Finished", Finished(verify_data=bytes(12))),
                                    ("ServerKeyExchange", Handshake(12, b"\x03\x00\x1d")),
                                    ("ClientHello", Handshake(1, b"")), ("NextProtocol", Handshake(67, b""))]]
        self.run_table(cases, final_write=True)

    def test_server_hello_values_in_the_order_they_are_tested(self):
        self.run_table([
            ("SSL 3.0", agreed(0x0300), "tls: server selected unsupported protocol version 300", fatal(70, TLS10)),
            ("version 0x0200", agreed(0x0200), "tls: server selected unsupported protocol version 200",
             fatal(70, TLS10)),
            ("version 0x0000", agreed(0x0000), "tls: server selected unsupported protocol version 0",
             fatal(70, TLS10)),
            ("version tested before the suite", agreed(0x0300, 0xC027),
             "tls: server selected unsupported protocol version 300", fatal(70, TLS10)),
            ("suite at TLS 1.0", agreed(TLS10, 0xC027), UNCONFIGURED_SUITE, fatal(40, TLS10)),
            ("suite tested before compression", agreed(None, 0x1301, compression=1), UNCONFIGURED_SUITE,
             fatal(40)),
            ("compression 1", agreed(compression=1), "tls: server selected unsupported compression format",
             fatal(10)),
            ("compression 255", agreed(compression=255), "tls: server selected unsupported compression format",
             fatal(10)),
            ("compression tested before renegotiation",
             agreed(compression=1, extensions=("renegotiation_info_bad",)),
             "tls: server selected unsupported compression format", fatal(10)),
            ("non-empty renegotiation_info", agreed(extensions=("renegotiation_info_bad",)),
             "tls: initial handshake had non-empty renegotiation extension", fatal(40)),
            ("renegotiation tested before NPN", agreed(extensions=("renegotiation_info_bad", "npn")),
             "tls: initial handshake had non-empty renegotiation extension", fatal(40)),
            ("NPN", agreed(extensions=("renegotiation_info", "npn")),
             "tls: server advertised unrequested NPN extension", fatal(40)),
            ("NPN with an empty list", agreed(extensions=((13172, b""),)),
             "tls: server advertised unrequested NPN extension", fatal(40)),
            ("ALPN", agreed(extensions=("renegotiation_info", "alpn")),
             "tls: server advertised unrequested ALPN extension", fatal(40)),
            ("ALPN and NPN: NPN tested first", agreed(extensions=("alpn", "npn")),
             "tls: server advertised unrequested NPN extension", fatal(40)),
        ])

    def test_suites_never_offered_are_refused(self):
        cases = [(f"suite {suite:#06x}", agreed(None, suite), UNCONFIGURED_SUITE, fatal(40))
                 for suite in (0xC027, 0xC023, 0x003C, 0x0005, 0xC011, 0xC007, 0x1301, 0x00FF, 0x0000)]
        self.run_table(cases)

    def test_server_hello_layout_limits(self):
        # A body that breaks the limits is a parse failure, before any value is judged.
        renegotiation = ext(0xFF01, b"\x00")
        block = len(renegotiation).to_bytes(2, "big") + renegotiation
        cases = [
            ("41-byte message", agreed(body=hello_body(compression=b""))),
            ("session ID of 33 bytes", agreed(session_id=bytes(33))),
            ("one byte after the compression method", agreed(extensions_block=b"\x00")),
            ("extensions length one short", agreed(extensions_block=b"\x00\x04" + renegotiation)),
            ("extensions length one long", agreed(extensions_block=b"\x00\x06" + renegotiation)),
            ("a byte after the extensions", agreed(extensions_block=block + b"\x00")),
            ("extension body past the block", agreed(extensions_block=b"\x00\x04\xff\x01\x00\x05")),
            ("extension header cut", agreed(extensions_block=b"\x00\x03\xff\x01\x00")),
            ("status_request with a body", agreed(extensions=((5, b"\x00"),))),
            ("session_ticket with a body", agreed(extensions=((35, b"\x00"),))),
            ("empty renegotiation_info", agreed(extensions=((0xFF01, b""),))),
            ("renegotiation_info length byte wrong", agreed(extensions=((0xFF01, b"\x02\x00"),))),
            ("ALPN with an empty list", agreed(extensions=((16, b"\x00\x00"),))),
            ("ALPN with two names", agreed(extensions=((16, b"\x00\x06\x02h2\x02h3"),))),
            ("ALPN with an empty name", agreed(extensions=((16, b"\x00\x01\x00"),))),
            ("NPN with an empty name", agreed(extensions=((13172, b"\x02h2\x00"),))),
            ("NPN name past the body", agreed(extensions=((13172, b"\x05h2"),))),
            ("empty SCT extension", agreed(extensions=((18, b""),))),
            ("SCT list of length 0", agreed(extensions=((18, b"\x00\x00"),))),
            ("SCT entry of length 0", agreed(extensions=((18, b"\x00\x02\x00\x00"),))),
            ("SCT list length wrong", agreed(extensions=((18, b"\x00\x05\x00\x02ab"),))),
        ]
        self.run_table([(name, script, UNEXPECTED, fatal(10, TLS10)) for name, script in cases])

    def test_server_hellos_that_are_accepted(self):
        rest = normal_script()[2:]
        cases = [
            ("42-byte message: no extensions", [ReadClientHello(), ServerHello(extensions=None)] + rest),
            ("extensions block of length 0", [ReadClientHello(), ServerHello(extensions_block=b"\x00\x00")] + rest),
            ("no renegotiation_info", [ReadClientHello(), ServerHello(extensions=("sct", "ec_point_formats"))] + rest),
            ("renegotiation_info twice",
             [ReadClientHello(), ServerHello(extensions=("renegotiation_info", "renegotiation_info"))] + rest),
            ("unknown extensions skipped",
             [ReadClientHello(), ServerHello(extensions=((0x7A7A, b"\xff" * 40), (0xFFFF, b""), "renegotiation_info"))]
             + rest),
            ("session ID of 32 bytes", [ReadClientHello(), ServerHello(session_id=os.urandom(32))] + rest),
            ("server_version 0x0304 runs as TLS 1.2", [ReadClientHello(), ServerHello(0x0304)] + rest),
            ("server_version 0xffff runs as TLS 1.2", [ReadClientHello(), ServerHello(0xFFFF)] + rest),
            ("status_request announced, no CertificateStatus", normal_script(extensions=STATUS_REQUEST)),
        ]
        self.run_completing([(name, script, TLS12) for name, script in cases])


class FirstFlightTests(HandshakeCase):
    def test_certificate_message(self):
        der = leaf().cert.public_bytes(Encoding.DER)
        entry = len(der).to_bytes(3, "big") + der
        self.run_table([
            ("ServerKeyExchange instead", agreed() + [ServerKeyExchange()], waiting("ServerKeyExchange", "Certificate"),
             fatal(10)),
            ("ServerHelloDone instead", agreed() + [ServerHelloDone()], waiting("ServerHelloDone", "Certificate"),
             fatal(10)),
            ("CertificateRequest instead", agreed() + [CertificateRequest()],
             waiting("CertificateRequest", "Certificate"), fatal(10)),
            ("empty certificate list", agreed() + [Certificate([])], waiting("Certificate", "Certificate"),
             fatal(10)),
            ("list length one short of the body", agreed() + [Certificate(trailing=b"\x00")], UNEXPECTED, fatal(10)),
            ("empty entry at the end of the list",
             agreed() + [Certificate(body=(len(entry) + 3).to_bytes(3, "big") + entry + b"\x00\x00\x00")],
             UNEXPECTED, fatal(10)),
            ("entry longer than the list", agreed() + [Certificate(body=b"\x00\x00\x0a\x00\x01\x00" + bytes(7))],
             UNEXPECTED, fatal(10)),
            ("a byte after a certificate's DER", agreed() + [Certificate([der + b"\x00"])],
             "tls: failed to parse certificate from server: asn1: syntax error: trailing data", fatal(42)),
        ], final_write=True)

    def test_certificate_status(self):
        with_status = certified(extensions=STATUS_REQUEST)
        self.run_table([
            ("CertificateStatus without status_request", certified() + [CertificateStatus()],
             "tls: received unexpected CertificateStatus message", fatal(10)),
            ("response length one short", with_status + [CertificateStatus(trailing=b"\x00")], UNEXPECTED,
             fatal(10)),
            ("response length past the body", with_status + [CertificateStatus(body=b"\x01\x00\x00\x09abc")],
             UNEXPECTED, fatal(10)),
        ], final_write=True)
        self.run_completing([
            ("status type 1 with a response", normal_script(status=b"\x30\x03\x0a\x01\x00"), TLS12),
            ("status type 2 is accepted",
             certified(extensions=STATUS_REQUEST) + [CertificateStatus(b"anything", status_type=2),
                                                    ServerKeyExchange(), ServerHelloDone(), ReadClientFlight(),
                                                    ChangeCipherSpec(), Finished()], TLS12),
        ])

    def test_optional_messages_out_of_order_or_repeated(self):
        ske = ServerKeyExchange()
        with_status = certified(extensions=STATUS_REQUEST)
        cases = [
            ("CertificateStatus after ServerKeyExchange", with_status + [ske, CertificateStatus()],
             "CertificateStatus"),
            ("CertificateStatus twice", with_status + [CertificateStatus(), CertificateStatus()], "CertificateStatus"),
            ("CertificateStatus after ServerKeyExchange, none announced", certified() + [ske, CertificateStatus()],
             "CertificateStatus"),
            ("ServerKeyExchange twice", certified() + [ske, ServerKeyExchange()], "ServerKeyExchange"),
            ("ServerKeyExchange after CertificateRequest", certified() + [CertificateRequest(), ServerKeyExchange()],
             "ServerKeyExchange"),
            ("CertificateRequest twice", certified() + [ske, CertificateRequest(), CertificateRequest()],
             "CertificateRequest"),
            ("Certificate twice", certified() + [Certificate()], "Certificate"),
            ("ServerHello again", certified() + [ske, ServerHello()], "ServerHello"),
            ("Finished instead of ServerHelloDone", certified() + [ske, Finished(verify_data=bytes(12))], "Finished"),
            ("HelloRequest instead of ServerHelloDone", certified() + [ske, HelloRequest()], "HelloRequest"),
            ("NewSessionTicket instead of ServerHelloDone", certified() + [ske, NewSessionTicket()],
             "NewSessionTicket"),
        ]
        self.run_table([(name, script, waiting(arrived, "ServerHelloDone"), fatal(10))
                        for name, script, arrived in cases], final_write=True)

    def test_malformed_first_flight_messages(self):
        ske = ServerKeyExchange()
        self.run_table([
            ("ServerHelloDone with a body", certified() + [ske, ServerHelloDone(body=b"\x00")], UNEXPECTED, fatal(10)),
            ("CertificateRequest without certificate types", certified() + [ske, CertificateRequest(types=())],
             UNEXPECTED, fatal(10)),
            ("CertificateRequest with an odd signature algorithms length",
             certified() + [ske, CertificateRequest(body=b"\x01\x01\x00\x03\x04\x01\x04\x00\x00")], UNEXPECTED,
             fatal(10)),
            ("CertificateRequest authority past its list",
             certified() + [ske, CertificateRequest(body=b"\x01\x01\x00\x02\x04\x01\x00\x03\x00\x05a")], UNEXPECTED,
             fatal(10)),
            ("CertificateRequest with a byte after it", certified() + [ske, CertificateRequest(trailing=b"\x00")],
             UNEXPECTED, fatal(10)),
            ("ServerKeyExchange with an RSA key transport suite",
             certified(None, 0x002F) + [ServerKeyExchange(), ServerHelloDone()], "tls: unexpected ServerKeyExchange",
             fatal(10)),
        ], final_write=True)

    def test_certificate_request_is_answered_with_an_empty_certificate(self):
        for name, script, version, credential in [
                ("TLS 1.2, ECDSA", normal_script(request_certificate=True), TLS12, leaf("p256")),
                ("TLS 1.0, RSA key transport", normal_script(TLS10, 0x002F, request_certificate=True), TLS10, leaf())]:
            with self.subTest(name):
                res = self.check_completes(script, version, credential=credential)
                self.assertEqual(res.client_message_types, [1, 11, 16, 20])
                self.assertEqual(res.client_messages[1], EMPTY_CERTIFICATE)
        with self.subTest("the server then refuses the client"):
            script = certified() + [ServerKeyExchange(), CertificateRequest(), ServerHelloDone(), ReadClientFlight(),
                                    SendAlert(2, 40)]
            self.check(script, "remote error: tls: handshake failure", [])


class KeyExchangeTests(HandshakeCase):
    def test_server_key_exchange_failures(self):
        # Every failure is unexpected_message, in the final write.
        rsa, p256 = leaf(), leaf("p256")
        ecdsa_signature = lambda sig: ServerKeyExchange(signature=bytes.fromhex(sig))  # noqa: E731
        cases = [
            ("empty", ServerKeyExchange(body=b""), INVALID_SKE),
            ("3 bytes", ServerKeyExchange(body=b"\x03\x00\x1d"), INVALID_SKE),
            ("curve type 1", ServerKeyExchange(curve_type=1), UNSUPPORTED_CURVE),
            ("curve type 2", ServerKeyExchange(curve_type=2), UNSUPPORTED_CURVE),
            ("group secp256k1", ServerKeyExchange(group=22), UNSUPPORTED_CURVE),
            ("group x448", ServerKeyExchange(group=30), UNSUPPORTED_CURVE),
            ("group ffdhe2048", ServerKeyExchange(group=256), UNSUPPORTED_CURVE),
            ("public value past the body", ServerKeyExchange(body=b"\x03\x00\x1d\x20" + bytes(20)), INVALID_SKE),
            ("less than 2 bytes after the public value",
             ServerKeyExchange(body=b"\x03\x00\x1d\x20" + bytes(32) + b"\x04"), INVALID_SKE),
            ("x25519 value of 31 bytes", ServerKeyExchange(group=29, point=bytes(range(1, 32))), BAD_X25519),
            ("x25519 value of 33 bytes", ServerKeyExchange(group=29, point=bytes(range(1, 34))), BAD_X25519),
            ("P-256 point not on the curve", ServerKeyExchange(group=23, point=b"\x04" + bytes(range(64))),
             INVALID_SKE),
            ("P-256 point at zero", ServerKeyExchange(group=23, point=b"\x04" + bytes(64)), INVALID_SKE),
            ("P-256 compressed point", ServerKeyExchange(group=23, point=b"\x02" + bytes(range(32))), INVALID_SKE),
            ("P-256 point of P-384 length", ServerKeyExchange(group=23, point=b"\x04" + bytes(range(96))),
             INVALID_SKE),
            ("P-384 coordinates above the prime", ServerKeyExchange(group=24, point=b"\x04" + b"\xff" * 96),
             INVALID_SKE),
            ("P-521 point of 132 bytes", ServerKeyExchange(group=25, point=b"\x04" + bytes(range(131))),
             INVALID_SKE),
            ("ECDSA signature algorithm with an RSA-signed suite",
             ServerKeyExchange(sigalg=0x0403, sign_hash="sha256"), INVALID_SKE),
            ("RSA-PSS signature algorithm", ServerKeyExchange(sigalg=0x0804, sign_hash="sha256"), INVALID_SKE),
            ("DSA signature algorithm", ServerKeyExchange(sigalg=0x0402, sign_hash="sha256"), INVALID_SKE),
            ("signature length one long", ServerKeyExchange(signature_length=257), INVALID_SKE),
            ("signature length one short", ServerKeyExchange(signature_length=255), INVALID_SKE),
            ("damaged RSA signature", ServerKeyExchange(damage=True), RSA_VERIFY),
            ("RSA signature over the wrong hash", ServerKeyExchange(sigalg=0x0501, sign_hash="sha256"), RSA_VERIFY),
            ("RSA signature of zeros", ServerKeyExchange(signature=bytes(256)), RSA_VERIFY),
            ("RSA signature one byte short", ServerKeyExchange(signature=bytes(255)), RSA_VERIFY),
            ("ECDHE_ECDSA suite, RSA leaf", ServerKeyExchange(sigalg=0x0403, sign_hash="sha256"),
             "tls: ECDHE ECDSA requires a ECDSA server public key", rsa, 0xC02B),
            ("ECDHE_RSA suite, ECDSA leaf", ServerKeyExchange(sigalg=0x0401, sign_hash="sha256"),
             "tls: ECDHE RSA requires a RSA server public key", p256, 0xC02F),
            ("RSA signature algorithm with an ECDSA-signed suite",
             ServerKeyExchange(sigalg=0x0401, sign_hash="sha256"), INVALID_SKE, p256),
            ("damaged ECDSA signature", ServerKeyExchange(damage=True), ECDSA_VERIFY, p256),
            ("ECDSA r = 0", ecdsa_signature("3006020100020101"), ECDSA_ZERO, p256),
            ("ECDSA s = 0", ecdsa_signature("3006020101020100"), ECDSA_ZERO, p256),
            ("ECDSA s negative", ecdsa_signature("30060201010201ff"), ECDSA_ZERO, p256),
            ("ECDSA SET instead of SEQUENCE", ecdsa_signature("3106020101020101"),
             "asn1: structure error: tags don't match (expected SEQUENCE (0x30), found SET (0x31))", p256),
            ("ECDSA INTEGER not minimal", ecdsa_signature("300702020001020101"),
             "asn1: syntax error: INTEGER not minimally encoded", p256),
            ("ECDSA SEQUENCE cut short", ecdsa_signature("3008020101020101"), "asn1: syntax error: data truncated",
             p256),
            ("ECDSA third INTEGER", ecdsa_signature("3009020101020101020101"), "asn1: syntax error: trailing data",
             p256),
        ]
        table = []
        for name, step, line, *rest in cases:
            credential = rest[0] if rest else rsa
            suite = rest[1] if len(rest) > 1 else None
            table.append((name, certified(None, suite) + [step], line, fatal(10), credential))
        self.run_table(table, final_write=True)

    def test_server_key_exchange_failures_before_tls_1_2(self):
        # No signature algorithm field: the digest is MD5 and SHA-1 for RSA, SHA-1 for ECDSA.
        p256 = leaf("p256")
        self.run_table([
            ("damaged RSA signature at TLS 1.0", certified(TLS10, 0xC013) + [ServerKeyExchange(damage=True)],
             RSA_VERIFY, fatal(10, TLS10)),
            ("a TLS 1.2 signature algorithm field at TLS 1.1",
             certified(TLS11, 0xC014) + [ServerKeyExchange(with_sigalg=True)], INVALID_SKE, fatal(10, TLS11)),
            ("damaged ECDSA signature at TLS 1.1", certified(TLS11, 0xC009) + [ServerKeyExchange(damage=True)],
             ECDSA_VERIFY, fatal(10, TLS11), p256),
            ("ECDHE_RSA suite, ECDSA leaf at TLS 1.0", certified(TLS10, 0xC013) + [ServerKeyExchange()],
             "tls: ECDHE RSA requires a RSA server public key", fatal(10, TLS10), p256),
        ], final_write=True)

    def test_key_exchanges_that_complete(self):
        p256, p384 = leaf("p256"), leaf("p384")
        self.run_completing([
            ("x25519", normal_script(group=29), TLS12),
            ("P-256", normal_script(group=23), TLS12),
            ("P-384", normal_script(group=24), TLS12),
            ("P-521", normal_script(group=25), TLS12),
            ("rsa_pkcs1_sha1", normal_script(sigalg=0x0201), TLS12),
            ("rsa_pkcs1_sha384", normal_script(sigalg=0x0501), TLS12),
            ("rsa_pkcs1_sha512", normal_script(sigalg=0x0601), TLS12),
            ("ecdsa_sha1", normal_script(sigalg=0x0203), TLS12, p256),
            ("ecdsa_secp256r1_sha256 on a P-384 key", normal_script(sigalg=0x0403), TLS12, p384),
            ("ecdsa_secp521r1_sha512 on a P-256 key", normal_script(sigalg=0x0603), TLS12, p256),
            ("bytes after the ECDSA SEQUENCE are ignored",
             certified() + [ServerKeyExchange(sig_suffix=b"\x00\x01\x02"), ServerHelloDone(), ReadClientFlight(),
                            ChangeCipherSpec(), Finished()], TLS12, p256),
            ("ECDHE_RSA at TLS 1.0: MD5 and SHA-1", normal_script(TLS10, 0xC013, group=24), TLS10),
            ("ECDHE_ECDSA at TLS 1.1: SHA-1", normal_script(TLS11, 0xC00A, group=25), TLS11, p384),
        ])

    def test_failures_while_the_client_key_exchange_is_made(self):
        # internal_error; with a CertificateRequest the empty Certificate goes first, in the
        # same final write.
        p256 = leaf("p256")
        cases = [
            ("ECDHE suite, no ServerKeyExchange", certified() + [ServerHelloDone()],
             "tls: missing ServerKeyExchange message", leaf(), []),
            ("no ServerKeyExchange after a CertificateRequest", certified() + [CertificateRequest(), ServerHelloDone()],
             "tls: missing ServerKeyExchange message", leaf(), [record(HANDSHAKE, TLS12, EMPTY_CERTIFICATE)]),
            ("RSA key transport with an ECDSA leaf", certified(None, 0x002F) + [ServerHelloDone()],
             "tls: RSA key exchange requires an RSA server public key", p256, []),
            ("RSA key transport with an ECDSA leaf after a CertificateRequest",
             certified(None, 0x009C) + [CertificateRequest(), ServerHelloDone()],
             "tls: RSA key exchange requires an RSA server public key", p256,
             [record(HANDSHAKE, TLS12, EMPTY_CERTIFICATE)]),
        ]
        for name, script, line, credential, before in cases:
            with self.subTest(name):
                res = self.check(script, line, fatal(80), credential=credential)
                self.check_final_write(res, *before, record(ALERT, TLS12, b"\x02\x50"))

    def test_rsa_premaster_secret_begins_with_the_offered_version(self):
        for version, suite in [(TLS10, 0x002F), (TLS11, 0x0035), (TLS12, 0x009C)]:
            with self.subTest(version=hex(version)):
                res = self.check_completes(normal_script(version, suite), version)
                self.assertEqual(len(res.premaster), 48)
                self.assertEqual(res.premaster[:2], b"\x03\x03")

    def test_second_flight_in_one_write(self):
        cases = [
            ("ECDHE at TLS 1.2", normal_script(), TLS12, leaf(), [HANDSHAKE, CHANGE_CIPHER_SPEC, HANDSHAKE]),
            ("ECDHE with a CertificateRequest", normal_script(request_certificate=True), TLS12, leaf("p256"),
             [HANDSHAKE, HANDSHAKE, CHANGE_CIPHER_SPEC, HANDSHAKE]),
            ("RSA key transport at TLS 1.0", normal_script(TLS10, 0x000A), TLS10, leaf(),
             [HANDSHAKE, CHANGE_CIPHER_SPEC, HANDSHAKE]),
        ]
        for name, script, version, credential, types in cases:
            with self.subTest(name):
                res = self.check_completes(script, version, credential=credential)
                chunks = self.after_hello(res)
                self.assertEqual(len(chunks), 2, chunks)  # the flight, then close_notify
                flight, rest = split_records(chunks[0])
                self.assertEqual(rest, b"")
                self.assertEqual([(t, v) for t, v, _ in flight], [(t, version) for t in types])
                # Each handshake message in a record of its own; ChangeCipherSpec is the byte 1.
                plain = [f for t, _, f in flight[:-1] if t == HANDSHAKE]
                self.assertEqual(plain, res.client_messages[1:-1])
                self.assertEqual(flight[-2][2], b"\x01")


class TicketAndFinishedTests(HandshakeCase):
    def test_new_session_ticket(self):
        announced = ccs_due(extensions=SESSION_TICKET)
        self.run_table([
            ("announced, Finished instead", announced + [Finished(verify_data=bytes(12))],
             waiting("Finished", "NewSessionTicket"), fatal(10, TLS12, True)),
            ("announced, HelloRequest instead", announced + [HelloRequest()],
             waiting("HelloRequest", "NewSessionTicket"), fatal(10, TLS12, True)),
            ("announced, ChangeCipherSpec instead", announced + [ChangeCipherSpec()], UNEXPECTED,
             fatal(10, TLS12, True)),
            ("ticket length one short", announced + [NewSessionTicket(trailing=b"\x00")], UNEXPECTED,
             fatal(10, TLS12, True)),
            ("ticket length past the body", announced + [NewSessionTicket(body=b"\x00\x00\x00\x01\x00\x09ab")],
             UNEXPECTED, fatal(10, TLS12, True)),
            ("not announced, where the ChangeCipherSpec is due", ccs_due() + [NewSessionTicket()],
             "local error: tls: no renegotiation", [Alert(1, 100, TLS12, True)]),
            ("announced, sent twice", announced + [NewSessionTicket(), NewSessionTicket()],
             "local error: tls: no renegotiation", [Alert(1, 100, TLS12, True)]),
            ("left out of the server's Finished", announced + [NewSessionTicket(transcript=False), ChangeCipherSpec(),
                                                               Finished()], BAD_FINISHED, fatal(40, TLS12, True)),
        ])
        self.run_completing([
            ("a ticket", normal_script(ticket=b"opaque ticket" * 10), TLS12),
            ("an empty ticket", normal_script(ticket=b""), TLS12),
            ("a ticket at TLS 1.0", normal_script(TLS10, 0xC014, ticket=b"t"), TLS10),
        ])

    def test_after_the_servers_change_cipher_spec(self):
        cases = [(f"{name} instead of Finished", keys_in_force() + [step], waiting(name, "Finished"),
                  fatal(10, TLS12, True))
                 for name, step in [("ServerHelloDone", ServerHelloDone()), ("HelloRequest", HelloRequest()),
                                    ("NewSessionTicket", NewSessionTicket()), ("Certificate", Certificate())]]
        self.run_table(cases)

    def test_wrong_finished(self):
        self.run_table([
            ("one bit wrong", keys_in_force() + [Finished(wrong=True)], BAD_FINISHED, fatal(40, TLS12, True)),
            ("11 bytes of the right one", keys_in_force() + [CutFinished(11)], BAD_FINISHED, fatal(40, TLS12, True)),
            ("the right one and a byte more", keys_in_force() + [Finished(trailing=b"\x00")], BAD_FINISHED,
             fatal(40, TLS12, True)),
            ("empty", keys_in_force() + [CutFinished(0)], BAD_FINISHED, fatal(40, TLS12, True)),
            ("one bit wrong at TLS 1.0 with CBC", keys_in_force(TLS10, 0xC013) + [Finished(wrong=True)],
             BAD_FINISHED, fatal(40, TLS10, True)),
            ("one bit wrong at TLS 1.1 with ChaCha20-Poly1305", keys_in_force(TLS11, 0xCCA8) + [Finished(wrong=True)],
             BAD_FINISHED, fatal(40, TLS11, True)),
        ])


class VersionsAndSuitesTests(HandshakeCase):
    def test_suites_at_each_version(self):
        # The AEAD suites are accepted below TLS 1.2 too.
        p256, p384 = leaf("p256"), leaf("p384")
        self.run_completing([
            ("AES-128-GCM at TLS 1.0", normal_script(TLS10, 0xC02F), TLS10),
            ("AES-256-GCM at TLS 1.1", normal_script(TLS11, 0xC030), TLS11),
            ("ChaCha20-Poly1305 at TLS 1.0", normal_script(TLS10, 0xCCA8), TLS10),
            ("ECDSA AES-128-GCM at TLS 1.1", normal_script(TLS11, 0xC02B), TLS11, p256),
            ("ECDSA ChaCha20-Poly1305 at TLS 1.2", normal_script(TLS12, 0xCCA9), TLS12, p256),
            ("ECDSA AES-256-GCM at TLS 1.2", normal_script(TLS12, 0xC02C), TLS12, p384),
            ("RSA AES-128-GCM at TLS 1.1", normal_script(TLS11, 0x009C), TLS11),
            ("RSA AES-256-GCM at TLS 1.2", normal_script(TLS12, 0x009D), TLS12),
            ("ECDHE_RSA AES-128-CBC at TLS 1.0", normal_script(TLS10, 0xC013), TLS10),
            ("ECDHE_RSA AES-256-CBC at TLS 1.2", normal_script(TLS12, 0xC014), TLS12),
            ("ECDHE_ECDSA AES-128-CBC at TLS 1.2", normal_script(TLS12, 0xC009), TLS12, p256),
            ("ECDHE_ECDSA AES-256-CBC at TLS 1.0", normal_script(TLS10, 0xC00A), TLS10, p256),
            ("RSA AES-128-CBC at TLS 1.1", normal_script(TLS11, 0x002F), TLS11),
            ("RSA AES-256-CBC at TLS 1.0", normal_script(TLS10, 0x0035), TLS10),
            ("ECDHE_RSA 3DES at TLS 1.1", normal_script(TLS11, 0xC012), TLS11),
            ("RSA 3DES at TLS 1.2", normal_script(TLS12, 0x000A), TLS12),
        ])


class CertificateVerificationTests(HandshakeCase):
    def test_verification_failures(self):
        # Alert 42 (43 for a key type the client cannot use) in the final write; the server's
        # later messages are never read.
        then = [ServerKeyExchange(body=b"junk"), ServerHelloDone()]
        expired = leaf(not_before=-3 * hours, not_after=-hours)
        cases = [
            ("expired leaf", certified() + then, EXPIRED, fatal(42), expired),
            ("leaf not yet valid", certified() + then, EXPIRED, fatal(42), leaf(not_before=hours)),
            ("expired leaf whose name does not match", certified() + then, EXPIRED, fatal(42),
             leaf(dns=("example.test",), ips=(), not_before=-3 * hours, not_after=-hours)),
            ("untrusted self-signed leaf", certified() + then, UNKNOWN_AUTHORITY, fatal(42),
             pki().self_signed(not_after=datetime.timedelta(days=30))),
            ("leaf for client authentication only", certified() + then, UNKNOWN_AUTHORITY, fatal(42),
             leaf(eku="client")),
            ("name mismatch", certified() + then, "x509: certificate is valid for example.test, www.example.test, "
             "not localhost", fatal(42), leaf(dns=("example.test", "www.example.test"), ips=())),
            ("DSA leaf on a trusted path", certified(None, 0xC02F) + then,
             "tls: server's certificate contains an unsupported type of public key: DSA public key", fatal(43),
             leaf("dsa")),
        ]
        self.run_table(cases, final_write=True)

    def test_ip_literal_host_against_a_leaf_without_ip_names(self):
        res = self.check(certified() + [ServerKeyExchange(), ServerHelloDone()],
                         "x509: cannot validate certificate for 127.0.0.1 because it doesn't contain any IP SANs",
                         fatal(42), credential=leaf(ips=()), host="127.0.0.1")
        self.check_final_write(res, record(ALERT, TLS12, b"\x02\x2a"))

    def test_hours_printed(self):
        for left, line in [(datetime.timedelta(hours=5, minutes=30), "5"),
                           (datetime.timedelta(hours=1, minutes=59), "1"),
                           (datetime.timedelta(minutes=59), "0"),
                           (datetime.timedelta(hours=HOURS_LEFT, minutes=30), str(HOURS_LEFT))]:
            with self.subTest(left=str(left)):
                res = self.check(normal_script(), line, [Alert(1, 0, TLS12, True)], credential=leaf(not_after=left))
                self.assertTrue(res.client_finished_ok)


if __name__ == "__main__":
    unittest.main()
