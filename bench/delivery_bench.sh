#!/usr/bin/env bash
# The delivery of a backup file (default 1 GiB) through the window's code
# against `curl -T` of the same file to the same FTP server, in turns, over
# loopback: pyftpdlib, and pure-ftpd when it is installed.
# Usage: [rounds=N] delivery_bench.sh BUILD_DIR [MiB]
set -euo pipefail
build=${1:?build directory configured with -DRIDOLA_BENCH=ON}
mib=${2:-1024}
work=$(mktemp -d /tmp/ridola_deliverybench_XXXXXX)
source "$(dirname "$0")/peers.sh"
trap 'stop_peers; rm -rf "$work"' EXIT
mkdir -p "$work/py" "$work/pure" "$work/backup"
backup="$work/backup/RIDOLA_1234_maandag.BAK"
backup_like "$backup" "$mib"

start_pyftpdlib "$work/py" --sendfile --poll 0.02
servers=("pyftpdlib:127.0.0.1:$port:user:secret:$work/py")

if pure_ftpd_usable; then
  start_pure_ftpd "$work/pure"
  servers+=("pure-ftpd:127.0.0.1:$port:user:secret:$work/pure")
else
  echo "pure-ftpd: skipped (needs the Debian package pure-ftpd and root for its virtual user)"
fi

wall() {  # seconds of a command's wall time, from /usr/bin/time
  /usr/bin/time -f '%e %U %S' -o "$work/time" "$@" > "$work/out" 2>&1 || { cat "$work/out"; return 1; }
  awk '{printf "%.2f %.2f", $1, $2 + $3}' "$work/time"
}
echo "file: ${mib} MiB, ${rounds:=3} rounds per server, alternating (the machine is shared: compare within a round)"
for entry in "${servers[@]}"; do
  IFS=: read -r name host port user pass root <<< "$entry"
  for round in $(seq "$rounds"); do
    rm -f "$root"/*
    wall "$build/bench/delivery_bench" "$host:$port" "$user" "$pass" "$backup" "$root" > /dev/null
    # The delivery's own times, without the program's start.
    read -r ours_wall ours_cpu <<< "$(sed -nE 's/^delivery.*wall ([0-9.]+) s.*cpu ([0-9.]+) s/\1 \2/p' "$work/out")"
    details=$(grep -E 'memory|stall' "$work/out" | tr '\n' ' ')
    read -r curl_wall curl_cpu <<< "$(wall curl -sS --ftp-pasv -T "$backup" "ftp://$user:$pass@$host:$port/curl.bin")"
    ratio=$(echo "scale=2; $ours_wall / $curl_wall" | bc)
    printf '%-9s round %d: delivery %6.2f s (cpu %5.2f), curl %6.2f s (cpu %5.2f), time ours/curl %s; %s\n' \
      "$name" "$round" "$ours_wall" "$ours_cpu" "$curl_wall" "$curl_cpu" "$ratio" "$details"
  done
done
