"""Checks the scripted test server and the test PKI against a client that no one here
wrote: Debian's `openssl s_client`. Handshakes must complete for each suite family
and version, and what the server records (alerts, close_notify, Finished) must match
what s_client did."""

import datetime
import os
import shutil
import socket
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

from server import (TLS10, TLS11, TLS12, Alert, ApplicationData, ChangeCipherSpec, Certificate, Close, Finished,  # noqa: E402
                    Packed, ReadClientFlight, ReadClientHello, Reset, ScriptedServer, SendAlert, ServerHello,
                    ServerHelloDone, ServerKeyExchange, Stall, TestPKI, normal_script)

from cryptography.hazmat.primitives.asymmetric import dsa  # noqa: E402
from cryptography.x509 import ExtensionNotFound, SubjectAlternativeName  # noqa: E402

OPENSSL = shutil.which("openssl")
VERSION_FLAGS = {TLS10: "-tls1", TLS11: "-tls1_1", TLS12: "-tls1_2"}
VERSION_NAMES = {TLS10: "TLSv1", TLS11: "TLSv1.1", TLS12: "TLSv1.2"}
TEMP_KEY_NAMES = {"X25519": "X25519", "P-256": "prime256v1", "P-384": "secp384r1", "P-521": "secp521r1"}
GROUP_CODES = {"X25519": 29, "P-256": 23, "P-384": 24, "P-521": 25}
KEY_CURVES = {"p256": "P-256", "p384": "P-384", "p521": "P-521"}
APP_DATA = b"application data from the scripted server\n"
ECDHE_RSA = "ECDHE-RSA-AES128-GCM-SHA256"
ECDHE_ECDSA = "ECDHE-ECDSA-AES128-GCM-SHA256"


def openssl_knows(cipher):
    """Whether this openssl build runs the cipher at all (Debian's omits 3DES)."""
    return subprocess.run([OPENSSL, "ciphers", cipher + ":@SECLEVEL=0"], capture_output=True).returncode == 0


def s_client(port, *args, host="127.0.0.1", env=None):
    """Runs s_client to its end with stdin closed; returns (exit status, stdout + stderr)."""
    address = f"[{host}]:{port}" if ":" in host else f"{host}:{port}"
    p = subprocess.run([OPENSSL, "s_client", "-connect", address, *args], stdin=subprocess.DEVNULL,
                       capture_output=True, timeout=30, env=dict(os.environ, **(env or {})))
    return p.returncode, p.stdout.decode(errors="replace") + p.stderr.decode(errors="replace")


