/*
 * Draws a scrollable piano keyboard and plays it with the mouse through a shared KeyboardState.
 * keyPosition() is the one source of key geometry: painting goes from note to x through it, and
 * noteAt() goes back from x to note, both shifted by the m_scroll that resized() works out. Any
 * change of range or first visible key must therefore pass through resized() before the next paint
 * or click. checkNotes() compares the sounding notes with those last shown and repaints the keys
 * that differ. In riff mode the keys also carry marks for assigned riffs, which are set by
 * dropping a riff and removed through a menu.
 */
#include "Juce/StreloKeyboardComponent.h"

#include <cmath>

#include "Juce/StreloColours.h"
#include "Juce/StreloPictures.h"
#include "Juce/StreloPopupMenu.h"

namespace OMVELA {

namespace {
// Key starts and widths of one octave, in white-key widths.
constexpr float kPos[12] = {0.0f, 0.615f, 1.0f, 1.79f, 2.0f, 3.0f, 3.615f, 4.0f, 4.70005f, 5.0f, 5.83333f, 6.0f};
// Black keys overlap their white neighbours: C sharp covers 0.615 to 1.315, while C ends and D
// starts at 1.0. Hence black keys are painted last and hit-tested first.
constexpr float kSize[12] = {1.0f, 0.7f, 1.0f, 0.7f, 1.0f, 1.0f, 0.7f, 1.0f, 0.7f, 1.0f, 0.7f, 1.0f};
constexpr int kBlackOrder[5] = {1, 3, 6, 8, 10};
constexpr int kWhiteOrder[7] = {0, 2, 4, 5, 7, 9, 11};
const juce::Colour kBackground(0xffb2b2b2);

// Nearest integer, halves to even.
int roundEven(double v)
{
    // nearbyint follows the current rounding mode; in the default one 2.5 gives 2 and 3.5 gives 4.
    return (int) std::nearbyint(v);
}

// Index into m_white_keys, so pitch class 7 gives 4. A black key gives -1, so callers must rule
// those out before indexing.
int whiteIndex(int pitchClass)
{
    for (int i = 0; i < 7; ++i)
        if (kWhiteOrder[i] == pitchClass)
            return i;
    return -1;
}
} // namespace

// ------------------------------------------------------------ octave buttons

KeyboardOctaveButton::KeyboardOctaveButton(StreloKeyboardComponent& keyboard, int delta)
    : juce::Button({}), m_keyboard(keyboard), m_delta(delta)
{
    setOpaque(true);
}

void KeyboardOctaveButton::clicked()
{
    int n = m_keyboard.getLowestVisibleKey();
    // Steps to the next C in the given direction. From 40, down gives 39 / 12 = 3 and key 36, up
    // gives 3 + 1 = 4 and key 48; from 36, down gives 24. At 0 the division truncates to 0, and
    // setLowestVisibleKey() limits the upper end.
    n = m_delta < 0 ? (n - 1) / 12 : n / 12 + 1;
    m_keyboard.setLowestVisibleKey(12 * n);
    if (m_keyboard.onRangeStepped)
        m_keyboard.onRangeStepped();
}

void KeyboardOctaveButton::paintButton(juce::Graphics& g, bool isMouseOver, bool isButtonDown)
{
    m_keyboard.drawOctaveButton(g, getWidth(), getHeight(), isMouseOver, isButtonDown, m_delta > 0);
}

// ------------------------------------------------------------------ keyboard

StreloKeyboardComponent::StreloKeyboardComponent(KeyboardState& state, const GuiState& gui, KeyboardSoundView* view)
    : m_state(state), m_gui(gui), m_view(view)
{
    m_down = std::make_unique<KeyboardOctaveButton>(*this, -1);
    m_up = std::make_unique<KeyboardOctaveButton>(*this, 1);
    addAndMakeVisible(*m_down);
    addAndMakeVisible(*m_up);
    static const char* const names[7] = {"key_C", "key_D", "key_E", "key_F", "key_G", "key_A", "key_B"};
    for (int i = 0; i < 7; ++i)
        m_white_keys[(size_t) i] = builtInPicture(juce::String(names[i]) + ".png");
    m_black_key = builtInPicture("key_black.png");
    // An opaque component must fill its whole area itself, which paint() does with kBackground.
    setOpaque(true);
    setWantsKeyboardFocus(true);
    startTimer(kNoteCheckIntervalMs);
}

StreloKeyboardComponent::~StreloKeyboardComponent()
{
    stopTimer();
}

// Measured from note 0, with start and width rounded separately from the exact value, so rounding
// errors do not add up along the keyboard. With a key width of 10, note 13 starts at 70 + 6.15,
// rounded to 76, and is 7 wide.
void StreloKeyboardComponent::keyPosition(int note, float keyWidth, int& x, int& width)
{
    const int octave = note / 12;
    const int p = note % 12;
    x = roundEven((float) (7 * octave) * keyWidth + kPos[p] * keyWidth);
    width = roundEven(kSize[p] * keyWidth);
}

void StreloKeyboardComponent::getKeyStartPosition(int note, int& x, int& width) const
{
    int first = 0;
    int firstWidth = 0;
    keyPosition(m_lowest, kKeyWidth, first, firstWidth);
    keyPosition(note, kKeyWidth, x, width);
    x -= first + m_scroll;
}

bool StreloKeyboardComponent::isBlack(int note) const
{
    const int p = note % 12;
    return p == 1 || p == 3 || p == 6 || p == 8 || p == 10;
}

void StreloKeyboardComponent::setAvailableRange(int lowest, int highest)
{
    // The limits are applied in this order because each relies on the one before: the highest key
    // cannot fall below the lowest, and the first visible key has to lie between the two.
    m_lowest = juce::jlimit(0, 127, lowest);
    m_highest = juce::jlimit(m_lowest, 127, highest);
    m_first_visible = juce::jlimit(m_lowest, m_highest, m_first_visible);
    resized();
    repaint();
}

void StreloKeyboardComponent::setRiffMode(bool on)
{
    m_riff_mode = on;
    // The range is set only if it differs, so calling this again in the same mode does not lay out
    // the keyboard anew.
    if (m_lowest != 0 || m_highest != (on ? 58 : 127))
        setAvailableRange(0, on ? 58 : 127);
    if (!on)
        return; // the marks stay as they are
    setTooltip({});
    // The marks follow the riff mode's key table: a key whose riff is gone
    // (deleted, or the split moved) loses its mark.
    for (int n = 0; n < kRiffKeys; ++n) {
        const bool marked = m_view != nullptr && n <= 58 && isRiffSide(n) && !m_view->riffOnKey(n).empty();
        if (m_riff_key_marks[(size_t) n] != marked) {
            m_riff_key_marks[(size_t) n] = marked;
            repaintNote(n);
        }
    }
}

// The split note itself belongs to the lower side. With a split of 48 the riff side is 0 to 48
// when riffs are below, and 49 upwards otherwise.
bool StreloKeyboardComponent::isRiffSide(int note) const
{
    const int split = m_gui.riffSetting;
    const bool riffBelow = !m_gui.riffSwitches[0]; // the chord zone on the right
    return riffBelow ? note <= split : note > split;
}

void StreloKeyboardComponent::updateFromParameter(int id, float value)
{
    if (id != 692 || !isVisible())
        return;
    const int before = m_playing_riff_key;
    if (value == 1.0f) {
        // Searches downwards, so the highest active key wins when several are active. If none is
        // active the previous key stays.
        for (int n = kRiffKeys - 1; n >= 0; --n)
            if (m_view != nullptr && m_view->isRiffNoteActive(n)) {
                m_playing_riff_key = n;
                break;
            }
    } else {
        m_playing_riff_key = -1;
        m_blink_on = false;
    }
    // Clears the look of the key that stopped; -1 is harmless here because repaintNote() ignores
    // notes outside the range. A new key is repainted by blink().
    if (before != m_playing_riff_key)
        repaintNote(before);
}

void StreloKeyboardComponent::blink()
{
    m_blink_on = !m_blink_on;
    if (riffKeyMarked(m_playing_riff_key))
        repaintNote(m_playing_riff_key); // a key without a marker shows no blink
}

void StreloKeyboardComponent::itemDropped(const SourceDetails& details)
{
    if (!m_riff_mode || m_view == nullptr)
        return;
    const int n = xyToNote(details.localPosition.x, details.localPosition.y);
    if (n < 0 || n >= kRiffKeys || !isRiffSide(n))
        return;
    // In the test below, assignRiffToKey() stands last so that it is reached only for an existing
    // riff; if it refuses, the key's mark is left as it was.
    const std::string id = details.description.toString().toStdString();
    // Only a riff the library holds: a row of a riff deleted meanwhile, or a
    // description that names none, puts nothing on the key.
    if (id.empty() || !m_view->riffExists(id) || !m_view->assignRiffToKey(id, n))
        return;
    m_riff_key_marks[(size_t) n] = true;
    repaint();
}

void StreloKeyboardComponent::showRemoveMenu(int n)
{
    if (!m_riff_mode || !riffKeyMarked(n))
        return;
    StreloPopupMenu menu;
    menu.addItem(1, "Remove");
    // The menu answers later, when the keyboard may already be deleted, so the callback holds a
    // safe pointer instead of this.
    juce::Component::SafePointer<StreloKeyboardComponent> self(this);
    menu.show([self, n](int result) {
        if (self == nullptr)
            return;
        if (result != 0) {
            if (self->m_view != nullptr)
                self->m_view->removeRiffFromKey(n);
            self->m_riff_key_marks[(size_t) n] = false;
        }
        self->repaintNote(n);
    });
}

void StreloKeyboardComponent::setLowestVisibleKey(int note)
{
    note = juce::jlimit(m_lowest, m_highest, note);
    if (note == m_first_visible)
        return;
    m_first_visible = note;
    ++m_range_changes;
    resized();
}

void StreloKeyboardComponent::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    if (w <= 0 || h <= 0)
        return;
    m_black_key_length = roundEven(0.65 * h);
    int lowX = 0, lowW = 0, highX = 0, highW = 0;
    keyPosition(m_lowest, kKeyWidth, lowX, lowW);
    keyPosition(m_highest, kKeyWidth, highX, highW);
    // When the whole range fits the width there is nothing to scroll, so the view goes back to the
    // lowest key.
    if (m_first_visible != m_lowest && highX + highW - lowX <= w) {
        m_first_visible = m_lowest;
        ++m_range_changes;
        repaint();
    }
    // noteAt() adds m_scroll to its x. It must be 0 while the limit below is worked out in
    // unscrolled coordinates.
    m_scroll = 0;
    const int b = std::min(12, w / 2);
    m_down->setBounds(0, 0, b, h);
    m_up->setBounds(w - b, 0, b, h);
    const int rightEdge = highX + highW - lowX;
    // Finds the last key that may come first without leaving a gap at the right. With a right edge
    // of 1000 and 400 pixels between the buttons, the key at x 600 would be cut, so the one after
    // it is the limit. A range narrower than the view gives a negative x, no note and k = 0.
    const int k = noteAt(rightEdge - (w - 2 * b), 0) + 1;
    if (k >= 0 && m_first_visible > k) {
        m_first_visible = juce::jlimit(m_lowest, m_highest, k);
        ++m_range_changes;
    }
    int firstX = 0, firstW = 0;
    keyPosition(m_first_visible, kKeyWidth, firstX, firstW);
    // Places the first visible key directly to the right of the left button: its x becomes its
    // offset from the lowest key minus the scroll, which is b.
    m_scroll = firstX - lowX - b;
    repaint();
}

