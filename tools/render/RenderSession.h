#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include "tools/render/RiffOptions.h"
#include "utils/FileIO.h"

namespace OMVELA::Render {

// One note given on the command line: "note:start:duration[:velocity[:channel]]",
// start and duration in seconds.
struct NoteSpec {
    int note = 60;
    double start = 0.0;
    double duration = 1.0;
    int velocity = 100;
    int channel = 1;
};

struct Options {
    double sampleRate = 44100.0;
    int blockSize = 512;
    double seconds = -1.0;             // < 0: as long as the MIDI plus one second
    std::string midiFile;              // Standard MIDI File to play
    std::vector<NoteSpec> notes;
    int program = -1;                  // host program (kit preset by position), after the state
    std::string kit;                   // or the kit preset of that name
    bool listKits = false;             // print the kit presets (programs) and render nothing
    std::vector<std::pair<int, float>> parameters; // applied in order, after the state and the kit
    std::string harmonization;         // harmonisation preset of that name, after the kit
    std::string harmImport;            // ".zlh" file imported after that
    std::string harmExport;            // the kit's harmonisation exported after the render
    bool harmInfo = false;             // print the harmonisation and chord after the render
    std::string stateIn;
    std::string stateOut;
    std::string outWav;
    int bits = 24;                     // 16, 24 or 32 (float)
    uint32_t seed = 1;                 // the ensemble's random generator, so renders repeat
    bool quiet = false;
    RiffOptions riffs;                 // riff mode, riffs, riff keys, banks (RiffOptions.h)
};

constexpr int kMinBlock = 1;
constexpr int kMaxBlock = 8192;
constexpr double kMinRate = 8000.0;
constexpr double kMaxRate = 384000.0;
constexpr double kMaxSeconds = 3600.0;

std::string usage();

// Parses the command line (without the program name). Returns an empty text
// on success, else the error.
std::string parseArguments(const std::vector<std::string>& args, Options& options);

// Parses "note:start:duration[:velocity[:channel]]"; false on a malformed text.
bool parseNote(const std::string& text, NoteSpec& note);

// The timed MIDI of a render: the file's events (all tracks merged) and the
// command-line notes, with time stamps in seconds. Empty text on success.
std::string collectMidi(const Options& options, juce::MidiMessageSequence& out);

// Receives each rendered block (two channels, n samples); false stops the
// render as a write failure.
using BlockSink = std::function<bool(const juce::AudioBuffer<float>& block, int n)>;

// Runs a whole render through the processor as a host does: state in,
// the riff options, parameters, blocks of options.blockSize with their MIDI
// handed to the sink, state out. Called on the message thread, it renders
// on a thread of its own (offline, as a host bouncing to a file) while this
// thread runs the message loop. Empty text on success; what the riff
// options print is added to `printed` when given.
std::string renderWithProcessor(juce::AudioProcessor& processor, const Options& options, const BlockSink& sink,
                                std::string* printed = nullptr);
// The same, collecting the two channels into result.
std::string renderWithProcessor(juce::AudioProcessor& processor, const Options& options,
                                juce::AudioBuffer<float>& result);

// Options that name outputs no render could write (a folder, a folder that
// is missing or closed): the error, found before anything is rendered.
std::string checkOutputs(const Options& options);

// Chooses the program of options.program or the kit named options.kit
// (nothing when neither is given). Empty text on success.
std::string selectKit(juce::AudioProcessor& processor, const Options& options);

// Loads options.harmonization and imports options.harmImport (nothing when
// neither is given). Empty text on success.
std::string selectHarmonization(juce::AudioProcessor& processor, const Options& options);

// The live kit's harmonisation as key=value lines: the preset, split,
// options, the four voices (algorithm,parameter,octave,zone,channel,lowest,
// highest), the chord and scale names the editor shows, and every preset.
std::string harmonizationInfo(juce::AudioProcessor& processor);

// The host programs (kit presets) of a processor, one "index: name" per line.
std::string listPrograms(juce::AudioProcessor& processor);

// Creates the processor through createPluginFilter, renders and writes the
// files named in the options (or, with listKits, puts the program list into
// `listing`; with harmInfo, the harmonisation's lines; what the riff options
// print goes there too). Empty text on success.
std::string run(const Options& options, std::string* listing = nullptr);

// A WAV file written block by block through the file layer's safe writer:
// the target is replaced only by finish(), and only when every write and
// the sync went through; otherwise the old file stays as it was.
class WavStream {
public:
    WavStream() = default;
    ~WavStream();
    WavStream(const WavStream&) = delete;
    WavStream& operator=(const WavStream&) = delete;
    bool open(const std::string& path, double rate, int channels, int bits);
    bool write(const juce::AudioBuffer<float>& audio, int count);
    bool finish();

private:
    CLinuxFileIO m_file;
    bool m_failed = false;
    std::unique_ptr<juce::AudioFormatWriter> m_writer;
};

bool writeWav(const juce::File& file, const juce::AudioBuffer<float>& audio, double rate, int bits);
bool readFile(const std::string& path, juce::MemoryBlock& data);
bool writeFile(const std::string& path, const juce::MemoryBlock& data);

} // namespace OMVELA::Render
