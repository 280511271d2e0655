#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "Sound/SoundBoxes/Effects/Automatization.h"
#include "Sound/SoundBoxes/Effects/DcBlocker.h"
#include "Sound/SoundBoxes/Effects/SoundBoxEffects.h"
#include "Sound/SoundBoxes/ModelHandover.h"
#include "Sound/SoundBoxes/SlotMapperStore.h"
#include "harmony/HarmoProcessor.h"
#include "harmony/NoteHandler.h"
#include "utils/Serializable.h"

namespace Pherin { class Context; }

namespace OMVELA {

class GuiListener;
class InstrumentClass;
class IPresetManager;
class LiveMidiManager;

// One slot of a kit: its instrument model, its harmoniser note processor,
// the held notes and the breath state.
//
// Models and note processors reach the audio thread through single-slot
// hand-overs (ModelHandover): the message thread installs, the audio thread
// adopts at its next render or note, and replaced objects are deleted on the
// message thread only (releaseReplacedInstruments, or the next install).
class SoundBoxInstrument : public Serializable, public CNoteHandler {
public:
    static constexpr int kMaxHeldNotes = 128;
    static constexpr int kAutomationCount = 9; // MAX_NUMBER_OF_PARAMETER_PER_INSTRUMENTS
    static constexpr int kEffectChunkCapacity = 1000;

    // Makes the model of an instrument code: 0 trumpet, 1 saxophone, 2 trombone;
    // null for any other code. The saxophone receives the engine context.
    // Null restores the built-in voices.
    using ModelFactory = InstrumentClass* (*)(int code, Pherin::Context* context);
    static void setModelFactory(ModelFactory factory);
    static ModelFactory modelFactory();

    SoundBoxInstrument();
    ~SoundBoxInstrument() override;
    SoundBoxInstrument(const SoundBoxInstrument&) = delete;
    SoundBoxInstrument& operator=(const SoundBoxInstrument&) = delete;

    // ---- Serializable ----
    int32_t writeChunk(char* buffer, int32_t capacity) override;
    void readChunk(const char* buffer, int32_t size) override;

    // ---- CNoteHandler ----
    void handleNote(int note, int velocity) override;

    void getInstrumentName(char* out);
    void init(GuiListener* listener, int index, float rate, int blockSize, CHarmoSettings* settings,
              IPresetManager* liveMidiLibrary, LiveMidiManager* liveMidiManager);
    // Message thread: the engine context the slot's models send to (handed to
    // the model now and to every model made later).
    void setEngineContext(Pherin::Context* context);
    // Message thread, after the kit rebuilt the engine patches and before the
    // next block: the slot's model sends its settings to the new patch again.
    void engineRebuilt();
    // The slot's MIDI mappers, saved with its sound (not owned; null: none).
    void setMapperStore(SlotMapperStore* store) { m_mapperStore = store; }
    void setParameter(int id, float value);
    float getParameter(int id);
    // The model's MIDI limits of a performance parameter id (0 and 1 without model).
    float getMidiLimitMin(int id) const;
    float getMidiLimitMax(int id) const;
    void getParameterName(int id, char* out);
    void getParameterText(int id, char* out);
    void noteOn(int note, int velocity);
    void noteOff(int note);
    void allNotesOff();
    int getLowestNote();
    int getHighestNote();
    // Audio thread: renders n samples into the four work buffers.
    void render(float** buffers, int n, float tempo, bool reset);
    void getAutomationText(int id, char* out);

    void setSampleRate(float rate);
    InstrumentClass* createModel(bool prepare);
    void installModel(InstrumentClass* model);
    // Message thread: deletes models (and note processors) the audio thread no longer uses.
    void releaseReplacedInstruments();
    InstrumentClass* createModelFor(int code, bool prepare);
    // Message thread: lends the slot its effect section (null detaches it).
    // A section first reads the effect chunk the slot kept, and its room is reset.
    void attachEffectSection(SoundBoxEffects* section);
    // Keeps the section's chunk and lets the section go (a riff hands its sections on).
    void detachEffectSection();
    SoundBoxEffects* effectSection() const { return m_effectSection.load(); }
    bool isEffectAttached() const { return m_effectAttached.load(); }
    // The slot has a section and its output has not yet been silent (under
    // -120 dB) for half a second since the last note began, or its room still
    // rings. A slot that neither holds a note nor rings is idle: the kit
    // skips it until its next note.
    bool isEffectRinging() const;
    // Output level under which a slot counts as silent (-120 dB), and for how long.
    static constexpr float kSilentLevel = 1e-6f;
    static constexpr float kSilentSeconds = 0.5f;
    Humanization& humanization() { return m_humanization; }
    void setBreathGate(int breath);
    void setAutomationParameter(int id, float value);
    float getAutomationParameter(int id);
    Automatization& automation(int k) { return m_automation[k < 0 ? 0 : k % kAutomationCount]; }
    void setHumanizationAmount(float value);
    void setHumanizationCutoff(float value);
    void overrideParameter(int kind, bool save);
    bool takeChanged();
    void clearChangeFlags();
    bool isSounding(int n);
    int getKeySwitch(int note);
    void replaceNoteProcessor(int id, int algorithm);
    // Expert mode for the slot's models, those it holds now and those it makes later.
    void setExpertMode(bool expert);
    bool getExpertMode() const { return m_expertMode; }
    int getPlayingNote();
    std::string copyInstrumentName() const { return m_instrumentName; }
    // The name of the sound in the slot, saved with it (message thread).
    void setInstrumentName(const std::string& name) { m_instrumentName = name; }

