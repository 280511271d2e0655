// The wind controller's exchange as the audio block sees it: the queue's
// slots and the due times they give, the reply parser with the bytes it
// reads, the identity wait, and a device that stops.
#include <future>

#include <gtest/gtest.h>

#include "FakeEwiPorts.h"

using namespace OMVELA;
using namespace OMVELA::test;

namespace {

using Bytes = std::vector<std::uint8_t>;

const Bytes kDump0 = {0xF0, 0x47, 0x7F, 0x6D, 0x40, 0x00, 0x00, 0xF7};
const Bytes kDump2 = {0xF0, 0x47, 0x7F, 0x6D, 0x42, 0x00, 0x00, 0xF7};
const Bytes kIdentityRequest = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};

struct Expected {
    Bytes bytes;
    double slot; // due time in slots of 44.1 ms after the first message
};

void expectMessages(const std::vector<EwiExchange::Outgoing>& out, const std::vector<Expected>& expected)
{
    ASSERT_EQ(out.size(), expected.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
        EXPECT_EQ(bytesOf(out[i]), expected[i].bytes) << "message " << i;
        EXPECT_NEAR(out[i].dueMs - out[0].dueMs, expected[i].slot * 44.1, 1e-6) << "message " << i;
    }
}

// The identity wait on a thread of its own (it is the message thread's),
// while the test plays the audio thread.
class IdentityWait {
public:
    explicit IdentityWait(EwiExchange& exchange) : m_exchange(exchange)
    {
        // Until the request is queued (the flags are raised just before).
        const std::uint32_t before = m_exchange.activity();
        m_done = std::async(std::launch::async, [this] { m_exchange.requestEwiIdentity(); });
        while (m_exchange.activity() == before)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~IdentityWait() { m_done.wait(); }
    // Blocks the wait until it has ended.
    bool ended(int ms) { return m_done.wait_for(std::chrono::milliseconds(ms)) == std::future_status::ready; }

private:
    EwiExchange& m_exchange;
    std::future<void> m_done;
};

} // namespace

