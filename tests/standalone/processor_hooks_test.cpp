// The processor as the standalone program plays it: the exchange's hooks in
// its audio block allocate nothing while they parse replies and flush, and
// a device restarted at the same rate and size (JUCE restarts the callbacks
// at every change of the default MIDI output) leaves a held note sounding.
#include <future>

#include <gtest/gtest.h>

#include "../Juce/GuiTestEnvironment.h"
#include "FakeEwiPorts.h"
#include "Sound/OmvelaAudioFilter.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/SoundMeasure.h"
#include "tests/support/TempDataFolder.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

using namespace OMVELA;
using namespace OMVELA::test;

namespace {

std::unique_ptr<OmvelaAudioFilter> makeProcessor(double rate, int block)
{
    std::unique_ptr<OmvelaAudioFilter> p(dynamic_cast<OmvelaAudioFilter*>(createPluginFilter()));
    p->setPlayConfigDetails(0, 2, rate, block);
    p->prepareToPlay(rate, block);
    return p;
}

} // namespace

TEST(StandaloneProcessor, TheExchangesHooksAllocateNothingOnTheAudioThread)
{
    TempDataFolder folder("strelo-hooks", TempDataFolder::Factory::Shipped);
    constexpr int kBlock = 256;
    auto p = makeProcessor(44100.0, kBlock);
    EwiExchange exchange(p.get());
    p->setBlockHooks(&exchange);
    exchange.deviceStarted(44100.0, kBlock);

    juce::AudioBuffer<float> buffer(2, kBlock);
    juce::MidiBuffer midi;
    midi.ensureSize(8192);
    // Each block's MIDI is made beforehand: copying it in allocates nothing.
    const auto block = [&](const juce::MidiBuffer& messages) {
        buffer.clear();
        midi.clear();
        midi.addEvents(messages, 0, -1, 0);
        const juce::ScopedLock lock(p->getCallbackLock());
        p->processBlock(buffer, midi);
    };
    const juce::MidiBuffer none;
    for (int i = 0; i < 50; ++i)
        block(none);

    FakeEwi ewi;
    const auto identity = FakeEwi::identityReply(FakeEwi::IdentityReply::Normal);
    const juce::MidiBuffer identityBlock = midiOf({{0x90, 60, 100}, identity});
    const juce::MidiBuffer banksBlock = midiOf({ewi.bankReply(0), ewi.bankReply(2), {0x80, 60, 0}});
    // The identity is awaited on a thread of its own (the message thread's wait).
    const std::uint32_t before = exchange.activity();
    auto wait = std::async(std::launch::async, [&] { exchange.requestEwiIdentity(); });
    while (exchange.activity() == before) // queued
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    block(none); // the request goes out
    long allocations = 0;
    {
        AllocationCounter counter;
        block(identityBlock); // connects, queues both dump requests
        block(none);          // flushes them
        block(banksBlock);    // stores both banks
        allocations = counter.stop();
    }
    wait.wait();
    EXPECT_TRUE(exchange.ewiConnected());
    EXPECT_EQ(exchange.ewiValue(0), ewi.value(0, 0));
    EXPECT_EQ(exchange.ewiValue(14), ewi.value(2, 10));
    exchange.writeEwiParameter(0, 1, 5);
    exchange.requestEwiBank(0);
    {
        AllocationCounter counter;
        block(none); // a write and a request flushed
        allocations += counter.stop();
    }
    EXPECT_EQ(allocations, 0);
    EwiExchange::Outgoing out;
    int flushed = 0;
    while (exchange.popOutgoing(out))
        ++flushed;
    EXPECT_EQ(flushed, 1 + 2 + 4); // identity, two dump requests, the write and its request
    p->setBlockHooks(nullptr);
}

TEST(StandaloneProcessor, ARestartAtTheSameRateAndSizeKeepsAHeldNoteSounding)
{
    TempDataFolder folder("strelo-restart", TempDataFolder::Factory::Shipped);
    constexpr int kBlock = 512;
    const struct {
        double rate;
        int block;
        bool keeps;
    } restarts[] = {{44100.0, kBlock, true}, {48000.0, kBlock, false}};
    for (const auto& r : restarts) {
        SCOPED_TRACE(r.rate);
        auto p = makeProcessor(44100.0, kBlock);
        juce::AudioBuffer<float> buffer(2, kBlock);
        juce::MidiBuffer midi;
        std::vector<float> out;
        const auto play = [&](double seconds, double rate) {
            for (int n = 0; n < static_cast<int>(seconds * rate / kBlock); ++n) {
                buffer.clear();
                const juce::ScopedLock lock(p->getCallbackLock());
                p->processBlock(buffer, midi);
                midi.clear();
                out.insert(out.end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + kBlock);
            }
        };
        midi.addEvent(juce::MidiMessage::noteOn(1, 60, (juce::uint8) 100), 0);
        play(1.0, 44100.0);
        const std::size_t before = out.size();
        const double held = Measure::rms(out.data() + before - 4410, 4410);
        ASSERT_GT(held, 1e-3);
        // As JUCE's player restarts: released, then prepared again.
        p->releaseResources();
        p->prepareToPlay(r.rate, r.block);
        play(0.3, r.rate);
        const double after = Measure::rms(out.data() + before + 2048, 4410);
        if (r.keeps)
            EXPECT_GT(after, held * 0.5) << "the note was cut";
        else
            EXPECT_LT(after, held * 0.5) << "a new rate sets the kit up again, so this measure would see a cut";
    }
}
