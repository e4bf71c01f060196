#!/usr/bin/env bash
# What proving a delivered copy costs (bench/proof_bench.cpp): a file that looks
# like a database backup
# (default 1 GiB) delivered to pyftpdlib on loopback, plainly, hashed, read
# back, compared by the server's hash, and cut three times through the test
# proxy. Files live in /dev/shm, so the disk does not time the servers.
# Usage: [rounds=N] proof_bench.sh BUILD_DIR [MiB]
set -euo pipefail
build=${1:?build directory configured with -DRIDOLA_BENCH=ON}
mib=${2:-1024}
work=$(mktemp -d /dev/shm/ridola_proofbench_XXXXXX)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 "$(dirname "$0")/backup_like.py" "$work/RIDOLA_1234_maandag.BAK" "$mib"
TMPDIR=$work "$build/bench/proof_bench" "$work/RIDOLA_1234_maandag.BAK" "${rounds:-2}"
