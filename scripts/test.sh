#!/usr/bin/env bash
# Installs, builds and runs the whole suite in three legs: a plain build, the same
# suite under AddressSanitizer and UndefinedBehaviorSanitizer, and the Windows
# build under Wine (scripts/test-windows.sh, which also packs the Windows zip).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT="$PWD"
JOBS="$(nproc)"

bash scripts/install-deps.sh

export QT_QPA_PLATFORM=offscreen

echo "== plain build =="
cmake -S "$ROOT" -B "$ROOT/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$ROOT/build" -j"$JOBS"
(cd "$ROOT/build" && ctest --output-on-failure -j"$JOBS")

echo "== sanitizer build =="
cmake -S "$ROOT" -B "$ROOT/build-asan" -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-omit-frame-pointer -O1" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build "$ROOT/build-asan" -j"$JOBS"
# Leak checking is off: Qt, fontconfig and the platform plugins keep process-lifetime
# allocations that are never freed and would drown real reports. Use-after-free,
# overflows and undefined behaviour still fail the run.
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
(cd "$ROOT/build-asan" && ctest --output-on-failure -j"$JOBS")

echo "== Windows build under Wine =="
unset QT_QPA_PLATFORM ASAN_OPTIONS UBSAN_OPTIONS
bash scripts/test-windows.sh
echo "== all tests passed =="
