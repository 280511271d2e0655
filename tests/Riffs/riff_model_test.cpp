// The riff model: defaults, chunks, MIDI file export and import, keys.
#include <algorithm>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "MidiTestSupport.h"
#include "RiffTestKit.h"
#include "TestChunk.h"
#include "Sound/SoundBoxes/Effects/Equalizer.h"
#include "Sound/SoundBoxes/Effects/SoundBoxEffects.h"

namespace OMVELA::test {
namespace {

// Every riff of a test shares this engine, listener and lock, which are handed over as pointers.
// The riffs are locals of the test bodies, so they are gone before these members are destroyed.
class RiffModel : public ::testing::Test {
protected:
    std::unique_ptr<Riff> newRiff() { return makeRiff(engine, &listener, &lock); }

    // Declared first, so the fake models are installed before the other members exist and removed
    // after they are gone.
    StubModels models;
    std::mutex lock;
    FakeKitEngine engine;
    RiffListener listener;
};

std::vector<char> chunkOf(Riff& riff) { return riff.toBytes(); }

// Where two chunks first differ, with the printable text before that point.
std::string firstDifference(const std::vector<char>& a, const std::vector<char>& b)
{
    // Runs to the first unequal byte or to the end of the shorter chunk.
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i])
        ++i;
    // Two chunks are the same only when both ended together; one that is merely the beginning of
    // the other is reported as differing at its own end.
    if (i == a.size() && i == b.size())
        return "";
    std::string context;
    // Shows at most 60 bytes before the difference. The test keeps the unsigned index from
    // wrapping below 0: a difference at 10 starts at 0, one at 100 starts at 40.
    for (size_t j = i > 60 ? i - 60 : 0; j < i; ++j)
        context += (a[j] >= 32 && a[j] < 127) ? a[j] : '.';
    return "offset " + std::to_string(i) + " after \"" + context + "\"";
}

Bytes exportBytes(Riff& riff)
{
    CMemoryFileIO file;
    file.startWriting();
    // EXPECT and not ASSERT, because a fatal assertion can be used only in functions that return
    // void.
    EXPECT_EQ(riff.exportMidiFile(file), 0);
    return Bytes(file.getBytes().begin(), file.getBytes().end());
}

// Track t's chunk body (without its header and end-of-track event).
Bytes trackBody(const Bytes& file, int t)
{
    // Walks the chunks by their big-endian lengths, starting after the 14-byte file header. The
    // last 4 bytes of a body are its end-of-track event, so a track with nothing in it has length
    // 4 and gives an empty result. Track t must exist, as nothing else ends the loop.
    size_t at = 14;
    for (int i = 0;; ++i) {
        const size_t length = (size_t(file[at + 4]) << 24) | (size_t(file[at + 5]) << 16) | (size_t(file[at + 6]) << 8) | file[at + 7];
        if (i == t)
            return Bytes(file.begin() + static_cast<long>(at + 8), file.begin() + static_cast<long>(at + 8 + length - 4));
        at += 8 + length;
    }
}

TEST_F(RiffModel, NewRiffAndAChunkWithoutKeys)
{
    // Tune and current track start at 1 here but become 0 after a chunk that lacks their keys:
    // reading sets a missing value to 0 and does not keep the one the riff had. An instrument type
    // of -1 means the track has no instrument.
    auto riff = newRiff();
    EXPECT_EQ(riff->getTune(), 1);
    EXPECT_EQ(riff->getCurrentTrack(), 1);
    EXPECT_EQ(riff->getTempo(), 120.0f);
    EXPECT_EQ(riff->getLoopLength(), 4.0f);
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(riff->getTrackInstrumentType(t), -1);

    TestChunk empty;
    const auto bytes = empty.toBytes();
    riff->readChunk(bytes.data(), static_cast<int32_t>(bytes.size()));
    EXPECT_EQ(riff->getTune(), 0);
    EXPECT_EQ(riff->getCurrentTrack(), 0);
}

