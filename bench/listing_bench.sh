#!/usr/bin/env bash
# Lists one folder of ENTRIES empty files named like backups (default
# 1,000,000) through the program's datacenter transport (listing_bench) and
# with curl, in turns: over FTP from pyftpdlib (ftp-mlsd: MLSD, ftp-list:
# LIST with --classic), from pure-ftpd by MLSD (pure-mlsd) and from vsftpd by
# LIST (vsftpd-list), from a server that has the listing ready and sends it
# in one piece (at-once: bench/listing_at_once.py, the clients' own pace),
# and over SFTP from OpenSSH's sshd (tests/support/sshd_peer.sh). curl
# lists by MLSD (-X MLSD) where the program does, so both move the same
# bytes.
# Reports for each: entries, wall time, CPU time and peak memory of the whole
# process (/usr/bin/time), the program's own peak over rest an entry, and the
# medians and the ratios program/curl.
# pure-ftpd and vsftpd need root (a virtual user, a system account made for
# the run and removed after it) and the packages bench/ftp_servers.sh
# installs; without them their cases are skipped, saying so.
# The folder lives in memory (/dev/shm, or $bench_dir): a disk would make
# the servers' reading of a million names the figure.
# Usage: [rounds=N] [protocols="ftp-mlsd ftp-list pure-mlsd vsftpd-list at-once sftp"] [bench_dir=DIR]
#        listing_bench.sh BUILD_DIR [ENTRIES]
set -euo pipefail
build=${1:?build directory configured with -DRIDOLA_BENCH=ON}
entries=${2:-1000000}
rounds=${rounds:-3}
protocols=${protocols:-ftp-mlsd ftp-list pure-mlsd vsftpd-list at-once sftp}
bench_dir=${bench_dir:-/dev/shm}
[ -d "$bench_dir" ] && [ -w "$bench_dir" ] || bench_dir=/tmp
work=$(mktemp -d "$bench_dir/ridola_listbench_XXXXXX")
chmod 755 "$work"
source "$(dirname "$0")/peers.sh"
trap 'stop_peers; [ "$(id -u)" -ne 0 ] || remove_vsftpd_account; rm -rf "$work"' EXIT

mkdir -p "$work/root/list" "$work/ssh"
/usr/bin/python3 - "$work/root/list" "$entries" <<'PY'
import os, sys
folder, count = sys.argv[1], int(sys.argv[2])
for i in range(count):
    os.close(os.open(f"{folder}/RIDOLA_{i:07d}_maandag.BAK", os.O_CREAT | os.O_WRONLY, 0o644))
PY

measure() {  # label command...: prints "label wall cpu maxrss_kib [program's line]"
  local label=$1
  shift
  /usr/bin/time -v "$@" > "$work/out" 2> "$work/time" || { echo "$label failed:"; cat "$work/time"; exit 1; }
  local wall user_s sys rss
  wall=$(seconds "$(grep 'Elapsed (wall clock)' "$work/time" | awk '{print $NF}')")
  user_s=$(grep 'User time' "$work/time" | awk '{print $NF}')
  sys=$(grep 'System time' "$work/time" | awk '{print $NF}')
  rss=$(grep 'Maximum resident' "$work/time" | awk '{print $NF}')
  echo "$label $wall $(echo "$user_s + $sys" | bc) $rss $(head -c 200 "$work/out" | head -1 | cut -c1-80)"
}

