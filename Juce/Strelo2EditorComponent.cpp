/*
 * Builds the main editor and keeps its pages, wheels, keyboard and labels in step with the
 * processor. Input leaves through sendParameter() and sendGesture(), which go to the processor
 * unless a sink is installed. Changes return as a change message: refreshFromProcessor() collects
 * the dirty flags and hands each flagged id to updateFromParameter(). The members m_shown_page,
 * m_shown_riff_mode and m_current_slot record what is on display. updatePageBackground() sets the
 * shown mode and updateKeyboardDisplay() chooses its branch by it, so after a mode change they
 * must run in that order.
 */
#include "Juce/Strelo2EditorComponent.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "Juce/AboutWindows.h"
#include "Juce/AutomatizationPage.h"
#include "Juce/PianoRollPage.h"
#include "Juce/StreloColours.h"
#include "Juce/StreloFonts.h"
#include "Juce/StreloPictures.h"
#include "Sound/OmvelaAudioFilter.h"
#include "Sound/ParameterTable.h"

namespace OMVELA {

namespace {
constexpr int kCurrentSlotId = 685;
constexpr int kPitchWheelId = 690;
constexpr int kModulationWheelId = 691;
constexpr int kRiffPlayingId = 692;
constexpr int kSplitNoteId = 521;
constexpr int kRiffSplitId = 717;
constexpr int kRiffDirectionId = 718;
constexpr int kControllerKindId = 171;
constexpr int kScaleTransposition = 2; // the voice algorithm that needs the scale
const juce::Rectangle<int> kCaptions(725, 516, 131, 18); // the captions and their labels

// A static local, created on first use and shared by all editors in the process. While it is
// empty, parameters go straight to the processor.
Strelo2EditorComponent::ParameterSink& parameterSink()
{
    static Strelo2EditorComponent::ParameterSink sink;
    return sink;
}

Strelo2EditorComponent::GestureSink& gestureSink()
{
    static Strelo2EditorComponent::GestureSink sink;
    return sink;
}

// Both ends are included, so last must stay below ParamId::kCount.
bool anyFlag(const std::array<bool, ParamId::kCount>& flags, int first, int last)
{
    for (int id = first; id <= last; ++id)
        if (flags[(size_t) id])
            return true;
    return false;
}
} // namespace

void Strelo2EditorComponent::setParameterSink(ParameterSink sink)
{
    parameterSink() = std::move(sink);
}

void Strelo2EditorComponent::setGestureSink(GestureSink sink)
{
    gestureSink() = std::move(sink);
}

// Works on the GUI state passed in, or on the processor's own when state is null. m_gui has to be
// initialised before m_context, which is built from it and passed on to the tabs.
Strelo2EditorComponent::Strelo2EditorComponent(OmvelaAudioFilter& processor, GuiState* state)
    : juce::AudioProcessorEditor(processor),
      m_processor(processor),
      m_gui(state != nullptr ? *state : processor.guiState()),
      m_context{processor.soundManager(), m_gui, [this](int id, float value) { sendParameter(id, value); },
                [this] { updatePageBackground(); }, {},
                processor.wrapperType == juce::AudioProcessor::wrapperType_Standalone}
{
    setComponentID(kEditorComponentId);
    // These callbacks are filled in before the tabs are built from the context.
    m_context.gesture = [this](int id, bool starting) { sendGesture(id, starting); };
    m_context.noteTime = [this](int slot) { return m_processor.slotPlayingTime(slot); };
    addKeyListener(this);
    setWantsKeyboardFocus(true);

    m_tooltips = std::make_unique<juce::TooltipWindow>(nullptr, 700);
    addAndMakeVisible(*m_tooltips);
    m_tooltips->setOpaque(false);

    // In a plug-in the settings button is never created, so code that uses it has to expect a null
    // pointer.
    if (m_context.standalone) {
        // The standalone program's audio and MIDI settings.
        m_settings_button = std::make_unique<StreloButton>("Audio & MIDI Settings", 54);
        m_settings_button->setButtonText("Audio & MIDI Settings");
        addAndMakeVisible(*m_settings_button);
        m_settings_button->addListener(this);
    }
    m_about = std::make_unique<StreloButton>("About", 8);
    addAndMakeVisible(*m_about);
    m_about->addListener(this);
    m_about->setAlwaysOnTop(true);

    m_pitch_wheel = std::make_unique<Molette>("Pitch", 0);
    m_modulation_wheel = std::make_unique<Molette>("Modulation", 1);
    for (Molette* wheel : {m_pitch_wheel.get(), m_modulation_wheel.get()}) {
        wheel->setSliderStyle(juce::Slider::LinearVertical);
        wheel->setRange(0.0, 1.0, 0.01);
        // The pitch wheel rests in the middle of its range, the modulation wheel at the bottom.
        wheel->setValue(wheel == m_pitch_wheel.get() ? 0.5 : 0.0, juce::dontSendNotification);
        wheel->setTextBoxStyle(juce::Slider::NoTextBox, true, 0, 0);
        wheel->addListener(this);
        addAndMakeVisible(*wheel);
    }

    // The editor hands itself over as the keyboard's view of the sound; the short methods at the
    // end of the class answer its questions about notes and riffs.
    m_keyboard = std::make_unique<StreloKeyboardComponent>(m_processor.keyboardState(), m_gui,
                                                          static_cast<KeyboardSoundView*>(this));
    m_keyboard->onRangeStepped = [this] { updateKeyboardDisplay(); };
    addAndMakeVisible(*m_keyboard);
    m_split = std::make_unique<StreloSplitSlider>(*m_keyboard, m_gui);
    addAndMakeVisible(*m_split);

    m_chord_label = std::make_unique<juce::Label>();
    m_scale_label = std::make_unique<juce::Label>();
    for (juce::Label* label : {m_chord_label.get(), m_scale_label.get()}) {
        label->setColour(juce::Label::textColourId, juce::Colours::white);
        addChildComponent(*label); // shown with the harmoniser's chord recognition
    }

    m_tabs = std::make_unique<LiveRiffTabbedComponent>(m_context);
    m_tabs->setTabBarDepth(81);
    m_tabs->onModeChanged = [this](int tab) { modeChanged(tab); };
    addAndMakeVisible(*m_tabs);

    // Hosts pass a new size on only to editors that say they can be resized
    // (the VST3 host asks); the size the user gives is kept for the next one.
    // The kept size is read first: setting the limits resizes the editor.
    const int width = m_processor.editorWidth();
    const int height = m_processor.editorHeight();
    // From here on resized() can run. It uses the tabs, wheels, keyboard, split bar, labels and
    // About button without null checks, so all of them must exist by now.
    setResizable(true, false);
    setResizeLimits(900, 640, 4096, 4096);
    setSize(width, height);
    m_processor.addChangeListener(this);

    ModeManager* mode = m_context.sound.currentMode();
    // Without a current mode the editor starts as in live mode.
    const bool riff = mode != nullptr && mode->isRiffMode();
    m_keyboard->setRiffMode(riff);
    if (riff)
        m_tabs->setCurrentTabIndex(1);
    // The background comes first because it sets m_shown_riff_mode, which the keyboard display
    // reads. The zone comes last because it uses the keyboard's updated zones.
    updatePageBackground();
    updateKeyboardDisplay();
    showVisibleZone();

    // The standalone program raises the first-run flag; the question comes
    // once the editor shows, never inside the host's call that made it.
    if (m_gui.flag) {
        // The message may be handled after the editor is gone; the pointer is null by then and the
        // question is dropped.
        juce::Component::SafePointer<Strelo2EditorComponent> editor(this);
        juce::MessageManager::callAsync([editor] {
            if (editor != nullptr)
                editor->askForController();
        });
    }
}

// JUCE calls this whenever the editor or one of its parents is moved to another parent, so it can
// run several times. The null test keeps the first waker, and the peer test waits until there is a
// native window.
void Strelo2EditorComponent::parentHierarchyChanged()
{
    juce::AudioProcessorEditor::parentHierarchyChanged();
    // Once on screen: then JUCE has its display. Not in the standalone
    // program, which runs its own, nor in an LV2 host: there the host's idle
    // calls read the plug-in's events, and with the waker a drag's events
    // were lost now and then (3 of 17 windowed runs, none of 20 without).
    if (m_event_wake == nullptr && !m_context.standalone
        && m_processor.wrapperType != juce::AudioProcessor::wrapperType_LV2 && getPeer() != nullptr)
        m_event_wake = std::make_unique<XEventWake>();
}

Strelo2EditorComponent::~Strelo2EditorComponent()
{
    // The sources of callbacks are cut off before the children go, because both the refresh and
    // the blink timer use the keyboard.
    m_processor.removeChangeListener(this);
    stopTimer();
    m_processor.editorClosing();
    removeKeyListener(this);
    m_tabs.reset();
    m_chord_label.reset();
    m_scale_label.reset();
    // The split bar was built on a reference to the keyboard, so it is destroyed first.
    m_split.reset();
    m_keyboard.reset();
    m_modulation_wheel.reset();
    m_pitch_wheel.reset();
    m_about.reset();
    m_settings_button.reset();
    m_tooltips.reset();
}

// May be null; the settings button then does nothing when clicked.
void Strelo2EditorComponent::setHostWindow(StandaloneHost* host)
{
    m_context.host = host;
}

// The way out for the wheels and for the pages, which reach it through the context. An installed
// sink replaces the processor; the two are not both called.
void Strelo2EditorComponent::sendParameter(int id, float value)
{
    if (parameterSink())
        parameterSink()(id, value);
    else
        m_processor.setParameterFromGui(id, value);
}

// Follows the same route as sendParameter(), so a gesture's start and end reach the same receiver
// as the values between them.
void Strelo2EditorComponent::sendGesture(int id, bool starting)
{
    if (gestureSink())
        gestureSink()(id, starting);
    else if (starting)
        m_processor.beginParameterGestureFromGui(id);
    else
        m_processor.endParameterGestureFromGui(id);
}

// -------------------------------------------------------------------- layout

void Strelo2EditorComponent::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    // The tabs take all but the lowest 128 pixels, which are left for the split bar, wheels and
    // keyboard: at a height of 640 they get 512.
    m_tabs->setBounds(5, 0, w - 11, h - 128);
    for (Molette* wheel : {m_pitch_wheel.get(), m_modulation_wheel.get()}) {
        const auto frame = wheel->frameSize();
        // Measured from the lower edge, so each wheel ends 23 pixels above it whatever the height
        // of its picture.
        wheel->setBounds(wheel == m_pitch_wheel.get() ? 53 : 93, h - frame.getHeight() - 23, frame.getWidth(),
                         frame.getHeight());
    }
    // The keyboard and split bar take up any extra width. In an editor 900 wide the keyboard gets
    // 536 pixels and the split bar 514.
    m_keyboard->setBounds(183, h - 102, w - 364, 73);
    m_split->setBounds(190, h - 127, w - 386, 19);
    // Unlike the keyboard, these keep a fixed place, matching the captions that paint() draws at x
    // = 725.
    m_chord_label->setBounds(756, 516, 100, 8);
    m_scale_label->setBounds(756, 526, 100, 8);
    for (juce::Label* label : {m_chord_label.get(), m_scale_label.get()}) {
        label->setFont(StreloFonts::small());
        label->setColour(juce::Label::textColourId, juce::Colours::white);
    }
    m_about->setBounds(330, 2, 260, 65);
    if (m_settings_button != nullptr)
        m_settings_button->setBounds(750, 570, 120, 20);
    m_processor.setEditorSize(w, h);
}

