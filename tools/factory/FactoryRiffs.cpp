/*
 * Turns a table of short brass phrases into riff preset files. Each phrase is written out as a
 * Standard MIDI File in a scratch folder, imported there through the processor's riff manager,
 * given its tempo, loop length and style, and saved as a preset. The saved presets are then
 * gathered into the caller's list under fixed ids and file names. The ids the manager hands out on
 * import are kept beside the fixed ones, as they are the link between the two.
 */
#include "FactoryRiffs.h"

#include <cmath>
#include <fstream>
#include <map>

#include <juce_audio_basics/juce_audio_basics.h>

#include "Riffs/Riff.h"
#include "Sound/OmvelaAudioFilter.h"
#include "utils/PresetManager.h"
#include "utils/ResultText.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace OMVELA::Factory {

namespace fs = std::filesystem;

namespace {

// Ticks in a beat. Times that do not fall on a tick are rounded: 0.66 beats is 316.8 ticks and
// becomes 317.
constexpr int kTicks = 480;

std::vector<RiffCurveSpec> ramp(int track, RiffCurveSpec::Kind kind, double from, double to, double v0, double v1,
                                int steps)
{
    std::vector<RiffCurveSpec> points;
    for (int i = 0; i <= steps; ++i) {
        const double f = static_cast<double>(i) / steps;
        points.push_back({track, kind, from + (to - from) * f, v0 + (v1 - v0) * f});
    }
    return points;
}

// `a` is taken by value, so it can be extended and returned while the caller's list stays as it
// was. The points of `b` follow those of `a` in their own order.
template <class T>
std::vector<T> join(std::vector<T> a, const std::vector<T>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace

// The table is built on the first call and lives until the program ends, so the reference stays
// valid. Times are beats from the start of the riff. In Fall Off the trumpet's last note runs from
// beat 1 to beat 3; its bend is held at 0 up to beat 2.4 and then falls from 0 to -0.8 between
// beats 2.5 and 3.
const std::vector<RiffSpec>& factoryRiffs()
{
    // Trumpet notes between G3 (55) and C6 (84), trombone notes between E2
    // (40) and F4 (65): the middle of each horn's range.
    static const std::vector<RiffSpec> riffs = {
        {"0_factory_riff_01", "swing_shout.wriff", "Swing Shout", "Swing", 132.0f, 4.0f, true,
         {{0, 72, 0.0, 0.66, 110}, {0, 74, 0.66, 0.34, 96}, {0, 76, 1.0, 0.66, 110}, {0, 79, 1.66, 1.9, 118},
          {1, 48, 0.0, 1.0, 100}, {1, 52, 1.0, 1.0, 96}, {1, 55, 2.0, 1.5, 104}},
         {}},
        {"0_factory_riff_02", "long_swell.wriff", "Long Swell", "Ballad", 72.0f, 4.0f, true,
         {{0, 67, 0.0, 3.8, 80}, {1, 48, 0.0, 3.8, 80}},
         // A Pressure swell on both horns over the whole note.
         join(ramp(0, RiffCurveSpec::kBreath, 0.0, 3.5, 0.42, 0.66, 14),
              ramp(1, RiffCurveSpec::kBreath, 0.0, 3.5, 0.42, 0.66, 14))},
        {"0_factory_riff_03", "fall_off.wriff", "Fall Off", "Swing", 120.0f, 4.0f, true,
         {{0, 79, 0.0, 0.5, 112}, {0, 76, 0.5, 0.5, 104}, {0, 84, 1.0, 2.0, 120},
          {1, 43, 0.0, 0.5, 104}, {1, 47, 0.5, 0.5, 100}, {1, 48, 1.0, 2.0, 112}},
         // The trumpet's last note falls off: the Pitch curve drops in its last half beat.
         join(std::vector<RiffCurveSpec>{{0, RiffCurveSpec::kBend, 0.0, 0.0}, {0, RiffCurveSpec::kBend, 2.4, 0.0}},
              ramp(0, RiffCurveSpec::kBend, 2.5, 3.0, 0.0, -0.8, 10))},
        {"0_factory_riff_04", "blues_line.wriff", "Blues Line", "Blues", 96.0f, 4.0f, true,
         {{0, 60, 0.0, 0.5, 100}, {0, 63, 0.5, 0.5, 96}, {0, 65, 1.0, 0.5, 100}, {0, 66, 1.5, 0.5, 92},
          {0, 67, 2.0, 1.0, 108}, {0, 70, 3.0, 0.9, 100},
          {1, 48, 0.0, 0.5, 100}, {1, 51, 0.5, 0.5, 96}, {1, 53, 1.0, 0.5, 100}, {1, 54, 1.5, 0.5, 92},
          {1, 55, 2.0, 1.0, 108}, {1, 58, 3.0, 0.9, 100}},
         {}},
        {"0_factory_riff_05", "latin_hits.wriff", "Latin Hits", "Latin", 110.0f, 4.0f, true,
         {{0, 69, 0.0, 0.25, 120}, {0, 69, 0.75, 0.25, 116}, {0, 72, 1.5, 0.5, 120}, {0, 74, 2.5, 0.25, 112},
          {0, 76, 3.0, 0.75, 120},
          {1, 45, 0.0, 0.25, 116}, {1, 45, 0.75, 0.25, 112}, {1, 48, 1.5, 0.5, 116}, {1, 50, 2.5, 0.25, 108},
          {1, 52, 3.0, 0.75, 116}},
         {}},
    };
    return riffs;
}

// Track t goes out on MIDI channel t + 1, because JUCE counts channels from 1. Without a trombone
// only track 0 is written, and notes or curve points of track 1 are left out.
std::vector<char> riffMidiFile(const RiffSpec& riff)
{
    juce::MidiFile file;
    file.setTicksPerQuarterNote(kTicks);
    const auto tick = [](double beats) { return std::round(beats * kTicks); };
    for (int t = 0; t < (riff.trombone ? 2 : 1); ++t) {
        juce::MidiMessageSequence track;
        // The tempo goes into the first track alone, as microseconds per beat: 132 beats a minute
        // gives 454545.
        if (t == 0)
            track.addEvent(juce::MidiMessage::tempoMetaEvent(static_cast<int>(std::lround(60.0e6 / riff.tempo))), 0);
        for (const RiffCurveSpec& c : riff.curves) {
            if (c.track != t)
                continue;
            // Breath is controller 2, scaled to 0..127: 0.42 becomes 53 and 0.66 becomes 84. Bend
            // is centred on 8192, so -0.8 becomes 1638. A full upward bend would come to 16384,
            // one more than the 14 bits hold, hence the clamp.
            if (c.kind == RiffCurveSpec::kBreath)
                track.addEvent(juce::MidiMessage::controllerEvent(t + 1, 2, static_cast<int>(std::lround(c.value * 127.0))),
                               tick(c.time));
            else
                track.addEvent(juce::MidiMessage::pitchWheel(
                                   t + 1, std::clamp(static_cast<int>(std::lround(8192.0 + c.value * 8192.0)), 0, 16383)),
                               tick(c.time));
        }
        for (const RiffNoteSpec& n : riff.notes) {
            if (n.track != t)
                continue;
            track.addEvent(juce::MidiMessage::noteOn(t + 1, n.note, static_cast<juce::uint8>(n.velocity)), tick(n.start));
            track.addEvent(juce::MidiMessage::noteOff(t + 1, n.note), tick(n.start + n.length));
        }
        // Curve points and notes were added in separate passes; they must be in time order before
        // each note-on can be paired with its note-off.
        track.sort();
        track.updateMatchedPairs();
        // The track ends at the loop length, not at its last note: Long Swell's notes stop at beat
        // 3.8, but its tracks run to tick 1920.
        track.addEvent(juce::MidiMessage::endOfTrack(), tick(riff.loopBeats));
        file.addTrack(track);
    }
    juce::MemoryOutputStream out;
    // Type 1 keeps the tracks apart, so each horn stays on its own track.
    file.writeTo(out, 1);
    const char* data = static_cast<const char*>(out.getData());
    // Copied out because the stream owns its buffer and goes away on return.
    return std::vector<char>(data, data + out.getDataSize());
}

// Stops at the first failure and returns its text. `files` is handed on only to the closing
// collect call, so an earlier failure leaves it as it was.
std::string buildFactoryRiffs(const fs::path& factoryData, std::vector<BuiltFile>& files)
{
    // The factory sounds come in as for a new user; the riff library starts empty.
    ScratchDataFolder scratch(factoryData, false);
    if (!scratch.ok())
        return "cannot make a scratch data folder";
    std::error_code ec;
    fs::create_directories(scratch.path() / "save" / "riffs", ec);
    // From the id the riff manager gave to the fixed id and file name of the riff.
    std::map<std::string, std::pair<std::string, std::string>> made;
    {
        // The processor lives in this block only, so it is destroyed before collect reads the
        // folder it saved into.
        std::unique_ptr<juce::AudioProcessor> base(createPluginFilter());
        auto* p = dynamic_cast<OmvelaAudioFilter*>(base.get());
        if (p == nullptr)
            return "the processor could not be made";
        RiffManager& riffs = p->soundManager().riffMode();
        for (const RiffSpec& spec : factoryRiffs()) {
            // Through a MIDI file named as the riff, as a user imports one.
            const fs::path midi = scratch.path() / (spec.name + ".mid");
            const std::vector<char> bytes = riffMidiFile(spec);
            // The stream is a temporary: it is closed at the end of this statement, so the whole
            // file is on disk before the import opens it.
            std::ofstream(midi, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            if (const int32_t result = riffs.importRiff(midi.string()); result != 0)
                return "cannot import the riff " + spec.name + ": " + resultWithCode(result);
            // Relies on the import leaving the new riff as the displayed one; the calls below set
            // up that riff.
            const std::string id = riffs.getDisplayedRiffId();
            if (spec.trombone)
                riffs.setSlotInstrumentType(1, 2, true);
            // 687 takes the tempo and 686 the loop length in beats.
            riffs.setParameter(687, spec.tempo);
            riffs.setParameter(686, spec.loopBeats);
            riffs.setParameter(685, 0.0f);
            riffs.setRiffAttribute(id, "type", spec.style);
            riffs.displayRiff(id, false); // the slot types into the preset's attributes
            // Saving comes after the settings above, since collect works from what is on disk.
            riffs.saveRiff(id);
            made[id] = {spec.id, spec.fileName};
        }
    }
    return collect(scratch.path() / "save" / "riffs", PresetLibraryKind::kRiffs, made, "riffs/Factory", files);
}

} // namespace OMVELA::Factory
