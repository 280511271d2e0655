// The EWI set-up panel offscreen, on in-process MIDI ports with a fake EWI
// behind one output and a device thread running the exchange's block hooks:
// detection, the values shown, the bytes and due times of the writes, and
// what the panel does while no EWI answers.
#include <gtest/gtest.h>

#include "../Juce/GuiTestEnvironment.h"
#include "FakeEwiPorts.h"
#include "StandaloneTestSupport.h"
#include "standalone/EWISetupWindow.h"
#include "standalone/EwiSender.h"
#include "utils/NameTables.h"

using namespace OMVELA;
using namespace OMVELA::test;

namespace {

using Bytes = std::vector<std::uint8_t>;
const Bytes kIdentityRequest = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};

enum Box { Channel, Transpose, Fingering, BreathCC1, BreathCC2, BiteCC1, BiteCC2, Velocity, BendUp, BendDown };

// Ports, fake EWI, device and sender around one panel.
struct Rig {
    explicit Rig(FakeEwi::Options options = {}, juce::StringArray outputs = {"synth:in", "ewi:in", "lights:in"})
        : ports(std::move(outputs), "ewi:in", options), sender(exchange, ports), device(exchange, ports)
    {
        exchange.onQueued = [this] { sender.poke(); };
        device.start();
        panel.setBounds(0, 0, EWISetupWindow::kWidth, EWISetupWindow::kHeight);
    }
    ~Rig() { device.stop(); }

    // Waits until the fake EWI's values have reached the exchange, then shows them.
    bool showEwiValues()
    {
        const bool arrived = waitFor(
            [this] { return exchange.ewiValue(0) == ports.ewiValue(0, 0) && exchange.ewiValue(5) == ports.ewiValue(2, 0)
                            && !exchange.replyAwaited(); },
            3000);
        panel.updateFromProcessor();
        return arrived;
    }
    // The parameter writes sent since the last look (control changes only).
    std::vector<SentMessage> writes()
    {
        std::vector<SentMessage> out;
        for (auto& m : ports.sent())
            if ((m.bytes[0] & 0xF0) == 0xB0)
                out.push_back(m);
        return out;
    }

    NoticeCounter listener;
    EwiExchange exchange{&listener};
    FakeEwiPorts ports;
    EwiSender sender;
    FakeDevice device;
    EWISetupWindow panel{exchange, &ports, nullptr, "EWI Configuration"};
};

} // namespace

TEST(EwiSetupWindow, FindsTheEwiOnWhicheverOutputAnswersAndShowsItsValues)
{
    FakeEwi::Options options;
    options.dump = FakeEwi::Answer::Late; // the processor's own values show first
    options.dumpDelayMs = 300.0;
    Rig rig(options);
    EXPECT_EQ(rig.panel.statusText(), "EWI: NOT CONNECTED");
    ASSERT_TRUE(rig.panel.detectEwi());
    EXPECT_TRUE(rig.panel.isConnected());
    EXPECT_EQ(rig.panel.statusText(), "EWI: CONNECTED");
    // One identity request on each output up to the one that answered, which stays the default.
    std::vector<juce::String> asked;
    for (const auto& m : rig.ports.sent())
        if (m.bytes == kIdentityRequest)
            asked.push_back(m.output);
    EXPECT_EQ(asked, (std::vector<juce::String>{"synth:in", "ewi:in"}));
    EXPECT_EQ(rig.ports.defaultOutput(), "ewi:in");

    rig.panel.updateFromProcessor();
    EXPECT_EQ(rig.panel.slider(0).getValue(), 64.0);          // the initial values, until the EWI's arrive
    EXPECT_EQ(rig.panel.box(Velocity).getText(), "Fixed 120");
    ASSERT_TRUE(rig.showEwiValues());
    const double sliders[] = {70, 71, 72, 73, 9};
    for (int i = 0; i < EWISetupWindow::kSliders; ++i) {
        EXPECT_EQ(rig.panel.slider(i).getValue(), sliders[i]) << i;
        EXPECT_TRUE(rig.panel.slider(i).isEnabled());
    }
    const char* texts[] = {"Ch.3", "-4 semitones", "Sax", CC_NAMES[10], CC_NAMES[4], "Pitch Bend Up", "off",
                           "Variable", CC_NAMES[2], CC_NAMES[3]};
    for (int i = 0; i < EWISetupWindow::kBoxes; ++i)
        EXPECT_EQ(rig.panel.box(i).getText(), juce::String(texts[i])) << i;
    // Showing values writes nothing to the EWI.
    EXPECT_TRUE(rig.writes().empty());
    EXPECT_GE(rig.listener.notices.load(), 3); // the identity reply, then each bank
}

