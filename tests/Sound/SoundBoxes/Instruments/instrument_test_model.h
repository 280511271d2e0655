/*
 * Stands in for a sound engine beneath InstrumentClass, so that resampling, tone table and gain
 * can be checked against input known sample by sample. A test calls prepare first, which hands
 * over to prepareBase; the rate stored by rebuildModel then sets the sine's phase step. While the
 * base renders a trumpet or trombone block, it pulls samples through renderModel, whose block
 * sizes are kept in renderCalls. Parameter and note changes come back as update calls and end up
 * in log. The accessors at the end reach into base state, to set up cases that the normal calls
 * cannot produce.
 */
#pragma once
// A small instrument model over the base class for the tests: its generator
// writes a counting ramp (or a sine), and it records the updates it receives.

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Sound/GuiListener.h"
#include "Sound/SoundBoxes/Instruments/InstrumentClass.h"
#include "Sound/SoundBoxes/Instruments/InstrumentEffects.h"

#include "tests/support/RecordingListener.h"

namespace OMVELA::test {

// Nothing here resets the ramp counter, sine phase, log or renderCalls, so they run on for the
// life of the object. A test that needs a fresh start makes a new model.
class TestModel : public InstrumentClass {
public:
    explicit TestModel(int kind = kTrumpet)
    {
        m_model_kind = kind;
        // Any kind other than trumpet or trombone takes the saxophone name.
        m_instrument_name = kind == kTrumpet ? "trumpet" : kind == kTrombone ? "trombone" : "saxophone eco";
        mp_listener = nullptr;
    }

    // ---- generator ----
    void renderModel(float* out, int n) override
    {
        // Recorded before any sample is written, so a request for 0 samples would show up too.
        renderCalls.push_back(n);
        for (int i = 0; i < n; ++i) {
            if (sineFrequency > 0.0) {
                out[i] = static_cast<float>(amplitude * std::sin(phase));
                // The phase carries over between calls, which keeps the sine continuous across
                // blocks of differing length. At 220 Hz and a model rate of 44100 it advances by
                // about 0.0313 radians per sample.
                phase += 2.0 * M_PI * sineFrequency / static_cast<double>(m_model_rate);
            } else {
                // Starts at 1, so the zeros of the resampler's history can be told apart from
                // generated samples. The next block goes on where the last one stopped: after 64
                // samples it begins with 65.
                out[i] = static_cast<float>(counter++);
            }
        }
    }

    // ---- updates: recorded ----
    void updatePitch() override { log.push_back("pitch"); }
    void updateAttack() override { log.push_back("attack"); }
    void updatePressure() override { log.push_back("pressure"); }
    void updateNoise() override { log.push_back("noise"); }
    void updateTimbre() override { log.push_back("timbre"); }
    void updateVibrato() override { log.push_back("vibrato"); }
    void updateVibratoFrequency() override { log.push_back("vibratoFrequency"); }
    void updateHumanization() override { log.push_back("humanization"); }
    void updateTransitionTime() override { log.push_back("transition"); }
    void updateReleaseTime() override { log.push_back("release"); }
    void updateMuteOrGrowl() override { log.push_back("mute"); }
    // Forwards to the base after logging, because the tests read the resample step it computes.
    // The updates above stop at the log.
    void updateToneTable() override
    {
        log.push_back("tone");
        InstrumentClass::updateToneTable();
    }
    // Forwarded as well: each call moves the output gain one smoothing step.
    void updateVolume() override
    {
        log.push_back("volume");
        InstrumentClass::updateVolume();
    }
    void silenceModel() override { log.push_back("silence"); }

    // ---- lifecycle ----
    void prepare(GuiListener* listener, int slotIndex, float rate, int blockSize, int) override
    {
        prepareBase(listener, slotIndex, rate, blockSize);
    }
    void rebuildModel(float rate) override { m_model_rate = rate; }
    void releaseModel() override {}

    int getLowestNote() override { return m_model_kind == kTrumpet ? 52 : m_model_kind == kTrombone ? 48 : 44; }
    int getHighestNote() override { return m_model_kind == kTrumpet ? 91 : 84; }
    char* getDisplayName(char* out) override
    {
        std::snprintf(out, kTextSize, "%s", m_model_kind == kTrumpet ? "Trumpet" : m_model_kind == kTrombone ? "Trombone" : "Saxophone");
        return out;
    }

    // Both range limits are inclusive and are compared with the played note, before the trumpet's
    // shift. Trumpet note 60 becomes model note 48, the index to use for its tune values. A note
    // outside the range also drops the one being held.
    void noteOn(int note, int) override
    {
        if (note >= getLowestNote() && note <= getHighestNote()) {
            m_note_out_of_range = false;
            beginNoteTransition(m_model_kind == kTrumpet ? note - 12 : note);
        } else {
            m_note_out_of_range = true;
            allNotesOff();
        }
    }
    void noteOff(int) override { endNoteTransition(); }
    // -1 means no note; a tone update then leaves the resample step as it was.
    void allNotesOff() override { m_current_note = -1; }

