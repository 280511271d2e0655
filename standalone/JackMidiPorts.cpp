// JACK MIDI ports of a client of our own. Inputs are other clients' MIDI
// output ports: enabling one connects it to our "midi_in"; the default output
// is the one port our "midi_out" is connected to. The process callback
// copies incoming events, with their frame times, into a ring that a reader
// thread turns into time-stamped messages for the collector, and writes the
// sender's messages at frames as far apart as their due times.
#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>
#include <semaphore.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "standalone/MidiPorts.h"

namespace OMVELA {

namespace {

constexpr const char* kInPort = "midi_in";
constexpr const char* kOutPort = "midi_out";
// Incoming events longer than this (long system-exclusive dumps) are dropped.
constexpr std::size_t kLongestIncoming = 1024;
constexpr std::size_t kLongestOutgoing = 32;
// Messages the process callback can hold until they are due; further ones stay in m_outgoing until
// there is room.
constexpr int kPending = 512;

// Goes into m_incoming ahead of each event's bytes, so a 3-byte note takes 8 + 3 bytes there. The
// frame is on JACK's running frame clock, not an offset within a cycle.
struct IncomingHeader {
    jack_nframes_t frame;
    std::uint32_t size;
};

// A record of fixed size, so the process callback can tell from the ring's fill alone that a whole
// one is there. The epoch is the value of m_output_epoch when send() was called.
struct OutgoingEvent {
    double dueMs;
    std::uint32_t epoch;
    std::uint32_t size;
    std::uint8_t bytes[kLongestOutgoing];
};

// libjack reports "cannot connect to server" on every try while no server
// runs; the listing says it better (no ports).
void quiet(const char*) {}

// The flags are those of the other side: JackPortIsOutput lists the ports we can receive from.
// Names are JACK's full "client:port" names, so the prefix test leaves out our own ports.
juce::StringArray portList(jack_client_t* client, unsigned long flags, const juce::String& own)
{
    juce::StringArray names;
    if (client == nullptr)
        return names;
    const char** ports = jack_get_ports(client, nullptr, JACK_DEFAULT_MIDI_TYPE, flags);
    if (ports == nullptr)
        return names;
    for (const char** p = ports; *p != nullptr; ++p) {
        const juce::String name = juce::String::fromUTF8(*p);
        if (!name.startsWith(own) && !MidiPorts::isLoopback(name))
            names.add(name);
    }
    // The array belongs to the caller and must go back through JACK's own free function.
    jack_free(ports);
    return names;
}

class JackMidiPorts final : public MidiPorts, private juce::AsyncUpdater, private juce::Thread {
public:
    JackMidiPorts() : juce::Thread("JACK MIDI input")
    {
        jack_set_error_function(quiet);
        jack_set_info_function(quiet);
        m_incoming = jack_ringbuffer_create(64 * 1024);
        m_outgoing = jack_ringbuffer_create(sizeof(OutgoingEvent) * 1024);
        // Locked in memory so that the process callback does not stall on a page fault.
        jack_ringbuffer_mlock(m_incoming);
        jack_ringbuffer_mlock(m_outgoing);
        sem_init(&m_arrived, 0, 0);
        // Connecting activates the client, and process() may run from then on, so the rings and
        // the semaphore have to exist before this.
        connectToServer();
        startThread();
    }

    ~JackMidiPorts() override
    {
        cancelPendingUpdate();
        // The order matters: closing the client ends the process callback, the post wakes the
        // reader so that it sees the exit signal at once, and only after both have stopped are the
        // semaphore and the rings they share released.
        closeClient();
        signalThreadShouldExit();
        sem_post(&m_arrived);
        stopThread(2000);
        sem_destroy(&m_arrived);
        jack_ringbuffer_free(m_incoming);
        jack_ringbuffer_free(m_outgoing);
    }

    juce::String kind() const override { return "JACK"; }

