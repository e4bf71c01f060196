#!/usr/bin/env bash
# Builds the .deb and the release archive with cpack and checks them as the
# README and docs/installation.md describe them: the layout the .deb
# installs, its two desktop entries, the program started through the launcher as a user without rights
# to the installed files (its own program folder, settings written, clean end
# on SIGTERM), a second start handing over to the first, and the release
# archive installed by the updater; Debian's conventions (lintian, the
# log-in entry a configuration file) and the window's class.
# Usage: package_test.sh BUILD_DIR VERSION
set -euo pipefail
build=$1
version=$2
work=$(mktemp -d /tmp/ridola_package_XXXXXX)
chmod 755 "$work"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
# Waits up to $1 seconds for the command after it to succeed.
wait_for() {
  local limit=$1; shift
  local deadline=$((SECONDS + limit))
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.05
  done
}

echo "== cpack"
cpack -G "DEB;TGZ" --config "$build/CPackConfig.cmake" -B "$work/packages" > "$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack"; }
deb="$work/packages/ridola-backup_${version}_amd64.deb"
release="$work/packages/RidolaBackup-${version}.tar.gz"
[ -f "$deb" ] || fail "no $deb: $(ls "$work/packages")"
[ -f "$release" ] || fail "no $release: $(ls "$work/packages")"
dpkg-deb -f "$deb" Package | grep -qx ridola-backup || fail "package name"
# The libraries' packages come from dpkg-shlibdeps; the platform plugins and
# the SQL Server driver with its registration by hand.
depends=$(dpkg-deb -f "$deb" Depends)
for needed in libqt6widgets6 libodbc2 libssl3 qt6-qpa-plugins tdsodbc unixodbc; do
  [[ "$depends" == *"$needed"* ]] || fail "Depends lacks $needed: $depends"
done
echo "package: $(stat -c %s "$deb") bytes; installed size $(dpkg-deb -f "$deb" Installed-Size) KiB"

echo "== layout"
root="$work/root"
dpkg -x "$deb" "$root"
expected="./etc/xdg/autostart/ridola-backup.desktop
./usr/bin/ridola-backup
./usr/lib/ridola-backup/RidolaBackup
./usr/lib/ridola-backup/RidolaUpdater
./usr/lib/ridola-backup/VERSION"
for size in 16 22 24 32 48 64 128 256; do
  expected+=$'\n'"./usr/share/icons/hicolor/${size}x${size}/apps/ridola-backup.png"
done
expected+=$'\n'"./usr/share/icons/hicolor/scalable/apps/ridola-backup.svg
./usr/share/applications/ridola-backup.desktop
./usr/share/doc/ridola-backup/changelog.gz
./usr/share/doc/ridola-backup/copyright
./usr/share/man/man1/ridola-backup.1.gz"
actual=$(cd "$root" && find . ! -type d | sort)
[ "$actual" = "$(sort <<< "$expected")" ] || fail "installed files differ:"$'\n'"$(diff <(sort <<< "$expected") <(echo "$actual"))"
[ -x "$root/usr/bin/ridola-backup" ] && [ -x "$root/usr/lib/ridola-backup/RidolaBackup" ] || fail "not executable"
grep -qx "$version" "$root/usr/lib/ridola-backup/VERSION" || fail "VERSION"
for size in 16 256; do
  # The PNG header's width and height (big-endian, from byte 16).
  dims=$(od -An -tu1 -j16 -N8 "$root/usr/share/icons/hicolor/${size}x${size}/apps/ridola-backup.png" | xargs)
  [ "$dims" = "0 0 $((size / 256)) $((size % 256)) 0 0 $((size / 256)) $((size % 256))" ] || fail "icon $size: $dims"
done
desktop-file-validate "$root/usr/share/applications/ridola-backup.desktop" "$root/etc/xdg/autostart/ridola-backup.desktop"
# The changelog's newest entry is the package's version.
logged=$(zcat "$root/usr/share/doc/ridola-backup/changelog.gz" | dpkg-parsechangelog -l- -S Version)
[ "$logged" = "$(dpkg-deb -f "$deb" Version)" ] || fail "the changelog's newest entry is $logged"
[ "$(dpkg-deb -I "$deb" conffiles)" = /etc/xdg/autostart/ridola-backup.desktop ] || fail "conffiles"