for protocol in $protocols; do
  case $protocol in
    ftp-mlsd | ftp-list)
      options=()
      [ "$protocol" = ftp-list ] && options=(--classic)
      rm -f "$work/pyftpdlib.port"  # the last server's port is no answer
      start_pyftpdlib "$work/root" "${options[@]}"
      ours=("$build/bench/listing_bench" ftp 127.0.0.1 "$port" user secret /list)
      theirs=(curl -sS --max-time 600 "ftp://user:secret@127.0.0.1:$port/list/" -o "$work/curl.list")
      [ "$protocol" = ftp-mlsd ] && theirs+=(-X MLSD)
      ;;
    pure-mlsd)
      if ! pure_ftpd_usable; then
        echo "pure-mlsd: skipped (needs root and pure-ftpd: bench/ftp_servers.sh install)"
        continue
      fi
      # Its listings stop at 10,000 names unless told otherwise.
      start_pure_ftpd "$work/root" -L "$((entries + 10)):8"
      ours=("$build/bench/listing_bench" ftp 127.0.0.1 "$port" user secret /list)
      theirs=(curl -sS --max-time 600 -X MLSD "ftp://user:secret@127.0.0.1:$port/list/" -o "$work/curl.list")
      ;;
    vsftpd-list)
      if ! vsftpd_usable; then
        echo "vsftpd-list: skipped (needs root and vsftpd: bench/ftp_servers.sh install)"
        continue
      fi
      start_vsftpd "$work/root"
      ours=("$build/bench/listing_bench" ftp 127.0.0.1 "$port" anonymous bench@ /list)
      theirs=(curl -sS --max-time 600 "ftp://127.0.0.1:$port/list/" -o "$work/curl.list")
      ;;
    at-once)
      # The listing ready before the LIST and sent in one piece: the
      # clients' own pace, without a server's build of the listing.
      /usr/bin/python3 "$(dirname "$0")/listing_at_once.py" "$work/root/list" > "$work/at_once.port" &
      pids+=($!)
      for _ in $(seq 600); do [ -s "$work/at_once.port" ] && break; sleep 0.1; done
      port=$(cat "$work/at_once.port")
      ours=("$build/bench/listing_bench" ftp 127.0.0.1 "$port" user secret /list)
      theirs=(curl -sS --max-time 600 "ftp://user:secret@127.0.0.1:$port/list/" -o "$work/curl.list")
      ;;
    sftp)
      bash "$peer_support/sshd_peer.sh" "$work/ssh" secret "" > "$work/sshd.port" &
      pids+=($!)
      for _ in $(seq 100); do [ -s "$work/sshd.port" ] && break; sleep 0.1; done
      port=$(cat "$work/sshd.port")
      wait_for_port "$port"
      key="$work/ssh/client_key"
      ours=("$build/bench/listing_bench" sftp 127.0.0.1 "$port" "$(id -un)" "$key" "$work/root/list")
      theirs=(curl -sS --max-time 600 --key "$key" --pubkey "$key.pub" -k -u "$(id -un):"
        "sftp://127.0.0.1:$port$work/root/list/" -o "$work/curl.list")
      ;;
  esac
  echo "# $protocol, $entries entries: client wall_s cpu_s maxrss_KiB [entries wall cpu rest_KiB peak_KiB B/entry]"
  : > "$work/results"
  # One listing first, not counted: the first of a new folder found the
  # server's caches cold and took up to half a second more, always the
  # program's, which went first. The two then take turns at going first.
  "${theirs[@]}" > /dev/null 2>&1 || true
  for round in $(seq "$rounds"); do
    if [ $((round % 2)) -eq 1 ]; then
      measure ours "${ours[@]}" | tee -a "$work/results"
      measure curl "${theirs[@]}" | tee -a "$work/results"
    else
      measure curl "${theirs[@]}" | tee -a "$work/results"
      measure ours "${ours[@]}" | tee -a "$work/results"
    fi
    echo "curl listed $(wc -l < "$work/curl.list") lines"
  done
  for client in ours curl; do
    for field in 2 3 4; do
      grep "^$client " "$work/results" | awk -v f=$field '{print $f}' | median > "$work/$client.$field"
    done
  done
  echo "$protocol medians: ours wall $(cat "$work/ours.2") s, cpu $(cat "$work/ours.3") s, peak $(cat "$work/ours.4") KiB;" \
    "curl wall $(cat "$work/curl.2") s, cpu $(cat "$work/curl.3") s, peak $(cat "$work/curl.4") KiB"
  echo "$protocol ratios ours/curl: wall $(echo "scale=2; $(cat "$work/ours.2") / $(cat "$work/curl.2")" | bc)," \
    "cpu $(echo "scale=2; $(cat "$work/ours.3") / $(cat "$work/curl.3")" | bc)," \
    "peak $(echo "scale=2; $(cat "$work/ours.4") / $(cat "$work/curl.4")" | bc)"
  stop_peers
done
