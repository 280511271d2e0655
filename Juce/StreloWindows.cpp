#include "Juce/StreloWindows.h"

namespace OMVELA {

namespace {

struct DialogSeam {
    bool offDesktop = false;
    StreloDialogWindow::OpenObserver observer;
    juce::Array<StreloDialogWindow*> open;
};

DialogSeam& seam()
{
    static DialogSeam s;
    return s;
}

} // namespace

StreloDocumentWindow::StreloDocumentWindow(const juce::String& title, juce::Colour background, int requiredButtons,
                                           bool addToDesktop)
    : juce::DocumentWindow(title, background, requiredButtons, addToDesktop && !seam().offDesktop)
{
    setTitleBarHeight(0);
    setResizeLimits(128, 128, 32768, 32768);
}

StreloDocumentWindow::~StreloDocumentWindow() = default;

void StreloDocumentWindow::closeButtonPressed()
{
    setVisible(false);
    delete this;
}

StreloDialogWindow::StreloDialogWindow(const juce::String& title, juce::Colour background, bool escapeCloses)
    : StreloDocumentWindow(title, background, juce::DocumentWindow::closeButton, true),
      escapeKeyTriggersCloseButton(escapeCloses)
{
    setOpaque(true);
    seam().open.add(this);
}

StreloDialogWindow::~StreloDialogWindow()
{
    seam().open.removeFirstMatchingValue(this);
}

void StreloDialogWindow::closeButtonPressed()
{
    setVisible(false);
    exitModalState(-1);
}

bool StreloDialogWindow::keyPressed(const juce::KeyPress& key)
{
    // Escape closes the dialog even where the system's title bar holds the close button.
    if (escapeKeyTriggersCloseButton && key.isKeyCode(juce::KeyPress::escapeKey)) {
        closeButtonPressed();
        return true;
    }
    return StreloDocumentWindow::keyPressed(key);
}

void StreloDialogWindow::resized()
{
    StreloDocumentWindow::resized();
    if (!escapeKeyTriggersCloseButton)
        return;
    if (auto* close = getCloseButton()) {
        const juce::KeyPress escape(juce::KeyPress::escapeKey, 0, 0);
        if (!close->isRegisteredForShortcut(escape))
            close->addShortcut(escape);
    }
}

void StreloDialogWindow::runModal(std::function<void(int)> done)
{
    const auto* content = getContentComponent();
    const auto contentSize = content != nullptr ? content->getBounds() : juce::Rectangle<int>();
    // The system's title bar before the window shows: switched afterwards,
    // the window is made again and the system may still report the old
    // frame's size, stretching the content.
    if (isOnDesktop())
        setUsingNativeTitleBar(true);
    if (content != nullptr)
        setContentComponentSize(contentSize.getWidth(), contentSize.getHeight());
    // Centred on the monitor that holds it (its parent's area when it has one).
    juce::Rectangle<int> area;
    if (auto* parent = getParentComponent())
        area = parent->getLocalBounds();
    else if (const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect(getScreenBounds()))
        area = display->userArea;
    else if (const auto* primary = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        area = primary->userArea;
    if (!area.isEmpty())
        setTopLeftPosition(area.getX() + juce::roundToInt(area.getWidth() * 0.5) - getWidth() / 2,
                           area.getY() + juce::roundToInt(area.getHeight() * 0.5) - getHeight() / 2);
    setWantsKeyboardFocus(true);
    setAlwaysOnTop(true);
    setVisible(true);
    // The window deletes itself once the callback has run.
    enterModalState(true, juce::ModalCallbackFunction::create([safe = SafePointer<StreloDialogWindow>(this), done](int result) {
                        // A window deleted from outside counts as cancelled.
                        if (safe == nullptr)
                            result = -1;
                        if (done)
                            done(result);
                        delete safe.getComponent();
                    }),
                    false);
    if (seam().observer)
        seam().observer(*this);
}

void StreloDialogWindow::setTestMode(bool offDesktop, OpenObserver observer)
{
    seam().offDesktop = offDesktop;
    seam().observer = std::move(observer);
}

bool StreloDialogWindow::testModeOffDesktop()
{
    return seam().offDesktop;
}

juce::Array<StreloDialogWindow*> StreloDialogWindow::openDialogs()
{
    return seam().open;
}

} // namespace OMVELA
