#pragma once
// The stage: the room in perspective, seen from its open front (floor, back
// wall, side walls, ceiling), with every instrument instance of the kit as a
// marker standing on the floor at its horizontal position and depth. Drawn
// from the GUI-state mirror only; dragging a marker sends its new position
// (the spatialisation button shows a second, non-interactive one).
#include <vector>

#include "Juce/EditorContext.h"
#include "Juce/StreloPageComp.h"

namespace OMVELA {

class SpacialisationPanel : public StreloPageComp {
public:
    explicit SpacialisationPanel(const EditorContext& context);

    struct StageItem {
        int slot;
        float x;     // -1 (left wall) .. 1 (right wall)
        float depth; // 0 (back) .. 1 (front)
        int instance;
    };
    // Every instance of the four slots, sorted by depth (stable), front last.
    std::vector<StageItem> stageItems() const;
    // Panel point of a floor position (u across, depth), both clamped into 0..1.
    juce::Point<float> mapToPanel(float u, float depth) const;

    // Ids 32..35 and 41..72 repaint while visible; nothing else.
    void updateFromParameter(int id, float value);
    int selectedSlot() const { return m_selected_slot; }
    int selectedInstance() const { return m_selected_instance; }

    void paint(juce::Graphics&) override;
    void mouseDown(const juce::MouseEvent&) override;
    void mouseDrag(const juce::MouseEvent&) override;
    void mouseUp(const juce::MouseEvent&) override;

private:
    void computeCorners();
    void drawItem(juce::Graphics&, int type, int slot, int instance, juce::Point<float> floor) const;

    const EditorContext& m_context;
    juce::Point<float> m_p[8];
    static constexpr double kPerspective = 3.0;
    int m_selected_slot = -1;
    int m_selected_instance = -1;
    int m_drag_offset = 0;
};

} // namespace OMVELA
