#pragma once
// The factory riffs: short brass phrases for trumpet and trombone, written
// here as notes and controller curves, turned into Standard MIDI Files and
// made into riff presets by the riff mode's own import and preset code.
#include <filesystem>
#include <string>
#include <vector>

#include "FactoryBuilder.h"

namespace OMVELA::Factory {

struct RiffNoteSpec {
    int track;       // 0 trumpet, 1 trombone
    int note;
    double start;    // beats
    double length;   // beats
    int velocity;
};

// A controller point: breath (the Pressure curve, 0..1) or pitch bend (the Pitch curve, -1..1).
struct RiffCurveSpec {
    enum Kind { kBreath, kBend };
    int track;
    Kind kind;
    double time;     // beats
    double value;
};

struct RiffSpec {
    std::string id;
    std::string fileName;  // file in riffs/Factory
    std::string name;      // what the user sees (the imported file's name)
    std::string style;
    float tempo;
    float loopBeats;
    bool trombone;         // track 1 is a trombone (else the riff has the trumpet track only)
    std::vector<RiffNoteSpec> notes;
    std::vector<RiffCurveSpec> curves;
};

const std::vector<RiffSpec>& factoryRiffs();

// The Standard MIDI File of a riff (480 ticks a beat; track t on channel t).
std::vector<char> riffMidiFile(const RiffSpec& riff);

// Makes every factory riff in a scratch data folder whose factory sounds
// come from `factoryData`. Empty text on success.
std::string buildFactoryRiffs(const std::filesystem::path& factoryData, std::vector<BuiltFile>& files);

} // namespace OMVELA::Factory
