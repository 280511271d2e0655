/*
 * Joins the kit, harmonisation and track panels, the sub-page area and the preset menus into one
 * page and carries changes between them. Parameter changes come in by id and are handed to the
 * children concerned, while a refresh re-reads the state; both do nothing while the page is
 * hidden. The shown sub-page is held in m_shown_page and in the GUI state's pageIndex, which are
 * set together on a click and compared on a refresh. The preset menu and the save dialogs answer
 * through callbacks, which first check that the page still exists and reload the affected lists
 * after the work.
 */
#include "Juce/LivePage.h"

#include <algorithm>

#include "Juce/AboutWindows.h"
#include "Juce/ControlPage.h"

#include "Juce/StreloDialogs.h"
#include "Juce/StreloFileChooser.h"
#include "Juce/StreloLookAndFeel.h"
#include "Juce/StreloPictures.h"
#include "Juce/StreloPopupMenu.h"
#include "Sound/GuiState.h"
#include "Sound/SoundManager.h"

namespace OMVELA {

namespace {
// The type is passed on to StreloButton, and x and y give the button's top left corner on the
// page. The table below is indexed by Menu value, so its rows have to keep the order of that
// enumeration.
struct PresetButtonSpec {
    const char* name;
    int type;
    const char* tooltip;
    int x, y;
};
// In menu order: save, save as, new, delete, import, export.
constexpr PresetButtonSpec kPresetButtons[LivePage::kMenuCount] = {
    {"save", 25, "Save preset", 64, 359},     {"save as", 26, "Save preset as", 106, 359},
    {"new", 23, "New preset", 22, 359},       {"delete", 24, "Delete preset", 22, 394},
    {"import", 27, "Import preset", 59, 394}, {"export", 28, "Export preset", 106, 394},
};
// The buttons become children of the page in this order, but each is stored under its own Menu
// value.
constexpr int kCreationOrder[LivePage::kMenuCount] = {LivePage::kNew, LivePage::kSave, LivePage::kSaveAs,
                                                      LivePage::kDelete, LivePage::kImport, LivePage::kExport};

// A slot outside the kit becomes 0, not the nearest slot: 7 gives 0, not 3.
int clampedSlot(int slot)
{
    return slot < 0 || slot > 3 ? 0 : slot;
}
} // namespace

LivePage::LivePage(const EditorContext& context)
    : m_context(context), m_kit(context), m_harmonization(context), m_tracks(context), m_main(context),
      m_instrument("instrument settings", context.gui), m_spatial("spacialization", context),
      m_control("MIDI control", context.gui)
{
    addAndMakeVisible(m_kit);
    addAndMakeVisible(m_harmonization);
    addAndMakeVisible(m_tracks);
    addAndMakeVisible(m_main);
    m_column.create(*this, *this, 45);
    addAndMakeVisible(m_kit_button);
    m_kit_button.addListener(this);
    addAndMakeVisible(m_about_button);
    m_about_button.addListener(this);
    m_harmonization_button.setRadioGroupId(1);
    addAndMakeVisible(m_harmonization_button);
    m_harmonization_button.addListener(this);
    for (int menu : kCreationOrder) {
        const auto& spec = kPresetButtons[menu];
        auto button = std::make_unique<StreloButton>(spec.name, spec.type);
        button->setTooltip(spec.tooltip);
        button->addListener(this);
        addAndMakeVisible(*button);
        m_preset_buttons[(size_t) menu] = std::move(button);
    }
    m_preset_header = sharedPngResource("PRESET_148x19.png");
    m_file_header = sharedPngResource("FILE_148x19.png");
}

LivePage::~LivePage()
{
    m_kit_button.removeListener(this);
    m_harmonization_button.removeListener(this);
    m_column.removeListener(*this);
    for (auto& b : m_preset_buttons)
        b->removeListener(this);
}

void LivePage::resized()
{
    m_kit.setBounds(2, 24, 175, 30);
    m_harmonization.setBounds(2, 38, 175, 60);
    m_tracks.setBounds(2, 106, 175, 176);
    m_main.setBounds(174, 0, 544, 430);
    m_column.layOut(getWidth());
    m_kit_button.setBounds(m_kit_button.frameSize().withPosition(2, 0));
    m_harmonization_button.setBounds(m_harmonization_button.frameSize().withPosition(2, 45));
    for (int menu = 0; menu < kMenuCount; ++menu) {
        auto& b = *m_preset_buttons[(size_t) menu];
        b.setBounds(b.frameSize().withPosition(kPresetButtons[menu].x, kPresetButtons[menu].y));
    }
    refresh();
}

void LivePage::paint(juce::Graphics& g)
{
    if (m_preset_header.isValid())
        g.drawImageAt(m_preset_header, 2, 90);
    if (m_file_header.isValid())
        g.drawImageAt(m_file_header, 2, 327);
}

void LivePage::refresh()
{
    if (!isVisible())
        return;
    m_kit.refresh();
    m_harmonization.refresh();
    m_tracks.refresh();
    m_instrument.refresh();
    // The index in the GUI state can differ from the shown page when it was set elsewhere. One
    // that names no sub-page is ignored and the shown page stays. The switch is made before m_main
    // is refreshed at the end.
    const int page = m_context.gui.pageIndex;
    if (page != m_shown_page && page >= 0 && page < subPageCount()) {
        m_shown_page = page;
        m_main.selectPage(page);
        showToggles(page);
        m_context.pageChanged(); // a restored page brings its background
    }
    m_main.refresh();
}

void LivePage::showToggles(int page)
{
    // The big button of the shown sub-page is lit; on the main page, and on
    // the pages no button stands for, none is.
    juce::Button* lit = page == 1 ? (juce::Button*) &m_instrument
                        : page == 2 ? (juce::Button*) &m_spatial
                        : page == 4 ? (juce::Button*) &m_control
                                    : nullptr;
    m_column.showLit(lit);
}

void LivePage::resetToFirstPage()
{
    // The two page numbers are reset together: with pageIndex left as it was, the next refresh
    // would switch back to the old sub-page.
    m_shown_page = 0;
    m_context.gui.pageIndex = 0;
    m_main.selectPage(0);
    showToggles(0);
}

namespace {

// One function object for the whole program, created on first use, so every LivePage shares it.
LivePage::KeyDown& tabKeySeam()
{
    static LivePage::KeyDown seam;
    return seam;
}

bool tabKeyDown()
{
    // A function that has been set replaces the keyboard; setting an empty one brings the real Tab
    // key back.
    if (tabKeySeam())
        return tabKeySeam()();
    return juce::KeyPress::isKeyCurrentlyDown(juce::KeyPress::tabKey);
}

} // namespace

void LivePage::setTabKeySeam(KeyDown isTabDown)
{
    tabKeySeam() = std::move(isTabDown);
}

void LivePage::subPageButtonClicked(SubPageButton button)
{
    // Holding Tab during the click picks another sub-page, 6 for the instrument button and 7 for
    // the spatial one. This is ruled out in the standalone program and for the MIDI control
    // button.
    const bool calibration = !m_context.standalone && button != kMidiControlButton && tabKeyDown();
    int own = 4;
    if (button == kConfigurationButton)
        own = calibration ? 6 : 1;
    else if (button == kSpatialisationButton)
        own = calibration ? 7 : 2;
    // A button closes only its normal page, with or without Tab. On page 1 the instrument button
    // leads to 0; on page 6 a plain click leads to 1, and a click with Tab stays on 6.
    const int base = button == kConfigurationButton ? 1 : button == kSpatialisationButton ? 2 : 4;
    const int target = m_shown_page == base ? 0 : own;
    if (target == 4) // the MIDI control page opens on the current slot
        m_main.controlPage().setInstrument(m_context.gui.currentSlot);
    // Both numbers are set before the refresh below, which then finds no difference and does not
    // select the page a second time.
    m_shown_page = target;
    m_context.gui.pageIndex = target;
    m_main.selectPage(target);
    showToggles(target);
    refresh();
    repaint();
    m_context.pageChanged();
}

// Passes a changed id to the children it concerns; an id in none of the ranges, such as 37 or 628,
// is ignored. Nothing is stored while the page is hidden, so it needs a refresh once it is visible
// again.
void LivePage::updateFromParameter(int id, float value)
{
    if (!isVisible())
        return;
    if ((id >= 0 && id <= 31) || id == 36 || (id >= 172 && id <= 499) || (id >= 504 && id <= 510)
        || (id >= 512 && id <= 551) || id == 558 || id == 618 || id == 620 || id == 626
        || (id >= 632 && id <= 648) || id == 685) {
        // Ids 424..427 lie inside 172..499 and are held back here, so they have no effect on this
        // page.
        if (!(id >= 424 && id <= 427))
            m_main.updateFromParameter(id, value);
        if (id == 685)
            m_instrument.refresh();
    } else if ((id >= 32 && id <= 35) || (id >= 41 && id <= 72)) {
        m_spatial.updateFromParameter(id, value);
        m_main.updateFromParameter(id, value);
    } else if (id >= 111 && id <= 114) {
        m_main.updateFromParameter(id, value);
        m_instrument.refresh();
    } else if (id >= 500 && id <= 503) {
        // Ids 500..503 stand for slots 0..3, so 502 goes to track row 2. The instrument code shows
        // in several children, and each has to be told.
        m_main.updateFromParameter(id, value);
        if (m_tracks.isVisible())
            m_tracks.row(id - 500).updateFromParameter(id, value);
        m_control.repaint(); // the slot's code above its light
        m_instrument.refresh();
        m_spatial.repaint(); // the markers' colours and labels
    } else if (id >= 552 && id <= 557) {
        m_control.updateFromParameter(id, value);
        m_main.updateFromParameter(id, value);
    }
}

void LivePage::buttonClicked(juce::Button* b)
{
    if (b == &m_about_button) {
        showAbout();
        return;
    }
    if (b == &m_kit_button) {
        m_kit.combo().showPopup();
        return;
    }
    if (b == &m_harmonization_button) {
        showHarmonizationList();
        return;
    }
    // Each of the three sub-pages can be opened from a large button or from its twin in
    // m_tab_buttons, and both take the same path.
    if (b == &m_instrument || b == m_tab_buttons[kConfigurationButton].get()) {
        subPageButtonClicked(kConfigurationButton);
        return;
    }
    if (b == &m_spatial || b == m_tab_buttons[kSpatialisationButton].get()) {
        subPageButtonClicked(kSpatialisationButton);
        return;
    }
    if (b == &m_control || b == m_tab_buttons[kMidiControlButton].get()) {
        subPageButtonClicked(kMidiControlButton);
        return;
    }
    for (int menu = 0; menu < kMenuCount; ++menu)
        if (b == m_preset_buttons[(size_t) menu].get())
            showMenu((Menu) menu);
}

void LivePage::showAbout()
{
    showAboutDialog();
}

void LivePage::showHarmonizationList()
{
    // With a single sound there is nothing to harmonise (the chooser is off).
    if (m_context.gui.occupiedSlots <= 1 || !m_harmonization.combo().isEnabled())
        return;
    // The ids are read again just before the popup opens, so presets added since the last reading
    // can appear in it.
    m_harmonization.reloadPresetIds();
    m_harmonization.combo().showPopup();
}

void LivePage::showMenu(Menu menu)
{
    // A second click on the same button does nothing while its menu is open. The callback clears
    // the mark before it looks at the choice, so closing the menu without choosing frees the
    // button too.
    if (m_menu_shown[(size_t) menu])
        return;
    // Taken when the menu opens and carried along to the answer, even if the current slot changes
    // in the meantime.
    const int slot = clampedSlot(m_context.gui.currentSlot);
    if (StreloLookAndFeel* lf = currentStreloLookAndFeel()) {
        // The menu window stays see-through; its fill is the page's dark grey.
        lf->setColour(StreloLookAndFeel::menuFillColourId, juce::Colour(0xff333333));
        lf->setColour(juce::PopupMenu::textColourId, juce::Colours::white);
    }
    // With exactly one occupied slot only the instrument entry is offered as available; an empty
    // kit still offers all three.
    const bool several = m_context.gui.occupiedSlots != 1;
    StreloPopupMenu popup;
    popup.addItem(kKit, "kit", several);
    popup.addItem(kInstrument, "instrument");
    popup.addItem(kHarmonization, "harmonisation", several);
    m_menu_shown[(size_t) menu] = true;
    juce::Component::SafePointer<LivePage> page(this);
    popup.show([page, menu, slot](int choice) {
        if (page == nullptr)
            return;
        page->m_menu_shown[(size_t) menu] = false;
        page->runMenuChoice(menu, choice, slot);
    });
}

// Saving, importing and exporting return from inside the switch, because they reload their own
// lists once a dialog has been answered or have nothing to reload. New and delete act at once and
// go on to the shared reloads at the end.
void LivePage::runMenuChoice(Menu menu, int choice, int slot)
{
    if (choice == kNone)
        return;
    LiveManager& live = m_context.sound.liveMode();
    const int c = clampedSlot(slot);
    switch (menu) {
    case kSave:
    case kSaveAs:
        if (choice == kKit)
            saveKit(menu == kSaveAs);
        else if (choice == kInstrument)
            saveInstrument(menu == kSaveAs, c);
        else
            saveHarmonization(menu == kSaveAs);
        return;
    case kNew:
        if (choice == kKit)
            m_kit.newKitPreset();
        else if (choice == kInstrument)
            live.newSoundPresetForSlot(c, live.getInstrumentType(c));
        else
            live.newHarmonizationPreset();
        break;
    case kDelete:
        if (choice == kKit)
            live.deleteCurrentKitPreset();
        else if (choice == kInstrument)
            live.deleteCurrentSoundPreset();
        else
            live.deleteCurrentHarmonizationPreset();
        break;
    case kImport:
        // The lists are read anew once the chosen file is in.
        GuiFileDialogs::runWithFileDialog(this, [this, choice, c] {
            LiveManager& mode = m_context.sound.liveMode();
            if (choice == kKit)
                mode.importKitFile();
            else if (choice == kInstrument)
                mode.importSoundFile(c);
            else
                mode.importHarmonizationFile();
            if (choice == kInstrument)
                m_tracks.reloadPresetList(c);
            if (choice == kHarmonization)
                reloadHarmonizationList();
            m_kit.reloadPresetLists(true);
        });
        return;
    case kExport:
        GuiFileDialogs::runWithFileDialog(this, [this, choice, c] {
            LiveManager& mode = m_context.sound.liveMode();
            if (choice == kKit)
                mode.exportKitFile();
            else if (choice == kInstrument)
                mode.exportSoundFile(c);
            else
                mode.exportHarmonizationFile();
        });
        return; // nothing to list anew
    case kMenuCount: return;
    }
    // Only the track row of slot c is reloaded. The kit list is forced, because deleting one
    // preset and adding another, or changing a name, can leave its counts equal.
    if (choice == kInstrument)
        m_tracks.reloadPresetList(c);
    if (choice == kHarmonization)
        reloadHarmonizationList();
    m_kit.reloadPresetLists(true);
}

void LivePage::reloadHarmonizationList()
{
    m_harmonization.reloadPresetIds();
    m_harmonization.updatePresetList(); // also when only a name changed
    m_harmonization.refresh();
}

// Collects the present names for the dialog and does the saving in its callback. The harmonisation
// and the sounds come first and the kit last, when their names are settled.
void LivePage::saveKit(bool saveAs)
{
    LiveManager& live = m_context.sound.liveMode();
    const std::string kitId = live.getCurrentKitPresetId();
    KitSaveFields fields;
    fields.kitName = live.getKitPresetName(kitId);
    fields.harmonizationName = live.getHarmonizationPresetName(live.getCurrentHarmonizationPresetId());
    std::array<bool, 4> occupied{};
    for (int s = 0; s < 4; ++s) {
        // Type -1 marks an empty slot; the callback skips such slots as well.
        occupied[(size_t) s] = live.getInstrumentType(s) != -1;
        fields.instrumentNames[(size_t) s] = live.getKitSlotInstrumentName(kitId, s);
    }
    juce::Component::SafePointer<LivePage> page(this);
    showSaveKitDialog(this, fields, saveAs, occupied, [page, saveAs](int result, const KitSaveFields& answer) {
        // A result of -1 leaves everything as it was, since nothing has been saved before this
        // point.
        if (page == nullptr || result == -1)
            return;
        LiveManager& mode = page->m_context.sound.liveMode();
        if (answer.harmonizationFlag != 0) {
            const std::string current = mode.getHarmonizationPresetName(mode.getCurrentHarmonizationPresetId());
            // An unchanged name saves over the current preset, a different one makes the save go
            // under that name.
            if (answer.harmonizationName == current)
                mode.saveHarmonizationPreset();
            else
                mode.saveHarmonizationPresetAs(answer.harmonizationName);
        }
        for (int s = 0; s < 4; ++s) {
            if (mode.getInstrumentType(s) == -1)
                continue;
            const std::string& name = answer.instrumentNames[(size_t) s];
            // The dialog was filled with the slot's name in the kit, but the comparison is with
            // the name of the sound preset itself. A flagged slot named Lead that holds the sound
            // Bright is therefore saved as Lead. Without the flag no sound is saved and only the
            // slot's name is set.
            if (answer.instrumentFlags[(size_t) s] != 0) {
                if (name == mode.getSlotSoundPresetName(s))
                    mode.saveSoundPreset(s);
                else
                    mode.saveSoundPresetAs(s, name);
            } else {
                mode.setSlotInstrumentName(name, s);
            }
        }
        if (saveAs)
            mode.saveKitPresetAs(answer.kitName);
        else
            mode.saveKitPreset();
        page->m_kit.reloadPresetLists(true);
        // All four rows are reloaded, since each occupied slot may have stored a sound.
        for (int s = 0; s < 4; ++s)
            page->m_tracks.reloadPresetList(s);
        if (answer.harmonizationFlag != 0)
            page->reloadHarmonizationList();
    });
}

// A plain save of a named sound happens at once. An untitled one gets the same dialog as save as,
// so that it can be given a name.
void LivePage::saveInstrument(bool saveAs, int slot)
{
    LiveManager& live = m_context.sound.liveMode();
    const std::string name = live.getSlotSoundPresetName(slot);
    juce::Component::SafePointer<LivePage> page(this);
    // Both ways end here. The dialog's callback holds a copy, so the page is checked again through
    // the guarded pointer and not through this.
    const auto finish = [page, slot] {
        if (page == nullptr)
            return;
        page->m_tracks.reloadPresetList(slot);
        page->m_kit.reloadPresetLists(true);
    };
    if (!saveAs && name != "untitled") {
        live.saveSoundPreset(slot);
        finish();
        return;
    }
    showSaveAsDialog(this, "Instrument", name, [page, slot, finish](int result, const std::string& typed) {
        if (page == nullptr || result == -1)
            return;
        // An empty answer is stored as untitled, the name that makes a later plain save ask again.
        page->m_context.sound.liveMode().saveSoundPresetAs(slot, typed.empty() ? "untitled" : typed);
        finish();
    });
}

void LivePage::saveHarmonization(bool saveAs)
{
    LiveManager& live = m_context.sound.liveMode();
    const std::string name = live.getHarmonizationPresetName(live.getCurrentHarmonizationPresetId());
    // The same rule as for an instrument: only a named preset is saved without asking.
    if (!saveAs && name != "untitled") {
        live.saveHarmonizationPreset();
        // The kit chooser lists sounds and kits only, so it needs no reload after a harmonisation
        // is saved.
        reloadHarmonizationList();
        return;
    }
    juce::Component::SafePointer<LivePage> page(this);
    showSaveAsDialog(this, "Harmonization", name, [page](int result, const std::string& typed) {
        if (page == nullptr || result == -1)
            return;
        page->m_context.sound.liveMode().saveHarmonizationPresetAs(typed.empty() ? "untitled" : typed);
        page->reloadHarmonizationList();
    });
}

} // namespace OMVELA
