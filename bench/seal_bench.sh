#!/usr/bin/env bash
# The sealed copy's encode (zstd and age in one streaming pass, seal_bench)
# against `zstd -T2 | age -r` on the same backup-like file, in turns, per
# compression level: wall and CPU time as ratios ours/peer (below 1: ours
# better), peak memory, compression ratio. The first encode of each level is
# checked by opening it with `age -d | zstd -d` and comparing. Ours flushes
# its file to disk before naming it, so the peer's output is flushed too
# (`sync FILE`), and the disk is left quiet before every run.
# Usage: [rounds=N] seal_bench.sh BUILD_DIR [MiB]
set -euo pipefail
build=${1:?build directory configured with -DRIDOLA_BENCH=ON}
mib=${2:-1024}
work=$(mktemp -d /tmp/ridola_sealbench_XXXXXX)
source "$(dirname "$0")/peers.sh"
trap 'rm -rf "$work"' EXIT
backup="$work/RIDOLA_1234_maandag.BAK"
backup_like "$backup" "$mib"
age-keygen -o "$work/id.txt" 2> /dev/null
recipient=$(age-keygen -y "$work/id.txt")

# wall cpu peak_kib of a command, from /usr/bin/time (children included).
timed() {
  /usr/bin/time -f '%e %U %S %M' -o "$work/time" "$@" > /dev/null 2> "$work/err" || { cat "$work/err"; return 1; }
  awk '{ printf "%.2f %.2f %d\n", $1, $2 + $3, $4 }' "$work/time"
}

echo "file: ${mib} MiB backup-like, ${rounds:=3} rounds per level, ours and peer in turns (the machine is shared: compare within a round)"
printf '%-6s %-5s %8s %8s %10s %8s %8s %10s %9s %8s %8s\n' level round ours_s peer_s time_ratio ours_cpu peer_cpu cpu_ratio ours_MiB peer_MiB ratio
for level in snel sterk geen; do
  case $level in snel) z=3 ;; sterk) z=9 ;; geen) z=0 ;; esac
  for round in $(seq 1 "$rounds"); do
    out="$work/ours.BAK.age"
    sync
    read -r ow oc orest opeak oin oout < <("$build/bench/seal_bench" "$backup" "$out" "$level" "$recipient")
    sync
    if [ "$z" = 0 ]; then
      read -r pw pc pm < <(timed bash -c 'age -r "$1" -o "$2" "$3" && sync "$2"' _ "$recipient" "$work/peer.age" \
        "$backup")
    else
      read -r pw pc pm < <(timed bash -c 'zstd -q -"$1" -T2 -c "$4" | age -r "$2" -o "$3" && sync "$3"' _ "$z" \
        "$recipient" "$work/peer.age" "$backup")
    fi
    if [ "$round" = 1 ]; then
      if [ "$z" = 0 ]; then age -d -i "$work/id.txt" "$out" | cmp - "$backup"
      else age -d -i "$work/id.txt" "$out" | zstd -q -d -c | cmp - "$backup"; fi
    fi
    awk -v l=$level -v r=$round -v ow=$ow -v pw=$pw -v oc=$oc -v pc=$pc -v opeak=$opeak -v orest=$orest -v pm=$pm \
      -v oin=$oin -v oout=$oout 'BEGIN { printf "%-6s %-5s %8.2f %8.2f %10.2f %8.2f %8.2f %10.2f %9.1f %8.1f %8.2f\n",
        l, r, ow, pw, ow / pw, oc, pc, oc / pc, opeak / 1024, pm / 1024, oin / oout }'
    echo "        memory at rest $((orest / 1024)) MiB, peak $((opeak / 1024)) MiB (growth $(((opeak - orest) / 1024)) MiB); peer: largest process"
    rm -f "$out" "$work/peer.age"
  done
done
