#!/usr/bin/env bash
# The Windows leg: builds Qt and QCustomPlot for Windows once (cached outside the
# checkout), cross-builds the program and its tests with mingw-w64, runs the tests
# under Wine through CTest with a board simulator behind real COM ports, packs
# dist/brimo-iv-windows-x64.zip, and starts the zip's brimo_iv.exe under Wine to
# find the simulator with Auto find and close again.
#
# The simulator is the native sim_server on a pty, declared in the Wine prefix as
# COM5 and COM12 (below and above COM9); the suites get its names and control port
# through BRIMO_SIM_COM, BRIMO_SIM_COM_HIGH and BRIMO_SIM_COM_CONTROL. Logs, the Wine
# port listing and a screenshot of the program go to <build>/ci-log.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT="$PWD"
JOBS="$(nproc)"
BUILD="${BRIMO_WINDOWS_BUILD:-$ROOT/build-windows}"
SIM_BUILD="${BRIMO_SIM_BUILD:-$BUILD-sim}"  # native, for sim_server alone
LOG="$BUILD/ci-log"
export BRIMO_CACHE="${BRIMO_CACHE:-$HOME/.cache/brimo-iv}"
export WINEPREFIX="${WINEPREFIX:-$BRIMO_CACHE/wine}"
export WINEDEBUG="${WINEDEBUG:--all}"
SIM_COM=COM5
SIM_COM_HIGH=COM12
SCREEN=1600x1400x24  # roomy: under Wine's fonts the main window opens at about 1290 x 1170
leg_start=$SECONDS

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

bash scripts/install-deps.sh windows

echo "== Windows libraries =="
prefix_path="$(bash scripts/build-windows-deps.sh)"

echo "== Windows build =="
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchain-mingw64.cmake" \
  -DCMAKE_PREFIX_PATH="$prefix_path" >/dev/null
cmake --build "$BUILD" -j"$JOBS"

echo "== board simulator (native) =="
cmake -S "$ROOT" -B "$SIM_BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRIMO_BUILD_BENCH=OFF >/dev/null
cmake --build "$SIM_BUILD" -j"$JOBS" --target sim_server

rm -rf "$LOG"
mkdir -p "$LOG"

# Everything started below ends with the leg, however it ends. wineserver -k ends
# the Wine programs of this prefix; its shutdown chatter is dropped.
SIM_PID=""
XVFB_PID=""
APP_PID=""
cleanup() {
  if [ -n "$APP_PID" ] && kill -0 "$APP_PID" 2>/dev/null; then kill "$APP_PID" 2>/dev/null || true; fi
  wineserver -k >/dev/null 2>&1 || true
  if [ -n "$SIM_PID" ]; then
    kill "$SIM_PID" 2>/dev/null || true
    wait "$SIM_PID" 2>/dev/null || true
  fi
  if [ -n "$XVFB_PID" ]; then
    kill "$XVFB_PID" 2>/dev/null || true
    wait "$XVFB_PID" 2>/dev/null || true
  fi
}
trap cleanup EXIT

# One command to the simulator's control port; prints its answer line.
sim_command() {
  local answer=""
  { printf '%s\n' "$1" >&7 && IFS= read -r -t 5 answer <&7; } 2>/dev/null 7<>"/dev/tcp/127.0.0.1/$SIM_CONTROL" || true
  [ -n "$answer" ] || fail "sim_server did not answer '$1' within 5 s on its control port $SIM_CONTROL"
  printf '%s\n' "$answer"
}

echo "== board simulator on a pty, declared as $SIM_COM and $SIM_COM_HIGH =="
"$SIM_BUILD/tests/sim_server" </dev/null >"$LOG/sim_server.out" 2>"$LOG/sim_server.err" &
SIM_PID=$!
SIM_PATH=""
SIM_CONTROL=""
for ((i = 0; i < 100; i++)); do
  SIM_PATH="$(sed -n 's/^port //p' "$LOG/sim_server.out")"
  SIM_CONTROL="$(sed -n 's/^control //p' "$LOG/sim_server.out")"
  [ -n "$SIM_PATH" ] && [ -n "$SIM_CONTROL" ] && break
  kill -0 "$SIM_PID" 2>/dev/null || fail "sim_server ended at start: $(cat "$LOG/sim_server.err")"
  sleep 0.1
