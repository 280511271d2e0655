#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "Sound/SoundBoxes/Effects/Equalizer.h"
#include "Sound/SoundBoxes/EngineBlockFeeder.h"
#include "Sound/SoundBoxes/KitEngineLink.h"
#include "Sound/SoundBoxes/OutputLimiter.h"
#include "Sound/SoundBoxes/PhaseDispersion.h"
#include "Sound/SoundBoxes/SoundBoxInstrument.h"
#include "harmony/HarmoSettings.h"
#include "utils/PresetManager.h"
#include "utils/Serializable.h"

namespace Pherin { class Context; }

namespace OMVELA {

class GuiListener;
struct GuiState;
class ChordRecognizer;

// The kit of four instrument slots a play mode sounds through: note and
// parameter routing, the engine set-up for its engine slots, block synthesis
// and the master mix (volume and two master equalisers), and its saved state.
//
// Threads: noteOn, noteOff and synthesizeBlock run on the audio thread;
// parameters, presets, state and set-up on the message thread. The audio
// thread allocates nothing and only tries the engine lock.
class SoundBoxKit : public Serializable {
public:
    static constexpr int kSlotCount = 4;
    static constexpr int kBlock = 64;
    static constexpr int kMaxHeldNotes = 128;

    SoundBoxKit();
    ~SoundBoxKit() override;
    SoundBoxKit(const SoundBoxKit&) = delete;
    SoundBoxKit& operator=(const SoundBoxKit&) = delete;

    // ---- Serializable ----
    int32_t writeChunk(char* buffer, int32_t capacity) override;
    void readChunk(const char* buffer, int32_t size) override;

    // ---- virtual operations ----
    virtual void getSlotInstrumentName(int slot, char* out);
    virtual void getCurrentInstrumentName(char* out);
    virtual void startEngine(GuiListener* listener, Pherin::Context* context, IPresetManager* soundLibrary,
                             IPresetManager* kitLibrary, IPresetManager* harmonisationLibrary,
                             IPresetManager* liveMidiLibrary, float sampleRate, int blockSize,
                             std::mutex* engineLock, bool excludeHarmonisation);
    virtual void setParameter(int id, float value);
    virtual float getParameter(int id);
    virtual float getSlotParameter(int slot, int id);
    virtual float getCurrentSlotParameter(int id);
    virtual void getSlotParameterName(int slot, int id, char* out);
    virtual void getCurrentSlotParameterName(int id, char* out);
    virtual void getSlotParameterText(int slot, int id, char* out);
    virtual void getCurrentSlotParameterText(int id, char* out);
    virtual void noteOn(int note, int velocity, int channel);
    // Audio thread: a note for one slot only (a riff track plays its slot).
    void noteOnSlot(int slot, int note, int velocity, int channel);
    virtual void noteOff(int note, int channel);
    virtual void allNotesOff();
    virtual int getCurrentLowestNote();
    virtual int getCurrentHighestNote();
    virtual int getSlotLowestNote(int slot);
    virtual int getSlotHighestNote(int slot);
    // Audio thread: one block of `count` (<= 64) samples into out[0] (left)
    // and out[1] (right). `engineBlock` is the host block length.
    virtual void synthesizeBlock(float** out, int count, float tempo, int engineBlock);
    // The same block in steps, for a mode that spreads a block's engine work
    // over host blocks shorter than it: beginBlock decides what the block
    // computes (as synthesizeBlock decides it at its start), advanceBlock
    // computes up to `frames` more of its engine samples (in engine calls of
    // exactly those samples) and answers how many are still to come, and
    // finishBlock computes the rest and renders the slots and the mix into
    // out. beginBlock then finishBlock is synthesizeBlock.
    void beginBlock(int count, float tempo, int engineBlock);
    int advanceBlock(int frames);
    void finishBlock(float** out);
    bool isBlockOpen() const { return m_open.open; }
    virtual void getSlotAutomationText(int slot, int id, char* out);
    virtual void getCurrentAutomationText(int id, char* out);
    virtual void loadSlotHook(int slot, int controllerKind, const char* data, int32_t size);
    virtual int32_t writeHarmonizerChunk(char* buffer, int32_t capacity);
    virtual void readHarmonizerChunk(const char* data, int32_t size);
    virtual void getSlotElapsedTimes(float out[4]);
    virtual int getKeySwitch(int note);

