"""Connecting through the real binary: the failure texts of the address split, the port test,
the lookup and the connection attempts, and the connect time limit."""

import time
import unittest

from loopback import FullListener, free_port, ipv6_loopback_works, run


def line(host, port):
    done = run(host, port)
    assert done.stderr == b"" and done.returncode == 0, done
    return done.stdout.decode()


class RefusedConnections(unittest.TestCase):
    def test_failures_name_the_address_as_listed(self):
        p = free_port()
        refused = ":%d: connect: Connection refused\n" % p
        cases = {
            "127.0.0.1": "dial tcp 127.0.0.1" + refused,
            "0.0.0.0": "dial tcp 0.0.0.0" + refused,
            "[::]": "dial tcp [::]" + refused,
            "[::ffff:127.0.0.1]": "dial tcp 127.0.0.1" + refused,
            "127.000.000.001": "dial tcp 127.0.0.1" + refused,
            "[127.0.0.1]": "dial tcp 127.0.0.1" + refused,
            "localhost": "dial tcp 127.0.0.1" + refused,
            "": "dial tcp " + refused,
        }
        for host, expected in cases.items():
            with self.subTest(host=host):
                self.assertEqual(line(host, str(p)), expected)

    @unittest.skipUnless(ipv6_loopback_works(), "no IPv6 loopback here")
    def test_ipv6_loopback(self):
        p = free_port()
        self.assertEqual(line("[::1]", str(p)),
                         "dial tcp [::1]:%d: connect: Connection refused\n" % p)
        self.assertEqual(line("[0:0:0:0:0:0:0:1]", str(p)),
                         "dial tcp [::1]:%d: connect: Connection refused\n" % p)


class FailuresBeforeConnecting(unittest.TestCase):
    def test_split_port_and_lookup_texts(self):
        cases = [
            ("::1", "443", "dial tcp: address ::1:443: too many colons in address\n"),
            ("[::1", "443", "dial tcp: address [::1:443: missing ']' in address\n"),
            ("[::1]x", "443", "dial tcp: address [::1]x:443: missing port in address\n"),
            ("a[b", "443", "dial tcp: address a[b:443: unexpected '[' in address\n"),
            ("a]b", "443", "dial tcp: address a]b:443: unexpected ']' in address\n"),
            # The port is tested before the host is looked up.
            ("no-such-host.invalid", "70000", "dial tcp: address 70000: invalid port\n"),
            ("no-such-host.invalid", "-1", "dial tcp: address -1: invalid port\n"),
            ("no-such-host.invalid", "443",
             "dial tcp: lookup no-such-host.invalid: no such host\n"),
        ]
        for host, port, expected in cases:
            with self.subTest(host=host, port=port):
                self.assertEqual(line(host, port), expected)


class ConnectTimeLimit(unittest.TestCase):
    def test_a_connect_that_gets_no_answer_ends_after_10_seconds(self):
        with FullListener() as silent:
            start = time.monotonic()
            text = line("127.0.0.1", str(silent.port))
            took = time.monotonic() - start
        self.assertEqual(text, "dial tcp 127.0.0.1:%d: connect: Connection timed out\n"
                         % silent.port)
        self.assertGreaterEqual(took, 9.9)
        self.assertLess(took, 30)


if __name__ == "__main__":
    unittest.main()
