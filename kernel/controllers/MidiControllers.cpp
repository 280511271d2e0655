/*
 * Turns MIDI events into controller values, either as they are delivered or from a file.
 * MIDIController registers with the context's MIDI manager, collects events in pending_ through
 * handleEvent() and publishes them in tick(). MIDIFileController reads its whole file when made,
 * through readMidiFile() and parseMidiBytes(), and tick() then plays the stored list by counting
 * samples. In both, numbers_ holds one selector per component that says which part of which event
 * the component follows.
 */
#include "controllers/MidiControllers.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "core/Context.h"
#include "core/Errors.h"
#include "core/MessageManager.h"
#include "core/PherinManager.h"
#include "objects/Vector.h"
#include "services/Files.h"
#include "services/Report.h"
#include "services/Shells.h"

namespace Pherin {

namespace {

constexpr int kErrMidiData = 73;
constexpr int kErrCannotOpenMidi = 38;
constexpr int kErrFormatZeroOnly = 25;
constexpr int kErrPrematureEnd = 107;
constexpr int kErrUnknownEvent = 114;
// Larger files are refused rather than read into memory.
constexpr std::size_t kMaxFileBytes = std::size_t(1) << 28;

// Guards g_midiDirectory; getDirectory() returns a copy, so callers need no lock to use it.
std::mutex g_midiDirectoryLock;
std::string g_midiDirectory;

// Every context of the model a controller belongs to: the top one and its
// groups.
template <class F> void forEachContextOfModel(Context* ctx, F&& f)
{
    if (ctx == nullptr)
        return;
    Context* top = ctx;
    while (top->getParent() != nullptr)
        top = top->getParent();
    f(top);
    for (Context* sub : top->getSubContexts())
        if (sub != nullptr)
            f(sub);
}

// A cursor over the bytes of a file; every read checks what is left.
class ByteReader {
public:
    ByteReader(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}
    bool byte(int& b)
    {
        if (pos_ >= size_)
            return false;
        b = data_[pos_++];
        return true;
    }
    bool bytes(int* out, int n)
    {
        for (int i = 0; i < n; ++i)
            if (!byte(out[i]))
                return false;
        return true;
    }
    bool skip(std::uint64_t n)
    {
        // Compared with what is left rather than as pos_ + n, so a huge n cannot wrap round.
        if (n > size_ - pos_)
            return false;
        pos_ += std::size_t(n);
        return true;
    }
    // Valid only after a successful byte(), since pos_ must be above 0.
    void back() { --pos_; }
    // Big-endian, for at most four bytes: 0x01 0xE0 gives 1 * 256 + 224 = 480.
    bool be(int n, std::uint32_t& v)
    {
        v = 0;
        for (int i = 0; i < n; ++i) {
            int b = 0;
            if (!byte(b))
                return false;
            v = (v << 8) | std::uint32_t(b);
        }
        return true;
    }
    // A variable-length quantity of at most four bytes.
    bool quantity(std::uint32_t& v)
    {
        // Seven bits per byte, most significant first, a set top bit meaning that more follow:
        // 0x81 0x48 gives 1 * 128 + 72 = 200. A fourth byte with its top bit still set makes the
        // read fail.
        v = 0;
        for (int i = 0; i < 4; ++i) {
            int b = 0;
            if (!byte(b))
                return false;
            v = (v << 7) | std::uint32_t(b & 0x7F);
            if ((b & 0x80) == 0)
                return true;
        }
        return false;
    }
    std::size_t left() const { return size_ - pos_; }
    const unsigned char* here() const { return data_ + pos_; }

private:
    const unsigned char* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

void say(Context* ctx, int category, const char* text)
{
    if (ctx != nullptr)
        ctx->messages().print(category, "%s", text);
}

// The length of the first chunk named id, the others stepped over.
bool findChunk(Context* ctx, ByteReader& in, const char* id, std::uint32_t& length)
{
    // On success the cursor stands on the first byte of the chunk's data; false means the bytes
    // ran out first.
    for (;;) {
        unsigned char name[4];
        for (unsigned char& c : name) {
            int b = 0;
            if (!in.byte(b))
                return false;
            c = static_cast<unsigned char>(b);
        }
        if (!in.be(4, length))
            return false;
        if (std::memcmp(name, id, 4) == 0)
            return true;
        say(ctx, MessageManager::kInfo, "midiFile: <skipping chunk>");
        if (static_cast<std::int32_t>(length) > 0 && !in.skip(length))
            return false;
    }
}

} // namespace

// ---------------------------------------------------------------- the MIDI controller

unsigned long MIDIController::keyFor(int channel, const std::vector<int>& numbers)
{
    // The key joins the channel with the kinds of note event wanted: -6 asks for note-offs, -5 for
    // note-ons and -3 for both. Other selectors add no bits.
    auto has = [&](int n) { return std::find(numbers.begin(), numbers.end(), n) != numbers.end(); };
    unsigned long key = static_cast<unsigned long>(static_cast<unsigned>(channel));
    if (has(-6) || has(-3))
        key |= static_cast<unsigned long>(MIDIEvent::kNoteOff) << 4;
    if (has(-5) || has(-3))
        key |= static_cast<unsigned long>(MIDIEvent::kNoteOn) << 4;
    return key;
}

MIDIController::MIDIController(unsigned dim, int channel, std::vector<int>& numbers)
    : Controller(getCurrentContext(), dim), channel_(channel), numbers_(numbers)
{
    // handleEvent() indexes pending_ by position in numbers_, so there must be exactly one
    // selector per component. The padding value 0 matches none of the selectors it tests, so those
    // components stay as they are.
    numbers_.resize(dim, 0);
    pending_ = makeVector(dim);
    registerSelf();
    key_ = keyFor(channel_, numbers_);
    if (context_ != nullptr)
        context_->midi().registerController(key_, this);
}

MIDIController::~MIDIController()
{
    // Done before pending_ is deleted, so that no context is left to deliver an event to a dead
    // controller.
    forEachContextOfModel(context_, [this](Context* c) { c->midi().forget(this); });
    delete pending_;
}

// Events touch only pending_, so however many arrive between two ticks make one announced change.
// For -4 (velocity) and -3 (key number) the last note wins, while -6 and -5 count: two note-ons
// between ticks add 2.
void MIDIController::handleEvent(const MIDIEvent* event)
{
    if (event == nullptr)
        return;
    switch (event->kind) {
    case MIDIEvent::kHeader:
        say(context_, MessageManager::kWarning, "midiFile: <skipping unexpected MIDI header>");
        break;
    case MIDIEvent::kTrackName:
        if (context_ != nullptr)
            context_->messages().print(MessageManager::kInfo, "Sequence/Track Name: %s", event->name.c_str());
        break;
    case MIDIEvent::kEndOfTrack:
        return;
    case MIDIEvent::kNoteOff:
    case MIDIEvent::kNoteOn:
        if (event->channel != channel_)
            break;
        for (std::size_t k = 0; k < numbers_.size(); ++k) {
            const int s = numbers_[k];
            if (s == -4) {
                pending_->set(int(k), double(event->data[1]));
            } else if (s == -3) {
                pending_->set(int(k), double(event->data[0]));
            } else if ((s == -6 && event->kind == MIDIEvent::kNoteOff) || (s == -5 && event->kind == MIDIEvent::kNoteOn)) {
                pending_->set(int(k), pending_->element(int(k)) + 1.0);
            } else {
                continue;
            }
            changed_ = true;
        }
        break;
    default:
        break;
    }
    // tick() freezes the controller after publishing, so it has to be woken for the new values to
    // come out.
    if (changed_)
        recursiveUnfreeze();
}

void MIDIController::tick()
{
    if (!changed_)
        return;
    value_->copyFrom(pending_);
    announceChange();
    changed_ = false;
    freeze();
}

// ---------------------------------------------------------------- the MIDI-file folder

MIDIFileManager MIDIFileMgr;

std::string MIDIFileManager::getDirectory() const
{
    std::lock_guard<std::mutex> guard(g_midiDirectoryLock);
    return g_midiDirectory;
}

int MIDIFileManager::setDirectory(const char* directory)
{
    if (directory == nullptr || directory[0] == '\0')
        return serviceError(-1, "invalid value for midi file directory");
    std::lock_guard<std::mutex> guard(g_midiDirectoryLock);
    g_midiDirectory = directory;
    return 0;
}

// ---------------------------------------------------------------- the reader

int parseMidiBytes(Context* ctx, const unsigned char* data, std::size_t size, std::vector<MIDIEvent>& events)
{
    // Returns 1 both for a complete track and for one cut short, which is reported and keeps the
    // events read so far; only a complete one ends in kEndOfTrack. Unusable timing empties the
    // list and returns -1. In a list that is not empty, event 0 is the header.
    events.clear();
    ByteReader in(data, size);
    auto premature = [&] {
        if (ctx != nullptr)
            ctx->errors().error(kErrPrematureEnd, "%s", "");
        return 1;
    };
    auto invalidTiming = [&] {
        events.clear();
        if (ctx != nullptr)
            ctx->errors().error(-1, "invalid MIDI timing");
        return -1;
    };
    std::uint32_t length = 0;
    if (!findChunk(ctx, in, "MThd", length))
        return premature();
    std::uint32_t format = 0, tracks = 0, division = 0;
    if (length < 6 || !in.be(2, format) || !in.be(2, tracks) || !in.be(2, division))
        return premature();
    // Reported but not refused: reading goes on, with the first track only.
    if (!(format == 0 && tracks == 1) && ctx != nullptr)
        ctx->errors().error(kErrFormatZeroOnly, "%s", "");
    MIDIEvent header;
    header.context = ctx;
    header.kind = MIDIEvent::kHeader;
    header.data[0] = int(format);
    header.data[1] = int(tracks);
    header.data[2] = int(division);
    // A clear top bit means ticks per quarter note. Until a tempo event comes, a quarter lasts 0.5
    // s, the MIDI default, so a division of 480 gives 0.5 / 480, about 1.04 ms per tick.
    if ((division & 0x8000u) == 0) {
        if (division == 0)
            return invalidTiming();
        header.data[3] = int(division);
        header.secondsPerTick = 0.5 / double(division);
    } else {
        const int high = int(division >> 8);
        // The high byte holds the frame rate, negative by the MIDI file standard, and the low byte
        // the ticks per frame. 0xE728 gives -25 and 40, so a tick lasts 1 / (25 * 40) = 0.001 s.
        // With bit 14 clear the rate is read as positive: 0x9928 also comes to 25 frames.
        const bool signedRate = (division & 0x4000u) != 0;
        const int rate = signedRate ? int(static_cast<signed char>(high)) : (high & 0x7F);
        const int ticksPerFrame = int(division & 0xFFu);
        if (ctx != nullptr) {
            ctx->messages().print(MessageManager::kInfo, "midiFile: SMPTE doesn't work yet");
            ctx->messages().print(MessageManager::kInfo, "midiFile: neg smpte (format %d, ticks/frame %d)", rate,
                                  ticksPerFrame);
        }
        const int framesPerSecond = signedRate ? -rate : rate;
        if (framesPerSecond <= 0 || ticksPerFrame == 0)
            return invalidTiming();
        // 0 marks frame-based timing, both for the tempo check below and for
        // MIDIFileController::tick().
        header.data[3] = 0;
        header.secondsPerTick = 1.0 / (double(framesPerSecond) * double(ticksPerFrame));
    }
    // Longer headers are accepted and their extra bytes stepped over; the earlier test for length
    // < 6 keeps this subtraction from wrapping.
    if (!in.skip(length - 6))
        return premature();
    const bool smpte = header.data[3] == 0;
    events.push_back(header);

    if (!findChunk(ctx, in, "MTrk", length))
        return premature();
    int running = 0;
    // Time gathers here across ignored events and is cleared only when an event is stored: 10
    // ticks before a program change and 20 before the next note give that note a delta of 30.
    std::uint64_t delta = 0;
    for (;;) {
        std::uint32_t d = 0;
        if (!in.quantity(d))
            return premature();
        delta += d;
        int status = 0;
        // Data bytes with no running status yet are skipped one by one.
        for (;;) {
            int b = 0;
            if (!in.byte(b))
                return premature();
            if (b >= 0x80) {
                status = b;
                break;
            }
            // Running status: an event without a status byte reuses the previous one. The byte
            // just read is its first data byte, so it goes back to be read again below.
            if (running != 0) {
                in.back();
                status = running;
                break;
            }
            if (ctx != nullptr)
                ctx->messages().print(MessageManager::kWarning, "midiFile: skipping bogus data byte %d", b);
        }
        MIDIEvent e;
        e.context = ctx;
        bool made = false;
        int v[3] = {0, 0, 0};
        const int high = status & 0xF0;
        // Channels are numbered 1 to 16. System exclusive and meta events leave running alone, so
        // a channel message after them may still omit its status.
        if (status < 0xF0) {
            running = status;
            e.channel = (status & 0x0F) + 1;
        }
        switch (high) {
        case 0x80:
        case 0x90:
        case 0xB0:
        case 0xE0:
            if (!in.bytes(v, 2))
                return premature();
            e.data[0] = v[0];
            e.data[1] = v[1];
            e.kind = high == 0x80   ? MIDIEvent::kNoteOff
                     : high == 0x90 ? MIDIEvent::kNoteOn
                     : high == 0xB0 ? MIDIEvent::kControllerChange
                                    : MIDIEvent::kPitchBend;
            // By MIDI convention a note-on with velocity 0 is a note-off. It is stored as one,
            // with velocity 64, so that the -6 counters see it and the -5 counters do not.
            if (high == 0x90 && v[1] == 0) {
                e.kind = MIDIEvent::kNoteOff;
                e.data[1] = 64;
            }
            made = true;
            break;
        case 0xA0:
            if (!in.skip(2))
                return premature();
            say(ctx, MessageManager::kInfo, "midiFile: <ignoring poly aftertouch event>");
            break;
        case 0xC0:
            if (!in.skip(1))
                return premature();
            say(ctx, MessageManager::kInfo, "midiFile: <ignoring program change event>");
            break;
        case 0xD0:
            if (!in.bytes(v, 1))
                return premature();
            e.kind = MIDIEvent::kAftertouch;
            e.data[0] = v[0];
            made = true;
            break;
        default:
            if (status == 0xF0 || status == 0xF7) {
                std::uint32_t n = 0;
                if (!in.quantity(n) || !in.skip(n))
                    return premature();
                say(ctx, MessageManager::kInfo, "midiFile: <ignoring system exclusive message>");
            } else if (status == 0xFF) {
                int type = 0;
                if (!in.byte(type))
                    return premature();
                if (type == 0x2F) {
                    int ignored = 0;
                    if (!in.byte(ignored))
                        return premature();
                    say(ctx, MessageManager::kInfo, "midiFile: <encountered MIDI end-of-track>");
                    e.kind = MIDIEvent::kEndOfTrack;
                    made = true;
                } else {
                    std::uint32_t n = 0;
                    // Has to come before here() is used, which checks nothing itself. The branches
                    // below look at the payload without moving the cursor, and the one skip(n)
                    // after them steps over it in each case.
                    if (!in.quantity(n) || n > in.left())
                        return premature();
                    if (type == 0x51 && n == 3) {
                        // A tempo is a time per quarter note, which frame-based timing does not
                        // have, so the whole file is rejected.
                        if (smpte)
                            return invalidTiming();
                        const unsigned char* p = in.here();
                        e.kind = MIDIEvent::kSetTempo;
                        // Microseconds per quarter note, big-endian: 0x07 0xA1 0x20 gives 500000,
                        // half a second.
                        e.data[0] = (p[0] << 16) | (p[1] << 8) | p[2];
                        made = true;
                    } else if (type == 0x51) {
                        say(ctx, MessageManager::kInfo, "midiFile: <ignoring bogus SET TEMPO>");
                    } else if (type == 0x03) {
                        e.kind = MIDIEvent::kTrackName;
                        e.name.assign(reinterpret_cast<const char*>(in.here()), n);
                        // Cuts the name at its first zero byte, if it holds one.
                        e.name.resize(std::strlen(e.name.c_str()));
                        made = true;
                    } else if (ctx != nullptr) {
                        ctx->messages().print(MessageManager::kInfo, "midiFile: <ignoring meta-event %d>", type);
                    }
                    in.skip(n);
                }
            } else {
                // 0xF1 to 0xF6, 0xF8 to 0xFE.
                running = status;
                if (ctx != nullptr)
                    ctx->errors().error(kErrUnknownEvent, "%s", "");
            }
            break;
        }
        if (!made)
            continue;
        // The 64-bit sum is capped at the largest int, which is what the event can hold.
        e.delta = delta > 0x7FFFFFFFu ? 0x7FFFFFFF : int(delta);
        delta = 0;
        events.push_back(std::move(e));
        if (events.back().kind == MIDIEvent::kEndOfTrack)
            return 1;
    }
}

int readMidiFile(Context* ctx, const char* fileName, std::vector<MIDIEvent>& events)
{
    events.clear();
    if (fileName == nullptr)
        fileName = "";
    std::string name = fileName;
    // With the directory set to midi, %song.mid opens midi/song.mid. Error messages quote the name
    // as it was given.
    if (fileName[0] == '%') {
        name = MIDIFileMgr.getDirectory();
        name.push_back('/');
        name.append(fileName + 1);
    }
    std::FILE* f = Open(name.c_str(), "r");
    if (f == nullptr) {
        if (ctx != nullptr)
            ctx->errors().error(kErrCannotOpenMidi, "'%s'", fileName);
        return -1;
    }
    std::vector<unsigned char> bytes;
    unsigned char block[1 << 14];
    bool tooLarge = false;
    for (std::size_t n; (n = std::fread(block, 1, sizeof block, f)) > 0;) {
        // Tested before appending, so bytes does not outgrow the limit.
        if (bytes.size() + n > kMaxFileBytes) {
            tooLarge = true;
            break;
        }
        bytes.insert(bytes.end(), block, block + n);
    }
    // A read error ends the loop just as the end of the file does, and can only be told apart
    // while the stream is still open.
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (tooLarge || failed) {
        if (ctx != nullptr)
            ctx->errors().error(kErrCannotOpenMidi, "'%s'", fileName);
        return -1;
    }
    return parseMidiBytes(ctx, bytes.data(), bytes.size(), events);
}

// ---------------------------------------------------------------- the MIDI-file controller

MIDIFileController::MIDIFileController(int dim, const char* fileName, int channel, const int* numbers)
    : Controller(getCurrentContext(), unsigned(std::max(dim, 0))), channel_(channel)
{
    registerSelf();
    midiFileParse(fileName);
    // With nothing to play, numbers_ stays empty and tick() returns at once.
    if (events_.empty())
        return;
    // Event 0 is the header and supplies the timing; the first wait is for event 1.
    ticksPerQuarter_ = events_[0].data[3];
    secondsPerTick_ = events_[0].secondsPerTick;
    samplesToNext_ = events_.size() > 1 ? deltaToSamples(events_[1].delta, secondsPerTick_) : kAfterEnd;
    if (dim > 0)
        numbers_.assign(numbers != nullptr ? numbers : nullptr, numbers != nullptr ? numbers + dim : nullptr);
    // -7 equals none of the selectors tick() tests and no controller number, so components without
    // a number of their own do not change.
    numbers_.resize(std::size_t(std::max(dim, 0)), -7);
}

MIDIFileController::~MIDIFileController() = default;

int MIDIFileController::midiFileParse(const char* fileName)
{
    return readMidiFile(context_, fileName, events_);
}

int MIDIFileController::deltaToSamples(int delta, double secondsPerTick) const
{
    // Adding 0.5 rounds to the nearest sample: 10 ticks of 0.5 / 480 s at 44100 Hz are 459.375
    // samples, 459.875 after the addition, so 459. The test is written so that NaN also gives 0,
    // and the cap comes before the conversion because an out-of-range double has no defined int
    // value.
    const double d = double(delta) * secondsPerTick * sampleRate() + 0.5;
    if (!(d > 0.0))
        return 0;
    return d >= double(kAfterEnd) ? kAfterEnd : int(d);
}

void MIDIFileController::tick()
{
    if (events_.empty())
        return;
    // At most one event is played per tick, so waits of 0 and 1 come to the same: an event with
    // delta 0 comes out one sample after its predecessor.
    if (++samplesSince_ < samplesToNext_)
        return;
    if (current_ + 1 < events_.size()) {
        ++current_;
    } else if (events_[current_].kind != MIDIEvent::kEndOfTrack) {
        // A track cut short: nothing more to play.
        samplesSince_ = 0;
        samplesToNext_ = kAfterEnd;
        return;
    }
    const MIDIEvent& e = events_[current_];
    bool changed = false;
    auto put = [&](std::size_t k, double v) {
        // Storing an equal value does not count as a change, so a repeat is not announced.
        if (value_->element(int(k)) != v) {
            value_->set(int(k), v);
            changed = true;
        }
    };
    switch (e.kind) {
    case MIDIEvent::kHeader:
        say(context_, MessageManager::kWarning, "midiFile: <skipping unexpected MIDI header>");
        break;
    case MIDIEvent::kTrackName:
        if (context_ != nullptr)
            context_->messages().print(MessageManager::kInfo, "Sequence/Track Name: %s", e.name.c_str());
        break;
    case MIDIEvent::kEndOfTrack:
        samplesSince_ = 0;
        samplesToNext_ = kAfterEnd;
        return;
    case MIDIEvent::kSetTempo:
        // ticksPerQuarter_ is 0 for frame-based files, where the division would fail. A tempo of
        // 500000 at 480 ticks gives 500000 / 480000000, about 1.04 ms per tick. The wait computed
        // at the end of this tick already uses the new tempo.
        if (ticksPerQuarter_ > 0)
            secondsPerTick_ = double(e.data[0]) / (double(ticksPerQuarter_) * 1e6);
        break;
    case MIDIEvent::kNoteOff:
    case MIDIEvent::kNoteOn:
    case MIDIEvent::kControllerChange:
    case MIDIEvent::kAftertouch:
    case MIDIEvent::kPitchBend:
        if (e.channel != channel_)
            break;
        for (std::size_t k = 0; k < numbers_.size(); ++k) {
            const int s = numbers_[k];
            switch (e.kind) {
            case MIDIEvent::kNoteOff:
            case MIDIEvent::kNoteOn:
                if (s == -4) {
                    put(k, double(e.data[1]));
                } else if (s == -3) {
                    put(k, double(e.data[0]));
                } else if ((s == -6 && e.kind == MIDIEvent::kNoteOff) || (s == -5 && e.kind == MIDIEvent::kNoteOn)) {
                    // A counter changes with each matching event, so it needs no comparison
                    // through put().
                    value_->set(int(k), value_->element(int(k)) + 1.0);
                    changed = true;
                }
                break;
            case MIDIEvent::kControllerChange:
                // For controller changes the selector is the controller number itself.
                if (s == e.data[0])
                    put(k, double(e.data[1]));
                break;
            case MIDIEvent::kAftertouch:
                if (s == -2)
                    put(k, double(e.data[0]));
                break;
            default:
                // Pitch bend: -1 takes the second data byte, the coarse seven bits; the fine ones
                // in data[0] are not used.
                if (s == -1)
                    put(k, double(e.data[1]));
                break;
            }
        }
        break;
    default:
        if (context_ != nullptr)
            context_->errors().error(kErrMidiData, __LINE__, "kernel/controllers/MidiControllers");
        break;
    }
    samplesSince_ = 0;
    samplesToNext_ = current_ + 1 < events_.size() ? deltaToSamples(events_[current_ + 1].delta, secondsPerTick_)
                                                   : kAfterEnd;
    if (changed)
        announceChange();
}

} // namespace Pherin