    // ---- owner operations ----
    void setSlotInstrument(int slot, int code, bool prepare);
    void clearAllSlots();
    void setSlotMuted(bool muted, int slot);
    // The play mode's MIDI mappers, saved and read with each slot's sound (not owned).
    void setMapperStore(SlotMapperStore* store);
    // Lends the slots their effect sections (owned by the play mode); null detaches.
    void attachEffectSections(SoundBoxEffects* sections[4]);
    void selectSlot(int slot);
    bool isEngineSlotActive() const;
    void updateHarmonizerRange(int slot);
    bool takeCurrentSlotChanged();
    // All kits share one engine context: only the kit whose patches the
    // engine holds (the live kit in live mode, a riff's kit once it is
    // prepared for playing) sets the engine up again for the new rate; any
    // other kit only takes the rate, and sets the engine up when it is next
    // prepared, so it never wipes the patches of the kit that is playing.
    void setSampleRate(float rate, bool setUpEngine = true);
    void setBlockSize(int n);
    void rebuildEngineScript();
    bool isKitActive(int count);
    bool anyEffectRinging();
    int countOccupiedSlots() const;
    // Audio thread: the chord side holds a new chord (or none). Every slot
    // harmonises in it from its next note on; with two or more slots
    // occupied, a slot that sounds the chord's bass follows it at once.
    void followChord(const Chord& chord, const ScaleKey& key);
    // Message thread: the note slot `slot`'s instrument is given when `key`
    // is played on `channel` now (its zone, channel, harmoniser and the
    // slot's current chord and key); -1 when the slot takes no note.
    int previewSlotNote(int slot, int key, int channel);
    // A riff owning the kit starts or stops playing.
    void setActive(bool active) { m_active.store(active); }
    bool isActive() const { return m_active.load(); }
    // Message thread: frees replaced instrument models; shows deferred engine reports.
    void releaseReplacedInstruments();

    // Material tables of the master equalisers in the configuration library
    // (the preset whose "Instrument" is "Master"). Reading answers true when a
    // configuration was applied; writing reads the tables without selecting
    // materials, so equalisers the audio thread runs are left alone.
    bool readMaterialConfiguration();
    void writeMaterialConfiguration();

    // ---- presets and state ----
    void setKitName(const std::string& name) { m_kitName = name; }
    void setKitPresetId(const std::string& id) { m_kitPresetId = id; }
    const std::string& getKitName() const { return m_kitName; }
    const std::string& getKitPresetId() const { return m_kitPresetId; }
    void loadKitPreset(const std::string& id, const std::string& name, const char* data, int32_t size,
                       std::string* outHarmonisationId, std::string outSoundIds[4]);
    void loadSoundPreset(const std::string& id, int slot, const char* data, int32_t size);
    std::string refreshSlot(int slot, int controllerKind, const char* data, int32_t size);
    std::string loadHarmonizationPreset(const std::string& id, const char* data, int32_t size);
    // Records the preset of the MIDI mapper of (slot, controller kind 0..2);
    // the mapper itself lives in the play mode's live MIDI front end.
    std::string loadMidiMapperPreset(const std::string& id, const char* data, int32_t size, int slot, int kind);
    const std::string& getMapperPresetId(int slot, int kind) const { return m_mapperPresetId[(slot & 3) * 3 + (kind % 3 + 3) % 3]; }
    // The folder a riff is dragged out from: the data folder, at most 259
    // characters and a terminating zero into buffer (260 bytes). 0, or -1 with
    // a message when there is no such folder or no buffer.
    static int readInstallDir(char* buffer);
    // Copies the kit's presets, names, master section, harmonisation and every
    // slot's values into the editor's mirror.
    void fillGuiState(GuiState& state);
    // The chord of the notes `recognizer` holds now and its scale, with their
    // names, into the editor's mirror (message thread, under the callback lock).
    static void fillChordState(GuiState& state, const ChordRecognizer& recognizer);

    // ---- queries ----
    bool isBusy() const { return m_busy.load(); }
    int getSlotCode(int slot) const { return validSlot(slot) ? m_slotCode[slot].load() : -1; }
    bool isSlotMuted(int slot) const { return validSlot(slot) && m_muted[slot].load(); }
    int getCurrentSlot() const { return m_currentSlot; }
    float getMasterVolume() const { return m_masterVolume; }
    float getMasterVolumeTarget() const { return m_masterVolumeTarget.load(); }
    int getMasterEqType() const { return m_masterEqType; }
    float getSampleRate() const { return m_sampleRate; }
    int getBlockSize() const { return m_blockSize; }
    const std::string& getSoundPresetId(int slot) const { return m_soundPresetId[slot & 3]; }
    const std::string& getHarmonisationPresetId() const { return m_harmonisationPresetId; }
    CHarmoSettings& harmoniser() { return m_harmoniser; }
    // The harmonisation's comment (UTF-8), as the harmonisation page shows and
    // writes it (under the comment lock: a host may save meanwhile).
    std::string getHarmonizationComments() const { return m_harmoniser.getComments(); }
    void setHarmonizationComments(const std::string& text) { m_harmoniser.setComments(text); }
    SoundBoxInstrument& slot(int i) { return m_slots[i & 3]; }
    Equalizer& masterEqualizer(int channel) { return m_masterEq[channel & 1]; }
    KitEngineLink& engineLink() { return m_engine; }
    const EngineBlockFeeder& engineFeeder() const { return m_feeder; }
    // Test and host hook: the engine calls this kit makes (null: the engine library).
    void setEngine(KitEngine* engine) { m_engine.setEngine(engine); }
    // Slot owning a parameter id, or -1.
    int slotOfParameter(int id) const;
    static float mixGain(int code);
    // Samples by which the kit's output stage delays the output at `rate`:
    // the look-ahead of its peak limiter and the group delay of its phase
    // dispersion at 1 kHz. Fixed by the rate alone, part of the latency the
    // processor reports.
    static int outputDelaySamples(double rate);
    // The output stage, for its meters (audio thread; read between blocks).
    const OutputLimiter& outputLimiter() const { return m_limiter; }
    OutputLimiter& outputLimiter() { return m_limiter; }
    // Some slot holds the note. The editor reads this without a lock while
    // the audio thread plays: a read in the middle of a change affects one paint.
    bool isNoteHeldBySlot(int note) const;

private:
    static bool validSlot(int s) { return s >= 0 && s < kSlotCount; }
    bool noteInZone(int slot, int note, int channel);
    // Entries of `note` in the slot's list of held keys.
    int heldCount(int slot, int note) const;
    bool anyNoteHeld() const;
    // The kit is inactive, every slot idle with zeros in its buffers, the
    // master equalisers and the limiter at rest: a block is zeros and
    // changes nothing but the volume's glide.
    bool restsWholly(int n);
    // Zeros into the first n samples of a slot buffer, unless they are there already.
    void clearSlotBuffer(int slot, int buffer, int n);
    // With silence in, the output limiter's state stays as it is.
    bool limiterAtRest();
    // Note-off of one slot, straight or through its note processor.
    void releaseSlotNote(int slot, int note, int occupied);
    void applyVoiceSettings();
    void selectMasterMaterial(int material);
    // Data of a library preset; false when its size or data cannot be read.
    static bool readLibraryPreset(IPresetManager* library, const std::string& id, std::vector<char>& data);

