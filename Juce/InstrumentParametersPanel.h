#pragma once
// The card of one kit slot on the parameters page: the slot's instrument
// (drawn with its mute or mouthpiece), its title on a header strip (white for
// the current slot), a bullet in the instrument's colour (or the mute badge
// and a grey veil when the slot is muted) and one parameter column per sound
// parameter. A click makes the slot current; a double click, or the close
// button of a zoomed card, asks the page to zoom on the slot or back.
//
// The card is rebuilt only when its slot's instrument or mute changes; it
// keeps its picture scaled to its own size, so painting never resamples the
// full-size instrument picture.
#include <functional>
#include <memory>
#include <vector>

#include "Juce/EditorContext.h"
#include "Juce/StreloButton.h"
#include "Juce/StreloPageComp.h"
#include "Juce/StreloParamCompSlider.h"

namespace OMVELA {

class InstrumentParametersPanel : public StreloPageComp, private juce::Button::Listener {
public:
    InstrumentParametersPanel(const EditorContext& context, int slot);
    ~InstrumentParametersPanel() override;

    // Sliders per instrument code 0..6 (an empty slot has none).
    static int sliderCountFor(int instrumentCode);
    // The card's title for an instrument code and slot ("TRUMPET 2"), empty for an empty slot.
    static juce::String titleFor(int instrumentCode, int slot);

    // Re-reads the mirror; rebuilds when the instrument or the mute changed (nothing while hidden).
    void refresh();
    // One changed id of this slot (values, effective values, limits) or 685.
    void updateFromParameter(int id);
    // The page's zoom: zoomed with zoomedSlot large, or the grid.
    void setZoomed(bool zoomed, int zoomedSlot);

    int slot() const { return m_slot; }
    int shownType() const { return m_shown_type; }
    int shownMuteKind() const { return m_shown_mute_kind; }
    bool zoomed() const { return m_zoomed; }
    int sliderCount() const { return (int) m_sliders.size(); }
    StreloParamCompSlider& slider(int i) { return *m_sliders[(size_t) i]; }
    StreloButton& closeButton() { return m_close; }
    const juce::String& title() const { return m_title; }
    bool showsCurrentHeader() const { return m_current_header; }
    // The picture as the card draws it (invalid when the slot has none).
    const juce::Image& scaledPicture() const { return m_picture; }
    juce::Rectangle<int> pictureArea() const;
    // How many times the card was rebuilt.
    int rebuildCount() const { return m_rebuilds; }

    // Zoom requests (double click, close button) and automation requests of the columns.
    std::function<void(int slot)> onToggleZoom;
    std::function<void(int paramIndex)> onEditAutomation;

    void mouseDown(const juce::MouseEvent&) override;
    void mouseDoubleClick(const juce::MouseEvent&) override;
    void paint(juce::Graphics&) override;
    void resized() override;

private:
    void buttonClicked(juce::Button*) override;
    void rebuild(int type, int muteKind);
    void scalePicture();
    void applyZoom(bool zoomed, int zoomedSlot);
    bool isCurrent() const;
    bool isMuted() const;

    const EditorContext& m_context;
    const int m_slot;
    int m_shown_type = -2;
    int m_shown_mute_kind = -1;
    bool m_zoomed = false;
    int m_zoomed_slot = -1;
    bool m_current_header = false;
    int m_rebuilds = 0;
    std::vector<std::unique_ptr<StreloParamCompSlider>> m_sliders;
    juce::Image m_source;  // rows 200.. of the instrument picture, at a middle scale
    juce::Image m_picture; // the same at the card's scale
    int m_picture_height = -1;
    juce::Image m_bullet;
    juce::Image m_mute_icon;
    juce::Image m_header_current;
    juce::Image m_header_other;
    StreloButton m_close{"X", 1};
    juce::String m_title;
};

} // namespace OMVELA
