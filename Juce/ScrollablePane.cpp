/*
 * Maps a rectangle of content units onto the pane's pixels and routes mouse events and painting
 * through that mapping. Zoom sets the share of the range on view, and scroll places that share
 * within the hidden rest. Both conversions read these along with the range and the pixel size, so
 * drawing and mouse handling agree. A press inside the pane opens a content drag, movement past an
 * edge changes the scroll before the position is converted, and release closes the drag.
 * Subclasses receive content coordinates and answer whether to repaint.
 */
#include "Juce/ScrollablePane.h"

#include <cmath>

#include "Juce/GuiAssert.h"

namespace OMVELA {

namespace {
constexpr const char* kSource = "Juce/ScrollablePane";
} // namespace

ScrollablePane::ScrollablePane(int width, int height, float maxY, juce::Colour baseColour)
    : m_base_colour(baseColour)
{
    // A height that is not finite or not above zero leaves the default range 0..1 in place, as the
    // mapping divides by it.
    if (std::isfinite(maxY) && maxY > 0.0f)
        m_maxy = maxY;
    STRELO_GUI_CHECK(m_maxx - m_minx >= 1.f, kSource, __LINE__);
    STRELO_GUI_CHECK(m_maxy - m_miny >= 1.f, kSource, __LINE__);
    // During construction this runs the base version, even where a subclass overrides it.
    setPaneBounds(getX(), getY(), width, height);
}

ScrollablePane::~ScrollablePane() = default;

void ScrollablePane::setVisibleRange(float minx, float maxx, float miny, float maxy)
{
    const bool usable = std::isfinite(minx) && std::isfinite(maxx) && std::isfinite(miny) && std::isfinite(maxy)
                        && maxx > minx && maxy > miny;
    STRELO_GUI_CHECK(maxx - minx >= 1.f, kSource, __LINE__);
    STRELO_GUI_CHECK(maxy - miny >= 1.f, kSource, __LINE__);
    if (usable) {
        m_minx = minx;
        m_maxx = maxx;
        m_miny = miny;
        m_maxy = maxy;
    }
    // The bounds stay as they were, but the call is virtual, so a subclass's override also runs
    // after a range change.
    setPaneBounds(getX(), getY(), (int) m_screenwidth, (int) m_screenheight);
    repaint();
}

void ScrollablePane::setPaneBounds(int x, int y, int width, int height)
{
    // Stored before setBounds, which can call resized() at once, so an override of it already
    // finds the new size.
    m_screenwidth = (float) width;
    m_screenheight = (float) height;
    juce::Component::setBounds(x, y, width, height);
}

void ScrollablePane::resized()
{
    m_screenwidth = (float) getWidth();
    m_screenheight = (float) getHeight();
}

void ScrollablePane::setZoom(float zoomX, float zoomY)
{
    // NaN or infinity keeps the previous value, since clamping would not remove a NaN.
    const auto unit = [](float v, float previous) { return std::isfinite(v) ? juce::jlimit(0.0f, 1.0f, v) : previous; };
    m_zoomx = unit(zoomX, m_zoomx);
    m_zoomy = unit(zoomY, m_zoomy);
}

void ScrollablePane::setScroll(float scrollX, float scrollY)
{
    const auto unit = [](float v, float previous) { return std::isfinite(v) ? juce::jlimit(0.0f, 1.0f, v) : previous; };
    m_scrollx = unit(scrollX, m_scrollx);
    m_scrolly = unit(scrollY, m_scrolly);
}

float ScrollablePane::visibleFractionX() const
{
    const float w = m_maxx - m_minx;
    // Runs linearly from one unit at zoom 0 to the whole range at zoom 1. With a range of 4 units,
    // zoom 0 gives 1/4, zoom 0.5 gives 2.5/4 = 0.625 and zoom 1 gives 1.
    return ((w - 1.0f) * m_zoomx + 1.0f) / w;
}

float ScrollablePane::visibleFractionY() const
{
    const float h = m_maxy - m_miny;
    return ((h - 1.0f) * m_zoomy + 1.0f) / h;
}

juce::Point<float> ScrollablePane::contentToScreen(float x, float y) const
{
    const float fx = visibleFractionX();
    const float fy = visibleFractionY();
    // Both checks run before the return, so a bad fraction on each axis is reported.
    const bool fxOk = STRELO_GUI_CHECK(fx > 0.f, kSource, __LINE__);
    const bool fyOk = STRELO_GUI_CHECK(fy > 0.f, kSource, __LINE__);
    if (!fxOk || !fyOk)
        return {};
    const float w = m_maxx - m_minx;
    const float h = m_maxy - m_miny;
    // Places x on the unzoomed range, takes off the scrolled-away part, then magnifies. With range
    // 0..4, width 400, fraction 0.25 and scroll 1, x = 3 gives (300 - 300) / 0.25 + 0.5 = 0.5, the
    // left edge.
    const float px = ((x - m_minx) * m_screenwidth / w - (1.0f - fx) * m_scrollx * m_screenwidth) / fx + 0.5f;
    const float py = ((m_maxy - y) * m_screenheight / h - (1.0f - fy) * m_scrolly * m_screenheight) / fy + 0.5f;
    return {px, py};
}

juce::Point<float> ScrollablePane::screenToContent(float px, float py) const
{
    const float fx = visibleFractionX();
    const float fy = visibleFractionY();
    const bool fxOk = STRELO_GUI_CHECK(fx > 0.f, kSource, __LINE__);
    const bool fyOk = STRELO_GUI_CHECK(fy > 0.f, kSource, __LINE__);
    // The top left corner of the range stands in when there is no size to divide by.
    if (!fxOk || !fyOk || m_screenwidth <= 0.0f || m_screenheight <= 0.0f)
        return {m_minx, m_maxy};
    const float w = m_maxx - m_minx;
    const float h = m_maxy - m_miny;
    // Undoes contentToScreen apart from its added half pixel: in the same example pixel 0 gives 4
    // * 300 / 400 = 3.
    const float x = m_minx + w * ((1.0f - fx) * m_scrollx * m_screenwidth + fx * px) / m_screenwidth;
    const float y = m_maxy - h * ((1.0f - fy) * m_scrolly * m_screenheight + fy * py) / m_screenheight;
    return {x, y};
}

void ScrollablePane::clampToContentArea(int& px, int& py) const
{
    STRELO_GUI_CHECK(m_screenheight > 0, kSource, __LINE__);
    STRELO_GUI_CHECK(m_screenwidth > 0, kSource, __LINE__);
    // The last pixel is width - 1, so 400 wide allows 0..399. The inner jmax keeps the limits in
    // order for an empty pane.
    px = juce::jlimit(0, juce::jmax(0, (int) m_screenwidth - 1), px);
    py = juce::jlimit(0, juce::jmax(0, (int) m_screenheight - 1), py);
}

bool ScrollablePane::isInContentArea(int px, int py) const
{
    return px >= 0 && py >= 0 && (float) px < m_screenwidth && (float) py < m_screenheight;
}

void ScrollablePane::drawContentLine(juce::Graphics& g, float x1, float y1, float x2, float y2, int thickness) const
{
    const auto a = contentToScreen(x1, y1);
    const auto b = contentToScreen(x2, y2);
    g.drawLine(a.x, a.y, b.x, b.y, (float) thickness);
}

void ScrollablePane::drawContentRectangle(juce::Graphics& g, float x1, float y1, float x2, float y2, bool filled) const
{
    const auto a = contentToScreen(x1, y1);
    const auto b = contentToScreen(x2, y2);
    // The first corner must be the upper left one, with the larger y, because width and height are
    // measured from it to the second.
    const int x = (int) a.x;
    const int y = (int) a.y;
    const int w = (int) (b.x - a.x);
    const int h = (int) (b.y - a.y);
    if (filled)
        g.fillRect(x, y, w, h);
    g.drawRoundedRectangle((float) x, (float) y, (float) w, (float) h, 1.0f, 1.0f);
}

void ScrollablePane::drawContentLabel(juce::Graphics& g, float x, float y, const juce::String& text) const
{
    const auto p = contentToScreen(x, y);
    const int left = (int) p.x;
    const int top = (int) (p.y - 6.0f);
    // The box starts at x, allows 24 pixels a character and is 12 pixels high around y.
    const int right = (int) (p.x + 24.0f * (float) text.length());
    const int bottom = (int) (p.y + 6.0f);
    g.drawText(text, left, top, right - left, bottom - top, juce::Justification::centred, false);
}

int ScrollablePane::getHorizontalThumbLength() const
{
    // The track is 84% of the width: a pane 401 wide showing a quarter of its range gets a thumb
    // of about 84 pixels.
    const int t = (int) ((m_screenwidth - 1.0f) * (1.0f - 0.16f) * visibleFractionX());
    const int result = t <= 10 ? 10 : t;
    STRELO_GUI_CHECK(result >= 0, kSource, __LINE__);
    return result;
}

void ScrollablePane::setVerticalScrollFromPixels(float offset)
{
    // The track is 60% of the height, and the thumb's share of it cannot be travelled. At height
    // 400 with a quarter visible, the thumb is about 60 and the travel 180, so offset 90 gives
    // scroll 0.5.
    const int thumb = (int) (visibleFractionY() * (1.0f - 0.4f) * m_screenheight);
    const float travel = (1.0f - 0.4f) * m_screenheight - (float) thumb;
    m_scrolly = travel > 0.0f && std::isfinite(offset) ? juce::jlimit(0.0f, 1.0f, offset / travel) : 0.0f;
}

// ---------------------------------------------------------------- the mouse

void ScrollablePane::mouseMove(const juce::MouseEvent& e)
{
    const auto p = screenToContent((float) e.x, (float) e.y);
    if (contentMouseMove(p.x, p.y))
        repaint();
}

void ScrollablePane::mouseDown(const juce::MouseEvent& e)
{
    // Set before the area test, so a press outside can still auto-scroll on a drag, though it
    // sends no content calls.
    m_mouse_down = true;
    if (!isInContentArea(e.x, e.y))
        return;
    if (e.mods.isRightButtonDown()) {
        // Cleared so that movement after a right click is not taken as a drag.
        m_mouse_down = false;
        if (m_popup != nullptr)
            showPopupMenu();
        return;
    }
    m_content_drag = true;
    const auto p = screenToContent((float) e.x, (float) e.y);
    if (contentMouseDown(p.x, p.y, e.mods))
        repaint();
}

void ScrollablePane::mouseDrag(const juce::MouseEvent& e)
{
    if (!m_mouse_down)
        return;
    int px = e.x;
    int py = e.y;
    bool scrolled = false;
    bool scrolledX = false;
    if ((float) px >= m_screenwidth && m_screenwidth > 0.0f) {
        // The step grows with the distance past the edge, up to 3 pixels' worth: 5 pixels beyond
        // gives 1.5, 20 or more gives 3. Scrolling advances once per drag event.
        const float d = juce::jmin(1.0f + 0.1f * ((float) px - m_screenwidth), 3.0f);
        m_scrollx = juce::jmin(m_scrollx + d / m_screenwidth, 1.0f);
        scrolledX = true;
    } else if (px < 0 && m_screenwidth > 0.0f) {
        const float d = juce::jmin(1.0f - 0.1f * (float) px, 3.0f);
        m_scrollx = juce::jmax(m_scrollx - d / m_screenwidth, 0.0f);
        scrolledX = true;
    }
    if (scrolledX) {
        clampToContentArea(px, py); // a drag beyond a corner scrolls across only
        scrolled = true;
    }
    bool scrolledY = false;
    if ((float) py >= m_screenheight && m_screenheight > 0.0f) {
        const float d = juce::jmin(1.0f + 0.1f * ((float) py - m_screenheight), 3.0f);
        m_scrolly = juce::jmin(m_scrolly + d / m_screenheight, 1.0f);
        scrolledY = true;
    } else if (py < 0 && m_screenheight > 0.0f) {
        const float d = juce::jmin(1.0f - 0.1f * (float) py, 3.0f);
        m_scrolly = juce::jmax(m_scrolly - d / m_screenheight, 0.0f);
        scrolledY = true;
    }
    if (scrolledY) {
        // Brings the point back to the edge, so the test below passes and the content drag follows
        // the newly scrolled position.
        clampToContentArea(px, py);
        scrolled = true;
    }
    if (scrolled)
        repaint();
    if (isInContentArea(px, py) && m_content_drag) {
        const auto p = screenToContent((float) px, (float) py);
        // The content call comes first in the condition, so it is made even when the scroll has
        // already asked for a repaint.
        if (contentMouseDrag(p.x, p.y) && !scrolled)
            repaint();
    }
}

void ScrollablePane::mouseUp(const juce::MouseEvent& e)
{
    m_popup_shown = false;
    m_mouse_down = false;
    int px = e.x;
    int py = e.y;
    // A release outside the pane is reported at the nearest edge.
    clampToContentArea(px, py);
    const auto p = screenToContent((float) px, (float) py);
    const bool again = contentMouseUp(p.x, p.y);
    // Cleared after contentMouseUp, so isMouseDownInContent() still answers for the drag during
    // that call.
    m_content_drag = false;
    if (again)
        repaint();
}

void ScrollablePane::showPopupMenu()
{
    // The pointer turns null when the pane is deleted, so a menu answer arriving later is dropped.
    juce::Component::SafePointer<ScrollablePane> self(this);
    m_popup_shown = true;
    m_popup->show([self](int result) {
        if (self != nullptr)
            self->popupItemChosen(result);
    });
}

void ScrollablePane::paint(juce::Graphics& g)
{
    const juce::Graphics::ScopedSaveState save(g);
    const auto topLeft = screenToContent(0.0f, 0.0f);
    const auto bottomRight = screenToContent(m_screenwidth, m_screenheight);
    // Content y grows upwards, so the bottom corner supplies the minimum and the top corner the
    // maximum.
    paintContent(g, topLeft.x, bottomRight.x, bottomRight.y, topLeft.y, (int) m_screenwidth, (int) m_screenheight);
}

} // namespace OMVELA
