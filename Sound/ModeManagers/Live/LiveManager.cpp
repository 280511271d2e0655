/*
 * Plays the kit live: MIDI goes through m_live_midi to m_kit, which renders 64-frame kit blocks
 * that m_splitter cuts to the host's lengths. The splitter drives each kit block through
 * KitStages, and MIDI that arrives while a block is open waits in m_held_midi until that block is
 * finished. Parameter ids are routed by their range to the front end, the kit or both, and
 * accepted changes raise m_refresh. init stores the listener, the context and the libraries and
 * starts the engine, so it has to come before rendering. Preset loads and chunk reads update the
 * kit together with the ids this mode keeps about it.
 */
#include "Sound/ModeManagers/Live/LiveManager.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <juce_audio_basics/juce_audio_basics.h>

// This file reads MIDI through juce::MidiMessage's inline accessors only, and
// programs that link the application core without any JUCE code (tests, the
// riff fuzzer) pull it in. JUCE's header plants a sentinel object whose
// constructor lives in its core module, to catch units built in another mode;
// a weak, empty stand-in lets those programs link. Where JUCE's core module is
// linked, its own definition takes over.
namespace juce {
#if JUCE_DEBUG
__attribute__((weak)) this_will_fail_to_link_if_some_of_your_compile_units_are_built_in_debug_mode::
    this_will_fail_to_link_if_some_of_your_compile_units_are_built_in_debug_mode() noexcept
{
}
#else
__attribute__((weak)) this_will_fail_to_link_if_some_of_your_compile_units_are_built_in_release_mode::
    this_will_fail_to_link_if_some_of_your_compile_units_are_built_in_release_mode() noexcept
{
}
#endif
} // namespace juce

#include "Sound/GuiListener.h"
#include "Sound/GuiState.h"
#include "Sound/ParameterTable.h"
#include "kernel/include/pherin.h"
#include "utils/PresetManager.h"

