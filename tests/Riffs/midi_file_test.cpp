// Standard MIDI File reader and writer, through their listener interfaces.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include <gtest/gtest.h>

#include "MidiTestSupport.h"

namespace OMVELA::test {
namespace {

// ------------------------------------------------------------ reading files of other programs

TEST(MidiFileReader, ReadsACsvmidiFileWithRunningStatusAtDivision96)
{
    LoggingListener l;
    ASSERT_EQ(readImage(dataFile("grid.mid"), l), "");
    // Times are logged in beats, ticks divided by the 96 of the header, so tick 48 gives 0.5. Each
    // note-on is followed by a controller 132 that carries velocity / 127 (100 gives 0.7874),
    // while a note-off brings none. A note-on of velocity 0 still arrives as a note-on, so the
    // listener has to treat it as the end of a note.
    const std::vector<std::string> expected = {
        "header 0 1 96", "trackStart",
        "cc 0 0 1 1.0000", "cc 0 0 2 0.5039", "bend 0 0 0.999878",
        "on 0 0 60 100", "cc 0 0 132 0.7874",
        "off 0.5 0 60 0",
        "on 0.5 1 64 127", "cc 0.5 1 132 1.0000", "pressure 0.5 1 1.0000",
        "on 1 1 64 0", "cc 1 1 132 0.0000",
        "poly 1 2 1.0000",
        "on 1.5 3 67 90", "cc 1.5 3 132 0.7087",
        "off 2 3 67 0",
        "on 2 9 36 100", "cc 2 9 132 0.7874",
        "off 2.5 9 36 0",
        "bend 5.5 3 -1.000000",
        "endOfTrack", "trackEnd"};
    // Comparing the whole log also catches extra, missing and reordered events.
    EXPECT_EQ(l.log, expected);
}

TEST(MidiFileReader, ReadsTheMetaEventsOfAnAbc2midiFile)
{
    // At division 480 one tick is 1/480 of a beat, hence the times of 0.00208333. The lines are
    // looked up one by one, so their order and the rest of the log are left open.
    LoggingListener l;
    ASSERT_EQ(readImage(dataFile("duet.mid"), l), "");
    for (const char* line : {"header 1 3 480", "text 1 note track", "tempo 0 625000", "key -1 1",
                             "timesig 4 2 48 8", "text 3 Riff duet", "program 0.00208333 0 56",
                             "on 0.00208333 0 62 105", "off 1 0 62 0", "program 0.00208333 1 57",
                             "on 0.00208333 1 50 105", "off 8 1 50 0"})
        EXPECT_TRUE(l.has(line)) << line;
    // The header announces three tracks, and each must also be closed for the listener.
    int tracks = 0;
    for (const auto& line : l.log)
        tracks += line == "trackEnd";
    EXPECT_EQ(tracks, 3);
}

TEST(MidiFileReader, SmpteDivisionDeliversEveryEventAtTimeZero)
{
    // 59176 is 0xE728. The set top bit marks an SMPTE division: 0xE7 is -25 as a signed byte, for
    // 25 frames a second, and 0x28 is 40 ticks a frame. Such ticks measure seconds and not beats,
    // so the reader gives every event time 0 and only the order of events survives.
    LoggingListener l;
    ASSERT_EQ(readImage(dataFile("smpte.mid"), l), "");
    const std::vector<std::string> expected = {
        "header 0 1 59176", "trackStart", "smpte 1 2 3 4 5",
        "on 0 0 60 100", "cc 0 0 132 0.7874", "off 0 0 60 0",
        "seqnum 7", "sysex f07e09f7", "seqspec 0102",
        "endOfTrack", "trackEnd"};
    EXPECT_EQ(l.log, expected);
}

// ------------------------------------------------------------ bad input

struct BadCase {
    const char* name;
    Bytes image;
    const char* exception;   // "" when reading ends normally
    const char* mustLog;     // a line the listener got, or null
};

TEST(MidiFileReader, BadInputGivesThePartsErrorNeverACrash)
{
    // Delta time 0, then note 60 at velocity 64 on channel 0. There is no end-of-track event, so
    // the chunk length alone ends the track.
    const Bytes noteOn = {0x00, 0x90, 0x3C, 0x40};
    Bytes secondTagWrong = smf(0, 96, {noteOn});
    secondTagWrong.insert(secondTagWrong.end(), {'X', 'T', 'R', 'K', 0, 0, 0, 0});
    Bytes trackPastFile = smf(0, 96, {noteOn});
    // The file header takes 14 bytes and the track tag 4, so the big-endian length fills bytes 18
    // to 21 and byte 21 is its lowest.
    trackPastFile[21] = 100; // the track claims 100 bytes; 4 follow
    // 8F FF FF 7F is a four-byte quantity of 33,554,431 ticks. Two of them add up to 67,108,862,
    // which at division 1 is the 6.71089e+07 beats expected below.
    const Bytes hugeTicks = {0x8F, 0xFF, 0xFF, 0x7F, 0x90, 0x3C, 0x40,
                             0x8F, 0xFF, 0xFF, 0x7F, 0x80, 0x3C, 0x00};
    // A file that ends before a full chunk tag counts as a normal end, while a cut anywhere later
    // throws. Events read before the fault have already reached the listener and are not taken
    // back, which is what the mustLog lines check.
    const std::vector<BadCase> cases = {
        {"empty file", {}, "", nullptr},
        {"tag cut at the end", {'M', 'T', 'h'}, "", nullptr},
        {"header cut", {'M', 'T', 'h', 'd', 0, 0}, "premature EOF", nullptr},
        {"wrong header tag", {'R', 'I', 'F', 'F', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96}, "Wrong Chunk", nullptr},
        {"division 0", smf(0, 0, {noteOn}), "zero division", nullptr},
        {"running status without status", smf(0, 96, {{0x00, 0x3C, 0x40}}), "bad byte error",
         "error unexpected running status"},
        {"unterminated sysex", smf(0, 96, {{0x00, 0xF0, 0x05, 0x01, 0x02}}), "premature EOF", nullptr},
        {"meta length past the chunk", smf(0, 96, {{0x00, 0xFF, 0x01, 0x7F, 'a'}}), "premature EOF", nullptr},
        {"note cut by the chunk end", smf(0, 96, {{0x00, 0x90, 0x3C}}), "premature EOF", nullptr},
        {"five-byte quantity", smf(0, 96, {{0x81, 0x81, 0x81, 0x81, 0x01, 0x90, 0x3C, 0x40}}), "bad byte error",
         nullptr},
        {"status byte as data", smf(0, 96, {{0x00, 0x90, 0x3C, 0x80}}), "bad byte error", nullptr},
        {"data after a meta event", smf(0, 96, {{0x00, 0xFF, 0x2F, 0x00, 0x00, 0x3C, 0x40}}), "bad byte error",
         "endOfTrack"},
        {"undefined status", smf(0, 96, {{0x00, 0xF4}}), "bad byte error", nullptr},
        {"second chunk not a track", secondTagWrong, "Wrong Chunk", "on 0 0 60 64"},
        {"track longer than the file", trackPastFile, "premature EOF", "on 0 0 60 64"},
        {"huge ticks", smf(0, 1, {hugeTicks}), "", "off 6.71089e+07 0 60 0"},
    };
    for (const auto& c : cases) {
        LoggingListener l;
        EXPECT_EQ(readImage(asChars(c.image), l), c.exception) << c.name;
        // A null mustLog leaves the log unchecked for that case.
        if (c.mustLog) {
            EXPECT_TRUE(l.has(c.mustLog)) << c.name;
        }
    }
}

TEST(MidiFileReader, SysexContinuationPacketsWhenAllowed)
{
    // The first packet holds 01 02 without a closing F7, and the F7 packet after it adds 03 F7.
    // With continuation allowed the two are joined into one sysex; without it the first is
    // delivered as it stands and the second as an escape.
    const Bytes body = {0x00, 0xF0, 0x02, 0x01, 0x02, 0x00, 0xF7, 0x02, 0x03, 0xF7};
    // Here a note-on comes where the continuation should be. The reader reports the error through
    // the listener, drops the unfinished sysex and still delivers the note, without throwing.
    const Bytes broken = {0x00, 0xF0, 0x02, 0x01, 0x02, 0x00, 0x90, 0x3C, 0x40};
    struct Case {
        Bytes body;
        bool allowed;
        std::vector<std::string> events;
    };
    const std::vector<Case> cases = {
        {body, true, {"sysex f0010203f7"}},
        {body, false, {"sysex f00102", "escape 03f7"}},
        {broken, true, {"error didn't find expected continuation of a sysex", "on 0 0 60 64"}},
    };
    for (const auto& c : cases) {
        LoggingListener l;
        CMemoryFileIO file(asChars(smf(0, 96, {c.body})));
        MidiFileReader reader(file, l);
        // This has to be set before readAll, which goes through the whole file in one call.
        reader.setContinuationAllowed(c.allowed);
        ASSERT_NO_THROW(reader.readAll());
        // The first two lines are the header and trackStart. Lines after the expected events are
        // not compared.
        std::vector<std::string> events(l.log.begin() + 2, l.log.begin() + 2 + static_cast<long>(c.events.size()));
        EXPECT_EQ(events, c.events);
    }
}

// ------------------------------------------------------------ writing

// A source that adds given events to given tracks.
class EventSource : public MidiFileWriterListener {
public:
    // The status comes without its channel, the time is in beats, and the events may stand in any
    // order because the writer sorts them by tick.
    struct Event {
        int track, status, channel, data1, data2;
        double time;
    };
    std::vector<Event> events;
    std::vector<std::string> errors;
    int begun = 0;
    // The writer asks for one track at a time, so the events of other tracks are passed over.
    void writeTrack(MidiFileWriter& writer, int track) override
    {
        for (const auto& e : events)
            if (e.track == track)
                writer.addEvent(e.status, e.channel, e.data1, e.data2, e.time);
    }
    void beginFile() override { ++begun; }
    void error(const char* message) override { errors.emplace_back(message); }
};

Bytes writeToBytes(EventSource& source, int32_t* result = nullptr)
{
    CMemoryFileIO file;
    // A memory file takes no bytes until it is opened for writing; the failing-file test below
    // relies on that.
    file.startWriting();
    MidiFileWriter writer(file, source);
    const int32_t r = writer.writeFile();
    if (result)
        *result = r;
    return Bytes(file.getBytes().begin(), file.getBytes().end());
}

// Track t's chunk (tag, length and body) of a written file.
Bytes trackChunk(const Bytes& file, int t)
{
    // Chunks start after the 14-byte file header. Each has a 4-byte tag and a 4-byte big-endian
    // length that counts the body alone, so the next one lies 8 + length bytes on. The loop stops
    // at track t and nowhere else, so t must be a track the file holds.
    size_t at = 14;
    for (int i = 0;; ++i) {
        const size_t length = (size_t(file[at + 4]) << 24) | (size_t(file[at + 5]) << 16) | (size_t(file[at + 6]) << 8) | file[at + 7];
        if (i == t)
            return Bytes(file.begin() + static_cast<long>(at), file.begin() + static_cast<long>(at + 8 + length));
        at += 8 + length;
    }
}

TEST(MidiFileWriter, OneNoteFileByteForByte)
{
    EventSource source;
    source.events = {{0, 0x90, 0, 60, 60, 0.0}, {0, 0x80, 0, 60, 0, 1.0}};
    int32_t result = -1;
    const Bytes file = writeToBytes(source, &result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(source.begun, 1);
    // Format 1 with four tracks, and a division of 0x01E0, which is 480 ticks a beat.
    const Bytes header = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 4, 0x01, 0xE0};
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 14), header);
    // The body is 13 bytes: 4 for the note-on, 5 for the note-off and 4 for the end of track. The
    // note-off lies one beat later, and 480 ticks are written as 83 60, since 3 * 128 + 96 = 480.
    const Bytes track0 = {'M', 'T', 'r', 'k', 0, 0, 0, 13, 0x00, 0x90, 0x3C, 0x3C,
                          0x83, 0x60, 0x80, 0x3C, 0x00, 0x00, 0xFF, 0x2F, 0x00};
    EXPECT_EQ(trackChunk(file, 0), track0);
    // All four tracks are written even when the source adds nothing to them, each with just an
    // end-of-track event.
    const Bytes empty = {'M', 'T', 'r', 'k', 0, 0, 0, 4, 0x00, 0xFF, 0x2F, 0x00};
    for (int t = 1; t < 4; ++t)
        EXPECT_EQ(trackChunk(file, t), empty) << t;
    EXPECT_EQ(file.size(), 14u + 21u + 3u * 12u);
}

