#!/usr/bin/python3
"""Regenerates the fuzzers' seed corpora in fuzz/seeds (run with Debian's /usr/bin/python3).

    make_seeds.py RECORD_TRANSCRIPT

RECORD_TRANSCRIPT is the record_transcript tool of the fuzz build (build/fuzz/fuzz/...). The
certificate fuzzer needs no seeds here: scripts/fuzz.sh gives it the DER fixtures of tests/data.

    time              the cases of tests/unit/x509/time_test.cpp: the tag, then the content
    certificate_list  Certificate message bodies made of the fixture certificates
    messages          a selector byte (see messages_fuzzer.cpp) and a message body; the
                      ServerKeyExchange bodies are signed with the committed leaf keys
    records           four steering bytes (see record_fuzzer.cpp) and a server byte stream whose
                      records after the ChangeCipherSpec are protected with the fixed keys
    handshake         what the fixed client read from the scripted test server (tests/server)
                      in whole handshakes and in some that the server ends early

The handshake seeds replay to the end only against the client of fixed_client.h and the PKI in
fuzz/data; regenerate them when either changes (or when the ClientHello does).
"""

import ast
import glob
import hashlib
import os
import re
import shutil
import subprocess
import sys

from cryptography import x509 as cx509
from cryptography.hazmat.primitives import serialization

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
DATA = os.path.join(HERE, "data")
SEEDS = os.path.join(HERE, "seeds")
sys.path.insert(0, os.path.join(ROOT, "tests"))

from server import (TLS10, TLS11, TLS12, Certificate, CertificateRequest, ChangeCipherSpec,  # noqa: E402
                    Credential, Finished, NewSessionTicket, Packed, ReadClientFlight, ReadClientHello,
                    ScriptedServer, SendAlert, ServerHello, ServerHelloDone, ServerKeyExchange, normal_script)
from server import messages as m  # noqa: E402
from server import records as rec  # noqa: E402

VERSIONS = (TLS10, TLS11, TLS12)
SERVER_NAME = "fuzz.vornaxel.test"


def write_corpus(name, inputs):
    """Replaces fuzz/seeds/<name> with one file per distinct input, named by its SHA-1."""
    directory = os.path.join(SEEDS, name)
    shutil.rmtree(directory, ignore_errors=True)
    os.makedirs(directory)
    for data in inputs:
        with open(os.path.join(directory, hashlib.sha1(data).hexdigest()), "wb") as f:
            f.write(data)
    print(f"{name}: {len(set(inputs))} seeds")


def read(path):
    with open(path, "rb") as f:
        return f.read()


def credential(kind):
    key = serialization.load_pem_private_key(read(os.path.join(DATA, f"leaf_{kind}.key.pem")), None)
    leaf = cx509.load_der_x509_certificate(read(os.path.join(DATA, f"leaf_{kind}.der")))
    intermediate = cx509.load_der_x509_certificate(read(os.path.join(DATA, "intermediate.der")))
    return Credential(key, leaf, [leaf, intermediate], None, None, None)


# --- validity times ---------------------------------------------------------------------------

def c_string(literal):
    """The bytes of a C++ string literal's body (the escapes the time table uses)."""
    return ast.literal_eval('b"' + literal + '"')


def time_seeds():
    source = read(os.path.join(ROOT, "tests", "unit", "x509", "time_test.cpp")).decode()
    tags = {"kUtc": 0x17, "kGen": 0x18}
    pattern = re.compile(r'\{(kUtc|kGen|0x[0-9a-fA-F]{2}),\s*(?:std::string\()?"((?:[^"\\]|\\.)*)"(?:,\s*(\d+)\))?')
    seeds = []
    for tag, literal, length in pattern.findall(source):
        content = c_string(literal)
        if length:
            content = content[:int(length)]
        seeds.append(bytes([tags[tag] if tag in tags else int(tag, 16)]) + content)
    return seeds


# --- Certificate messages ---------------------------------------------------------------------

