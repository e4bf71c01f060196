#!/usr/bin/env bash
# What proving a delivered copy costs (bench/proof_bench.cpp): a random file
# (default 1 GiB) delivered to pyftpdlib on loopback, plainly, hashed, read
# back, compared by the server's hash, and cut three times through the test
# proxy. Files live in /dev/shm, so the disk does not time the servers.
# Usage: [rounds=N] proof_bench.sh BUILD_DIR [MiB]
set -euo pipefail
build=${1:?build directory configured with -DRIDOLA_BENCH=ON}
mib=${2:-1024}
work=$(mktemp -d /dev/shm/ridola_proofbench_XXXXXX)
trap 'rm -rf "$work"' EXIT
head -c "${mib}M" /dev/urandom > "$work/RIDOLA_1234_maandag.BAK"
TMPDIR=$work "$build/bench/proof_bench" "$work/RIDOLA_1234_maandag.BAK" "${rounds:-2}"
