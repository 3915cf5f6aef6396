"""The record layer through the real binary against the scripted server: the tests on each
record header and fragment, alerts received and sent, ChangeCipherSpec, handshake messages
taken from the buffer, record protection failures and the closing alert. Each case checks
the line printed and every alert record the server received (level, description, record
version, encrypted)."""

import unittest

from scripted import ALERT, HANDSHAKE, TLS10, TLS11, TLS12, Alert, OneWrite, ScriptedCase, record
from server import (HTTP_BANNER, SSH_BANNER, ApplicationData, Certificate, ChangeCipherSpec, Close, Finished,
                    Handshake, HelloRequest, Packed, Raw, ReadClientFlight, ReadClientHello, Record, Reset, SendAlert,
                    ServerHello, ServerHelloDone, ServerKeyExchange, SetRecordVersion, normal_script)
from server.steps import Step

EOF = "EOF"
UNEXPECTED = "local error: tls: unexpected message"
OVERFLOW = "local error: tls: record overflow"
BAD_MAC = "local error: tls: bad record MAC"
NO_RENEGOTIATION = "local error: tls: no renegotiation"
FIRST_RECORD = "tls: first record does not look like a TLS handshake"
SSLV2 = "tls: unsupported SSLv2 handshake received"
TOO_MANY_WARNINGS = "tls: too many warn alerts"
HELLO_DONE = b"\x0e\x00\x00\x00"  # ServerHelloDone, whole


def oversized(n):
    return f"tls: oversized record received with length {n}"


def wrong_version(got, want):
    return f"tls: received record with version {got:x} when expecting version {want:x}"


def too_long(n):
    return f"tls: handshake message of length {n} bytes exceeds maximum of 65536 bytes"


def fatal(description, version, encrypted=False):
    return [Alert(2, description, version, encrypted)]


# Scripts up to a point of the handshake; the default credential is an RSA leaf, so the
# server picks TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256 at TLS 1.2.
def hello():
    return [ReadClientHello()]


def agreed(version=None, suite=None, **kw):
    return [ReadClientHello(), ServerHello(version, suite, **kw)]


def first_flight(version=None, suite=None):
    return agreed(version, suite) + [Certificate(), ServerKeyExchange(only_for_ecdhe=True), ServerHelloDone()]


def ccs_due(version=None, suite=None):
    """Up to the client's second flight: the client now awaits the server's ChangeCipherSpec."""
    return first_flight(version, suite) + [ReadClientFlight()]


def keys_in_force(version=None, suite=None):
    """Up to the server's ChangeCipherSpec: the server's later records are protected."""
    return ccs_due(version, suite) + [ChangeCipherSpec()]


class SplitByWarnings(Step):
    """A handshake message in two records, cut after `cut` bytes, with n warnings between."""

    def __init__(self, step, cut, n):
        self.step = step
        self.cut = cut
        self.n = n

    def run(self, conn):
        message = self.step.message(conn)
        conn.send_record(HANDSHAKE, message[:self.cut])
        for _ in range(self.n):
            conn.send_record(ALERT, b"\x01\x70")
        conn.send_record(HANDSHAKE, message[self.cut:])


def warnings(n):
    return [SendAlert(1, 112) for _ in range(n)]


def empty_handshake_records(n):
    return [Record(HANDSHAKE, b"") for _ in range(n)]


