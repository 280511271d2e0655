#pragma once
// The first sub-page of the live page's centre: the four slots' cards side by
// side (a 2 x 2 grid), or one slot zoomed over the upper part of the page
// with the three others in a row underneath, moved there in 500 ms. Zooming
// a slot makes it the current slot.
#include <array>
#include <functional>
#include <memory>

#include "Juce/InstrumentParametersPanel.h"
#include "Juce/MainLivePanel.h"

namespace OMVELA {

class ParametersPage : public LiveSubPage {
public:
    explicit ParametersPage(const EditorContext& context);
    ~ParametersPage() override;

    // Place (0..2, left to right) of card i in the bottom row while slot z is zoomed; -1 for i = z.
    static int zoomRowPosition(int card, int zoomedSlot);
    // Where the animation takes card i: zoomed on slot z, or back to the grid (z = -1).
    juce::Rectangle<int> animationTarget(int card, int zoomedSlot) const;

    // Makes a non-empty slot current and zooms on it, or back to the grid when it is the zoomed one.
    void selectSlot(int slot);
    int zoomedSlot() const { return m_zoomed_slot; }

    void refresh() override;
    void updateFromParameter(int id, float value) override;

    InstrumentParametersPanel& card(int slot) { return *m_cards[(size_t) slot]; }
    juce::ComponentAnimator& animator() { return m_animator; }
    // The columns' "A" buttons: edit the automation of parameter 4k + slot.
    std::function<void(int paramIndex)> onEditAutomation;

    void resized() override;

private:
    juce::Rectangle<int> gridBounds(int card) const;
    void zoomOn(int slot, bool makeCurrent);

    juce::ComponentAnimator m_animator;
    std::array<std::unique_ptr<InstrumentParametersPanel>, 4> m_cards;
    int m_zoomed_slot = -1;
};

} // namespace OMVELA
