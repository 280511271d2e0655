/*
 * Arranges four instrument cards as a grid or around one zoomed slot, and passes parameter changes
 * on to the card they concern. m_zoomed_slot holds the state: -1 for the grid, 0 to 3 for a zoomed
 * slot. A zoom request goes through zoomOn, which turns empty slots away, changes that state,
 * starts the animations and then tells the cards. refresh moves an open zoom to the current slot
 * when that has changed elsewhere, while resized places the cards at once, without animating.
 */
#include "Juce/ParametersPage.h"

#include "Sound/GuiState.h"
#include "Sound/ParameterTable.h"

namespace OMVELA {

namespace {
constexpr int kAnimationMs = 500;
} // namespace

ParametersPage::ParametersPage(const EditorContext& context) : LiveSubPage(context, "Parameters")
{
    for (int s = 0; s < 4; ++s) {
        auto card = std::make_unique<InstrumentParametersPanel>(context, s);
        card->onToggleZoom = [this](int slot) { selectSlot(slot); };
        card->onEditAutomation = [this](int paramIndex) {
            if (onEditAutomation)
                onEditAutomation(paramIndex);
        };
        addAndMakeVisible(*card);
        m_cards[(size_t) s] = std::move(card);
    }
}

ParametersPage::~ParametersPage()
{
    m_animator.cancelAllAnimations(false);
}

int ParametersPage::zoomRowPosition(int card, int zoomedSlot)
{
    if (card < 0 || card > 3 || zoomedSlot < 0 || zoomedSlot > 3 || card == zoomedSlot)
        return -1;
    // Cards after the zoomed one move down a place to close its gap: with slot 1 zoomed, cards 0,
    // 2 and 3 take places 0, 1 and 2.
    return card < zoomedSlot ? card : card - 1;
}

juce::Rectangle<int> ParametersPage::gridBounds(int i) const
{
    const int W = getWidth();
    const int H = getHeight();
    return {(i % 2) * (W / 2) + 3, (i / 2) * (H / 2) + 6, W / 2 - 6, H / 2 - 6};
}

juce::Rectangle<int> ParametersPage::animationTarget(int i, int z) const
{
    const int W = getWidth();
    if (z < 0 || z > 3)
        return gridBounds(i);
    if (i == z)
        return {0, 10, W, 287};
    return {(zoomRowPosition(i, z) * W) / 3, 306, W / 3, 97};
}

void ParametersPage::resized()
{
    const int W = getWidth();
    const int H = getHeight();
    for (int i = 0; i < 4; ++i) {
        auto& card = *m_cards[(size_t) i];
        // A running animation would go on moving the card towards its old target, so it is dropped
        // before the new bounds are set.
        if (m_animator.isAnimating(&card))
            m_animator.cancelAnimation(&card, false);
        if (m_zoomed_slot < 0)
            card.setBounds(gridBounds(i));
        else if (i == m_zoomed_slot)
            card.setBounds(0, 0, W, (3 * H) / 5);
        else
            card.setBounds(zoomRowPosition(i, m_zoomed_slot) * (W / 3), 3 * (H / 5), W / 3, (2 * H) / 5);
    }
}

void ParametersPage::selectSlot(int slot)
{
    zoomOn(slot, true);
}

void ParametersPage::zoomOn(int slot, bool makeCurrent)
{
    if (slot < 0 || slot > 3)
        return;
    if (m_context.gui.slots[slot].instrumentType == -1)
        return; // an empty slot is neither current nor zoomed
    if (makeCurrent)
        m_context.send(ParamId::kCurrentSlot, (float) slot);
    // Compared before m_zoomed_slot changes: choosing the zoomed slot again means going back to
    // the grid, and the cards are told so below.
    const bool unzoom = slot == m_zoomed_slot;
    m_zoomed_slot = unzoom ? -1 : slot;
    for (int i = 0; i < 4; ++i)
        m_animator.animateComponent(m_cards[(size_t) i].get(), animationTarget(i, m_zoomed_slot), 1.0f, kAnimationMs,
                                    false, 1.0, 1.0);
    for (auto& card : m_cards)
        card->setZoomed(!unzoom, slot);
}

void ParametersPage::refresh()
{
    if (!isVisible())
        return;
    for (auto& card : m_cards)
        card->refresh();
    const int current = m_context.gui.currentSlot;
    // The two slots differ here, so this call can't toggle back to the grid. If the current slot
    // is empty, zoomOn returns early and the old zoom stays.
    if (m_zoomed_slot >= 0 && current != m_zoomed_slot)
        zoomOn(current, false); // the zoom follows the current slot (already current)
}

void ParametersPage::updateFromParameter(int id, float value)
{
    if (!isVisible())
        return;
    const ParamId::Descriptor& d = ParamId::describe(id);
    using ParamId::Range;
    switch (d.range) {
    case Range::InstrumentKind:
    case Range::AutomationValue:
    case Range::MidiLow:
    case Range::MidiHigh:
        if (d.slot >= 0 && d.slot <= 3)
            m_cards[(size_t) d.slot]->updateFromParameter(id);
        break;
    case Range::MuteKind:
        // A mute with a position or none: the card's picture and its mute slider.
        if (d.slot >= 0 && d.slot <= 3)
            m_cards[(size_t) d.slot]->refresh();
        break;
    case Range::SlotType:
        if (m_zoomed_slot >= 0 && m_zoomed_slot != d.slot)
            selectSlot(d.slot);
        break;
    case Range::CurrentSlot:
        // Every card: its header strip and veil follow the current slot. The
        // zoom itself follows at the next refresh.
        for (auto& card : m_cards)
            card->updateFromParameter(id);
        repaint();
        break;
    default: break;
    }
    (void) value;
}

} // namespace OMVELA
