#!/bin/sh
# Runs one tool with --help in an empty folder of its own: it must exit 0,
# print its usage on standard output, and leave the folder empty (no file,
# no folder named "--help").
tool="$1"
dir=$(mktemp -d "${TMPDIR:-/tmp}/strelo-help-XXXXXX") || exit 1
trap 'rm -rf "$dir"' EXIT
cd "$dir" || exit 1
STRELO_DATA_DIR="$dir/.data-unused" "$tool" --help > "$dir/.out" 2> "$dir/.err"
status=$?
if [ "$status" -ne 0 ]; then
  echo "$tool --help exited with $status"; cat "$dir/.err"; exit 1
fi
if ! grep -q "usage" "$dir/.out"; then
  echo "$tool --help printed no usage:"; cat "$dir/.out"; exit 1
fi
left=$(ls -A "$dir" | grep -v '^\.out$' | grep -v '^\.err$')
if [ -n "$left" ]; then
  echo "$tool --help left: $left"; exit 1
fi
exit 0
