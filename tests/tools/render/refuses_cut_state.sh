#!/bin/sh
# strelo-render handed a state cut short (a half-written session): the render
# stops with a line on standard error and exit status 1, writing no audio;
# the whole state renders.
render="$1"
dir=$(mktemp -d "${TMPDIR:-/tmp}/strelo-cut-state-XXXXXX") || exit 1
trap 'rm -rf "$dir"' EXIT
export STRELO_DATA_DIR="$dir/data"
"$render" --seconds 0.05 --kit "Brass Duo" --state-out "$dir/whole.state" --quiet > /dev/null 2>&1 || {
  echo "no state was saved"; exit 1; }
head -c 8192 "$dir/whole.state" > "$dir/cut.state"
"$render" --state-in "$dir/cut.state" --seconds 0.05 --out "$dir/cut.wav" --quiet > "$dir/out" 2> "$dir/err"
status=$?
if [ "$status" -eq 0 ]; then
  echo "a cut state rendered with exit 0"; cat "$dir/err"; exit 1
fi
grep -q "^strelo-render: .*cut short" "$dir/err" || { echo "no line says why:"; cat "$dir/err"; exit 1; }
[ ! -e "$dir/cut.wav" ] || { echo "the failed render wrote its audio"; exit 1; }
"$render" --state-in "$dir/whole.state" --seconds 0.05 --out "$dir/whole.wav" --quiet || {
  echo "the whole state did not render"; exit 1; }
exit 0
