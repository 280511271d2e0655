#!/bin/sh
# lipvalve-voicing with a bad command line: exit status 2, a line on standard
# error, and no OUTDIR made (nothing voiced, nothing written).
tool="$1"
dir=$(mktemp -d "${TMPDIR:-/tmp}/strelo-voicing-args-XXXXXX") || exit 1
trap 'rm -rf "$dir"' EXIT
export STRELO_DATA_DIR="$dir/.data-unused"
status=0
check() {
  "$tool" "$dir/out" "$@" > /dev/null 2> "$dir/.err"
  code=$?
  if [ "$code" -ne 2 ]; then
    echo "lipvalve-voicing OUTDIR $*: exit $code, not 2"; status=1
  fi
  if [ ! -s "$dir/.err" ]; then
    echo "lipvalve-voicing OUTDIR $*: nothing on standard error"; status=1
  fi
  if [ -e "$dir/out" ]; then
    echo "lipvalve-voicing OUTDIR $*: made OUTDIR before refusing"; status=1
    rm -rf "$dir/out"
  fi
}
check 4 t                 # THREADS and an instrument without a key
check 4 x 60              # no such instrument
check 4 t 30              # key below the trumpet
check 4 b 90              # key above the trombone
check slurs t 0           # no slur time
check slurs q 100         # no such instrument
check rises t 9 60 70     # factor out of range
check rises b 1 70 60     # low above high
check 4 t 60 70 80        # six words that are no rises command
exit $status
