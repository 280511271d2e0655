#pragma once
// The save dialogs: a name dialog ("Save %s As"), the save-riff dialog and
// the save-kit dialog, with the runners that open them. A dialog only
// collects text and choices; SAVE or Return give 0, Cancel, Escape or the
// close box give -1 and nothing is read. Names come back as UTF-8, cut to
// 300 bytes on a character boundary.
#include <array>
#include <functional>
#include <string>

#include <juce_gui_basics/juce_gui_basics.h>

#include "Juce/StreloButton.h"
#include "Juce/StreloPageComp.h"
#include "Juce/StreloWindows.h"

namespace OMVELA {

constexpr size_t kMaxNameBytes = 300;

// UTF-8 of a text, cut to at most maxBytes without splitting a character.
std::string utf8Cut(const juce::String& text, size_t maxBytes = kMaxNameBytes);
// A text from UTF-8 bytes; bytes that are not valid UTF-8 are read as Latin-1.
juce::String textFromUtf8(const std::string& bytes);

// Common part of the three contents: the SAVE and Cancel buttons, the keys.
class StreloDialogContent : public StreloPageComp, public juce::Button::Listener {
public:
    explicit StreloDialogContent(StreloDialogWindow* owner);
    ~StreloDialogContent() override;

    StreloButton* saveButton = nullptr;   // type 4, "SAVE"
    StreloButton* cancelButton = nullptr; // type 3, shows "CLOSE"

    bool keyPressed(const juce::KeyPress&, juce::Component*) override;
    void buttonClicked(juce::Button*) override;

protected:
    juce::TextEditor* addField(const juce::String& text, float fontHeight, juce::Colour background,
                               juce::Rectangle<int> bounds);
    juce::Label* addCaption(const juce::String& name, const juce::String& text, juce::Rectangle<int> bounds,
                            bool lookAndFeelFont = true);
    StreloButton* addToggle(const juce::String& name, int x, int y);
    void endWith(int result);
    // A Save-As toggle flips and enables its name field when on.
    virtual juce::TextEditor* fieldOfToggle(juce::Button*) { return nullptr; }

    juce::Component::SafePointer<StreloDialogWindow> m_owner;
};

class NameWindow : public StreloDialogContent {
public:
    NameWindow(StreloDialogWindow* owner, const juce::String& proposedName);
    std::string getName() const;
    void paint(juce::Graphics&) override;

    juce::TextEditor* nameField = nullptr;
};

class RiffWindow : public StreloDialogContent {
public:
    RiffWindow(StreloDialogWindow* owner, const juce::String& riffName, const juce::String& riffStyle,
               const juce::String& kitName, const std::array<juce::String, 4>& instrumentNames, bool saveAs,
               const std::array<bool, 4>& slotPresent);
    std::string getRiffName() const;
    std::string getRiffStyle() const;
    std::string getKitName() const;
    std::string getInstrumentName(int slot) const;
    void paint(juce::Graphics&) override;

    std::array<StreloButton*, 4> saveAsInstrument{};
    StreloButton* saveAsKit = nullptr;
    const bool saveAsMode;

private:
    juce::TextEditor* fieldOfToggle(juce::Button*) override;
    juce::TextEditor* m_riffName = nullptr;
    juce::TextEditor* m_riffStyle = nullptr;
    juce::TextEditor* m_kitName = nullptr;
    std::array<juce::TextEditor*, 4> m_instrumentNames{};
};

class KitWindow : public StreloDialogContent {
public:
    KitWindow(StreloDialogWindow* owner, const juce::String& kitName, const juce::String& harmonizationName,
              const std::array<juce::String, 4>& instrumentNames, bool saveAs, const std::array<bool, 4>& slotPresent);
    std::string getKitName() const;
    std::string getHarmonizationName() const;
    std::string getInstrumentName(int slot) const;
    void paint(juce::Graphics&) override;

    std::array<StreloButton*, 4> saveAsInstrument{};
    StreloButton* saveAsHarmonization = nullptr;
    const bool saveAsMode;

private:
    juce::TextEditor* fieldOfToggle(juce::Button*) override;
    juce::TextEditor* m_kitNameField = nullptr;
    juce::Label* m_kitNameLabel = nullptr;
    juce::TextEditor* m_harmonizationName = nullptr;
    std::array<juce::TextEditor*, 4> m_instrumentNames{};
};

// ---- runners ----
// Each opens its dialog and calls `done` once it has closed, unless the
// opener (when given) was deleted meanwhile. On -1 the values are those
// passed in, unchanged.

void showSaveAsDialog(juce::Component* opener, const juce::String& kindName, const std::string& name,
                      std::function<void(int result, const std::string& name)> done);

struct KitSaveFields {
    std::string kitName;
    std::string harmonizationName;
    std::array<std::string, 4> instrumentNames;
    std::array<int, 4> instrumentFlags{};  // out: 2 check box on, 0 off
    int harmonizationFlag = 0;             // out: 2 check box on, 0 off
};
void showSaveKitDialog(juce::Component* opener, const KitSaveFields& fields, bool saveAs,
                       const std::array<bool, 4>& occupied,
                       std::function<void(int result, const KitSaveFields& fields)> done);

struct RiffSaveFields {
    std::string riffName;
    std::string riffStyle;
    std::string kitName;
    std::array<std::string, 4> instrumentNames;
    std::array<bool, 4> saveAsInstrument{}; // out
    bool saveAsKit = false;                 // out
};
void showRiffSaveDialog(juce::Component* opener, const RiffSaveFields& fields, bool saveAs,
                        const std::array<bool, 4>& slotPresent,
                        std::function<void(int result, const RiffSaveFields& fields)> done);

} // namespace OMVELA
