/*
 * Allocates, tunes and frees the sample history that the header's inline append fills. Making a
 * line places the write index before setting the delay, because the read index is derived from it.
 * Setting a delay changes only that position and its weight; the stored samples stay.
 */
#include "Sound/SoundBoxes/Effects/FractionalDelayLine.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "utils/TouchPages.h"

namespace OMVELA
{

int fractionalDelayLineMake(FractionalDelayLine* line, int capacity, float delay)
{
    line->capacity = capacity;
    line->step = 1;
    line->margin = 4;

    // Clearing the pointers before allocating means a failed remake leaves null, not a freed
    // address.
    std::free(line->buffer);
    line->buffer = nullptr;
    line->items = nullptr;
    line->bufferSize = 0;

    float* buffer = nullptr;
    // The bound keeps 2 * capacity + 8 within int.
    if (capacity >= 0 && capacity <= (INT_MAX - 8) / 2)
        buffer = static_cast<float*>(std::calloc(static_cast<std::size_t>(2 * capacity + 8), sizeof(float)));
    if (buffer == nullptr)
    {
        std::fputs("Delay line memory allocation failed!\n", stderr);
        return 1;
    }

    // Touch every page now, so that the first appends (on the audio thread)
    // take no page faults.
    touchPages(buffer, sizeof(float) * static_cast<std::size_t>(2 * capacity + 8));
    line->buffer = buffer;
    line->bufferSize = 2 * capacity + 8;
    line->items = buffer + line->margin;
    line->capacityCopy = capacity;
    line->compactionBase = capacity + line->margin;
    // Starting one ring length up puts the first append's lower copy at items[0].
    line->writeIndex = line->compactionBase;
    fractionalDelayLineSetDelay(line, delay);
    return 0;
}

int fractionalDelayLineSetDelay(FractionalDelayLine* line, float delay)
{
    int result = 0;
    if (delay > static_cast<float>(line->capacity))
    {
        std::fputs("Delay too long! - Setting to maximum\n", stderr);
        delay = static_cast<float>(line->capacity);
        result = 1;
    }
    line->delay = delay;
    const int n = static_cast<int>(delay);
    const float f = delay - static_cast<float>(n);
    if (f < 1e-7f)
    {
        line->fractionWeight = 0.0f;
        line->readIndex = line->writeIndex - n;
    }
    else
    {
        line->fractionWeight = 1.0f - f;
        // With writeIndex 104 and a delay of 2.25, readIndex is 101 and the weight 0.75: position
        // 101.75 = 104 - 2.25.
        line->readIndex = line->writeIndex - n - 1;
    }
    return result;
}

int fractionalDelayLineFree(FractionalDelayLine** holder)
{
    if (holder == nullptr || *holder == nullptr)
        return 1;
    std::free((*holder)->buffer);
    delete *holder;
    *holder = nullptr;
    return 0;
}

} // namespace OMVELA