// Inverse of getKeyStartPosition(). Within the black key length the black keys are tried first, as
// they lie on top; a miss falls through to the white ones. Gives -1 where there is no key, and
// does not check x and y against the component, which resized() relies on.
int StreloKeyboardComponent::noteAt(int x, int y) const
{
    const int shifted = x + m_scroll;
    int lowX = 0, lowW = 0;
    keyPosition(m_lowest, kKeyWidth, lowX, lowW);
    const auto search = [&](const int* order, int count) {
        for (int octave = 12 * (m_lowest / 12); octave < m_highest; octave += 12) {
            for (int i = 0; i < count; ++i) {
                const int n = octave + order[i];
                if (n < m_lowest || n > m_highest)
                    continue;
                int kx = 0, kw = 0;
                keyPosition(n, kKeyWidth, kx, kw);
                kx -= lowX;
                if (shifted >= kx && shifted < kx + kw)
                    return n;
            }
        }
        return -1;
    };
    if (y < m_black_key_length) {
        const int n = search(kBlackOrder, 5);
        if (n >= 0)
            return n;
    }
    return search(kWhiteOrder, 7);
}

int StreloKeyboardComponent::xyToNote(int x, int y) const
{
    if (!getLocalBounds().contains(x, y))
        return -1;
    return noteAt(x, y);
}

