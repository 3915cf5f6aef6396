"""The probe benchmark: vornaxel against `openssl s_client` and `gnutls-cli` doing the same
verifying TLS 1.2 probe of one loopback `openssl s_server`, and the machine's floor (vx_floor),
each run as a process of its own, the commands alternating run by run.

For each command: the median wall time, CPU time (user + sys) and peak resident memory over the
runs, and the instruction count of one run under callgrind. Two tables: the test root as the only
trust anchor, and the system store (copies of the default certificate bundle and hashed
directory with the test root added) to show that the probe's cost does not grow with the store.

Run through bench/run.sh, which builds the helpers first:
    /usr/bin/python3 bench/bench.py --build build/bench [--runs 30]
"""

import argparse
import os
import re
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests"))

from cryptography.hazmat.primitives import hashes, serialization  # noqa: E402
from cryptography.hazmat.primitives.asymmetric import ec, padding, rsa, x25519  # noqa: E402

from server.pki import TestPKI  # noqa: E402

HOST = "localhost"

# Each server runs one suite, group and signature scheme, so every client does the same
# handshake: ECDHE on x25519, AES-128-GCM, a SHA-256 signature by the leaf, no session ticket.
KINDS = {
    "RSA": {"key": "rsa", "cipher": "ECDHE-RSA-AES128-GCM-SHA256", "sigalgs": "RSA+SHA256"},
    "ECDSA": {"key": "p256", "cipher": "ECDHE-ECDSA-AES128-GCM-SHA256", "sigalgs": "ECDSA+SHA256"},
}

# What a successful run prints, per command.
SUCCESS = {
    "vornaxel": re.compile(rb"^\d+\n$"),
    "s_client": re.compile(rb"Verify return code: 0 \(ok\)"),
    "gnutls-cli": re.compile(rb"Status: The certificate is trusted"),
    "floor": re.compile(rb"^ok\n$"),
}


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def write_pem(path, certs):
    with open(path, "wb") as f:
        for c in certs:
            f.write(c.public_bytes(serialization.Encoding.PEM))


def field(data):
    return len(data).to_bytes(4, "big") + data


def floor_input(path, leaf, root):
    """The ready-made input of vx_floor: a server X25519 share, a ServerKeyExchange-like signed
    message with its signature by the leaf, and the leaf's to-be-signed part with the root's
    signature over it."""
    share = x25519.X25519PrivateKey.generate().public_key().public_bytes(
        serialization.Encoding.Raw, serialization.PublicFormat.Raw)
    params = os.urandom(64) + bytes([3, 0, 29, 32]) + share
    if isinstance(leaf.key, rsa.RSAPrivateKey):
        signature = leaf.key.sign(params, padding.PKCS1v15(), hashes.SHA256())
    else:
        signature = leaf.key.sign(params, ec.ECDSA(hashes.SHA256()))
    spki = serialization.Encoding.DER, serialization.PublicFormat.SubjectPublicKeyInfo
    with open(path, "wb") as f:
        f.write(field(share) + field(leaf.cert.public_key().public_bytes(*spki)) + field(params) +
                field(signature) + field(root.cert.public_key().public_bytes(*spki)) +
                field(leaf.cert.tbs_certificate_bytes) + field(leaf.cert.signature))


def openssl_dir():
    out = subprocess.run(["openssl", "version", "-d"], capture_output=True, text=True, check=True)
    return re.search(r'"(.*)"', out.stdout).group(1)


def system_store_copy(work, root_pem):
    """Copies of OpenSSL's default certificate file and hashed directory, each with the test
    root added; the machine's own store is left as it is."""
    base = openssl_dir()
    bundle = os.path.join(work, "system-bundle.pem")
    with open(bundle, "wb") as out:
        with open(os.path.join(base, "cert.pem"), "rb") as f:
            out.write(f.read())
        with open(root_pem, "rb") as f:
            out.write(f.read())
    directory = os.path.join(work, "system-certs")
    shutil.copytree(os.path.join(base, "certs"), directory, symlinks=True)
    shutil.copy(root_pem, os.path.join(directory, "vornaxel-bench-root.pem"))
    subprocess.run(["openssl", "rehash", directory], check=True, capture_output=True)
    roots = sum(1 for line in open(bundle, "rb") if line.startswith(b"-----BEGIN CERTIFICATE"))
    return bundle, directory, roots


