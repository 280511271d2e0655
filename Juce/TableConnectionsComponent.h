#pragma once
// The table of MIDI connections on the MIDI control page: one row per
// connection of the live MIDI configuration of one kit slot and controller
// kind, with its number, its MIDI source, the instrument parameter it drives,
// its response curve and its amount. Every cell but the number edits its
// field; an edit first selects its own row in the live mode's mapper (506)
// and then sends the field (507..510), so the value always lands on the row
// edited, whichever row the sound side had selected. What the table shows
// comes from the GUI-state mirror only, and showing it sends nothing.
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "Juce/EditorContext.h"
#include "Juce/StreloComboBox.h"
#include "Juce/StreloPageComp.h"
#include "Juce/StreloSliders.h"
#include "Sound/GuiState.h"

namespace OMVELA {

class TableConnectionsComponent : public StreloPageComp, public juce::TableListBoxModel {
public:
    enum Column { kIdColumn = 1, kSourceColumn, kDestinationColumn, kCurveColumn, kAmountColumn };

    explicit TableConnectionsComponent(const EditorContext& context);
    ~TableConnectionsComponent() override;

    // Shows the configuration of this slot (0..3; others are ignored). Sends
    // nothing: the page that chooses the slot writes the current slot.
    void setInstrument(int slot);
    int shownSlot() const { return m_shown_slot; }
    void setShownControllerKind(int kind);
    int shownControllerKind() const { return m_shown_kind; }
    // Re-reads the shown configuration from the mirror (nothing while hidden).
    void refresh();

    int rowCount() const { return m_row_count; }
    // The shown configuration's selected connection (-1 none).
    int selectedRow() const { return m_selected_row; }
    juce::TableListBox& listBox() { return m_table; }
    // The mirror's record of the shown configuration.
    const GuiMapperTable& shownTable() const;
    int shownInstrumentType() const;

    // What the cell editors send: their row (506), then the field.
    void cellEdited(int row);
    void sendSource(int value);
    void sendDestination(int value);
    void sendCurve(int value);
    void sendAmount(float value);

    // juce::TableListBoxModel
    int getNumRows() override { return m_row_count; }
    void paintRowBackground(juce::Graphics&, int row, int width, int height, bool selected) override;
    void paintCell(juce::Graphics&, int row, int column, int width, int height, bool selected) override;
    juce::Component* refreshComponentForCell(int row, int column, bool selected, juce::Component* existing) override;
    void cellClicked(int row, int column, const juce::MouseEvent&) override;
    void sortOrderChanged(int column, bool forwards) override;
    int getColumnAutoSizeWidth(int) override { return 100; }
    void selectedRowsChanged(int lastRowSelected) override;

    void resized() override;

private:
    // Shows the mirror's selection in the list box without sending it back.
    void showSelection();

    const EditorContext& m_context;
    juce::TableListBox m_table;
    int m_row_count = 0;
    int m_shown_slot = 0;
    int m_shown_kind = 0;
    int m_selected_row = 0;
    bool m_showing = false; // the list box is being set from the mirror
};

// The cell editors. Each fills its cell, 2 pixels in from every side, and
// shows the field of the connection of its row, without notification.
class ConnectionCellEditor : public juce::Component {
public:
    ConnectionCellEditor(TableConnectionsComponent& owner, int row) : m_owner(owner), m_row(row) {}
    virtual void setRowAndColumn(int row, int column) = 0;
    int editedRow() const { return m_row; }
    int editedColumn() const { return m_column; }

protected:
    const GuiMapperConnection* connection() const;

    TableConnectionsComponent& m_owner;
    int m_row;
    int m_column = 0;
};

// A cell that chooses its field from a combo box: an edit sends the row,
// then the chosen item's value.
class ComboCellEditor : public ConnectionCellEditor, private juce::ComboBox::Listener {
public:
    ComboCellEditor(TableConnectionsComponent& owner, int row, int comboType, const juce::String& tooltip);
    ~ComboCellEditor() override;
    void resized() override { m_combo.setBounds(getLocalBounds().reduced(2)); }
    StreloComboBox& combo() { return m_combo; }

protected:
    // Sends the field for the item chosen (its id, never 0).
    virtual void sendItem(int itemId) = 0;
    // Shows an item id silently (an id no item has shows an empty cell).
    void showItem(int itemId);
    StreloComboBox m_combo;

private:
    void comboBoxChanged(juce::ComboBox*) override;
};

class SourceColumnCustomComponent : public ComboCellEditor {
public:
    SourceColumnCustomComponent(TableConnectionsComponent& owner, int row);
    void setRowAndColumn(int row, int column) override;

private:
    void sendItem(int itemId) override;
};

class DestinationColumnCustomComponent : public ComboCellEditor {
public:
    DestinationColumnCustomComponent(TableConnectionsComponent& owner, int instrumentType, int row);
    // Fills the nine destinations for an instrument: the saxophone's growl,
    // every other instrument's mute position.
    void setInstrumentType(int type);
    int shownInstrumentType() const { return m_instrument_type; }
    void setRowAndColumn(int row, int column) override;

private:
    void sendItem(int itemId) override;
    int m_instrument_type = -2;
};

class CurveTypeColumnCustomComponent : public ComboCellEditor {
public:
    explicit CurveTypeColumnCustomComponent(TableConnectionsComponent& owner);
    void setRowAndColumn(int row, int column) override;

private:
    void sendItem(int itemId) override;
};

class ConnectionAmountColumnCustomComponent : public ConnectionCellEditor, private juce::Slider::Listener {
public:
    ConnectionAmountColumnCustomComponent(TableConnectionsComponent& owner, int row);
    ~ConnectionAmountColumnCustomComponent() override;
    void setRowAndColumn(int row, int column) override;
    void resized() override { m_slider.setBounds(getLocalBounds().reduced(2)); }
    StreloBubbleSlider& slider() { return m_slider; }

private:
    void sliderValueChanged(juce::Slider*) override;
    StreloBubbleSlider m_slider{"Amount", true, true};
};

// The source items: controller numbers (and 130 pitch bend, 131 aftertouch,
// 132 velocity) with their names, in list order.
struct ConnectionSourceItem {
    int id;
    const char* name;
};
const std::vector<ConnectionSourceItem>& connectionSourceItems();

} // namespace OMVELA
