// fake-ewi: an EWI wind controller's MIDI side as a JACK MIDI client (and on
// the ALSA sequencer where the machine has one), for tests. It answers
// identity and dump requests at once, late or never, applies parameter
// writes, and logs every message it receives with its time.
//
//   fake-ewi [--name NAME] [--identity now|never|MS] [--dump now|never|MS]
//            [--identity-reply normal|short|long|wrong] [--unasked MS]
//            [--bank0 V,V,...] [--bank2 V,V,...] [--log FILE]
//            [--connect-to PORT] [--connect-from PORT] [--jack|--sequencer]
//
// Log lines: "R FRAME MS HEX" for a message received (its JACK frame, and
// its time in ms since the client started, from that frame), "S FRAME MS
// HEX" for one sent, "E FRAME MS HEX" for one the port had no room for in
// that cycle (it goes in the next). On the sequencer the frame is 0 and the time comes from
// the clock. "ready" goes to standard output once the ports exist.
#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tools/fake-ewi/FakeEwi.h"

using OMVELA::test::FakeEwi;

namespace {

// Set by the signal handler and polled by the loops of the main thread and the flusher; this is
// how the program ends.
std::atomic<bool> g_stop{false};
void onSignal(int)
{
    g_stop = true;
}

struct Settings {
    std::string name = "fake-ewi";
    FakeEwi::Options ewi;
    // Period of the messages sent without a request; 0 sends none.
    double unaskedMs = 0.0;
    std::string log;
    std::string connectTo, connectFrom;
    // The sequencer is the default where its device can be opened for reading and writing,
    // otherwise JACK. --jack and --sequencer override this.
    bool sequencer = ::access("/dev/snd/seq", R_OK | W_OK) == 0;
};

// Fills the array from the front and leaves the rest at their defaults: "70,71" for bank 0 changes
// the first two values only. More than N values, an empty item or empty text give false. Values
// read before a bad one are already stored by then, so the caller must give up on false.
template <std::size_t N>
bool parseValues(const std::string& text, std::array<std::uint8_t, N>& values)
{
    std::stringstream in(text);
    std::string item;
    std::size_t i = 0;
    while (std::getline(in, item, ',')) {
        if (i >= N)
            return false;
        char* end = nullptr;
        const long v = std::strtol(item.c_str(), &end, 10);
        // MIDI data bytes have seven bits, hence the limit of 127.
        if (end == item.c_str() || *end != '\0' || v < 0 || v > 127)
            return false;
        values[i++] = static_cast<std::uint8_t>(v);
    }
    return i > 0;
}

// Prints the reason itself before returning false, so the caller only has to exit.
bool parse(int argc, char** argv, Settings& s)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        const std::string v = hasValue ? argv[i + 1] : "";
        // Steps over the value as well, so that the loop does not take it for the next option. `v`
        // was copied beforehand and is not affected by the step.
        const auto need = [&] {
            if (!hasValue)
                std::fprintf(stderr, "fake-ewi: %s needs a value\n", a.c_str());
            ++i;
            return hasValue;
        };
        if (a == "--jack") {
            s.sequencer = false;
        } else if (a == "--sequencer") {
            s.sequencer = true;
        } else if (a == "--name") {
            if (!need())
                return false;
            s.name = v;
        } else if (a == "--identity" || a == "--dump") {
            if (!need())
                return false;
            // References to the chosen pair of fields let one branch serve both options.
            auto& answer = a == "--identity" ? s.ewi.identity : s.ewi.dump;
            auto& delay = a == "--identity" ? s.ewi.identityDelayMs : s.ewi.dumpDelayMs;
            if (!FakeEwi::parseAnswer(v, answer, delay)) {
                std::fprintf(stderr, "fake-ewi: %s takes now, never or a delay in ms\n", a.c_str());
                return false;
            }
        } else if (a == "--identity-reply") {
            if (!need())
                return false;
            if (v == "normal")
                s.ewi.identityReply = FakeEwi::IdentityReply::Normal;
            else if (v == "short")
                s.ewi.identityReply = FakeEwi::IdentityReply::Short;
            else if (v == "long")
                s.ewi.identityReply = FakeEwi::IdentityReply::Long;
            else if (v == "wrong")
                s.ewi.identityReply = FakeEwi::IdentityReply::Wrong;
            else {
                std::fprintf(stderr, "fake-ewi: --identity-reply takes normal, short, long or wrong\n");
                return false;
            }
        } else if (a == "--unasked") {
            if (!need())
                return false;
            s.unaskedMs = std::atof(v.c_str());
        } else if (a == "--bank0" || a == "--bank2") {
            if (!need())
                return false;
            // The banks differ in length, so each call is its own instance of the template with
            // its own limit.
            const bool ok = a == "--bank0" ? parseValues(v, s.ewi.bank0) : parseValues(v, s.ewi.bank2);
            if (!ok) {
                std::fprintf(stderr, "fake-ewi: %s takes values 0..127 separated by commas\n", a.c_str());
                return false;
            }
        } else if (a == "--log") {
            if (!need())
                return false;
            s.log = v;
        } else if (a == "--connect-to" || a == "--connect-from") {
            if (!need())
                return false;
            (a == "--connect-to" ? s.connectTo : s.connectFrom) = v;
        } else {
            std::fprintf(stderr, "fake-ewi: unknown option %s\n", a.c_str());
            return false;
        }
    }
    return true;
}

