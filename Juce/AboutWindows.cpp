/*
 * Shows two small modal dialogs, one with a credits text and one asking for a hardware setup. A
 * runner creates the window and its content, hands the content over to the window, starts it
 * modally and returns; the answer arrives later in a callback. The OK button ends the modal state
 * through the content's pointer to its dialog, and that triggers the callback. In the first-run
 * dialog the other buttons just store a choice, which the callback reads from the content if it
 * still exists.
 */
#include "Juce/AboutWindows.h"

#include "Juce/StreloColours.h"
#include "Juce/StreloFonts.h"

namespace OMVELA {

namespace {
// The rounded light panel both contents draw.
void paintPanel(juce::Graphics& g, const juce::Component& c)
{
    const juce::Graphics::ScopedSaveState save(g);
    g.setColour(COLOUR_PALETTE[19]);
    g.fillRoundedRectangle(5.0f, 5.0f, float(c.getWidth() - 10), float(c.getHeight() - 10), 10.0f);
}

void placeOk(StreloButton& ok, const juce::Component& c)
{
    // The 16 pixel high button ends 10 pixels above the bottom edge: in a content 185 high it
    // covers 159 to 175.
    ok.setBounds((c.getWidth() - 25) / 2, c.getHeight() - 26, 40, 16);
}

void prepareOk(StreloButton& ok, juce::Component& owner, juce::Button::Listener* listener)
{
    owner.addAndMakeVisible(ok);
    ok.addListener(listener);
    // The text labels are added later and overlap the buttons, so without this a label would lie
    // over them and take their clicks.
    ok.setAlwaysOnTop(true);
}
} // namespace

// ---------------------------------------------------------------- About

juce::String AboutWindow::aboutText()
{
    // Tabs and spaces form the columns, so a changed word can shift everything to its right.
    juce::String text;
    text << "   Strelo Version 2.0.5    " << "   Rev." << "22365" << "\n";
    text << juce::String::repeatedString(" ", 52) << "\n";
    text << "\t    Physical models and sound\t\t\tGUI and plug-ins\n";
    text << "\t    the Omvela sound team\t\t\tthe Omvela editor team\n";
    text << "\n";
    text << "\t    Pherin engine\t\t\t\t\tPictures and fonts\n";
    text << "\t    the Pherin developers\t\t\t\tOmvela, DejaVu Sans\n";
    text << juce::String::repeatedString(" ", 36);
    return text;
}

AboutWindow::AboutWindow(StreloDialogWindow* dialog) : m_dialog(dialog)
{
    setWantsKeyboardFocus(true);
    setOpaque(false);
    prepareOk(okButton, *this, this);
    textLabel.setText(aboutText(), juce::dontSendNotification);
    textLabel.setColour(juce::Label::textColourId, COLOUR_PALETTE[16]);
    textLabel.setFont(StreloFonts::small());
    addAndMakeVisible(textLabel);
}

AboutWindow::~AboutWindow()
{
    okButton.removeListener(this);
}

void AboutWindow::paint(juce::Graphics& g)
{
    paintPanel(g, *this);
}

void AboutWindow::resized()
{
    placeOk(okButton, *this);
    textLabel.setBounds(5, 0, getWidth() - 5, getHeight() - 20);
}

void AboutWindow::buttonClicked(juce::Button*)
{
    // The pointer turns null by itself once the dialog is deleted, so a click arriving after that
    // does nothing.
    if (m_dialog != nullptr)
        m_dialog->exitModalState(0);
}

// ------------------------------------------------------------- first run

FirstRunWindow::FirstRunWindow(StreloDialogWindow* dialog) : m_dialog(dialog)
{
    setWantsKeyboardFocus(true);
    setOpaque(false);
    prepareOk(okButton, *this, this);
    for (StreloButton* b : {&keyboardButton, &breathButton, &ewiButton}) {
        prepareOk(*b, *this, this);
        // One shared group id makes the three buttons exclude each other; OK stays outside the
        // group.
        b->setRadioGroupId(22);
        b->setButtonText(b->getName());
        b->setClickingTogglesState(true);
    }
    textLabel.setText(juce::String("This is the first time you're running Strelo 2\n")
                          + "In order to optimise your playing experience\n" + "Please choose your hardware setup:\n"
                          + "\n" + "\n" + "These choices can be changed in the MIDI preset page\n"
                          + "using the Hardware controller combo.\n",
                      juce::dontSendNotification);
    textLabel.setColour(juce::Label::textColourId, BASE_COLOURS[0]);
    textLabel.setJustificationType(juce::Justification::centred);
    textLabel.setFont(StreloFonts::main());
    addAndMakeVisible(textLabel);
}

FirstRunWindow::~FirstRunWindow()
{
    for (StreloButton* b : {&okButton, &keyboardButton, &breathButton, &ewiButton})
        b->removeListener(this);
}

void FirstRunWindow::paint(juce::Graphics& g)
{
    paintPanel(g, *this);
}

void FirstRunWindow::resized()
{
    placeOk(okButton, *this);
    textLabel.setBounds(5, 5, getWidth() - 10, getHeight() - 20);
    keyboardButton.setBounds(30, 60, 65, 16);
    breathButton.setBounds(100, 60, 175, 16);
    ewiButton.setBounds(290, 60, 55, 16);
}

// A setup button only records its number and leaves the dialog open. OK falls through to the last
// branch and closes it, so a later click replaces an earlier choice, and OK without any choice
// reports the initial 0.
void FirstRunWindow::buttonClicked(juce::Button* b)
{
    if (b == &keyboardButton)
        m_choice = 0;
    else if (b == &breathButton)
        m_choice = 1;
    else if (b == &ewiButton)
        m_choice = 2;
    else if (m_dialog != nullptr)
        m_dialog->exitModalState(0);
}

// --------------------------------------------------------------- runners

void showAboutDialog(std::function<void()> done)
{
    auto* window = new StreloDialogWindow("About", juce::Colour(StreloDialogWindow::kBackground), true);
    auto* content = new AboutWindow(window);
    // Sized before the hand-over, because setContentOwned() is asked to fit the window to its
    // content.
    content->setBounds(0, 0, 390, 185);
    window->setContentOwned(content, true);
    // done is copied into the callback, since this function returns while the dialog is still
    // open.
    window->runModal([done](int) {
        if (done)
            done();
    });
}

void showFirstRunDialog(std::function<void(int kind)> done)
{
    auto* window = new StreloDialogWindow("First Run", juce::Colour(StreloDialogWindow::kBackground), false);
    auto* content = new FirstRunWindow(window);
    content->setBounds(0, 0, 360, 126);
    window->setContentOwned(content, true);
    // The window owns the content, which may be gone when the callback runs; the safe pointer then
    // reads as null and the result is -1 instead of a read from freed memory.
    juce::Component::SafePointer<FirstRunWindow> safe(content);
    window->runModal([safe, done](int result) {
        const int kind = result == -1 || safe == nullptr ? -1 : safe->controllerChoice();
        if (done)
            done(kind);
    });
}

} // namespace OMVELA