TEST(EwiExchange, WritesGoOutAsThreeControlChangesSpacedBySlots)
{
    const struct {
        const char* what;
        std::function<void(EwiExchange&)> queue;
        std::vector<Expected> expected;
    } cases[] = {
        {"a slider write",
         [](EwiExchange& e) {
             e.writeEwiParameter(0, 3, 99);
             e.requestEwiBank(0);
         },
         {{{0xB0, 99, 0}, 0}, {{0xB0, 98, 3}, 1}, {{0xB0, 6, 99}, 2}, {kDump0, 5}}},
        {"a combo write (Ch.3)",
         [](EwiExchange& e) {
             e.writeEwiParameter(2, 0, 2);
             e.requestEwiBank(1);
         },
         {{{0xB0, 99, 2}, 0}, {{0xB0, 98, 0}, 1}, {{0xB0, 6, 2}, 2}, {kDump2, 5}}},
        {"data bytes masked to 7 bits",
         [](EwiExchange& e) { e.writeEwiParameter(130, 200, 255); },
         {{{0xB0, 99, 2}, 0}, {{0xB0, 98, 72}, 1}, {{0xB0, 6, 127}, 2}}},
        {"two writes before one flush",
         [](EwiExchange& e) {
             e.writeEwiParameter(0, 0, 10);
             e.requestEwiBank(0);
             e.writeEwiParameter(2, 1, 3);
             e.requestEwiBank(1);
         },
         // Slots 0-2 and 5, then 4-6 and 10: equal slots in the order queued.
         {{{0xB0, 99, 0}, 0}, {{0xB0, 98, 0}, 1}, {{0xB0, 6, 10}, 2}, {{0xB0, 99, 2}, 4}, {kDump0, 5},
          {{0xB0, 98, 1}, 5}, {{0xB0, 6, 3}, 6}, {kDump2, 10}}},
        {"a dump request alone", [](EwiExchange& e) { e.requestEwiBank(1); }, {{kDump2, 0}}},
        {"an unknown bank asked for", [](EwiExchange& e) { e.requestEwiBank(2); }, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        NoticeCounter listener;
        EwiExchange exchange(&listener);
        exchange.deviceStarted(44100.0, 512);
        c.queue(exchange);
        const double before = juce::Time::getMillisecondCounterHiRes();
        const auto out = flush(exchange);
        expectMessages(out, c.expected);
        if (!out.empty()) {
            // The first is due a millisecond after the flush.
            EXPECT_NEAR(out[0].dueMs, before + 1.0, 5.0);
            EXPECT_TRUE(exchange.replyAwaited());
        }
        EXPECT_TRUE(flush(exchange).empty()); // flushed once
    }
}

TEST(EwiExchange, TheIdentityReplyConnectsWhateverItsDeviceByte)
{
    const struct {
        Bytes reply;
        bool connects;
    } cases[] = {
        {{0xF0, 0x7E, 0x10, 0x06, 0x02, 0x47, 0x6D, 0x00, 0x19, 0x00, 0x01, 0x00, 0x00, 0xF7}, true},
        {{0xF0, 0x7E, 0x7F, 0x06, 0x02, 0x47, 0x6D, 0x00, 0x19, 0xF7}, true}, // nothing after byte 8 is read
        {FakeEwi::identityReply(FakeEwi::IdentityReply::Long), true},
        {FakeEwi::identityReply(FakeEwi::IdentityReply::Short), false},
        {FakeEwi::identityReply(FakeEwi::IdentityReply::Wrong), false},
        {{0xF0, 0x7E, 0x10, 0x06, 0x02, 0x47, 0x6D, 0x00, 0x18, 0xF7}, false}, // another model
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(FakeEwi::hex(c.reply.data(), c.reply.size()));
        NoticeCounter listener;
        EwiExchange exchange(&listener);
        exchange.deviceStarted(44100.0, 512);
        {
            IdentityWait wait(exchange);
            expectMessages(flush(exchange), {{kIdentityRequest, 0}});
            const auto started = std::chrono::steady_clock::now();
            exchange.blockMidiArrived(midiOf({c.reply}));
            EXPECT_EQ(wait.ended(200), c.connects);
            if (!c.connects) {
                EXPECT_TRUE(wait.ended(2000));
                EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(900));
            }
        }
        EXPECT_EQ(exchange.ewiConnected(), c.connects);
        EXPECT_EQ(listener.notices.load(), c.connects ? 1 : 0);
        // Connected, it asks for both banks at once (slot 0), bank 0 first.
        if (c.connects)
            expectMessages(flush(exchange), {{kDump0, 0}, {kDump2, 0}});
        else
            EXPECT_TRUE(exchange.awaitingIdentity()); // a later reply may still connect
    }
}

TEST(EwiExchange, BankRepliesStoreTheBytesTheyHold)
{
    NoticeCounter listener;
    EwiExchange exchange(&listener);
    exchange.deviceStarted(44100.0, 512);
    exchange.requestEwiBank(0);
    flush(exchange);
    const Bytes bank0 = {0xF0, 0x47, 0x7F, 0x6D, 0x00, 0x00, 0x00, 11, 12, 13, 14, 15, 99, 0xF7};
    Bytes bank2 = {0xF0, 0x47, 0x7F, 0x6D, 0x02, 0x00, 0x00};
    for (std::uint8_t v = 20; v < 32; ++v)
        bank2.push_back(v); // bytes 7..18; byte 13 (26) is read by nothing
    bank2.push_back(0xF7);
    // Two replies in one block: both stored, two notices.
    exchange.blockMidiArrived(midiOf({bank0, bank2}));
    const int expected[EwiExchange::kValueCount] = {11, 12, 13, 14, 15, 20, 21, 22, 23, 24, 25, 27, 28, 29, 30};
    for (int i = 0; i < EwiExchange::kValueCount; ++i)
        EXPECT_EQ(exchange.ewiValue(i), expected[i]) << EwiExchange::kParameters[static_cast<std::size_t>(i)].name;
    EXPECT_EQ(listener.notices.load(), 2);
    EXPECT_FALSE(exchange.replyAwaited());
    // A reply that comes after the one that cleared the flag is not read.
    exchange.blockMidiArrived(midiOf({{0xF0, 0x47, 0x7F, 0x6D, 0x00, 0x00, 0x00, 1, 1, 1, 1, 1, 0xF7}}));
    EXPECT_EQ(exchange.ewiValue(0), 11);
}

