#!/usr/bin/env bash
# Packs a Windows build into dist/brimo-iv-windows-x64.zip: the program, the Qt and
# QCustomPlot DLLs with their plug-ins, the compiler's run-time DLLs, the icon, an
# empty tools/ folder for dfu-util.exe and the licence texts of all it bundles.
# Usage: scripts/windows-dist.sh [build folder, default build-windows]
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT="$PWD"
BUILD="$(cd "${1:-$ROOT/build-windows}" && pwd)"
NAME=brimo-iv-windows-x64
STAGE="$BUILD/dist-stage"

rm -rf "$STAGE"
cmake --install "$BUILD" --prefix "$STAGE/$NAME" --strip >/dev/null
if [ ! -f "$STAGE/$NAME/brimo_iv.exe" ]; then
  echo "no brimo_iv.exe in $BUILD: not a complete Windows build" >&2
  exit 1
fi
# --strip covers our own targets only; Debian ships the compiler's DLLs with symbols.
find "$STAGE/$NAME" -name '*.dll' -exec x86_64-w64-mingw32-strip --strip-unneeded {} +
mkdir -p "$ROOT/dist"
rm -f "$ROOT/dist/$NAME.zip"
(cd "$STAGE" && zip -qrX "$ROOT/dist/$NAME.zip" "$NAME")
echo "$ROOT/dist/$NAME.zip"
