/*
 * Sends controller values and console text through a ring and checks what comes out: message()
 * claims slots, fills and publishes them, and flushMessages(), called here on the test's main
 * thread, applies them. The tests register recording controllers by name, send, flush, then
 * compare the received values and the slot counters. Some pause writers between claims through a
 * hook, with g_stage as the shared state, so that an interleaving is the same in every run. Others
 * let writers run freely and recognise torn messages by values that can be computed from one
 * another. g_stage outlives a test, so a test that uses it resets it before starting its threads.
 */
#include "fakes.h"

#include "core/MessageManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Pherin;
using namespace fakes;

namespace {

// Ends the context through destroyContext on every way out of a test, including the early return
// of a failed ASSERT.
struct ContextDeleter {
    void operator()(Context* c) const { destroyContext(c); }
};
using ContextPtr = std::unique_ptr<Context, ContextDeleter>;

// Registers the controller under the name that message() looks up. The caller gets a plain pointer
// for reading results and does not have to delete it.
RecordingController* named(Context* ctx, const char* name, unsigned dim)
{
    auto* c = new RecordingController(ctx, dim, "", -1);
    ctx->registry().registerController(c, name, false);
    return c;
}

// Reads through component(), which gives doubles in either precision, so one expected vector
// serves float and double contexts. Comparing whole vectors checks the dimension too.
std::vector<double> valuesOf(const Controller* c)
{
    std::vector<double> v;
    for (unsigned i = 0; i < c->getDimension(); ++i) v.push_back(c->component(i));
    return v;
}

} // namespace

// The number of values sent decides their meaning. With dimension 3, a fourth value is the ramp
// time (negative counts as 0), but with seven values the surplus is ignored and the time stays 0,
// not 4.
TEST(MessageRing, MessagesReachTheControllerWholePartialOrWithARampTime)
{
    struct Case {
        const char* what;
        std::vector<double> sent;
        std::vector<double> value; // controller value afterwards (it starts at 9, 9, 9)
        double time;
        bool partial;              // handed over with the buffer cut to the values received
    };
    const Case cases[] = {
        {"exactly D", {1, 2, 3}, {1, 2, 3}, 0.0, false},
        {"fewer than D", {1, 2}, {1, 2, 9}, 0.0, true},
        {"D plus a ramp time", {1, 2, 3, 0.25}, {1, 2, 3}, 0.25, false},
        {"negative ramp time", {1, 2, 3, -4.0}, {1, 2, 3}, 0.0, false},
        {"more than D + 1", {1, 2, 3, 4, 5, 6, 7}, {1, 2, 3}, 0.0, false},
    };
    for (bool dbl : {true, false}) {
        for (const Case& c : cases) {
            ContextPtr ctx(makeContext());
            if (!dbl) ctx->setVectorPrecision(Vector::FloatPrecision);
            RecordingController* r = named(ctx.get(), "gain_t01", 3);
            // A value of 9 that no case sends shows which components a short message left alone:
            // {1, 2} must give {1, 2, 9}.
            r->getValue()->fill(9.0);
            std::vector<float> f(c.sent.begin(), c.sent.end());
            // message() takes untyped data and reads it in the context's precision, so the pointer
            // must lead to floats once the context is set to float.
            const void* data = dbl ? static_cast<const void*>(c.sent.data()) : f.data();
            ASSERT_TRUE(ctx->registry().message("gain_t01", unsigned(c.sent.size()), data)) << c.what;
            ctx->registry().flushMessages();
            EXPECT_EQ(r->applied, 1) << c.what;
            EXPECT_EQ(valuesOf(r), c.value) << c.what << (dbl ? " double" : " float");
            EXPECT_DOUBLE_EQ(r->lastTime, c.time) << c.what;
            if (c.partial) {
                // A partial message shows its length through the buffer size, here 2. Otherwise
                // the buffer may be larger than the dimension, hence the lower bound below.
                EXPECT_EQ(r->lastSize, c.sent.size()) << c.what;
            } else {
                EXPECT_GE(r->lastSize, 3u) << c.what;
            }
            // If the buffer stayed cut to 2 values, later and longer messages would be cut as
            // well.
            EXPECT_GE(ctx->registry().valueBuffer()->size(), 100u) << "buffer restored after a partial message";
            EXPECT_TRUE(ctx->registry().ringIsEmpty()) << c.what;
        }
    }
}

