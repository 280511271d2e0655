#pragma once
// A processor with the factory data in a data folder of its own, its editor
// offscreen, and every parameter the editor's pages send recorded (and, while
// `forward` is set, passed on to the processor as the editor does), for the
// tests of the settings pages. Dialogs stay off the desktop; the Tab key is
// up unless a test says otherwise; files are chosen by `files.path`.
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "GuiTestEnvironment.h"
#include "Juce/LivePage.h"
#include "Juce/Strelo2EditorComponent.h"
#include "Juce/StreloWindows.h"
#include "Sound/OmvelaAudioFilter.h"
#include "Sound/SoundBoxes/Instruments/InstrumentConfiguration.h"
#include "tests/support/FixedPathDialogs.h"
#include "tests/support/TempDataFolder.h"
#include "utils/FileIO.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace OMVELA::test {

using Sent = std::vector<std::pair<int, float>>;

// One widget of a page: its name and tooltip ("" for none to check) and bounds.
struct WidgetPlace {
    juce::Component* widget;
    const char* name;
    const char* tooltip;
    juce::Rectangle<int> bounds;
};

inline void expectPlaces(std::initializer_list<WidgetPlace> places)
{
    for (const auto& w : places) {
        SCOPED_TRACE(w.name);
        EXPECT_TRUE(w.widget->isVisible());
        if (*w.name != 0) {
            EXPECT_EQ(w.widget->getName(), w.name);
        }
        if (auto* tip = dynamic_cast<juce::SettableTooltipClient*>(w.widget)) {
            EXPECT_EQ(tip->getTooltip(), w.tooltip);
        }
        EXPECT_EQ(w.widget->getBounds(), w.bounds);
    }
}

class EditorFixture : public ::testing::Test {
protected:
    explicit EditorFixture(const char* folderPrefix) : folder(folderPrefix, TempDataFolder::Factory::Shipped)
    {
        std::filesystem::create_directories(folder.data() / "save");
        InstrumentConfigurationStore::reset(); // the voices read this data folder's configuration
        StreloDialogWindow::setTestMode(true, nullptr);
        files.path = (folder.data() / "exported").string();
        setFileDialogService(&files);
        LivePage::setTabKeySeam([this] { return tabDown; });
        Strelo2EditorComponent::setParameterSink([this](int id, float value) {
            sent.emplace_back(id, value);
            if (forward)
                processor->setParameterFromGui(id, value);
        });
        processor.reset(dynamic_cast<OmvelaAudioFilter*>(createPluginFilter()));
        processor->setPlayConfigDetails(0, 2, 44100.0, 512);
        processor->prepareToPlay(44100.0, 512);
        openEditor();
    }
    ~EditorFixture() override
    {
        for (auto* d : StreloDialogWindow::openDialogs())
            d->closeButtonPressed();
        pumpMessages(10);
        editor.reset();
        processor.reset();
        Strelo2EditorComponent::setParameterSink(nullptr);
        LivePage::setTabKeySeam(nullptr);
        setFileDialogService(nullptr);
        StreloDialogWindow::setTestMode(false, nullptr);
    }
    void openEditor()
    {
        editor.reset(dynamic_cast<Strelo2EditorComponent*>(processor->createEditor()));
        settle();
    }
    // Lets the sound side's reports arrive and the editor refresh from them.
    void settle()
    {
        pumpMessages(10);
        processor->deliverPendingNotices();
        pumpMessages(10);
        editor->refreshFromProcessor();
    }
    LivePage& livePage() { return editor->tabs().livePage(); }
    LiveManager& live() { return processor->soundManager().liveMode(); }
    GuiState& gui() { return processor->guiState(); }
    void click(juce::Button& b)
    {
        b.triggerClick();
        pumpMessages(10);
        settle();
    }
    void chooseKit(const juce::String& name)
    {
        auto& combo = livePage().kitPanel().combo();
        for (int i = 0; i < combo.getNumItems(); ++i)
            if (combo.getItemText(i) == name)
                combo.setSelectedItemIndex(i, juce::sendNotificationSync);
        settle();
        ASSERT_GT(gui().occupiedSlots, 1) << name;
    }
    // The item of a combo box that reads a text, -1 when none does.
    static int itemNamed(const juce::ComboBox& combo, const juce::String& text)
    {
        for (int i = 0; i < combo.getNumItems(); ++i)
            if (combo.getItemText(i) == text)
                return i;
        return -1;
    }
    static void choose(juce::ComboBox& combo, const juce::String& text)
    {
        const int i = itemNamed(combo, text);
        ASSERT_GE(i, 0) << text;
        combo.setSelectedItemIndex(i, juce::sendNotificationSync);
    }

    TempDataFolder folder;
    FixedPath files;
    std::unique_ptr<OmvelaAudioFilter> processor;
    std::unique_ptr<Strelo2EditorComponent> editor;
    Sent sent;
    bool forward = true;
    bool tabDown = false;
};

} // namespace OMVELA::test
