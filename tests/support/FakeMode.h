/*
 * A ModeManager for tests that makes no sound. Notes, breath values and parameter changes are
 * appended to public vectors in the order they arrive, for a test to compare. The test can also
 * set the public fields that decide the answers about instrument types, parameter values and
 * ranges. The remaining overrides do nothing or return a neutral value.
 */
#pragma once
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Sound/ModeManagers/ModeManager.h"
#include "tests/support/RecordingListener.h"

namespace OMVELA::test {

// A play mode that records what the live MIDI front end asks of it.
class FakeMode : public ModeManager {
public:
    // One entry for each note call, with velocity telling the kind: releaseNote(60, 1) gives {60,
    // -1, 1} and stop() gives {-1, -2, 0}. A playNote with velocity 0 stays distinct from a
    // release.
    struct Played {
        int note;
        int velocity; // -1 release, -2 stop
        int channel;
        bool operator==(const Played&) const = default;
    };

    // Instrument type by slot. By default only slot 0 is filled; -1 is also the answer for a slot
    // outside 0..3.
    int types[4] = {0, -1, -1, -1};
    // Holds the latest value for each id, while sets keeps every call, repeats included.
    std::map<int, float> values;
    std::vector<std::pair<int, float>> sets;
    std::vector<Played> played;
    std::vector<float> breath;
    // One range, reported for every id.
    float minimum = 0.0f;
    float maximum = 1.0f;

    int32_t writeChunk(char*, int32_t) override { return 0; }
    void readChunk(const char*, int32_t) override {}
    void init(GuiListener*, Pherin::Context*, const ModeLibraries&, float, int, EngineLock*) override {}
    void setSampleRate(float) override {}
    void setBlockSize(int) override {}
    void playNote(int note, int velocity, int channel) override { played.push_back({note, velocity, channel}); }
    void releaseNote(int note, int channel) override { played.push_back({note, -1, channel}); }
    void stop() override { played.push_back({-1, -2, 0}); }
    void setBreathGate(float value) override { breath.push_back(value); }
    void processBlock(float* const*, int, float, float) override {}
    bool isNoteActive(int) override { return false; }
    int getSlotPlayingNote(int) override { return -1; }
    int getKeyKind(int) override { return 0; }
    void handleMidiMessage(const juce::MidiMessage&) override {}
    // Values are stored as given, not clamped to minimum and maximum, so a test sees exactly what
    // was sent.
    void setParameter(int id, float value) override
    {
        sets.emplace_back(id, value);
        values[id] = value;
    }
    // As the instruments answer it: a performance value (ids 0..35) includes
    // the controller offset set through id + 124.
    float getParameter(int id) override
    {
        // An id never set reads as 0; count() is asked first because operator[] would insert an
        // entry.
        const float value = values.count(id) ? values[id] : 0.0f;
        // With 0.5 set for id 7 and 0.25 for id 131, asking for 7 gives 0.75 and asking for 131
        // gives 0.25.
        return id >= 0 && id < 36 && values.count(id + 124) ? value + values[id + 124] : value;
    }
    std::string getParameterName(int) override { return {}; }
    std::string getParameterText(int) override { return {}; }
    void noteOn(int, int) override {}
    void noteOff(int) override {}
    void releaseReplacedInstruments() override {}
    bool usesBreathController() override { return false; }
    int getInstrumentType(int slot) override { return slot >= 0 && slot < 4 ? types[slot] : -1; }
    int getCurrentInstrumentType() override { return types[0]; }
    std::vector<std::string> getKitPresetIds() override { return {}; }
    int getKitPresetCount() override { return 0; }
    std::string getKitPresetName(const std::string&) override { return {}; }
    void setSlotInstrumentType(int, int, bool) override {}
    void loadKitPreset(const std::string&) override {}
    float getParameterMin(int) override { return minimum; }
    float getParameterMax(int) override { return maximum; }
    bool isRiffMode() override { return false; }
    std::string getCurrentKitPresetId() override { return {}; }
    void fillGuiState(GuiState&) override {}
    void getSlotMeters(float out[4]) override
    {
        // Fills the caller's array so that it does not read uninitialised floats.
        for (int i = 0; i < 4; ++i)
            out[i] = 0.0f;
    }
};

} // namespace OMVELA::test
