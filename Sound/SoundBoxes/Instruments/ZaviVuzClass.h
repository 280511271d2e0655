#pragma once
// The saxophone voice. It computes no sound: the slot's sound comes from the
// engine voice patch the kit builds for it. The voice turns notes,
// performance parameters, options and automation envelopes into messages to
// the named controllers of that patch ("<base name>_tNN", NN the slot number
// from 01), sent on the slot's engine context.
//
// Threads: notes and breath arrive on the audio thread, parameter and option
// changes on whichever thread sets them, prepare and the after-rebuild
// re-send on the message thread. Messages go through the engine's message
// ring, which takes them from any thread without the engine lock; names and
// values live in fixed buffers, so sending never allocates.

#include <atomic>

#include "Sound/SoundBoxes/Instruments/InstrumentClass.h"
#include "Sound/SoundBoxes/Instruments/SaxophoneNoteVoicing.h"

namespace OMVELA {

// Where the saxophone's messages go. Without a function they go to the
// engine's message call (which ignores a null context).
struct EngineMessageSink {
    using SendFunction = int (*)(void* user, Pherin::Context* context, const char* name, int count,
                                 const double* values);
    SendFunction send = nullptr;
    void* user = nullptr;
};

class ZaviVuzClass : public InstrumentClass {
public:
    static constexpr int kLowestNote = 44;
    static constexpr int kHighestNote = 84;
    // The engine's envelope controllers hold 600 values: 2n + 2 for n points.
    static constexpr int kMaxEnvelopePoints = 299;
    static constexpr int kEnvelopeValueCapacity = 2 * kMaxEnvelopePoints + 2;
    // The patch's attack envelopes are numbered 1..6.
    static constexpr int kMaxAttackChoice = 6;
    static constexpr int kEngineTables = 14;
    static constexpr int kNameSize = 64;

    // The output stage (shapeOutput). The engine patch's output sits about
    // 28 dB under the brass voices' and moves only some 7 dB and a little
    // colour between the softest and the hardest note, so the stage lifts it
    // to the brass voices' level and lets the playing pressure (velocity,
    // breath, aftertouch through the MIDI set-up) carry the dynamics as a
    // player hears them: louder and brighter as the pressure rises.
    // Pressure 100/127 (velocity 100 on the factory keyboard set-up) is the
    // reference, where only the output gain and the note's trim apply. The
    // trim (SaxophoneNoteVoicing.h) evens the scale out: a fixed gain for
    // each note, followed across a bend, so every note keeps its dynamics.
    static constexpr float kOutputGainDb = 28.0f;
    static constexpr float kReferencePressure = 100.0f / 127.0f;
    // dB a unit of pressure, above and below the reference: under it 23.5,
    // so that from velocity 20 to 127 every note gets at least 18 dB louder
    // (with 21 throughout the top register, whose own sound moves least, rose
    // by 16.9 to 17.5 dB), above it 21, where the loudest notes meet the
    // output's headroom.
    static constexpr float kPressureLevelDb = 21.0f;
    static constexpr float kSoftPressureLevelDb = 23.5f;
    // Below full pressure the tone darkens: the part of the signal above a
    // low-pass at twice the note (at most kDarkeningCornerHz) is lowered, by
    // kPressureDarkening of it at pressure 0. Above 600 Hz (D5) twice the
    // note left little of a note's few harmonics to darken, and its centroid
    // rose only by a third from velocity 20 to 127: there the corner stays at
    // kDarkeningCornerHz and the low-pass has two poles.
    static constexpr float kPressureDarkening = 1.0f;
    static constexpr double kDarkeningCornerHz = 1200.0;
    // Timbre above the middle adds the signal's slope (kTimbreBrightening
    // times as loud as the signal at the note at full timbre), below the
    // middle darkens further. The colour keeps the level.
    static constexpr float kTimbreBrightening = 0.2f;
    static constexpr float kTimbreDarkening = 0.4f;
    // The vibrato moves the force on the reed; "vibrato-ampl" is the vibrato
    // total times this depth. At 0.4 the full vibrato swings the pitch by
    // about 40 to 60 cents peak to peak, as a player's vibrato does (the
    // force follows the tube's admittance at the mouthpiece, which reads the
    // whole band of the bore). The note's vibrato factor
    // (SaxophoneNoteVoicing.h) evens it out from note to note.
    static constexpr float kVibratoDepth = 0.4f;

    // At rest after a release. The patch keeps the last note's fingering,
    // and with it the couplings of the dead and the speaker hole to the tube
    // (weights such as 0.78 and 0.9 where a voice never played has 0), which
    // cost a quarter more of the engine's time for a voice that sounds no
    // more. Once the output has stayed under kRestLevel (-120 dBFS) for
    // kRestSeconds after the note's release, the voice sets those two
    // weights back to the build's 0 (classic mouthpiece). With the next
    // note it first puts back the released note's weights at once (the
    // values the note mapping gives the unbent note), so the mapping, which
    // moves them only when the note changes, starts from where it left them:
    // the next note speaks as it would have without the rest.
    static constexpr float kRestLevel = 1e-6f;
    static constexpr double kRestSeconds = 0.5;

