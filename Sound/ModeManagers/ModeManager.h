#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "utils/Serializable.h"

namespace juce { class MidiMessage; }
namespace Pherin { class Context; }

namespace OMVELA {

class CHarmoSettings;
class GuiListener;
class PresetManager;
class SoundBoxInstrument;
struct GuiState;

// The engine lock: taken by the kits around every engine call.
using EngineLock = std::mutex;

// The preset libraries a play mode works with (not owned).
struct ModeLibraries {
    PresetManager* sounds = nullptr;
    PresetManager* kits = nullptr;
    PresetManager* riffs = nullptr;
    PresetManager* liveMidiConfigurations = nullptr;
    PresetManager* harmonizations = nullptr;
};

// Common interface of the two play modes. The sound manager keeps a pointer to
// the current mode; the processor and the editor talk to the sound side only
// through it. processBlock and handleMidiMessage run on the audio thread,
// everything else on the message thread.
class ModeManager : public Serializable {
public:
    ~ModeManager() override; // key function: one vtable, in ModeManager.cpp

    virtual void init(GuiListener* listener, Pherin::Context* context, const ModeLibraries& libraries,
                      float sampleRate, int blockSize, EngineLock* engineLock) = 0;
    virtual void setSampleRate(float rate) = 0;
    virtual void setBlockSize(int size) = 0;
    virtual void playNote(int note, int velocity, int channel) = 0;
    virtual void releaseNote(int note, int channel) = 0;
    // Audio thread (or while no block runs): ends every note and riff.
    virtual void stop() = 0;
    // Message thread: the mode stops at its next block or MIDI event, on the
    // audio thread, so stop() never runs beside the audio thread's MIDI.
    void postStop() { m_stop_posted.store(true, std::memory_order_release); }
    bool isStopPosted() const { return m_stop_posted.load(std::memory_order_acquire); }
    virtual void setBreathGate(float value) = 0;
    // Fills outputs[0] and outputs[1] with count samples (audio thread).
    virtual void processBlock(float* const* outputs, int count, float ignored, float tempo) = 0;
    // Audio thread, before the pieces of one host block reach processBlock:
    // the host block's length (the engine computes that many samples at a
    // time, and a mode may spread a kit block over host blocks shorter than
    // it).
    virtual void beginHostBlock(int frames) { (void)frames; }
    // While no block runs (the processor's prepare): the output starts
    // afresh, behind the mode's fixed delay (HostBlockSplitter::kDelay);
    // a block begun is finished first, so nothing it holds is lost.
    virtual void restartRendering() {}
    virtual bool isNoteActive(int note) = 0;
    virtual int getSlotPlayingNote(int note) = 0;
    virtual int getKeyKind(int note) = 0;
    virtual void handleMidiMessage(const juce::MidiMessage& message) = 0;
    virtual void setParameter(int id, float value) = 0;
    virtual float getParameter(int id) = 0;
    virtual std::string getParameterName(int id) = 0;
    virtual std::string getParameterText(int id) = 0;
    virtual void noteOn(int note, int velocity) = 0;
    virtual void noteOff(int note) = 0;
    virtual void releaseReplacedInstruments() = 0;
    virtual int getWheelParameter(int ignored, int wheel) { return -1; }
    virtual CHarmoSettings* getHarmonizerSettings() { return nullptr; }
    virtual SoundBoxInstrument* getCurrentInstrument() { return nullptr; }
    virtual SoundBoxInstrument* getInstrument(int slot) { return nullptr; }
    virtual bool usesBreathController() = 0;
    virtual int getInstrumentType(int slot) = 0;
    virtual int getCurrentInstrumentType() = 0;
    virtual std::vector<std::string> getInstrumentTypeNames()
    {
        return {"Trumpet", "Saxo", "Trombone"};
    }

