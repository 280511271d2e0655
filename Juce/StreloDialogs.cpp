/*
 * Builds and runs the dialogs that save under a new name, save a kit and save a riff. A runner
 * creates a window, gives it ownership of a content component and starts it with runModal; the
 * caller's done function is reached through the callback passed there. The shared content class
 * turns buttons and keys into a result, 0 for save and -1 for cancel, and the callback reads the
 * fields while the content still exists. Names are byte strings outside the dialogs: textFromUtf8
 * converts them on the way in and utf8Cut on the way out.
 */
#include "Juce/StreloDialogs.h"

#include "Juce/StreloFonts.h"

namespace OMVELA {

namespace {

const juce::Colour kDarkText(0xff333333);
const juce::Colour kPanel(0xffdadada);
const juce::Colour kWhite(0xffffffff);

// The opener of a dialog, when one was given: a dialog whose opener has gone
// ends without calling back.
struct OpenerGuard {
    // A SafePointer is null both when no opener was given and when the opener has been deleted.
    // hadOpener tells the two apart, so a dialog without an opener still calls back.
    explicit OpenerGuard(juce::Component* opener) : hadOpener(opener != nullptr), component(opener) {}
    bool alive() const { return !hadOpener || component != nullptr; }
    bool hadOpener;
    juce::Component::SafePointer<juce::Component> component;
};

StreloDialogWindow* makeDialog(const juce::String& title)
{
    return new StreloDialogWindow(title, juce::Colour(StreloDialogWindow::kBackground), true);
}

// A null field, such as one the current mode did not create, reads as an empty string.
std::string fieldText(const juce::TextEditor* field)
{
    return field == nullptr ? std::string() : utf8Cut(field->getText());
}

} // namespace

std::string utf8Cut(const juce::String& text, size_t maxBytes)
{
    const std::string bytes = text.toStdString();
    if (bytes.size() <= maxBytes)
        return bytes;
    // The text is longer than maxBytes here, so bytes[end] exists. For the bytes 61 C3 A9 and a
    // limit of 2, bytes[2] is a continuation byte, end drops to 1, and the result is 61 alone
    // instead of half a character.
    size_t end = maxBytes;
    // Step back over continuation bytes (10xxxxxx) to a character start.
    while (end > 0 && (static_cast<unsigned char>(bytes[end]) & 0xC0) == 0x80)
        --end;
    return bytes.substr(0, end);
}

juce::String textFromUtf8(const std::string& bytes)
{
    // Bytes that are not valid UTF-8 are taken one by one as Latin-1, so a name always has
    // something to show: E9 becomes one accented e. Read back through utf8Cut, that character
    // comes out as the two bytes C3 A9.
    if (juce::CharPointer_UTF8::isValidString(bytes.data(), int(bytes.size())))
        return juce::String::fromUTF8(bytes.data(), int(bytes.size()));
    juce::String latin1;
    // A Latin-1 character above 7F takes two bytes in UTF-8, hence twice the length.
    latin1.preallocateBytes(bytes.size() * 2);
    // The cast to unsigned char keeps bytes above 7F from turning into negative character codes
    // where char is signed.
    for (const char c : bytes)
        latin1 += juce::juce_wchar(static_cast<unsigned char>(c));
    return latin1;
}

// ---- common content ----

StreloDialogContent::StreloDialogContent(StreloDialogWindow* owner) : m_owner(owner)
{
    setWantsKeyboardFocus(true);
    setOpaque(false);
    // Both buttons are created here for all the dialogs; the derived windows just place them.
    saveButton = new StreloButton("SAVE", 4);
    cancelButton = new StreloButton("Cancel", 3);
    for (auto* b : {saveButton, cancelButton}) {
        addAndMakeVisible(b);
        b->addListener(this);
    }
    // The content listens to its own keys, and addField registers it on the text fields too, so
    // Enter and Escape reach the same keyPressed whether or not a field has the focus.
    addKeyListener(this);
}

StreloDialogContent::~StreloDialogContent()
{
    removeKeyListener(this);
}

juce::TextEditor* StreloDialogContent::addField(const juce::String& text, float fontHeight, juce::Colour background,
                                                juce::Rectangle<int> bounds)
{
    auto* field = new juce::TextEditor();
    field->setFont(StreloFonts::regular(fontHeight));
    field->setColour(juce::TextEditor::textColourId, kDarkText);
    field->setColour(juce::TextEditor::backgroundColourId, background);
    field->setOpaque(false);
    // The false keeps the initial text from sending a change message.
    field->setText(text, false);
    field->addKeyListener(this);
    field->setBounds(bounds);
    addAndMakeVisible(field);
    return field;
}

juce::Label* StreloDialogContent::addCaption(const juce::String& name, const juce::String& text,
                                              juce::Rectangle<int> bounds, bool lookAndFeelFont)
{
    auto* label = new juce::Label(name, text);
    label->setFont(lookAndFeelFont ? StreloFonts::main() : StreloFonts::regular(11.0f));
    label->setColour(juce::Label::textColourId, kDarkText);
    label->setBounds(bounds);
    addAndMakeVisible(label);
    return label;
}

StreloButton* StreloDialogContent::addToggle(const juce::String& name, int x, int y)
{
    auto* toggle = new StreloButton(name, 6);
    const auto frame = toggle->frameSize();
    // The toggle takes the size of its picture, or 21 by 21 when there is no picture size to go
    // by.
    toggle->setBounds(x, y, frame.getWidth() > 0 ? frame.getWidth() : 21, frame.getHeight() > 0 ? frame.getHeight() : 21);
    toggle->addListener(this);
    addAndMakeVisible(toggle);
    return toggle;
}

void StreloDialogContent::endWith(int result)
{
    // The number given here is the result that the runner's callback receives. With no owner the
    // call does nothing.
    if (m_owner != nullptr)
        m_owner->exitModalState(result);
}

void StreloDialogContent::buttonClicked(juce::Button* button)
{
    if (button == saveButton) {
        endWith(0);
        return;
    }
    // The derived class says which field a toggle controls. A button that is neither Save nor a
    // known toggle ends the dialog with -1, so a new toggle must be added to fieldOfToggle or it
    // will act as Cancel.
    if (auto* field = fieldOfToggle(button)) {
        // The state is flipped without a notification, because sending one would bring the same
        // toggle back into buttonClicked.
        button->setToggleState(!button->getToggleState(), juce::dontSendNotification);
        // The field can be edited just while its toggle is on.
        field->setEnabled(button->getToggleState());
        return;
    }
    endWith(-1);
}

bool StreloDialogContent::keyPressed(const juce::KeyPress& key, juce::Component*)
{
    // Enter ends the dialog like the Save button, whichever field has the focus.
    if (key.getKeyCode() == juce::KeyPress::returnKey) {
        endWith(0);
    } else if (key.getKeyCode() == juce::KeyPress::escapeKey) {
        endWith(-1);
        if (m_owner != nullptr)
            m_owner->closeButtonPressed();
    }
    // Returning false for Enter and Escape as well leaves the key free for other handlers.
    return false;
}

// ---- name dialog ----

NameWindow::NameWindow(StreloDialogWindow* owner, const juce::String& proposedName) : StreloDialogContent(owner)
{
    // Places are fixed for the content size of 160 by 58 that showSaveAsDialog sets.
    saveButton->setBounds(35, 35, 40, 16);
    cancelButton->setBounds(85, 35, 40, 16);
    nameField = addField(proposedName, 15.0f, kWhite, {15, 10, 130, 16});
}

std::string NameWindow::getName() const { return fieldText(nameField); }

void NameWindow::paint(juce::Graphics& g)
{
    g.setColour(kPanel);
    g.fillRoundedRectangle(5.0f, 5.0f, float(getWidth() - 10), float(getHeight() - 10), 10.0f);
}

// ---- riff dialog ----

RiffWindow::RiffWindow(StreloDialogWindow* owner, const juce::String& riffName, const juce::String& riffStyle,
                       const juce::String& kitName, const std::array<juce::String, 4>& instrumentNames, bool saveAs,
                       const std::array<bool, 4>& slotPresent)
    : StreloDialogContent(owner), saveAsMode(saveAs)
{
    saveButton->setBounds(125, 159, 40, 16);
    cancelButton->setBounds(175, 159, 40, 16);
    addCaption("riff", "Riff Style:                          Riff Name: ", {10, 7, 190, 16});
    // Riff name and style can be edited in save-as mode alone. Otherwise they are plain captions,
    // which getRiffName and getRiffStyle do not read.
    if (saveAs) {
        m_riffName = addField(riffName, 11.0f, kWhite, {215, 7, 60, 16});
        m_riffStyle = addField(riffStyle, 11.0f, kWhite, {75, 7, 60, 16});
    } else {
        addCaption("save", riffName, {215, 7, 160, 16}, false);
        addCaption("style", riffStyle, {75, 7, 60, 16}, false);
    }
    // The captions and toggles step down by 21 pixels and the fields by 20, so the last row has
    // its caption at 123 and its field at 121.
    for (int i = 0; i < 4; ++i) {
        auto* label = addCaption("save", juce::String::formatted("Instrument %d:       Save As: ", i + 1),
                                 {10, 60 + 21 * i, 190, 16});
        saveAsInstrument[(size_t) i] = addToggle("Save As Instrument", 85, 61 + 21 * i);
        m_instrumentNames[(size_t) i] = addField(instrumentNames[(size_t) i], 11.0f, kPanel, {155, 61 + 20 * i, 160, 16});
        // For an absent slot the caption, toggle and field are disabled together. A disabled
        // toggle cannot be clicked, so its state stays as it was created.
        if (!slotPresent[(size_t) i])
            for (juce::Component* c : std::initializer_list<juce::Component*>{label, saveAsInstrument[(size_t) i],
                                                                              m_instrumentNames[(size_t) i]})
                c->setEnabled(false);
    }
    addCaption("kit", "Kit:                   Save As: ", {10, 35, 190, 16});
    saveAsKit = addToggle("Save As Kit", 85, 35);
    m_kitName = addField(kitName, 11.0f, kWhite, {155, 35, 160, 16});
    for (auto* c : getChildren())
        if (dynamic_cast<juce::Button*>(c) != nullptr || dynamic_cast<juce::TextEditor*>(c) != nullptr)
            c->setAlwaysOnTop(true);
}

juce::TextEditor* RiffWindow::fieldOfToggle(juce::Button* b)
{
    // Links a toggle to the field beside it. Save and Cancel match nothing and give null, which
    // buttonClicked relies on.
    for (size_t i = 0; i < 4; ++i)
        if (b == saveAsInstrument[i])
            return m_instrumentNames[i];
    return b == saveAsKit ? m_kitName : nullptr;
}

// Outside save-as mode name and style come back empty, not as the text on display.
std::string RiffWindow::getRiffName() const { return saveAsMode ? fieldText(m_riffName) : std::string(); }
std::string RiffWindow::getRiffStyle() const { return saveAsMode ? fieldText(m_riffStyle) : std::string(); }
std::string RiffWindow::getKitName() const { return fieldText(m_kitName); }
std::string RiffWindow::getInstrumentName(int slot) const
{
    // A slot outside 0 to 3 gives an empty string and does not index the array.
    return slot >= 0 && slot < 4 ? fieldText(m_instrumentNames[(size_t) slot]) : std::string();
}

void RiffWindow::paint(juce::Graphics& g)
{
    const float w = float(getWidth());
    const float h = float(getHeight());
    g.setColour(kPanel);
    // One panel lies behind the riff line, a second behind the rest. At a height of 186 the white
    // area runs from 55 to 146, which holds the four instrument rows and stays clear of the
    // buttons at 159.
    g.fillRoundedRectangle(5.0f, 2.0f, w - 10.0f, 25.0f, 10.0f);
    g.fillRoundedRectangle(5.0f, 31.0f, w - 10.0f, h - 35.0f, 10.0f);
    g.setColour(kWhite);
    g.fillRoundedRectangle(8.0f, 55.0f, w - 16.0f, h - 95.0f, 10.0f);
}

// ---- kit dialog ----

KitWindow::KitWindow(StreloDialogWindow* owner, const juce::String& kitName, const juce::String& harmonizationName,
                     const std::array<juce::String, 4>& instrumentNames, bool saveAs,
                     const std::array<bool, 4>& slotPresent)
    : StreloDialogContent(owner), saveAsMode(saveAs)
{
    saveButton->setBounds(125, 154, 40, 16);
    cancelButton->setBounds(175, 154, 40, 16);
    addCaption("name", "Kit Name: ", {10, 10, 225, 16});
    // The mode decides whether the kit name is a field or a label, and getKitName reads from the
    // same one.
    if (saveAs)
        m_kitNameField = addField(kitName, 15.0f, kWhite, {159, 10, 160, 16});
    else
        m_kitNameLabel = addCaption("save", kitName, {205, 10, 160, 16}, false);
    for (int i = 0; i < 4; ++i) {
        auto* label = addCaption("save", juce::String::formatted("Instrument %d:      Save As: ", i + 1),
                                 {10, 37 + 20 * i, 190, 16});
        saveAsInstrument[(size_t) i] = addToggle("Save As Instrument", 90, 37 + 20 * i);
        m_instrumentNames[(size_t) i] = addField(instrumentNames[(size_t) i], 15.0f, kPanel, {159, 35 + 20 * i, 160, 16});
        // Slots without an instrument keep their row, greyed out, so the layout is the same for
        // all kits.
        if (!slotPresent[(size_t) i])
            for (juce::Component* c : std::initializer_list<juce::Component*>{label, saveAsInstrument[(size_t) i],
                                                                              m_instrumentNames[(size_t) i]})
                c->setEnabled(false);
    }
    addCaption("save", "Harmonization:     Save As: ", {10, 116, 190, 16});
    saveAsHarmonization = addToggle("Save As Harmonization", 90, 117);
    m_harmonizationName = addField(harmonizationName, 15.0f, kPanel, {159, 115, 160, 16});
    for (auto* c : getChildren())
        if (dynamic_cast<juce::Button*>(c) != nullptr || dynamic_cast<juce::TextEditor*>(c) != nullptr)
            c->setAlwaysOnTop(true);
}

juce::TextEditor* KitWindow::fieldOfToggle(juce::Button* b)
{
    // The same contract as in the riff dialog: null for a button that controls no field.
    for (size_t i = 0; i < 4; ++i)
        if (b == saveAsInstrument[i])
            return m_instrumentNames[i];
    return b == saveAsHarmonization ? m_harmonizationName : nullptr;
}

std::string KitWindow::getKitName() const
{
    // Plain save still returns the kit name, taken from the label, unlike the riff dialog, which
    // gives empty strings in that case.
    if (saveAsMode)
        return fieldText(m_kitNameField);
    return m_kitNameLabel == nullptr ? std::string() : utf8Cut(m_kitNameLabel->getText());
}
std::string KitWindow::getHarmonizationName() const { return fieldText(m_harmonizationName); }
std::string KitWindow::getInstrumentName(int slot) const
{
    return slot >= 0 && slot < 4 ? fieldText(m_instrumentNames[(size_t) slot]) : std::string();
}

void KitWindow::paint(juce::Graphics& g)
{
    const float w = float(getWidth());
    const float h = float(getHeight());
    g.setColour(kPanel);
    g.fillRoundedRectangle(5.0f, 5.0f, w - 10.0f, h - 10.0f, 10.0f);
    g.setColour(kWhite);
    // At a height of 177 the white area runs from 30 to 137 and so takes in the harmonization row
    // at 115 as well as the instruments.
    g.fillRoundedRectangle(8.0f, 30.0f, w - 16.0f, h - 70.0f, 10.0f);
}

// ---- runners ----

void showSaveAsDialog(juce::Component* opener, const juce::String& kindName, const std::string& name,
                      std::function<void(int, const std::string&)> done)
{
    auto* window = makeDialog("Save " + kindName + " As");
    auto* content = new NameWindow(window, textFromUtf8(name));
    content->setBounds(0, 0, 160, 58);
    // The window owns the content from here on, so the callback holds it through a SafePointer and
    // checks that before reading the fields.
    window->setContentOwned(content, true);
    OpenerGuard guard(opener);
    juce::Component::SafePointer<NameWindow> safeContent(content);
    // The captures are copies, since the callback may run after this function has returned and its
    // arguments are gone.
    window->runModal([guard, safeContent, name, done](int result) {
        if (!guard.alive())
            return;
        // On cancel the caller gets the name it passed in, whatever was typed.
        std::string out = name;
        if (result != -1 && safeContent != nullptr)
            out = safeContent->getName();
        if (done)
            done(result == -1 ? -1 : result, out);
    });
}

void showSaveKitDialog(juce::Component* opener, const KitSaveFields& fields, bool saveAs,
                       const std::array<bool, 4>& occupied, std::function<void(int, const KitSaveFields&)> done)
{
    auto* window = makeDialog(saveAs ? "Save Kit As" : "Save Kit");
    std::array<juce::String, 4> names;
    for (size_t i = 0; i < 4; ++i)
        names[i] = textFromUtf8(fields.instrumentNames[i]);
    auto* content = new KitWindow(window, textFromUtf8(fields.kitName), textFromUtf8(fields.harmonizationName), names,
                                  saveAs, occupied);
    content->setBounds(0, 0, 335, 177);
    content->setAlwaysOnTop(true);
    window->setContentOwned(content, true);
    OpenerGuard guard(opener);
    juce::Component::SafePointer<KitWindow> safeContent(content);
    window->runModal([guard, safeContent, fields, done](int result) {
        // With the opener gone, done is not called at all, as it may refer to that component.
        if (!guard.alive())
            return;
        // Starting from a copy means that a cancelled dialog hands back the fields as given, flags
        // included.
        KitSaveFields out = fields;
        if (result != -1 && safeContent != nullptr) {
            out.kitName = safeContent->getKitName();
            out.harmonizationName = safeContent->getHarmonizationName();
            for (int i = 0; i < 4; ++i) {
                // The kit fields hold a number for each instrument, 2 when its toggle is on and 0
                // when it is off, where the riff fields take the toggle state as a bool.
                out.instrumentFlags[(size_t) i] = safeContent->saveAsInstrument[(size_t) i]->getToggleState() ? 2 : 0;
                out.instrumentNames[(size_t) i] = safeContent->getInstrumentName(i);
            }
            out.harmonizationFlag = safeContent->saveAsHarmonization->getToggleState() ? 2 : 0;
        }
        // done may be an empty function, and calling one would throw.
        if (done)
            done(result, out);
    });
}

void showRiffSaveDialog(juce::Component* opener, const RiffSaveFields& fields, bool saveAs,
                        const std::array<bool, 4>& slotPresent, std::function<void(int, const RiffSaveFields&)> done)
{
    auto* window = makeDialog("Save Riff");
    std::array<juce::String, 4> names;
    for (size_t i = 0; i < 4; ++i)
        names[i] = textFromUtf8(fields.instrumentNames[i]);
    auto* content = new RiffWindow(window, textFromUtf8(fields.riffName), textFromUtf8(fields.riffStyle),
                                   textFromUtf8(fields.kitName), names, saveAs, slotPresent);
    // The constructor's coordinates and paint assume this size; a different height moves the
    // panels but not the fields or buttons.
    content->setBounds(0, 0, 335, 186);
    window->setContentOwned(content, true);
    OpenerGuard guard(opener);
    juce::Component::SafePointer<RiffWindow> safeContent(content);
    window->runModal([guard, safeContent, fields, done](int result) {
        if (!guard.alive())
            return;
        // Values the dialog does not read, and all of them on cancel, stay as the caller passed
        // them.
        RiffSaveFields out = fields;
        if (result != -1 && safeContent != nullptr) {
            // In plain save mode these two calls return empty strings, so the name and style in
            // out are empty whatever the caller passed. The kit and instrument names are read from
            // their fields in both modes.
            out.riffName = safeContent->getRiffName();
            out.riffStyle = safeContent->getRiffStyle();
            out.kitName = safeContent->getKitName();
            for (int i = 0; i < 4; ++i) {
                out.instrumentNames[(size_t) i] = safeContent->getInstrumentName(i);
                // The toggle state is reported apart from the name, so a name comes back even when
                // its toggle is off.
                out.saveAsInstrument[(size_t) i] = safeContent->saveAsInstrument[(size_t) i]->getToggleState();
            }
            out.saveAsKit = safeContent->saveAsKit->getToggleState();
        }
        if (done)
            done(result, out);
    });
}

} // namespace OMVELA