echo "== lintian"
# Errors and warnings fail; the informational tags are shown.
lintian --fail-on error,warning --tag-display-limit 0 "$deb" > "$work/lintian.log" 2>&1 ||
  { cat "$work/lintian.log"; fail "lintian"; }
grep -v 'root privileges' "$work/lintian.log" || true

echo "== installed with dpkg"
# Into a root of its own: an administrator's edit of the log-in entry
# survives an upgrade and the removal of the package.
dpkg_root="$work/dpkg"
mkdir -p "$dpkg_root/var/lib/dpkg/info" "$dpkg_root/var/lib/dpkg/updates"
touch "$dpkg_root/var/lib/dpkg/status"
dpkg_in_root() {
  dpkg --root="$dpkg_root" --force-depends --force-not-root --force-script-chrootless --log=/dev/null "$@" \
    > "$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg $*"; }
}
dpkg_in_root -i "$deb"
autostart="$dpkg_root/etc/xdg/autostart/ridola-backup.desktop"
echo "Hidden=true" >> "$autostart"
edited=$(cat "$autostart")
dpkg_in_root --force-confold -i "$deb"
[ "$(cat "$autostart")" = "$edited" ] || fail "the upgrade replaced the administrator's log-in entry"
dpkg_in_root -r ridola-backup
[ ! -e "$dpkg_root/usr/bin/ridola-backup" ] || fail "the removal left the launcher"
[ "$(cat "$autostart" 2> /dev/null)" = "$edited" ] || fail "the removal took the administrator's log-in entry"

echo "== the window's class"
# The menu entry names the class of the program's window, by which desktops
# put the window under the entry's icon.
wm_class=$(sed -n 's/^StartupWMClass=//p' "$root/usr/share/applications/ridola-backup.desktop")
x_program="$work/x-program"
mkdir -p "$x_program" "$work/x-runtime"
chmod 700 "$work/x-runtime"
cp "$root/usr/lib/ridola-backup/"* "$x_program/"
cat > "$work/x-probe.sh" << 'PROBE'
"$1/RidolaBackup" > /dev/null 2>&1 &
program=$!
window=
for _ in $(seq 1 600); do
  window=$(xwininfo -root -tree 2> /dev/null | sed -nE 's/^ *(0x[0-9a-f]+) "Kovat Ridola Backup Online - v.*/\1/p')
  [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] && xprop -id "$window" WM_CLASS
kill -TERM "$program"
wait "$program"
PROBE
shown=$(env XDG_RUNTIME_DIR="$work/x-runtime" QT_QPA_PLATFORM=xcb timeout 120 \
  xvfb-run -a -s "-screen 0 1280x800x24" bash "$work/x-probe.sh" "$x_program") || fail "the window did not show: $shown"
[[ "$shown" == *", \"$wm_class\"" ]] || fail "the window's class is $shown, the menu entry's $wm_class"
# The release archive: the program folder's files at the top level.
entries=$(tar -tzf "$release" | sed 's|^\./||' | grep -v '^$' | sort)
[ "$entries" = $'RidolaBackup\nRidolaUpdater\nVERSION' ] || fail "release archive holds: $entries"

echo "== the program for a user"
if [ "$(id -u)" -eq 0 ]; then
  command -v setpriv > /dev/null || { echo "SKIP: running as root without setpriv to become another user"; exit 77; }
  as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups --)
  owner=nobody
else
  as_user=()
  owner=$(id -un)
fi
home="$work/home"
runtime="$work/runtime"
mkdir -p "$home" "$runtime"
chmod 700 "$runtime"
[ "$(id -u)" -ne 0 ] || chown nobody:nogroup "$home" "$runtime"
# The user's environment; a program started with it in the background has
# its own process id (no shell between).
run=("${as_user[@]}" env -i PATH=/usr/bin:/bin HOME="$home" XDG_RUNTIME_DIR="$runtime" QT_QPA_PLATFORM=offscreen)
folder="$home/.local/share/ridola-backup"
launcher="$root/usr/bin/ridola-backup"

