"""A scripted TLS 1.0-1.2 server on loopback for testing a client.

    with ScriptedServer(script, credential=leaf) as srv:
        run the client against srv.host, srv.port
        res = srv.result()   # what the client sent: bytes, records, alerts, ClientHello

Each accepted connection runs the script (a list of steps, see steps.py) and,
after the last step, reads until the client closes. Every wait is bounded, so
the server always ends on its own.
"""

import errno
import os
import select
import socket
import threading
import time
import traceback

from .connection import Connection, StopScript
from .steps import normal_script

# A client under valgrind (VX_VALGRIND=1) runs many times slower: the default waits stretch.
SLOWDOWN = 10.0 if os.environ.get("VX_VALGRIND") == "1" else 1.0


def run_script(sock, script, credential, read_timeout, drain_timeout):
    """Runs one connection to its end and returns its Result."""
    conn = Connection(sock, credential, read_timeout)
    try:
        try:
            for i, step in enumerate(script):
                conn.log(f"step {i + 1}: {step!r}")
                step.run(conn)
            conn.drain(drain_timeout)
        except StopScript as stop:
            conn.result.stopped = stop.reason
            conn.log(stop.reason)
            if stop.drain:
                conn.drain(drain_timeout)
    except Exception:  # a fault in the script itself: reported by result()
        conn.result.error = traceback.format_exc()
    finally:
        sock.close()
    return conn.result


def _listen(hosts):
    """Listening sockets on the same ephemeral port of each loopback address."""
    for _ in range(20):
        listeners = []
        try:
            for host in hosts:
                family = socket.AF_INET6 if ":" in host else socket.AF_INET
                s = socket.socket(family, socket.SOCK_STREAM)
                listeners.append(s)
                s.bind((host, listeners[0].getsockname()[1] if len(listeners) > 1 else 0))
                s.listen(8)
            return listeners
        except OSError as e:
            for s in listeners:
                s.close()
            if e.errno != errno.EADDRINUSE:
                raise
    raise OSError("no common free port on " + ", ".join(hosts))


class ScriptedServer:
    """Serves `connections` connections, one at a time, each with the same script
    (default: normal_script()). credential: the key and chain the handshake steps
    use (pki.Credential or anything with .key and .chain). hosts: the loopback
    addresses to listen on, all on one port. read_timeout bounds each read step,
    drain_timeout the wait for the client to close after the script, accept_timeout
    the wait for connections."""

    def __init__(self, script=None, *, credential=None, connections=1, hosts=("127.0.0.1",), read_timeout=None,
                 drain_timeout=None, accept_timeout=None):
        self.script = normal_script() if script is None else list(script)
        self.credential = credential
        self.connections = connections
        self.hosts = hosts
        self.read_timeout = 5.0 * SLOWDOWN if read_timeout is None else read_timeout
        self.drain_timeout = 5.0 * SLOWDOWN if drain_timeout is None else drain_timeout
        self.accept_timeout = 30.0 * SLOWDOWN if accept_timeout is None else accept_timeout
        self.port = None
        self._listeners = []
        self._results = []
        self._changed = threading.Condition()
        self._finished = False
        self._stopping = threading.Event()
        self._current = None
        self._thread = None
        self.accepted = 0  # connections accepted so far

    @property
    def host(self):
        return self.hosts[0]

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()

    def start(self):
        self._listeners = _listen(self.hosts)
        self.port = self._listeners[0].getsockname()[1]
        self._thread = threading.Thread(target=self._serve, name=f"scripted-server-{self.port}", daemon=True)
        self._thread.start()

    def stop(self):
        """Stops accepting, cuts a connection still running, and waits for the thread."""
        self._stopping.set()
        current = self._current
        if current is not None:
            try:
                current.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        if self._thread is not None:
            self._thread.join(10)
        for s in self._listeners:
            s.close()

    def result(self, index=0, timeout=15.0):
        """The Result of the index-th connection, once it has ended. Fails when no
        such connection came, or when a step of the script raised."""
        deadline = time.monotonic() + timeout
        with self._changed:
            while len(self._results) <= index and not self._finished:
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    raise AssertionError(f"connection {index} to the scripted server has not ended")
                self._changed.wait(remaining)
            if len(self._results) <= index:
                raise AssertionError(f"no connection {index} came to the scripted server")
            res = self._results[index]
        if res.error:
            raise AssertionError("the server script failed:\n" + res.error)
        return res

    def results(self, timeout=15.0):
        return [self.result(i, timeout) for i in range(self.connections)]

    def _serve(self):
        deadline = time.monotonic() + self.accept_timeout
        try:
            while len(self._results) < self.connections and not self._stopping.is_set():
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    break
                ready, _, _ = select.select(self._listeners, [], [], min(0.2, remaining))
                if not ready:
                    continue
                sock, _ = ready[0].accept()
                self.accepted += 1
                sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                self._current = sock
                res = run_script(sock, self.script, self.credential, self.read_timeout, self.drain_timeout)
                self._current = None
                with self._changed:
                    self._results.append(res)
                    self._changed.notify_all()
        finally:
            with self._changed:
                self._finished = True
                self._changed.notify_all()
