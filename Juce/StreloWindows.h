#pragma once
// Top-level windows of the GUI. StreloDocumentWindow is a document window
// with no title strip of its own (its content fills it) whose close button
// deletes it; StreloDialogWindow holds one modal dialog content and ends its
// modal state with -1 when closed. Dialogs run asynchronously: the result
// reaches a callback, never a nested loop.
#include <functional>

#include <juce_gui_basics/juce_gui_basics.h>

namespace OMVELA {

class StreloDocumentWindow : public juce::DocumentWindow {
public:
    StreloDocumentWindow(const juce::String& title, juce::Colour background, int requiredButtons,
                         bool addToDesktop);
    ~StreloDocumentWindow() override;

    void closeButtonPressed() override; // hides, then deletes the window
    // Commands of the standalone program's main window; nothing here.
    virtual void showAudioSettings() {}
    virtual void showAbout() {}
};

class StreloDialogWindow : public StreloDocumentWindow {
public:
    static constexpr juce::uint32 kBackground = 0xffb2b2b2;

    StreloDialogWindow(const juce::String& title, juce::Colour background, bool escapeCloses);
    ~StreloDialogWindow() override;

    const bool escapeKeyTriggersCloseButton;
    void closeButtonPressed() override; // hides, ends the modal state with -1; the opener deletes it
    void resized() override;
    bool keyPressed(const juce::KeyPress& key) override;

    // Places the content, centres the window, shows it and makes it modal.
    // The callback receives the modal result (0 confirmed, -1 cancelled)
    // after the window has closed; the window is deleted right after it.
    void runModal(std::function<void(int result)> done);

    // Test seam: while set, dialogs stay off the desktop (no display is
    // needed) and each opened dialog is handed to the observer, which may
    // answer it through its content.
    using OpenObserver = std::function<void(StreloDialogWindow&)>;
    static void setTestMode(bool offDesktop, OpenObserver observer);
    static bool testModeOffDesktop();
    // Dialogs currently open (on or off the desktop).
    static juce::Array<StreloDialogWindow*> openDialogs();
};

} // namespace OMVELA
