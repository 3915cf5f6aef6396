"""No descriptor is left open at exit: the binary runs under strace on a completed handshake and
on failures at each stage, and every descriptor it opened (files, sockets, whatever the system
libraries opened for it) must have been closed before it exits; only standard input, output and
error may remain."""

import datetime
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

from server import Close, ReadClientHello, Reset, ScriptedServer, ServerHello, TestPKI  # noqa: E402
from loopback import free_port  # noqa: E402

BINARY = os.environ.get("VORNAXEL", "")
HOURS_LEFT = 1000

# Calls that return a new descriptor, and calls that fill an array with two.
OPENS = {"open", "openat", "openat2", "creat", "socket", "accept", "accept4", "dup", "dup2", "dup3",
         "epoll_create", "epoll_create1", "eventfd", "eventfd2", "signalfd", "signalfd4",
         "timerfd_create", "inotify_init", "inotify_init1", "memfd_create", "pidfd_open",
         "userfaultfd", "perf_event_open", "fanotify_init"}
PAIRS = {"pipe", "pipe2", "socketpair"}
CALL = re.compile(r"^(?:\d+\s+)?(\w+)\((.*)\)\s+=\s+(-?\d+)")


def descriptors_left(trace_lines):
    """Replays the traced calls: the descriptors still open at the end (besides 0, 1 and 2),
    each with the call that opened it, and how many sockets were opened."""
    open_fds = {}
    sockets = 0
    for line in trace_lines:
        match = CALL.match(line)
        if not match:
            continue
        name, args, result = match.group(1), match.group(2), int(match.group(3))
        if result < 0:
            continue
        if name in OPENS or (name == "fcntl" and "F_DUPFD" in args):
            open_fds[result] = line.strip()
            sockets += name == "socket"
        elif name in PAIRS:
            pair = re.search(r"\[(\d+),\s*(\d+)\]", args)
            for fd in pair.groups():
                open_fds[int(fd)] = line.strip()
        elif name == "close":
            open_fds.pop(int(args.split(",")[0]), None)
        elif name == "close_range":
            low, high = (int(x, 0) for x in args.split(",")[:2])
            for fd in [fd for fd in open_fds if low <= fd <= high]:
                del open_fds[fd]
    return {fd: call for fd, call in open_fds.items() if fd > 2}, sockets


@unittest.skipUnless(shutil.which("strace"), "needs strace")
@unittest.skipIf(os.environ.get("VX_VALGRIND") == "1", "strace would trace valgrind, not the binary")
class NoDescriptorLeftOpen(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.pki = TestPKI()
        cls.leaf = cls.pki.leaf("fds", key="p256", dns=("localhost",),
                                not_after=datetime.timedelta(hours=HOURS_LEFT, minutes=30))
        cls.untrusted = cls.pki.self_signed("untrusted", key="p256")
        cls.env = dict(os.environ, **cls.pki.env())

    @classmethod
    def tearDownClass(cls):
        cls.pki.cleanup()

    def traced(self, *args):
        """Runs the binary under strace: (the line printed, the descriptors left, sockets opened)."""
        # LeakSanitizer cannot run under ptrace; the sanitizer build's other tests look for leaks.
        env = dict(self.env, ASAN_OPTIONS=(os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0").lstrip(":"))
        with tempfile.NamedTemporaryFile(mode="r") as trace:
            done = subprocess.run(["strace", "-f", "-qq", "-e", "trace=%desc,%network", "-o", trace.name,
                                   BINARY, *args], capture_output=True, env=env, timeout=60)
            left, sockets = descriptors_left(trace)
        self.assertEqual(done.returncode, 0, done)
        return done.stdout.decode(errors="replace"), left, sockets

    def against(self, script, credential=None):
        with ScriptedServer(script, credential=credential or self.leaf) as srv:
            return self.traced("127.0.0.1", str(srv.port))

    def test_every_descriptor_is_closed_before_exit(self):
        refused = free_port()
        cases = [
            ("usage message", lambda: self.traced(), "please input host and port\n", 0),
            ("invalid port", lambda: self.traced("127.0.0.1", "70000"),
             "dial tcp: address 70000: invalid port\n", 0),
            ("refused connect", lambda: self.traced("127.0.0.1", str(refused)),
             f"dial tcp 127.0.0.1:{refused}: connect: Connection refused\n", 1),
            ("completed handshake", lambda: self.against(None), f"{HOURS_LEFT}\n", 1),
            ("server closes after the ClientHello", lambda: self.against([ReadClientHello(), Close()]),
             "EOF\n", 1),
            ("server resets after its ServerHello",
             lambda: self.against([ReadClientHello(), ServerHello(), Reset()]), None, 1),
            ("certificate not trusted", lambda: self.against(None, self.untrusted), None, 1),
        ]
        for name, run, line, sockets_expected in cases:
            with self.subTest(name):
                out, left, sockets = run()
                if line is not None:
                    self.assertEqual(out, line)
                self.assertEqual(out.count("\n"), 1, out)
                self.assertEqual(sockets, sockets_expected, out)
                self.assertEqual(left, {}, out)


if __name__ == "__main__":
    unittest.main()