// Log lines made on the MIDI threads, written by the main thread.
class Log {
public:
    // Makes one line: a message 48000 frames after a start at frame 0, at 48 kHz, reads "R 48000
    // 1000.000 F0 7E 7F 06 01 F7".
    void add(char direction, std::uint64_t frame, double ms, const std::vector<std::uint8_t>& bytes)
    {
        char head[64];
        std::snprintf(head, sizeof head, "%c %llu %.3f ", direction, static_cast<unsigned long long>(frame), ms);
        const std::lock_guard<std::mutex> lock(m_lock);
        m_lines += head + FakeEwi::hex(bytes.data(), bytes.size()) + "\n";
    }
    // Takes the lines out under the lock and writes them after releasing it, so a slow disk does
    // not hold up a thread that is adding one. Without a file the lines are dropped, which keeps
    // the text from growing for the whole run.
    void flush(std::FILE* file)
    {
        std::string lines;
        {
            const std::lock_guard<std::mutex> lock(m_lock);
            lines.swap(m_lines);
        }
        if (file != nullptr && !lines.empty()) {
            std::fputs(lines.c_str(), file);
            std::fflush(file);
        }
    }

private:
    std::mutex m_lock;
    std::string m_lines;
};

// ---------------------------------------------------------------------- JACK

struct JackEwi {
    Settings settings;
    FakeEwi ewi;
    Log& log;
    jack_client_t* client = nullptr;
    jack_port_t* in = nullptr;
    jack_port_t* out = nullptr;
    // Frame of the first process cycle, the zero point of the logged times.
    jack_nframes_t startFrame = 0;
    bool started = false;
    double rate = 48000.0;
    // A message waiting to be sent, with its due time on the same frame count as JACK's.
    struct Due {
        std::uint64_t frame;
        std::vector<std::uint8_t> bytes;
    };
    // Once the client is active, only the process callback uses this list, so it has no lock.
    std::vector<Due> due;
    std::uint64_t nextUnasked = 0;

    JackEwi(const Settings& s, Log& l) : settings(s), ewi(s.ewi), log(l) {}

    // 24000 frames after the start at 48 kHz is 500 ms.
    double msOf(std::uint64_t frame) const { return static_cast<double>(frame - startFrame) * 1000.0 / rate; }

    // One JACK cycle: reads what came in, queues the replies and any unasked messages, then sends
    // what falls due before the cycle ends. A reply without delay can therefore leave in the cycle
    // its request arrived in.
    void cycle(jack_nframes_t frames)
    {
        const jack_nframes_t start = jack_last_frame_time(client);
        // The time base is taken here because the frame count is first read in a cycle. The first
        // unasked messages come one full period later, not at once.
        if (!started) {
            started = true;
            startFrame = start;
            nextUnasked = start + static_cast<std::uint64_t>(settings.unaskedMs * rate / 1000.0);
        }
        void* inBuffer = jack_port_get_buffer(in, frames);
        const jack_nframes_t count = jack_midi_get_event_count(inBuffer);
        for (jack_nframes_t i = 0; i < count; ++i) {
            jack_midi_event_t event;
            if (jack_midi_event_get(&event, inBuffer, i) != 0)
                continue;
            // JACK gives event times as offsets into the cycle.
            const std::uint64_t frame = start + event.time;
            const std::vector<std::uint8_t> bytes(event.buffer, event.buffer + event.size);
            log.add('R', frame, msOf(frame), bytes);
            // Turns the due time back into frames, the reverse of msOf: 300 ms at 48 kHz is 14400
            // frames after the start.
            for (auto& reply : ewi.receive(event.buffer, event.size, msOf(frame)))
                due.push_back({startFrame + static_cast<std::uint64_t>(reply.dueMs * rate / 1000.0), reply.bytes});
        }
        // Tested once a cycle, so these messages go out at a cycle's start and the next period
        // counts from there. The bank replies carry the values as they stand now, writes included.
        if (settings.unaskedMs > 0.0 && start >= nextUnasked) {
            nextUnasked = start + static_cast<std::uint64_t>(settings.unaskedMs * rate / 1000.0);
            due.push_back({start, FakeEwi::identityReply(settings.ewi.identityReply)});
            due.push_back({start, ewi.bankReply(0)});
            due.push_back({start, ewi.bankReply(2)});
        }
        void* outBuffer = jack_port_get_buffer(out, frames);
        // JACK wants the output buffer cleared in every cycle before anything is written, also
        // when there is nothing to send.
        jack_midi_clear_buffer(outBuffer);
        jack_nframes_t last = 0;
        // Due ones in due order; one the port has no room for waits for the next cycle.
        std::stable_sort(due.begin(), due.end(), [](const Due& a, const Due& b) { return a.frame < b.frame; });
        for (auto it = due.begin(); it != due.end();) {
            // The list is sorted, so all that follow are due later still.
            if (it->frame >= start + frames)
                break;
            // The offset into this cycle: with a start of 1024, a message due at frame 1100 goes
            // to 76, and one left over from frame 1000 goes to 0. JACK takes events only in time
            // order, so the offset never drops below the last one.
            const jack_nframes_t at = std::max(last, it->frame > start ? static_cast<jack_nframes_t>(it->frame - start) : 0);
            const int error = jack_midi_event_write(outBuffer, at, it->bytes.data(), it->bytes.size());
            // The message stays in the list and is tried again next cycle. Stopping here, instead
            // of trying the ones behind it, keeps the order.
            if (error != 0) {
                log.add('E', start + at, msOf(start + at), it->bytes);
                break;
            }
            log.add('S', start + at, msOf(start + at), it->bytes);
            last = at;
            it = due.erase(it);
        }
    }