done
[ -n "$SIM_PATH" ] && [ -n "$SIM_CONTROL" ] || fail "sim_server printed no port and control port within 10 s"
echo "port $SIM_PATH, control port $SIM_CONTROL"

# One display for the whole leg: the tests use Qt's Windows platform on it, Wine's
# services live on it, and the shipped program is shown and driven on it.
Xvfb -displayfd 3 -screen 0 "$SCREEN" -nolisten tcp 3>"$LOG/xvfb.display" >"$LOG/xvfb.log" 2>&1 &
XVFB_PID=$!
for ((i = 0; i < 100; i++)); do
  [ -s "$LOG/xvfb.display" ] && break
  kill -0 "$XVFB_PID" 2>/dev/null || fail "Xvfb ended at start: $(cat "$LOG/xvfb.log")"
  sleep 0.1
done
[ -s "$LOG/xvfb.display" ] || fail "Xvfb gave no display within 10 s"
export DISPLAY=":$(head -n1 "$LOG/xvfb.display")"
unset XAUTHORITY

# Wine maps and lists the ports declared under HKLM\Software\Wine\Ports when its
# server starts: declare them under a fresh persistent server (scripts/wine-run.sh
# starts it and Wine's services with their output thrown away), then restart it.
wineserver -k >/dev/null 2>&1 || true
bash scripts/wine-run.sh cmd /c exit 0 </dev/null >/dev/null 2>&1
for com in "$SIM_COM" "$SIM_COM_HIGH"; do
  wine reg add 'HKLM\Software\Wine\Ports' /v "$com" /d "$SIM_PATH" /f </dev/null >/dev/null 2>&1 ||
    fail "could not declare $com in the Wine prefix $WINEPREFIX"
done
wineserver -k >/dev/null 2>&1 || true
wineserver -w >/dev/null 2>&1 || true
bash scripts/wine-run.sh reg query 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' </dev/null >"$LOG/serialcomm.txt" 2>&1 || true
for com in "$SIM_COM" "$SIM_COM_HIGH"; do
  grep -qw "$com" "$LOG/serialcomm.txt" || fail "Wine does not list $com under SERIALCOMM: $(cat "$LOG/serialcomm.txt")"
done

echo "== Windows tests under Wine =="
export BRIMO_SIM_COM="$SIM_COM" BRIMO_SIM_COM_HIGH="$SIM_COM_HIGH" BRIMO_SIM_COM_CONTROL="$SIM_CONTROL"
tests_start=$SECONDS
# BRIMO_CTEST_ARGS (e.g. "-R graph|platform", split at blanks, no inner quotes) narrows the run while working on a
# few suites; the checks of the two COM-port suites below are then skipped.
# shellcheck disable=SC2086
(cd "$BUILD" && ctest --output-on-failure -j"$JOBS" ${BRIMO_CTEST_ARGS:-})
if [ -n "${BRIMO_CTEST_ARGS:-}" ]; then
  echo "tests under Wine (narrowed by BRIMO_CTEST_ARGS): $((SECONDS - tests_start)) s"
  exit 0
fi
# A suite without the simulator skips and still passes: make sure these two ran.
for passed in "TestSerialWindows::open_and_answer()" "TestAutofindWindows::auto_find(answering board)"; do
  grep -qF "PASS   : $passed" "$BUILD/Testing/Temporary/LastTest.log" ||
    fail "$passed did not run and pass under Wine (see $BUILD/Testing/Temporary/LastTest.log)"
done
echo "tests under Wine: $((SECONDS - tests_start)) s"

echo "== Windows zip =="
bash scripts/windows-dist.sh "$BUILD"
ZIP="$ROOT/dist/brimo-iv-windows-x64.zip"

