// strelo-harmony: the chord recognition and the chord lookup table on the command line.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "harmony/ChordRecognizer.h"
#include "harmony/ChordTable.h"
#include "tools/ToolHelp.h"

using namespace OMVELA;

namespace {

// Offers the chord code as two commands that print tab-separated text. "chord" marks each given
// note as held in a ChordRecognizer, finds the chord from it and derives the scale from that
// chord; "table" prints the lookup table's entries by index.
const char* const kUsage =
    "usage: strelo-harmony chord NOTE...   held MIDI notes (0..127) -> root, bass, mask, chord, scale\n"
    "       strelo-harmony table           the 2048 entries: index, root, bass, mask\n";

int usage()
{
    std::fputs(kUsage, stderr);
    return 2;
}

// Accepts a decimal number only if it fills the whole text: "60" gives 60, while "60x", "" and
// "128" fail and leave note unchanged.
bool parseNote(const char* text, int& note)
{
    // strtol() sets errno on overflow but never clears it.
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < 0 || v > 127)
        return false;
    note = static_cast<int>(v);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (OMVELA::tools::asksForHelp(argc, argv))
        return OMVELA::tools::printHelp(kUsage);
    if (argc < 2)
        return usage();
    // "table" with extra arguments falls through to the usage message below.
    if (std::strcmp(argv[1], "table") == 0 && argc == 2) {
        const Chord* entries = ChordLookupTable::getEntries();
        for (int i = 0; i < ChordLookupTable::kEntryCount; ++i)
            std::printf("%d\t%d\t%d\t0x%04X\n", i, entries[i].root, entries[i].bass, entries[i].mask.bits);
        return 0;
    }
    if (std::strcmp(argv[1], "chord") != 0)
        return usage();
    ChordRecognizer recognizer;
    // With no notes given, the recognizer is passed on with none set.
    for (int i = 2; i < argc; ++i) {
        int note = 0;
        if (!parseNote(argv[i], note)) {
            std::fprintf(stderr, "strelo-harmony: '%s' is not a MIDI note (0..127)\n", argv[i]);
            return 2;
        }
        recognizer.setNote(note, true);
    }
    const Chord chord = findChordRoot(recognizer);
    const ScaleKey scale = scaleForChord(chord);
    std::printf("%d\t%d\t0x%04X\t%s\t%s\n", chord.root, chord.bass, chord.mask.bits, chord.getName().c_str(),
                ScaleKey::getName(scale).c_str());
    return 0;
}