@unittest.skipIf(OPENSSL is None, "openssl command not installed")
class HandshakeWithOpenSSL(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.pki = TestPKI()
        cls.leaves = {kind: cls.pki.leaf(kind, key=kind) for kind in ("rsa", "p256", "p384", "p521")}

    @classmethod
    def tearDownClass(cls):
        cls.pki.cleanup()

    def client_args(self, version, cipher, *extra):
        return [VERSION_FLAGS[version], "-cipher", cipher + ":@SECLEVEL=0", "-CAfile", self.pki.ca_file,
                "-servername", "localhost", "-verify_hostname", "localhost", "-verify_return_error", *extra]

    # (openssl name, version, leaf key, group or None for RSA key transport)
    CASES = [
        ("ECDHE-RSA-AES128-GCM-SHA256", TLS12, "rsa", "X25519"),
        ("ECDHE-RSA-AES256-GCM-SHA384", TLS12, "rsa", "P-384"),
        ("ECDHE-ECDSA-AES128-GCM-SHA256", TLS12, "p256", "P-256"),
        ("ECDHE-ECDSA-AES256-GCM-SHA384", TLS12, "p384", "P-521"),
        ("ECDHE-RSA-CHACHA20-POLY1305", TLS12, "rsa", "P-256"),
        ("ECDHE-ECDSA-CHACHA20-POLY1305", TLS12, "p256", "X25519"),
        ("ECDHE-RSA-AES128-SHA", TLS10, "rsa", "X25519"),
        ("ECDHE-RSA-AES128-SHA", TLS11, "rsa", "P-256"),
        ("ECDHE-RSA-AES256-SHA", TLS12, "rsa", "P-521"),
        ("ECDHE-ECDSA-AES128-SHA", TLS10, "p521", "X25519"),
        ("ECDHE-ECDSA-AES256-SHA", TLS11, "p384", "P-384"),
        ("ECDHE-ECDSA-AES128-SHA", TLS12, "p256", "P-256"),
        ("AES128-GCM-SHA256", TLS12, "rsa", None),
        ("AES256-GCM-SHA384", TLS12, "rsa", None),
        ("AES128-SHA", TLS10, "rsa", None),
        ("AES256-SHA", TLS11, "rsa", None),
        ("AES256-SHA", TLS12, "rsa", None),
        ("ECDHE-RSA-DES-CBC3-SHA", TLS12, "rsa", "X25519"),
        ("DES-CBC3-SHA", TLS12, "rsa", None),
        ("DES-CBC3-SHA", TLS10, "rsa", None),
    ]

    def test_full_handshake_per_suite_and_version(self):
        # After its Finished the server sends application data and close_notify; s_client
        # prints the data and answers with its own close_notify, so two records flow each
        # way under the new keys (the chained CBC IV of TLS 1.0 included).
        for cipher, version, key, group in self.CASES:
            with self.subTest(cipher=cipher, version=VERSION_NAMES[version], key=key, group=group):
                if not openssl_knows(cipher):
                    self.skipTest(f"this openssl build refuses {cipher}")
                script = normal_script(group=GROUP_CODES.get(group), app_data=APP_DATA) + [SendAlert(1, 0)]
                # OpenSSL wants the curve of an ECDSA key among the groups it offers.
                curves = [c for c in (group, KEY_CURVES.get(key)) if c]
                extra = ["-curves", ":".join(dict.fromkeys(curves))] if curves else []
                with ScriptedServer(script, credential=self.leaves[key]) as srv:
                    status, out = s_client(srv.port, *self.client_args(version, cipher, "-ign_eof", *extra))
                    res = srv.result()
                self.assertEqual(status, 0, out)
                self.assertIn(f"Protocol  : {VERSION_NAMES[version]}\n", out)
                self.assertIn(f"Cipher    : {cipher}\n", out)
                self.assertIn("Verify return code: 0 (ok)", out)
                if group:
                    self.assertRegex(out, f"Server Temp Key: .*{TEMP_KEY_NAMES[group]}")
                self.assertIn(APP_DATA.decode(), out)
                self.assertTrue(res.client_finished_ok)
                self.assertEqual(res.alerts, [Alert(1, 0, version, True)])
                self.assertIsNone(res.stopped)

    def test_server_records_close_notify_that_the_client_starts(self):
        # s_client with stdin at its end closes the connection itself, like our client.
        with ScriptedServer(credential=self.leaves["rsa"]) as srv:
            status, out = s_client(srv.port, *self.client_args(TLS12, "ECDHE-RSA-AES128-GCM-SHA256", "-no_ign_eof"))
            res = srv.result()
        self.assertEqual(status, 0, out)
        self.assertTrue(res.client_finished_ok)
        self.assertTrue(res.close_notify)
        self.assertEqual(res.alerts, [Alert(1, 0, TLS12, True)])
        self.assertTrue(res.eof)
        self.assertEqual(res.client_hello.server_name, b"localhost")
        self.assertEqual(res.received[:3], b"\x16\x03\x01")

    def test_optional_messages_and_signature_choices(self):
        # The optional messages and TLS 1.2 signature algorithms, each in a handshake
        # that OpenSSL completes: so their layout and place in the transcript are right.
        cases = [
            ("session ticket", normal_script(ticket=b"t" * 40), "rsa", ECDHE_RSA, ["-sess_out", os.devnull]),
            ("empty session ticket", normal_script(ticket=b""), "rsa", ECDHE_RSA, []),
            ("stapled OCSP response", normal_script(status=b"\x30\x03\x0a\x01\x00"), "rsa", ECDHE_RSA, ["-status"]),
            ("certificate request", normal_script(request_certificate=True), "p256", ECDHE_ECDSA, []),
            ("rsa_pkcs1_sha1", normal_script(sigalg=0x0201), "rsa", ECDHE_RSA, []),
            ("rsa_pkcs1_sha512", normal_script(sigalg=0x0601), "rsa", ECDHE_RSA, []),
            ("ecdsa_secp256r1_sha256 on P-384", normal_script(sigalg=0x0403), "p384", ECDHE_ECDSA, []),
        ]
        for name, script, key, cipher, extra in cases:
            with self.subTest(name):
                with ScriptedServer(script, credential=self.leaves[key]) as srv:
                    status, out = s_client(srv.port, *self.client_args(TLS12, cipher, "-no_ign_eof", *extra))
                    res = srv.result()
                self.assertEqual(status, 0, out)
                self.assertTrue(res.client_finished_ok)
                self.assertTrue(res.close_notify)
                if name == "certificate request":
                    self.assertEqual(res.client_message_types, [1, 11, 16, 20])
                if name == "stapled OCSP response":
                    self.assertIn("OCSP Response Status: successful", out)

    def test_flight_split_over_records_and_packed_into_them(self):
        # A 1-byte-record ServerHello, then Certificate, ServerKeyExchange and
        # ServerHelloDone cut into 300-byte records that both span and share messages.
        script = [ReadClientHello(), ServerHello(fragments=1),
                  Packed(Certificate(), ServerKeyExchange(), ServerHelloDone(), fragments=300),
                  ReadClientFlight(), ChangeCipherSpec(), Finished()]
        with ScriptedServer(script, credential=self.leaves["p256"]) as srv:
            status, out = s_client(srv.port, *self.client_args(TLS12, "ECDHE-ECDSA-AES128-GCM-SHA256", "-no_ign_eof"))
            res = srv.result()
        self.assertEqual(status, 0, out)
        self.assertTrue(res.client_finished_ok)
        self.assertTrue(res.close_notify)

    def test_faults_reach_the_client_and_its_alert_is_recorded(self):
        # OpenSSL answers a bad Finished or a bad ServerKeyExchange signature with
        # decrypt_error (51) and a record that does not authenticate with bad_record_mac
        # (20); the server records each alert, decrypted where it came protected.
        after_finished = normal_script()
        cases = [
            ("wrong Finished", "ECDHE-RSA-AES128-GCM-SHA256", TLS12,
             after_finished[:-1] + [Finished(wrong=True)], Alert(2, 51, TLS12, True)),
            ("damaged signature, TLS 1.2", "ECDHE-RSA-AES128-GCM-SHA256", TLS12,
             [ReadClientHello(), ServerHello(), Certificate(), ServerKeyExchange(damage=True), ServerHelloDone()],
             Alert(2, 51, TLS12, False)),
            ("damaged signature, TLS 1.0", "ECDHE-RSA-AES128-SHA", TLS10,
             [ReadClientHello(), ServerHello(), Certificate(), ServerKeyExchange(damage=True), ServerHelloDone()],
             Alert(2, 51, TLS10, False)),
            ("bad AEAD tag", "ECDHE-RSA-CHACHA20-POLY1305", TLS12,
             after_finished + [ApplicationData(tamper="mac")], Alert(2, 20, TLS12, True)),
            ("bad CBC MAC", "ECDHE-RSA-AES128-SHA", TLS12,
             after_finished + [ApplicationData(tamper="mac")], Alert(2, 20, TLS12, True)),
            ("bad CBC padding", "ECDHE-RSA-AES256-SHA", TLS11,
             after_finished + [ApplicationData(tamper="padding")], Alert(2, 20, TLS11, True)),
        ]
        for name, cipher, version, script, alert in cases:
            with self.subTest(name):
                with ScriptedServer(script, credential=self.leaves["rsa"]) as srv:
                    status, out = s_client(srv.port, *self.client_args(version, cipher, "-ign_eof"))
                    res = srv.result()
                self.assertNotEqual(status, 0, out)
                self.assertEqual(res.alerts, [alert], out)

    def test_listens_on_ipv6_loopback_on_the_same_port(self):
        try:
            srv = ScriptedServer(credential=self.leaves["rsa"], hosts=("127.0.0.1", "::1"))
            srv.start()
        except OSError as e:
            self.skipTest(f"no IPv6 loopback here: {e}")
        try:
            status, out = s_client(srv.port, *self.client_args(TLS12, "ECDHE-RSA-AES128-GCM-SHA256", "-no_ign_eof"),
                                   host="::1")
            res = srv.result()
        finally:
            srv.stop()
        self.assertEqual(status, 0, out)
        self.assertTrue(res.close_notify)


def _client_hello_record():
    body = b"\x03\x03" + bytes(32) + b"\x00" + b"\x00\x02\xc0\x2f" + b"\x01\x00"
    message = b"\x01" + len(body).to_bytes(3, "big") + body
    return b"\x16\x03\x01" + len(message).to_bytes(2, "big") + message


class ConnectionControl(unittest.TestCase):
    """Closing, resetting and stalling, seen from a plain socket."""

    def connect(self, srv):
        sock = socket.create_connection((srv.host, srv.port), timeout=5)
        self.addCleanup(sock.close)
        return sock

    def test_silent_client_ends_the_connection_on_its_own(self):
        start = time.monotonic()
        with ScriptedServer(read_timeout=0.3) as srv:
            self.connect(srv)
            res = srv.result()
        self.assertEqual(res.stopped, "timed out waiting for the ClientHello")
        self.assertLess(time.monotonic() - start, 3)

    def test_stall_then_alert_bytes(self):
        with ScriptedServer([ReadClientHello(), Stall(0.5), SendAlert(2, 40)]) as srv:
            sock = self.connect(srv)
            sock.sendall(_client_hello_record())
            start = time.monotonic()
            data = sock.recv(100)
            waited = time.monotonic() - start
            sock.close()
            res = srv.result()
        self.assertEqual(data, b"\x15\x03\x03\x00\x02\x02\x28")
        self.assertGreaterEqual(waited, 0.45)
        self.assertEqual(res.client_hello.suites, [0xC02F])
        self.assertEqual(res.received, _client_hello_record())

    def test_close_sends_fin_and_still_records_what_follows(self):
        with ScriptedServer([ReadClientHello(), Close()]) as srv:
            sock = self.connect(srv)
            sock.sendall(_client_hello_record())
            self.assertEqual(sock.recv(100), b"")
            sock.sendall(b"\x15\x03\x01\x00\x02\x02\x0a")
            sock.close()
            res = srv.result()
        self.assertEqual(res.alerts, [Alert(2, 10, TLS10, False)])
        self.assertTrue(res.eof)

    def test_reset(self):
        with ScriptedServer([ReadClientHello(), Reset()]) as srv:
            sock = self.connect(srv)
            sock.sendall(_client_hello_record())
            with self.assertRaises(ConnectionResetError):
                sock.recv(100)
            srv.result()


@unittest.skipIf(OPENSSL is None, "openssl command not installed")
class TestPKIWithOpenSSL(unittest.TestCase):
    """The PKI's certificates are what they claim, as OpenSSL's verifier sees them."""

    @classmethod
    def setUpClass(cls):
        cls.pki = TestPKI()

    @classmethod
    def tearDownClass(cls):
        cls.pki.cleanup()

    def verify_code(self, leaf, *args, env=None, ca_file=True):
        with ScriptedServer(credential=leaf) as srv:
            ca = ["-CAfile", self.pki.ca_file] if ca_file else []
            status, out = s_client(srv.port, "-tls1_2", *ca, "-no_ign_eof", *args, env=env)
            srv.result()
        self.assertEqual(status, 0, out)
        line = next(x for x in out.splitlines() if "Verify return code:" in x)
        return int(line.split(":")[1].split()[0])

    def test_openssl_verifies_each_kind_of_leaf(self):
        pki = self.pki
        hour = datetime.timedelta(hours=1)
        old_ca = pki.ca("expired intermediate", issuer=pki.root, not_before=-20 * hour, not_after=-hour)
        self_signed = pki.self_signed(key="p256")
        cases = [
            ("RSA leaf", pki.leaf(), ["-verify_hostname", "localhost"], 0),
            ("P-384 leaf", pki.leaf(key="p384"), ["-verify_hostname", "localhost"], 0),
            ("P-521 leaf", pki.leaf(key="p521"), ["-verify_hostname", "localhost"], 0),
            ("IP SAN", pki.leaf(), ["-verify_ip", "127.0.0.1"], 0),
            ("no IP SAN", pki.leaf(ips=()), ["-verify_ip", "127.0.0.1"], 64),
            ("other name", pki.leaf(dns=["a.example", "b.example"]), ["-verify_hostname", "localhost"], 62),
            ("no EKU", pki.leaf(eku=None), [], 0),
            ("clientAuth only", pki.leaf(eku="client"), [], 26),
            ("expired", pki.leaf(not_before=-48 * hour, not_after=-hour), [], 10),
            ("not yet valid", pki.leaf(not_before=hour, not_after=48 * hour), [], 9),
            ("expired intermediate", pki.leaf(issuer=old_ca), [], 10),
            ("untrusted self-signed", self_signed, [], 18),
        ]
        for name, leaf, args, code in cases:
            with self.subTest(name):
                self.assertEqual(self.verify_code(leaf, *args), code)

    def test_env_trusts_the_root_and_chosen_extras_only(self):
        self_signed = self.pki.self_signed(key="p256")
        self.assertEqual(self.verify_code(self.pki.leaf(key="p256"), env=self.pki.env(), ca_file=False), 0)
        self.assertEqual(self.verify_code(self_signed, env=self.pki.env(), ca_file=False), 18)
        self.assertEqual(self.verify_code(self_signed, env=self.pki.env(self_signed), ca_file=False), 0)
        self.assertEqual(os.listdir(self.pki.env()["SSL_CERT_DIR"]), [])

    def test_validity_and_names_are_as_asked(self):
        before = datetime.datetime.now(datetime.timezone.utc)
        leaf = self.pki.leaf(not_after=datetime.timedelta(hours=5, minutes=30))
        after = datetime.datetime.now(datetime.timezone.utc)
        span = datetime.timedelta(hours=5, minutes=30)
        self.assertLessEqual(leaf.not_after, after + span)
        self.assertGreater(leaf.not_after, before + span - datetime.timedelta(seconds=1))
        cn_only = self.pki.leaf(dns=(), ips=(), cn="cn.example")
        with self.assertRaises(ExtensionNotFound):
            cn_only.cert.extensions.get_extension_for_class(SubjectAlternativeName)
        self.assertIn("CN=cn.example", cn_only.cert.subject.rfc4514_string())

    def test_dsa_leaf_verifies_as_a_chain(self):
        leaf = self.pki.leaf(key="dsa")
        self.assertIsInstance(leaf.key, dsa.DSAPrivateKey)
        p = subprocess.run([OPENSSL, "verify", "-CAfile", self.pki.ca_file, "-untrusted", leaf.chain_file,
                            leaf.cert_file], capture_output=True, timeout=30)
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)


if __name__ == "__main__":
    unittest.main()