    // ---- preset lists and queries (message thread) ----
    virtual std::vector<std::string> getSoundPresetIds(int type) { return {}; }
    virtual int getSoundPresetCount(int type) { return 0; }
    virtual std::string getDefaultSoundPreset(int type, const std::string& name) { return {}; }
    virtual std::vector<std::string> getKitPresetIds() = 0;
    virtual std::vector<std::string> getHarmonizationPresetIds() { return {}; }
    virtual int getKitPresetCount() = 0;
    virtual std::vector<std::string> getRiffPresetIds() { return {}; }
    virtual std::vector<std::string> getControlPresetIds() { return {}; }
    virtual std::string getSoundPresetName(const std::string& id) { return {}; }
    virtual std::string getKitPresetName(const std::string& id) = 0;
    virtual std::string getKitSlotInstrumentType(const std::string& id, int slot) { return {}; }
    virtual std::string getHarmonizationPresetName(const std::string& id) { return {}; }
    virtual std::string getControlPresetName(const std::string& id) { return {}; }
    virtual std::string getRiffPresetName(const std::string& id) { return {}; }
    virtual std::string getKitSlotInstrumentName(const std::string& id, int slot) { return {}; }
    virtual void renameControlPreset(const std::string& id, const std::string& name) {}
    virtual void renameKitPreset(const std::string& id, const std::string& name) {}

    // ---- slots and presets (message thread) ----
    virtual void setSlotInstrumentType(int slot, int type, bool loadDefaultSound) = 0;
    virtual void clearHarmonizerVoices() {}
    virtual void loadSlotSoundFromKit(const std::string& kitId, int slot) {}
    virtual void setCurrentSlotInstrumentType(int type, bool loadDefaultSound) {}
    virtual void loadSoundPreset(int slot, const std::string& id) {}
    virtual void loadKitPreset(const std::string& id) = 0;
    virtual void loadHarmonizationPreset(const std::string& id) {}
    virtual void loadControlPreset(const std::string& id, int slot, int kind) {}
    virtual float getParameterMin(int id) { return 0.0f; }
    virtual float getParameterMax(int id) { return 1.0f; }
    virtual bool isRiffMode() = 0;
    virtual void deleteCurrentSoundPreset() {}
    virtual void deleteCurrentKitPreset() {}
    virtual void deleteCurrentHarmonizationPreset() {}
    virtual void deleteControlPreset(int slot, int kind) {}
    virtual void saveKitPreset() {}
    virtual void saveControlPreset(int slot, int kind) {}
    virtual std::string newSoundPreset() { return {}; }
    virtual std::string newKitPreset() { return {}; }
    virtual std::string newControlPreset(int slot, int kind) { return {}; }
    virtual std::string newSoundPresetForSlot(int slot, int type) { return {}; }
    virtual std::string saveKitPresetAs(const std::string& name) { return {}; }
    virtual std::string saveControlPresetAs(const std::string& name, int slot, int kind) { return {}; }
    virtual std::string saveSoundPresetAs(int slot, const std::string& name) { return {}; }
    virtual std::string getCurrentKitPresetId() = 0;
    virtual std::string getControlPresetId(int slot, int kind) { return {}; }
    virtual void updateKitSlotNames() {}
    virtual void saveSoundPreset(int slot) {}

    // ---- export and import files (message thread; 0 when cancelled) ----
    virtual int32_t importKitFile() { return 0; }
    virtual int32_t importControlFile(int slot, int kind) { return 0; }
    virtual int32_t importSoundFile(int slot) { return 0; }
    virtual int32_t exportSoundFile(int slot) { return 0; }
    virtual int32_t exportKitFile() { return 0; }
    virtual int32_t exportControlFile(int slot, int kind) { return 0; }

    // ---- editor and partial chunks ----
    virtual void fillGuiState(GuiState& state) = 0;
    virtual void getSlotMeters(float out[4]) = 0;
    virtual int32_t writeKitChunk(char* buffer, int32_t capacity) { return 0; }
    virtual void readKitChunk(const char* buffer, int32_t size) {}
    virtual int32_t writeControlChunk(char* buffer, int32_t capacity, int slot, int kind) { return 0; }
    virtual void readControlChunk(const char* buffer, int32_t size, int slot, int kind) {}

protected:
    // Audio thread, first thing in processBlock and handleMidiMessage.
    void runPostedStop()
    {
        if (m_stop_posted.exchange(false, std::memory_order_acq_rel))
            stopAsPosted();
    }
    // What a posted stop does (a mode whose stop posts further work may do less).
    virtual void stopAsPosted() { stop(); }

private:
    std::atomic<bool> m_stop_posted{false};
};

} // namespace OMVELA
