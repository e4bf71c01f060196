#!/usr/bin/env bash
# Installs what is missing, checks the sources' format, builds, and runs every
# test: once as a normal build, once under AddressSanitizer and
# UndefinedBehaviorSanitizer. The normal build also builds the benchmarks
# (without running them), so that a change that breaks one fails here.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

status=0
echo "== format"
bash scripts/format.sh --check || status=1
for variant in release sanitize; do
  dir=build/test-$variant
  if [ "$variant" = sanitize ]; then
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Debug -DRIDOLA_SANITIZE=ON >/dev/null
  else
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRIDOLA_BENCH=ON >/dev/null
  fi
  cmake --build "$dir" -j "$jobs"
  echo "== tests ($variant)"
  (cd "$dir" && ctest --output-on-failure --no-tests=error -j "$jobs" --timeout 600) || status=1
done
exit $status
