"""Makes the micro-benchmarks' data (bench/data): a test root valid for ten years, an RSA and an
ECDSA leaf under it, and one recorded handshake of the fixed client with `openssl s_server` for
each leaf, as the probe benchmark runs it (TLS 1.2, ECDHE x25519, AES-128-GCM).

    /usr/bin/python3 bench/make_transcripts.py --build build/bench
"""

import argparse
import datetime
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import bench  # noqa: E402
from cryptography.hazmat.primitives import serialization  # noqa: E402

TEN_YEARS = datetime.timedelta(days=3650)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True, help="build directory with VX_BENCH=ON")
    args = parser.parse_args()
    recorder = os.path.join(os.path.abspath(args.build), "bench", "vx_record_handshake")
    data = os.path.join(HERE, "data")
    os.makedirs(data, exist_ok=True)

    pki = bench.TestPKI()
    try:
        root = pki.ca("vornaxel bench root", not_after=TEN_YEARS)
        root_pem = os.path.join(data, "root.pem")
        bench.write_pem(root_pem, [root.cert])
        empty = tempfile.mkdtemp(prefix="vx-bench-certs-")
        env = dict(os.environ, SSL_CERT_FILE=root_pem, SSL_CERT_DIR=empty)
        for kind, spec in bench.KINDS.items():
            leaf = pki.leaf(kind.lower(), key=spec["key"], issuer=root, dns=(bench.HOST,),
                            ips=("127.0.0.1", "::1"), not_after=TEN_YEARS)
            with open(os.path.join(data, f"leaf-{kind.lower()}.der"), "wb") as f:
                f.write(leaf.cert.public_bytes(serialization.Encoding.DER))
            server = bench.Server(kind, leaf, root_pem)
            try:
                subprocess.run([recorder, str(server.port),
                                os.path.join(data, f"handshake-{kind.lower()}.bin")],
                               env=env, check=True)
            finally:
                server.close()
        os.rmdir(empty)
    finally:
        pki.cleanup()


if __name__ == "__main__":
    main()