TEST_F(RiffModel, EveryChunkRoundTripsByteForByte)
{
    struct Case {
        const char* name;
        void (*fill)(Riff&);
    };
    const Case cases[] = {
        {"empty riff", [](Riff&) {}},
        {"notes, curves and settings",
         [](Riff& r) {
             r.setTrackInstrumentType(0, 0);
             r.setTrackInstrumentType(2, 2);
             r.getTrackSequence(0)->addNote(60, 90, 0.0f, 1.0f);
             // Velocity 0 and the open length are special values in playing and export, and a
             // chunk has to keep both as they are.
             r.getTrackSequence(0)->addNote(64, 0, 0.5f, Note::kOpenLength);
             r.getTrackSequence(2)->addNote(40, 127, 3.25f, 0.125f);
             r.getTrackSequence(2)->setCurvePoint(1.0f, 130, -0.5f);
             r.getTrackSequence(2)->setCurvePoint(2.0f, 1, 0.75f);
             r.setTempo(97.5f);
             r.setLoopLength(6.0f);
             // This moves the notes added above, so the chunk holds transposed notes together with
             // the tune they were moved to.
             r.setTune(8);
             r.setCurrentTrack(2);
         }},
        {"imported file", [](Riff& r) {
             CMemoryFileIO file(dataFile("grid.mid"));
             r.importMidiFile(file);
         }},
    };
    for (const auto& c : cases) {
        // The kit reads its master volume back as 0.66 whatever was saved, so
        // a riff that never went through a chunk differs there only.
        auto first = newRiff();
        c.fill(*first);
        auto second = newRiff();
        // The chain is first to fresh, second to written, third to again, and then a fourth riff.
        // From written on, each chunk comes from a riff that was itself loaded, so each must match
        // the one before it exactly.
        const auto fresh = chunkOf(*first);
        second->readChunk(fresh.data(), static_cast<int32_t>(fresh.size()));
        const auto written = chunkOf(*second);
        auto third = newRiff();
        third->readChunk(written.data(), static_cast<int32_t>(written.size()));
        const auto again = chunkOf(*third);
        EXPECT_EQ(firstDifference(again, written), "") << c.name;
        // Because of the master volume only the sizes are compared here, which still shows that no
        // key was lost or added on the first load.
        EXPECT_EQ(fresh.size(), written.size()) << c.name;
        auto fourth = newRiff();
        fourth->readChunk(again.data(), static_cast<int32_t>(again.size()));
        EXPECT_EQ(firstDifference(chunkOf(*fourth), again), "") << c.name;
    }
}

// A riff chunk with one track holding one note, and riff-level values.
struct WildCase {
    // Names the case when an expectation fails; the input values come next, then the values the
    // riff should hold, in the same order.
    const char* name;
    Note note;
    float tempo, loop;
    int tune, currentTrack;
    // expected
    Note readNote;
    float readTempo, readLoop;
    int readTune, readTrack;
};

TEST_F(RiffModel, WildChunkValuesAreClamped)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Two rules are at work. Finite values beyond a range go to its nearer end, such as number 300
    // to 127 or tune 99 to 35. Values that make no sense get a default: a tempo or loop length
    // that is zero, negative or not a number becomes 120 or 4, and a note length that is infinite
    // or not a number becomes 1. A note length of 0 is kept.
    const WildCase cases[] = {
        {"in range", {60, 100, 1.0f, 2.0f}, 90.0f, 8.0f, 5, 2, {60, 100, 1.0f, 2.0f}, 90.0f, 8.0f, 5, 2},
        {"high", {300, 999, 2e9f, inf}, 1e9f, 1e9f, 99, 7, {127, 127, Sequence::kMaxBeats, 1.0f}, Riff::kMaxTempo,
         Riff::kMaxLoopLength, 35, 3},
        {"low", {-5, -3, -2e9f, -inf}, -10.0f, -3.0f, -4, -1, {0, 0, -Sequence::kMaxBeats, 1.0f}, 120.0f, 4.0f, 0, 0},
        {"zero", {0, 0, 0.0f, 0.0f}, 0.0f, 0.0f, 0, 0, {0, 0, 0.0f, 0.0f}, 120.0f, 4.0f, 0, 0},
        {"not a number", {64, 64, nan, nan}, nan, nan, 0, 0, {64, 64, 0.0f, 1.0f}, 120.0f, 4.0f, 0, 0},
    };
    for (const auto& c : cases) {
        // The chunk is built from the inside out, since each level takes the one below it: note,
        // sequence, track, riff.
        TestChunk note;
        note.integer("m_note_number", c.note.number).integer("m_note_velocity", c.note.velocity)
            .real("m_note_start", c.note.start).real("m_note_length", c.note.length);
        TestChunk sequence;
        sequence.objects("notes_list", {&note});
        TestChunk track;
        track.integer("m_current_instrument_id", 0).object("m_sequence", sequence);
        TestChunk riffChunk;
        // The list holds one track although a riff has four, and loading must cope with the short
        // list.
        riffChunk.objects("m_tracks", {&track})
            .real("m_tempo", c.tempo).integer("m_tune", c.tune).real("m_loop_length_float", c.loop)
            .integer("m_current_track", c.currentTrack);
        const auto bytes = riffChunk.toBytes();
        auto riff = newRiff();
        riff->readChunk(bytes.data(), static_cast<int32_t>(bytes.size()));
        const auto notes = riff->track(0).sequence().getNotes();
        // Stops before notes[0] is read if the note was dropped.
        ASSERT_EQ(notes.size(), 1u) << c.name;
        EXPECT_EQ(notes[0], c.readNote) << c.name;
        EXPECT_EQ(riff->getTempo(), c.readTempo) << c.name;
        EXPECT_EQ(riff->getLoopLength(), c.readLoop) << c.name;
        EXPECT_EQ(riff->getTune(), c.readTune) << c.name;
        EXPECT_EQ(riff->getCurrentTrack(), c.readTrack) << c.name;
        EXPECT_EQ(riff->getTrackInstrumentType(0), 0) << c.name;
    }
}