TEST(MessageRing, UnknownNamesAndRemovedControllersAreDroppedSilently)
{
    ContextPtr ctx(makeContext());
    RecordingController* r = named(ctx.get(), "zeta_t01", 1);
    const double v = 0.5;
    EXPECT_FALSE(ctx->registry().message("pressure-automation-gate_t01", 1, &v));
    EXPECT_FALSE(ctx->registry().message(nullptr, 1, &v));
    EXPECT_FALSE(ctx->registry().message("zeta_t01", 1, nullptr));
    // Deleting the controller must also take its name out of the table, or the next message would
    // find a dangling pointer.
    delete r;
    EXPECT_FALSE(ctx->registry().message("zeta_t01", 1, &v));
    EXPECT_TRUE(ctx->registry().ringIsEmpty());
    // A refused message shows in the return value alone; it must not leave the context in an error
    // state.
    EXPECT_EQ(ctx->lastError(), 0);
}

TEST(MessageRing, MessagesLongerThanTheSharedBufferAreCutToTheDimension)
{
    ContextPtr ctx(makeContext());
    RecordingController* big = named(ctx.get(), "envelope_t01", 120);
    std::vector<double> sent(500);
    for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = double(i);
    ASSERT_TRUE(ctx->registry().message("envelope_t01", unsigned(sent.size()), sent.data()));
    ctx->registry().flushMessages(); // ASan watches the value buffer here
    ASSERT_EQ(big->applied, 1);
    for (unsigned i = 0; i < 120; ++i) ASSERT_DOUBLE_EQ(big->component(i), double(i));
    // The counter's bits from 21 up count claimed slots. Eight values fit a slot, so 16 slots hold
    // the 120 values and one more, while all 500 would need 63.
    EXPECT_EQ(ctx->registry().getWriteCounter() >> 21, 120u / 8 + 1); // 16 slots, not 63
}

// A flush applies at most one message per controller and leaves the later ones for the next flush.
// The ring holds a=1, a=2, b=7, a=3: the first flush applies a=1, passes over a=2 and still
// reaches b=7; the next two apply a=2 and a=3.
TEST(MessageRing, OneMessagePerControllerPerFlushInOrder)
{
    ContextPtr ctx(makeContext());
    RecordingController* a = named(ctx.get(), "a", 1);
    RecordingController* b = named(ctx.get(), "b", 1);
    const double v1 = 1, v2 = 2, v3 = 3, w = 7;
    ctx->registry().message("a", 1, &v1);
    ctx->registry().message("a", 1, &v2);
    ctx->registry().message("b", 1, &w);
    ctx->registry().message("a", 1, &v3);
    ctx->registry().flushMessages();
    EXPECT_EQ(a->component(0), 1.0);
    EXPECT_EQ(b->component(0), 7.0);
    ctx->registry().flushMessages();
    EXPECT_EQ(a->component(0), 2.0);
    ctx->registry().flushMessages();
    EXPECT_EQ(a->component(0), 3.0);
    EXPECT_EQ(a->applied, 3);
    EXPECT_EQ(b->applied, 1);
    EXPECT_TRUE(ctx->registry().ringIsEmpty());
}

// Twenty values split as 8 + 8 + 4 over three slots. Each value differs from the others, so slots
// joined in the wrong order would show.
TEST(MessageRing, TwentyDoublesTakeThreeSlotsAndArriveInOrder)
{
    ContextPtr ctx(makeContext());
    RecordingController* r = named(ctx.get(), "table", 20);
    std::vector<double> sent(20);
    for (int i = 0; i < 20; ++i) sent[std::size_t(i)] = i * 1.5;
    ctx->registry().message("table", 20, sent.data());
    EXPECT_EQ(ctx->registry().getWriteCounter(), 3u * PherinManager::kClaimStep);
    ctx->registry().flushMessages();
    EXPECT_EQ(valuesOf(r), sent);
}

namespace {
// The redirector is a plain function pointer and cannot capture a local string, so it writes
// through this pointer, which must be set before the redirector is installed.
std::string* g_out = nullptr;
void captureOut(const char* text) { *g_out += text; }
} // namespace

