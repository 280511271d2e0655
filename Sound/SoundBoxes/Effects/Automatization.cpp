/*
 * Turns elapsed samples into an automation value: a step curve read over one period after a delay,
 * once or looping, scaled by an amplitude. Changes to delay, speed, sync, tempo or sample rate
 * mark the durations as out of date; updateTiming converts them to samples, which getValue then
 * uses. Curve edits go into a spare map that the reader swaps in at its next read, so reading
 * never waits for editing. Both classes can also be saved to and restored from chunks.
 */
#include "Sound/SoundBoxes/Effects/Automatization.h"

#include <cmath>
#include <cstdio>
#include <thread>

namespace OMVELA
{

// ---------------------------------------------------------------- Curve

Curve::Curve(const Curve& other) : Serializable(other)
{
    *this = other;
}

Curve& Curve::operator=(const Curve& other)
{
    if (this == &other)
        return *this;
    m_maps[0] = other.m_maps[0];
    m_maps[1] = other.m_maps[1];
    m_active = other.m_active;
    m_edit_stale = other.m_edit_stale;
    const int s = other.m_state.load(std::memory_order_acquire);
    // Only a finished edit stays pending in the copy. A source caught editing or swapping gives an
    // idle copy, since nobody would ever release that state here.
    m_state.store(s == kReady ? kReady : kIdle, std::memory_order_release);
    m_changed.store(other.m_changed.load());
    return *this;
}

float Curve::getValue(float x)
{
    int expected = kReady;
    // A single attempt, never a wait: if an edit is in progress, this read carries on with the
    // current active map.
    if (m_state.compare_exchange_strong(expected, kSwapping, std::memory_order_acq_rel))
    {
        m_active = 1 - m_active;
        // The spare map is now the one just retired and lacks the latest edit, so the next edit
        // must copy the active map first.
        m_edit_stale = true;
        m_state.store(kIdle, std::memory_order_release);
    }
    const Points& points = m_maps[m_active];
    // upper_bound finds the first breakpoint beyond x, so the one before it applies. With points
    // at 0 and 0.5, x = 0.5 gives the end, and stepping back lands on 0.5.
    auto it = points.upper_bound(x);
    if (it == points.begin())
        return -5.0f;
    --it;
    return it->second;
}

int Curve::beginEdit()
{
    for (;;)
    {
        int s = m_state.load(std::memory_order_acquire);
        if (s == kSwapping || s == kEditing)
        {
            std::this_thread::yield();
            continue;
        }
        // Taking over from ready withdraws the pending edit from the audio side until endEdit
        // publishes it again. A failed exchange just loops and reads the state anew.
        if (m_state.compare_exchange_weak(s, kEditing, std::memory_order_acq_rel))
            return s;
    }
}

void Curve::refreshEdit()
{
    // A map that is not stale may hold edits not yet swapped in; copying over it would lose them.
    // This is how several addPoint calls accumulate between two reads.
    if (m_edit_stale)
    {
        editMap() = m_maps[m_active];
        m_edit_stale = false;
    }
}

void Curve::addPoint(float x, float y)
{
    beginEdit();
    refreshEdit();
    editMap().emplace(x, y);
    endEdit(kReady);
    m_changed = true;
}

void Curve::clear()
{
    beginEdit();
    refreshEdit();
    editMap().clear();
    endEdit(kReady);
    m_changed = true;
}

void Curve::setPoints(const Points& points)
{
    beginEdit();
    editMap() = points;
    // The whole map was replaced, so no refresh was needed; left set, the flag would make the next
    // edit overwrite these points with the active ones.
    m_edit_stale = false;
    endEdit(kReady);
    m_changed = true;
}

Curve::Points Curve::getPoints()
{
    const int previous = beginEdit();
    refreshEdit();
    Points copy = editMap();
    // Restoring the state found keeps a pending edit pending and causes no needless swap when
    // there was none.
    endEdit(previous);
    return copy;
}

int32_t Curve::writeChunk(char* buffer, int32_t capacity)
{
    WriteScope scope(*this, buffer, capacity);
    const int previous = beginEdit();
    refreshEdit();
    const Points& points = editMap();
    endEdit(previous);
    // The edit map is ours alone until the next edit on this (the GUI) side.
    writeInt("m_enveloppes_size", static_cast<int32_t>(points.size()));
    beginList("enveloppes");
    for (const auto& [x, y] : points)
    {
        writeFloatElement(x);
        writeFloatElement(y);
    }
    endList();
    return scope.finish();
}

void Curve::readChunk(const char* buffer, int32_t size)
{
    Points points;
    {
        // Parsing fills a local map before beginEdit, so an exception cannot leave the state stuck
        // at editing.
        ReadScope scope(*this, buffer, size);
        const int32_t n = readInt("m_enveloppes_size", 0);
        if (n < 0)
            throwChunkException("Curve: negative point count");
        if (openList("enveloppes"))
        {
            // The list is flat, x then y: 3 points need 6 elements.
            if (countElements() / 2 < n)
                throwChunkException("Curve: fewer points than announced");
            for (int32_t i = 0; i < n; ++i)
            {
                const float x = readFloatElement();
                const float y = readFloatElement();
                points[x] = y;
            }
            closeList();
        }
    }
    beginEdit();
    editMap() = std::move(points);
    m_edit_stale = false;
    endEdit(kReady);
    m_changed = true;
}

// ---------------------------------------------------------------- Automatization

int32_t Automatization::writeChunk(char* buffer, int32_t capacity)
{
    WriteScope scope(*this, buffer, capacity);
    writeFloat("m_amplitude", m_amplitude);
    writeFloat("m_speed", m_speed);
    writeFloat("m_delay", m_delay);
    writeInt("m_is_active", m_is_active ? 1 : 0);
    writeInt("m_loop_active", m_loop_active ? 1 : 0);
    writeInt("m_midi_sync", m_midi_sync ? 1 : 0);
    writeObject("m_enveloppe", m_enveloppe);
    return scope.finish();
}

void Automatization::readChunk(const char* buffer, int32_t size)
{
    ReadScope scope(*this, buffer, size);
    // The curve is read into a copy first, so a damaged curve changes nothing.
    Curve curve;
    const bool haveCurve = readObject("m_enveloppe", curve);
    setAmplitude(readFloat("m_amplitude", 0.5f));
    setSpeed(readFloat("m_speed", 0.5f));
    setDelay(readFloat("m_delay", 0.0f));
    setActive(readInt("m_is_active", 0) != 0);
    setLoop(readInt("m_loop_active", 0) != 0);
    setMidiSync(readInt("m_midi_sync", 0) != 0);
    // The setters above raised this flag; a load is not to count as a change.
    m_changed = false;
    if (haveCurve)
        m_enveloppe.setPoints(curve.getPoints());
}

void Automatization::notify(int32_t offset, float value)
{
    // Offsets are multiples of 36, so ids stay distinct for slots 0 to 35: slot 2's amplitude is
    // base + 74.
    if (m_listener != nullptr)
        m_listener->parameterChanged(m_id_base + m_slot + offset, value);
}

void Automatization::setSampleRate(float rate)
{
    m_sample_rate = rate;
    m_timing_dirty = true;
    updateTiming();
}

void Automatization::setActive(bool on)
{
    m_is_active = on;
    m_changed = true;
    notify(36, on ? 1.0f : 0.0f);
}

void Automatization::setAmplitude(float v)
{
    m_amplitude = v;
    m_changed = true;
    notify(72, v);
}

void Automatization::setDelay(float v)
{
    m_delay = v;
    m_timing_dirty = true;
    m_changed = true;
    notify(108, v);
}

void Automatization::setSpeed(float v)
{
    // Zero or negative speeds become 0.001, and the listener is told the stored value, not the
    // requested one.
    m_speed = v <= 0.0f ? 0.001f : v;
    m_timing_dirty = true;
    m_changed = true;
    notify(144, m_speed);
}

void Automatization::setLoop(bool on)
{
    m_loop_active = on;
    m_changed = true;
    notify(180, on ? 1.0f : 0.0f);
}

void Automatization::setMidiSync(bool on)
{
    // Switching between seconds and beats changes both durations.
    if (on != m_midi_sync)
        m_timing_dirty = true;
    m_midi_sync = on;
    m_changed = true;
    notify(216, on ? 1.0f : 0.0f);
}

namespace
{
// Duration of a synchronised value v in samples: a beat divided by 8 - n for
// n = trunc(15 v) below 7, else n - 6 beats.
float syncedSamples(float v, float beat, float rate)
{
    // For v = 0.5, n = 7 gives one beat: 22050 samples at 120 beats per minute and 44.1 kHz. The
    // divisor runs from 8 down to 2, so it never reaches zero.
    const int n = static_cast<int>(std::trunc(15.0f * v));
    if (n < 7)
        return beat * rate / static_cast<float>(8 - n);
    return beat * static_cast<float>(n - 6) * rate;
}

void syncedText(char* text, float v)
{
    const int n = static_cast<int>(std::trunc(15.0f * v));
    if (n < 7)
        std::snprintf(text, Automatization::kTextSize, "tempo/%d", 8 - n);
    else if (n == 7)
        std::snprintf(text, Automatization::kTextSize, "tempo");
    else
        std::snprintf(text, Automatization::kTextSize, "tempo*%d", n - 6);
}
} // namespace

void Automatization::updateTiming()
{
    if (!m_timing_dirty)
        return;
    // Cleared before the settings are read, so a setter running meanwhile can raise it again for
    // the next call.
    m_timing_dirty = false;
    const float R = m_sample_rate;
    const float tempo = m_tempo;
    const float B = 60.0f / (tempo > 0.0f ? tempo : 120.0f);
    if (m_midi_sync)
    {
        m_period_samples = syncedSamples(m_speed, B, R);
        m_delay_samples = syncedSamples(m_delay, B, R);
    }
    else
    {
        // Squaring gives finer control of short times: speed 0.5 is 2.5075 s, 1 is 10 s. The 0.01
        // s floor keeps getValue's divisor above zero.
        m_period_samples = R * (m_speed * m_speed * 9.99f + 0.01f);
        m_delay_samples = R * m_delay * m_delay * 10.0f;
    }
}

// A tempo change only marks the durations; this call still uses the old ones. updateTiming must
// run before the first call, as the period starts at 0.
float Automatization::getValue(float tempo, int32_t elapsed)
{
    // Written as a negation so that NaN also falls back to 120.
    if (!(tempo > 0.0f))
        tempo = 120.0f;
    if (tempo != m_tempo)
    {
        m_tempo = tempo;
        m_timing_dirty = true;
    }
    const float t = static_cast<float>(elapsed);
    if (t < m_delay_samples)
        return 0.0f;
    // Position in periods: with delay 1000 and period 2000, sample 6000 gives 2.5, which looping
    // folds to 0.5. Without looping, the curve's last breakpoint holds on.
    float p = (t - m_delay_samples) / m_period_samples;
    if (m_loop_active)
        p = p - std::trunc(p);
    return m_enveloppe.getValue(p) * m_amplitude;
}

void Automatization::getDelayText(char* text) const
{
    if (m_midi_sync)
        syncedText(text, m_delay);
    else
        std::snprintf(text, kTextSize, "%.2f sec.", static_cast<double>(m_delay * m_delay * 10.0f));
}

void Automatization::getSpeedText(char* text) const
{
    // These formulas repeat those in updateTiming and must change with them; text needs room for
    // kTextSize characters.
    if (m_midi_sync)
        syncedText(text, m_speed);
    else
        std::snprintf(text, kTextSize, "%.2f sec.", static_cast<double>(m_speed * m_speed * 9.99f + 0.01f));
}

} // namespace OMVELA
