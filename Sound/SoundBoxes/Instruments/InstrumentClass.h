#pragma once
// Base of the instrument models of a kit slot (trumpet, saxophone, trombone).
//
// The base keeps what every model shares: the performance parameters of one
// slot with their MIDI limits, the per-note configuration tables, the note
// state with the legato glide of the pressure corners, the rendering stage
// (resampler, mute, equaliser, filter network, smoothed volume) and the sound
// chunk. A model adds its sound generator and reacts to parameter updates.
//
// Threads: notes, MIDI-driven parameters and renderBlock run on the audio
// thread; prepare, rebuildModel, chunks and GUI parameters on the message
// thread. Nothing here allocates or locks on the audio path.

#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Sound/ParameterIds.h"
#include "utils/Serializable.h"

namespace Pherin { class Context; }

namespace OMVELA {

class GuiListener;
class Mute;
class Materiau;
class Equalizer;
class OversampledFilterNetwork;
class InstrumentConfigurationChunk;

// Breakpoint envelope of an automation, handed to a model by value
// (only the saxophone turns it into engine messages).
struct AutomationEnvelope {
    std::vector<std::pair<double, double>> points; // (position, value), increasing position
    double r1 = 0.0;
    double r2 = 0.0;
    double r3 = 0.0;
    bool g1 = false;
    bool g2 = false;
};

// The per-note configuration tables of an instrument ("note" is the model
// note 0..127, sample counts are at the model rate). A plain record, so a
// configuration read can keep a copy and restore it when the file is bad.
struct InstrumentNoteTables {
    static constexpr int kNoteCount = 128;
    static constexpr int kAttackKinds = 4;
    static constexpr int kTuneSets = 3;          // pitch-correction sets per note (the saxophone asks for 3)
    static constexpr int kTuneGrid = 10;         // pressure x timbre grid
    static constexpr int kEngineParameterCount = 45;
    static constexpr float kMaxSlurKickFactor = 4.0f;

    int m_tab_attack_pressure_time[kAttackKinds][2][kNoteCount];
    int m_tab_attack_pressure_decay[kAttackKinds][2][kNoteCount];
    float m_tab_attack_pressure_start[kAttackKinds][2][kNoteCount];
    float m_tab_attack_pressure_over[kAttackKinds][2][kNoteCount];
    int m_tab_attack_damping_time[kAttackKinds][2][kNoteCount];
    int m_tab_attack_damping_decay[kAttackKinds][2][kNoteCount];
    float m_tab_attack_damping_start[kAttackKinds][2][kNoteCount];
    float m_tab_attack_damping_over[kAttackKinds][2][kNoteCount];
    int m_tab_attack_noise_time[kAttackKinds][2][kNoteCount];
    int m_tab_attack_noise_decay[kAttackKinds][2][kNoteCount];
    float m_tab_attack_noise_start[kAttackKinds][2][kNoteCount];
    float m_tab_attack_noise_over[kAttackKinds][2][kNoteCount];
    int m_tab_lips_force_time[kAttackKinds][2][kNoteCount];
    float m_tab_lips_force_start[kAttackKinds][2][kNoteCount];
    float m_tab_release[kAttackKinds][2][kNoteCount];
    int m_tab_interpolation[2][2][kNoteCount];   // [short/long][Q][note]
    float m_tab_lips_force_target[2][kNoteCount];
    // Factors on a note's lip-buzz kick (its force, its time) when a slur
    // reaches it while the lips already buzz; 1 plays the note's own kick.
    float m_tab_slur_kick[2][kNoteCount];
    float m_tab_pressure[2][2][kNoteCount];       // [A][B][note]
    float m_tab_noise[2][2][kNoteCount];          // [A][B][note]
    float m_tab_timbre[2][kNoteCount];            // [T][note]
    float m_tab_pitch_offset[2][2][kNoteCount];   // [A][T][note]
    float m_tab_humanisation_amplitude[2][kNoteCount];
    float m_tab_humanisation_random_freq[2][kNoteCount];
    float m_tab_humanisation_low_pass_filter[2][kNoteCount];
    float m_tab_vibrato_pressure_amplitude[2][kNoteCount];
    float m_tab_vibrato_noise_amplitude[2][kNoteCount];
    float m_tab_vibrato_pm_amplitude[2][kNoteCount];
    float m_tab_vibrato_freq[2][kNoteCount];
    float m_tab_high_bend_kind[2][kNoteCount];    // [Bend1/Bend2][note]
    float m_tab_low_bend_kind[2][kNoteCount];
    float m_tab_high_bend_max[2][kNoteCount];
    float m_tab_low_bend_min[2][kNoteCount];
    float m_tab_slap_length[2][kNoteCount];
    float m_tab_slap_gain[2][kNoteCount];
    float m_tab_click_gain[2][kNoteCount];
    int m_tab_click_sample[kNoteCount];
    float m_tune_data[kNoteCount][kTuneSets][kTuneGrid][kTuneGrid];
    float m_engine_parameters[kEngineParameterCount] = {};
};

class InstrumentClass : public Serializable, protected InstrumentNoteTables {
public:
    // Instrument codes of the three models.
    enum ModelKind { kTrumpet = 0, kSaxophone = 1, kTrombone = 2 };

