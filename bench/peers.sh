# Sourced by the benchmark scripts: the servers they start on 127.0.0.1 with
# free ports, and the figures they share. The caller sets `work` (a folder of
# this run) first; every server started here is in `pids` until stop_peers,
# which the caller's exit trap runs.
peer_support=$(cd "$(dirname "${BASH_SOURCE[0]}")/../tests/support" && pwd)
pids=()

stop_peers() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  pids=()
}

free_port() { /usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

wait_for_port() {  # port: until it takes a connection, 10 s at most
  for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return; sleep 0.1; done
}

# Run here, not in a subshell ($(...)), or the server outlives the run.
start_pyftpdlib() {  # root folder, more options of ftp_peer.py; sets port
  /usr/bin/python3 "$peer_support/ftp_peer.py" "$@" > "$work/pyftpdlib.port" &
  pids+=($!)
  for _ in $(seq 100); do [ -s "$work/pyftpdlib.port" ] && break; sleep 0.1; done
  port=$(cat "$work/pyftpdlib.port")
}

pure_ftpd_usable() { [ -x /usr/sbin/pure-ftpd ] && [ "$(id -u)" -eq 0 ]; }

start_pure_ftpd() {  # root folder, more options of pure-ftpd; sets port. User "user", password "secret".
  # One virtual user mapped to "nobody", in a user database of this run only.
  chown nobody:nogroup "$1"
  printf 'secret\nsecret\n' | pure-pw useradd user -u nobody -g nogroup -d "$1" -f "$work/pure.passwd" > /dev/null
  pure-pw mkdb "$work/pure.pdb" -f "$work/pure.passwd"
  port=$(free_port)
  /usr/sbin/pure-ftpd -S "127.0.0.1,$port" -l "puredb:$work/pure.pdb" -E -H -f none "${@:2}" > "$work/pure.log" 2>&1 &
  pids+=($!)
  wait_for_port "$port"
}

vsftpd_binary() {  # Debian's, installed or unpacked by bench/ftp_servers.sh install
  local binary
  for binary in /usr/sbin/vsftpd /opt/ridola-bench/vsftpd/usr/sbin/vsftpd; do
    [ -x "$binary" ] && { echo "$binary"; return; }
  done
}

vsftpd_usable() { [ -n "$(vsftpd_binary)" ] && [ "$(id -u)" -eq 0 ]; }

# Anonymous logins (any password) into `root`, as a system account made for
# this run (vsftpd serves an anonymous login from its account's home, and
# refuses a home that account may write): remove_vsftpd_account removes it.
vsftpd_account=ridolabench
start_vsftpd() {  # root folder, more lines of vsftpd.conf; sets port
  id "$vsftpd_account" > /dev/null 2>&1 ||
    useradd --system --no-create-home --home-dir "$1" --shell /usr/sbin/nologin "$vsftpd_account"
  usermod --home "$1" "$vsftpd_account" > /dev/null 2>&1  # "no changes" when it is the same
  port=$(free_port)
  mkdir -p "$work/vsftpd.empty"
  cat > "$work/vsftpd.conf" <<CONF
listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port=$port
background=NO
anonymous_enable=YES
local_enable=NO
write_enable=NO
ftp_username=$vsftpd_account
no_anon_password=YES
secure_chroot_dir=$work/vsftpd.empty
xferlog_enable=NO
seccomp_sandbox=NO
pasv_enable=YES
pasv_address=127.0.0.1
$(printf '%s\n' "${@:2}")
CONF
  "$(vsftpd_binary)" "$work/vsftpd.conf" > "$work/vsftpd.log" 2>&1 &
  pids+=($!)
  wait_for_port "$port"
}

remove_vsftpd_account() {
  if id "$vsftpd_account" > /dev/null 2>&1; then userdel "$vsftpd_account" 2> /dev/null || true; fi
}

# nginx serving `root` on 127.0.0.1:port until its first answer; the further
# directives go into the http block and the server block.
start_nginx() {  # port root listen-options http-directives server-directives
  chmod 755 "$work"  # nginx workers may run as another user
  cat > "$work/nginx.conf" <<CONF
daemon off;
worker_processes 1;
pid $work/nginx.pid;
error_log $work/error.log;
$( [ "$(id -u)" -eq 0 ] && echo "user root;" )
events { worker_connections 64; }
http {
  access_log off;
  $4
  client_body_temp_path $work/body; proxy_temp_path $work/proxy; fastcgi_temp_path $work/fastcgi;
  uwsgi_temp_path $work/uwsgi; scgi_temp_path $work/scgi;
  server { listen 127.0.0.1:$1 $3; root $2; $5 }
}
CONF
  /usr/sbin/nginx -p "$work" -e "$work/error.log" -c "$work/nginx.conf" &
  pids+=($!)
  local scheme=http
  [ "$3" = ssl ] && scheme=https
  for _ in $(seq 100); do curl -s -o /dev/null "$scheme://127.0.0.1:$1/" && break; sleep 0.05; done
}

backup_like() {  # path MiB: a file that looks like a database backup (bench/backup_like.py)
  /usr/bin/python3 "$(dirname "${BASH_SOURCE[0]}")/backup_like.py" "$1" "$2"
}

seconds() {  # /usr/bin/time's h:mm:ss or m:ss.ss as seconds
  echo "$1" | awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; print s }'
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
