// Strelo2Standalone itself on the virtual display, on the Test device: the
// first start with its question and its report, Ctrl+Q and the four keys
// saved; the next start with the device, the position and the state back;
// one copy per user; the settings dialog; and scripts/start.
#include <juce_audio_formats/juce_audio_formats.h>

#include "WindowedSupport.h"
#include "standalone/BlockText.h"
#include "standalone/SettingsFile.h"

using namespace OMVELA;
using namespace OMVELA::test;

namespace {

// Opens the settings file in the config folder that a run is given. The tests use it both ways, to
// write values before a program starts and to read what a finished run left, and build a new
// object for each of these steps.
SettingsFile settingsOf(const ProgramRun::Folders& f)
{
    SettingsFile::Location where;
    where.folder = juce::File(f.config.string());
    where.user = where.folder.getChildFile(SettingsFile::kFileName);
    return SettingsFile(where);
}

// Counts the places where the text occurs, overlapping ones included, because each search resumes
// one character after the last hit: "aa" in "aaa" gives 2.
int count(const std::string& text, const std::string& what)
{
    int n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Judges one dump, which is a snapshot. To wait for a dialog to close, pass a fresh dump on each
// poll; an old one would go on showing it.
bool hasDialog(const std::vector<DumpLine>& lines, const std::string& title)
{
    return topWindow(lines, title).has_value();
}

} // namespace

TEST(StandaloneWindow, AFirstStartAsksForTheControllerAndCtrlQSavesFourKeys)
{
    TempDir dir("strelo-window");
    // The temporary folder is new, so no settings are found there, and that is what makes this a
    // first start.
    const auto folders = ProgramRun::foldersIn(dir.path());
    ProgramRun run(folders);
    ASSERT_TRUE(run.waitUntilStarted()) << run.stderrText();
    ASSERT_TRUE(waitFor([] { return windowsNamed("Strelo 2").size() == 1; }, 10000)); // named once it is mapped
    const auto ids = windowsNamed("Strelo 2");
    const Geometry g = geometryOf(ids[0]);
    EXPECT_EQ(g.w, 900);
    EXPECT_EQ(g.h, 640);
    const auto question = run.waitForLine([](const DumpLine& l) { return l.depth == 0 && l.details == "title=First Run"; });
    ASSERT_TRUE(question.has_value()) << run.lastDump();
    auto lines = run.dump();
    const auto main = topWindow(lines, "Strelo 2");
    ASSERT_TRUE(main.has_value());
    const auto settings = findLine(lines, [](const DumpLine& l) { return l.is("StreloButton") && l.name == "Audio & MIDI Settings"; });
    ASSERT_TRUE(settings.has_value());
    // The dump holds screen coordinates, the same ones click() takes. Subtracting the window's
    // origin makes this a check of the layout that holds wherever the window was placed.
    EXPECT_EQ(settings->x - main->x, 750);
    EXPECT_EQ(settings->y - main->y, 570);
    EXPECT_EQ(settings->field("text"), "Audio & MIDI Settings");
    // Exactly one: zero would mean the report was not printed at the first start, two that it was
    // printed twice.
    EXPECT_EQ(count(run.stderrText(), "Time and date: "), 1);
    keepScreenshot("first-start");

    // The question answered, Ctrl+Q ends the program.
    const auto ok = findLine(lines, [](const DumpLine& l) { return l.is("StreloButton") && l.name == "OK"; });
    ASSERT_TRUE(ok.has_value());
    click(ok->centreX(), ok->centreY());
    // The click is handled by another process, so its effect has to be polled for. Ctrl+Q follows
    // only once the question is gone.
    ASSERT_TRUE(waitFor([&] { return !hasDialog(run.dump(), "First Run"); }, 5000));
    // Comparing with an optional holding 0 fails both for another exit code and for a run that
    // gave no code in time.
    EXPECT_EQ(run.quitWithCtrlQ(5000), std::optional<int>(0)) << run.stderrText();
    // Opened after the exit, so that it reads what quitting wrote.
    const SettingsFile saved = settingsOf(folders);
    for (const char* k : {"windowX", "windowY", "audioSetup", "filterState"})
        EXPECT_TRUE(saved.containsKey(k)) << k;
    // A plain WAV header takes 44 bytes, so a larger file holds samples as well.
    EXPECT_GT(fs::file_size(folders.audio), 44u); // the Test device played
}

TEST(StandaloneWindow, TheNextStartBringsBackDevicePositionAndKit)
{
    TempDir dir("strelo-window");
    const auto folders = ProgramRun::foldersIn(dir.path());
    const std::string state = stateOfProgram(dir.path(), 3); // "Brass Duo"
    ASSERT_FALSE(state.empty());
    {
        // The enclosing block ends this object before the program opens the same file.
        SettingsFile settings = settingsOf(folders);
        // The whole window fits the 1280 x 800 display here (200 + 900 = 1100, 100 + 640 = 740),
        // so the position can come back unchanged instead of being replaced by a centred one.
        settings.setValue("windowX", 200);
        settings.setValue("windowY", 100);
        // The state is raw bytes, which the settings keep as text, so it is encoded first.
        settings.setValue("filterState", encodeBlockText(state.data(), state.size()));
        // The element and attribute names are those JUCE's AudioDeviceManager uses for its saved
        // state; a misspelt one would be ignored and the default used.
        juce::XmlElement setup("DEVICESETUP");
        setup.setAttribute("deviceType", "Test");
        setup.setAttribute("audioOutputDeviceName", "Test Device");
        setup.setAttribute("audioDeviceRate", 48000);
        setup.setAttribute("audioDeviceBufferSize", 512);
        // JUCE reads this as a binary number with the first output at the right end: in "1100"
        // bits 0 and 1 are off and bits 2 and 3 are on. The output list further down must show the
        // same choice.
        setup.setAttribute("audioDeviceOutChans", "1100"); // outputs 3 and 4
        settings.setValue("audioSetup", setup);
    }
    std::string firstText;
    {
        ProgramRun run(folders);
        ASSERT_TRUE(run.waitUntilStarted()) << run.stderrText();
        // The editor shows the kit once its refresh has run (late on a busy machine).
        const auto kit = run.waitForLine([](const DumpLine& l) {
            return l.is("StreloComboBox") && l.name == "kit" && !l.field("text").empty();
        });
        ASSERT_TRUE(kit.has_value()) << run.lastDump();
        EXPECT_EQ(kit->field("text"), "Brass Duo");
        auto lines = run.dump();
        EXPECT_FALSE(hasDialog(lines, "First Run"));
        const auto main = topWindow(lines, "Strelo 2");
        ASSERT_TRUE(main.has_value());
        EXPECT_EQ(main->x, 200);
        EXPECT_EQ(main->y, 100);

        // The settings dialog shows the device as it was kept.
        const auto button = findLine(lines, [](const DumpLine& l) { return l.name == "Audio & MIDI Settings" && l.is("Button"); });
        ASSERT_TRUE(button.has_value());
        click(button->centreX(), button->centreY());
        ASSERT_TRUE(run.waitForLine([](const DumpLine& l) { return l.depth == 0 && l.details == "title=Audio & MIDI Settings"; }));
        // The earlier dump was taken before the click and has no dialog in it.
        lines = run.dump();
        const auto dialog = topWindow(lines, "Audio & MIDI Settings");
        EXPECT_EQ(dialog->w, 500);
        EXPECT_EQ(dialog->h, 350);
        const auto rate = findLine(lines, [](const DumpLine& l) { return l.name == "sample rate"; });
        const auto size = findLine(lines, [](const DumpLine& l) { return l.name == "audio buffer size"; });
        const auto device = findLine(lines, [](const DumpLine& l) { return l.name == "audio device"; });
        // The output list is found by its content: the position 0 asks for rows that begin with
        // "Output 1".
        const auto outputs = findLine(lines, [](const DumpLine& l) { return l.field("rows").find("Output 1") == 0; });
        ASSERT_TRUE(rate && size && device && outputs);
        EXPECT_EQ(rate->field("text"), "48000 Hz");
        // 512 / 48000 s is 10.67 ms, shown with one decimal.
        EXPECT_EQ(size->field("text"), "512 samples (10.7 ms)");
        EXPECT_EQ(device->field("text"), "Test Device");
        EXPECT_EQ(device->x - dialog->x, 175);
        EXPECT_EQ(device->y - dialog->y, 15);
        EXPECT_EQ(outputs->field("rows"), "Output 1[ ];Output 2[ ];Output 3[x];Output 4[x]");
        keepScreenshot("audio-midi-settings");
        key("Escape");
        ASSERT_TRUE(waitFor([&] { return !hasDialog(run.dump(), "Audio & MIDI Settings"); }, 5000));

        // SIGINT must lead to an orderly quit: a process killed by the signal would not exit with
        // 0, and the state read below would not have been saved.
        run.process().signal(SIGINT);
        EXPECT_EQ(run.process().wait(5000), std::optional<int>(0)) << run.stderrText();
        // Read before the next run, which saves to the same key when it quits.
        firstText = settingsOf(folders).getValue("filterState").toStdString();
    }
    ProgramRun again(folders);
    ASSERT_TRUE(again.waitUntilStarted());
    again.process().signal(SIGTERM);
    EXPECT_EQ(again.process().wait(5000), std::optional<int>(0));
    // Nothing changed in between: the second quit keeps the first one's text.
    EXPECT_EQ(settingsOf(folders).getValue("filterState").toStdString(), firstText);
    const auto setup = settingsOf(folders).getXmlValue("audioSetup");
    ASSERT_NE(setup, nullptr);
    EXPECT_EQ(setup->getIntAttribute("audioDeviceRate"), 48000);
    // The Test device played at that rate, on its two chosen outputs.
    juce::WavAudioFormat wav;
    // The reader takes over the stream. The final true makes JUCE delete the stream too when the
    // file cannot be read as WAV, so nothing leaks on failure.
    std::unique_ptr<juce::AudioFormatReader> reader(
        wav.createReaderFor(new juce::FileInputStream(juce::File(folders.audio.string())), true));
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->sampleRate, 48000.0);
    // The file has a channel for each chosen output, not for all four that the device offers.
    EXPECT_EQ(reader->numChannels, 2u);
    // One buffer of 512 samples is enough.
    EXPECT_GE(reader->lengthInSamples, 512); // the last run, which was short
}

