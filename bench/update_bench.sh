#!/usr/bin/env bash
# The update as the user meets it, under a virtual X display:
#  1. CPU time of a 1 GiB update download from nginx over loopback with the
#     download dialog on screen, against the same download without the dialog
#     and against curl, in turns (the dialog may cost at most 10 % over bare);
#  2. time from pressing "Download en installeer" until the new version's
#     window is on screen, for a 20 MB release.
#   bench/update_bench.sh [rounds]     (default 3)
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-3}
build=${RIDOLA_BENCH_BUILD:-build/bench}  # a build folder configured with -DRIDOLA_BENCH=ON
if [ -z "${RIDOLA_BENCH_IN_X:-}" ]; then
  [ -n "${RIDOLA_BENCH_BUILD:-}" ] || cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DRIDOLA_BENCH=ON >/dev/null
  cmake --build "$build" -j2 --target update_window_bench RidolaBackup RidolaUpdater >/dev/null
  exec env RIDOLA_BENCH_IN_X=1 xvfb-run -a -s "-screen 0 1280x800x24" "$0" "$@"
fi
export QT_QPA_PLATFORM=xcb

work=$(mktemp -d /tmp/ridola-update-bench-XXXXXX)
source bench/peers.sh
trap 'stop_peers; rm -rf "$work"' EXIT
mkdir -p "$work/www" "$work/dl"
truncate -s 1G "$work/www/big.bin"
chmod 644 "$work/www/big.bin"
port=$(free_port)
start_nginx "$port" "$work/www" "" "sendfile on; types { text/plain txt; application/octet-stream bin gz; }" ""
url="http://127.0.0.1:$port/big.bin"
curl -s -o /dev/null "$url"  # warm-up: the page cache

bench="$build/bench/update_window_bench"
curl_cpu() {
  /usr/bin/time -f "%U %S %e" curl -s -o "$work/dl/curl.bin" "$url" 2>"$work/time.txt"
  rm -f "$work/dl/curl.bin"
  awk '{ printf "%.3f %.3f\n", $1 + $2, $3 }' "$work/time.txt"
}
echo "== 1 GiB download, CPU seconds (wall seconds); all write the file to disk"
echo "round dialog bare curl"
: > "$work/cpu.txt"
for round in $(seq "$rounds"); do
  d=$(TMPDIR="$work/dl" "$bench" download dialog "$url")
  b=$(TMPDIR="$work/dl" "$bench" download bare "$url")
  c=$(curl_cpu)
  echo "$round ${d% *} (${d#* }) ${b% *} (${b#* }) ${c% *} (${c#* })"
  echo "${d% *} ${b% *} ${c% *}" >> "$work/cpu.txt"
done
awk '{ d += $1; b += $2; c += $3 } END {
  printf "mean CPU: dialog %.3f s, bare %.3f s, curl %.3f s; dialog/bare %.3f, dialog/curl %.3f, bare/curl %.3f\n",
         d/NR, b/NR, c/NR, d/b, d/c, b/c }' "$work/cpu.txt"

echo "== hand-over of a 20 MB release: press to new window on screen"
times=()
for round in $(seq "$rounds"); do
  rm -rf "$work/www/liveupdate" "$work/www/release.tar.gz"
  out=$("$bench" handover "$work/www/" "http://127.0.0.1:$port" "$build/app/RidolaBackup" "$build/app/RidolaUpdater")
  echo "round $round: ${out% *} ms (archive ${out#* } bytes)"
  times+=("${out% *}")
done
sorted=($(printf '%s\n' "${times[@]}" | sort -n))
echo "median ${sorted[$(( ${#sorted[@]} / 2 ))]} ms over $rounds rounds"
