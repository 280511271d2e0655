// Strelo2Standalone on a JACK server of the test's own (dummy driver): it
// opens the JACK device, a note from a test client's MIDI port sounds at its
// outputs, the settings dialog lists the ports; and the EWI set-up with
// tools/fake-ewi answering (three pages, a slider write on time) or not.
#include "../../support/SoundMeasure.h"
#include "WindowedSupport.h"
#include "standalone/MidiPorts.h"
#include "standalone/SettingsFile.h"

using namespace OMVELA;
using namespace OMVELA::test;

namespace {

// Settings for a start on JACK: the dummy driver's "system" device and MIDI inputs enabled.
void storeJackSettings(const ProgramRun::Folders& f, const std::vector<std::string>& inputs)
{
    SettingsFile::Location where;
    where.folder = juce::File(f.config.string());
    where.user = where.folder.getChildFile(SettingsFile::kFileName);
    SettingsFile settings(where);
    juce::XmlElement setup("DEVICESETUP");
    setup.setAttribute("deviceType", "JACK");
    setup.setAttribute("audioOutputDeviceName", "system");
    for (const auto& name : inputs)
        setup.createNewChildElement("MIDIINPUT")->setAttribute("name", juce::String(name));
    settings.setValue("audioSetup", setup);
}

using Received = FakeEwiReceived;

std::vector<Received> receivedBy(const fs::path& log)
{
    return readFakeEwiLog(log);
}

std::unique_ptr<Child> startFakeEwi(const fs::path& dir, std::vector<std::string> options)
{
    std::vector<std::string> argv = {STRELO_FAKE_EWI, "--jack", "--log", (dir / "ewi.log").string()};
    argv.insert(argv.end(), options.begin(), options.end());
    auto child = std::make_unique<Child>(argv, std::map<std::string, std::string>{}, dir / "ewi.out", dir / "ewi.err");
    waitFor([&] { return readFile(dir / "ewi.out").find("ready") != std::string::npos || !child->running(); }, 10000);
    return child;
}

std::optional<DumpLine> named(const std::vector<DumpLine>& lines, const std::string& name)
{
    return findLine(lines, [&](const DumpLine& l) { return l.name == name; });
}

// Clicks the centre of the first button of that name, once it shows.
bool clickButton(ProgramRun& run, const std::string& name)
{
    const auto b = run.waitForLine([&](const DumpLine& l) { return l.is("Button") && l.name == name; }, 20000);
    if (!b)
        return false;
    click(b->centreX(), b->centreY());
    return true;
}

// The first start's question answered with "EWI", then the MIDI control
// page, which holds the "EWI setup" button for that controller.
void openEwiSetUp(ProgramRun& run)
{
    ASSERT_TRUE(clickButton(run, "EWI")) << run.lastDump();
    ASSERT_TRUE(clickButton(run, "OK"));
    ASSERT_TRUE(waitFor([&] { return !topWindow(run.dump(), "First Run"); }, 10000));
    ASSERT_TRUE(clickButton(run, "MIDI Control"));
    ASSERT_TRUE(run.waitForLine([](const DumpLine& l) { return l.is("Button") && l.name == "EWI setup"; }, 20000));
    keepScreenshot("midi-control-page");
    ASSERT_TRUE(clickButton(run, "EWI setup")) << run.lastDump();
}

} // namespace

