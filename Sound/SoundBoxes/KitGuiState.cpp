// Copies a kit's state into the editor's mirror.

#include "Sound/GuiState.h"
#include "Sound/SoundBoxes/Instruments/InstrumentClass.h"
#include "Sound/SoundBoxes/SoundBoxKit.h"

namespace OMVELA {

void SoundBoxKit::fillGuiState(GuiState& state)
{
    state.currentKitPresetId = m_kitPresetId;
    state.kitName = m_kitName;
    state.currentHarmonizationPresetId = m_harmonisationPresetId;
    state.harmonizationName = m_harmoniser.getName();
    state.currentSlot = m_currentSlot;
    const CHarmoGlobalSettings& global = m_harmoniser.m_global_settings;
    state.harmony.spacing = global.m_harmony_spacing;
    state.harmony.propagateAccidentals = global.m_propagate_accidentals;
    state.harmony.splitNote = global.m_split_note;
    state.masterVolume = m_masterVolumeTarget.load();
    state.masterEqType = m_masterEqType;
    state.occupiedSlots = countOccupiedSlots();

    for (int s = 0; s < kSlotCount; ++s) {
        GuiSlotRecord& r = state.slots[s];
        SoundBoxInstrument& slot = m_slots[s];
        const int code = m_slotCode[s].load();
        auto value = [&](int id) { return slot.getParameter(id); };

        for (int kind = 0; kind < 3; ++kind)
            state.mapperPresetIds[s * 3 + kind] = m_mapperPresetId[s * 3 + kind];
        r.soundPresetId = m_soundPresetId[s];
        r.instrumentName = slot.copyInstrumentName();
        r.instrumentType = code;
        r.mute = m_muted[s].load();
        SoundBoxEffects* section = slot.effectSection();
        r.effectInstances = (code != -1 && section != nullptr) ? section->instanceCount : 0;
        r.furtherFlags[0] = code != -1 && slot.getBreathController();

        const bool sax = code == 1 && slot.activeModel() != nullptr;
        InstrumentClass* model = slot.activeModel();
        r.pitchBendQuality = sax && model->getPitchBendQuality();
        r.squeals = sax && model->getSqueals();
        r.lowExpressivity = sax ? model->getLowExpressivity() : 0.0f;
        r.highExpressivity = sax ? model->getHighExpressivity() : 0.0f;
        r.autoSlide = sax && slot.getAutoslideMode();

        for (int k = 0; k < ParamId::kInstrumentKinds; ++k) {
            r.parameter(k) = value(4 * k + s);
            r.controllerValue(k) = value(124 + 4 * k + s);
            r.setAutomationValue(k, value(172 + 4 * k + s));
            r.midiLimit(k).lowest = value(428 + 4 * k + s);
            r.midiLimit(k).highest = value(464 + 4 * k + s);
            GuiAutomation& a = r.automation[k];
            a.on = value(208 + 4 * k + s) != 0.0f;
            a.amplitude = value(208 + 36 + 4 * k + s);
            a.delayTime = value(208 + 72 + 4 * k + s);
            a.speedTime = value(208 + 108 + 4 * k + s);
            a.loop = value(208 + 144 + 4 * k + s) != 0.0f;
            a.sync = value(208 + 180 + 4 * k + s) != 0.0f;
        }
        r.humanization = value(81 + s);
        r.muteKind = static_cast<int32_t>(value(111 + s));
        r.transitionTime = value(73 + s);
        r.releaseTime = value(77 + s);
        r.material = static_cast<int32_t>(value(115 + s));
        r.attackEnvelope = static_cast<int32_t>(value(120 + s));
        r.roomSize = value(38);
        r.roomColour = value(39);
        r.roomSwitch = value(40) != 0.0f;
        for (int j = 0; j < 4; ++j) {
            r.horizontal[j] = value(41 + s + 8 * j);
            r.depth[j] = value(45 + s + 8 * j);
        }

        GuiVoiceSettings& v = state.harmony.voices[s];
        v.algorithm = static_cast<int16_t>(getParameter(523 + s));
        v.zone = static_cast<int32_t>(getParameter(527 + s));
        v.channel = static_cast<int32_t>(getParameter(531 + s));
        v.octave = static_cast<int16_t>(getParameter(535 + s));
        v.parameter = static_cast<int16_t>(getParameter(539 + s));
        const float highest = getParameter(543 + s);
        const float lowest = getParameter(547 + s);
        v.highestNote = static_cast<uint8_t>(highest < 0.0f ? 0 : highest > 127.0f ? 127 : highest);
        v.lowestNote = static_cast<uint8_t>(lowest < 0.0f ? 0 : lowest > 127.0f ? 127 : lowest);
    }
}

} // namespace OMVELA
