/*
 * Shows the MIDI connections of one kit slot and controller kind as a table with an editor in each
 * cell but the number. Rows are read from the GUI state's mapper tables, never stored here;
 * refresh() takes over the row count and selection and has the list box bind its editors to rows
 * again. An edit travels the other way: the editor calls cellEdited(), which sends the row as the
 * selection, and then sends the new value. That order matters because the value messages carry no
 * row number. While the table itself moves the selection, m_showing keeps it from being sent back.
 */
#include "Juce/TableConnectionsComponent.h"

#include <algorithm>
#include <cmath>

#include "Juce/StreloColours.h"
#include "Juce/StreloFonts.h"
#include "Sound/ModeManagers/Live/LiveMidiManager.h"
#include "Sound/ParameterIds.h"
#include "utils/NameTables.h"

namespace OMVELA {

namespace {

const juce::Colour kListBackground(0xff898989);

struct ColumnSpec {
    int id;
    const char* name;
    int width;
};
// The widths add up to 491 pixels.
constexpr ColumnSpec kColumns[] = {
    {TableConnectionsComponent::kIdColumn, "Id", 49},
    {TableConnectionsComponent::kSourceColumn, "Source", 145},
    {TableConnectionsComponent::kDestinationColumn, "Destination", 145},
    {TableConnectionsComponent::kCurveColumn, "Curve", 75},
    {TableConnectionsComponent::kAmountColumn, "Amount", 77},
};

// Destinations are 4 x kind (item id = destination + 1); kind 7 is the
// saxophone's growl and every other instrument's mute position.
const char* const kDestinations[9] = {"ATTACK",  "PRESSURE",      "PITCH",         "TIMBRE", "NOISE",
                                      "VIBRATO", "VIBRATO FREQ.", "MUTE POSITION", "VOLUME"};
// The instrument code that turns destination kind 7 into "GROWL".
constexpr int kSaxophone = 1;

} // namespace

// The list is built once, on the first call, and shared by all source cells. Each item's number
// serves both as combo box id and as the source value sent. The three sources numbered 130 to 132
// lie above the MIDI controller range of 0..127, so they cannot clash with a controller.
const std::vector<ConnectionSourceItem>& connectionSourceItems()
{
    static const std::vector<ConnectionSourceItem> items = [] {
        std::vector<ConnectionSourceItem> list = {{132, "VELOCITY"},
                                                  {131, "AFTERTOUCH"},
                                                  {130, "PITCH BEND"},
                                                  {1, "MODULATION WH."},
                                                  {2, "BREATH CNTRL."}};
        for (size_t i = 0; i < CC_NAMES_MAPPABLE_COUNT; ++i)
            list.push_back({MAPPABLE_CC_NUMBERS[i], CC_NAMES_MAPPABLE[i]});
        return list;
    }();
    return items;
}

// ------------------------------------------------------------------ table

TableConnectionsComponent::TableConnectionsComponent(const EditorContext& context)
    : m_context(context), m_table("demo table", this)
{
    addAndMakeVisible(m_table);
    m_table.setColour(juce::ListBox::outlineColourId, juce::Colours::grey);
    m_table.setOutlineThickness(1);
    auto& header = m_table.getHeader();
    // Each column may be resized between 20 and 400 pixels.
    for (const auto& c : kColumns)
        header.addColumn(c.name, c.id, c.width, 20, 400, juce::TableHeaderComponent::defaultFlags);
    // No column titles: the rows start at the top.
    m_table.setHeaderHeight(0);
    // The scroll bars have no arrow buttons: the look-and-feel gives them no size.
    m_table.setColour(juce::ListBox::backgroundColourId, kListBackground);
    // The row count is read here as well because refresh() does nothing while the component is
    // hidden. Clamping it to kMaxConnections keeps later row lookups inside the connection array.
    const GuiMapperTable& t = shownTable();
    m_row_count = std::clamp((int) t.count, 0, GuiMapperTable::kMaxConnections);
}

TableConnectionsComponent::~TableConnectionsComponent()
{
    // The list box deletes the cell editors before the model goes.
    m_table.setModel(nullptr);
}

void TableConnectionsComponent::resized()
{
    m_table.setBounds(getLocalBounds().reduced(8));
}

// Returns a reference into the GUI state, looked up from the current slot and kind, so callers see
// the present contents and should not keep it across a change of either.
const GuiMapperTable& TableConnectionsComponent::shownTable() const
{
    return m_context.gui.mappers[LiveMidiManager::mapperIndex(m_shown_slot, m_shown_kind)];
}

int TableConnectionsComponent::shownInstrumentType() const
{
    return m_context.gui.slots[m_shown_slot].instrumentType;
}

void TableConnectionsComponent::setInstrument(int slot)
{
    // Slots outside 0..3 would index past the four kit slots and are ignored, as is the slot
    // already shown.
    if (slot < 0 || slot > 3 || slot == m_shown_slot)
        return;
    m_shown_slot = slot;
    refresh();
}

// Only stores the kind, ignoring one out of range; the rows change at the next refresh().
void TableConnectionsComponent::setShownControllerKind(int kind)
{
    if (kind >= 0 && kind < LiveMidiManager::kKindCount)
        m_shown_kind = kind;
}

void TableConnectionsComponent::refresh()
{
    // A hidden table is not updated, so it needs another refresh() once it becomes visible.
    if (!isVisible())
        return;
    const GuiMapperTable& t = shownTable();
    m_row_count = std::clamp((int) t.count, 0, GuiMapperTable::kMaxConnections);
    // A selection outside the rows becomes -1, none: with 3 rows, 0 to 2 are kept and 3 is not.
    m_selected_row = t.selected >= 0 && t.selected < m_row_count ? (int) t.selected : -1;
    // Both the content update and the selection below can call selectedRowsChanged(); the flag
    // stops that from sending the mirrored selection back as if the user had made it.
    m_showing = true;
    // This has to come before showSelection(): the list box ignores a row beyond the count it
    // knows, so a newly added connection could not be selected.
    m_table.updateContent();
    showSelection();
    m_showing = false;
    m_table.repaint();
}

// Callers set m_showing around this, since moving the highlight triggers selectedRowsChanged().
void TableConnectionsComponent::showSelection()
{
    if (m_selected_row >= 0)
        m_table.selectRow(m_selected_row, false, true); // in view: "+" selects a row at the end
    else
        m_table.deselectAllRows();
}

void TableConnectionsComponent::paintRowBackground(juce::Graphics& g, int, int width, int height, bool selected)
{
    g.fillAll(kListBackground);
    if (selected) {
        g.setColour(COLOUR_PALETTE[19]);
        g.fillRoundedRectangle(0.0f, 0.0f, (float) width, (float) height, (float) height / 2.0f);
    }
}

// Draws the row number counted from 1. The column is not checked, because
// refreshComponentForCell() gives the other four columns an editor.
void TableConnectionsComponent::paintCell(juce::Graphics& g, int row, int, int width, int height, bool)
{
    const juce::Graphics::ScopedSaveState save(g);
    g.setColour(COLOUR_PALETTE[16]);
    g.fillRoundedRectangle(2.0f, 2.0f, (float) width - 4.0f, (float) height - 4.0f, (float) (height - 2) / 2.0f);
    g.setColour(juce::Colours::white);
    // The text shrinks with low rows: a height of 16 gives 10, and from 20 upwards it stays at 14.
    g.setFont(StreloFonts::main().withHeight(juce::jmin(14.0f, (float) height - 6.0f)));
    g.drawText(juce::String(row + 1), juce::Rectangle<int>(4, 4, width - 8, height - 8),
               juce::Justification::centred, false);
}

// The list box offers the component it already has for a cell, possibly made for another row, and
// takes whatever is returned. An editor of the right type is reused; otherwise a new one is made
// and the offered one must be deleted here, as the list box no longer does so.
juce::Component* TableConnectionsComponent::refreshComponentForCell(int row, int column, bool,
                                                                    juce::Component* existing)
{
    ConnectionCellEditor* editor = nullptr;
    switch (column) {
    case kSourceColumn: {
        // The cast gives null both for no component and for an editor of another column.
        auto* cell = dynamic_cast<SourceColumnCustomComponent*>(existing);
        editor = cell != nullptr ? cell : new SourceColumnCustomComponent(*this, row);
        break;
    }
    case kDestinationColumn: {
        auto* cell = dynamic_cast<DestinationColumnCustomComponent*>(existing);
        editor = cell != nullptr ? cell : new DestinationColumnCustomComponent(*this, shownInstrumentType(), row);
        break;
    }
    case kCurveColumn: {
        auto* cell = dynamic_cast<CurveTypeColumnCustomComponent*>(existing);
        editor = cell != nullptr ? cell : new CurveTypeColumnCustomComponent(*this);
        break;
    }
    case kAmountColumn: {
        auto* cell = dynamic_cast<ConnectionAmountColumnCustomComponent*>(existing);
        editor = cell != nullptr ? cell : new ConnectionAmountColumnCustomComponent(*this, row);
        break;
    }
    default:
        // The number column paints itself; an editor offered for it goes.
        delete existing;
        return nullptr;
    }
    if (editor != existing)
        delete existing;
    // Binds new and reused editors alike to the row and loads the row's values; a reused one would
    // otherwise go on showing and editing its former row.
    editor->setRowAndColumn(row, column);
    return editor;
}

void TableConnectionsComponent::cellClicked(int row, int, const juce::MouseEvent&)
{
    // Selecting a new row leads to selectedRowsChanged(), which does the sending.
    m_table.selectRow(row, false, true);
}

void TableConnectionsComponent::sortOrderChanged(int column, bool)
{
    if (column != 0)
        m_table.updateContent(); // the table never sorts
}

void TableConnectionsComponent::selectedRowsChanged(int lastRowSelected)
{
    // Skips changes the table makes itself and a row that is already the known selection.
    if (m_showing || lastRowSelected == m_selected_row)
        return;
    m_selected_row = lastRowSelected;
    m_context.send(ParamId::kMapperSelect, (float) lastRowSelected);
}

// Editors call this before sending a value. The row is sent even when it is already highlighted
// here.
void TableConnectionsComponent::cellEdited(int row)
{
    // The row first, always: the sound side's selection may have moved since
    // the table last read it ("+" selects the new connection there).
    m_selected_row = row;
    m_context.send(ParamId::kMapperSelect, (float) row);
    // The row has just been sent, so the highlight moves without reporting it again.
    m_showing = true;
    showSelection();
    m_showing = false;
}

// Like the three senders below, this names no row, so cellEdited() has to come first to select the
// right connection.
void TableConnectionsComponent::sendSource(int value)
{
    m_context.send(ParamId::kMapperSource, (float) value);
}

void TableConnectionsComponent::sendDestination(int value)
{
    m_context.send(ParamId::kMapperParameter, (float) value);
}

void TableConnectionsComponent::sendCurve(int value)
{
    m_context.send(ParamId::kMapperCurve, (float) value);
}

void TableConnectionsComponent::sendAmount(float value)
{
    m_context.send(ParamId::kMapperAmount, value);
}

// ----------------------------------------------------------- cell editors

const GuiMapperConnection* ConnectionCellEditor::connection() const
{
    const GuiMapperTable& t = m_owner.shownTable();
    // Null covers an editor not yet bound (row -1) and one whose row has gone since the table
    // shrank: with a count of 3, only rows 0 to 2 pass. Each setRowAndColumn() handles the null
    // case.
    if (m_row < 0 || m_row >= std::min((int) t.count, GuiMapperTable::kMaxConnections))
        return nullptr;
    return &t.connections[m_row];
}

ComboCellEditor::ComboCellEditor(TableConnectionsComponent& owner, int row, int comboType, const juce::String& tooltip)
    : ConnectionCellEditor(owner, row), m_combo({}, comboType)
{
    // Type 6, the curve list, keeps its own alignment and colours.
    if (comboType != 6) {
        m_combo.setJustificationType(juce::Justification::centred);
        m_combo.setColour(juce::ComboBox::backgroundColourId, COLOUR_PALETTE[16]);
        m_combo.setColour(juce::ComboBox::textColourId, juce::Colours::white);
    }
    // Clicking a cell's list leaves the keyboard focus where it was.
    m_combo.setWantsKeyboardFocus(false);
    m_combo.setTooltip(tooltip);
    m_combo.addListener(this);
    addAndMakeVisible(m_combo);
}

ComboCellEditor::~ComboCellEditor()
{
    m_combo.removeListener(this);
}

// Shows a value without notification, so loading a row does not come back through
// comboBoxChanged() as an edit. Id 0 is JUCE's "nothing selected" and empties the cell.
void ComboCellEditor::showItem(int itemId)
{
    m_combo.setSelectedId(itemId, juce::dontSendNotification);
}

void ComboCellEditor::comboBoxChanged(juce::ComboBox*)
{
    // The item first: selecting the row may show the mirror's value here again.
    const int id = m_combo.getSelectedId();
    // With nothing selected there is no value to send, and the row is not selected either.
    if (id == 0)
        return;
    // Selects the row on the sound side; the item sent next then applies to it.
    m_owner.cellEdited(m_row);
    sendItem(id);
}

SourceColumnCustomComponent::SourceColumnCustomComponent(TableConnectionsComponent& owner, int row)
    : ComboCellEditor(owner, row, 2, "Select MIDI Connection Source")
{
    for (const auto& item : connectionSourceItems())
        m_combo.addItem(item.name, item.id);
}

void SourceColumnCustomComponent::setRowAndColumn(int row, int column)
{
    m_row = row;
    m_column = column;
    const GuiMapperConnection* c = connection();
    // A source no item names (none, or one out of range) shows an empty cell.
    showItem(c != nullptr && c->source > 0 ? (int) c->source : 0);
}

void SourceColumnCustomComponent::sendItem(int itemId)
{
    // Source ids are the source values themselves, so no offset is taken off here, unlike for
    // destinations and curves.
    m_owner.sendSource(itemId);
}

DestinationColumnCustomComponent::DestinationColumnCustomComponent(TableConnectionsComponent& owner,
                                                                   int instrumentType, int row)
    : ComboCellEditor(owner, row, 2, "Select Connection Destination Parameter")
{
    setInstrumentType(instrumentType);
}

// Rebuilds the whole list, which also clears the shown item; setRowAndColumn() shows the right one
// again afterwards.
void DestinationColumnCustomComponent::setInstrumentType(int type)
{
    m_instrument_type = type;
    m_combo.clear(juce::dontSendNotification);
    // Ids run 1, 5, 9 up to 33, for destinations 0, 4, 8 up to 32. The added 1 keeps destination 0
    // off id 0, which JUCE reserves for no selection.
    for (int k = 0; k < 9; ++k)
        m_combo.addItem(k == 7 && type == kSaxophone ? "GROWL" : kDestinations[k], 4 * k + 1);
}

void DestinationColumnCustomComponent::setRowAndColumn(int row, int column)
{
    m_row = row;
    m_column = column;
    // The list follows the shown slot's instrument: growl or mute position.
    const int type = m_owner.shownInstrumentType();
    // The labels differ only between the saxophone and the rest, so a change from instrument 0 to
    // 2 just records the type, while one from 0 to 1 rebuilds the list.
    if ((type == kSaxophone) != (m_instrument_type == kSaxophone))
        setInstrumentType(type);
    else
        m_instrument_type = type;
    const GuiMapperConnection* c = connection();
    // A missing connection becomes -1 and so an empty cell. Destination 4 becomes id 5,
    // "PRESSURE"; a number between the multiples of 4 matches no item and shows no text.
    const int destination = c != nullptr ? (int) c->parameter : -1;
    showItem(destination >= 0 && destination < 1000 ? destination + 1 : 0);
}

void DestinationColumnCustomComponent::sendItem(int itemId)
{
    // Takes off the 1 added for the ids: item 29 is sent as destination 28.
    m_owner.sendDestination(itemId - 1);
}

// Starts unbound with row -1; refreshComponentForCell() gives it its row straight after making it.
CurveTypeColumnCustomComponent::CurveTypeColumnCustomComponent(TableConnectionsComponent& owner)
    : ComboCellEditor(owner, -1, 6, "Select Connection Curve Type")
{
    // The items carry a single space because JUCE does not accept an item with empty text. Ids 1
    // to 10 stand for curves 0 to 9.
    for (int i = 1; i <= 10; ++i)
        m_combo.addItem(" ", i);
}

void CurveTypeColumnCustomComponent::setRowAndColumn(int row, int column)
{
    m_row = row;
    m_column = column;
    const GuiMapperConnection* c = connection();
    // A missing connection or a curve outside 0..9 leaves the cell empty; curve 0 shows item 1.
    const int curve = c != nullptr ? (int) c->curve : -1;
    showItem(curve >= 0 && curve < 10 ? curve + 1 : 0);
}

void CurveTypeColumnCustomComponent::sendItem(int itemId)
{
    m_owner.sendCurve(itemId - 1);
}

ConnectionAmountColumnCustomComponent::ConnectionAmountColumnCustomComponent(TableConnectionsComponent& owner,
                                                                             int row)
    : ConnectionCellEditor(owner, row)
{
    // Amounts go from 0 to 1 in steps of 0.01.
    m_slider.setRange(0.0, 1.0, 0.01);
    m_slider.setSliderStyle(juce::Slider::LinearHorizontal);
    m_slider.setTextBoxStyle(juce::Slider::NoTextBox, false, 70, 20);
    m_slider.setTooltip("Set Connection Amount");
    m_slider.addListener(this);
    addAndMakeVisible(m_slider);
}

ConnectionAmountColumnCustomComponent::~ConnectionAmountColumnCustomComponent()
{
    m_slider.removeListener(this);
}

void ConnectionAmountColumnCustomComponent::setRowAndColumn(int row, int column)
{
    m_row = row;
    m_column = column;
    const GuiMapperConnection* c = connection();
    // A value that is not finite is replaced before the clamp, because std::clamp would let a NaN
    // through to the slider. A missing connection shows 0 as well.
    const float amount = c != nullptr && std::isfinite(c->amount) ? c->amount : 0.0f;
    setSliderValueSilently(m_slider, std::clamp((double) amount, 0.0, 1.0));
}

void ConnectionAmountColumnCustomComponent::sliderValueChanged(juce::Slider*)
{
    // The value first: selecting the row may show the mirror's value here again.
    const float value = (float) m_slider.getValue();
    // The row goes out before the amount, as with the combo cells.
    m_owner.cellEdited(m_row);
    m_owner.sendAmount(value);
    // Puts the user's value back in case cellEdited() made the cell reload the older one from the
    // mirror; being silent, it does not trigger this method again.
    setSliderValueSilently(m_slider, value);
}

} // namespace OMVELA
