#include "Sound/ModeManagers/Live/LiveManager.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <juce_audio_basics/juce_audio_basics.h>

#include "Sound/GuiListener.h"
#include "Sound/GuiState.h"
#include "kernel/include/pherin.h"
#include "utils/PresetManager.h"

namespace OMVELA {

namespace {

// Integer part of a parameter value, defined for every float.
int truncateToInt(float value)
{
    if (std::isnan(value))
        return 0;
    if (value >= 2147483520.0f)
        return 2147483647;
    if (value <= -2147483648.0f)
        return -2147483647 - 1;
    return static_cast<int>(value);
}

constexpr int kTextSize = 256;

} // namespace

LiveManager::LiveManager()
{
    for (auto& ring : m_rings)
        ring.allocate(BufferCirculaireFloat::kDefaultCapacity);
}

LiveManager::~LiveManager()
{
    if (m_context != nullptr)
        pherin_destroy_context(m_context);
    m_context = nullptr;
}

// ------------------------------------------------------------------ chunks

int32_t LiveManager::writeChunk(char* buffer, int32_t capacity)
{
    WriteScope scope(*this, buffer, capacity);
    writeString("m_current_kit_preset_unic_id", m_current_kit_preset_id);
    writeObject("m_sound_box_kit", m_kit);
    writeInt("midi_controller", m_controller_kind);
    writeInt("expert_mode", m_expert_mode ? 1 : 0);
    writeInt("harmony_spacing", m_kit.harmoniser().m_global_settings.m_harmony_spacing);
    writeInt("propagate_accidentals", m_kit.harmoniser().m_global_settings.m_propagate_accidentals ? 1 : 0);
    writeInt("chord_port", m_chord_channel);
    return scope.finish();
}

void LiveManager::readChunk(const char* buffer, int32_t size)
{
    ReadScope scope(*this, buffer, size);
    // Values that select table entries are checked before anything changes.
    const int32_t controller = readInt("midi_controller", 0);
    if (controller < 0 || controller > 2)
        throwChunkException("Read: controller kind out of range");
    const std::string kitId = readString("m_current_kit_preset_unic_id", "");
    const int32_t expert = readInt("expert_mode", 0);
    const int32_t spacing = readInt("harmony_spacing", 0);
    const int32_t propagate = readInt("propagate_accidentals", 0);
    const int32_t chordPort = readInt("chord_port", 0);

    if (!kitId.empty())
        m_current_kit_preset_id = kitId;
    readObject("m_sound_box_kit", m_kit);
    m_controller_kind = controller;
    m_kit.setParameter(ParamId::kControllerKind, static_cast<float>(controller));
    m_expert_mode = expert != 0;
    m_kit.setParameter(ParamId::kExpertMode, static_cast<float>(expert != 0 ? 1 : 0));
    m_kit.harmoniser().m_global_settings.m_harmony_spacing = static_cast<int16_t>(spacing);
    m_kit.harmoniser().m_global_settings.m_propagate_accidentals = propagate != 0;
    m_chord_channel = chordPort;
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
    m_sample_rate = sampleRate;
    m_block_size = std::max(1, blockSize);
    m_kit.startEngine(listener, context, libraries.sounds, libraries.kits, libraries.harmonizations,
                      libraries.liveMidiConfigurations, sampleRate, std::max(kKitBlock, m_block_size),
                      engineLock, false);
    for (auto& block : m_block_buffers)
        std::fill(std::begin(block), std::end(block), 0.0f);
    m_refresh = true;
}

void LiveManager::setSampleRate(float rate)
{
    m_sample_rate = rate;
    m_kit.setSampleRate(rate);
}

void LiveManager::setBlockSize(int size)
{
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
    if (count <= 0 || outputs == nullptr || outputs[0] == nullptr || outputs[1] == nullptr)
        return;
    // Long host blocks are split so the rings never overflow.
    for (int done = 0; done < count;) {
        const int piece = std::min(count - done, kMaxPiece);
        renderPiece(outputs[0] + done, outputs[1] + done, piece, tempo);
        done += piece;
    }
}

void LiveManager::renderPiece(float* left, float* right, int count, float tempo)
{
    float* blocks[4] = {m_block_buffers[0], m_block_buffers[1], m_block_buffers[2], m_block_buffers[3]};
    int available = m_rings[0].available();
    while (available <= count) {
        deliverNextNote();
        m_kit.synthesizeBlock(blocks, kKitBlock, tempo, m_block_size);
        m_rings[0].write64(m_block_buffers[0]);
        m_rings[1].write64(m_block_buffers[1]);
        ++m_rendered_blocks;
        available = m_rings[0].available();
    }
    m_rings[0].read(count, left);
    m_rings[1].read(count, right);
}

void LiveManager::queueNote(int note, int velocity, int channel)
{
    if (m_note_count == kNoteQueueSize) {
        // A full queue drops its oldest event rather than the newest.
        m_note_head = (m_note_head + 1) % kNoteQueueSize;
        --m_note_count;
    }
    NoteEvent& e = m_note_queue[(m_note_head + m_note_count) % kNoteQueueSize];
    e.note = note;
    e.velocity = velocity;
    e.channel = channel;
    ++m_note_count;
}

void LiveManager::deliverNextNote()
{
    if (m_note_count == 0)
        return;
    const NoteEvent e = m_note_queue[m_note_head];
    m_note_head = (m_note_head + 1) % kNoteQueueSize;
    --m_note_count;
    if (e.velocity > 0)
        playNote(e.note, e.velocity, e.channel);
    else
        releaseNote(e.note, e.channel);
}

// -------------------------------------------------------------------- MIDI

void LiveManager::handleMidiMessage(const juce::MidiMessage& message)
{
    if (message.isNoteOn()) {
        queueNote(message.getNoteNumber(), message.getVelocity(), message.getChannel());
    } else if (message.isNoteOff()) {
        queueNote(message.getNoteNumber(), 0, message.getChannel());
    } else if (message.isAllNotesOff() || message.isAllSoundOff()) {
        m_note_count = 0;
        m_kit.allNotesOff();
    }
}

void LiveManager::playNote(int note, int velocity, int channel)
{
    m_kit.noteOn(note, velocity, channel);
}

void LiveManager::releaseNote(int note, int channel)
{
    m_kit.noteOff(note, channel);
}

void LiveManager::stop()
{
    m_kit.allNotesOff();
    if (m_listener)
        m_listener->soundChanged();
}

void LiveManager::noteOn(int note, int velocity)
{
    queueNote(note, velocity > 0 ? velocity : 1, 1);
}

void LiveManager::noteOff(int note)
{
    queueNote(note, 0, 1);
}

void LiveManager::setBreathGate(float value)
{
    for (int s = 0; s < SoundBoxKit::kSlotCount; ++s)
        m_kit.slot(s).setBreathGate(truncateToInt(value));
}

bool LiveManager::isNoteActive(int note)
{
    return getSlotPlayingNote(note) != -1;
}

int LiveManager::getSlotPlayingNote(int note)
{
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
    if (id < 0)
        return;
    if (id == ParamId::kControllerKind) {
        m_controller_kind = std::clamp(truncateToInt(value), 0, 2);
        m_kit.setParameter(id, static_cast<float>(m_controller_kind));
    } else if (id >= ParamId::kSlotTypeFirst && id <= ParamId::kSlotTypeFirst + 3) {
        const int type = truncateToInt(value);
        if (type < -1 || type > 6)
            return; // not an instrument code
        setSlotInstrumentType(id - ParamId::kSlotTypeFirst, type, true);
        if (m_listener)
            m_listener->parameterChanged(id, value);
    } else if (id == ParamId::kSplitNote || (id >= ParamId::kVoiceZoneFirst && id <= ParamId::kVoiceZoneFirst + 3)) {
        m_kit.setParameter(id, value);
        if (m_listener) {
            m_listener->parameterChanged(id, value);
            m_listener->soundChanged();
        }
    } else if (id == ParamId::kCurrentSlot) {
        m_current_slot = std::clamp(truncateToInt(value), 0, 3);
        m_kit.setParameter(id, static_cast<float>(m_current_slot));
    } else if (id >= ParamId::kSlotMuteFirst && id <= ParamId::kSlotMuteFirst + 3) {
        m_kit.setSlotMuted(value != 0.0f, id - ParamId::kSlotMuteFirst);
    } else if (id >= 700 && id <= 703) {
        // Only the refresh below.
    } else {
        if (id == ParamId::kChordChannel)
            m_chord_channel = truncateToInt(value);
        else if (id == ParamId::kExpertMode)
            m_expert_mode = value != 0.0f;
        m_kit.setParameter(id, value);
    }
    m_refresh.store(true, std::memory_order_relaxed);
}

float LiveManager::getParameter(int id)
{
    if (id < 0 || id == ParamId::kFirstWheel || id == ParamId::kSecondWheel)
        return 0.0f;
    if (id == ParamId::kChordChannel)
        return static_cast<float>(m_chord_channel);
    if (id == ParamId::kExpertMode)
        return m_expert_mode ? 1.0f : 0.0f;
    if (id == ParamId::kControllerKind)
        return static_cast<float>(m_controller_kind);
    return m_kit.getParameter(id);
}

std::string LiveManager::getParameterName(int id)
{
    if (id < 0 || id == ParamId::kFirstWheel || id == ParamId::kSecondWheel)
        return "undefined";
    char text[kTextSize] = {};
    m_kit.getCurrentSlotParameterName(id, text);
    text[kTextSize - 1] = '\0';
    return text;
}

std::string LiveManager::getParameterText(int id)
{
    if (id < 0 || id == ParamId::kFirstWheel || id == ParamId::kSecondWheel)
        return {};
    char text[kTextSize] = {};
    if (id >= ParamId::instrument(ParamId::kVolume, 0) && id <= ParamId::instrument(ParamId::kVolume, 3)) {
        std::snprintf(text, sizeof text, "%.1f %%", static_cast<double>(m_kit.getParameter(id)) * 100.0);
        return text;
    }
    m_kit.getCurrentSlotParameterText(id, text);
    text[kTextSize - 1] = '\0';
    return text;
}

void LiveManager::releaseReplacedInstruments()
{
    m_kit.releaseReplacedInstruments();
}

bool LiveManager::usesBreathController()
{
    return m_controller_kind == 1 || m_controller_kind == 2;
}

int LiveManager::getInstrumentType(int slot)
{
    return m_kit.getSlotCode(slot);
}

int LiveManager::getCurrentInstrumentType()
{
    return m_kit.getSlotCode(m_kit.getCurrentSlot());
}

void LiveManager::setSlotInstrumentType(int slot, int type, bool)
{
    if (slot < 0 || slot > 3 || type < -1 || type > 6)
        return;
    m_kit.setSlotInstrument(slot, type, true);
    if (type == -1) {
        m_slot_sound_preset_ids[slot].clear();
        m_slot_sound_names[slot].clear();
        return;
    }
    m_refresh = true;
}

// ----------------------------------------------------------------- presets

std::vector<std::string> LiveManager::getKitPresetIds()
{
    std::vector<std::string> ids;
    if (m_libraries.kits == nullptr)
        return ids;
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
    if (m_libraries.kits == nullptr || id == m_current_kit_preset_id)
        return;
    std::vector<char> data;
    if (m_libraries.kits->readPresetData(id, &data) != 0)
        return;
    const std::string name = getKitPresetName(id);
    std::string harmonisationId;
    std::string soundIds[4];
    try {
        m_kit.loadKitPreset(id, name, data.data(), static_cast<int32_t>(data.size()), &harmonisationId, soundIds);
    } catch (const ChunkException&) {
        m_refresh = true;
        throw;
    }
    m_current_kit_preset_id = id;
    m_current_harmonization_preset_id = harmonisationId;
    for (int s = 0; s < 4; ++s)
        m_slot_sound_preset_ids[s] = soundIds[s];
    m_kit.setKitName(name);
    m_refresh = true;
}

// ------------------------------------------------------------------- GUI

void LiveManager::fillGuiState(GuiState& state)
{
    state.expertMode = m_expert_mode;
    state.currentKitPresetId = m_current_kit_preset_id;
    state.kitName = m_kit.getKitName();
    state.currentSlot = m_kit.getCurrentSlot();
    state.occupiedSlots = m_kit.countOccupiedSlots();
    state.masterVolume = m_kit.getMasterVolumeTarget();
    state.masterEqType = m_kit.getMasterEqType();
    state.controllerKind = m_controller_kind;
    state.chordChannel = m_chord_channel;
    state.currentHarmonizationPresetId = m_current_harmonization_preset_id;
    for (int s = 0; s < 4; ++s) {
        GuiSlotRecord& r = state.slots[s];
        r.instrumentType = m_kit.getSlotCode(s);
        r.soundPresetId = m_kit.getSoundPresetId(s);
        r.mute = m_kit.isSlotMuted(s);
        for (int k = 0; k < ParamId::kInstrumentKinds; ++k)
            r.parameters[k] = m_kit.getSlotParameter(s, ParamId::instrument(k, s));
    }
}

void LiveManager::getSlotMeters(float out[4])
{
    m_kit.getSlotElapsedTimes(out);
}

} // namespace OMVELA