    // Performance parameter kinds; parameter id of kind k for slot s is 4k + s.
    enum ParameterKind {
        kAttack = 0, kPressure, kPitch, kTimbre, kNoise, kVibrato,
        kVibratoFrequency, kMutePosition, kVolume, kKindCount
    };

    // Expert row selectors (the ids kSelectRowQ .. kSelectRowS choose them).
    enum ExpertRow { kRowA = 0, kRowB, kRowQ, kRowT, kRowV, kRowF, kRowS, kRowCount };

    using InstrumentNoteTables::kNoteCount;
    using InstrumentNoteTables::kAttackKinds;
    using InstrumentNoteTables::kTuneSets;
    using InstrumentNoteTables::kTuneGrid;
    using InstrumentNoteTables::kEngineParameterCount;
    static constexpr int kSentValueCount = 11;
    static constexpr int kEffectiveValueCount = 10;
    static constexpr int kMaxBlock = 64;         // largest block renderBlock accepts
    static constexpr int kInterpPoints = 4;      // history samples of the resampler
    // History + new model samples: room for a model at twice the host's
    // rate (see rateChangeFor) reading a note tuned and bent up.
    static constexpr int kResampleCapacity = 8 * kMaxBlock;
    static constexpr int kTextSize = 64;         // every char* out buffer holds at least this
    // Largest tune value the resampler can follow at the trumpet's step:
    // 64 x step + 1 < 128 - 4 new samples. The trombone reads its model at
    // half that step, so it holds twice as much; the saxophone's step is not
    // used and keeps the whole range a file may hold, below 6.
    static constexpr float kMaxTuneValue = 1.9f;
    static constexpr float kMaxTromboneTuneValue = 2.0f * kMaxTuneValue;
    static constexpr float kMaxSaxophoneTuneValue = 5.99f;
    static constexpr float kMinTuneValue = 0.05f;

    InstrumentClass();
    ~InstrumentClass() override;

    InstrumentClass(const InstrumentClass&) = delete;
    InstrumentClass& operator=(const InstrumentClass&) = delete;

