#!/bin/sh
# Writes the MIDI files the import tests read, with tools of other programs
# (Debian packages abcmidi and midicsv). Run in this folder:
#   abc2midi duet.abc -o duet.mid
#   csvmidi grid.csv grid.mid
#   csvmidi smpte.csv smpte.mid
set -e
cd "$(dirname "$0")"
abc2midi duet.abc -o duet.mid
csvmidi grid.csv grid.mid
csvmidi smpte.csv smpte.mid