TEST_F(RiffModel, ExportOfOneNoteByteForByte)
{
    auto riff = newRiff();
    riff->getTrackSequence(0)->addNote(60, 110, 0.0f, 1.0f);
    // Exporting also changes the riff itself: it gives instruments to tracks that have none, as
    // checked at the end.
    const Bytes file = exportBytes(*riff);
    // The first track opens on the tempo (500,000 us a beat at 120), then the
    // note at the velocity it holds.
    EXPECT_EQ(trackBody(file, 0), (Bytes{0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00, 0x90, 0x3C, 110, 0x83, 0x60,
                                         0x80, 0x3C, 0x00}));
    for (int t = 1; t < 4; ++t)
        EXPECT_TRUE(trackBody(file, t).empty()) << t;
    // The header is 14 bytes. Track 0 has 8 bytes of tag and length, 7 of tempo, 9 of notes and 4
    // of end-of-track; the three empty tracks take 12 bytes each.
    EXPECT_EQ(file.size(), 14u + 8u + 20u + 3u * 12u);
    // Empty tracks became trumpet tracks, as the editor shows them.
    EXPECT_EQ(riff->getTrackInstrumentType(3), 0);
}

TEST_F(RiffModel, ExportOrderAndValues)
{
    struct Case {
        const char* name;
        void (*fill)(Sequence&);
        Bytes body;
    };
    // Beats are multiplied by 480 and cut to whole ticks. The open note runs from beat 1 to the
    // loop end at beat 4, 1440 ticks or 8B 20 (11 * 128 + 32). The note from -1 with length 1.5
    // keeps its end at beat 0.5, so it is shortened to 240 ticks and not moved. The note at 0.5004
    // ends at 720.192, cut to 720, so it still lasts 480 ticks.
    const Case cases[] = {
        {"a note ends before the next of its number starts at the same tick",
         [](Sequence& s) {
             // The later note is added first, so the order of adding cannot give the right bytes.
             // At tick 480 the note-off has to come before the note-on, or it would end the new
             // note of the same number.
             s.addNote(62, 100, 1.0f, 1.0f);
             s.addNote(62, 90, 0.0f, 1.0f);
         },
         {0x00, 0x90, 62, 90, 0x83, 0x60, 0x80, 62, 0, 0x00, 0x90, 62, 100, 0x83, 0x60, 0x80, 62, 0}},
        {"an open note ends at the loop end", [](Sequence& s) { s.addNote(50, 100, 1.0f, Note::kOpenLength); },
         {0x83, 0x60, 0x90, 50, 100, 0x8B, 0x20, 0x80, 50, 0}},
        {"a note of no length ends one tick after it starts", [](Sequence& s) { s.addNote(50, 100, 0.5f, 0.0f); },
         {0x81, 0x70, 0x90, 50, 100, 0x01, 0x80, 50, 0}},
        {"a note before 0 starts at tick 0", [](Sequence& s) { s.addNote(50, 100, -1.0f, 1.5f); },
         {0x00, 0x90, 50, 100, 0x81, 0x70, 0x80, 50, 0}},
        {"0.5004 beats truncates to tick 240", [](Sequence& s) { s.addNote(50, 100, 0.5004f, 1.0f); },
         {0x81, 0x70, 0x90, 50, 100, 0x83, 0x60, 0x80, 50, 0}},
        {"bends of -1, 0 and +1 (the highest bend)",
         [](Sequence& s) {
             // A bend is written as 14 bits, low seven first, with 8192 as the middle: -1 gives 0
             // and 0 gives 00 40. For +1 the sum would be 16384, one more than 14 bits hold, so it
             // becomes 16383 or 7F 7F.
             s.setCurvePoint(0.0f, 130, -1.0f);
             s.setCurvePoint(1.0f, 130, 0.0f);
             s.setCurvePoint(2.0f, 130, 1.0f);
         },
         {0x00, 0xE0, 0x00, 0x00, 0x83, 0x60, 0xE0, 0x00, 0x40, 0x83, 0x60, 0xE0, 0x7F, 0x7F}},
        {"controllers before notes; values outside 0..1 clamped",
         [](Sequence& s) {
             // The note is added before the curves but must be written after them, so that its
             // first sound already has the controller values. Curve 131 is written as channel
             // pressure, where 0.5 * 127 = 63.5 is cut to 63.
             s.addNote(50, 100, 0.0f, 1.0f);
             s.setCurvePoint(0.0f, 1, 1.5f);
             s.setCurvePoint(0.0f, 2, -0.5f);
             s.setCurvePoint(0.0f, 131, 0.5f);
         },
         {0x00, 0xB0, 1, 127, 0x00, 0xB0, 2, 0, 0x00, 0xD0, 63, 0x00, 0x90, 50, 100, 0x83, 0x60, 0x80, 50, 0}},
        {"velocities as held; 0 is written as 1, above 127 as 127",
         [](Sequence& s) {
             // In MIDI a note-on of velocity 0 means a note-off, so writing 0 would lose the note;
             // 1 is the lowest velocity that still starts it.
             s.addNote(50, 0, 0.0f, 1.0f);
             s.addNote(52, 300, 0.0f, 1.0f);
         },
         {0x00, 0x90, 50, 1, 0x00, 0x90, 52, 127, 0x83, 0x60, 0x80, 50, 0, 0x00, 0x80, 52, 0}},
        {"velocity points are not written",
         [](Sequence& s) { s.setCurvePoint(0.0f, 132, 0.5f); }, {}},
    };
    for (const auto& c : cases) {
        auto riff = newRiff();
        c.fill(*riff->getTrackSequence(0));
        Bytes body = trackBody(exportBytes(*riff), 0);
        const Bytes tempo{0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20};
        // The tempo is checked here once for all cases and then cut off, so the expected bodies
        // list nothing but the track's own events.
        ASSERT_TRUE(std::equal(tempo.begin(), tempo.end(), body.begin())) << c.name << ": the tempo comes first";
        body.erase(body.begin(), body.begin() + 7);
        EXPECT_EQ(body, c.body) << c.name;
    }
}

