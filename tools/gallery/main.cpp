// strelo-gallery OUTDIR: writes every widget of the GUI, offscreen, as PNG
// sheets into OUTDIR.
#include <cstdio>

#include <memory>

#include <juce_audio_processors/juce_audio_processors.h>

#include "Gallery.h"
#include "Juce/AutomatizationPage.h"
#include "Juce/InstrumentPage.h"
#include "Juce/ParametersPage.h"
#include "Juce/PianoRollPage.h"
#include "Juce/RiffPage.h"
#include "Juce/Strelo2EditorComponent.h"
#include "Juce/StreloLookAndFeel.h"
#include "Sound/OmvelaAudioFilter.h"
#include "Juce/StreloWindows.h"
#include "tools/ToolHelp.h"

// Drives the plug-in's editor without a host and saves what it shows as PNG files. Each draw
// function creates its own processor through this factory, prepares it, opens the editor, runs the
// message loop for a moment, takes a snapshot, then deletes the editor before releasing the
// processor's resources. main() appends those images to the widget sheets and writes them all out
// in one loop. Drawing needs JUCE's GUI and the look-and-feel, so main() sets both up first.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace {
// The editor of an instance holding a kit of four on one of the live page's
// sub-pages (zoomed on slot 1 for the parameters page when asked).
juce::Image drawEditorPage(int page, bool zoomed)
{
    // base keeps the ownership; processor below is a typed view of the same object and must not
    // outlive it.
    std::unique_ptr<juce::AudioProcessor> base(createPluginFilter());
    auto* processor = dynamic_cast<OMVELA::OmvelaAudioFilter*>(base.get());
    processor->setPlayConfigDetails(0, 2, 44100.0, 512);
    processor->prepareToPlay(44100.0, 512);
    const int types[4] = {0, 1, 2, 0};
    // Parameters 500 to 503 take one type per slot: s = 2 sets parameter 502 to 2, while slots 0
    // and 3 both get type 0.
    for (int s = 0; s < 4; ++s)
        processor->setParameter(500 + s, (float) types[s]);
    processor->setParameter(113, 4.0f); // a plunger in the trombone
    processor->setParameter(697, 1.0f); // the last slot muted
    processor->setParameter(685, 1.0f);
    std::unique_ptr<juce::AudioProcessorEditor> opened(processor->createEditor());
    auto* editor = dynamic_cast<OMVELA::Strelo2EditorComponent*>(opened.get());
    processor->deliverPendingNotices();
    // No host runs an event loop here, so queued messages and timers get their turn only while a
    // call like this dispatches them.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    editor->refreshFromProcessor();
    // The page is chosen by writing the stored index instead of clicking, so the editor is told to
    // update by hand right after.
    processor->guiState().pageIndex = page;
    editor->updatePageBackground();
    auto& centre = editor->tabs().livePage().mainPanel();
    if (zoomed) {
        centre.parametersPage().selectSlot(1);
        // Passing true puts the components at their final positions, so the snapshot shows the
        // finished zoom and not a frame on the way.
        centre.parametersPage().animator().cancelAllAnimations(true);
    }
    if (page == OMVELA::MainLivePanel::kAutomation) {
        // A Volume automation of slot 1 with a sine drawn on it.
        centre.editAutomation(OMVELA::ParamId::instrument(OMVELA::ParamId::kVolume, 1));
        editor->updatePageBackground();
        auto& curve = centre.automationPage().curve();
        curve.setTool(OMVELA::ACurvePane::kSine);
        // Builds a left-button event at a point given in the curve's own coordinates. The same
        // point also serves as the mouse-down position, so the start of a gesture is known only
        // from the earlier mouseDown() call.
        const auto at = [&curve](float x, float y) {
            const auto p = curve.contentToScreen(x, y);
            return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), p, juce::ModifierKeys::leftButtonModifier,
                                    1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &curve, &curve, juce::Time::getCurrentTime(), p,
                                    juce::Time::getCurrentTime(), 1, false);
        };
        // The handlers are called directly and in the order of a real gesture: press at x 0.1,
        // drag to x 0.9, release at the same point.
        curve.mouseDown(at(0.1f, 0.0f));
        curve.mouseDrag(at(0.9f, 0.8f));
        curve.mouseUp(at(0.9f, 0.8f));
    }
    if (page == OMVELA::MainLivePanel::kInstrument)
        for (int f = 0; f < 10; ++f)
            centre.instrumentPage().stepAnimation();
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    // At scale 1.0 the image has the editor's own size in pixels. It holds its pixels itself, so
    // it stays valid once the editor is gone.
    const auto image = editor->createComponentSnapshot(editor->getLocalBounds(), true, 1.0f);
    // The editor refers to the processor, so it goes first, while the processor is still prepared.
    opened.reset();
    processor->releaseResources();
    return image;
}

