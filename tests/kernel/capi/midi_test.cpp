// MIDI: the per-context manager's delivery (one event per controller and
// sample, in order), the MIDI controller's selectors, the MIDI-file reader's
// timing in samples and its refusals, and files written by another program.
#include "../fakes.h"
#include "services_fixture.h"

#include "controllers/MidiControllers.h"
#include "core/Errors.h"
#include "core/SynthesisManager.h"
#include "services/Midi.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace Pherin;
using servicetest::TempFolder;

namespace {

// Lets a unique_ptr end a context through destroyContext, also when a failed ASSERT leaves the
// test early.
struct ContextDeleter {
    void operator()(Context* c) const { destroyContext(c); }
};
using ContextPtr = std::unique_ptr<Context, ContextDeleter>;

// Makes the new context current, which is how controllers built later with plain new, without
// naming a context, end up registered in it. The latest call wins, so a test with two contexts
// must build its controllers right after the context they belong to.
ContextPtr newContext(double rate = 44100)
{
    ContextPtr ctx(makeContext());
    setCurrentContext(ctx.get());
    ctx->time().setSampleRate(rate, false);
    return ctx;
}

MIDIEvent note(Context* ctx, int kind, int channel, int number, int velocity)
{
    MIDIEvent e;
    e.context = ctx;
    e.kind = kind;
    e.channel = channel;
    e.data[0] = number;
    e.data[1] = velocity;
    return e;
}

// Channel in the low four bits, event kind above them. Controller keys have the same layout: 0x301
// is channel 1 with two kind bits, 0x30 shifted up by four.
unsigned maskOf(const MIDIEvent& e) { return unsigned(e.channel) | (unsigned(e.kind) << 4); }

std::vector<double> valuesOf(const Controller* c)
{
    std::vector<double> v;
    for (unsigned i = 0; i < c->getDimension(); ++i)
        v.push_back(c->component(i));
    return v;
}

// Computes one sample, the unit in which events are delivered: a controller with several waiting
// events needs as many calls.
void sample(Context* ctx) { ctx->synthesis().makeSample<double>(); }

// A format-0 file of one track from its header values and track bytes.
std::string smf(unsigned division, const std::string& track, unsigned format = 0, unsigned tracks = 1)
{
    // Writes the low n bytes of v, highest first, as MIDI files store numbers: be(384, 2) gives 01
    // 80.
    auto be = [](std::uint32_t v, int n) {
        std::string s;
        for (int i = n; i-- > 0;)
            s += char(v >> (8 * i));
        return s;
    };
    // One MTrk chunk is written whatever `tracks` claims, which the "two tracks" case uses. The
    // header chunk takes 14 bytes and the track's own header 8, so track data starts at byte 22.
    return "MThd" + be(6, 4) + be(format, 2) + be(tracks, 2) + be(division, 2) + "MTrk" +
           be(std::uint32_t(track.size()), 4) + track;
}

// Delta 0 and the end-of-track event. The length is given because the text starts with a zero byte
// and would otherwise be taken as empty.
const std::string kEnd("\x00\xFF\x2F\x00", 4);

// The stream closes on return, so the whole file is on disk before a reader opens it; binary mode
// keeps every byte as given.
void write(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

} // namespace

TEST(MidiManager, OneEventPerControllerAndSampleInOrder)
{
    ContextPtr ctx = newContext();
    std::vector<int> counts{-5};
    auto* a = new MIDIController(1, 1, counts);
    auto* b = new MIDIController(1, 2, counts);
    EXPECT_TRUE(ctx->midi().isEnabled());
    EXPECT_TRUE(a->isFrozen());
    // Pushes four events: channel 1, channel 1, channel 2, channel 1. Each is queued once per
    // controller, hence the 8 pending below.
    for (int k = 0; k < 3; ++k) {
        const MIDIEvent on = note(ctx.get(), MIDIEvent::kNoteOn, 1, 60, 100);
        ctx->midi().push_event(maskOf(on), &on);
        if (k == 1) {
            const MIDIEvent other = note(ctx.get(), MIDIEvent::kNoteOn, 2, 62, 90);
            ctx->midi().push_event(maskOf(other), &other);
        }
    }
    // The keys of channels 1 and 2 share the note-on bit: every event
    // reaches a and b, and one of another channel takes the controller's
    // place for a sample without changing it.
    EXPECT_EQ(ctx->midi().pending(), 8u);
    // Each sample takes one event for a and one for b. The third is the channel 2 note, so a stays
    // at 2 while b goes to 1. Four samples empty the queue, and the fifth must change nothing.
    const std::vector<std::vector<double>> expected = {{1, 0}, {2, 0}, {2, 1}, {3, 1}, {3, 1}};
    for (std::size_t n = 0; n < expected.size(); ++n) {
        sample(ctx.get());
        EXPECT_EQ((std::vector<double>{a->component(0), b->component(0)}), expected[n]) << "sample " << n;
    }
    EXPECT_EQ(ctx->midi().pending(), 0u);
    EXPECT_TRUE(a->isFrozen());

    // A reset drops the registrations but leaves the manager enabled, and computing a sample with
    // none registered must still work.
    ctx->midi().reset();
    EXPECT_EQ(ctx->midi().registrations(), 0u);
    EXPECT_TRUE(ctx->midi().isEnabled());
    sample(ctx.get());
}

TEST(MidiManager, SelectorsAndKeys)
{
    ContextPtr ctx = newContext();
    struct Step {
        int kind, note, velocity;
        std::vector<double> out;
    };
    struct Case {
        // As the steps show, -3 gives the note, -4 the velocity, -5 the number of note-ons and -6
        // the number of note-offs. A note-off also updates note and velocity: after 60/100, a
        // note-off with velocity 0 gives {1, 60, 0}, the count unchanged.
        std::vector<int> numbers;
        unsigned long key;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {{-5, -3, -4},
         0x301,
         {{MIDIEvent::kNoteOn, 60, 100, {1, 60, 100}},
          {MIDIEvent::kNoteOff, 60, 0, {1, 60, 0}},
          {MIDIEvent::kNoteOn, 62, 90, {2, 62, 90}}}},
        {{-6}, 0x101, {{MIDIEvent::kNoteOff, 60, 0, {1}}, {MIDIEvent::kNoteOn, 60, 9, {1}}, {MIDIEvent::kNoteOff, 61, 0, {2}}}},
        {{}, 0x1, {}},
        {{-4, 7}, 0x1, {}},
    };
    for (const Case& c : cases) {
        std::vector<int> numbers = c.numbers;
        auto* m = new MIDIController(unsigned(numbers.size()), 1, numbers);
        // The key depends on the selectors: {-6} adds one kind bit to channel 1, while an empty
        // list and {-4, 7} leave the channel alone, 0x1.
        EXPECT_EQ(m->getKey(), c.key);
        for (const Step& s : c.steps) {
            const MIDIEvent e = note(ctx.get(), s.kind, 1, s.note, s.velocity);
            // Handed straight to this controller, past push_event and its mask, so the controllers
            // left over from earlier rows get nothing. The outputs are read after the next sample.
            m->handleEvent(&e);
            sample(ctx.get());
            EXPECT_EQ(valuesOf(m), s.out);
        }
    }
}

TEST(MidiManager, OverflowAndDestroyedControllers)
{
    ContextPtr ctx = newContext();
    std::vector<int> counts{-5};
    auto* a = new MIDIController(1, 1, counts);
    const MIDIEvent on = note(ctx.get(), MIDIEvent::kNoteOn, 1, 60, 100);
    // With a single controller each push takes one place, so exactly five of these find the ring
    // full.
    for (unsigned k = 0; k < MIDIManager::kRingSize + 5; ++k)
        ctx->midi().push_event(maskOf(on), &on);
    // Past the ring's size events are dropped, never overwritten.
    EXPECT_EQ(ctx->midi().pending(), MIDIManager::kRingSize);
    EXPECT_EQ(ctx->midi().dropped(), 5u);
    // Delivery frees one place: the count rises to 1 and the pending events fall by one.
    sample(ctx.get());
    EXPECT_EQ(a->component(0), 1.0);
    EXPECT_EQ(ctx->midi().pending(), MIDIManager::kRingSize - 1);

    sample(ctx.get()); // one warning for the dropped events

    // A controller destroyed outside a clear takes its registrations and
    // events with it; another keeps its own.
    ContextPtr other = newContext();
    auto* c = new MIDIController(1, 1, counts);
    auto* d = new MIDIController(1, 1, counts);
    // Queued once for c and once for d. Deleting c must remove only its own entry, so that d still
    // counts its event in the next sample.
    other->midi().push_event(maskOf(on), &on);
    EXPECT_EQ(other->midi().pending(), 2u);
    delete c;
    EXPECT_EQ(other->midi().registrations(), 1u);
    EXPECT_EQ(other->midi().pending(), 1u);
    sample(other.get());
    EXPECT_EQ(d->component(0), 1.0);
    // Now the event is still waiting when its only receiver goes. Had it stayed queued, the last
    // sample would deliver it to a deleted controller.
    other->midi().push_event(maskOf(on), &on);
    delete d;
    EXPECT_EQ(other->midi().pending(), 0u);
    EXPECT_EQ(other->midi().registrations(), 0u);
    sample(other.get());
}

TEST(MidiFile, TimingInSamples)
{
    TempFolder dir("files58-midi");
    const std::string path = (dir / "t.mid").string();
    // Note on at delta 0, then a note off `ticks` later (an optional tempo
    // change first): the samples between them are ticks × seconds per tick
    // × rate, rounded.
    struct Case {
        // A high byte of 0x80 or more is a negative frame rate: 0xE7 is -25, and 0x28 gives 40
        // ticks a frame, so 1000 ticks a second. 40 ticks are then 0.04 s, or 1764 samples at
        // 44100.
        unsigned division;
        int tempo; // microseconds per quarter; 0: none (500000)
        unsigned ticks;
        double rate;
        int samples;
    };
    const Case cases[] = {
        {96, 0, 96, 44100, 22050},
        {480, 250000, 480, 44100, 11025},
        {480, 0, 1, 48000, 50},
        {24, 1000000, 7, 22050, 6431},          // 7/24 s
        {0xE728, 0, 40, 44100, 1764},           // SMPTE 25 fps × 40 ticks: 1 ms a tick
        {0xE250, 0, 80, 44100, 1470},           // SMPTE 30 fps × 80 ticks
        {1, 0, 2, 8000, 8000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.division << " " << c.tempo << " " << c.ticks << " " << c.rate);
        std::string track;
        // The tempo event carries three bytes, highest first; each char() keeps the low eight
        // bits. 250000 becomes 03 D0 90.
        if (c.tempo > 0)
            track += std::string("\x00\xFF\x51\x03", 4) + char(c.tempo >> 16) + char(c.tempo >> 8) + char(c.tempo);
        track += std::string("\x00\x90\x3C\x64", 4);
        // The delta as a variable-length quantity.
        std::string vlq(1, char(c.ticks & 0x7F));
        // Seven bits go into each byte, and all but the last have the top bit set. 480 is 3 × 128
        // + 96, so it becomes 83 60; 96 fits in the single byte 60.
        for (unsigned t = c.ticks >> 7; t > 0; t >>= 7)
            vlq.insert(vlq.begin(), char(0x80 | (t & 0x7F)));
        track += vlq + std::string("\x3C\x00", 2) + kEnd; // running status, velocity 0: a note off
        write(path, smf(c.division, track));
        ContextPtr ctx = newContext(c.rate);
        const int numbers[] = {-3, -4, -5, -6};
        auto* m = new MIDIFileController(4, path.c_str(), 1, numbers);
        ASSERT_TRUE(m->isValid()) << ctx->errors().detail();
        EXPECT_EQ(ctx->errors().getLastError(), 0);
        int on = -1, off = -1;
        // The limit makes a note that never arrives fail the comparison below, with off still -1,
        // and keeps the loop from running forever.
        for (int n = 0; n < c.samples + 10 && off < 0; ++n) {
            sample(ctx.get());
            const std::vector<double> v = valuesOf(m);
            if (on < 0 && v[2] == 1.0) {
                on = n;
                EXPECT_EQ(v, (std::vector<double>{60, 100, 1, 0}));
            }
            if (off < 0 && v[3] == 1.0) {
                off = n;
                // The file has velocity 0, yet 64 is read: a note-on with velocity 0 counts as a
                // note-off and gets 64 as its velocity.
                EXPECT_EQ(v, (std::vector<double>{60, 64, 1, 1}));
            }
        }
        // Only the distance between the two events is checked, so the sample in which the first
        // one arrives does not matter.
        EXPECT_EQ(off - on, c.samples);
        // One more sample takes the reader past its last record; from then on it reports kAfterEnd
        // as the distance to the next break.
        sample(ctx.get());
        EXPECT_EQ(m->samplesToNextBreak(), MIDIFileController::kAfterEnd);
    }
}

TEST(MidiFile, EventsAndSelectors)
{
    TempFolder dir("files58-midi");
    const std::string path = (dir / "e.mid").string();
    using namespace std::string_literals;
    // Controller 7 twice, a pitch bend, pressure, a program change whose
    // delta is carried over, a chord of three notes, then the end.
    const std::string track = "\x00\xB0\x07\x64"s + "\x00\xB0\x07\x64"s + "\x00\xE0\x00\x40"s + "\x00\xD0\x21"s +
                              "\x64\xC0\x05"s + "\x14\x90\x3C\x50"s + "\x00\x40\x50"s + "\x00\x43\x50"s +
                              "\x00\x91\x30\x50"s + kEnd;
    write(path, smf(96, track));
    ContextPtr ctx = newContext();
    // Controller 7, pitch bend, channel pressure and the note-on count, in the order of the
    // outputs below.
    const int numbers[] = {7, -1, -2, -5};
    auto* m = new MIDIFileController(4, path.c_str(), 1, numbers);
    ASSERT_TRUE(m->isValid());
    const auto& ev = m->events();
    ASSERT_EQ(ev.size(), 10u); // header, 8 records, end
    EXPECT_EQ(ev[5].kind, MIDIEvent::kNoteOn);
    EXPECT_EQ(ev[5].delta, 120); // 100 + 20: the program change makes no record
    EXPECT_EQ(ev[8].channel, 2);
    std::vector<std::vector<double>> seen;
    // One record a sample even though all have delta 0: the two controller changes fill samples 0
    // and 1, the bend sample 2 and the pressure sample 3. Of the bend's data bytes 00 40 the
    // output is the higher one, 64; the pressure 0x21 reads 33.
    for (int n = 0; n < 5; ++n) {
        sample(ctx.get());
        seen.push_back(valuesOf(m));
    }
    EXPECT_EQ(seen[0], (std::vector<double>{100, 0, 0, 0}));
    EXPECT_EQ(seen[2], (std::vector<double>{100, 64, 0, 0}));
    EXPECT_EQ(seen[3], (std::vector<double>{100, 64, 33, 0}));
    // The chord: one note a sample once the carried delta (120 ticks) passed.
    std::vector<double> counts;
    // 120 ticks at 96 a quarter and 0.5 s a quarter are 0.625 s, about 27563 samples, so 30000
    // reach past the chord. Only changes of the count are kept; notes falling into one sample
    // would skip a number.
    for (int n = 0; n < 30000; ++n) {
        sample(ctx.get());
        if (counts.empty() || m->component(3) != counts.back())
            counts.push_back(m->component(3));
    }
    EXPECT_EQ(counts, (std::vector<double>{0, 1, 2, 3})); // channel 2's note changes nothing
}

TEST(MidiFile, RefusedAndCutShortFiles)
{
    TempFolder dir("files58-midi");
    const std::string path = (dir / "bad.mid").string();
    using namespace std::string_literals;
    // The s suffix keeps the zero bytes that would end a plain literal. Read whole, this track
    // gives three records: header, note and end.
    const std::string notes = "\x00\x90\x3C\x64"s + kEnd;
    struct Case {
        const char* name;
        std::string bytes;
        // -1 refuses the file and leaves no events. 1 means the reading ended early or met
        // something odd, and whatever was read until then is kept: a file cut to its 14 header
        // bytes still gives the header record. The lengths 8F FF FF 7F claim 33554431 bytes in a
        // file of a few dozen, so a length must be held against what is really there.
        int result;
        int lastError;
        std::size_t events;
    };
    const Case cases[] = {
        {"division 0", smf(0, notes), -1, -1, 0},
        {"SMPTE 0 frames", smf(0x8028, notes), -1, -1, 0},
        {"SMPTE 0 ticks", smf(0xE700, notes), -1, -1, 0},
        {"tempo in SMPTE", smf(0xE728, "\x00\xFF\x51\x03\x07\xA1\x20"s + notes), -1, -1, 0},
        {"empty", "", 1, -107, 0},
        {"header only", smf(96, notes).substr(0, 14), 1, -107, 1},
        {"cut in an event", smf(96, notes).substr(0, 24), 1, -107, 1},
        {"huge sysex", smf(96, "\x00\xF0\x8F\xFF\xFF\x7F"s + notes), 1, -107, 1},
        {"huge chunk", "XXXX\x7F\xFF\xFF\xFF"s + smf(96, notes), 1, -107, 0},
        {"long quantity", smf(96, "\x81\x81\x81\x81\x01\x90\x3C\x64"s + kEnd), 1, -107, 1},
        {"huge name", smf(96, "\x00\xFF\x03\x8F\xFF\xFF\x7F"s), 1, -107, 1},
        {"two tracks", smf(96, notes, 1, 2), 1, -25, 3},
        {"unknown status", smf(96, "\x00\xF4"s + notes), 1, -114, 3},
        {"bogus data byte", smf(96, "\x00\x05\x90\x3C\x64"s + kEnd), 1, 0, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write(path, c.bytes);
        ContextPtr ctx = newContext();
        std::vector<MIDIEvent> events;
        EXPECT_EQ(readMidiFile(ctx.get(), path.c_str(), events), c.result);
        EXPECT_EQ(ctx->errors().getLastError(), c.lastError) << ctx->errors().detail();
        // The refusals in this table all come from the header's division or from a tempo event
        // under SMPTE timing, hence the one shared text.
        if (c.result < 0) {
            EXPECT_STREQ(ctx->errors().detail(), "invalid MIDI timing");
        }
        EXPECT_EQ(events.size(), c.events);
        // A controller on it never reads past its events.
        const int numbers[] = {-3};
        auto* m = new MIDIFileController(1, path.c_str(), 1, numbers);
        // A single record, even just the header, is enough for a valid controller; only a file
        // that gave nothing makes it invalid.
        EXPECT_EQ(m->isValid(), c.events > 0);
        // No case has more than three records, so 100 samples run far beyond the end of each.
        for (int n = 0; n < 100; ++n)
            sample(ctx.get());
    }
    ContextPtr ctx = newContext();
    std::vector<MIDIEvent> events;
    EXPECT_EQ(readMidiFile(ctx.get(), (dir / "missing.mid").c_str(), events), -1);
    EXPECT_EQ(ctx->errors().getLastError(), -38);
    // A directory may open like a file on some systems, but it must be refused like the missing
    // file above.
    EXPECT_EQ(readMidiFile(ctx.get(), dir.str().c_str(), events), -1);
}

TEST(MidiFile, FilesOfAnotherProgram)
{
    if (std::system("command -v csvmidi >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "csvmidi is not installed";
    TempFolder dir("files58-midi");
    const std::string csv = (dir / "song.csv").string();
    {
        // The inner block closes the stream, so the converter started below finds the complete
        // text.
        std::ofstream out(csv);
        out << "0, 0, Header, 0, 1, 384\n1, 0, Start_track\n1, 0, Title_t, \"lead\"\n"
               "1, 0, Tempo, 600000\n1, 0, Note_on_c, 0, 60, 90\n1, 192, Note_off_c, 0, 60, 0\n"
               "1, 192, Note_on_c, 0, 64, 80\n1, 200, Control_c, 1, 7, 99\n1, 576, Note_on_c, 0, 64, 0\n"
               "1, 600, Pitch_bend_c, 0, 12000\n1, 600, End_track\n0, 0, End_of_file\n";
    }
    const std::string mid = (dir / "song.mid").string();
    ASSERT_EQ(std::system(("csvmidi '" + csv + "' '" + mid + "'").c_str()), 0);
    // The MIDI directory is shared by all contexts, so it is saved here and put back once the file
    // is read.
    const std::string saved = MIDIFileMgr.getDirectory();
    ContextPtr ctx = newContext(48000);
    ASSERT_EQ(pherin_set_midi_directory(dir.str().c_str()), 0);
    const int numbers[] = {-3, -4, -5, -6, -1};
    // The leading % has the name looked up in the MIDI directory. This happens in the constructor,
    // which is why the directory can be changed back on the next line. An empty string is refused
    // as a directory, so "/" stands in when none was set.
    auto* m = new MIDIFileController(5, "%song.mid", 1, numbers);
    ASSERT_EQ(pherin_set_midi_directory(saved.empty() ? "/" : saved.c_str()), 0);
    ASSERT_TRUE(m->isValid()) << ctx->errors().detail();
    EXPECT_EQ(ctx->errors().getLastError(), 0);
    const auto& ev = m->events();
    ASSERT_GE(ev.size(), 3u);
    EXPECT_EQ(ev[1].kind, MIDIEvent::kTrackName);
    EXPECT_EQ(ev[1].name, "lead");
    // 600000 µs a quarter of 384 ticks: 192 ticks = 0.3 s = 14400 samples.
    std::vector<std::pair<int, std::vector<double>>> changes;
    std::vector<double> last = valuesOf(m);
    // Records a sample number for each change of the outputs. The last event, at tick 600, is due
    // after 0.9375 s, or 45000 samples at 48000, inside this one-second loop.
    for (int n = 0; n < 48000; ++n) {
        sample(ctx.get());
        if (valuesOf(m) != last) {
            last = valuesOf(m);
            changes.emplace_back(n, last);
        }
    }
    // Note on, note off, note on, note off and bend. The control change is on another channel, and
    // its number is not among the selectors, so it does not appear.
    ASSERT_EQ(changes.size(), 5u);
    EXPECT_EQ(changes[0].second, (std::vector<double>{60, 90, 1, 0, 0}));
    // A real note-off keeps its velocity 0, whereas the note-on with velocity 0 that ends the
    // second note reads 64. Off and on share tick 192 but show as two changes, since they arrive
    // in separate samples.
    EXPECT_EQ(changes[1].second, (std::vector<double>{60, 0, 1, 1, 0}));
    EXPECT_EQ(changes[1].first - changes[0].first, 14400);
    EXPECT_EQ(changes[2].second, (std::vector<double>{64, 80, 2, 1, 0}));
    EXPECT_EQ(changes[3].second, (std::vector<double>{64, 64, 2, 2, 0}));
    // From tick 192 to 576 is one quarter of 384 ticks: 0.6 s, or 28800 samples.
    EXPECT_EQ(changes[3].first - changes[2].first, 28800);
    // The bend keeps only its upper seven bits: 12000 >> 7 is 93.
    EXPECT_EQ(changes[4].second, (std::vector<double>{64, 64, 2, 2, 12000 >> 7}));
    if (saved.empty()) {
        EXPECT_EQ(pherin_set_midi_directory(""), -1);
        EXPECT_EQ(pherin_set_midi_directory(nullptr), -kErrInvalidArguments);
        EXPECT_STREQ(ctx->errors().detail(), "no directory given");
    }
}
