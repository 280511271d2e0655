#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <string>

#include "utils/PresetManager.h"
#include "utils/Serializable.h"

namespace OMVELA {

class GuiListener;

// What the riff MIDI manager asks of the riff mode. The calls marked
// "audio thread" come from MIDI and must neither allocate nor block; they
// name a riff key by its index, because the riff ids of the keys live on the
// message thread.
class RiffManagerListener {
public:
    virtual ~RiffManagerListener() = default;
    // Audio thread: a riff key was pressed (its index, 0..127).
    virtual void riffKeyPressed(int key) = 0;
    // Audio thread: a key without a riff was pressed, or a riff key released while riff hold is off.
    virtual void riffKeyCleared() = 0;
    // Audio thread: code = key * 3 + mode (mode 0 none, 1 minor, 2 major), or -1.
    virtual void setTransposition(int code) = 0;
    virtual void clearTransposition() = 0;
    virtual void playRiff() = 0;
    virtual void stopRiff() = 0;
    virtual bool isRiffPlaying() = 0;
    virtual float getRiffPosition() = 0;
    // Message thread.
    virtual void addNoteToCurrentTrack(int note, float start, float length) = 0;
    // Whether the riff key holds a riff (audio thread: no library look-up).
    virtual bool riffKeyHolds(int key) = 0;
};

// Turns the MIDI of the riff mode into riff actions. The keyboard is split
// at the split key into a riff zone, whose keys carry riffs, and a chord
// zone, whose lowest held key (with a minor or major third above it)
// transposes the playing riff. The MIDI configuration (channel, split key,
// trigger and hold options) is kept in its own ".rmc" library: read at
// initialisation, written back at destruction.
class RiffMidiManager : public Serializable {
public:
    static constexpr int kKeyCount = 128;
    static constexpr int kMaxIdLength = 99;
    static constexpr int kMinSplitKey = 11;
    static constexpr int kMaxSplitKey = 47;
    static constexpr int kZoneKeyId = 552;

    RiffMidiManager();
    ~RiffMidiManager() override;
    RiffMidiManager(const RiffMidiManager&) = delete;
    RiffMidiManager& operator=(const RiffMidiManager&) = delete;

    // Message thread: listeners, then the configuration from the library.
    void init(RiffManagerListener* riffListener, GuiListener* listener);

    // Key table chunk: the riff id of each of the 128 riff keys.
    int32_t writeChunk(char* buffer, int32_t capacity) override;
    void readChunk(const char* buffer, int32_t size) override;
    // The configuration chunk (channel, split key, options).
    int32_t writeConfigChunk(char* buffer, int32_t capacity);
    void readConfigChunk(const char* buffer, int32_t size);
    // Stores the configuration in the first preset of its library (or a new one).
    void saveConfiguration();

    // ---- audio thread ----
    void handleMidiMessage(const uint8_t* data, int size);
    void noteOn(int note);
    void noteOff(int note);
    void allNotesOff();
    // Forgets every pressed and held key (the riff plays on).
    void releaseAllKeys();
    // Any thread: the audio thread counts the presses, the editor reads them.
    bool isPressed(int note) const
    {
        return note >= 0 && note < kKeyCount && m_pressed[static_cast<size_t>(note)].load(std::memory_order_relaxed) > 0;
    }
    // Riff-key index of a note, or -1 for a chord key (or a note outside 0..127).
    int riffKeyIndex(int note) const;
    bool isChordKey(int note) const { return note >= 0 && note < kKeyCount && riffKeyIndex(note) < 0; }

    // ---- message thread ----
    void setParameter(int id, float value);
    float getParameter(int id) const;
    // The riff id on a riff key ("" for none or a chord key); ids are cut to 99 characters.
    std::string getKeyRiff(int key) const;
    void setKeyRiff(int key, const std::string& id);
    bool isRiffOnAnyKey(const std::string& id) const;
    int splitKey() const { return m_separation_key.load(); }
    bool harmonizeOnTheRight() const { return m_harmonize_on_the_right.load(); }
    bool triggerOnRiff() const { return m_trigger_on_riff.load(); }
    PresetManager& configurationLibrary() { return m_library; }

private:
    void riffKeyOn(int note, int index);
    void riffKeyOff(int note, int index);
    void chordKeyOn(int note);
    void chordKeyOff(int note);
    int lowestChordKey() const;
    void zoneKeyChanged(bool pressed);

    RiffManagerListener* m_riff_listener = nullptr;
    GuiListener* m_listener = nullptr;
    std::atomic<int> m_midi_channel{-1};
    std::atomic<bool> m_harmonize_on_the_right{true};
    std::atomic<bool> m_trigger_on_riff{true};
    std::atomic<bool> m_hold_riff{true};
    std::atomic<bool> m_hold_chord{false};
    std::atomic<int> m_separation_key{30};
    // Audio thread.
    std::array<int, kKeyCount> m_held{};
    int m_held_count = 0;
    // Written by the thread that handles the MIDI only.
    std::array<std::atomic<int>, kKeyCount> m_pressed{};
    void press(int note);
    void release(int note);
    void releaseAll();
    // Message thread.
    std::array<std::string, kKeyCount> m_name_tab;
    PresetManager m_library;
    bool m_initialised = false;
};

} // namespace OMVELA
