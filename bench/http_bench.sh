#!/usr/bin/env bash
# Downloads a 1 GiB file that looks like a database backup from nginx over
# loopback with the update HTTP client and with curl, in turns, each into a
# file that is then compared with the source, and reports throughput, CPU time
# per GiB and peak memory of both, with the ratios ours/curl of time, CPU and
# memory (below 1: ours costs less). The files live in memory (/dev/shm).
#   [build=DIR] [mib=N] bench/http_bench.sh [rounds]     (default 3 rounds of 1024 MiB;
#   without build=, the benchmarks are built in build/bench)
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-3}
mib=${mib:-1024}
if [ -z "${build:-}" ]; then
  build=build/bench
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DRIDOLA_BENCH=ON >/dev/null
  cmake --build "$build" -j2 --target http_bench >/dev/null 2>&1
fi

bench_dir=/dev/shm
[ -d "$bench_dir" ] && [ -w "$bench_dir" ] || bench_dir=/tmp
work=$(mktemp -d "$bench_dir/ridola-http-bench-XXXXXX")
source bench/peers.sh
trap 'stop_peers; rm -rf "$work"' EXIT

mkdir -p "$work/www"
backup_like "$work/www/big.bin" "$mib"
chmod 644 "$work/www/big.bin"
port=$(free_port)
start_nginx "$port" "$work/www" "" "sendfile on;" ""
url="http://127.0.0.1:$port/big.bin"
# Warm-up, not counted: the first read of the file fills the page cache.
curl -s -o /dev/null "$url"

# One run under /usr/bin/time -v: wall seconds, CPU seconds, peak kB.
measure() {
  /usr/bin/time -v "$@" 2>"$work/time.txt" >/dev/null
  awk -F': ' '
    /Elapsed \(wall clock\)/ { n = split($2, p, ":"); wall = (n == 3) ? p[1]*3600 + p[2]*60 + p[3] : p[1]*60 + p[2] }
    /User time/ { cpu += $2 } /System time/ { cpu += $2 }
    /Maximum resident set size/ { rss = $2 }
    END { printf "%.3f %.3f %d\n", wall, cpu, rss }' "$work/time.txt"
}

echo "round tool seconds MiB/s cpu_s_per_GiB peak_MiB"
: > "$work/results.txt"
for round in $(seq "$rounds"); do
  # Alternate who goes first, so that neither always follows the other.
  order="ours curl"; [ $((round % 2)) -eq 0 ] && order="curl ours"
  for tool in $order; do
    if [ "$tool" = ours ]; then
      read -r wall cpu rss < <(measure "$build/bench/http_bench" download "$url" "$work/down.bin")
    else
      read -r wall cpu rss < <(measure curl -s -o "$work/down.bin" "$url")
    fi
    cmp "$work/down.bin" "$work/www/big.bin" || { echo "$tool: downloaded file differs" >&2; exit 1; }
    rm -f "$work/down.bin"
    echo "$round $tool $wall $cpu $rss" >> "$work/results.txt"
    awk -v r="$round" -v t="$tool" -v w="$wall" -v c="$cpu" -v m="$rss" -v mib="$mib" \
      'BEGIN { printf "%s %s %.2f %.0f %.3f %.1f\n", r, t, w, mib/w, c*1024/mib, m/1024 }'
  done
done
awk -v mib="$mib" '
  { wall[$2] += $3; cpu[$2] += $4; if ($5 > rss[$2]) rss[$2] = $5; n[$2]++ }
  END {
    for (t in n) printf "%s: mean %.0f MiB/s, %.3f CPU s per GiB, peak %.1f MiB\n", t, mib*n[t]/wall[t], cpu[t]/n[t]*1024/mib, rss[t]/1024
    printf "ratios ours/curl (below 1: ours costs less): time %.2f, CPU %.2f, peak memory %.2f\n",
      wall["ours"]/wall["curl"], cpu["ours"]/cpu["curl"], rss["ours"]/rss["curl"]
  }' "$work/results.txt"