// Velocity grows towards the front of a key, from 0.1 to about 0.9. With a height of 100 and black
// keys of 65, a black key gives 0.1 at y 0 and 0.9 at y 65; a white key starts at 0.1 at y 65 and
// gives 0 above that, which plays nothing.
float StreloKeyboardComponent::velocityForPosition(int note, int y) const
{
    const double b = m_black_key_length;
    const double h = getHeight();
    if (!isBlack(note))
        return y < b || h <= b ? 0.0f : (float) (0.1 + 0.8 * (y - b) / (h - b));
    return y > b || b <= 0.0 ? 0.0f : (float) (0.1 + 0.8 * y / b);
}

// Notes outside the range, including the -1 used for no note, are ignored, so callers need not
// check.
void StreloKeyboardComponent::repaintNote(int note)
{
    if (note < m_lowest || note > m_highest)
        return;
    int x = 0, w = 0;
    getKeyStartPosition(note, x, w);
    ++m_key_repaints;
    repaint(x, 0, w, getHeight());
}

void StreloKeyboardComponent::setSlotHighNote(int slot, int note)
{
    if (slot < 0 || slot > 3)
        return;
    m_high_note[(size_t) slot] = std::max(0, note);
    repaint();
}

void StreloKeyboardComponent::setSlotLowNote(int slot, int note)
{
    if (slot < 0 || slot > 3)
        return;
    m_low_note[(size_t) slot] = std::max(0, note);
    repaint();
}

