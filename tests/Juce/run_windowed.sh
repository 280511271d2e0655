#!/usr/bin/env bash
# Runs a windowed GUI test binary on a virtual X display with a window
# manager (JUCE needs one to open windows). Exit 77 (skipped) without Xvfb.
set -u
command -v xvfb-run >/dev/null 2>&1 || { echo "xvfb-run not installed: skipped"; exit 77; }
command -v twm >/dev/null 2>&1 || { echo "twm not installed: skipped"; exit 77; }
# twm places new windows where they ask to be, without waiting for a click.
twmrc="$(mktemp)"
trap 'rm -f "$twmrc"' EXIT
printf 'RandomPlacement\nUsePPosition "on"\nNoTitle\n' > "$twmrc"
export STRELO_TWMRC="$twmrc"
xvfb-run -a -s "-screen 0 1280x800x24" bash -c '
  twm -f "$STRELO_TWMRC" >/dev/null 2>&1 &
  wm=$!
  # Ready once twm has made its own windows on the root (at most 30 s); a
  # loaded machine may take longer than a fixed pause would allow.
  if command -v xwininfo >/dev/null 2>&1; then
    for _ in $(seq 300); do
      xwininfo -root -children 2>/dev/null | grep -q "^ *0x" && break
      sleep 0.1
    done
  else
    sleep 2
  fi
  timeout 240 "$0" "$@"
  rc=$?
  kill "$wm" 2>/dev/null
  exit $rc' "$@"
