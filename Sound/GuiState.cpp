/*
 * Mirrors parameter values in a plain GuiState and reads them back as floats. Both directions look
 * the id up with ParamId::describe, whose range picks the field and whose slot and index pick the
 * element. storeGuiParameter converts the float to the field's type and returns the follow-up its
 * caller has to carry out; readGuiParameter converts the field back. The two switches have to stay
 * in step: a range handled only when storing would read as 0. Nothing here locks, so callers must
 * keep access to one GuiState from overlapping.
 */
#include "Sound/GuiState.h"

#include "Sound/ParameterTable.h"

#include <cmath>
#include <limits>

namespace OMVELA {

namespace {

// Truncation toward zero that stays defined for every float: NaN gives 0 and
// values beyond the 32-bit range saturate.
std::int64_t truncateWide(float value)
{
    // NaN has to be caught first: it fails both limit comparisons below and would reach the
    // integer cast, which is undefined for it.
    if (std::isnan(value))
        return 0;
    // The limits are held as doubles because a double represents both exactly, while a float would
    // round 2147483647 up to 2147483648.
    constexpr double lo = static_cast<double>(std::numeric_limits<std::int32_t>::min());
    constexpr double hi = static_cast<double>(std::numeric_limits<std::int32_t>::max());
    const double v = std::trunc(static_cast<double>(value));
    if (v <= lo)
        return std::numeric_limits<std::int32_t>::min();
    if (v >= hi)
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int64_t>(v);
}

std::int32_t toInt32(float value) { return static_cast<std::int32_t>(truncateWide(value)); }

std::int16_t toInt16(float value)
{
    // Keeps the low 16 bits, so values outside the range wrap instead of saturating: 40000 is
    // 0x9C40 and becomes -25536. A float beyond the 32-bit range saturates first and then wraps,
    // so a huge positive value ends as -1.
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(truncateWide(value) & 0xFFFF));
}

// Gives a 32-bit field the same wrapped, sign-extended number that a 16-bit field would hold;
// 40000 arrives as -25536 here too.
std::int32_t toWidened16(float value) { return static_cast<std::int32_t>(toInt16(value)); }

// Compares without truncating, so a fraction such as 0.3 is true although toInt32 would make it 0.
bool toBool(float value) { return value != 0.0f; } // NaN counts as true

std::uint8_t toNoteLimit(float value)
{
    // The clamp works on the wide value, before the narrowing to 8 bits. 200 becomes 127 and -3
    // becomes 0, whereas narrowing first would turn 256 into 0 and -3 into 253.
    std::int64_t v = truncateWide(value);
    if (v < 0)
        v = 0;
    if (v > 127)
        v = 127;
    return static_cast<std::uint8_t>(v);
}

void storeEqualizer(GuiEqualizerBlock& eq, int offset, float value)
{
    // offset 0 general gain, 1 parallel topology, 2..5 key follow of bands 1..4,
    // 6..21 type, gain, frequency and Q of bands 1..4
    if (offset == 0) {
        eq.generalGain = value;
    } else if (offset == 1) {
        eq.parallel = toBool(value);
    } else if (offset >= 2 && offset <= 5) {
        eq.bands[offset - 2].keyFollow = toBool(value);
    } else if (offset >= 6 && offset <= 21) {
        // Each band takes four consecutive offsets. Offset 15 gives (15 - 6) / 4 = 2 and (15 - 6)
        // % 4 = 1, which is the gain of bands[2]. Offsets outside 0..21 match no branch and are
        // ignored.
        GuiEqualizerBlock::Band& band = eq.bands[(offset - 6) / 4];
        switch ((offset - 6) % 4) {
        case 0: band.type = value; break;
        case 1: band.gain = value; break;
        case 2: band.frequency = value; break;
        default: band.q = value; break;
        }
    }
}

} // namespace

// Reads with the same offset layout that storeEqualizer writes, so a change to one needs the same
// change in the other. Switches come back as 0 or 1.
float GuiEqualizerBlock::value(int offset) const
{
    if (offset == 0)
        return generalGain;
    if (offset == 1)
        return parallel ? 1.0f : 0.0f;
    if (offset >= 2 && offset <= 5)
        return bands[offset - 2].keyFollow ? 1.0f : 0.0f;
    // Only 6..21 may pass this point; a larger offset would index beyond the four bands.
    if (offset < 6 || offset > 21)
        return 0.0f;
    const Band& band = bands[(offset - 6) / 4];
    switch ((offset - 6) % 4) {
    case 0: return band.type;
    case 1: return band.gain;
    case 2: return band.frequency;
    default: return band.q;
    }
}

