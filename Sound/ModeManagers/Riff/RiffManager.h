#pragma once
#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Riffs/RiffPlayer.h"
#include "Sound/ModeManagers/HostBlockSplitter.h"
#include "Sound/ModeManagers/Live/LivePresetsFiles.h"
#include "Sound/ModeManagers/ModeManager.h"
#include "Sound/ModeManagers/Riff/RiffMidiManager.h"
#include "utils/PresetManager.h"

class CCPFileIO;

namespace OMVELA {

class Riff;
class SoundBoxKit;

// The riff play mode. It owns every riff opened from the riff library, the
// riff on display (whose kit is the one that sounds and that every kit,
// slot and sound operation works on), the player that plays one riff at a
// time, and the MIDI manager that turns riff keys and chord keys into riff
// selections, starts, stops and transpositions.
//
// Threads: blocks and MIDI on the audio thread; everything else, with the
// player's preparations, on the message thread, which must call service()
// often (the processor does from its timer). A riff key pressed on the
// audio thread selects the riff the key holds (riffs on keys stay open),
// and service() then puts it on display.
class RiffManager : public ModeManager, public RiffManagerListener, public PresetManagerListener {
public:
    static constexpr int kKeyCount = RiffMidiManager::kKeyCount;
    static constexpr int kMaxDragOutName = 200;
    // importRiff: the file does not start with a MIDI header.
    static constexpr int32_t kNotAMidiFile = -2;

    RiffManager();
    ~RiffManager() override;
    RiffManager(const RiffManager&) = delete;
    RiffManager& operator=(const RiffManager&) = delete;

    int32_t writeChunk(char* buffer, int32_t capacity) override;
    void readChunk(const char* buffer, int32_t size) override;

    void init(GuiListener* listener, Pherin::Context* context, const ModeLibraries& libraries,
              float sampleRate, int blockSize, EngineLock* engineLock) override;
    void setSampleRate(float rate) override;
    void setBlockSize(int size) override;
    void playNote(int note, int velocity, int channel) override;
    void releaseNote(int note, int channel) override;
    void stop() override;
    // Message thread, leaving the mode: the riff stops now (posted to the
    // player), the keys' counters at the mode's next block.
    void stopFromMessageThread();
    void setBreathGate(float) override {}
    // ignored: the host position in beats at the start of the block.
    void processBlock(float* const* outputs, int count, float position, float tempo) override;
    void beginHostBlock(int frames) override { m_host_frames = frames; }
    void restartRendering() override { m_splitter.restart(); }
    bool isNoteActive(int note) override { return m_midi.isPressed(note); }
    int getSlotPlayingNote(int note) override;
    int getKeyKind(int note) override;
    void handleMidiMessage(const juce::MidiMessage& message) override;
    void setParameter(int id, float value) override;
    float getParameter(int id) override;
    std::string getParameterName(int id) override;
    std::string getParameterText(int id) override;
    void noteOn(int note, int velocity) override { playNote(note, velocity, 0); }
    void noteOff(int note) override { releaseNote(note, 0); }
    void releaseReplacedInstruments() override;
    SoundBoxInstrument* getCurrentInstrument() override;
    SoundBoxInstrument* getInstrument(int slot) override;
    bool usesBreathController() override { return false; }
    int getInstrumentType(int slot) override;
    int getCurrentInstrumentType() override;
    std::vector<std::string> getSoundPresetIds(int type) override;
    int getSoundPresetCount(int type) override;
    std::string getDefaultSoundPreset(int type, const std::string& name) override;
    std::vector<std::string> getKitPresetIds() override;
    int getKitPresetCount() override;
    std::vector<std::string> getRiffPresetIds() override;
    std::string getSoundPresetName(const std::string& id) override;
    std::string getKitPresetName(const std::string& id) override;
    std::string getKitSlotInstrumentType(const std::string& id, int slot) override;
    std::string getKitSlotInstrumentName(const std::string& id, int slot) override;
    std::string getRiffPresetName(const std::string& id) override;
    void renameKitPreset(const std::string& id, const std::string& name) override;
    void setSlotInstrumentType(int slot, int type, bool loadDefaultSound) override;
    void setCurrentSlotInstrumentType(int type, bool loadDefaultSound) override;
    void loadSoundPreset(int slot, const std::string& id) override;
    void loadKitPreset(const std::string& id) override;
    bool isRiffMode() override { return true; }
    std::string getCurrentKitPresetId() override { return m_current_kit_preset_id; }
    void updateKitSlotNames() override;
    // ---- sound and kit presets of the displayed kit (RiffKitPresets.cpp) ----
    void saveSoundPreset(int slot) override;
    void saveKitPreset() override;
    std::string saveKitPresetAs(const std::string& name) override;
    // The current kit preset id, then the displayed kit's own entries at the same level.
    int32_t writeKitChunk(char* buffer, int32_t capacity) override;
    void readKitChunk(const char* buffer, int32_t size) override;
    // Slot `slot` of the displayed kit takes that slot's sound from a kit
    // preset, named as the kit preset names it. A kit preset that cannot be
    // read, or holds no such slot, changes nothing.
    void loadSlotSoundFromKit(const std::string& kitId, int slot) override;
    // Names the displayed kit's slot, and the slot in the kit preset `kitId`.
    void setSlotInstrumentName(const std::string& kitId, int slot, const std::string& name);

