#include "Sound/SoundBoxes/Instruments/SaxophoneNoteVoicing.h"

#include <atomic>
#include <cmath>

namespace OMVELA {

namespace {

std::atomic<const SaxophoneNoteVoicing*> g_override[kSaxophoneMouthpieces] = {nullptr};

const SaxophoneNoteVoicing* const kCompiledIn[kSaxophoneMouthpieces] = {kClassicSaxophoneNoteVoicing};

} // namespace

const SaxophoneNoteVoicing* saxophoneNoteVoicing(int mouthpiece)
{
    if (mouthpiece < 0 || mouthpiece >= kSaxophoneMouthpieces)
        mouthpiece = 0;
    const SaxophoneNoteVoicing* table = g_override[mouthpiece].load(std::memory_order_acquire);
    return table != nullptr ? table : kCompiledIn[mouthpiece];
}

void overrideSaxophoneNoteVoicing(int mouthpiece, const SaxophoneNoteVoicing* table)
{
    if (mouthpiece >= 0 && mouthpiece < kSaxophoneMouthpieces)
        g_override[mouthpiece].store(table, std::memory_order_release);
}

SaxophoneNoteVoicing saxophoneVoicingAt(const SaxophoneNoteVoicing* table, double pitch)
{
    if (table == nullptr || !std::isfinite(pitch))
        return {};
    const double x = pitch - kSaxophoneVoicingLowest;
    if (x <= 0.0)
        return table[0];
    if (x >= kSaxophoneVoicingNotes - 1)
        return table[kSaxophoneVoicingNotes - 1];
    const int i = static_cast<int>(x);
    const auto f = static_cast<float>(x - i);
    const SaxophoneNoteVoicing& a = table[i];
    const SaxophoneNoteVoicing& b = table[i + 1];
    return {a.trimDb + f * (b.trimDb - a.trimDb), a.vibratoDepth + f * (b.vibratoDepth - a.vibratoDepth)};
}

void SaxophoneHeldNotes::press(int note)
{
    for (int i = 0; i < m_count; ++i)
        if (m_notes[i] == note)
            return;
    if (m_count >= kMaxHeld)
        return;
    m_notes[m_count++] = note;
    m_sounding.store(note, std::memory_order_relaxed);
}

void SaxophoneHeldNotes::release(int note)
{
    int place = -1;
    for (int i = 0; i < m_count; ++i)
        if (m_notes[i] == note) {
            place = i;
            break;
        }
    if (place < 0)
        return;
    if (place == m_count - 1 && m_count > 1)
        m_sounding.store(m_notes[m_count - 2], std::memory_order_relaxed);
    for (int i = place; i + 1 < m_count; ++i)
        m_notes[i] = m_notes[i + 1];
    --m_count;
}

void SaxophoneHeldNotes::clear()
{
    m_count = 0;
}

} // namespace OMVELA
