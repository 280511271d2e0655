#pragma once
// What the two brass voices share: one lip-valve model driven from the
// instrument's parameters and per-note tables, its hand-over between threads
// when the rate changes, and the expert parameters of the model.
//
// Threads: prepare and rebuildModel run on the message thread; render, notes
// and parameter updates on the audio thread. A model made for a new rate is
// handed to the audio thread through one atomic pointer, together with the
// rates it was made for, and taken over at the start of a block, when the
// rendering stage follows the new rates too; the replaced model waits in a
// second atomic slot until the message thread frees it (releaseModel, the
// next rate change, destruction).

#include <atomic>

#include "Sound/SoundBoxes/Instruments/InstrumentClass.h"
#include "Sound/SoundBoxes/Instruments/LipValveModel.h"

namespace OMVELA {

class LipValveVoice : public InstrumentClass {
public:
    ~LipValveVoice() override;

    void prepare(GuiListener* listener, int slotIndex, float rate, int blockSize, int flag) override;
    void rebuildModel(float rate) override;
    void releaseModel() override;
    void renderModel(float* out, int n) override;
    void silenceModel() override;

    void noteOff(int midiNote) override;
    void allNotesOff() override;
    int getCurrentNote() override;

    void setBreathController(bool inUse) override;
    void setAutomationEnvelope(int parameter, AutomationEnvelope envelope) override;
    float getMuteParameter(int id) override;
    void setMuteParameter(int id, float value) override;
    int getPitchCorrectionSetCount() override { return 1; }
    float getModulationScale1() override { return 0.1f; }
    float getModulationScale2() override { return 1.0f; }
    float getModulationScale3() override { return 1.0f; }

    void updatePitch() override;
    void updateAttack() override;
    void updatePressure() override;
    void updateNoise() override;
    void updateTimbre() override;
    void updateVibrato() override;
    void updateVibratoFrequency() override;
    void updateMuteOrGrowl() override;
    void updateHumanization() override {}
    void updateTransitionTime() override {}
    void updateReleaseTime() override {}
    void setTransitionTimeMode(bool) override {}

    float getExpertParameter(int id) override;
    void setExpertParameter(int id, float value) override;
    void getExpertParameterName(int id, char* out) override;
    void getExpertParameterText(int id, char* out) override;
    float getExpertMinimum(int id) override;
    float getExpertMaximum(int id) override;

    // ---- for tests and tools ----
    LipValveModel* model() const { return m_model; }
    LipValveModel* pendingModel() const
    {
        const Handover* h = m_pending.load();
        return h ? h->model : nullptr;
    }
    int bendKind() const { return m_bend_kind; }
    float dampingOffset() const { return m_damping_offset; }

protected:
    // Model note of a MIDI note (the trumpet plays an octave down in the model).
    explicit LipValveVoice(int noteOffset);

    // The trombone's model glides its bore and takes half-size blocks.
    virtual bool glides() const { return false; }
    // Pressure total to drive value in beginner mode without breath controller.
    virtual float beginnerPressure(float v) const = 0;
    // Buzz envelope step of the attack update (the trombone keeps it quiet in
    // long interpolation).
    virtual void attackBuzz(float a, int note);

    bool adoptRateChange(RateChange& change) override;

    // Plays a model note (range already checked).
    void startNote(int modelNote);
    LipValveModel* makeModel(float modelRate, int block);
    // The note whose per-note table columns the updates read.
    int noteColumn() const { return tableNote(); }
    bool breathInUse();
    // Buzz frequency of a note's "Lips Force Frequency" entry, in Hz.
    float lipsForceFrequency(int note) const;

    // A model on its way between the threads: made for `rates` (pending),
    // or replaced and waiting to be freed (retired). The audio thread reuses
    // the record of a pending model to send the replaced one back.
    struct Handover {
        LipValveModel* model = nullptr;
        RateChange rates;
        ~Handover() { lip_valve_destroy(model); }
    };
    // Makes a model for `rate` and hands it to the audio thread.
    void stageModel(float rate, int block);

    LipValveModel* m_model = nullptr;
    std::atomic<Handover*> m_pending{nullptr};
    std::atomic<Handover*> m_retired{nullptr};
    // Host rate of the newest model (adopted or pending); message thread only.
    float m_newest_rate = 0.0f;
    int m_bend_kind = 2;
    float m_damping_offset = 0.0f;
    int m_note_offset = 0;
    // Normalised "Lips Force Frequency" per model note (50 Hz at 0).
    float m_lips_force_frequency[kNoteCount] = {};
    // True while a note is started as a slur from one that sounds.
    bool m_slur_start = false;
};

} // namespace OMVELA
