/*
 * Carries requests to an EWI and its replies back between three threads, using atomics and two
 * single-writer FIFOs. Requests posted on the message thread are turned into slotted MIDI messages
 * on the audio thread, and blockMidiPlayed() sorts these, gives them due times and passes them on
 * for popOutgoing(). Replies found by blockMidiArrived() land in atomic values that ewiValue()
 * returns. Each device start or stop moves m_epoch on, which voids requests and messages not yet
 * flushed.
 */
#include "standalone/EwiExchange.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "Sound/GuiListener.h"

namespace OMVELA {

// The order is relied on elsewhere: a row's position is the index ewiValue() takes and the one the
// parser stores to, bank 0 in 0 to 4 and bank 2 in 5 to 14. The reply byte is the parameter index
// plus 7. Bank 2's index 6 has no row, so byte 13 is skipped.
const std::array<EwiExchange::Parameter, EwiExchange::kValueCount> EwiExchange::kParameters = {{
    {"breath gain", 0, 0, 7, 64},
    {"bite gain", 0, 1, 8, 64},
    {"bite AC gain", 0, 2, 9, 64},
    {"pitch bend gain", 0, 3, 10, 64},
    {"key delay", 0, 4, 11, 7},
    {"MIDI channel", 2, 0, 7, 0},
    {"fingering", 2, 1, 8, 0},
    {"transpose", 2, 2, 9, 64},
    {"velocity", 2, 3, 10, 120},
    {"breath CC 1", 2, 4, 11, 2},
    {"breath CC 2", 2, 5, 12, 0},
    {"bite CC 1", 2, 7, 14, 127},
    {"bite CC 2", 2, 8, 15, 0},
    {"pitch bend up control", 2, 9, 16, 127},
    {"pitch bend down control", 2, 10, 17, 127},
}};

namespace {

// Indexed by the selector of requestEwiBank(): 0 gives the code for bank 0, 1 the code for bank 2.
constexpr std::uint8_t kDumpCodes[2] = {0x40, 0x42};

} // namespace

EwiExchange::EwiExchange(GuiListener* listener) : m_listener(listener)
{
    for (int i = 0; i < kValueCount; ++i)
        m_values[static_cast<std::size_t>(i)].store(kParameters[static_cast<std::size_t>(i)].initial);
}

// ------------------------------------------------------------ message thread

void EwiExchange::post(const Request& request)
{
    Request stamped = request;
    stamped.epoch = m_epoch.load(std::memory_order_acquire);
    // An AbstractFifo keeps one place free, so 127 requests fit. When it is full the new request
    // is dropped and counted; the caller is not told.
    const auto scope = m_request_fifo.write(1);
    if (scope.blockSize1 > 0)
        m_requests[static_cast<std::size_t>(scope.startIndex1)] = stamped;
    else
        m_dropped.fetch_add(1, std::memory_order_relaxed);
    m_activity.fetch_add(1, std::memory_order_acq_rel);
    if (onQueued)
        onQueued();
}

void EwiExchange::writeEwiParameter(int bank, int index, int value)
{
    // A MIDI data byte has seven bits, so the arguments are masked: 127 passes unchanged, 128
    // would become 0.
    post({Op::Write, static_cast<std::uint8_t>(bank & 0x7F), static_cast<std::uint8_t>(index & 0x7F),
          static_cast<std::uint8_t>(value & 0x7F), 0});
}

void EwiExchange::requestEwiBank(int which)
{
    // The selector later indexes kDumpCodes on the audio thread, so nothing but 0 and 1 may get
    // through.
    if (which != 0 && which != 1)
        return;
    post({Op::Dump, static_cast<std::uint8_t>(which), 0, 0, 0});
}

double EwiExchange::identityWaitMs() const
{
    // Blocks lengthen the wait only when one lasts over 250 ms. 512 frames at 48000 Hz last about
    // 10.7 ms, so there the full second applies.
    return std::max(1000.0, 4.0 * m_block_ms.load(std::memory_order_acquire));
}

// Blocks the calling thread. After a timeout m_awaiting_identity stays set: a late identity reply
// can still mark the EWI as connected, and until then the parser takes no bank reply.
void EwiExchange::requestEwiIdentity()
{
    // Flags first, so that the reply, however quick, finds them set.
    m_connected.store(false, std::memory_order_release);
    m_awaiting_identity.store(true, std::memory_order_release);
    post({Op::Identity, 0, 0, 0, 0});
    const auto end = std::chrono::steady_clock::now()
                     + std::chrono::microseconds(static_cast<std::int64_t>(identityWaitMs() * 1000.0));
    // The parser clears the flag on the audio thread, which never signals
    // anything: the flag is looked at every millisecond.
    while (m_awaiting_identity.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

int EwiExchange::ewiValue(int index) const
{
    if (index < 0 || index >= kValueCount)
        return 0;
    return m_values[static_cast<std::size_t>(index)].load(std::memory_order_acquire);
}

void EwiExchange::deviceStarted(double sampleRate, int blockSize)
{
    m_block_ms.store(sampleRate > 0.0 ? 1000.0 * blockSize / sampleRate : 0.0, std::memory_order_release);
    // Stops count as well as starts, so a request made while no device runs is void too: posted in
    // epoch 5, it meets epoch 6 once the device starts.
    m_epoch.fetch_add(1, std::memory_order_acq_rel);
    m_running.store(true, std::memory_order_release);
}

void EwiExchange::deviceStopped()
{
    m_running.store(false, std::memory_order_release);
    m_epoch.fetch_add(1, std::memory_order_acq_rel);
}

// --------------------------------------------------------------- audio thread

void EwiExchange::queueMessage(int slot, std::initializer_list<std::uint8_t> bytes) noexcept
{
    if (m_queued >= kQueueSize) {
        m_dropped.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    Queued& q = m_queue[static_cast<std::size_t>(m_queued++)];
    q.slot = slot;
    q.message.size = static_cast<std::uint8_t>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), q.message.bytes.begin());
}

void EwiExchange::queue(const Request& request) noexcept
{
    // A write at n = 0 takes slots 0, 1 and 2 and moves n to 1, so a dump request after it gets
    // slot 5: due at 220.5 ms, well after the write's last message at 88.2 ms.
    const int n = m_slot_base;
    switch (request.op) {
    case Op::Write:
        queueMessage(4 * n, {0xB0, 99, request.bank});
        queueMessage(4 * n + 1, {0xB0, 98, request.index});
        queueMessage(4 * n + 2, {0xB0, 6, request.value});
        ++m_slot_base;
        break;
    case Op::Identity:
        queueMessage(5 * n, {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7});
        ++m_slot_base;
        break;
    case Op::Dump:
        queueMessage(5 * n, {0xF0, 0x47, 0x7F, 0x6D, kDumpCodes[request.bank], 0x00, 0x00, 0xF7});
        // n stays as it is, so two dump requests in a row share a slot and go out in the order
        // they were queued.
        break;
    }
}

void EwiExchange::takeRequests() noexcept
{
    // Read once, so that the reset below and the test of each request agree even if the device
    // restarts meanwhile.
    const std::uint32_t epoch = m_epoch.load(std::memory_order_acquire);
    if (epoch != m_queue_epoch) {
        // The device stopped or started since: what was queued goes.
        m_queued = 0;
        m_slot_base = 0;
        m_queue_epoch = epoch;
    }
    const auto scope = m_request_fifo.read(m_request_fifo.getNumReady());
    const auto take = [&](int start, int count) {
        for (int i = 0; i < count; ++i) {
            const Request& request = m_requests[static_cast<std::size_t>(start + i)];
            // A request of another epoch is still consumed from the FIFO; it just queues nothing.
            if (request.epoch == epoch)
                queue(request);
        }
    };
    // The ready requests may wrap round the end of the array; the first run holds the older ones.
    take(scope.startIndex1, scope.blockSize1);
    take(scope.startIndex2, scope.blockSize2);
}

void EwiExchange::notify() noexcept
{
    if (m_listener != nullptr)
        m_listener->parameterChanged(kNoticeId, 0.0f);
}

void EwiExchange::blockMidiArrived(const juce::MidiBuffer& midi) noexcept
{
    // Requests made before this block come before the replies' own.
    takeRequests();
    // The count turns positive only when something has been flushed, so until then incoming MIDI
    // is not examined.
    if (m_replies_awaited.load(std::memory_order_acquire) <= 0 || midi.isEmpty())
        return;
    for (const auto metadata : midi) {
        const std::uint8_t* bytes = metadata.data;
        const int size = metadata.numBytes;
        if (size < 2 || bytes[0] != 0xF0)
            continue;
        // d[k] is data byte k: message byte k + 1, the closing F7 not counted.
        const std::uint8_t* d = bytes + 1;
        const int n = size - 1 - (bytes[size - 1] == 0xF7 ? 1 : 0);
        const bool awaiting = m_awaiting_identity.load(std::memory_order_acquire);
        // d[1], the device id of a universal message, is deliberately left out of the test, so a
        // reply with any id matches. n >= 8 covers the last byte read, d[7].
        if (awaiting && n >= 8 && d[0] == 0x7E && d[2] == 0x06 && d[3] == 0x02 && d[4] == 0x47 && d[5] == 0x6D
            && d[6] == 0x00 && d[7] == 0x19) {
            m_connected.store(true, std::memory_order_release);
            m_awaiting_identity.store(false, std::memory_order_release);
            m_replies_awaited.store(0, std::memory_order_release); // the banks are asked for next
            // Queued directly because this is already the audio thread; the request FIFO allows
            // one writer, and that is the message thread.
            queue({Op::Dump, 0, 0, 0, 0});
            queue({Op::Dump, 1, 0, 0, 0});
            notify();
            return;
        }
        // While the identity is awaited, any other message ends the scan.
        if (awaiting)
            return;
        // A message shorter than the bytes a bank reply is read from matches nothing.
        if (n >= 11 && d[3] == 0x00) {
            // d[6] is reply byte 7 of kParameters. The loop reads up to d[10], hence the demand
            // for 11 data bytes.
            for (int i = 0; i < 5; ++i)
                m_values[static_cast<std::size_t>(i)].store(d[6 + i], std::memory_order_release);
        } else if (n >= 17 && d[3] == 0x02) {
            for (int i = 0; i < 6; ++i)
                m_values[static_cast<std::size_t>(5 + i)].store(d[6 + i], std::memory_order_release);
            // d[12] belongs to the index without a row, so reading resumes at d[13] and ends at
            // d[16], which is why 17 data bytes are needed.
            for (int i = 0; i < 4; ++i)
                m_values[static_cast<std::size_t>(11 + i)].store(d[13 + i], std::memory_order_release);
        } else {
            continue;
        }
        // One reply fewer awaited (a second in the same block is taken all the same).
        if (m_replies_awaited.load(std::memory_order_acquire) > 0)
            m_replies_awaited.fetch_sub(1, std::memory_order_acq_rel);
        notify();
    }
}

void EwiExchange::blockMidiPlayed() noexcept
{
    takeRequests();
    // Leaves before m_replies_awaited is touched, so blocks that send nothing do not disturb the
    // count of replies still due.
    if (m_queued == 0)
        return;
    // In slot order, equal slots in the order they were queued (an insertion
    // sort: the queue is short and mostly in order, and nothing is allocated).
    for (int i = 1; i < m_queued; ++i) {
        // Slots overlap between requests: write, dump, write queues 0, 1, 2, 5, 4, 5, 6, and the 4
        // has to move ahead of the first 5.
        const Queued item = m_queue[static_cast<std::size_t>(i)];
        int j = i;
        while (j > 0 && m_queue[static_cast<std::size_t>(j - 1)].slot > item.slot) {
            m_queue[static_cast<std::size_t>(j)] = m_queue[static_cast<std::size_t>(j - 1)];
            --j;
        }
        m_queue[static_cast<std::size_t>(j)] = item;
    }
    const double t0 = juce::Time::getMillisecondCounterHiRes() + 1.0;
    const auto scope = m_outgoing_fifo.write(m_queued);
    int i = 0;
    const auto fill = [&](int start, int count) {
        for (int k = 0; k < count; ++k, ++i) {
            Outgoing& out = m_outgoing[static_cast<std::size_t>(start + k)];
            out = m_queue[static_cast<std::size_t>(i)].message;
            // Set after the copy above, which overwrites the whole entry, its due time included.
            out.dueMs = t0 + kSlotMs * m_queue[static_cast<std::size_t>(i)].slot;
        }
    };
    fill(scope.startIndex1, scope.blockSize1);
    fill(scope.startIndex2, scope.blockSize2);
    // i has advanced once for each message that found room. The rest are lost, and after the sort
    // those are the ones in the latest slots.
    if (i < m_queued)
        m_dropped.fetch_add(m_queued - i, std::memory_order_relaxed);
    // The banks' replies may come in different blocks: each dump request
    // sent awaits its own (the first to arrive used to close the door on
    // the second).
    int dumps = 0;
    for (int k = 0; k < m_queued; ++k) {
        const auto& b = m_queue[static_cast<std::size_t>(k)].message.bytes;
        // The second byte tells a dump request (0x47) from an identity request (0x7E); control
        // changes fail on the first.
        dumps += b[0] == 0xF0 && b[1] == 0x47 ? 1 : 0;
    }
    m_queued = 0;
    m_slot_base = 0;
    // Stored, not added: each flush replaces the count left by the one before. The minimum of 1
    // lets the reply to a lone identity request past the test in blockMidiArrived().
    m_replies_awaited.store(std::max(1, dumps), std::memory_order_release);
}

// -------------------------------------------------------------- sender thread

bool EwiExchange::popOutgoing(Outgoing& message) noexcept
{
    const auto scope = m_outgoing_fifo.read(1);
    if (scope.blockSize1 == 0)
        return false;
    // Copied out while the read scope is open; the place returns to the audio thread only when the
    // scope ends.
    message = m_outgoing[static_cast<std::size_t>(scope.startIndex1)];
    return true;
}

} // namespace OMVELA
