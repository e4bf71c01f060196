#!/usr/bin/env bash
# The TLS clients against curl over loopback, in the same run and to the same
# servers, with a certificate authority and a server certificate for
# 127.0.0.1 made here (trusted through SSL_CERT_FILE, and CURL_CA_BUNDLE for curl):
#   FTPS  upload and download of a file that looks like a database backup (default 1 GiB) to pure-ftpd
#         with TLS (AUTH TLS, PROT P), ftp_bench with explicit TLS against
#         curl --ssl-reqd. pure-ftpd and not pyftpdlib: pyftpdlib's TLS handler
#         resets a data connection whose handshake starts before the transfer
#         command, which curl does (it then takes the STOR's 150 for the answer
#         to a PASV: "Bad PASV/EPSV response"). Needs the Debian package
#         pure-ftpd and root (its virtual user maps to "nobody").
#   https download of the same size from nginx, http_bench against curl
# Reports per case the medians of transfer time and CPU time and the ratios
# ours/curl of time and CPU (below 1: ours costs less). Every download is
# written to a file and compared with the source.
# Usage: [rounds=N] bench/tls_bench.sh BUILD_DIR [MiB]
set -euo pipefail
build=${1:?build directory configured with -DRIDOLA_BENCH=ON}
mib=${2:-1024}
rounds=${rounds:-3}
if [ ! -x /usr/sbin/pure-ftpd ] || [ "$(id -u)" -ne 0 ]; then
  echo "tls_bench: needs the Debian package pure-ftpd (apt-get install pure-ftpd) and root" >&2
  exit 2
fi
bench_dir=/dev/shm
[ -d "$bench_dir" ] && [ -w "$bench_dir" ] || bench_dir=/tmp
work=$(mktemp -d "$bench_dir/ridola_tlsbench_XXXXXX")
source "$(dirname "$0")/peers.sh"
trap 'stop_peers; rm -rf "$work"' EXIT

# The authority and the server's certificate.
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Bench CA" \
  -keyout "$work/ca.key" -out "$work/ca.pem" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj "/CN=127.0.0.1" -keyout "$work/server.key" -out "$work/server.csr" 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1\n' > "$work/san.ext"
openssl x509 -req -in "$work/server.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" -CAcreateserial -days 2 \
  -extfile "$work/san.ext" -out "$work/server.pem" 2>/dev/null
chmod 644 "$work/server.key"
export SSL_CERT_FILE="$work/ca.pem" CURL_CA_BUNDLE="$work/ca.pem"

mkdir "$work/root" "$work/www"
backup_like "$work/local.bin" "$mib"
cp "$work/local.bin" "$work/www/big.bin"
chmod 644 "$work/www/big.bin"

# pure-ftpd with TLS offered.
start_pure_ftpd "$work/root" -Y 1 -2 "$work/server.pem,$work/server.key"
ftp_port=$port

https_port=$(free_port)
start_nginx "$https_port" "$work/www" ssl "" "ssl_certificate $work/server.pem; ssl_certificate_key $work/server.key;"
https_url="https://127.0.0.1:$https_port/big.bin"
curl -sS -o /dev/null "$https_url"  # warm-up, not counted

# label kind command...: kind "ours-ftp" reads the transfer time ftp_bench prints,
# "curl-ftp" the one curl's -w prints (total less pre-transfer), so the servers'
# login time (pure-ftpd checks a password for seconds on a busy machine) counts
# for neither; "whole" takes the wall time.
measure() {
  /usr/bin/time -v "${@:3}" > "$work/out" 2> "$work/time"
  local wall cpu
  case "$2" in
    ours-ftp) wall=$(awk '/transfer/ { print $(NF - 1) }' "$work/out") ;;
    curl-ftp) wall=$(awk '{ print $2 - $1 }' "$work/out") ;;
    *) wall=$(seconds "$(grep 'Elapsed (wall' "$work/time" | awk '{print $NF}')") ;;
  esac
  cpu=$(awk -F': ' '/User time|System time/ { c += $2 } END { print c }' "$work/time")
  printf '%-14s %7.2f s  cpu %6.2f s\n' "$1" "$wall" "$cpu"
  echo "$1 $wall $cpu" >> "$work/results"
}

ftp_url="ftp://user:secret@127.0.0.1:$ftp_port"
curl_times='%{time_pretransfer} %{time_total}\n'
: > "$work/results"
echo "== ${mib} MiB, $rounds rounds, FTPS to pure-ftpd on $ftp_port, https from nginx on $https_port"
for round in $(seq "$rounds"); do
  measure "ours ftps-up" ours-ftp "$build/bench/ftp_bench" up 127.0.0.1 "$ftp_port" user secret "$work/local.bin" ours.bin tls
  measure "curl ftps-up" curl-ftp curl -sS --ssl-reqd --ftp-pasv -w "$curl_times" -T "$work/local.bin" "$ftp_url/curl.bin"
  cmp "$work/root/ours.bin" "$work/local.bin" && cmp "$work/root/curl.bin" "$work/local.bin"
  measure "ours ftps-down" ours-ftp "$build/bench/ftp_bench" down 127.0.0.1 "$ftp_port" user secret "$work/down.bin" ours.bin tls
  cmp "$work/down.bin" "$work/local.bin"; rm -f "$work/down.bin"
  measure "curl ftps-down" curl-ftp curl -sS --ssl-reqd --ftp-pasv -w "$curl_times" -o "$work/down.bin" "$ftp_url/curl.bin"
  cmp "$work/down.bin" "$work/local.bin"; rm -f "$work/down.bin"
  measure "ours https" whole "$build/bench/http_bench" download "$https_url" "$work/down.bin"
  cmp "$work/down.bin" "$work/local.bin"; rm -f "$work/down.bin"
  measure "curl https" whole curl -sS -o "$work/down.bin" "$https_url"
  cmp "$work/down.bin" "$work/local.bin"; rm -f "$work/down.bin"
done
gib=$(echo "scale=6; $mib / 1024" | bc)
for case in ftps-up ftps-down https; do
  ow=$(awk -v l="ours $case" '$1" "$2 == l { print $3 }' "$work/results" | median)
  oc=$(awk -v l="ours $case" '$1" "$2 == l { print $4 }' "$work/results" | median)
  cw=$(awk -v l="curl $case" '$1" "$2 == l { print $3 }' "$work/results" | median)
  cc=$(awk -v l="curl $case" '$1" "$2 == l { print $4 }' "$work/results" | median)
  awk -v d="$case" -v mib="$mib" -v gib="$gib" -v ow="$ow" -v oc="$oc" -v cw="$cw" -v cc="$cc" 'BEGIN {
    printf "%-9s ours %7.1f MiB/s %5.2f s CPU/GiB | curl %7.1f MiB/s %5.2f s CPU/GiB | ours/curl time %.2f, CPU %.2f\n",
      d, mib / ow, oc / gib, mib / cw, cc / gib, ow / cw, oc / cc }'
done
