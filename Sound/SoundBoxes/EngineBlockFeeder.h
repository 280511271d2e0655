#pragma once
#include <atomic>
#include <vector>

namespace OMVELA {

// Hands the engine's output out in blocks of the kit's call length.
//
// The engine computes a whole host block for the four slots in one call;
// the kit asks for 64 samples at a time. Samples of the last engine call not
// yet handed out (the carry) are served first, and a new engine call is made
// only when the carry does not cover the request. An engine call computes at
// least one request's worth, so the output is gap-free and every read stays
// inside the engine buffer for any host block length, including blocks
// shorter than one request.
//
// Buffers are swapped atomically: resize() (message thread) builds a new
// buffer set, publishes it and frees the old one once no fill() uses it.
class EngineBlockFeeder {
public:
    static constexpr int kChannels = 4;
    static constexpr int kMinimumFrames = 64;

    EngineBlockFeeder();
    ~EngineBlockFeeder();
    EngineBlockFeeder(const EngineBlockFeeder&) = delete;
    EngineBlockFeeder& operator=(const EngineBlockFeeder&) = delete;

    // Message thread: engine buffers for host blocks of up to `frames`
    // samples (never fewer than kMinimumFrames); the carry is dropped.
    void resize(int frames);
    int capacity() const;

    // Audio thread. Writes `count` samples into dst[c] for each channel c whose
    // dst is not null. `synth(frames, out)` runs one engine call into the four
    // channel buffers `out` and answers 0 on success; on any other answer the
    // block it was asked for is silence. `hostBlock` is the preferred engine
    // call length. `count` above capacity() is served in several calls.
    template <class Synth>
    void fill(float* const* dst, int count, int hostBlock, Synth&& synth);
    // The same for part of a block that is computed over several host
    // blocks shorter than it: the carry first, then one engine call of
    // exactly the samples still wanted (a block's parts then add up to the
    // engine call of one block).
    template <class Synth>
    void fillExact(float* const* dst, int count, Synth&& synth);

    // Engine samples not yet handed out, and the length of the last engine call.
    int carry() const;
    int lastEngineBlock() const;

private:
    struct Buffers {
        int capacity = 0;
        int carry = 0;
        int last = 0;
        std::vector<float> data[kChannels];
        float* channels[kChannels] = {};
    };
    static Buffers* makeBuffers(int frames);
    template <class Synth>
    void fillFrom(float* const* dst, int count, int callFrames, bool exact, Synth&& synth);

    std::atomic<Buffers*> m_buffers{nullptr};
    std::atomic<bool> m_filling{false};
};

template <class Synth>
void EngineBlockFeeder::fill(float* const* dst, int count, int hostBlock, Synth&& synth)
{
    fillFrom(dst, count, hostBlock < kMinimumFrames ? kMinimumFrames : hostBlock, false, synth);
}

template <class Synth>
void EngineBlockFeeder::fillExact(float* const* dst, int count, Synth&& synth)
{
    fillFrom(dst, count, count, true, synth);
}

template <class Synth>
void EngineBlockFeeder::fillFrom(float* const* dst, int count, int callFrames, bool exact, Synth&& synth)
{
    m_filling.store(true);
    Buffers* b = m_buffers.load();
    int done = 0;
    while (done < count) {
        if (b->carry == 0) {
            int frames = exact ? count - done : callFrames;
            if (frames > b->capacity)
                frames = b->capacity;
            if (synth(frames, b->channels) != 0) {
                for (auto* channel : b->channels)
                    for (int i = 0; i < frames; ++i)
                        channel[i] = 0.0f;
            }
            b->last = frames;
            b->carry = frames;
        }
        int take = count - done;
        if (take > b->carry)
            take = b->carry;
        const int from = b->last - b->carry;
        for (int c = 0; c < kChannels; ++c) {
            if (dst[c] == nullptr)
                continue;
            const float* src = b->channels[c] + from;
            float* out = dst[c] + done;
            for (int i = 0; i < take; ++i)
                out[i] = src[i];
        }
        done += take;
        b->carry -= take;
    }
    m_filling.store(false);
}

} // namespace OMVELA