# The log-in start of a user who never started the program does nothing.
"${run[@]}" "$launcher" --autostart || fail "autostart without a program folder"
[ ! -e "$folder" ] || fail "autostart made $folder"

"${run[@]}" "$launcher" > "$work/first.log" 2>&1 &
first=$!
pids+=("$first")
socket_ready() { compgen -G "$runtime/ridola-backup-*" > /dev/null; }
wait_for 60 socket_ready || { cat "$work/first.log"; fail "the program did not start"; }
for f in RidolaBackup RidolaUpdater VERSION; do
  [ "$(stat -c %U "$folder/$f")" = "$owner" ] || fail "$folder/$f is not the user's"
done
cmp -s "$folder/RidolaBackup" "$root/usr/lib/ridola-backup/RidolaBackup" || fail "program copy differs"

# A second start brings the first forward and ends; the first runs on.
timeout 30 "${run[@]}" "$launcher" > "$work/second.log" 2>&1 ||
  { cat "$work/second.log"; fail "the second start did not hand over and end"; }
kill -0 "$first" 2> /dev/null || fail "the first program ended with the second start"
[ "$(find "$runtime" -name 'ridola-backup-*' | wc -l)" -eq 1 ] || fail "a second socket"

# Log-out: SIGTERM closes the window, which writes the settings file.
kill -TERM "$first"
ended() { ! kill -0 "$first" 2> /dev/null; }
wait_for 30 ended || fail "the program did not end on SIGTERM"
status=0
wait "$first" || status=$?
[ "$status" -eq 0 ] || { cat "$work/first.log"; fail "the program ended with $status"; }
grep -q '<Configuration>' "$folder/RidolaBackup.xml" || fail "no settings file"
[ "$(stat -c %U "$folder/RidolaBackup.xml")" = "$owner" ] || fail "settings file owner"
socket_gone() { ! socket_ready; }
wait_for 5 socket_gone || fail "socket left behind"

echo "== the release archive through the updater"
cp "$release" "$work/home/release.tar.gz"  # the updater removes it once installed
[ "$(id -u)" -ne 0 ] || chown nobody:nogroup "$work/home/release.tar.gz"
timeout 120 "${run[@]}" "$folder/RidolaUpdater" "$home/release.tar.gz" ||
  { cat "$folder/RidolaUpdater.log"; fail "the updater failed"; }
restarted=$(sed -nE 's/.*Programma gestart \(proces ([0-9]+)\).*/\1/p' "$folder/RidolaUpdater.log" | tail -n 1)
[ -n "$restarted" ] || { cat "$folder/RidolaUpdater.log"; fail "the updater did not start the program"; }
pids+=("$restarted")
wait_for 60 socket_ready || fail "the updated program did not start"
kill -TERM "$restarted"
gone() { ! kill -0 "$restarted" 2> /dev/null; }
wait_for 30 gone || fail "the updated program did not end on SIGTERM"
[ ! -e "$home/release.tar.gz" ] || fail "the updater kept the archive"
ls "$folder/Backups" | grep -q RidolaBackup || fail "the replaced program was not kept in Backups"

echo "== package upgrades and the user's copy"
# Starts the launcher, waits for the program, ends it.
start_and_stop() {
  "${run[@]}" "$launcher" > "$work/start.log" 2>&1 &
  local pid=$!
  pids+=("$pid")
  wait_for 60 socket_ready || { cat "$work/start.log"; fail "the program did not start"; }
  kill -TERM "$pid"
  wait "$pid" || fail "the program ended with $?"
}
# A package of a higher version refreshes the user's copy...
echo 99.0.0.0 > "$root/usr/lib/ridola-backup/VERSION"
start_and_stop
grep -qx 99.0.0.0 "$folder/VERSION" || fail "the user's copy was not refreshed: $(cat "$folder/VERSION")"
# ...but never replaces a newer version the program updated itself to.
echo 98.0.0.0 > "$root/usr/lib/ridola-backup/VERSION"
start_and_stop
grep -qx 99.0.0.0 "$folder/VERSION" || fail "the user's newer copy was replaced"
echo "all package checks passed"
