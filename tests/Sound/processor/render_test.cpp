/*
 * Drives the offline render host at its entry points: command line parsing, rendering with a given
 * processor, the output check before a render, and the whole run from input files to WAV and
 * state. These calls answer with an empty string on success and with an error text otherwise, so
 * most checks compare the answer with "". Options carry the settings into a render, and an audio
 * buffer or the written files carry the result back to be measured or compared. Tests that compare
 * renders sample for sample first play a throwaway one, because the first instance in a process
 * sets up shared tables. The tests of files work in temporary folders, and one changes the
 * environment of the process while it runs.
 */
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>

#include "TestEnvironment.h"
#include "tests/support/FullDisk.h"
#include "tests/support/SoundMeasure.h"
#include "tools/render/RenderSession.h"

namespace OMVELA {
namespace {

using Render::Options;

// Puts whole channels one after the other: two channels of three samples give L0 L1 L2 R0 R1 R2.
// That order is enough for the callers, which look for non-finite values, take a peak or compare
// two renders made the same way; code that needs left and right side by side cannot use it.
std::vector<float> interleave(const juce::AudioBuffer<float>& b)
{
    std::vector<float> out;
    for (int c = 0; c < b.getNumChannels(); ++c)
        out.insert(out.end(), b.getReadPointer(c), b.getReadPointer(c) + b.getNumSamples());
    return out;
}

TEST(RenderHost, ParsesItsCommandLine)
{
    Options o;
    // The note's first, fourth and fifth fields are read back below as key 60, velocity 90 and
    // channel 2. Of "36=0.25" the index before the equals sign is checked.
    EXPECT_EQ(Render::parseArguments({"--rate", "48000", "--block", "1", "--note", "60:0.5:1:90:2", "--param",
                                      "36=0.25", "--seconds", "2", "--out", "x.wav", "--bits", "32"},
                                     o),
              "");
    EXPECT_DOUBLE_EQ(o.sampleRate, 48000.0);
    EXPECT_EQ(o.blockSize, 1);
    ASSERT_EQ(o.notes.size(), 1u);
    EXPECT_EQ(o.notes[0].note, 60);
    EXPECT_EQ(o.notes[0].velocity, 90);
    EXPECT_EQ(o.notes[0].channel, 2);
    ASSERT_EQ(o.parameters.size(), 1u);
    EXPECT_EQ(o.parameters[0].first, 36);
    EXPECT_EQ(o.bits, 32);

    // Each row is wrong in one way: a block size on either side of 1 to 8192, digits followed by a
    // letter, a rate that is zero, not a number or far too high, a note with too few fields or
    // with a key, start or velocity out of range, a parameter without a value or with an index too
    // high or negative, an option without its argument, and an unknown option.
    const std::vector<std::vector<std::string>> bad = {
        {"--block", "0"},        {"--block", "8193"},      {"--block", "12x"},   {"--rate", "0"},
        {"--rate", "nan"},       {"--rate", "1e9"},        {"--note", "60:0"},   {"--note", "128:0:1"},
        {"--note", "60:-1:1"},   {"--note", "60:0:1:0"},   {"--param", "36"},    {"--param", "722=1"},
        {"--param", "-1=0"},     {"--bits", "8"},          {"--seconds", "-1"},  {"--out"},
        {"--frobnicate", "1"},
    };
    for (const auto& args : bad) {
        // Fresh options for each row, so nothing a refused row had already stored can influence
        // the next.
        Options x;
        EXPECT_NE(Render::parseArguments(args, x), "") << args[0];
    }
}

TEST(RenderHost, EveryBlockSizeAndRateGivesFiniteAudioOfTheRightLength)
{
    for (double rate : {22050.0, 44100.0, 48000.0, 96000.0, 192000.0}) {
        for (int block : {1, 63, 64, 100, 512, 8192}) {
            auto p = Testing::makeProcessor(rate, block);
            Options o;
            o.sampleRate = rate;
            o.blockSize = block;
            o.seconds = 0.06;
            // A trumpet, and a saxophone whose sound comes from the engine.
            o.parameters = {{500, 0.0f}, {501, 1.0f}, {36, 0.8f}};
            // The note ends at 0.04 s of the 0.06 s rendered, so the render covers the start, the
            // held part and what follows the note-off.
            o.notes.push_back({60, 0.0, 0.04, 100, 1});
            juce::AudioBuffer<float> audio;
            ASSERT_EQ(Render::renderWithProcessor(*p, o, audio), "") << rate << " " << block;
            EXPECT_EQ(audio.getNumChannels(), 2);
            // The length follows the seconds asked for, not whole host blocks: at 44100 Hz it is
            // 2646 samples, even with a block of 8192. Rounding matters because 0.06 times the
            // rate can land a hair below the whole number, which a plain cast would cut by one
            // sample.
            EXPECT_EQ(audio.getNumSamples(), static_cast<int>(std::llround(0.06 * rate)));
            EXPECT_TRUE(Testing::allFinite(interleave(audio))) << rate << " " << block;
        }
    }
}

// The render host's message thread sleeps while its render thread works: it
// wakes for messages, timers and the riff mode's calls, not to poll. (It
// used to look every 100 us, some ten thousand wakes a second.)
TEST(RenderHost, TheMessageLoopSleepsWhileTheRenderThreadWorks)
{
    auto p = Testing::makeProcessor(44100.0, 256);
    Options o;
    o.sampleRate = 44100.0;
    o.blockSize = 256;
    o.seconds = 3.0;
    o.parameters = {{500, 1.0f}, {501, -1.0f}, {502, -1.0f}, {503, -1.0f}};
    o.notes.push_back({60, 0.0, 2.5, 100, 1});
    juce::AudioBuffer<float> audio;
    rusage before{}, after{};
    // RUSAGE_THREAD counts the calling thread alone, so the switches of a separate render thread
    // stay out of the figure. Both readings must be taken on the thread that calls
    // renderWithProcessor.
    getrusage(RUSAGE_THREAD, &before);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(Render::renderWithProcessor(*p, o, audio), "");
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    getrusage(RUSAGE_THREAD, &after);
    const long switches = (after.ru_nvcsw - before.ru_nvcsw) + (after.ru_nivcsw - before.ru_nivcsw);
    // The limit grows with the time that really passed, not with the 3 s of audio: a render that
    // takes one second may switch 320 times, far below what a loop polling every 100 us would
    // reach. The fixed 20 leaves room for start and end when the render is very quick.
    EXPECT_LT(double(switches), 20.0 + 300.0 * wall) << switches << " wakes in " << wall << " s";
    EXPECT_GT(Testing::peak(interleave(audio)), 1e-3f); // it did render the note
}

TEST(RenderHost, HostBlockSizeDoesNotChangeTheSound)
{
    // The kit renders in 64-sample blocks whatever the host block, so a note
    // started before rendering sounds the same however the host cuts time.
    // (MIDI given with a block acts from the next kit block on, so its timing
    // follows the host's blocks; the note here is given directly.)
    constexpr int total = 6000;
    // The first instance of a process sets up shared tables; start comparing after it.
    {
        auto warm = Testing::makeProcessor(44100.0, 64);
        warm->setParameter(500, 0.0f);
        warm->soundManager().liveMode().playNote(64, 100, 1);
        Testing::renderBlocks(*warm, 64, 4);
    }
    std::vector<float> reference;
    // The size 64 comes first because the first pass becomes the reference for the others. 1 and
    // 100 do not line up with the kit's blocks, 4097 is one past a multiple of 64, and 8192 holds
    // the whole comparison in one host block.
    for (int block : {64, 1, 100, 4097, 8192}) {
        auto p = Testing::makeProcessor(44100.0, block);
        p->setParameter(500, 0.0f);
        p->soundManager().liveMode().playNote(64, 100, 1);
        // Rounded up, so that at least the 6000 samples compared are there: a block of 4097 needs
        // 2 blocks, which give 8194 samples, and the surplus is dropped below.
        const int blocks = (total + block - 1) / block;
        const auto interleaved = Testing::renderBlocks(*p, block, blocks);
        // renderBlocks gives block-by-block left then right; keep the left channel.
        std::vector<float> left;
        // Each host block takes up 2 * block values, left half first. With a block of 100, sample
        // 5 of block 3 is at 3 * 200 + 5 = 605. Both loops stop at the total, so the last block
        // may be used in part.
        for (int b = 0; b < blocks && static_cast<int>(left.size()) < total; ++b)
            for (int i = 0; i < block && static_cast<int>(left.size()) < total; ++i)
                left.push_back(interleaved[static_cast<size_t>(b) * 2 * block + static_cast<size_t>(i)]);
        ASSERT_TRUE(Testing::allFinite(left));
        if (reference.empty()) {
            reference = left;
            continue;
        }
        // Exact equality, without a tolerance: cutting time differently must not change even the
        // rounding of a sample.
        for (int i = 0; i < total; ++i)
            ASSERT_EQ(left[static_cast<size_t>(i)], reference[static_cast<size_t>(i)]) << block << " at " << i;
    }
}

// The ensemble wanders at random: with the same seed two renders of four
// players are the same sample for sample, with another seed they differ.
TEST(RenderHost, TheSeedMakesEnsembleRendersRepeat)
{
    Options parsed;
    ASSERT_EQ(Render::parseArguments({"--seed", "7"}, parsed), "");
    EXPECT_EQ(parsed.seed, 7u);
    // Zero and 2147483647, the largest signed 32-bit value, are both refused as seeds, as is text
    // that is no number.
    for (const char* bad : {"0", "2147483647", "x"}) {
        Options x;
        EXPECT_NE(Render::parseArguments({"--seed", bad}, x), "") << bad;
    }
    // Builds a new processor on each call, so that nothing but the seed differs between renders
    // and no state is carried from one to the next. The check inside is an EXPECT because a gtest
    // ASSERT cannot be used in a function that returns a value.
    const auto render = [](uint32_t seed) {
        auto p = Testing::makeProcessor(44100.0, 256);
        Options o;
        o.blockSize = 256;
        o.seconds = 1.5;
        o.seed = seed;
        // A trumpet played by four players with the room on.
        o.parameters = {{500, 0.0f}, {685, 0.0f}, {40, 1.0f}, {106, 4.0f}};
        o.notes.push_back({67, 0.0, 1.4, 100, 1});
        juce::AudioBuffer<float> audio;
        EXPECT_EQ(Render::renderWithProcessor(*p, o, audio), "");
        return interleave(audio);
    };
    render(3); // the first instance of a process sets up shared tables
    const std::vector<float> first = render(3);
    // Two empty results would compare equal, so the render must have given samples before the
    // repeat means anything.
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(render(3), first);
    // Shows that the seed does reach the sound. If the ensemble did not wander at all, the
    // comparison above would pass for any seed.
    EXPECT_NE(render(4), first);
}

TEST(RenderHost, ReadsMidiFilesAndWritesStateAndWav)
{
    const test::TempDataFolder folder("strelo-render", test::TempDataFolder::Factory::Unchanged);
    ASSERT_TRUE(folder.ok());
    const auto& dir = folder.root();
    const auto mid = dir / "phrase.mid";
    {
        // The block closes the output stream at its end, so the file is complete on disk before
        // the render host opens it. The note lasts 480 ticks, one quarter note, which is 0.5 s at
        // the MIDI default of 120 bpm since the track sets no tempo.
        juce::MidiMessageSequence track;
        track.addEvent(juce::MidiMessage::noteOn(1, 60, static_cast<juce::uint8>(100)), 0);
        track.addEvent(juce::MidiMessage::noteOff(1, 60), 480);
        track.addEvent(juce::MidiMessage::endOfTrack(), 480);
        juce::MidiFile file;
        file.setTicksPerQuarterNote(480);
        file.addTrack(track);
        juce::FileOutputStream out(juce::File(mid.string()));
        ASSERT_TRUE(out.openedOk());
        ASSERT_TRUE(file.writeTo(out));
    }
    Options o;
    o.midiFile = mid.string();
    o.outWav = (dir / "out.wav").string();
    o.stateOut = (dir / "state.bin").string();
    o.blockSize = 256;
    ASSERT_EQ(Render::run(o), "");
    // 44 bytes is the size of a plain PCM WAV header, so a larger file holds more than the header.
    EXPECT_GT(std::filesystem::file_size(dir / "out.wav"), 44u);
    EXPECT_GT(std::filesystem::file_size(dir / "state.bin"), 0u);

    // Feeds the state just written back in, with no WAV asked for: a run may save a state alone.
    Options again;
    again.stateIn = o.stateOut;
    again.stateOut = (dir / "state2.bin").string();
    again.seconds = 0.1;
    ASSERT_EQ(Render::run(again), "");

    Options missing;
    missing.midiFile = (dir / "absent.mid").string();
    missing.outWav = (dir / "x.wav").string();
    EXPECT_NE(Render::run(missing), "");
    Options notMidi;
    notMidi.midiFile = again.stateOut; // not a MIDI file
    notMidi.outWav = (dir / "x.wav").string();
    EXPECT_NE(Render::run(notMidi), "");
}

// Reads the file as raw bytes. A file that cannot be opened gives an empty string, not an error,
// so callers check the size before they compare contents.
std::string contents(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(RenderHost, SavesOnAFullDiskFailAndKeepThePreviousFiles)
{
    FullDisk disk;
    ASSERT_TRUE(disk.ok());
    Options o;
    o.notes.push_back({62, 0.0, 0.5, 100, 1});
    o.seconds = 1.0;
    o.outWav = (disk.dir() / "out.wav").string();
    o.stateOut = (disk.dir() / "state.bin").string();
    {
        // Writes the files that must survive. They hold 0.05 s while the later attempts ask for 1
        // s, so a WAV replaced by a later attempt could not match the bytes kept here.
        Options small = o;
        small.seconds = 0.05;
        ASSERT_EQ(Render::run(small), "");
    }
    const std::string wav = contents(o.outWav);
    const std::string state = contents(o.stateOut);
    ASSERT_GT(wav.size(), 44u);
    ASSERT_GT(state.size(), 1024u);

    disk.fill(true);
    // The two outputs are tried one at a time, so the failure of one cannot hide a save of the
    // other that wrongly reports success.
    Options wavOnly = o;
    wavOnly.stateOut.clear();
    EXPECT_NE(Render::run(wavOnly), "") << "a WAV that could not be written";
    Options stateOnly = o;
    stateOnly.outWav.clear();
    EXPECT_NE(Render::run(stateOnly), "") << "a state that could not be written";
    disk.fill(false);

    EXPECT_EQ(contents(o.outWav), wav);
    EXPECT_EQ(contents(o.stateOut), state);
    // Looks for partly written files under other names: a failed save has to clean up after itself
    // as well as spare the old file.
    for (const auto& entry : std::filesystem::directory_iterator(disk.dir()))
        EXPECT_TRUE(entry.path().filename() == "out.wav" || entry.path().filename() == "state.bin")
            << "left behind: " << entry.path();
}

TEST(RenderHost, OutputsNoRenderCouldWriteAreRefusedFirst)
{
    const test::TempDataFolder folder("strelo-render-out", test::TempDataFolder::Factory::Unchanged);
    ASSERT_TRUE(folder.ok());
    const auto& dir = folder.root();
    std::filesystem::create_directories(dir / "folder");
    struct Case {
        const char* what;
        std::string out, stateOut;
    };
    // Each case sets one output and leaves the other empty, so the refusal can come from that one
    // alone.
    const Case cases[] = {
        {"WAV onto a folder", (dir / "folder").string(), ""},
        {"state onto a folder", "", (dir / "folder").string()},
        {"WAV into a missing folder", (dir / "missing" / "x.wav").string(), ""},
        {"state into a missing folder", "", (dir / "missing" / "x.state").string()},
    };
    for (const Case& c : cases) {
        Options o;
        o.outWav = c.out;
        o.stateOut = c.stateOut;
        EXPECT_NE(Render::checkOutputs(o), "") << c.what;
    }
    // The check must not have removed or replaced the folder that stood where a file was asked
    // for.
    EXPECT_TRUE(std::filesystem::is_directory(dir / "folder"));
    Options fine;
    fine.outWav = (dir / "x.wav").string();
    // The files themselves need not exist yet; it is enough that the folder they go into does.
    fine.stateOut = (dir / "folder" / "x.state").string();
    EXPECT_EQ(Render::checkOutputs(fine), "");
}

TEST(RenderHost, AMissingOrClosedDataFolderIsReported)
{
    const char* home = std::getenv("HOME");
    // Copied into a string because the pointer from getenv may no longer be valid once the
    // environment is changed below.
    const std::string savedHome = home != nullptr ? home : "";
    const test::TempDataFolder folder("strelo-render-nodata", test::TempDataFolder::Factory::Unchanged);
    ASSERT_TRUE(folder.ok());
    const auto& dir = folder.root();
    Options o;
    o.seconds = 0.05;
    o.outWav = (dir / "x.wav").string();

    ::unsetenv("STRELO_DATA_DIR");
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("HOME");
    EXPECT_NE(Render::run(o).find("data folder"), std::string::npos);
    // A data folder under a file cannot be made.
    std::ofstream(dir / "file") << "x";
    ::setenv("STRELO_DATA_DIR", (dir / "file" / "data").c_str(), 1);
    // A path that runs through a regular file fails for any user, root included, which a folder
    // closed by its permissions would not.
    EXPECT_NE(Render::run(o).find("data folder"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(o.outWav)) << "nothing rendered";

    // The checks since HOME was removed are EXPECTs, which carry on after a failure, so this line
    // is reached and later tests in the process get their HOME back. An ASSERT among them would
    // return too early.
    if (!savedHome.empty())
        ::setenv("HOME", savedHome.c_str(), 1);
}

TEST(RenderHost, TwoInstancesRenderAtTheSameTime)
{
    auto a = Testing::makeProcessor(44100.0, 128);
    // Rate and block size differ from the first instance, so a setting shared by mistake between
    // the two has a chance to show.
    auto b = Testing::makeProcessor(48000.0, 333);
    // Both kits hold engine slots, so both engine contexts synthesise at once.
    a->setParameter(500, 0.0f);
    a->setParameter(501, 1.0f);
    b->setParameter(500, 1.0f);
    b->setParameter(502, 2.0f);
    EXPECT_NE(a->soundManager().engineContext(), nullptr);
    EXPECT_NE(a->soundManager().engineContext(), b->soundManager().engineContext());
    std::vector<float> outA, outB;
    // Each thread touches its own processor, MIDI buffer and result. 200 blocks of 128 at 44100 Hz
    // and 80 blocks of 333 at 48000 Hz are 0.58 s and 0.56 s of audio, so the two have similar
    // amounts of work to do side by side.
    std::thread ta([&] {
        juce::MidiBuffer m;
        m.addEvent(juce::MidiMessage::noteOn(1, 62, static_cast<juce::uint8>(100)), 0);
        outA = Testing::renderBlocks(*a, 128, 200, &m);
    });
    std::thread tb([&] {
        juce::MidiBuffer m;
        m.addEvent(juce::MidiMessage::noteOn(1, 55, static_cast<juce::uint8>(100)), 0);
        outB = Testing::renderBlocks(*b, 333, 80, &m);
    });
    // The results are read after both joins; before that a thread may still be writing its vector.
    ta.join();
    tb.join();
    EXPECT_TRUE(Testing::allFinite(outA));
    EXPECT_TRUE(Testing::allFinite(outB));
}

} // namespace
} // namespace OMVELA

namespace OMVELA {
namespace {

// A MIDI file of one key struck twice: note-on at 0.2 s and at 1.2 s, the
// first strike's note-off `firstOff` seconds after the second strike, the
// second's at 2.6 s (120 bpm).
void writeReStruckKey(const std::filesystem::path& path, double firstOff)
{
    constexpr int ticks = 480;
    // At 500000 us per quarter note a second holds two quarters, 960 ticks: the second strike at
    // 1.2 s falls on tick 1152.
    const auto at = [](double seconds) { return seconds * 2.0 * ticks; };
    juce::MidiMessageSequence track;
    track.addEvent(juce::MidiMessage::tempoMetaEvent(500000), 0);
    track.addEvent(juce::MidiMessage::noteOn(1, 67, static_cast<juce::uint8>(100)), at(0.2));
    track.addEvent(juce::MidiMessage::noteOn(1, 67, static_cast<juce::uint8>(100)), at(1.2));
    // With an offset of 0.05 s this falls at 1.25 s, after the second strike and well before its
    // own note-off at 2.6 s. Both note-offs carry the same key and channel, so nothing but their
    // order tells which strike they belong to.
    track.addEvent(juce::MidiMessage::noteOff(1, 67), at(1.2 + firstOff));
    track.addEvent(juce::MidiMessage::noteOff(1, 67), at(2.6));
    track.addEvent(juce::MidiMessage::endOfTrack(), at(2.7));
    juce::MidiFile file;
    file.setTicksPerQuarterNote(ticks);
    file.addTrack(track);
    juce::File(path.string()).deleteFile(); // a file stream appends to what is there
    juce::FileOutputStream out(juce::File(path.string()));
    ASSERT_TRUE(out.openedOk());
    ASSERT_TRUE(file.writeTo(out));
}

// A key struck again before its note-off sounds until its own note-off, not
// the earlier strike's: played from a MIDI file in live mode, and as a riff
// read from the same file.
TEST(RenderHost, AReStruckKeyFromAFileSoundsUntilItsOwnNoteOff)
{
    Testing::FreshDataFolder folder;
    ASSERT_TRUE(folder.ok());
    std::string pattern = (std::filesystem::temp_directory_path() / "strelo-restruck-XXXXXX").string();
    // mkdtemp writes the unique name over the six X's in place, so it needs the string's own
    // writable buffer, and the path is built from the string afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const std::filesystem::path dir(pattern);
    for (const bool riff : {false, true}) {
        for (const double firstOff : {0.05, 0.2}) {
            // The offset in milliseconds goes into the name, giving restruck_50.mid and
            // restruck_200.mid. The riff run then asks for its riff by that name without the
            // extension.
            const auto file = dir / ("restruck_" + std::to_string(static_cast<int>(firstOff * 1000)) + ".mid");
            writeReStruckKey(file, firstOff);
            Render::Options o;
            const std::vector<std::string> args = riff
                ? std::vector<std::string>{"--riff-import", file.string(), "--mode", "riff", "--riff",
                                           file.stem().string(), "--param", "692=1"}
                : std::vector<std::string>{"--midi", file.string()};
            ASSERT_EQ(Render::parseArguments(args, o), "");
            // Ends just after the last window measured below, which closes at 3.15 s.
            o.seconds = 3.2;
            o.blockSize = 256;
            auto p = Testing::makeProcessor(44100.0, 256);
            juce::AudioBuffer<float> audio;
            ASSERT_EQ(Render::renderWithProcessor(*p, o, audio), "");
            std::vector<float> m(static_cast<size_t>(audio.getNumSamples()));
            for (size_t i = 0; i < m.size(); ++i)
                m[i] = 0.5f * (audio.getSample(0, static_cast<int>(i)) + audio.getSample(1, static_cast<int>(i)));
            // Turns a span in seconds into sample positions at 44100 Hz, the rate the processor
            // was made with, and gives its RMS level in dB. The span must lie inside the rendered
            // 3.2 s, since nothing checks the bounds.
            const auto level = [&](double from, double to) {
                const auto a = static_cast<size_t>(from * 44100.0), b = static_cast<size_t>(to * 44100.0);
                return Measure::toDb(Measure::rms(m.data() + a, b - a));
            };
            // The windows follow the file's events: the first strike alone (struck at 0.2 s,
            // struck again at 1.2 s), the second strike after the early note-off at 1.25 or 1.4 s
            // and before its own at 2.6 s, and the silence from 0.35 s after that. A note ended by
            // the wrong note-off would leave the middle window quiet.
            const double first = level(0.6, 1.1), second = level(1.6, 2.5), after = level(2.95, 3.15);
            std::printf("RENDER %s, first note-off %.2f s after the second strike: %.1f dB, then %.1f dB, after "
                        "the last note-off %.1f dB\n",
                        riff ? "riff" : "MIDI file", firstOff, first, second, after);
            // Without this floor two silent windows would agree with each other and the next check
            // would pass on no sound at all.
            EXPECT_GT(first, -40.0);
            EXPECT_NEAR(second, first, 4.0) << (riff ? "riff" : "MIDI file") << ", " << firstOff;
            // Guards the opposite mistake, a key left hanging because one of its two note-offs was
            // ignored.
            EXPECT_LT(after, first - 30.0) << (riff ? "riff" : "MIDI file") << ", " << firstOff;
        }
    }
    std::filesystem::remove_all(dir);
}

} // namespace
} // namespace OMVELA