TEST_F(RiffModel, ImportOfAFileWithEveryKindOfEvent)
{
    auto riff = newRiff();
    // The file has a single track, so it is the channel of an event that chooses the riff's track.
    // Track 2 receives nothing but key pressure and still gets an instrument.
    CMemoryFileIO file(dataFile("grid.mid"));
    EXPECT_EQ(riff->importMidiFile(file), 0);
    // Channels 0..3 became trumpet tracks; channel 9 was dropped.
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(riff->getTrackInstrumentType(t), 0) << t;
    const auto n0 = riff->track(0).sequence().getNotes();
    ASSERT_EQ(n0.size(), 1u);
    // The note-off at beat 0.5 turns the open note into one of length 0.5, and the velocity is
    // that of the note-on.
    EXPECT_EQ(n0[0], (Note{60, 100, 0.0f, 0.5f}));
    const auto n1 = riff->track(1).sequence().getNotes();
    ASSERT_EQ(n1.size(), 1u); // a note-on of velocity 0 ended it
    EXPECT_EQ(n1[0], (Note{64, 127, 0.5f, 0.5f}));
    Sequence& s0 = riff->track(0).sequence();
    // The curve here is the sequence's own index and not a MIDI controller number. The numbers
    // given to setCurvePoint are of the other kind: a point set under 130 is found in curve 2.
    struct Point {
        Sequence* sequence;
        int curve;
        float x, y;
    };
    // The highest bend is 16383, and (16383 - 8192) / 8192 gives 8191 / 8192, just below 1.
    // Controller and velocity values are divided by 127.
    const Point points[] = {
        {&s0, 5, 0.0f, 1.0f},                      // wheel: vibrato
        {&s0, 1, 0.0f, 64.0f / 127.0f},            // breath: pressure
        {&s0, 2, 0.0f, 8191.0f / 8192.0f},         // bend: pitch
        {&s0, 0, 0.0f, 100.0f / 127.0f},           // velocity: attack
        {&riff->track(1).sequence(), 3, 0.5f, 1.0f}, // channel pressure: timbre
        {&riff->track(2).sequence(), 3, 1.0f, 1.0f}, // key pressure: timbre
        {&riff->track(3).sequence(), 2, 5.5f, -1.0f},
    };
    for (const auto& p : points) {
        EXPECT_TRUE(p.sequence->isCurveOn(p.curve)) << p.curve;
        const auto curve = p.sequence->curve(p.curve).getPoints();
        // The points are looked up by their exact time, which works with floats because 0.5, 1 and
        // 5.5 have exact binary forms. The assertion comes before at(), which throws for a missing
        // key.
        ASSERT_EQ(curve.count(p.x), 1u) << p.curve << " at " << p.x;
        EXPECT_FLOAT_EQ(curve.at(p.x), p.y) << p.curve;
    }
    // Nothing drives the curves the old numbering used.
    for (int k : {4, 8, 12, 20})
        EXPECT_FALSE(s0.isCurveOn(k)) << k;
    // The last event lies at beat 5.5: the loop grows to 6 beats.
    EXPECT_EQ(riff->getLoopLength(), 6.0f);
}

