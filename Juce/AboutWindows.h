#pragma once
// The About dialog's content (version line and credits) and the first-run
// dialog's content, which asks for the player's controller: a keyboard, a
// keyboard with a breath controller, or a wind controller. Both end their
// dialog themselves; the dialogs run asynchronously.
#include <functional>

#include "Juce/StreloButton.h"
#include "Juce/StreloPageComp.h"
#include "Juce/StreloWindows.h"

namespace OMVELA {

class AboutWindow : public StreloPageComp, public juce::Button::Listener {
public:
    explicit AboutWindow(StreloDialogWindow* dialog);
    ~AboutWindow() override;
    static juce::String aboutText();

    void paint(juce::Graphics&) override;
    void resized() override;
    void buttonClicked(juce::Button*) override;

    StreloButton okButton{"OK", 2};
    juce::Label textLabel{"About"};

private:
    juce::Component::SafePointer<StreloDialogWindow> m_dialog;
};

class FirstRunWindow : public StreloPageComp, public juce::Button::Listener {
public:
    explicit FirstRunWindow(StreloDialogWindow* dialog);
    ~FirstRunWindow() override;

    void paint(juce::Graphics&) override;
    void resized() override;
    void buttonClicked(juce::Button*) override;
    int controllerChoice() const { return m_choice; }

    StreloButton okButton{"OK", 2};
    StreloButton keyboardButton{"Keyboard", 54};
    StreloButton breathButton{"Keyboard with Breath Cntrl.", 54};
    StreloButton ewiButton{"EWI", 54};
    juce::Label textLabel{"First Run"};

private:
    juce::Component::SafePointer<StreloDialogWindow> m_dialog;
    int m_choice = 0;
};

// Opens the About dialog (390 x 185); `done` runs when it has closed.
void showAboutDialog(std::function<void()> done = {});
// Opens the first-run dialog (360 x 126); `done` receives the chosen
// controller kind, or -1 when the dialog was closed without OK.
void showFirstRunDialog(std::function<void(int kind)> done);

} // namespace OMVELA