def certificate_list_seeds():
    fixtures = os.path.join(ROOT, "tests", "data", "x509")
    verify = lambda name: read(os.path.join(fixtures, "verify", name + ".der"))  # noqa: E731
    singles = [read(p) for p in sorted(glob.glob(os.path.join(fixtures, "parse", "*.der")))]
    chains = [[verify("leaf"), verify("int")], [verify("leaf"), verify("int"), verify("root")],
              [verify("leaf_expired"), verify("int_expired")], [verify("self_signed")],
              [read(os.path.join(DATA, "leaf_rsa.der")), read(os.path.join(DATA, "intermediate.der"))],
              [read(os.path.join(DATA, "leaf_ecdsa.der")), read(os.path.join(DATA, "intermediate.der"))],
              []]
    return [m.certificate_body(chain) for chain in chains + [[d] for d in singles]]


# --- the ServerHello and the first flight -----------------------------------------------------

CLIENT_RANDOM = bytes(range(0x00, 0x20))
SERVER_RANDOM = bytes(range(0x20, 0x40))
RSA_FAMILY, ECDHE_RSA, ECDHE_ECDSA = range(3)


def server_hellos():
    hellos = []
    for version in VERSIONS:
        for extensions in (None, (), ("renegotiation_info",),
                           ("renegotiation_info", "status_request", "session_ticket", "sct", "ec_point_formats"),
                           ("alpn",), ("npn",), ("renegotiation_info_bad",)):
            block = None if extensions is None else m.extensions_block(extensions)
            hellos.append(m.server_hello_body(version, SERVER_RANDOM, b"", 0xC02F, 0, block))
    hellos.append(m.server_hello_body(TLS12, SERVER_RANDOM, bytes(32), 0x002F, 0, m.extensions_block(())))
    return hellos


def server_key_exchanges():
    """(selector, body): each version and family with its key, every group and signature hash."""
    keys = {"rsa": credential("rsa").key, "ecdsa": credential("ecdsa").key}
    out = []
    for v, version in enumerate(VERSIONS):
        for family, kind in ((ECDHE_RSA, "rsa"), (ECDHE_ECDSA, "ecdsa")):
            selector = v + 3 * family + 9 * (kind == "ecdsa")
            key = keys[kind]
            for group in (m.X25519, m.SECP256R1, m.SECP384R1, m.SECP521R1):
                # Every TLS 1.2 signature hash on one group; the others with SHA-256.
                hashes = ("sha256",) if group != m.SECP256R1 else ("sha1", "sha256", "sha384", "sha512")
                for hash_name in hashes if version == TLS12 else (None,):
                    params = m.ecdh_params(3, group, m.EphemeralKey(group).public)
                    signature = m.sign(key, CLIENT_RANDOM + SERVER_RANDOM + params, version, hash_name)
                    sigalg = b""
                    if version == TLS12:
                        code = {"sha1": 2, "sha256": 4, "sha384": 5, "sha512": 6}[hash_name] << 8
                        sigalg = m.u16(code | (1 if kind == "rsa" else 3))
                    out.append((selector, params + sigalg + m.vec16(signature)))
        out.append((v + 3 * RSA_FAMILY, m.ecdh_params(3, m.X25519, bytes(32)) + m.vec16(bytes(256))))
    return out


def message_seeds():
    seeds = [b"\x00" + body for body in server_hellos()]
    seeds += [b"\x01" + m.certificate_status_body(1, b"\x30\x03\x0a\x01\x00"),
              b"\x01" + m.certificate_status_body(2, b"other status")]
    for v, version in enumerate(VERSIONS):
        authorities = (cx509.load_der_x509_certificate(read(os.path.join(DATA, "intermediate.der")))
                       .subject.public_bytes(),)
        for auth in ((), authorities):
            seeds.append(b"\x02" + bytes([v]) +
                         m.certificate_request_body((1, 64), (0x0401, 0x0403), auth, version == TLS12))
    seeds += [b"\x03", b"\x04" + m.new_session_ticket_body(7200, b"opaque ticket"),
              b"\x04" + m.new_session_ticket_body(0, b"")]
    seeds += [b"\x05" + bytes([selector]) + body for selector, body in server_key_exchanges()]
    return seeds


# --- the record reader ------------------------------------------------------------------------