// Unpacks the lowest note from the low byte and the highest from the high byte. A byte with its
// top bit set is no MIDI note and becomes 0, for the upper limit as well: 0x7F24 gives 36..127,
// but 0xFF24 gives 36 and 0. This differs from toNoteLimit, which turns numbers above 127 into
// 127.
void GuiVoiceSettings::setNoteRange(std::uint16_t packed)
{
    const std::uint8_t low = static_cast<std::uint8_t>(packed & 0xFF);
    const std::uint8_t high = static_cast<std::uint8_t>(packed >> 8);
    lowestNote = (low & 0x80) ? 0 : low;
    highestNote = (high & 0x80) ? 0 : high;
}

void GuiState::reset()
{
    *this = GuiState{};
    // These values come after the whole-state assignment because it would overwrite them. -1 marks
    // a slot without an instrument.
    for (GuiSlotRecord& slot : slots)
        slot.instrumentType = -1;
    masterVolume = 1.0f;
}

int GuiSlotRecord::parameterPlace(int kind)
{
    // Pressure, Timbre, Noise, Pitch, Attack, then Vibrato .. Volume in kind order.
    static constexpr int place[ParamId::kInstrumentKinds] = {4, 0, 3, 1, 2, 5, 6, 7, 8};
    // A kind out of range falls back to the place of kind 0, Attack. That is place 4 here but
    // place 0 in limitPlace, so the two tables cannot be exchanged.
    return kind >= 0 && kind < ParamId::kInstrumentKinds ? place[kind] : place[0];
}

int GuiSlotRecord::limitPlace(int kind)
{
    // Attack, Pressure, Timbre, Noise, Pitch, then Vibrato .. Volume in kind order.
    static constexpr int place[ParamId::kInstrumentKinds] = {0, 1, 4, 2, 3, 5, 6, 7, 8};
    return kind >= 0 && kind < ParamId::kInstrumentKinds ? place[kind] : place[0];
}

// Maps a kind to one of eight places. Attack, kind 0, has no automation value and gives -1, as
// does a kind out of range, so callers have to test the result before indexing.
int GuiSlotRecord::automationPlace(int kind)
{
    if (kind <= 0 || kind >= ParamId::kInstrumentKinds)
        return -1;
    // The parameters' order without Attack (place 4).
    const int place = parameterPlace(kind);
    // Closes the gap Attack leaves: places 0..3 stay and 5..8 move down to 4..7. Kind 2 keeps
    // place 3, while kind 5 goes from place 5 to 4.
    return place > 4 ? place - 1 : place;
}

void GuiSlotRecord::setAutomationValue(int kind, float value)
{
    // Writes for Attack or an unknown kind are dropped, and automationValue answers 0 for the same
    // kinds.
    if (const int place = automationPlace(kind); place >= 0)
        automationValues[place] = value;
}

float GuiSlotRecord::automationValue(int kind) const
{
    const int place = automationPlace(kind);
    return place >= 0 ? automationValues[place] : 0.0f;
}