    juce::StringArray inputNames() override
    {
        // Each listing is also a chance to find a server that was started after us.
        connectToServer();
        return portList(m_client, JackPortIsOutput, ownPrefix());
    }
    juce::StringArray outputNames() override
    {
        connectToServer();
        return portList(m_client, JackPortIsInput, ownPrefix());
    }

    bool isInputEnabled(const juce::String& name) const override { return m_enabled.contains(name); }
    juce::StringArray enabledInputs() const override { return m_enabled; }

    // The choice is recorded before the client is looked at, so it holds without a server or while
    // the port is missing; reconnect() makes the connection later. The early return keeps a name
    // from being listed twice.
    void setInputEnabled(const juce::String& name, bool enabled) override
    {
        if (name.isEmpty() || enabled == m_enabled.contains(name))
            return;
        if (enabled)
            m_enabled.add(name);
        else
            m_enabled.removeString(name);
        if (m_client == nullptr || m_in == nullptr)
            return;
        if (enabled)
            jack_connect(m_client, name.toRawUTF8(), jack_port_name(m_in));
        else
            jack_disconnect(m_client, name.toRawUTF8(), jack_port_name(m_in));
    }

    juce::String defaultOutput() const override { return m_default; }

    // True only if the connection was made. The name is kept even when it was not, so that
    // reconnect() can connect the port once it appears.
    bool setDefaultOutput(const juce::String& name) override
    {
        // Whatever waits for the old output is dropped (a newer epoch).
        m_output_epoch.fetch_add(1, std::memory_order_acq_rel);
        m_default = name;
        connectToServer();
        if (m_client == nullptr || m_out == nullptr)
            return false;
        // Needed even after a fresh connectToServer(), which may already have connected the new
        // default through reconnect(): jack_connect reports an error for a connection that exists,
        // and that would be returned as a failure here.
        disconnectOutput();
        if (name.isEmpty())
            return false;
        return jack_connect(m_client, jack_port_name(m_out), name.toRawUTF8()) == 0;
    }

    // Puts the message in m_outgoing for the process callback and does not wait. Messages over 32
    // bytes, or arriving when the ring has no room for a whole record, are dropped. The ring
    // allows one writer, so calls must not overlap.
    void send(const juce::MidiMessage& message, double dueMs) override
    {
        const int size = message.getRawDataSize();
        if (size <= 0 || static_cast<std::size_t>(size) > kLongestOutgoing)
            return;
        OutgoingEvent event{};
        event.dueMs = dueMs;
        event.epoch = m_output_epoch.load(std::memory_order_acquire);
        event.size = static_cast<std::uint32_t>(size);
        std::memcpy(event.bytes, message.getRawData(), static_cast<std::size_t>(size));
        if (jack_ringbuffer_write_space(m_outgoing) >= sizeof event)
            jack_ringbuffer_write(m_outgoing, reinterpret_cast<const char*>(&event), sizeof event);
    }

    // Messages are stamped with the frame of their due time: handed over
    // early, they keep their spacing whatever the threads' timing.
    double leadTimeMs() const override { return 2000.0; }

private:
    juce::String ownPrefix() const
    {
        return m_client != nullptr ? juce::String::fromUTF8(jack_get_client_name(m_client)) + ":" : juce::String();
    }