// An occupied slot covers a note between its low and high note, but with a zone of 0 it also ends
// at the split note. With 36 to 84 and a split of 60, note 60 is inside and 61 is not; with a
// nonzero zone the slot reaches 84.
bool StreloKeyboardComponent::isNoteInKitZone(int note) const
{
    for (size_t i = 0; i < 4; ++i) {
        if (m_gui.slots[i].instrumentType == -1)
            continue;
        const int top = m_zone[i] != 0 ? 127 : m_split_note;
        if (m_low_note[i] <= note && note <= m_high_note[i] && note <= top)
            return true;
    }
    return false;
}

bool StreloKeyboardComponent::hasTromboneSlot() const
{
    for (const auto& slot : m_gui.slots)
        if (slot.instrumentType == 2)
            return true;
    return false;
}

// Gives 1 for the switch key `first`, 2 for the key above it and 0 for others, moved up by the
// split note times the voice's zone. With first 24 and split 60, a voice in zone 1 has its
// switches on 84 and 85. The first voice that matches decides.
int StreloKeyboardComponent::switchKind(int note, int first) const
{
    const int split = m_gui.harmony.splitNote;
    for (const auto& voice : m_gui.harmony.voices) {
        const int d = note - split * voice.zone;
        if (d == first)
            return 1;
        if (d == first + 1)
            return 2;
    }
    return 0;
}