TEST(MidiFileWriter, TimesAndValuesAsWritten)
{
    struct Case {
        const char* name;
        std::vector<EventSource::Event> events;
        Bytes body; // track 0 without its end-of-track event
    };
    // 0.5004 * 480 is 240.192, cut to 240 and written as 81 70 (128 + 112). The clamped time of
    // 1e30 becomes FF FF FF 7F, tick 268,435,455, the largest a four-byte quantity can hold. For
    // channel pressure the second data value, 12, is dropped.
    const std::vector<Case> cases = {
        {"0.5004 beats truncates to tick 240", {{0, 0x90, 0, 60, 60, 0.5004}}, {0x81, 0x70, 0x90, 60, 60}},
        {"before 0 and NaN land on tick 0", {{0, 0x90, 0, 60, 60, -2.0}, {0, 0x90, 0, 61, 60, std::nan("")}},
         {0x00, 0x90, 60, 60, 0x00, 0x90, 61, 60}},
        {"at equal ticks controllers, then note-offs, then note-ons",
         {{0, 0x90, 0, 62, 60, 1.0}, {0, 0x80, 0, 60, 0, 1.0}, {0, 0xB0, 0, 1, 64, 1.0}},
         {0x83, 0x60, 0xB0, 1, 64, 0x00, 0x80, 60, 0, 0x00, 0x90, 62, 60}},
        {"data bytes clamped", {{0, 0xB0, 0, 1, 200, 0.0}, {0, 0xE0, 0, -5, 300, 0.0}},
         {0x00, 0xB0, 1, 127, 0x00, 0xE0, 0, 127}},
        {"one data byte for pressure", {{0, 0xD0, 2, 99, 12, 0.0}}, {0x00, 0xD2, 99}},
        {"huge time clamps to the last four-byte tick", {{0, 0x90, 0, 60, 60, 1e30}},
         {0xFF, 0xFF, 0xFF, 0x7F, 0x90, 60, 60}},
    };
    for (const auto& c : cases) {
        EventSource source;
        source.events = c.events;
        const Bytes chunk = trackChunk(writeToBytes(source), 0);
        // Cuts the 8 bytes of tag and length in front and the 4-byte end-of-track event behind.
        const Bytes body(chunk.begin() + 8, chunk.end() - 4);
        EXPECT_EQ(body, c.body) << c.name;
    }
}