void Strelo2EditorComponent::paint(juce::Graphics& g)
{
    // Beyond the picture (a larger editor, or a page without one) the band's colour.
    g.fillAll(juce::Colour(0xff1e1e1e));
    if (m_background.isValid())
        g.drawImageAt(m_background, 0, 0);
    // The captions are painted by the editor rather than being components, so they follow the
    // chord label's visibility.
    if (m_chord_label->isVisible()) {
        const juce::Graphics::ScopedSaveState save(g);
        g.setColour(BASE_COLOURS[2]);
        g.setFont(StreloFonts::small());
        g.drawText("CHORD", juce::Rectangle<int>(725, 516, 100, 8), juce::Justification::centredLeft, true);
        g.drawText("SCALE", juce::Rectangle<int>(725, 526, 100, 8), juce::Justification::centredLeft, true);
    }
    // The last message stays on display until another one replaces it.
    if (m_message.isNotEmpty()) {
        const juce::Graphics::ScopedSaveState save(g);
        g.setColour(juce::Colour(0xffffc060));
        g.setFont(StreloFonts::regular(11.0f));
        g.drawFittedText(m_message, juce::Rectangle<int>(5, getHeight() - 24, getWidth() - 10, 22),
                         juce::Justification::centredLeft, 2);
    }
}

