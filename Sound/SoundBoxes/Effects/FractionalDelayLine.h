#pragma once

// A float history with a settable fractional delay.
//
// A plain record: make (or remake) it, set its delay, append samples to it and
// read it back by index arithmetic, free it. The history is a ring whose every
// sample is written twice, at items[w] and compactionBase samples lower, so the
// last compactionBase samples always lie contiguous below the write index: when
// the write index reaches the buffer's end it steps back by compactionBase and
// nothing is copied. Readers that look back at most `capacity` samples from the
// write index never notice the step.
//
//   items[writeIndex - 1]   newest sample
//   items[readIndex]        older neighbour of the interpolated read position
//                           (weight `fractionWeight`; 0 for a whole delay)

namespace OMVELA
{

struct FractionalDelayLine
{
    float* buffer = nullptr;   // 2 * capacity + 8 floats, zeroed (and its pages touched) when made
    int bufferSize = 0;        // 2 * capacity + 8
    int capacity = 0;          // largest delay in samples
    float* items = nullptr;    // buffer + margin; sample i of the history is items[i]
    int capacityCopy = 0;      // equals capacity
    int writeIndex = 0;        // index in items of the next sample to write
    int compactionBase = 0;    // capacity + margin: the ring's length
    int margin = 4;            // samples kept before items[0]
    float delay = 0.0f;        // delay last set, in samples
    float fractionWeight = 0.0f; // 1 - fractional part of the delay, 0 when whole
    int readIndex = 0;         // index in items of the interpolated read position
    int step = 1;              // samples written per append
};

// Makes or remakes the line: allocates and zeroes the buffer, then sets the delay.
// Returns 0, or 1 when the buffer cannot be allocated (the line then has no buffer
// and must not be used). The record's pointers must be null or valid.
int fractionalDelayLineMake(FractionalDelayLine* line, int capacity, float delay);

// Sets the delay. Returns 0, or 1 when the delay exceeded the capacity and was limited to it.
int fractionalDelayLineSetDelay(FractionalDelayLine* line, float delay);

// Frees the buffer and the record (the record must come from `new FractionalDelayLine{}`)
// and clears the holder.
// Returns 1 when the holder (or the record it points to) is null, else 0.
int fractionalDelayLineFree(FractionalDelayLine** holder);

// Appends one sample (and its copy one ring length lower), stepping the write
// index back by the ring's length first when the buffer's end is reached.
inline void fractionalDelayLineAppend(FractionalDelayLine* line, float v)
{
    if (line->writeIndex >= line->compactionBase + line->capacityCopy)
    {
        // items[capacity - compactionBase ..] already hold the newest
        // compactionBase samples, written there as copies.
        line->readIndex -= line->compactionBase;
        line->writeIndex = line->capacityCopy;
    }
    line->items[line->writeIndex] = v;
    line->items[line->writeIndex - line->compactionBase] = v;
    line->writeIndex += line->step;
}

// Appends left before the write index next steps back.
inline int fractionalDelayLineAppendsLeft(const FractionalDelayLine* line)
{
    return (line->compactionBase - line->writeIndex + line->capacityCopy) / line->step;
}

} // namespace OMVELA
