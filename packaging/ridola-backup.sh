#!/bin/sh
# Starts Kovat Ridola Backup Online from the user's own program folder. The
# program keeps its settings beside itself and replaces itself when it
# updates, so each user runs a copy in a folder of their own:
#   ${RIDOLA_BACKUP_HOME:-${XDG_DATA_HOME:-~/.local/share}/ridola-backup}
# made from the package's read-only copy on the first start, and refreshed
# from it when the package brings a newer version than the folder holds
# (VERSION files), while the program is not running from it.
#   ridola-backup [--tray]     start (--tray: hidden in the notification area)
#   ridola-backup --autostart  the log-in start: hidden, and only for users
#                              who have started the program before
set -eu
packaged="$(dirname "$(readlink -f "$0")")/../lib/ridola-backup"
data="${XDG_DATA_HOME:-${HOME:?HOME is not set}/.local/share}"
folder="${RIDOLA_BACKUP_HOME:-$data/ridola-backup}"

if [ "${1:-}" = --autostart ]; then
  shift
  [ -x "$folder/RidolaBackup" ] || exit 0
  set -- --tray "$@"
fi

# True when version $1 is higher than version $2.
newer() {
  [ "$1" != "$2" ] && [ "$(printf '%s\n%s\n' "$1" "$2" | sort -V | tail -n 1)" = "$1" ]
}

ours="$(cat "$folder/VERSION" 2>/dev/null || echo 0)"
if [ ! -x "$folder/RidolaBackup" ] || newer "$(cat "$packaged/VERSION")" "$ours"; then
  mkdir -p "$folder"
  # A running program keeps its files; the running one is brought forward.
  if flock -n "$folder" true; then
    # Each file by a rename, the program last: never a half-copied program.
    for file in "$packaged"/*; do
      name="$(basename "$file")"
      [ "$name" = RidolaBackup ] && continue
      cp -p "$file" "$folder/.$name.new" && mv -f "$folder/.$name.new" "$folder/$name"
    done
    cp -p "$packaged/RidolaBackup" "$folder/.RidolaBackup.new"
    mv -f "$folder/.RidolaBackup.new" "$folder/RidolaBackup"
  fi
fi
exec "$folder/RidolaBackup" "$@"
