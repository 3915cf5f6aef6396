"""The probe against real TLS servers that no one here wrote: Debian's `openssl s_server` and
`gnutls-serv`, on loopback, for every suite the client offers at every version the server runs it
at, for each ECDHE group, with RSA and ECDSA leaves, and with a server that asks for a client
certificate. The handshake must complete, the line printed must be the certificate's hours, and
the server must see the client's close_notify."""

import datetime
import os
import shutil
import socket
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

from server import TestPKI  # noqa: E402

BINARY = os.environ.get("VORNAXEL", "")
OPENSSL = shutil.which("openssl")
GNUTLS_SERV = shutil.which("gnutls-serv")

TLS10, TLS11, TLS12 = "1.0", "1.1", "1.2"
GROUPS = ["x25519", "P-256", "P-384", "P-521"]

# (code, OpenSSL name, GnuTLS kx, cipher, mac, key exchange family, TLS 1.2 only by the standards)
SUITES = [
    (0xC02F, "ECDHE-RSA-AES128-GCM-SHA256", "ECDHE-RSA", "AES-128-GCM", "AEAD", "ecdhe-rsa", True),
    (0xC030, "ECDHE-RSA-AES256-GCM-SHA384", "ECDHE-RSA", "AES-256-GCM", "AEAD", "ecdhe-rsa", True),
    (0xC02B, "ECDHE-ECDSA-AES128-GCM-SHA256", "ECDHE-ECDSA", "AES-128-GCM", "AEAD", "ecdhe-ecdsa", True),
    (0xC02C, "ECDHE-ECDSA-AES256-GCM-SHA384", "ECDHE-ECDSA", "AES-256-GCM", "AEAD", "ecdhe-ecdsa", True),
    (0xCCA8, "ECDHE-RSA-CHACHA20-POLY1305", "ECDHE-RSA", "CHACHA20-POLY1305", "AEAD", "ecdhe-rsa", True),
    (0xCCA9, "ECDHE-ECDSA-CHACHA20-POLY1305", "ECDHE-ECDSA", "CHACHA20-POLY1305", "AEAD", "ecdhe-ecdsa",
     True),
    (0xC013, "ECDHE-RSA-AES128-SHA", "ECDHE-RSA", "AES-128-CBC", "SHA1", "ecdhe-rsa", False),
    (0xC009, "ECDHE-ECDSA-AES128-SHA", "ECDHE-ECDSA", "AES-128-CBC", "SHA1", "ecdhe-ecdsa", False),
    (0xC014, "ECDHE-RSA-AES256-SHA", "ECDHE-RSA", "AES-256-CBC", "SHA1", "ecdhe-rsa", False),
    (0xC00A, "ECDHE-ECDSA-AES256-SHA", "ECDHE-ECDSA", "AES-256-CBC", "SHA1", "ecdhe-ecdsa", False),
    (0x009C, "AES128-GCM-SHA256", "RSA", "AES-128-GCM", "AEAD", "rsa", True),
    (0x009D, "AES256-GCM-SHA384", "RSA", "AES-256-GCM", "AEAD", "rsa", True),
    (0x002F, "AES128-SHA", "RSA", "AES-128-CBC", "SHA1", "rsa", False),
    (0x0035, "AES256-SHA", "RSA", "AES-256-CBC", "SHA1", "rsa", False),
    (0xC012, "ECDHE-RSA-DES-CBC3-SHA", "ECDHE-RSA", "3DES-CBC", "SHA1", "ecdhe-rsa", False),
    (0x000A, "DES-CBC3-SHA", "RSA", "3DES-CBC", "SHA1", "rsa", False),
]

OPENSSL_VERSION_FLAGS = {TLS10: "-tls1", TLS11: "-tls1_1", TLS12: "-tls1_2"}
OPENSSL_GROUPS = {"x25519": "X25519", "P-256": "P-256", "P-384": "P-384", "P-521": "P-521"}
GNUTLS_GROUPS = {"x25519": "GROUP-X25519", "P-256": "GROUP-SECP256R1", "P-384": "GROUP-SECP384R1",
                 "P-521": "GROUP-SECP521R1"}

HOURS_LEFT = 1000
# Set when the binary runs under valgrind, where the whole matrix takes too long: see
# representative().
SUBSET = os.environ.get("VX_VALGRIND") == "1"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def representative(suite, version, group, ask_client_cert):
    """The subset run under valgrind: at each version the first suite of each key exchange family
    and cipher, with x25519 and no certificate request; and the first suite at TLS 1.2 with every
    group, with and without a certificate request."""
    def kind(s):
        return s[5], s[3].split("-")[0], s[3].split("-")[-1]

    first_of_kind = next(s for s in SUITES if kind(s) == kind(suite)) is suite
    if first_of_kind and group in (None, "x25519") and not ask_client_cert:
        return True
    return suite is SUITES[0] and version == TLS12


def cases():
    """Every (suite, version, group) that the client may run: CBC suites at TLS 1.0 to 1.2,
    the AEAD suites at every version too (servers that refuse them below 1.2 are skipped),
    ECDHE suites with each group."""
    for suite in SUITES:
        for version in (TLS10, TLS11, TLS12):
            groups = GROUPS if suite[5] != "rsa" else [None]
            for group in groups:
                yield suite, version, group