    // ---- virtual operations, in slot order ---------------------------------
    std::int32_t writeChunk(char* buffer, std::int32_t capacity) override;
    void readChunk(const char* buffer, std::int32_t size) override;
    virtual bool readConfiguration(float modelRate);
    virtual void initNoteTables();
    virtual void updatePitch() = 0;
    virtual void updateAttack() = 0;
    virtual void updatePressure() = 0;
    virtual void updateNoise() = 0;
    virtual void updateTimbre() = 0;
    virtual void updateVibrato() = 0;
    virtual void updateVibratoFrequency() = 0;
    virtual void updateHumanization() = 0;
    virtual void updateTransitionTime() = 0;
    virtual void updateReleaseTime() = 0;
    virtual void setAttackEnvelopeChoice(int attackKind);
    virtual void updateVolume();
    // Gains (dB) into and out of the filter network for the current pressure
    // total and note: blowing harder drives the network's level-dependent
    // brassiness and raises the level.
    void driveTargets(float& driveDb, float& makeupDb) const;
    // Timbre away from its middle tilts the spectrum relative to the note:
    // up brightens and down darkens every note alike, and the level after
    // the tilt follows the level before it.
    void tiltTimbre(float* x, int n);
    // Bends the output by `cents` in the resampler (0: no bend).
    void setBend(float cents) { m_bend_ratio = std::exp2(cents / 1200.0f); }
    // Reach of the pitch wheel outside expert mode, either way.
    static constexpr float kWheelBendCents = 200.0f;
    // Resampler vibrato of peak-to-peak depth `cents` (0: none).
    void setVibratoDepth(float cents) { m_vibrato_cents = cents; }
    // Peak-to-peak vibrato at full vibrato outside expert mode.
    static constexpr float kFullVibratoCents = 48.0f;
    virtual void updateMuteOrGrowl();
    virtual void updateToneTable();
    virtual void reservedHook20();
    virtual float getExpertParameter(int id);
    virtual void getExpertParameterName(int id, char* out) = 0;
    virtual void writeConfiguration();
    virtual void publishExpertParameters();
    virtual void getExpertParameterText(int id, char* out) = 0;
    virtual void silenceModel();
    virtual void renderModel(float* out, int n) = 0;
    virtual void prepare(GuiListener* listener, int slotIndex, float rate, int blockSize, int flag) = 0;
    virtual void rebuildModel(float rate) = 0;
    virtual void releaseModel() = 0;
    virtual void getParameterName(int id, char* out);
    virtual void processMaterial(float** channels, int n);
    virtual void setParameter(int id, float value);
    virtual float getParameter(int id);
    virtual void getParameterText(int id, char* out);
    virtual int getLowestNote() = 0;
    virtual int getHighestNote() = 0;
    virtual float getExpertMinimum(int id) = 0;
    virtual float getExpertMaximum(int id) = 0;
    virtual void setBreathController(bool inUse);
    virtual void setPitchBendQuality(bool value);
    virtual void setSqueals(bool value);
    virtual void setLowExpressivity(float value);
    virtual void setHighExpressivity(float value);
    virtual void setTransitionTimeMode(bool value) = 0;
    virtual bool getPitchBendQuality();
    virtual bool getSqueals();
    virtual float getLowExpressivity();
    virtual float getHighExpressivity();
    virtual char* getDisplayName(char* out) = 0;
    virtual void noteOn(int midiNote, int velocity) = 0;
    virtual void noteOff(int midiNote) = 0;
    virtual void allNotesOff() = 0;
    virtual void renderBlock(float** channels, int n);
    virtual void beginNoteTransition(int modelNote);
    virtual void endNoteTransition();
    virtual void stepNoteTransition(int n);
    virtual void trackMeasuredPitch();
    virtual int getCurrentNote();
    virtual void setBreathValue(float value);
    virtual float getMuteParameter(int id) = 0;
    virtual void setMuteParameter(int id, float value) = 0;
    virtual int getPitchCorrectionSetCount() = 0;
    virtual int getEngineTableCount();
    virtual int getEngineTableSize(int table);
    virtual const char* getEngineTableName(int table);
    virtual float getEngineTableValue(int table, int index);
    virtual void setEngineTableValue(int table, int index, float value);
    virtual float getModulationScale1() = 0;
    virtual float getModulationScale2() = 0;
    virtual float getModulationScale3() = 0;
    virtual int getKeySwitch(int midiNote);
    virtual void setAutomationEnvelope(int parameter, AutomationEnvelope envelope) = 0;
    virtual void setExpertParameter(int id, float value);
    virtual bool getExtraFlag();
    // A model's type constant (the saxophone answers 3); nothing asks for it.
    virtual int getTypeConstant() { return 0; }
    // The engine context a model that sends engine messages sends to (the
    // slot hands it over before each build of its engine patch); the brass
    // models have no use for it.
    virtual void setEngineContext(Pherin::Context*) {}
    // Message thread, after the kit rebuilt the engine patches and before
    // the next block: a model whose engine patch was made anew with its
    // build values sends its settings again. Nothing to do for the brass.
    virtual void afterEngineRebuild() {}
    // Message thread, once the slot has installed this model: a model that
    // sends to an engine patch built before it sends what the patch does not
    // hold yet. Nothing to do for the brass.
    virtual void afterInstall() {}
    // Audio thread, in the rendering stage after the equaliser and before the
    // volume: a model whose sound comes from elsewhere (the saxophone's
    // engine patch) shapes its level and colour here. The brass leave it.
    virtual void shapeOutput(float*, int) {}

