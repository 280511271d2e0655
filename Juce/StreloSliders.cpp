/*
 * Paints five small sliders and sets slider values with or without telling listeners. The bar, the
 * bullet and the note-range marker work out their pixel position from the slider's value on each
 * paint, so no drawn position is stored. The keyboard split display goes its own way: it keeps a
 * split note beside the slider value, filled by refresh() through the reader callback or by the
 * mouse, and hands mouse changes to the writer callback. Colours come from the shared palettes,
 * and the bar and the bullet slider share one hover veil.
 */
#include "Juce/StreloSliders.h"

#include "Juce/StreloColours.h"
#include "Juce/StreloPictures.h"

namespace OMVELA {

namespace {

// An alpha of 64 out of 255 is about a quarter opaque, so the slider stays visible under the veil.
juce::Colour hoverVeil() { return COLOUR_PALETTE[19].withAlpha(juce::uint8(64)); }

bool isBlack(int note)
{
    // The second modulo brings negative notes into 0..11: for -2, % 12 gives -2, adding 12 gives
    // 10, a black key.
    const int n = ((note % 12) + 12) % 12;
    return n == 1 || n == 3 || n == 6 || n == 8 || n == 10;
}

} // namespace

void setSliderValue(juce::Slider& slider, double value, bool notify)
{
    // The asynchronous form calls listeners later from the message loop, so they have not yet run
    // when this returns.
    slider.setValue(value, notify ? juce::sendNotificationAsync : juce::dontSendNotification);
}

void setSliderValueSilently(juce::Slider& slider, double value)
{
    slider.setValue(value, juce::dontSendNotification);
}

// ---- level bar ----

StreloBarSlider::StreloBarSlider(const juce::String& name, SlotInstrumentFn instrumentOfSlot, int code)
    : juce::Slider(name), colourCode(code), m_instrumentOfSlot(std::move(instrumentOfSlot))
{
}

juce::Colour StreloBarSlider::barColour() const
{
    // The slot's instrument is asked for on every call, so a repaint picks up a changed kit.
    // Without a callback the shade is that of instrument 2.
    if (colourCode >= 0 && colourCode <= 3)
        return getPaletteColour(colourCode, m_instrumentOfSlot ? m_instrumentOfSlot(colourCode) : 2);
    switch (colourCode) {
    case -1: return juce::Colours::white;
    case -2: return COLOUR_PALETTE[8];
    case -3: return COLOUR_PALETTE[9];
    default: return juce::Colour(0x00000000);
    }
}

void StreloBarSlider::paint(juce::Graphics& g)
{
    const juce::Graphics::ScopedSaveState save(g);
    const double span = getMaximum() - getMinimum();
    // An empty range counts as proportion 0, which avoids a division by zero.
    const float p = span > 0.0 ? float((getValue() - getMinimum()) / span) : 0.0f;
    const float h = float(getHeight());
    g.setColour(barColour());
    // y grows downwards, so the top edge moves up as the value rises: at a quarter of the range
    // and 100 pixels high, the bar starts at 75 and is 25 tall.
    g.fillRoundedRectangle(0.0f, (1.0f - p) * h, float(getWidth()), p * h, 1.0f);
    if (isMouseOver()) {
        g.setColour(hoverVeil());
        g.fillRoundedRectangle(getLocalBounds().toFloat(), 3.0f);
    }
}

// ---- bullet slider ----

StreloBubbleSlider::StreloBubbleSlider(const juce::String& name, bool background, bool isHorizontal)
    : juce::Slider(name), withBackground(background), horizontal(isHorizontal),
      m_bullet(sharedPngResource("PUCE_21x21_vert_acide.png"))
{
    if (withBackground)
        m_background = builtInPicture("slider_capsule.png");
}

juce::Point<int> StreloBubbleSlider::bulletPosition() const
{
    const double m = getMaximum();
    const double v = getValue();
    // A maximum of 0 cannot be divided by, so the bullet rests where the value 0 would put it:
    // left, or at the bottom.
    if (m == 0.0)
        return horizontal ? juce::Point<int>(0, 2) : juce::Point<int>(2, getHeight() - 16);
    // The 16 pixels taken off the length keep the bullet's travel short of the far edge. With a
    // width of 116, a maximum of 1 and a value of 0.5, x is 50.
    if (horizontal)
        return {int(double(getWidth() - 16) / m * v), 2};
    return {2, int((1.0 - v / m) * double(getHeight() - 16))};
}

void StreloBubbleSlider::paint(juce::Graphics& g)
{
    const juce::Graphics::ScopedSaveState save(g);
    if (horizontal && withBackground && m_background.isValid())
        g.drawImage(m_background, 0, 0, getWidth(), getHeight(), 0, 0, m_background.getWidth(),
                    m_background.getHeight());
    if (m_bullet.isValid())
        g.drawImageAt(m_bullet, bulletPosition().x, bulletPosition().y);
    if (isMouseOver()) {
        g.setColour(hoverVeil());
        if (horizontal)
            g.fillRoundedRectangle(0.0f, 1.0f, float(getWidth()), float(getHeight()), float(getHeight() / 2));
        else
            g.fillRoundedRectangle(2.0f, 0.0f, float(getWidth()), float(getHeight()), float(getWidth() / 2));
    }
}

// ---- increment / decrement field ----

StreloIncDecSlider::StreloIncDecSlider(const juce::String& name) : juce::Slider(name) {}

void StreloIncDecSlider::paint(juce::Graphics& g)
{
    const juce::Graphics::ScopedSaveState save(g);
    g.setColour(juce::Colours::white.withAlpha(0.5f));
    // Two pills make a half-transparent rim, 2 pixels high above and below the white one. At a
    // width of 100 the outer is 70 wide and the inner 48, leaving the right 30 pixels unpainted.
    g.fillRoundedRectangle(0.0f, 4.0f, float(getWidth() - 30), 17.0f, 8.0f);
    g.setColour(juce::Colours::white);
    g.fillRoundedRectangle(3.0f, 6.0f, float(getWidth() - 52), 13.0f, 6.0f);
}

// ---- note-range marker ----

StreloHorizSlider::StreloHorizSlider(const juce::String& name, int lower, int upper)
    : juce::Slider(name), lowerBound(lower), upperBound(upper)
{
}

void StreloHorizSlider::setClampedValue(double value)
{
    // The bounds must be in ascending order for the limit to work; the slider's own range still
    // applies after it.
    setValue(juce::jlimit(double(lowerBound), double(upperBound), value), juce::dontSendNotification);
}

void StreloHorizSlider::paint(juce::Graphics& g)
{
    const juce::Graphics::ScopedSaveState save(g);
    const double span = getMaximum() - getMinimum();
    if (span <= 0.0)
        return;
    const float w = float(getWidth());
    const float x = w * float(getValue() / span);
    g.setColour(BASE_COLOURS[2]);
    // With a line thickness of 0 the shaft has no width, so only the head shows, pointing down;
    // the line below carries it to the bottom edge.
    g.drawArrow({x, 0.0f, x, 8.0f}, 0.0f, 11.0f, 10.0f);
    g.drawLine(x, 8.0f, x, float(getHeight()));
    g.setColour(juce::Colours::azure);
    // Ticks start at the minimum and stop short of the maximum: a range of 0 to 48 gets them at 0,
    // 12, 24 and 36.
    for (int t = int(getMinimum()); double(t) < getMaximum(); t += 12) {
        const float tx = w * float(t / span);
        g.drawLine(tx, 8.0f, tx, 56.0f);
    }
}

// ---- keyboard split display ----

StreloKeyboardSplitSlider::StreloKeyboardSplitSlider(const juce::String& name, SplitReader read, SplitWriter write)
    : juce::Slider(name), m_read(std::move(read)), m_write(std::move(write))
{
    setSliderStyle(juce::Slider::LinearBar);
    setTextBoxStyle(juce::Slider::NoTextBox, true, 0, 0);
}

void StreloKeyboardSplitSlider::setLowZoneColour(juce::Colour c)
{
    m_low = c;
    repaint();
}

void StreloKeyboardSplitSlider::setHighZoneColour(juce::Colour c)
{
    m_high = c;
    repaint();
}

void StreloKeyboardSplitSlider::refresh()
{
    // Without a reader the last split note stays.
    if (m_read)
        m_splitNote = m_read();
    repaint();
}

// Counts pixels from the C of note 0, then splits them into octaves of seven white keys and a key
// within the octave. With x = 100 and 12-pixel keys, octave is 1, the remaining 16 pixels give key
// 1, and the note is 12 + 2 = 14.
int StreloKeyboardSplitSlider::noteAtX(int x) const
{
    static const int whiteIndex[12] = {0, 0, 1, 1, 2, 3, 3, 4, 4, 5, 5, 6};
    static const int offsets[7] = {0, 2, 4, 5, 7, 9, 11};
    const int w = whiteKeyWidth;
    int a = x + (lowestNote / 12) * 7 * w;
    if (!isBlack(lowestNote))
        a += w * whiteIndex[lowestNote % 12];
    const int octave = a / (7 * w);
    const int key = (a % (7 * w)) / w;
    return 12 * octave + (key >= 0 ? offsets[key] : 0);
}

void StreloKeyboardSplitSlider::setFromMouse(const juce::MouseEvent& e)
{
    // The event is converted to this component's coordinates, which noteAtX() expects.
    const int note = noteAtX(e.getEventRelativeTo(this).x);
    if (note != m_splitNote) {
        m_splitNote = note;
        repaint();
    }
    // The writer runs on every drag and release, even when the note has not changed; a negative
    // note, from far left of the keys, is not passed on.
    if (note >= 0 && m_write)
        m_write(note);
}

void StreloKeyboardSplitSlider::paint(juce::Graphics& g)
{
    const juce::Graphics::ScopedSaveState save(g);
    const int h = getHeight();
    int x = 0;
    // The split note itself belongs to the low zone.
    auto zone = [this](int n) { return n > m_splitNote ? m_high : m_low; };
    for (int n = lowestNote; n <= highestNote;) {
        if (!isBlack(n)) {
            g.setColour(zone(n));
            g.fillRect(x, 0, whiteKeyWidth, h);
            x += whiteKeyWidth;
            n += 1;
        } else {
            // A black key is handled together with the white key after it, which is painted first
            // so that the black one lies over both neighbours. For note 1 at x = 12, white note 2
            // fills 12..24 and the black key 8..16; n then skips both.
            g.setColour(zone(n + 1));
            g.fillRect(x, 0, whiteKeyWidth, h);
            g.setColour(zone(n).withBrightness(0.9f));
            g.fillRect(x - blackKeyWidth / 2, 0, blackKeyWidth, 2 * h / 3);
            x += whiteKeyWidth;
            n += 2;
        }
    }
}

} // namespace OMVELA