class Server:
    """A peer server process; `log()` is everything it printed."""

    def __init__(self, argv, ready_marker, port):
        self.port = port
        self.proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT)
        self.output = b""
        deadline = time.monotonic() + 10
        while ready_marker not in self.output:
            if self.proc.poll() is not None or time.monotonic() > deadline:
                self.output += self.proc.stdout.read() if self.proc.poll() is not None else b""
                raise RuntimeError("server did not start: " + self.output.decode(errors="replace"))
            self.output += os.read(self.proc.stdout.fileno(), 4096)

    def stop(self):
        """Ends the server and returns its whole log."""
        time.sleep(0.1)
        self.proc.terminate()
        try:
            rest, _ = self.proc.communicate(timeout=5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            rest, _ = self.proc.communicate()
        return (self.output + rest).decode(errors="replace")


def openssl_server(cred, suite, version, group, ask_client_cert):
    port = free_port()
    argv = [OPENSSL, "s_server", "-accept", f"127.0.0.1:{port}", "-naccept", "1", "-msg",
            "-cert", cred.cert_file, "-key", cred.key_file, "-cert_chain", cred.chain_file,
            "-cipher", suite[1] + ":@SECLEVEL=0", OPENSSL_VERSION_FLAGS[version]]
    if group:
        argv += ["-groups", OPENSSL_GROUPS[group]]
    if ask_client_cert:
        argv += ["-verify", "1"]
    return Server(argv, b"ACCEPT", port)


def gnutls_server(cred, suite, version, group, ask_client_cert):
    kx, cipher, mac = suite[2], suite[3], suite[4]
    priority = (f"NONE:+VERS-TLS{version}:+{cipher}:+{mac}:+{kx}:+SIGN-ALL:+COMP-NULL:"
                + (f"+{GNUTLS_GROUPS[group]}" if group else "+GROUP-ALL") + ":%COMPAT")
    for _ in range(5):
        port = free_port()
        # Unbuffered, and at debug level 5 so that the alerts it receives are logged.
        argv = ["stdbuf", "-o0", "-e0", GNUTLS_SERV, "-d", "5", "--echo", "-p", str(port), "--x509certfile", cred.chain_file,
                "--x509keyfile", cred.key_file, "--priority", priority]
        if not ask_client_cert:
            argv.append("--disable-client-cert")
        try:
            return Server(argv, b"listening on IPv4", port)
        except RuntimeError as e:
            if b"bind" not in str(e).encode() and "Address already in use" not in str(e):
                raise
    raise RuntimeError("gnutls-serv found no free port")


def refused(log):
    """Whether the server build refused the combination itself (no shared cipher or version)."""
    markers = ["no shared cipher", "unsupported protocol", "no suitable", "wrong version",
               "version too low", "no protocols available", "Could not negotiate",
               "Error in priorities", "The requested algorithm is not supported",
               "insufficient security", "no cipher match", "unsupported version",
               "no ciphers available", "No supported cipher suites"]
    return any(m.lower() in log.lower() for m in markers)


class Interop(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.pki = TestPKI()
        not_after = datetime.timedelta(hours=HOURS_LEFT, minutes=30)
        cls.rsa = cls.pki.leaf("rsa", key="rsa", dns=("localhost",), not_after=not_after)
        cls.ecdsa = cls.pki.leaf("ecdsa", key="p256", dns=("localhost",), not_after=not_after)
        cls.env = dict(os.environ, **cls.pki.env())

    @classmethod
    def tearDownClass(cls):
        cls.pki.cleanup()

    def probe(self, port):
        p = subprocess.run([BINARY, "localhost", str(port)], capture_output=True, timeout=60,
                           env=self.env)
        return p.returncode, p.stdout.decode(errors="replace"), p.stderr

    def run_matrix(self, start_server, closed_marker, name):
        ran, skipped = [], []
        for suite, version, group in cases():
            for ask in (False, True):
                if SUBSET and not representative(suite, version, group, ask):
                    continue
                label = f"{name} {suite[1]} TLS{version} {group or '-'}{' certreq' if ask else ''}"
                with self.subTest(label):
                    cred = self.ecdsa if suite[5] == "ecdhe-ecdsa" else self.rsa
                    try:
                        server = start_server(cred, suite, version, group, ask)
                    except RuntimeError as e:
                        if refused(str(e)):
                            skipped.append(label)
                            continue
                        raise
                    status, out, err = self.probe(server.port)
                    log = server.stop()
                    if out != f"{HOURS_LEFT}\n" and refused(log):
                        skipped.append(label)
                        continue
                    self.assertEqual((status, out, err), (0, f"{HOURS_LEFT}\n", b""), log)
                    self.assertIn(closed_marker, log)
                    ran.append(label)
        print(f"\n{name}: {len(ran)} handshakes completed; refused by the server build: "
              f"{len(skipped)}", file=sys.stderr)
        for label in skipped:
            print("  refused: " + label, file=sys.stderr)

    @unittest.skipUnless(OPENSSL, "openssl not installed")
    def test_openssl_s_server(self):
        self.run_matrix(openssl_server, "warning close_notify", "openssl s_server")

    @unittest.skipUnless(GNUTLS_SERV, "gnutls-serv not installed")
    def test_gnutls_serv(self):
        self.run_matrix(gnutls_server, "Close notify - was received", "gnutls-serv")


if __name__ == "__main__":
    unittest.main()