    // Called by prepare when no usable configuration preset was found (none
    // in the library, or one that could not be read): a model fills its
    // compiled-in voicing here so it still speaks. The base leaves the
    // defaults of initNoteTables.
    virtual void applyDefaultConfiguration() {}

    // Writes pitch-correction set `set` of the tune table as the preset
    // name + "_pitch_correction_" + set of the configuration store (the
    // calibration tool's output); false when it could not be saved.
    bool writePitchCorrection(int set);

    // ---- non-virtual helpers for the slot -----------------------------------
    int getModelKind() const { return m_model_kind; }
    const std::string& getInstrumentName() const { return m_instrument_name; }
    int getSlotIndex() const { return m_slot_index; }
    // MIDI limits of kit parameter index 0..35 (kind index / 4); others 0 and 1.
    float getMidiLimitMin(int index) const;
    float getMidiLimitMax(int index) const;
    // A model that sends values depending on the mode sends them again.
    virtual void setExpertMode(bool expert) { m_expert_mode = expert; }
    bool getExpertMode() const { return m_expert_mode; }
    bool isChanged() const { return m_changed.load(std::memory_order_relaxed); }
    // Answers m_changed and clears it.
    bool takeChanged();
    void clearChanged() { m_changed.store(false, std::memory_order_relaxed); }
    bool isNoteOutOfRange() const { return m_note_out_of_range; }
    bool isNoteSounding() const { return m_note_sounding; }

    Mute& getMute() { return *m_mute; }
    Materiau& getMateriau() { return *m_materiau; }
    Equalizer& getEqualizer() { return *m_equalizer; }

    static bool validKind(int kind) { return kind >= 0 && kind < kKindCount; }
    // Values of one kind: base, controller and automation; totals.
    float getBaseValue(int kind) const { return validKind(kind) ? m_base[kind] : 0.0f; }
    float getControllerValue(int kind) const { return validKind(kind) ? m_controller[kind] : 0.0f; }
    float getAutomationValue(int kind) const { return validKind(kind) ? m_automation[kind] : 0.0f; }
    // base + controller + automation, clamped to [0, 1].
    float getTotal(int kind) const;
    // base + controller (what is reported and saved).
    float getBaseAndController(int kind) const { return validKind(kind) ? m_base[kind] + m_controller[kind] : 0.0f; }

    float getResampleStep() const { return m_resample_step; }
    float getOutputGain() const { return m_output_gain; }
    float getVolumeTotal() const { return m_volume_total; }
    float getModelRate() const { return m_model_rate; }
    bool isHalfRate() const { return m_half_rate; }
    // Host rate / model rate of a resampled model (1, 2, 4 or 8).
    int getRateDivisor() const { return m_half_rate ? 2 : m_rate_divisor; }
    float getTuneValue(int note, int set, int pressure, int timbre) const;
    void setTuneValue(int note, int set, int pressure, int timbre, float value);
    float getGlideCorner(int corner) const { return corner >= 0 && corner < 4 ? m_glide_current[corner] : 0.0f; }
    float getGlideStep(int corner) const { return corner >= 0 && corner < 4 ? m_glide_step[corner] : 0.0f; }
    int getAttackKind() const { return m_attack_kind; }
    int getExpertRow(int row) const { return row >= 0 && row < kRowCount ? m_expert_row[row] : 0; }
    float getNoteFrequency(int note) const;