TEST(StandaloneWindow, OneCopyPerUserAndTwoUsersBothRun)
{
    TempDir dir("strelo-window");
    const auto first = ProgramRun::foldersIn(dir / "first");
    {
        // A position off every screen: the window is centred instead.
        SettingsFile settings = settingsOf(first);
        settings.setValue("windowX", 5000);
        settings.setValue("windowY", -3000);
    }
    ProgramRun run(first);
    ASSERT_TRUE(run.waitUntilStarted()) << run.stderrText();
    const auto main = topWindow(run.dump(), "Strelo 2");
    ASSERT_TRUE(main.has_value());
    // 1280 x 800 is the size of the virtual display, which gives x = 190 and y = 80.
    EXPECT_EQ(main->x, (1280 - 900) / 2); // centred
    EXPECT_EQ(main->y, (800 - 640) / 2);
    {
        // The same user again: it ends at once, with 0.
        ProgramRun second(first);
        // The first program must still be running here, as it is what the second one finds through
        // their common folders.
        EXPECT_EQ(second.process().wait(2000), std::optional<int>(0));
        EXPECT_NE(second.stderrText().find("already running"), std::string::npos);
    }
    // Another user is simulated by a separate set of folders; both programs share the display.
    const auto other = ProgramRun::foldersIn(dir / "other");
    ProgramRun otherUser(other);
    ASSERT_TRUE(otherUser.waitUntilStarted()) << otherUser.stderrText();
    EXPECT_TRUE(waitFor([] { return windowsNamed("Strelo 2").size() == 2; }, 10000));
    EXPECT_TRUE(run.process().running());
    // Both are signalled before either is waited for, so they quit side by side.
    otherUser.process().signal(SIGTERM);
    run.process().signal(SIGTERM);
    EXPECT_EQ(otherUser.process().wait(5000), std::optional<int>(0));
    EXPECT_EQ(run.process().wait(5000), std::optional<int>(0)) << run.stderrText();
}

