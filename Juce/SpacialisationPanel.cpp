/*
 * Draws a room in perspective with a marker for each instrument instance, and turns the dragging
 * of a marker into position parameters. paint() computes the room's corners in m_p, and
 * mapToPanel(), drawItem() and the mouse handlers all work from those, so hit tests depend on a
 * paint having taken place. mouseDown() picks a marker, mouseDrag() reverses the perspective and
 * sends the two coordinates, and mouseUp() drops the selection. Positions are never stored here: a
 * marker moves once the GUI state holds the new values.
 */
#include "Juce/SpacialisationPanel.h"

#include <algorithm>

#include "Juce/StreloColours.h"
#include "Sound/GuiState.h"
#include "Sound/ParameterIds.h"

namespace OMVELA {

namespace {

constexpr int kMaxInstances = 4; // the position ids cover four instances a slot

// Palette colour of a slot; instrument codes without a family of their own
// (5, 6 and an empty slot) take the grey family.
juce::Colour slotColour(int slot, int type)
{
    const int family = type >= 0 && type < palette::kFamilies ? type : palette::kGreyFamily;
    // The family picks a block of kShades colours and the slot a shade within it, so two slots
    // with the same instrument still differ.
    return COLOUR_PALETTE[std::clamp(slot, 0, 3) + palette::kShades * family];
}

int truncated(float v)
{
    return (int) v;
}

} // namespace

SpacialisationPanel::SpacialisationPanel(const EditorContext& context) : m_context(context)
{
}

// Builds the list anew on each call, so painting and hit testing both see the mirror's present
// values.
std::vector<SpacialisationPanel::StageItem> SpacialisationPanel::stageItems() const
{
    std::vector<StageItem> items;
    const GuiState& gui = m_context.gui;
    for (int s = 0; s < 4; ++s) {
        const auto& slot = gui.slots[s];
        // The limit keeps the array reads and the position ids within four instances: a count of 6
        // gives 4 markers, a negative one gives none.
        const int count = std::clamp((int) slot.effectInstances, 0, kMaxInstances);
        for (int i = 0; i < count; ++i)
            items.push_back({s, (float) slot.horizontal[i], (float) slot.depth[i], i});
    }
    // At equal depth the order stays slot first, then instance. paint() draws in this order and
    // mouseDown() searches it backwards, so the marker drawn on top is the first one tested.
    std::stable_sort(items.begin(), items.end(),
                     [](const StageItem& a, const StageItem& b) { return a.depth < b.depth; });
    return items;
}

// Points 0 to 3 are the front opening (top left, top right, bottom left, bottom right) and 4 to 7
// the back wall in the same order. For a panel of 522 by 243, a = 174, b = 32 and c = 129, so the
// back wall runs from (174, 32) to (347, 113) while the front ends at (521, 242).
void SpacialisationPanel::computeCorners()
{
    const int w = getWidth();
    const int h = getHeight();
    const double k = 1.0 / kPerspective;
    const auto a = (float) (int) (w * k);
    const auto b = (float) (int) (h * k * 0.4);
    const auto c = (float) (int) (h * k * 1.6);
    const auto fw = (float) (w - 1);
    const auto fh = (float) (h - 1);
    m_p[0] = {0.0f, 0.0f};
    m_p[1] = {fw, 0.0f};
    m_p[2] = {0.0f, fh};
    m_p[3] = {fw, fh};
    m_p[4] = {a, b};
    m_p[5] = {fw - a, b};
    m_p[6] = {a, fh - c};
    m_p[7] = {fw - a, fh - c};
}

juce::Point<float> SpacialisationPanel::mapToPanel(float u, float depth) const
{
    // Stored positions outside the room are drawn at its walls.
    u = std::clamp(u, 0.0f, 1.0f);
    depth = std::clamp(depth, 0.0f, 1.0f);
    // Depth selects a row of the floor between the back wall's foot and the front edge, and u a
    // point along that row. In a 522 by 243 panel, depth 0.5 gives left 87, right 434 and y 177,
    // so u = 0.5 lands at x = 260. mouseDrag() holds the inverse, and the two must change
    // together.
    const int left = truncated(((float) truncated(m_p[2].x) - (float) truncated(m_p[6].x)) * depth
                               + (float) truncated(m_p[6].x));
    const int right = truncated(((float) truncated(m_p[3].x) - (float) truncated(m_p[7].x)) * depth
                                + (float) truncated(m_p[7].x));
    const int x = truncated((float) (right - left) * u + (float) left);
    const int y = truncated((m_p[2].y - m_p[6].y) * depth + m_p[6].y);
    return {(float) x, (float) y};
}

void SpacialisationPanel::updateFromParameter(int id, float)
{
    // The volumes and the stage positions are the ids that change the picture. The value is not
    // needed, since paint() reads the mirror.
    if (isVisible() && ((id >= 32 && id <= 35) || (id >= 41 && id <= 72)))
        repaint();
}

void SpacialisationPanel::paint(juce::Graphics& g)
{
    // Computed on each paint, so the corners follow the panel's size; the mouse handlers reuse the
    // result.
    computeCorners();
    const juce::Graphics::ScopedSaveState save(g);
    g.setColour(COLOUR_PALETTE[palette::kShades * palette::kGreyFamily + 1]);
    const auto line = [&g](juce::Point<float> a, juce::Point<float> b) { g.drawLine({a, b}, 1.0f); };
    // The four edges that run from the front opening to the back wall; the two rectangles after
    // them complete the room.
    line(m_p[0], m_p[4]);
    line(m_p[1], m_p[5]);
    line(m_p[3], m_p[7]);
    line(m_p[2], m_p[6]);
    g.drawRect(juce::Rectangle<float>(m_p[0], m_p[3]), 1.0f);
    g.drawRect(juce::Rectangle<float>(m_p[4], m_p[7]), 1.0f);
    const GuiState& gui = m_context.gui;
    // Items come back to front, so nearer markers cover those behind them.
    for (const auto& item : stageItems()) {
        const int type = gui.slots[item.slot].instrumentType;
        const float volume = std::clamp(gui.slots[item.slot].parameter(ParamId::kVolume), 0.0f, 1.0f);
        // The slot's volume becomes the brightness: at volume 0 the marker is black.
        g.setColour(slotColour(item.slot, type).withBrightness(volume));
        // The stored position runs from -1 to 1 and mapToPanel() wants 0 to 1, so -0.5 becomes
        // 0.25.
        drawItem(g, type, item.slot, item.instance, mapToPanel((item.x + 1.0f) * 0.5f, item.depth));
    }
}

// Draws one marker: the outline of the room's cross-section at its depth, a faint fill, a pole
// rising from the floor point and a label on top. The depth is recovered from the floor point's y,
// so the outline meets the row that mapToPanel() chose.
void SpacialisationPanel::drawItem(juce::Graphics& g, int type, int slot, int instance, juce::Point<float> floor) const
{
    const int h = getHeight();
    const float span = m_p[2].y - m_p[6].y;
    // t is 1 at the front edge and 0 at the back wall. A floor without height counts as the front,
    // which avoids dividing by zero.
    const float t = span != 0.0f ? (floor.y - m_p[6].y) / span : 1.0f;
    const float s = 1.0f - t;
    const bool current = slot == m_context.gui.currentSlot;
    const float thickness = current ? 2.0f : 1.0f;
    const auto at = [s](juce::Point<float> front, juce::Point<float> back) {
        const auto p = front + (back - front) * s;
        return juce::Point<float>((float) truncated(p.x), (float) truncated(p.y));
    };
    const auto fl = at(m_p[2], m_p[6]);
    const auto fr = at(m_p[3], m_p[7]);
    const auto cl = at(m_p[0], m_p[4]);
    const auto cr = at(m_p[1], m_p[5]);
    g.drawLine({fl, fr}, thickness);
    g.drawLine({cl, cr}, thickness);
    g.drawLine({cl, fl}, thickness);
    g.drawLine({cr, fr}, thickness);
    {
        // The gradient replaces the current colour, so the state is restored before the pole and
        // the label are drawn in the volume-dimmed colour.
        const juce::Graphics::ScopedSaveState save(g);
        const juce::Rectangle<float> section(cl.x, cl.y, cr.x - cl.x, fl.y - cl.y);
        g.setGradientFill(juce::ColourGradient(slotColour(slot, type).withAlpha(0.2f), section.getTopRight(),
                                               juce::Colour(0x00ffffff), section.getBottomLeft(), false));
        g.fillRect(section);
    }
    const float frontSpan = m_p[2].y - m_p[0].y;
    // r is the section's height relative to the front opening and shrinks the marker with
    // distance. In a panel 243 high, size is 24 and raise 81 at the front; at the back wall r is
    // 81/242, giving 8 and 27.
    const float r = frontSpan != 0.0f ? (fl.y - cl.y) / frontSpan : 1.0f;
    const int size = truncated((float) h * 0.1f * r);
    const int raise = truncated((float) h * r * 0.33333334f);
    const float labelY = floor.y - (float) raise;
    g.drawLine(floor.x, floor.y, floor.x, labelY + (float) (size / 2), thickness);
    juce::String label;
    // Types 0 to 2 get a two-letter prefix, others just the slot digit and instance letter: type 1
    // in slot 1, instance 2, reads "SX2c", type 5 there reads "2c".
    if (type >= 0 && type <= 2)
        label = type == 0 ? "TP" : type == 1 ? "SX" : "TB";
    label << juce::String::charToString((juce::juce_wchar) ('1' + slot))
          << juce::String::charToString((juce::juce_wchar) ('a' + instance));
    juce::Font font = g.getCurrentFont().withHeight((float) ((3 * size) / 4));
    font.setBold(current);
    font.setUnderline(current);
    g.setFont(font);
    g.drawText(label, truncated(floor.x - (float) size), truncated(labelY - (float) size), 2 * size, 2 * size,
               juce::Justification::centred, true);
}

// Finds the marker whose label lies near the pointer by repeating the geometry of drawItem(). If
// the label height changes there, it must change here too, or clicks will miss the labels.
void SpacialisationPanel::mouseDown(const juce::MouseEvent& e)
{
    const auto items = stageItems();
    const float span = m_p[2].y - m_p[6].y;
    const float frontSpan = m_p[2].y - m_p[0].y;
    for (auto it = items.rbegin(); it != items.rend(); ++it) {
        const auto floor = mapToPanel((it->x + 1.0f) * 0.5f, it->depth);
        const float t = span != 0.0f ? (floor.y - m_p[6].y) / span : 1.0f;
        const float s = 1.0f - t;
        const float top = m_p[0].y + (m_p[4].y - m_p[0].y) * s;
        const float bottom = m_p[2].y + (m_p[6].y - m_p[2].y) * s;
        const float r = frontSpan != 0.0f ? ((float) truncated(bottom) - (float) truncated(top)) / frontSpan : 1.0f;
        const int raise = truncated((float) getHeight() * r * 0.33333334f);
        const float labelY = floor.y - (float) raise;
        // The catch distance shrinks with the marker, from 30 pixels at the front to 10 at the
        // back wall.
        const float reach = 30.0f - 20.0f * s;
        // Kept for mouseDrag(), which needs the distance from the label down to the floor point.
        // After a miss it has no effect, because nothing is selected.
        m_drag_offset = raise;
        if (std::abs(floor.x - (float) e.x) < reach && std::abs(labelY - (float) e.y) < reach) {
            m_selected_slot = it->slot;
            m_selected_instance = it->instance;
            return;
        }
    }
}

void SpacialisationPanel::mouseDrag(const juce::MouseEvent& e)
{
    if (m_selected_slot >= 0 && m_selected_instance >= 0) {
        const int top = truncated(m_p[6].y);
        const int bottom = truncated(m_p[2].y);
        // Corners that leave the floor without height, as before the first paint, would lead to a
        // division by zero below.
        if (bottom > top) {
            // The pointer holds the label, so adding the offset gives the floor point. With top
            // 113 and bottom 242, a floor y of 177 gives a depth of 64/129, about 0.5.
            const int y = std::clamp(e.y + m_drag_offset, top, bottom);
            const float depth = (float) (y - top) / (float) (bottom - top);
            // Runs against depth, 1 at the back wall and 0 at the front, to find the floor's left
            // and right ends on this row.
            const float rows = (float) (bottom - y) / (float) (bottom - top);
            const int left = truncated((m_p[6].x - m_p[2].x) * rows + m_p[2].x);
            const int right = truncated((m_p[7].x - m_p[3].x) * rows + m_p[3].x);
            if (right > left) {
                const int x = std::clamp(e.x, left, right);
                const float position = 2.0f * (float) (x - left) / (float) (right - left) - 1.0f;
                // Each instance owns eight ids, four horizontal positions followed by four depths.
                // Slot 2, instance 1 sends 51 and 55; the last pair, slot 3 of instance 3, is 68
                // and 72.
                m_context.send(41 + 8 * m_selected_instance + m_selected_slot, position);
                m_context.send(45 + 8 * m_selected_instance + m_selected_slot, depth);
            }
        }
    }
    repaint();
}

void SpacialisationPanel::mouseUp(const juce::MouseEvent&)
{
    m_selected_slot = -1;
    m_selected_instance = -1;
}

} // namespace OMVELA
