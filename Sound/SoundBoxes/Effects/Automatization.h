#pragma once

#include "Sound/GuiListener.h"
#include "utils/Serializable.h"

#include <atomic>
#include <map>

namespace OMVELA
{

// Breakpoint curve read by the audio thread and edited by the GUI thread.
// Two maps: the audio side reads the active one, the GUI side edits the other
// and hands it over. One atomic state decides who may touch what:
//   idle     nothing pending; the GUI may start an edit
//   editing  the GUI owns the edit map (the audio side never swaps now)
//   ready    an edit is complete; the audio side swaps at its next read
//   swapping the audio side is exchanging the maps (the GUI waits)
// so the audio side never swaps a map the GUI is writing.
class Curve : public Serializable
{
public:
    using Points = std::map<float, float>;

    Curve() = default;
    Curve(const Curve& other);
    Curve& operator=(const Curve& other);

    // Audio side: swaps in a completed edit first, then the y of the last
    // breakpoint at or before x (a step function); -5 when there is none.
    float getValue(float x);

    // GUI side.
    void addPoint(float x, float y); // an existing x keeps its y
    void clear();
    void setPoints(const Points& points);
    // A copy of the newest points (the pending edit if there is one).
    Points getPoints();

    int32_t writeChunk(char* buffer, int32_t capacity) override;
    // "m_enveloppes_size" must be 0.. and the list must hold that many pairs,
    // else ChunkException (the curve is then unchanged).
    void readChunk(const char* buffer, int32_t size) override;

    bool isSwapPending() const { return m_state.load(std::memory_order_acquire) == kReady; }
    bool isEditStale() const { return m_edit_stale; }
    int32_t getActiveIndex() const { return m_active; }

    std::atomic<bool> m_changed{false};

private:
    enum State : int
    {
        kIdle = 0,
        kEditing = 1,
        kReady = 2,
        kSwapping = 3,
    };
    // Takes the edit map for the GUI side; returns the state it found (idle or ready).
    int beginEdit();
    // Refreshes a stale edit map from the active one (inside an edit).
    void refreshEdit();
    void endEdit(int state) { m_state.store(state, std::memory_order_release); }
    Points& editMap() { return m_maps[1 - m_active]; }

    Points m_maps[2];
    int32_t m_active = 0; // written only by the audio side while swapping
    bool m_edit_stale = false;
    std::atomic<int> m_state{kIdle};
};

// A setting one thread writes and another reads (the editor's settings, read
// by the audio thread while it renders): relaxed atomic loads and stores,
// copied as a plain value.
template <typename T>
class SharedSetting
{
public:
    SharedSetting(T value = T{}) : m_value(value) {}
    SharedSetting(const SharedSetting& other) : m_value(other.load()) {}
    SharedSetting& operator=(const SharedSetting& other)
    {
        store(other.load());
        return *this;
    }
    SharedSetting& operator=(T value)
    {
        store(value);
        return *this;
    }
    operator T() const { return load(); }
    T load() const { return m_value.load(std::memory_order_relaxed); }
    void store(T value) { m_value.store(value, std::memory_order_relaxed); }

private:
    std::atomic<T> m_value;
};

// Delayed, optionally looping and tempo-synchronised automation of one
// instrument parameter, driven by a Curve over one period. Its settings are
// set from the editor while the audio thread reads them.
class Automatization : public Serializable
{
public:
    Automatization() = default;

    int32_t writeChunk(char* buffer, int32_t capacity) override;
    void readChunk(const char* buffer, int32_t size) override;

    virtual void setSampleRate(float rate);

    void setActive(bool on);
    void setLoop(bool on);
    void setMidiSync(bool on);
    void setAmplitude(float v);
    void setDelay(float v);
    void setSpeed(float v);
    void updateTiming();
    // tempo in beats per minute (values <= 0 count as 120); elapsed in samples since the note started.
    float getValue(float tempo, int32_t elapsed);
    void getDelayText(char* text) const;
    void getSpeedText(char* text) const;

    void setListener(GuiListener* listener, int32_t idBase, int32_t slot)
    {
        m_listener = listener;
        m_id_base = idBase;
        m_slot = slot;
    }

    float getDelaySamples() const { return m_delay_samples; }
    float getPeriodSamples() const { return m_period_samples; }
    bool isTimingDirty() const { return m_timing_dirty; }

    SharedSetting<float> m_sample_rate = 44100.0f;
    SharedSetting<float> m_tempo = 120.0f;
    SharedSetting<float> m_amplitude = 0.5f;
    SharedSetting<float> m_speed = 0.5f;
    SharedSetting<float> m_delay = 0.0f;
    SharedSetting<bool> m_is_active = false;
    SharedSetting<bool> m_loop_active = false;
    SharedSetting<bool> m_midi_sync = false;
    Curve m_enveloppe;
    SharedSetting<bool> m_changed = false; // cleared by the audio thread as it takes the slot's changes

    static constexpr int kTextSize = 64;

private:
    void notify(int32_t offset, float value);

    SharedSetting<bool> m_timing_dirty = true;
    SharedSetting<float> m_delay_samples = 0.0f;
    SharedSetting<float> m_period_samples = 0.0f;
    int32_t m_id_base = 0;
    int32_t m_slot = 0;
    GuiListener* m_listener = nullptr;
};

} // namespace OMVELA