TEST_F(RiffModel, ImportLoopLengthsAndOpenNotes)
{
    struct Case {
        const char* name;
        Bytes body;
        float loop;
        float lastLength;
    };
    // The files use division 2, so a delta time of 6 is 3 beats and one of 11 is 5.5. An import
    // can lengthen the loop of 4 beats that a new riff has, but events ending at beat 3 do not
    // shorten it.
    const Case cases[] = {
        {"events ending at beat 3 keep 4 beats", {0x00, 0x90, 60, 64, 6, 0x80, 60, 0}, 4.0f, 3.0f},
        {"an event at 5.5 gives 6", {0x00, 0x90, 60, 64, 11, 0x80, 60, 0}, 6.0f, 5.5f},
        {"a note without note-off stays open", {0x00, 0x90, 60, 64}, 4.0f, Note::kOpenLength},
    };
    for (const auto& c : cases) {
        auto riff = newRiff();
        CMemoryFileIO file(asChars(smf(0, 2, {c.body})));
        EXPECT_EQ(riff->importMidiFile(file), 0) << c.name;
        EXPECT_EQ(riff->getLoopLength(), c.loop) << c.name;
        const auto notes = riff->track(0).sequence().getNotes();
        // The last case depends on this too: a note still open when the file ends is kept and not
        // thrown away.
        ASSERT_EQ(notes.size(), 1u) << c.name;
        EXPECT_EQ(notes[0].length, c.lastLength) << c.name;
    }
}

