#!/bin/sh
# Writes the MIDI files the processor tests read, with a tool of another
# program (Debian package midicsv). Run in this folder:
#   csvmidi brass_section_phrase.csv brass_section_phrase.mid
set -e
cd "$(dirname "$0")"
csvmidi brass_section_phrase.csv brass_section_phrase.mid
