#!/usr/bin/env bash
# Measures the program's start-up and idle cost under a virtual X display:
#  1. time from starting the process until its main window is on screen
#     (mapped and viewable), median of several starts;
#  2. CPU time the idle program (window shown, no settings) uses over a minute.
# Usage: bench/startup.sh [starts] [idle seconds]   (defaults 7 and 60)
#        bench/startup.sh first-run [starts]        (default 5)
# first-run: time from starting scripts/run.sh (build present) until the
# program's window is on screen, its servers all ready before it starts.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${1:-}" = first-run ]; then
  mode=first-run
  starts="${2:-5}"
  # Builds what the run command needs, so that the runs below find it present.
  bash scripts/setup.sh
  [ -f build/run/CMakeCache.txt ] || cmake -G Ninja -S . -B build/run -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build/run -j 2 --target RidolaBackup RidolaUpdater ridola_demo ridola_demo_release >/dev/null
else
  mode=program
  starts="${1:-7}"
  idle="${2:-60}"
  [ -f build/run/CMakeCache.txt ] || cmake -G Ninja -S . -B build/run -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build/run -j 2 --target RidolaBackup >/dev/null
fi

if [ -z "${RIDOLA_BENCH_IN_X:-}" ]; then
  # Re-run inside a fresh virtual display.
  exec env RIDOLA_BENCH_IN_X=1 xvfb-run -a -s "-screen 0 1280x800x24" "$0" "$@"
fi

work=$(mktemp -d /tmp/ridola-startup-XXXXXX)
pid=""
cleanup() {
  if [ -n "$pid" ]; then kill -TERM "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
cp build/run/app/RidolaBackup "$work/RidolaBackup"
export QT_QPA_PLATFORM=xcb

now_ns() { date +%s%N; }

# Waits until a viewable window whose title starts with the caption exists.
wait_for_window() {
  local deadline=$(( $(now_ns) + 20000000000 ))
  while [ "$(now_ns)" -lt "$deadline" ]; do
    if xwininfo -root -tree 2>/dev/null | grep -q '"Kovat Ridola Backup Online - v'; then
      local id
      id=$(xwininfo -root -tree | grep '"Kovat Ridola Backup Online - v' | head -n1 | awk '{print $1}')
      if xwininfo -id "$id" 2>/dev/null | grep -q 'IsViewable'; then return 0; fi
    fi
    sleep 0.005
  done
  echo "window did not appear" >&2
  return 1
}

if [ "$mode" = first-run ]; then
  times=()
  for i in $(seq 1 "$starts"); do
    t0=$(now_ns)
    scripts/run.sh > "$work/run.log" 2>&1 &
    pid=$!
    wait_for_window
    t1=$(now_ns)
    grep -q '^Servers on 127.0.0.1' "$work/run.log" || { cat "$work/run.log"; exit 1; }
    times+=($(( (t1 - t0) / 1000000 )))
    # Ctrl+C: the run ends the program and stops its servers.
    kill -INT "$pid"; wait "$pid" || true; pid=""
  done
  sorted=($(printf '%s\n' "${times[@]}" | sort -n))
  echo "run command to window on screen, servers ready: median ${sorted[$(( ${#sorted[@]} / 2 ))]} ms over ${starts} runs (all: ${times[*]} ms; aim < 3000 ms)"
  exit 0
fi

times=()
for i in $(seq 1 "$starts"); do
  rm -f "$work/RidolaBackup.xml"
  t0=$(now_ns)
  "$work/RidolaBackup" >/dev/null 2>&1 &
  pid=$!
  wait_for_window
  t1=$(now_ns)
  times+=($(( (t1 - t0) / 1000000 )))
  kill -TERM "$pid"; wait "$pid" || true; pid=""
done
sorted=($(printf '%s\n' "${times[@]}" | sort -n))
median=${sorted[$(( ${#sorted[@]} / 2 ))]}
echo "start to window on screen: median ${median} ms over ${starts} starts (all: ${times[*]} ms; aim < 500 ms)"

# Idle CPU: clock ticks of the process (user + system) over the idle period.
"$work/RidolaBackup" >/dev/null 2>&1 &
pid=$!
wait_for_window
sleep 5  # past the start-up timer
ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
hz=$(getconf CLK_TCK)
c0=$(ticks)
sleep "$idle"
c1=$(ticks)
cpu_ms=$(( (c1 - c0) * 1000 / hz ))
echo "idle CPU over ${idle} s: ${cpu_ms} ms ($(awk -v c="$cpu_ms" -v s="$idle" 'BEGIN{printf "%.3f", c/(s*10)}') % of one core; tick = $((1000 / hz)) ms)"
