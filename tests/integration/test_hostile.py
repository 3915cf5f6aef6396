"""Hostile servers through the real binary: one that trickles a byte a second, one that never
answers, floods of the largest records and handshake messages the client accepts, and servers
that close or reset the connection at every step of the handshake. Every run must end with one
definite line and exit status 0, and the process's peak resident memory must stay within a few
MiB of a run that only prints the usage message, whatever the server sends.

The cases that end at the 30-second read limit run concurrently, started when the class is set
up, so the whole file takes little more than those 30 seconds. A table of the lines printed and
the peak memory of each case goes to standard error."""

import concurrent.futures
import datetime
import os
import re
import socket
import subprocess
import sys
import tempfile
import time
import unittest
from dataclasses import dataclass
from typing import Callable

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

from server import (ALERT, HANDSHAKE, TLS12, Certificate, ChangeCipherSpec, Close,  # noqa: E402
                    Finished, ReadClientFlight, ReadClientHello, Reset, ScriptedServer, ServerHello,
                    ServerHelloDone, ServerKeyExchange, TestPKI)
from server import messages as m  # noqa: E402
from server.connection import StopScript  # noqa: E402
from server.records import record  # noqa: E402
from server.steps import Step  # noqa: E402

BINARY = os.environ.get("VORNAXEL", "")
TIME = "/usr/bin/time"  # GNU time (Debian package time)
# Set when the binary runs under valgrind: its peak memory is then valgrind's own.
UNDER_VALGRIND = os.environ.get("VX_VALGRIND") == "1"

HOURS_LEFT = 1000
MIB = 1024
ALLOWED_GROWTH_KIB = 8 * MIB  # over the usage-message baseline
IO_LIMIT = 30.0  # seconds from the client's first write to the end of the run
# How long past the limit a slow case may end: valgrind's start and its leak check at exit
# take long.
LATE = 120.0 if UNDER_VALGRIND else 10.0
MAX_PLAINTEXT = 16384
MAX_FRAGMENT = 16384 + 2048
MAX_MESSAGE = 65536
FLOOD_SECONDS = 60  # every flood stops by itself after this, should the client not go away

HOST = re.escape("127.0.0.1")
ROUTE = HOST + r":\d+->" + HOST + r":{port}"
READ_RESET = "read tcp " + ROUTE + ": recv: Connection reset by peer\n"
WRITE_RESET = "write tcp " + ROUTE + ": send: Connection reset by peer\n"
READ_TIMEOUT = "read tcp " + ROUTE + ": i/o timeout\n"


def sanitized(binary):
    """Whether the binary was built with AddressSanitizer, whose quarantine and shadow memory
    make its peak memory no measure of the client's own."""
    try:
        with open(binary, "rb") as f:
            return b"__asan_init" in f.read()
    except OSError:
        return False


def exact(line):
    return re.escape(line)


@dataclass
class Run:
    status: int
    stdout: bytes
    stderr: bytes
    peak_kib: int
    seconds: float


def run_measured(args, env=None, timeout=90.0):
    """Runs the binary under GNU time and returns what it printed, its exit status and its peak
    resident memory. (A child's own ru_maxrss taken from Python would include the Python
    process it was forked from; GNU time forks from a small process.)"""
    with tempfile.NamedTemporaryFile() as usage:
        start = time.monotonic()
        done = subprocess.run([TIME, "-q", "-f", "%M", "-o", usage.name, BINARY, *args],
                              capture_output=True, env=env, timeout=timeout)
        seconds = time.monotonic() - start
        peak = usage.read().decode().strip()
    if not peak.isdigit():
        raise AssertionError(f"no peak memory from {TIME}: {peak!r}")
    return Run(done.returncode, done.stdout, done.stderr, int(peak), seconds)


# --- server steps of these tests ------------------------------------------------------------

class ReadBytes(Step):
    """Takes exactly the first `n` bytes the client sent off the socket, leaving the rest."""

    def __init__(self, n):
        self.n = n

    def run(self, conn):
        conn.sock.settimeout(10)
        got = b""
        while len(got) < self.n:
            data = conn.sock.recv(self.n - len(got))
            if not data:
                raise StopScript("the client closed first")
            got += data
        conn.result.received += got


