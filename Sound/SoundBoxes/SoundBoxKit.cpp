/*
 * Runs a kit of instrument slots as one stereo instrument: it routes notes, parameters and presets
 * to the slots, renders them in blocks and mixes them. The slots share one harmoniser and one
 * synthesis engine; a change of instrument goes through setSlotInstrument, which rebuilds the
 * engine script where an audible engine slot needs it. A block opens with beginBlock, may have its
 * engine part computed ahead by advanceBlock, and ends in finishBlock, which renders the slots,
 * mixes them and applies equalisers, dispersion and limiter. The atomics m_active, m_slotCode and
 * m_slotChanged tie control to sound: a change lowers m_active and raises the slot's flag, which
 * the next rendered block consumes. Presets are read so that a failed load leaves or restores the
 * former state.
 */
#include "Sound/SoundBoxes/SoundBoxKit.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "Sound/GuiListener.h"
#include "Sound/MessageReporter.h"
#include "Sound/ParameterTable.h"
#include "utils/FileIO.h"

namespace OMVELA {

namespace {

// Playable range of each instrument code, as (lowest, highest) MIDI notes.
// The engine-patch codes without a model share the saxophone's range.
void instrumentRange(int code, int& lowest, int& highest)
{
    switch (code) {
    case 0: lowest = 52; highest = 91; break;
    case 2: lowest = 48; highest = 84; break;
    default: lowest = 44; highest = 84; break;
    }
}

// Guards every material number before it reaches the master equalisers or m_masterEqType; a value
// outside the range is ignored by the callers, which then keep the former material.
bool validMaterial(int m) { return m >= 0 && m < Equalizer::kMaterialCount; }

} // namespace

SoundBoxKit::SoundBoxKit()
{
    // Code -1 stands for an empty slot throughout the kit: such a slot takes no notes, is not
    // counted as occupied and gets gain 0 in the mix.
    for (int s = 0; s < kSlotCount; ++s) {
        m_slotCode[s].store(-1);
        m_slotChanged[s].store(false);
        m_muted[s].store(false);
    }
}

SoundBoxKit::~SoundBoxKit() = default;

// Level that finishBlock multiplies into a slot's samples before the master volume, to bring the
// instrument families to comparable loudness in one sum. A sample of 0.001 from code 0 enters the
// mix as 0.128, while an engine sample enters unchanged.
float SoundBoxKit::mixGain(int code)
{
    switch (code) {
    case 0: return 128.0f;
    case 2: return 8.0f;
    default: return 1.0f; // the saxophone and every other engine patch
    }
}

// ---------------------------------------------------------------- engine start and set-up

void SoundBoxKit::startEngine(GuiListener* listener, Pherin::Context* context, IPresetManager* soundLibrary,
                              IPresetManager* kitLibrary, IPresetManager* harmonisationLibrary,
                              IPresetManager* liveMidiLibrary, float sampleRate, int blockSize,
                              std::mutex* engineLock, bool excludeHarmonisation)
{
    // The call order matters here: the engine has to start before the slot loop, because each slot
    // is given the engine's context, and the slots receive the address of m_harmoniser, so that
    // object must stay in place for as long as they live.
    m_listener = listener;
    m_soundLibrary = soundLibrary;
    m_kitLibrary = kitLibrary;
    m_harmonisationLibrary = harmonisationLibrary;
    m_liveMidiLibrary = liveMidiLibrary;
    m_sampleRate = sampleRate;
    m_blockSize = blockSize;
    m_excludeHarmonisation = excludeHarmonisation;
    m_feeder.resize(blockSize);
    readMaterialConfiguration();

    // A failed engine start still sets the slots up: engine slots then
    // render silence and every other slot plays as usual.
    m_engine.start(context, engineLock);

    for (int s = 0; s < kSlotCount; ++s) {
        m_slots[s].setEngineContext(m_engine.context());
        m_slots[s].init(listener, s, sampleRate, blockSize, &m_harmoniser, liveMidiLibrary, nullptr);
    }
    setBlockSize(blockSize);

    // Neutral harmoniser settings: zone 1 shifts nothing in updateHarmonizerRange (48 * 1 - 48 =
    // 0), and channel 0 makes noteInZone accept every MIDI channel.
    CHarmoGlobalSettings& global = m_harmoniser.m_global_settings;
    global.m_harmony_spacing = 0;
    global.m_propagate_accidentals = true;
    for (auto& voice : m_harmoniser.m_voice_settings) {
        voice.m_algorithm = 0;
        voice.m_parameter = 0;
        voice.m_octave = 0;
        voice.m_zone = 1;
        voice.m_channel = 0;
        voice.m_lowest_note = 0;
        voice.m_highest_note = 0;
    }
    for (auto& eq : m_masterEq)
        eq.prepare(sampleRate, true);
}

// Builds the engine script again from the codes now in m_slotCode and the current m_sampleRate, so
// callers store the new code or rate before they call this. Waiting engine reports are delivered
// first, and every slot is handed the engine context again, whatever its instrument.
void SoundBoxKit::rebuildEngineScript()
{
    m_engine.deliverReports();
    SlotEngineInfo info[kSlotCount];
    for (int s = 0; s < kSlotCount; ++s) {
        info[s].code = m_slotCode[s].load();
        info[s].mouthpiece = m_slots[s].activeModel() ? m_slots[s].getParameter(ParamId::kMuteKindFirst) : 0.0f;
    }
    Pherin::Context* context = m_engine.context();
    // Every saxophone's patch was built anew with its build values: each one
    // sends its settings again, not only the slot that caused the rebuild.
    m_engine.rebuild(info, m_sampleRate, [&](int s) { m_slots[s].setEngineContext(context); },
                     [&] {
                         for (int s = 0; s < kSlotCount; ++s)
                             if (info[s].code == 1)
                                 m_slots[s].engineRebuilt();
                     });
}

// A muted engine slot does not count. When all engine slots are muted, beginBlock leaves the
// engine out of the block and finishBlock zeroes their buffers instead, so muting them also saves
// the engine's work.
bool SoundBoxKit::isEngineSlotActive() const
{
    for (int s = 0; s < kSlotCount; ++s)
        if (isEngineCode(m_slotCode[s].load()) && !m_muted[s].load())
            return true;
    return false;
}

void SoundBoxKit::setSampleRate(float rate, bool setUpEngine)
{
    // Stored before anything else because rebuildEngineScript passes m_sampleRate to the engine.
    m_sampleRate = rate;
    if (setUpEngine)
        rebuildEngineScript();
    for (int s = 0; s < kSlotCount; ++s) {
        m_slots[s].setSampleRate(rate);
        if (setUpEngine) {
            // The slot already carries this id, so no new model is created: the call lowers
            // m_active, raises the change flag and rebuilds the engine if an engine slot is
            // audible.
            setSlotInstrument(s, m_slots[s].getInstrumentId(), true);
        } else {
            // Without an engine set-up the slots still have to fall silent: finishBlock hands the
            // raised flag to the slot's render, then clears it.
            m_active.store(false);
            m_slotChanged[s].store(true);
        }
    }
    for (auto& eq : m_masterEq)
        eq.setSampleRate(rate);
}

// The feeder's buffers depend on the block size, so the two change together. A single block opened
// by beginBlock is still limited to kBlock samples, whatever is set here.
void SoundBoxKit::setBlockSize(int n)
{
    m_blockSize = n;
    m_feeder.resize(n);
}

void SoundBoxKit::releaseReplacedInstruments()
{
    for (auto& slot : m_slots)
        slot.releaseReplacedInstruments();
    m_engine.deliverReports();
}

// ---------------------------------------------------------------- slots

void SoundBoxKit::setSlotInstrument(int slot, int code, bool prepare)
{
    // Codes run from -1 (empty) to 6; anything else, or a bad slot number, changes nothing. The
    // new code is stored before the engine rebuild, which reads it, and the model is exchanged
    // last. Calling it with the code the slot already has still silences the kit and may rebuild
    // the engine, but keeps the model.
    if (!validSlot(slot) || code < -1 || code > 6)
        return;
    m_active.store(false);
    m_slotChanged[slot].store(true);
    m_slotCode[slot].store(code);
    // An emptied slot's voice (if it had one) rests from the next engine
    // call on: it costs nothing, and the other voices play on unrebuilt.
    if (code == -1)
        m_engine.setResting(slot, true);
    if (isEngineSlotActive() && code != -1)
        rebuildEngineScript();
    // An empty slot must not keep naming a sound, or writeChunk would save a preset id for a slot
    // without an instrument.
    if (code == -1)
        m_soundPresetId[slot].clear();
    SoundBoxInstrument& s = m_slots[slot];
    // The slot's own id can already match when a preset has just been read into it. The code, flag
    // and engine are then up to date and the model that was read must stay.
    if (code == s.getInstrumentId())
        return;
    // createModel is given no code, so the slot's new id has to be in place before it is called.
    // An empty slot gets a null model.
    s.markChanged();
    s.setInstrumentId(code);
    s.installModel(code == -1 ? nullptr : s.createModel(prepare));
}

void SoundBoxKit::clearAllSlots()
{
    // All codes drop to -1 before the first model goes, so whoever reads m_slotCode in between
    // finds an empty kit rather than a half-cleared one. With code -1, setSlotInstrument never
    // rebuilds the engine.
    for (int s = 0; s < kSlotCount; ++s) {
        m_slotCode[s].store(-1);
        m_slotChanged[s].store(true);
    }
    for (int s = 0; s < kSlotCount; ++s)
        setSlotInstrument(s, -1, true);
}

// Muting only sets the slot's gain to 0 in the mix: the slot keeps taking notes and rendering, so
// it is in step when unmuted. The exception is the engine, which is not run while all its slots
// are muted.
void SoundBoxKit::setSlotMuted(bool muted, int slot)
{
    if (!validSlot(slot))
        return;
    m_muted[slot].store(muted);
    if (m_listener)
        m_listener->parameterChanged(ParamId::slotId(ParamId::Range::SlotMute, slot), muted ? 1.0f : 0.0f);
}

void SoundBoxKit::setMapperStore(SlotMapperStore* store)
{
    for (auto& slot : m_slots)
        slot.setMapperStore(store);
}

// A null array detaches all sections; otherwise it must hold kSlotCount entries. The pointers are
// kept as well as passed on, because loadSoundPreset and refreshSlot attach them to the slot
// again.
void SoundBoxKit::attachEffectSections(SoundBoxEffects* sections[4])
{
    for (int s = 0; s < kSlotCount; ++s) {
        m_effectSection[s] = sections ? sections[s] : nullptr;
        m_slots[s].attachEffectSection(m_effectSection[s]);
    }
}

// Unlike the CurrentSlot parameter, this accepts an empty slot and the slot already selected, and
// reports both to the listener. The preset loaders rely on that to have the slot's page reloaded
// after its content changed.
void SoundBoxKit::selectSlot(int slot)
{
    if (!validSlot(slot))
        return;
    m_currentSlot = slot;
    if (m_listener) {
        m_listener->parameterChanged(ParamId::kCurrentSlot, static_cast<float>(slot));
        m_listener->stateReloaded();
    }
}

// This count decides how notes travel: with exactly one occupied slot, notes go straight to the
// instrument; with more, they pass through the harmoniser. Muted slots count as occupied.
int SoundBoxKit::countOccupiedSlots() const
{
    int n = 0;
    for (const auto& code : m_slotCode)
        if (code.load() != -1)
            ++n;
    return n;
}

// Moves the instrument's playable range by four octaves per zone, with zone 1 as the untouched
// one, and clamps it to MIDI notes. Code 0 (52 to 91) gives 4 to 43 in zone 0 and 100 to 127 in
// zone 2, where 139 is cut. Run it after any change of instrument, zone or split note.
void SoundBoxKit::updateHarmonizerRange(int slot)
{
    if (!validSlot(slot) || m_slots[slot].getInstrumentId() < 0)
        return;
    int lowest = 0, highest = 0;
    instrumentRange(m_slots[slot].getInstrumentId(), lowest, highest);
    CHarmoVoiceSettings& voice = m_harmoniser.m_voice_settings[slot];
    const int zone = voice.m_zone;
    const int split = m_harmoniser.m_global_settings.m_split_note;
    long low = lowest + 48L * zone - 48;
    long high = highest + 48L * zone - 48;
    // The lower zone lies below the split note; if even the instrument's lowest shifted note is
    // above the split, no playable note is left and the range collapses to 0.
    if (split < low && zone == 0) {
        low = 0;
        high = 0;
    } else {
        low = std::clamp(low, 0L, 127L);
        high = std::clamp(high, 0L, 127L);
    }
    // Both limits travel in one 16-bit value, the lowest note in the low byte and the highest in
    // the high byte: 52 and 91 give 52 + 91 * 256 = 23348. The clamp above keeps each within its
    // byte.
    voice.setNoteRange(static_cast<uint16_t>(low | (high << 8)));
}

bool SoundBoxKit::takeCurrentSlotChanged()
{
    // One look is enough: a look that finds no flag raised changes nothing,
    // so looking again at once finds none either.
    SoundBoxInstrument& slot = m_slots[m_currentSlot];
    if (!slot.takeChanged())
        return false;
    slot.clearChangeFlags();
    return true;
}

// ---------------------------------------------------------------- notes

bool SoundBoxKit::noteInZone(int slot, int note, int channel)
{
    // Decides whether a slot takes a key. Slots that do not use the note processor take every key.
    // For the others, zone 0 takes keys strictly below the split note and any other zone keys
    // strictly above it: with a split at 60, zone 0 ends at 59 and the others start at 61. The
    // slot index is not checked.
    SoundBoxInstrument& s = m_slots[slot];
    if (!s.usesNoteProcessor())
        return true;
    const CHarmoVoiceSettings& voice = m_harmoniser.m_voice_settings[slot];
    const int split = m_harmoniser.m_global_settings.m_split_note;
    if (voice.m_zone == 0 ? !(note < split) : !(note > split))
        return false;
    // Voice channel 0 means no channel filter; any other number must match the note's channel
    // exactly.
    if (voice.m_channel != 0 && channel != voice.m_channel)
        return false;
    return true;
}

// Counts entries, not distinct keys: a key struck twice without a note-off is listed twice and
// gives 2, which is how noteOff recognises a restruck key.
int SoundBoxKit::heldCount(int slot, int note) const
{
    int count = 0;
    for (int i = 0; i < m_heldCount[slot]; ++i)
        count += m_heldNote[slot][i] == note;
    return count;
}

bool SoundBoxKit::isNoteHeldBySlot(int note) const
{
    for (int s = 0; s < kSlotCount; ++s)
        if (heldCount(s, note) > 0)
            return true;
    return false;
}

// Ends a note by the same route it was started: directly for a lone slot or one without the note
// processor, otherwise through the harmoniser, where velocity 0 stands for the release. The caller
// passes the occupied count, so one noteOff pass treats all slots alike.
void SoundBoxKit::releaseSlotNote(int slot, int note, int occupied)
{
    SoundBoxInstrument& s = m_slots[slot];
    if (occupied == 1 || !s.usesNoteProcessor()) {
        s.noteOff(note);
    } else {
        s.harmonizeNote(note, 0);
    }
}

// Tells which note a key would give on the slot without playing it, or -1 if the slot number is
// invalid, the slot is empty or the key lies outside its zone or channel. The harmonised result is
// asked for only when more than one slot is occupied, as in noteOnSlot.
int SoundBoxKit::previewSlotNote(int slot, int key, int channel)
{
    if (!validSlot(slot) || m_slotCode[slot].load() == -1 || !noteInZone(slot, key, channel))
        return -1;
    return m_slots[slot].previewNote(key, countOccupiedSlots() > 1);
}

// Every slot learns the new chord, even while the kit is busy or holds one instrument, so its next
// note is harmonised correctly. Only an occupied slot in a harmonised kit may also move its bass;
// if it does, the kit is marked active so that the next block renders it.
void SoundBoxKit::followChord(const Chord& chord, const ScaleKey& key)
{
    const bool harmonised = countOccupiedSlots() > 1;
    for (int s = 0; s < kSlotCount; ++s) {
        m_slots[s].setHarmonicContext(chord, key);
        if (harmonised && !m_busy.load() && m_slotCode[s].load() != -1 && m_slots[s].followChordBass())
            m_active.store(true);
    }
}

void SoundBoxKit::noteOnSlot(int slot, int note, int velocity, int channel)
{
    // The slot index must be valid, since nothing here checks it. A note the slot does not take
    // leaves its rest state and held list untouched. One it does take restarts the silence count
    // that followRest keeps, so that the voice is not put to rest on an old count.
    if (m_slotCode[slot].load() == -1 || !noteInZone(slot, note, channel))
        return;
    // A resting voice wakes with the engine call that computes this note.
    m_quietSamples[slot] = 0;
    m_engine.setResting(slot, false);
    m_active.store(true);
    SoundBoxInstrument& s = m_slots[slot];
    // Slots without the note processor are not entered in the held list, so noteOff simply
    // releases them and never brings an earlier key back.
    if (!s.usesNoteProcessor()) {
        s.noteOn(note, velocity);
        return;
    }
    // A key struck again before its note-off (sequenced parts do this) plays
    // a new attack: the sounding one is released first. The note-off of the
    // earlier strike then only takes one of the two entries (see noteOff).
    if (heldCount(slot, note) > 0)
        releaseSlotNote(slot, note, countOccupiedSlots());
    if (countOccupiedSlots() == 1) {
        s.noteOn(note, velocity);
    } else {
        s.harmonizeNote(note, velocity);
    }
    // Keys are listed in the order struck, with velocities, so that noteOff can return to the
    // newest one. When the list is full the note still sounds but is not listed: it cannot be
    // brought back later.
    if (m_heldCount[slot] < kMaxHeldNotes) {
        m_heldNote[slot][m_heldCount[slot]] = note;
        m_heldVelocity[slot][m_heldCount[slot]] = velocity;
        ++m_heldCount[slot];
    }
}

// While m_busy is set new strikes are dropped, but noteOff has no such check, so keys already down
// can still be released.
void SoundBoxKit::noteOn(int note, int velocity, int channel)
{
    if (m_busy.load())
        return;
    // Raised even if no slot takes the note; the next isKitActive call lowers it again when it
    // finds nothing held, waiting or ringing.
    m_active.store(true);
    for (int s = 0; s < kSlotCount; ++s)
        noteOnSlot(s, note, velocity, channel);
}

// Works in two passes: first each slot releases the key and drops one list entry, then slots with
// keys still down sound the newest of them again. Strikes 60, 64, 60 list [60, 64, 60]. The first
// note-off of 60 finds two entries, so it releases nothing and leaves [64, 60]; the second
// releases 60, leaves [64] and brings 64 back.
void SoundBoxKit::noteOff(int note, int channel)
{
    const int occupied = countOccupiedSlots();
    bool restruck[kSlotCount] = {};
    for (int s = 0; s < kSlotCount; ++s) {
        // The note-off of a strike that was struck again: the new one sounds on.
        restruck[s] = heldCount(s, note) > 1;
        if (m_slotCode[s].load() != -1 && noteInZone(s, note, channel) && !restruck[s])
            releaseSlotNote(s, note, occupied);
        // The oldest entry of the key is removed and later ones move up, which keeps the order of
        // strikes. This runs even when the slot was emptied or the key is now outside its zone, so
        // no stale entry stays behind.
        int& count = m_heldCount[s];
        for (int i = 0; i < count; ++i) {
            if (m_heldNote[s][i] == note) {
                for (int j = i; j + 1 < count; ++j) {
                    m_heldNote[s][j] = m_heldNote[s][j + 1];
                    m_heldVelocity[s][j] = m_heldVelocity[s][j + 1];
                }
                --count;
                break;
            }
        }
    }
    for (int s = 0; s < kSlotCount; ++s) {
        const int count = m_heldCount[s];
        // A restruck slot is skipped because its newer strike is still sounding and must not be
        // attacked again. Voices on algorithm 4 never return to an earlier key.
        if (count == 0 || restruck[s] || m_harmoniser.m_voice_settings[s].m_algorithm == 4)
            continue;
        const int back = m_heldNote[s][count - 1];
        const int velocity = m_heldVelocity[s][count - 1];
        SoundBoxInstrument& slot = m_slots[s];
        if (occupied != 1) {
            slot.harmonizeNote(back, velocity);
        } else if (m_slotCode[s].load() != -1) {
            slot.noteOn(back, velocity);
        }
    }
}

// The held lists are emptied together with the voices; an entry left behind would make a later
// noteOff bring back a key that is no longer down.
void SoundBoxKit::allNotesOff()
{
    for (int s = 0; s < kSlotCount; ++s) {
        m_slots[s].allNotesOff();
        m_heldCount[s] = 0;
    }
}

// Only slots with code 2 are asked. The first non-zero answer in slot order wins, and 0 means that
// the note is no key switch.
int SoundBoxKit::getKeySwitch(int note)
{
    for (int s = 0; s < kSlotCount; ++s) {
        if (m_slotCode[s].load() != 2)
            continue;
        if (const int k = m_slots[s].getKeySwitch(note))
            return k;
    }
    return 0;
}

// m_currentSlot needs no check here or in the other current-slot calls: selectSlot and
// setParameter store only valid slot numbers in it, and loadKitPreset stores 0.
int SoundBoxKit::getCurrentLowestNote() { return m_slots[m_currentSlot].getLowestNote(); }
int SoundBoxKit::getCurrentHighestNote() { return m_slots[m_currentSlot].getHighestNote(); }
int SoundBoxKit::getSlotLowestNote(int slot) { return validSlot(slot) ? m_slots[slot].getLowestNote() : 0; }
int SoundBoxKit::getSlotHighestNote(int slot) { return validSlot(slot) ? m_slots[slot].getHighestNote() : 0; }

// Seconds are the slot's note sample count divided by its own rate: 24000 samples at 48000 Hz give
// 0.5. A slot whose rate is not yet set gives 0 rather than a division by zero. The array needs
// kSlotCount entries.
void SoundBoxKit::getSlotElapsedTimes(float out[4])
{
    for (int s = 0; s < kSlotCount; ++s) {
        const float rate = m_slots[s].getSampleRate();
        out[s] = rate > 0.0f ? static_cast<float>(m_slots[s].getNoteSampleCount()) / rate : 0.0f;
    }
}

// ---------------------------------------------------------------- block synthesis

bool SoundBoxKit::isKitActive(int)
{
    // This query also changes state: once no slot holds a note, waits for breath or has a ringing
    // effect, it lowers m_active, and later calls return at this first test until a note, or a
    // chord change that moves a bass, raises it again.
    if (!m_active.load())
        return false;
    for (auto& slot : m_slots)
        if (slot.isNoteHeld() || slot.isWaitingForBreath() || slot.isEffectRinging())
            return true;
    m_active.store(false);
    return false;
}

bool SoundBoxKit::anyNoteHeld() const
{
    for (const auto& slot : m_slots)
        if (slot.isNoteHeld())
            return true;
    return false;
}

// Looks at the slots regardless of m_active, so an effect tail is still computed after a change of
// instrument has lowered that flag.
bool SoundBoxKit::anyEffectRinging()
{
    for (auto& slot : m_slots)
        if (slot.isEffectRinging())
            return true;
    return false;
}

// Computes a block in one go. Callers that want to spread the engine's work call beginBlock, then
// advanceBlock as often as they like, then finishBlock themselves.
void SoundBoxKit::synthesizeBlock(float** out, int count, float tempo, int engineBlock)
{
    beginBlock(count, tempo, engineBlock);
    finishBlock(out);
}

// Fixes what the block needs before any sample is computed. The engine slots are noted once in
// m_open, so advanceBlock and finishBlock agree on them even if a slot's code changes in between.
void SoundBoxKit::beginBlock(int count, float tempo, int engineBlock)
{
    OpenBlock& b = m_open;
    // A block that was begun but never finished is dropped here, together with the engine samples
    // it had counted.
    b = OpenBlock{};
    b.open = true;
    // A slot buffer holds kBlock samples, so longer requests are cut to that and the samples
    // beyond it are not written; a negative count becomes an empty block.
    b.count = std::clamp(count, 0, static_cast<int>(kBlock));
    b.tempo = tempo;
    b.engineBlock = engineBlock;
    const int n = b.count;
    if (n == 0)
        return;
    if (restsWholly(n)) {
        b.rests = true;
        return;
    }
    // An engine slot keeps its buffer as it is for now: either the engine fills it, or finishBlock
    // clears it. Other slots start from a zeroed first buffer.
    const bool sounding = isKitActive(n) || anyEffectRinging();
    for (int s = 0; s < kSlotCount; ++s) {
        b.engineSlot[s] = isEngineCode(m_slotCode[s].load());
        if (!b.engineSlot[s])
            clearSlotBuffer(s, 0, n);
    }
    b.engine = sounding && isEngineSlotActive();
}

// Computes up to the given number of engine samples ahead and returns how many the block still
// lacks. For a block of 256, asking for 100 returns 156; asking then for 200 computes only those
// 156 and returns 0. It also returns 0 when no block is open or the engine has no part in it.
int SoundBoxKit::advanceBlock(int frames)
{
    OpenBlock& b = m_open;
    if (!b.open || !b.engine)
        return 0;
    const int part = std::min(frames, b.count - b.engineDone);
    if (part > 0) {
        // Slots that are not on the engine keep a null destination. The others continue at
        // engineDone, right after the samples of the previous call.
        float* dst[kSlotCount] = {};
        for (int s = 0; s < kSlotCount; ++s)
            if (b.engineSlot[s])
                dst[s] = m_slotBuffers[s][0] + b.engineDone;
        m_feeder.fillExact(dst, part, [this](int f, float** channels) {
            return m_engine.synthesize(static_cast<unsigned>(f), channels);
        });
        b.engineDone += part;
    }
    return b.count - b.engineDone;
}

// Completes the open block: the rest of the engine's samples, then each slot's render, then the
// mix and the master chain, written to out[0] and out[1]. Without an open block, or with an empty
// one, the output is left untouched.
void SoundBoxKit::finishBlock(float** out)
{
    OpenBlock& b = m_open;
    if (!b.open)
        return;
    // Closed at once, so a second call for the same block returns without rendering or moving the
    // volume again.
    b.open = false;
    const int n = b.count;
    const float tempo = b.tempo;
    if (n == 0)
        return;
    if (b.rests) {
        // What the full pass below would do for a kit at rest: every slot
        // idle and its buffers already zero, the mix skipped (see there).
        const double target = m_masterVolumeTarget.load();
        // The volume still glides while the kit rests, exactly as in the full pass, so the next
        // note starts at the level it would have had anyway.
        m_masterVolume = static_cast<float>(target * 0.01 + static_cast<double>(m_masterVolume) * 0.99);
        std::memset(out[0], 0, sizeof(float) * static_cast<size_t>(n));
        std::memset(out[1], 0, sizeof(float) * static_cast<size_t>(n));
        return;
    }
    const bool* engineSlot = b.engineSlot;
    if (b.engine) {
        if (b.engineDone < n) {
            float* engineDst[kSlotCount] = {};
            for (int s = 0; s < kSlotCount; ++s)
                if (engineSlot[s])
                    engineDst[s] = m_slotBuffers[s][0] + b.engineDone;
            const auto synth = [this](int frames, float** channels) {
                return m_engine.synthesize(static_cast<unsigned>(frames), channels);
            };
            // A block partly computed ends with an engine call of exactly
            // its remaining samples: nothing of the next block is computed
            // before that block begins.
            if (b.engineDone > 0)
                m_feeder.fillExact(engineDst, n - b.engineDone, synth);
            else
                m_feeder.fill(engineDst, n, b.engineBlock, synth);
        }
        // The buffer now holds engine samples. Were its clean count left standing, a later
        // clearSlotBuffer would skip its memset and old sound would stay in the buffer.
        for (int s = 0; s < kSlotCount; ++s)
            if (engineSlot[s])
                m_cleanSamples[s][0] = 0;
        // Has to come before the slots render: it measures the engine's bare output, which render
        // may overwrite in the same buffer.
        followRest(n);
    } else {
        for (int s = 0; s < kSlotCount; ++s)
            if (engineSlot[s])
                clearSlotBuffer(s, 0, n);
    }

    // No slot rendered: every slot buffer holds zeros.
    bool quiet = true;
    // Each slot takes one of three ways: an idle one only has its buffers zeroed, one in a
    // sounding kit is rendered, and one in a silent kit is cleared. A raised change flag keeps a
    // slot from counting as idle, so that render is told of the change if the kit sounds.
    for (int s = 0; s < kSlotCount; ++s) {
        float* buffers[4] = {m_slotBuffers[s][0], m_slotBuffers[s][1], m_slotBuffers[s][2], m_slotBuffers[s][3]};
        // (A resting engine slot's voice is silent: with nothing else of it
        // ringing, the slot is idle too.)
        const bool slotIdle = (!engineSlot[s] || m_engine.resting(s)) && !m_slots[s].isNoteHeld()
            && !m_slots[s].isWaitingForBreath() && !m_slots[s].isEffectRinging() && !m_slotChanged[s].load();
        if (slotIdle) {
            // Silent for long enough: nothing to compute until the slot's next note.
            clearSlotBuffer(s, 0, n);
            clearSlotBuffer(s, 1, n);
        } else if (isKitActive(n) || anyEffectRinging()) {
            quiet = false;
            // An engine sample at or beyond full scale is a blown-up patch: drop it.
            for (int j = 0; j < n; ++j)
                if (buffers[0][j] <= -1.0f || buffers[0][j] >= 1.0f)
                    buffers[0][j] = 0.0f;
            // render gets all four buffers and may write to any of them, so none can be taken as
            // zero afterwards.
            for (int k = 0; k < 4; ++k)
                m_cleanSamples[s][k] = 0;
            m_slots[s].render(buffers, n, tempo, m_slotChanged[s].load());
        } else {
            clearSlotBuffer(s, 0, n);
        }
        // Asked again because rendering may have ended the last sound. With m_active down, even an
        // effect tail that was just rendered is cleared here: its state moves on, but it is not
        // heard.
        if (!isKitActive(n)) {
            clearSlotBuffer(s, 0, n);
            clearSlotBuffer(s, 1, n);
        }
        // A changed slot silences what still rings, but not a note played
        // since the change (a note-on can arrive before the first block).
        if (m_slotChanged[s].exchange(false) && !anyNoteHeld())
            m_active.store(false);
    }

    const double target = m_masterVolumeTarget.load();
    // One hundredth of the way to the target per block, which avoids clicks on volume changes:
    // from 0.66 towards 1.0 the first block gives 0.01 + 0.6534 = 0.6634. The glide therefore runs
    // per block, not per second, and is quicker with short blocks.
    m_masterVolume = static_cast<float>(target * 0.01 + static_cast<double>(m_masterVolume) * 0.99);

    float* left = out[0];
    float* right = out[1];
    if (quiet && m_masterEq[0].isAtRest() && m_masterEq[1].isAtRest() && limiterAtRest()) {
        // Zeros through equalisers at rest and a limiter at rest (its delay
        // line silent, its gain 1) come out as zeros and change nothing: skip the mix.
        std::memset(left, 0, sizeof(float) * static_cast<size_t>(n));
        std::memset(right, 0, sizeof(float) * static_cast<size_t>(n));
        return;
    }

    // Gains are taken once per block, so a mute or a change arriving during the mix cannot cut in
    // mid-block. The flags were consumed in the loop above; one found raised here belongs to a
    // newer change, and the slot stays silent until that has been handled.
    float gain[kSlotCount];
    for (int s = 0; s < kSlotCount; ++s) {
        const int code = m_slotCode[s].load();
        const bool skip = m_slotChanged[s].load() || code == -1 || m_muted[s].load();
        gain[s] = skip ? 0.0f : mixGain(code);
    }
    // Only the first two slot buffers, left and right, reach the mix. A code 0 sample of 0.001 at
    // volume 0.66 comes out as 0.001 * 128 * 0.66 * 2 = 0.169.
    for (int j = 0; j < n; ++j) {
        float l = 0.0f, r = 0.0f;
        for (int s = 0; s < kSlotCount; ++s) {
            l += gain[s] * m_slotBuffers[s][0][j];
            r += gain[s] * m_slotBuffers[s][1][j];
        }
        left[j] = m_masterVolume * l * 2.0f;
        right[j] = r * m_masterVolume * 2.0f;
    }
    // The equalisers take a list of channel pointers, so each side is wrapped as a one-channel
    // list and processed in place.
    float* leftChannel[1] = {left};
    float* rightChannel[1] = {right};
    m_masterEq[0].process(leftChannel, leftChannel, n);
    m_masterEq[1].process(rightChannel, rightChannel, n);
    m_dispersion.process(left, right, n, m_sampleRate);
    // The limiter has to stay last: a stage after it could raise peaks it has already held down.
    // Its delay and that of the dispersion are what outputDelaySamples reports, so that sum must
    // follow any change to this chain.
    m_limiter.process(left, right, n, m_sampleRate);
}

void SoundBoxKit::followRest(int n)
{
    // A saxophone's tail takes seconds to die away, and a slot that holds no
    // note keeps computing it: once its engine output has stayed under the
    // rest level for kRestAfter seconds, its voice rests until its next note.
    const int64_t after = static_cast<int64_t>(kRestAfter * static_cast<double>(m_sampleRate));
    for (int s = 0; s < kSlotCount; ++s) {
        // Slots already resting are passed over; noteOnSlot is what wakes them.
        if (!m_open.engineSlot[s] || m_engine.resting(s))
            continue;
        const SoundBoxInstrument& slot = m_slots[s];
        bool quiet = !slot.isNoteHeld() && !slot.isWaitingForBreath();
        const float* x = m_slotBuffers[s][0];
        for (int i = 0; quiet && i < n; ++i)
            quiet = std::fabs(x[i]) < kRestLevel;
        // Consecutive quiet samples are added up, and one sample at or above the level, a held
        // note or a wait for breath starts the count at 0 again. At 48000 Hz, each second of
        // kRestAfter takes 375 quiet blocks of 128 samples.
        m_quietSamples[s] = quiet ? m_quietSamples[s] + n : 0;
        if (m_quietSamples[s] >= after)
            m_engine.setResting(s, true);
    }
}

// True only if the full pass could produce nothing but zeros and change no state, so that
// beginBlock may skip it. Any slot on an engine code rules this out, even with its voice at rest.
// The clean counts of buffers 0 and 1 must cover n, since the short path does not clear them.
bool SoundBoxKit::restsWholly(int n)
{
    if (m_active.load())
        return false;
    for (int s = 0; s < kSlotCount; ++s) {
        const SoundBoxInstrument& slot = m_slots[s];
        if (isEngineCode(m_slotCode[s].load()) || slot.isNoteHeld() || slot.isWaitingForBreath()
            || slot.isEffectRinging() || m_slotChanged[s].load() || m_cleanSamples[s][0] < n
            || m_cleanSamples[s][1] < n)
            return false;
    }
    return m_masterEq[0].isAtRest() && m_masterEq[1].isAtRest() && limiterAtRest();
}

// Covers both stages after the equalisers: the dispersion too can hold samples of earlier sound,
// and skipping the mix would cut them off.
bool SoundBoxKit::limiterAtRest()
{
    return m_dispersion.atRest() && m_limiter.atRest();
}

// m_cleanSamples counts how many leading samples of a buffer are known to be zero, so silence is
// written only once. With 64 clean samples, a request for 32 returns at once and one for 128
// zeroes all 128. Whoever writes to a slot buffer must reset its count to 0.
void SoundBoxKit::clearSlotBuffer(int slot, int buffer, int n)
{
    if (m_cleanSamples[slot][buffer] >= n)
        return;
    std::memset(m_slotBuffers[slot][buffer], 0, sizeof(float) * static_cast<size_t>(n));
    m_cleanSamples[slot][buffer] = n;
}

// Total delay of the master chain in samples: the limiter's, plus the dispersion's group delay at
// its reference frequency, rounded to the nearest sample. A rate that is not finite counts as
// 44100, and others are held between 8000 and 384000, so the result is always usable.
int SoundBoxKit::outputDelaySamples(double rate)
{
    const double r = std::isfinite(rate) ? std::clamp(rate, 8000.0, 384000.0) : 44100.0;
    return OutputLimiter::delaySamples(r)
        + static_cast<int>(std::lround(PhaseDispersion::groupDelaySamples(PhaseDispersion::kReferenceHz, r)));
}

// ---------------------------------------------------------------- parameters

int SoundBoxKit::slotOfParameter(int id) const
{
    using ParamId::Range;
    // Finds the slot that setParameter's default branch should address, or -1 if the id must not
    // reach a slot that way. Ids bound to the current slot are resolved at the time of the call,
    // so the same id can reach another slot after a selection.
    const ParamId::Descriptor& d = ParamId::describe(id);
    switch (d.range) {
    case Range::Humanization:      // the kit sets the amount itself
    case Range::AutomationValue:   // meters the slots report
    case Range::SlotPlayingTime:
    case Range::SlotMute:          // the kit's own mute switches
    case Range::ControllerSetting: // reached through the instrument pages only
    case Range::FurtherValue:
    case Range::ExpertTable:
        return -1;
    case Range::AutomationField:   // edited on the current slot's page
        return m_currentSlot;
    default:
        break;
    }
    if (d.slot == ParamId::kCurrentSlotOf)
        return m_currentSlot;
    return d.slot; // -1 for kit-wide and unused ids
}

// Both sides always get the same material; getParameter relies on this when it reads the left
// equaliser alone.
void SoundBoxKit::selectMasterMaterial(int material)
{
    for (auto& eq : m_masterEq)
        eq.selectMaterial(material);
}

// Sorts an id by its described range: kit-wide settings are handled here, some go to all slots,
// and whatever has no case of its own goes to the one slot that slotOfParameter names.
void SoundBoxKit::setParameter(int id, float value)
{
    using ParamId::Range;
    const ParamId::Descriptor& d = ParamId::describe(id);
    // The cast drops the fraction, it does not round: 2.9 selects 2 and -0.5 selects 0.
    const int iv = static_cast<int>(value);
    switch (d.range) {
    case Range::MasterVolume:
        // Only the target moves; finishBlock brings the audible volume to it gradually.
        // getParameter returns the target, so the listener sees the new value at once.
        m_masterVolumeTarget.store(value);
        if (m_listener)
            m_listener->parameterChanged(id, value);
        break;
    case Range::MasterEqType:
        if (validMaterial(iv)) {
            // Sets the same type and curve as MasterMaterial does, but without telling the
            // listener, who gets the resulting equaliser values only from that other case.
            m_masterEqType = iv;
            selectMasterMaterial(iv);
        }
        break;
    case Range::WriteMaterial:
        writeMaterialConfiguration();
        break;
    case Range::ExpertMode:
        // Expert mode reaches every slot's models.
        for (auto& slot : m_slots)
            slot.setExpertMode(value != 0.0f);
        if (m_listener)
            m_listener->parameterChanged(id, value);
        break;
    case Range::MidiMapper:
    case Range::ProgramCache:
    case Range::ChordChannel:
    case Range::LiveMidiSetting:
    case Range::FirstWheel:
    case Range::SecondWheel:
        // Live MIDI manager and mapper settings belong to the play mode's MIDI front end.
        break;
    case Range::SlotType:
        setSlotInstrument(d.slot, iv, true);
        break;
    case Range::EffectInstances:
        // A slot without an effect section ignores the request. The listener is told the count the
        // section holds afterwards, which need not be the number asked for.
        if (SoundBoxEffects* section = m_slots[d.slot].effectSection()) {
            section->setChorusCount(iv);
            if (m_listener)
                m_listener->parameterChanged(id, static_cast<float>(section->instanceCount));
        }
        break;
    case Range::Humanization:
        m_slots[d.slot].setHumanizationAmount(value);
        break;
    case Range::CurrentSlot:
        // An empty slot cannot be selected this way, and choosing the current slot again sends no
        // reports.
        if (!validSlot(iv) || m_slotCode[iv].load() == -1 || iv == m_currentSlot)
            return;
        m_currentSlot = iv;
        if (m_listener) {
            m_listener->parameterChanged(id, value);
            m_listener->parameterChanged(ParamId::slotId(Range::SlotType, iv),
                                         static_cast<float>(m_slotCode[iv].load()));
        }
        break;
    case Range::HumanizationCutoff:
        for (auto& slot : m_slots)
            slot.setHumanizationCutoff(value);
        break;
    case Range::HumanizationRate:
    case Range::HumanizationAmplitude:
        for (auto& slot : m_slots)
            slot.setParameter(id, value);
        break;
    case Range::MasterMaterial:
        if (!validMaterial(iv))
            return;
        m_masterEqType = iv;
        selectMasterMaterial(iv);
        if (m_listener) {
            m_listener->parameterChanged(id, value);
            // The master equaliser's new values: band key follows and topology,
            // general gain, then the four bands.
            const int eq = ParamId::firstId(Range::MasterEqualizer);
            static const int order[] = {1, 2, 3, 4, 5, 0};
            for (int offset : order)
                m_listener->parameterChanged(eq + offset, m_masterEq[0].getParameter(eq + offset));
            for (int p = eq + 6; p <= ParamId::lastId(Range::MasterEqualizer); ++p)
                m_listener->parameterChanged(p, m_masterEq[0].getParameter(p));
        }
        break;
    case Range::HarmonySpacing:
        m_harmoniser.m_global_settings.m_harmony_spacing = static_cast<int16_t>(iv);
        break;
    case Range::PropagateAccidentals:
        m_harmoniser.m_global_settings.m_propagate_accidentals = value != 0.0f;
        break;
    case Range::SplitNote:
        // Notes stop before the split moves: noteOff checks the key against the present split, so
        // a held key that changed sides would no longer be released.
        allNotesOff();
        m_harmoniser.m_global_settings.m_split_note = iv;
        for (int s = 0; s < kSlotCount; ++s)
            updateHarmonizerRange(s);
        break;
    case Range::VoiceOctave:
    case Range::VoiceZone:
        // The slot takes the setting first, because the range is worked out from the zone stored
        // in the harmoniser.
        m_slots[d.slot].setParameter(id, value);
        updateHarmonizerRange(d.slot);
        break;
    case Range::MasterEqualizer:
    case Range::MasterEqualizerRefresh:
        for (auto& eq : m_masterEq)
            eq.setParameter(id, value);
        if (m_listener)
            m_listener->parameterChanged(id, value);
        break;
    case Range::ControllerKind:
        for (auto& slot : m_slots)
            slot.setParameter(id, value);
        break;
    default: {
        const int s = slotOfParameter(id);
        if (s == -1)
            return;
        m_slots[s].setParameter(id, value);
        // A saxophone's mouthpiece builds another engine patch.
        if (d.range == Range::MuteKind && m_slotCode[s].load() == 1) {
            // Same course as a change of instrument: the kit falls silent and the slot is flagged
            // before the engine script is rebuilt, here without touching the slot's model.
            m_active.store(false);
            m_slotChanged[s].store(true);
            if (isEngineSlotActive())
                rebuildEngineScript();
        }
        break;
    }
    }
}

// Reads a value from where it is kept: the kit, the slot named by the id, or, for ranges not
// listed, the current slot.
float SoundBoxKit::getParameter(int id)
{
    using ParamId::Range;
    const ParamId::Descriptor& d = ParamId::describe(id);
    switch (d.range) {
    case Range::InstrumentKind:
    case Range::MuteKind:
    case Range::Material:
    case Range::AttackEnvelope:
    case Range::ControllerValue:
    case Range::AutomationValue:
    case Range::AutomationField:
    case Range::MidiLow:
    case Range::MidiHigh:
    case Range::SlotType:
    case Range::VoiceAlgorithm:
    case Range::VoiceZone:
    case Range::VoiceChannel:
    case Range::VoiceOctave:
    case Range::VoiceParameter:
    case Range::VoiceHighest:
    case Range::VoiceLowest:
        return m_slots[d.slot].getParameter(id);
    case Range::MasterVolume:
        return m_masterVolumeTarget.load();
    case Range::EffectInstances:
        // Maps 1 to 4 instances onto 0 to 1 in steps of a third: 1 gives 0, 3 gives about 0.67 and
        // 4 gives 1.
        return (m_slots[d.slot].getParameter(id) - 1.0f) * 0.33333334f;
    case Range::MasterEqType:
        return static_cast<float>(m_masterEqType);
    case Range::HarmonySpacing:
        return m_harmoniser.m_global_settings.m_harmony_spacing;
    case Range::PropagateAccidentals:
        return m_harmoniser.m_global_settings.m_propagate_accidentals ? 1.0f : 0.0f;
    case Range::SplitNote:
        return static_cast<float>(m_harmoniser.m_global_settings.m_split_note);
    case Range::MasterEqualizer:
        return m_masterEq[0].getParameter(id);
    case Range::SlotMute:
        return m_muted[d.slot].load() ? 1.0f : 0.0f;
    case Range::CurrentSlot:
        return static_cast<float>(m_currentSlot);
    default:
        return m_slots[m_currentSlot].getParameter(id);
    }
}

float SoundBoxKit::getSlotParameter(int slot, int id)
{
    return validSlot(slot) ? m_slots[slot].getParameter(id) : 0.0f;
}

float SoundBoxKit::getCurrentSlotParameter(int id)
{
    if (ParamId::describe(id).range == ParamId::Range::MidiMapper)
        return 0.0f;
    return getSlotParameter(m_currentSlot, id);
}

// With an invalid slot, out is left as it was, here and in the other text getters, so callers
// should put a terminated string in it beforehand.
void SoundBoxKit::getSlotParameterName(int slot, int id, char* out)
{
    if (validSlot(slot))
        m_slots[slot].getParameterName(id, out);
}

void SoundBoxKit::getCurrentSlotParameterName(int id, char* out) { getSlotParameterName(m_currentSlot, id, out); }

void SoundBoxKit::getSlotParameterText(int slot, int id, char* out)
{
    if (validSlot(slot))
        m_slots[slot].getParameterText(id, out);
}

void SoundBoxKit::getCurrentSlotParameterText(int id, char* out) { getSlotParameterText(m_currentSlot, id, out); }

void SoundBoxKit::getSlotAutomationText(int slot, int id, char* out)
{
    if (validSlot(slot))
        m_slots[slot].getAutomationText(id, out);
}

void SoundBoxKit::getCurrentAutomationText(int id, char* out) { getSlotAutomationText(m_currentSlot, id, out); }

void SoundBoxKit::getSlotInstrumentName(int slot, char* out)
{
    if (validSlot(slot))
        m_slots[slot].getInstrumentName(out);
}

void SoundBoxKit::getCurrentInstrumentName(char* out) { getSlotInstrumentName(m_currentSlot, out); }

// Called by refreshSlot before the effect section is attached again; the kit itself does nothing
// with the arguments.
void SoundBoxKit::loadSlotHook(int, int, const char*, int32_t) {}

// ---------------------------------------------------------------- state and presets

int32_t SoundBoxKit::writeChunk(char* buffer, int32_t capacity)
{
    // The field names are the saved format, so they must match those in readChunk. Each slot
    // writes itself as an object. The volume saved is the target, not the gliding value, and the
    // harmonisation fields are left out under the same flag that makes readChunk skip them.
    WriteScope scope(*this, buffer, capacity);
    writeString("m_sound_box_kit_name", m_kitName);
    writeFloat("m_master_volume", m_masterVolumeTarget.load());
    beginList("m_current_instrument_preset_unic_id");
    for (const auto& id : m_soundPresetId)
        writeStringElement(id);
    endList();
    beginList("m_sound_box_instrument");
    for (auto& slot : m_slots)
        writeObjectElement(slot);
    endList();
    beginList("m_current_instrument_id");
    for (const auto& code : m_slotCode)
        writeIntElement(code.load());
    endList();
    if (!m_excludeHarmonisation) {
        writeString("m_current_harmonization_preset_unic_id", m_harmonisationPresetId);
        writeObject("m_harmonizer_settings", m_harmoniser);
    }
    writeInt("m_master_eq_type", m_masterEqType);
    return scope.finish();
}

// Sends the harmoniser's stored voice settings through setParameter as if they had been set by
// hand, so the slots take them over too. Needed after the harmoniser has been read as a whole.
void SoundBoxKit::applyVoiceSettings()
{
    for (int s = 0; s < kSlotCount; ++s) {
        // A copy, because the slots hold the address of the same harmoniser: the values still to
        // be sent must not shift while the first ones are being applied.
        const CHarmoVoiceSettings voice = m_harmoniser.m_voice_settings[s];
        using ParamId::Range;
        setParameter(ParamId::slotId(Range::VoiceAlgorithm, s), voice.m_algorithm);
        setParameter(ParamId::slotId(Range::VoiceParameter, s), voice.m_parameter);
        setParameter(ParamId::slotId(Range::VoiceOctave, s), voice.m_octave);
        setParameter(ParamId::slotId(Range::VoiceZone, s), static_cast<float>(voice.m_zone));
        setParameter(ParamId::slotId(Range::VoiceChannel, s), static_cast<float>(voice.m_channel));
        updateHarmonizerRange(s);
    }
}

// Fetches a preset's bytes and returns false for a missing library, a negative size, a failed read
// or a byte count outside the announced size. A preset of size 0 succeeds with empty data. The
// contents of data count only when the result is true.
bool SoundBoxKit::readLibraryPreset(IPresetManager* library, const std::string& id, std::vector<char>& data)
{
    if (library == nullptr)
        return false;
    const int32_t size = library->getPresetDataSize(id);
    if (size < 0)
        return false;
    data.assign(static_cast<size_t>(size), 0);
    int32_t got = 0;
    if (library->readPresetData(id, data.data(), size, &got) != 0 || got < 0 || got > size)
        return false;
    data.resize(static_cast<size_t>(got));
    return true;
}

void SoundBoxKit::readChunk(const char* buffer, int32_t size)
{
    // Held notes belong to the instruments and the harmoniser about to be replaced, so they end
    // before anything is read.
    allNotesOff();
    bool instrumentsMissing = false;
    {
        ReadScope scope(*this, buffer, size);
        m_kitName = readString("m_sound_box_kit_name", std::string());
        m_masterVolumeTarget.store(0.66f);
        m_masterVolume = 0.66f;

        if (openList("m_current_instrument_preset_unic_id")) {
            if (countElements() != kSlotCount)
                throwChunkException("Read: kit holds a wrong number of sound preset ids");
            // All ids are read before the first is stored, so a list that breaks off half-way
            // leaves the kit's ids as they were.
            std::string ids[kSlotCount];
            for (auto& id : ids)
                id = readStringElement();
            closeList();
            for (int s = 0; s < kSlotCount; ++s)
                m_soundPresetId[s] = std::move(ids[s]);
        }

        if (openList("m_sound_box_instrument")) {
            if (countElements() != kSlotCount)
                throwChunkException("Read: kit holds a wrong number of instruments");
            for (int s = 0; s < kSlotCount; ++s) {
                // The slot counts as empty while its instrument is being read, so noteOnSlot
                // passes it by. If the read throws, the former code returns; slots read before it
                // keep their new content, which loadKitPreset undoes by reading the old kit back.
                const int previous = m_slotCode[s].exchange(-1);
                try {
                    readObjectElement(m_slots[s]);
                } catch (...) {
                    m_slotCode[s].store(previous);
                    throw;
                }
                // The slot has just taken this id, so the call stores the code, raises the flag
                // and rebuilds the engine if needed, but leaves the model that was read in place.
                setSlotInstrument(s, m_slots[s].getInstrumentId(), true);
            }
            closeList();
        } else {
            instrumentsMissing = true;
        }

        if (openList("m_current_instrument_id")) {
            const int n = std::min(countElements(), static_cast<int32_t>(kSlotCount));
            // These codes are read and dropped: when the kit holds its instruments, each slot's
            // code has already been set from the instrument itself.
            for (int i = 0; i < n; ++i)
                (void)readIntElement();
            closeList();
        }

        if (!m_excludeHarmonisation) {
            m_harmonisationPresetId = readString("m_current_harmonization_preset_unic_id", std::string());
            readObject("m_harmonizer_settings", m_harmoniser);
            applyVoiceSettings();
        }

        const int eqType = readInt("m_master_eq_type", 0);
        if (validMaterial(eqType))
            m_masterEqType = eqType;
    }
    if (instrumentsMissing) {
        // A kit saved without its slots: each occupied slot takes its sound preset.
        std::vector<char> data;
        for (int s = 0; s < kSlotCount; ++s) {
            if (m_slotCode[s].load() == -1)
                continue;
            // A copy, because loadSoundPreset assigns the slot's entry in m_soundPresetId while it
            // works with the id it was given.
            const std::string id = m_soundPresetId[s];
            if (!readLibraryPreset(m_soundLibrary, id, data))
                continue;
            try {
                loadSoundPreset(id, s, data.data(), static_cast<int32_t>(data.size()));
            } catch (const ChunkException& e) {
                // The slot keeps what it had.
                reportMessage("Error", "The sound preset of slot " + std::to_string(s + 1) +
                                           " could not be read: " + e.getMessage());
            }
        }
        if (m_harmonisationLibrary != nullptr) {
            if (!readLibraryPreset(m_harmonisationLibrary, m_harmonisationPresetId, data))
                return;
            try {
                loadHarmonizationPreset(m_harmonisationPresetId, data.data(), static_cast<int32_t>(data.size()));
            } catch (const ChunkException& e) {
                // The kit keeps the harmonisation it had.
                reportMessage("Error", std::string("The kit's harmonisation preset could not be read: ") + e.getMessage());
            }
        }
    }
    if (m_listener) {
        m_listener->parameterChanged(ParamId::kCurrentSlot, static_cast<float>(m_currentSlot));
        m_listener->stateReloaded();
    }
}

void SoundBoxKit::loadKitPreset(const std::string& id, const std::string& name, const char* data, int32_t size,
                                std::string* outHarmonisationId, std::string outSoundIds[4])
{
    // Checked before the kit saves or stops anything, so truncated data costs nothing and playing
    // goes on.
    checkWhole(data, size); // a preset cut short changes nothing
    BusyScope busy(*this);
    // A preset that fails half-way through its slots is undone: the kit
    // reads back what it held (its own chunk, written a moment ago).
    std::vector<char> held;
    try {
        held = toBytes();
    } catch (const ChunkException&) {
        held.clear();
    }
    const std::string heldId = m_kitPresetId, heldName = m_kitName;
    bool heldMuted[kSlotCount];
    for (int s = 0; s < kSlotCount; ++s)
        heldMuted[s] = m_muted[s].load();
    m_kitPresetId = id;
    m_kitName = name;
    allNotesOff();
    for (int s = 0; s < kSlotCount; ++s) {
        m_slotChanged[s].store(true);
        m_muted[s].store(false);
    }
    try {
        readChunk(data, size);
    } catch (const ChunkException&) {
        try {
            if (!held.empty())
                readChunk(held.data(), static_cast<int32_t>(held.size()));
        } catch (const ChunkException&) {
            // Its own chunk reads back; the caller hears of the first failure.
        }
        // Put back after the old kit has been read, because readChunk itself sets the kit name.
        // The mutes are not part of the chunk and are restored from their own copy.
        m_kitPresetId = heldId;
        m_kitName = heldName;
        for (int s = 0; s < kSlotCount; ++s)
            m_muted[s].store(heldMuted[s]);
        throw;
    }
    // Filled only after a successful load. Either pointer may be null, and outSoundIds needs
    // kSlotCount entries.
    if (outHarmonisationId)
        *outHarmonisationId = m_harmonisationPresetId;
    if (outSoundIds)
        for (int s = 0; s < kSlotCount; ++s)
            outSoundIds[s] = m_soundPresetId[s];
    m_currentSlot = 0;
    if (m_listener) {
        m_listener->parameterChanged(ParamId::kCurrentSlot, 0.0f);
        m_listener->stateReloaded();
        m_listener->parameterChanged(ParamId::kReloadNotice, 1.0f);
        m_listener->presetListChanged();
    }
}

void SoundBoxKit::loadSoundPreset(const std::string& id, int slot, const char* data, int32_t size)
{
    if (!validSlot(slot))
        return;
    checkWhole(data, size); // a preset cut short changes nothing
    BusyScope busy(*this);
    const auto mouthpiece = [&] {
        return m_slots[slot].activeModel() ? m_slots[slot].getParameter(ParamId::kMuteKindFirst + slot)
                                           : 0.0f;
    };
    // Taken before the read, since the new sound overwrites it; the comparison below tells whether
    // the engine patch has to change although the slot's code does not. A slot without a model
    // counts as 0.
    const float mouthpieceBefore = mouthpiece();
    {
        // The slot reads into copies: a damaged sound throws before the slot
        // or its preset id change.
        ReadScope reading(*this, data, size);
        m_slots[slot].readChunk(data, size);
    }
    m_slotChanged[slot].store(true);
    m_soundPresetId[slot] = id;
    m_muted[slot].store(false);
    m_slots[slot].attachEffectSection(m_effectSection[slot]);
    // A sound of another instrument family changes the slot's code with it.
    if (m_slots[slot].getInstrumentId() != m_slotCode[slot].load()) {
        // The slot already has the new id, so this updates the kit's code and the engine without
        // building a second model.
        setSlotInstrument(slot, m_slots[slot].getInstrumentId(), true);
    } else if (m_slotCode[slot].load() == 1 && mouthpiece() != mouthpieceBefore) {
        // A saxophone sound on the other mouthpiece plays another engine patch.
        m_active.store(false);
        if (isEngineSlotActive())
            rebuildEngineScript();
    }
    // The range depends on the instrument that was just read, so it is worked out before the slot
    // is shown.
    updateHarmonizerRange(slot);
    selectSlot(slot);
}

// Attaches the slot's effect section again, recomputes its note range and reports it as the
// current slot. Returns the id of the slot's sound preset, or an empty string for an invalid slot.
std::string SoundBoxKit::refreshSlot(int slot, int controllerKind, const char* data, int32_t size)
{
    if (!validSlot(slot))
        return std::string();
    BusyScope busy(*this);
    loadSlotHook(slot, controllerKind, data, size);
    m_slots[slot].attachEffectSection(m_effectSection[slot]);
    updateHarmonizerRange(slot);
    selectSlot(slot);
    return m_soundPresetId[slot];
}

std::string SoundBoxKit::loadHarmonizationPreset(const std::string& id, const char* data, int32_t size)
{
    checkWhole(data, size);
    BusyScope busy(*this);
    // The preset becomes the kit's only once it has been read.
    readHarmonizerChunk(data, size);
    m_harmonisationPresetId = id;
    return id;
}

// Only the id is recorded; the preset's data is not used here. Each slot has three entries, one
// per kind, so slot 2 with kind 1 uses index 2 * 3 + 1 = 7. An invalid slot or kind returns an
// empty string and stores nothing.
std::string SoundBoxKit::loadMidiMapperPreset(const std::string& id, const char*, int32_t, int slot, int kind)
{
    if (!validSlot(slot) || kind < 0 || kind > 2)
        return std::string();
    BusyScope busy(*this);
    m_mapperPresetId[slot * 3 + kind] = id;
    return id;
}

// Writes the data folder's path as a terminated string and returns 0, or returns -1 and leaves the
// buffer alone when it is null or the folder is not found. The buffer must hold 260 bytes: a
// longer path is cut at 259 and followed by the terminator.
int SoundBoxKit::readInstallDir(char* buffer)
{
    if (buffer == nullptr)
        return -1;
    std::filesystem::path folder;
    if (getDataFolder(&folder) != 0) {
        reportMessage("Alert", "Your Strelo plugin is not correcty installed");
        return -1;
    }
    const std::string text = folder.string();
    const size_t n = std::min<size_t>(text.size(), 259);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return 0;
}

// Writes the harmoniser alone, without any kit fields, in the form that readHarmonizerChunk takes
// back.
int32_t SoundBoxKit::writeHarmonizerChunk(char* buffer, int32_t capacity)
{
    return m_harmoniser.writeChunk(buffer, capacity);
}

void SoundBoxKit::readHarmonizerChunk(const char* data, int32_t size)
{
    // Read into a copy: a damaged chunk (fewer than four voices, say) throws
    // before the notes stop or anything changes.
    CHarmoSettings read = m_harmoniser;
    read.readChunk(data, size);
    allNotesOff();
    // Assigned into the existing object, not exchanged for another, because every slot keeps the
    // address of m_harmoniser from startEngine.
    m_harmoniser = read;
    applyVoiceSettings();
}

} // namespace OMVELA
