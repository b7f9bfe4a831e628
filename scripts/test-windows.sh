#!/usr/bin/env bash
# The Windows leg: builds Qt and QCustomPlot for Windows once (cached outside the
# checkout), cross-builds the program and its tests with mingw-w64, runs the tests
# under Wine through CTest, and packs dist/brimo-iv-windows-x64.zip.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT="$PWD"
JOBS="$(nproc)"
BUILD="${BRIMO_WINDOWS_BUILD:-$ROOT/build-windows}"
export BRIMO_CACHE="${BRIMO_CACHE:-$HOME/.cache/brimo-iv}"
export WINEPREFIX="${WINEPREFIX:-$BRIMO_CACHE/wine}"
export WINEDEBUG="${WINEDEBUG:--all}"

bash scripts/install-deps.sh windows

echo "== Windows libraries =="
prefix_path="$(bash scripts/build-windows-deps.sh)"

echo "== Windows build =="
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchain-mingw64.cmake" \
  -DCMAKE_PREFIX_PATH="$prefix_path" >/dev/null
cmake --build "$BUILD" -j"$JOBS"

echo "== Windows tests under Wine =="
# The tests use Qt's Windows platform on one Xvfb display. A fresh persistent
# wineserver for this run: scripts/wine-run.sh (CTest's emulator) starts it and Wine's
# services on that display before the first test. Its shutdown chatter is dropped.
wineserver -k >/dev/null 2>&1 || true
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
(cd "$BUILD" && xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure -j"$JOBS")

echo "== Windows zip =="
if [ ! -f "$BUILD/bin/brimo_iv.exe" ]; then
  echo "skipped: this tree has no Windows serial port yet, so there is no brimo_iv.exe"
else
  bash scripts/windows-dist.sh "$BUILD"
fi
echo "== Windows leg passed =="
