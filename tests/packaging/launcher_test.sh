#!/usr/bin/env bash
# The launcher's refresh of a user's program folder, on a package layout of
# small stand-in programs: when it copies and when it keeps the user's copy,
# and a refresh killed or failing at each of its steps, after which the
# folder never pairs a newer VERSION with an older program and the next
# start completes the refresh.
# Usage: launcher_test.sh LAUNCHER
set -euo pipefail
source_launcher=$(readlink -f "$1")
work=$(mktemp -d /tmp/ridola_launcher_XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

root="$work/root"
packaged="$root/usr/lib/ridola-backup"
mkdir -p "$root/usr/bin" "$packaged" "$work/home" "$work/faults"
cp "$source_launcher" "$root/usr/bin/ridola-backup"
chmod 755 "$root/usr/bin/ridola-backup"
folder="$work/home/.local/share/ridola-backup"
started="$work/started"

# The package's files for version $1, build $2: the stand-in program records
# its start and where the launcher said it is (for the program's own log-in
# entry); the build tag makes rebuilds of one version differ.
package() {
  cat > "$packaged/RidolaBackup" << EOF
#!/bin/sh
# build $2
echo "\$0 \$* (\$RIDOLA_BACKUP_LAUNCHER)" > "$started"
EOF
  printf '#!/bin/sh\n# updater, build %s\n' "$2" > "$packaged/RidolaUpdater"
  (yes "$2" || true) | head -c 200000 >> "$packaged/RidolaUpdater"  # big enough to be cut half-way
  chmod 755 "$packaged/RidolaBackup" "$packaged/RidolaUpdater"
  echo "$1" > "$packaged/VERSION"
}

# Stand-ins for the commands that change the folder: the one whose turn is
# FAULT_AT (counted over all of them) fails, or kills the launcher, after a
# copy has written half its file.
for tool in cp mv rm; do
  cat > "$work/faults/$tool" << 'EOF'
#!/bin/bash
tool=$(basename "$0")
if [ -n "${FAULT_AT:-}" ]; then
  n=$(($(cat "$FAULT_COUNT" 2> /dev/null || echo 0) + 1))
  echo "$n" > "$FAULT_COUNT"
  if [ "$n" -eq "$FAULT_AT" ]; then
    if [ "$tool" = cp ]; then
      size=$(stat -c %s "${@: -2:1}")
      head -c $((size / 2)) "${@: -2:1}" > "${@: -1}"
    fi
    [ "$FAULT_MODE" = kill ] && kill -KILL "$PPID"
    exit 1
  fi
fi
exec "/bin/$tool" "$@"
EOF
  chmod 755 "$work/faults/$tool"
done

# Runs the launcher as a user would; extra variables (FAULT_*) before "--".
launch() {
  local vars=()
  while [ "$1" != -- ]; do vars+=("$1"); shift; done
  shift
  rm -f "$started"
  env -i PATH="$work/faults:/usr/bin:/bin" HOME="$work/home" "${vars[@]}" "$root/usr/bin/ridola-backup" "$@"
}
same_as_package() {
  local f
  for f in RidolaBackup RidolaUpdater VERSION; do cmp -s "$packaged/$f" "$folder/$f" || return 1; done
}
inode() { stat -c %i "$folder/RidolaBackup"; }
no_leftovers() { [ -z "$(find "$folder" -name '.*.new')" ]; }

echo "== when the user's copy is made again"
launch -- --autostart || fail "autostart before the first start"
[ ! -e "$folder" ] || fail "the log-in start made the folder of a user who never started the program"
# Each row: the package's version and build, whether the copy is made again.
# Rows build on each other: the folder holds what the row before left.
while read -r version build refreshed why; do
  package "$version" "$build"
  before=$(inode 2> /dev/null || echo none)
  launch -- --tray || fail "$why: the launcher failed"
  [ "$(cat "$started")" = "$folder/RidolaBackup --tray ($root/usr/bin/ridola-backup)" ] ||
    fail "$why: started $(cat "$started")"
  if [ "$refreshed" = yes ]; then
    [ "$(inode)" != "$before" ] && same_as_package || fail "$why: not copied"
  else
    [ "$(inode)" = "$before" ] || fail "$why: copied again"
  fi
  no_leftovers || fail "$why: files left behind"
done << 'EOF'
9.0.1.0 a yes first-start
9.0.1.0 a no unchanged-package
9.0.1.0 b yes same-version-rebuilt
9.0.2.0 c yes higher-version
9.0.1.0 d no lower-version-after-self-update
EOF
launch -- --autostart || fail "autostart"
[ "$(cat "$started")" = "$folder/RidolaBackup --tray ($root/usr/bin/ridola-backup)" ] ||
  fail "autostart started $(cat "$started")"

# While the program runs from the folder (it holds the lock), its files stay.
package 9.0.3.0 e
exec 8< "$folder"
flock -n 8
launch -- || fail "launcher while the program runs"
exec 8<&-
grep -qx 9.0.2.0 "$folder/VERSION" || fail "the running program's folder was refreshed"
launch -- && same_as_package || fail "not refreshed once the program ended"

echo "== a refresh cut short at each step"
for mode in kill fail; do
  step=1
  while :; do
    [ "$step" -le 20 ] || fail "the refresh never ran through"
    rm -rf "$folder"
    package 9.0.1.0 old
    launch -- > /dev/null
    package 9.0.2.0 new
    count="$work/count"
    rm -f "$count"
    status=0
    launch FAULT_AT=$step FAULT_COUNT="$count" FAULT_MODE=$mode -- 2> "$work/stderr" || status=$?
    what="$mode at step $step"
    [ "$(cat "$count" 2> /dev/null || echo 0)" -ge "$step" ] || break  # the refresh has fewer steps
    if [ "$mode" = kill ]; then
      [ "$status" -eq 137 ] || fail "$what: the launcher ended with $status"
    else
      # A failed step leaves the copy to run as it is, and says so.
      [ "$status" -eq 0 ] && [ -f "$started" ] || fail "$what: the program did not start ($status)"
      no_leftovers || fail "$what: half-copied files left behind"
      same_as_package || grep -q 'could not be brought up to date' "$work/stderr" || fail "$what: no message"
    fi
    if grep -qx 9.0.2.0 "$folder/VERSION"; then
      same_as_package || fail "$what: VERSION names the new version beside older files"
    fi
    launch -- || fail "$what: the next start failed"
    same_as_package && no_leftovers || fail "$what: the next start did not complete the refresh"
    step=$((step + 1))
  done
  [ "$step" -gt 6 ] || fail "$mode: only $((step - 1)) steps"
  echo "$mode: $((step - 1)) steps"
done
echo "all launcher checks passed"
