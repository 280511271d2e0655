/*
 * Lays out the riff page's controls and links them to the riff mode and the GUI state. User
 * actions go out as parameter sends or as calls on the riff mode, while refresh and
 * updateFromParameter bring outside changes back into the controls without notification, so
 * nothing is sent twice. The sub-page on show is tracked in both m_shown_page and gui.pageIndex,
 * and refresh follows the latter when the two differ. Work that finishes in a menu, save dialog or
 * file dialog callback holds a SafePointer and gives up if the page has gone.
 */
#include "Juce/RiffPage.h"

#include <cmath>
#include <filesystem>

#include "Juce/AboutWindows.h"
#include "Juce/PianoRollPage.h"
#include "Juce/StreloColours.h"
#include "Juce/StreloDialogs.h"
#include "Juce/StreloFileChooser.h"
#include "Juce/StreloFonts.h"
#include "Juce/StreloLookAndFeel.h"
#include "Juce/StreloPictures.h"
#include "Juce/StreloPopupMenu.h"
#include "Sound/GuiListener.h"
#include "Sound/GuiState.h"
#include "Sound/MessageReporter.h"
#include "Sound/SoundManager.h"
#include "utils/FileIO.h"
#include "utils/NameTables.h"

namespace OMVELA {

namespace {

constexpr int kLoopLengthId = 686;
constexpr int kTempoId = 687;
constexpr int kKeyId = 688;
// Label and pattern are separated by bars, and a double bar closes the list.
constexpr const char* kMidiFilter = "MIDI File (*.mid)|*.mid||";

// x and y are the button's top left corner on the page. Its size comes from frameSize in resized.
struct FileButtonSpec {
    const char* name;
    int type;
    const char* tooltip;
    int x, y;
};
// In the order of RiffPage::FileButton, which is also the order of creation.
constexpr FileButtonSpec kFileButtons[RiffPage::kFileButtonCount] = {
    {"new", 23, "New riff", 22, 359},          {"save", 25, "Save riff", 64, 359},
    {"save as", 26, "Save riff as", 106, 359}, {"delete", 24, "Delete riff", 22, 394},
    {"import", 27, "Import a MIDI file as a riff", 59, 394},
    {"export", 28, "Export the riff as a MIDI file", 106, 394},
};

// What a negative status of the riff mode's file operations means to the user.
std::string statusText(int32_t status)
{
    // The texts complete a sentence after a colon, hence no capital and no full stop. A status
    // without a case shows its number, so -99 would read "error -99".
    switch (status) {
    case RiffManager::kNotAMidiFile: return "it is not a Standard MIDI File";
    case FileIOResult::kCannotOpen: return "the file could not be opened";
    case FileIOResult::kShortWrite: return "the file could not be written whole (is the disk full?)";
    case FileIOResult::kNoDataFolder: return "the data folder cannot be found";
    case FileIOResult::kEndOfFile: return "the file ends too early";
    default: return "error " + std::to_string(status);
    }
}

} // namespace

RiffPage::RiffPage(const EditorContext& context)
    : m_context(context), m_tracks(context), m_kit(context), m_instrument("instrument settings", context.gui),
      m_spatial("spacialization", context), m_control("MIDI control", context.gui), m_main(context)
{
    addAndMakeVisible(m_kit);
    addAndMakeVisible(m_tracks);
    m_column.create(*this, *this, 46);
    addAndMakeVisible(m_kit_button);
    m_kit_button.addListener(this);
    addAndMakeVisible(m_main);

    for (juce::Label* label : {&m_tempo_label, &m_length_label, &m_key_label}) {
        label->setFont(StreloFonts::regular(11.0f));
        label->setColour(juce::Label::textColourId, COLOUR_PALETTE[16]);
        label->setInterceptsMouseClicks(false, false);
        addAndMakeVisible(*label);
    }
    const struct {
        StreloIncDecSlider* slider;
        double low, high, value;
        const char* tooltip;
    } sliders[2] = {{&m_tempo, 20.0, 300.0, 120.0, "Riff tempo (beats per minute)"},
                    {&m_length, 1.0, 16.0, 4.0, "Riff loop length (beats)"}};
    for (const auto& s : sliders) {
        s.slider->setRange(s.low, s.high, 1.0);
        // Range and value are set before the listener is added, so building the page sends no
        // tempo or loop length.
        s.slider->setValue(s.value, juce::dontSendNotification);
        s.slider->setSliderStyle(juce::Slider::IncDecButtons);
        s.slider->setTextBoxStyle(juce::Slider::TextBoxLeft, true, 110, 13);
        s.slider->setTooltip(s.tooltip);
        s.slider->addListener(this);
        addAndMakeVisible(*s.slider);
    }
    m_key.setButtonText("C");
    m_key.setTooltip("Riff key");
    m_key.addListener(this);
    addAndMakeVisible(m_key);
    for (int b = 0; b < kFileButtonCount; ++b) {
        const auto& spec = kFileButtons[b];
        auto button = std::make_unique<StreloButton>(spec.name, spec.type);
        button->setTooltip(spec.tooltip);
        button->addListener(this);
        addAndMakeVisible(*button);
        m_file_buttons[(size_t) b] = std::move(button);
    }
    m_kit_header = sharedPngResource("KIT_148x19.png");
    m_preset_header = sharedPngResource("PRESET_148x19.png");
    m_file_header = sharedPngResource("FILE_148x19.png");
    m_about.addListener(this);
    addAndMakeVisible(m_about);
}

RiffPage::~RiffPage()
{
    // The controls are members and are destroyed after this body, so they drop their pointer to
    // the page while it is still whole.
    for (juce::Button* b : std::initializer_list<juce::Button*>{&m_kit_button, &m_key})
        b->removeListener(this);
    m_column.removeListener(*this);
    for (auto& b : m_file_buttons)
        b->removeListener(this);
    m_tempo.removeListener(this);
    m_length.removeListener(this);
}

PianoRollPage& RiffPage::pianoRollPage()
{
    return m_main.pianoRollPage();
}

StreloButton& RiffPage::playButton()
{
    return m_main.pianoRollPage().playButton();
}

RiffChooser& RiffPage::riffList()
{
    return m_main.pianoRollPage().riffList();
}

juce::String RiffPage::keyName(int key)
{
    // Keys count from 1, so key 1 reads entry 0 of the table. Anything outside the table, such as
    // the 0 that updateFromParameter passes for a value that is not finite, shows as "-".
    if (key < 1 || key > (int) KEY_NAMES_COUNT)
        return "-";
    return KEY_NAMES[key - 1];
}

// -------------------------------------------------------------------- layout

void RiffPage::resized()
{
    const int w = getWidth();
    m_main.setBounds(174, 0, 544, 430);
    m_kit_button.setBounds(m_kit_button.frameSize().withPosition(2, 0));
    m_kit.setBounds(2, 24, 175, 30);
    m_tracks.setBounds(2, 66, 175, 176);
    m_tempo_label.setBounds(13, 253, 60, 16);
    m_length_label.setBounds(13, 277, 60, 16);
    m_key_label.setBounds(13, 301, 60, 16);
    m_tempo.setBounds(65, 247, 98, 26);
    m_length.setBounds(65, 274, 98, 26);
    m_key.setBounds(65, 301, 68, 18);
    for (int b = 0; b < kFileButtonCount; ++b) {
        auto& button = *m_file_buttons[(size_t) b];
        button.setBounds(button.frameSize().withPosition(kFileButtons[b].x, kFileButtons[b].y));
    }
    m_column.layOut(w);
    // A new layout also re-reads the state. While the page is hidden, refresh returns at once.
    refresh();
}

void RiffPage::paint(juce::Graphics& g)
{
    const juce::Graphics::ScopedSaveState save(g);
    g.setColour(COLOUR_PALETTE[18]);
    g.fillRoundedRectangle(4.0f, 247.0f, 150.0f, 75.0f, 10.0f);
    if (m_kit_header.isValid())
        g.drawImageAt(m_kit_header, 2, 0);
    if (m_preset_header.isValid())
        g.drawImageAt(m_preset_header, 2, 46);
    if (m_file_header.isValid())
        g.drawImageAt(m_file_header, 2, 327);
}

// ------------------------------------------------------------------- refresh

void RiffPage::refresh()
{
    // A hidden page takes no updates here or in updateFromParameter, so it needs a refresh once it
    // is visible again.
    if (!isVisible())
        return;
    const GuiState& gui = m_context.gui;
    // Set silently, because a notification would reach sliderValueChanged and send the value
    // straight back.
    setSliderValueSilently(m_tempo, (double) gui.riffTempo);
    setSliderValueSilently(m_length, (double) gui.riffLoopLength);
    const juce::String key = keyName(gui.riffTune);
    if (m_key.getButtonText() != key)
        m_key.setButtonText(key);
    m_kit.refresh();
    if (m_tracks.isVisible())
        m_tracks.refresh();
    const int page = gui.pageIndex;
    // The panel switches only when the state names another valid page. An index out of range
    // leaves the present page in place, and m_shown_page keeps repeated refreshes from selecting
    // the same page again.
    if (page != m_shown_page && page >= 0 && page < MainRiffPanel::kPageCount) {
        m_shown_page = page;
        m_main.selectPage(page);
        showToggles(page);
    }
    m_main.refresh();
    m_instrument.refresh();
    // The control button ignores parameter updates while hidden, so its channel text is read anew
    // here.
    m_control.updateChannelText();
    m_control.repaint();
}

void RiffPage::resetToFirstPage()
{
    // gui.pageIndex is not written here, so the next refresh goes to whichever page it names.
    m_shown_page = 0;
    m_main.selectPage(0);
    showToggles(0);
}

void RiffPage::showToggles(int page)
{
    // Page 0, the piano roll, has no button of its own and passes null. The casts give the
    // branches one type, since the three buttons are of different classes.
    juce::Button* lit = page == 1 ? (juce::Button*) &m_instrument
                        : page == 2 ? (juce::Button*) &m_spatial
                        : page == 3 ? (juce::Button*) &m_control
                                    : nullptr;
    m_column.showLit(lit);
}

void RiffPage::updateFromParameter(int id, float value)
{
    if (!isVisible())
        return;
    // These ids concern both the button on this page and the sub-pages, so each update goes to
    // both.
    if ((id >= 32 && id <= 35) || (id >= 41 && id <= 72)) {
        m_spatial.updateFromParameter(id, value);
        m_main.updateFromParameter(id, value);
    } else if (id >= 552 && id <= 557) {
        // The whole range is passed on, but the button itself acts only on 552.
        m_control.updateFromParameter(id);
    } else if (id == kLoopLengthId) {
        // A value that is not finite is replaced by 0 so that it does not reach the slider.
        setSliderValueSilently(m_length, std::isfinite(value) ? (double) value : 0.0);
    } else if (id == kTempoId) {
        setSliderValueSilently(m_tempo, std::isfinite(value) ? (double) value : 0.0);
    } else if (id == kKeyId) {
        // Converting NaN or infinity to int is undefined in C++, so such values become key 0,
        // shown as "-".
        m_key.setButtonText(keyName(std::isfinite(value) ? (int) value : 0));
        // A new key transposes the riff's notes: the roll shows them anew, or
        // its next write-back would put back the notes of the old key.
        m_main.pianoRollPage().refresh();
    } else if (id == 692 || id == 693 || id == 717) {
        m_main.updateFromParameter(id, value);
    } else if (id == 714) {
        m_control.updateFromParameter(id);
        m_main.updateFromParameter(id, value);
    } else if (id == 685 || (id >= 500 && id <= 503) || (id >= 111 && id <= 114)) {
        m_instrument.refresh(); // the picture follows the current slot and its instrument
    }
}

// ------------------------------------------------------------------- actions

void RiffPage::switchToPage(int n)
{
    // Pressing the button of the page already on show goes back to the piano roll: with page 2
    // open, switchToPage(2) selects page 0.
    const int target = m_main.getCurrentTabIndex() == n ? 0 : n;
    m_main.selectPage(target);
    // Both records of the page have to change before the refresh below, which would otherwise see
    // a difference and select the old page again.
    m_shown_page = target;
    m_context.gui.pageIndex = target;
    showToggles(target);
    refresh();
}

void RiffPage::buttonClicked(juce::Button* b)
{
    if (b == &m_about) {
        showAbout();
        m_context.pageChanged();
        return;
    }
    // Each of the three sub-pages opens from either its picture button or its button in the
    // column.
    if (b == &m_instrument || b == m_tab_buttons[kConfigurationButton].get())
        switchToPage(1);
    else if (b == &m_spatial || b == m_tab_buttons[kSpatialisationButton].get())
        switchToPage(2);
    else if (b == &m_control || b == m_tab_buttons[kMidiControlButton].get())
        switchToPage(3);
    else if (b == &m_kit_button)
        m_kit.combo().showPopup();
    else if (b == m_file_buttons[kSave].get())
        saveRiff(false);
    else if (b == m_file_buttons[kSaveAs].get())
        saveRiff(true);
    else if (b == m_file_buttons[kNew].get())
        newRiff();
    else if (b == m_file_buttons[kDelete].get())
        deleteRiff();
    else if (b == m_file_buttons[kImport].get())
        importMidiFile();
    else if (b == m_file_buttons[kExport].get()) {
        exportMidiFile();
        refresh();
    } else if (b == &m_key)
        showKeyMenu();
    else
        return;
    // Reached only for a button handled above, as others return before it.
    m_context.pageChanged();
}

void RiffPage::sliderValueChanged(juce::Slider* s)
{
    // The sliders step by 1, so whole beats are sent: moving the tempo to 140 sends 687 with 140.
    if (s == &m_tempo)
        m_context.send(kTempoId, (float) m_tempo.getValue());
    else if (s == &m_length)
        m_context.send(kLoopLengthId, (float) m_length.getValue());
}

void RiffPage::showKeyMenu()
{
    // The colours are set on the look and feel, not on this menu. When the current one is not a
    // StreloLookAndFeel, they are left alone.
    if (StreloLookAndFeel* lf = currentStreloLookAndFeel()) {
        lf->setColour(StreloLookAndFeel::menuFillColourId, COLOUR_PALETTE[16]);
        lf->setColour(juce::PopupMenu::textColourId, juce::Colours::white);
    }
    StreloPopupMenu menu;
    for (int k = 0; k < 12; ++k) {
        StreloPopupMenu keys;
        // Each pitch class has three consecutive entries in KEY_NAMES, so the table needs at least
        // 36. Item ids are the index plus 1, because 0 means the menu was dismissed: k = 2 and i =
        // 1 give id 8 and read entry 7.
        for (int i = 0; i < 3; ++i)
            keys.addItem(3 * k + i + 1, KEY_NAMES[3 * k + i]);
        menu.addSubMenu(PITCH_CLASS_NAMES[k], keys);
    }
    // The page may be closed while the menu is open, so the callback tests this pointer before it
    // touches anything.
    juce::Component::SafePointer<RiffPage> page(this);
    menu.show([page](int v) {
        if (page == nullptr || v < 1 || v > (int) KEY_NAMES_COUNT)
            return; // dismissed: nothing changes
        const juce::String name = keyName(v);
        if (page->m_key.getButtonText() != name)
            page->m_key.setButtonText(name);
        page->m_context.send(kKeyId, (float) v);
    });
}

void RiffPage::reloadLists()
{
    m_kit.reloadPresetLists(true);
    for (int s = 0; s < 4; ++s)
        m_tracks.reloadPresetList(s);
    refresh();
}

void RiffPage::saveRiff(bool saveAs)
{
    RiffManager& riffs = m_context.sound.riffMode();
    if (riffs.displayedRiff() == nullptr) {
        reportMessage("Error", "There is no riff to save.");
        return;
    }
    RiffSaveFields fields;
    fields.riffName = riffs.getDisplayedRiffName();
    fields.riffStyle = riffs.getDisplayedRiffStyle();
    fields.kitName = riffs.getKitPresetName(riffs.getCurrentKitPresetId());
    // A slot of type -1 holds no instrument. The dialog is told which slots are filled, and the
    // callback skips the empty ones.
    std::array<bool, 4> present{};
    for (int s = 0; s < 4; ++s) {
        present[(size_t) s] = riffs.getInstrumentType(s) != -1;
        // Saving under a new name starts from the names of the slots' sound presets, while a plain
        // save starts from the names in the GUI state.
        fields.instrumentNames[(size_t) s] =
            saveAs ? riffs.getSlotSoundPresetName(s) : m_context.gui.slots[s].instrumentName;
    }
    // Kept by value so that the callback can tell whether another riff went on display while the
    // dialog was open. Without that check the answers would be applied to the wrong riff.
    const std::string shownId = riffs.getDisplayedRiffId();
    juce::Component::SafePointer<RiffPage> page(this);
    showRiffSaveDialog(this, fields, saveAs, present,
                       [page, saveAs, shownId](int result, const RiffSaveFields& answer) {
        // A result of -1 leaves everything as it was.
        if (page == nullptr || result == -1)
            return;
        RiffManager& mode = page->m_context.sound.riffMode();
        if (mode.getDisplayedRiffId() != shownId || mode.displayedRiff() == nullptr) {
            reportMessage("Error", "The riff was not saved: another riff is on display now.");
            return;
        }
        // The slots and the kit first, so the riff saved last holds their names and sounds.
        for (int s = 0; s < 4; ++s) {
            if (mode.getInstrumentType(s) == -1)
                continue;
            const std::string& name = answer.instrumentNames[(size_t) s];
            // A ticked slot overwrites its sound preset when the name is unchanged and makes a new
            // one otherwise, with "untitled" for an empty name. An unticked slot only takes the
            // name within the current kit: renaming "Bass" to "Deep Bass" without the tick saves
            // no sound preset.
            if (answer.saveAsInstrument[(size_t) s]) {
                if (name == mode.getSlotSoundPresetName(s))
                    mode.saveSoundPreset(s);
                else
                    mode.saveSoundPresetAs(s, name.empty() ? "untitled" : name);
            } else {
                mode.setSlotInstrumentName(mode.getCurrentKitPresetId(), s, name);
            }
        }
        // The kit follows the same rule: an unchanged name overwrites the preset, another name
        // saves a new one.
        if (answer.saveAsKit) {
            if (answer.kitName == mode.getKitPresetName(mode.getCurrentKitPresetId()))
                mode.saveKitPreset();
            else
                mode.saveKitPresetAs(answer.kitName.empty() ? "untitled" : answer.kitName);
        }
        if (saveAs)
            mode.saveRiffAs(answer.riffName.empty() ? "untitled" : answer.riffName,
                            answer.riffStyle.empty() ? "untitled" : answer.riffStyle);
        else
            mode.saveRiff(shownId);
        // The saves above may have added or renamed presets, so the kit and slot lists are read
        // again before the page is refreshed.
        page->reloadLists();
    });
}

void RiffPage::newRiff()
{
    RiffManager& riffs = m_context.sound.riffMode();
    // The new riff takes the style of the riff on display, or "untitled" when that style is empty.
    const std::string style = riffs.getDisplayedRiffStyle();
    // An empty id means that no riff was made. The page is refreshed in either case.
    if (riffs.newRiff("untitled", style.empty() ? "untitled" : style.c_str()).empty())
        reportMessage("Error", "A new riff could not be made.");
    m_main.refresh();
    refresh();
}

void RiffPage::deleteRiff()
{
    RiffManager& riffs = m_context.sound.riffMode();
    // The id is copied because the deletion changes which riff is on display.
    const std::string id = riffs.getDisplayedRiffId();
    if (id.empty())
        return;
    riffs.deleteRiff(id); // another riff goes on display first
    m_main.refresh();
    refresh();
}

void RiffPage::importMidiFile()
{
    juce::Component::SafePointer<RiffPage> page(this);
    GuiFileDialogs::runWithFileDialog(this, [page] {
        if (page == nullptr)
            return;
        FileDialogService* service = getFileDialogService();
        std::string path;
        if (service == nullptr) {
            reportMessage("Error", "No file dialog is available to choose a MIDI file.");
            return;
        }
        // A dialog that reports success with an empty path is treated as cancelled too.
        if (!service->chooseFileToOpen("Import Midi File", ".mid", kMidiFilter, &path) || path.empty())
            return; // cancelled
        RiffManager& riffs = page->m_context.sound.riffMode();
        const int32_t status = riffs.importRiff(path);
        // Only negative values are failures. The message names the file without its folder.
        if (status < 0) {
            const std::string name = std::filesystem::path(path).filename().string();
            reportMessage("Error", "\"" + name + "\" could not be imported: " + statusText(status) + ".");
            return;
        }
        page->m_main.refresh();
        page->refresh();
    });
}

void RiffPage::exportMidiFile()
{
    juce::Component::SafePointer<RiffPage> page(this);
    GuiFileDialogs::runWithFileDialog(this, [page] {
        if (page == nullptr)
            return;
        RiffManager& riffs = page->m_context.sound.riffMode();
        FileDialogService* service = getFileDialogService();
        std::string path;
        if (service == nullptr) {
            reportMessage("Error", "No file dialog is available to choose a MIDI file.");
            return;
        }
        if (!service->chooseFileToSave("Export Midi File", ".mid", kMidiFilter, &path) || path.empty())
            return; // cancelled
        // "riff" becomes "riff.mid", while "riff.midi" stays as it is. A name such as "my.song"
        // also stays, since ".song" counts as an extension.
        if (std::filesystem::path(path).extension().empty())
            path += ".mid";
        // The riff mode writes the file whole or leaves what was there.
        const int32_t status = riffs.exportRiff(path);
        // Whether a riff is on display is checked only after a failure, to choose between the two
        // messages.
        if (status < 0) {
            const std::string name = std::filesystem::path(path).filename().string();
            reportMessage("Error", riffs.displayedRiff() == nullptr
                                       ? std::string("There is no riff to export.")
                                       : "The riff could not be exported to \"" + name + "\": " + statusText(status) + ".");
        }
    });
}

void RiffPage::showAbout()
{
    showAboutDialog();
}

} // namespace OMVELA
