/*
 * Builds, while compiling, a lookup table that gives each parameter id its range, owner, slot,
 * index, name and limits, and answers queries from it. The hand-written rows of kRanges describe
 * whole blocks of ids, and small Entry arrays refine single names and limits inside a block.
 * makeTable spreads both over one Descriptor per id, then marks the ids that refresh the editor.
 * The query functions at the end only read the finished constant table, so no set-up call is
 * needed and nothing changes at run time. Static assertions stop the build when rows overlap or
 * leave the id space.
 */
#include "Sound/ParameterTable.h"

#include <array>
#include <iterator>

namespace OMVELA::ParamId {

namespace {

// How the ids of a range map to slots.
enum class Slots : std::uint8_t {
    None,    // a value of no slot
    // Slots vary fastest in such a range: four neighbouring ids hold the same setting for slots
    // 0..3, and the next four hold the next setting.
    PerSlot, // slot (id - first) % 4, index (id - first) / 4
    Current, // the kit's current slot, index id - first
};

// Name and limits of one entry of a range (by descriptor index); a null name
// keeps the range's, equal limits keep the range's.
struct Entry {
    const char* name;
    float minimum;
    float maximum;
};

// One row describes a block of ids, with first and last both inside it. Rows that need no
// refinement leave entries null and entryCount 0, which makes makeTable skip the lookup.
struct RangeSpec {
    Range range;
    int first;
    int last;
    Owner owner;
    Slots slots;
    const char* name;
    float minimum;
    float maximum;
    const Entry* entries = nullptr; // by descriptor index
    // May be smaller than the number of indices in the range. Those past the end keep the row's
    // name and limits: ExpertTable has 31 entries for 40 ids, so 590..598 stay unnamed with limits
    // 0..1.
    int entryCount = 0;
};

// Takes the array by reference so that its length is deduced by the compiler. The counts in
// kRanges therefore follow when an entry is added, and a plain pointer does not compile.
template <std::size_t N>
constexpr int countOf(const Entry (&)[N])
{
    return static_cast<int>(N);
}

// The nine instrument parameter kinds, by kind.
constexpr Entry kKinds[] = {
    {"Attack", 0.0f, 1.0f}, {"Pressure", 0.0f, 1.0f}, {"Pitch", 0.0f, 1.0f},
    {"Timbre", 0.0f, 1.0f}, {"Noise", 0.0f, 1.0f}, {"Vibrato", 0.0f, 1.0f},
    {"Vibrato Frequency", 0.0f, 1.0f}, {"Mute Position", 0.0f, 1.0f}, {"Volume", 0.0f, 1.0f},
};
// Must stay in the order of Kind, because the position here is the descriptor index and all four
// slots share an entry. Id 437 is 9 past 428, which gives slot 1 and index 2, so it is named after
// Pitch.
constexpr Entry kMidiLows[] = {
    {"Attack Minimum MIDI Limit", 0.0f, 1.0f}, {"Pressure Minimum MIDI Limit", 0.0f, 1.0f},
    {"Pitch Minimum MIDI Limit", 0.0f, 1.0f}, {"Timbre Minimum MIDI Limit", 0.0f, 1.0f},
    {"Noise Minimum MIDI Limit", 0.0f, 1.0f}, {"Vibrato Minimum MIDI Limit", 0.0f, 1.0f},
    {"Vibrato Frequency Minimum MIDI Limit", 0.0f, 1.0f}, {"Mute Position Minimum MIDI Limit", 0.0f, 1.0f},
    {"Volume Minimum MIDI Limit", 0.0f, 1.0f},
};
// Same order by kind as the lower limits, counted from 464. The last id, 499, is 35 past the
// start: slot 3, index 8, the Volume entry.
constexpr Entry kMidiHighs[] = {
    {"Attack Maximum MIDI Limit", 0.0f, 1.0f}, {"Pressure Maximum MIDI Limit", 0.0f, 1.0f},
    {"Pitch Maximum MIDI Limit", 0.0f, 1.0f}, {"Timbre Maximum MIDI Limit", 0.0f, 1.0f},
    {"Noise Maximum MIDI Limit", 0.0f, 1.0f}, {"Vibrato Maximum MIDI Limit", 0.0f, 1.0f},
    {"Vibrato Frequency Maximum MIDI Limit", 0.0f, 1.0f}, {"Mute Position Maximum MIDI Limit", 0.0f, 1.0f},
    {"Volume Maximum MIDI Limit", 0.0f, 1.0f},
};

// Expert values 559..598 (from 559): the lip-valve voices' labels and the
// range a value 0..1 spans in the per-note table.
constexpr Entry kExpertTables[] = {
    {nullptr, 0, 0},                                           // 559
    {nullptr, 0, 0},                                           // 560: the current note, read only
    {"Pressure (Note, Pressure, Noise)", 0.0f, 120000.0f},     // 561
    {"Noise (Note, Pressure, Noise)", 0.0f, 55.0f},            // 562
    {"Decay (Timbre)", -0.2f, 0.6f},                           // 563
    {"Pitch Offset (Note, Pressure, Timbre)", 1.0f, 127.0f},   // 564
    {nullptr, 0, 0},                                           // 565: the attack kind, not scaled
    {"Pressure Time", 100.0f, 10000.0f},                       // 566
    {"Pressure Decay", 100.0f, 10000.0f},                      // 567
    {"Pressure Start", 8000.0f, 150000.0f},                    // 568
    {"Pressure Over", 0.0f, 4.0f},                             // 569
    {"Damping Time", 100.0f, 10000.0f},                        // 570
    {"Damping Decay", 100.0f, 10000.0f},                       // 571
    {"Damping Start", 0.0f, 3.0f},                             // 572
    {"Damping Over", 0.0f, 1.0f},                              // 573
    {"Noise Time", 100.0f, 10000.0f},                          // 574
    {"Noise Decay", 100.0f, 10000.0f},                         // 575
    {"Noise Start", 0.0f, 1000.0f},                            // 576
    {"Noise Over", 0.0f, 1.0f},                                // 577
    {"Lips Force Time", 10.0f, 10000.0f},                      // 578
    {"Lips Force Start", 0.0f, 10.0f},                         // 579
    {"Lips Force Target (Note, Pressure)", 0.0f, 30.0f},       // 580
    {"Lips Force Frequency", 0.0f, 1.0f},                      // 581
    {nullptr, 0, 0},                                           // 582: release
    {"Short Interpolation", 100.0f, 10000.0f},                 // 583
    {"Long Interpolation", 100.0f, 10000.0f},                  // 584
    {nullptr, 0, 0},                                           // 585
    {"Vib. Amplitude", 0.0f, 0.5f},                            // 586
    {"Vib. Noise Amplitude", 0.0f, 1.0f},                      // 587
    {"Vib. Decay Amplitude", 0.0f, 1.0f},                      // 588
    {"Vib. Freq", 0.1f, 20.0f},                                // 589
};
// The fifteen empty entries hold places, so that 614 finds its name at index 614 - 599 = 15.
// Removing one would shift the names that follow to the wrong ids. Id 616 has index 17, past the
// end, and keeps the row's values.
constexpr Entry kExpertValues[] = {
    {nullptr, 0, 0}, {nullptr, 0, 0}, {nullptr, 0, 0}, {nullptr, 0, 0}, {nullptr, 0, 0}, // 599..603
    {nullptr, 0, 0}, {nullptr, 0, 0}, {nullptr, 0, 0}, {nullptr, 0, 0}, {nullptr, 0, 0}, // 604..608
    {nullptr, 0, 0}, {nullptr, 0, 0}, {nullptr, 0, 0}, {nullptr, 0, 0}, {nullptr, 0, 0}, // 609..613
    {"Pitch Bend Kind", 0.0f, 1.0f},                                                      // 614
    {"Damping Offset", 0.0f, 1.0f},                                                       // 615
};
// 673..683; the maximum of 676 and 680 depends on the note (127 below note 70
// but for notes 49 and 62), the model answers it.
constexpr Entry kExpertBends[] = {
    {"Advanced Mute Choice", 0.0f, 1.0f}, // 673
    {nullptr, 0, 0},                      // 674
    {"High Bend1 Kind", 0.0f, 1.0f},      // 675
    {"High Bend1 Max", 64.0f, 127.0f},    // 676
    {"Low Bend1 Kind", 0.0f, 1.0f},       // 677
    {"Low Bend1 Min", 1.0f, 64.0f},       // 678
    {"High Bend2 Kind", 0.0f, 1.0f},      // 679
    {"High Bend2 Max", 64.0f, 127.0f},    // 680
    {"Low Bend2 Kind", 0.0f, 1.0f},       // 681
    {"Low Bend2 Min", 1.0f, 64.0f},       // 682
    {"Fine Tune (Note)", 0.0f, 1.0f},     // 683
};
// Covers 618..621 in order. The null entries keep 619 and 621 in place, with the row's empty name
// and limits 0..1, so that "Coeff" lands on 620.
constexpr Entry kMaterialSettings[] = {{"Pole", 0.0f, 1.0f}, {nullptr, 0, 0}, {"Coeff", 0.0f, 1.0f}, {nullptr, 0, 0}};
// One equaliser: general gain, parallel topology, key follow of bands 1..4,
// then type, gain, frequency and Q of bands 1..4.
constexpr Entry kEqualizer[] = {
    {"General Gain", 0, 0}, {nullptr, 0, 0}, {nullptr, 0, 0}, {nullptr, 0, 0}, {nullptr, 0, 0}, {nullptr, 0, 0},
    {"Filter 1 Type", 0, 0}, {"Filter 1 Gain", 0, 0}, {"Filter 1 Freq", 0, 0}, {"Filter 1 Q", 0, 0},
    {"Filter 2 Type", 0, 0}, {"Filter 2 Gain", 0, 0}, {"Filter 2 Freq", 0, 0}, {"Filter 2 Q", 0, 0},
    {"Filter 3 Type", 0, 0}, {"Filter 3 Gain", 0, 0}, {"Filter 3 Freq", 0, 0}, {"Filter 3 Q", 0, 0},
    {"Filter 4 Type", 0, 0}, {"Filter 4 Gain", 0, 0}, {"Filter 4 Freq", 0, 0}, {"Filter 4 Q", 0, 0},
};
// This array serves both the slot equaliser (626..647) and the master equaliser (650..671), each
// 22 ids long. A dropped entry would move the later names down by one id in both, so the length is
// checked here.
static_assert(countOf(kEqualizer) == kEqualizerLength);

// The id space, range by range in id order. Ids between ranges are unused,
// or only make the editor read everything again (kRefreshIds).
constexpr RangeSpec kRanges[] = {
    {Range::InstrumentKind, 0, 35, Owner::Instrument, Slots::PerSlot, "", 0.0f, 1.0f, kKinds, countOf(kKinds)},
    {Range::MasterVolume, 36, 36, Owner::Kit, Slots::None, "Master Volume", 0.0f, 1.0f},
    {Range::Room, 38, 40, Owner::Effects, Slots::Current, "Room", 0.0f, 1.0f},
    {Range::Position, 41, 72, Owner::Effects, Slots::PerSlot, "Position", 0.0f, 1.0f},
    {Range::TransitionTime, 73, 76, Owner::Instrument, Slots::PerSlot, "Transition Time", 0.0f, 1.0f},
    {Range::ReleaseTime, 77, 80, Owner::Instrument, Slots::PerSlot, "Release Time", 0.0f, 1.0f},
    {Range::Humanization, 81, 84, Owner::Slot, Slots::PerSlot, "Humanization", 0.0f, 1.0f},
    {Range::PitchBendQuality, 85, 88, Owner::Instrument, Slots::PerSlot, "Pitch Bend Quality", 0.0f, 1.0f},
    {Range::Squeals, 89, 92, Owner::Instrument, Slots::PerSlot, "Squeals", 0.0f, 1.0f},
    {Range::LowExpressivity, 93, 96, Owner::Instrument, Slots::PerSlot, "Low Expressivity", 0.0f, 1.0f},
    {Range::HighExpressivity, 97, 100, Owner::Instrument, Slots::PerSlot, "High Expressivity", 0.0f, 1.0f},
    {Range::AutoSlide, 101, 104, Owner::Slot, Slots::PerSlot, "Auto Slide", 0.0f, 1.0f},
    {Range::EffectInstances, 106, 109, Owner::Effects, Slots::PerSlot, "Chorus Number", 1.0f, 4.0f},
    {Range::MuteKind, 111, 114, Owner::Instrument, Slots::PerSlot, "Mute", 0.0f, 0.0f},
    {Range::Material, 115, 118, Owner::Instrument, Slots::PerSlot, "Material", 0.0f, 0.0f},
    {Range::MasterEqType, 119, 119, Owner::Kit, Slots::None, "Master Material", 0.0f, 0.0f},
    {Range::AttackEnvelope, 120, 123, Owner::Instrument, Slots::PerSlot, "Attack Envelope", 0.0f, 0.0f},
    {Range::ControllerValue, 124, 159, Owner::Instrument, Slots::PerSlot, "Controller", 0.0f, 1.0f},
    {Range::ControllerSetting, 160, 170, Owner::Instrument, Slots::Current, "Controller Setting", 0.0f, 0.0f},
    {Range::ControllerKind, 171, 171, Owner::Mode, Slots::None, "Controller Kind", 0.0f, 2.0f},
    {Range::AutomationValue, 172, 207, Owner::Slot, Slots::PerSlot, "Automation Value", 0.0f, 1.0f},
    {Range::AutomationField, 208, 423, Owner::Automation, Slots::PerSlot, "", 0.0f, 1.0f},
    {Range::SlotPlayingTime, 424, 427, Owner::Slot, Slots::PerSlot, "Playing Time", 0.0f, 0.0f},
    {Range::MidiLow, 428, 463, Owner::Instrument, Slots::PerSlot, "MIDI Low", 0.0f, 1.0f, kMidiLows, countOf(kMidiLows)},
    {Range::MidiHigh, 464, 499, Owner::Instrument, Slots::PerSlot, "MIDI High", 0.0f, 1.0f, kMidiHighs,
     countOf(kMidiHighs)},
    {Range::SlotType, 500, 503, Owner::Slot, Slots::PerSlot, "Instrument", -1.0f, 6.0f},
    {Range::MidiMapper, 504, 510, Owner::Mode, Slots::None, "MIDI Mapper", 0.0f, 0.0f},
    {Range::ProgramCache, 512, 512, Owner::Processor, Slots::None, "Program", 0.0f, 0.0f},
    {Range::ChordChannel, 513, 513, Owner::Mode, Slots::None, "Chord Channel", 0.0f, 16.0f},
    {Range::LiveMidiSetting, 514, 518, Owner::Mode, Slots::None, "Live MIDI", 0.0f, 0.0f},
    {Range::HarmonySpacing, 519, 519, Owner::Harmoniser, Slots::None, "Harmony Spacing", 0.0f, 0.0f},
    {Range::PropagateAccidentals, 520, 520, Owner::Harmoniser, Slots::None, "Propagate Accidentals", 0.0f, 1.0f},
    {Range::SplitNote, 521, 521, Owner::Harmoniser, Slots::None, "Split Note", 0.0f, 127.0f},
    {Range::ExpertMode, 522, 522, Owner::Mode, Slots::None, "Expert Mode", 0.0f, 1.0f},
    {Range::VoiceAlgorithm, 523, 526, Owner::Harmoniser, Slots::PerSlot, "Algorithm", 0.0f, 0.0f},
    {Range::VoiceZone, 527, 530, Owner::Harmoniser, Slots::PerSlot, "Zone", 0.0f, 0.0f},
    {Range::VoiceChannel, 531, 534, Owner::Harmoniser, Slots::PerSlot, "Channel", 0.0f, 16.0f},
    {Range::VoiceOctave, 535, 538, Owner::Harmoniser, Slots::PerSlot, "Octave", 0.0f, 0.0f},
    {Range::VoiceParameter, 539, 542, Owner::Harmoniser, Slots::PerSlot, "Parameter", 0.0f, 0.0f},
    {Range::VoiceHighest, 543, 546, Owner::Harmoniser, Slots::PerSlot, "Highest Note", 0.0f, 127.0f},
    {Range::VoiceLowest, 547, 550, Owner::Harmoniser, Slots::PerSlot, "Lowest Note", 0.0f, 127.0f},
    {Range::NoteActivity, 552, 556, Owner::Instrument, Slots::Current, "Note Activity", 0.0f, 0.0f},
    {Range::BreathValue, 557, 557, Owner::Instrument, Slots::Current, "Breath", 0.0f, 127.0f},
    {Range::FurtherValue, 558, 558, Owner::Instrument, Slots::Current, "", 0.0f, 0.0f},
    {Range::ExpertTable, 559, 598, Owner::Expert, Slots::Current, "", 0.0f, 1.0f, kExpertTables, countOf(kExpertTables)},
    {Range::ExpertValue, 599, 616, Owner::Expert, Slots::Current, "", 0.0f, 1.0f, kExpertValues, countOf(kExpertValues)},
    {Range::WriteMaterial, 617, 617, Owner::Kit, Slots::None, "Write Material", 0.0f, 0.0f},
    {Range::SlotMaterialSetting, 618, 621, Owner::Instrument, Slots::Current, "", 0.0f, 1.0f, kMaterialSettings,
     countOf(kMaterialSettings)},
    {Range::HumanizationCutoff, 622, 622, Owner::Kit, Slots::None, "Humanization Cutoff", 0.0f, 1.0f},
    {Range::HumanizationRate, 623, 623, Owner::Kit, Slots::None, "Humanization Freq", 0.0f, 1.0f},
    {Range::HumanizationAmplitude, 624, 624, Owner::Kit, Slots::None, "Humanization Amplitude", 0.0f, 1.0f},
    {Range::SlotEqualizerSetting, 625, 625, Owner::Instrument, Slots::Current, "", 0.0f, 0.0f},
    {Range::SlotEqualizer, 626, 647, Owner::Instrument, Slots::Current, "", 0.0f, 1.0f, kEqualizer, countOf(kEqualizer)},
    {Range::SlotMaterialGain, 648, 648, Owner::Instrument, Slots::Current, "", 0.0f, 0.0f},
    {Range::MasterMaterial, 649, 649, Owner::Kit, Slots::None, "Master Material", 0.0f, 0.0f},
    {Range::MasterEqualizer, 650, 671, Owner::Kit, Slots::None, "", 0.0f, 1.0f, kEqualizer, countOf(kEqualizer)},
    {Range::MasterEqualizerRefresh, 672, 672, Owner::Kit, Slots::None, "", 0.0f, 0.0f},
    {Range::ExpertBend, 673, 683, Owner::Expert, Slots::Current, "", 0.0f, 1.0f, kExpertBends, countOf(kExpertBends)},
    {Range::CurrentSlot, 685, 685, Owner::Mode, Slots::None, "Current Slot", 0.0f, 3.0f},
    {Range::RiffLoopLength, 686, 686, Owner::Riff, Slots::None, "Loop Length", 0.0f, 0.0f},
    {Range::RiffTempo, 687, 687, Owner::Riff, Slots::None, "Tempo", 0.0f, 0.0f},
    {Range::RiffTune, 688, 688, Owner::Riff, Slots::None, "Tune", 0.0f, 0.0f},
    {Range::FirstWheel, 690, 690, Owner::Mode, Slots::None, "First Wheel", 0.0f, 1.0f},
    {Range::SecondWheel, 691, 691, Owner::Mode, Slots::None, "Second Wheel", 0.0f, 127.0f},
    {Range::RiffPlaying, 692, 692, Owner::Riff, Slots::None, "Riff Playing", 0.0f, 1.0f},
    {Range::PlayerLoop, 693, 693, Owner::Riff, Slots::None, "Player Loop", 0.0f, 1.0f},
    {Range::SlotMute, 694, 697, Owner::Mode, Slots::PerSlot, "Mute", 0.0f, 1.0f},
    {Range::RefreshOnly, 700, 703, Owner::Refresh, Slots::None, "", 0.0f, 0.0f},
    {Range::PlayerTempoMode, 715, 715, Owner::Riff, Slots::None, "Tempo Mode", 0.0f, 0.0f},
    {Range::RiffSetting, 717, 717, Owner::Riff, Slots::None, "", 0.0f, 0.0f},
    {Range::RiffSwitch, 718, 721, Owner::Riff, Slots::None, "", 0.0f, 1.0f},
};

// Ids whose report makes the editor read everything again instead of one value.
constexpr int kRefreshIds[] = {37, 105, 110, 168, 169, 170, 172, 173, 174, 175, 504, 505, 506, 507, 508, 509, 510,
                               511, 551, 556, 619, 621, 622, 623, 624, 625, 649, 684, 689, 698, 699, 700, 701,
                               702, 703, 704, 705, 706, 707, 708, 709, 710, 711, 712, 713, 714, 716};

// Relies on Other being the last enumerator. A new range has to go before it, or the arrays sized
// by this count become too short.
constexpr int kRangeCount = static_cast<int>(Range::Other) + 1;

// The finished lookup data: byId is indexed by parameter id, first and last by the numeric value
// of Range.
struct Table {
    std::array<Descriptor, kCount + 1> byId{}; // the last entry answers ids outside the space
    // The 16-bit type holds every id as well as -1, which marks a range without a row.
    std::array<std::int16_t, kRangeCount> first{};
    std::array<std::int16_t, kRangeCount> last{};
};

// Works in three passes whose order matters: defaults for all entries, then the rows of kRanges,
// then the refresh ids. The last pass looks at the range and owner left by the second, so it
// cannot run earlier.
constexpr Table makeTable()
{
    Table t{};
    // Zero would not do as the "no ids" mark, because 0 is the real first id of InstrumentKind.
    // Other has no row, so it keeps -1 in both arrays.
    for (auto& f : t.first)
        f = -1;
    for (auto& l : t.last)
        l = -1;
    // Runs up to and including kCount to cover the extra entry 722. No row reaches that entry, so
    // it keeps Range::Other and Owner::Unused.
    for (int id = 0; id <= kCount; ++id) {
        // An id that no row claims becomes its own first id with index 0, so first + index still
        // gives the id, as it does for ranges not divided by slot.
        t.byId[static_cast<std::size_t>(id)].first = static_cast<std::int16_t>(id);
        t.byId[static_cast<std::size_t>(id)].index = 0;
    }
    for (const RangeSpec& r : kRanges) {
        // Results are filed under the enumerator, not the row's position, so this step does not
        // depend on kRanges and Range having the same order.
        const auto k = static_cast<std::size_t>(r.range);
        t.first[k] = static_cast<std::int16_t>(r.first);
        t.last[k] = static_cast<std::int16_t>(r.last);
        for (int id = r.first; id <= r.last; ++id) {
            Descriptor& d = t.byId[static_cast<std::size_t>(id)];
            d.range = r.range;
            d.owner = r.owner;
            d.first = static_cast<std::int16_t>(r.first);
            // The row's name and limits go in first as defaults, and the entry lookup below may
            // then replace them.
            d.name = r.name;
            d.minimum = r.minimum;
            d.maximum = r.maximum;
            const int n = id - r.first;
            switch (r.slots) {
            case Slots::PerSlot:
                // Example: id 46 in Position (from 41) has n = 5, giving slot 1 and index 1, the
                // depth of instance 0 for slot 1, as depthId(0, 1) computes. For AutomationField
                // the index combines property and kind as 9a + k.
                d.slot = static_cast<std::int8_t>(n % kSlots);
                d.index = static_cast<std::int16_t>(n / kSlots);
                break;
            case Slots::Current:
                // The slot is not known while compiling, so this marker tells the caller to use
                // the kit's current one. The index is the plain offset: 563 - 559 = 4 selects the
                // "Decay (Timbre)" entry.
                d.slot = static_cast<std::int8_t>(kCurrentSlotOf);
                d.index = static_cast<std::int16_t>(n);
                break;
            case Slots::None:
                // A different negative value from the current-slot marker, so the two cases can be
                // told apart.
                d.slot = static_cast<std::int8_t>(kNoSlot);
                d.index = static_cast<std::int16_t>(n);
                break;
            }
            // The lookup goes by index, not by id offset, so a per-slot range needs one entry per
            // setting instead of four. With an entryCount of 0 the test fails and the null entries
            // pointer is not touched.
            if (d.index < r.entryCount) {
                const Entry& e = r.entries[d.index];
                if (e.name != nullptr)
                    d.name = e.name;
                // Name and limits are replaced independently. "General Gain" has limits 0, 0 and
                // so keeps 0..1 from its row, while "Decay (Timbre)" brings its own -0.2..0.6.
                if (e.minimum != e.maximum) {
                    d.minimum = e.minimum;
                    d.maximum = e.maximum;
                }
            }
        }
    }
    // Refresh ids may also lie inside a range. Id 172 gets the flag but stays an AutomationValue
    // owned by Slot, so its value is still read and written there.
    for (int id : kRefreshIds) {
        Descriptor& d = t.byId[static_cast<std::size_t>(id)];
        d.refreshesEditor = true;
        // Only ids without a range change owner. With the present lists each gap between ranges
        // consists of refresh ids, which leaves Owner::Unused to the entry for invalid ids.
        if (d.range == Range::Other)
            d.owner = Owner::Refresh;
    }
    return t;
}

// Being a compile-time constant, it is ready before any dynamic initialisation, so static objects
// elsewhere may call describe while they are being constructed.
constexpr Table kTable = makeTable();

// The table is in id order without overlaps, every refresh id is in the space.
constexpr bool rangesInOrder()
{
    // Starts below the first valid id so that a row may begin at 0.
    int previous = -1;
    for (const RangeSpec& r : kRanges) {
        // A row must start after the previous one ends, contain at least one id and end by 721.
        // Gaps such as 37 are allowed. With an overlap, the later row would overwrite descriptors
        // that the earlier range still claims through its first and last ids.
        if (r.first <= previous || r.last < r.first || r.last >= kCount)
            return false;
        previous = r.last;
    }
    return true;
}
static_assert(rangesInOrder(), "parameter ranges overlap or leave the id space");
// The rows spell their ids as numbers, separately from the constants in ParameterIds.h. These
// three checks tie a few of them together; when any other id moves, both places have to be changed
// by hand.
static_assert(kTable.byId[kMasterVolume].range == Range::MasterVolume);
static_assert(kTable.byId[kCurrentSlot].range == Range::CurrentSlot);
static_assert(kTable.byId[kProgramCache].owner == Owner::Processor);

// Indexed by the value of Range, so the names must follow the enumerators' order exactly. The
// assertion below compares the number of names, not their order.
constexpr const char* kRangeNames[] = {
    "InstrumentKind", "MasterVolume", "Room", "Position", "TransitionTime", "ReleaseTime", "Humanization",
    "PitchBendQuality", "Squeals", "LowExpressivity", "HighExpressivity", "AutoSlide", "EffectInstances",
    "MuteKind", "Material", "MasterEqType", "AttackEnvelope", "ControllerValue", "ControllerSetting",
    "ControllerKind", "AutomationValue", "AutomationField", "SlotPlayingTime", "MidiLow", "MidiHigh", "SlotType",
    "MidiMapper", "ProgramCache", "ChordChannel", "LiveMidiSetting", "HarmonySpacing", "PropagateAccidentals",
    "SplitNote", "ExpertMode", "VoiceAlgorithm", "VoiceZone", "VoiceChannel", "VoiceOctave", "VoiceParameter",
    "VoiceHighest", "VoiceLowest", "NoteActivity", "BreathValue", "FurtherValue", "ExpertTable", "ExpertValue",
    "WriteMaterial", "SlotMaterialSetting", "HumanizationCutoff", "HumanizationRate", "HumanizationAmplitude",
    "SlotEqualizerSetting", "SlotEqualizer", "SlotMaterialGain", "MasterMaterial", "MasterEqualizer", "MasterEqualizerRefresh",
    "ExpertBend", "CurrentSlot", "RiffLoopLength", "RiffTempo", "RiffTune", "FirstWheel", "SecondWheel",
    "RiffPlaying", "PlayerLoop", "SlotMute", "RefreshOnly", "PlayerTempoMode", "RiffSetting", "RiffSwitch",
    "Other",
};
static_assert(std::size(kRangeNames) == kRangeCount, "one name per range");

} // namespace

// Accepts any int: negative ids and ids from 722 up share the extra last entry, whose own first is
// 722. The reference points into the constant table and stays valid for the whole run of the
// program.
const Descriptor& describe(int id)
{
    return kTable.byId[isValid(id) ? static_cast<std::size_t>(id) : static_cast<std::size_t>(kCount)];
}

// The argument must be one of the enumerators, since it is used directly as an array index.
int firstId(Range range) { return kTable.first[static_cast<std::size_t>(range)]; }
int lastId(Range range) { return kTable.last[static_cast<std::size_t>(range)]; }

// Inverse of the per-slot split in makeTable. slotId(Range::AutomationField, 2, 10) gives 208 + 40
// + 2 = 250, which is property 1 of kind 1 in slot 2, because k counts 9 kinds per property there.
int slotId(Range range, int slot, int k)
{
    const int first = firstId(range);
    // The test for a negative k is needed because the result could otherwise fall into an earlier
    // range and still match the slot: TransitionTime with slot 0 and k = -1 would give 69, a
    // Position id of slot 0.
    if (first < 0 || slot < 0 || slot >= kSlots || k < 0)
        return -1;
    const int id = first + kSlots * k + slot;
    // The upper bound rejects a k that is too large: InstrumentKind with k = 9 and slot 0 gives
    // 36, past 35. Comparing slots rejects ranges not divided by slot: Room with slot 1 gives 39,
    // whose descriptor holds kCurrentSlotOf instead of 1.
    return id <= lastId(range) && describe(id).slot == slot ? id : -1;
}

const char* rangeName(Range range)
{
    const auto k = static_cast<std::size_t>(range);
    // Unlike firstId and lastId, this checks the value, so a number cast to Range that matches no
    // enumerator yields "?" and can still be printed.
    return k < static_cast<std::size_t>(kRangeCount) ? kRangeNames[k] : "?";
}

} // namespace OMVELA::ParamId