TEST_F(RiffModel, ImportStoppedByAnErrorKeepsWhatWasRead)
{
    // Note 60 lasts 0x60 = 96 ticks, one beat, and the track is complete before the chunk with the
    // wrong tag follows.
    Bytes image = smf(0, 96, {{0x00, 0x90, 60, 64, 0x60, 0x80, 60, 0}});
    image.insert(image.end(), {'J', 'U', 'N', 'K', 0, 0, 0, 0});
    auto riff = newRiff();
    CMemoryFileIO file(asChars(image));
    // The result is -1 although the note stays in the riff, so a caller cannot take a failed
    // import to have changed nothing.
    EXPECT_EQ(riff->importMidiFile(file), -1);
    EXPECT_EQ(riff->track(0).sequence().getNotes().size(), 1u);
    // Both images fail in the file header, one on its division of 0 and one on its cut length, so
    // no track is reached and the riff stays as new.
    for (const Bytes& bad : {smf(0, 0, {{0x00, 0x90, 60, 64}}), Bytes{'M', 'T', 'h', 'd', 0}}) {
        auto other = newRiff();
        CMemoryFileIO badFile(asChars(bad));
        EXPECT_EQ(other->importMidiFile(badFile), -1);
        EXPECT_TRUE(other->track(0).sequence().getNotes().empty());
        EXPECT_EQ(other->getLoopLength(), 4.0f);
    }
}

TEST_F(RiffModel, ExportedFilesImportAsTheyWere)
{
    auto riff = newRiff();
    // Starts at multiples of 0.5 and lengths of 0.25 are whole ticks (240 and 120), so cutting to
    // ticks loses nothing and the values can be compared exactly. The velocities 40 to 110 lie
    // inside the range that export writes unchanged.
    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < 8; ++i)
            riff->getTrackSequence(t)->addNote(48 + 3 * t + i, 40 + 10 * i, 0.5f * static_cast<float>(i), 0.25f);
    riff->getTrackSequence(1)->setCurvePoint(1.0f, 130, 0.5f);
    riff->setTempo(96.0f);
    const Bytes file = exportBytes(*riff);
    auto back = newRiff();
    CMemoryFileIO in(asChars(file));
    EXPECT_EQ(back->importMidiFile(in), 0);
    for (int t = 0; t < 4; ++t) {
        auto a = riff->track(t).sequence().getNotes();
        auto b = back->track(t).sequence().getNotes();
        // Equal counts are needed before the notes are compared by index.
        ASSERT_EQ(a.size(), b.size());
        for (size_t i = 0; i < a.size(); ++i) {
            EXPECT_EQ(b[i].number, a[i].number);
            EXPECT_EQ(b[i].start, a[i].start);
            EXPECT_EQ(b[i].length, a[i].length);
            EXPECT_EQ(b[i].velocity, a[i].velocity);
        }
    }
    // 96 beats a minute is exactly 625,000 microseconds a beat, so the tempo survives its way
    // through whole microseconds. A bend of 0.5 is 4096 of 8192 steps and comes back just as
    // exactly.
    EXPECT_FLOAT_EQ(back->getTempo(), 96.0f);
    EXPECT_FLOAT_EQ(back->track(1).sequence().curve(2).getPoints().at(1.0f), 0.5f);
}

TEST(Transposition, NoteRule)
{
    struct Case {
        int from, to, note, expected;
    };
    // A tune is 3 * root + mode, with the root in semitones above C and mode 1 for minor, 2 for
    // major. Notes always move up by the distance of the roots, and the third is then fitted to
    // the new mode. From 1 to 8 the root rises 2, and the minor third 63 rises one more to 66.
    // From 2 to 1 the major third 64 falls to 63, while 60 and 67 stay.
    const Case cases[] = {
        {1, 8, 63, 66},  // C minor to D major: E-flat to F-sharp
        {1, 28, 60, 69}, // C minor to A minor
        {2, 1, 64, 63},  // C major to C minor: E to E-flat
        {2, 1, 60, 60},  {2, 1, 67, 67},
        {0, 6, 64, 66},  // mode 0 changes no third
        {5, 5, 40, 40},  // same key
        {2, 35, 127, 138}, // the caller decides about the MIDI range
    };
    for (const auto& c : cases) {
        Kepler k;
        k.setFrom(c.from);
        k.setTo(c.to);
        // The two tunes have no effect until this is set; with it off the note comes back
        // unchanged.
        k.enabled = true;
        EXPECT_EQ(transposeNote(k, c.note), c.expected) << c.from << "->" << c.to << " " << c.note;
        k.enabled = false;
        EXPECT_EQ(transposeNote(k, c.note), c.note);
    }
}

