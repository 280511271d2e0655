/*
 * Runs a chorus and a room in series over shared scratch rows, and saves, loads and edits their
 * settings. Audio enters through process, which cuts it into pieces; processPiece lets the chorus
 * fill workBuffers, runs the room in place on them and copies the first four rows back to the
 * caller. Parameter ids are routed by the range that ParamId::describe reports. The instance count
 * is held here, in the chorus and in the room; setChorusCount changes all three together.
 * Humanization is independent of that path and keeps one stored ratio.
 */
#include "Sound/SoundBoxes/Effects/SoundBoxEffects.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Sound/ParameterTable.h"

namespace OMVELA
{

namespace
{
using ParamId::Range;

struct Placement
{
    float pan;
    float depth;
};

// Pans -0.9 .. 0.9 and the depth pair 0.9 / 0.1 per instance count.
const Placement kPlacements[4][4] = {
    {{0.0f, 0.5f}},
    {{-0.9f, 0.9f}, {0.9f, 0.9f}},
    {{0.0f, 0.5f}, {-0.9f, 0.9f}, {0.9f, 0.9f}},
    {{-0.9f, 0.9f}, {0.9f, 0.9f}, {-0.9f, 0.1f}, {0.9f, 0.1f}},
};
} // namespace

SoundBoxEffects::SoundBoxEffects()
{
    room.m_nb_instances = instanceCount;
}

int32_t SoundBoxEffects::writeChunk(char* buffer, int32_t capacity)
{
    WriteScope scope(*this, buffer, capacity);
    writeObject("m_chorus", chorus);
    writeInt("m_nb_ins_goal", instanceCount);
    beginList("m_spatialisation_tab");
    writeObjectElement(room);
    endList();
    return scope.finish();
}

// Loads in two passes: the first reads into throwaway objects so that an exception leaves the live
// ones untouched, the second repeats the reads on the real chorus and room.
void SoundBoxEffects::readChunk(const char* buffer, int32_t size)
{
    ReadScope scope(*this, buffer, size);
    const int32_t goal = readInt("m_nb_ins_goal", 1);
    if (goal < 1 || goal > kMaxInstances)
        throwChunkException("SoundBoxEffects: instance count out of range");
    // Check the parts on scratch copies first, so a damaged chunk changes nothing.
    {
        Chorus probeChorus;
        readObject("m_chorus", probeChorus);
        if (openList("m_spatialisation_tab"))
        {
            spacializor probeRoom;
            // The saved count caps the elements read, so a list of 6 with a goal of 2 reads 2.
            const int32_t n = std::min(countElements(), goal);
            for (int32_t i = 0; i < n; ++i)
                readObjectElement(probeRoom);
            closeList();
        }
    }
    readObject("m_chorus", chorus);
    instanceCount = goal;
    room.m_nb_instances = goal;
    if (openList("m_spatialisation_tab"))
    {
        const int32_t n = std::min(countElements(), instanceCount);
        // Every element is read into the same room object, one after another.
        for (int32_t i = 0; i < n; ++i)
            readObjectElement(room);
        closeList();
    }
}

void SoundBoxEffects::setSampleRate(float rate)
{
    sampleRate = rate;
    chorus.setSampleRate(rate);
    room.setSampleRate(rate);
}

void SoundBoxEffects::prepare(int32_t blockSize, float rate)
{
    chorus.prepare(blockSize, rate);
    // Must follow chorus.prepare, which starts the chorus again with one instance.
    chorus.m_nb_instances = instanceCount;
    room.setSampleRate(rate);
    room_processor_reset(room.room.get());
    sampleRate = rate;
}

void SoundBoxEffects::process(float** buffers, int32_t count)
{
    int32_t done = 0;
    while (done < count)
    {
        // Work rows hold kBlock samples, so 150 samples run as 64, 64 and 22; a count of zero or
        // less does nothing.
        const int32_t n = std::min<int32_t>(kBlock, count - done);
        float* piece[4] = {buffers[0] + done, buffers[1] + done, buffers[2] + done, buffers[3] + done};
        processPiece(piece, n);
        done += n;
    }
}

void SoundBoxEffects::processPiece(float** buffers, int32_t n)
{
    // The offset is added in the caller's buffer itself, so digital silence reaches the chorus as
    // a tiny non-zero value.
    for (int32_t i = 0; i < n; ++i)
        buffers[0][i] += 1e-12f;
    float* work[kWorkBuffers];
    for (int k = 0; k < kWorkBuffers; ++k)
        work[k] = workBuffers[k];
    chorus.process(buffers, work, n);
    // Instances the room expects but the chorus did not produce (a chorus just
    // re-prepared starts again with one) are silent, never stale.
    const int32_t roomCount = std::clamp<int32_t>(room.m_nb_instances, 0, kWorkBuffers);
    // With one chorus output and a room count of 3, rows 1 and 2 are cleared.
    for (int32_t k = chorus.lastOutputCount(); k < roomCount; ++k)
        std::memset(work[k], 0, sizeof(float) * static_cast<std::size_t>(n));
    if (room.m_is_active)
        room.process(work, work, n);
    else
        std::memcpy(work[1], work[0], sizeof(float) * static_cast<std::size_t>(n));
    for (int k = 0; k < 4; ++k)
        std::memcpy(buffers[k], work[k], sizeof(float) * static_cast<std::size_t>(n));
}

void SoundBoxEffects::setParameter(int32_t id, float value)
{
    switch (ParamId::describe(id).range)
    {
    case Range::Room:
    case Range::Position: room.setParameter(id, value); break;
    case Range::Humanization: chorus.setParameter(id, value); break;
    // The cast drops the fraction, so 2.9 selects 2 instances, and 0.4 becomes 0, which
    // setChorusCount raises to 1.
    case Range::EffectInstances: setChorusCount(static_cast<int32_t>(value)); break;
    default: break;
    }
}

float SoundBoxEffects::getParameter(int32_t id)
{
    switch (ParamId::describe(id).range)
    {
    case Range::Room:
    case Range::Position: return room.getParameter(id);
    case Range::EffectInstances: return static_cast<float>(instanceCount);
    default: return 0.0f;
    }
}

void SoundBoxEffects::getParameterName(int32_t id, char* out)
{
    const ParamId::Descriptor& d = ParamId::describe(id);
    switch (d.range)
    {
    case Range::Position:
        // The index interleaves pan and depth per instance: index 5 gives instance 3, depth.
        std::snprintf(out, Effect::kParameterTextSize, "Instrument %d instance %d %s", d.slot + 1, d.index / 2 + 1,
                      d.index % 2 == 0 ? "pan" : "depth");
        break;
    case Range::Humanization: chorus.getParameterName(id, out); break;
    case Range::EffectInstances:
        std::snprintf(out, Effect::kParameterTextSize, "Instrument %d chorus number", d.slot + 1);
        break;
    default: break;
    }
}

void SoundBoxEffects::setChorusCount(int32_t n)
{
    // Clamping comes first because n - 1 selects the row of kPlacements; n = 3 uses the third row,
    // with instances at pan 0, -0.9 and 0.9.
    n = std::clamp<int32_t>(n, 1, kMaxInstances);
    instanceCount = n;
    chorus.m_nb_instances = n;
    chorus.m_changed = true;
    room.m_nb_instances = n;
    for (int i = 0; i < n; ++i)
        room.placeInstance(i, kPlacements[n - 1][i].pan, kPlacements[n - 1][i].depth);
    instancesChanged = true;
}

int32_t Humanization::writeChunk(char* buffer, int32_t capacity)
{
    WriteScope scope(*this, buffer, capacity);
    writeFloat("m_ratio", ratio);
    return scope.finish();
}

void Humanization::readChunk(const char* buffer, int32_t size)
{
    ReadScope scope(*this, buffer, size);
    // An absent ratio falls back to 0.5, an amount of 0.5.
    ratio = readFloat("m_ratio", 0.5f);
}

const char* Humanization::getModeText() const
{
    // Works on the amount, not the stored ratio: a ratio of 0.75 is an amount of 0.25 and gives
    // the beginner text.
    const float a = getAmount();
    if (a < 0.33f)
        return "Beginner Mode";
    if (a < 0.66f)
        return "Human Mode";
    return "Computer Mode";
}

} // namespace OMVELA
