#!/usr/bin/env bash
# Builds the benchmarks (release, -DRIDOLA_BENCH=ON) and runs them:
#  - the hashes over a 1 GiB file, in the same run as coreutils md5sum and
#    sha1sum and zlib's CRC-32 through Python, printed as ratios;
#  - reading and writing generated XML documents of 1 to 10 MB.
# Usage: bench/run_benchmarks.sh [size in MiB, default 1024]
# Times are CPU seconds (user + system) of each tool, so other work on a
# shared machine does not skew the ratios; wall-clock ratios are shown too.
set -euo pipefail
cd "$(dirname "$0")/.."
size_mib=${1:-1024}
build=build/bench
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DRIDOLA_BENCH=ON >/dev/null
cmake --build "$build" -j 2 --target hash_bench xml_bench >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/ridola-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
data=$work/data.bin
head -c $((size_mib << 20)) /dev/urandom >"$data"
cat "$data" >/dev/null  # into the page cache, for every tool alike

# Prints "<cpu seconds> <wall seconds>" of a command.
measure() {
  /usr/bin/time -f "%U %S %e" -o "$work/time" "$@" >/dev/null
  awk '{ printf "%.3f %.3f\n", $1 + $2, $3 }' "$work/time"
}

md5=$(measure md5sum "$data")
sha1=$(measure sha1sum "$data")
zcrc=$(measure /usr/bin/python3 -c '
import sys, zlib
crc = 0
with open(sys.argv[1], "rb") as f:
    while chunk := f.read(1 << 20):
        crc = zlib.crc32(chunk, crc)
' "$data")

RIDOLA_BENCH_FILE=$data "$build/bench/hash_bench" --benchmark_format=json >"$work/hash.json" 2>/dev/null
/usr/bin/python3 - "$work/hash.json" "$size_mib" "$md5" "$sha1" "$zcrc" <<'PY'
import json, sys
results = {b["name"].split("/")[0]: b for b in json.load(open(sys.argv[1]))["benchmarks"]}
mib = int(sys.argv[2])
size = mib << 20
peers = {"BM_Md5": ("md5sum", sys.argv[3]), "BM_Sha1": ("sha1sum", sys.argv[4]), "BM_Crc32": ("zlib.crc32", sys.argv[5])}
print(f"Hashes over {mib} MiB (CPU seconds; MB/s = 10^6 bytes per CPU second)")
for name in ("BM_Crc32", "BM_Md4", "BM_Md5", "BM_Sha1"):
    r = results[name]
    scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1}[r["time_unit"]]
    cpu, wall = r["cpu_time"] * scale, r["real_time"] * scale
    line = f"  {name[3:]:6} {cpu:7.3f} s  {size / cpu / 1e6:8.0f} MB/s"
    if name in peers:
        peer, figures = peers[name]
        pcpu, pwall = map(float, figures.split())
        line += f"   {peer:10} {pcpu:7.3f} s  ratio {pcpu / cpu:5.2f}x (wall {pwall / wall:5.2f}x)"
    print(line)
PY

echo
echo "XML documents (the Big-O lines fit the times to N; RMS is the deviation from linear):"
"$build/bench/xml_bench" 2>/dev/null
