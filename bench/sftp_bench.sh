#!/usr/bin/env bash
# Uploads and downloads a file that looks like a database backup (default
# 1 GiB) over SFTP to OpenSSH's sshd on 127.0.0.1 (tests/support/sshd_peer.sh),
# in turns with each client: the program's own (sftp_bench ours), the two SSH
# libraries straight (sftp_bench libssh2, sftp_bench libssh when built with
# it), curl sftp:// and OpenSSH's sftp in batch mode, once with the cipher it
# picks itself and once (sftpctr) held to the cipher and MAC that libssh2 1.10
# and so curl and ours end up with (aes128-ctr, hmac-sha2-256). Every client
# logs in with the same Ed25519 key. Reports wall time, CPU time (sftp's
# includes the ssh process it runs), peak memory and the server's CPU time
# (sshd's session, which on this 2-core machine competes with the client for
# the cores) of each, then per direction the medians and the ratios
# client/curl, client/sftp and client/sftpctr (below 1: the client costs
# less), and the cipher each one's session used (sshd's log).
# The files live in memory (/dev/shm, or $bench_dir), so the disk is no one's
# cost.
# With delay_ms=N the clients connect through bench/sftp_bench_delay.py, which
# holds each direction N ms (a round trip of 2N ms, as to a datacenter over
# the internet), and the server's CPU includes nothing of the proxy's.
# Usage: [rounds=N] [clients="ours libssh2 libssh curl sftp sftpctr"] [bench_dir=DIR] [delay_ms=N]
#        sftp_bench.sh BUILD_DIR [MiB]
set -euo pipefail
build=${1:?build directory configured with -DRIDOLA_BENCH=ON}
mib=${2:-1024}
rounds=${rounds:-3}
clients=${clients:-ours libssh2 libssh curl sftp sftpctr}
bench_dir=${bench_dir:-/dev/shm}
[ -d "$bench_dir" ] && [ -w "$bench_dir" ] || bench_dir=/tmp
work=$(mktemp -d "$bench_dir/ridola_sftpbench_XXXXXX")
chmod 755 "$work"
source "$(dirname "$0")/peers.sh"
trap 'stop_peers; rm -rf "$work"' EXIT

mkdir "$work/ssh" "$work/root"
bash "$peer_support/sshd_peer.sh" "$work/ssh" secret "" "LogLevel DEBUG1" > "$work/sshd.port" &
pids+=($!)
sshd_pid=$!  # the script becomes the listening sshd, which reaps each session
for _ in $(seq 100); do [ -s "$work/sshd.port" ] && break; sleep 0.1; done
port=$(cat "$work/sshd.port")
wait_for_port "$port"
if [ -n "${delay_ms:-}" ]; then
  /usr/bin/python3 "$(dirname "$0")/sftp_bench_delay.py" "$port" "$delay_ms" > "$work/delay.port" &
  pids+=($!)
  for _ in $(seq 100); do [ -s "$work/delay.port" ] && break; sleep 0.1; done
  port=$(cat "$work/delay.port")
  wait_for_port "$port"
fi
user=$(id -un)
key="$work/ssh/client_key"
backup_like "$work/local.bin" "$mib"  # written here, so in the page cache: not the client's cost

run_client() {  # client direction local remote
  local remote="$work/root/$4"
  case $1 in
    curl)
      if [ "$2" = up ]; then
        curl -sS --key "$key" --pubkey "$key.pub" -k -u "$user:" -T "$3" "sftp://127.0.0.1:$port$remote"
      else
        curl -sS --key "$key" --pubkey "$key.pub" -k -u "$user:" -o "$3" "sftp://127.0.0.1:$port$remote"
      fi ;;
    sftp | sftpctr)
      local verb=put cipher=()
      [ "$2" = down ] && verb=get
      [ "$1" = sftpctr ] && cipher=(-c aes128-ctr -o MACs=hmac-sha2-256)
      if [ "$verb" = put ]; then echo "put $3 $remote" > "$work/batch"; else echo "get $remote $3" > "$work/batch"; fi
      sftp -q -b "$work/batch" -i "$key" -P "$port" -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null \
        -o BatchMode=yes "${cipher[@]}" "$user@127.0.0.1" ;;
    *) "$build/bench/sftp_bench" "$1" "$2" 127.0.0.1 "$port" "$user" "$key" "$3" "$remote" ;;
  esac
}

# CPU seconds of the sessions the listening sshd has reaped so far.
server_cpu() { awk -v hz="$(getconf CLK_TCK)" '{ print ($16 + $17) / hz }' "/proc/$sshd_pid/stat"; }