class AwaitClientHello(Step):
    """Waits until the client's first record has arrived whole, and reads none of it."""

    def run(self, conn):
        deadline = time.monotonic() + conn.read_timeout
        while time.monotonic() < deadline:
            conn.sock.settimeout(max(deadline - time.monotonic(), 0.01))
            waiting = conn.sock.recv(MAX_FRAGMENT + 5, socket.MSG_PEEK)
            if not waiting:
                raise StopScript("the client closed first")
            if len(waiting) >= 5 and len(waiting) >= 5 + int.from_bytes(waiting[3:5], "big"):
                return
            time.sleep(0.01)
        raise StopScript("no ClientHello came", drain=False)


class Flood(Step):
    """Sends the bytes that `make(conn)` returns again and again, as fast as the client takes
    them, until the client goes away (or FLOOD_SECONDS pass)."""

    def __init__(self, make: Callable):
        self.make = make

    def run(self, conn):
        conn.sock.settimeout(10)
        deadline = time.monotonic() + FLOOD_SECONDS
        while time.monotonic() < deadline:
            conn.send(self.make(conn))  # raises StopScript once the client has closed
        raise StopScript("the flood ran out of time", drain=False)


class FloodRecords(Step):
    """Sends records of `content_type` with the payloads of `payloads(conn)` in turn, again and
    again, under the server's keys when they are in force."""

    def __init__(self, content_type, payloads: Callable):
        self.content_type = content_type
        self.payloads = payloads

    def run(self, conn):
        conn.sock.settimeout(10)
        deadline = time.monotonic() + FLOOD_SECONDS
        while time.monotonic() < deadline:
            for payload in self.payloads(conn):
                conn.send_record(self.content_type, payload)
        raise StopScript("the flood ran out of time", drain=False)


class Trickle(Step):
    """Sends the bytes of `make(conn)` one at a time, one a second."""

    def __init__(self, make: Callable):
        self.make = make

    def run(self, conn):
        conn.sock.settimeout(10)
        for byte in self.make(conn):
            conn.send(bytes([byte]))
            time.sleep(1.0)
        raise StopScript("the trickle ran out of bytes")


class Cut(Step):
    """Sends the first `keep` bytes of the record that `step` would send, and no more."""

    def __init__(self, step, keep):
        self.step = step
        self.keep = keep

    def run(self, conn):
        sent = []
        real_send = conn.send
        conn.send = sent.append
        try:
            self.step.run(conn)
        finally:
            conn.send = real_send
        conn.send(b"".join(sent)[:self.keep])


def server_hello_record(conn):
    return record(HANDSHAKE, TLS12, ServerHello().message(conn))


def empty_handshake_records(conn):
    return record(HANDSHAKE, TLS12, b"") * 4096


def pieces(message, size):
    return [message[i:i + size] for i in range(0, len(message), size)]


def largest_server_hello_pieces(conn):
    """A ServerHello announcing the largest body allowed, filled with zeros, in records of the
    largest plaintext allowed."""
    return pieces(m.handshake(m.SERVER_HELLO, bytes(MAX_MESSAGE)), MAX_PLAINTEXT)


def largest_certificate_pieces(conn):
    """A Certificate message of the largest size allowed: one entry of zeros filling it."""
    body = m.certificate_body([bytes(MAX_MESSAGE - 6)])
    return pieces(m.handshake(m.CERTIFICATE, body), MAX_PLAINTEXT)


def largest_finished_pieces(conn):
    return pieces(m.handshake(m.FINISHED, bytes(MAX_MESSAGE)), MAX_PLAINTEXT)


def oversized_fragments(conn):
    """Records of the largest fragment the header test lets through, the pieces of a message
    of the largest size."""
    message = m.handshake(m.SERVER_HELLO, bytes(MAX_MESSAGE))
    return b"".join(record(HANDSHAKE, TLS12, p) for p in pieces(message, MAX_FRAGMENT))


