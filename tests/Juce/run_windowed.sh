#!/usr/bin/env bash
# Runs a windowed GUI test binary on a virtual X display with a window
# manager (JUCE needs one to open windows). Exit 77 (skipped) without Xvfb.
set -u
command -v xvfb-run >/dev/null 2>&1 || { echo "xvfb-run not installed: skipped"; exit 77; }
command -v twm >/dev/null 2>&1 || { echo "twm not installed: skipped"; exit 77; }
exec xvfb-run -a -s "-screen 0 1280x800x24" bash -c '
  twm >/dev/null 2>&1 &
  wm=$!
  sleep 1
  "$0" "$@"
  rc=$?
  kill "$wm" 2>/dev/null
  exit $rc' "$@"