def suite_table():
    """The client's suite codes in the order of its table (the record fuzzer's byte 0)."""
    source = read(os.path.join(ROOT, "src", "tls", "suites.cpp")).decode()
    return [int(code, 16) for code in re.findall(r'\{0x([0-9A-Fa-f]{4}), "TLS_', source)]


def fixed_protection(version, suite):
    cut_iv = suite.aead or version == TLS10
    return rec.protection(version, suite, b"\x6d" * suite.mac_len, b"\x6b" * suite.key_len,
                          b"\x69" * suite.iv_len if cut_iv else b"")


def first_flight():
    chain = [read(os.path.join(DATA, "leaf_rsa.der")), read(os.path.join(DATA, "intermediate.der"))]
    return [m.handshake(m.SERVER_HELLO, m.server_hello_body(TLS12, SERVER_RANDOM, b"", 0xC02F, 0, None)),
            m.handshake(m.CERTIFICATE, m.certificate_body(chain)),
            m.handshake(m.SERVER_KEY_EXCHANGE, bytes(100)),
            m.handshake(m.SERVER_HELLO_DONE, b"")]


def record_stream(version, suite, shape):
    """The server's records: the first flight (one message a record, split or packed by shape),
    a warning alert, then ChangeCipherSpec and a protected Finished and close_notify. Returns the
    stream and the number of handshake messages read before the ChangeCipherSpec."""
    msgs = first_flight()
    out = b""
    if shape == "packed":
        out += rec.record(rec.HANDSHAKE, TLS10, b"".join(msgs[:1]))
        out += rec.record(rec.HANDSHAKE, version, b"".join(msgs[1:]))
    elif shape == "split":
        data = b"".join(msgs)
        out += rec.record(rec.HANDSHAKE, TLS10, data[:3])
        out += rec.record(rec.HANDSHAKE, TLS10, data[3:len(msgs[0])])
        rest = data[len(msgs[0]):]
        while rest:
            out += rec.record(rec.HANDSHAKE, version, rest[:500])
            rest = rest[500:]
    else:
        out += rec.record(rec.HANDSHAKE, TLS10, msgs[0])
        # Warnings are ignored, up to a limit.
        out += rec.record(rec.ALERT, version, b"\x01\x70") * (6 if shape == "warnings" else 1)
        out += b"".join(rec.record(rec.HANDSHAKE, version, msg) for msg in msgs[1:])
    count = len(msgs)
    if shape == "ticket":
        out += rec.record(rec.HANDSHAKE, version, m.handshake(m.NEW_SESSION_TICKET,
                                                              m.new_session_ticket_body(60, b"ticket")))
        count += 1
    out += rec.record(rec.CHANGE_CIPHER_SPEC, version, b"\x01")
    protection = fixed_protection(version, suite)
    finished = m.handshake(m.FINISHED, bytes(range(12)))
    out += rec.record(rec.HANDSHAKE, version, protection.seal(rec.HANDSHAKE, version, finished))
    out += rec.record(rec.ALERT, version, protection.seal(rec.ALERT, version, b"\x01\x00"))
    return out, count


def record_seeds():
    seeds = []
    for index, code in enumerate(suite_table()):
        suite = rec.SUITES.get(code)
        if suite is None:
            continue  # never offered: the fuzzer skips it
        for v, version in enumerate(VERSIONS):
            if suite.aead and version != TLS12:
                continue
            shapes = ("plain", "packed", "split", "ticket", "warnings") if code in (0xC02F, 0xC013) else ("plain",)
            for shape in shapes:
                stream, count = record_stream(version, suite, shape)
                plan = 1 << (15 - count)  # count handshake reads, the ChangeCipherSpec, the rest
                seeds.append(bytes([index, v]) + plan.to_bytes(2, "big") + stream)
    return seeds


# --- whole handshakes -------------------------------------------------------------------------