TEST(EwiSetupWindow, ALateAnswerConnectsAndNoneLeavesItNotConnected)
{
    {
        FakeEwi::Options late;
        late.identity = FakeEwi::Answer::Late;
        late.identityDelayMs = 600.0;
        Rig rig(late, {"ewi:in"});
        EXPECT_TRUE(rig.panel.detectEwi());
        EXPECT_EQ(rig.panel.statusText(), "EWI: CONNECTED");
    }
    FakeEwi::Options never;
    never.identity = FakeEwi::Answer::Never;
    Rig rig(never, {"a:in", "ewi:in"});
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(rig.panel.detectEwi());
    // Every output tried once, in order, for a second each; the last stays the default.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1900));
    int requests = 0;
    for (const auto& m : rig.ports.sent())
        requests += m.bytes == kIdentityRequest ? 1 : 0;
    EXPECT_EQ(requests, 2);
    EXPECT_EQ(rig.ports.defaultOutput(), "ewi:in");
    EXPECT_EQ(rig.panel.statusText(), "EWI: NOT CONNECTED");

    // Page 0 shows; the controls stay usable until the refresh a second after
    // the last attempt, which disables them all.
    EXPECT_EQ(rig.panel.currentPage(), 0);
    EXPECT_TRUE(rig.panel.slider(0).isEnabled());
    EXPECT_TRUE(rig.panel.refreshPending());
    rig.panel.refreshNow();
    for (int i = 0; i < EWISetupWindow::kSliders; ++i)
        EXPECT_FALSE(rig.panel.slider(i).isEnabled());
    for (int i = 0; i < EWISetupWindow::kBoxes; ++i)
        EXPECT_FALSE(rig.panel.box(i).isEnabled());
    // A page button changes nothing but its own look; a slider writes nothing.
    rig.panel.pageButton(2).triggerClick();
    pumpMessages(50);
    EXPECT_EQ(rig.panel.currentPage(), 0);
    EXPECT_TRUE(rig.panel.pageButton(2).getToggleState());
    rig.panel.slider(1).setValue(30.0, juce::sendNotificationSync);
    pumpMessages(50);
    EXPECT_TRUE(rig.writes().empty());
}

TEST(EwiSetupWindow, NoOutputsOrNoDeviceMeansNoAttempt)
{
    {
        Rig rig({}, {});
        EXPECT_FALSE(rig.panel.detectEwi());
        EXPECT_FALSE(rig.panel.refreshPending()); // no refresh comes: the sliders stay enabled
        EXPECT_TRUE(rig.panel.slider(0).isEnabled());
    }
    {
        Rig rig;
        rig.device.stop();
        EXPECT_FALSE(rig.panel.detectEwi());
        EXPECT_TRUE(rig.ports.sent().empty());
    }
    {
        // An output gone since the listing is passed over.
        Rig rig({}, {"gone:in", "ewi:in"});
        auto& ports = rig.ports;
        ports.removeOutput("gone:in");
        EXPECT_TRUE(rig.panel.detectEwi());
        for (const auto& m : ports.sent())
            EXPECT_NE(m.output, "gone:in");
    }
}

