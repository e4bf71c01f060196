#!/usr/bin/env bash
# Builds the benchmarks (release, -DRIDOLA_BENCH=ON) and runs them:
#  - the hashes against zlib's crc32 and OpenSSL's libcrypto (MD5, SHA-1) in
#    the same run, twice: over a 1 MiB buffer that stays in the cache (as a
#    transfer hashes each piece right after reading it) and over a large
#    buffer fed from memory; printed with the ratio ours/peer of CPU time per
#    byte (below 1: ours is faster), as every benchmark here prints its ratios;
#  - reading and writing generated XML documents of 1 to 10 MB.
# Usage: bench/run_benchmarks.sh [MiB of the large buffer, default 256]
# Throughput is per CPU second, the median of 5 interleaved repetitions, so
# other work on a shared machine skews the ratios less.
set -euo pipefail
cd "$(dirname "$0")/.."
large_mib=${1:-256}
build=build/bench
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DRIDOLA_BENCH=ON >/dev/null
cmake --build "$build" -j 2 --target hash_bench xml_bench >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/ridola-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

for mib in 1 "$large_mib"; do
  RIDOLA_BENCH_MIB=$mib "$build/bench/hash_bench" --benchmark_format=json --benchmark_repetitions=5 \
    --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true \
    >"$work/hash-$mib.json" 2>/dev/null
  /usr/bin/python3 - "$work/hash-$mib.json" "$mib" <<'PY'
import json, sys
runs = {b["run_name"]: b for b in json.load(open(sys.argv[1]))["benchmarks"] if b.get("aggregate_name") == "median"}
where = "in the cache" if sys.argv[2] == "1" else "from memory"
print(f"Hashes over {sys.argv[2]} MiB {where}, 1 MiB pieces (MB/s = 10^6 bytes per CPU second, median of 5)")
def speed(name):
    return runs[name]["bytes_per_second"] / 1e6 if name in runs else None
rows = [("CRC-32", f"BM_Crc32/{level}", "BM_ZlibCrc32", "zlib crc32") for level in (3, 2, 1, 0)]
rows += [("MD5", "BM_Md5", "BM_OpenSslMd5", "OpenSSL MD5")]
rows += [("SHA-1", f"BM_Sha1/{level}", "BM_OpenSslSha1", "OpenSSL SHA-1") for level in (1, 0)]
rows += [("MD4", "BM_Md4", None, "")]
for hash_name, ours, peer, peer_name in rows:
    mine = speed(ours)
    if mine is None:
        continue  # a path this processor lacks
    path = runs[ours].get("label") or "portable"
    line = f"  {hash_name:6} {path:22} {mine:8.0f} MB/s"
    theirs = speed(peer) if peer else None
    if theirs:
        line += f"   {peer_name:14} {theirs:7.0f} MB/s   time ours/peer {theirs / mine:5.2f}"
    print(line)
PY
done

echo
echo "XML documents (the Big-O lines fit the times to N; RMS is the deviation from linear):"
"$build/bench/xml_bench" 2>/dev/null