TEST_F(RiffModel, TuneTransposesEveryTrackWithinTheMidiRange)
{
    auto riff = newRiff();
    riff->getTrackSequence(0)->addNote(63, 100, 0.0f, 1.0f);
    riff->getTrackSequence(3)->addNote(126, 100, 0.0f, 1.0f);
    // A new riff has tune 1, so the move is from C minor. The note 63 is its third and rises by 3;
    // 126 is no third and rises by 2 to 128, which the riff then limits to 127.
    riff->setTune(8); // C minor to D major
    EXPECT_EQ(riff->track(0).sequence().getNotes()[0].number, 66);
    EXPECT_EQ(riff->track(3).sequence().getNotes()[0].number, 127);
    EXPECT_EQ(riff->getTune(), 8);
    // There are 36 tunes, 12 roots with 3 modes, so the highest is 35.
    riff->setTune(99);
    EXPECT_EQ(riff->getTune(), 35);
}

TEST_F(RiffModel, MuteAndSolo)
{
    auto riff = newRiff();
    riff->setTrackMute(1, true);
    EXPECT_TRUE(riff->isTrackMuted(1));
    EXPECT_FALSE(riff->isTrackMuted(0));
    // Solo is set directly on the track. What isTrackMuted returns is worked out from both flags
    // of all tracks, so track 0 counts as muted although its own mute flag is off.
    riff->track(2).m_solo = true;
    EXPECT_TRUE(riff->isTrackMuted(0)); // not solo while another is
    riff->setTrackMute(2, true);        // clears the solo, sets no mute
    EXPECT_FALSE(riff->track(2).m_solo);
    EXPECT_FALSE(riff->track(2).m_mute);
    // Tracks run from 0 to 3, and a number outside that range must not touch any track.
    riff->setTrackMute(7, true); // ignored
    riff->track(0).m_solo = true;
    // Solo follows the current track: it leaves track 0 and goes to the newly chosen track 3.
    riff->setCurrentTrack(3);
    EXPECT_TRUE(riff->track(3).m_solo);
    EXPECT_FALSE(riff->track(0).m_solo);
    EXPECT_EQ(riff->getCurrentTrack(), 3);
}

// The external volume of a slot's model (null: the slot holds none).
Equalizer* slotEqualizer(Riff& riff, int slot)
{
    // The result points into the slot's active model, and setting an instrument type can change
    // that model. The tests therefore fetch it again after such a call and do not keep it.
    InstrumentClass* model = riff.kit().slot(slot).activeModel();
    return model ? &model->getEqualizer() : nullptr;
}

