#!/usr/bin/env bash
# Runs one Windows program under Wine with its exit status: CTest's emulator for the
# cross build, usable by hand as well (scripts/wine-run.sh build-windows/bin/x.exe args).
#
# - Wine hides every QT_* variable from the program; each one given here is passed on
#   as WINEQT_*, which Wine hands over under its plain name. QtTest writes to stderr
#   only with QT_FORCE_STDERR_LOGGING (without it the output goes to the debugger).
# - One persistent wineserver per prefix keeps a program's start at a fraction of a
#   second; it lingers 5 minutes after its last program. When this script starts it,
#   a first program is run with its output thrown away: that one starts Wine's
#   services, which inherit its handles and would hold the caller's pipe open for ever.
# - Windows are unmanaged (no window manager runs on the test display).
# - The prefix is $WINEPREFIX, else one of our own in the cache.
set -euo pipefail

export WINEPREFIX="${WINEPREFIX:-${BRIMO_CACHE:-$HOME/.cache/brimo-iv}/wine}"
export WINEDEBUG="${WINEDEBUG:--all}"

while IFS='=' read -r name _; do
  case "$name" in
    QT_*) export "WINE$name=${!name}" ;;
  esac
done < <(env)
export WINEQT_FORCE_STDERR_LOGGING=1

mkdir -p "$WINEPREFIX"
(
  flock 8
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    # No Mono or Gecko installer: nothing here needs them.
    WINEDLLOVERRIDES="mscoree,mshtml=" wineboot -i </dev/null >/dev/null 2>&1 8>&-
    wineserver -w 8>&- || true
  fi
  # Exit status 0: a new server was started (2: one is already running). Its first
  # program also marks Wine's windows unmanaged: with no window manager on the
  # display (Xvfb), Wine waits 2 s at every hide of a managed window for one to answer.
  if wineserver -p300 </dev/null >/dev/null 2>&1 8>&-; then
    wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f </dev/null >/dev/null 2>&1 8>&-
  fi
) 8>"$WINEPREFIX/.brimo-start.lock"

exec wine "$@"
