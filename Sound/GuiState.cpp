#include "Sound/GuiState.h"

#include <cmath>
#include <limits>

namespace OMVELA {

namespace {

// Truncation toward zero that stays defined for every float: NaN gives 0 and
// values beyond the 32-bit range saturate.
std::int64_t truncateWide(float value)
{
    if (std::isnan(value))
        return 0;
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
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(truncateWide(value) & 0xFFFF));
}

std::int32_t toWidened16(float value) { return static_cast<std::int32_t>(toInt16(value)); }

bool toBool(float value) { return value != 0.0f; } // NaN counts as true

std::uint8_t toNoteLimit(float value)
{
    std::int64_t v = truncateWide(value);
    if (v < 0)
        v = 0;
    if (v > 127)
        v = 127;
    return static_cast<std::uint8_t>(v);
}

bool in(int id, int first, int last) { return id >= first && id <= last; }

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
        GuiEqualizerBlock::Band& band = eq.bands[(offset - 6) / 4];
        switch ((offset - 6) % 4) {
        case 0: band.type = value; break;
        case 1: band.gain = value; break;
        case 2: band.frequency = value; break;
        default: band.q = value; break;
        }
    }
}

bool isRefreshAllId(int id)
{
    if (id == 37 || id == 105 || id == 110 || id == 551 || id == 556 || id == 619 || id == 649
        || id == 684 || id == 689 || id == 698 || id == 699 || id == 716)
        return true;
    return in(id, 168, 170) || in(id, 172, 175) || in(id, 504, 511) || in(id, 621, 625)
        || in(id, 700, 714);
}

} // namespace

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
    for (GuiSlotRecord& slot : slots)
        slot.instrumentType = -1;
    masterVolume = 1.0f;
}

