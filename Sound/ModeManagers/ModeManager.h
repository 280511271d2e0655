#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "utils/Serializable.h"

namespace juce { class MidiMessage; }
namespace Pherin { class Context; }

namespace OMVELA {

class GuiListener;
class PresetManager;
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
    ~ModeManager() override = default;

    virtual void init(GuiListener* listener, Pherin::Context* context, const ModeLibraries& libraries,
                      float sampleRate, int blockSize, EngineLock* engineLock) = 0;
    virtual void setSampleRate(float rate) = 0;
    virtual void setBlockSize(int size) = 0;
    virtual void playNote(int note, int velocity, int channel) = 0;
    virtual void releaseNote(int note, int channel) = 0;
    virtual void stop() = 0;
    virtual void setBreathGate(float value) = 0;
    // Fills outputs[0] and outputs[1] with count samples (audio thread).
    virtual void processBlock(float* const* outputs, int count, float ignored, float tempo) = 0;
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
    virtual bool usesBreathController() = 0;
    virtual int getInstrumentType(int slot) = 0;
    virtual int getCurrentInstrumentType() = 0;
    virtual std::vector<std::string> getInstrumentTypeNames()
    {
        return {"Trumpet", "Saxo", "Trombone"};
    }
    virtual std::vector<std::string> getKitPresetIds() = 0;
    virtual int getKitPresetCount() = 0;
    virtual std::string getKitPresetName(const std::string& id) = 0;
    virtual void setSlotInstrumentType(int slot, int type, bool loadDefaultSound) = 0;
    virtual void loadKitPreset(const std::string& id) = 0;
    virtual float getParameterMin(int id) { return 0.0f; }
    virtual float getParameterMax(int id) { return 1.0f; }
    virtual bool isRiffMode() = 0;
    virtual std::string getCurrentKitPresetId() = 0;
    virtual void fillGuiState(GuiState& state) = 0;
    virtual void getSlotMeters(float out[4]) = 0;
};

} // namespace OMVELA
