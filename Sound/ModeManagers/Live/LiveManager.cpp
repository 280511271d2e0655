#include "Sound/ModeManagers/Live/LiveManager.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "Sound/GuiListener.h"
#include "Sound/GuiState.h"

namespace OMVELA {

namespace {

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

} // namespace

LiveManager::LiveManager()
{
    for (auto& v : m_values)
        v.store(0.0f, std::memory_order_relaxed);
    m_values[ParamId::kMasterVolume].store(1.0f, std::memory_order_relaxed);
    for (int s = 0; s < 4; ++s)
        m_values[ParamId::kSlotTypeFirst + s].store(-1.0f, std::memory_order_relaxed);
}

LiveManager::~LiveManager() = default;

int32_t LiveManager::writeChunk(char* buffer, int32_t capacity)
{
    WriteScope scope(*this, buffer, capacity);
    writeString("m_current_kit_preset_unic_id", m_current_kit_preset_id);
    writeInt("midi_controller", m_controller_kind);
    writeInt("expert_mode", m_values[ParamId::kExpertMode].load() != 0.0f ? 1 : 0);
    writeInt("harmony_spacing", truncateToInt(m_values[ParamId::kHarmonySpacing].load()));
    writeInt("propagate_accidentals", m_values[ParamId::kPropagateAccidentals].load() != 0.0f ? 1 : 0);
    writeInt("chord_port", truncateToInt(m_values[ParamId::kChordChannel].load()));
    return scope.finish();
}

void LiveManager::readChunk(const char* buffer, int32_t size)
{
    ReadScope scope(*this, buffer, size);
    const std::string kitId = readString("m_current_kit_preset_unic_id", "");
    const int32_t controller = readInt("midi_controller", 0);
    // The controller kind selects one of three mapper columns.
    if (controller < 0 || controller > 2)
        throwChunkException("midi_controller out of range");
    const int32_t expert = readInt("expert_mode", 0);
    const int32_t spacing = readInt("harmony_spacing", 0);
    const int32_t propagate = readInt("propagate_accidentals", 0);
    const int32_t chordPort = readInt("chord_port", 0);

    if (!kitId.empty())
        m_current_kit_preset_id = kitId;
    m_controller_kind = controller;
    setParameter(ParamId::kControllerKind, static_cast<float>(controller));
    setParameter(ParamId::kExpertMode, static_cast<float>(expert));
    m_values[ParamId::kHarmonySpacing].store(static_cast<float>(static_cast<int16_t>(spacing)));
    m_values[ParamId::kPropagateAccidentals].store(propagate != 0 ? 1.0f : 0.0f);
    setParameter(ParamId::kChordChannel, static_cast<float>(chordPort));
}

void LiveManager::init(GuiListener* listener, Pherin::Context* context, const ModeLibraries& libraries,
                       float sampleRate, int blockSize, EngineLock* engineLock)
{
    m_engine_lock = engineLock;
    m_listener = listener;
    m_context = context;
    m_libraries = libraries;
    m_sample_rate = sampleRate;
    m_block_size = blockSize;
    m_refresh = true;
}

void LiveManager::setSampleRate(float rate)
{
    m_sample_rate = rate;
}

void LiveManager::setBlockSize(int size)
{
    m_block_size = size;
}

void LiveManager::playNote(int, int, int) {}
void LiveManager::releaseNote(int, int) {}

void LiveManager::stop()
{
    if (m_listener)
        m_listener->soundChanged();
}

void LiveManager::setBreathGate(float) {}

void LiveManager::processBlock(float* const* outputs, int count, float, float)
{
    if (count <= 0)
        return;
    for (int c = 0; c < 2; ++c)
        if (outputs[c] != nullptr)
            std::fill(outputs[c], outputs[c] + count, 0.0f);
}

bool LiveManager::isNoteActive(int) { return false; }
int LiveManager::getSlotPlayingNote(int) { return -1; }
int LiveManager::getKeyKind(int) { return 0; }
void LiveManager::handleMidiMessage(const juce::MidiMessage&) {}

void LiveManager::setParameter(int id, float value)
{
    if (id < 0)
        return;
    if (id < ParamId::kCount)
        m_values[id].store(value, std::memory_order_relaxed);
    if (id == ParamId::kControllerKind)
        m_controller_kind = std::clamp(truncateToInt(value), 0, 2);
    else if (id == ParamId::kCurrentSlot)
        m_current_slot = std::clamp(truncateToInt(value), 0, 3);
    if (id == ParamId::kMasterVolume && m_listener)
        m_listener->parameterChanged(id, value);
    m_refresh.store(true, std::memory_order_relaxed);
}

float LiveManager::getParameter(int id)
{
    if (id < 0 || id == ParamId::kFirstWheel || id == ParamId::kSecondWheel || id >= ParamId::kCount)
        return 0.0f;
    return m_values[id].load(std::memory_order_relaxed);
}

std::string LiveManager::getParameterName(int id)
{
    if (id < 0 || id == ParamId::kFirstWheel || id == ParamId::kSecondWheel)
        return "undefined";
    return ParamId::hostParameterName(id);
}

std::string LiveManager::getParameterText(int id)
{
    if (id < 0 || id == ParamId::kFirstWheel || id == ParamId::kSecondWheel)
        return {};
    char text[64];
    if (id >= ParamId::instrument(ParamId::kVolume, 0) && id <= ParamId::instrument(ParamId::kVolume, 3)) {
        std::snprintf(text, sizeof text, "%.1f %%", static_cast<double>(getParameter(id)) * 100.0);
        return text;
    }
    std::snprintf(text, sizeof text, "%.3f", static_cast<double>(getParameter(id)));
    return text;
}

void LiveManager::noteOn(int, int) {}
void LiveManager::noteOff(int) {}
void LiveManager::releaseReplacedInstruments() {}
bool LiveManager::usesBreathController() { return m_controller_kind == 1 || m_controller_kind == 2; }

int LiveManager::getInstrumentType(int slot)
{
    if (slot < 0 || slot > 3)
        return -1;
    return truncateToInt(m_values[ParamId::kSlotTypeFirst + slot].load());
}

int LiveManager::getCurrentInstrumentType() { return getInstrumentType(m_current_slot); }

std::vector<std::string> LiveManager::getKitPresetIds() { return {}; }
int LiveManager::getKitPresetCount() { return 0; }
std::string LiveManager::getKitPresetName(const std::string&) { return {}; }

void LiveManager::setSlotInstrumentType(int slot, int type, bool)
{
    if (slot < 0 || slot > 3)
        return;
    m_values[ParamId::kSlotTypeFirst + slot].store(static_cast<float>(type));
    if (type == -1) {
        m_slot_sound_preset_ids[slot].clear();
        m_slot_sound_names[slot].clear();
        return;
    }
    m_refresh = true;
}

void LiveManager::loadKitPreset(const std::string&) {}

void LiveManager::fillGuiState(GuiState& state)
{
    state.expertMode = m_values[ParamId::kExpertMode].load() != 0.0f;
    state.currentKitPresetId = m_current_kit_preset_id;
}

void LiveManager::getSlotMeters(float out[4]) { std::fill(out, out + 4, 0.0f); }

void LiveManager::rebuildEngineScript() {}

} // namespace OMVELA