namespace OMVELA {

namespace {

// Integer part of a parameter value, defined for every float.
int truncateToInt(float value)
{
    // NaN fails both range comparisons below, so without this test it would reach the cast, which
    // is undefined for it.
    if (std::isnan(value))
        return 0;
    // 2147483520 is the largest float below 2^31. The next float up is 2^31 itself, which no
    // longer fits an int, so everything from here on saturates.
    if (value >= 2147483520.0f)
        return 2147483647;
    // The minimum is written as a subtraction because 2147483648 does not fit an int as a literal.
    if (value <= -2147483648.0f)
        return -2147483647 - 1;
    // Rounds towards zero: 2.9 gives 2 and -0.5 gives 0, so range checks made after the call
    // accept -0.5 as 0.
    return static_cast<int>(value);
}

constexpr int kTextSize = 256;

} // namespace

// Front end and kit get pointers back into this object. The kit saves and reads its slots' mappers
// through slotMapper, which leads to m_live_midi.
LiveManager::LiveManager()
{
    m_live_midi.setOwner(this, &m_kit);
    m_kit.setMapperStore(this);
}

// The mode owns the context it was given in init. It is destroyed in the body, before the members
// are, so the kit's destructor runs when the context is already gone.
LiveManager::~LiveManager()
{
    if (m_context != nullptr)
        pherin_destroy_context(m_context);
    m_context = nullptr;
}

// ------------------------------------------------------------------ chunks

int32_t LiveManager::writeChunk(char* buffer, int32_t capacity)
{
    // The keys below are the saved format and have to match those in readChunk; a key renamed on
    // one side no longer finds its value on the other.
    WriteScope scope(*this, buffer, capacity);
    writeString("m_current_kit_preset_unic_id", m_current_kit_preset_id);
    writeObject("m_sound_box_kit", m_kit);
    writeInt("midi_controller", m_live_midi.getControllerKind());
    writeInt("expert_mode", m_live_midi.isExpertMode() ? 1 : 0);
    writeInt("harmony_spacing", m_kit.harmoniser().m_global_settings.m_harmony_spacing);
    writeInt("propagate_accidentals", m_kit.harmoniser().m_global_settings.m_propagate_accidentals ? 1 : 0);
    writeInt("chord_port", m_live_midi.getChordChannel());
    return scope.finish();
}

void LiveManager::readChunk(const char* buffer, int32_t size)
{
    ReadScope scope(*this, buffer, size);
    // Values that select table entries are checked before anything changes.
    const int32_t controller = readInt("midi_controller", 0);
    // The three controller kinds are 0, 1 and 2. A chunk with 3 throws here, while the kit and the
    // settings are still as they were.
    if (controller < 0 || controller > 2)
        throwChunkException("Read: controller kind out of range");
    const std::string kitId = readString("m_current_kit_preset_unic_id", "");
    const int32_t expert = readInt("expert_mode", 0);
    const int32_t spacing = readInt("harmony_spacing", 0);
    const int32_t propagate = readInt("propagate_accidentals", 0);
    const int32_t chordPort = readInt("chord_port", 0);

    // An empty id leaves the one held now in place.
    if (!kitId.empty())
        m_current_kit_preset_id = kitId;
    readObject("m_sound_box_kit", m_kit);
    // The kind is kept twice, in the front end and in the kit, so both are set here just as in
    // setParameter. This follows the kit's own read, so the chunk's top-level value is the last
    // one applied.
    m_live_midi.setControllerKind(controller);
    m_kit.setParameter(ParamId::kControllerKind, static_cast<float>(controller));
    // The front end numbers its parameters from kFirstParameter, hence the subtraction; the kit
    // takes the global ids unchanged.
    m_live_midi.setParameter(ParamId::kExpertMode - LiveMidiManager::kFirstParameter, expert != 0 ? 1.0f : 0.0f);
    m_kit.harmoniser().m_global_settings.m_harmony_spacing = static_cast<int16_t>(spacing);
    m_kit.harmoniser().m_global_settings.m_propagate_accidentals = propagate != 0;
    m_live_midi.setParameter(ParamId::kChordChannel - LiveMidiManager::kFirstParameter, static_cast<float>(chordPort));
    m_refresh = true;
}

// ----------------------------------------------------------------- set-up

void LiveManager::init(GuiListener* listener, Pherin::Context* context, const ModeLibraries& libraries,
                       float sampleRate, int blockSize, EngineLock* engineLock)
{
    m_engine_lock = engineLock;
    m_listener = listener;
    m_context = context;
    m_libraries = libraries;
    m_live_midi.attach(listener, libraries.liveMidiConfigurations);
    m_sample_rate = sampleRate;
    // At least one frame, so a host that reports 0 still leaves a usable size for KitStages.
    m_block_size = std::max(1, blockSize);
    // The engine gets no less than one kit block: a host size of 32 becomes 64, while 512 stays
    // 512.
    m_kit.startEngine(listener, context, libraries.sounds, libraries.kits, libraries.harmonizations,
                      libraries.liveMidiConfigurations, sampleRate, std::max(kKitBlock, m_block_size),
                      engineLock, false);
    // Needs m_sample_rate, set above, and comes before the sections are lent to the kit, so the
    // kit receives them prepared.
    prepareEffectSections();
    SoundBoxEffects* sections[4] = {&m_effects[0], &m_effects[1], &m_effects[2], &m_effects[3]};
    m_kit.attachEffectSections(sections);
    m_splitter.clearBlocks();
    m_refresh = true;
    // Comes last, when the libraries are stored, the front end is attached and the engine has been
    // started.
    loadDefaultControlPresets();
}

void LiveManager::prepareEffectSections()
{
    // The kit hands its slots' effect sections 64-sample blocks, whatever the host's.
    for (auto& section : m_effects)
        section.prepare(kKitBlock, m_sample_rate);
}

Serializable& LiveManager::slotMapper(int slot, int kind)
{
    // Returns the mapper in use and not a copy, so a slot that is read from a chunk changes the
    // live connections directly.
    return m_live_midi.getMapper(slot, kind);
}

std::string LiveManager::slotMapperComment(int slot, int kind)
{
    return m_live_midi.getComment(slot, kind);
}

void LiveManager::setSlotMapperComment(int slot, int kind, const std::string& text)
{
    m_live_midi.setComment(slot, kind, text);
}

void LiveManager::setSampleRate(float rate)
{
    // Stored first because prepareEffectSections reads the member and not the argument.
    m_sample_rate = rate;
    m_kit.setSampleRate(rate);
    // The chorus and the room follow the rate too (hosts change rates only
    // while no block runs).
    prepareEffectSections();
}

void LiveManager::setBlockSize(int size)
{
    // Keeps the host's true size, which processBlock falls back on while beginHostBlock has given
    // no frame count.
    m_block_size = std::max(1, size);
    // The engine computes at least one kit block per call.
    m_kit.setBlockSize(std::max(kKitBlock, m_block_size));
}

void LiveManager::rebuildEngineScript()
{
    m_kit.rebuildEngineScript();
}

// -------------------------------------------------------------- rendering

void LiveManager::processBlock(float* const* outputs, int count, float, float tempo)
{
    runPostedStop();
    // The stages get the length of the whole host block and not count, which may be a piece of it.
    // A 512-frame block cut by an event at 10 arrives as 10 and 502 frames, yet both pieces still
    // count as 512 when advance chooses its way of working.
    KitStages stages{*this, tempo, m_host_frames > 0 ? m_host_frames : m_block_size};
    m_splitter.processStaged(outputs, count, stages);
}

void LiveManager::KitStages::begin(float** blocks, int buffered)
{
    (void)blocks;
    // The limit covers the samples still waiting plus the block about to be made: with 20 buffered
    // it is 84. It runs before beginBlock, so notes it passes to the kit are there when the block
    // starts.
    mode.m_live_midi.processNextEvent(buffered + kKitBlock);
    mode.m_kit.beginBlock(kKitBlock, tempo, hostFrames);
    // Counted at the start, so the total includes a block that is still open.
    ++mode.m_rendered_blocks;
}

bool LiveManager::KitStages::advance(int frames)
{
    // Host blocks of a kit block or more: the engine computes them at once
    // (in finish, a host block at a time); shorter ones: as they come.
    if (hostFrames >= kKitBlock)
        return true;
    // With 16-frame host blocks the work is spread over several calls; the answer turns true when
    // advanceBlock returns 0.
    return mode.m_kit.advanceBlock(frames) == 0;
}

void LiveManager::KitStages::finish(float** blocks)
{
    // The block is completed before the held messages go out, so they act on the next block and
    // not on this one.
    mode.m_kit.finishBlock(blocks);
    mode.releaseHeldMidi();
}

void LiveManager::restartRendering()
{
    // No tempo is passed in here, so an open block is completed with a fixed 120.
    KitStages stages{*this, 120.0f, m_host_frames > 0 ? m_host_frames : m_block_size};
    m_splitter.finishOpen(stages);
    // If finishOpen has finished a block, the held list is already empty and this does nothing.
    releaseHeldMidi();
    m_splitter.restart();
}

// -------------------------------------------------------------------- MIDI

void LiveManager::handleMidiMessage(const juce::MidiMessage& message)
{
    // The processor renders up to each event's position before handing it
    // over, so the event plays from the next kit block on.
    runPostedStop();
    const int size = message.getRawDataSize();
    const unsigned char* bytes = message.getRawData();
    // Messages of one to three bytes wait while a block is open. A longer one, such as a SysEx, or
    // one that finds all 512 places taken, goes to the front end at once, ahead of those waiting.
    if (m_splitter.blockOpen() && size >= 1 && size <= 3 && m_held_count < kHeldMidi) {
        HeldMidi& held = m_held_midi[m_held_count++];
        // The bytes are copied because the message belongs to the caller and may be gone when the
        // block is finished.
        std::copy(bytes, bytes + size, held.bytes);
        held.size = size;
        return;
    }
    handleMidiNow(bytes, size);
}

void LiveManager::handleMidiNow(const unsigned char* bytes, int size)
{
    // Position 0 lies below the limit that begin passes, which is at least 64, so the event is due
    // at the next kit block.
    m_live_midi.handleMidiMessage(bytes, size, 0);
}

void LiveManager::releaseHeldMidi()
{
    // Released in order of arrival, so a note on and its note off keep their sequence.
    for (int i = 0; i < m_held_count; ++i)
        handleMidiNow(m_held_midi[i].bytes, m_held_midi[i].size);
    m_held_count = 0;
}

void LiveManager::playNote(int note, int velocity, int channel)
{
    // Goes straight to the kit, past the front end; noteOn below takes the way through it.
    m_kit.noteOn(note, velocity, channel);
}

void LiveManager::releaseNote(int note, int channel)
{
    m_kit.noteOff(note, channel);
}

void LiveManager::stop()
{
    m_kit.allNotesOff();
    // The listener is null until init has run.
    if (m_listener)
        m_listener->soundChanged();
}

void LiveManager::noteOn(int note, int velocity)
{
    m_live_midi.keyboardNoteOn(note, velocity);
}

void LiveManager::noteOff(int note)
{
    // Queued in the front end on the keyboard channel set at this moment, at position 0.
    m_live_midi.queueNoteOff(note, m_live_midi.getKeyboardChannel(), 0);
}

void LiveManager::setBreathGate(float value)
{
    // The fraction is dropped before each slot sees the value: 0.9 arrives as 0, 1.0 as 1.
    for (int s = 0; s < SoundBoxKit::kSlotCount; ++s)
        m_kit.slot(s).setBreathGate(truncateToInt(value));
}

bool LiveManager::isNoteActive(int note)
{
    return getSlotPlayingNote(note) != -1;
}

int LiveManager::getSlotPlayingNote(int note)
{
    // The lowest slot wins: if slots 1 and 3 both play the note, the answer is 1.
    for (int s = 0; s < SoundBoxKit::kSlotCount; ++s)
        if (m_kit.slot(s).getPlayingNote() == note)
            return s;
    return -1;
}

int LiveManager::getKeyKind(int note)
{
    return m_kit.getKeySwitch(note);
}

// -------------------------------------------------------------- parameters

void LiveManager::setParameter(int id, float value)
{
    using ParamId::Range;
    if (id < 0)
        return;
    // The descriptor's range picks the receiver. A rejected value returns from inside its case and
    // so leaves the refresh flag alone, while the cases that break reach the store at the end.
    const ParamId::Descriptor& d = ParamId::describe(id);
    switch (d.range) {
    case Range::ControllerKind: {
        const int kind = truncateToInt(value);
        if (kind < 0 || kind > 2)
            return; // selects one of three mapper columns
        m_live_midi.setControllerKind(kind);
        m_kit.setParameter(id, static_cast<float>(kind));
        break;
    }
    case Range::SlotType: {
        // -1 empties the slot and 0 to 6 are instrument codes. The listener is told after the
        // change, so it finds the new instrument in place.
        const int type = truncateToInt(value);
        if (type < -1 || type > 6)
            return; // not an instrument code
        setSlotInstrumentType(d.slot, type, true);
        if (m_listener)
            m_listener->parameterChanged(id, value);
        break;
    }
    case Range::SplitNote:
    case Range::VoiceZone:
        m_kit.setParameter(id, value);
        if (m_listener) {
            m_listener->parameterChanged(id, value);
            m_listener->soundChanged();
        }
        break;
    case Range::CurrentSlot: {
        const int slot = truncateToInt(value);
        if (slot < 0 || slot > 3)
            return; // no such slot
        m_current_slot = slot;
        m_kit.setParameter(id, static_cast<float>(slot));
        // The front end gets the slot read back from the kit and not the argument, so the two
        // agree on whatever the kit has taken.
        m_live_midi.setCurrentSlot(m_kit.getCurrentSlot());
        break;
    }
    case Range::ProgramCache:
    case Range::ChordChannel:
    case Range::LiveMidiSetting:
    case Range::ExpertMode:
    case Range::FirstWheel:
    case Range::SecondWheel:
        // The live MIDI front end's own settings, seen by the kit too.
        m_live_midi.setParameter(id - LiveMidiManager::kFirstParameter, value);
        m_kit.setParameter(id, value);
        break;
    case Range::MidiMapper:
        // The connection table edits the mapper of the kit's current slot
        // (also after a preset selected it) and the controller kind.
        m_live_midi.getMapper(m_kit.getCurrentSlot(), m_live_midi.getControllerKind()).setParameter(id, value);
        // The editor's connection table follows every edit at once (the
        // mirror reads the mappers anew on a report of these ids).
        if (m_listener)
            m_listener->parameterChanged(id, value);
        break;
    case Range::SlotMute:
        // The slot comes from the descriptor, and every value other than 0 mutes.
        m_kit.setSlotMuted(value != 0.0f, d.slot);
        break;
    case Range::RefreshOnly:
        // Only the refresh below.
        break;
    default:
        m_kit.setParameter(id, value);
        break;
    }
    // Relaxed order is enough for a plain signal: the flag itself publishes no other data.
    // takeRefreshFlag clears it when it reads it.
    m_refresh.store(true, std::memory_order_relaxed);
}

namespace {

// Values the play mode keeps no copy of: the wheels are read from MIDI only.
bool isWheel(int id)
{
    // Callers test for a negative id first, so describe is not reached with one.
    const ParamId::Range range = ParamId::describe(id).range;
    return range == ParamId::Range::FirstWheel || range == ParamId::Range::SecondWheel;
}

} // namespace

float LiveManager::getParameter(int id)
{
    using ParamId::Range;
    if (id < 0 || isWheel(id))
        return 0.0f;
    // Reading mirrors the routing in setParameter: front-end settings come from m_live_midi with
    // the shifted id, and the remaining ranges are asked of the kit.
    switch (ParamId::describe(id).range) {
    case Range::ProgramCache:
    case Range::ChordChannel:
    case Range::LiveMidiSetting:
    case Range::ExpertMode:
        return m_live_midi.getParameter(id - LiveMidiManager::kFirstParameter);
    case Range::ControllerKind:
        return static_cast<float>(m_live_midi.getControllerKind());
    default:
        return m_kit.getParameter(id);
    }
}

std::string LiveManager::getParameterName(int id)
{
    if (id < 0 || isWheel(id))
        return "undefined";
    // The buffer starts zeroed and its last byte is set to zero again after the call, so the
    // conversion to a string ends within 256 bytes even if the kit fills all of it.
    char text[kTextSize] = {};
    m_kit.getCurrentSlotParameterName(id, text);
    text[kTextSize - 1] = '\0';
    return text;
}

std::string LiveManager::getParameterText(int id)
{
    if (id < 0 || isWheel(id))
        return {};
    char text[kTextSize] = {};
    const ParamId::Descriptor& d = ParamId::describe(id);
    // Volume is shown as a percentage of its stored value: 0.5 reads "50.0 %". Other parameters
    // get their text from the kit.
    if (d.range == ParamId::Range::InstrumentKind && d.index == ParamId::kVolume) {
        std::snprintf(text, sizeof text, "%.1f %%", static_cast<double>(m_kit.getParameter(id)) * 100.0);
        return text;
    }
    m_kit.getCurrentSlotParameterText(id, text);
    text[kTextSize - 1] = '\0';
    return text;
}

float LiveManager::getParameterMin(int id)
{
    // A negative id takes the same path as an id that belongs to no slot and yields the default
    // limit.
    const int slot = id >= 0 ? m_kit.slotOfParameter(id) : -1;
    return slot < 0 ? 0.0f : m_kit.slot(slot).getMidiLimitMin(id);
}

float LiveManager::getParameterMax(int id)
{
    const int slot = id >= 0 ? m_kit.slotOfParameter(id) : -1;
    return slot < 0 ? 1.0f : m_kit.slot(slot).getMidiLimitMax(id);
}

void LiveManager::releaseReplacedInstruments()
{
    m_kit.releaseReplacedInstruments();
}

bool LiveManager::usesBreathController()
{
    const int kind = m_live_midi.getControllerKind();
    return kind == 1 || kind == 2;
}

int LiveManager::getInstrumentType(int slot)
{
    return m_kit.getSlotCode(slot);
}

int LiveManager::getCurrentInstrumentType()
{
    return m_kit.getSlotCode(m_kit.getCurrentSlot());
}

void LiveManager::setSlotInstrumentType(int slot, int type, bool loadDefaultSound)
{
    // This method is also called directly and not just through setParameter, so it checks slot and
    // type itself; out-of-range values change nothing.
    if (slot < 0 || slot > 3 || type < -1 || type > 6)
        return;
    m_kit.setSlotInstrument(slot, type, true);
    // An emptied slot has no sound, so its preset id and name go too, and no default sound is
    // loaded.
    if (type == -1) {
        m_slot_sound_preset_ids[slot].clear();
        m_slot_sound_names[slot].clear();
        return;
    }
    m_refresh = true;
    if (loadDefaultSound)
        loadDefaultSoundPreset(slot, type);
}

SoundBoxInstrument* LiveManager::getInstrument(int slot)
{
    if (slot < 0 || slot > 3)
        return nullptr;
    // Points into the kit, which keeps ownership.
    return &m_kit.slot(slot);
}

void LiveManager::clearHarmonizerVoices()
{
    // Resets these three fields of each voice; the global harmony settings stay as they are.
    for (auto& voice : m_kit.harmoniser().m_voice_settings) {
        voice.m_algorithm = 0;
        voice.m_parameter = 0;
        voice.m_octave = 0;
    }
}

void LiveManager::setCurrentSlotInstrumentType(int type, bool loadDefaultSound)
{
    // Asks the kit for its slot rather than using m_current_slot, since a preset may have selected
    // another one.
    setSlotInstrumentType(m_kit.getCurrentSlot(), type, loadDefaultSound);
}

// ----------------------------------------------------------------- presets

std::vector<std::string> LiveManager::getKitPresetIds()
{
    std::vector<std::string> ids;
    if (m_libraries.kits == nullptr)
        return ids;
    // The library keeps its filter between calls, so one left by an earlier listing would shorten
    // this list.
    m_libraries.kits->clearFilter();
    for (const std::string& id : m_libraries.kits->getPresetIds())
        ids.push_back(id);
    return ids;
}

int LiveManager::getKitPresetCount()
{
    if (m_libraries.kits == nullptr)
        return 0;
    m_libraries.kits->clearFilter();
    // A negative count from the library is reported as no presets.
    return std::max<int32_t>(0, m_libraries.kits->getPresetCount());
}

std::string LiveManager::getKitPresetName(const std::string& id)
{
    std::string name;
    if (m_libraries.kits == nullptr || m_libraries.kits->getAttribute(id, "name", &name) != 0)
        return {};
    return name;
}

void LiveManager::loadKitPreset(const std::string& id)
{
    // Choosing the preset that is already current does nothing, so edits made to the kit since
    // then are kept and not reverted.
    if (m_libraries.kits == nullptr || id == m_current_kit_preset_id)
        return;
    std::vector<char> data;
    // When the data cannot be read, the method returns quietly with the kit and all ids unchanged.
    if (m_libraries.kits->readPresetData(id, &data) != 0)
        return;
    const std::string name = getKitPresetName(id);
    std::string harmonisationId;
    std::string soundIds[4];
    try {
        m_kit.loadKitPreset(id, name, data.data(), static_cast<int32_t>(data.size()), &harmonisationId, soundIds);
    } catch (const ChunkException&) {
        // The kit may have been partly changed before the throw, so the display is refreshed. The
        // ids still name the previous preset, as they are assigned further down.
        m_refresh = true;
        throw;
    }
    m_current_kit_preset_id = id;
    m_current_harmonization_preset_id = harmonisationId;
    // The slot ids are in place before updateKitSlotNames runs, so the names can follow the new
    // sounds.
    for (int s = 0; s < 4; ++s)
        m_slot_sound_preset_ids[s] = soundIds[s];
    updateKitSlotNames();
    m_kit.setKitName(name);
    m_refresh = true;
}

// ------------------------------------------------------------------- GUI

void LiveManager::fillGuiState(GuiState& state)
{
    state.expertMode = m_live_midi.isExpertMode();
    // The kit fills its part first; the mode's ids and controller kind are written after it and so
    // have the last word.
    m_kit.fillGuiState(state);
    state.currentKitPresetId = m_current_kit_preset_id;
    state.currentHarmonizationPresetId = m_current_harmonization_preset_id;
    state.controllerKind = m_live_midi.getControllerKind();
    fillLiveMidiState(state);
}

void LiveManager::fillLiveMidiState(GuiState& state)
{
    // The chord the chord side holds now, its scale and their names.
    SoundBoxKit::fillChordState(state, m_live_midi.chordRecognizer());

    // The front end's own settings, as their ids read them.
    auto setting = [this](int id) { return m_live_midi.getParameter(id - LiveMidiManager::kFirstParameter); };
    // The five settings have consecutive ids from this one on, so their order here must follow the
    // id table.
    const int settings = ParamId::firstId(ParamId::Range::LiveMidiSetting);
    state.programFlag = setting(ParamId::kProgramCache) != 0.0f;
    state.chordChannel = static_cast<int32_t>(setting(ParamId::kChordChannel));
    state.keyboardChannel = static_cast<int32_t>(setting(settings));
    state.liveMidiSetting3 = static_cast<int32_t>(setting(settings + 1));
    state.liveMidiSwitch = setting(settings + 2) != 0.0f;
    state.liveMidiSetting5 = static_cast<int32_t>(setting(settings + 3));
    state.liveMidiSetting6 = static_cast<int32_t>(setting(settings + 4));

    for (int slot = 0; slot < SoundBoxKit::kSlotCount; ++slot) {
        for (int kind = 0; kind < LiveMidiManager::kKindCount; ++kind) {
            // One flat index over four slots and three kinds, shared by the names, the preset ids
            // and the tables.
            const int index = LiveMidiManager::mapperIndex(slot, kind);
            LiveMidiMapper& mapper = m_live_midi.getMapper(slot, kind);
            state.mapperNames[index] = mapper.getName();
            // The mode's ids follow every load, read and save of a configuration.
            state.mapperPresetIds[index] = m_current_control_preset_ids[index];
            GuiMapperTable& table = state.mappers[index];
            // The editor's table has a fixed size; connections past kMaxConnections are left out
            // of the mirror but remain in the mapper.
            table.count = std::min(mapper.getConnectionCount(), GuiMapperTable::kMaxConnections);
            table.selected = mapper.getSelectedConnection();
            for (int c = 0; c < table.count; ++c) {
                const LiveMidiMapper::Connection& from = mapper.getConnection(c);
                GuiMapperConnection& to = table.connections[c];
                to.source = from.source;
                to.parameter = from.parameter;
                // Curve and inversion share one number: curve 1 stays 1, and inverted it becomes
                // kCurveCount + 1. Code that reads the table has to split it the same way.
                to.curve = from.curve + (from.inverted ? LiveMidiMapper::kCurveCount : 0);
                to.amount = from.amount;
            }
        }
    }
}

void LiveManager::getSlotMeters(float out[4])
{
    // The values handed out are the kit's elapsed times, one for each of the four slots.
    m_kit.getSlotElapsedTimes(out);
}

} // namespace OMVELA