TEST(MessageRing, TextIsPrintedOnceWhole)
{
    ContextPtr ctx(makeContext());
    std::string out;
    g_out = &out;
    ConsoleMgr.setStdOutRedirector(&captureOut);
    const std::string text(std::string(100, 'x') + "\n");
    ASSERT_TRUE(ctx->registry().message(0, text.c_str()));
    EXPECT_EQ(ctx->registry().getWriteCounter(), 2u * PherinManager::kClaimStep);
    // The sending thread only queues the text; printing is left to the flush.
    EXPECT_TRUE(out.empty());
    ctx->registry().flushMessages();
    // The redirector goes before the local string does, as captureOut would otherwise write to a
    // dead object.
    ConsoleMgr.setStdOutRedirector(nullptr);
    EXPECT_EQ(out, text);
}

namespace {
// Holds writers between their slot claims so a test can interleave them.
std::atomic<int> g_stage{0};
// Counts writers that have reached their pause. g_stage holds a single value and could not tell
// one waiting writer from ten.
std::atomic<int> g_pausedCount{0};
// Per thread, so that two writers can share one hook and stop at different stages. Claims are
// numbered from 0, so -1 means no pause.
thread_local int t_pauseAfter = -1;
thread_local int t_signal = 0;
thread_local int t_waitFor = 0;

// Runs after a claim: announces t_signal, then spins until the stage equals t_waitFor. The slot is
// then claimed but unpublished, which is the gap the reader has to cope with.
void pausingHook(int claimNumber, int)
{
    if (claimNumber != t_pauseAfter) return;
    g_stage.store(t_signal);
    while (g_stage.load() != t_waitFor) std::this_thread::yield();
}

// Waits for an exact stage, not for a later one, so nobody may move the stage on before this
// returns.
void waitStage(int s)
{
    while (g_stage.load() != s) std::this_thread::yield();
}
} // namespace

// A multi-slot message whose later slots lie beyond an unpublished slot of
// another writer: the reader applies it whole, and the slots it consumed ahead
// must not stop the next scans.
TEST(MessageRing, SlotsConsumedAheadDoNotStallTheReader)
{
    ContextPtr ctx(makeContext());
    RecordingController* big = named(ctx.get(), "big", 20);
    RecordingController* small = named(ctx.get(), "small", 1);
    PherinManager& reg = ctx->registry();
    std::vector<double> sent(20, 4.0);
    g_stage = 0;

    std::thread w1([&] { // claims slot 0, pauses, then claims 2 and 3
        PherinManager::setClaimHook(&pausingHook);
        t_pauseAfter = 0;
        t_signal = 1;
        t_waitFor = 2;
        reg.message("big", 20, sent.data());
        PherinManager::setClaimHook(nullptr);
    });
    // w2 stores stage 3 over stage 1, so it may start only once stage 1 has been seen; this also
    // gives w1 slot 0.
    waitStage(1);
    std::thread w2([&] { // claims slot 1 and stays unpublished until stage 4
        PherinManager::setClaimHook(&pausingHook);
        t_pauseAfter = 0;
        t_signal = 3;
        t_waitFor = 4;
        const double v = 5.0;
        reg.message("small", 1, &v);
        PherinManager::setClaimHook(nullptr);
    });
    // w1 is paused at stage 1; w2 claims slot 1 meanwhile.
    while (reg.getWriteCounter() != 2u * PherinManager::kClaimStep) std::this_thread::yield();
    // Stage 3 must be in place before 2 is stored: if w2 stored 3 afterwards, w1 could miss its
    // release and spin forever.
    waitStage(3);
    g_stage = 2; // w1 goes on: slots 2 and 3, then publishes its message
    // w1 has to be finished before the stage moves to 4, for the same reason.
    w1.join();

    reg.flushMessages(); // slot 0 published, slot 1 still being written
    // The message occupies slots 0, 2 and 3, so the reader has to step across the unpublished slot
    // 1 to apply it whole.
    EXPECT_EQ(big->applied, 1);
    EXPECT_EQ(valuesOf(big), sent);
    EXPECT_EQ(small->applied, 0);

    g_stage = 4; // w2 publishes slot 1
    w2.join();
    reg.flushMessages();
    EXPECT_EQ(small->applied, 1);
    EXPECT_EQ(small->component(0), 5.0);

    const double later = 6.0; // lands in slot 4, behind the slots consumed ahead
    reg.message("small", 1, &later);
    reg.flushMessages();
    EXPECT_EQ(small->applied, 2);
    EXPECT_EQ(small->component(0), 6.0);
    EXPECT_TRUE(reg.ringIsEmpty());
    // Slots 0 to 4 have been passed, each once, including 2 and 3 that were consumed early.
    EXPECT_EQ(reg.getReadIndex(), 5);
}