measure() {  # client direction local remote
  local lines before server_before
  before=$(wc -l < "$work/ssh/sshd.log")
  server_before=$(server_cpu)
  /usr/bin/time -v bash -c "$(declare -f run_client); work=$work port=$port user=$user key=$key build=$build; run_client $*" \
    > /dev/null 2> "$work/time" || { echo "$1 $2 failed:"; cat "$work/time"; exit 1; }
  # The session's process ends just after the client; its CPU counts once it
  # is reaped.
  for _ in $(seq 100); do pgrep -P "$sshd_pid" > /dev/null || break; sleep 0.05; done
  local wall user_s sys rss cpu cipher server
  wall=$(seconds "$(grep 'Elapsed (wall' "$work/time" | awk '{print $NF}')")
  user_s=$(grep 'User time' "$work/time" | awk '{print $NF}')
  sys=$(grep 'System time' "$work/time" | awk '{print $NF}')
  rss=$(grep 'Maximum resident' "$work/time" | awk '{print $NF}')
  cpu=$(echo "$user_s + $sys" | bc)
  cipher=$(tail -n +"$((before + 1))" "$work/ssh/sshd.log" | grep -m1 'kex: client->server cipher' |
    sed 's/.*cipher: \([^ ]*\).*/\1/' || true)
  server=$(echo "$(server_cpu) - $server_before" | bc)
  printf '%-8s %-4s wall %7.2f s  cpu %6.2f s  peak %7d KiB  server cpu %6.2f s  %s\n' "$1" "$2" "$wall" "$cpu" \
    "$rss" "$server" "$cipher"
  echo "$1 $2 $wall $cpu $rss $server" >> "$work/results"
}

: > "$work/results"
available=()
for c in $clients; do
  if [ "$c" = libssh ] && ! { "$build/bench/sftp_bench" 2>&1 || true; } | grep -qw libssh; then
    echo "libssh: skipped (sftp_bench built without it; install libssh-dev and reconfigure)"
    continue
  fi
  available+=("$c")
done
echo "== sshd on port $port${delay_ms:+ (through a proxy holding each direction $delay_ms ms)}: ${mib} MiB, $rounds rounds, clients in turn (the machine is shared: compare medians)"
for round in $(seq "$rounds"); do
  for c in "${available[@]}"; do
    measure "$c" up "$work/local.bin" "$c.bin"
    cmp "$work/root/$c.bin" "$work/local.bin" || { echo "$c: upload differs"; exit 1; }
    measure "$c" down "$work/down.bin" "$c.bin"
    cmp "$work/down.bin" "$work/local.bin" || { echo "$c: download differs"; exit 1; }
    rm -f "$work/down.bin" "$work/root/$c.bin"
  done
done

gib=$(echo "scale=6; $mib / 1024" | bc)
printf 'Medians over %d rounds (%s MiB); ratios client/curl, client/sftp and client/sftpctr (below 1: less time, CPU or memory)\n' \
  "$rounds" "$mib"
for direction in up down; do
  for c in "${available[@]}"; do
    for peer in curl sftp sftpctr; do
      for field in 3 4 5; do
        eval "v_${peer}_$field=\$(awk -v c=$peer -v d=$direction '\$1 == c && \$2 == d { print \$$field }' \"$work/results\" | median)"
      done
    done
    w=$(awk -v c="$c" -v d=$direction '$1 == c && $2 == d { print $3 }' "$work/results" | median)
    u=$(awk -v c="$c" -v d=$direction '$1 == c && $2 == d { print $4 }' "$work/results" | median)
    r=$(awk -v c="$c" -v d=$direction '$1 == c && $2 == d { print $5 }' "$work/results" | median)
    v=$(awk -v c="$c" -v d=$direction '$1 == c && $2 == d { print $6 }' "$work/results" | median)
    awk -v c="$c" -v d="$direction" -v mib="$mib" -v gib="$gib" -v w="$w" -v u="$u" -v r="$r" -v v="$v" \
      -v cw="${v_curl_3:-0}" -v cu="${v_curl_4:-0}" -v cr="${v_curl_5:-0}" \
      -v sw="${v_sftp_3:-0}" -v su="${v_sftp_4:-0}" -v sr="${v_sftp_5:-0}" \
      -v tw="${v_sftpctr_3:-0}" -v tu="${v_sftpctr_4:-0}" -v tr="${v_sftpctr_5:-0}" 'BEGIN {
      printf "  %-4s %-8s %7.1f MiB/s  %5.2f s CPU/GiB  %7.1f MiB peak  server %5.2f s CPU/GiB", d, c, mib / w,
        u / gib, r / 1024, v / gib
      if (cw > 0) printf " | /curl time %.2f CPU %.2f peak %.2f", w / cw, u / cu, r / cr
      if (sw > 0) printf " | /sftp time %.2f CPU %.2f peak %.2f", w / sw, u / su, r / sr
      if (tw > 0) printf " | /sftpctr time %.2f CPU %.2f peak %.2f", w / tw, u / tu, r / tr
      printf "\n" }'
  done
done