    // ---- used by the kit ----
    int getSlotIndex() const { return m_slotIndex; }
    int getInstrumentId() const { return m_instrumentId; }
    void setInstrumentId(int code) { m_instrumentId = code; }
    bool hasNoteProcessor() const { return !m_noNoteProcessor && m_processors.active() != nullptr; }
    bool usesNoteProcessor() const { return !m_noNoteProcessor; }
    // Audio thread: the note processor to play through now. A replaced
    // processor releases the notes it sounded before the new one takes over;
    // after allNotesOff the processor forgets its notes.
    CHarmoProcessor* noteProcessorForAudio();
    CHarmoProcessor* noteProcessor() const { return m_processors.active(); }
    // Audio thread: the note through the slot's processor, in the slot's
    // current chord and key.
    void harmonizeNote(int note, int velocity);
    // The chord and key the slot harmonises in (written by the chord side;
    // kept across processor changes).
    void setHarmonicContext(const Chord& chord, const ScaleKey& key) { m_harmonicContext.store(chord, key); }
    // Audio thread: a slot whose processor sounds the chord's bass takes the
    // stored chord now (its bass moves with the chord, and stops when no
    // chord is held) instead of at its next note; other slots are left as
    // they are. True when the slot's processor sounds the bass.
    bool followChordBass();
    // Message thread: the note the instrument model is given for `key`,
    // through the harmoniser or not, in the current chord and key; -1: none.
    int previewNote(int key, bool harmonised) const;
    Chord harmonicChord() const { return m_harmonicContext.chord(); }
    ScaleKey harmonicKey() const { return m_harmonicContext.key(); }
    CHarmoVoiceSettings* voiceSettings() const { return m_voiceSettings; }
    CHarmoGlobalSettings* globalSettings() const { return m_globalSettings; }
    InstrumentClass* activeModel() const { return m_models.active(); }
    bool isNoteHeld() const { return m_noteHeld; }
    bool isWaitingForBreath() const { return m_waitingForBreath; }
    int getNoteSampleCount() const { return m_noteSampleCount; }
    float getSampleRate() const { return m_sampleRate; }
    bool isRendering() const { return m_rendering.load(); }
    bool getBreathController() const { return m_breathController; }
    bool getAutoslideMode() const { return m_autoslideMode; }
    int heldNoteCount() const { return m_heldCount; }
    void markChanged() { m_changed = true; }

private:
    void applyZoneShift(int& note) const;
    bool breathControllerInUse() const;

    int m_slotIndex = -1;
    std::atomic<int> m_instrumentId{-1};
    std::string m_instrumentName;
    bool m_noNoteProcessor = true;
    ModelHandover<InstrumentClass> m_models;
    ModelHandover<CHarmoProcessor> m_processors;
    AtomicHarmonicContext m_harmonicContext;
    std::atomic<bool> m_forgetProcessorNotes{false};
    int m_heldNote[kMaxHeldNotes] = {};
    int m_heldVelocity[kMaxHeldNotes] = {};
    int m_heldCount = 0;
    int m_lastNote = 0;
    int m_lastVelocity = 0;
    std::atomic<bool> m_rendering{false};
    Pherin::Context* m_engineContext = nullptr;
    GuiListener* m_listener = nullptr;
    std::atomic<SoundBoxEffects*> m_effectSection{nullptr};
    std::atomic<bool> m_effectAttached{false};
    unsigned char m_savedEffectChunk[kEffectChunkCapacity] = {};
    int32_t m_savedEffectChunkSize = 0;
    float m_sampleRate = 44100.0f;
    int m_blockSize = 64;
    float m_savedParameter[kAutomationCount];
    bool m_noteHeld = false;
    int m_noteSampleCount = 0;
    // The lip-valve voices' output passes it before the effect section (audio
    // thread); it starts afresh with every model the slot adopts.
    DcBlocker m_dcBlocker;
    const InstrumentClass* m_dcBlockedModel = nullptr;
    // Samples the output has been silent for (audio thread; read by the kit).
    std::atomic<int> m_silentSamples{0};
    CHarmoGlobalSettings* m_globalSettings = nullptr;
    CHarmoVoiceSettings* m_voiceSettings = nullptr;
    bool m_changed = false;
    bool m_breathController = false;
    bool m_expertMode = false;
    bool m_autoslideMode = false;
    int m_breathValue = 0;
    bool m_breathHold = false;
    bool m_waitingForBreath = false;
    IPresetManager* m_liveMidiLibrary = nullptr;
    LiveMidiManager* m_liveMidiManager = nullptr;
    SlotMapperStore* m_mapperStore = nullptr;
    Humanization m_humanization;
    Automatization m_automation[kAutomationCount];
    void refreshSavedEffectChunk();
    // Field (0..5) and automation (0..8) of an automation id 208..419; false outside.
    static bool decodeAutomationId(int id, int& field, int& k);
    void publishAutomation(int k);
    void zeroAutomationInputs(InstrumentClass* model);
};

} // namespace OMVELA