    // JACK calls a plain function and passes back the pointer given at registration, so this
    // object must not move or go away while the client is active.
    static int process(jack_nframes_t frames, void* arg)
    {
        static_cast<JackEwi*>(arg)->cycle(frames);
        return 0;
    }

    bool open()
    {
        jack_status_t status{};
        // Without a running server this fails instead of starting one, and a name already taken is
        // an error instead of being altered, so the ports can be found under the name asked for.
        client = jack_client_open(settings.name.c_str(), static_cast<jack_options_t>(JackNoStartServer | JackUseExactName), &status);
        if (client == nullptr) {
            std::fprintf(stderr, "fake-ewi: no JACK server (status 0x%x)\n", static_cast<unsigned>(status));
            return false;
        }
        rate = jack_get_sample_rate(client);
        in = jack_port_register(client, "midi_in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        out = jack_port_register(client, "midi_out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        // Room for 64 waiting messages before the list itself has to grow inside the process
        // callback.
        due.reserve(64);
        jack_set_process_callback(client, process, this);
        // Activation starts the callbacks, so the ports, the rate and the list are set up before
        // it.
        if (in == nullptr || out == nullptr || jack_activate(client) != 0) {
            std::fprintf(stderr, "fake-ewi: cannot make its JACK ports\n");
            return false;
        }
        // Connections need an active client. jack_connect takes the source port first, which is
        // why the own port changes sides between the two calls.
        if (!settings.connectTo.empty())
            jack_connect(client, jack_port_name(out), settings.connectTo.c_str());
        if (!settings.connectFrom.empty())
            jack_connect(client, settings.connectFrom.c_str(), jack_port_name(in));
        return true;
    }
    // Stops the callbacks before the client is closed. After a failed open the client may be null.
    void close()
    {
        if (client != nullptr) {
            jack_deactivate(client);
            jack_client_close(client);
        }
    }
};

// ------------------------------------------------------------- ALSA sequencer

struct SequencerEwi {
    Settings settings;
    FakeEwi ewi;
    Log& log;
    snd_seq_t* seq = nullptr;
    int port = -1;
    // Zero point of now(): the moment this object is made.
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();

    SequencerEwi(const Settings& s, Log& l) : settings(s), ewi(s.ewi), log(l) {}

    double now() const
    {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }

    bool open()
    {
        // Non-blocking, so that the read in run returns when no event is waiting and the loop can
        // go on to due replies and the stop flag.
        if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0) {
            std::fprintf(stderr, "fake-ewi: no ALSA sequencer\n");
            return false;
        }
        snd_seq_set_client_name(seq, settings.name.c_str());
        // Readable and writable with subscription both ways, so that other clients can connect to
        // it as a source and as a destination.
        port = snd_seq_create_simple_port(seq, "EWI",
                                          SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ | SND_SEQ_PORT_CAP_WRITE
                                              | SND_SEQ_PORT_CAP_SUBS_WRITE,
                                          SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
        return port >= 0;
    }