    // The saxophone ignores the id: every mute parameter reads and writes the one mouthpiece
    // value.
    float getMuteParameter(int id) override { return m_model_kind == kSaxophone ? mouthpiece : m_mute->getParameter(id); }
    void setMuteParameter(int id, float value) override
    {
        if (m_model_kind == kSaxophone)
            mouthpiece = value;
        else
            m_mute->setParameter(id, value);
    }
    // Valid set indices are 0 to 2 for the saxophone and only 0 for the others.
    int getPitchCorrectionSetCount() override { return m_model_kind == kSaxophone ? 3 : 1; }
    float getModulationScale1() override { return 0.1f; }
    float getModulationScale2() override { return 1.0f; }
    float getModulationScale3() override { return 1.0f; }
    void setTransitionTimeMode(bool) override {}
    void setAutomationEnvelope(int, AutomationEnvelope) override {}

    // Limits of a few expert ids as the trumpet has them.
    float getExpertMinimum(int id) override
    {
        switch (id) {
        case 563: return -0.2f;
        case 564: return 1.0f;
        case 566: case 567: case 570: case 571: case 574: case 575: case 583: case 584: return 100.0f;
        case 568: return 8000.0f;
        case 578: return 10.0f;
        case 582: return 100.0f;
        case 589: return 0.1f;
        case 676: case 680: return 64.0f;
        case 678: case 682: return 1.0f;
        case 24: case 25: case 26: case 27: return 0.1f;
        // Ids without a case run from 0 to 1, and an id listed in only one of the two switches
        // takes its other limit from the default: 586 spans 0 to 0.5.
        default: return 0.0f;
        }
    }
    float getExpertMaximum(int id) override
    {
        switch (id) {
        case 561: return 120000.0f;
        case 562: return 55.0f;
        case 563: return 0.6f;
        case 564: return 127.0f;
        case 566: case 567: case 570: case 571: case 574: case 575: case 583: case 584: return 10000.0f;
        case 568: return 150000.0f;
        case 569: return 4.0f;
        case 572: return 3.0f;
        case 576: return 1000.0f;
        case 578: return 10000.0f;
        case 579: return 10.0f;
        case 580: return 30.0f;
        case 582: return 20000.0f;
        case 586: return 0.5f;
        case 589: return 20.0f;
        case 676: case 680: return 127.0f;
        case 678: case 682: return 64.0f;
        case 24: case 25: case 26: case 27: return 20.0f;
        default: return 1.0f;
        }
    }
    void getExpertParameterName(int, char*) override {}
    void getExpertParameterText(int, char*) override {}

    // Named engine tables, as the saxophone has them (none unless a test adds some).
    int getEngineTableCount() override { return static_cast<int>(engineTables.size()); }
    // The table accessors do no range check, so t must be below the table count and i below that
    // table's size.
    int getEngineTableSize(int t) override { return static_cast<int>(engineTables[static_cast<std::size_t>(t)].second.size()); }
    const char* getEngineTableName(int t) override { return engineTables[static_cast<std::size_t>(t)].first.c_str(); }
    float getEngineTableValue(int t, int i) override { return engineTables[static_cast<std::size_t>(t)].second[static_cast<std::size_t>(i)]; }
    void setEngineTableValue(int t, int i, float v) override { engineTables[static_cast<std::size_t>(t)].second[static_cast<std::size_t>(i)] = v; }
    std::vector<std::pair<std::string, std::vector<float>>> engineTables;
    float* engineParameters() { return m_engine_parameters; }

    void applyDefaultConfiguration() override { ++defaultConfigurations; }
    int defaultConfigurations = 0;

    // Mouthpiece value of the saxophone (its mute parameter 0).
    float mouthpiece = 0.0f;

    // ---- access for the tests ----
    InstrumentNoteTables& tables() { return *this; }
    float& pressureCorner(int a, int b, int note) { return m_tab_pressure[a][b][note]; }
    void setCurrentNote(int note) { m_current_note = note; }
    // Bypasses the clamping of setTuneValue, which lets a test try steps such as 1000. A tone
    // update with a note held overwrites it.
    void setResampleStep(float step) { m_resample_step = step; }
    void setHalfRate(bool half)
    {
        // The flag and the ratio must change together: 0.5 means one model sample for every two
        // output samples at step 1.
        m_half_rate = half;
        m_model_per_output = half ? 0.5 : 1.0;
    }
    double resamplePhase() const { return m_resample_phase; }
    void setOutputGain(float g) { m_output_gain = g; }
    void setModelRate(float r) { m_model_rate = r; }
    void setSlot(int slot) { m_slot_index = slot; }
    void setListener(GuiListener* l) { mp_listener = l; }
    void setBreathFlag(bool b) { m_breath_controller = b; }
    int countOf(const std::string& name) const
    {
        int c = 0;
        for (const auto& s : log)
            if (s == name)
                ++c;
        return c;
    }

    std::vector<std::string> log;
    std::vector<int> renderCalls;
    double counter = 1.0;
    double sineFrequency = 0.0;
    double amplitude = 1.0;
    double phase = 0.0;
};

} // namespace OMVELA::test