def warnings_between_single_bytes(conn):
    """Five warning alerts (the most the client ignores in a row), then one byte of a
    ServerHello, for every byte of it. The ServerHello has the largest size (the client takes
    about 400,000 records for it, 4 s); under valgrind, which could not read that many within
    the time limit, a smaller one."""
    warnings = record(ALERT, TLS12, bytes([1, 112])) * 5
    message = m.handshake(m.SERVER_HELLO, bytes(4096 if UNDER_VALGRIND else MAX_MESSAGE))
    return b"".join(warnings + record(HANDSHAKE, TLS12, message[i:i + 1]) for i in range(len(message)))


def unfinished_message_then_empty_records(conn):
    """A ServerHello announcing the largest body, all of it but its last byte, then empty
    handshake records that never complete it."""
    message = m.handshake(m.SERVER_HELLO, bytes(MAX_MESSAGE))[:-1]
    return b"".join(record(HANDSHAKE, TLS12, p) for p in pieces(message, MAX_PLAINTEXT))


class Once(Step):
    """Sends the bytes of `make(conn)` once."""

    def __init__(self, make: Callable):
        self.make = make

    def run(self, conn):
        conn.send(self.make(conn))


def handshake_to_done():
    return [ReadClientHello(), ServerHello(), Certificate(), ServerKeyExchange(only_for_ecdhe=True),
            ServerHelloDone()]


# --- the cases -----------------------------------------------------------------------------

@dataclass
class Case:
    name: str
    script: list
    line: str  # a pattern; {port} is the server's port
    slow: bool = False  # ends at the read limit


SLOW_CASES = [
    Case("one byte a second", [ReadClientHello(), Trickle(server_hello_record)],
         READ_TIMEOUT, slow=True),
    Case("never answers", [ReadClientHello()], READ_TIMEOUT, slow=True),
    Case("endless empty handshake records", [ReadClientHello(), Flood(empty_handshake_records)],
         READ_TIMEOUT, slow=True),
    Case("65536-byte message less a byte, then empty records",
         [ReadClientHello(), Once(unfinished_message_then_empty_records), Flood(empty_handshake_records)],
         READ_TIMEOUT, slow=True),
]

FLOOD_CASES = [
    Case("endless 18432-byte handshake records", [ReadClientHello(), Flood(oversized_fragments)],
         exact("local error: tls: record overflow\n")),
    Case("endless 65536-byte ServerHellos in 16384-byte records",
         [ReadClientHello(), FloodRecords(HANDSHAKE, largest_server_hello_pieces)],
         exact("local error: tls: unexpected message\n")),
    Case("endless 65536-byte Certificates in 16384-byte records",
         [ReadClientHello(), ServerHello(), FloodRecords(HANDSHAKE, largest_certificate_pieces)],
         exact("tls: failed to parse certificate from server: asn1: syntax error: "
               "unexpected end-of-contents octets (not DER)\n")),
    Case("endless warnings between one-byte handshake records",
         [ReadClientHello(), Flood(warnings_between_single_bytes)],
         exact("local error: tls: unexpected message\n")),
    Case("endless protected 65536-byte Finished messages",
         handshake_to_done() + [ReadClientFlight(), ChangeCipherSpec(),
                                FloodRecords(HANDSHAKE, largest_finished_pieces)],
         exact("tls: server's Finished message was incorrect\n")),
]

# Where the server stops, with the line after a close (FIN) and after a reset. A reset that
# comes while the client computes its second flight meets the flight's write; every other one
# meets a read.
STEPS = [
    ("after accept", [AwaitClientHello()], "EOF\n", READ_RESET),
    ("after part of the ClientHello", [ReadBytes(20)], "EOF\n", READ_RESET),
    ("after the ClientHello", [ReadClientHello()], "EOF\n", READ_RESET),
    ("after the ServerHello", [ReadClientHello(), ServerHello()], "EOF\n", READ_RESET),
    ("mid-Certificate", [ReadClientHello(), ServerHello(), Cut(Certificate(), 300)], "unexpected EOF\n",
     READ_RESET),
    ("after ServerHelloDone", handshake_to_done(), "EOF\n", WRITE_RESET),
    ("after the client's second flight", handshake_to_done() + [ReadClientFlight()], "EOF\n", READ_RESET),
    ("mid-Finished", handshake_to_done() + [ReadClientFlight(), ChangeCipherSpec(), Cut(Finished(), 20)],
     "unexpected EOF\n", READ_RESET),
]