TEST(MessageRing, AFullRingDropsAndCountsAndTheReaderGoesOn)
{
    ContextPtr ctx(makeContext());
    RecordingController* a = named(ctx.get(), "a", 1);
    RecordingController* t = named(ctx.get(), "t", 20);
    PherinManager& reg = ctx->registry();
    int sent = 0;
    for (;; ++sent) {
        const double v = sent;
        if (!reg.message("a", 1, &v)) break;
    }
    // A writer is refused while kReserve slots are still free, so the ring never fills to its last
    // slot by this route.
    EXPECT_EQ(sent, PherinManager::kRingSize - PherinManager::kReserve);
    EXPECT_EQ(reg.droppedMessages(), 1u);
    std::vector<double> tail(20, 1.0);
    EXPECT_FALSE(reg.message("t", 20, tail.data()));
    EXPECT_EQ(reg.droppedMessages(), 2u);
    const std::uint32_t claims = reg.getWriteCounter();

    // The queued messages all go to one controller, so each needs a flush of its own.
    for (int i = 0; i < sent; ++i) {
        reg.flushMessages();
        ASSERT_EQ(a->component(0), double(i));
    }
    EXPECT_EQ(a->applied, sent);
    EXPECT_EQ(t->applied, 0);
    EXPECT_EQ(reg.getWriteCounter(), claims); // dropped before claiming: no position left unwritten
    EXPECT_TRUE(reg.ringIsEmpty());
    ASSERT_TRUE(reg.message("t", 20, tail.data()));
    reg.flushMessages();
    EXPECT_EQ(t->applied, 1);
}

// Writers that all passed the room check at once can still claim past the
// reader: their claimed slots are published as pass-over slots, the message
// is counted as dropped, and the reader goes on.
TEST(MessageRing, ClaimsThatFindBusySlotsArePassedOver)
{
    ContextPtr ctx(makeContext());
    RecordingController* big = named(ctx.get(), "big", 500); // 63 slots a message
    RecordingController* a = named(ctx.get(), "a", 1);
    PherinManager& reg = ctx->registry();
    constexpr int kHeld = 10;
    g_stage = 0;
    std::vector<double> sent(500, 2.0);
    g_pausedCount = 0;
    std::vector<std::thread> writers;
    for (int w = 0; w < kHeld; ++w) {
        writers.emplace_back([&] {
            // The hook acts on the thread that sets it: the main thread sends below without being
            // held. Each writer stops after its first claim, with its room check already behind
            // it.
            PherinManager::setClaimHook([](int claimNumber, int) {
                if (claimNumber != 0) return;
                ++g_pausedCount;
                while (g_stage.load() != 1) std::this_thread::yield();
            });
            reg.message("big", 500, sent.data());
            PherinManager::setClaimHook(nullptr);
        });
    }
    while (g_pausedCount.load() < kHeld) std::this_thread::yield();
    int small = 0;
    for (;; ++small) {
        const double v = small;
        if (!reg.message("a", 1, &v)) break;
    }
    g_stage = 1; // the held writers claim their other 62 slots each, past the reader
    for (auto& t : writers) t.join();
    const std::uint64_t dropped = reg.droppedMessages();
    EXPECT_GT(dropped, 1u);
    // A fixed number of flushes, more than one per queued small message, so that a stalled reader
    // gives wrong counts instead of a hang.
    for (int i = 0; i < 4 * PherinManager::kRingSize; ++i) reg.flushMessages();
    EXPECT_EQ(a->applied, small);
    // If 3 big messages were applied, 7 were dropped, and the refused small one makes 8: 3 + 8 - 1
    // = 10.
    EXPECT_EQ(long(big->applied) + long(reg.droppedMessages()) - 1, kHeld); // one drop was the last small one
    for (unsigned i = 0; i < 500 && big->applied > 0; ++i) ASSERT_EQ(big->component(i), 2.0);
    // Three times round the ring, so the slots that were passed over are used again.
    for (int k = 0; k < 3 * PherinManager::kRingSize; ++k) { // and the ring keeps taking messages
        const double v = 1000.0 + k;
        ASSERT_TRUE(reg.message("a", 1, &v)) << k;
        reg.flushMessages();
        ASSERT_EQ(a->component(0), v) << k;
    }
}