GuiStoreAction storeGuiParameter(GuiState& s, int id, float value)
{
    using ParamId::Range;
    const ParamId::Descriptor& d = ParamId::describe(id);
    // Such an id stores nothing at all; the caller is only told to refresh. This differs from
    // StoredAndRefreshAll below, where the field is written first.
    if (d.refreshesEditor)
        return GuiStoreAction::RefreshAll;

    const int slot = d.slot;  // 0..3 for the per-slot ranges
    const int index = d.index; // kind, field or offset within the range
    switch (d.range) {
    case Range::InstrumentKind: s.slots[slot].parameter(index) = value; break;
    case Range::MasterVolume: s.masterVolume = value; break;
    case Range::Room: {
        // Room ids act on the slot selected at this moment, not on one named by the id.
        // currentSlot can hold any integer, so without this check a write could land outside the
        // slots; with a selection of -1 or 7 the value is dropped.
        const int current = s.currentSlot;
        if (current < 0 || current > 3)
            return GuiStoreAction::None;
        GuiSlotRecord& r = s.slots[current];
        if (index == 0)
            r.roomSize = value;
        else if (index == 1)
            r.roomColour = value;
        else
            r.roomSwitch = toBool(value);
        break;
    }
    case Range::Position: {
        // Pan of instance j of every slot, then depth of instance j: 8 ids per instance.
        const int n = id - d.first;
        // For n = 13, j is 1 and 13 % 8 is 5, so the value is the depth of instance 1. Remainders
        // 0..3 are pans and 4..7 depths, one for each slot.
        const int j = n / 8;
        if (n % 8 < 4)
            s.slots[slot].horizontal[j] = static_cast<double>(value);
        else
            s.slots[slot].depth[j] = static_cast<double>(value);
        break;
    }
    case Range::TransitionTime: s.slots[slot].transitionTime = value; break;
    case Range::ReleaseTime: s.slots[slot].releaseTime = value; break;
    case Range::Humanization: s.slots[slot].humanization = value; break;
    case Range::PitchBendQuality: s.slots[slot].pitchBendQuality = toBool(value); break;
    case Range::Squeals: s.slots[slot].squeals = toBool(value); break;
    case Range::LowExpressivity: s.slots[slot].lowExpressivity = value; break;
    case Range::HighExpressivity: s.slots[slot].highExpressivity = value; break;
    case Range::AutoSlide: s.slots[slot].autoSlide = toBool(value); break;
    case Range::EffectInstances: s.slots[slot].effectInstances = toInt32(value); break;
    case Range::MuteKind: s.slots[slot].muteKind = toInt32(value); break;
    case Range::Material: s.slots[slot].material = toInt32(value); break;
    case Range::MasterEqType: s.masterEqType = toInt32(value); break;
    case Range::AttackEnvelope: s.slots[slot].attackEnvelope = toInt32(value); break;
    case Range::ControllerValue: s.slots[slot].controllerValue(index) = value; break;
    case Range::ControllerKind: s.controllerKind = toInt32(value); break;
    case Range::AutomationValue: s.slots[slot].setAutomationValue(index, value); break;
    case Range::AutomationField: {
        // index = 9 x field + kind
        GuiAutomation& au = s.slots[slot].automation[index % ParamId::kInstrumentKinds];
        // Index 21 is field 21 / 9 = 2 of kind 21 % 9 = 3, the delay time. Kinds vary fastest, so
        // the nine switches come first, then the nine amplitudes, and so on.
        switch (index / ParamId::kInstrumentKinds) {
        case 0: au.on = toBool(value); break;
        case 1: au.amplitude = value; break;
        case 2: au.delayTime = value; break;
        case 3: au.speedTime = value; break;
        case 4: au.loop = toBool(value); break;
        default: au.sync = toBool(value); break;
        }
        break;
    }
    // Nothing is stored for this range; the action passes the work to the caller, and
    // readGuiParameter answers 0 for it.
    case Range::SlotPlayingTime: return GuiStoreAction::SlotPlayingTime;
    case Range::MidiLow: s.slots[slot].midiLimit(index).lowest = value; break;
    case Range::MidiHigh: s.slots[slot].midiLimit(index).highest = value; break;
    case Range::SlotType: s.slots[slot].instrumentType = toInt32(value); break;
    case Range::ProgramCache: s.programFlag = toBool(value); break;
    case Range::ChordChannel: s.chordChannel = toInt32(value); break;
    case Range::LiveMidiSetting:
        switch (index) {
        case 0: s.keyboardChannel = toInt32(value); break;
        case 1: s.liveMidiSetting3 = toInt32(value); break;
        case 2: s.liveMidiSwitch = toBool(value); break;
        case 3: s.liveMidiSetting5 = toInt32(value); break;
        default: s.liveMidiSetting6 = toInt32(value); break;
        }
        break;
    // The harmony fields use the wrapping 16-bit conversions, unlike the saturating toInt32 of
    // most other integers, so 32768 is kept as -32768.
    case Range::HarmonySpacing: s.harmony.spacing = toInt16(value); break;
    case Range::PropagateAccidentals: s.harmony.propagateAccidentals = toBool(value); break;
    case Range::SplitNote: s.harmony.splitNote = toInt32(value); break;
    case Range::ExpertMode: s.expertMode = toBool(value); break;
    case Range::VoiceAlgorithm: s.harmony.voices[slot].algorithm = toInt16(value); break;
    case Range::VoiceZone: s.harmony.voices[slot].zone = toWidened16(value); break;
    case Range::VoiceChannel: s.harmony.voices[slot].channel = toWidened16(value); break;
    case Range::VoiceOctave: s.harmony.voices[slot].octave = toInt16(value); break;
    case Range::VoiceParameter: s.harmony.voices[slot].parameter = toInt16(value); break;
    // The two limits are clamped one by one and not compared with each other, so the lowest note
    // may end up above the highest.
    case Range::VoiceHighest: s.harmony.voices[slot].highestNote = toNoteLimit(value); break;
    case Range::VoiceLowest: s.harmony.voices[slot].lowestNote = toNoteLimit(value); break;
    case Range::BreathValue:
        // The value is stored before the action is returned, so a caller acting on ChangeMessage
        // already finds it in the state.
        s.breathValue = toInt32(value);
        return GuiStoreAction::ChangeMessage;
    case Range::FurtherValue:
        s.monitorValue = toInt32(value);
        return GuiStoreAction::ChangeMessage;
    case Range::SlotMaterialSetting:
        // Index 1 has no field in the state: writing it changes nothing and reading it gives 0.
        if (index == 0)
            s.materialPole = value;
        else if (index == 2)
            s.materialCoefficient = value;
        break;
    // The state holds a single slotEqualizer rather than one per slot, so each write replaces the
    // previous value at that offset, whichever slot it was meant for.
    case Range::SlotEqualizer: storeEqualizer(s.slotEqualizer, index, value); break;
    case Range::SlotMaterialGain: s.materialGain = value; break;
    case Range::MasterEqualizer: storeEqualizer(s.masterEqualizer, index, value); break;
    // Stored without a range check, so code that indexes slots with currentSlot has to test for
    // 0..3 first, as the Room cases do.
    case Range::CurrentSlot: s.currentSlot = toInt32(value); break;
    case Range::RiffLoopLength:
        s.riffLoopLength = toInt32(value);
        return GuiStoreAction::StoredAndRefreshAll;
    case Range::RiffTempo:
        s.riffTempo = toInt32(value);
        return GuiStoreAction::StoredAndRefreshAll;
    case Range::RiffTune: s.riffTune = toInt32(value); break;
    case Range::FirstWheel: s.firstWheel = value; break;
    // Scales 0..127 to 0..1, so 64 is kept as about 0.504. Reading returns the scaled number;
    // storing that again would scale it twice. FirstWheel is kept as it arrives.
    case Range::SecondWheel: s.secondWheel = value * (1.0f / 127.0f); break;
    case Range::RiffPlaying: s.riffPlaying = toBool(value); break;
    case Range::PlayerLoop: s.playerLoop = toBool(value); break;
    case Range::SlotMute: s.slots[slot].mute = toBool(value); break;
    case Range::PlayerTempoMode: s.playerTempoMode = toInt32(value); break;
    case Range::RiffSetting: s.riffSetting = toInt32(value); break;
    case Range::RiffSwitch: s.riffSwitches[index] = toBool(value); break;
    default:
        // Not mirrored: controller set-up, note activity, expert values and
        // tables, the material write, the master equaliser's refresh.
        break;
    }
    return GuiStoreAction::None;
}

