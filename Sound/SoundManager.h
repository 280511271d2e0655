#pragma once
#include <atomic>
#include <cstdint>
#include <vector>

#include "Sound/ModeManagers/Live/LiveManager.h"
#include "Sound/ModeManagers/Riff/RiffManager.h"
#include "utils/PresetManager.h"
#include "utils/Serializable.h"

namespace OMVELA {

class GuiListener;

// Root of the sound side: owns both play modes, the engine lock and the
// engine context, hands rate and block size to both modes and the block's MIDI
// to the current one, and saves the whole sound side as one chunk.
class SoundManager : public Serializable {
public:
    static constexpr int kLiveMode = 1000;

    SoundManager();
    ~SoundManager() override;
    SoundManager(const SoundManager&) = delete;
    SoundManager& operator=(const SoundManager&) = delete;

    int32_t writeChunk(char* buffer, int32_t capacity) override;
    void readChunk(const char* buffer, int32_t size) override;

    virtual void setSampleRate(float rate);
    virtual void setBlockSize(int size);
    virtual int getWheelParameter();

    // The whole state as one chunk (what a host saves), written while no
    // comment changes (utils/CommentLock.h). Throws ChunkException.
    std::vector<char> stateBytes();

    // Reads a saved state. A state that cannot be read is reported with the
    // chunk format's message and the state before the call is put back, so a
    // damaged session never leaves a half-read sound side. Ends in live mode.
    // Returns false when the state was refused.
    bool restoreState(const char* data, int32_t size);

    // Makes the engine context and initialises both modes (44100 Hz, block 64).
    void attach(GuiListener* listener);

    // 1000 selects the live mode, any other value the riff mode.
    void switchPlayMode(int mode);

    ModeManager* currentMode() const { return m_current_mode.load(std::memory_order_acquire); }
    // The kit the editor shows: the live kit, or the displayed riff's kit.
    SoundBoxKit* getCurrentKit();
    LiveManager& liveMode() { return m_live; }
    RiffManager& riffMode() { return m_riff; }
    GuiListener* listener() const { return m_listener; }
    Pherin::Context* engineContext() const { return m_context; }
    // Message thread (the processor's timer, the render host after each
    // block): writes the engine texts that wait.
    void drainEngineTexts();
    EngineLock& engineLock() { return m_engine_lock; }

    int32_t programCache() const { return m_program_cache.load(std::memory_order_relaxed); }
    void setProgramCache(int32_t value) { m_program_cache.store(value, std::memory_order_relaxed); }

    // Set by the audio thread while the current mode renders a block.
    std::atomic<bool>& processingFlag() { return m_processing; }

    PresetManager& soundLibrary() { return m_sounds; }
    PresetManager& kitLibrary() { return m_kits; }
    PresetManager& riffLibrary() { return m_riffs; }
    PresetManager& liveMidiLibrary() { return m_live_midi; }
    PresetManager& harmonizationLibrary() { return m_harmonizations; }

private:
    PresetManager m_sounds;
    PresetManager m_kits;
    PresetManager m_riffs;
    PresetManager m_live_midi;
    PresetManager m_harmonizations;
    LiveManager m_live;
    RiffManager m_riff;
    EngineLock m_engine_lock;
    GuiListener* m_listener = nullptr;
    Pherin::Context* m_context = nullptr;
    std::atomic<ModeManager*> m_current_mode{nullptr};
    std::atomic<int32_t> m_program_cache{-1};
    std::atomic<bool> m_processing{false};
};

} // namespace OMVELA