// ------------------------------------------------------------------- refresh

void Strelo2EditorComponent::changeListenerCallback(juce::ChangeBroadcaster*)
{
    // JUCE can merge several change messages into one call, so the message says only that
    // something changed; the flags tell what.
    refreshFromProcessor();
}

// Brings the display up to date in a fixed order: deliver the pending values, take the flags under
// the lock, then update pages and controls without it. Drawing work must stay outside the locked
// block, since the audio thread waits for that lock.
void Strelo2EditorComponent::refreshFromProcessor()
{
    if (m_tabs == nullptr)
        return;
    SoundManager& sound = m_context.sound;
    bool refreshAll = false;
    // The mirror's values are written on this thread; only taking the flags
    // and the modes' fill need the audio thread to stand still.
    m_processor.deliverParameterChanges();
    {
        const juce::ScopedLock lock(m_processor.getCallbackLock());
        const auto taken = std::chrono::steady_clock::now();
        refreshAll = m_processor.takeDirtyFlags(m_flags.data());
        if (ModeManager* mode = sound.currentMode())
            mode->fillGuiState(m_gui);
        // Measures the time spent inside the lock, including the mode's fill, in microseconds.
        const auto held = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - taken);
        m_last_lock_us = held.count();
    }
    // Replaced instrument models are deleted without the lock, so the audio
    // thread never waits for a deletion.
    sound.riffMode().releaseReplacedInstruments();
    sound.liveMode().releaseReplacedInstruments();
    ++m_refresh_count;

    const std::string message = m_processor.takeEditorMessage();
    // An empty string means no new message, and the one on display is left alone.
    if (!message.empty()) {
        m_message = juce::String::fromUTF8(message.c_str());
        repaint(0, getHeight() - 26, getWidth(), 26);
    }

    // A full reload, or a change in one of these three id groups, makes both pages read the whole
    // mirror again. The flagged ids are still delivered one by one below.
    if (refreshAll || anyFlag(m_flags, 709, 712) || anyFlag(m_flags, 500, 503) || anyFlag(m_flags, 694, 697)) {
        if (m_tabs->isVisible()) {
            m_tabs->livePage().refresh();
            m_tabs->riffPage().refresh();
        }
        updateKeyboardDisplay();
        // A riff already playing (the editor opened meanwhile) blinks its key.
        if (refreshAll && !m_flags[(size_t) kRiffPlayingId])
            updateFromParameter(kRiffPlayingId, getGuiStateValue(kRiffPlayingId));
    }
    for (int id = 0; id < ParamId::kCount; ++id) {
        if (!m_flags[(size_t) id])
            continue;
        // The value is read at delivery, so an id that changed several times since the last
        // refresh is handled once, with its latest value. Clearing the flag keeps the next refresh
        // from repeating it.
        updateFromParameter(id, getGuiStateValue(id));
        m_flags[(size_t) id] = false;
    }
    if (m_processor.takeSoundFlag())
        updateKeyboardDisplay();
    updateChordAndScaleLabels(); // a voice's algorithm, or the chord, may have changed
    // A new position moves the piano roll's cursor in riff mode, a new note
    // time the automation page's in live mode.
    if (m_processor.takePositionFlag()) {
        m_gui.playPosition = m_processor.riffPlayPosition();
        ModeManager* mode = sound.currentMode();
        if (mode != nullptr && m_tabs->isVisible()) {
            if (mode->isRiffMode())
                m_tabs->riffPage().pianoRollPage().setPlayPosition((float) m_gui.playPosition);
            else
                m_tabs->livePage().mainPanel().automationPage().notePositionChanged();
        }
    }
}