    void sendBytes(const std::vector<std::uint8_t>& bytes)
    {
        snd_midi_event_t* encoder = nullptr;
        // The encoder's buffer is sized to the message, so that a whole system exclusive message
        // fits into a single event.
        if (snd_midi_event_new(bytes.size() + 16, &encoder) < 0)
            return;
        snd_seq_event_t event;
        snd_seq_ev_clear(&event);
        // The type stays NONE while the bytes do not make a complete message; such an event is
        // neither sent nor logged.
        if (snd_midi_event_encode(encoder, bytes.data(), static_cast<long>(bytes.size()), &event) > 0
            && event.type != SND_SEQ_EVENT_NONE) {
            snd_seq_ev_set_source(&event, port);
            snd_seq_ev_set_subs(&event);
            // Delivered at once, without a queue, to all subscribers of the port. For system
            // exclusive the event points into the encoder's buffer, so the encoder is freed only
            // after the output.
            snd_seq_ev_set_direct(&event);
            snd_seq_event_output_direct(seq, &event);
            log.add('S', 0, now(), bytes);
        }
        snd_midi_event_free(encoder);
    }

    // Polls until the stop flag is set: reads the waiting events, sends the unasked message if its
    // time has come, then the replies that are due. Receiving and sending share this one thread.
    void run()
    {
        snd_midi_event_t* decoder = nullptr;
        snd_midi_event_new(4096, &decoder);
        // Turns off running status, so each decoded message begins with its status byte. FakeEwi
        // tests the first byte and the exact size, and would not recognise a parameter write
        // without it.
        snd_midi_event_no_status(decoder, 1);
        std::vector<FakeEwi::Reply> due;
        double nextUnasked = settings.unaskedMs;
        std::vector<std::uint8_t> buffer(4096);
        while (!g_stop) {
            snd_seq_event_t* event = nullptr;
            while (snd_seq_event_input(seq, &event) >= 0 && event != nullptr) {
                const long n = snd_midi_event_decode(decoder, buffer.data(), static_cast<long>(buffer.size()), event);
                // Events that are not MIDI messages, such as subscription notices, give no bytes
                // and are passed over.
                if (n > 0) {
                    const std::vector<std::uint8_t> bytes(buffer.begin(), buffer.begin() + n);
                    log.add('R', 0, now(), bytes);
                    for (auto& reply : ewi.receive(bytes.data(), bytes.size(), now()))
                        due.push_back(reply);
                }
            }
            // Only the identity reply goes out unasked here; the JACK side adds both banks.
            if (settings.unaskedMs > 0.0 && now() >= nextUnasked) {
                nextUnasked = now() + settings.unaskedMs;
                sendBytes(FakeEwi::identityReply(settings.ewi.identityReply));
            }
            // The list is not sorted. Each reply is held against its own due time, so a late one
            // does not hold up another behind it.
            for (auto it = due.begin(); it != due.end();) {
                if (it->dueMs <= now()) {
                    sendBytes(it->bytes);
                    it = due.erase(it);
                } else {
                    ++it;
                }
            }
            // Keeps the loop from using a whole core; replies can leave about a millisecond after
            // their due time.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        snd_midi_event_free(decoder);
    }
    void close()
    {
        if (seq != nullptr)
            snd_seq_close(seq);
    }
};

} // namespace

// Returns 2 for a bad command line, 1 when the log or the ports cannot be opened, and 0 after a
// stop signal.
int main(int argc, char** argv)
{
    Settings settings;
    if (!parse(argc, argv, settings))
        return 2;
    // Installed before "ready" is printed, so a test that waits for that line can stop the program
    // by signal and still get the last log lines.
    signal(SIGINT, onSignal);
    signal(SIGTERM, onSignal);
    std::FILE* logFile = nullptr;
    if (!settings.log.empty() && (logFile = std::fopen(settings.log.c_str(), "w")) == nullptr) {
        std::fprintf(stderr, "fake-ewi: cannot write %s\n", settings.log.c_str());
        return 1;
    }
    // Declared before either client, which keeps a reference to it.
    Log log;
    if (settings.sequencer) {
        SequencerEwi ewi(settings, log);
        if (!ewi.open())
            return 1;
        std::printf("ready\n");
        // Into a pipe standard output is buffered, so without the flush a waiting test would not
        // see the line.
        std::fflush(stdout);
        // run occupies the main thread, so the log gets a thread of its own here. With JACK the
        // callbacks run on JACK's thread and the main thread does the flushing.
        std::thread flusher([&] {
            while (!g_stop) {
                log.flush(logFile);
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
        ewi.run();
        // Ends by the same flag that ended run.
        flusher.join();
        ewi.close();
    } else {
        JackEwi ewi(settings, log);
        if (!ewi.open())
            return 1;
        std::printf("ready\n");
        std::fflush(stdout);
        while (!g_stop) {
            log.flush(logFile);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ewi.close();
    }
    // Writes the lines added since the last pass, now that no MIDI thread can add more.
    log.flush(logFile);
    if (logFile != nullptr)
        std::fclose(logFile);
    return 0;
}
