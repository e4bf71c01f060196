#!/usr/bin/env bash
# The two FTP servers the benchmarks measure against besides pyftpdlib, for a
# machine where the benchmarks run as root (the tests never need them):
#   install       pure-ftpd from Debian (apt-get), and vsftpd's Debian package
#                 unpacked into /opt/ridola-bench/vsftpd: the two packages
#                 conflict (each provides ftp-server), and the benchmarks run
#                 the binary themselves. Then "services-off".
#   services-off  stops pure-ftpd, vsftpd and the inetd pure-ftpd pulls in,
#                 and keeps them from starting at boot: the benchmarks start
#                 their own servers on free loopback ports and stop them after.
#   status        which servers are there, and whether any runs.
# The benchmarks start the servers through bench/peers.sh (start_pure_ftpd,
# start_vsftpd) and skip them, saying so, where they are missing.
# Usage: bench/ftp_servers.sh install|services-off|status
set -euo pipefail
vsftpd_dir=/opt/ridola-bench/vsftpd
services=(pure-ftpd vsftpd openbsd-inetd)

need_root() { [ "$(id -u)" -eq 0 ] || { echo "ftp_servers.sh: $1 needs root" >&2; exit 1; }; }

services_off() {
  local service
  for service in "${services[@]}"; do
    if [ -d /run/systemd/system ] && command -v systemctl > /dev/null; then
      systemctl disable --now "$service" > /dev/null 2>&1 || true
    fi
    if [ -x "/etc/init.d/$service" ]; then
      "/etc/init.d/$service" stop > /dev/null 2>&1 || true
      update-rc.d "$service" disable > /dev/null 2>&1 || true
    fi
  done
}

case ${1:-status} in
  install)
    need_root install
    DEBIAN_FRONTEND=noninteractive apt-get install -y pure-ftpd
    if [ ! -x "$vsftpd_dir/usr/sbin/vsftpd" ] && [ ! -x /usr/sbin/vsftpd ]; then
      download=$(mktemp -d)
      (cd "$download" && apt-get download vsftpd)
      mkdir -p "$vsftpd_dir"
      dpkg-deb -x "$download"/vsftpd_*.deb "$vsftpd_dir"
      rm -rf "$download"
    fi
    services_off
    ;;
  services-off)
    need_root services-off
    services_off
    ;;
  status)
    for binary in /usr/sbin/pure-ftpd /usr/sbin/vsftpd "$vsftpd_dir/usr/sbin/vsftpd"; do
      [ -x "$binary" ] && echo "present: $binary"
    done
    pgrep -af 'pure-ftpd|vsftpd|inetd' || echo "none running"
    ;;
  *)
    echo "usage: $0 install|services-off|status" >&2
    exit 2
    ;;
esac