    // ---- sound and kit files of the displayed kit (RiffPresetsFiles.cpp) ----
    // Through the file dialogs: 0 when cancelled or done, else a negative code.
    int32_t exportSoundFile(int slot) override;
    int32_t exportKitFile() override;
    int32_t importSoundFile(int slot) override;
    int32_t importKitFile() override;
    // The same on a path; kind is kSound or kKit. An import reads and checks
    // the whole file first; a chunk that cannot be read leaves the kit as it was.
    int32_t exportToPath(LiveExportKind kind, const std::string& path, int slot = 0);
    int32_t importFromPath(LiveExportKind kind, const std::string& path, int slot = 0);
    int32_t exportToFile(LiveExportKind kind, CCPFileIO& file, int slot);
    int32_t importFromFile(LiveExportKind kind, CCPFileIO& file, int slot);

    void fillGuiState(GuiState& state) override;
    void getSlotMeters(float out[4]) override;

    // ---- RiffManagerListener (the MIDI manager's events) ----
    void riffKeyPressed(int key) override;
    void riffKeyCleared() override {}
    void setTransposition(int code) override;
    void clearTransposition() override;
    void playRiff() override { m_player.postPlay(); }
    void stopRiff() override { m_player.postStop(); }
    bool isRiffPlaying() override;
    float getRiffPosition() override;
    void addNoteToCurrentTrack(int note, float start, float length) override;
    bool riffKeyHolds(int key) override;

    // ---- PresetManagerListener (the riff library) ----
    void presetChanged(IPresetManager* source, int event, const std::string& id) override;

    // ---- riffs (message thread) ----
    // The opened riff of the id, opening it from the library when needed; null when it cannot be read.
    Riff* getOrOpenRiff(const std::string& id);
    void displayRiff(const std::string& id, bool triggered);
    // Puts a riff on a key (opening it, so the audio thread can play it); false when the
    // note is a chord key or the riff cannot be opened.
    bool assignRiffToKey(const std::string& id, int note);
    void removeRiffFromKey(int note);
    std::string getRiffOnKey(int note);
    // When the riff mode becomes current: the player's sections and the displayed riff.
    void startPlayer();
    void prepareDisplayedRiff() { startPlayer(); }
    // When the riff mode stops being current.
    void stopPlayer();
    // Preparations and the display side of riff keys; call often.
    void service();
    void setNonRealtime(bool offline) { m_player.setNonRealtime(offline); }
    // Called whenever service() is due (see RiffPlayer::setServiceNotifier).
    void setServiceNotifier(RiffPlayer::ServiceNotifier notify, void* data) { m_player.setServiceNotifier(notify, data); }