class RecordLayer(ScriptedCase):
    def run_table(self, cases):
        for name, script, line, alerts in cases:
            with self.subTest(name):
                self.check(script, line, alerts)

    def test_end_of_stream(self):
        # Before a header is complete the end is "EOF"; inside a fragment "unexpected EOF".
        # Nothing is sent either way.
        self.run_table([
            ("closed after reading the hello", hello() + [Close()], EOF, []),
            ("closed after 1 byte of a header", hello() + [Raw(b"\x16"), Close()], EOF, []),
            ("closed after 4 bytes of a header", hello() + [Raw(b"\x16\x03\x03\x00"), Close()], EOF, []),
            ("closed after a whole ServerHello", agreed() + [Close()], EOF, []),
            ("closed after a record holding part of a message",
             hello() + [Handshake(2, b"", length=70), Close()], EOF, []),
            ("closed after a header", hello() + [Raw(b"\x16\x03\x03\x00\x30"), Close()], "unexpected EOF", []),
            ("closed inside a fragment", hello() + [Raw(b"\x16\x03\x03\x00\x30\x02\x00\x00"), Close()],
             "unexpected EOF", []),
            ("closed inside a fragment after the ServerHello",
             agreed() + [Raw(b"\x16\x03\x03\x01\x00\x0b"), Close()], "unexpected EOF", []),
        ])

    def test_reset_gives_the_read_failure_text(self):
        for name, script in [("reset after reading the hello", hello() + [Reset()]),
                             ("reset after the Certificate", agreed() + [Certificate(), Reset()])]:
            with self.subTest(name):
                line, res = self.exchange(script)
                self.assertRegex(line, r"^read tcp 127\.0\.0\.1:\d+->127\.0\.0\.1:%d: recv: Connection reset by peer$"
                                 % self.last_port)
                self.assertEqual(res.alerts, [])
                self.assertEqual(self.after_hello(res), [])

    def test_header_checks_in_their_order(self):
        # SSLv2 byte, then the agreed version, then the length, then the first-record test.
        self.run_table([
            ("SSLv2 record first", hello() + [Raw(b"\x80\x2e\x01\x03\x01\x00\x15\x00\x00\x00\x10")],
             SSLV2, fatal(70, TLS10)),
            ("SSLv2 byte before the version test", hello() + [Raw(b"\x80\x12\x34\x00\x01\x00")],
             SSLV2, fatal(70, TLS10)),
            ("SSLv2 byte after the ServerHello", agreed() + [Raw(b"\x80\x03\x03\x00\x01\x00")],
             SSLV2, fatal(70, TLS12)),
            ("HTTP banner: length test before first-record test", hello() + [Raw(HTTP_BANNER)],
             oversized(20527), fatal(22, TLS10)),
            ("SSH-2 banner", hello() + [Raw(SSH_BANNER)], FIRST_RECORD, fatal(10, TLS10)),
            ("first record version 0x1000", hello() + [ServerHello(record_version=0x1000)],
             FIRST_RECORD, fatal(10, TLS10)),
            ("first record version 0xffff", hello() + [ServerHello(record_version=0xFFFF)],
             FIRST_RECORD, fatal(10, TLS10)),
            ("warning alert with version 0x1000 first", hello() + [SendAlert(1, 112, record_version=0x1000)],
             FIRST_RECORD, fatal(10, TLS10)),
            ("application data first", hello() + [Record(23, b"hello")], FIRST_RECORD, fatal(10, TLS10)),
            ("ChangeCipherSpec first", hello() + [Record(20, b"\x01")], FIRST_RECORD, fatal(10, TLS10)),
            ("content type 24 first", hello() + [Record(24, b"\x00\x01")], FIRST_RECORD, fatal(10, TLS10)),
            ("content type 0 first", hello() + [Record(0, b"")], FIRST_RECORD, fatal(10, TLS10)),
            ("0x0301 record after TLS 1.2 was agreed", agreed() + [Certificate(record_version=TLS10)],
             wrong_version(TLS10, TLS12), fatal(70, TLS12)),
            ("0x0303 record after TLS 1.0 was agreed",
             agreed(TLS10, 0xC013) + [Certificate(record_version=TLS12)], wrong_version(TLS12, TLS10),
             fatal(70, TLS10)),
            ("0x0302 record after TLS 1.2 was agreed", agreed() + [Certificate(record_version=TLS11)],
             wrong_version(TLS11, TLS12), fatal(70, TLS12)),
            ("0x0304 records after a 0x0304 ServerHello",
             agreed(0x0304) + [SetRecordVersion(0x0304), Certificate()], wrong_version(0x0304, TLS12),
             fatal(70, TLS12)),
            ("version test before the length test",
             agreed() + [Record(HANDSHAKE, b"", record_version=TLS11, length=20000)], wrong_version(TLS11, TLS12),
             fatal(70, TLS12)),
            ("an alert with another version after agreement",
             agreed() + [SendAlert(2, 40, record_version=TLS10)], wrong_version(TLS10, TLS12), fatal(70, TLS12)),
        ])

    def test_record_sizes(self):
        # Above 18432 the header alone is refused; 16385 to 18432 bytes are read and then the
        # plaintext is refused.
        protected = keys_in_force()
        self.run_table([
            ("16385-byte first record", hello() + [Record(HANDSHAKE, bytes(16385))], OVERFLOW, fatal(22, TLS10)),
            ("18432-byte first record", hello() + [Record(HANDSHAKE, bytes(18432))], OVERFLOW, fatal(22, TLS10)),
            ("18433-byte first record", hello() + [Record(HANDSHAKE, b"", length=18433)], oversized(18433),
             fatal(22, TLS10)),
            ("65535-byte first record", hello() + [Record(HANDSHAKE, b"", length=65535)], oversized(65535),
             fatal(22, TLS10)),
            ("16385 bytes after the ServerHello", agreed() + [Record(HANDSHAKE, bytes(16385))], OVERFLOW,
             fatal(22, TLS12)),
            ("18433 bytes after the ServerHello", agreed() + [Record(HANDSHAKE, b"", length=18433)],
             oversized(18433), fatal(22, TLS12)),
            ("16385 bytes of plaintext under the keys", protected + [Record(HANDSHAKE, bytes(16385))], OVERFLOW,
             fatal(22, TLS12, True)),
            ("18433 bytes announced under the keys", protected + [Record(HANDSHAKE, b"", length=18433)],
             oversized(18433), fatal(22, TLS12, True)),
        ])

    def test_warning_alerts(self):
        # At most five warnings in a row are ignored; a record other than an alert with a
        # non-empty plaintext resets the count, an empty handshake record does not.
        self.run_table([
            ("six warnings before the ServerHello", hello() + warnings(6), TOO_MANY_WARNINGS, fatal(10, TLS10)),
            ("empty handshake records do not reset the count",
             hello() + warnings(3) + empty_handshake_records(2) + warnings(3), TOO_MANY_WARNINGS, fatal(10, TLS10)),
            ("an empty piece of the ServerHello does not reset the count",
             hello() + warnings(3) + [SplitByWarnings(ServerHello(), 0, 3)], TOO_MANY_WARNINGS, fatal(10, TLS10)),
            ("six warnings after the ServerHello", agreed() + warnings(6), TOO_MANY_WARNINGS, fatal(10, TLS12)),
            ("six warnings where the ChangeCipherSpec is due", ccs_due() + warnings(6), TOO_MANY_WARNINGS,
             fatal(10, TLS12, True)),
            ("six protected warnings after the ChangeCipherSpec", keys_in_force() + warnings(6),
             TOO_MANY_WARNINGS, fatal(10, TLS12, True)),
        ])

    def test_warnings_below_the_limit_let_the_handshake_complete(self):
        def full(*inserts):
            """normal_script with warnings inserted before the steps of these indexes."""
            script = normal_script()
            for index, n in sorted(inserts, reverse=True):
                script[index:index] = warnings(n)
            return script

        # normal_script(): 0 ReadClientHello, 1 ServerHello, 2 Certificate, 3 ServerKeyExchange,
        # 4 ServerHelloDone, 5 ReadClientFlight, 6 ChangeCipherSpec, 7 Finished.
        cases = [
            ("five warnings before the ServerHello", full((1, 5))),
            ("five, ServerHello, five", full((1, 5), (2, 5))),
            ("five, a 1-byte piece of the ServerHello, five, the rest",
             hello() + warnings(5) + [SplitByWarnings(ServerHello(), 1, 5)] + normal_script()[2:]),
            ("five where the ChangeCipherSpec is due", full((6, 5))),
            ("three, ChangeCipherSpec, three protected, Finished", full((6, 3), (7, 3))),
            ("five protected before the Finished", full((7, 5))),
            ("five before each message", full(*[(i, 5) for i in (1, 2, 3, 4, 6, 7)])),
        ]
        for name, script in cases:
            with self.subTest(name):
                self.check_completes(script)

    def test_alerts_received(self):
        after_flight = ccs_due()
        self.run_table([
            ("close_notify at level 1", hello() + [SendAlert(1, 0)], EOF, []),
            ("close_notify at level 2", hello() + [SendAlert(2, 0)], EOF, []),
            ("close_notify at level 3", hello() + [SendAlert(3, 0)], EOF, []),
            ("close_notify at level 255", hello() + [SendAlert(255, 0)], EOF, []),
            ("close_notify after the ServerHello", agreed() + [SendAlert(1, 0)], EOF, []),
            ("close_notify where the ChangeCipherSpec is due", after_flight + [SendAlert(1, 0)], EOF, []),
            ("protected close_notify before the Finished", keys_in_force() + [SendAlert(2, 0)], EOF, []),
            ("fatal handshake_failure", hello() + [SendAlert(2, 40)], "remote error: tls: handshake failure", []),
            ("fatal 112, not in the table", hello() + [SendAlert(2, 112)], "remote error: tls: alert(112)", []),
            ("fatal 255", hello() + [SendAlert(2, 255)], "remote error: tls: alert(255)", []),
            ("fatal protocol_version", hello() + [SendAlert(2, 70)],
             "remote error: tls: protocol version not supported", []),
            ("fatal no_renegotiation", hello() + [SendAlert(2, 100)], "remote error: tls: no renegotiation", []),
            ("fatal after the ServerHello", agreed() + [SendAlert(2, 80)], "remote error: tls: internal error", []),
            ("fatal where the ChangeCipherSpec is due", after_flight + [SendAlert(2, 51)],
             "remote error: tls: error decrypting message", []),
            ("protected fatal after the ChangeCipherSpec", keys_in_force() + [SendAlert(2, 20)],
             "remote error: tls: bad record MAC", []),
            ("level 3", hello() + [SendAlert(3, 40)], UNEXPECTED, fatal(10, TLS10)),
            ("level 0", hello() + [SendAlert(0, 112)], UNEXPECTED, fatal(10, TLS10)),
            ("level 3 after the ServerHello", agreed() + [SendAlert(3, 40)], UNEXPECTED, fatal(10, TLS12)),
            ("alert record of 1 byte", hello() + [Record(ALERT, b"\x02")], UNEXPECTED, fatal(10, TLS10)),
            ("alert record of 3 bytes", hello() + [Record(ALERT, b"\x02\x28\x00")], UNEXPECTED, fatal(10, TLS10)),
            ("empty alert record", hello() + [Record(ALERT, b"")], UNEXPECTED, fatal(10, TLS10)),
            ("two warnings in one record", hello() + [Record(ALERT, b"\x01\x70\x01\x70")], UNEXPECTED,
             fatal(10, TLS10)),
            ("protected alert record of 3 bytes", keys_in_force() + [Record(ALERT, b"\x01\x70\x00")], UNEXPECTED,
             fatal(10, TLS12, True)),
        ])

    def test_nothing_is_sent_after_a_received_close_notify_or_fatal_alert(self):
        for name, script in [("close_notify", agreed() + [Certificate(), SendAlert(1, 0)]),
                             ("fatal alert", agreed() + [Certificate(), SendAlert(2, 40)])]:
            with self.subTest(name):
                _, res = self.exchange(script)
                self.assertEqual(self.after_hello(res), [])

    def test_change_cipher_spec(self):
        # Refused while a handshake message is awaited; where it is awaited only the single
        # byte 1 with an empty handshake buffer passes.
        self.run_table([
            ("right after the ServerHello", agreed() + [ChangeCipherSpec(activate=False)], UNEXPECTED,
             fatal(10, TLS12)),
            ("after the Certificate", agreed() + [Certificate(), ChangeCipherSpec(activate=False)], UNEXPECTED,
             fatal(10, TLS12)),
            ("two bytes where it is awaited", ccs_due() + [ChangeCipherSpec(b"\x01\x01")], UNEXPECTED,
             fatal(10, TLS12, True)),
            ("value 2 where it is awaited", ccs_due() + [ChangeCipherSpec(b"\x02")], UNEXPECTED,
             fatal(10, TLS12, True)),
            ("empty where it is awaited", ccs_due() + [ChangeCipherSpec(b"")], UNEXPECTED, fatal(10, TLS12, True)),
            ("while the buffer holds part of a message",
             agreed() + [Certificate(), ServerKeyExchange(), Record(HANDSHAKE, HELLO_DONE + b"\x14\x00"),
                         ReadClientFlight(), ChangeCipherSpec()], UNEXPECTED, fatal(10, TLS12, True)),
            ("while the buffer holds a whole HelloRequest",
             agreed() + [Certificate(), ServerKeyExchange(), Record(HANDSHAKE, HELLO_DONE + b"\x00\x00\x00\x00"),
                         ReadClientFlight(), ChangeCipherSpec()], UNEXPECTED, fatal(10, TLS12, True)),
            ("a second one after the server's", keys_in_force() + [ChangeCipherSpec(activate=False)], UNEXPECTED,
             fatal(10, TLS12, True)),
        ])

    def test_other_content_types_after_agreement(self):
        self.run_table([
            ("application data after the ServerHello", agreed() + [Record(23, b"data")], UNEXPECTED,
             fatal(10, TLS12)),
            ("empty application data after the ServerHello", agreed() + [Record(23, b"")], UNEXPECTED,
             fatal(10, TLS12)),
            ("application data where the ChangeCipherSpec is due", ccs_due() + [ApplicationData()], UNEXPECTED,
             fatal(10, TLS12, True)),
            ("protected application data before the Finished", keys_in_force() + [ApplicationData()], UNEXPECTED,
             fatal(10, TLS12, True)),
            ("content type 24 after the ServerHello", agreed() + [Record(24, b"\x00")], UNEXPECTED,
             fatal(10, TLS12)),
            ("content type 19 after the ServerHello", agreed() + [Record(19, b"\x01")], UNEXPECTED,
             fatal(10, TLS12)),
            ("content type 255 where the ChangeCipherSpec is due", ccs_due() + [Record(255, b"\x00")], UNEXPECTED,
             fatal(10, TLS12, True)),
            # The SSLv2 test applies only while a handshake message is awaited.
            ("content type 0x80 where the ChangeCipherSpec is due", ccs_due() + [Raw(b"\x80\x03\x03\x00\x01\x00")],
             UNEXPECTED, fatal(10, TLS12, True)),
        ])

    def test_handshake_message_length_limit(self):
        # Refused with internal_error as soon as the 4-byte header is in the buffer.
        self.run_table([
            ("65537 announced in the first record", hello() + [Handshake(2, b"", length=65537)], too_long(65537),
             fatal(80, TLS10)),
            ("16777215 announced", hello() + [Handshake(2, b"", length=0xFFFFFF)], too_long(16777215),
             fatal(80, TLS10)),
            ("header split over two records",
             hello() + [Record(HANDSHAKE, b"\x02\x01"), Record(HANDSHAKE, b"\x00\x01")], too_long(65537),
             fatal(80, TLS10)),
            ("65537 announced after the ServerHello", agreed() + [Handshake(11, b"", length=65537)],
             too_long(65537), fatal(80, TLS12)),
        ])

    def test_unrecognised_handshake_types(self):
        cases = [(f"type {t} first", hello() + [Handshake(t, b"")], UNEXPECTED, fatal(10, TLS10))
                 for t in (3, 5, 21, 23, 255)]
        cases += [("type 3 after the ServerHello", agreed() + [Handshake(3, b"")], UNEXPECTED, fatal(10, TLS12)),
                  ("type 3 after the ServerHelloDone is not read: ChangeCipherSpec due",
                   ccs_due() + [Handshake(3, b"")], NO_RENEGOTIATION, [Alert(1, 100, TLS12, True)])]
        self.run_table(cases)

    def test_messages_split_and_coalesced(self):
        rest = normal_script()[2:]  # Certificate ... Finished
        flight = [ServerHello(), Certificate(), ServerKeyExchange(), ServerHelloDone()]
        big_hello = ServerHello(extensions=("renegotiation_info", (0x7A7A, bytes(65487))))
        cases = [
            ("ServerHello in 1-byte records", hello() + [ServerHello(fragments=1)] + rest),
            ("ServerHello in records of 1, 3 and 30 bytes", hello() + [ServerHello(fragments=[1, 3, 30])] + rest),
            ("Certificate in 100-byte records", agreed() + [Certificate(fragments=100)] + rest[1:]),
            ("first flight in one record", hello() + [Packed(*flight)] + rest[3:]),
            ("first flight in 300-byte records", hello() + [Packed(*flight, fragments=300)] + rest[3:]),
            ("Finished in 1-byte records", normal_script()[:-1] + [Finished(fragments=1)]),
            ("empty handshake records between every message",
             hello() + empty_handshake_records(20) + [ServerHello()] + empty_handshake_records(3) +
             [Certificate()] + empty_handshake_records(3) + [ServerKeyExchange()] + empty_handshake_records(3) +
             [ServerHelloDone(), ReadClientFlight(), ChangeCipherSpec()] + empty_handshake_records(3) +
             [Finished()]),
            ("ServerHello record with version 0x0300", hello() + [ServerHello(record_version=0x0300)] + rest),
            ("ServerHello record with version 0x0302", hello() + [ServerHello(record_version=TLS11)] + rest),
            ("ServerHello record with version 0x0fff", hello() + [ServerHello(record_version=0x0FFF)] + rest),
            ("a ServerHello of exactly 65536 bytes", hello() + [big_hello] + rest),
        ]
        for name, script in cases:
            with self.subTest(name):
                self.check_completes(script)

    def test_protection_failures_on_the_servers_records(self):
        # Every failure to remove protection is bad_record_mac, sent under the client's keys.
        finished_like = b"\x14\x00\x00\x0c" + bytes(12)
        cases = [
            ("AES-GCM tag", TLS12, 0xC02F, Record(HANDSHAKE, finished_like, tamper="mac")),
            ("AES-256-GCM tag at TLS 1.1", TLS11, 0xC030, Record(HANDSHAKE, finished_like, tamper="mac")),
            ("ChaCha20-Poly1305 tag", TLS12, 0xCCA8, Record(HANDSHAKE, finished_like, tamper="mac")),
            ("AES-GCM tag on an alert", TLS12, 0xC02F, SendAlert(2, 40, tamper="mac")),
            ("AES-GCM fragment shorter than its explicit nonce", TLS12, 0xC02F,
             Record(HANDSHAKE, bytes(7), protect=False)),
            ("AES-GCM fragment too short for its tag", TLS12, 0xC02F, Record(HANDSHAKE, bytes(23), protect=False)),
            ("ChaCha20-Poly1305 fragment too short for its tag", TLS12, 0xCCA8,
             Record(HANDSHAKE, bytes(15), protect=False)),
            ("empty AEAD fragment", TLS12, 0xC02F, Record(HANDSHAKE, b"", protect=False)),
            ("CBC MAC at TLS 1.2", TLS12, 0xC013, Record(HANDSHAKE, finished_like, tamper="mac")),
            ("CBC padding at TLS 1.2", TLS12, 0xC013, Record(HANDSHAKE, finished_like, tamper="padding")),
            ("CBC MAC at TLS 1.1", TLS11, 0xC014, Record(HANDSHAKE, finished_like, tamper="mac")),
            ("CBC padding at TLS 1.1", TLS11, 0xC014, Record(HANDSHAKE, finished_like, tamper="padding")),
            ("CBC MAC at TLS 1.0", TLS10, 0xC013, Record(HANDSHAKE, finished_like, tamper="mac")),
            ("CBC padding at TLS 1.0", TLS10, 0x002F, Record(HANDSHAKE, finished_like, tamper="padding")),
            ("3DES MAC", TLS12, 0x000A, Record(HANDSHAKE, finished_like, tamper="mac")),
            ("3DES padding at TLS 1.0", TLS10, 0xC012, Record(HANDSHAKE, finished_like, tamper="padding")),
            ("CBC fragment not a whole number of blocks", TLS12, 0xC013, Record(HANDSHAKE, bytes(49), protect=False)),
            ("CBC fragment too short for IV, MAC and padding", TLS12, 0xC013,
             Record(HANDSHAKE, bytes(32), protect=False)),
            ("CBC fragment too short at TLS 1.0", TLS10, 0xC013, Record(HANDSHAKE, bytes(16), protect=False)),
        ]
        for name, version, suite, step in cases:
            with self.subTest(name):
                self.check(keys_in_force(version, suite) + [step], BAD_MAC, fatal(20, version, True))

    def test_handshake_record_where_the_change_cipher_spec_is_due(self):
        # Answered with the warning no_renegotiation under the client's keys.
        def warning(version):
            return [Alert(1, 100, version, True)]

        self.run_table([
            ("HelloRequest", ccs_due() + [HelloRequest()], NO_RENEGOTIATION, warning(TLS12)),
            ("Finished without ChangeCipherSpec", ccs_due() + [Finished()], NO_RENEGOTIATION, warning(TLS12)),
            ("empty handshake record", ccs_due() + [Record(HANDSHAKE, b"")], NO_RENEGOTIATION, warning(TLS12)),
            ("HelloRequest at TLS 1.0", ccs_due(TLS10, 0xC013) + [HelloRequest()], NO_RENEGOTIATION,
             warning(TLS10)),
            ("HelloRequest where a message is awaited goes to the handshake", agreed() + [HelloRequest()],
             "tls: received unexpected handshake message of type HelloRequest when waiting for Certificate",
             fatal(10, TLS12)),
        ])

    def test_alerts_are_written_alone_or_in_the_final_write(self):
        # Before the ServerHello is accepted an alert goes out at once; after it, in the one
        # final write of the failed handshake (nothing of the second flight was built yet).
        cases = [
            ("first-record test", hello() + [Raw(SSH_BANNER)], TLS10, 10),
            ("too many warnings", hello() + warnings(6), TLS10, 10),
            ("SSLv2 byte after the ServerHello", agreed() + [Raw(b"\x80\x03\x03\x00\x01\x00")], TLS12, 70),
            ("version change after the ServerHello", agreed() + [Certificate(record_version=TLS10)], TLS12, 70),
            ("early ChangeCipherSpec", agreed() + [ChangeCipherSpec(activate=False)], TLS12, 10),
            ("oversized record after the ServerHello", agreed() + [Record(HANDSHAKE, b"", length=18433)], TLS12, 22),
        ]
        for name, script, version, description in cases:
            with self.subTest(name):
                _, res = self.exchange(script)
                self.check_final_write(res, record(ALERT, version, bytes([2, description])))

    def test_close_after_a_completed_handshake(self):
        # close_notify under the client's keys, in a record and a write of its own. What the
        # server sent after its Finished (in the same write, so it is there to be read) stays
        # unread: closing with it unread resets the connection. The hours are still printed.
        def finished_then(version=None, suite=None, *after):
            return normal_script(version, suite)[:-1] + [OneWrite(Finished(), *after)]

        data_and_close = (ApplicationData(b"data from the server\n"), SendAlert(1, 0), Raw(b"not a TLS record"))
        cases = [
            ("server silent after its Finished", normal_script(), TLS12, False),
            ("application data and close_notify after the Finished", finished_then(None, None, *data_and_close),
             TLS12, True),
            ("the same at TLS 1.0 with CBC", finished_then(TLS10, 0xC013, *data_and_close), TLS10, True),
            ("a HelloRequest after the Finished", finished_then(None, None, HelloRequest()), TLS12, True),
        ]
        for name, script, version, unread in cases:
            with self.subTest(name):
                res = self.check_completes(script, version)
                last = res.records[-1]
                self.assertEqual((last.content_type, last.version, last.encrypted, last.plaintext),
                                 (ALERT, version, True, b"\x01\x00"))
                self.assertEqual(res.chunks[-1], record(ALERT, version, last.fragment))
                self.assertEqual(res.reset, unread, res.log)
                self.assertEqual(res.eof, not unread, res.log)

if __name__ == "__main__":
    unittest.main()
