#pragma once
// The base of every editor surface that shows part of a two-dimensional
// content space (beats, note numbers, normalised values): the content range,
// its zoom and scroll, the mapping between content units and the pixels of
// the pane (x grows to the right, y upwards: the top edge shows the top of
// the range), mouse events turned into calls in content units with
// auto-scroll while dragging past the edges, an optional right-click menu,
// and drawing in content units. A page that hosts panes drives their zoom
// and scroll from its own sliders and scroll bars through the setters here.
//
// Subclasses implement the content operations: the mouse calls answer
// whether the pane must repaint.
#include <juce_gui_basics/juce_gui_basics.h>

#include "Juce/StreloPageComp.h"
#include "Juce/StreloPopupMenu.h"

namespace OMVELA {

class ScrollablePane : public StreloPageComp {
public:
    // The range is x 0..1 and y 0..maxY until a subclass sets another.
    ScrollablePane(int width, int height, float maxY, juce::Colour baseColour);
    ~ScrollablePane() override;

    // The content range. A width or height under 1 unit is reported and kept;
    // an empty, reversed or infinite range is reported and refused.
    virtual void setVisibleRange(float minx, float maxx, float miny, float maxy);
    // Places the pane; its content area is the whole pane.
    virtual void setPaneBounds(int x, int y, int width, int height);

    float minX() const { return m_minx; }
    float maxX() const { return m_maxx; }
    float minY() const { return m_miny; }
    float maxY() const { return m_maxy; }
    juce::Colour baseColour() const { return m_base_colour; }

    // Zoom 1 shows the whole range, near 0 one content unit; both are kept
    // within 0..1. Scroll 0..1 (y 0 shows the top). The setters do not repaint.
    void setZoom(float zoomX, float zoomY);
    void setScroll(float scrollX, float scrollY);
    float zoomX() const { return m_zoomx; }
    float zoomY() const { return m_zoomy; }
    float scrollX() const { return m_scrollx; }
    float scrollY() const { return m_scrolly; }
    // The content area's size in pixels.
    float screenWidth() const { return m_screenwidth; }
    float screenHeight() const { return m_screenheight; }
    // Shares of the range shown across and down.
    float visibleFractionX() const;
    float visibleFractionY() const;

    // Content units to pixels (rounded to the nearest pixel when truncated) and back.
    juce::Point<float> contentToScreen(float x, float y) const;
    juce::Point<float> screenToContent(float px, float py) const;
    void clampToContentArea(int& px, int& py) const;
    bool isInContentArea(int px, int py) const;

    // Drawing in content units, with the context's colour and font.
    void drawContentLine(juce::Graphics&, float x1, float y1, float x2, float y2, int thickness) const;
    void drawContentRectangle(juce::Graphics&, float x1, float y1, float x2, float y2, bool filled) const;
    void drawContentLabel(juce::Graphics&, float x, float y, const juce::String& text) const;

    // For a host page's own scroll bars: the horizontal thumb's length in
    // pixels (at least 10), and the vertical scroll from a thumb offset.
    int getHorizontalThumbLength() const;
    void setVerticalScrollFromPixels(float offset);

    // The right-click menu (not owned; null for none).
    void setPopupMenu(StreloPopupMenu* menu) { m_popup = menu; }
    bool isMouseDownInContent() const { return m_content_drag; }
    bool popupShown() const { return m_popup_shown; }

    void mouseMove(const juce::MouseEvent&) override;
    void mouseDown(const juce::MouseEvent&) override;
    void mouseDrag(const juce::MouseEvent&) override;
    void mouseUp(const juce::MouseEvent&) override;
    void paint(juce::Graphics&) override;
    // Keeps the content area the whole pane however the pane was sized
    // (subclasses that override it call it first).
    void resized() override;

protected:
    virtual bool contentMouseDown(float x, float y, const juce::ModifierKeys& mods) = 0;
    virtual bool contentMouseUp(float x, float y) = 0;
    virtual bool contentMouseMove(float x, float y) = 0;
    virtual bool contentMouseDrag(float x, float y) = 0;
    // Draws the content; the floats are the content coordinates at the left,
    // right, bottom and top edges, the ints the content area's size.
    virtual void paintContent(juce::Graphics&, float visibleMinX, float visibleMaxX, float visibleMinY,
                              float visibleMaxY, int widthPx, int heightPx) = 0;
    // The menu's choice, 0 when nothing was chosen.
    virtual void popupItemChosen(int itemId) = 0;

private:
    void showPopupMenu();

    float m_minx = 0.0f, m_maxx = 1.0f;
    float m_miny = 0.0f, m_maxy = 1.0f;
    juce::Colour m_base_colour;
    StreloPopupMenu* m_popup = nullptr;
    float m_zoomx = 0.99f, m_zoomy = 0.99f;
    float m_screenwidth = 0.0f, m_screenheight = 0.0f;
    float m_scrollx = 0.0f, m_scrolly = 0.0f;
    bool m_mouse_down = false;
    bool m_content_drag = false;
    bool m_popup_shown = false;
};

} // namespace OMVELA