bool StreloKeyboardComponent::isDown(int note) const
{
    return note >= 0 && note < 128 && m_state.isNoteOnForChannels(m_channel_mask, note);
}

// Picks the picture within a key's strip. Riff mode comes first and looks at pressed notes only;
// otherwise the kit zone goes before the trombone switches. The up and down pictures are in
// opposite order for black and white keys. A negative frame makes drawKey() skip the key.
StreloKeyboardComponent::KeyFrame StreloKeyboardComponent::frameForKey(int note) const
{
    const bool black = isBlack(note);
    KeyFrame f;
    if (m_riff_mode) {
        const bool down = isDown(note);
        f.frame = black ? (down ? 1 : 0) : (down ? 0 : 1);
        return f;
    }
    if (isNoteInKitZone(note)) {
        const bool held = m_view != nullptr && m_view->isHeldByKit(note);
        f.frame = held ? 3 : (black ? -1 : 1);
        return f;
    }
    f.frame = black ? 0 : 1;
    if (hasTromboneSlot() && m_view != nullptr) {
        const int c = m_view->keyKind(note);
        // Bit 0x40 wins over 0x80 when both are set, and a clear lowest bit draws the key at half
        // opacity.
        if ((c & 0x40) != 0 || (c & 0x80) != 0) {
            f.frame = (c & 0x40) != 0 ? 11 : 12;
            f.half = (c & 1) == 0;
        }
    }
    return f;
}

void StreloKeyboardComponent::drawKey(juce::Graphics& g, int note, int x, int w, int h) const
{
    const KeyFrame f = frameForKey(note);
    if (f.frame < 0)
        return;
    const bool black = isBlack(note);
    const juce::Image& strip = black ? m_black_key : m_white_keys[(size_t) whiteIndex(note % 12)];
    if (!strip.isValid())
        return;
    g.setOpacity(f.half ? 0.5f : 1.0f);
    // The frames are stacked vertically in the strip, so frame 3 starts at three frame heights.
    const int sourceY = f.frame * kFrameHeight;
    if (black)
        g.drawImage(strip, x, 0, w, h, 0, sourceY, w, h);
    else
        g.drawImage(strip, x, 0, w, h, 0, sourceY, w, std::min(h - 1, kFrameHeight - 1));
    // Opacity belongs to the graphics context, so a half-drawn key would otherwise affect what is
    // drawn after it.
    g.setOpacity(1.0f);
}

void StreloKeyboardComponent::drawRiffMarks(juce::Graphics& g, int note, int x, int w, int h) const
{
    const bool black = isBlack(note);
    const juce::Colour tint = BASE_COLOURS[2];
    if (!isRiffSide(note)) {
        g.setColour(tint.withAlpha(0.5f));
        g.fillRect(x, 0, w, black ? m_black_key_length : h - 1);
    }
    if (!riffKeyMarked(note))
        return;
    // The markers are placed from the bottom of the whole component, for black keys too. On a
    // white key 20 wide with a height of 100 the corners are at y 77, 84 and 91, forming a
    // triangle that points right.
    const float H = (float) getHeight();
    const float X = (float) x;
    const float W = (float) w;
    const float half = (float) (w / 2);
    const juce::Colour fill = note == m_playing_riff_key && m_blink_on ? juce::Colours::black : tint;
    juce::Path marker;
    if (!black) {
        marker.addTriangle(X + 2.0f, H - W - 3.0f, X + W - 3.0f, H - half - 6.0f, X + 2.0f, H - 9.0f);
    } else {
        // The larger triangle goes first, so that its rim stays visible around the marker filled
        // on top.
        juce::Path outline;
        outline.addTriangle(X, H - W - 32.0f, X + W, H - half - 32.0f, X, H - 32.0f);
        g.setColour(COLOUR_PALETTE[16]);
        g.fillPath(outline);
        marker.addTriangle(X + 1.0f, H - W - 30.0f, X + W - 2.0f, H - half - 32.0f, X + 1.0f, H - 34.0f);
    }
    g.setColour(fill);
    g.fillPath(marker);
}