GuiStoreAction storeGuiParameter(GuiState& s, int id, float value)
{
    if (isRefreshAllId(id))
        return GuiStoreAction::RefreshAll;

    if (in(id, 0, 35)) {
        s.slots[id % 4].parameters[id / 4] = value;
    } else if (id == 36) {
        s.masterVolume = value;
    } else if (in(id, 38, 40)) {
        const int slot = s.currentSlot;
        if (slot < 0 || slot > 3)
            return GuiStoreAction::None;
        GuiSlotRecord& r = s.slots[slot];
        if (id == 38)
            r.roomValue38 = value;
        else if (id == 39)
            r.roomValue39 = value;
        else
            r.roomSwitch = toBool(value);
    } else if (in(id, 41, 72)) {
        const int n = id - 41;
        const int j = n / 8;
        const int r = n % 8;
        if (r < 4)
            s.slots[r].horizontal[j] = static_cast<double>(value);
        else
            s.slots[r - 4].depth[j] = static_cast<double>(value);
    } else if (in(id, 73, 76)) {
        s.slots[id - 73].transitionTime = value;
    } else if (in(id, 77, 80)) {
        s.slots[id - 77].releaseTime = value;
    } else if (in(id, 81, 84)) {
        s.slots[id - 81].humanization = value;
    } else if (in(id, 85, 88)) {
        s.slots[id - 85].pitchBendQuality = toBool(value);
    } else if (in(id, 89, 92)) {
        s.slots[id - 89].squeals = toBool(value);
    } else if (in(id, 93, 96)) {
        s.slots[id - 93].lowExpressivity = value;
    } else if (in(id, 97, 100)) {
        s.slots[id - 97].highExpressivity = value;
    } else if (in(id, 101, 104)) {
        s.slots[id - 101].autoSlide = toBool(value);
    } else if (in(id, 106, 109)) {
        s.slots[id - 106].effectInstances = toInt32(value);
    } else if (in(id, 111, 114)) {
        s.slots[id - 111].muteKind = toInt32(value);
    } else if (in(id, 115, 118)) {
        s.slots[id - 115].material = toInt32(value);
    } else if (id == 119) {
        s.masterEqType = toInt32(value);
    } else if (in(id, 120, 123)) {
        s.slots[id - 120].attackEnvelope = toInt32(value);
    } else if (in(id, 124, 159)) {
        const int n = id - 124;
        s.slots[n % 4].controllerValues[n / 4] = value;
    } else if (in(id, 160, 167)) {
        return GuiStoreAction::None;
    } else if (id == 171) {
        s.controllerKind = toInt32(value);
    } else if (in(id, 176, 207)) {
        const int n = id - 172;
        s.slots[n % 4].automationValues[n / 4] = value;
    } else if (in(id, 208, 423)) {
        const int a = (id - 208) / 36;
        const int n = id - 208 - 36 * a;
        GuiAutomation& au = s.slots[n % 4].automation[n / 4];
        switch (a) {
        case 0: au.on = toBool(value); break;
        case 1: au.amplitude = value; break;
        case 2: au.delayTime = value; break;
        case 3: au.speedTime = value; break;
        case 4: au.loop = toBool(value); break;
        default: au.sync = toBool(value); break;
        }
    } else if (in(id, 424, 427)) {
        return GuiStoreAction::SlotPlayingTime;
    } else if (in(id, 428, 463)) {
        const int n = id - 428;
        s.slots[n % 4].midiLow[n / 4] = value;
    } else if (in(id, 464, 499)) {
        const int n = id - 464;
        s.slots[n % 4].midiHigh[n / 4] = value;
    } else if (in(id, 500, 503)) {
        s.slots[id - 500].instrumentType = toInt32(value);
    } else if (id == 512) {
        s.programFlag = toBool(value);
    } else if (id == 513) {
        s.chordChannel = toInt32(value);
    } else if (id == 514) {
        s.value514 = toInt32(value);
    } else if (id == 515) {
        s.value515 = toInt32(value);
    } else if (id == 516) {
        s.value516 = toBool(value);
    } else if (id == 517) {
        s.value517 = toInt32(value);
    } else if (id == 518) {
        s.value518 = toInt32(value);
    } else if (id == 519) {
        s.harmony.spacing = toInt16(value);
    } else if (id == 520) {
        s.harmony.propagateAccidentals = toBool(value);
    } else if (id == 521) {
        s.harmony.splitNote = toInt32(value);
    } else if (id == 522) {
        s.expertMode = toBool(value);
    } else if (in(id, 523, 526)) {
        s.harmony.voices[id - 523].algorithm = toInt16(value);
    } else if (in(id, 527, 530)) {
        s.harmony.voices[id - 527].zone = toWidened16(value);
    } else if (in(id, 531, 534)) {
        s.harmony.voices[id - 531].channel = toWidened16(value);
    } else if (in(id, 535, 538)) {
        s.harmony.voices[id - 535].octave = toInt16(value);
    } else if (in(id, 539, 542)) {
        s.harmony.voices[id - 539].parameter = toInt16(value);
    } else if (in(id, 543, 546)) {
        s.harmony.voices[id - 543].highestNote = toNoteLimit(value);
    } else if (in(id, 547, 550)) {
        s.harmony.voices[id - 547].lowestNote = toNoteLimit(value);
    } else if (id == 557) {
        s.breathValue = toInt32(value);
        return GuiStoreAction::ChangeMessage;
    } else if (id == 558) {
        s.value558 = toInt32(value);
        return GuiStoreAction::ChangeMessage;
    } else if (id == 618) {
        s.value618 = value;
    } else if (id == 620) {
        s.value620 = value;
    } else if (in(id, 626, 647)) {
        storeEqualizer(s.slotEqualizer, id - 626, value);
    } else if (id == 648) {
        s.value648 = value;
    } else if (in(id, 650, 671)) {
        storeEqualizer(s.masterEqualizer, id - 650, value);
    } else if (id == 685) {
        s.currentSlot = toInt32(value);
    } else if (id == 686) {
        s.riffLoopLength = toInt32(value);
        return GuiStoreAction::StoredAndRefreshAll;
    } else if (id == 687) {
        s.riffTempo = toInt32(value);
        return GuiStoreAction::StoredAndRefreshAll;
    } else if (id == 688) {
        s.riffTune = toInt32(value);
    } else if (id == 690) {
        s.firstWheel = value;
    } else if (id == 691) {
        s.secondWheel = value * (1.0f / 127.0f);
    } else if (id == 692) {
        s.riffPlaying = toBool(value);
    } else if (id == 693) {
        s.playerLoop = toBool(value);
    } else if (in(id, 694, 697)) {
        s.slots[id - 694].mute = toBool(value);
    } else if (id == 715) {
        s.playerTempoMode = toInt32(value);
    } else if (id == 717) {
        s.value717 = toInt32(value);
    } else if (in(id, 718, 721)) {
        s.riffSwitches[id - 718] = toBool(value);
    }
    // Every remaining id (552..555, 559..617, 672..683) is not mirrored.
    return GuiStoreAction::None;
}

} // namespace OMVELA
