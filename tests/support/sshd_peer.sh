#!/usr/bin/env bash
# OpenSSH's sshd for tests and benchmarks, as the user who runs it: a host key,
# a client key pair and a user with a password, all made here in FOLDER, and
# the server on 127.0.0.1 at a free port. Prints the port, then becomes the
# server (its log in FOLDER/sshd.log); SIGTERM ends it.
#
# The user is the caller's own account (root or not), with PASSWORD as its
# password. sshd checks a password against the account database, which only
# root may read and tests must not touch: nss_wrapper shows sshd a database of
# this folder instead, holding that one account (and sshd's own, which a
# server run by root drops to). Keys need no such help.
#
# Files in FOLDER: host_key(.pub), client_key(.pub), authorized_keys,
# sshd_config, passwd, group, sshd.log.
# Usage: sshd_peer.sh FOLDER PASSWORD [PORT] [extra sshd_config lines...]
set -euo pipefail
dir=${1:?folder}
password=${2:?password}
port=${3:-}
[ -n "$port" ] || port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

[ -f "$dir/host_key" ] || ssh-keygen -q -t ed25519 -N '' -C ridola-test-host -f "$dir/host_key"
[ -f "$dir/client_key" ] || ssh-keygen -q -t ed25519 -N '' -C ridola-test-client -f "$dir/client_key"
cp "$dir/client_key.pub" "$dir/authorized_keys"

user=$(id -un)
hash=$(printf '%s' "$password" | openssl passwd -6 -stdin)
{
  printf '%s:%s:%s:%s::%s:/bin/sh\n' "$user" "$hash" "$(id -u)" "$(id -g)" "$dir"
  [ "$(id -u)" -ne 0 ] || getent passwd sshd
} > "$dir/passwd"
{
  printf '%s:x:%s:\n' "$(id -gn)" "$(id -g)"
  [ "$(id -u)" -ne 0 ] || getent group "$(getent passwd sshd | cut -d: -f4)"
} > "$dir/group"

# sshd started by root separates its privileges into this empty folder.
if [ "$(id -u)" -eq 0 ]; then mkdir -p /run/sshd && chmod 755 /run/sshd; fi

# sshd takes the first value of a keyword: the caller's lines come first.
{
  for line in "${@:4}"; do echo "$line"; done
  echo "ListenAddress 127.0.0.1:$port"
  echo "HostKey $dir/host_key"
  echo "PidFile none"
  echo "AuthorizedKeysFile $dir/authorized_keys"
  echo "UsePAM no"
  echo "StrictModes no"
  echo "PermitRootLogin yes"
  echo "PasswordAuthentication yes"
  echo "KbdInteractiveAuthentication no"
  echo "UseDNS no"
  echo "Subsystem sftp internal-sftp"
  echo "LogLevel VERBOSE"
} > "$dir/sshd_config"

echo "$port"
exec env LD_PRELOAD=libnss_wrapper.so NSS_WRAPPER_PASSWD="$dir/passwd" NSS_WRAPPER_GROUP="$dir/group" \
  /usr/sbin/sshd -D -e -f "$dir/sshd_config" 2> "$dir/sshd.log"
