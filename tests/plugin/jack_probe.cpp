// strelo-jack-probe: an outside JACK MIDI client for the host tests. It finds
// the client named by --client, connects its own MIDI output to that client's
// MIDI input and the client's first two audio outputs to its own inputs, plays
// a note schedule, and records what comes back.
//
//   strelo-jack-probe --client NAME --out FILE [--seconds S] [--wait S]
//                     [--note MIDI:START:LENGTH]...
//
// FILE receives the recording as 32-bit float stereo frames, interleaved, from
// the first cycle after the connections were made. Standard output gets
// key=value lines: rate, frames, cycles, xruns, dropped (1 when the server
// shut the probe down), target_present (1 when the client still had its ports
// at the end). Exit 0 when the recording ran its length, 1 otherwise, 2 on
// bad arguments.
#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Note {
    int key = 60;
    double start = 0.0;
    double length = 1.0;
};

// Shared by two threads: main fills in the ports, notes and buffer before activation, then JACK's
// thread runs process() on them. After that the two sides talk through the atomics.
struct Probe {
    jack_client_t* client = nullptr;
    jack_port_t* midiOut = nullptr;
    jack_port_t* in[2] = {nullptr, nullptr};
    std::vector<Note> notes;
    std::vector<float> recording; // interleaved stereo, allocated before activation
    std::atomic<bool> recordingOn{false};
    // Both the count of frames recorded and the clock of the note schedule. Only process()
    // advances it.
    std::atomic<long> frames{0};
    // Counts from activation, so it includes the cycles spent waiting for the target, before a
    // frame is recorded.
    std::atomic<long> cycles{0};
    std::atomic<int> xruns{0};
    std::atomic<bool> dropped{false};
};

// Writes the schedule's events that fall in [from, from + n) of the recording.
void writeMidi(Probe& p, void* buffer, long from, jack_nframes_t n, double rate)
{
    // JACK keeps a port's old events until they are cleared, so this comes before the writes in
    // each cycle.
    jack_midi_clear_buffer(buffer);
    struct Event {
        jack_nframes_t at;
        unsigned char bytes[3];
    };
    // A fixed array on the stack, because allocating memory could stall the real-time thread. The
    // count < 64 tests below keep writes inside it.
    Event events[64];
    int count = 0;
    for (const Note& note : p.notes) {
        const long on = static_cast<long>(note.start * rate);
        const long off = static_cast<long>((note.start + note.length) * rate);
        // The event goes out in the one cycle whose window holds its frame, as an offset into that
        // cycle. At 48000 Hz with 256-frame cycles, a note at 1.0 s is frame 48000, which falls in
        // the cycle from 47872, so its offset is 128.
        if (on >= from && on < from + static_cast<long>(n) && count < 64)
            events[count++] = {static_cast<jack_nframes_t>(on - from),
                               {0x90, static_cast<unsigned char>(note.key), 100}};
        if (off >= from && off < from + static_cast<long>(n) && count < 64)
            events[count++] = {static_cast<jack_nframes_t>(off - from),
                               {0x80, static_cast<unsigned char>(note.key), 0}};
    }
    // JACK takes events only in time order, while the loop gathers them note by note. The stable
    // sort keeps list order for equal times, so a note's end stays ahead of a later-listed note's
    // start on the same frame.
    std::stable_sort(events, events + count, [](const Event& a, const Event& b) { return a.at < b.at; });
    for (int i = 0; i < count; ++i)
        jack_midi_event_write(buffer, events[i].at, events[i].bytes, 3);
}

