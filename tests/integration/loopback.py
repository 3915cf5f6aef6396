"""Running the binary, and loopback peers for the connection tests."""

import os
import select
import socket
import subprocess

BINARY = os.environ.get("VORNAXEL", "")


def run(*args, timeout=60, **kwargs):
    """Runs the binary with `args`; returns the completed process (stdout and stderr as bytes)."""
    return subprocess.run([BINARY, *args], capture_output=True, timeout=timeout, **kwargs)


def free_port():
    """A port on 127.0.0.1 where nothing listens."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def ipv6_loopback_works():
    try:
        with socket.socket(socket.AF_INET6) as s:
            s.bind(("::1", 0))
        return True
    except OSError:
        return False


class FullListener:
    """A listener on 127.0.0.1 that never accepts, its queue filled so that a new connection
    attempt stays pending (the system drops its SYN)."""

    def __init__(self):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(0)
        self.port = self.listener.getsockname()[1]
        self.fillers = []
        for _ in range(64):
            s = socket.socket()
            s.setblocking(False)
            s.connect_ex(("127.0.0.1", self.port))
            self.fillers.append(s)
            if not select.select([], [s], [], 0.3)[1]:
                return
        raise RuntimeError("the listen queue never filled")

    def close(self):
        for s in self.fillers:
            s.close()
        self.listener.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