    // ---- riff presets and files (message thread) ----
    std::string newRiff(const char* name, const char* style);
    void saveRiff(const std::string& id);
    std::string saveRiffAs(const std::string& name, const std::string& style);
    void deleteRiff(const std::string& id);
    // Reads a Standard MIDI File into a new riff named after the file, saves
    // and displays it. 0, or a negative code (nothing is created when the
    // file is not a MIDI file).
    int32_t importRiff(const std::string& path);
    // Writes the displayed riff as a Standard MIDI File: 0 or a negative code.
    int32_t exportRiff(const std::string& path);
    // Writes the displayed riff as a MIDI file named after it ("NAME_riff.mid")
    // into the "drag-out" folder of the data folder; its absolute path, or "" on failure.
    std::string dragOut();
    std::vector<std::string> getRiffStyles();
    std::vector<std::string> getRiffsOfStyle(const std::string& style);
    const std::string& getDisplayedRiffId() const { return m_riff_displayed_unic_id; }
    // True when the riff library holds a preset of that id.
    bool hasRiffPreset(const std::string& id);
    // The opened riff of the id, null when it is not open (nothing is read).
    Riff* openedRiff(const std::string& id) const;
    std::string getDisplayedRiffName();
    std::string getDisplayedRiffStyle();
    void setRiffAttribute(const std::string& id, const std::string& key, const std::string& value);
    std::string getRiffSlotInstrumentCode(const std::string& id, int slot);
    std::string getSlotSoundPresetName(int slot);
    const std::string& getSlotSoundPresetId(int slot) const { return m_slot_sound_preset_ids[slot & 3]; }

    // ---- access ----
    Riff* displayedRiff() const { return m_riff_displayed; }
    SoundBoxKit* displayedKit();
    RiffPlayer& player() { return m_player; }
    RiffMidiManager& midiManager() { return m_midi; }
    int openedRiffCount() const { return static_cast<int>(mv_opened_riffs.size()); }
    bool isOpen(const std::string& id) const { return mv_opened_riffs.count(id) != 0; }
    int bufferedSamples() const { return m_splitter.buffered(); }
    int64_t renderedBlocks() const { return m_rendered_blocks; }

    // A file name that is safe in one folder: "/" and control characters
    // replaced, "." and ".." refused, at most 200 bytes, "riff" when empty.
    static std::string safeFileName(const std::string& name);

protected:
    void stopAsPosted() override;

private:
    std::unique_ptr<Riff> makeRiff();
    std::unique_ptr<Riff> makeNewRiff();
    static void settleThroughChunk(Riff& riff);
    void openDefaultRiff();
    std::string defaultSoundId(int type);
    void loadDefaultSound(int slot, int type);
    void writeSlotTypeAttributes();
    void refreshKeyRiffs();
    void announce(int id, float value);

    float m_sample_rate = 0.0f;
    int m_block_size = 0;
    PresetManager* m_sounds = nullptr;
    PresetManager* m_kits = nullptr;
    PresetManager* m_riffs = nullptr;
    GuiListener* m_listener = nullptr;
    Pherin::Context* m_context = nullptr;
    EngineLock* m_engine_lock = nullptr;
    RiffMidiManager m_midi;
    HostBlockSplitter m_splitter;
    int m_host_frames = 0;
    std::string m_riff_displayed_unic_id;
    Riff* m_riff_displayed = nullptr;
    std::string m_current_kit_preset_id;
    std::string m_slot_sound_preset_ids[4];
    std::map<std::string, std::unique_ptr<Riff>> mv_opened_riffs;
    // Riff presets found unreadable, each reported once.
    std::set<std::string> m_unreadable_riffs;
    RiffPlayer m_player;
    std::atomic<bool> m_riff_list_changed{false};
    // The riff each key holds, for the audio thread (owned by mv_opened_riffs).
    std::array<std::atomic<Riff*>, kKeyCount> m_key_riffs{};
    // A riff key pressed on the audio thread, waiting to be displayed (-1: none).
    std::atomic<int> m_pending_key{-1};
    bool m_started = false;
    int64_t m_rendered_blocks = 0;
};

} // namespace OMVELA
