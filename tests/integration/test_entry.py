"""The command line through the real binary: usage, the port rule, the output line, the exit
status and the interrupt."""

import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

from loopback import BINARY, FullListener, free_port, run

USAGE = b"please input host and port\n"
NOT_A_NUMBER = b"port is not a number\n"


class Usage(unittest.TestCase):
    def test_fewer_than_two_arguments(self):
        for args in [(), ("example.com",), ("",)]:
            with self.subTest(args=args):
                done = run(*args)
                self.assertEqual(done.stdout, USAGE)
                self.assertEqual(done.stderr, b"")
                self.assertEqual(done.returncode, 0)


class PortRule(unittest.TestCase):
    def test_texts_that_are_no_signed_32_bit_number(self):
        ports = ["", "+", "-", "++443", "+-443", " 443", "443 ", "\t443", "0x1bb", "1bb",
                 "1_000", "44.3", "1,000", "2147483648", "-2147483649", "99999999999",
                 "\uff14\uff14\uff13", "443\n"]
        for port in ports:
            with self.subTest(port=port):
                done = run("no-such-host.invalid", port)
                self.assertEqual(done.stdout, NOT_A_NUMBER)
                self.assertEqual(done.stderr, b"")
                self.assertEqual(done.returncode, 0)

    def test_numbers_pass_and_go_into_the_address_as_typed(self):
        cases = {
            "-443": b"dial tcp: address -443: invalid port\n",
            "2147483647": b"dial tcp: address 2147483647: invalid port\n",
            "-2147483648": b"dial tcp: address -2147483648: invalid port\n",
            "65536": b"dial tcp: address 65536: invalid port\n",
            "-0000000000000000065536": b"dial tcp: address -0000000000000000065536: invalid port\n",
        }
        for port, line in cases.items():
            with self.subTest(port=port):
                self.assertEqual(run("no-such-host.invalid", port).stdout, line)

    def test_sign_and_leading_zeros_give_the_same_port(self):
        port = free_port()
        line = b"dial tcp 127.0.0.1:%d: connect: Connection refused\n" % port
        for text in ["%d" % port, "+%d" % port, "0%d" % port, "000000000000000000000%d" % port]:
            with self.subTest(port=text):
                self.assertEqual(run("127.0.0.1", text).stdout, line)


class OutputLine(unittest.TestCase):
    def test_extra_arguments_are_ignored(self):
        port = free_port()
        done = run("127.0.0.1", str(port), "extra", "--malformed", "")
        self.assertEqual(done.stdout, b"dial tcp 127.0.0.1:%d: connect: Connection refused\n" % port)

    def test_empty_host_is_passed_on(self):
        port = free_port()
        self.assertEqual(run("", str(port)).stdout,
                         b"dial tcp :%d: connect: Connection refused\n" % port)

    def test_redirected_to_a_file_one_line_feed_and_no_carriage_return(self):
        with tempfile.TemporaryFile() as out:
            done = subprocess.run([BINARY, "127.0.0.1", "70000"], stdout=out,
                                  stderr=subprocess.PIPE, timeout=60)
            out.seek(0)
            self.assertEqual(out.read(), b"dial tcp: address 70000: invalid port\n")
        self.assertEqual(done.stderr, b"")
        self.assertEqual(done.returncode, 0)

    def test_closed_standard_output_changes_nothing(self):
        done = subprocess.run([BINARY, "127.0.0.1", "70000"], stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE, timeout=60,
                              preexec_fn=lambda: os.close(1))
        self.assertEqual(done.stderr, b"")
        self.assertEqual(done.returncode, 0)

    def test_pipe_closed_by_its_reader_does_not_end_the_process(self):
        read_end, write_end = os.pipe()
        os.close(read_end)
        try:
            done = subprocess.run([BINARY, "127.0.0.1", "70000"], stdout=write_end,
                                  stderr=subprocess.PIPE, timeout=60)
        finally:
            os.close(write_end)
        self.assertEqual(done.stderr, b"")
        self.assertEqual(done.returncode, 0)

    @unittest.skipUnless(shutil.which("strace"), "needs strace")
    def test_the_line_goes_out_in_one_write(self):
        with tempfile.NamedTemporaryFile() as trace:
            done = subprocess.run(["strace", "-f", "-e", "trace=write,writev,pwrite64",
                                   "-o", trace.name, BINARY, "127.0.0.1", "70000"],
                                  capture_output=True, timeout=60)
            with open(trace.name) as lines:
                calls = [line for line in lines if "write" in line and "(1," in line]
        self.assertEqual(done.stdout, b"dial tcp: address 70000: invalid port\n")
        self.assertEqual(len(calls), 1, calls)


def wait_for_socket(pid, limit=60.0):
    """Waits until process `pid` holds a socket: its handlers are installed by then, also when
    it starts slowly (under valgrind)."""
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        try:
            fds = os.listdir(f"/proc/{pid}/fd")
            if any(os.readlink(f"/proc/{pid}/fd/{fd}").startswith("socket:") for fd in fds):
                return True
        except OSError:
            pass
        time.sleep(0.05)
    return False


class Interrupt(unittest.TestCase):
    def test_sigint_during_a_pending_connect_ends_with_status_2_and_no_output(self):
        with FullListener() as silent:
            child = subprocess.Popen([BINARY, "127.0.0.1", str(silent.port)],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            self.assertTrue(wait_for_socket(child.pid), "the run should wait on the connection")
            self.assertIsNone(child.poll(), "the run should still wait on the connection")
            child.send_signal(signal.SIGINT)
            out, err = child.communicate(timeout=30)
        self.assertEqual(child.returncode, 2)
        self.assertEqual(out, b"")
        self.assertEqual(err, b"")


if __name__ == "__main__":
    unittest.main()