TEST(EwiExchange, EachDumpRequestAwaitsItsOwnReplyWhateverTheBlock)
{
    NoticeCounter listener;
    EwiExchange exchange(&listener);
    exchange.deviceStarted(44100.0, 512);
    FakeEwi ewi;
    // Connected: both banks are asked for in one flush; their replies come a block apart.
    {
        IdentityWait wait(exchange);
        flush(exchange);
        exchange.blockMidiArrived(midiOf({FakeEwi::identityReply(FakeEwi::IdentityReply::Normal)}));
    }
    ASSERT_EQ(flush(exchange).size(), 2u);
    exchange.blockMidiArrived(midiOf({ewi.bankReply(0)}));
    EXPECT_TRUE(exchange.replyAwaited());
    exchange.blockMidiArrived(midiOf({ewi.bankReply(2)}));
    EXPECT_FALSE(exchange.replyAwaited());
    EXPECT_EQ(exchange.ewiValue(0), ewi.value(0, 0));
    EXPECT_EQ(exchange.ewiValue(5), ewi.value(2, 0));
    EXPECT_EQ(listener.notices.load(), 3);
    // Nothing more is awaited: a further reply is not read.
    exchange.blockMidiArrived(midiOf({{0xF0, 0x47, 0x7F, 0x6D, 0x00, 0x00, 0x00, 1, 1, 1, 1, 1, 0xF7}}));
    EXPECT_EQ(exchange.ewiValue(0), ewi.value(0, 0));
}