TEST(StandaloneJack, ANoteFromAnotherClientSoundsAtTheProgramsOutputs)
{
    JackServer server;
    STRELO_NEEDS_JACK(server);
    TempDir dir("strelo-jack-window");
    const auto folders = ProgramRun::foldersIn(dir.path());
    storeJackSettings(folders, {std::string(NoteClient::kName) + ":note_out"});
    NoteClient client(2);
    ASSERT_TRUE(client.ok());
    ProgramRun run(folders, server.name(), false);
    ASSERT_TRUE(run.waitUntilStarted()) << run.stderrText();
    ASSERT_TRUE(waitFor([&] { return client.portExists("Strelo 2:out_1") && client.portExists(std::string(kJackClientName) + ":midi_in"); }, 10000));
    ASSERT_TRUE(client.connect("Strelo 2:out_1", std::string(NoteClient::kName) + ":in_1"));
    ASSERT_TRUE(client.connect("Strelo 2:out_2", std::string(NoteClient::kName) + ":in_2"));
    // The enabled input connects itself: give it a moment.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    client.start(67);
    ASSERT_TRUE(waitFor([&] { return client.done(); }, 10000));
    const auto& x = client.recorded();
    const std::size_t at = client.noteFrame();
    const double before = Measure::rms(x.data() + at - 12000, 12000);
    const double sounding = Measure::rms(x.data() + at + client.rate() / 2, client.rate() / 2);
    EXPECT_LT(before, 1e-4) << "sound before the note";
    EXPECT_GT(sounding, 0.01) << "the note did not sound";

    // The dialog lists the ports: the first-run question first.
    const auto ok = run.waitForLine([](const DumpLine& l) { return l.is("StreloButton") && l.name == "OK"; });
    ASSERT_TRUE(ok.has_value());
    click(ok->centreX(), ok->centreY());
    ASSERT_TRUE(waitFor([&] { return !topWindow(run.dump(), "First Run"); }, 10000));
    const auto button = run.waitForLine([](const DumpLine& l) { return l.name == "Audio & MIDI Settings" && l.is("Button"); });
    ASSERT_TRUE(button.has_value());
    click(button->centreX(), button->centreY());
    ASSERT_TRUE(run.waitForLine([](const DumpLine& l) { return l.depth == 0 && l.details == "title=Audio & MIDI Settings"; }));
    const auto lines = run.dump();
    EXPECT_EQ(named(lines, "audio device")->field("text"), "system");
    EXPECT_EQ(named(lines, "sample rate")->field("text"), "48000 Hz");
    const auto inputs = findLine(lines, [](const DumpLine& l) { return l.field("empty") == "(no MIDI inputs available)"; });
    ASSERT_TRUE(inputs.has_value());
    EXPECT_NE(inputs->field("rows").find(std::string(NoteClient::kName) + ":note_out[x]"), std::string::npos)
        << inputs->field("rows");
    keepScreenshot("jack-settings");
    // The dialog is modal: closed first, then Ctrl+Q reaches the main window.
    key("Escape");
    ASSERT_TRUE(waitFor([&] { return !topWindow(run.dump(), "Audio & MIDI Settings"); }, 5000));
    EXPECT_EQ(run.quitWithCtrlQ(5000), std::optional<int>(0)) << run.stderrText();
}

