#!/usr/bin/env bash
# Builds the libraries the Windows build links against, Qt 5.15 qtbase and QCustomPlot,
# for x86_64-w64-mingw32 from Debian's own source packages, and keeps them in a cache
# outside the checkout:
#   ${BRIMO_CACHE:-$HOME/.cache/brimo-iv}/qt-<version>-<hash>
#   ${BRIMO_CACHE:-$HOME/.cache/brimo-iv}/qcustomplot-<version>-<hash>
# The hash covers the configure flags, the compiler and this recipe, so a changed
# flag builds afresh while a second run with the same ones takes seconds.
#
# Source packages come through a private apt configuration under the cache whose
# entries are the machine's own, with the type changed to deb-src; the system's apt
# configuration and lists are left alone.
#
# Prints the CMake prefix path of both (";"-separated) as its only line on stdout;
# progress goes to stderr.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
CACHE="${BRIMO_CACHE:-$HOME/.cache/brimo-iv}"
JOBS="${BRIMO_JOBS:-$(nproc)}"
TRIPLET=x86_64-w64-mingw32
CROSS_CXX="$TRIPLET-g++-posix"
RECIPE=1   # bump when the build steps below change in a way the flags do not show

log() { echo "[windows-deps] $*" >&2; }

QT_FLAGS=(
  -xplatform win32-g++ -device-option CROSS_COMPILE="$TRIPLET-" -platform linux-g++
  -opensource -confirm-license -release -shared -strip
  -nomake examples -nomake tests -no-compile-examples
  -no-opengl -no-icu -no-dbus -no-vulkan -no-freetype -no-direct2d
  -qt-zlib -qt-libpng -qt-libjpeg -qt-pcre
  -no-feature-network -no-feature-sql -no-feature-xml -no-feature-concurrent
  # Debian's tarball lacks the wintab sources.
  -no-feature-tabletevent
)

# The Qt version follows the host's Qt, so the native and the Windows build agree.
host_version() {
  dpkg-query -W -f='${source:Version}' "$1" 2>/dev/null || true
}
QT_VERSION_DEB="${BRIMO_QT_DEB_VERSION:-$(host_version qtbase5-dev)}"
QCP_VERSION_DEB="${BRIMO_QCP_DEB_VERSION:-$(host_version libqcustomplot-dev)}"
if [ -z "$QT_VERSION_DEB" ] || [ -z "$QCP_VERSION_DEB" ]; then
  echo "qtbase5-dev and libqcustomplot-dev must be installed (scripts/install-deps.sh)" >&2
  exit 1
fi

# Qt's mkspec calls the plain x86_64-w64-mingw32-g++, which Debian points at one of its
# two thread models; Qt and the program must both use the posix one.
for tool in "$TRIPLET-g++" "$CROSS_CXX"; do
  if ! "$tool" -v 2>&1 | grep -q '^Thread model: posix'; then
    echo "$tool is not the posix thread model compiler (update-alternatives --config $TRIPLET-g++)" >&2
    exit 1
  fi
done

hash_of() { printf '%s\n' "$@" | sha256sum | cut -c1-12; }
compiler_id="$("$CROSS_CXX" --version | head -n1)"
QT_KEY="$(hash_of "$RECIPE" "$compiler_id" "${QT_FLAGS[@]}")"
QT_PREFIX="$CACHE/qt-${QT_VERSION_DEB}-${QT_KEY}"
QCP_KEY="$(hash_of "$RECIPE" "$compiler_id" "$QT_PREFIX" "$(cat "$ROOT/cmake/toolchain-mingw64.cmake")")"
QCP_PREFIX="$CACHE/qcustomplot-${QCP_VERSION_DEB}-${QCP_KEY}"

# ---- private apt configuration ---------------------------------------------------
APT_DIR="$CACHE/apt"
APT_OPTS=(
  -o "Dir::Etc::sourcelist=$APT_DIR/sources.list"
  -o "Dir::Etc::sourceparts=$APT_DIR/sources.list.d"
  -o "Dir::State::Lists=$APT_DIR/lists"
  -o "Dir::Cache=$APT_DIR/cache"
  -o "Dir::Cache::Archives=$APT_DIR/cache/archives"
)
# apt hands downloads to its unprivileged user, who cannot enter a root-owned cache
# under $HOME; root downloads itself instead (the same as apt's fallback, without its warning).
if [ "$(id -u)" -eq 0 ]; then APT_OPTS+=(-o "APT::Sandbox::User=root"); fi

