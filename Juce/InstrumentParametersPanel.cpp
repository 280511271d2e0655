/*
 * Draws one kit slot as a card with sliders, a picture and a title, either in a grid or with one
 * card enlarged. refresh is the full path: it rebuilds the sliders when the instrument or mute
 * kind has changed, then sets enabling, zoom and layout and repaints. updateFromParameter is the
 * short path that passes a single change to one slider. Clicks only send the slot or call
 * onToggleZoom; the zoom state itself changes through setZoomed.
 */
#include "Juce/InstrumentParametersPanel.h"

#include <map>

#include "Juce/InstrumentSettingsButton.h"
#include "Juce/StreloColours.h"
#include "Juce/StreloFonts.h"
#include "Juce/StreloPictures.h"
#include "Sound/GuiState.h"
#include "Sound/ParameterTable.h"

namespace OMVELA {

namespace {

// Indexed by instrument code. The count also selects the column layout in resized, which tells
// nine sliders from eight.
constexpr int kSliderCounts[7] = {9, 9, 9, 8, 8, 8, 8};
const char* const kSlotBullets[3] = {"puces_21x21_orange.png", "puces_21x21_rouge.png", "puces_21x21_bleu.png"};
const char* const kTitles[3] = {"TRUMPET %d", "SAXOPHONE %d", "TROMBONE %d"};
constexpr int kPictureFirstRow = 200;
// The middle scale the cards' pictures are kept at (a card is at most about
// 290 pixels high, where the picture's scale is 0.0015 x its height).
constexpr float kSourceScale = 0.45f;
constexpr int kCurrentSlot = ParamId::kCurrentSlot;

const juce::Colour kOutline(111, 111, 111);
const juce::Colour kLightGrey(218, 218, 218);

// The lower part of an instrument picture at the middle scale, made once per
// picture and shared by every card. Message thread only.
juce::Image pictureSource(const juce::String& name)
{
    // A picture that could not be loaded is stored as an empty image too, so it is not looked up
    // again on each rebuild.
    static std::map<juce::String, juce::Image> cache;
    auto it = cache.find(name);
    if (it != cache.end())
        return it->second;
    juce::Image scaled;
    const juce::Image full = sharedPngResource(name);
    if (full.isValid() && full.getHeight() > kPictureFirstRow) {
        // Cuts off the top 200 rows before scaling: a picture 600 pixels high leaves 400 rows,
        // kept at about 180. jmax keeps very small results at one pixel or more.
        const juce::Image part =
            full.getClippedImage({0, kPictureFirstRow, full.getWidth(), full.getHeight() - kPictureFirstRow});
        const int w = juce::jmax(1, (int) ((float) part.getWidth() * kSourceScale));
        const int h = juce::jmax(1, (int) ((float) part.getHeight() * kSourceScale));
        scaled = part.rescaled(w, h, juce::Graphics::highResamplingQuality);
    }
    return cache.emplace(name, scaled).first->second;
}

// The grey strip scaled once into the title's box.
juce::Image otherHeader()
{
    // Built on the first call and shared by the cards from then on.
    static const juce::Image image = [] {
        const juce::Image bar = sharedPngResource("PANEL_HEADER_OTHER.png");
        return bar.isValid() ? bar.rescaled(107, 15, juce::Graphics::mediumResamplingQuality) : juce::Image();
    }();
    return image;
}

} // namespace

int InstrumentParametersPanel::sliderCountFor(int code)
{
    // An unknown code, including -1 for an empty slot, gets no sliders.
    return code >= 0 && code <= 6 ? kSliderCounts[code] : 0;
}

juce::String InstrumentParametersPanel::titleFor(int code, int slot)
{
    juce::String pattern;
    if (code >= 0 && code <= 2)
        pattern = kTitles[code];
    else if (code >= 3 && code <= 6)
        pattern = juce::String(INSTRUMENT_DISPLAY_NAMES[code]).toUpperCase() + " %d";
    else
        return {};
    // Slots count from 0 but are shown from 1: code 1 in slot 2 reads "SAXOPHONE 3".
    return pattern.replace("%d", juce::String(slot + 1));
}

InstrumentParametersPanel::InstrumentParametersPanel(const EditorContext& context, int slot)
    : m_context(context), m_slot(slot)
{
    m_mute_icon = sharedPngResource("MUTE.png");
    m_header_current = sharedPngResource("PANEL_HEADER_CURRENT.png");
    m_header_other = otherHeader();
    m_close.setTooltip("Close");
    m_close.addListener(this);
    // Added hidden; applyZoom shows it only on the enlarged card.
    addChildComponent(m_close);
    refresh();
}

InstrumentParametersPanel::~InstrumentParametersPanel()
{
    m_close.removeListener(this);
}

bool InstrumentParametersPanel::isCurrent() const
{
    return m_context.gui.currentSlot == m_slot;
}

bool InstrumentParametersPanel::isMuted() const
{
    // The range test comes first so that a slot outside 0..3 never indexes the mirror.
    return m_slot >= 0 && m_slot <= 3 && m_context.gui.slots[m_slot].mute;
}

// Replaces everything that depends on the instrument and mute kind. The new sliders have no
// bounds, enabling or zoom state yet; refresh supplies these right after the call.
void InstrumentParametersPanel::rebuild(int type, int muteKind)
{
    ++m_rebuilds;
    m_shown_type = type;
    m_shown_mute_kind = muteKind;
    // Destroying a slider also removes it from this component, as JUCE does for any child.
    m_sliders.clear();
    const juce::String picture = InstrumentSettingsButton::pictureName(type, muteKind);
    m_source = picture.isNotEmpty() ? pictureSource(picture) : juce::Image();
    // Clearing the scaled picture makes the next resized scale the new source even if the height
    // is unchanged.
    m_picture = {};
    const int count = sliderCountFor(type);
    for (int i = 0; i < count; ++i) {
        auto s = std::make_unique<StreloParamCompSlider>(m_context, m_slot);
        const int id = ParamId::instrument(i, m_slot);
        s->setParameter(id);
        // The limit ids run parallel to the instrument parameters: the parameter's own id is the
        // offset into both the low and the high range.
        s->minLimitId = ParamId::kMidiLowFirst + id;
        s->maxLimitId = ParamId::kMidiHighFirst + id;
        // The callback is looked up at the time of the call, so the owner may set or replace it
        // after the sliders are built.
        s->onEditAutomation = [this](int paramIndex) {
            if (onEditAutomation)
                onEditAutomation(paramIndex);
        };
        addAndMakeVisible(*s);
        m_sliders.push_back(std::move(s));
    }
    if (type >= 0 && type <= 2)
        m_bullet = sharedPngResource(kSlotBullets[type]);
    else
        m_bullet = {};
    m_title = titleFor(type, m_slot);
}

void InstrumentParametersPanel::refresh()
{
    if (!isVisible())
        return;
    const GuiSlotRecord& record = m_context.gui.slots[m_slot];
    const int type = record.instrumentType;
    const int muteKind = record.muteKind;
    // The mute kind counts as well because the picture is chosen by both values.
    if (type != m_shown_type || muteKind != m_shown_mute_kind)
        rebuild(type, muteKind);
    for (size_t i = 0; i < m_sliders.size(); ++i) {
        StreloParamCompSlider& s = *m_sliders[i];
        s.refresh();
        // Mutes without a position (none, dry, bowl, harmony) leave nothing to set.
        const bool noPosition = i == (size_t) ParamId::kMutePositionOrGrowl && muteKind < 4 && (type == 0 || type == 2);
        s.setEnabled(!noPosition);
    }
    m_current_header = isCurrent();
    // Freshly built sliders know nothing of the current zoom, so it is applied again before they
    // are placed.
    applyZoom(m_zoomed, m_zoomed_slot);
    resized();
    repaint();
}

void InstrumentParametersPanel::applyZoom(bool zoomed, int zoomedSlot)
{
    m_zoomed = zoomed;
    m_zoomed_slot = zoomed ? zoomedSlot : -1;
    // True when another card is enlarged: this one then hides its sliders and keeps only picture
    // and title.
    const bool small = zoomed && zoomedSlot != m_slot;
    for (auto& s : m_sliders) {
        s->setVisible(!small);
        // All cards switch layout with the zoom, including those whose sliders are hidden; the
        // test avoids setting the same layout again.
        if (s->largeLayout() != zoomed)
            s->setLargeLayout(zoomed);
    }
    m_close.setVisible(zoomed && zoomedSlot == m_slot);
}

void InstrumentParametersPanel::setZoomed(bool zoomed, int zoomedSlot)
{
    applyZoom(zoomed, zoomedSlot);
    for (auto& s : m_sliders)
        s->refresh(); // columns shown again catch up (hidden ones do nothing)
    resized();
    repaint();
}

void InstrumentParametersPanel::updateFromParameter(int id)
{
    if (!isVisible())
        return;
    // A change of current slot alters the header and the shading, not one slider, so the whole
    // card is refreshed.
    if (id == kCurrentSlot) {
        refresh();
        return;
    }
    if (m_sliders.empty())
        return;
    const ParamId::Descriptor& d = ParamId::describe(id);
    using ParamId::Range;
    // Only this slot's instrument values, automation values and MIDI limits concern a slider.
    if (d.slot != m_slot
        || (d.range != Range::InstrumentKind && d.range != Range::AutomationValue && d.range != Range::MidiLow
            && d.range != Range::MidiHigh))
        return;
    // The index may exceed the sliders present: index 8 has none on a card with eight.
    if (d.index >= 0 && (size_t) d.index < m_sliders.size())
        m_sliders[(size_t) d.index]->updateFromParameter(id);
}

juce::Rectangle<int> InstrumentParametersPanel::pictureArea() const
{
    if (!m_picture.isValid())
        return {};
    // Centred across the card, a tenth of its height from the top.
    return {(getWidth() - m_picture.getWidth()) / 2, getHeight() / 10, m_picture.getWidth(), m_picture.getHeight()};
}

void InstrumentParametersPanel::scalePicture()
{
    m_picture = {};
    // Recorded even if no picture results; resized compares it to detect a change of height.
    m_picture_height = getHeight();
    if (!m_source.isValid() || getHeight() <= 0)
        return;
    // The picture's lower part at a scale of 0.0015 x the card's height.
    const float s = (float) getHeight() * 0.0015f / kSourceScale;
    // At a height of 290 the picture's scale is 0.435, so the source kept at 0.45 shrinks by a
    // factor of about 0.967. Scaling always starts from m_source, so repeated resizing does not
    // add up losses.
    const int w = (int) ((float) m_source.getWidth() * s);
    const int h = (int) ((float) m_source.getHeight() * s);
    if (w > 0 && h > 0)
        m_picture = m_source.rescaled(w, h, juce::Graphics::mediumResamplingQuality);
}

void InstrumentParametersPanel::resized()
{
    const int W = getWidth();
    const int H = getHeight();
    const int n = (int) m_sliders.size();
    for (int i = 0; i < n; ++i) {
        StreloParamCompSlider& s = *m_sliders[(size_t) i];
        if (!m_zoomed) {
            const int u = W / 20;
            // With W = 400 the unit u is 20. Nine sliders start at x = 25, 65, up to 345; eight
            // start at 45, 85, up to 325. Each is 38 wide in a 40-pixel step.
            const int x = (n == 9 ? (2 * i + 1) * u : 2 * (i + 1) * u) + 5;
            s.setBounds(x, H - 95, 2 * u - 2, 71);
        } else {
            const double u = 0.022 * W;
            // With W = 1000 the unit is 22, so columns step by 88 and are about 61 wide. Nine
            // start at 105 and eight at 155, which moves the shorter row towards the middle.
            const double x = 4.0 * u * i + 5.0 + (n == 9 ? 0.1 * W : 0.15 * W);
            s.setBounds((int) x, H - 106, (int) (3.0 * u - 5.0), 85);
        }
    }
    m_close.setBounds(W - 26, 20, 25, 25);
    // Scaling is costly and depends on the height alone, so a change of width or a plain refresh
    // reuses the picture.
    if (m_source.isValid() && (!m_picture.isValid() || m_picture_height != H))
        scalePicture();
}

void InstrumentParametersPanel::paint(juce::Graphics& g)
{
    const float W = (float) getWidth();
    const float H = (float) getHeight();
    const int type = m_context.gui.slots[m_slot].instrumentType;
    g.setColour(kOutline);
    g.drawRoundedRectangle(2.0f, 2.0f, W - 4.0f, H - 4.0f, 7.0f, 1.0f);
    g.setColour(type != -1 ? juce::Colours::white : kLightGrey);
    g.fillRoundedRectangle(3.0f, 3.0f, W - 6.0f, H - 6.0f, 7.0f);
    if (m_shown_type < 0)
        return; // an empty slot is a plain card
    const bool current = isCurrent();
    if (!m_zoomed || m_zoomed_slot == m_slot) {
        // The slider area: in the grid on every card, zoomed on the large one only.
        const float top = m_zoomed ? 178.0f : 108.0f;
        g.setColour(kOutline);
        g.drawRoundedRectangle(6.0f, top, W - 12.0f, H - top - 10.0f, 7.0f, 1.0f);
        g.setColour(kLightGrey);
        g.fillRoundedRectangle(7.0f, top + 1.0f, W - 13.0f, H - top - 12.0f, 7.0f);
    }
    if (m_picture.isValid()) {
        const auto area = pictureArea();
        g.drawImageAt(m_picture, area.getX(), area.getY());
    }
    const juce::Image& header = m_current_header ? m_header_current : m_header_other;
    if (header.isValid())
        g.drawImage(header, (int) W - 110, (int) H - 17, 107, 15, 0, 0, header.getWidth(), header.getHeight());
    const bool muted = isMuted();
    if (muted && m_mute_icon.isValid()) {
        g.drawImage(m_mute_icon, (int) W - 20, (int) H - 18, 25, 25, 0, 0, 25, 25);
    } else if (!muted && m_bullet.isValid()) {
        const int bw = m_bullet.getWidth();
        const int bh = m_bullet.getHeight();
        // The bullet image stacks four frames with slot 3 at the top and slot 0 at the bottom. If
        // it is 84 pixels high, each frame has 21 rows and slot 1 uses frame 2, from row 42.
        const int frame = 3 - m_slot;
        g.drawImage(m_bullet, (int) W - bw + 2, (int) H - bh / 4 + 5, bw, bh / 4, 0, frame * (bh / 4), bw, bh / 4);
    }
    g.setColour(juce::Colours::black);
    g.setFont(StreloFonts::bold(10.0f));
    g.drawText(m_title, (int) W - 102, (int) H - 17, 106, 15, juce::Justification::centredLeft, true);
    if (muted) {
        // Drawn last so that the veil covers the whole card; it is thinner on the current card
        // (alpha 108 against 158), which keeps that one easier to read.
        g.setColour(juce::Colour(173, 173, 173).withAlpha(juce::uint8(current ? 108 : 158)));
        g.fillRect(0.0f, 0.0f, W, H);
    }
}

void InstrumentParametersPanel::mouseDown(const juce::MouseEvent&)
{
    // While a card is enlarged, a click does not change the current slot.
    if (!m_zoomed)
        m_context.send(kCurrentSlot, (float) m_slot);
}

void InstrumentParametersPanel::mouseDoubleClick(const juce::MouseEvent&)
{
    // JUCE delivers mouseDown before the double click, so in the grid the card is also sent as the
    // current slot.
    if (onToggleZoom)
        onToggleZoom(m_slot);
}

void InstrumentParametersPanel::buttonClicked(juce::Button* b)
{
    // The close key makes the same request as a double click.
    if (b == &m_close && onToggleZoom)
        onToggleZoom(m_slot);
}

} // namespace OMVELA
