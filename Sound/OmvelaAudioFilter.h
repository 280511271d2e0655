#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include "Sound/BlockHooks.h"
#include "Sound/GuiListener.h"
#include "Sound/GuiState.h"
#include "Sound/HostSession.h"
#include "Sound/KeyboardState.h"
#include "Sound/ParameterChangeSet.h"
#include "Sound/ParameterIds.h"
#include "Sound/SoundManager.h"

namespace OMVELA {

// The object a host talks to: owns the sound side and the GUI-state mirror,
// exposes the 37 host parameters, maps the host's program list onto kit
// presets, saves and restores the state as one chunk and runs the audio block.
//
// Notices meant for the editor never touch components from the audio thread:
// they raise atomic flags that the timer drains on the message thread.
class OmvelaAudioFilter : public juce::AudioProcessor,
                          public juce::ChangeBroadcaster,
                          public GuiListener,
                          public juce::Timer {
public:
    static constexpr int kEditorWidth = 900;
    static constexpr int kEditorHeight = 640;
    static constexpr int kNotifyIntervalMs = 30;
    // Largest magnitude a value of a non-host id may have.
    static constexpr float kLargestValue = 1.0e9f;
    // Host values closer than this are the same value.
    static constexpr float kSameHostValue = 1.0e-6f;
    // Longest a file render waits for a MIDI program change's kit.
    static constexpr int kMaxProgramWaitMs = 5000;
    // Host tempi outside this range are taken as 120 bpm.
    static constexpr double kMinTempo = 1.0;
    static constexpr double kMaxTempo = 999.0;
    // The latency reported to hosts at a sample rate, in samples: the sum of
    // the fixed delays the processor puts between the sample position of an
    // event and the output it causes. A function of the rate alone, so that it
    // is the same from instantiation on and a host never sees it move while
    // it plays (some hosts recompute their graph from the audio thread when
    // it moves, and their server then drops them).
    //
    // Not counted: the instrument's own acoustics. A horn sounds a few
    // milliseconds after the lips start (the wave's transit of the bore, 3 to
    // 8 ms from the trumpet to the trombone), and a note then takes tens of
    // milliseconds more to build up; both belong to the note as a player hears
    // it, differ from note to note and instrument to instrument, and the
    // voices are voiced to speak promptly with them. A host that compensated
    // them would delay every other track, and the live player's monitoring, by
    // that much, while a note would still not start at one fixed point.
    static int latencySamplesAt(double sampleRate);
    // The modes' output runs this many samples behind their kit blocks, so
    // that a kit block can be computed over host blocks shorter than it
    // (HostBlockSplitter::kDelay): one kit block at every rate and host block
    // size. A term of latencySamplesAt.
    static int hostBlockDelaySamples(double sampleRate);
    // What the host is told: latencySamplesAt, but 0 in LV2 hosts.
    int reportedLatencyAt(double sampleRate) const;

    OmvelaAudioFilter();
    ~OmvelaAudioFilter() override;

    // ---- juce::AudioProcessor ----
    const juce::String getName() const override { return "Strelo 2"; }
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;
    void prepareToPlay(double sampleRate, int blockSize) override;
    void releaseResources() override {}
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    // No MIDI output is registered with hosts, and none is ever sent.
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram(int index) override;
    const juce::String getProgramName(int index) override;
    void changeProgramName(int, const juce::String&) override {}
    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;
    // setStateInformation that tells whether the state was taken: false when
    // it was refused (everything then stays as it was).
    bool restoreState(const void* data, int sizeInBytes);

    // Hooks of a hosting program run in every block (none by default). The
    // hooks must outlive their attachment; detaching waits for a running block.
    void setBlockHooks(ProcessorBlockHooks* hooks);

    // ---- parameters of the whole id space (0..721; 0..36 are the host's) ----
    // Takes no lock and allocates nothing for the host ids, so hosts may call
    // it on the audio thread.
    void setParameter(int id, float value) override;
    float getParameter(int id) override;
    // The range of a parameter's value as the current play mode sets it: for
    // the instrument parameters of the host (0..35) the slot model's MIDI
    // limits, 0 and 1 otherwise.
    float getParameterMin(int id);
    float getParameterMax(int id);
    // Host parameter name of index 0..36, "Out of Range" otherwise.
    static juce::String hostParameterName(int index);
    // The editor's entry point: setParameter, then the host learns of the
    // change for the host ids.
    void setParameterFromGui(int id, float value);
    // A drag in the editor, as the host sees it: begin, the values through
    // setParameterFromGui, end. Host ids only; nested begins of one id count
    // as one gesture and an end without a begin is ignored. Message thread.
    void beginParameterGestureFromGui(int id);
    void endParameterGestureFromGui(int id);

    // Delivers the parameter changes reported since, then copies the 722
    // dirty flags into destination and clears them; returns the refresh-all
    // flag and clears it. Message thread; the caller holds the callback lock.
    bool takeDirtyFlags(bool* destination);
    // Turns the parameter changes reported since the last call into the
    // mirror's values and the editor's dirty flags (message thread; the timer
    // calls it). Returns how many ids changed.
    int deliverParameterChanges();
    // How many id changes have been delivered since the processor was made.
    int parameterNotifications() const { return m_notifications.load(); }

    // ---- GuiListener ----
    void playPositionChanged(double position) override;
    void soundChanged() override;
    void updateKeyboardRange() override;
    void stateReloaded() override;
    void presetListChanged() override;
    bool usesBreathController() override;
    void parameterChanged(std::int32_t id, float value) override;

    // ---- juce::Timer ----
    void timerCallback() override;
    void setNonRealtime(bool isNonRealtime) noexcept override;

    // ---- for the editor and the tools ----
    SoundManager& soundManager() { return m_sound_manager; }
    GuiState& guiState() { return m_gui_state; }
    KeyboardState& keyboardState() { return m_keyboard_state; }
    int editorWidth() const { return m_editor_width; }
    int editorHeight() const { return m_editor_height; }
    // The editor's size, kept for the next editor of this instance.
    void setEditorSize(int width, int height);
    float slotPlayingTime(int slot) const;
    bool takePositionFlag() { return m_position_flag.exchange(false); }
    // The riff's play position in beats, as the audio thread last reported it.
    double riffPlayPosition() const { return m_play_position.load(std::memory_order_relaxed); }
    bool takeSoundFlag() { return m_sound_flag.exchange(false); }
    // True when a change notice waits for the message thread.
    bool changePending() const { return m_change_pending.load(); }
    // Delivers pending notices now (message thread); the timer does the same.
    void deliverPendingNotices();
    const juce::AudioPlayHead::CurrentPositionInfo& lastPosition() const { return m_last_position; }
    // How many blocks found a new play position (each asks for a change message).
    int positionNotices() const { return m_position_notices.load(); }
    void editorClosing();
    // An error report for the open editor to show; false when no editor is
    // open (the report then goes to the log). Any thread but the audio thread.
    bool postEditorMessage(const std::string& text);
    // The report waiting for the editor, emptied by the call (message thread).
    std::string takeEditorMessage();

private:
    class HostParameter;

    void requestChangeMessage() { m_change_pending.store(true, std::memory_order_release); }
    // Runs a kit preset load; a preset that cannot be read is reported and
    // the sound side is put back as it was. True when the load went through.
    bool loadKitSafely(const std::function<void()>& load);
    // A MIDI program change (audio thread): the message thread loads the kit.
    void requestProgram(int index);
    // Loads the kit of the latest program change (message thread).
    void serviceProgramRequests();
    // Tells the host when the current kit preset, its current program, changed.
    void reportProgramIfChanged();
    // The values the host sees of its 37 parameters.
    HostSession::Values hostValues() const;
    // Sets the values given that differ from the current ones.
    void applyHostValues(const HostSession::Values& values);
    // Tells the host of every value that differs from what it last heard of
    // or set (message thread; elsewhere the timer does it).
    void reportHostValues();
    // Asks the timer to do so (any thread): for a value the sound side did
    // not take, the host hears of the value kept.
    void requestHostValueReport();
    void readPlayHead();

    KeyboardState m_keyboard_state;
    juce::AudioPlayHead::CurrentPositionInfo m_last_position;
    int m_editor_width = kEditorWidth;
    int m_editor_height = kEditorHeight;
    std::array<std::atomic<float>, 4> m_slot_playing_times;
    SoundManager m_sound_manager;
    GuiState m_gui_state;
    std::atomic<bool> m_refresh_all{false};
    std::atomic<bool> m_position_flag{false};
    std::atomic<double> m_play_position{0.0};
    std::atomic<bool> m_sound_flag{false};
    std::array<std::atomic<bool>, ParamId::kCount> m_dirty;
    ParameterChangeSet m_changes;
    std::atomic<int> m_notifications{0};

    std::atomic<bool> m_change_pending{false};
    std::atomic<int> m_position_notices{0};
    std::atomic<bool> m_keyboard_range_pending{false};
    std::atomic<bool> m_editor_open{false};
    std::mutex m_editor_message_lock;
    std::string m_editor_message;
    std::array<HostParameter*, ParamId::kHostParameterCount> m_host_parameters{};
    std::atomic<ProcessorBlockHooks*> m_block_hooks{nullptr};
    std::array<int, ParamId::kHostParameterCount> m_gesture_depth{};
    // The value the host last set or heard of, per host parameter.
    std::array<std::atomic<float>, ParamId::kHostParameterCount> m_host_known{};
    std::atomic<bool> m_host_report_due{false};
    // Channel pointers handed to the mode; two extra silent channels for
    // hosts that give fewer than two outputs.
    juce::AudioBuffer<float> m_spare_outputs;
    // The kit preset a new instance loaded, until the host restores a state.
    std::string m_startup_kit_id;
    // Without an editor a plug-in on Linux serves its timer (kit loads of MIDI
    // program changes, riff preparations) on a thread of its own while the
    // host calls from its own: the programs, the state and the timer take
    // turns. Never taken by the audio thread.
    std::recursive_mutex m_host_calls;
    // The kit preset the host last heard of as its current program.
    std::string m_reported_kit_id;
    std::atomic<int> m_requested_program{-1};
    std::atomic<uint64_t> m_program_requests{0};
    std::atomic<uint64_t> m_program_loads{0};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(OmvelaAudioFilter)
};

} // namespace OMVELA
