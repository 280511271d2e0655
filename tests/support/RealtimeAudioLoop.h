#pragma once
// A processor played block by block on a thread of its own at the pace of
// real time, as an audio device would, while the test drives the editor on
// the message thread. Each block runs under the processor's callback lock;
// once startCounting() is called, the loop counts the allocations of its own
// thread (AllocationCounter.cpp must be compiled into the test), and it
// notes whether every sample stayed finite. The thread stops and is joined
// by stop() or by the destructor.
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <thread>

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "tests/support/AllocationCounter.h"

namespace OMVELA::test {

class RealtimeAudioLoop {
public:
    // Adds the MIDI of the block numbered `block` (from 0) to `midi`; called on the audio thread.
    using MidiSource = std::function<void(int block, juce::MidiBuffer& midi)>;

    // Starts playing at once; warm() is true after `warmBlocks` blocks.
    RealtimeAudioLoop(juce::AudioProcessor& processor, int blockSize, double sampleRate, int warmBlocks,
                      MidiSource midiSource = {}, int midiCapacity = 1024)
        : m_processor(processor), m_block(blockSize), m_rate(sampleRate), m_warmBlocks(warmBlocks),
          m_midiSource(std::move(midiSource)), m_midiCapacity(midiCapacity)
    {
        m_thread = std::thread([this] { run(); });
    }
    ~RealtimeAudioLoop() { stop(); }
    RealtimeAudioLoop(const RealtimeAudioLoop&) = delete;
    RealtimeAudioLoop& operator=(const RealtimeAudioLoop&) = delete;

    bool warm() const { return m_blocks.load() > m_warmBlocks; }
    // Allocations are counted from the next block on.
    void startCounting() { m_counting = true; }
    // Stops the thread and waits for it.
    void stop()
    {
        m_done = true;
        if (m_thread.joinable())
            m_thread.join();
    }

    // Read after stop().
    long allocations() const { return m_allocations.load(); }
    int blocks() const { return m_blocks.load(); }
    bool finite() const { return m_finite.load(); }

private:
    void run()
    {
        juce::AudioBuffer<float> buffer(2, m_block);
        juce::MidiBuffer midi;
        midi.ensureSize(static_cast<size_t>(m_midiCapacity));
        std::unique_ptr<AllocationCounter> counter;
        const auto period = std::chrono::microseconds(static_cast<long>(m_block * 1.0e6 / m_rate));
        while (!m_done.load()) {
            if (m_counting.load() && counter == nullptr)
                counter = std::make_unique<AllocationCounter>();
            buffer.clear();
            midi.clear();
            if (m_midiSource)
                m_midiSource(m_blocks.load(), midi);
            {
                const juce::ScopedLock lock(m_processor.getCallbackLock());
                m_processor.processBlock(buffer, midi);
            }
            for (int c = 0; c < buffer.getNumChannels(); ++c)
                for (int i = 0; i < m_block; ++i)
                    if (!std::isfinite(buffer.getSample(c, i)))
                        m_finite = false;
            ++m_blocks;
            std::this_thread::sleep_for(period);
        }
        if (counter != nullptr)
            m_allocations = counter->stop();
    }

    juce::AudioProcessor& m_processor;
    const int m_block;
    const double m_rate;
    const int m_warmBlocks;
    const MidiSource m_midiSource;
    const int m_midiCapacity;
    std::atomic<bool> m_counting{false}, m_done{false}, m_finite{true};
    std::atomic<long> m_allocations{0};
    std::atomic<int> m_blocks{0};
    std::thread m_thread;
};

// A left-button mouse event at a point of `c` given in screen pixels
// (cut to whole pixels, as a real pointer's are).
inline juce::MouseEvent leftMouseAt(juce::Component& c, juce::Point<float> screen, bool dragged)
{
    const juce::Point<float> pixel(std::trunc(screen.x), std::trunc(screen.y));
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), pixel,
                            juce::ModifierKeys::leftButtonModifier, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now, pixel,
                            now, 1, dragged);
}

} // namespace OMVELA::test