echo "== the shipped brimo_iv.exe under Wine =="
# Unpacked afresh, started as a user starts it, Auto find pressed on its window
# (Auto find holds the window's first focus), its outcome read from what the
# program prints, the window photographed and closed with Alt+F4.
APP_DIR="$BUILD/dist-check"
rm -rf "$APP_DIR"
mkdir -p "$APP_DIR"
(cd "$APP_DIR" && unzip -q "$ZIP")
EXE="$APP_DIR/brimo-iv-windows-x64/brimo_iv.exe"
[ -f "$EXE" ] || fail "the zip holds no brimo-iv-windows-x64/brimo_iv.exe"
OUT="$LOG/brimo_iv.out"
[ "$(sim_command serve)" = ok ] || fail "sim_server refused 'serve'"
trace_before="$(sim_command trace)"

# Every wait below is bounded: each step either succeeds or says what did not happen.
app_running() { kill -0 "$APP_PID" 2>/dev/null; }
app_failed() {
  echo "--- brimo_iv.exe standard output:" >&2
  cat "$OUT" >&2 || true
  echo "--- standard error (last lines):" >&2
  tail -n 20 "$LOG/brimo_iv.err" >&2 || true
  fail "$*"
}
screenshot() { xwd -id "$1" -silent | xwdtopnm 2>/dev/null | pnmtopng >"$2"; }

app_start=$SECONDS
bash scripts/wine-run.sh "$EXE" </dev/null >"$OUT" 2>"$LOG/brimo_iv.err" &
APP_PID=$!
WID="$(timeout 60 xdotool search --sync --onlyvisible --name '^Brimo I-V$' 2>/dev/null | head -n1)" || true
[ -n "$WID" ] || app_failed "brimo_iv.exe showed no window named \"Brimo I-V\" within 60 s"

started=0
for ((try = 1; try <= 5 && !started; try++)); do
  app_running || app_failed "brimo_iv.exe ended before Auto find was pressed"
  timeout 10 xdotool windowfocus --sync "$WID" >/dev/null 2>&1 || true
  xdotool key space
  for ((i = 0; i < 50; i++)); do
    if grep -q '^Trying to connect to ' "$OUT"; then
      started=1
      break
    fi
    sleep 0.1
  done
done
[ "$started" -eq 1 ] || app_failed "pressing Space on the window's focused button (Auto find) started no probe"

outcome=""
for ((i = 0; i < 600; i++)); do
  # The program writes Windows line ends.
  outcome="$(tr -d '\r' <"$OUT" | grep -m1 -E '^(Connection is |No device: )' || true)"
  [ -n "$outcome" ] && break
  app_running || app_failed "brimo_iv.exe ended during Auto find"
  sleep 0.1
done
case "$outcome" in
  "Connection is $SIM_COM" | "Connection is $SIM_COM_HIGH") ;;
  "") app_failed "Auto find gave no outcome within 60 s" ;;
  *) app_failed "Auto find did not reach READY on the simulator's port: '$outcome'" ;;
esac
trace_after="$(sim_command trace)"
[ "$trace_after" != "$trace_before" ] || app_failed "the simulator received no probe ($trace_after)"
sleep 1  # the status line is repainted after the line above is printed
screenshot "$WID" "$LOG/brimo_iv.png" || app_failed "no screenshot of the window"
echo "Auto find: ${outcome#Connection is } ready; screenshot $LOG/brimo_iv.png"

timeout 10 xdotool windowfocus --sync "$WID" >/dev/null 2>&1 || true
xdotool key alt+F4
for ((i = 0; i < 300; i++)); do
  app_running || break
  sleep 0.1
done
app_running && app_failed "brimo_iv.exe did not end within 30 s of Alt+F4"
status=0
wait "$APP_PID" || status=$?
APP_PID=""
[ "$status" -eq 0 ] || app_failed "brimo_iv.exe ended with status $status"
echo "brimo_iv.exe: window, Auto find and close in $((SECONDS - app_start)) s, status 0"

echo "== Windows leg passed in $((SECONDS - leg_start)) s =="
