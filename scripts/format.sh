#!/usr/bin/env bash
# Formats the C++ sources with the project's .clang-format.
# Usage: scripts/format.sh          rewrite every source file in place
#        scripts/format.sh --check  list the files that differ, exit 1 if any
set -euo pipefail
cd "$(dirname "$0")/.."
if git rev-parse --is-inside-work-tree > /dev/null 2>&1; then
  mapfile -t files < <(git ls-files '*.cpp' '*.h')
else
  mapfile -t files < <(find . -path ./build -prune -o \( -name '*.cpp' -o -name '*.h' \) -print | sort)
fi
if [ "${1:-}" = --check ]; then
  differ=()
  for f in "${files[@]}"; do
    clang-format "$f" | cmp -s - "$f" || differ+=("$f")
  done
  if [ ${#differ[@]} -gt 0 ]; then
    printf 'Not formatted (run scripts/format.sh): %s\n' "${differ[@]}"
    exit 1
  fi
  echo "All ${#files[@]} source files formatted."
else
  clang-format -i "${files[@]}"
fi