float Strelo2EditorComponent::getGuiStateValue(int id) const
{
    return readGuiParameter(m_gui, id);
}

// Passes the id to both pages first, then handles those that concern the editor's own wheels,
// keyboard and blink timer. An id the editor does not know simply ends there.
void Strelo2EditorComponent::updateFromParameter(int id, float value)
{
    if (m_tabs->isVisible()) {
        m_tabs->livePage().updateFromParameter(id, value);
        m_tabs->riffPage().updateFromParameter(id, value);
    }
    if (id == kPitchWheelId || id == kModulationWheelId) {
        // A value that is not a number would make the slider chase itself forever.
        Molette& wheel = id == kPitchWheelId ? *m_pitch_wheel : *m_modulation_wheel;
        // The value is set without notification; otherwise sliderValueChanged() would send it
        // straight back.
        if (wheel.isVisible() && std::isfinite(value))
            wheel.setValue(juce::jlimit(0.0, 1.0, (double) value), juce::dontSendNotification);
    }
    if (id == kCurrentSlotId) {
        // Slots outside 0..3 are ignored, and the keyboard stays with the last valid one.
        const int slot = (int) value;
        if (slot >= 0 && slot <= 3)
            m_current_slot = slot;
    }
    if ((id >= 500 && id <= 503) || id == kSplitNoteId || (id >= 527 && id <= 530) || id == kCurrentSlotId) {
        updateKeyboardDisplay();
        showVisibleZone();
    } else if ((id == kRiffSplitId || id == kRiffDirectionId) && m_shown_riff_mode == 1) {
        // The riff set-up page moved the split or swapped the sides: the
        // keyboard's tint and its marks (a key now on the chord side loses
        // its riff's mark) follow at once.
        updateKeyboardDisplay();
        m_keyboard->setRiffMode(true);
        m_keyboard->repaint();
        m_split->repaint();
    } else if (id == kRiffPlayingId) {
        m_keyboard->updateFromParameter(id, value);
        // The timer runs while a riff plays and drives the blinking of its key; a value other than
        // 1 stops it.
        if (value == 1.0f)
            startTimer(kBlinkIntervalMs);
        else
            stopTimer();
    }
}

