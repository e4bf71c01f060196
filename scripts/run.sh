#!/usr/bin/env bash
# Installs what is missing, builds and starts the program.
#   scripts/run.sh               the whole cycle on this machine: servers on
#                                127.0.0.1 (SQL Server stand-in, FTP, mail sink,
#                                update site) and a program folder set up for
#                                them in build/demo/program (see the README)
#   scripts/run.sh --own-servers the program alone, in build/run/app, to be
#                                pointed at one's own servers on its tabs
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
# An existing build folder reconfigures itself when it needs to; Ninja finds
# an up-to-date build at once.
[ -f build/run/CMakeCache.txt ] || cmake -G Ninja -S . -B build/run -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
if [ "${1:-}" = --own-servers ]; then
  cmake --build build/run -j "$(nproc)" --target RidolaBackup RidolaUpdater sqlserver_standin
  exec build/run/app/RidolaBackup
fi
cmake --build build/run -j "$(nproc)" --target RidolaBackup RidolaUpdater ridola_demo ridola_demo_release \
  sqlserver_standin
support=build/run/tests/support
exec "$support/ridola_demo" build/demo build/run/app/RidolaBackup build/run/app/RidolaUpdater \
  "$support/demo-release.tar.gz" "$(cat "$support/demo-release.version")"