apt_ready=0
prepare_apt() {
  [ "$apt_ready" -eq 1 ] && return 0
  mkdir -p "$APT_DIR/sources.list.d" "$APT_DIR/lists/partial" "$APT_DIR/cache/archives/partial"
  rm -f "$APT_DIR/sources.list.d/"*
  : >"$APT_DIR/sources.list"
  local f n=0
  # deb822 files: the same stanzas, Types changed to deb-src.
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -e "$f" ] || continue
    sed -E 's/^Types:.*/Types: deb-src/' "$f" >"$APT_DIR/sources.list.d/$(basename "$f")"
    n=$((n + 1))
  done
  # One-line files: every deb line becomes a deb-src line.
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -e "$f" ] || continue
    sed -nE 's/^[[:space:]]*deb([[:space:]])/deb-src\1/p' "$f" >>"$APT_DIR/sources.list"
    n=$((n + 1))
  done
  if [ "$n" -eq 0 ]; then
    echo "no apt source entries found under /etc/apt" >&2
    exit 1
  fi
  log "apt-get update (private lists in $APT_DIR)"
  apt-get "${APT_OPTS[@]}" update -qq >&2
  apt_ready=1
}

# Downloads and unpacks source package $1 at version $2 into folder $3.
fetch_source() {
  local pkg="$1" ver="$2" dir="$3"
  prepare_apt
  mkdir -p "$dir"
  log "apt-get source $pkg=$ver"
  (cd "$dir" && apt-get "${APT_OPTS[@]}" source -qq "$pkg=$ver" >&2)
}

# Runs "$@" with its output in a log file; on failure shows the log's tail.
run_logged() {
  local logfile="$1"; shift
  log "$* (log: $logfile)"
  if ! "$@" >"$logfile" 2>&1; then
    tail -n 40 "$logfile" >&2
    echo "failed: $*" >&2
    exit 1
  fi
}

# ---- Qt ---------------------------------------------------------------------------
build_qt() {
  local work="$CACHE/work/qt-$QT_KEY"
  rm -rf "$work" "$QT_PREFIX"
  fetch_source qtbase-opensource-src "$QT_VERSION_DEB" "$work/src"
  local src
  src="$(find "$work/src" -mindepth 1 -maxdepth 1 -type d -name 'qtbase*' | head -n1)"
  mkdir -p "$work/build"
  # configure builds qmake and runs its tests through make; MAKEFLAGS parallelises them.
  (cd "$work/build" && run_logged "$work/configure.log" \
     env MAKEFLAGS="-j$JOBS" "$src/configure" -prefix "$QT_PREFIX" "${QT_FLAGS[@]}")
  (cd "$work/build" && run_logged "$work/make.log" make -j"$JOBS")
  (cd "$work/build" && run_logged "$work/install.log" make install)
  mkdir -p "$QT_PREFIX/licenses"
  cp "$src/LICENSE.LGPL3" "$src/LICENSE.GPL3" "$QT_PREFIX/licenses/"
  [ -f "$src/LICENSE.GPL3-EXCEPT" ] && cp "$src/LICENSE.GPL3-EXCEPT" "$QT_PREFIX/licenses/"
  printf 'qtbase-opensource-src %s\n%s\n' "$QT_VERSION_DEB" "${QT_FLAGS[*]}" >"$QT_PREFIX/.brimo-complete"
  rm -rf "$work"
}

# ---- QCustomPlot ------------------------------------------------------------------
build_qcp() {
  local work="$CACHE/work/qcustomplot-$QCP_KEY"
  rm -rf "$work" "$QCP_PREFIX"
  fetch_source qcustomplot "$QCP_VERSION_DEB" "$work/src"
  local src
  src="$(find "$work/src" -mindepth 1 -maxdepth 1 -type d -name 'qcustomplot*' | head -n1)"
  run_logged "$work/configure.log" cmake -S "$src" -B "$work/build" \
    -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchain-mingw64.cmake" \
    -DCMAKE_PREFIX_PATH="$QT_PREFIX" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$QCP_PREFIX" -DUSE_QT_VERSION=5
  run_logged "$work/make.log" cmake --build "$work/build" -j"$JOBS"
  run_logged "$work/install.log" cmake --install "$work/build" --strip
  mkdir -p "$QCP_PREFIX/licenses"
  cp "$src/GPL.txt" "$QCP_PREFIX/licenses/GPL-3.txt"
  printf 'qcustomplot %s\n' "$QCP_VERSION_DEB" >"$QCP_PREFIX/.brimo-complete"
  rm -rf "$work"
}

mkdir -p "$CACHE"
# One run at a time per cache.
exec 9>"$CACHE/.windows-deps.lock"
flock 9

if [ -f "$QT_PREFIX/.brimo-complete" ]; then
  log "Qt cached: $QT_PREFIX"
else
  t0=$SECONDS
  build_qt
  log "Qt built in $((SECONDS - t0)) s: $QT_PREFIX"
fi
if [ -f "$QCP_PREFIX/.brimo-complete" ]; then
  log "QCustomPlot cached: $QCP_PREFIX"
else
  t0=$SECONDS
  build_qcp
  log "QCustomPlot built in $((SECONDS - t0)) s: $QCP_PREFIX"
fi

echo "$QT_PREFIX;$QCP_PREFIX"
