/*
 * Shows the current slot's instrument from the shared GUI state and keeps two caches: the title,
 * renewed on refresh, and a picture scaled to the button, renewed while painting. Both paths read
 * the state through the same helper, which turns a slot number outside the kit into an empty slot.
 * A refresh compares the state with what it saw last and asks for a repaint, so whoever changes
 * the slot, instrument or mute has to call it for the title to follow.
 */
#include "Juce/InstrumentSettingsButton.h"

#include "Juce/StreloPictures.h"

namespace OMVELA {

namespace {

const char* const kBullets[3] = {"puces_21x21_orange.png", "puces_21x21_rouge.png", "puces_21x21_bleu.png"};
const char* const kTitles[3] = {"TRUMPET %d", "SAXOPHONE %d", "TROMBONE %d"};

struct Shown {
    int slot = 0;
    int type = -1;
    int kind = 0;
};

Shown readCurrent(const GuiState& gui)
{
    Shown s;
    s.slot = gui.currentSlot;
    if (s.slot < 0 || s.slot > 3)
        return {s.slot, -1, 0}; // a slot outside the kit shows nothing
    s.type = gui.slots[(size_t) s.slot].instrumentType;
    s.kind = gui.slots[(size_t) s.slot].muteKind;
    return s;
}

} // namespace

InstrumentSettingsButton::InstrumentSettingsButton(const juce::String& name, const GuiState& gui)
    : juce::Button(name), m_gui(gui)
{
}

// Code 1 has two pictures, kinds 0 and 1, while codes 0 and 2 have six. The kind is written with
// two digits, so type 1 with kind 1 gives SAXO01.png, and type 1 with kind 2 gives an empty name.
juce::String InstrumentSettingsButton::pictureName(int type, int kind)
{
    const int kinds = type == 1 ? 2 : 6;
    if (type < 0 || type > 2 || kind < 0 || kind >= kinds)
        return {};
    const char* stem = type == 0 ? "TROMPETTE" : type == 1 ? "SAXO" : "TROMBONE";
    return juce::String(stem) + juce::String(kind).paddedLeft('0', 2) + ".png";
}

void InstrumentSettingsButton::refresh()
{
    const Shown now = readCurrent(m_gui);
    if (now.type == m_shown_type && now.kind == m_shown_kind && now.slot == m_shown_slot)
        return;
    m_shown_type = now.type;
    m_shown_kind = now.kind;
    m_shown_slot = now.slot;
    // Slots count from 0, titles from 1. For another code the old title stays, unseen because
    // painting stops before it.
    if (now.type >= 0 && now.type <= 2)
        m_title = juce::String(kTitles[now.type]).replace("%d", juce::String(now.slot + 1));
    repaint();
}

void InstrumentSettingsButton::paintButton(juce::Graphics& g, bool isMouseOver, bool isButtonDown)
{
    const Shown now = readCurrent(m_gui);
    if (now.type < 0 || now.type > 2)
        return; // an empty slot, or an instrument without pictures
    const int w = getWidth();
    const int h = getHeight();
    if (isButtonDown) {
        g.setColour(juce::Colour(0x806f6f6f));
        g.fillRoundedRectangle(0.0f, 0.0f, (float) w, (float) h, 5.0f);
    }
    // Pictures are decoded when first shown and shared by every button; the
    // button keeps one scaled to its size, so painting never resamples.
    const juce::String picture = pictureName(now.type, now.kind);
    // Name and size are stored before loading, so a picture that fails to load is not tried again
    // until one of them changes.
    if (picture != m_scaled_name || m_scaled_size != juce::Point<int>(w, h)) {
        m_scaled_name = picture;
        m_scaled_size = {w, h};
        m_scaled = {};
        if (picture.isNotEmpty() && w > 0 && h > 0)
            if (const juce::Image image = sharedPngResource(picture); image.isValid())
                m_scaled = image.rescaled(w, h, juce::Graphics::mediumResamplingQuality);
    }
    if (m_scaled.isValid())
        g.drawImageAt(m_scaled, 0, 0);
    if (const juce::Image tab = sharedPngResource("ONGLET_blc_pour_txt_107x15.png"); tab.isValid())
        g.drawImage(tab, w - 107, 0, 107, 15, 0, 0, 107, 15);
    const juce::Image bullet = sharedPngResource(kBullets[now.type]);
    if (bullet.isValid() && now.slot >= 0 && now.slot <= 3) {
        const int bw = bullet.getWidth();
        const int bh = bullet.getHeight();
        // The bullet picture stacks four frames with slot 3 on top: if it is 84 pixels high, slot
        // 0 takes frame 3, which starts at row 63.
        const int frame = 3 - now.slot;
        g.drawImage(bullet, w - bw + 5, 1, bw, bh / 4, 0, (frame * bh) / 4, bw, bh / 4);
    }
    g.setColour(juce::Colours::black);
    g.drawText(m_title, w - 99, 0, 106, 15, juce::Justification::centredLeft, true);
    if (isMouseOver) {
        g.setColour(juce::Colour(0x40dadada));
        g.fillRoundedRectangle(0.0f, 0.0f, (float) w, (float) h, 8.0f);
    }
}

} // namespace OMVELA
