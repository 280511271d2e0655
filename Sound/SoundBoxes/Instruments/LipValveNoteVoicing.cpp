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

void overrideBrassNoteVoicing(bool trombone, const NoteVoicing* table)
{
    g_override[trombone ? 1 : 0].store(table, std::memory_order_release);
}

} // namespace OMVELA
