/*
 * Hands out the voicing table of a trumpet or trombone and turns a note's offsets at fixed
 * pressures into drive, trim and darkness at any pressure. Each instrument has one atomic override
 * slot, and an empty slot falls back to the compiled-in table.
 */
#include "Sound/SoundBoxes/Instruments/LipValveNoteVoicing.h"

#include <atomic>

namespace OMVELA {

namespace {

std::atomic<const NoteVoicing*> g_override[2] = {nullptr, nullptr};

} // namespace

const NoteVoicing* brassNoteVoicing(bool trombone)
{
    const NoteVoicing* table = g_override[trombone ? 1 : 0].load(std::memory_order_acquire);
    if (table != nullptr)
        return table;
    return trombone ? kTromboneNoteVoicing : kTrumpetNoteVoicing;
}

DynamicOffsets dynamicOffsets(const NoteVoicing& v, float pressure)
{
    // Knots in rising pressure: the soft ones, velocity 100 (no offset), 127.
    constexpr int kKnots = kDynamicPoints + 1;
    constexpr int kVoiced = kDynamicPoints - 1; // where velocity 100 sits among them
    float at[kKnots], drive[kKnots], trim[kKnots], dark[kKnots];
    for (int k = 0, point = 0; k < kKnots; ++k) {
        if (k == kVoiced) {
            at[k] = kVoicingPressure;
            drive[k] = trim[k] = dark[k] = 0.0f;
            continue;
        }
        at[k] = kDynamicPressures[point];
        drive[k] = v.dynamicDriveDb[point];
        trim[k] = v.dynamicTrimDb[point];
        dark[k] = v.dynamicDarkness[point];
        ++point;
    }
    int k = 0;
    float f = 0.0f;
    // From the top knot up, the last pair with f = 1 keeps k + 1 a valid index.
    if (pressure >= at[kKnots - 1]) {
        k = kKnots - 2;
        f = 1.0f;
    } else if (pressure > at[0]) {
        while (pressure > at[k + 1])
            ++k;
        // Pressure 30/127 lies between knots 20/127 and 40/127: k stays 0 and f = 0.5, the mean of
        // both values.
        f = (pressure - at[k]) / (at[k + 1] - at[k]);
    }
    const auto blend = [&](const float* values) { return values[k] + f * (values[k + 1] - values[k]); };
    return {blend(drive), blend(trim), blend(dark)};
}

void overrideBrassNoteVoicing(bool trombone, const NoteVoicing* table)
{
    // Release pairs with the acquire load, so a reader sees the table's contents.
    g_override[trombone ? 1 : 0].store(table, std::memory_order_release);
}

} // namespace OMVELA