class Server:
    """One `openssl s_server` for one kind of leaf, sending the leaf and the root."""

    def __init__(self, kind, leaf, root_pem):
        self.port = free_port()
        spec = KINDS[kind]
        self.proc = subprocess.Popen(
            ["openssl", "s_server", "-accept", str(self.port), "-cert", leaf.cert_file, "-key",
             leaf.key_file, "-cert_chain", root_pem, "-tls1_2", "-cipher", spec["cipher"],
             "-groups", "X25519", "-sigalgs", spec["sigalgs"], "-no_ticket", "-quiet"],
            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return
            except OSError:
                time.sleep(0.05)
        self.close()
        raise RuntimeError("openssl s_server did not start")

    def close(self):
        self.proc.kill()
        self.proc.wait()


def commands(build, kind, port, work, trust):
    """(name, argv, env) for each command of one table row group. trust: "root" or "system"."""
    vornaxel = os.path.join(build, "vornaxel")
    floor = [os.path.join(build, "bench", "vx_floor"), os.path.join(work, f"floor-{kind}.bin")]
    s_client = ["openssl", "s_client", "-connect", f"{HOST}:{port}", "-verify_return_error",
                "-servername", HOST]
    if trust["name"] == "root":
        s_client += ["-CAfile", trust["file"]]
    gnutls = ["gnutls-cli", "--x509cafile", trust["file"], "-p", str(port), HOST]
    env = dict(os.environ, SSL_CERT_FILE=trust["file"], SSL_CERT_DIR=trust["dir"])
    return [("vornaxel", [vornaxel, HOST, str(port)], env),
            ("gnutls-cli", [shutil.which("gnutls-cli")] + gnutls[1:], env),
            ("s_client", [shutil.which("openssl")] + s_client[1:], env),
            ("floor", floor, env)]


def measure_once(measure, name, argv, env, out_path):
    res = subprocess.run([measure, out_path] + argv, env=env, capture_output=True, check=True)
    wall, user, system, rss, status = (int(v) for v in res.stdout.split())
    with open(out_path, "rb") as f:
        output = f.read()
    if status != 0 or not SUCCESS[name].search(output):
        raise RuntimeError(f"{name} failed (status {status}): {output[-400:]!r}")
    return wall / 1e6, (user + system) / 1e6, rss / 1024


def instructions(name, argv, env, work):
    """Instructions executed by one run under callgrind (the run's whole process)."""
    log = os.path.join(work, "callgrind.log")
    res = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null",
                          f"--log-file={log}"] + argv, env=env, stdin=subprocess.DEVNULL,
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=300)
    with open(log, "rb") as f:
        found = re.search(rb"Collected : (\d+)", f.read())
    if res.returncode != 0 or not found or not SUCCESS[name].search(res.stdout):
        raise RuntimeError(f"{name} under callgrind failed: {res.stdout[-400:]!r}")
    return int(found.group(1))


def run_tables(measure, tables, runs, warmup, work, callgrind):
    """tables: {table: [(kind, [(name, argv, env)])]}. Every command of every table is run in
    turn, round after round, so that drifts of the machine spread evenly over all of them and
    the tables can be compared. Returns {table: {(kind, name): medians}}."""
    out_path = os.path.join(work, "output")
    schedule = [(table, kind, name, argv, env) for table, groups in tables.items()
                for kind, cmds in groups for name, argv, env in cmds]
    samples = {(table, kind, name): [] for table, kind, name, _, _ in schedule}
    for round_ in range(warmup + runs):
        for table, kind, name, argv, env in schedule:
            sample = measure_once(measure, name, argv, env, out_path)
            if round_ >= warmup:
                samples[(table, kind, name)].append(sample)
    rows = {table: {} for table in tables}
    for table, kind, name, argv, env in schedule:
        s = samples[(table, kind, name)]
        rows[table][(kind, name)] = {
            "wall": statistics.median(x[0] for x in s),
            "cpu": statistics.median(x[1] for x in s),
            "mem": statistics.median(x[2] for x in s),
            "ir": instructions(name, argv, env, work) if callgrind else None,
        }
    return rows


def ratio(a, b):
    return f"{a / b:.2f}" if b else "-"


def print_table(title, rows, kinds):
    print(f"\n{title}")
    head = (f"{'leaf':<6} {'command':<11} {'wall ms':>8} {'cpu ms':>7} {'peak MiB':>8} "
            f"{'instr (M)':>9} | {'vornaxel / this: wall':>21} {'cpu':>5} {'mem':>5} {'instr':>5}")
    print(head)
    print("-" * len(head))
    for kind in kinds:
        vx = rows[(kind, "vornaxel")]
        for name in ("vornaxel", "gnutls-cli", "s_client", "floor"):
            r = rows[(kind, name)]
            ir = f"{r['ir'] / 1e6:9.2f}" if r["ir"] else f"{'-':>9}"
            ratios = ""
            if name != "vornaxel":
                ir_ratio = ratio(vx["ir"], r["ir"]) if r["ir"] else "-"
                ratios = (f"{ratio(vx['wall'], r['wall']):>21} {ratio(vx['cpu'], r['cpu']):>5} "
                          f"{ratio(vx['mem'], r['mem']):>5} {ir_ratio:>5}")
            print(f"{kind:<6} {name:<11} {r['wall']:8.2f} {r['cpu']:7.2f} {r['mem']:8.2f} {ir} |"
                  f" {ratios}".rstrip())


