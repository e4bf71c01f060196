#!/bin/sh
# Starts Kovat Ridola Backup Online from the user's own program folder. The
# program keeps its settings beside itself and replaces itself when it
# updates, so each user runs a copy in a folder of their own:
#   ${RIDOLA_BACKUP_HOME:-${XDG_DATA_HOME:-~/.local/share}/ridola-backup}
# made from the package's read-only copy on the first start, and made again
# from it, while the program is not running from it, when the package brings
# a higher version than the folder holds (VERSION files) or a rebuild of the
# same version whose files differ (other deployment values, a new package
# revision). A version the program updated itself to is kept.
#   ridola-backup [--tray]     start (--tray: hidden in the notification area)
#   ridola-backup --autostart  the log-in start: hidden, and only for users
#                              who have started the program before
set -eu
launcher="$(readlink -f "$0")"
packaged="$(dirname "$launcher")/../lib/ridola-backup"
data="${XDG_DATA_HOME:-${HOME:?HOME is not set}/.local/share}"
folder="${RIDOLA_BACKUP_HOME:-$data/ridola-backup}"
# The program's own log-in entry starts it through this launcher too.
export RIDOLA_BACKUP_LAUNCHER="$launcher"

if [ "${1:-}" = --autostart ]; then
  shift
  [ -x "$folder/RidolaBackup" ] || exit 0
  set -- --tray "$@"
fi

# True when version $1 is higher than version $2.
newer() {
  [ "$1" != "$2" ] && [ "$(printf '%s\n%s\n' "$1" "$2" | sort -V | tail -n 1)" = "$1" ]
}

# True when the folder's copy must be made (again) from the package.
stale() {
  [ -x "$folder/RidolaBackup" ] && [ -f "$folder/VERSION" ] || return 0
  ours="$(cat "$folder/VERSION")"
  theirs="$(cat "$packaged/VERSION")"
  newer "$theirs" "$ours" && return 0
  [ "$theirs" = "$ours" ] || return 1
  for file in "$packaged"/*; do
    cmp -s "$file" "$folder/$(basename "$file")" || return 0
  done
  return 1
}

# True when a refresh cut short left a file half-copied beside the folder's.
leftovers() {
  for file in "$packaged"/*; do
    [ ! -e "$folder/.$(basename "$file").new" ] || return 0
  done
  return 1
}

# A leftover may be cut short: it is dropped, and the refresh it belonged to
# is made again, since VERSION still names the copy's old version.
discard() {
  for file in "$packaged"/*; do
    rm -f "$folder/.$(basename "$file").new" || :
  done
}

# Each file by a rename, so that no file is half-written under its own name;
# VERSION last, so that a refresh cut short anywhere (disk full, log-out)
# leaves VERSION naming the old copy and is made again at the next start.
refresh() {
  for file in "$packaged"/*; do
    name="$(basename "$file")"
    [ "$name" = VERSION ] && continue
    { cp -p "$file" "$folder/.$name.new" && mv -f "$folder/.$name.new" "$folder/$name"; } || return 1
  done
  cp -p "$packaged/VERSION" "$folder/.VERSION.new" && mv -f "$folder/.VERSION.new" "$folder/VERSION"
}

mkdir -p "$folder"
if stale || leftovers; then
  # The running program holds this lock on the folder and keeps its files;
  # held here too, two launchers never copy at once. Released before the
  # program starts, which takes it for itself.
  exec 9< "$folder"
  if flock -n 9; then
    discard
    if stale && ! refresh; then
      discard
      echo "ridola-backup: $folder could not be brought up to date from $packaged" >&2
    fi
  fi
  exec 9<&-
fi
[ -x "$folder/RidolaBackup" ] || { echo "ridola-backup: no program in $folder" >&2; exit 1; }
exec "$folder/RidolaBackup" "$@"
