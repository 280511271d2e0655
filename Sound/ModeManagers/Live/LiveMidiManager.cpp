/*
 * Turns incoming MIDI into timed notes and immediate parameter changes for the play mode. A note
 * goes from handleMidiMessage through queueNoteOn or queueNoteOff into m_queue, and
 * processNextEvent later takes it out, updates the chord and plays or releases it. Controllers,
 * pressure, bend and velocity do not wait: the mapper chosen by slot and controller kind turns
 * them into values set on the mode. The mode, kit and listener come from setOwner and attach, and
 * steps that need a missing one are skipped. The mappers and their comments are saved and loaded
 * as chunks, the comment strings under commentLock.
 */
#include "Sound/ModeManagers/Live/LiveMidiManager.h"

#include <cmath>

#include "Sound/GuiListener.h"
#include "Sound/ModeManagers/ModeManager.h"
#include "Sound/ParameterTable.h"
#include "Sound/SoundBoxes/SoundBoxKit.h"
#include "utils/CommentLock.h"

namespace OMVELA {

// ---- the front end ----

LiveMidiManager::LiveMidiManager() = default;
LiveMidiManager::~LiveMidiManager() = default;

void LiveMidiManager::setOwner(ModeManager* mode, SoundBoxKit* kit)
{
    m_mode = mode;
    m_kit = kit;
}

void LiveMidiManager::attach(GuiListener* listener, IPresetManager*)
{
    m_listener = listener;
    for (LiveMidiMapper& mapper : m_mappers)
        mapper.attach(listener);
}

// With no mode set a slot counts as empty, so loops that ask here first skip it.
bool LiveMidiManager::isOccupied(int slot)
{
    return m_mode != nullptr && m_mode->getInstrumentType(slot) != -1;
}

bool LiveMidiManager::hearsChannel(int slot, int channel)
{
    if (!isOccupied(slot))
        return false;
    if (m_kit == nullptr)
        return true;
    // The setting is a float parameter: 0 listens to every channel, another value names one
    // channel. A value that is not finite is taken as 0, since converting it to int would be
    // undefined.
    const float value = m_kit->slot(slot).getParameter(ParamId::slotId(ParamId::Range::VoiceChannel, slot));
    const int listening = std::isfinite(value) ? static_cast<int>(value) : 0;
    return listening == 0 || listening == channel;
}

// The split point belongs to the kit's harmoniser; 44 stands in while there is no kit, so callers
// need no null test.
int LiveMidiManager::splitNote() const
{
    return m_kit ? m_kit->harmoniser().m_global_settings.m_split_note : 44;
}

// The answer is for the slots together, not for one of them: the loop ends with true at the first
// occupied slot that takes the note. Without a kit there are no ranges to test, so an occupied
// slot is enough.
bool LiveMidiManager::isNoteInSlotRange(int note)
{
    for (int s = 0; s < kSlotCount; ++s) {
        if (!isOccupied(s))
            continue;
        if (m_kit == nullptr)
            return true;
        SoundBoxInstrument& slot = m_kit->slot(s);
        if (note < slot.getLowestNote() || note > slot.getHighestNote())
            continue;
        // A slot in zone 0 stops at the split note, inclusive. With a split note of 44 it takes 44
        // and refuses 45, even if its highest note lies above.
        if (m_kit->harmoniser().m_voice_settings[s].m_zone == 0 && note > splitNote())
            continue;
        return true;
    }
    return false;
}

// rangeTest is false for an all-notes-off, which has no note number to test; the note argument is
// then not read.
void LiveMidiManager::raiseSlotIndicators(int channel, bool rangeTest, int note)
{
    if (m_listener == nullptr)
        return;
    for (int s = 0; s < kSlotCount; ++s) {
        if (!hearsChannel(s, channel))
            continue;
        if (rangeTest && !isNoteInSlotRange(note))
            continue;
        m_listener->parameterChanged(ParamId::kNoteActivityFirst + s, 1.0f);
    }
}

// The note is the one field tested here; channel, velocity and time are stored as given.
bool LiveMidiManager::queueNoteOn(int note, int velocity, int channel, int time)
{
    // Notes index 128-entry tables further on: anything else is refused here.
    if (note < 0 || note >= 128)
        return false;
    MidiEvt e;
    e.kind = MidiEvt::kNoteOn;
    e.channel = channel;
    e.note = note;
    e.velocity = velocity;
    e.time = time;
    return m_queue.push(e);
}

bool LiveMidiManager::queueNoteOff(int note, int channel, int time)
{
    // kAllNotes is the lower bound, so an all-notes-off can travel through the same queue as the
    // notes it ends.
    if (note < MidiEvt::kAllNotes || note >= 128)
        return false;
    MidiEvt e;
    e.kind = MidiEvt::kNoteOff;
    e.channel = channel;
    e.note = note;
    e.velocity = 0;
    e.time = time;
    return m_queue.push(e);
}

void LiveMidiManager::mapVelocity(int slot, int velocity)
{
    if (m_mode == nullptr)
        return;
    const LiveMidiMapper& mapper = m_mappers[mapperIndex(slot, m_controller_kind)];
    const int source = LiveMidiMapper::SOURCE_VELOCITY;
    for (int k = 0; k < mapper.getSourceConnectionCount(source); ++k) {
        const int c = mapper.getSourceConnection(source, k);
        const LiveMidiMapper::Connection& connection = mapper.getConnection(c);
        if (connection.parameter == -1)
            continue;
        // A connection stores slot 0's parameter id, and adding the slot number gives the same
        // parameter of another slot: 8 becomes 10 for slot 2. This relies on the ids of the four
        // slots lying side by side.
        const int target = slot + connection.parameter;
        // Velocity 0..127 becomes 0..1, and kAbsolute asks for a finished value instead of an
        // offset. With a range of 0..10, a linear curve that is not inverted and amount 0.5,
        // velocity 127 gives 5.
        const float value = mapper.applyConnection(c, LiveMidiMapper::kAbsolute, static_cast<float>(velocity) / 127.0f,
                                                   m_mode->getParameterMin(target), m_mode->getParameterMax(target),
                                                   connection.amount);
        m_mode->setParameter(target, value);
    }
}

void LiveMidiManager::handleNoteOn(int note, int velocity, int channel, int time)
{
    if (note == -1 || velocity == -1 || channel == -1)
        return;
    // Queueing comes first: a note that the queue refused must not light an indicator or move a
    // parameter.
    if (!queueNoteOn(note, velocity, channel, time))
        return;
    for (int s = 0; s < kSlotCount; ++s) {
        if (!hearsChannel(s, channel) || !isNoteInSlotRange(note))
            continue;
        if (m_listener)
            m_listener->parameterChanged(ParamId::kNoteActivityFirst + s, 1.0f);
        // The velocity takes effect now, while the note itself waits in the queue until it is due.
        mapVelocity(s, velocity);
    }
}

// Time 0 makes the note due for the next processNextEvent call with a limit above 0. Channels and
// note ranges are not consulted here, so the velocity reaches each occupied slot, and no indicator
// is raised.
void LiveMidiManager::keyboardNoteOn(int note, int velocity)
{
    if (!queueNoteOn(note, velocity, m_keyboard_channel, 0))
        return;
    for (int s = 0; s < kSlotCount; ++s)
        if (isOccupied(s))
            mapVelocity(s, velocity);
}

// The controller number serves directly as the mapper's source number. The message's channel is
// not passed in, so the change reaches the occupied slots whatever channel they listen to.
void LiveMidiManager::mapController(int controller, int value)
{
    if (m_mode == nullptr)
        return;
    const float input = static_cast<float>(value) / 127.0f;
    for (int s = 0; s < kSlotCount; ++s) {
        if (!isOccupied(s))
            continue;
        const LiveMidiMapper& mapper = m_mappers[mapperIndex(s, m_controller_kind)];
        for (int k = 0; k < mapper.getSourceConnectionCount(controller); ++k) {
            const int c = mapper.getSourceConnection(controller, k);
            const LiveMidiMapper::Connection& connection = mapper.getConnection(c);
            if (connection.parameter == -1)
                continue;
            const int target = s + connection.parameter;
            const float result = mapper.applyConnection(c, LiveMidiMapper::kAbsolute, input,
                                                        m_mode->getParameterMin(target),
                                                        m_mode->getParameterMax(target), connection.amount);
            m_mode->setParameter(target, result);
        }
    }
}

// Pressure and bend move the controller value (id + 124) around the base value.
void LiveMidiManager::mapCentred(int source, float input)
{
    if (m_mode == nullptr)
        return;
    for (int s = 0; s < kSlotCount; ++s) {
        if (!isOccupied(s))
            continue;
        const LiveMidiMapper& mapper = m_mappers[mapperIndex(s, m_controller_kind)];
        for (int k = 0; k < mapper.getSourceConnectionCount(source); ++k) {
            const int c = mapper.getSourceConnection(source, k);
            const LiveMidiMapper::Connection& connection = mapper.getConnection(c);
            if (connection.parameter == -1)
                continue;
            // Ids outside 0..35 have no remembered offset; for them the value read back is used as
            // the centre unchanged.
            const int target = s + connection.parameter;
            // The value read back holds the offset sent before: moving the
            // wheel twice must not bend from an already bent centre.
            float* sent = target >= 0 && target < kCentredIds ? &m_centred_offset[target] : nullptr;
            // If the parameter reads 75 after an offset of 25, the centre is 50. In a range of
            // 0..100, input 0.75 on a linear curve at full amount then gives (100 - 50) * 0.5 = 25
            // again, so repeating a message changes nothing.
            const float centre = m_mode->getParameter(target) - (sent ? *sent : 0.0f);
            const float offset = mapper.applyConnection(c, centre, input, m_mode->getParameterMin(target),
                                                        m_mode->getParameterMax(target), connection.amount);
            m_mode->setParameter(ParamId::kControllerValueFirst + target, offset);
            if (sent)
                *sent = offset;
        }
    }
}

void LiveMidiManager::handleMidiMessage(const uint8_t* bytes, int32_t size, int32_t time)
{
    if (bytes == nullptr || size < 1)
        return;
    const int status = bytes[0];
    // Data bytes without a status (running status, stray bytes) and system
    // messages are not handled.
    if (status < 0x80 || status >= 0xF0)
        return;
    // The upper four bits hold the kind and the lower four the channel. 0x92 is kind 9 on channel
    // 3: channels count from 1 here, which leaves 0 free to mean every channel in a slot's
    // setting.
    const int kind = status >> 4;
    const int channel = (status & 0x0F) + 1;
    // Program change and channel pressure carry one data byte, the other channel messages two. The
    // length is tested before the data bytes are read, so a message cut short is dropped.
    const int need = (kind == 0xC || kind == 0xD) ? 2 : 3;
    if (size < need)
        return;
    // The remainder keeps a data byte within 0..127 even if its top bit is set, so d1 is a valid
    // note or controller number.
    const int d1 = bytes[1] % 128;
    const int d2 = need == 3 ? bytes[2] % 128 : 0;

    switch (kind) {
    case 0x9:
        // By the MIDI standard a note on with velocity 0 is a note off, hence the fall through to
        // the next case.
        if (d2 > 0) {
            handleNoteOn(d1, d2, channel, time);
            return;
        }
        [[fallthrough]];
    case 0x8:
        queueNoteOff(d1, channel, time);
        raiseSlotIndicators(channel, true, d1);
        return;
    case 0xB:
        // These numbers are channel mode messages that end the sounding notes. They return early,
        // so no connection sees them as ordinary controllers.
        if (d1 == 123 || d1 == 124 || d1 == 125 || d1 == 127) {
            queueNoteOff(MidiEvt::kAllNotes, channel, time);
            raiseSlotIndicators(channel, false, 0);
            return;
        }
        if (d1 == 1 && m_listener)
            m_listener->parameterChanged(ParamId::kSecondWheel, static_cast<float>(d2));
        // Breath goes three ways: raw to the listener, raw to the mode's gate, and on to
        // mapController like other controllers.
        if (d1 == 2) {
            if (m_listener)
                m_listener->parameterChanged(ParamId::kBreathValue, static_cast<float>(d2));
            if (m_mode)
                m_mode->setBreathGate(static_cast<float>(d2));
        }
        mapController(d1, d2);
        return;
    case 0xA:
    case 0xD: {
        // Key pressure has the note in d1 and the pressure in d2, while channel pressure has its
        // value in d1. The note number is dropped, so both kinds act alike.
        const int pressure = need == 3 ? d2 : d1;
        // Pressure has no negative side, so it uses the upper half of the centred scale: 0 gives
        // 0.5, which means no offset, and 127 gives 1.0.
        mapCentred(LiveMidiMapper::SOURCE_AFTERTOUCH, (static_cast<float>(pressure) / 127.0f + 1.0f) * 0.5f);
        return;
    }
    case 0xE: {
        // d2 holds the upper seven bits. A wheel at rest sends d2 = 64 and d1 = 0, which is 8192 /
        // 16384 = 0.5, the centre that mapCentred expects. The top value, 16383, stays just below
        // 1.
        const float bend = static_cast<float>(d2 * 128 + d1) / 16384.0f;
        if (m_listener)
            m_listener->parameterChanged(ParamId::kFirstWheel, bend);
        mapCentred(LiveMidiMapper::SOURCE_PITCH_BEND, bend);
        return;
    }
    default:
        return;
    }
}

void LiveMidiManager::chordHandOff(int channel, int note, bool on)
{
    // Without split mode the chord comes from one channel; with it, from the notes below the split
    // point on channels other than 0. At a split note of 44, note 43 counts and 44 does not.
    const bool applies = (!m_split_mode && channel == m_chord_channel) ||
                         (m_split_mode && channel != 0 && note < splitNote());
    if (!applies)
        return;
    if (m_listener)
        m_listener->parameterChanged(ParamId::kChordActivity, 1.0f);
    // Releases are fed in as well, so the chord follows the notes still held. This happens before
    // the kit test, so the recognizer stays current without a kit.
    m_chord_recognizer.setNote(note, on);
    const Chord chord = findChordRoot(m_chord_recognizer);
    const ScaleKey scale = scaleForChord(chord);
    if (m_kit == nullptr)
        return;
    m_kit->followChord(chord, scale);
}

// Takes at most one event per call, so a caller with several due events has to call again.
void LiveMidiManager::processNextEvent(int limit)
{
    const MidiEvt e = m_queue.popDue(limit);
    if (e.isNone())
        return;
    if (e.kind == MidiEvt::kNoteOn) {
        // The chord is handed over before the note is played, so the kit has been told of it when
        // playNote runs.
        chordHandOff(e.channel, e.note, true);
        if (m_mode)
            m_mode->playNote(e.note, e.velocity, e.channel);
    } else if (e.note == MidiEvt::kAllNotes) {
        // The event's channel is not looked at: the whole mode stops. The recognizer is cleared
        // too, or the stopped notes would still count in the next chord.
        if (m_mode)
            m_mode->stop();
        m_chord_recognizer.clear();
    } else {
        chordHandOff(e.channel, e.note, false);
        if (m_mode)
            m_mode->releaseNote(e.note, e.channel);
    }
    if (m_listener)
        m_listener->soundChanged();
}

// Writes the value as it comes, without the curve, amount or range that the mapping methods apply.
// The connections just choose which parameters receive it.
void LiveMidiManager::setFromSource(int source, float rawValue)
{
    if (m_mode == nullptr)
        return;
    for (int s = 0; s < kSlotCount; ++s) {
        if (!isOccupied(s))
            continue;
        const LiveMidiMapper& mapper = m_mappers[mapperIndex(s, m_controller_kind)];
        for (int k = 0; k < mapper.getSourceConnectionCount(source); ++k) {
            const LiveMidiMapper::Connection& connection = mapper.getConnection(mapper.getSourceConnection(source, k));
            if (connection.parameter != -1)
                m_mode->setParameter(s + connection.parameter, rawValue);
        }
    }
}

// Converting a float beyond int's range is undefined, and 2.0e9 lies just inside that range.
// Callers pass the present setting as fallback, so NaN, infinity or a huge value leaves it
// unchanged.
static int truncated(float value, int fallback)
{
    return std::isfinite(value) && std::fabs(value) < 2.0e9f ? static_cast<int>(value) : fallback;
}

void LiveMidiManager::setParameter(int index, float value)
{
    switch (index) {
    case 0: m_split_mode = value != 0.0f; break;
    case 1: m_chord_channel = truncated(value, m_chord_channel); break;
    case 2: m_keyboard_channel = truncated(value, m_keyboard_channel); break;
    case 3: m_setting_3 = truncated(value, m_setting_3); break;
    case 4: m_setting_4 = value != 0.0f; break;
    case 5: m_setting_5 = truncated(value, m_setting_5); break;
    case 6: m_setting_6 = truncated(value, m_setting_6); break;
    // The index counts from kFirstParameter, so named ids are shifted by it to match.
    case ParamId::kExpertMode - kFirstParameter:
        m_expert_mode = value != 0.0f;
        if (m_kit)
            for (int s = 0; s < kSlotCount; ++s)
                m_kit->slot(s).setExpertMode(m_expert_mode);
        break;
    case ParamId::kFirstWheel - kFirstParameter: setFromSource(LiveMidiMapper::SOURCE_PITCH_BEND, value); break;
    // Source 1 is the modulation controller, the one handleMidiMessage reports as kSecondWheel.
    case ParamId::kSecondWheel - kFirstParameter: setFromSource(1, value); break;
    default: break;
    }
}

// The two wheels have no stored state here, so they read as 0 like an unknown index.
float LiveMidiManager::getParameter(int index) const
{
    switch (index) {
    case 0: return m_split_mode ? 1.0f : 0.0f;
    case 1: return static_cast<float>(m_chord_channel);
    case 2: return static_cast<float>(m_keyboard_channel);
    case 3: return static_cast<float>(m_setting_3);
    case 4: return m_setting_4 ? 1.0f : 0.0f;
    case 5: return static_cast<float>(m_setting_5);
    case 6: return static_cast<float>(m_setting_6);
    case ParamId::kExpertMode - kFirstParameter: return m_expert_mode ? 1.0f : 0.0f;
    default: return 0.0f;
    }
}

void LiveMidiManager::setComment(int slot, int kind, const std::string& text)
{
    // Assigning a std::string while another thread reads it is a data race, hence the lock.
    const CommentGuard guard(commentLock());
    m_comments[mapperIndex(slot, kind)] = text;
}

// Returns a copy made under the lock; a reference would stay in use after the guard is gone.
std::string LiveMidiManager::getComment(int slot, int kind) const
{
    const CommentGuard guard(commentLock());
    return m_comments[mapperIndex(slot, kind)];
}

int32_t LiveMidiManager::writeChunk(char* buffer, int32_t capacity)
{
    WriteScope scope(*this, buffer, capacity);
    // The chunk holds a single mapper, so the slot and controller kind must be set before saving.
    // readChunk picks its target the same way, and may load into a different mapper if they
    // changed in between.
    const int index = mapperIndex(m_current_slot, m_controller_kind);
    writeObject("midi_mapper", m_mappers[index]);
    {
        const CommentGuard guard(commentLock());
        writeString("comments", m_comments[index]);
    }
    return scope.finish();
}

void LiveMidiManager::readChunk(const char* buffer, int32_t size)
{
    ReadScope scope(*this, buffer, size);
    const int index = mapperIndex(m_current_slot, m_controller_kind);
    readObject("midi_mapper", m_mappers[index]);
    // Taken after the mapper has been read, so other threads wait for the string alone.
    const CommentGuard guard(commentLock());
    m_comments[index] = readString("comments", m_comments[index]);
}

namespace {

// One mapper with its comment, as a live MIDI configuration stores it:
// "midi_mapper" (the mapper's own entries) and "comments". A chunk holding
// the mapper's entries directly is read as well.
class MapperRecord : public Serializable {
public:
    // Keeps references into the manager's arrays, so it must not outlive them. The two methods at
    // the end use it as a temporary.
    MapperRecord(LiveMidiMapper& mapper, std::string& comment) : m_mapper(mapper), m_comment(comment) {}
    int32_t writeChunk(char* buffer, int32_t capacity) override
    {
        WriteScope scope(*this, buffer, capacity);
        writeObject("midi_mapper", m_mapper);
        const CommentGuard guard(commentLock());
        writeString("comments", m_comment);
        return scope.finish();
    }
    void readChunk(const char* buffer, int32_t size) override
    {
        bool plain = false;
        {
            ReadScope scope(*this, buffer, size);
            if (findField("midi_mapper").found()) {
                readObject("midi_mapper", m_mapper);
                const CommentGuard guard(commentLock());
                m_comment = readString("comments", m_comment);
            } else {
                // These are the fields that LiveMidiMapper::writeChunk writes. If neither is
                // present, the mapper and its comment stay as they were.
                plain = findField("connexions").found() || findField("m_midi_mapper_name").found();
            }
        }
        // Runs after the scope above has closed, because the mapper opens its own scope on the
        // same buffer.
        if (plain)
            m_mapper.readChunk(buffer, size);
    }

private:
    LiveMidiMapper& m_mapper;
    std::string& m_comment;
};

} // namespace

void LiveMidiManager::readMapperChunk(const char* data, int32_t size, int slot, int kind)
{
    const int index = mapperIndex(slot, kind);
    MapperRecord(m_mappers[index], m_comments[index]).readChunk(data, size);
    // Sent when the mapper and comment are in place and the record's comment lock is released, so
    // a listener can call getComment from here.
    if (m_listener)
        m_listener->stateReloaded();
}

// Slot and kind choose the mapper here, not the current selection that writeChunk uses. Values out
// of range count as 0.
std::vector<char> LiveMidiManager::writeMapperChunk(int slot, int kind)
{
    const int index = mapperIndex(slot, kind);
    return MapperRecord(m_mappers[index], m_comments[index]).toBytes();
}

} // namespace OMVELA
