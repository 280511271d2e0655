#include "Sound/SoundBoxes/EngineBlockFeeder.h"

#include <thread>

namespace OMVELA {

EngineBlockFeeder::EngineBlockFeeder()
{
    m_buffers.store(makeBuffers(kMinimumFrames));
}

EngineBlockFeeder::~EngineBlockFeeder()
{
    delete m_buffers.load();
}

EngineBlockFeeder::Buffers* EngineBlockFeeder::makeBuffers(int frames)
{
    auto* b = new Buffers;
    b->capacity = frames < kMinimumFrames ? kMinimumFrames : frames;
    for (int c = 0; c < kChannels; ++c) {
        b->data[c].assign(static_cast<size_t>(b->capacity), 0.0f);
        b->channels[c] = b->data[c].data();
    }
    return b;
}

void EngineBlockFeeder::resize(int frames)
{
    Buffers* fresh = makeBuffers(frames);
    Buffers* old = m_buffers.exchange(fresh);
    // A fill that loaded the old set before the exchange has announced
    // itself; wait for it to finish before freeing.
    while (m_filling.load())
        std::this_thread::yield();
    delete old;
}

int EngineBlockFeeder::capacity() const { return m_buffers.load()->capacity; }
int EngineBlockFeeder::carry() const { return m_buffers.load()->carry; }
int EngineBlockFeeder::lastEngineBlock() const { return m_buffers.load()->last; }

} // namespace OMVELA
