/*
 * Turns command-line words into Options, plays them through the plug-in's processor block by block
 * and streams the sound to a WAV file. run() checks the job, makes the processor, opens the
 * WavStream and hands renderWithProcessor a sink that writes each block. renderWithProcessor loads
 * the inputs in a fixed order (state, kit, harmonisation, riffs, parameters), renders, and then
 * saves the state and the harmonisation. Functions that return a string report errors with it, and
 * an empty string means success. Output files written here are filled through a CLinuxFileIO and
 * count as done only once its close succeeds.
 */
#include "tools/render/RenderSession.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>

#include <sys/eventfd.h>
#include <unistd.h>

#include <unistd.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include "Sound/MessageReporter.h"
#include "Sound/OmvelaAudioFilter.h"
#include "Sound/ParameterIds.h"
#include "Sound/SoundBoxes/Effects/Chorus.h"
#include "utils/ResultText.h"
#include "utils/Serializable.h"

// The factory function a JUCE plug-in defines, declared by hand here. The caller owns the new
// processor; run() puts it into a unique_ptr.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

// juce_events' own dispatch step (not in its public headers): handles one
// pending message, or returns at once when there is none.
namespace juce {
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
}

namespace OMVELA::Render {

namespace {

// While the render reads what it was given (the state, the kit, the
// harmonisation, riffs), the first error the processor reports on this
// thread: the render then stops with it, since the sound would not be the
// one asked for. The process's own reporter still shows every message.
class InputWatch : public MessageReporter {
public:
    // Takes the observer's place and remembers the one before, which the destructor puts back.
    // Watches must therefore end in the reverse order of their making, and a copy would put the
    // old observer back twice.
    InputWatch() : m_outer(threadReportObserver()) { threadReportObserver() = this; }
    ~InputWatch() override { threadReportObserver() = m_outer; }
    InputWatch(const InputWatch&) = delete;
    InputWatch& operator=(const InputWatch&) = delete;
    void showMessage(const std::string& title, const std::string& text) override
    {
        if (m_outer != nullptr)
            m_outer->showMessage(title, text);
        // Only the title "Error" counts, so warnings and notices do not stop a render. Later
        // errors are passed on but not kept, since the first one is nearest to the cause.
        if (title == "Error" && m_first.empty())
            m_first = text;
    }
    // The first error since the last call, taken.
    std::string take()
    {
        std::string first;
        // The swap leaves m_first empty, so the next step of the render starts with a clean record
        // and its error is not mixed up with an earlier one.
        first.swap(m_first);
        return first;
    }

private:
    MessageReporter* m_outer;
    std::string m_first;
};

// Adds an event at the end of a block's MIDI, whose events come in time
// order: MidiBuffer::addEvent looks for the place from the start, so a block
// of many events at one time (a file of 200,000 note-ons at one tick) cost
// the square of their number. The layout is MidiBuffer's own (time, size,
// bytes).
void appendInOrder(juce::MidiBuffer& midi, const juce::MidiMessage& m, int sample)
{
    // The caller must hand over events whose sample is not before the last one in the buffer,
    // because nothing is sorted here.
    const int size = m.getRawDataSize();
    // The length field has 16 bits, so a longer message, such as a system exclusive of 70,000
    // bytes, is left out instead of being stored with a wrong length.
    if (size <= 0 || size > std::numeric_limits<juce::uint16>::max())
        return;
    const auto time = static_cast<juce::int32>(sample);
    const auto bytes = static_cast<juce::uint16>(size);
    const int at = midi.data.size();
    // Room for the whole event: a three-byte note-on takes 4 + 2 + 3 = 9 bytes.
    midi.data.insertMultiple(at, 0, static_cast<int>(sizeof time + sizeof bytes) + size);
    // The pointer is taken after the insertion, which may move the array. The fields can lie at
    // odd addresses, hence the memcpy calls below.
    juce::uint8* d = midi.data.begin() + at;
    std::memcpy(d, &time, sizeof time);
    std::memcpy(d + sizeof time, &bytes, sizeof bytes);
    std::memcpy(d + sizeof time + sizeof bytes, m.getRawData(), static_cast<size_t>(size));
}

// The whole text must be a number: "1.5x" fails because reading stops at the x. "inf", "nan" and
// values too large for a double fail the finite test. On failure value is left alone.
bool parseDouble(const std::string& text, double& value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (end == nullptr || *end != '\0' || !std::isfinite(v))
        return false;
    value = v;
    return true;
}

// A number too long for long comes back from strtol as its largest or smallest value; with a
// 64-bit long that lies outside the limits here, so errno is not needed. On failure value is left
// alone.
bool parseInt(const std::string& text, int& value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (end == nullptr || *end != '\0' || v < -2147483647L || v > 2147483647L)
        return false;
    value = static_cast<int>(v);
    return true;
}

// Empty parts are kept: "60::1" gives "60", "" and "1", so parseNote sees the gap and refuses it.
// An empty text gives one empty part.
std::vector<std::string> split(const std::string& text, char sep)
{
    std::vector<std::string> parts;
    std::string current;
    for (char c : text) {
        if (c == sep) {
            parts.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    parts.push_back(current);
    return parts;
}

// Wakes the message loop of renderOffMessageThread (an event counter it
// watches beside the message queue).
void wakeMessageLoop(void* data)
{
    // An eventfd takes writes of exactly eight bytes, which it adds to its counter. data points to
    // the descriptor itself, so that int must live as long as this function can be called.
    const std::uint64_t one = 1;
    const ssize_t written = ::write(*static_cast<int*>(data), &one, sizeof one);
    (void)written; // a counter already raised wakes the loop as well
}

// Runs `render` on a thread of its own, as a host's audio thread, while the
// calling thread, when it is the message thread, runs the message loop:
// timers fire and the riff mode's preparations (posted to the message
// thread) run, as in a host. The loop sleeps until a message comes, the
// riff mode asks to be served (at once, not only at the processor's next
// timer tick, so an offline switch waits as little as it can) or the render
// ends. Off the message thread it renders in place.
void renderOffMessageThread(juce::AudioProcessor& processor, const std::function<void()>& render)
{
    auto* manager = juce::MessageManager::getInstanceWithoutCreating();
    if (manager == nullptr || !manager->isThisTheMessageThread()) {
        render();
        return;
    }
    auto* filter = dynamic_cast<OmvelaAudioFilter*>(&processor);
    // A negative result is not fatal: the loop below then polls. Non-blocking mode keeps a read or
    // a write on the counter from ever stalling a thread.
    int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake >= 0) {
        // Reading sets the counter back to 0, so several wake-ups in a row are handled as one.
        // Without the read the descriptor would stay readable and the loop would never sleep.
        juce::LinuxEventLoop::registerFdCallback(wake, [](int fd) {
            std::uint64_t count = 0;
            const ssize_t got = ::read(fd, &count, sizeof count);
            (void)got;
        });
        // The riff mode gets the address of a local variable, so the notifier has to be removed
        // again before this function returns.
        if (filter != nullptr)
            filter->soundManager().riffMode().setServiceNotifier(&wakeMessageLoop, &wake);
    }
    std::atomic<bool> done{false};
    // done is set before the wake-up: a loop woken first could find done still false and go to
    // sleep with nobody left to wake it.
    std::thread audio([&] {
        render();
        done.store(true, std::memory_order_release);
        if (wake >= 0)
            wakeMessageLoop(&wake);
    });
    while (!done.load(std::memory_order_acquire)) {
        if (filter != nullptr)
            filter->soundManager().riffMode().service();
        // The render may have ended during service(), and then there is no need to wait. If it
        // ends just after this test, the raised counter still ends the sleep below.
        if (done.load(std::memory_order_acquire))
            break;
        if (wake >= 0) {
            // Sleeps until one message or the counter is handled.
            juce::dispatchNextMessageOnSystemQueue(false);
        } else {
            // Without a counter, at most 64 messages are handled in one round, so a flood of them
            // cannot hold up service() and the test of done. The short pause keeps the loop from
            // using a whole core.
            for (int i = 0; i < 64 && juce::dispatchNextMessageOnSystemQueue(true); ++i) {
            }
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    }
    // The thread still writes to the counter after setting done, so it must be over before the
    // descriptor is closed.
    audio.join();
    if (wake >= 0) {
        // Taken down in the order notifier, callback, descriptor: a late call of the notifier
        // would otherwise write to a closed number, or to one already given to another file.
        if (filter != nullptr)
            filter->soundManager().riffMode().setServiceNotifier(nullptr, nullptr);
        juce::LinuxEventLoop::unregisterFdCallback(wake);
        ::close(wake);
    }
    // Serves a request made between the loop's last round and the end of the render.
    if (filter != nullptr)
        filter->soundManager().riffMode().service();
}

} // namespace

// The ranges in this text are written out by hand and repeat the limits that parseArguments
// checks, so a change to one needs the other.
std::string usage()
{
    return std::string("usage: strelo-render --out FILE.wav [options]\n")
        + "  --rate HZ            sample rate (8000..384000, default 44100)\n"
           "  --block N            host block size (1..8192, default 512)\n"
           "  --seconds S          length of the render (default: MIDI length + 1 s)\n"
           "  --midi FILE.mid      play a Standard MIDI File\n"
           "  --note N:T:D[:V[:C]] play note N at T seconds for D seconds (velocity V, channel C)\n"
           "  --program N          load the kit preset at position N of the host's program list\n"
           "  --kit NAME           load the kit preset named NAME\n"
           "  --list-kits          print the kit presets (the host's programs) and exit\n"
           "  --param ID=VALUE     set parameter ID (0..721) before rendering; repeatable\n"
           "  --harmonization NAME load the harmonisation preset named NAME (after the kit)\n"
           "  --harm-import FILE   import a harmonisation file (.zlh) after that\n"
           "  --harm-export FILE   export the kit's harmonisation after rendering\n"
           "  --harm-info          print the harmonisation, chord and scale after rendering\n"
           "  --state-in FILE      restore a saved state first\n"
           "  --state-out FILE     save the state after rendering\n"
           "  --bits 16|24|32      WAV sample format (32 = float, default 24)\n"
           "  --seed N             seed of the ensemble's random wander (1..2147483646, default 1):\n"
           "                       renders with the same seed repeat sample for sample\n"
           "  --quiet              print nothing on success\n"
        + riffUsage();
}

bool parseNote(const std::string& text, NoteSpec& note)
{
    const std::vector<std::string> parts = split(text, ':');
    if (parts.size() < 3 || parts.size() > 5)
        return false;
    // Filled apart from the caller's note, which changes only when the whole text is good.
    // Velocity and channel keep their defaults when left out: "60:0.5:1" sets key 60 from 0.5 s
    // for 1 s.
    NoteSpec n;
    if (!parseInt(parts[0], n.note) || !parseDouble(parts[1], n.start) || !parseDouble(parts[2], n.duration))
        return false;
    if (parts.size() > 3 && !parseInt(parts[3], n.velocity))
        return false;
    if (parts.size() > 4 && !parseInt(parts[4], n.channel))
        return false;
    if (n.note < 0 || n.note > 127 || n.velocity < 1 || n.velocity > 127 || n.channel < 1 || n.channel > 16
        || n.start < 0.0 || n.duration < 0.0 || n.start > kMaxSeconds || n.duration > kMaxSeconds)
        return false;
    note = n;
    return true;
}

// Returns an empty string when all is well, "help" when help is asked for, and otherwise the
// error. Options read before an error are already stored in o.
std::string parseArguments(const std::vector<std::string>& args, Options& o)
{
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Moves i on to the value, so the loop does not take it for an option. It does not look at
        // the word: one that starts with dashes is taken as a value too.
        auto next = [&](std::string& v) {
            if (i + 1 >= args.size())
                return false;
            v = args[++i];
            return true;
        };
        std::string v;
        if (a == "--quiet") {
            o.quiet = true;
            continue;
        }
        if (a == "--list-kits") {
            o.listKits = true;
            continue;
        }
        if (a == "--harm-info") {
            o.harmInfo = true;
            continue;
        }
        if (a == "--help" || a == "-h")
            return "help";
        std::string riffError;
        // Asked before the general fetch of a value below, so the riff options read their own
        // words. True means the option was one of them, and riffError then tells whether it was
        // good.
        if (parseRiffOption(args, i, o.riffs, riffError)) {
            if (!riffError.empty())
                return riffError;
            continue;
        }
        if (!next(v))
            return "missing value after " + a;
        if (a == "--rate") {
            if (!parseDouble(v, o.sampleRate) || o.sampleRate < kMinRate || o.sampleRate > kMaxRate)
                return "sample rate must be a number from 8000 to 384000: " + v;
        } else if (a == "--block") {
            if (!parseInt(v, o.blockSize) || o.blockSize < kMinBlock || o.blockSize > kMaxBlock)
                return "block size must be an integer from 1 to 8192: " + v;
        } else if (a == "--seconds") {
            if (!parseDouble(v, o.seconds) || o.seconds < 0.0 || o.seconds > kMaxSeconds)
                return "length must be from 0 to 3600 seconds: " + v;
        } else if (a == "--midi") {
            o.midiFile = v;
        } else if (a == "--note") {
            NoteSpec n;
            if (!parseNote(v, n))
                return "bad note (NOTE:START:DURATION[:VELOCITY[:CHANNEL]]): " + v;
            o.notes.push_back(n);
        } else if (a == "--program") {
            if (!parseInt(v, o.program) || o.program < 0)
                return "program must be a number from 0: " + v;
        } else if (a == "--kit") {
            if (v.empty())
                return "kit name is empty";
            o.kit = v;
        } else if (a == "--param") {
            // Cut at the first equals sign: "12=0.5" gives id 12 and value 0.5. The id is checked
            // here, the value only for being a finite number.
            const auto eq = v.find('=');
            int id = 0;
            double value = 0.0;
            if (eq == std::string::npos || !parseInt(v.substr(0, eq), id) || !parseDouble(v.substr(eq + 1), value))
                return "bad parameter (ID=VALUE): " + v;
            if (!ParamId::isValid(id))
                return "parameter id must be from 0 to " + std::to_string(ParamId::kCount - 1) + ": " + v;
            o.parameters.emplace_back(id, static_cast<float>(value));
        } else if (a == "--harmonization") {
            if (v.empty())
                return "harmonisation name is empty";
            o.harmonization = v;
        } else if (a == "--harm-import") {
            o.harmImport = v;
        } else if (a == "--harm-export") {
            o.harmExport = v;
        } else if (a == "--state-in") {
            o.stateIn = v;
        } else if (a == "--state-out") {
            o.stateOut = v;
        } else if (a == "--out") {
            o.outWav = v;
        } else if (a == "--seed") {
            int seed = 0;
            // These are the states a Park-Miller generator modulo 2147483647 can take. Zero is
            // left out because such a generator would stay at 0.
            if (!parseInt(v, seed) || seed < 1 || seed > 2147483646)
                return "seed must be an integer from 1 to 2147483646: " + v;
            o.seed = static_cast<uint32_t>(seed);
        } else if (a == "--bits") {
            if (!parseInt(v, o.bits) || (o.bits != 16 && o.bits != 24 && o.bits != 32))
                return "bits must be 16, 24 or 32: " + v;
        } else {
            return "unknown option " + a;
        }
    }
    // Tested after the loop, so the order in which the two options were given makes no difference.
    if (o.program >= 0 && !o.kit.empty())
        return "give --program or --kit, not both";
    return {};
}

std::string collectMidi(const Options& options, juce::MidiMessageSequence& out)
{
    out.clear();
    if (!options.midiFile.empty()) {
        juce::File file(juce::File::getCurrentWorkingDirectory().getChildFile(options.midiFile));
        juce::FileInputStream in(file);
        if (!in.openedOk())
            return "cannot open MIDI file " + options.midiFile;
        // The events as the file has them: a note-off put before a key
        // struck again before its note-off (what JUCE's matching of note-offs
        // does) would let the earlier strike's note-off end the new one. The
        // processor counts the strikes of a key itself.
        juce::MidiFile midi;
        if (!midi.readFrom(in, false))
            return "not a Standard MIDI File: " + options.midiFile;
        if (midi.getTimeFormat() == 0)
            return "MIDI file has no time format: " + options.midiFile;
        // File events come in ticks and the notes from the options in seconds; the conversion
        // follows the file's tempo events and brings both onto one scale.
        midi.convertTimestampTicksToSeconds();
        for (int t = 0; t < midi.getNumTracks(); ++t)
            if (const juce::MidiMessageSequence* track = midi.getTrack(t))
                out.addSequence(*track, 0.0);
    }
    for (const NoteSpec& n : options.notes) {
        // "60:1:0.5" becomes a note-on at 1.0 s and a note-off at 1.5 s. With a duration of 0 both
        // have the same time, and adding the note-on first keeps it in front.
        out.addEvent(juce::MidiMessage::noteOn(n.channel, n.note, static_cast<juce::uint8>(n.velocity)), n.start);
        out.addEvent(juce::MidiMessage::noteOff(n.channel, n.note), n.start + n.duration);
    }
    // The render loop walks the sequence once, forwards, so events from all tracks and options
    // must stand in time order.
    out.sort();
    return {};
}

bool readFile(const std::string& path, juce::MemoryBlock& data)
{
    juce::File file(juce::File::getCurrentWorkingDirectory().getChildFile(path));
    if (!file.existsAsFile())
        return false;
    return file.loadFileAsData(data);
}

namespace {

// A relative path counts from the working directory, and an absolute one stays as it is.
std::string fullPath(const std::string& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile(path).getFullPathName().toStdString();
}

// A juce::OutputStream over the file layer's safe writer: everything goes to
// a temporary file beside the target, which replaces the target only when
// the file is closed with every write and the sync done.
class SafeOutputStream : public juce::OutputStream {
public:
    // Both references are borrowed. The flag lives outside the stream, so WavStream can still read
    // it after the writer has deleted the stream.
    SafeOutputStream(CCPFileIO& file, bool& failed) : m_file(file), m_failed(failed) {}
    void flush() override { m_file.flush(); }
    bool setPosition(juce::int64 position) override { return check(m_file.seek(position) == FileIOResult::kOk); }
    juce::int64 getPosition() override
    {
        int64_t position = 0;
        return check(m_file.tell(&position) == FileIOResult::kOk) ? position : 0;
    }
    bool write(const void* data, size_t bytes) override
    {
        return check(m_file.write(data, 1, bytes) == FileIOResult::kOk);
    }

private:
    bool check(bool ok)
    {
        // A failure sticks: one bad write or seek marks the whole file as failed, even if later
        // ones work and the writer ignored the result.
        m_failed = m_failed || !ok;
        return ok;
    }
    CCPFileIO& m_file;
    bool& m_failed;
};

} // namespace

bool writeFile(const std::string& path, const juce::MemoryBlock& data)
{
    CLinuxFileIO file;
    if (file.openAbsolute(fullPath(path).c_str(), "wb") != FileIOResult::kOk)
        return false;
    // The unfinished file is dropped, so a failed write does not replace what was at the path
    // before.
    if (file.write(data.getData(), 1, data.getSize()) != FileIOResult::kOk) {
        file.discard();
        return false;
    }
    return file.close() == FileIOResult::kOk;
}

// Lets a caller find an unusable output path before the time for a render is spent. Outputs that
// were not asked for are skipped.
std::string checkOutputs(const Options& options)
{
    namespace fs = std::filesystem;
    for (const std::string* path : {&options.outWav, &options.stateOut, &options.harmExport}) {
        if (path->empty())
            continue;
        const fs::path target(fullPath(*path));
        std::error_code ec;
        if (fs::is_directory(target, ec))
            return "output is a folder: " + *path;
        const fs::path folder = target.parent_path();
        // The folder needs write and search permission because the new file is first made there,
        // beside the target. The calls with an error code report trouble as false instead of
        // throwing.
        if (!fs::is_directory(folder, ec) || ::access(folder.c_str(), W_OK | X_OK) != 0)
            return "cannot write into the folder of " + *path;
    }
    return {};
}

// Collects the whole render in memory. On an error, result holds the blocks that arrived before
// it.
std::string renderWithProcessor(juce::AudioProcessor& processor, const Options& options,
                                juce::AudioBuffer<float>& result)
{
    int64_t filled = 0;
    result.setSize(2, 0);
    const std::string error = renderWithProcessor(processor, options, [&](const juce::AudioBuffer<float>& block, int n) {
        // Growing at least to double keeps the copying small: with blocks of 512 the room goes
        // 512, 1024, 2048, 4096. The extra room is cut off after the render.
        if (filled + n > result.getNumSamples())
            result.setSize(2, static_cast<int>(std::max<int64_t>(filled + n, 2 * result.getNumSamples())), true, true);
        for (int c = 0; c < 2; ++c)
            result.copyFrom(c, static_cast<int>(filled), block, c, 0, n);
        filled += n;
        return true;
    });
    result.setSize(2, static_cast<int>(filled), true, true);
    return error;
}

std::string renderWithProcessor(juce::AudioProcessor& processor, const Options& options, const BlockSink& sink,
                                std::string* printed)
{
    // The limits are checked again because Options can also be filled without parseArguments.
    if (options.blockSize < kMinBlock || options.blockSize > kMaxBlock)
        return "block size out of range";
    // Written as a negated range so that a NaN, for which both comparisons are false, is refused
    // too.
    if (!(options.sampleRate >= kMinRate && options.sampleRate <= kMaxRate))
        return "sample rate out of range";

    // The MIDI is read before the processor is touched, so a bad file leaves the processor as it
    // was.
    juce::MidiMessageSequence sequence;
    if (std::string error = collectMidi(options, sequence); !error.empty())
        return error;

    // Stays in place until the function returns. take() after each loading step ties an error to
    // the step that caused it.
    InputWatch watch;
    if (!options.stateIn.empty()) {
        juce::MemoryBlock state;
        if (!readFile(options.stateIn, state))
            return "cannot read state file " + options.stateIn;
        processor.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
        if (std::string error = watch.take(); !error.empty())
            return "the state file " + options.stateIn + " was not restored: " + error;
    }

    // The kit comes after the state and the harmonisation after the kit, so the more special
    // request is applied last and is not overwritten by the wider one.
    if (std::string error = selectKit(processor, options); !error.empty())
        return error;
    if (std::string error = watch.take(); !error.empty())
        return error;
    if (std::string error = selectHarmonization(processor, options); !error.empty())
        return error;
    if (std::string error = watch.take(); !error.empty())
        return error;

    // Sets what getSampleRate and getBlockSize return, so code called from prepareToPlay already
    // sees the new values.
    processor.setRateAndBufferSizeDetails(options.sampleRate, options.blockSize);
    processor.prepareToPlay(options.sampleRate, options.blockSize);
    // Rendering for a file: a riff switch waits for its preparation instead
    // of stretching its gap, so it lands on the same sample at every block size.
    processor.setNonRealtime(true);

    std::string riffOutput;
    if (std::string error = applyRiffOptions(processor, options.riffs, riffOutput); !error.empty())
        return error;
    if (std::string error = watch.take(); !error.empty())
        return error;
    if (printed != nullptr)
        *printed += riffOutput;

    // Parameters go where the GUI would send them: the whole id space.
    auto* filter = dynamic_cast<OmvelaAudioFilter*>(&processor);
    auto& params = processor.getParameters();
    // Applied in the order given, so the last value for an id wins, and after the presets, which
    // could overwrite them. A processor of another type gets the id as an index, and ids beyond
    // its list are ignored.
    for (const auto& [id, value] : options.parameters) {
        if (filter != nullptr)
            filter->setParameter(id, value);
        else if (id >= 0 && id < params.size())
            params[id]->setValue(value);
    }

    double seconds = options.seconds;
    // A negative length means none was given. A sequence ending at 4.0 s then renders 5.0 s, which
    // is 220500 samples at 44100 Hz; without events it is 1 s.
    if (seconds < 0.0)
        seconds = (sequence.getNumEvents() > 0 ? sequence.getEndTime() : 0.0) + 1.0;
    // Riff options alone (a description, an export) render nothing.
    if (options.outWav.empty() && options.stateOut.empty() && options.seconds < 0.0 && options.riffs.acts())
        seconds = 0.0;
    const auto total = static_cast<int64_t>(std::llround(seconds * options.sampleRate));
    // A length taken from a MIDI file has passed no option check, so the limit is tested here for
    // it as well.
    if (total > static_cast<int64_t>(kMaxSeconds * kMaxRate))
        return "render too long";

    // The ensemble wanders by a process-wide generator: seeded here, a render
    // repeats.
    setParkMillerSeed(options.seed);

    // A plain bool is enough: the render thread writes it and is joined before it is read below.
    // The sink runs on that thread too.
    bool sinkFailed = false;
    renderOffMessageThread(processor, [&] {
        juce::AudioBuffer<float> block(2, options.blockSize);
        juce::MidiBuffer midi;
        int next = 0;
        for (int64_t pos = 0; pos < total; pos += options.blockSize) {
        // The last block may be shorter: 1000 samples in blocks of 512 make one of 512 and one of
        // 488. A total of 0 renders no block.
        const int n = static_cast<int>(std::min<int64_t>(options.blockSize, total - pos));
        // The buffer starts at full size and is only shortened, with reallocation avoided, so no
        // memory is allocated here during the render.
        block.setSize(2, n, false, false, true);
        block.clear();
        midi.clear();
        const double blockEnd = static_cast<double>(pos + n) / options.sampleRate;
        // next moves only forwards across the blocks, so each event is handed out once, in the
        // block whose time span it falls into.
        while (next < sequence.getNumEvents()) {
            const juce::MidiMessage& m = sequence.getEventPointer(next)->message;
            if (m.getTimeStamp() >= blockEnd)
                break;
            // Meta events such as tempo or track names belong to the file and are not sent to an
            // instrument; next still steps over them.
            if (!m.isMetaEvent()) {
                const auto at = static_cast<int64_t>(std::llround(m.getTimeStamp() * options.sampleRate)) - pos;
                // Rounding can push an event past its block: one at sample 511.7 lies before the
                // end of a 512 block, rounds to 512 and is clamped to 511. Rounding and clamping
                // keep the order that appendInOrder relies on.
                appendInOrder(midi, m, static_cast<int>(std::clamp<int64_t>(at, 0, n - 1)));
            }
            ++next;
        }
        {
            // JUCE's plug-in wrappers hold this lock around processBlock as well. Code on the
            // message thread that takes it cannot change the processor in the middle of a block.
            const juce::ScopedLock lock(processor.getCallbackLock());
            processor.processBlock(block, midi);
        }
        if (filter != nullptr)
            filter->soundManager().drainEngineTexts(); // the engine's texts of this block
        // The return leaves only this lambda, so the clean-up after the render still runs.
        if (!sink(block, n)) {
            sinkFailed = true;
            return;
        }
    }
    });
    // Done before sinkFailed is looked at, so the processor is released and back in real-time mode
    // after a failed write as well.
    processor.releaseResources();
    processor.setNonRealtime(false);
    if (sinkFailed)
        return "cannot write the rendered audio";

    if (!options.stateOut.empty()) {
        juce::MemoryBlock state;
        processor.getStateInformation(state);
        if (!writeFile(options.stateOut, state))
            return "cannot write state file " + options.stateOut;
    }
    if (!options.harmExport.empty()) {
        auto* f = dynamic_cast<OmvelaAudioFilter*>(&processor);
        if (f == nullptr)
            return "this processor has no harmonisation to export";
        const int32_t r = f->soundManager().liveMode().exportToPath(LiveExportKind::kHarmonization, fullPath(options.harmExport));
        if (r != FileIOResult::kOk)
            return "cannot export the harmonisation to " + options.harmExport + ": " + resultWithCode(r);
    }
    return {};
}

std::string selectHarmonization(juce::AudioProcessor& processor, const Options& options)
{
    if (options.harmonization.empty() && options.harmImport.empty())
        return {};
    auto* f = dynamic_cast<OmvelaAudioFilter*>(&processor);
    if (f == nullptr)
        return "this processor has no harmonisations";
    LiveManager& live = f->soundManager().liveMode();
    if (!options.harmonization.empty()) {
        // Two passes, so an exact name wins over one that differs only in case: "jazz" finds
        // "jazz" even when "Jazz" stands before it. Within a pass the first match is kept.
        const std::vector<std::string> ids = live.getHarmonizationPresetIds();
        std::string found;
        for (const std::string& id : ids)
            if (found.empty() && live.getHarmonizationPresetName(id) == options.harmonization)
                found = id;
        for (const std::string& id : ids)
            if (found.empty() && juce::String(live.getHarmonizationPresetName(id)).equalsIgnoreCase(juce::String(options.harmonization)))
                found = id;
        if (found.empty()) {
            std::string known;
            for (const std::string& id : ids)
                known += "  " + live.getHarmonizationPresetName(id) + "\n";
            return "no harmonisation preset named \"" + options.harmonization + "\"; the harmonisations are:\n" + known;
        }
        // Preset data that cannot be read throws, and the exception is turned into a returned
        // error like the others here.
        try {
            live.loadHarmonizationPreset(found);
        } catch (const ChunkException& e) {
            return "the harmonisation preset \"" + options.harmonization + "\" could not be read: " + e.getMessage();
        }
    }
    // Runs after the preset, so when both are given the imported file is applied last.
    if (!options.harmImport.empty()) {
        const int32_t r = live.importFromPath(LiveExportKind::kHarmonization, fullPath(options.harmImport));
        if (r != FileIOResult::kOk)
            return "cannot import the harmonisation file " + options.harmImport + ": " + resultWithCode(r);
    }
    return {};
}

std::string harmonizationInfo(juce::AudioProcessor& processor)
{
    auto* f = dynamic_cast<OmvelaAudioFilter*>(&processor);
    if (f == nullptr)
        return {};
    LiveManager& live = f->soundManager().liveMode();
    GuiState state;
    state.reset();
    {
        // The lock keeps a block from running while the values are copied, so they belong
        // together. It is held for the copy alone, not while the text is built.
        const juce::ScopedLock lock(processor.getCallbackLock());
        live.fillGuiState(state);
    }
    const std::string current = live.getCurrentHarmonizationPresetId();
    // Each line is a key, an equals sign and a value, with a tab between id and name. Free text
    // goes through escapeField because tabs and line ends are the separators. Without a current
    // preset both fields are empty.
    std::string out = "harmonization=" + escapeField(current) + "\t" +
                      (current.empty() ? std::string() : escapeField(live.getHarmonizationPresetName(current))) + "\n";
    out += "split=" + std::to_string(state.harmony.splitNote) + "\n";
    out += "propagate=" + std::to_string(state.harmony.propagateAccidentals ? 1 : 0) + "\n";
    out += "spacing=" + std::to_string(state.harmony.spacing) + "\n";
    // Four voices, numbered from 0, with seven numbers each. A reader of this output knows the
    // numbers only by their place, so their order is part of the format.
    for (int s = 0; s < 4; ++s) {
        const GuiVoiceSettings& v = state.harmony.voices[s];
        out += "voice" + std::to_string(s) + "=" + std::to_string(v.algorithm) + "," + std::to_string(v.parameter) + "," +
               std::to_string(v.octave) + "," + std::to_string(v.zone) + "," + std::to_string(v.channel) + "," +
               std::to_string(v.lowestNote) + "," + std::to_string(v.highestNote) + "\n";
    }
    out += "chord=" + escapeField(state.chordName) + "\n";
    out += "scale=" + escapeField(state.scaleName) + "\n";
    for (const std::string& id : live.getHarmonizationPresetIds())
        out += "harm=" + escapeField(id) + "\t" + escapeField(live.getHarmonizationPresetName(id)) + "\n";
    return out;
}

namespace {

// The number of real programs: a processor without kit presets still shows
// hosts one (empty) program.
int programCount(juce::AudioProcessor& processor)
{
    if (auto* filter = dynamic_cast<OmvelaAudioFilter*>(&processor))
        return filter->soundManager().liveMode().getKitPresetCount();
    return processor.getNumPrograms();
}

} // namespace

// The number in front is the index that --program takes. selectKit also puts this list into its
// error messages.
std::string listPrograms(juce::AudioProcessor& processor)
{
    std::string text;
    const int count = programCount(processor);
    for (int i = 0; i < count; ++i)
        text += std::to_string(i) + ": " + escapeField(processor.getProgramName(i).toStdString()) + "\n";
    return text;
}

std::string selectKit(juce::AudioProcessor& processor, const Options& options)
{
    const int count = programCount(processor);
    // A negative index means nothing is chosen yet. The searches below run only while it is
    // negative, so they stop at the first match, and the exact pass comes before the one that
    // ignores case.
    int index = options.program;
    if (!options.kit.empty()) {
        for (int i = 0; i < count && index < 0; ++i)
            if (processor.getProgramName(i).toStdString() == options.kit)
                index = i;
        for (int i = 0; i < count && index < 0; ++i)
            if (processor.getProgramName(i).equalsIgnoreCase(juce::String(options.kit)))
                index = i;
        if (index < 0)
            return "no kit preset named \"" + options.kit + "\"; the kits are:\n" + listPrograms(processor);
    }
    // With neither option given, the kit already in the processor, perhaps from a restored state,
    // stays.
    if (index < 0)
        return {};
    if (index >= count)
        return "program " + std::to_string(index) + " does not exist; the kits are:\n" + listPrograms(processor);
    processor.setCurrentProgram(index);
    // setCurrentProgram returns nothing, so reading the program back is the way to notice that
    // loading failed.
    if (processor.getCurrentProgram() != index)
        return "the kit preset at program " + std::to_string(index) + " could not be loaded";
    return {};
}

bool writeWav(const juce::File& file, const juce::AudioBuffer<float>& audio, double rate, int bits)
{
    WavStream wav;
    if (!wav.open(file.getFullPathName().toStdString(), rate, audio.getNumChannels(), bits))
        return false;
    // finish() is called only when the write went through; otherwise the destructor of wav drops
    // the unfinished file.
    return wav.write(audio, audio.getNumSamples()) && wav.finish();
}

bool WavStream::open(const std::string& path, double rate, int channels, int bits)
{
    if (m_file.openAbsolute(fullPath(path).c_str(), "wb") != FileIOResult::kOk)
        return false;
    auto stream = std::make_unique<SafeOutputStream>(m_file, m_failed);
    juce::WavAudioFormat wav;
    // createWriterFor returns null for a format it does not support, and then it has not taken the
    // stream: the unique_ptr still deletes it, and m_file is discarded here.
    m_writer.reset(wav.createWriterFor(stream.get(), rate, static_cast<unsigned>(channels), bits, {}, 0));
    if (m_writer == nullptr) {
        m_file.discard();
        return false;
    }
    stream.release(); // owned by the writer now
    return true;
}

bool WavStream::write(const juce::AudioBuffer<float>& audio, int count)
{
    // m_failed is asked as well, because it also holds failures that the writer did not pass on.
    // Calling this without a successful open() gives false.
    return m_writer != nullptr && m_writer->writeFromAudioSampleBuffer(audio, 0, count) && !m_failed;
}

bool WavStream::finish()
{
    if (m_writer == nullptr)
        return false;
    // Destroying the writer also deletes its stream, and both still use m_file, so this comes
    // before close(). m_failed has its final value only afterwards, hence the test below. A second
    // call finds no writer and returns false.
    m_writer.reset(); // writes the header's sizes
    if (m_failed) {
        m_file.discard();
        return false;
    }
    return m_file.close() == FileIOResult::kOk;
}

WavStream::~WavStream()
{
    // The writer goes first, as its last writes still pass through m_file and m_failed. Discarding
    // then drops a file that was never finished, so a render that stops early leaves the old one
    // in place.
    m_writer.reset();
    m_file.discard();
}

namespace {

// The data folder must be there, or be made, and take files: without it no
// preset library works and the render would be silence.
std::string checkDataFolder()
{
    namespace fs = std::filesystem;
    fs::path folder;
    if (getDataFolder(&folder) != FileIOResult::kOk)
        return "no data folder: set STRELO_DATA_DIR, XDG_DATA_HOME or HOME";
    std::error_code ec;
    // The error code is not looked at: the test that follows decides by whether the folder is
    // there and can be written to, however it came about.
    fs::create_directories(folder / "save", ec);
    if (!fs::is_directory(folder / "save", ec) || ::access((folder / "save").c_str(), W_OK | X_OK) != 0)
        return "the data folder cannot be used: " + folder.string();
    return {};
}

} // namespace

std::string run(const Options& options, std::string* listing)
{
    // --harm-info alone does not count as work, since it only describes the state after a render.
    if (!options.listKits && options.outWav.empty() && options.stateOut.empty() && !options.riffs.acts())
        return "nothing to write: give --out and/or --state-out";
    if (std::string error = checkDataFolder(); !error.empty())
        return error;
    std::unique_ptr<juce::AudioProcessor> processor(createPluginFilter());
    if (processor == nullptr)
        return "the processor could not be created";
    // The list needs no audio set-up, so it returns before one is made. It replaces the text in
    // listing, while the texts further down are appended.
    if (options.listKits) {
        if (listing != nullptr)
            *listing = listPrograms(*processor);
        return {};
    }
    // No inputs and two outputs, matching the two-channel blocks that renderWithProcessor makes
    // and the two channels of the WAV file.
    processor->setPlayConfigDetails(0, 2, options.sampleRate, options.blockSize);
    // The WAV file is streamed while rendering, so memory stays flat
    // whatever the length; it replaces the old file only when complete.
    WavStream wav;
    // Opened before the render, so a path that cannot be written fails at once and not after
    // minutes of work.
    if (!options.outWav.empty() && !wav.open(options.outWav, options.sampleRate, 2, options.bits))
        return "cannot write " + options.outWav;
    std::string printed;
    const std::string error = renderWithProcessor(*processor, options, [&](const juce::AudioBuffer<float>& block, int n) {
        // Without an output file the sink accepts every block, so a render made only for its state
        // runs to the end.
        return options.outWav.empty() || wav.write(block, n);
    }, &printed);
    // Appended before the error is looked at, so what the riff options printed is kept even when a
    // later step fails.
    if (listing != nullptr)
        *listing += printed;
    // Compares with the exact text renderWithProcessor returns for a failed sink, to name the file
    // instead. The two strings must stay the same. On an error finish() is not reached.
    if (!error.empty())
        return error == "cannot write the rendered audio" ? "cannot write " + options.outWav : error;
    if (!options.outWav.empty() && !wav.finish())
        return "cannot write " + options.outWav;
    if (options.harmInfo && listing != nullptr)
        *listing += harmonizationInfo(*processor);
    return {};
}

} // namespace OMVELA::Render
