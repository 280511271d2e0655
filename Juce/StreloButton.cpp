/*
 * Paints a button from its type code: picture types show a frame cut from an image strip, drawn
 * types a rounded pill described by a table row. The constructor fetches the image once, and
 * paintButton later tests that image, not the type, to choose between the two. Toggle, hover and
 * press states are read at paint time to pick the frame, text and colours. A translucent veil goes
 * on last, so it covers whatever was drawn on a disabled button.
 */
#include "Juce/StreloButton.h"

#include "Juce/StreloColours.h"
#include "Juce/StreloPictures.h"

namespace OMVELA {

namespace {

// The accent, dark grey and four greys repeat values held in StreloColours.cpp (0xffe1fa61 is 225,
// 250, 97), so a change in one place does not reach the other.
const juce::Colour kAccent(0xffe1fa61);
const juce::Colour kDarkGrey(0xff2d2d2d);
const juce::Colour kGrey0(0xff333333);
const juce::Colour kGrey1(0xff6f6f6f);
const juce::Colour kGrey2(0xffb2b2b2);
const juce::Colour kGrey3(0xffdadada);
// Must stay below kGrey3, which it reads during static initialisation. The uint8 cast selects the
// 0 to 255 alpha overload; 64 is about a quarter opaque.
const juce::Colour kVeil = kGrey3.withAlpha(juce::uint8(64));

// The position is the type code, so unnamed entries must keep their place or every later type
// would show the wrong picture.
const char* const kPictures[54] = {
    "A_automation.png", "CLOSE_25x25.png", "", "", "", "", "puce_21x21_2pos_noir_acide.png",
    "puce_21x21_2pos_noir_blc.png", "", "PUCE_21x21_2pos_vert_acide.png", "PUCE_2pos_17x17_acide.png",
    "LED_25x26.png", "", "MUTE.png", "", "BEC_00_ok.png", "BEC_01_ok.png", "SOURDINES06_oknomute.png",
    "SOURDINE01_ok.png", "SOURDINE02_ok.png", "SOURDINE03_ok.png", "SOURDINE04_ok.png", "SOURDINE05_ok.png",
    "NEW_26x26.png", "DELETE_26x26.png", "SAVE_26x26.png", "SAVE_as_26x26.png", "IMPORT_31x26.png",
    "EXPORT_33x26.png", "OUTILS_armonisation_00.png", "OUTILS_armonisation_01.png", "OUTILS_armonisation_02.png",
    "OUTILS_armonisation_00.png", "OUTILS_armonisation_01.png", "OUTILS_armonisation_02.png",
    "OUTILS_armonisation_03.png", "OUTILS_armonisation_04.png", "OUTILS_armonisation_05.png",
    "OUTILS_armonisation_06.png", "plus.png", "moins.png", "CONFIG_148x19.png", "SPACIAL_148x19_copie.png",
    "KIT_148x19.png", "HARMO_148x19.png", "MIDI_preset_148x19_copie.png", "MIDI_setup_148x19.png",
    "play_46x26.png", "boucle_46x26.png", "EDIT_46x26.png", "close_46x26.png", "Q_46x26.png",
    "fleche_up_23x18.png", "FLECHE_DOWN_24x18.png"};

bool between(int t, int lo, int hi) { return t >= lo && t <= hi; }

// JUCE centres the stroke on the rectangle's edge, so an outline at 0, 0 loses the outer half of
// its thickness to clipping.
void outline(juce::Graphics& g, int x, int y, int w, int h, int corner, float thickness)
{
    g.drawRoundedRectangle(float(x), float(y), float(w), float(h), float(corner), thickness);
}

// Draws frame f of an n-frame strip into (x, y, w, h).
void drawFrame(juce::Graphics& g, const juce::Image& image, int frame, int frames, int x, int y, int w, int h)
{
    // The start row multiplies before dividing, so rounding does not add up over the frames: in a
    // strip 107 high with 4 frames, frame 3 starts at 321 / 4 = 80, not 3 * 26 = 78. The frame
    // count must not be 0.
    const int fh = image.getHeight() / frames;
    g.drawImage(image, x, y, w, h, 0, (image.getHeight() * frame) / frames, image.getWidth(), fh);
}

// One row of the drawn types' look. Off/On pairs are chosen by the button's lit state, and the box
// insets the text from the button's edges.
struct DrawnLook {
    int type;
    juce::Colour fillOff, fillOn;
    bool fillIsOutline; // type 12: a grey outline pill instead of a fill
    const char* textOff; // null: the button's own text
    const char* textOn;
    juce::Colour textColourOff, textColourOn;
    bool font11;
    int boxX, boxY, boxW, boxH; // box (x, y, w - boxW, h - boxH)
    juce::Colour highlightOff, highlightOn;
    int cornerAdd; // highlight corner (h + cornerAdd) / 2; -1 means h / 2
};

const DrawnLook kDrawn[] = {
    {2, kGrey0, kAccent, false, "OK", "OK", juce::Colours::white, juce::Colours::black, true, 3, 4, 6, 8, kAccent, kDarkGrey, 3},
    {3, kGrey0, kAccent, false, "CLOSE", "CLOSE", juce::Colours::white, juce::Colours::black, true, 3, 4, 6, 8, kAccent, kDarkGrey, 3},
    {4, kGrey0, kAccent, false, "SAVE", "SAVE", juce::Colours::white, juce::Colours::black, true, 3, 4, 6, 8, kAccent, kDarkGrey, 3},
    {5, kGrey1, kGrey3, false, "EXPERT", "CLOSE", kAccent, kGrey1, false, 5, 2, 10, 4, kAccent, kGrey1, -1},
    {12, kGrey2, kGrey2, true, "ON", "ON", kGrey0, kGrey0, false, 0, 0, 0, 0, kAccent, kDarkGrey, 3},
    {14, juce::Colours::black, kAccent, false, "EDIT", "EDIT", juce::Colours::white, juce::Colours::black, true, 3, 2, 4, 4, kAccent, juce::Colours::black, 1},
    {54, kGrey0, kAccent, false, nullptr, nullptr, juce::Colours::white, juce::Colours::black, true, 3, 4, 6, 8, kAccent, kDarkGrey, 3},
    {55, juce::Colours::white, kAccent, false, nullptr, "CLOSE", juce::Colours::black, juce::Colours::black, true, 3, 4, 6, 8, kAccent, kDarkGrey, 5},
    {56, kGrey1, kGrey1, false, nullptr, nullptr, kAccent, kAccent, false, 0, 0, 0, 0, kAccent, kDarkGrey, 3},
};

// Returns null for a type without a row; paintButton tests for that before it calls paintDrawn.
const DrawnLook* drawnLook(int type)
{
    for (const auto& d : kDrawn)
        if (d.type == type)
            return &d;
    return nullptr;
}

} // namespace

juce::String StreloButton::pictureNameForType(int type)
{
    if (type < 0 || type > 53)
        return {};
    return kPictures[type];
}

int StreloButton::framesForType(int type)
{
    // Covers codes outside the table too, since their name comes back empty.
    if (pictureNameForType(type).isEmpty())
        return 0;
    if (between(type, 23, 40))
        return 4;
    if (between(type, 41, 46))
        return 1;
    return 2;
}

StreloButton::StreloButton(const juce::String& name, int type) : juce::Button(name), m_type(type)
{
    setInterceptsMouseClicks(true, true);
    const auto picture = pictureNameForType(type);
    if (picture.isNotEmpty())
        m_image = sharedPngResource(picture);
}

StreloButton::~StreloButton()
{
    // Deletes the child components, so a child added to this button must be on the heap and have
    // no other owner.
    deleteAllChildren();
}

juce::Rectangle<int> StreloButton::frameSize() const
{
    // The zero test also guards the division below. A strip 26 wide and 104 high with 4 frames
    // gives 26 x 26.
    const int frames = framesForType(m_type);
    if (!m_image.isValid() || frames == 0)
        return {};
    return {0, 0, m_image.getWidth(), m_image.getHeight() / frames};
}

bool StreloButton::usesToggleFrames() const
{
    return !(between(m_type, 1, 4) || between(m_type, 51, 53));
}

void StreloButton::paintButton(juce::Graphics& g, bool highlighted, bool pressed)
{
    const juce::Graphics::ScopedSaveState save(g);
    const bool on = getToggleState();
    if (m_image.isValid())
        paintPicture(g, highlighted, pressed, on);
    else if (drawnLook(m_type) != nullptr)
        paintDrawn(g, highlighted, pressed, on);
    paintVeil(g);
}

void StreloButton::paintPicture(juce::Graphics& g, bool highlighted, bool pressed, bool on)
{
    const int w = getWidth();
    const int h = getHeight();
    const int t = m_type;
    if (between(t, 41, 46)) {
        g.drawImage(m_image, 0, 0, w, h, 0, 0, m_image.getWidth(), m_image.getHeight());
        return;
    }
    // These two fill just the left half of the button, follow the press instead of the toggle
    // state, and return before any highlight is drawn.
    if (t == 52 || t == 53) {
        drawFrame(g, m_image, pressed ? 1 : 0, 2, 0, 0, w / 2, h);
        return;
    }
    // Four-frame strips run off, on, hovered off, hovered on, so a hovered button that is on takes
    // 2 * 1 + 1 = 3. Types 15 to 22 store their on picture first. In the list of single types,
    // type 1 alone follows the press.
    int frame = 0;
    if (between(t, 23, 40))
        frame = 2 * (highlighted ? 1 : 0) + (on ? 1 : 0);
    else if (between(t, 15, 22))
        frame = on ? 0 : 1;
    else if (t == 0 || t == 1 || t == 6 || t == 7 || t == 9 || t == 10 || t == 11 || t == 13 || t == 50)
        frame = usesToggleFrames() ? (on ? 1 : 0) : (pressed ? 1 : 0);
    else
        frame = on ? 1 : 0; // 47 to 51
    drawFrame(g, m_image, frame, framesForType(t), 0, 0, w, h);

    // This thin border shows with or without hover; for 47, 48, 49 and 51 the hover outline below
    // goes over it at double thickness.
    if (t == 29 || t == 30 || t == 31 || t == 47 || t == 48 || t == 49 || t == 51) {
        g.setColour(kAccent);
        outline(g, 1, 1, w - 2, h - 2, 4, 1.0f);
    }
    if (!highlighted)
        return;
    g.setColour(on ? kDarkGrey : kAccent);
    if (t == 0) {
        outline(g, 2, 1, 12, 12, 6, 1.0f);
    } else if (t == 1 || t == 6 || t == 7 || t == 9 || t == 10 || t == 13 || t == 39 || t == 40) {
        // The ring shrinks by a pixel on every side when on: at height 26 it is 14 high with
        // corner 7 when off, 12 high with corner 6 when on.
        const int d = on ? 1 : 0;
        const int rh = h - 12 - 2 * d;
        outline(g, 3 + d, 2 + d, w - 12 - 2 * d, rh, rh / 2, 1.0f);
    } else if (between(t, 15, 22)) {
        g.setColour(kVeil);
        g.fillRect(0, 0, w, h);
    } else if (between(t, 47, 51)) {
        g.setColour(kAccent);
        outline(g, 1, 1, w - 2, h - 2, 4, 2.0f);
    }
}

void StreloButton::paintDrawn(juce::Graphics& g, bool highlighted, bool pressed, bool on)
{
    // Dereferenced unchecked, so the type must have a row in kDrawn.
    const DrawnLook& d = *drawnLook(m_type);
    const int w = getWidth();
    const int h = getHeight();
    // Type 2 shows its pressed state where the others show their toggle state.
    const bool lit = m_type == 2 ? pressed : on;
    const auto fill = lit ? d.fillOn : d.fillOff;
    g.setColour(fill);
    if (d.fillIsOutline)
        outline(g, 0, 0, w, h, h / 2, 1.0f);
    else
        g.fillRoundedRectangle(0.0f, 0.0f, float(w), float(h), float(h / 2));

    // A null entry falls back to the button's own text, so type 55 shows that text when off and
    // CLOSE when on.
    const char* fixed = lit ? d.textOn : d.textOff;
    const juce::String text = fixed != nullptr ? juce::String(fixed) : getButtonText();
    g.setColour(lit ? d.textColourOn : d.textColourOff);
    if (d.font11)
        g.setFont(g.getCurrentFont().withHeight(11.0f).withStyle(juce::Font::plain));
    // The box takes total margins off the size: type 54 at 60 x 20 gets 54 x 12 at 3, 4, which
    // leaves equal margins on opposite sides.
    g.drawFittedText(text, d.boxX, d.boxY, w - d.boxW, h - d.boxH, juce::Justification::centred, 1);

    if (highlighted) {
        g.setColour(lit ? d.highlightOn : d.highlightOff);
        const int corner = d.cornerAdd < 0 ? h / 2 : (h + d.cornerAdd) / 2;
        outline(g, 0, 0, w, h, corner, on ? 1.0f : 2.0f);
    }
}

void StreloButton::paintVeil(juce::Graphics& g)
{
    const int t = m_type;
    // The listed types look the same disabled as enabled.
    if (isEnabled() || t == 1 || between(t, 41, 46) || t == 52 || t == 53)
        return;
    const int w = getWidth();
    const int h = getHeight();
    g.setColour(kVeil);
    // Type 40 is veiled over part of its area: at 26 x 26 the patch is 14 x 14 at 3, 2 with corner
    // 7.
    if (t == 40)
        g.fillRoundedRectangle(3.0f, 2.0f, float(w / 2 + 1), float(h / 2 + 1), float((h + 3) / 4));
    else
        g.fillRoundedRectangle(0.0f, 0.0f, float(w), float(h), float((h + 3) / 2));
}

} // namespace OMVELA
