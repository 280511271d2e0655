#pragma once
// The program's side of the MIDI exchange with an EWI wind controller: it
// asks "who are you" on the default MIDI output (the universal identity
// request), reads the EWI's parameter banks 0 and 2 (system-exclusive dump
// requests) and writes single parameters (NRPN control changes).
//
// Messages are queued on the message thread, and by the reply parser on the
// audio thread, in slots: a parameter write takes slots 4n, 4n+1 and 4n+2,
// an identity request slot 5n (both then count n up), a dump request slot 5n,
// where n counts the writes and identity requests queued since the last
// flush. Each audio block flushes the queue: the message of slot s is due at
// t0 + 44.1 x s ms (t0 one millisecond after the flush), handed through a
// lock-free FIFO to the sender (EwiSender), which sends it then. The EWI
// needs that spacing between the three control changes of a write.
//
// Replies arrive in the block's MIDI and are read there while one is
// awaited; each reply taken tells the GUI through id 558 of the listener.
// Nothing here allocates, locks or waits on the audio thread.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>

#include <juce_audio_basics/juce_audio_basics.h>

#include "Sound/BlockHooks.h"

namespace OMVELA {

class GuiListener;

class EwiExchange : public ProcessorBlockHooks {
public:
    static constexpr int kValueCount = 15;
    static constexpr int kNoticeId = 558;
    static constexpr double kSlotMs = 44.1;
    // The longest message the exchange sends.
    static constexpr int kMessageBytes = 8;

    struct Parameter {
        const char* name;
        int bank;
        int index;
        int replyByte; // byte of the bank reply holding it (F0 is byte 0)
        int initial;
    };
    static const std::array<Parameter, kValueCount> kParameters;

    // A flushed message on its way to the sender.
    struct Outgoing {
        double dueMs = 0.0; // juce::Time::getMillisecondCounterHiRes clock
        std::uint8_t size = 0;
        std::array<std::uint8_t, kMessageBytes> bytes{};
    };

    explicit EwiExchange(GuiListener* listener);

    // ---- message thread ----
    // Queues one parameter write (three control changes on channel 1).
    void writeEwiParameter(int bank, int index, int value);
    // Queues the dump request of bank 0 (which 0) or bank 2 (which 1).
    void requestEwiBank(int which);
    // Queues the identity request and waits until its reply has been taken
    // or identityWaitMs() have passed; ewiConnected() then tells which.
    void requestEwiIdentity();
    // The longer of one second and four device blocks.
    double identityWaitMs() const;

    int ewiValue(int index) const;
    bool ewiConnected() const { return m_connected.load(std::memory_order_acquire); }
    bool awaitingIdentity() const { return m_awaiting_identity.load(std::memory_order_acquire); }
    // Replies are read while one is awaited: every flush awaits one for each
    // dump request it sent (one at least), every reply taken one less.
    bool replyAwaited() const { return m_replies_awaited.load(std::memory_order_acquire) > 0; }

    // ---- the audio device, as the player sees it ----
    // Nothing is flushed while no device runs: detection then sends nothing,
    // and whatever was queued when a device stops or starts is dropped.
    void deviceStarted(double sampleRate, int blockSize);
    void deviceStopped();
    bool deviceRunning() const { return m_running.load(std::memory_order_acquire); }

    // ---- audio thread ----
    void blockMidiArrived(const juce::MidiBuffer& midi) noexcept override;
    void blockMidiPlayed() noexcept override;

    // ---- sender thread ----
    // The next flushed message, in the order of their slots; false when none waits.
    bool popOutgoing(Outgoing& message) noexcept;
    // Called on the message thread after each request is queued (the sender's wake-up).
    std::function<void()> onQueued;
    // Ticks on every queueing from the message thread: the sender watches
    // for flushes while the exchange is busy.
    std::uint32_t activity() const { return m_activity.load(std::memory_order_acquire); }
    // Flushed messages lost because the sender fell behind (never expected).
    int droppedMessages() const { return m_dropped.load(std::memory_order_relaxed); }

private:
    enum class Op : std::uint8_t { Write, Identity, Dump };
    struct Request {
        Op op = Op::Dump;
        std::uint8_t bank = 0, index = 0, value = 0;
        std::uint32_t epoch = 0;
    };
    struct Queued {
        int slot = 0;
        Outgoing message;
    };

    void post(const Request& request);
    // Audio thread: the message thread's requests join the queue, in order.
    void takeRequests() noexcept;
    void queue(const Request& request) noexcept;
    void queueMessage(int slot, std::initializer_list<std::uint8_t> bytes) noexcept;
    void notify() noexcept;

    GuiListener* m_listener;
    std::array<std::atomic<int>, kValueCount> m_values;
    std::atomic<bool> m_awaiting_identity{false};
    std::atomic<bool> m_connected{false};
    std::atomic<int> m_replies_awaited{0};
    std::atomic<bool> m_running{false};
    std::atomic<double> m_block_ms{0.0};
    // Counts device starts and stops: requests of an earlier epoch are dropped.
    std::atomic<std::uint32_t> m_epoch{0};
    std::atomic<std::uint32_t> m_activity{0};
    std::atomic<int> m_dropped{0};

    // Message thread -> audio thread.
    static constexpr int kRequests = 128;
    juce::AbstractFifo m_request_fifo{kRequests};
    std::array<Request, kRequests> m_requests{};

    // The queue itself: audio thread only.
    static constexpr int kQueueSize = 256;
    std::array<Queued, kQueueSize> m_queue{};
    int m_queued = 0;
    int m_slot_base = 0; // n
    std::uint32_t m_queue_epoch = 0;

    // Audio thread -> sender.
    static constexpr int kOutgoing = 512;
    juce::AbstractFifo m_outgoing_fifo{kOutgoing};
    std::array<Outgoing, kOutgoing> m_outgoing{};
};

} // namespace OMVELA