void Strelo2EditorComponent::showVisibleZone()
{
    if (m_current_slot < 0 || m_current_slot > 3)
        return;
    // A non-zero zone counts as 1, so the lowest key is -12 for zone 0 and 36 for zone 1.
    const int zone = m_keyboard->m_zone[(size_t) m_current_slot] != 0 ? 1 : 0;
    m_keyboard->setLowestVisibleKey(48 * zone - 12);
}

void Strelo2EditorComponent::updateKeyboardRange()
{
    showVisibleZone();
}

// Compares the mirror's page and the sound's mode with what is shown, and loads the picture and
// refreshes the pages only when one of them differs. It can therefore be called freely, and has to
// be called after pageIndex is written.
void Strelo2EditorComponent::updatePageBackground()
{
    ModeManager* mode = m_context.sound.currentMode();
    const int page = m_gui.pageIndex;
    const int riff = mode != nullptr && mode->isRiffMode() ? 1 : 0;
    if (page != m_shown_page || riff != m_shown_riff_mode) {
        // Leaves before the shown values are stored, so a later call still sees the difference and
        // does the work.
        if (m_tabs == nullptr)
            return;
        // An index outside 0..5 gets the picture of page 0, yet the index itself is remembered
        // below, so the same value does not trigger another reload.
        const int shown = page >= 0 && page <= 5 ? page : 0;
        m_background_name = juce::String::fromUTF8(backgroundImageName(shown, riff == 1));
        m_background = m_background_name.isEmpty() ? juce::Image() : sharedPngResource(m_background_name);
        m_split->m_riff_mode = riff == 1;
        // Both are stored before the pages refresh, so a call that comes back here meanwhile finds
        // nothing changed and does not loop.
        m_shown_riff_mode = riff;
        m_shown_page = page;
        // The pages show the sub-page the index names (a close button, the
        // parameter cards' automation button set it).
        m_tabs->livePage().refresh();
        m_tabs->riffPage().refresh();
        repaint();
    }
    const int slot = m_gui.currentSlot;
    // Checked apart from the page, so choosing another slot moves the keyboard without reloading
    // the picture.
    if (slot >= 0 && slot <= 3 && slot != m_current_slot) {
        m_current_slot = slot;
        showVisibleZone();
    }
}