TEST(MessageRing, ConcurrentWritersNeverCorruptMessages)
{
    ContextPtr ctx(makeContext());
    constexpr int kWriters = 3;
    constexpr int kPerWriter = 20000;
    std::vector<RecordingController*> targets;
    const char* names[kWriters] = {"w0", "w1", "w2"};
    for (int w = 0; w < kWriters; ++w) targets.push_back(named(ctx.get(), names[w], 12));
    PherinManager& reg = ctx->registry();
    std::atomic<int> done{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) {
        threads.emplace_back([&, w] {
            while (!go) std::this_thread::yield();
            std::vector<double> v(12);
            for (int k = 0; k < kPerWriter; ++k) {
                const unsigned n = (k % 3 == 0) ? 12u : 4u; // two-slot and one-slot messages
                // The value names its writer, message and position. Positions stay below 16 and k
                // * 16 + i below 320000, so no two messages share a value, and doubles hold them
                // exactly.
                for (unsigned i = 0; i < n; ++i) v[i] = w * 1e6 + k * 16.0 + i;
                while (!reg.message(names[w], n, v.data())) std::this_thread::yield();
                if (k % 64 == 0) std::this_thread::yield(); // paced: the reader keeps up
            }
            ++done;
        });
    }
    go = true;
    long corrupted = 0;
    std::vector<int> lastK(kWriters, -1);
    std::vector<int> seen(kWriters, 0);
    // Must run after each flush: a controller gets at most one message per flush, so received
    // still holds the only new one.
    auto check = [&] {
        for (int w = 0; w < kWriters; ++w) {
            RecordingController* r = targets[std::size_t(w)];
            while (seen[std::size_t(w)] < r->applied) {
                seen[std::size_t(w)] = r->applied;
                const double base = r->received[0];
                // Recovers the message number: for writer 1, a first value of 1000080 gives k = 5.
                // A mixed message fails the exact comparison below, and a repeated or reordered
                // one fails the test against lastK.
                const int k = int((base - w * 1e6) / 16.0);
                if (base != w * 1e6 + k * 16.0 || k <= lastK[std::size_t(w)]) ++corrupted;
                const unsigned n = (k % 3 == 0) ? 12u : 4u;
                for (unsigned i = 0; i < n; ++i)
                    if (r->received[i] != base + i) ++corrupted;
                lastK[std::size_t(w)] = k;
            }
        }
    };
    // done is read first: once it shows all writers finished, nothing more can be queued and an
    // empty ring is final.
    while (done.load() < kWriters || !reg.ringIsEmpty()) {
        reg.flushMessages();
        check();
    }
    for (auto& t : threads) t.join();
    reg.flushMessages();
    check();
    EXPECT_EQ(corrupted, 0);
    for (int w = 0; w < kWriters; ++w) {
        EXPECT_EQ(lastK[std::size_t(w)], kPerWriter - 1);
        // With k rising strictly from at least 0 to 19999, a count of 20000 means that none was
        // lost.
        EXPECT_EQ(targets[std::size_t(w)]->applied, kPerWriter);
    }
}