// Two passes, white keys and then black ones, because a white key drawn later would cover part of
// its black neighbour. The last octave runs past 127, and the range check drops those notes. Keys
// outside the clip area are skipped, so repaintNote() stays cheap.
void StreloKeyboardComponent::paint(juce::Graphics& g)
{
    g.saveState();
    g.fillAll(kBackground);
    const int h = getHeight();
    for (int octave = 0; octave <= 120; octave += 12)
        for (int p : kWhiteOrder) {
            const int n = octave + p;
            if (n < m_lowest || n > m_highest)
                continue;
            int x = 0, w = 0;
            getKeyStartPosition(n, x, w);
            if (g.clipRegionIntersects({x, 0, w, h})) {
                drawKey(g, n, x, w, h);
                if (m_riff_mode)
                    drawRiffMarks(g, n, x, w, h);
            }
        }
    for (int octave = 0; octave <= 120; octave += 12)
        for (int p : kBlackOrder) {
            const int n = octave + p;
            if (n < m_lowest || n > m_highest)
                continue;
            int x = 0, w = 0;
            getKeyStartPosition(n, x, w);
            if (g.clipRegionIntersects({x, 0, w, m_black_key_length})) {
                drawKey(g, n, x, w, m_black_key_length);
                if (m_riff_mode)
                    drawRiffMarks(g, n, x, w, m_black_key_length);
            }
        }
    g.restoreState();
}

void StreloKeyboardComponent::drawOctaveButton(juce::Graphics& g, int w, int h, bool isMouseOver, bool isButtonDown,
                                               bool up) const
{
    g.saveState();
    g.fillAll(kBackground);
    juce::Path arrow;
    arrow.addTriangle(0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 0.5f);
    // The triangle is built in a unit square pointing right; half a turn about its centre makes it
    // point left for the down button.
    arrow.applyTransform(juce::AffineTransform::rotation(juce::MathConstants<float>::twoPi * (up ? 0.0f : 0.5f),
                                                         0.5f, 0.5f));
    g.setColour(juce::Colours::black.withAlpha(isButtonDown ? 1.0f : (isMouseOver ? 0.6f : 0.4f)));
    g.fillPath(arrow, arrow.getTransformToScaleToFit(1.0f, 1.0f, (float) w - 2.0f, (float) h - 2.0f, true));
    g.restoreState();
}

// Finds changes by comparison, so notes started elsewhere show up as well. The shown values are
// stored before the repaint is requested, so an unchanged key is not repainted again on the next
// check.
void StreloKeyboardComponent::checkNotes()
{
    for (int n = m_lowest; n <= m_highest; ++n) {
        const bool down = isDown(n);
        const bool held = !m_riff_mode && m_view != nullptr && m_view->isHeldByKit(n);
        if (down != m_shown_down[(size_t) n] || held != m_shown_held[(size_t) n]) {
            m_shown_down[(size_t) n] = down;
            m_shown_held[(size_t) n] = held;
            repaintNote(n);
        }
    }
}

// --------------------------------------------------------------------- mouse