int process(jack_nframes_t n, void* arg)
{
    Probe& p = *static_cast<Probe*>(arg);
    p.cycles.fetch_add(1, std::memory_order_relaxed);
    void* midi = jack_port_get_buffer(p.midiOut, n);
    // Pairs with the release store in main. Until recording starts the MIDI buffer must still be
    // emptied, since an output buffer is not cleared by itself.
    if (!p.recordingOn.load(std::memory_order_acquire)) {
        jack_midi_clear_buffer(midi);
        return 0;
    }
    const long from = p.frames.load(std::memory_order_relaxed);
    const long capacity = static_cast<long>(p.recording.size() / 2);
    writeMidi(p, midi, from, n, jack_get_sample_rate(p.client));
    const auto* left = static_cast<const float*>(jack_port_get_buffer(p.in[0], n));
    const auto* right = static_cast<const float*>(jack_port_get_buffer(p.in[1], n));
    // Cuts the last cycle to the space left. With 2880001 frames wanted in cycles of 256, the
    // cycle from 2880000 takes one frame, and later cycles take none.
    const long take = std::min<long>(n, capacity - from);
    for (long i = 0; i < take; ++i) {
        p.recording[static_cast<size_t>(2 * (from + i))] = left[i];
        p.recording[static_cast<size_t>(2 * (from + i) + 1)] = right[i];
    }
    // Published after the samples are written, so a reader that sees the new count also sees the
    // samples below it.
    p.frames.store(from + std::max<long>(take, 0), std::memory_order_release);
    return 0;
}

int xrun(void* arg)
{
    static_cast<Probe*>(arg)->xruns.fetch_add(1);
    return 0;
}

// JACK calls this from its own thread and wants it written like a signal handler, so it just sets
// a flag that main's loops poll.
void shutdown(void* arg)
{
    static_cast<Probe*>(arg)->dropped.store(true);
}

bool parseNote(const char* text, Note& note)
{
    // The three numbers must be present: "60:1.0:1.5" passes, "60:1.0" gives two and fails. The
    // key has to stay within 0 to 127 because it is sent as a MIDI data byte.
    return std::sscanf(text, "%d:%lf:%lf", &note.key, &note.start, &note.length) == 3 && note.key >= 0
        && note.key < 128 && note.start >= 0.0 && note.length > 0.0;
}

// The target's ports of one kind and direction, in registration order.
std::vector<std::string> targetPorts(jack_client_t* client, const std::string& target, const char* type,
                                     unsigned long flags)
{
    std::vector<std::string> names;
    // JACK reads this as a regular expression. The anchor and the colon make the whole client name
    // match, so "strelo-12" does not pick up the ports of "strelo-123".
    const std::string pattern = "^" + target + ":";
    // A null result means that no port matched, and the list stays empty. The array belongs to the
    // caller and is released with jack_free.
    if (const char** ports = jack_get_ports(client, pattern.c_str(), type, flags)) {
        for (const char** q = ports; *q != nullptr; ++q)
            names.emplace_back(*q);
        jack_free(ports);
    }
    return names;
}

} // namespace