TEST(EwiExchange, MessagesShorterThanWhatIsReadMatchNothing)
{
    const struct {
        const char* what;
        Bytes message;
        int firstValue; // value 0 afterwards (64 unless stored)
        int fingering;  // value 6 afterwards (0 unless stored)
    } cases[] = {
        {"bank 0 one byte short", {0xF0, 0x47, 0x7F, 0x6D, 0x00, 0x00, 0x00, 1, 2, 3, 4, 0xF7}, 64, 0},
        {"bank 0 just long enough", {0xF0, 0x47, 0x7F, 0x6D, 0x00, 0x00, 0x00, 1, 2, 3, 4, 5, 0xF7}, 1, 0},
        {"bank 0 without its end byte", {0xF0, 0x47, 0x7F, 0x6D, 0x00, 0x00, 0x00, 1, 2, 3, 4, 5}, 1, 0},
        {"bank 2 one byte short",
         {0xF0, 0x47, 0x7F, 0x6D, 0x02, 0x00, 0x00, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 0xF7}, 64, 0},
        // The identity reply while none is awaited: its data byte 3 is 02,
        // but it is too short to be a bank-2 reply ...
        {"an identity reply", FakeEwi::identityReply(FakeEwi::IdentityReply::Normal), 64, 0},
        // ... unless it is long enough.
        {"a long identity reply", FakeEwi::identityReply(FakeEwi::IdentityReply::Long), 64, 0x19},
        {"no data at all", {0xF0, 0xF7}, 64, 0},
        {"a note", {0x90, 60, 100}, 64, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EwiExchange exchange(nullptr);
        exchange.deviceStarted(44100.0, 512);
        exchange.requestEwiBank(0);
        flush(exchange);
        exchange.blockMidiArrived(midiOf({c.message}));
        EXPECT_EQ(exchange.ewiValue(0), c.firstValue);
        EXPECT_EQ(exchange.ewiValue(6), c.fingering);
    }
}

TEST(EwiExchange, ScanRulesWhileTheIdentityIsAwaitedAndAfter)
{
    const Bytes identity = FakeEwi::identityReply(FakeEwi::IdentityReply::Normal);
    const Bytes bank0 = {0xF0, 0x47, 0x7F, 0x6D, 0x00, 0x00, 0x00, 1, 2, 3, 4, 5, 0xF7};
    const Bytes other = {0xF0, 0x43, 0x10, 0x01, 0x02, 0x03, 0xF7};
    {
        // Awaiting the identity, another system-exclusive message first ends
        // the scan: the identity reply behind it in the block is not seen.
        EwiExchange exchange(nullptr);
        exchange.deviceStarted(44100.0, 512);
        IdentityWait wait(exchange);
        flush(exchange);
        exchange.blockMidiArrived(midiOf({{0x90, 60, 90}, other, identity}));
        EXPECT_FALSE(exchange.ewiConnected());
        // The next block's reply is taken.
        exchange.blockMidiArrived(midiOf({identity}));
        EXPECT_TRUE(wait.ended(500));
        EXPECT_TRUE(exchange.ewiConnected());
    }
    {
        // Not awaiting it, data byte 3 of 01 or 03 is passed over and the scan goes on.
        EwiExchange exchange(nullptr);
        exchange.deviceStarted(44100.0, 512);
        exchange.requestEwiBank(0);
        flush(exchange);
        Bytes one = bank0, three = bank0;
        one[4] = 0x01;
        three[4] = 0x03;
        one[7] = three[7] = 77;
        exchange.blockMidiArrived(midiOf({one, three, bank0}));
        EXPECT_EQ(exchange.ewiValue(0), 1);
    }
    {
        // Nothing is read while no reply is awaited.
        EwiExchange exchange(nullptr);
        exchange.deviceStarted(44100.0, 512);
        exchange.blockMidiArrived(midiOf({bank0}));
        EXPECT_EQ(exchange.ewiValue(0), 64);
    }
}

TEST(EwiExchange, TheIdentityWaitIsTheLongerOfASecondAndFourBlocks)
{
    const struct {
        double rate;
        int block;
        double ms;
    } cases[] = {{44100.0, 512, 1000.0}, {48000.0, 256, 1000.0}, {8000.0, 4096, 2048.0}, {44100.0, 44100, 4000.0}};
    for (const auto& c : cases) {
        EwiExchange exchange(nullptr);
        exchange.deviceStarted(c.rate, c.block);
        EXPECT_DOUBLE_EQ(exchange.identityWaitMs(), c.ms) << c.rate << " " << c.block;
    }
}

TEST(EwiExchange, NothingQueuedOutlivesTheDevice)
{
    EwiExchange exchange(nullptr);
    // Without a device nothing is kept for later.
    exchange.writeEwiParameter(0, 0, 1);
    exchange.deviceStarted(44100.0, 512);
    EXPECT_TRUE(flush(exchange).empty());
    // Queued, then the device stops: gone, also after the next start.
    exchange.writeEwiParameter(0, 1, 2);
    exchange.blockMidiArrived(juce::MidiBuffer()); // taken into the queue, not yet flushed
    exchange.deviceStopped();
    EXPECT_FALSE(exchange.deviceRunning());
    exchange.writeEwiParameter(0, 2, 3);
    exchange.deviceStarted(44100.0, 512);
    EXPECT_TRUE(flush(exchange).empty());
    // What is queued while it runs goes out, from slot 0 again.
    exchange.writeEwiParameter(0, 3, 4);
    expectMessages(flush(exchange), {{{0xB0, 99, 0}, 0}, {{0xB0, 98, 3}, 1}, {{0xB0, 6, 4}, 2}});
}

TEST(EwiExchange, UnaskedRepliesChangeNothing)
{
    NoticeCounter listener;
    EwiExchange exchange(&listener);
    exchange.deviceStarted(44100.0, 512);
    FakeEwi ewi;
    // Nothing was asked: neither the identity reply nor a bank reply is read.
    exchange.blockMidiArrived(
        midiOf({FakeEwi::identityReply(FakeEwi::IdentityReply::Normal), ewi.bankReply(0), ewi.bankReply(2)}));
    EXPECT_FALSE(exchange.ewiConnected());
    EXPECT_EQ(exchange.ewiValue(0), 64);
    EXPECT_EQ(exchange.ewiValue(5), 0);
    EXPECT_EQ(listener.notices.load(), 0);
    EXPECT_TRUE(flush(exchange).empty()); // and nothing is sent in answer
}
