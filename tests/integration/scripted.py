"""Running the real binary against the scripted TLS server: one shared test PKI, the
leaves the tests use, and a TestCase whose checks compare the line printed and the alert
records the server received."""

import atexit
import datetime
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

from server import (ALERT, CHANGE_CIPHER_SPEC, HANDSHAKE, TLS10, TLS11, TLS12, Alert, Finished,  # noqa: E402
                    ScriptedServer, TestPKI)
from server.records import record, split_records  # noqa: E402
from server.steps import Step  # noqa: E402

BINARY = os.environ.get("VORNAXEL", "")

# Every leaf that should pass verification expires this far ahead, so the hours printed are
# known to the test whatever the time the run takes (well under the half hour).
HOURS_LEFT = 1000
LIFETIME = datetime.timedelta(hours=HOURS_LEFT, minutes=30)

__all__ = ["ALERT", "CHANGE_CIPHER_SPEC", "HANDSHAKE", "TLS10", "TLS11", "TLS12", "Alert", "BINARY",
           "HOURS_LEFT", "ScriptedCase", "CutFinished", "OneWrite", "close_notify", "leaf", "pki", "record",
           "split_records", "run_binary"]

_pki = None
_leaves = {}


def pki():
    """The test PKI shared by every test of the process; removed at exit."""
    global _pki
    if _pki is None:
        _pki = TestPKI()
        atexit.register(_pki.cleanup)
    return _pki


def leaf(kind="rsa", **kw):
    """A leaf for localhost, 127.0.0.1 and ::1 issued under the trusted root, made once per
    kind and keywords. kind: "rsa", "p256", "p384", "p521", "dsa"."""
    key = (kind, tuple(sorted(kw.items())))
    if key not in _leaves:
        kw.setdefault("not_after", LIFETIME)
        _leaves[key] = pki().leaf(f"{kind}-{len(_leaves)}", key=kind, **kw)
    return _leaves[key]


def run_binary(host, port, env=None, timeout=60):
    """Runs `vornaxel HOST PORT` to its end with the test PKI's root as the only trusted one."""
    environment = dict(os.environ, **pki().env())
    environment.update(env or {})
    return subprocess.run([BINARY, host, str(port)], env=environment, capture_output=True, timeout=timeout)


def close_notify(version):
    """The alert that ends every completed handshake: close_notify under the client's keys."""
    return [Alert(1, 0, version, True)]


class CutFinished(Finished):
    """The server's right Finished, cut to `keep` bytes of verify_data."""

    def __init__(self, keep, **kw):
        super().__init__(**kw)
        self.keep = keep

    def make_body(self, conn):
        return super().make_body(conn)[:self.keep]


class OneWrite(Step):
    """Runs the steps with everything they send gathered into one write, so the client has
    all of it in its receive buffer by the time it reads the first record."""

    def __init__(self, *steps):
        self.steps = steps

    def run(self, conn):
        gathered = []
        conn.send = gathered.append  # shadows Connection.send for these steps
        try:
            for step in self.steps:
                step.run(conn)
        finally:
            del conn.send
        conn.send(b"".join(gathered))


class ScriptedCase(unittest.TestCase):
    """Runs scripts against the binary. Every run must end with exit status 0, an empty
    standard error and exactly one line on standard output."""

    maxDiff = None

    def exchange(self, script, *, credential=None, host="localhost", hosts=("127.0.0.1",), **server_kw):
        """Runs the binary against one connection of `script`; returns (line, Result)."""
        with ScriptedServer(script, credential=credential or leaf(), hosts=hosts, **server_kw) as srv:
            self.last_port = srv.port
            done = run_binary(host, srv.port)
            res = srv.result()
        self.assertEqual(done.returncode, 0, done)
        self.assertEqual(done.stderr, b"", done)
        out = done.stdout.decode("utf-8", "replace")
        self.assertTrue(out.endswith("\n") and out.count("\n") == 1, repr(out))
        return out[:-1], res

    def check(self, script, line, alerts, **kw):
        """The line printed and every alert the server received (level, description, record
        version, encrypted), in order; returns the Result for further checks."""
        got, res = self.exchange(script, **kw)
        self.assertEqual(got, line, res.log)
        self.assertEqual(res.alerts, alerts, res.log)
        return res

    def check_completes(self, script, version=TLS12, **kw):
        """A handshake that completes: the hours of the leaf, the client's Finished right, and
        close_notify as the only alert."""
        res = self.check(script, str(HOURS_LEFT), close_notify(version), **kw)
        self.assertTrue(res.client_finished_ok, res.log)
        return res

    def after_hello(self, res):
        """What the client wrote after its ClientHello, as the server's reads returned it."""
        hello = res.client_messages[0] if res.client_messages else b""
        self.assertEqual(res.chunks[0][5:], hello, "the ClientHello came in a read of its own")
        return res.chunks[1:]

    def check_final_write(self, res, *records):
        """After the ClientHello the client wrote exactly these plaintext records, together."""
        self.assertEqual(self.after_hello(res), [b"".join(records)], res.log)