TEST(StandaloneWindow, StartRunsTheProgramWithADisplayAndTheDemoWithout)
{
    TempDir dir("strelo-window");
    const auto folders = ProgramRun::foldersIn(dir.path());
    const std::string start = std::string(STRELO_SOURCE_TREE) + "/scripts/start";
    // The script is started directly, not through ProgramRun, so the environment it needs is
    // spelled out here, with the paths taken from this test's folders.
    const std::map<std::string, std::string> env = {
        {"STRELO_STANDALONE", STRELO_STANDALONE},
        {"STRELO_RENDER", STRELO_RENDER},
        {"STRELO_CONFIG_DIR", folders.config.string()},
        {"STRELO_DATA_DIR", folders.data.string()},
        {"XDG_RUNTIME_DIR", folders.runtime.string()},
        {"XDG_CONFIG_DIRS", folders.xdg.string()},
        {"STRELO_TEST_AUDIO", folders.audio.string()},
        {"STRELO_MIDI_PORTS", "none"},
        {"JACK_DEFAULT_SERVER", "strelo-no-server"},
        {"ASAN_OPTIONS", sanitizerOptionsForThePrograms()},
    };
    // Appends an output path to the command and checks the rendered file. The name uses the
    // argument count before that, so the two calls below write demo-1.wav and demo-2.wav, and a
    // file left by the first cannot satisfy the second.
    const auto demoRenders = [&](std::vector<std::string> argv, std::map<std::string, std::string> e) {
        const fs::path wav = dir / ("demo-" + std::to_string(argv.size()) + ".wav");
        argv.push_back(wav.string());
        Child child(argv, e, dir / "start.out", dir / "start.err");
        const auto code = child.wait(60000);
        // The size limit rules out a file that is little more than a header.
        return code == std::optional<int>(0) && fs::exists(wav) && fs::file_size(wav) > 10000;
    };
    // Without a display, the demo.
    auto noDisplay = env;
    // Changed in a copy, because env is used again below for the runs with a display.
    noDisplay["DISPLAY"] = "";
    EXPECT_TRUE(demoRenders({start}, noDisplay)) << readFile(dir / "start.err");
    // With one, --demo renders all the same.
    EXPECT_TRUE(demoRenders({start, "--demo"}, env)) << readFile(dir / "start.err");
    // The program itself without one says so and ends.
    Child alone({STRELO_STANDALONE}, noDisplay, dir / "alone.out", dir / "alone.err");
    // The code 1 tells this refusal from a normal quit, which gives 0.
    EXPECT_EQ(alone.wait(10000), std::optional<int>(1));
    EXPECT_NE(readFile(dir / "alone.err").find("no display"), std::string::npos);
    // With one, the program.
    Child program({start}, env, dir / "program.out", dir / "program.err");
    // Also stops waiting when the process has ended, so a failed start does not use up the 30
    // seconds; the check that follows then reports it.
    ASSERT_TRUE(waitFor([&] { return !windowsNamed("Strelo 2").empty() || !program.running(); }, 30000))
        << readFile(dir / "program.err");
    EXPECT_TRUE(program.running());
    // The signal goes to the process started as the script, so the script must either become the
    // program or pass on both the signal and the exit code.
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait(5000), std::optional<int>(0));
}