void StreloKeyboardComponent::updateNoteUnderMouse(juce::Point<int> p, bool over)
{
    // A drag is followed whatever `over` says, but xyToNote() gives -1 outside the component, so
    // dragging off the keyboard releases the note.
    const int m = (m_dragging || over) ? xyToNote(p.x, p.y) : -1;
    if (m != m_note_under_mouse) {
        // The old note ends before a new one starts, so the mouse holds at most one note, also
        // when gliding across keys.
        if (m_mouse_down_note >= 0) {
            m_state.noteOff(m_channel, m_mouse_down_note);
            m_mouse_down_note = -1;
        }
        // The velocity is taken on entering a key; moving up or down within the same key does not
        // strike it again.
        if (m_dragging && m >= 0) {
            const float v = velocityForPosition(m, p.y);
            m_velocity = v;
            // With no velocity no note is started, and m_mouse_down_note stays at -1 so that no
            // stray note-off follows.
            if (v != 0.0f) {
                m_state.noteOn(m_channel, m, v);
                m_mouse_down_note = m;
            }
        }
        if (m_riff_mode) {
            // The name of the key's riff; no key, or a key without one, shows none.
            const std::string id = m >= 0 && m_view != nullptr ? m_view->riffOnKey(m) : std::string();
            const std::string name = id.empty() ? std::string() : m_view->riffName(id);
            setTooltip(juce::String::fromUTF8(name.c_str(), (int) name.size()));
        } else if (hasTromboneSlot()) {
            // A key that matches both kinds of switch shows the legato tip.
            const int legato = legatoSwitchKind(m);
            const int bend = pitchBendSwitchKind(m);
            juce::String tip;
            if (legato == 1)
                tip = "Trombone Short Legato Switch";
            else if (legato == 2)
                tip = "Trombone Long Legato Switch";
            else if (bend == 1)
                tip = "Trombone Lips Pitch Bend Switch";
            else if (bend == 2)
                tip = "Trombone Slide Pitch Bend Switch";
            setTooltip(tip);
        }
        repaintNote(m_note_under_mouse);
        m_note_under_mouse = m;
        repaintNote(m);
    } else if (m_mouse_down_note >= 0 && !m_dragging) {
        // The button was released over the same key, so the note has to end although the key under
        // the mouse has not changed.
        m_state.noteOff(m_channel, m_mouse_down_note);
        m_mouse_down_note = -1;
    }
}

void StreloKeyboardComponent::mouseMove(const juce::MouseEvent& e)
{
    updateNoteUnderMouse(e.getPosition(), true);
}

void StreloKeyboardComponent::mouseEnter(const juce::MouseEvent& e)
{
    updateNoteUnderMouse(e.getPosition(), true);
}

void StreloKeyboardComponent::mouseExit(const juce::MouseEvent& e)
{
    updateNoteUnderMouse(e.getPosition(), false);
}

void StreloKeyboardComponent::mouseDown(const juce::MouseEvent& e)
{
    if (!e.mods.isLeftButtonDown()) {
        showRemoveMenu(xyToNote(e.x, e.y));
        return;
    }
    const int n = xyToNote(e.x, e.y);
    m_dragging = false;
    if (n >= 0) {
        repaintNote(m_note_under_mouse);
        // Hovering has already made this key the note under the mouse. Forgetting it makes
        // updateNoteUnderMouse() see a change and start the note.
        m_note_under_mouse = -1;
        m_dragging = true;
        updateNoteUnderMouse(e.getPosition(), true);
    }
}

void StreloKeyboardComponent::mouseDrag(const juce::MouseEvent& e)
{
    updateNoteUnderMouse(e.getPosition(), getLocalBounds().contains(e.getPosition()));
}

void StreloKeyboardComponent::mouseUp(const juce::MouseEvent& e)
{
    // Must be cleared before the update: that way the held note ends, and a different key under
    // the mouse does not start sounding.
    m_dragging = false;
    updateNoteUnderMouse(e.getPosition(), getLocalBounds().contains(e.getPosition()));
}

void StreloKeyboardComponent::mouseWheelMove(const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    const float delta = wheel.deltaX != 0.0f ? wheel.deltaX : wheel.deltaY;
    // A horizontal movement is preferred if there is one. A delta of 0.5 gives 2.5, rounded to 2
    // keys; small deltas can round to no movement.
    setLowestVisibleKey(m_first_visible + roundEven(5.0 * delta));
    if (onRangeStepped)
        onRangeStepped();
}

void StreloKeyboardComponent::focusLost(FocusChangeType)
{
    if (m_mouse_down_note < 0)
        return;
    // No mouse-up may arrive after the focus is lost, so the notes are ended here. This covers the
    // mouse's own note and any other note sounding on the same channel.
    for (int n = 0; n < 128; ++n)
        if (n == m_mouse_down_note || m_state.isNoteOn(m_channel, n))
            m_state.noteOff(m_channel, n);
    m_mouse_down_note = -1;
}

} // namespace OMVELA