// The editor of a new instance in riff mode on one of the riff page's
// sub-pages; on the piano roll, optionally editing the track's Pitch curve
// with a line drawn on it.
juce::Image drawRiffPage(int page, bool automation)
{
    std::unique_ptr<juce::AudioProcessor> base(createPluginFilter());
    auto* processor = dynamic_cast<OMVELA::OmvelaAudioFilter*>(base.get());
    processor->setPlayConfigDetails(0, 2, 44100.0, 512);
    processor->prepareToPlay(44100.0, 512);
    std::unique_ptr<juce::AudioProcessorEditor> opened(processor->createEditor());
    auto* editor = dynamic_cast<OMVELA::Strelo2EditorComponent*>(opened.get());
    editor->tabs().setCurrentTabIndex(1);
    processor->deliverPendingNotices();
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    editor->refreshFromProcessor();
    auto& riffPage = editor->tabs().riffPage();
    // Page 0 is taken to be the one already showing, so it needs no switch.
    if (page > 0)
        riffPage.switchToPage(page);
    editor->updatePageBackground();
    auto& roll = riffPage.pianoRollPage();
    roll.refresh();
    roll.setPlayPosition(1.5f);
    if (automation) {
        // triggerClick() only posts a message; the click happens during the dispatch loop below,
        // which must therefore run before the combo box is used.
        roll.editButton().triggerClick();
        juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
        // 3 is an item ID, not an index. The synchronous notification runs the listeners before
        // this returns, so the tool and the line below apply to the newly chosen curve.
        roll.automationCombo().setSelectedId(3, juce::sendNotificationSync);
        auto& curve = roll.curveEditor();
        curve.setTool(OMVELA::ACurvePane::kLine);
        const auto at = [&curve](float x, float y) {
            const auto p = curve.contentToScreen(x, y);
            return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), p, juce::ModifierKeys::leftButtonModifier,
                                    1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &curve, &curve, juce::Time::getCurrentTime(), p,
                                    juce::Time::getCurrentTime(), 1, false);
        };
        curve.mouseDown(at(0.2f, -0.5f));
        // The end point scales with the length of the curve: a maxX() of 4 would put it at 3.2,
        // while the start stays at 0.2.
        curve.mouseDrag(at(curve.maxX() * 0.8f, 0.6f));
        curve.mouseUp(at(curve.maxX() * 0.8f, 0.6f));
        editor->updatePageBackground();
    }
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    const auto image = editor->createComponentSnapshot(editor->getLocalBounds(), true, 1.0f);
    opened.reset();
    processor->releaseResources();
    return image;
}

// The whole editor of a new instance, as a host would open it.
juce::Image drawEditor()
{
    std::unique_ptr<juce::AudioProcessor> processor(createPluginFilter());
    processor->setPlayConfigDetails(0, 2, 44100.0, 512);
    processor->prepareToPlay(44100.0, 512);
    std::unique_ptr<juce::AudioProcessorEditor> editor(processor->createEditor());
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    const auto image = editor->createComponentSnapshot(editor->getLocalBounds(), true, 1.0f);
    editor.reset();
    processor->releaseResources();
    return image;
}
} // namespace

int main(int argc, char** argv)
{
    const char* const usage = "usage: strelo-gallery OUTDIR   (draws the widget gallery and the editor as PNG files)\n";
    if (OMVELA::tools::asksForHelp(argc, argv))
        return OMVELA::tools::printHelp(usage);
    // Exactly one argument is accepted. Wrong usage exits with 2, a directory or file that cannot
    // be written with 1.
    if (argc != 2) {
        std::fputs(usage, stderr);
        return 2;
    }
    // Declared before the look-and-feel so that it is destroyed after it.
    const juce::ScopedJuceInitialiser_GUI juce;
    const OMVELA::StreloLookAndFeelUser lookAndFeel;
    OMVELA::StreloDialogWindow::setTestMode(true, nullptr); // windows drawn off the desktop
    const auto dir = juce::File::getCurrentWorkingDirectory().getChildFile(juce::String::fromUTF8(argv[1]));
    if (!dir.createDirectory()) {
        std::fprintf(stderr, "strelo-gallery: cannot create %s\n", dir.getFullPathName().toRawUTF8());
        return 1;
    }
    auto sheets = OMVELA::gallery::drawGallery();
    sheets.push_back({"editor", drawEditor()});
    sheets.push_back({"editor_parameters", drawEditorPage(OMVELA::MainLivePanel::kParameters, false)});
    sheets.push_back({"editor_parameters_zoomed", drawEditorPage(OMVELA::MainLivePanel::kParameters, true)});
    sheets.push_back({"editor_instrument", drawEditorPage(OMVELA::MainLivePanel::kInstrument, false)});
    sheets.push_back({"editor_spatialisation", drawEditorPage(OMVELA::MainLivePanel::kSpatialisation, false)});
    sheets.push_back({"editor_automation", drawEditorPage(OMVELA::MainLivePanel::kAutomation, false)});
    sheets.push_back({"editor_riff_pianoroll", drawRiffPage(0, false)});
    sheets.push_back({"editor_riff_curves", drawRiffPage(0, true)});
    sheets.push_back({"editor_riff_midi_setup", drawRiffPage(3, false)});
    for (const auto& sheet : sheets) {
        const auto file = dir.getChildFile(sheet.name + ".png");
        // FileOutputStream appends to an existing file, so an old sheet is removed first.
        file.deleteFile();
        juce::FileOutputStream out(file);
        juce::PNGImageFormat png;
        // The first failure ends the run; sheets written before it stay on disk.
        if (!out.openedOk() || !png.writeImageToStream(sheet.image, out)) {
            std::fprintf(stderr, "strelo-gallery: cannot write %s\n", file.getFullPathName().toRawUTF8());
            return 1;
        }
        std::printf("%s\n", file.getFullPathName().toRawUTF8());
    }
    OMVELA::StreloDialogWindow::setTestMode(false, nullptr);
    return 0;
}
