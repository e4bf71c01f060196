#!/usr/bin/env bash
# The run command's demonstration (ridola_demo): its servers answer on the
# ports it prints, the program's settings point at them, the update site
# offers the next version with the right checksum, and Ctrl+C ends the
# program (settings saved) and the servers.
# Usage: first_run_test.sh BUILD_DIR
set -euo pipefail
build=$1
support="$build/tests/support"
work=$(mktemp -d /tmp/ridola_first_run_XXXXXX)
demo=
cleanup() {
  [ -z "$demo" ] || kill -KILL "$demo" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; cat "$work/demo.log" >&2 || true; exit 1; }
wait_for() {
  local deadline=$((SECONDS + $1)); shift
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.05
  done
}

next=$(cat "$support/demo-release.version")
QT_QPA_PLATFORM=offscreen "$support/ridola_demo" "$work/demo" "$build/app/RidolaBackup" "$build/app/RidolaUpdater" \
  "$support/demo-release.tar.gz" "$next" > "$work/demo.log" 2>&1 &
demo=$!
printed() { grep -q '^Program folder' "$work/demo.log" 2>/dev/null; }
wait_for 60 printed || fail "the demonstration did not start"
port_of() { sed -nE "s/^  $1 +(127\.0\.0\.1[:,]|http:\/\/127\.0\.0\.1:)([0-9]+).*/\2/p" "$work/demo.log"; }
sql=$(port_of "SQL Server stand-in"); ftp=$(port_of "FTP \(pyftpdlib\)"); smtp=$(port_of "mail sink \(aiosmtpd\)")
http=$(port_of "update site")
[ -n "$sql" ] && [ -n "$ftp" ] && [ -n "$smtp" ] && [ -n "$http" ] || fail "ports not printed"

program="$work/demo/program"
settings="$program/RidolaBackup.xml"
for value in "<xLoginServer_Text>127.0.0.1,$sql<" "<DataCenterFTP_Text>127.0.0.1:$ftp<" \
             "<SMTPServer_Text>127.0.0.1:$smtp<" "<ActiesNa_ItemIndex>1<"; do
  grep -q "$value" "$settings" || fail "settings lack $value"
done

# The update site offers the next version, and its archive is the one named.
descriptor=$(curl -sf "http://127.0.0.1:$http/liveupdate/RidolaBackup/Updates.txt" | tr -d '\r')
grep -qx "Version=$next" <<< "$descriptor" || fail "descriptor: $descriptor"
url=$(sed -n 's/^DownloadFileURL=//p' <<< "$descriptor")
sum=$(curl -sf "$url" | sha1sum | cut -d' ' -f1)
grep -qix "SHA1Hash=$sum" <<< "$descriptor" || fail "archive checksum $sum, descriptor: $descriptor"

# The FTP server takes the settings' login and serves the datacenter folder.
echo hello > "$work/demo/ftp/probe.txt"
curl -sf --max-time 20 "ftp://user:secret@127.0.0.1:$ftp/" | grep -q probe.txt || fail "FTP listing"
# The mail sink keeps what it receives in its folder.
printf 'Subject: probe\r\n\r\nbody\r\n' > "$work/mail.txt"
curl -sf --max-time 20 "smtp://127.0.0.1:$smtp" --mail-from a@example.com --mail-rcpt b@example.com \
  -T "$work/mail.txt" || fail "SMTP"
mailed() { grep -q '^R b@example.com' "$work/demo/mail/mail1.eml" 2>/dev/null; }
wait_for 10 mailed || fail "the mail was not kept"

# Ctrl+C: the program closes (settings saved), then the servers stop.
from_program() {
  local exe
  for exe in /proc/[0-9]*/exe; do
    [[ "$(readlink "$exe" 2>/dev/null)" == "$program/"* ]] && return 0
  done
  return 1
}
from_program || fail "the program is not running"
rm "$settings"
kill -INT "$demo"
status=0
wait "$demo" || status=$?
demo=
[ "$status" -eq 0 ] || fail "the demonstration ended with $status"
[ -f "$settings" ] || fail "the program did not save its settings"
! from_program || fail "the program still runs"
! curl -sf --max-time 5 "http://127.0.0.1:$http/" > /dev/null || fail "the update site still answers"
echo "first run checks passed"
