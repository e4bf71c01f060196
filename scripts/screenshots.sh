#!/usr/bin/env bash
# Makes a picture of each of the main window's seven tabs, of the two update
# dialogs, of a question with Qt's standard buttons (in Dutch) and of the
# "Terugzetten in database" dialog under a
# virtual X display (Xvfb) and saves them as PNG files in the given folder
# (default: build/screenshots).
set -euo pipefail
cd "$(dirname "$0")/.."
out="${1:-build/screenshots}"
bash scripts/setup.sh
[ -f build/run/CMakeCache.txt ] || cmake -G Ninja -S . -B build/run -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/run -j "$(nproc)" --target RidolaScreenshots
mkdir -p "$out"
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x800x24" build/run/app/RidolaScreenshots "$out"
echo "Screenshots in $out"
