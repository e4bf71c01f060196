#!/usr/bin/env bash
# From a written backup to a proven remote copy over an office uplink: the
# delivery of a backup-like file through a proxy that passes MBIT Mbit/s each
# way, raw (the .BAK as it is) against compressed ("Snel", "Sterk"), in turns
# to the same pyftpdlib. The compressed rounds include the encode and its
# proof; every round ends with the server's copy compared with the backup.
# Usage: [rounds=N] sealed_link_bench.sh BUILD_DIR [MiB] [MBIT]
set -euo pipefail
build=${1:?build directory configured with -DRIDOLA_BENCH=ON}
mib=${2:-256}
mbit=${3:-100}
work=$(mktemp -d /tmp/ridola_sealedlink_XXXXXX)
source "$(dirname "$0")/peers.sh"
trap 'stop_peers; rm -rf "$work"' EXIT
mkdir -p "$work/ftp" "$work/backup"
backup="$work/backup/RIDOLA_1234_maandag.BAK"
backup_like "$backup" "$mib"
start_pyftpdlib "$work/ftp" --sendfile --poll 0.02

run() {  # compressie: wall seconds of the delivery, and what was sent
  rm -rf "${work:?}/ftp/"*
  RIDOLA_BENCH_LINK_MBIT=$mbit RIDOLA_BENCH_COMPRESSIE=$1 \
    "$build/bench/delivery_bench" "127.0.0.1:$port" user secret "$backup" "$work/ftp" > "$work/out" 2>&1 ||
    { cat "$work/out"; return 1; }
  local wall sent
  wall=$(sed -nE 's/^delivery.*wall ([0-9.]+) s.*/\1/p' "$work/out")
  sent=$(sed -nE 's/^sent: ([0-9.]+) MiB/\1/p' "$work/out")
  echo "$wall ${sent:-$mib}"
}
echo "file: ${mib} MiB backup-like, link ${mbit} Mbit/s, ${rounds:=2} rounds (ratio below 1: the compressed copy is proven sooner)"
for round in $(seq "$rounds"); do
  read -r raw_wall raw_sent <<< "$(run 0)"
  for level in 1 2; do
    read -r wall sent <<< "$(run $level)"
    printf 'round %d, compressie %d: %6.2f s, %5.0f MiB sent; raw %6.2f s, %5.0f MiB; time compressed/raw %s\n' \
      "$round" "$level" "$wall" "$sent" "$raw_wall" "$raw_sent" "$(echo "scale=2; $wall / $raw_wall" | bc)"
  done
done