int main(int argc, char** argv)
{
    std::string target;
    std::string out;
    double seconds = 10.0;
    double wait = 20.0;
    Probe probe;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // An option given last without its value fails its branch and ends in the usage message.
        const bool hasValue = i + 1 < argc;
        if (a == "--client" && hasValue) {
            target = argv[++i];
        } else if (a == "--out" && hasValue) {
            out = argv[++i];
        } else if (a == "--seconds" && hasValue) {
            seconds = std::atof(argv[++i]);
        } else if (a == "--wait" && hasValue) {
            wait = std::atof(argv[++i]);
        } else if (a == "--note" && hasValue) {
            Note note;
            if (!parseNote(argv[++i], note)) {
                std::fprintf(stderr, "strelo-jack-probe: bad note %s (MIDI:START:LENGTH)\n", argv[i]);
                return 2;
            }
            probe.notes.push_back(note);
        } else {
            std::fprintf(stderr, "usage: strelo-jack-probe --client NAME --out FILE [--seconds S] [--wait S] "
                                 "[--note MIDI:START:LENGTH]...\n");
            return 2;
        }
    }
    // The range is negated as a whole so that NaN is refused too. Text that atof cannot read
    // becomes 0 and is refused as well.
    if (target.empty() || out.empty() || !(seconds > 0.0 && seconds < 3600.0)) {
        std::fprintf(stderr, "strelo-jack-probe: --client and --out are needed, and 0 < --seconds < 3600\n");
        return 2;
    }

    jack_status_t status{};
    // Fails instead of launching a server when none is running, so the probe joins only a server
    // that somebody else started.
    probe.client = jack_client_open("strelo-probe", JackNoStartServer, &status);
    if (probe.client == nullptr) {
        std::fprintf(stderr, "strelo-jack-probe: no JACK server (status 0x%x)\n", static_cast<unsigned>(status));
        return 1;
    }
    const double rate = jack_get_sample_rate(probe.client);
    // Sized in full here because process() must not allocate. The extra 1.0 makes up for
    // truncation: 60 s at 48000 Hz gives 2880001 frames, or 5760002 floats.
    probe.recording.assign(static_cast<size_t>(2 * static_cast<long>(seconds * rate + 1.0)), 0.0f);
    probe.midiOut = jack_port_register(probe.client, "midi_out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    probe.in[0] = jack_port_register(probe.client, "in_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    probe.in[1] = jack_port_register(probe.client, "in_2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    // JACK wants the callbacks set before activation, as process() may run as soon as
    // jack_activate is called.
    jack_set_process_callback(probe.client, process, &probe);
    jack_set_xrun_callback(probe.client, xrun, &probe);
    jack_on_shutdown(probe.client, shutdown, &probe);
    // The ports are tested first, so the client is not activated with a null port that process()
    // would use.
    if (probe.midiOut == nullptr || probe.in[0] == nullptr || probe.in[1] == nullptr
        || jack_activate(probe.client) != 0) {
        std::fprintf(stderr, "strelo-jack-probe: could not register or activate\n");
        return 1;
    }

    // The target may still be starting: wait for its ports.
    std::vector<std::string> midiIn;
    std::vector<std::string> audioOut;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::duration<double>(wait);
    while (std::chrono::steady_clock::now() < limit && !probe.dropped.load()) {
        midiIn = targetPorts(probe.client, target, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput);
        audioOut = targetPorts(probe.client, target, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
        if (!midiIn.empty() && audioOut.size() >= 2)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (midiIn.empty() || audioOut.size() < 2) {
        std::fprintf(stderr, "strelo-jack-probe: client %s has no MIDI input and two audio outputs\n",
                     target.c_str());
        jack_client_close(probe.client);
        return 1;
    }
    // The ports' real names are asked for, because JACK may rename the client when "strelo-probe"
    // is already taken.
    bool connected = jack_connect(probe.client, jack_port_name(probe.midiOut), midiIn[0].c_str()) == 0;
    // The earlier result stands last in the expression, so this connection is tried even if the
    // one before failed.
    connected = jack_connect(probe.client, audioOut[0].c_str(), jack_port_name(probe.in[0])) == 0 && connected;
    connected = jack_connect(probe.client, audioOut[1].c_str(), jack_port_name(probe.in[1])) == 0 && connected;
    if (!connected) {
        std::fprintf(stderr, "strelo-jack-probe: could not connect to %s\n", target.c_str());
        jack_client_close(probe.client);
        return 1;
    }
    // The first cycle that sees this flag is frame 0 of both the recording and the note times, so
    // it is set only after the connections exist.
    probe.recordingOn.store(true, std::memory_order_release);

    const long wanted = static_cast<long>(probe.recording.size() / 2);
    // Real time plus slack: a server that stops calling leaves the loop too.
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds * 1.5 + 5.0);
    // Ends on a full buffer, a shutdown or the deadline, which is 95 s for a 60 s recording.
    while (probe.frames.load() < wanted && !probe.dropped.load() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    probe.recordingOn.store(false, std::memory_order_release);
    // Must come before the client is closed, since the port query needs the connection. After a
    // shutdown the server is not asked.
    const bool present = !probe.dropped.load()
        && !targetPorts(probe.client, target, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput).empty();
    const long frames = probe.frames.load();
    const long cycles = probe.cycles.load();
    const int xruns = probe.xruns.load();
    const bool dropped = probe.dropped.load();
    if (!dropped)
        jack_client_close(probe.client);

    // Only the frames that were filled are written, so a recording cut short leaves a shorter
    // file, not one padded with silence.
    if (FILE* f = std::fopen(out.c_str(), "wb")) {
        std::fwrite(probe.recording.data(), sizeof(float), static_cast<size_t>(2 * frames), f);
        std::fclose(f);
    } else {
        std::fprintf(stderr, "strelo-jack-probe: cannot write %s\n", out.c_str());
        return 1;
    }
    std::printf("rate=%.0f\nframes=%ld\ncycles=%ld\nxruns=%d\ndropped=%d\ntarget_present=%d\n", rate, frames,
                cycles, xruns, dropped ? 1 : 0, present ? 1 : 0);
    return frames == wanted ? 0 : 1;
}