    // The note whose column the per-note tables are read and edited at:
    // the current model note, or while none sounds (-1 after all-notes-off)
    // the last valid one, so no table is ever indexed outside 0..127.
    int tableNote() const;

    // The resampling step of the rendering stage: pulls the model samples
    // this block needs and writes n output samples; returns how many model
    // samples were rendered.
    int resampleModelOutput(float* out, int n);

    // Clamps a tune value read from a file into what this model's
    // resampler holds (NaN becomes 1).
    float clampTuneValue(float value) const;

protected:
    // Common steps of prepare: slot index, listener, model rate (half the rate
    // at 88200 and 96000 Hz), note tables, configuration, rates of the units.
    void prepareBase(GuiListener* listener, int slotIndex, float rate, int blockSize);
    // Hands a new rate to the output stages (equaliser, material resonator, mute).
    void setOutputRate(float rate, int blockSize);

    // A change of sample rate made ready on the message thread (a model for
    // the new rate) and taken over by the audio thread between two blocks.
    struct RateChange {
        float outputRate = 44100.0f; // the host's rate
        float modelRate = 44100.0f;  // the model's rate: the host's divided by `divisor`
        bool halfRate = false;       // divisor 2 (88200 and 96000 Hz)
        int divisor = 1;
        double modelPerOutput = 1.0; // model samples per host sample
    };
    // Model rate rule: half the host's rate at 88200 and 96000 Hz. The
    // lip-valve models (trumpet, trombone) speak only near 44.1 and 48 kHz,
    // so at 176400, 192000, 352800 and 384000 Hz they run at a quarter or an
    // eighth of the host's rate (44.1 or 48 kHz), and from 22050 Hz up to
    // 44.1 kHz at 44.1 kHz, where they are voiced, read at the host's rate
    // by the resampler; any other rate is kept.
    static RateChange rateChangeFor(float rate, int modelKind);
    // Audio thread, at the start of every block: a model that has a sound
    // generator made for a new rate takes it over here and answers the rates
    // it was made for. The base has no generator and answers false.
    virtual bool adoptRateChange(RateChange& change);
    // Audio thread: after a take-over, the rendering stage follows the new
    // rates: model rate and half-rate flag, per-note times converted to the
    // new model rate, the resampler restarted, the equaliser, material
    // resonator and mute set for the host's rate, and no note sounding (the
    // new generator starts silent).
    void applyRateChange(const RateChange& change);
    // Audio thread: adopts and applies a pending rate change, if any (at the
    // start of a block, and before a note starts so it lands on the new model).
    void takeRateChange();
    // parameterChanged on the listener when one is set.
    void report(int id, float value);
    // Parameter id of kind k for this slot.
    int kindId(int kind) const { return ParamId::instrument(kind, m_slot_index < 0 ? 0 : m_slot_index); }
    // The id under which the total of a kind (base, controller and automation) is reported.
    int automationId(int kind) const { return ParamId::kAutomationValueFirst + kindId(kind); }
    // [0, 1] clamp that also takes a NaN (from a host or a file) to 0.
    static float clamp01(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }
    // Truncation toward zero of a value used as an index or a choice: NaN and
    // values outside lo..hi land on the nearest end.
    static int truncIndex(float v, int lo, int hi)
    {
        if (!(v >= static_cast<float>(lo)))
            return lo;
        if (v >= static_cast<float>(hi))
            return hi;
        return static_cast<int>(v);
    }
    // Two-row blend used by the models: (1 - x) row0 + x row1.
    static float blend(float row0, float row1, float x) { return (1.0f - x) * row0 + x * row1; }

    // ---- identity and links ----
    int m_slot_index = -1;
    int m_model_kind = 0;
    std::string m_instrument_name;
    GuiListener* mp_listener = nullptr;

    // ---- effect units (built in this order, destroyed in reverse) ----
    std::unique_ptr<Mute> m_mute;
    std::unique_ptr<Materiau> m_materiau;
    std::unique_ptr<Equalizer> m_equalizer;
    std::unique_ptr<OversampledFilterNetwork> m_network;