    // Sets busy for its lifetime and restores the previous value on every exit.
    class BusyScope {
    public:
        explicit BusyScope(SoundBoxKit& kit) : m_kit(kit), m_previous(kit.m_busy.exchange(true)) {}
        ~BusyScope() { m_kit.m_busy.store(m_previous); }
        BusyScope(const BusyScope&) = delete;
        BusyScope& operator=(const BusyScope&) = delete;

    private:
        SoundBoxKit& m_kit;
        bool m_previous;
    };

    std::atomic<bool> m_busy{false};
    KitEngineLink m_engine;
    IPresetManager* m_soundLibrary = nullptr;
    IPresetManager* m_kitLibrary = nullptr;
    IPresetManager* m_liveMidiLibrary = nullptr;
    IPresetManager* m_harmonisationLibrary = nullptr;
    std::atomic<int> m_slotCode[kSlotCount];
    std::atomic<bool> m_slotChanged[kSlotCount];
    std::string m_kitPresetId;
    std::string m_harmonisationPresetId;
    std::string m_kitName;
    std::string m_mapperPresetId[12];
    std::string m_soundPresetId[kSlotCount];
    SoundBoxInstrument m_slots[kSlotCount];
    SoundBoxEffects* m_effectSection[kSlotCount] = {};
    Equalizer m_masterEq[2];
    std::atomic<float> m_masterVolumeTarget{1.0f};
    float m_masterVolume = 1.0f;
    // The output stage (audio thread): the phase dispersion lowers the peaks
    // of pulse-like waves, then the limiter.
    PhaseDispersion m_dispersion;
    OutputLimiter m_limiter;
    int m_masterEqType = 0;
    int m_currentSlot = 0;
    float m_slotBuffers[kSlotCount][4][kBlock] = {};
    // Leading samples of each slot buffer known to hold zeros (audio thread).
    int m_cleanSamples[kSlotCount][4] = {};
    EngineBlockFeeder m_feeder;
    // The block between beginBlock and finishBlock (audio thread).
    struct OpenBlock {
        bool open = false;
        int count = 0;
        float tempo = 0.0f;
        int engineBlock = 0;
        bool rests = false;     // at rest as a whole: zeros
        bool engine = false;    // the engine computes the engine slots' samples
        int engineDone = 0;     // of those, made by advanceBlock
        bool engineSlot[kSlotCount] = {};
    };
    OpenBlock m_open;
    // Per engine slot: samples since it last held a note or its engine
    // output came above the rest level (audio thread). Past kRestAfter
    // seconds the slot's voice rests in the engine until its next note.
    static constexpr float kRestLevel = 3.1622777e-5f; // -90 dBFS
    static constexpr double kRestAfter = 0.5;
    int64_t m_quietSamples[kSlotCount] = {};
    void followRest(int n);
    std::atomic<bool> m_muted[kSlotCount];
    std::atomic<bool> m_active{false};
    GuiListener* m_listener = nullptr;
    float m_sampleRate = 44100.0f;
    int m_blockSize = kBlock;
    bool m_excludeHarmonisation = false;
    CHarmoSettings m_harmoniser;
    int m_heldNote[kSlotCount][kMaxHeldNotes] = {};
    int m_heldVelocity[kSlotCount][kMaxHeldNotes] = {};
    int m_heldCount[kSlotCount] = {};
    int m_controllerKind = 0;
};

} // namespace OMVELA