TEST(EwiSetupWindow, ChoicesAreWrittenAtOnceAndReadBack)
{
    FakeEwi::Options options;
    options.bank2[0] = 0;   // channel 1, so that "Ch.3" is a change
    options.bank2[3] = 100; // a fixed velocity, so that "Variable" is one
    Rig rig(options);
    ASSERT_TRUE(rig.panel.detectEwi());
    ASSERT_TRUE(rig.showEwiValues());
    const struct {
        Box box;
        int itemId;
        int index; // bank 2
        int value;
    } cases[] = {
        {Channel, 3, 0, 2},       // "Ch.3"
        {Transpose, 65, 2, 64},   // 0 semitones
        {Velocity, 128, 3, 127},  // "Variable"
        {BreathCC1, 1, 4, 0},     // "off"
        {BendUp, 119, 9, 118},    // "CC 118"
        {BiteCC1, 128, 7, 127},   // "Pitch Bend Down-Up(auto-return)"
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.itemId);
        rig.ports.clearSent();
        rig.panel.box(c.box).setSelectedId(c.itemId, juce::sendNotificationSync);
        ASSERT_TRUE(waitFor([&] { return rig.ports.sent().size() >= 4; }, 2000));
        const auto sent = rig.ports.sent();
        const std::vector<Bytes> expected = {{0xB0, 99, 2},
                                             {0xB0, 98, static_cast<std::uint8_t>(c.index)},
                                             {0xB0, 6, static_cast<std::uint8_t>(c.value)},
                                             {0xF0, 0x47, 0x7F, 0x6D, 0x42, 0x00, 0x00, 0xF7}};
        const double slots[] = {0, 1, 2, 5};
        ASSERT_EQ(sent.size(), 4u);
        for (std::size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(sent[i].bytes, expected[i]);
            EXPECT_NEAR(sent[i].dueMs - sent[0].dueMs, slots[i] * 44.1, 0.01);
            EXPECT_EQ(sent[i].output, "ewi:in");
        }
        ASSERT_TRUE(waitFor([&] { return rig.ports.ewiValue(2, c.index) == c.value; }, 2000));
        ASSERT_TRUE(rig.showEwiValues());
        EXPECT_EQ(rig.panel.box(c.box).getSelectedId(), c.itemId); // read back from the EWI
    }
}

TEST(EwiSetupWindow, ASliderWritesOnceOnMouseRelease)
{
    Rig rig;
    ASSERT_TRUE(rig.panel.detectEwi());
    ASSERT_TRUE(rig.showEwiValues());
    auto& slider = rig.panel.slider(1); // bite gain
    rig.ports.clearSent();
    const int y = slider.getHeight() / 2;
    slider.mouseDown(mouseAt(slider, {slider.getWidth() / 2, y}));
    for (int x = slider.getWidth() / 2; x < slider.getWidth(); x += 5)
        slider.mouseDrag(mouseAt(slider, {x, y}, juce::ModifierKeys::leftButtonModifier, true));
    pumpMessages(100);
    EXPECT_TRUE(rig.writes().empty()) << "written while dragging";
    slider.mouseUp(mouseAt(slider, {slider.getWidth() - 1, y}));
    pumpMessages(20);
    ASSERT_TRUE(waitFor([&] { return rig.ports.sent().size() >= 4; }, 2000));
    const auto writes = rig.writes();
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[0].bytes, (Bytes{0xB0, 99, 0}));
    EXPECT_EQ(writes[1].bytes, (Bytes{0xB0, 98, 1}));
    EXPECT_EQ(writes[2].bytes[2], static_cast<std::uint8_t>(slider.getValue()));
    EXPECT_NEAR(writes[2].dueMs - writes[0].dueMs, 88.2, 0.01);
}

TEST(EwiSetupWindow, ValuesNoWidgetHoldsAreClampedOrLeftAlone)
{
    FakeEwi::Options options;
    options.bank0[4] = 20;   // key delay beyond the slider's 15
    options.bank2[2] = 127;  // a transpose no item stands for
    Rig rig(options);
    rig.panel.box(Transpose).setSelectedId(70, juce::dontSendNotification);
    ASSERT_TRUE(rig.panel.detectEwi());
    ASSERT_TRUE(rig.showEwiValues());
    EXPECT_EQ(rig.panel.slider(4).getValue(), 15.0);
    EXPECT_EQ(rig.panel.box(Transpose).getSelectedId(), 70);
    EXPECT_TRUE(rig.writes().empty());
}

TEST(EwiSetupWindow, CancelEndsTheDialogWithMinusOne)
{
    StreloDialogWindow::setTestMode(true, nullptr);
    NoticeCounter listener;
    EwiExchange exchange(&listener);
    FakeEwiPorts ports({}, {});
    auto* dialog = new StreloDialogWindow("EWI", juce::Colours::grey, true);
    auto* panel = new EWISetupWindow(exchange, &ports, dialog, "EWI Configuration");
    panel->setBounds(0, 0, EWISetupWindow::kWidth, EWISetupWindow::kHeight);
    dialog->setContentOwned(panel, true);
    EXPECT_EQ(panel->cancelButton().getBounds(), juce::Rectangle<int>(150, 186, 40, 16));
    int result = 0;
    juce::Component::SafePointer<StreloDialogWindow> safe(dialog);
    dialog->runModal([&result](int r) { result = r; });
    panel->cancelButton().triggerClick();
    pumpMessages(100);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(safe.getComponent(), nullptr); // deleted, and the panel with it
    StreloDialogWindow::setTestMode(false, nullptr);
}
