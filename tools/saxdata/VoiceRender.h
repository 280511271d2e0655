#pragma once

// The voice-render command and the calibration loop's renders: one saxophone
// voice patch (the classic mouthpiece's one-piece build, or the jazz
// mouthpiece's two halves) in a context of its own (float precision), table
// entries set before any note, the timed messages sent at their sample, and the
// voice's output channel returned.

#include "RenderLoop.h"

#include <string>
#include <vector>

namespace saxdata {

// A value written into a voicing table controller after the build, before the
// first message: table `table`, layer `layer` counted over every layer (the
// delta table's zeta layer z, intensity layer l is layer z x 9 + l), note index `note`.
struct TableEdit {
    std::string table;
    int layer = 0;
    int note = 0;
    double value = 0.0;
};

struct VoiceRenderSetup {
    std::string mouthpiece = "classic";
    int rate = 44100;
    int slot = 0;
    double seconds = -1.0; // < 0: the last message's time + 1 s
    std::vector<TableEdit> edits;
};

// Throws ParamError for an unknown mouthpiece, a rate other than 44100/48000, a
// slot outside 0..3, a table edit outside its table, a message the patch
// refuses, or a build failure.
std::vector<float> renderVoice(const VoiceRenderSetup& setup, const std::vector<TimedMessage>& messages);

// The value the compiled data holds at (table, layer, note); throws ParamError
// for an unknown table or an entry outside it.
double compiledTableValue(const std::string& mouthpiece, const std::string& table, int layer, int note);

// "render --mouthpiece M --rate R --messages SCRIPT --out FILE.wav [--seconds S] [--slot N]":
// writes a 32-bit float mono WAV, or nothing when anything is wrong.
int runVoiceRender(const std::vector<std::string>& args);

} // namespace saxdata