    // ---- performance values ----
    float m_base[kKindCount] = {0.0f, 0.5f, 0.5f, 0.5f, 0.1f, 0.0f, 0.2f, 0.0f, 1.0f};
    float m_controller[kKindCount] = {};
    float m_automation[kKindCount] = {}; // [0] unused: the attack has no automation
    float m_transition_time = 0.1f;
    float m_release_time = 0.35f;
    float m_modulation_factor1 = 1.0f;
    float m_modulation_factor2 = 1.0f;
    float m_modulation_factor3 = 0.0f;
    float m_humanisation = 0.5f;
    float m_midi_min[kKindCount] = {};
    float m_midi_max[kKindCount] = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
    float m_sent[kSentValueCount] = {0.0f, 0.5f, 0.5f, 0.1f, 0.5f, 0.0f, 0.0f, 0.2f, 1.0f, 0.5f, 0.5f};
    float m_effective[kEffectiveValueCount] = {};
    float m_glide_divisor = 100.0f;

    // ---- note state ----
    int m_current_note = -1;
    int m_last_table_note = 0;  // last valid model note, see tableNote()
    bool m_note_out_of_range = false;
    bool m_note_sounding = false;
    int m_attack_kind = 0;
    int m_interpolation_kind = 0;
    int m_bend_set = 0;
    float m_glide_current[4] = {};
    float m_glide_step[4] = {};
    bool m_expert_mode = false;
    bool m_breath_controller = false;
    // Set by the audio thread when automation moves a parameter, taken by the editor's timer.
    std::atomic<bool> m_changed{false};

    // ---- rendering state ----
    float m_model_rate = 44100.0f;
    bool m_half_rate = false;
    int m_rate_divisor = 1; // see rateChangeFor; 2 whenever m_half_rate is set
    double m_model_per_output = 1.0; // model samples per host sample (see rateChangeFor)
    float m_scratch[kMaxBlock] = {};
    float* m_scratch_channels[1] = {nullptr};
    float m_resample_buffer[kResampleCapacity] = {};
    double m_resample_phase = 0.0;
    float m_resample_step = 1.0f;
    float m_volume_total = 1.0f;
    float m_output_gain = 1.0f;
    // Blowing strength of the brass voices: gains in dB into and out of the
    // filter network (see driveTargets), ramped over each block.
    float m_drive_db = 0.0f;
    float m_makeup_db = 0.0f;
    // 10^(dB / 20) of the two above, kept with them (the gains are only
    // computed again when a target moves).
    float m_drive_gain = 1.0f;
    float m_makeup_gain = 1.0f;
    // Spectral tilt of the brass voices' timbre (see tiltTimbre): the slope
    // added and the low-pass blended in, the last input, the low-pass state
    // and the smoothed powers before and after the tilt.
    float m_tilt_slope = 0.0f;
    float m_tilt_dark = 0.0f;
    float m_tilt_last = 0.0f;
    float m_tilt_state = 0.0f;
    double m_tilt_power_in = 0.0;
    double m_tilt_power_out = 0.0;
    // Pitch bend applied by the resampler, as a ratio of frequencies.
    float m_bend_ratio = 1.0f;
    // Vibrato applied by the resampler: peak-to-peak depth, rate, phase.
    float m_vibrato_cents = 0.0f;
    float m_vibrato_hz = 5.0f;
    double m_vibrato_phase = 0.0;

    // ---- configuration and expert state ----
    // (the per-note tables are the InstrumentNoteTables base)
    int m_expert_row[kRowCount] = {};
    float m_fine_tune[kNoteCount];
    float m_note_frequency[kNoteCount];

private:
    friend class InstrumentConfigurationChunk;
    void writeSoundChunk();
    void readSoundChunk();
    // Mute rule for the mute position ids: value accepted?
    bool muteAccepts(int id);
    // Table entry an expert id edits at the current column; null when none.
    struct ExpertEntry {
        float* f = nullptr;
        int* i = nullptr;
    };
    ExpertEntry expertEntry(int id);
    void reportExpert(int id);
};

} // namespace OMVELA
