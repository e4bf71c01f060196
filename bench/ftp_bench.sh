#!/usr/bin/env bash
# Uploads and downloads a file that looks like a database backup (default 1 GiB) over loopback, in turns
# with ftp_bench (the FTP client) and with curl, to two servers started here on
# 127.0.0.1 with free ports: pyftpdlib and pure-ftpd (skipped when not
# installed or not run as root, which its virtual users need). Reports wall
# time, CPU time and peak memory of each client, then per server and direction
# the medians and the ratios ours/curl of time, CPU and memory (below 1: ours
# costs less). The files live in memory (/dev/shm,
# or $bench_dir): on a disk-backed folder the server's close of each rewritten
# upload waits for the disk, a second and more that lands on either client.
# Usage: [rounds=N] [servers="pyftpdlib pure-ftpd"] [bench_dir=DIR] ftp_bench.sh BUILD_DIR [MiB]
set -euo pipefail
build=${1:?build directory configured with -DRIDOLA_BENCH=ON}
mib=${2:-1024}
rounds=${rounds:-3}
servers=${servers:-pyftpdlib pure-ftpd}
bench_dir=${bench_dir:-/dev/shm}
[ -d "$bench_dir" ] && [ -w "$bench_dir" ] || bench_dir=/tmp
work=$(mktemp -d "$bench_dir/ridola_ftpbench_XXXXXX")
source "$(dirname "$0")/peers.sh"
trap 'stop_peers; rm -rf "$work"' EXIT
backup_like "$work/local.bin" "$mib"  # written here, so in the page cache: not the client's cost

measure() {  # label command...
  /usr/bin/time -v "${@:2}" > /dev/null 2> "$work/time"
  local wall user sys rss cpu
  wall=$(seconds "$(grep 'Elapsed (wall' "$work/time" | awk '{print $NF}')")
  user=$(grep 'User time' "$work/time" | awk '{print $NF}')
  sys=$(grep 'System time' "$work/time" | awk '{print $NF}')
  rss=$(grep 'Maximum resident' "$work/time" | awk '{print $NF}')
  cpu=$(echo "$user + $sys" | bc)
  printf '%-10s wall %7.2f s  cpu %6.2f s  peak %6d KiB\n' "$1" "$wall" "$cpu" "$rss"
  echo "$1 $wall $cpu $rss" >> "$work/results"
}

summary() {  # server
  local gib direction
  gib=$(echo "scale=6; $mib / 1024" | bc)
  printf '%s medians over %d rounds (%s MiB):\n' "$1" "$rounds" "$mib"
  for direction in up down; do
    local ow oc cw cc orss crss
    ow=$(awk -v l="ours $direction" '$1" "$2 == l { print $3 }' "$work/results" | median)
    oc=$(awk -v l="ours $direction" '$1" "$2 == l { print $4 }' "$work/results" | median)
    orss=$(awk -v l="ours $direction" '$1" "$2 == l { print $5 }' "$work/results" | median)
    cw=$(awk -v l="curl $direction" '$1" "$2 == l { print $3 }' "$work/results" | median)
    cc=$(awk -v l="curl $direction" '$1" "$2 == l { print $4 }' "$work/results" | median)
    crss=$(awk -v l="curl $direction" '$1" "$2 == l { print $5 }' "$work/results" | median)
    awk -v d="$direction" -v mib="$mib" -v gib="$gib" -v ow="$ow" -v oc="$oc" -v cw="$cw" -v cc="$cc" \
        -v orss="$orss" -v crss="$crss" 'BEGIN {
      printf "  %-4s ours %7.1f MiB/s  %5.2f s CPU/GiB  %6.1f MiB peak | curl %7.1f MiB/s  %5.2f s CPU/GiB  %6.1f MiB peak | ours/curl time %.2f, CPU %.2f, peak %.2f\n",
        d, mib / ow, oc / gib, orss / 1024, mib / cw, cc / gib, crss / 1024, ow / cw, oc / cc, orss / crss }'
  done
}

for server in $servers; do
  if [ "$server" = pure-ftpd ] && ! pure_ftpd_usable; then
    echo "pure-ftpd: skipped (needs the Debian package pure-ftpd and root for its virtual user)"
    continue
  fi
  root="$work/root-$server"
  mkdir "$root"
  : > "$work/results"
  if [ "$server" = pure-ftpd ]; then start_pure_ftpd "$root"; else start_pyftpdlib "$root" --sendfile; fi
  url="ftp://user:secret@127.0.0.1:$port"
  echo "== $server on port $port: ${mib} MiB, $rounds rounds, alternating clients (the machine is shared: compare medians)"
  for round in $(seq "$rounds"); do
    measure "ours up" "$build/bench/ftp_bench" up 127.0.0.1 "$port" user secret "$work/local.bin" ours.bin
    measure "curl up" curl -sS --ftp-pasv -T "$work/local.bin" "$url/curl.bin"
    cmp "$root/ours.bin" "$work/local.bin" && cmp "$root/curl.bin" "$work/local.bin" && echo "uploads verified"
    measure "ours down" "$build/bench/ftp_bench" down 127.0.0.1 "$port" user secret "$work/down_ours.bin" ours.bin
    measure "curl down" curl -sS --ftp-pasv -o "$work/down_curl.bin" "$url/curl.bin"
    cmp "$work/down_ours.bin" "$work/local.bin" && cmp "$work/down_curl.bin" "$work/local.bin" && echo "downloads verified"
    rm -f "$work/down_ours.bin" "$work/down_curl.bin"
  done
  summary "$server"
  stop_peers
  rm -rf "$root"
done
