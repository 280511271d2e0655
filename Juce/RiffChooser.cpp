/*
 * Fills and draws two linked lists: choosing a style refills the riff list, and choosing a riff
 * stops playback, puts that riff on display and starts it again if it was running. Both lists work
 * from copies of what the riff mode reports, and refresh brings these up to date while the list is
 * visible. Selections made by the code are fenced by m_quiet and m_selecting, so the selection
 * callbacks act only on the user's choices. The style list settles its own row before it refreshes
 * the riff list, which depends on that style.
 */
#include "Juce/RiffChooser.h"

#include <algorithm>

#include "Juce/StreloFonts.h"
#include "Juce/StreloPageComp.h"
#include "Juce/StreloPictures.h"
#include "Sound/GuiListener.h"
#include "Sound/GuiState.h"
#include "Sound/SoundManager.h"

namespace OMVELA {

namespace {

const juce::Colour kSelectedFill(0xffb2b2b2);
const juce::Colour kSelectedText(0xff333333);
const juce::Colour kText(0xffdadada);
// The order matches the indices bulletOfCode returns.
const char* const kBulletPictures[3] = {"puces_21x21_orange.png", "puces_21x21_rouge.png", "puces_21x21_bleu.png"};

// The bullet strip of a slot code ("TP", "SX", "TB"); -1 for the others.
int bulletOfCode(const std::string& code)
{
    if (code == "TP")
        return 0;
    if (code == "SX")
        return 1;
    if (code == "TB")
        return 2;
    return -1;
}

juce::String text(const std::string& utf8)
{
    // The bytes are decoded as UTF-8 explicitly, so accented letters in names survive the change
    // of string type.
    return juce::String::fromUTF8(utf8.c_str(), (int) utf8.size());
}

} // namespace

juce::Colour paintChooserRow(juce::Graphics& g, const juce::String& name, int width, int height, bool selected,
                             int fillWidth)
{
    juce::Colour textColour = kText;
    if (selected) {
        g.setColour(kSelectedFill);
        // The radius is half the pill's height, so the ends are fully round: a row 24 high gets a
        // pill 18 high with radius 9.
        g.fillRoundedRectangle(5.0f, 3.0f, (float) fillWidth, (float) (height - 6), (float) ((height - 6) / 2));
        textColour = kSelectedText;
    }
    g.setColour(textColour);
    g.setFont(StreloFonts::regular(13.0f));
    g.drawText(name, 18, 0, width, height, juce::Justification::centredLeft, true);
    return textColour;
}

// ------------------------------------------------------------------ riffs

RiffChooser::RiffChooser(const EditorContext& context) : StreloListBox("d+d source"), m_context(context)
{
    setModel(this);
    setMultipleSelectionEnabled(false);
    for (size_t i = 0; i < m_bullets.size(); ++i)
        m_bullets[i] = sharedPngResource(kBulletPictures[i]);
}

RiffChooser::~RiffChooser()
{
    // The base list box is destroyed after this class, so it must let go of the model pointer
    // while the object is still whole.
    setModel(nullptr);
}

void RiffChooser::setStyle(const std::string& style)
{
    // m_style starts out empty, so without m_style_set a first call with an empty style would pass
    // for a repeat and list nothing.
    if (m_style_set && style == m_style)
        return;
    m_style = style;
    m_style_set = true;
    rebuildList();
}

void RiffChooser::rebuildList()
{
    RiffManager& riffs = m_context.sound.riffMode();
    m_chosen = riffs.getDisplayedRiffId();
    m_displayed_name = riffs.getDisplayedRiffName();
    m_ids = riffs.getRiffsOfStyle(m_style);
    m_names.clear();
    for (const auto& id : m_ids)
        m_names.push_back(riffs.getRiffPresetName(id));
    // Selecting the riff on display must not act on it (a playing riff would stop).
    m_quiet = true;
    // The list has to learn the new row count before selectRow, which ignores rows beyond the
    // count it knows.
    updateContent();
    deselectAllRows();
    // Both id and name must match. When the riff on display belongs to another style, no row
    // matches and the list stays without a selection.
    for (size_t i = 0; i < m_ids.size(); ++i)
        if (m_ids[i] == m_chosen && m_names[i] == m_displayed_name) {
            selectRow((int) i);
            break;
        }
    m_quiet = false;
    repaint();
}

void RiffChooser::refresh()
{
    if (!isShownWithParents(*this) || !m_style_set)
        return;
    RiffManager& riffs = m_context.sound.riffMode();
    const auto ids = riffs.getRiffsOfStyle(m_style);
    bool current = ids == m_ids && m_chosen == riffs.getDisplayedRiffId()
                   && m_displayed_name == riffs.getDisplayedRiffName();
    // m_names can be indexed by i here because the loop runs only when ids equals m_ids, and
    // m_names has one entry for each of those.
    for (size_t i = 0; current && i < ids.size(); ++i)
        current = m_names[i] == riffs.getRiffPresetName(ids[i]);
    if (!current)
        rebuildList();
}

void RiffChooser::paintListBoxItem(int row, juce::Graphics& g, int width, int height, bool selected)
{
    // JUCE also asks for the blank rows below the last one, so row can lie past the end of m_ids.
    if (row < 0 || row >= (int) m_ids.size())
        return;
    const juce::Graphics::ScopedSaveState save(g);
    const juce::Colour colour = paintChooserRow(g, text(m_names[(size_t) row]), width, height, selected, 233);
    RiffManager& riffs = m_context.sound.riffMode();
    const std::string& id = m_ids[(size_t) row];
    for (int k = 0; k < 4; ++k) {
        // The four slot columns fill the right part of the row, a tenth of the width each. At
        // width 300, xk is 180, 210, 240 and 270, so the dividers stand at 131, 161, 191 and 221.
        const int xk = width * (6 + k) / 10;
        g.setColour(colour);
        g.drawLine((float) (xk - 49), 0.0f, (float) (xk - 49), (float) height);
        const std::string code = riffs.getRiffSlotInstrumentCode(id, k);
        const int bullet = bulletOfCode(code);
        if (bullet >= 0 && m_bullets[(size_t) bullet].isValid()) {
            const juce::Image& strip = m_bullets[(size_t) bullet];
            // A strip holds four frames stacked vertically, and slot k takes frame 3 - k: slot 0
            // the lowest, slot 3 the topmost.
            const int frameHeight = strip.getHeight() / 4;
            const int frame = 3 - k;
            g.drawImage(strip, xk - strip.getWidth() / 2 - 46, 4, strip.getWidth(), frameHeight, 0,
                        frame * frameHeight, strip.getWidth(), frameHeight);
        }
        g.setColour(colour);
        g.drawText(text(code), xk - 48, 0, width / 10, height, juce::Justification::centred, true);
    }
}

void RiffChooser::selectedRowsChanged(int row)
{
    if (m_quiet || row < 0 || row >= (int) m_ids.size())
        return;
    RiffManager& riffs = m_context.sound.riffMode();
    // This must be read before stopRiff, or the wish to keep playing would be lost.
    const bool wasPlaying = riffs.isRiffPlaying();
    riffs.stopRiff();
    if (m_ids[(size_t) row] == m_chosen)
        return; // the riff chosen again stays stopped
    m_chosen = m_ids[(size_t) row];
    if (GuiListener* listener = m_context.sound.listener())
        listener->stateReloaded();
    m_displayed_name = m_names[(size_t) row];
    riffs.displayRiff(m_chosen, m_play);
    m_context.send(685, 0.0f);
    // Playback starts again for a riff that replaces a running one, or for a double-click, which
    // sets m_play.
    if (wasPlaying || m_play)
        riffs.playRiff();
    m_play = false;
}

void RiffChooser::listBoxItemDoubleClicked(int row, const juce::MouseEvent&)
{
    // The first click of the pair has usually made this row the chosen one already. Clearing
    // m_chosen gets past the early return for a riff chosen again, so the riff is displayed and
    // started.
    m_play = true;
    m_chosen.clear();
    selectedRowsChanged(row);
    // Cleared here as well, because selectedRowsChanged can return early and leave it set for the
    // next single click.
    m_play = false;
}

juce::var RiffChooser::getDragSourceDescription(const juce::SparseSet<int>&)
{
    // The selected row set is ignored. The text is the id that itemDropped turns back into a
    // std::string.
    return juce::var(text(m_chosen));
}

// ------------------------------------------------------------------ styles

RiffStyleChooser::RiffStyleChooser(const EditorContext& context, RiffChooser& riffs)
    : juce::ListBox("d+d source", nullptr), m_context(context), m_riffs(riffs)
{
    setModel(this);
    setMultipleSelectionEnabled(false);
}

RiffStyleChooser::~RiffStyleChooser()
{
    setModel(nullptr);
}

void RiffStyleChooser::buildStyleList()
{
    RiffManager& riffs = m_context.sound.riffMode();
    m_styles = riffs.getRiffStyles();
    std::sort(m_styles.begin(), m_styles.end()); // byte order
    // std::unique removes only neighbouring duplicates, so the sort has to come first. The counts
    // are then taken from the shortened list, which keeps both vectors parallel.
    m_styles.erase(std::unique(m_styles.begin(), m_styles.end()), m_styles.end());
    m_counts.clear();
    for (const auto& style : m_styles)
        m_counts.push_back((int) riffs.getRiffsOfStyle(style).size());
}

void RiffStyleChooser::setSelectedStyle(const std::string& style)
{
    buildStyleList();
    updateContent();
    const auto at = std::find(m_styles.begin(), m_styles.end(), style);
    // With the styles "Funk" and "Jazz", asking for "Rock" gives row 0 and selects "Funk". With no
    // styles at all the row is -1 and the requested name is kept.
    const int row = at != m_styles.end() ? (int) (at - m_styles.begin()) : (m_styles.empty() ? -1 : 0);
    m_selected = row >= 0 ? m_styles[(size_t) row] : style;
    // selectRow calls selectedRowsChanged, which without this flag would report a page change on
    // each refresh that moves the selection.
    m_selecting = true;
    if (row >= 0)
        selectRow(row);
    else
        deselectAllRows();
    m_selecting = false;
    m_riffs.setStyle(m_selected);
    repaint();
}

void RiffStyleChooser::selectDisplayedRiffStyle()
{
    RiffManager& riffs = m_context.sound.riffMode();
    m_seen_riff = riffs.getDisplayedRiffId();
    setSelectedStyle(riffs.getDisplayedRiffStyle());
}

void RiffStyleChooser::refresh()
{
    if (!isShownWithParents(*this))
        return;
    RiffManager& riffs = m_context.sound.riffMode();
    // A user who browses another style leaves the displayed riff as it is, so m_seen_riff still
    // matches and the browsed style stays. Once another riff goes on display, its style takes
    // over.
    if (riffs.getDisplayedRiffId() != m_seen_riff)
        selectDisplayedRiffStyle();
    else
        setSelectedStyle(m_selected); // counts and styles anew; a style gone falls back to the first
    if (getModel() != this)
        setModel(this);
    m_riffs.refresh();
}

void RiffStyleChooser::paintListBoxItem(int row, juce::Graphics& g, int width, int height, bool selected)
{
    if (row < 0 || row >= (int) m_styles.size())
        return;
    const juce::Graphics::ScopedSaveState save(g);
    const juce::Colour colour =
        paintChooserRow(g, text(m_styles[(size_t) row]), width, height, selected, 162);
    g.setColour(colour);
    g.drawLine((float) (width - 52), 0.0f, (float) (width - 52), (float) height);
    g.drawText(juce::String(m_counts[(size_t) row]), width - 48, 0, width / 10, height, juce::Justification::centred,
               true);
    if (row == m_drag_row) { // a riff dragged over the row would take this style
        g.setColour(juce::Colour(0xffe1fa61));
        // The outline runs from x 4.5 to 167.5, half a pixel outside the 162 wide pill that starts
        // at x 5.
        g.drawRoundedRectangle(4.5f, 2.5f, 163.0f, (float) (height - 5), (float) ((height - 6) / 2), 1.0f);
    }
}

void RiffStyleChooser::selectedRowsChanged(int row)
{
    if (m_selecting || row < 0 || row >= (int) m_styles.size())
        return;
    m_selected = m_styles[(size_t) row];
    m_riffs.setStyle(m_selected);
    m_riffs.updateContent();
    m_context.pageChanged();
}

int RiffStyleChooser::styleRowAt(int x, int y) const
{
    if (x < 0 || x >= getWidth())
        return -1;
    const int row = getRowContainingPosition(x, y);
    return row >= 0 && row < (int) m_styles.size() ? row : -1;
}

void RiffStyleChooser::showDragRow(int row)
{
    // Drag moves arrive with each pointer motion, so the list repaints only when the row changes.
    if (row != m_drag_row) {
        m_drag_row = row;
        repaint();
    }
}

void RiffStyleChooser::itemDragEnter(const SourceDetails& details)
{
    showDragRow(styleRowAt(details.localPosition.x, details.localPosition.y));
    repaint();
}

void RiffStyleChooser::itemDragMove(const SourceDetails& details)
{
    showDragRow(styleRowAt(details.localPosition.x, details.localPosition.y));
}

void RiffStyleChooser::itemDragExit(const SourceDetails&)
{
    showDragRow(-1);
    repaint();
}

void RiffStyleChooser::itemDropped(const SourceDetails& details)
{
    const int row = styleRowAt(details.localPosition.x, details.localPosition.y);
    // JUCE ends a drop without calling itemDragExit, so the highlight has to be cleared here,
    // before the early return below.
    showDragRow(-1);
    repaint();
    const std::string id = details.description.toString().toStdString();
    RiffManager& riffs = m_context.sound.riffMode();
    // A riff deleted meanwhile, or a description that names none, changes nothing.
    if (row < 0 || !riffs.hasRiffPreset(id))
        return;
    // The lists are not rebuilt here. The next refresh counts the styles again and reloads the
    // riffs of the listed style.
    riffs.setRiffAttribute(id, "type", m_styles[(size_t) row]);
}

} // namespace OMVELA
