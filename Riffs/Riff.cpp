/*
 * Runs a riff of four tracks that play through one shared kit: editing, MIDI import and export,
 * block-by-block playing, and saving to a chunk. The object is itself the listener of the MIDI
 * reader and the source of the MIDI writer, so file events go straight to the tracks' sequences.
 * Sound needs init, then prepareForPlaying, then start; until both flags are set, rendering gives
 * silence and the position stands still. Each rendered block moves a window of beats along the
 * loop, lets the tracks act on it, and then has the kit make the audio.
 */
#include "Riffs/Riff.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Sound/GuiListener.h"
#include "Sound/SoundBoxes/Effects/Equalizer.h"
#include "Sound/SoundBoxes/Effects/SoundBoxEffects.h"
#include "Sound/SoundBoxes/Instruments/InstrumentClass.h"
#include "utils/FileIO.h"

namespace OMVELA {

namespace {
// Four consecutive ids belong to one curve, so the 36 ids cover curves 0 to 8: id 213 gives (213 -
// 208) / 4 = 1.
constexpr int kFirstCurveFlagId = 208;
constexpr int kLastCurveFlagId = 243;
constexpr int kCurrentSlotId = 685;
constexpr int kPlayingId = 692;
constexpr int kFirstTrackTypeId = 500;

bool validTrack(int t) { return t >= 0 && t < Riff::kTrackCount; }

} // namespace

Riff::Riff() = default;

// NaN becomes 0 and huge values are cut to a thousand million, because casting a float outside the
// int range is undefined. -2.7 gives -2.
int Riff::truncate(float v)
{
    if (!(v == v))
        return 0;
    return static_cast<int>(std::clamp(v, -1.0e9f, 1.0e9f));
}

Riff::~Riff() = default;

// Zero, negative and non-finite tempos fall back to 120 instead of the nearest limit; only a
// usable value is clamped.
float Riff::sanitizeTempo(float bpm)
{
    if (!std::isfinite(bpm) || bpm <= 0.0f)
        return 120.0f;
    return std::clamp(bpm, kMinTempo, kMaxTempo);
}

float Riff::sanitizeLoopLength(float beats)
{
    if (!std::isfinite(beats) || beats <= 0.0f)
        return 4.0f;
    return std::clamp(beats, kMinLoopLength, kMaxLoopLength);
}

// ---------------------------------------------------------------- set-up

void Riff::init(IPresetManager* soundLibrary, IPresetManager* kitLibrary, GuiListener* listener,
                Pherin::Context* context, float sampleRate, int blockSize, std::mutex* engineLock)
{
    m_sound_library = soundLibrary;
    m_kit_library = kitLibrary;
    m_listener = listener;
    m_sample_rate = sampleRate;
    m_block_size = blockSize;
    m_kit.startEngine(listener, context, soundLibrary, kitLibrary, nullptr, nullptr, sampleRate,
                      std::max(SoundBoxKit::kBlock, blockSize), engineLock, true);
    for (int t = 0; t < kTrackCount; ++t)
        m_tracks[t].init(&m_kit, t, listener, sampleRate, blockSize);
}

void Riff::setSampleRate(float rate)
{
    m_sample_rate = rate;
    // A riff not prepared for playing does not own the engine: its kit sets
    // the engine up when the riff is prepared.
    m_kit.setSampleRate(rate, m_prepared.load());
}

void Riff::setBlockSize(int size)
{
    m_block_size = size;
    m_kit.setBlockSize(std::max(SoundBoxKit::kBlock, size));
}

// ---------------------------------------------------------------- editing

void Riff::setTrackInstrumentType(int track, int type)
{
    if (!validTrack(track))
        return;
    m_tracks[track].setInstrumentType(type);
    markEdited();
    normaliseSlotGains();
}

// Limits the level of the mix by capping each model's volume at 1 / sqrt(total instances): four
// instances give 0.5. Volumes below the cap are left alone, and a falling total does not raise
// them again.
void Riff::normaliseSlotGains(bool always)
{
    int total = 0;
    for (int s = 0; s < kTrackCount; ++s) {
        const SoundBoxInstrument& slot = m_kit.slot(s);
        const SoundBoxEffects* section = slot.effectSection();
        if (section != nullptr && slot.getInstrumentId() != -1)
            total += section->instanceCount;
    }
    if (total == m_voice_instance_total && !always)
        return;
    // Stored before the return for an empty total, so that going from 3 to 0 and back to 3 is seen
    // as a change.
    m_voice_instance_total = total;
    if (total <= 0)
        return; // nothing sounds: no gain to bound
    const float bound = 1.0f / std::sqrt(static_cast<float>(total));
    for (int s = 0; s < kTrackCount; ++s) {
        InstrumentClass* model = m_kit.slot(s).activeModel();
        if (model == nullptr)
            continue;
        Equalizer& eq = model->getEqualizer();
        if (eq.m_external_volume > bound)
            eq.setExternalVolume(bound);
    }
}

int Riff::getTrackInstrumentType(int track)
{
    return validTrack(track) ? m_tracks[track].getInstrumentType() : -1;
}

void Riff::setParameter(int id, float value)
{
    // Curve switches act on the current track. Both its sequence and its slot are told, so that
    // they agree.
    if (id >= kFirstCurveFlagId && id <= kLastCurveFlagId) {
        const int k = (id - kFirstCurveFlagId) / 4;
        Track& t = m_tracks[m_current_track];
        const bool on = value != 0.0f;
        t.sequence().setCurveOn(k, on);
        if (t.slot())
            t.slot()->overrideParameter(k, on);
        markEdited();
    } else if (id == kCurrentSlotId) {
        m_current_track = std::clamp(truncate(value), 0, kTrackCount - 1);
        m_kit.setParameter(kCurrentSlotId, static_cast<float>(m_current_track));
    } else {
        m_kit.setParameter(id, value);
    }
}

float Riff::getParameter(int id)
{
    if (id == kCurrentSlotId)
        return static_cast<float>(m_current_track);
    if (id >= kFirstCurveFlagId && id <= kLastCurveFlagId)
        return m_tracks[m_current_track].sequence().isCurveOn((id - kFirstCurveFlagId) / 4) ? 1.0f : 0.0f;
    return m_kit.getParameter(id);
}

void Riff::getParameterName(int id, char* out)
{
    if (SoundBoxInstrument* slot = m_tracks[m_current_track].slot())
        slot->getParameterName(id, out);
    else
        out[0] = '\0';
}

void Riff::getParameterText(int id, char* out)
{
    if (SoundBoxInstrument* slot = m_tracks[m_current_track].slot())
        slot->getParameterText(id, out);
    else
        out[0] = '\0';
}

// The notes move with the tuning: transposeAllNotes needs the old code as well, so it is read
// before the store.
void Riff::setTune(int code)
{
    code = std::clamp(code, 0, kMaxKeyCode);
    const int old = m_tune.load();
    for (auto& t : m_tracks)
        t.sequence().transposeAllNotes(old, code);
    m_tune.store(code);
    markEdited();
}

void Riff::setTuneOnly(int code)
{
    m_tune.store(std::clamp(code, 0, kMaxKeyCode));
    markEdited();
}

bool Riff::isAnyTrackSolo() const
{
    return std::any_of(std::begin(m_tracks), std::end(m_tracks), [](const Track& t) { return t.m_solo; });
}

// While a track is solo, muting works on the solo flags: with only track 2 solo, unmuting track 1
// makes both solo. Clearing the last solo brings the stored mute flags back into force.
void Riff::setTrackMute(int track, bool muted)
{
    if (!validTrack(track))
        return;
    if (isAnyTrackSolo())
        m_tracks[track].m_solo = !muted;
    else
        m_tracks[track].m_mute = muted;
    m_changed = true;
}

bool Riff::isTrackMuted(int track) const
{
    if (!validTrack(track))
        return false;
    return isAnyTrackSolo() ? !m_tracks[track].m_solo : m_tracks[track].m_mute;
}

void Riff::setCurrentTrack(int track)
{
    if (!validTrack(track))
        return;
    // Solo follows the selection: with track 0 solo, choosing track 2 leaves only track 2 solo.
    if (isAnyTrackSolo())
        for (int t = 0; t < kTrackCount; ++t)
            m_tracks[t].m_solo = t == track;
    m_current_track = track;
    m_changed = true;
    if (m_listener)
        m_listener->parameterChanged(kFirstTrackTypeId + track, static_cast<float>(m_tracks[track].getInstrumentType()));
}

// Not a plain getter: a track without an instrument (-1) gets type 0 first. Import and export both
// come through here, so exporting also gives empty tracks an instrument.
Sequence* Riff::getTrackSequence(int track)
{
    if (!validTrack(track))
        return nullptr;
    if (m_tracks[track].getInstrumentType() == -1)
        m_tracks[track].setInstrumentType(0);
    return &m_tracks[track].sequence();
}

void Riff::clearChangedMarks()
{
    for (auto& t : m_tracks) {
        if (t.slot())
            t.slot()->clearChangeFlags();
        for (int k = 0; k < Sequence::kCurveCount; ++k)
            t.sequence().curve(k).m_changed = false;
        t.sequence().clearChanged();
        t.m_changed = false;
    }
    m_unsaved = false;
    m_changed = true;
}

void Riff::releaseReplacedInstruments()
{
    m_kit.releaseReplacedInstruments();
    // If the current track has lost its instrument, the highest-numbered track that has one takes
    // over; with none the choice stays.
    if (m_tracks[m_current_track].getInstrumentType() == -1)
        for (int t = kTrackCount - 1; t >= 0; --t)
            if (m_tracks[t].getInstrumentType() != -1) {
                m_current_track = t;
                break;
            }
}

// ---------------------------------------------------------------- files

Sequence* Riff::fileTrack(int channel, float time)
{
    // Only channels 0 to 3 have a track; events on other channels are dropped and do not lengthen
    // the riff.
    if (!validTrack(channel))
        return nullptr;
    if (std::isfinite(time))
        m_latest_imported_time = std::max(m_latest_imported_time, time);
    return getTrackSequence(channel);
}

void Riff::noteOn(float time, int channel, int note, int velocity)
{
    if (Sequence* s = fileTrack(channel, time))
        s->noteEventFromFile(time, note, velocity);
}

void Riff::tempo(float time, long microsecondsPerQuarter)
{
    // The riff has one tempo: the file's opening one.
    if (time == 0.0f && microsecondsPerQuarter > 0)
        m_tempo.store(sanitizeTempo(static_cast<float>(60.0e6 / static_cast<double>(microsecondsPerQuarter))));
}

void Riff::noteOff(float time, int channel, int note, int)
{
    if (Sequence* s = fileTrack(channel, time))
        s->endNote(time, note);
}

// Number 131 stands for pressure of both kinds, 130 for pitch bend and the reader's 132 for
// velocity, all above the 127 real controllers can reach.
void Riff::polyPressure(float time, int channel, float pressure)
{
    if (Sequence* s = fileTrack(channel, time))
        s->setCurvePoint(time, 131, pressure);
}

void Riff::controller(float time, int channel, int number, float value)
{
    if (Sequence* s = fileTrack(channel, time))
        s->setCurvePoint(time, number, value);
}

void Riff::pitchBend(float time, int channel, float value)
{
    if (Sequence* s = fileTrack(channel, time))
        s->setCurvePoint(time, 130, value);
}

void Riff::channelPressure(float time, int channel, float pressure)
{
    polyPressure(time, channel, pressure);
}

// Events handed over before a ChunkException stay in the tracks, so -1 can come with a partly
// filled riff.
int32_t Riff::importMidiFile(CCPFileIO& file)
{
    int32_t result = 0;
    MidiFileReader reader(file, *this);
    try {
        reader.readAll();
    } catch (const ChunkException&) {
        result = -1;
    }
    const float latest = m_latest_imported_time;
    // The loop only grows, to the next even number of beats: a latest event at 5.3 gives 2 *
    // ceil(2.65) = 6.
    if (latest > m_loop_length.load())
        m_loop_length.store(sanitizeLoopLength(latest <= 2.0f ? 2.0f : 2.0f * std::ceil(latest / 2.0f)));
    markEdited();
    return result;
}

void Riff::writeTrack(MidiFileWriter& writer, int track)
{
    if (!validTrack(track))
        return;
    Sequence* sequence = getTrackSequence(track);
    if (track == 0) // the first track carries the tempo, as format-1 files do
        writer.addTempoAtTick(std::llround(60.0e6 / static_cast<double>(m_tempo.load())), 0);
    sequence->writeMidiEvents(writer, track, m_loop_length.load());
}

int32_t Riff::exportMidiFile(CCPFileIO& file)
{
    MidiFileWriter writer(file, *this);
    return writer.writeFile();
}

// ---------------------------------------------------------------- playing

void Riff::prepareForPlaying(SoundBoxEffects* sections[4])
{
    m_kit.attachEffectSections(sections);
    m_kit.rebuildEngineScript();
    m_start = m_end = 0.0f;
    // Set last, so that rendering waits until the sections are attached and the script is rebuilt.
    m_prepared.store(true);
}

void Riff::release()
{
    // Cleared first, the reverse of prepareForPlaying, so that a block beginning after this is
    // silent while the sections are taken away.
    m_prepared.store(false);
    for (int s = 0; s < kTrackCount; ++s)
        m_kit.slot(s).detachEffectSection();
    m_kit.attachEffectSections(nullptr);
    m_start = m_end = 0.0f;
}

void Riff::start()
{
    m_synchro = 0;
    m_start = m_end = 0.0f;
    m_kit.setActive(true);
    m_playing.store(true);
    if (m_listener)
        m_listener->parameterChanged(kPlayingId, 1.0f);
}

void Riff::stop()
{
    m_playing.store(false);
    m_kit.setActive(false);
    for (auto& t : m_tracks) {
        t.releasePendingNotes();
        if (t.slot())
            t.slot()->allNotesOff();
    }
    if (m_listener) {
        m_listener->parameterChanged(kPlayingId, 0.0f);
        m_listener->playPositionChanged(0.0);
    }
}

// Like stop, but the listener hears nothing and the kit stays active.
void Riff::silence()
{
    m_playing.store(false);
    for (auto& t : m_tracks) {
        t.releasePendingNotes();
        if (t.slot())
            t.slot()->allNotesOff();
    }
    m_start = m_end = 0.0f;
}

// Runs the kit for one block and throws the sound away, so the kit moves on while the outputs stay
// silent. Both outputs need room for count samples.
void Riff::settleKit(float** outputs, int count, int hostBlock)
{
    count = std::clamp(count, 0, static_cast<int>(SoundBoxKit::kBlock));
    m_kit.synthesizeBlock(outputs, count, m_tempo.load(), hostBlock);
    std::memset(outputs[0], 0, sizeof(float) * static_cast<size_t>(count));
    std::memset(outputs[1], 0, sizeof(float) * static_cast<size_t>(count));
}

void Riff::renderRiffBlock(float tempo, double, float** outputs, int count, const Kepler& transposition, bool loop,
                           int hostBlock)
{
    count = std::clamp(count, 0, static_cast<int>(SoundBoxKit::kBlock));
    // -1 asks for the riff's own tempo; this has to come before sanitizeTempo, which would make it
    // 120.
    if (tempo == -1.0f)
        tempo = m_tempo.load();
    if (!m_prepared.load() || !m_playing.load() || !(m_sample_rate > 0.0f)) {
        std::memset(outputs[0], 0, sizeof(float) * static_cast<size_t>(count));
        std::memset(outputs[1], 0, sizeof(float) * static_cast<size_t>(count));
        return;
    }
    tempo = sanitizeTempo(tempo);
    // Length of a block in beats. It does not depend on count, so each call moves the position by
    // a full step.
    m_step = tempo / m_sample_rate * kBlockBeatsFactor;
    m_start = m_end;
    m_end = m_start + m_step;
    if (m_listener)
        m_listener->playPositionChanged(m_start);
    const float loopLength = m_loop_length.load();
    // With a loop of 4 and a step of 0.02, a block from 3.99 ends at 4.01 and wraps to 0.01, which
    // leaves m_end below m_start. Ending exactly at 4 wraps one block later.
    if (m_end > loopLength) {
        if (loop) {
            m_end = m_end - loopLength;
        } else {
            // This last block is still rendered, with playing false for the tracks; from the next
            // call on the early return gives silence.
            m_playing.store(false);
            if (m_listener)
                m_listener->parameterChanged(kPlayingId, 0.0f);
        }
    }
    const bool playing = m_playing.load();
    for (auto& t : m_tracks) {
        if (t.slot())
            t.slot()->isSounding(SoundBoxKit::kBlock);
        t.renderBlock(m_start, m_end, m_step, loopLength, transposition, playing);
    }
    m_kit.synthesizeBlock(outputs, count, m_tempo.load(), hostBlock);
}

// ---------------------------------------------------------------- chunk

int32_t Riff::writeChunk(char* buffer, int32_t capacity)
{
    // The strings are the keys readChunk looks up, so both sides must change together, and chunks
    // already saved depend on them.
    WriteScope scope(*this, buffer, capacity);
    writeObject("m_sound_box_kit", m_kit);
    beginList("m_tracks");
    for (auto& t : m_tracks)
        writeObjectElement(t);
    endList();
    writeInt("m_synchro", m_synchro);
    writeFloat("m_tempo", m_tempo.load());
    writeInt("m_tune", m_tune.load());
    writeFloat("m_loop_length_float", m_loop_length.load());
    writeInt("m_current_track", m_current_track);
    return scope.finish();
}

void Riff::readChunk(const char* buffer, int32_t size)
{
    ReadScope scope(*this, buffer, size);
    readObject("m_sound_box_kit", m_kit);
    if (openList("m_tracks")) {
        // Extra tracks in a chunk are ignored; with fewer, the remaining tracks stay as they were.
        const int32_t count = std::min<int32_t>(countElements(), kTrackCount);
        for (int32_t t = 0; t < count; ++t) {
            readObjectElement(m_tracks[t]);
            m_kit.setSlotInstrument(t, m_tracks[t].getInstrumentType(), false);
        }
        closeList();
    }
    m_synchro = readInt("m_synchro", 0) != 0 ? 1 : 0;
    m_tempo.store(sanitizeTempo(readFloat("m_tempo", 120.0f)));
    // Stored directly, since setTune would transpose the tracks just read.
    m_tune.store(std::clamp(readInt("m_tune", 0), 0, kMaxKeyCode));
    // Fallback for chunks that hold only the whole-number key: an m_loop_length of 8 gives 8.0
    // beats.
    const float oldLoop = static_cast<float>(readInt("m_loop_length", 4));
    m_loop_length.store(sanitizeLoopLength(readFloat("m_loop_length_float", oldLoop)));
    m_current_track = std::clamp(readInt("m_current_track", 0), 0, kTrackCount - 1);
}

} // namespace OMVELA