def handshake_scripts():
    """(credential kind, script) pairs."""
    scripts = []
    for version in VERSIONS:
        for kind in ("rsa", "ecdsa"):
            scripts.append((kind, normal_script(version)))
    for code, suite in rec.SUITES.items():
        kind = "ecdsa" if suite.kx == "ECDHE_ECDSA" else "rsa"
        for version in VERSIONS if not suite.aead else (TLS12,):
            scripts.append((kind, normal_script(version, code)))
    for group in (m.X25519, m.SECP256R1, m.SECP384R1, m.SECP521R1):
        scripts.append(("ecdsa", normal_script(TLS12, 0xC02B, group=group)))
    for sigalg in (0x0201, 0x0501, 0x0601):
        scripts.append(("rsa", normal_script(TLS12, 0xC02F, sigalg=sigalg)))
    for sigalg in (0x0203, 0x0503, 0x0603):
        scripts.append(("ecdsa", normal_script(TLS12, 0xC02B, sigalg=sigalg)))
    ocsp = b"\x30\x03\x0a\x01\x00"
    for version in (TLS10, TLS12):
        scripts += [("rsa", normal_script(version, status=ocsp)),
                    ("ecdsa", normal_script(version, request_certificate=True)),
                    ("rsa", normal_script(version, ticket=b"an opaque session ticket")),
                    ("ecdsa", normal_script(version, status=ocsp, request_certificate=True, ticket=b"t",
                                            extensions=("renegotiation_info", "sct", "ec_point_formats")))]
    scripts += [
        ("rsa", [ReadClientHello(), ServerHello(fragments=7), Certificate(fragments=100),
                 ServerKeyExchange(fragments=[1, 2, 3]), ServerHelloDone(fragments=1), ReadClientFlight(),
                 ChangeCipherSpec(), Finished(fragments=5)]),
        ("ecdsa", [ReadClientHello(), Packed(ServerHello(extensions=("renegotiation_info", "session_ticket")),
                                             Certificate(), ServerKeyExchange(),
                                             CertificateRequest(), ServerHelloDone()),
                   ReadClientFlight(), Packed(NewSessionTicket(), fragments=[3]), ChangeCipherSpec(),
                   Finished()]),
        ("rsa", [ReadClientHello(), ServerHello(), SendAlert(1, 112), Certificate(), ServerKeyExchange(),
                 SendAlert(1, 112), ServerHelloDone(), ReadClientFlight(), ChangeCipherSpec(), Finished()]),
        ("rsa", [ReadClientHello(), ServerHello(), Certificate(), ServerKeyExchange(), ServerHelloDone(),
                 ReadClientFlight(), ChangeCipherSpec(), Finished(wrong=True)]),
        ("rsa", [ReadClientHello(), ServerHello(), Certificate(), ServerKeyExchange(), ServerHelloDone(),
                 ReadClientFlight(), SendAlert(2, 40)]),
        ("rsa", [ReadClientHello(), ServerHello()] + [SendAlert(1, 112) for _ in range(6)]),
        ("rsa", [ReadClientHello(), ServerHello(extensions=("renegotiation_info_bad",))]),
        ("rsa", [ReadClientHello(), ServerHello(suite=0x002F), Certificate(), ServerKeyExchange(),
                 ServerHelloDone()]),
        ("ecdsa", [ReadClientHello(), ServerHello(suite=0x002F), Certificate(), ServerHelloDone(),
                   ReadClientFlight()]),
    ]
    return scripts


def handshake_seeds(recorder):
    seeds = []
    outcomes = {}
    out = os.path.join(SEEDS, "transcript.tmp")
    for kind, script in handshake_scripts():
        with ScriptedServer(script, credential=credential(kind), read_timeout=10) as srv:
            run = subprocess.run([recorder, f"127.0.0.1:{srv.port}", out], capture_output=True, timeout=60)
            srv.result()
        if run.returncode != 0:
            raise RuntimeError(f"record_transcript failed: {run.stderr.decode()}")
        outcome = run.stderr.decode().strip().splitlines()[-1]
        outcomes[outcome] = outcomes.get(outcome, 0) + 1
        seeds.append(read(out))
    os.remove(out)
    for outcome, n in sorted(outcomes.items()):
        print(f"  {n:3} x {outcome}")
    return seeds


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    write_corpus("time", time_seeds())
    write_corpus("certificate_list", certificate_list_seeds())
    write_corpus("messages", message_seeds())
    write_corpus("records", record_seeds())
    write_corpus("handshake", handshake_seeds(os.path.abspath(sys.argv[1])))


if __name__ == "__main__":
    main()