// Writers that never wait overrun the reader: every message is either
// applied whole or counted as dropped, and the reader never stalls.
TEST(MessageRing, OverrunByUnpacedWritersLosesNothingUncounted)
{
    ContextPtr ctx(makeContext());
    constexpr int kWriters = 3;
    constexpr int kPerWriter = 30000;
    constexpr int kTargets = 4;
    std::vector<RecordingController*> targets;
    std::vector<std::string> names;
    for (int i = 0; i < kWriters * kTargets; ++i) names.push_back(std::string(1, 'u').append(std::to_string(i)));
    for (int i = 0; i < kWriters * kTargets; ++i) targets.push_back(named(ctx.get(), names[std::size_t(i)].c_str(), 20));
    PherinManager& reg = ctx->registry();
    std::atomic<int> done{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) {
        threads.emplace_back([&, w] {
            std::vector<double> v(20);
            for (int k = 0; k < kPerWriter; ++k) {
                // k % 4 also picks the target, so each writer's first controller gets the long
                // messages and its other three the short ones.
                const unsigned n = (k % 4 == 0) ? 20u : 3u;
                for (unsigned i = 0; i < n; ++i) v[i] = k + i * 0.001;
                // The result is ignored on purpose: a refusal shows up in droppedMessages().
                reg.message(names[std::size_t(w * kTargets + k % kTargets)].c_str(), n, v.data());
            }
            ++done;
        });
    }
    long badValues = 0;
    std::vector<int> seen(targets.size(), 0);
    auto check = [&] {
        for (std::size_t t = 0; t < targets.size(); ++t) {
            RecordingController* r = targets[t];
            if (seen[t] == r->applied) continue;
            seen[t] = r->applied;
            // lastSize is 3 for a short message but may exceed the dimension for a full one, hence
            // the cap at 20.
            const unsigned n = r->lastSize < 20 ? r->lastSize : 20u;
            // The first value is k itself, so the same sum as in the writer gives the same bits
            // and exact comparison holds.
            for (unsigned i = 1; i < n; ++i)
                if (r->received[i] != r->received[0] + i * 0.001) ++badValues;
        }
    };
    while (done.load() < kWriters) {
        reg.flushMessages();
        check();
    }
    for (auto& t : threads) t.join();
    auto applied = [&] {
        long a = 0;
        for (RecordingController* r : targets) a += r->applied;
        return a;
    };
    const long expected = long(kWriters) * kPerWriter;
    // Drains what the writers left behind until all 90000 messages are accounted for; the bound
    // turns a stall into a failed count.
    for (int i = 0; i < 4 * PherinManager::kRingSize && applied() + long(reg.droppedMessages()) < expected; ++i) {
        reg.flushMessages();
        check();
    }
    EXPECT_EQ(badValues, 0);
    EXPECT_EQ(applied() + long(reg.droppedMessages()), expected);
    // And the ring still takes new messages at once.
    for (int k = 0; k < 3 * PherinManager::kRingSize; ++k) {
        const double v[3] = {1.0 * k, 0, 0};
        ASSERT_TRUE(reg.message("u0", 3, v)) << k;
        reg.flushMessages();
        ASSERT_EQ(targets[0]->received[0], 1.0 * k) << k;
    }
}

// A host may send messages from its audio thread while another thread clears
// and rebuilds the model: the clear waits for writers already inside, so no
// slot is published afterwards naming a controller that the clear deleted.
TEST(MessageRing, ClearWaitsForAWriterAlreadyInside)
{
    ContextPtr ctx(makeContext());
    named(ctx.get(), "gain_t01", 3);
    g_stage = 0;
    std::thread sender([&] {
        PherinManager::setClaimHook([](int, int) {
            g_stage = 1; // inside, holding the controller it found
            // A timed pause, not a wait for a stage: clear() blocks until this writer leaves, so a
            // writer waiting for the main thread would deadlock.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        });
        const double v[3] = {1, 2, 3};
        ctx->registry().message("gain_t01", 3, v);
        PherinManager::setClaimHook(nullptr);
    });
    // Without this, clear() could finish before the writer had entered, and nothing would be
    // tested.
    waitStage(1);
    ctx->registry().clear();
    sender.join();
    // Takes the same name as the deleted controller, so a message meant for the old one would show
    // here if it were delivered by name.
    RecordingController* fresh = named(ctx.get(), "gain_t01", 3);
    for (int k = 0; k < 4; ++k) ctx->registry().flushMessages(); // ASan: nothing stale is applied
    EXPECT_EQ(fresh->applied, 0);
    EXPECT_TRUE(ctx->registry().ringIsEmpty());
}