namespace {

// The counterpart of toBool. A switch stored as 0.3 reads back as 1, not 0.3.
float flag(bool b) { return b ? 1.0f : 0.0f; }

} // namespace

float readGuiParameter(const GuiState& s, int id)
{
    using ParamId::Range;
    const ParamId::Descriptor& d = ParamId::describe(id);
    // Ids that refresh the editor are never stored by storeGuiParameter, so they read as 0.
    // Automation values are let through because the record can also be filled directly with
    // setAutomationValue.
    if (d.refreshesEditor && d.range != Range::AutomationValue)
        return 0.0f;
    const int slot = d.slot;
    const int index = d.index;
    // A lambda delays the indexing until a per-slot case asks for it. A plain reference would
    // index slots for every range, even where the descriptor's slot need not be a valid one.
    const auto record = [&s, slot]() -> const GuiSlotRecord& { return s.slots[slot]; };
    switch (d.range) {
    case Range::InstrumentKind: return record().parameter(index);
    case Range::MasterVolume: return s.masterVolume;
    case Range::Room: {
        const int current = s.currentSlot;
        // Without a valid selection there is no record to read, and 0 stands for that; a caller
        // cannot tell it from a stored 0.
        if (current < 0 || current > 3)
            return 0.0f;
        const GuiSlotRecord& r = s.slots[current];
        return index == 0 ? r.roomSize : index == 1 ? r.roomColour : flag(r.roomSwitch);
    }
    case Range::Position: {
        const int n = id - d.first;
        const int j = n / 8;
        // Uses the same split of n as the store. The positions are kept as doubles but come from
        // floats, so narrowing a stored value returns exactly what was written.
        return static_cast<float>(n % 8 < 4 ? record().horizontal[j] : record().depth[j]);
    }
    case Range::TransitionTime: return record().transitionTime;
    case Range::ReleaseTime: return record().releaseTime;
    case Range::Humanization: return record().humanization;
    case Range::PitchBendQuality: return flag(record().pitchBendQuality);
    case Range::Squeals: return flag(record().squeals);
    case Range::LowExpressivity: return record().lowExpressivity;
    case Range::HighExpressivity: return record().highExpressivity;
    case Range::AutoSlide: return flag(record().autoSlide);
    // Integer fields return the truncated value, so 2.9 reads back as 2. A float holds integers
    // exactly only up to 16777216; beyond that the result may be rounded.
    case Range::EffectInstances: return static_cast<float>(record().effectInstances);
    case Range::MuteKind: return static_cast<float>(record().muteKind);
    case Range::Material: return static_cast<float>(record().material);
    case Range::MasterEqType: return static_cast<float>(s.masterEqType);
    case Range::AttackEnvelope: return static_cast<float>(record().attackEnvelope);
    case Range::ControllerValue: return record().controllerValue(index);
    case Range::ControllerKind: return static_cast<float>(s.controllerKind);
    case Range::AutomationValue: return record().automationValue(index);
    case Range::AutomationField: {
        const GuiAutomation& au = record().automation[index % ParamId::kInstrumentKinds];
        // The field numbers must match those in storeGuiParameter. The default takes sync, the
        // last of the six fields.
        switch (index / ParamId::kInstrumentKinds) {
        case 0: return flag(au.on);
        case 1: return au.amplitude;
        case 2: return au.delayTime;
        case 3: return au.speedTime;
        case 4: return flag(au.loop);
        default: return flag(au.sync);
        }
    }
    case Range::MidiLow: return record().midiLimit(index).lowest;
    case Range::MidiHigh: return record().midiLimit(index).highest;
    case Range::SlotType: return static_cast<float>(record().instrumentType);
    case Range::ProgramCache: return flag(s.programFlag);
    case Range::ChordChannel: return static_cast<float>(s.chordChannel);
    case Range::LiveMidiSetting:
        switch (index) {
        case 0: return static_cast<float>(s.keyboardChannel);
        case 1: return static_cast<float>(s.liveMidiSetting3);
        case 2: return flag(s.liveMidiSwitch);
        case 3: return static_cast<float>(s.liveMidiSetting5);
        default: return static_cast<float>(s.liveMidiSetting6);
        }
    case Range::HarmonySpacing: return static_cast<float>(s.harmony.spacing);
    case Range::PropagateAccidentals: return flag(s.harmony.propagateAccidentals);
    case Range::SplitNote: return static_cast<float>(s.harmony.splitNote);
    case Range::ExpertMode: return flag(s.expertMode);
    case Range::VoiceAlgorithm: return static_cast<float>(s.harmony.voices[slot].algorithm);
    case Range::VoiceZone: return static_cast<float>(s.harmony.voices[slot].zone);
    case Range::VoiceChannel: return static_cast<float>(s.harmony.voices[slot].channel);
    case Range::VoiceOctave: return static_cast<float>(s.harmony.voices[slot].octave);
    case Range::VoiceParameter: return static_cast<float>(s.harmony.voices[slot].parameter);
    case Range::VoiceHighest: return static_cast<float>(s.harmony.voices[slot].highestNote);
    case Range::VoiceLowest: return static_cast<float>(s.harmony.voices[slot].lowestNote);
    case Range::BreathValue: return static_cast<float>(s.breathValue);
    case Range::FurtherValue: return static_cast<float>(s.monitorValue);
    case Range::SlotMaterialSetting: return index == 0 ? s.materialPole : index == 2 ? s.materialCoefficient : 0.0f;
    case Range::SlotEqualizer: return s.slotEqualizer.value(index);
    case Range::SlotMaterialGain: return s.materialGain;
    case Range::MasterEqualizer: return s.masterEqualizer.value(index);
    case Range::CurrentSlot: return static_cast<float>(s.currentSlot);
    case Range::RiffLoopLength: return static_cast<float>(s.riffLoopLength);
    case Range::RiffTempo: return static_cast<float>(s.riffTempo);
    case Range::RiffTune: return static_cast<float>(s.riffTune);
    case Range::FirstWheel: return s.firstWheel;
    case Range::SecondWheel: return s.secondWheel;
    case Range::RiffPlaying: return flag(s.riffPlaying);
    case Range::PlayerLoop: return flag(s.playerLoop);
    case Range::SlotMute: return flag(record().mute);
    case Range::PlayerTempoMode: return static_cast<float>(s.playerTempoMode);
    case Range::RiffSetting: return static_cast<float>(s.riffSetting);
    case Range::RiffSwitch: return flag(s.riffSwitches[index]);
    // Ranges without a field in the state end here, so 0 can mean that nothing is mirrored as well
    // as a stored zero.
    default: return 0.0f;
    }
}

} // namespace OMVELA
