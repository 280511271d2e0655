#!/usr/bin/env bash
# Runs a windowed GUI test binary on a virtual X display with a window
# manager (JUCE needs one to open windows). Exit 77 (skipped) without Xvfb.
set -u
command -v xvfb-run >/dev/null 2>&1 || { echo "xvfb-run not installed: skipped"; exit 77; }
command -v twm >/dev/null 2>&1 || { echo "twm not installed: skipped"; exit 77; }
# twm places new windows where they ask to be, without waiting for a click.
twmrc="$(mktemp)"
twmlog="$(mktemp)"
trap 'rm -f "$twmrc" "$twmlog"' EXIT
printf 'RandomPlacement\nUsePPosition "on"\nNoTitle\n' > "$twmrc"
export STRELO_TWMRC="$twmrc" STRELO_TWMLOG="$twmlog"
# -noreset: by default the server resets whenever its last client leaves,
# and a client connecting meanwhile is turned away. The readiness probe
# below (xwininfo) is such a client: twm, started beside it, could find the
# display closed and end, and the test would then run without a window
# manager. Without one the atoms a window manager makes (WM_PROTOCOLS) do
# not exist, JUCE sets a property named by atom 0, and Xlib's default error
# handler ends the test process in the middle of a test.
xvfb-run -a -s "-screen 0 1280x800x24 -noreset" bash -c '
  # Ready once twm has made its own windows on the root; twm is started
  # again should it end first (at most 3 times, 30 s each): a loaded machine
  # may take longer than a fixed pause would allow.
  ready=0
  for _ in 1 2 3; do
    twm -f "$STRELO_TWMRC" >"$STRELO_TWMLOG" 2>&1 &
    wm=$!
    if ! command -v xwininfo >/dev/null 2>&1; then
      sleep 2
      kill -0 "$wm" 2>/dev/null && ready=1
    else
      for _ in $(seq 300); do
        kill -0 "$wm" 2>/dev/null || break
        if xwininfo -root -children 2>/dev/null | grep -q "^ *0x"; then
          ready=1
          break
        fi
        sleep 0.1
      done
    fi
    [ "$ready" = 1 ] && break
    kill "$wm" 2>/dev/null
    wait "$wm" 2>/dev/null
  done
  if [ "$ready" != 1 ]; then
    echo "run_windowed: the window manager (twm) did not start on $DISPLAY:"
    grep -v "font for charset" "$STRELO_TWMLOG"
    exit 1
  fi
  timeout 240 "$0" "$@"
  rc=$?
  kill "$wm" 2>/dev/null
  exit $rc' "$@"
