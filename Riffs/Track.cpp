/*
 * Plays one riff track into its kit slot block by block, and saves and restores it. renderBlock
 * counts down the keys already sounding, takes over a finished note edit, starts at most one note
 * and then sends curve values to the slot. m_pending_off links the calls: a started note leaves
 * its remaining beats there, and later blocks or releasePendingNotes turn them into note-offs.
 * Before init binds a kit, setInstrumentType only remembers the type, which init then applies.
 */
#include "Riffs/Track.h"

#include <algorithm>

#include "Sound/SoundBoxes/SoundBoxKit.h"

namespace OMVELA {

namespace {
bool validType(int type) { return type >= -1 && type <= 6; }
} // namespace

Track::Track()
{
    for (double& p : m_pending_off)
        p = kNoPendingOff;
}

void Track::init(SoundBoxKit* kit, int index, GuiListener* listener, float sampleRate, int blockSize)
{
    m_kit = kit;
    m_index = index;
    m_listener = listener;
    m_sample_rate = sampleRate;
    m_block_size = blockSize;
    m_slot = kit ? &kit->slot(index) : nullptr;
    // m_kit and m_slot are set together, so they are both null or both valid; code that has tested
    // m_kit may use m_slot.
    if (m_kit && m_slot->getInstrumentId() != m_type)
        m_kit->setSlotInstrument(m_index, m_type, true);
    for (double& p : m_pending_off)
        p = kNoPendingOff;
}

void Track::setInstrumentType(int type)
{
    if (!validType(type))
        return;
    m_type = type;
    if (m_kit && m_slot->getInstrumentId() != type)
        m_kit->setSlotInstrument(m_index, type, true);
    m_changed = true;
}

void Track::loadSound(const std::string& id, const char* data, int32_t size)
{
    if (m_kit == nullptr)
        return;
    m_kit->loadSoundPreset(id, m_index, data, size);
    m_sound_preset_uid = id;
    m_changed = true;
}

int Track::getInstrumentType() const
{
    return m_slot ? m_slot->getInstrumentId() : m_type;
}

void Track::renderBlock(float a, float b, float step, float loopLength, const Kepler& transposition, bool playing)
{
    for (int n = 0; n < kNoteCount; ++n) {
        if (m_pending_off[n] == kNoPendingOff)
            continue;
        // With a step of 0.25, a 1-beat note reaches 0 after four blocks and is released in the
        // fifth, since only values below 0 count. This runs before the playing test, so keys still
        // end after playback stops.
        m_pending_off[n] -= step;
        if (m_pending_off[n] < 0.0) {
            if (m_slot)
                m_slot->noteOff(n);
            m_pending_off[n] = kNoPendingOff;
        }
    }
    m_sequence.swapIfPending();
    if (!playing || m_kit == nullptr)
        return;

    int started = -1;
    float length = Note::kOpenLength;
    if (const Note* note = m_sequence.findNoteToStart(a, b, loopLength)) {
        const int velocity = note->velocity < 1 ? 64 : note->velocity;
        // The countdown is kept under this transposed number, so the note-off reaches the key that
        // was struck even if the transposition changes meanwhile.
        const int sounding = transposeNote(transposition, note->number);
        // A note moved outside the MIDI range does not sound.
        if (sounding >= 0 && sounding < kNoteCount) {
            m_kit->noteOnSlot(m_index, sounding, velocity, 0);
            started = sounding;
            length = note->length;
        }
    }
    for (int k = 0; k < Sequence::kPlayedCurves; ++k) {
        if (!m_sequence.isCurveOn(k))
            continue;
        const float v = m_sequence.curve(k).getValue(a);
        if (v == -5.0f || m_slot->getInstrumentId() == -1)
            continue;
        // Curves 0 to 7 drive parameters 160 to 167 and curve 8 drives 32. Curve 2 is mapped from
        // -1..1 to 0..1, so 0 becomes 0.5.
        m_slot->setParameter(k < 8 ? 160 + k : 32, k == 2 ? (v + 1.0f) * 0.5f : v);
    }
    // A key struck again while an earlier note of it lasts sounds on until
    // the later of the two ends (an open note, one a file left without its
    // note-off, sounds on until the riff stops).
    if (started >= 0) {
        // With 1.5 beats left, a new 0.5-beat note keeps 1.5, while a 2-beat note raises it to 2.
        double& pending = m_pending_off[started];
        if (length == Note::kOpenLength)
            pending = kNoPendingOff;
        else
            pending = pending == kNoPendingOff ? length : std::max(pending, static_cast<double>(length));
    }
}

void Track::releasePendingNotes()
{
    for (int n = 0; n < kNoteCount; ++n) {
        if (m_pending_off[n] != kNoPendingOff && m_slot)
            m_slot->noteOff(n);
        m_pending_off[n] = kNoPendingOff;
    }
}

int32_t Track::writeChunk(char* buffer, int32_t capacity)
{
    WriteScope scope(*this, buffer, capacity);
    // The slot's instrument, which the kit may have changed (a kit or sound loaded).
    writeInt("m_current_instrument_id", getInstrumentType());
    writeObject("m_sequence", m_sequence);
    writeString("m_sound_preset_uid", m_sound_preset_uid);
    return scope.finish();
}

void Track::readChunk(const char* buffer, int32_t size)
{
    ReadScope scope(*this, buffer, size);
    int type = readInt("m_current_instrument_id", -1);
    if (!validType(type))
        type = -1;
    if (type == -1) {
        // A missing, empty or unknown type leaves the slot's instrument alone and adopts it as the
        // track's own.
        if (m_slot)
            m_type = m_slot->getInstrumentId();
    } else {
        m_type = type;
        if (m_kit)
            m_kit->setSlotInstrument(m_index, type, true);
    }
    if (m_kit)
        m_kit->setSlotInstrument(m_index, m_type, true);
    // Older riffs kept the slot's sound inside the track.
    if (findField("m_sound_box").found()) {
        if (m_slot) {
            readObject("m_sound_box", *m_slot);
        } else {
            SoundBoxInstrument dropped;
            readObject("m_sound_box", dropped);
        }
    }
    readObject("m_sequence", m_sequence);
    m_sound_preset_uid = readString("m_sound_preset_uid", "none");
    // Makes the notes just read active now instead of at the next renderBlock.
    m_sequence.swapIfPending();
}

} // namespace OMVELA