def stop_cases():
    for name, prefix, closed_line, reset_line in STEPS:
        yield Case(f"close {name}", prefix + [Close()], exact(closed_line))
        yield Case(f"reset {name}", prefix + [Reset()], reset_line)


REFERENCE = Case("a correct server", None, exact(f"{HOURS_LEFT}\n"))


class HostileServers(unittest.TestCase):
    maxDiff = None
    table = []

    @classmethod
    def setUpClass(cls):
        cls.pki = TestPKI()
        cls.leaf = cls.pki.leaf("hostile", key="p256", dns=("localhost",),
                                not_after=datetime.timedelta(hours=HOURS_LEFT, minutes=30))
        cls.env = dict(os.environ, **cls.pki.env())
        cls.check_memory = not UNDER_VALGRIND and not sanitized(BINARY)
        cls.baseline_kib = max(run_measured([]).peak_kib for _ in range(3))
        cls.table.append(("usage message (baseline)", "please input host and port", cls.baseline_kib, 0.0))
        # The slow cases run in the background while the others run; on a machine with few
        # cores the others wait for them rather than share the cores with the busy floods.
        cls.pool = concurrent.futures.ThreadPoolExecutor(max_workers=max(len(SLOW_CASES), os.cpu_count() or 1))
        cls.slow = [(case, cls.pool.submit(cls.probe, case)) for case in SLOW_CASES]

    @classmethod
    def tearDownClass(cls):
        cls.pool.shutdown(wait=True)
        cls.pki.cleanup()
        width = max(len(row[0]) for row in cls.table)
        lines = ["", f"{'case':<{width}}  {'peak KiB':>8}  {'s':>5}  line"]
        for name, line, peak, seconds in cls.table:
            lines.append(f"{name:<{width}}  {peak:>8}  {seconds:>5.1f}  {line}")
        if not cls.check_memory:
            lines.append("(peak memory not checked: the binary runs under valgrind or a sanitizer)")
        print("\n".join(lines), file=sys.stderr)

    @classmethod
    def probe(cls, case):
        """Runs the binary against a server running `case.script`: (run, port)."""
        with ScriptedServer(case.script, credential=cls.leaf, read_timeout=IO_LIMIT + 15,
                            drain_timeout=IO_LIMIT + 15) as srv:
            run = run_measured(["127.0.0.1", str(srv.port)], env=cls.env)
        return run, srv.port

    def check(self, case, run, port):
        line = run.stdout.decode(errors="replace")
        self.table.append((case.name, line.rstrip("\n"), run.peak_kib, run.seconds))
        self.assertRegex(line, "^" + case.line.format(port=port) + "$")
        self.assertEqual((run.status, run.stderr), (0, b""))
        if self.check_memory:
            self.assertLessEqual(run.peak_kib, self.baseline_kib + ALLOWED_GROWTH_KIB,
                                 f"baseline {self.baseline_kib} KiB")
        if case.slow:
            self.assertGreaterEqual(run.seconds, IO_LIMIT - 0.5)
            self.assertLess(run.seconds, IO_LIMIT + LATE)

    def run_cases(self, cases):
        futures = [(case, self.pool.submit(self.probe, case)) for case in cases]
        for case, future in futures:
            with self.subTest(case.name):
                self.check(case, *future.result())

    def test_a_correct_server_for_reference(self):
        self.check(REFERENCE, *self.probe(REFERENCE))

    def test_floods_of_the_largest_records_and_messages_end_with_a_line(self):
        self.run_cases(FLOOD_CASES)

    def test_a_close_or_reset_at_every_step_ends_with_a_line(self):
        self.run_cases(list(stop_cases()))

    def test_slow_and_silent_servers_end_at_the_read_limit(self):
        for case, future in self.slow:
            with self.subTest(case.name):
                self.check(case, *future.result())


if __name__ == "__main__":
    unittest.main()
