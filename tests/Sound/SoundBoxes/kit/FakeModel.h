/*
 * Stands in for an instrument model so that tests can tell from samples and a log what was asked
 * of it. noteOn and noteOff keep one current note, renderBlock turns it into a constant level or
 * zeros, and the note calls are logged as text in the order they come. A static count of live
 * instances shows whether models were freed. makeFakeModel builds the codes that have a model.
 */
#pragma once
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "Sound/SoundBoxes/Instruments/InstrumentClass.h"

namespace Pherin { class Context; }

namespace OMVELA::test {

// A model with a known output: while a note sounds it writes `level` into
// channel 0; a saxophone-coded model (code 1) passes the engine's output
// in channel 0 through untouched, as the engine-patch voice does.
class FakeModel : public InstrumentClass {
public:
    // Atomic, so models may be made and destroyed on different threads. The count covers the whole
    // process, not one test.
    static std::atomic<int>& alive()
    {
        static std::atomic<int> n{0};
        return n;
    }

    explicit FakeModel(int code) : m_code(code) { ++alive(); }
    ~FakeModel() override { --alive(); }

    // Notes are logged unless this is cleared (logging allocates).
    static bool& logging()
    {
        // One switch for all instances: a test that clears it must set it again, or later tests in
        // the same run find empty logs.
        static bool on = true;
        return on;
    }

    int m_code;
    float level = 0.01f;
    std::vector<std::string> log;
    // -1 means no note; 0 counts as a note, which is why renderBlock tests for >= 0.
    int sounding = -1;
    float mouthpiece[4] = {};

    void updatePitch() override {}
    void updateAttack() override {}
    void updatePressure() override {}
    void updateNoise() override {}
    void updateTimbre() override {}
    void updateVibrato() override {}
    void updateVibratoFrequency() override {}
    void updateHumanization() override {}
    void updateTransitionTime() override {}
    void updateReleaseTime() override {}
    void getExpertParameterName(int, char* out) override { out[0] = 0; }
    void getExpertParameterText(int, char* out) override { out[0] = 0; }
    void renderModel(float* out, int n) override { std::memset(out, 0, sizeof(float) * static_cast<size_t>(n)); }
    void prepare(GuiListener*, int slotIndex, float, int, int) override { m_slot_index = slotIndex; }
    void rebuildModel(float) override {}
    void releaseModel() override {}
    int getLowestNote() override { return m_code == 0 ? 52 : m_code == 2 ? 48 : 44; }
    int getHighestNote() override { return m_code == 0 ? 91 : 84; }
    float getExpertMinimum(int) override { return 0.0f; }
    float getExpertMaximum(int) override { return 1.0f; }
    void setTransitionTimeMode(bool) override {}
    char* getDisplayName(char* out) override
    {
        std::strcpy(out, m_code == 0 ? "Trumpet" : m_code == 1 ? "Saxophone" : "Trombone");
        return out;
    }
    void noteOn(int note, int velocity) override
    {
        if (logging())
            log.push_back("on " + std::to_string(note) + " " + std::to_string(velocity));
        sounding = note;
    }
    void noteOff(int note) override
    {
        if (logging())
            log.push_back("off " + std::to_string(note));
        // Releasing an earlier note changes nothing: after on 60, on 64, off 60 the model still
        // sounds 64.
        if (note == sounding)
            sounding = -1;
    }
    void allNotesOff() override
    {
        if (logging())
            log.push_back("all off");
        sounding = -1;
    }
    float getMuteParameter(int) override { return 0.0f; }
    void setMuteParameter(int, float) override {}
    int getPitchCorrectionSetCount() override { return 1; }
    float getModulationScale1() override { return 1.0f; }
    float getModulationScale2() override { return 1.0f; }
    float getModulationScale3() override { return 0.0f; }
    void setAutomationEnvelope(int, AutomationEnvelope) override {}
    int getCurrentNote() override { return sounding; }

    void setParameter(int id, float value) override
    {
        // Ids 111 to 114 land in mouthpiece[0] to mouthpiece[3], so 113 goes to index 2.
        // getParameter must keep the same range, or a value set here would not be read back.
        if (id >= 111 && id <= 114)
            mouthpiece[id - 111] = value;
        else
            InstrumentClass::setParameter(id, value);
    }
    float getParameter(int id) override
    {
        if (id >= 111 && id <= 114)
            return mouthpiece[id - 111];
        return InstrumentClass::getParameter(id);
    }

    void renderBlock(float** channels, int n) override
    {
        if (m_code == 1)
            return; // engine output in channel 0 stays as it is
        // Channel 0 is overwritten, not added to, and the other channels are left as the caller
        // passed them.
        for (int i = 0; i < n; ++i)
            channels[0][i] = sounding >= 0 ? level : 0.0f;
    }
};

inline InstrumentClass* makeFakeModel(int code, Pherin::Context*)
{
    // The caller receives a bare new object and has to see to its deletion; a code outside 0 to 2
    // gives null.
    return (code >= 0 && code <= 2) ? new FakeModel(code) : nullptr;
}

} // namespace OMVELA::test
