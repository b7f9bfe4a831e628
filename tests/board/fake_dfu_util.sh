#!/bin/sh
# Stands in for dfu-util in the recovery tests (fake_dfu_util_win.cpp does the same
# on Windows). Driven by the environment:
#   FAKE_DFU_LOG      file that gets one line with the arguments per run
#   FAKE_DFU_STDOUT   text printed on standard output
#   FAKE_DFU_STDERR   text printed on standard error
#   BRIMO_SIM_CONTROL the board simulator's control FIFO: "reboot" is written to it
#   FAKE_DFU_SLEEP    seconds to sleep before ending (past the caller's limit)
#   FAKE_DFU_EXIT     exit status (default 0)
PATH=/usr/bin:/bin:$PATH
if [ -n "$FAKE_DFU_LOG" ]; then printf '%s\n' "$*" >> "$FAKE_DFU_LOG"; fi
if [ -n "$FAKE_DFU_STDOUT" ]; then printf '%s' "$FAKE_DFU_STDOUT"; fi
if [ -n "$FAKE_DFU_STDERR" ]; then printf '%s' "$FAKE_DFU_STDERR" >&2; fi
if [ -n "$BRIMO_SIM_CONTROL" ]; then echo reboot > "$BRIMO_SIM_CONTROL"; fi
if [ -n "$FAKE_DFU_SLEEP" ]; then exec sleep "$FAKE_DFU_SLEEP"; fi
exit "${FAKE_DFU_EXIT:-0}"