    // Does nothing while the client is alive. A client whose server has gone is closed first, then
    // a new one is opened and, once active, given the connections remembered in m_enabled and
    // m_default.
    void connectToServer()
    {
        if (m_client != nullptr && !m_server_gone.load())
            return;
        if (m_client != nullptr)
            closeClient();
        // No server: looked for again a little later, not at every listing.
        const double now = juce::Time::getMillisecondCounterHiRes();
        if (now < m_next_try)
            return;
        // A failed try at 10000 ms means that none follows before 11000 ms.
        m_next_try = now + 1000.0;
        jack_status_t status{};
        // JackNoStartServer: looking for ports must not launch a server.
        jack_client_t* client = jack_client_open(kJackClientName, JackNoStartServer, &status);
        if (client == nullptr)
            return;
        m_in = jack_port_register(client, kInPort, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        m_out = jack_port_register(client, kOutPort, JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        if (m_in == nullptr || m_out == nullptr) {
            jack_client_close(client);
            m_in = m_out = nullptr;
            return;
        }
        // Cleared before the shutdown callback is set, so that a server ending right away is not
        // overlooked.
        m_server_gone = false;
        jack_set_process_callback(client, process, this);
        jack_on_shutdown(client, shutdown, this);
        jack_set_port_registration_callback(client, portRegistered, this);
        jack_set_port_connect_callback(client, portConnected, this);
        // Set before activation because processCycle() reads m_client and may run as soon as the
        // client is active.
        m_client = client;
        if (jack_activate(client) != 0) {
            closeClient();
            return;
        }
        reconnect();
    }

    // The lock makes this wait until the reader has finished with the client; afterwards the
    // reader finds nullptr and stamps messages without it. Deactivating is left out when the
    // server is gone.
    void closeClient()
    {
        if (m_client == nullptr)
            return;
        const std::lock_guard<std::mutex> lock(m_client_lock);
        if (!m_server_gone.load())
            jack_deactivate(m_client);
        jack_client_close(m_client);
        m_client = nullptr;
        m_in = m_out = nullptr;
    }

    void disconnectOutput()
    {
        if (const char** connected = jack_port_get_connections(m_out)) {
            for (const char** p = connected; *p != nullptr; ++p)
                jack_disconnect(m_client, jack_port_name(m_out), *p);
            jack_free(connected);
        }
    }

    // Enabled inputs and the default output that exist are connected.
    void reconnect()
    {
        if (m_client == nullptr || m_server_gone.load())
            return;
        const juce::StringArray sources = portList(m_client, JackPortIsOutput, ownPrefix());
        for (const auto& name : m_enabled)
            if (sources.contains(name) && !jack_port_connected_to(m_in, name.toRawUTF8()))
                jack_connect(m_client, name.toRawUTF8(), jack_port_name(m_in));
        if (m_default.isNotEmpty() && !jack_port_connected_to(m_out, m_default.toRawUTF8())) {
            const juce::StringArray sinks = portList(m_client, JackPortIsInput, ownPrefix());
            if (sinks.contains(m_default))
                jack_connect(m_client, jack_port_name(m_out), m_default.toRawUTF8());
        }
    }

    // Runs on the message thread. JACK's callbacks only ask for it, and several requests before it
    // runs become one call. After the server has gone the client is just closed here; the next
    // listing or choice of output tries to open another.
    void handleAsyncUpdate() override
    {
        if (m_server_gone.load()) {
            closeClient();
        } else {
            reconnect();
        }
        if (onPortsChanged)
            onPortsChanged();
    }

    // ---- JACK's threads ----
    static void shutdown(void* arg)
    {
        auto* self = static_cast<JackMidiPorts*>(arg);
        self->m_server_gone = true;
        self->triggerAsyncUpdate();
    }
    static void portRegistered(jack_port_id_t, int, void* arg) { static_cast<JackMidiPorts*>(arg)->triggerAsyncUpdate(); }
    static void portConnected(jack_port_id_t, jack_port_id_t, int, void*) {}

    static int process(jack_nframes_t frames, void* arg)
    {
        static_cast<JackMidiPorts*>(arg)->processCycle(frames);
        return 0;
    }

    // Runs in JACK's realtime thread, so it takes no lock and allocates nothing: the rings, the
    // semaphore and the atomics are its links to the other threads. m_pending, its count and the
    // anchor are used here alone and need no protection.
    void processCycle(jack_nframes_t frames)
    {
        const jack_nframes_t start = jack_last_frame_time(m_client);
        void* in = jack_port_get_buffer(m_in, frames);
        const jack_nframes_t count = jack_midi_get_event_count(in);
        bool arrived = false;
        for (jack_nframes_t i = 0; i < count; ++i) {
            jack_midi_event_t event;
            if (jack_midi_event_get(&event, in, i) != 0 || event.size == 0 || event.size > kLongestIncoming)
                continue;
            // An event's time is an offset in the cycle: 17 in a cycle starting at frame 48000
            // becomes 48017.
            const IncomingHeader header{start + event.time, static_cast<std::uint32_t>(event.size)};
            // Room for header and bytes is checked together, so a header is not written without
            // space for its event. When the ring is full, the rest of this cycle's events are
            // dropped.
            if (jack_ringbuffer_write_space(m_incoming) < sizeof header + event.size)
                break;
            jack_ringbuffer_write(m_incoming, reinterpret_cast<const char*>(&header), sizeof header);
            jack_ringbuffer_write(m_incoming, reinterpret_cast<const char*>(event.buffer), event.size);
            arrived = true;
        }
        // One post per cycle is enough, since the reader empties the ring each time it wakes.
        if (arrived)
            sem_post(&m_arrived);

        void* out = jack_port_get_buffer(m_out, frames);
        // JACK wants this in every cycle before events are written, also when there is nothing to
        // send.
        jack_midi_clear_buffer(out);
        const double rate = static_cast<double>(jack_get_sample_rate(m_client));
        while (m_pending_count < kPending && jack_ringbuffer_read_space(m_outgoing) >= sizeof(OutgoingEvent)) {
            OutgoingEvent event;
            jack_ringbuffer_read(m_outgoing, reinterpret_cast<char*>(&event), sizeof event);
            // Messages are placed by their distance in time to an anchor: the
            // first one handed over while none waited, placed two cycles on.
            // So their spacing holds in frames, whatever the server's clock
            // does (a lagging dummy driver, an xrun).
            if (m_pending_count == 0) {
                // With 256 frames a cycle at 48000 Hz, the first message is placed 512 frames
                // after this start. One due 10 ms later gets 480 frames more, so 992, however late
                // it was handed over within that time.
                m_anchor_ms = event.dueMs;
                m_anchor_frame = start + 2 * frames;
            }
            // Kept in due order (insertion from the back: they come mostly in order).
            int at = m_pending_count++;
            // Only later due times are moved up, so messages with equal times keep the order they
            // were sent in.
            while (at > 0 && m_pending[static_cast<std::size_t>(at - 1)].dueMs > event.dueMs) {
                m_pending[static_cast<std::size_t>(at)] = m_pending[static_cast<std::size_t>(at - 1)];
                --at;
            }
            m_pending[static_cast<std::size_t>(at)] = event;
        }
        // Read after the ring: had it been read before, a message sent just after a change of
        // output would carry a newer epoch and be dropped as foreign.
        const std::uint32_t epoch = m_output_epoch.load(std::memory_order_acquire);
        jack_nframes_t last = 0;
        int done = 0;
        for (; done < m_pending_count; ++done) {
            const OutgoingEvent& event = m_pending[static_cast<std::size_t>(done)];
            if (event.epoch != epoch)
                continue; // meant for an output that is no longer the default
            const auto distance = static_cast<std::int64_t>(std::llround((event.dueMs - m_anchor_ms) * rate / 1000.0));
            // Frame counts wrap at 2^32: the offset is taken in that arithmetic.
            const auto frame = static_cast<jack_nframes_t>(m_anchor_frame + static_cast<jack_nframes_t>(distance));
            // The signed difference survives the wrap: start 4294967290 and frame 10 give 16. A
            // message already late gives a negative offset.
            const auto offset = static_cast<std::int64_t>(static_cast<std::int32_t>(frame - start));
            if (offset >= static_cast<std::int64_t>(frames))
                break; // due in a later cycle
            // Late messages go to frame 0 of the cycle. JACK takes events only in time order, so
            // none is placed before the one written last.
            const jack_nframes_t at = std::max(last, static_cast<jack_nframes_t>(std::max<std::int64_t>(0, std::min<std::int64_t>(offset, frames - 1))));
            jack_midi_event_write(out, at, event.bytes, event.size);
            last = at;
        }
        // Written and outdated messages leave together, and the rest move to the front, still in
        // due order.
        if (done > 0) {
            std::move(m_pending.begin() + done, m_pending.begin() + m_pending_count, m_pending.begin());
            m_pending_count -= done;
        }
    }

    // ---- reader thread ----
    void run() override
    {
        // Large enough for whatever is in the ring, as processCycle() drops longer events.
        std::vector<std::uint8_t> bytes(kLongestIncoming);
        while (!threadShouldExit()) {
            // sem_timedwait takes an absolute time, with nanoseconds below one second: 950,000,000
            // plus the 100 ms becomes one second more and 50,000,000. The limit lets the loop look
            // at the exit flag even when nothing arrives.
            timespec until{};
            clock_gettime(CLOCK_REALTIME, &until);
            until.tv_nsec += 100'000'000;
            if (until.tv_nsec >= 1'000'000'000) {
                until.tv_sec += 1;
                until.tv_nsec -= 1'000'000'000;
            }
            sem_timedwait(&m_arrived, &until);
            IncomingHeader header{};
            while (jack_ringbuffer_read_space(m_incoming) >= sizeof header) {
                jack_ringbuffer_read(m_incoming, reinterpret_cast<char*>(&header), sizeof header);
                jack_ringbuffer_read(m_incoming, reinterpret_cast<char*>(bytes.data()), header.size);
                double stamp = juce::Time::getMillisecondCounterHiRes();
                // Held to the end of this pass, so through deliver() as well: whatever receives
                // the message must not close the client from there, or it would wait for itself.
                const std::lock_guard<std::mutex> lock(m_client_lock);
                if (jack_client_t* client = m_client; client != nullptr && !m_server_gone.load()) {
                    // The event's age in microseconds is taken off the present time: read at 5000
                    // ms and 3000 µs old, it is stamped 4997 ms, passed on as 4.997 s. A negative
                    // age counts as none, so no stamp lies ahead of the clock.
                    const double ageUs = static_cast<double>(jack_get_time())
                                         - static_cast<double>(jack_frames_to_time(client, header.frame));
                    stamp -= std::max(0.0, ageUs) / 1000.0;
                }
                deliver(juce::MidiMessage(bytes.data(), static_cast<int>(header.size), stamp * 0.001));
            }
        }
    }

    std::atomic<jack_client_t*> m_client{nullptr};
    jack_port_t* m_in = nullptr;
    jack_port_t* m_out = nullptr;
    std::atomic<bool> m_server_gone{false};
    std::mutex m_client_lock; // the reader's use of the client against its closing
    double m_next_try = 0.0;
    // What the user chose, whether or not the port exists now; the connections themselves are
    // known to JACK.
    juce::StringArray m_enabled;
    juce::String m_default;
    // Raised at each choice of output. Messages carrying an older value are discarded in
    // processCycle(), which spares emptying the ring from another thread.
    std::atomic<std::uint32_t> m_output_epoch{0};
    jack_ringbuffer_t* m_incoming = nullptr;
    jack_ringbuffer_t* m_outgoing = nullptr;
    sem_t m_arrived{};
    std::array<OutgoingEvent, kPending> m_pending{};
    int m_pending_count = 0;
    double m_anchor_ms = 0.0;
    jack_nframes_t m_anchor_frame = 0;
};

} // namespace

// The handlers belong to libjack as a whole and not to a client, so this works before one is
// opened.
void silenceJackMessages()
{
    jack_set_error_function(quiet);
    jack_set_info_function(quiet);
}

std::unique_ptr<MidiPorts> makeJackMidiPorts()
{
    return std::make_unique<JackMidiPorts>();
}

} // namespace OMVELA
