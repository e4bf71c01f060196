#!/usr/bin/env bash
# Uploads and downloads a sparse file (default 1 GiB) over loopback to a
# pyftpdlib server, once with ftp_bench and once with curl, reporting wall
# time, CPU time and peak memory of each client.
# Usage: [rounds=N] ftp_bench.sh BUILD_DIR [MiB]
set -euo pipefail
build=${1:?build directory configured with -DRIDOLA_BENCH=ON}
mib=${2:-1024}
work=$(mktemp -d /tmp/ridola_ftpbench_XXXXXX)
server_pid=
cleanup() { [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
mkdir "$work/root"
truncate -s "${mib}M" "$work/local.bin"
cat "$work/local.bin" > /dev/null  # the first read of a sparse file fills the page cache: not the client's cost
/usr/bin/python3 - "$work/root" > "$work/port" <<'PY' &
import logging, sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer
logging.disable(logging.CRITICAL)
a = DummyAuthorizer(); a.add_user("user", "secret", sys.argv[1], perm="elradfmwMT")
FTPHandler.authorizer = a
s = FTPServer(("127.0.0.1", 0), FTPHandler)
print(s.socket.getsockname()[1], flush=True)
s.serve_forever(timeout=0.5)
PY
server_pid=$!
for _ in $(seq 50); do [ -s "$work/port" ] && break; sleep 0.1; done
port=$(cat "$work/port")
measure() {  # label command...
  /usr/bin/time -v "${@:2}" > /dev/null 2> "$work/time"
  local wall user sys rss
  wall=$(grep 'Elapsed (wall' "$work/time" | awk '{print $NF}')
  user=$(grep 'User time' "$work/time" | awk '{print $NF}')
  sys=$(grep 'System time' "$work/time" | awk '{print $NF}')
  rss=$(grep 'Maximum resident' "$work/time" | awk '{print $NF}')
  printf '%-10s wall %8s  cpu %6.2f s  peak %6d KiB\n' "$1" "$wall" "$(echo "$user + $sys" | bc)" "$rss"
}
url="ftp://user:secret@127.0.0.1:$port"
echo "file: ${mib} MiB, ${rounds:=3} rounds, alternating clients (the machine is shared: compare medians)"
for round in $(seq "$rounds"); do
  measure "ours up" "$build/bench/ftp_bench" up 127.0.0.1 "$port" user secret "$work/local.bin" ours.bin
  measure "curl up" curl -sS --ftp-pasv -T "$work/local.bin" "$url/curl.bin"
  measure "ours down" "$build/bench/ftp_bench" down 127.0.0.1 "$port" user secret "$work/down_ours.bin" ours.bin
  measure "curl down" curl -sS --ftp-pasv -o "$work/down_curl.bin" "$url/curl.bin"
  cmp "$work/down_ours.bin" "$work/local.bin" && cmp "$work/down_curl.bin" "$work/local.bin" && echo "downloads verified"
  rm -f "$work/down_ours.bin" "$work/down_curl.bin"
done