TEST(StandaloneJack, TheEwiSetUpFindsTheEwiShowsItsPagesAndWritesOnTime)
{
    JackServer server;
    STRELO_NEEDS_JACK(server);
    TempDir dir("strelo-jack-window");
    const auto folders = ProgramRun::foldersIn(dir.path());
    auto ewi = startFakeEwi(dir.path(), {});
    ASSERT_TRUE(ewi->running());
    storeJackSettings(folders, {"fake-ewi:midi_out"});
    ProgramRun run(folders, server.name(), false);
    ASSERT_TRUE(run.waitUntilStarted()) << run.stderrText();
    openEwiSetUp(run);
    auto lines = run.dump();
    const auto panel = run.waitForLine([](const DumpLine& l) { return l.is("EWISetupWindow"); }, 20000);
    ASSERT_TRUE(panel.has_value()) << run.stderrText() << run.lastDump().substr(0, 200);
    EXPECT_EQ(panel->field("status"), "EWI: CONNECTED");
    EXPECT_EQ(panel->w, 360);
    EXPECT_EQ(panel->h, 216);
    // The EWI's own values, once its bank replies are in.
    ASSERT_TRUE(run.waitForLine([](const DumpLine& l) { return l.name == "Key Delay" && l.field("value") == "9"; }));
    lines = run.dump();
    EXPECT_EQ(named(lines, "Breath Gain")->field("value"), "70");
    keepScreenshot("ewi-page-setup");
    const auto pages = {std::make_pair("Performance Controls", "ewi-page-performance"),
                        std::make_pair("Controller Configuration", "ewi-page-controllers")};
    for (const auto& [page, shot] : pages) {
        const auto b = named(run.dump(), page);
        ASSERT_TRUE(b.has_value()) << page;
        click(b->centreX(), b->centreY());
        ASSERT_TRUE(run.waitForLine([&, p = std::string(page)](const DumpLine& l) {
            return l.is("EWISetupWindow") && l.field("page") == (p == "Performance Controls" ? "1" : "2");
        }));
        keepScreenshot(shot);
    }
    lines = run.dump();
    EXPECT_EQ(named(lines, "Midi Channel"), std::nullopt); // page 1's widgets are hidden on page 2
    EXPECT_EQ(named(lines, "Velocity")->field("text"), "Variable");

    // Back on page 0, a slider dragged and let go writes once, on time.
    const auto setup = named(lines, "Setup Controls");
    click(setup->centreX(), setup->centreY());
    const auto slider = run.waitForLine([](const DumpLine& l) { return l.name == "Bite Gain" && l.is("Slider"); });
    ASSERT_TRUE(slider.has_value());
    const std::size_t before = receivedBy(dir / "ewi.log").size();
    // Pressed, dragged in steps and let go (paced). The release comes last,
    // with nothing after it: it must reach the slider on its own.
    const std::string y = std::to_string(slider->centreY());
    shell("xdotool mousemove " + std::to_string(slider->x + 30) + " " + y + " sleep 0.1 mousedown 1 sleep 0.1 mousemove "
          + std::to_string(slider->x + 60) + " " + y + " sleep 0.1 mousemove " + std::to_string(slider->x + 90) + " " + y
          + " sleep 0.1 mouseup 1");
    if (!waitFor([&] { return receivedBy(dir / "ewi.log").size() >= before + 4; }, 15000)) {
        keepScreenshot("ewi-slider-not-written");
        const auto after = named(run.dump(), "Bite Gain");
        FAIL() << "the slider wrote nothing (it shows " << (after ? after->field("value") : "nothing") << ")\n"
               << readFile(dir / "ewi.log") << run.stderrText() << server.log();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // anything more would be in the log by now
    const auto got = receivedBy(dir / "ewi.log");
    const std::vector<std::pair<std::string, double>> expected = {
        {"B0 63 00", 0}, {"B0 62 01", 1}, {"", 2}, {"F0 47 7F 6D 40 00 00 F7", 5}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& r = got[before + i];
        if (!expected[i].first.empty())
            EXPECT_EQ(r.hex, expected[i].first);
        else
            EXPECT_EQ(r.hex.rfind("B0 06 ", 0), 0u) << r.hex;
        const double ms = (r.frame - got[before].frame) * 1000.0 / server.rate();
        EXPECT_NEAR(ms, expected[i].second * 44.1, 3.0) << r.hex;
    }
    EXPECT_EQ(got.size(), before + 4) << "written more than once";
    key("Escape");
    ASSERT_TRUE(waitFor([&] { return !findLine(run.dump(), [](const DumpLine& l) { return l.is("EWISetupWindow"); }); }, 5000));
    run.process().signal(SIGTERM);
    EXPECT_EQ(run.process().wait(5000), std::optional<int>(0)) << run.stderrText();
}

TEST(StandaloneJack, AnEwiThatNeverAnswersLeavesTheSetUpNotConnected)
{
    JackServer server;
    STRELO_NEEDS_JACK(server);
    TempDir dir("strelo-jack-window");
    const auto folders = ProgramRun::foldersIn(dir.path());
    auto ewi = startFakeEwi(dir.path(), {"--identity", "never"});
    ASSERT_TRUE(ewi->running());
    storeJackSettings(folders, {"fake-ewi:midi_out"});
    ProgramRun run(folders, server.name(), false);
    ASSERT_TRUE(run.waitUntilStarted()) << run.stderrText();
    openEwiSetUp(run);
    const auto panel = run.waitForLine([](const DumpLine& l) { return l.is("EWISetupWindow"); }, 20000);
    ASSERT_TRUE(panel.has_value()) << run.stderrText() << run.lastDump().substr(0, 200);
    EXPECT_EQ(panel->field("status"), "EWI: NOT CONNECTED");
    // A second after the last attempt every control is disabled.
    ASSERT_TRUE(run.waitForLine([](const DumpLine& l) { return l.name == "Breath Gain" && l.is("Slider") && !l.enabled; }, 5000));
    keepScreenshot("ewi-not-connected");
    EXPECT_EQ(receivedBy(dir / "ewi.log").size(), 1u); // one identity request, nothing else
    run.process().signal(SIGINT);
    EXPECT_EQ(run.process().wait(5000), std::optional<int>(0)) << run.stderrText();
}
