/*
 * Turns each melody note into the note of a harmony voice and passes it to the next handler. A
 * subclass computes the output from its settings and the current chord or key, while the base
 * class remembers which output each input note started, so a release ends that output even if the
 * chord, key or settings have changed since. Two processors keep their own state instead: the
 * held-note one sounds a single selected note, and the bass one is driven by chord changes rather
 * than by notes. The factory picks the class from the voice's algorithm number.
 */
#include "harmony/HarmoProcessor.h"

#include <algorithm>

namespace OMVELA {

namespace {

// Rounds toward minus infinity, where C++ division rounds toward zero: -2 / 7 is 0, but
// floorDiv(-2, 7) is -1.
int floorDiv(int a, int b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

} // namespace

void AtomicHarmonicContext::store(const Chord& chord, const ScaleKey& key)
{
    // Chord and key share one word so that a single store publishes both. The casts through
    // uint8_t keep a negative value within its own byte; sign extension would otherwise fill all
    // the bits above it.
    const uint64_t word = static_cast<uint64_t>(static_cast<uint8_t>(chord.root)) |
                          static_cast<uint64_t>(static_cast<uint8_t>(chord.bass)) << 8 |
                          static_cast<uint64_t>(chord.mask.bits) << 16 |
                          static_cast<uint64_t>(static_cast<uint8_t>(key.root)) << 32 |
                          static_cast<uint64_t>(static_cast<uint8_t>(key.mode)) << 40;
    m_word.store(word, std::memory_order_relaxed);
}

Chord AtomicHarmonicContext::chord() const
{
    // One load supplies all three fields, so root, bass and mask always come from the same store.
    const uint64_t w = m_word.load(std::memory_order_relaxed);
    return Chord{static_cast<int8_t>(w & 0xFF), static_cast<int8_t>((w >> 8) & 0xFF),
                 ChordMask(static_cast<uint16_t>((w >> 16) & 0xFFFF))};
}

ScaleKey AtomicHarmonicContext::key() const
{
    const uint64_t w = m_word.load(std::memory_order_relaxed);
    return ScaleKey{static_cast<int8_t>((w >> 32) & 0xFF), static_cast<int8_t>((w >> 40) & 0xFF)};
}

// ---------------------------------------------------------------- base

CHarmoProcessor::CHarmoProcessor(CHarmoVoiceSettings& voice, CHarmoGlobalSettings& global, int algorithm)
    : m_voice(voice), m_global(global), m_algorithm(algorithm)
{
    std::fill(std::begin(m_sounding), std::end(m_sounding), kNone);
}

Chord CHarmoProcessor::chord() const { return m_context.chord(); }
ScaleKey CHarmoProcessor::key() const { return m_context.key(); }

void CHarmoProcessor::setHarmonicContext(const Chord& chord, const ScaleKey& key)
{
    // Only stores the context. Notes already sounding keep their pitch, and the new chord and key
    // take effect at the next note-on.
    m_context.store(chord, key);
}

bool CHarmoProcessor::passesZone(int note) const
{
    // The split note itself belongs to both zones. Any other zone value passes nothing.
    const int split = m_global.m_split_note;
    switch (m_voice.m_zone) {
    case 0: return note <= split;
    case 1: return note >= split;
    default: return false;
    }
}

void CHarmoProcessor::send(int note, int velocity)
{
    if (m_next != nullptr)
        m_next->handleNote(note, velocity > 0 ? velocity : 0);
}

void CHarmoProcessor::soundFor(int note, int out, int velocity)
{
    if (note < 0 || note > 127)
        return;
    int& sounding = m_sounding[note];
    // A repeated note-on may map to a new output after a chord or key change. The old output must
    // be released before its record is overwritten, or no later release could find it.
    if (sounding != kNone && sounding != out)
        releaseFor(note);
    sounding = out;
    send(out, velocity);
}

void CHarmoProcessor::releaseFor(int note)
{
    if (note < 0 || note > 127 || m_sounding[note] == kNone)
        return;
    const int out = m_sounding[note];
    // The slot is cleared before the scan, since otherwise the scan would find this same input and
    // the note-off would never be sent. If two inputs sound 60, the first release is silent and
    // the second sends it.
    m_sounding[note] = kNone;
    for (int other : m_sounding)
        if (other == out)
            return; // another held input still sounds it
    send(out, 0);
}

void CHarmoProcessor::releaseAllInputs()
{
    for (int note = 0; note < 128; ++note)
        releaseFor(note);
}

void CHarmoProcessor::reset()
{
    releaseAllInputs();
}

void CHarmoProcessor::forget()
{
    // Drops the records without sending note-offs, unlike reset().
    std::fill(std::begin(m_sounding), std::end(m_sounding), kNone);
}

void CHarmoProcessor::processNote(int note, int velocity)
{
    // Releases skip the zone test, so a note started before the split moved still ends.
    if (velocity <= 0)
        releaseFor(note);
    else if (passesZone(note))
        soundFor(note, note + octaveShift(), velocity);
}

int CHarmoProcessor::inverseMap(int note) const
{
    return note - octaveShift();
}

// ---------------------------------------------------------------- chromatic

void CChromaTransposeProcessor::processNote(int note, int velocity)
{
    if (velocity <= 0)
        releaseFor(note);
    else if (passesZone(note))
        soundFor(note, note + m_voice.m_parameter + octaveShift(), velocity);
}

int CChromaTransposeProcessor::inverseMap(int note) const
{
    if (!passesZone(note))
        return -1;
    return note - m_voice.m_parameter - octaveShift();
}

// ---------------------------------------------------------------- diatonic

int CScaleTransposeProcessor::transpose(int note, int degrees) const
{
    const ScaleKey parent = ScaleKey::toParentScale(key());
    const ScaleDegree d = ScaleKey::noteToDegree(note, parent);
    // Any number of degrees: whole octaves by floor division, the rest within the row.
    const int moved = d.degree + degrees;
    const int octave = d.octave + floorDiv(moved, 7);
    // The remainder is always 0 to 6, also when moving down: degree 1 moved by -3 gives -2, which
    // becomes degree 5 one octave lower.
    const int degree = moved - 7 * floorDiv(moved, 7);
    return ScaleKey::degreeToNote(parent, octave, degree, m_global.m_propagate_accidentals ? d.offset : 0);
}

void CScaleTransposeProcessor::processNote(int note, int velocity)
{
    if (velocity <= 0)
        releaseFor(note);
    else if (passesZone(note))
        soundFor(note, transpose(note, m_voice.m_parameter) + octaveShift(), velocity);
}

int CScaleTransposeProcessor::inverseMap(int note) const
{
    return transpose(note, -m_voice.m_parameter) - octaveShift();
}

// ---------------------------------------------------------------- chord note below

unsigned CChordNoteProcessor::toneSetOf(const Chord& chord)
{
    // A ninth takes the place of the root, an eleventh that of the third and a thirteenth that of
    // the fifth. A seventh chord with a natural ninth thus gives classes 2, 4, 7 and 10, which
    // still fit the four-note window below.
    ChordMask m = chord.mask;
    if (m.getField(FIELD_NINTH) != CHORD_ABSENT)
        m.setField(FIELD_ROOT, CHORD_ABSENT);
    if (m.getField(FIELD_ELEVENTH) != CHORD_ABSENT)
        m.setField(FIELD_THIRD, CHORD_ABSENT);
    if (m.getField(FIELD_THIRTEENTH) != CHORD_ABSENT)
        m.setField(FIELD_FIFTH, CHORD_ABSENT);
    const uint32_t set = m.toIntervalSet();
    return (set & 0xFFFu) | ((set >> 12) & 0xFFFu);
}

int CChordNoteProcessor::chordNoteBelow(int note) const
{
    const Chord c = chord();
    const unsigned tones = toneSetOf(c);
    if (tones == 0)
        return kNone;
    const int root = (c.root % 12 + 12) % 12;
    int base = root + 12 * floorDiv(note, 12);
    // Starts the window at least an octave below the melody where possible; the second condition
    // keeps base from going negative.
    while (base > note - 12 && base >= 12)
        base -= 12;
    int window[4] = {};
    int count = 0;
    for (int i = 0; i < 12 && count < 4; ++i)
        if (tones & (1u << i))
            window[count++] = base + i;
    // Roll the window up until it starts within an octave below the melody.
    while (window[0] + 12 < note) {
        // Moving the lowest tone up an octave keeps the window in ascending order. For note 64
        // over a major chord on root 0, the window 48, 52, 55 becomes 52, 55, 60 and stops,
        // because 52 + 12 is not below 64.
        const int lowest = window[0] + 12;
        for (int k = 0; k + 1 < count; ++k)
            window[k] = window[k + 1];
        window[count - 1] = lowest;
    }
    // The parameter counts down from the top: with 52, 55, 60 in the window, 0 picks 60 and 1
    // picks 55. Values past either end are clamped.
    const int index = std::clamp(count - 1 - static_cast<int>(m_voice.m_parameter), 0, count - 1);
    return window[index];
}

void CChordNoteProcessor::processNote(int note, int velocity)
{
    if (velocity <= 0) {
        releaseFor(note);
        return;
    }
    if (!passesZone(note))
        return;
    const int out = chordNoteBelow(note);
    if (out != kNone)
        soundFor(note, out + octaveShift(), velocity);
}

int CChordNoteProcessor::inverseMap(int note) const
{
    if (!passesZone(note))
        return -1;
    const int out = chordNoteBelow(note);
    return out == kNone ? -1 : out;
}

// ---------------------------------------------------------------- held notes

void CInputNoteProcessor::reset()
{
    if (m_soundingOutput != kNone)
        send(m_soundingOutput, 0);
    forget();
}

void CInputNoteProcessor::forget()
{
    m_heldCount = 0;
    std::fill(std::begin(m_held), std::end(m_held), 0);
    m_soundingInput = -1;
    m_soundingOutput = kNone;
}

void CInputNoteProcessor::processNote(int note, int velocity)
{
    if (velocity > 0) {
        if (!passesZone(note) || m_heldCount >= kMaxHeld)
            return;
        int at = 0;
        // The list runs from the highest note down without duplicates, so the search stops at the
        // first lower note, and a repeated note-on changes nothing.
        for (; at < m_heldCount; ++at) {
            if (m_held[at] == note)
                return;
            if (m_held[at] < note)
                break;
        }
        for (int k = m_heldCount; k > at; --k)
            m_held[k] = m_held[k - 1];
        m_held[at] = note;
        ++m_heldCount;
        // With 67, 64 and 60 held, parameter 1 selects 64. With fewer notes held than the
        // parameter asks for, the lowest one is used.
        const int selected = m_held[std::clamp(static_cast<int>(m_voice.m_parameter), 0, m_heldCount - 1)];
        const int out = selected + octaveShift();
        if (m_soundingOutput != kNone && m_soundingOutput != out)
            send(m_soundingOutput, 0);
        m_soundingInput = selected;
        m_soundingOutput = out;
        send(out, velocity);
        return;
    }
    int at = 0;
    while (at < m_heldCount && m_held[at] != note)
        ++at;
    if (at == m_heldCount)
        return;
    // Releasing the sounding input ends the voice; releasing any other held note only removes it
    // from the list.
    if (note == m_soundingInput) {
        send(m_soundingOutput, 0);
        m_soundingInput = -1;
        m_soundingOutput = kNone;
    }
    for (int k = at; k + 1 < m_heldCount; ++k)
        m_held[k] = m_held[k + 1];
    --m_heldCount;
    m_held[m_heldCount] = 0;
}

// ---------------------------------------------------------------- chord bass

void CRootProcessor::reset()
{
    if (m_bass != kNone)
        send(m_bass, 0);
    m_bass = kNone;
}

void CRootProcessor::setHarmonicContext(const Chord& chord, const ScaleKey& key)
{
    CHarmoProcessor::setHarmonicContext(chord, key);
    if (chord.isNone()) {
        reset();
        return;
    }
    // The bass class is placed in 36 to 47 before the octave shift: root 0 with bass 4 gives 40.
    const int bass = (chord.root + chord.bass + 120) % 12 + 36 + octaveShift();
    // A chord change that keeps the bass lets the note ring on without a new attack.
    if (bass == m_bass)
        return;
    if (m_bass != kNone)
        send(m_bass, 0);
    m_bass = bass;
    send(bass, 64);
}

// ---------------------------------------------------------------- factory

CHarmoProcessor* createHarmoProcessor(CHarmoVoiceSettings& voice, CHarmoGlobalSettings& global)
{
    // The object is allocated with new and no pointer to it is kept here, so deleting it falls to
    // the caller.
    CHarmoProcessor* p = nullptr;
    switch (voice.m_algorithm) {
    case 1: p = new CChromaTransposeProcessor(voice, global); break;
    case 2: p = new CScaleTransposeProcessor(voice, global); break;
    case 3: p = new CChordNoteProcessor(voice, global); break;
    case 4: p = new CInputNoteProcessor(voice, global); break;
    case 5: p = new CRootProcessor(voice, global); break;
    default: p = new CMelodyProcessor(voice, global); break;
    }
    p->reset();
    return p;
}

} // namespace OMVELA