TEST(MidiFileWriter, AFailingFileIsReportedOnce)
{
    EventSource source;
    source.events = {{0, 0x90, 0, 60, 60, 0.0}};
    CMemoryFileIO file; // not open for writing
    MidiFileWriter writer(file, source);
    EXPECT_LT(writer.writeFile(), 0);
    // Stops here when nothing was reported, because front() needs a non-empty vector.
    ASSERT_FALSE(source.errors.empty());
    EXPECT_EQ(source.errors.front(), "error writing");
}

TEST(MidiFileWriter, WrittenFilesReadBackAndLoadInAStrictReader)
{
    EventSource source;
    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < 20; ++i) {
            // Each note ends on the tick where the next one starts, and the bends fall between and
            // on those ticks, so the writer has to merge and sort. The last note, i = 19, is
            // number 59 and runs from beat 9.5 to beat 10.
            source.events.push_back({t, 0x90, t, 40 + i, 60, i * 0.5});
            source.events.push_back({t, 0x80, t, 40 + i, 0, i * 0.5 + 0.5});
            source.events.push_back({t, 0xE0, t, i, 64, i * 0.25});
        }
    const Bytes file = writeToBytes(source);
    LoggingListener l;
    ASSERT_EQ(readImage(asChars(file), l), "");
    EXPECT_TRUE(l.has("header 1 4 480"));
    EXPECT_TRUE(l.has("on 9.5 3 59 60"));
    EXPECT_TRUE(l.has("off 10 3 59 0"));

    // midicsv refuses files whose chunk lengths or events are malformed.
    if (!std::filesystem::exists("/usr/bin/midicsv"))
        GTEST_SKIP() << "midicsv is not installed";
    // The process id keeps test runs going on at the same time from writing the same file.
    const auto path = std::filesystem::temp_directory_path() / ("strelo_written_" + std::to_string(::getpid()) + ".mid");
    {
        // The inner block closes the stream, so all bytes are on disk before midicsv opens the
        // file.
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    }
    // Error messages are merged into the output so that a failure can show them.
    const std::string command = "/usr/bin/midicsv '" + path.string() + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char line[256];
    while (std::fgets(line, sizeof line, pipe))
        output += line;
    // pclose waits for midicsv to end and returns its status, so the file can be removed
    // afterwards.
    const int status = pclose(pipe);
    std::filesystem::remove(path);
    EXPECT_EQ(status, 0) << output;
    // midicsv counts tracks from 1 but channels from 0, and gives times in ticks: beat 10 of track
    // 3 shows as track 4, tick 4800, channel 3.
    EXPECT_NE(output.find("1, 0, Note_on_c, 0, 40, 60"), std::string::npos) << output;
    EXPECT_NE(output.find("4, 4800, Note_off_c, 3, 59, 0"), std::string::npos) << output;
}

} // namespace
} // namespace OMVELA::test