// Tracks 0..2 hold volumes 1.0, 1.0 and 0.3 (as loaded sounds would set
// them); then track 3 gains or loses its instrument, which bounds every volume by
// 1/sqrt(instances over the slots that hold an instrument and a section).
TEST_F(RiffModel, SlotGainsAreBoundedByTheVoiceInstancesOfTheRiff)
{
    // One instance count for each slot's section, the type track 3 ends with (-1 for none), and
    // the total expected then. In the second case slot 3 is left without an instrument, so its
    // section does not count and the total is 3 and not 4.
    struct Case {
        int instances[4];
        int lastType;
        int total;
    };
    for (const Case& c : {Case{{1, 1, 1, 1}, 0, 4}, Case{{1, 1, 1, 1}, -1, 3}, Case{{2, 2, 1, 1}, 2, 6},
                          Case{{4, 4, 4, 4}, 0, 16}, Case{{1, 1, 1, 1}, 2, 4}}) {
        SCOPED_TRACE(testing::Message() << "total " << c.total << " last type " << c.lastType);
        auto riff = newRiff();
        // The riff gets pointers to these sections. They are declared after it and so destroyed
        // before it, which is why release() is called at the end of the loop while they still
        // exist.
        SoundBoxEffects sections[4];
        for (int s = 0; s < 4; ++s)
            sections[s].instanceCount = c.instances[s];
        SoundBoxEffects* lent[4] = {&sections[0], &sections[1], &sections[2], &sections[3]};
        riff->prepareForPlaying(lent);
        for (int t = 0; t < 3; ++t)
            riff->setTrackInstrumentType(t, t == 1 ? 2 : 0);
        // Track 3 first gets the opposite of its final state, so that the call further down really
        // changes the total. With an unchanged total the volumes would be left alone.
        riff->setTrackInstrumentType(3, c.lastType == -1 ? 0 : -1);
        // The last value is not set here, as slot 3 has no lasting model yet. It is the volume
        // expected of a fresh one, and in each case where slot 3 keeps an instrument the bound
        // lies below it.
        const float before[4] = {1.0f, 1.0f, 0.3f, 0.7f};
        for (int t = 0; t < 3; ++t) {
            // Material 0 is chosen because the output level checked below is worked out with the
            // gain of that material. The volumes are set after the instruments, so that they stand
            // above the bound when the total changes.
            slotEqualizer(*riff, t)->selectMaterial(0);
            slotEqualizer(*riff, t)->setExternalVolume(before[t]);
        }
        riff->setTrackInstrumentType(3, c.lastType);
        EXPECT_EQ(riff->voiceInstanceTotal(), c.total);
        // Totals of 4, 6 and 16 give bounds of 0.5, about 0.408 and 0.25.
        const float bound = 1.0f / std::sqrt(static_cast<float>(c.total));
        for (int t = 0; t < 4; ++t) {
            Equalizer* eq = slotEqualizer(*riff, t);
            if (t == 3 && c.lastType == -1) {
                EXPECT_EQ(eq, nullptr);
                continue;
            }
            ASSERT_NE(eq, nullptr);
            // The bound lowers a volume but never raises it: at a total of 4 the 1.0 becomes 0.5
            // and the 0.3 stays, while at 16 the 0.3 also drops to 0.25.
            const float expected = std::min(before[t], bound);
            EXPECT_NEAR(eq->m_external_volume, expected, 1e-6f) << "slot " << t;
            if (t < 3) { // the output level follows the new volume
                EXPECT_NEAR(eq->m_output_gain, (expected + 0.5f) * eq->m_materiau_general_gain[0] * expected, 1e-6f)
                    << "slot " << t;
            }
        }
        riff->release();
    }
}

TEST_F(RiffModel, SlotGainsStayWithoutSectionsOrWithAnUnchangedTotal)
{
    // Not prepared: no slot has a section, so nothing counts and nothing changes.
    auto idle = newRiff();
    for (int t = 0; t < 4; ++t) {
        idle->setTrackInstrumentType(t, 0);
        slotEqualizer(*idle, t)->setExternalVolume(1.0f);
    }
    // Taking an instrument away would change the total if sections had been lent, so this shows
    // that the total of 0 is not used as a divisor for a bound.
    idle->setTrackInstrumentType(3, -1);
    EXPECT_EQ(idle->voiceInstanceTotal(), 0);
    for (int t = 0; t < 3; ++t)
        EXPECT_FLOAT_EQ(slotEqualizer(*idle, t)->m_external_volume, 1.0f) << t;

    // The same total again leaves volumes raised since; `always` bounds them.
    auto riff = newRiff();
    SoundBoxEffects sections[4];
    SoundBoxEffects* lent[4] = {&sections[0], &sections[1], &sections[2], &sections[3]};
    riff->prepareForPlaying(lent);
    riff->setTrackInstrumentType(0, 0);
    riff->setTrackInstrumentType(1, 0);
    // Each section counts one instance unless told otherwise, and two slots hold instruments. The
    // other two sections are lent but do not count.
    ASSERT_EQ(riff->voiceInstanceTotal(), 2);
    // This lifts the volume above the bound of 1 / sqrt(2), about 0.707, which a later call could
    // lower again.
    slotEqualizer(*riff, 0)->setExternalVolume(1.0f);
    riff->setTrackInstrumentType(1, 2); // another instrument, same total
    EXPECT_FLOAT_EQ(slotEqualizer(*riff, 0)->m_external_volume, 1.0f);
    // With true the bound is applied even though the total is still 2.
    riff->normaliseSlotGains(true);
    EXPECT_NEAR(slotEqualizer(*riff, 0)->m_external_volume, 1.0f / std::sqrt(2.0f), 1e-6f);
    // Called while the lent sections still exist, as they are destroyed before the riff.
    riff->release();
}

} // namespace
} // namespace OMVELA::test