// Copies split note, ranges and zones from the mirror into the keyboard and the split bar, which
// draw from their own fields. In riff mode the values come from the riff setting instead.
void Strelo2EditorComponent::updateKeyboardDisplay()
{
    StreloKeyboardComponent& k = *m_keyboard;
    StreloSplitSlider& split = *m_split;
    bool changed = false;
    // Writes a field only when it differs and notes that it did; one difference is enough to
    // repaint both components.
    const auto set = [&changed](int& field, int value) {
        if (field != value) {
            field = value;
            changed = true;
        }
    };
    if (m_shown_riff_mode != 1) {
        set(k.m_split_note, juce::jlimit(0, 127, (int) m_gui.harmony.splitNote));
        set(split.m_split_note, k.m_split_note);
        split.setTooltip({});
        for (size_t i = 0; i < 4; ++i) {
            const GuiVoiceSettings& voice = m_gui.harmony.voices[i];
            set(k.m_high_note[i], voice.highestNote);
            set(k.m_low_note[i], voice.lowestNote);
            set(k.m_zone[i], voice.zone);
            const int type = m_gui.slots[i].instrumentType;
            // An instrument type of -1 marks an empty slot.
            const bool used = type != -1;
            if (split.m_slot_used[i] != used) {
                split.m_slot_used[i] = used;
                changed = true;
            }
            int low = 0, high = 0;
            // The bar shows the instrument's own range, while the keyboard above takes the voice's
            // notes. For an empty slot or a type without a range, the bar's old numbers stay in
            // place.
            if (used && StreloSplitSlider::instrumentRange(type, low, high)) {
                set(split.m_high_note[i], high);
                set(split.m_low_note[i], low);
                set(split.m_zone[i], voice.zone);
                // The mirror does not supply the playing note here, so the live mode's instrument
                // is asked; -1 stands for none.
                SoundBoxInstrument* slot = m_context.sound.liveMode().getInstrument((int) i);
                set(split.m_playing_note[i], slot != nullptr ? slot->getPlayingNote() : -1);
            }
        }
    } else {
        split.setTooltip("Drag & Drop riffs onto the keys");
        set(k.m_split_note, juce::jlimit(0, 127, (int) m_gui.riffSetting));
        for (size_t i = 0; i < 4; ++i) {
            set(k.m_high_note[i], 60);
            set(k.m_low_note[i], 0);
        }
    }
    // Only what changed is drawn again.
    if (changed) {
        k.repaint();
        split.repaint();
    }
    updateChordAndScaleLabels();
}

// Shows the chord and scale when at least one voice uses the scale-based algorithm, and never in
// riff mode. The texts are kept current even while hidden, so they are right when the labels
// appear.
void Strelo2EditorComponent::updateChordAndScaleLabels()
{
    bool scaleVoice = false;
    for (const GuiVoiceSettings& voice : m_gui.harmony.voices)
        scaleVoice = scaleVoice || voice.algorithm == kScaleTransposition;
    const bool show = m_shown_riff_mode != 1 && scaleVoice;
    const juce::String chord = juce::String::fromUTF8(m_gui.chordName.c_str());
    const juce::String scale = juce::String::fromUTF8(m_gui.scaleName.c_str());
    if (m_chord_label->getText() != chord)
        m_chord_label->setText(chord, juce::dontSendNotification);
    if (m_scale_label->getText() != scale)
        m_scale_label->setText(scale, juce::dontSendNotification);
    // The chord label's visibility stands for both labels. The captions belong to the editor's own
    // painting, so their area has to be redrawn as well.
    if (m_chord_label->isVisible() != show) {
        m_chord_label->setVisible(show);
        m_scale_label->setVisible(show);
        repaint(kCaptions);
    }
}

void Strelo2EditorComponent::modeChanged(int tab)
{
    m_keyboard->setRiffMode(tab != 0);
    // The mirror holds the other mode's values now: every page reads it again.
    m_processor.stateReloaded();
    // This refresh may still update the keyboard under the old m_shown_riff_mode.
    // updatePageBackground() then sets the new one, which is why the keyboard display is updated
    // once more after it.
    refreshFromProcessor();
    updatePageBackground();
    updateKeyboardDisplay();
    showVisibleZone();
    m_keyboard->repaint();
    m_split->repaint();
}

// --------------------------------------------------------------- user input