def print_targets(single, system, kinds):
    print("\nTargets (vornaxel, medians)")
    for kind in kinds:
        vx = single[(kind, "vornaxel")]
        gn = single[(kind, "gnutls-cli")]
        fl = single[(kind, "floor")]
        sv = system[(kind, "vornaxel")] if system else None
        checks = [
            ("wall <= 0.5 x gnutls-cli", vx["wall"] <= 0.5 * gn["wall"], vx["wall"] / gn["wall"]),
            ("cpu <= 0.5 x gnutls-cli", vx["cpu"] <= 0.5 * gn["cpu"], vx["cpu"] / gn["cpu"]),
            ("wall <= 1.5 x floor", vx["wall"] <= 1.5 * fl["wall"], vx["wall"] / fl["wall"]),
            ("cpu <= 1.5 x floor", vx["cpu"] <= 1.5 * fl["cpu"], vx["cpu"] / fl["cpu"]),
            ("peak memory <= gnutls-cli", vx["mem"] <= gn["mem"], vx["mem"] / gn["mem"]),
        ]
        if sv:
            checks += [
                ("system-store wall within 5%", abs(sv["wall"] / vx["wall"] - 1) <= 0.05,
                 sv["wall"] / vx["wall"]),
                ("system-store cpu within 5%", abs(sv["cpu"] / vx["cpu"] - 1) <= 0.05,
                 sv["cpu"] / vx["cpu"]),
            ]
            if sv["ir"] and vx["ir"]:
                checks.append(("system-store instructions within 5%",
                               abs(sv["ir"] / vx["ir"] - 1) <= 0.05, sv["ir"] / vx["ir"]))
        for label, ok, value in checks:
            print(f"  {kind:<6} {label:<36} {value:6.2f}  {'met' if ok else 'MISSED'}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True, help="build directory with VX_BENCH=ON")
    parser.add_argument("--runs", type=int, default=30, help="measured runs per command (>= 20)")
    parser.add_argument("--warmup", type=int, default=3)
    parser.add_argument("--no-callgrind", action="store_true", help="skip the instruction counts")
    parser.add_argument("--no-system", action="store_true", help="skip the system-store table")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    measure = os.path.join(build, "bench", "vx_measure")

    work = tempfile.mkdtemp(prefix="vx-bench-")
    pki = TestPKI()
    servers = []
    try:
        root_pem = os.path.join(work, "root.pem")
        write_pem(root_pem, [pki.root.cert])
        empty = os.path.join(work, "empty-cert-dir")
        os.mkdir(empty)
        leaves = {}
        for kind, spec in KINDS.items():
            leaves[kind] = pki.leaf(kind.lower(), key=spec["key"], issuer=pki.root,
                                    dns=(HOST,), ips=("127.0.0.1", "::1"))
            floor_input(os.path.join(work, f"floor-{kind}.bin"), leaves[kind], pki.root)
        servers = {kind: Server(kind, leaves[kind], root_pem) for kind in KINDS}

        def groups(trust):
            return [(kind, commands(build, kind, servers[kind].port, work, trust))
                    for kind in KINDS]

        print(f"{args.runs} runs per command after {args.warmup} warm-up rounds, the commands of "
              f"both tables alternating run by run; {os.cpu_count()} CPUs; "
              f"{os.uname().release}")
        print("Each probe: TLS 1.2, ECDHE x25519, AES-128-GCM, SHA-256 signatures; the server "
              "sends leaf + root (P-256 root).")
        tables = {"single": groups({"name": "root", "file": root_pem, "dir": empty})}
        if not args.no_system:
            bundle, directory, roots = system_store_copy(work, root_pem)
            tables["system"] = groups({"name": "system", "file": bundle, "dir": directory})
        rows = run_tables(measure, tables, args.runs, args.warmup, work, not args.no_callgrind)
        single, system = rows["single"], rows.get("system")
        print_table("Table 1: the test root as the only trust anchor (SSL_CERT_FILE = root, "
                    "SSL_CERT_DIR = empty; gnutls-cli and s_client: the root as CA file)",
                    single, KINDS)
        if system:
            print_table(f"Table 2: the system store, {roots} roots with the test root added "
                        "(SSL_CERT_FILE = copy of the bundle, SSL_CERT_DIR = copy of the hashed "
                        "directory; s_client: default paths; gnutls-cli: the bundle as CA file)",
                        system, KINDS)
        print_targets(single, system, KINDS)
    finally:
        for s in (servers.values() if isinstance(servers, dict) else servers):
            s.close()
        pki.cleanup()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
