// Copies a kit's state into the editor's mirror.

#include "Sound/GuiState.h"
#include "Sound/ParameterTable.h"
#include "Sound/SoundBoxes/Instruments/InstrumentClass.h"
#include "Sound/SoundBoxes/SoundBoxKit.h"
#include "harmony/ChordRecognizer.h"

namespace OMVELA {

// Reads nearly all slot values by parameter id: slotId() combines a range, the slot and an index,
// and the slot's own instrument answers. The harmoniser voices go through the kit's getParameter()
// instead.
void SoundBoxKit::fillGuiState(GuiState& state)
{
    using ParamId::Range;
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
        // Loaded once, so that the type, the effect count and the saxophone fields of one record
        // agree even if the atomic changes meanwhile.
        const int code = m_slotCode[s].load();
        auto value = [&](int id) { return slot.getParameter(id); };
        auto slotValue = [&](Range range, int k = 0) { return value(ParamId::slotId(range, s, k)); };
        // Automation values lie property by property, each with one entry per kind. Were there 10
        // kinds, property 2 of kind 3 would be at index 23.
        auto automation = [&](int property, int k) {
            return slotValue(Range::AutomationField, ParamId::kInstrumentKinds * property + k);
        };

        // Three mapper presets per slot, in the same flat order on both sides: slot 2 has entries
        // 6, 7 and 8.
        for (int kind = 0; kind < 3; ++kind)
            state.mapperPresetIds[s * 3 + kind] = m_mapperPresetId[s * 3 + kind];
        r.soundPresetId = m_soundPresetId[s];
        r.instrumentName = slot.copyInstrumentName();
        r.instrumentType = code;
        r.mute = m_muted[s].load();
        SoundBoxEffects* section = slot.effectSection();
        // With code -1 the count shown is 0 even if the slot still has an effect section.
        r.effectInstances = (code != -1 && section != nullptr) ? section->instanceCount : 0;
        r.furtherFlags[0] = code != -1 && slot.getBreathController();

        // The model may be null, so whatever is read through it below has to be guarded by `sax`;
        // for other instruments these fields become false or 0.
        const bool sax = code == 1 && slot.activeModel() != nullptr;
        InstrumentClass* model = slot.activeModel();
        r.pitchBendQuality = sax && model->getPitchBendQuality();
        r.squeals = sax && model->getSqueals();
        r.lowExpressivity = sax ? model->getLowExpressivity() : 0.0f;
        r.highExpressivity = sax ? model->getHighExpressivity() : 0.0f;
        r.autoSlide = sax && slot.getAutoslideMode();

        for (int k = 0; k < ParamId::kInstrumentKinds; ++k) {
            r.parameter(k) = slotValue(Range::InstrumentKind, k);
            r.controllerValue(k) = slotValue(Range::ControllerValue, k);
            r.setAutomationValue(k, slotValue(Range::AutomationValue, k));
            r.midiLimit(k).lowest = slotValue(Range::MidiLow, k);
            r.midiLimit(k).highest = slotValue(Range::MidiHigh, k);
            GuiAutomation& a = r.automation[k];
            // Switches are stored as floats and anything but 0 counts as on, so 0.5 shows as on.
            a.on = automation(ParamId::kAutomationOn, k) != 0.0f;
            a.amplitude = automation(ParamId::kAutomationAmplitude, k);
            a.delayTime = automation(ParamId::kAutomationDelayTime, k);
            a.speedTime = automation(ParamId::kAutomationSpeedTime, k);
            a.loop = automation(ParamId::kAutomationLoop, k) != 0.0f;
            a.sync = automation(ParamId::kAutomationSync, k) != 0.0f;
        }
        r.humanization = slotValue(Range::Humanization);
        // The cast drops the fraction rather than rounding: 2.9 becomes 2.
        r.muteKind = static_cast<int32_t>(slotValue(Range::MuteKind));
        r.transitionTime = slotValue(Range::TransitionTime);
        r.releaseTime = slotValue(Range::ReleaseTime);
        r.material = static_cast<int32_t>(slotValue(Range::Material));
        r.attackEnvelope = static_cast<int32_t>(slotValue(Range::AttackEnvelope));
        // These three ids carry no slot number; the slot is settled by which instrument is asked.
        r.roomSize = value(ParamId::kRoomSize);
        r.roomColour = value(ParamId::kRoomColour);
        r.roomSwitch = value(ParamId::kRoomSwitch) != 0.0f;
        // panId() and depthId() take the instance first and the slot second, the reverse of
        // slotId(), and swapped integers would still compile.
        for (int j = 0; j < ParamId::kInstancesPerSlot; ++j) {
            r.horizontal[j] = value(ParamId::panId(j, s));
            r.depth[j] = value(ParamId::depthId(j, s));
        }

        GuiVoiceSettings& v = state.harmony.voices[s];
        auto voiceValue = [&](Range range) { return getParameter(ParamId::slotId(range, s)); };
        v.algorithm = static_cast<int16_t>(voiceValue(Range::VoiceAlgorithm));
        v.zone = static_cast<int32_t>(voiceValue(Range::VoiceZone));
        v.channel = static_cast<int32_t>(voiceValue(Range::VoiceChannel));
        v.octave = static_cast<int16_t>(voiceValue(Range::VoiceOctave));
        v.parameter = static_cast<int16_t>(voiceValue(Range::VoiceParameter));
        const float highest = voiceValue(Range::VoiceHighest);
        const float lowest = voiceValue(Range::VoiceLowest);
        // Clamped before the cast, because converting a float that does not fit the target type is
        // undefined. 200 becomes 127, -1 becomes 0 and 60.7 becomes 60.
        v.highestNote = static_cast<uint8_t>(highest < 0.0f ? 0 : highest > 127.0f ? 127 : highest);
        v.lowestNote = static_cast<uint8_t>(lowest < 0.0f ? 0 : lowest > 127.0f ? 127 : lowest);
    }
}

// The scale is worked out from the chord just found, so the two and their names belong together.
// Only fields that fillGuiState() leaves alone are written, so the two methods can run in either
// order.
void SoundBoxKit::fillChordState(GuiState& state, const ChordRecognizer& recognizer)
{
    const Chord chord = findChordRoot(recognizer);
    const ScaleKey scale = scaleForChord(chord);
    state.chord = GuiChord{chord.root, chord.bass, chord.mask.bits};
    state.scale = GuiScaleKey{scale.root, scale.mode};
    state.chordName = chord.getName();
    state.scaleName = ScaleKey::getName(scale);
}

} // namespace OMVELA
