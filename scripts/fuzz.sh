#!/usr/bin/env bash
# Runs the libFuzzer harnesses of fuzz/ (built with clang under AddressSanitizer
# and UndefinedBehaviorSanitizer):
#   scripts/fuzz.sh                  every harness for 60 seconds, one after the other
#   scripts/fuzz.sh all 600          every harness for 10 minutes
#   scripts/fuzz.sh settings 300     one harness (fuzz/fuzz_settings.cpp) for 5 minutes
# Each run starts from the stored inputs in fuzz/corpus/<name> (seeds from the
# test fixtures and earlier findings) and keeps what it learns in
# build/fuzz/corpus/<name>. A finding is written to build/fuzz/findings/<name>/;
# once fixed, copy it into fuzz/corpus/<name>/ as finding-<what> so that the
# test command replays it. Exits non-zero when a harness found something.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

target=${1:-all}
seconds=${2:-60}
dir=build/fuzz

names=()
if [ "$target" = all ]; then
  for source in fuzz/fuzz_*.cpp; do
    name=$(basename "$source" .cpp)
    names+=("${name#fuzz_}")
  done
else
  [ -f "fuzz/fuzz_$target.cpp" ] || { echo "no harness fuzz/fuzz_$target.cpp" >&2; exit 2; }
  names=("$target")
fi

CC=clang CXX=clang++ cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRIDOLA_FUZZ=ON >/dev/null
programs=()
for name in "${names[@]}"; do programs+=("fuzz_$name"); done
cmake --build "$dir" -j "$(nproc)" --target "${programs[@]}"

export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
for name in "${names[@]}"; do
  mkdir -p "$dir/corpus/$name" "$dir/findings/$name"
  echo "== $name: $seconds s"
  log="$dir/findings/$name.log"
  if ! "$dir/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -max_len=65536 \
      -print_final_stats=1 -artifact_prefix="$dir/findings/$name/" \
      "$dir/corpus/$name" "fuzz/corpus/$name" >"$log" 2>&1; then
    status=1
  fi
  grep -E '^stat::(number_of_executed_units|peak_rss_mb)' "$log" || true
  findings=$(find "$dir/findings/$name" -type f | wc -l)
  echo "findings: $findings (see $log)"
  [ "$findings" -eq 0 ] || status=1
done
exit $status
