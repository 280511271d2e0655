/*
 * Edits one automation of one instrument slot: its curve, delay, speed, amplitude and switches. A
 * parameter number p = 4 * kind + slot selects it, and each field's id is derived from p. User
 * edits go out through the context's send(), and refresh() then copies the GUI state back into
 * controls, rulers and curve pane without notifications, so nothing echoes. Delay and speed also
 * become the start and length in seconds that ruler and cursor share. Curve strokes bypass the
 * ids: the pane hands its points directly to the instrument's curve, and refresh() reloads the
 * pane when those points differ from the ones it knows.
 */
#include "Juce/AutomatizationPage.h"

#include <cmath>

#include "Juce/GuiAssert.h"
#include "Juce/StreloColours.h"
#include "Juce/StreloFonts.h"
#include "Juce/StreloPictures.h"
#include "Sound/GuiState.h"
#include "Sound/SoundManager.h"
#include "utils/NameTables.h"

namespace OMVELA {

namespace {

constexpr const char* kSource = "Juce/AutomatizationPage";
// Smallest difference in value that thin() keeps, about 0.0078.
constexpr float kThinning = 1.0f / 128.0f;
constexpr float kLongestSeconds = 1000.0f;
const char* const kToolNames[7] = {"Free Drawing", "Eraser", "Line", "Parable", "Noise", "Sine", "Square"};
constexpr int kToolRadioGroup = 6;

// The order matters: each field is the index of a block of parameter ids, used by idOf() to build
// an id and by updateFromParameter() to take it apart.
enum Field { kOn = 0, kAmplitude = 1, kDelay = 2, kSpeed = 3, kLoop = 4, kSync = 5 };

// The live mode's curve of automation kind of a slot; null for a slot without an instrument.
Curve* automationCurve(const EditorContext& context, int slot, int kind)
{
    if (slot < 0 || slot > 3 || kind < 0 || kind >= ParamId::kInstrumentKinds)
        return nullptr;
    SoundBoxInstrument* instrument = context.sound.liveMode().getInstrument(slot);
    return instrument != nullptr ? &instrument->automation(kind).m_enveloppe : nullptr;
}

// An automation value as the page uses it: 0..1, a value that is no number 0.
float unitValue(float v)
{
    // The finite test comes first because limiting alone would turn an infinite value into 1
    // instead of 0.
    return std::isfinite(v) ? juce::jlimit(0.0f, 1.0f, v) : 0.0f;
}

float seconds(float v)
{
    return std::isfinite(v) ? juce::jlimit(0.0f, kLongestSeconds, v) : 0.0f;
}

} // namespace

// ------------------------------------------------------------- curve editor

SorvelAutoCurve::SorvelAutoCurve(const EditorContext& context) : m_context(context)
{
}

// Replaces the curve shown and remembers which slot, kind and switch id a later commitCurve()
// writes to. Nothing is sent to the sound side.
void SorvelAutoCurve::loadCurve(int kind, int onOffId, int slot, const Curve::Points& points)
{
    m_kind = kind;
    m_on_off_id = onOffId;
    m_slot = slot;
    curveColour = juce::Colour(0xffffebcd);
    // The curve starts at 0 unless it holds a point there.
    Points shown;
    setPointAt(shown, 0.0f, 0.0f);
    for (const auto& [x, v] : points)
        setPointAt(shown, x, v);
    loadPoints(shown);
    // The points as received are remembered, not the ones shown. With the added start point in
    // them, refresh() would see a difference each time and keep reloading the curve.
    m_known = points;
    updateCursor();
    repaint();
}

void SorvelAutoCurve::loadCurve(int kind, int onOffId, int slot, Curve& curve)
{
    loadCurve(kind, onOffId, slot, curve.getPoints());
}

void SorvelAutoCurve::setStart(float s)
{
    m_start = seconds(s);
    updateCursor();
    repaint();
}

void SorvelAutoCurve::setLength(float s)
{
    m_length = seconds(s);
    updateCursor();
    repaint();
}

// Drops points whose value hardly differs from the last kept one; the first point always stays.
// Since the reference moves only when a point is kept, a slow rise isn't lost: of the values 0,
// 0.005 and 0.009 the second goes and the third stays.
void SorvelAutoCurve::thin(Points& points)
{
    if (points.empty())
        return;
    auto reference = points.begin();
    for (auto it = std::next(reference); it != points.end();) {
        // erase() returns the next point, so the loop must not advance as well.
        if (std::abs(it->second - reference->second) < kThinning)
            it = points.erase(it); // compared with the last point kept
        else
            reference = it++;
    }
}

// Ends an edit: thins the points, gives them to the instrument's curve and switches the automation
// on. The switch is sent even when the slot has no instrument to take the points.
void SorvelAutoCurve::commitCurve()
{
    if (m_slot < 0)
        return; // nothing loaded yet
    thin(m_edited);
    // The pane shows the first point's value from x 0; the sound side reads
    // before its first point no value at all, so the curve starts at 0.
    if (!m_edited.empty() && m_edited.begin()->first > 0.0f)
        setPoint(0.0f, m_edited.begin()->second);
    repaint();
    const Points points = m_edited;
    if (Curve* curve = automationCurve(m_context, m_slot, m_kind))
        curve->setPoints(points); // one hand-over the audio side takes at its next read
    // Marks these points as known, so that refresh() doesn't take the user's own stroke for a
    // change from outside.
    m_known = points;
    // A stroke switches the automation on.
    m_context.send(m_on_off_id, 1.0f);
}

// Turns the time of the slot's note into a place across the pane, or nothing when no cursor is
// due. With start 1, length 2 and looping on, a note time of 6 gives t = 5, wrapped to 1, so the
// cursor stands at 0.5 of a pane showing 0 to 1.
std::optional<float> SorvelAutoCurve::cursorPosition() const
{
    if (m_slot < 0 || !(m_length > 0.0f))
        return std::nullopt; // nothing loaded, or a cycle of no length
    const float note = m_context.slotNoteTime(m_slot);
    if (!std::isfinite(note))
        return std::nullopt;
    float t = note - m_start;
    if (m_loop && t > m_length) {
        // An exact multiple of the length counts as the end of a cycle, not as the start of the
        // next.
        t = std::fmod(t, m_length);
        if (t == 0.0f)
            t = m_length;
    }
    const float visibleMin = screenToContent(0.0f, 0.0f).x;
    const float visibleMax = screenToContent(screenWidth(), screenHeight()).x;
    const float position = t / m_length * (visibleMax - visibleMin);
    // Both ends are excluded. This also hides the cursor while the delay runs, when t is negative,
    // and after the end of a curve that doesn't loop.
    if (visibleMin < position && position < visibleMax)
        return position;
    return std::nullopt;
}

juce::Rectangle<int> SorvelAutoCurve::cursorStrip(float position) const
{
    // Five pixels around the cursor's column, wide enough for the 2 pixel line on either side of
    // its rounded place.
    const int px = (int) contentToScreen(position, 0.0f).x;
    return {px - 2, 0, 5, getHeight()};
}

// Moves the cursor and repaints just the strips it leaves and enters. It has to run after each
// change of start, length, loop or note time, because painting uses the stored position.
void SorvelAutoCurve::updateCursor()
{
    const std::optional<float> now = cursorPosition();
    const juce::Rectangle<int> before = m_cursor ? cursorStrip(*m_cursor) : juce::Rectangle<int>();
    const juce::Rectangle<int> after = now ? cursorStrip(*now) : juce::Rectangle<int>();
    m_cursor = now;
    m_cursor_repaint = {};
    if (before == after)
        return; // the same pixels
    // Keeps the area covering both strips as a record; the repaints below still go out one by one.
    m_cursor_repaint = before.isEmpty() ? after : after.isEmpty() ? before : before.getUnion(after);
    // The two strips apart: the cursor jumps across the pane at each new cycle.
    if (!before.isEmpty())
        repaint(before);
    if (!after.isEmpty())
        repaint(after);
}

void SorvelAutoCurve::paintContent(juce::Graphics& g, float, float, float visibleMinY, float visibleMaxY, int, int)
{
    paintCurve(g);
    // Uses the position stored by updateCursor() rather than a new one, so the line falls inside
    // the strips that were repainted.
    if (m_cursor) {
        g.setColour(juce::Colours::red);
        drawContentLine(g, *m_cursor, visibleMinY, *m_cursor, visibleMaxY, 2);
    }
}

// ------------------------------------------------------------------ rulers

void SorvelHorScale::setStart(float s)
{
    m_start = seconds(s);
    // The end is always start plus length, so both setters have to renew it.
    m_end = m_length + m_start;
    repaint();
}

void SorvelHorScale::setLength(float s)
{
    m_length = seconds(s);
    m_end = m_start + m_length;
    repaint();
}

// Maps the start to the left margin and the end to the right one. The span must not be zero, which
// ticks() and labels() check before they call this.
int SorvelHorScale::xOf(float t) const
{
    const int w = getWidth() - leftMargin - rightMargin;
    return leftMargin + (int) ((t - m_start) / (m_end - m_start) * (float) w);
}

namespace {
// The times of a walk from 0 by step: the first at or after start, then up to end.
std::vector<float> walk(float start, float end, float step)
{
    // With start 1.5, end 4 and step 1 this gives 2, 3 and 4. Walking from 0 keeps the marks on
    // multiples of the step wherever the view starts; the step must be positive or the loops never
    // end.
    std::vector<float> times;
    float t = 0.0f;
    if (start > 0.0f)
        do
            t += step;
        while (t < start);
    for (; t <= end; t += step)
        times.push_back(t);
    return times;
}
} // namespace

std::vector<SorvelHorScale::Tick> SorvelHorScale::ticks() const
{
    std::vector<Tick> out;
    if (m_start > m_end || !(m_end - m_start > 0.0f))
        return out; // no span to place ticks in
    const float span = m_end - m_start;
    // Longer spans get wider steps so the small ticks don't crowd: 2.5 seconds use 0.2, 10 seconds
    // use 0.5.
    const float minor = span > 5.0f ? 0.5f : span > 2.0f ? 0.2f : 0.1f;
    for (float t : walk(m_start, m_end, minor))
        out.push_back({xOf(t), false});
    // Whole seconds come in a second walk, so their long ticks are drawn over the short ones at
    // the same places.
    for (float t : walk(m_start, m_end, 1.0f))
        out.push_back({xOf(t), true});
    return out;
}

std::vector<std::pair<int, juce::String>> SorvelHorScale::labels() const
{
    std::vector<std::pair<int, juce::String>> out;
    if (m_start > m_end)
        return out;
    // Without a length xOf() would divide by zero, so the start time alone is written at the left
    // margin.
    if (!(m_end - m_start > 0.0f)) {
        out.push_back({leftMargin, juce::String::formatted("%1.0f", (double) m_start)}); // only the start
        return out;
    }
    for (float t : walk(m_start, m_end, 1.0f))
        out.push_back({xOf(t), juce::String::formatted("%1.0f", (double) t)});
    return out;
}

void SorvelHorScale::paint(juce::Graphics& g)
{
    const juce::Graphics::ScopedSaveState save(g);
    const int h = getHeight();
    g.setColour(juce::Colours::white);
    // Short ticks take the upper third and long ones nearly two thirds, leaving the lowest third
    // to the labels. At height 26 they end at 8 and 15, and the text starts at 17.
    for (const Tick& t : ticks())
        g.drawLine((float) t.x, 0.0f, (float) t.x, (float) (t.major ? 2 * h / 3 - 2 : h / 3));
    g.setFont(StreloFonts::regular(12.0f));
    for (const auto& [x, text] : labels())
        g.drawText(text, x - 8, 2 * h / 3, 16, h / 3, juce::Justification::horizontallyCentred, false);
}

void SorvelVerScale::setAmplitude(int percent)
{
    // A negative amplitude is allowed and leaves the scale blank.
    m_amplitude = juce::jlimit(-1, 1000, percent);
    repaint();
}

namespace
{
// The scale's step for an amplitude: finer for small ones, coarser for
// large ones, `usual` between.
int scaleStep(int amplitude, int usual)
{
    if (amplitude < 7)
        return 1;
    if (amplitude < 25)
        return 5;
    if (amplitude > 65)
        return 25;
    return usual;
}
} // namespace

int SorvelVerScale::tickStep() const { return scaleStep(m_amplitude, 10); }

int SorvelVerScale::labelStep() const { return scaleStep(m_amplitude, 20); }

// Places the labels in pairs around the centre line, with plus above and minus below since y grows
// downwards. Amplitude 50 uses step 20 and gives 0, 20 and 40; with half = 100 the 20% labels sit
// 40 pixels from the centre.
std::vector<std::pair<int, juce::String>> SorvelVerScale::labels() const
{
    std::vector<std::pair<int, juce::String>> out;
    const int a = m_amplitude;
    if (a < 0)
        return out;
    const int half = (getHeight() - bottomMargin - topMargin) / 2;
    const int centre = topMargin + half;
    // The text boxes are 10 pixels high, so starting 5 higher centres them on their ticks.
    const int y0 = centre - 5;
    for (int v = 0; v <= a; v += labelStep()) {
        // At amplitude 0 the loop runs once, and the test avoids 0 / 0.
        const int offset = a == 0 ? 0 : v * half / a;
        if (v == 0) {
            out.push_back({y0, juce::String::formatted("%d%%", v)});
        } else {
            out.push_back({y0 + offset, juce::String::formatted("-%d%%", v)});
            out.push_back({y0 - offset, juce::String::formatted("+%d%%", v)});
        }
    }
    return out;
}

void SorvelVerScale::paint(juce::Graphics& g)
{
    const juce::Graphics::ScopedSaveState save(g);
    const int w = getWidth();
    const int a = m_amplitude;
    if (a < 0)
        return;
    const int half = (getHeight() - bottomMargin - topMargin) / 2;
    const int centre = topMargin + half;
    g.setColour(juce::Colours::white);
    for (int v = 0; v <= a; v += tickStep()) {
        const int offset = a == 0 ? 0 : v * half / a;
        // Ticks fill the right fifth of the width and the labels the rest: at width 50 the lines
        // run from 42 to 50 and the text ends at 40.
        g.drawLine((float) (4 * w / 5 + 2), (float) (centre + offset), (float) w, (float) (centre + offset));
        g.drawLine((float) (4 * w / 5 + 2), (float) (centre - offset), (float) w, (float) (centre - offset));
    }
    g.setColour(labelColour);
    g.setFont(StreloFonts::regular(10.0f));
    for (const auto& [y, text] : labels())
        g.drawText(text, 0, y, 4 * w / 5, 10, juce::Justification::centred, false);
}

// -------------------------------------------------------------------- page

AutomatizationPage::AutomatizationPage(const EditorContext& context)
    : LiveSubPage(context, "Automation"), m_delay("Delay", {}, -2), m_speed("Speed", {}, -2),
      m_amplitude("Amp", {}, -2), m_curve(context)
{
    // The page itself lets clicks through, while its child controls still receive them.
    setInterceptsMouseClicks(false, true);
    m_close.setTooltip("Close");
    m_on_led.setTooltip("Automatization Switch");
    m_on_area.setTooltip("Automatization Switch");
    m_loop.setTooltip("Loop Switch");
    m_sync.setTooltip("Sync Switch");
    addAndMakeVisible(m_close);
    m_close.addListener(this);
    // The LED and the area beside it are two buttons for one switch, so every change of state has
    // to set both.
    for (StreloButton* b : {&m_on_led, &m_on_area, &m_loop, &m_sync}) {
        b->setClickingTogglesState(true);
        b->setToggleState(true, juce::dontSendNotification);
        b->addListener(this);
        addAndMakeVisible(*b);
    }
    m_delay.setTooltip("Automatization Delay");
    m_speed.setTooltip("Automatization Speed");
    m_amplitude.setTooltip("Automatization Amplitude");
    for (StreloBarSlider* s : {&m_delay, &m_speed, &m_amplitude}) {
        s->setRange(0.0, 1.0, 0.01);
        s->setValue(0.0, juce::dontSendNotification);
        s->setSliderStyle(juce::Slider::LinearVertical);
        s->setTextBoxStyle(juce::Slider::NoTextBox, true, 0, 0);
        s->addListener(this);
        addAndMakeVisible(*s);
    }
    m_chooser.addListener(this);
    addAndMakeVisible(m_chooser);
    m_curve.setVisibleRange(0.0f, 1.0f, -1.0f, 1.0f);
    m_curve.setToolListener(this);
    addAndMakeVisible(m_curve);
    addAndMakeVisible(m_time);
    addAndMakeVisible(m_amplitude_ruler);
    // A tool's index in this loop is also its number in setTool() and curveToolChanged(), so the
    // order of the names must match the pane's tool numbers.
    for (int i = 0; i < 7; ++i) {
        auto b = std::make_unique<StreloButton>(kToolNames[i], 32 + i);
        b->setTooltip(kToolNames[i]);
        b->setClickingTogglesState(true);
        b->setRadioGroupId(kToolRadioGroup);
        b->addListener(this);
        addAndMakeVisible(*b);
        m_tools[(size_t) i] = std::move(b);
    }
    // Set without notification, so buttonClicked() doesn't run during construction.
    m_tools[0]->setToggleState(true, juce::dontSendNotification);
    m_background = sharedPngResource("FOND_automation.png");
}

AutomatizationPage::~AutomatizationPage()
{
    for (StreloButton* b : {&m_close, &m_on_led, &m_on_area, &m_loop, &m_sync})
        b->removeListener(this);
    for (StreloBarSlider* s : {&m_delay, &m_speed, &m_amplitude})
        s->removeListener(this);
    m_chooser.removeListener(this);
    for (auto& b : m_tools)
        b->removeListener(this);
}

// Ids lie in blocks, one per field, each holding all slots and kinds. With 36 ids in a block, p =
// 13 (kind 3, slot 1) has its delay at kAutomationFirst + 72 + 13. Returns -1 while nothing is
// chosen.
int AutomatizationPage::idOf(int field) const
{
    return m_param >= 0 ? ParamId::kAutomationFirst + ParamId::kSlots * ParamId::kInstrumentKinds * field + m_param
                        : -1;
}

Curve* AutomatizationPage::soundCurve(int slot, int kind) const
{
    return automationCurve(m_context, slot, kind);
}

// Switches the page to another automation and loads its times, amplitude, loop flag and curve. p =
// 14 means kind 3 in slot 2; numbers below 4 would be kind 0, which is refused.
void AutomatizationPage::setAutomatedParameter(int p)
{
    if (!STRELO_GUI_CHECK(p >= 4 && p <= 35, kSource, 728))
        return; // the automation shown stays as it was
    // Must be set before the calls below: applyAutomationValue() recognises a value by comparing
    // its id with idOf(), which depends on m_param.
    m_param = p;
    m_kind = p / 4;
    m_slot = p % 4;
    const GuiAutomation& a = m_context.gui.slots[m_slot].automation[m_kind];
    applyAutomationValue(idOf(kDelay), a.delayTime);
    applyAutomationValue(idOf(kSpeed), a.speedTime);
    applyAutomationValue(idOf(kAmplitude), a.amplitude);
    applyAutomationValue(idOf(kLoop), a.loop ? 1.0f : 0.0f);
    if (Curve* curve = soundCurve(m_slot, m_kind))
        m_curve.loadCurve(m_kind, idOf(kOn), m_slot, *curve);
    else
        m_curve.loadCurve(m_kind, idOf(kOn), m_slot, Curve::Points{});
    if (isVisible())
        showValues();
}

// Copies the chosen automation into the controls. m_slot and m_kind must be valid, and no
// notification is sent, otherwise showing a value would send it back as an edit.
void AutomatizationPage::showValues()
{
    const GuiAutomation& a = m_context.gui.slots[m_slot].automation[m_kind];
    // The slider runs against the stored time, so a stored 0.3 is shown as 0.7;
    // sliderValueChanged() turns it back.
    m_speed.setValue(1.0 - (double) unitValue(a.speedTime), juce::dontSendNotification);
    m_delay.setValue(unitValue(a.delayTime), juce::dontSendNotification);
    m_amplitude.setValue(unitValue(a.amplitude), juce::dontSendNotification);
    m_on_led.setToggleState(a.on, juce::dontSendNotification);
    m_on_area.setToggleState(a.on, juce::dontSendNotification);
    m_loop.setToggleState(a.loop, juce::dontSendNotification);
    m_sync.setToggleState(a.sync, juce::dontSendNotification);
}

void AutomatizationPage::rebuildChooser(int type)
{
    // Type and slot are remembered even when the list stays empty, so refresh() rebuilds only
    // after one of them changes.
    m_chooser_type = type;
    m_chooser_slot = m_slot;
    m_chooser.clear(juce::dontSendNotification);
    if (type < 0 || type > 6)
        return;
    const int count = type <= 2 ? 9 : 8; // codes 3..6 have no Volume
    for (int n = 1; n < count; ++n)
        m_chooser.addItem(INSTRUMENT_PARAMETER_NAMES[9 * type + n], 4 * n + m_slot);
}

// Brings the page in line with the GUI state and does nothing while hidden. It first settles which
// automation is shown, then updates controls and rulers, then the curve, and last the chooser and
// the cursor.
void AutomatizationPage::refresh()
{
    if (!isVisible())
        return;
    const GuiState& gui = m_context.gui;
    const int current = gui.currentSlot;
    const bool currentUsable = current >= 0 && current <= 3 && gui.slots[current].instrumentType != -1;
    // One kind and one slot: the page follows the current slot, and opens on its Pressure.
    if (m_param < 0 && current >= 0 && current <= 3)
        setAutomatedParameter(ParamId::instrument(ParamId::kPressure, current));
    else if (m_param >= 0 && currentUsable && current != m_slot)
        setAutomatedParameter(ParamId::instrument(m_kind, current));
    if (m_param < 0)
        return;
    const int type = gui.slots[m_slot].instrumentType;
    if (type == -1)
        return; // an empty slot changes nothing
    showValues();
    const GuiAutomation& a = gui.slots[m_slot].automation[m_kind];
    applyAutomationValue(idOf(kSpeed), a.speedTime);
    applyAutomationValue(idOf(kDelay), a.delayTime);
    applyAutomationValue(idOf(kAmplitude), a.amplitude);
    applyAutomationValue(idOf(kLoop), a.loop ? 1.0f : 0.0f);
    // The sound side's curve changed (a preset, another editor): shown again,
    // but never under a stroke in progress.
    if (Curve* curve = soundCurve(m_slot, m_kind); curve != nullptr && !m_curve.isMouseDownInContent()
                                                   && m_curve.mode() != ACurvePane::kModeBend) {
        const Curve::Points points = curve->getPoints();
        if (points != m_curve.knownPoints())
            m_curve.loadCurve(m_kind, idOf(kOn), m_slot, points);
    }
    if (type != m_chooser_type || m_slot != m_chooser_slot)
        rebuildChooser(type);
    // Comes after a possible rebuild, since clearing the list also clears its selection.
    m_chooser.setSelectedId(m_param, juce::dontSendNotification);
    m_curve.updateCursor();
}

void AutomatizationPage::notePositionChanged()
{
    if (isVisible())
        m_curve.updateCursor();
}

// Takes a parameter change from outside. A reload notice loads the chosen automation again; ids
// outside the automation range are ignored.
void AutomatizationPage::updateFromParameter(int id, float value)
{
    if (!isVisible())
        return;
    if (id == ParamId::kReloadNotice) {
        if (m_param >= 0)
            setAutomatedParameter(m_param);
        refresh();
        return;
    }
    if (id < ParamId::kAutomationFirst || id > ParamId::kAutomationLast)
        return;
    // Inverse of idOf(): an offset of 85 gives field 2, the delay. The 36 has to equal kSlots *
    // kInstrumentKinds, or the ids fall into the wrong field.
    const int field = (id - ParamId::kAutomationFirst) / 36;
    const float v = unitValue(value);
    const bool on = !(value == 0.0f);
    switch (field) {
    case kOn:
        m_on_led.setToggleState(on, juce::dontSendNotification);
        m_on_area.setToggleState(on, juce::dontSendNotification);
        break;
    case kAmplitude: m_amplitude.setValue(v, juce::dontSendNotification); break;
    case kDelay: m_delay.setValue(v, juce::dontSendNotification); break;
    case kSpeed: m_speed.setValue(v, juce::dontSendNotification); break;
    case kLoop: m_loop.setToggleState(on, juce::dontSendNotification); break;
    default: m_sync.setToggleState(on, juce::dontSendNotification); break;
    }
    // The id may belong to any slot or kind, as only its field was looked at above.
    refresh(); // puts the chosen automation's own values back
}

// Passes a value on to the rulers and the curve pane, provided its id belongs to the chosen
// automation; ids of other automations fall through without effect.
void AutomatizationPage::applyAutomationValue(int id, float value)
{
    if (m_param < 0)
        return;
    const float v = unitValue(value);
    if (id == idOf(kDelay)) {
        // The square gives short times finer control: 0.5 means 2.5 seconds and 1 means 10. Ruler
        // and pane must get the same figure or the cursor won't agree with the time scale.
        const float d = 10.0f * v * v;
        m_time.setStart(d);
        m_curve.setStart(d);
    } else if (id == idOf(kSpeed)) {
        const float length = 10.0f * v * v;
        m_time.setLength(length);
        m_curve.setLength(length);
    } else if (id == idOf(kAmplitude)) {
        m_amplitude_ruler.setAmplitude((int) (v * 100.0f));
    } else if (id == idOf(kLoop)) {
        // The cast drops fractions, so only a full 1 turns looping on; the callers here pass 1 or
        // 0.
        m_curve.setLoop((int) v != 0);
    } else if (id == ParamId::kReloadNotice) {
        setAutomatedParameter(m_param);
    }
}

// Lights the button of a tool chosen in the pane, without notification so that the choice isn't
// sent back through buttonClicked().
void AutomatizationPage::curveToolChanged(int toolId)
{
    if (toolId >= 0 && toolId < 7)
        m_tools[(size_t) toolId]->setToggleState(true, juce::dontSendNotification);
}

// Gives -1 for an unknown slider and also while no automation is chosen, so callers need just one
// test.
int AutomatizationPage::sliderId(juce::Slider* s) const
{
    if (s == &m_speed)
        return idOf(kSpeed);
    if (s == &m_delay)
        return idOf(kDelay);
    if (s == &m_amplitude)
        return idOf(kAmplitude);
    return -1;
}

void AutomatizationPage::sliderValueChanged(juce::Slider* s)
{
    const int id = sliderId(s);
    if (id < 0)
        return;
    const float v = (float) s->getValue();
    m_context.send(id, s == &m_speed ? 1.0f - v : v); // the speed slider shows 1 - speed
    refresh();
}

// Start and end of a drag bracket the values sent in between as one gesture under the same
// parameter id.
void AutomatizationPage::sliderDragStarted(juce::Slider* s)
{
    if (const int id = sliderId(s); id >= 0)
        m_context.beginGesture(id);
}

void AutomatizationPage::sliderDragEnded(juce::Slider* s)
{
    if (const int id = sliderId(s); id >= 0)
        m_context.endGesture(id);
}

void AutomatizationPage::comboBoxChanged(juce::ComboBox* box)
{
    // An id of 0 means that nothing is selected.
    if (box == &m_chooser && m_chooser.getSelectedId() > 0) {
        setAutomatedParameter(m_chooser.getSelectedId());
        refresh();
    }
}

void AutomatizationPage::buttonClicked(juce::Button* b)
{
    if (b == &m_close) {
        m_context.gui.pageIndex = 0;
        m_context.pageChanged();
        return;
    }
    // Tools are handled before the test of m_param because they work without a chosen automation.
    for (size_t i = 0; i < m_tools.size(); ++i)
        if (b == m_tools[i].get()) {
            if (b->getToggleState()) // the button the group turned off says nothing
                m_curve.setTool((int) i);
            return;
        }
    if (m_param < 0)
        return;
    // The button has already toggled when this runs, so its state is the new value to send.
    const float state = b->getToggleState() ? 1.0f : 0.0f;
    if (b == &m_on_led || b == &m_on_area) {
        m_on_led.setToggleState(state != 0.0f, juce::dontSendNotification);
        m_on_area.setToggleState(state != 0.0f, juce::dontSendNotification);
        m_context.send(idOf(kOn), state);
    } else if (b == &m_loop) {
        m_context.send(idOf(kLoop), state);
    } else if (b == &m_sync) {
        m_context.send(idOf(kSync), state);
    }
}

void AutomatizationPage::resized()
{
    const int w = getWidth();
    m_close.setBounds(w - 26, 20, 25, 25);
    m_on_led.setBounds(220, 54, 25, 26);
    m_on_area.setBounds(204, 41, 55, 15);
    m_loop.setBounds(220, 71, 25, 26);
    m_sync.setBounds(220, 87, 25, 26);
    m_delay.setBounds(333, 55, 18, 48);
    m_speed.setBounds(387, 55, 18, 48);
    m_amplitude.setBounds(441, 55, 18, 48);
    m_chooser.setBounds(75, 39, 117, 19);
    // The time ruler reaches 6 pixels left and 4 right of the curve, the amplitude ruler 4 above
    // and 6 below. Their margins take up that difference, so curve and rulers have to be moved
    // together.
    m_curve.setPaneBounds(64, 130, 467, 202);
    m_time.setBounds(58, 333, 477, 26);
    m_amplitude_ruler.setBounds(13, 126, 50, 212);
    for (int i = 0; i < 7; ++i)
        m_tools[(size_t) i]->setBounds(354 + 26 * i, 369, 26, 26);
    repaint();
}

void AutomatizationPage::paint(juce::Graphics& g)
{
    if (m_background.isValid())
        g.drawImageAt(m_background, 0, 0);
    g.setColour(COLOUR_PALETTE[16]);
    g.fillRoundedRectangle(10.0f, 20.0f, 120.0f, 16.0f, 8.0f);
    g.setColour(BASE_COLOURS[2]);
    g.setFont(StreloFonts::regular(13.0f));
    g.drawText("AUTOMATION", 10, 22, 120, 13, juce::Justification::centred, false);
    // Light on the dark page background.
    g.setColour(COLOUR_PALETTE[19]);
    g.setFont(StreloFonts::small());
    g.drawText("Parameter:", 15, 42, 100, 13, juce::Justification::centredLeft, true);
}

} // namespace OMVELA
