"""The client's first flight as the scripted server receives it through the real binary:
the ClientHello compared byte for byte with one built here from the protocol tables (the 32
random bytes taken from what arrived), for host names that reach this machine's loopback."""

import ipaddress
import socket
import unittest

from loopback import ipv6_loopback_works
from scripted import HANDSHAKE, ScriptedCase
from server import Close, ReadClientHello

# Suites, in the order offered: the first six depend on the processor's AES instructions.
AEAD_WITH_AES = [0xC02F, 0xC030, 0xC02B, 0xC02C, 0xCCA8, 0xCCA9]
AEAD_WITHOUT_AES = [0xCCA8, 0xCCA9, 0xC02F, 0xC030, 0xC02B, 0xC02C]
OTHER_SUITES = [0xC013, 0xC009, 0xC014, 0xC00A, 0x009C, 0x009D, 0x002F, 0x0035, 0xC012, 0x000A]

# status_request, supported_groups, ec_point_formats, signature_algorithms,
# renegotiation_info, signed_certificate_timestamp.
FIXED_EXTENSIONS = bytes.fromhex(
    "0005 0005 01 0000 0000"
    "000a 000a 0008 001d 0017 0018 0019"
    "000b 0002 01 00"
    "000d 0012 0010 0401 0403 0501 0503 0601 0603 0201 0203"
    "ff01 0001 00"
    "0012 0000")

MISSING_SERVER_NAME = ("tls: a server name is required to verify the server's certificate unless verification "
                       "is turned off")


def u16(n):
    return n.to_bytes(2, "big")


def processor_has_aes():
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("flags"):
                return "aes" in line.split(":", 1)[1].split()
    return False


def expected_suites():
    return (AEAD_WITH_AES if processor_has_aes() else AEAD_WITHOUT_AES) + OTHER_SUITES


def expected_record(server_name, random):
    """The ClientHello record for this server name indication (None: no extension)."""
    extensions = b""
    if server_name is not None:
        n = len(server_name)
        extensions = u16(0) + u16(n + 5) + u16(n + 3) + b"\x00" + u16(n) + server_name
    extensions += FIXED_EXTENSIONS
    suites = b"".join(u16(s) for s in expected_suites())
    body = b"\x03\x03" + random + b"\x00" + u16(len(suites)) + suites + b"\x01\x00" + u16(len(extensions)) + \
        extensions
    message = b"\x01" + len(body).to_bytes(3, "big") + body
    return bytes([HANDSHAKE]) + b"\x03\x01" + u16(len(message)) + message


LOOPBACK_HOSTS = ("127.0.0.1", "::1") if ipv6_loopback_works() else ("127.0.0.1",)


def _reaches_server(address):
    ip = ipaddress.ip_address(address.split("%")[0])
    ip = getattr(ip, "ipv4_mapped", None) or ip
    return str(ip) in LOOPBACK_HOSTS


def unreachable(host):
    """Why the binary could not reach the scripted server with this host, or None."""
    name = host[1:-1] if host.startswith("[") and host.endswith("]") else host
    name = name.split("%")[0] if "%" in name[1:] else name
    try:
        addresses = {info[4][0] for info in socket.getaddrinfo(name.encode(), 443, type=socket.SOCK_STREAM)}
    except socket.gaierror as e:
        return f"{host!r} does not resolve here: {e}"
    if not any(_reaches_server(a) for a in addresses):
        return f"{host!r} resolves to {sorted(addresses)}, not to a loopback address the server listens on"
    return None


class ClientHelloTests(ScriptedCase):
    def hello(self, host):
        """Runs the binary once against a server that reads the hello and closes: the client
        then reports "EOF" and sends nothing more."""
        line, res = self.exchange([ReadClientHello(), Close()], host=host, hosts=LOOPBACK_HOSTS)
        self.assertEqual(line, "EOF")
        self.assertEqual(res.alerts, [])
        return res

    def test_client_hello_byte_for_byte(self):
        # host -> the server name indication sent (None: no server_name extension)
        cases = [
            ("localhost", b"localhost"),
            ("LOCALHOST", b"LOCALHOST"),
            ("localhost.", b"localhost"),
            ("localhost...", b"localhost"),
            ("[localhost]", b"[localhost]"),
            ("127.0.0.1", None),
            ("127.000.000.001", None),
            ("[127.0.0.1]", None),
            ("127.0.0.1.", b"127.0.0.1"),
            ("[::1]", None),
            ("[::1%lo]", None),
            ("[0:0:0:0:0:0:0:1]", None),
            ("[::ffff:127.0.0.1]", None),
            (".", None),
            ("..", None),
            ("löcalhost", "löcalhost".encode()),
        ]
        for host, server_name in cases:
            with self.subTest(host=host):
                why = unreachable(host)
                if why:
                    self.skipTest(why)
                res = self.hello(host)
                hello = res.client_hello
                self.assertIsNotNone(hello, res.log)
                self.assertEqual(res.received, expected_record(server_name, hello.random))
                # One record, in one write, and nothing after it.
                self.assertEqual(res.chunks, [res.received])
                n = len(server_name) if server_name is not None else None
                self.assertEqual(len(res.received), 142 if n is None else 151 + n)

    def test_two_runs_differ_only_in_the_random_bytes(self):
        first, second = self.hello("localhost"), self.hello("localhost")
        a, b = first.client_hello, second.client_hello
        self.assertNotEqual(a.random, b.random)
        start = 5 + 4 + 2  # record header, handshake header, client_version
        masked = [r.received[:start] + r.received[start + 32:] for r in (first, second)]
        self.assertEqual(masked[0], masked[1])
        self.assertEqual(first.received, expected_record(b"localhost", a.random))

    def test_suites_in_the_order_for_this_processor(self):
        hello = self.hello("127.0.0.1").client_hello
        self.assertEqual(hello.suites, expected_suites())
        self.assertEqual(hello.extension_types, [5, 10, 11, 13, 0xFF01, 18])
        self.assertEqual(hello.version, 0x0303)
        self.assertEqual(hello.session_id, b"")
        self.assertEqual(hello.compression, b"\x00")

    def test_empty_host_sends_nothing(self):
        # The connection goes to this machine; with no server name nothing is sent over it.
        line, res = self.exchange([ReadClientHello()], host="")
        self.assertEqual(line, MISSING_SERVER_NAME)
        self.assertEqual(res.received, b"")
        self.assertTrue(res.eof)


if __name__ == "__main__":
    unittest.main()