    // The controllers the voice sends to, by base name.
    enum Message {
        kAttackTimeScale = 0, kReleaseTimeScale, kTransitionTimeScaler, kExpression, kPitchBend, kReedForceWeight,
        kZeta, kNoiseLevel, kVibratoAmplitude, kVibratoFrequencyMessage, kGrowlGate, kGrowlNoisiness, kGrowlAmplitude,
        kAttackEnvelopeChoice, kTransitionTimeScalerMode, kGammaAutoGate, kContinuousPitchUpdate, kReedLossScaler,
        kGammaMappingExtension, kNoteOnMessage, kNoteOffMessage, kPressureUserGate, kPressureUserInfo,
        kPressureUserEnvelope, kZetaAutomationGate, kZetaAutomationInfo, kZetaAutomationEnvelope,
        kPressureAutomationGate, kNoiseAutomationGate, kPitchAutomationGate, kVibratoAutomationGate,
        kVibratoAmplitudeAutomationGate, kVibratoFrequencyAutomationGate, kVibratoNoisiness, kDeadHoleWeight,
        kSpeakerHoleWeight, kMessageCount
    };
    static const char* baseName(int message);

    explicit ZaviVuzClass(Pherin::Context* context = nullptr, EngineMessageSink sink = {});
    ~ZaviVuzClass() override;

    void prepare(GuiListener* listener, int slotIndex, float rate, int blockSize, int flag) override;
    void rebuildModel(float) override {}
    void releaseModel() override {}
    void silenceModel() override {}
    void renderModel(float* out, int n) override;

    void noteOn(int midiNote, int velocity) override;
    void noteOff(int midiNote) override;
    void allNotesOff() override;
    int getLowestNote() override { return kLowestNote; }
    int getHighestNote() override { return kHighestNote; }
    char* getDisplayName(char* out) override;
    int getTypeConstant() override { return 3; }

    float getMuteParameter(int id) override;
    void setMuteParameter(int id, float value) override;
    void setBreathValue(float value) override;
    void setPitchBendQuality(bool value) override;
    bool getPitchBendQuality() override { return m_pitch_bend_quality != 0; }
    void setSqueals(bool value) override;
    bool getSqueals() override { return m_squeals != 0; }
    void setLowExpressivity(float value) override;
    void setHighExpressivity(float value) override;
    float getLowExpressivity() override { return m_low_expressivity; }
    float getHighExpressivity() override { return m_high_expressivity; }
    void setBreathController(bool inUse) override;
    void setTransitionTimeMode(bool value) override;
    void setAttackEnvelopeChoice(int attackKind) override;
    void setExpertMode(bool expert) override;
    float getParameter(int id) override;
    int getPitchCorrectionSetCount() override { return 3; }

    int getEngineTableCount() override { return kEngineTables; }
    int getEngineTableSize(int table) override;
    const char* getEngineTableName(int table) override;
    float getEngineTableValue(int table, int index) override;
    void setEngineTableValue(int table, int index, float value) override;

    float getExpertMinimum(int) override { return 0.0f; }
    float getExpertMaximum(int) override { return 1.0f; }
    void getExpertParameterName(int id, char* out) override;
    void getExpertParameterText(int id, char* out) override;
    float getModulationScale1() override { return 1.0f; }
    float getModulationScale2() override { return 1.0f; }
    float getModulationScale3() override { return 1.0f; }

    void updatePitch() override;
    void updateAttack() override;
    void updatePressure() override;
    void updateNoise() override;
    void updateTimbre() override;
    void updateVibrato() override;
    void updateVibratoFrequency() override;
    void updateHumanization() override {}
    void updateTransitionTime() override;
    void updateReleaseTime() override;
    void updateMuteOrGrowl() override;
    void setAutomationEnvelope(int parameter, AutomationEnvelope envelope) override;

    void setEngineContext(Pherin::Context* context) override { m_context.store(context); }
    void afterEngineRebuild() override;
    void afterInstall() override;
    void shapeOutput(float* x, int n) override;