void Strelo2EditorComponent::sliderValueChanged(juce::Slider* slider)
{
    if (slider == m_pitch_wheel.get())
        sendParameter(kPitchWheelId, (float) slider->getValue());
    else if (slider == m_modulation_wheel.get())
        sendParameter(kModulationWheelId, (float) slider->getValue());
}

void Strelo2EditorComponent::buttonClicked(juce::Button* b)
{
    if (b == m_about.get())
        showAboutDialog();
    else if (b == m_settings_button.get() && m_context.host != nullptr)
        m_context.host->showAudioSettings();
}

void Strelo2EditorComponent::askForController()
{
    juce::Component::SafePointer<Strelo2EditorComponent> editor(this);
    // The answer may come after the editor has closed, hence the pointer check. A negative kind
    // leaves the controller setting as it is.
    showFirstRunDialog([editor](int kind) {
        // The live mode takes the choice directly: the host is not told.
        if (editor != nullptr && kind >= 0)
            editor->m_context.sound.liveMode().setParameter(kControllerKindId, (float) kind);
    });
}

// Acts on the visible tab's kit and, in riff mode, on the riff list. It returns false even for
// keys it has used, so JUCE goes on offering them to other components.
bool Strelo2EditorComponent::keyPressed(const juce::KeyPress& key, juce::Component*)
{
    const int code = key.getKeyCode();
    const bool riffMode = m_tabs->getCurrentTabIndex() == 1;
    RiffPage& riff = m_tabs->riffPage();
    KitPanel& kit = riffMode ? riff.kitPanel() : m_tabs->livePage().kitPanel();
    RiffChooser& riffs = riff.riffList();
    // Is -1 when no riff is selected, and then neither arrow key moves the selection. With five
    // rows, the down key stops at row 4.
    const int row = riffs.getLastRowSelected();
    if (code == juce::KeyPress::spaceKey) {
        // Starts or stops the riff, in either mode.
        auto& play = riff.playButton();
        // The synchronous notification runs the button's listeners before this line returns, so
        // the key acts through the same code as the button.
        play.setToggleState(!play.getToggleState(), juce::sendNotificationSync);
    } else if (code == juce::KeyPress::rightKey || code == juce::KeyPress::numberPadAdd)
        kit.selectNextPreset();
    else if (code == juce::KeyPress::leftKey || code == juce::KeyPress::numberPadSubtract)
        kit.selectPreviousPreset();
    else if (riffMode && code == juce::KeyPress::downKey && row >= 0 && row < riffs.getNumRows() - 1)
        riffs.selectRow(row + 1);
    else if (riffMode && code == juce::KeyPress::upKey && row > 1)
        riffs.selectRow(row - 1); // the first row is never reached with this key
    return false;
}

void Strelo2EditorComponent::timerCallback()
{
    m_keyboard->blink(); // the playing riff key's marker, at 1 Hz
}

// Asks the live mode's kit whichever mode is current.
bool Strelo2EditorComponent::isHeldByKit(int note)
{
    return m_context.sound.liveMode().kit().isNoteHeldBySlot(note);
}

int Strelo2EditorComponent::keyKind(int note)
{
    ModeManager* mode = m_context.sound.currentMode();
    // Without a current mode the kind is 0.
    return mode != nullptr ? mode->getKeyKind(note) : 0;
}

// This and the riff methods below ask the riff mode directly rather than the current mode, so they
// also answer while the live tab is showing.
bool Strelo2EditorComponent::isRiffNoteActive(int note)
{
    return m_context.sound.riffMode().isNoteActive(note);
}

std::string Strelo2EditorComponent::riffOnKey(int note)
{
    return m_context.sound.riffMode().getRiffOnKey(note);
}

std::string Strelo2EditorComponent::riffName(const std::string& id)
{
    return m_context.sound.riffMode().getRiffPresetName(id);
}

bool Strelo2EditorComponent::riffExists(const std::string& id)
{
    return m_context.sound.riffMode().hasRiffPreset(id);
}

bool Strelo2EditorComponent::assignRiffToKey(const std::string& id, int note)
{
    return m_context.sound.riffMode().assignRiffToKey(id, note);
}

void Strelo2EditorComponent::removeRiffFromKey(int note)
{
    m_context.sound.riffMode().removeRiffFromKey(note);
}

} // namespace OMVELA
