#include "Sound/SoundManager.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "Sound/GuiListener.h"
#include "Sound/MessageReporter.h"
#include "kernel/include/pherin.h"
#include "utils/CommentLock.h"

namespace OMVELA {

SoundManager::SoundManager()
    : m_sounds(PresetLibraryKind::kSounds),
      m_kits(PresetLibraryKind::kKits),
      m_riffs(PresetLibraryKind::kRiffs),
      m_live_midi(PresetLibraryKind::kLiveMidiConfigs),
      m_harmonizations(PresetLibraryKind::kHarmonizations)
{
    m_current_mode.store(&m_live, std::memory_order_release);
}

SoundManager::~SoundManager()
{
    // The audio thread may still be inside a block.
    while (m_processing.load(std::memory_order_acquire))
        std::this_thread::yield();
    m_current_mode.store(nullptr, std::memory_order_release);
    drainEngineTexts();
}

void SoundManager::drainEngineTexts()
{
    if (m_context != nullptr)
        (void)pherin_drain_texts(m_context);
}

int32_t SoundManager::writeChunk(char* buffer, int32_t capacity)
{
    WriteScope scope(*this, buffer, capacity);
    writeObject("live_manager", m_live);
    writeObject("riff_manager", m_riff);
    return scope.finish();
}

void SoundManager::readChunk(const char* buffer, int32_t size)
{
    ReadScope scope(*this, buffer, size);
    switchPlayMode(kLiveMode);
    readObject("live_manager", m_live);
    // The riffs are read while none renders: a block the audio thread began
    // before the switch is let finish first (bounded, should a host restore
    // a state from inside its audio callback).
    for (int i = 0; i < 20000 && m_processing.load(std::memory_order_acquire); ++i)
        std::this_thread::sleep_for(std::chrono::microseconds(5));
    readObject("riff_manager", m_riff);
}

std::vector<char> SoundManager::stateBytes()
{
    // Both passes under the comment lock: the editor may replace a comment meanwhile.
    const CommentGuard comments(commentLock());
    const int32_t size = getChunkSize();
    std::vector<char> bytes(static_cast<size_t>(std::max<int32_t>(size, 0)));
    const int32_t written = writeChunk(bytes.data(), size);
    bytes.resize(static_cast<size_t>(std::max<int32_t>(written, 0)));
    return bytes;
}

bool SoundManager::restoreState(const char* data, int32_t size)
{
    // A state cut short (a half-written session) is refused whole, not read
    // as far as it goes with defaults for the rest; refused before anything
    // is read, it leaves everything as it is (the notes sounding too).
    try {
        checkWhole(data, data != nullptr && size > 0 ? size : 0);
    } catch (const ChunkException& e) {
        reportMessage("Error", std::string("The saved state could not be read: ") + e.getMessage());
        return false;
    }
    std::vector<char> backup;
    try {
        backup = stateBytes();
    } catch (const ChunkException&) {
        backup.clear();
    }
    std::string error;
    try {
        readChunk(data != nullptr ? data : "", data != nullptr && size > 0 ? size : 0);
        return true;
    } catch (const ChunkException& e) {
        error = e.getMessage();
    } catch (const std::exception& e) {
        error = e.what();
    }
    reportMessage("Error", "The saved state could not be read: " + error);
    try {
        if (!backup.empty())
            readChunk(backup.data(), static_cast<int32_t>(backup.size()));
    } catch (const std::exception&) {
        // The copy was written by this very object a moment ago.
    }
    switchPlayMode(kLiveMode);
    return false;
}

void SoundManager::setSampleRate(float rate)
{
    // Both modes' kits share the engine: the mode that is playing sets it up
    // last, so its patches are the ones left in it.
    if (currentMode() == &m_live) {
        m_riff.setSampleRate(rate);
        m_live.setSampleRate(rate);
    } else {
        m_live.setSampleRate(rate);
        m_riff.setSampleRate(rate);
    }
}

void SoundManager::setBlockSize(int size)
{
    m_live.setBlockSize(size);
    m_riff.setBlockSize(size);
}

int SoundManager::getWheelParameter()
{
    return currentMode()->getWheelParameter(0, 0);
}

void SoundManager::attach(GuiListener* listener)
{
    m_listener = listener;
    // Each sound manager has an engine context of its own, so several
    // instances in one process never share engine state.
    m_context = pherin_make_context();
    // Engine texts made while blocks are computed wait until the message
    // thread drains them (drainEngineTexts): the audio thread never writes.
    if (m_context != nullptr)
        (void)pherin_defer_texts(m_context, 1);
    ModeLibraries libraries;
    libraries.sounds = &m_sounds;
    libraries.kits = &m_kits;
    libraries.riffs = &m_riffs;
    libraries.liveMidiConfigurations = &m_live_midi;
    libraries.harmonizations = &m_harmonizations;
    m_live.init(listener, m_context, libraries, 44100.0f, 64, &m_engine_lock);
    m_riff.init(listener, m_context, libraries, 44100.0f, 64, &m_engine_lock);
}

SoundBoxKit* SoundManager::getCurrentKit()
{
    return currentMode() == &m_live ? &m_live.kit() : m_riff.displayedKit();
}

void SoundManager::switchPlayMode(int mode)
{
    ModeManager* current = currentMode();
    if (mode == kLiveMode) {
        if (current != &m_riff)
            return;
        m_current_mode.store(&m_live, std::memory_order_release);
        if (m_listener)
            m_listener->soundChanged();
        // The audio thread may be handling MIDI in the mode just left: it
        // stops the mode itself, at the mode's next block.
        m_riff.stopFromMessageThread();
        m_riff.stopPlayer();
        m_live.rebuildEngineScript();
    } else {
        if (current != &m_live)
            return;
        m_live.postStop();
        m_riff.prepareDisplayedRiff();
        m_current_mode.store(&m_riff, std::memory_order_release);
        if (m_listener)
            m_listener->soundChanged();
    }
}

} // namespace OMVELA