    // ---- for the kit and tests ----
    Pherin::Context* engineContext() const { return m_context.load(); }
    int mouthpiece() const { return m_mouthpiece.load(std::memory_order_relaxed); }
    // The pitch that sounds, as a MIDI note number: the sounding note
    // (the newest held one) and the wheel's bend when it bends the note.
    double playedPitch() const;
    // The formatted controller name of a message (empty before prepare).
    const char* messageName(int message) const;
    // Whether the dead and speaker holes were set back after a release.
    bool restingFingering() const { return m_rest.load(std::memory_order_relaxed) == kRestDropped; }

private:
    // One message of `count` values; dropped (false) when a value is not
    // finite or the names are not formatted yet.
    bool send(int message, int count, const double* values);
    bool send1(int message, double value) { return send(message, 1, &value); }
    void sendPreparation();
    void sendExpressivity();
    void sendBreathController();
    // Sends the stored envelope of automation slot e (0 pressure, 1 timbre).
    void sendEnvelope(int e);
    // Sends the vibrato's depth at the note that sounds now (on change).
    void sendVibratoDepth();
    void releaseHeld(int midiNote);
    void beginRest(int note);
    // The note's voicing at the pitch that sounds now.
    SaxophoneNoteVoicing voicingNow() const;

    std::atomic<Pherin::Context*> m_context{nullptr};
    EngineMessageSink m_sink;
    char m_names[kMessageCount][kNameSize] = {};
    bool m_named = false;

    // Last values sent, compared by the updates (-1 until the first send;
    // the vibrato's is the depth sent, with the note's factor).
    // The updates run on the audio thread (notes, MIDI-driven parameters)
    // and on the message thread (parameters set there, the after-rebuild
    // notice, which starts them all again from -1), so each record is an
    // atomic of its own: a thread sees either record whole, and both
    // threads compute the same value from the same settings.
    enum Recorded {
        kRecAttack = 0, kRecPitch, kRecExpression, kRecNoise, kRecZeta, kRecVibrato, kRecVibratoFrequency,
        kRecGrowl, kRecTransition, kRecRelease, kRecordedCount
    };
    std::atomic<float> m_recorded[kRecordedCount] = {-1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, 0.0f, -1.0f, -1.0f};
    float recorded(int r) const { return m_recorded[r].load(std::memory_order_relaxed); }
    void record(int r, float value) { m_recorded[r].store(value, std::memory_order_relaxed); }

    int m_note = -1;
    float m_breath_value = 0.0f;
    unsigned char m_pitch_bend_quality = 1;
    unsigned char m_squeals = 0;
    float m_low_expressivity = 0.0f;
    float m_high_expressivity = 0.0f;
    std::atomic<int> m_mouthpiece{0}; // set on the message thread, read by the output stage
    SaxophoneHeldNotes m_held;        // the held notes, as the patch keeps them
    bool m_transition_mode = false;

    // The options last sent, so a rebuilt patch gets them again; false for
    // an option never sent (a new voice sends it as it starts).
    bool m_sent_attack_choice = false;
    int m_attack_choice = 0;
    bool m_sent_transition_mode = false;
    bool m_sent_breath_controller = false;
    bool m_sent_squeals = false;
    bool m_sent_expressivity = false;

    // The envelopes last sent (pressure, timbre), exactly as sent.
    struct SentEnvelope {
        bool valid = false;
        double gate = 0.0;
        double info[5] = {};
        int count = 0;
        double values[kEnvelopeValueCapacity] = {};
    };
    SentEnvelope m_envelopes[2];

    // Rest after a release: sounding (or held), released and counting quiet
    // samples, or at rest with the two holes set back. Notes and the output
    // stage run on the audio thread; allNotesOff may come from another.
    enum Rest { kRestSounding = 0, kRestReleased, kRestDropped };
    std::atomic<int> m_rest{kRestSounding};
    std::atomic<int> m_rest_note{-1};      // the note whose fingering the patch keeps
    std::atomic<unsigned> m_releases{0};   // releases counted by the notes
    unsigned m_counted_release = 0;         // output stage only, as the two below
    long m_quiet_samples = 0;
    void watchRest(const float* x, int n);
    void sendNoteFingering(int midiNote, double seconds);

    // Output stage state (audio thread).
    int m_colour_note = 60;     // the note whose frequency places the colour filters
    float m_stage_gain_db = -1000.0f; // below any target: the first block takes its target
    float m_stage_dark = 0.0f;
    float m_stage_bright = 0.0f;
    float m_stage_low = 0.0f;  // the darkening's low-pass state
    float m_stage_low2 = 0.0f; // and its second pole's
    float m_stage_last = 0.0f; // the previous input sample (the slope)
    double m_stage_power_in = 0.0, m_stage_power_out = 0.0;

    float m_m[2] = {};
    float m_k[2] = {};
    float m_r_0[128] = {};
    float m_r_1[128] = {};
    float m_noise_cutoff[2] = {};
    float m_noise_Q[2] = {};
    float m_noise_gain[2] = {};
    float m_fil[2] = {};
    float m_octave_pm_correct[2] = {};
    float m_mp_length[2] = {};
    float m_mp_diameter[2] = {};
    float m_rl_filter[2] = {};
    float m_vibrato_mode_choice[1] = {};
    float m_vibrato_asym[1] = {};
    float* engineTable(int table, int& size);
};

} // namespace OMVELA
