#include "Sound/OmvelaAudioFilter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "Juce/Strelo2EditorComponent.h"
#include "Sound/HostSession.h"
#include "Sound/MessageReporter.h"
#include "Sound/ModeManagers/HostBlockSplitter.h"
#include "Sound/ParameterTable.h"
#include "utils/CodePages.h"
#include "utils/Serializable.h"

namespace OMVELA {

namespace {

// The sound side's error reports never open a window (a host may have no
// display): each processor whose editor is open receives the report to show,
// and without an open editor it goes to the log (standard error).
class EditorMessageReporter : public MessageReporter {
public:
    void attach(OmvelaAudioFilter* p)
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        m_processors.insert(p);
    }
    void detach(OmvelaAudioFilter* p)
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        m_processors.erase(p);
    }
    void showMessage(const std::string& title, const std::string& text) override
    {
        const std::string line = title + ": " + text;
        bool shown = false;
        {
            const std::lock_guard<std::mutex> lock(m_lock);
            for (OmvelaAudioFilter* p : m_processors)
                shown = p->postEditorMessage(line) || shown;
        }
        if (!shown)
            std::fprintf(stderr, "Strelo 2: %s\n", line.c_str());
    }

private:
    std::mutex m_lock;
    std::set<OmvelaAudioFilter*> m_processors;
};

EditorMessageReporter& editorReporter()
{
    static EditorMessageReporter reporter;
    return reporter;
}

void installDefaultReporter()
{
    MessageReporter* expected = nullptr;
    messageReporterSlot().compare_exchange_strong(expected, &editorReporter());
}

// The play modes read no system-exclusive message, and handing one over
// would copy a long one to the heap (juce::MidiMessage) on the audio thread.
bool isSystemExclusive(const juce::MidiMessageMetadata& metadata)
{
    return metadata.numBytes > 0 && metadata.data[0] == 0xF0;
}

} // namespace

// One host-automatable parameter: a view onto id 0..36 of the processor's id
// space. The value lives in the sound side; this object keeps none of its own.
class OmvelaAudioFilter::HostParameter : public juce::AudioProcessorParameterWithID {
public:
    HostParameter(OmvelaAudioFilter& owner, int index)
        : juce::AudioProcessorParameterWithID(juce::ParameterID{ParamId::hostParameterStableId(index), 1},
                                              ParamId::hostParameterName(index)),
          m_owner(owner), m_index(index), m_default(0.0f)
    {
    }

    void captureDefault() { m_default = getValue(); }
    float getValue() const override
    {
        const float v = m_owner.getParameter(m_index);
        if (std::isnan(v))
            return 0.0f;
        return std::clamp(v, 0.0f, 1.0f);
    }
    void setValue(float newValue) override
    {
        const float before = getValue();
        m_owner.m_host_known[static_cast<size_t>(m_index)].store(newValue, std::memory_order_relaxed);
        m_owner.setParameter(m_index, newValue);
        // A value the sound side refused (a mute position with no mute to
        // place, a slot with no instrument) is put right in the host.
        if (std::fabs(newValue - before) > kSameHostValue && std::fabs(getValue() - before) <= kSameHostValue)
            m_owner.requestHostValueReport();
    }
    float getDefaultValue() const override { return m_default; }
    juce::String getName(int maximumStringLength) const override
    {
        return juce::String(ParamId::hostParameterName(m_index)).substring(0, maximumStringLength);
    }
    juce::String getLabel() const override { return {}; }
    juce::String getText(float value, int maximumStringLength) const override
    {
        return juce::String(value, 3).substring(0, maximumStringLength);
    }
    float getValueForText(const juce::String& text) const override
    {
        return std::clamp(text.getFloatValue(), 0.0f, 1.0f);
    }
    bool isAutomatable() const override { return true; }

private:
    OmvelaAudioFilter& m_owner;
    int m_index;
    float m_default;
};

OmvelaAudioFilter::OmvelaAudioFilter()
    : juce::AudioProcessor(BusesProperties().withOutput("Output", juce::AudioChannelSet::stereo(), true))
{
    installDefaultReporter();
    editorReporter().attach(this);
    for (auto& t : m_slot_playing_times)
        t.store(-1.0f);
    m_gui_state.reset();
    for (auto& d : m_dirty)
        d.store(false, std::memory_order_relaxed);
    m_refresh_all = false;
    m_position_flag = false;
    m_sound_flag = false;
    m_last_position.resetToDefault();
    m_last_position.bpm = 120.0;

    m_sound_manager.attach(this);
    // A new instance plays the first kit of the library, so a plug-in just
    // inserted sounds; a state or program the host gives later replaces it.
    LiveManager& live = m_sound_manager.liveMode();
    if (loadKitSafely([&live] { live.loadStartupKitPreset(); }))
        m_startup_kit_id = live.getCurrentKitPresetId();
    m_reported_kit_id = live.getCurrentKitPresetId();

    for (int i = 0; i < ParamId::kHostParameterCount; ++i) {
        auto p = std::make_unique<HostParameter>(*this, i);
        m_host_parameters[static_cast<size_t>(i)] = p.get();
        addParameter(p.release());
    }
    for (int i = 0; i < ParamId::kHostParameterCount; ++i) {
        HostParameter* p = m_host_parameters[static_cast<size_t>(i)];
        p->captureDefault();
        m_host_known[static_cast<size_t>(i)].store(p->getValue());
    }

    m_spare_outputs.setSize(2, 64);
    setLatencySamples(reportedLatencyAt(m_sound_manager.liveMode().sampleRate()));
    startTimer(kNotifyIntervalMs);
}

namespace
{
// Returns once the message thread has finished the message it was handling
// when this was called (at most two seconds later). JUCE's stopTimer does not
// wait for a callback already under way on the message thread, and a host
// may destroy the plug-in on a thread of its own while one runs.
void waitForTheMessageThreadToPass()
{
    auto* messages = juce::MessageManager::getInstanceWithoutCreating();
    if (messages == nullptr || messages->isThisTheMessageThread())
        return;
    auto passed = std::make_shared<juce::WaitableEvent>();
    if (juce::MessageManager::callAsync([passed] { passed->signal(); }))
        passed->wait(2000);
}
} // namespace

OmvelaAudioFilter::~OmvelaAudioFilter()
{
    stopTimer();
    waitForTheMessageThreadToPass();
    // A callback that started before the timer stopped holds this turn.
    const std::lock_guard<std::recursive_mutex> turn(m_host_calls);
    editorReporter().detach(this);
    // The sound manager waits for a running block before its members go.
}

bool OmvelaAudioFilter::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    return layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo()
        && layouts.getMainInputChannelSet().isDisabled();
}

void OmvelaAudioFilter::prepareToPlay(double sampleRate, int blockSize)
{
    m_keyboard_state.reset();
    // The engine and the modes accept 8 kHz to 384 kHz; anything else keeps
    // the previous rate.
    float rate = static_cast<float>(sampleRate);
    if (!(rate >= 8000.0f && rate <= 384000.0f))
        rate = m_sound_manager.liveMode().sampleRate();
    const int size = std::max(1, blockSize);
    m_spare_outputs.setSize(2, size, false, true, true);
    // Wrappers prepare again on every activation: only a new rate or block
    // size sets the kits up again (a set-up restarts their slots, and a note
    // that arrives before the next kit block would be cut).
    LiveManager& live = m_sound_manager.liveMode();
    if (rate != live.sampleRate())
        m_sound_manager.setSampleRate(rate);
    if (size != live.blockSize())
        m_sound_manager.setBlockSize(size);
    // Both modes start their output afresh, behind their fixed delay.
    m_sound_manager.liveMode().restartRendering();
    m_sound_manager.riffMode().restartRendering();
    // The same rate gives the same latency: a host sees no change.
    setLatencySamples(reportedLatencyAt(rate));
    // The engine's code and ours in the page tables now, so that the first
    // notes' kernels take no page fault on the audio thread.
    mapCodePages({"libPherin_for_Omvela"});
}

int OmvelaAudioFilter::latencySamplesAt(double sampleRate)
{
    // One term per fixed delay of the output behind its events: the modes'
    // kit block behind the host's blocks and the kit's output stage (the
    // limiter's look-ahead and the phase dispersion). A blown note's travel
    // through its bore is part of the note, as its build-up is, and no
    // latency (the kit's 64-sample blocks start an event's note at the next
    // block, a delay that varies with the event's place in the block and is
    // no latency a host can compensate either).
    return hostBlockDelaySamples(sampleRate) + SoundBoxKit::outputDelaySamples(sampleRate);
}

int OmvelaAudioFilter::hostBlockDelaySamples(double)
{
    return HostBlockSplitter::kDelay;
}

int OmvelaAudioFilter::reportedLatencyAt(double sampleRate) const
{
    // LV2 hosts are told of none: jalv (1.6) recomputes the graph's
    // latencies from inside its process callback whenever the plug-in's
    // latency port is not 0, which makes a jackd1 server drop it.
    return wrapperType == wrapperType_LV2 ? 0 : latencySamplesAt(sampleRate);
}

void OmvelaAudioFilter::readPlayHead()
{
    juce::AudioPlayHead* head = getPlayHead();
    juce::Optional<juce::AudioPlayHead::PositionInfo> info;
    if (head != nullptr)
        info = head->getPosition();
    if (!info.hasValue()) {
        m_last_position.resetToDefault();
        m_last_position.bpm = 120.0;
        m_last_position.timeSigNumerator = 4;
        m_last_position.timeSigDenominator = 4;
        return;
    }
    juce::AudioPlayHead::CurrentPositionInfo now;
    now.resetToDefault();
    now.bpm = info->getBpm().orFallback(120.0);
    if (auto sig = info->getTimeSignature()) {
        now.timeSigNumerator = sig->numerator;
        now.timeSigDenominator = sig->denominator;
    } else {
        now.timeSigNumerator = 4;
        now.timeSigDenominator = 4;
    }
    now.timeInSamples = info->getTimeInSamples().orFallback(0);
    now.timeInSeconds = info->getTimeInSeconds().orFallback(0.0);
    now.editOriginTime = info->getEditOriginTime().orFallback(0.0);
    now.ppqPosition = info->getPpqPosition().orFallback(0.0);
    now.ppqPositionOfLastBarStart = info->getPpqPositionOfLastBarStart().orFallback(0.0);
    if (auto fr = info->getFrameRate())
        now.frameRate = *fr;
    now.isPlaying = info->getIsPlaying();
    now.isRecording = info->getIsRecording();
    if (auto loop = info->getLoopPoints()) {
        now.ppqLoopStart = loop->ppqStart;
        now.ppqLoopEnd = loop->ppqEnd;
    }
    now.isLooping = info->getIsLooping();
    if (!(now == m_last_position)) {
        m_last_position = now;
        m_position_notices.fetch_add(1, std::memory_order_relaxed);
        requestChangeMessage();
    }
}

void OmvelaAudioFilter::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;
    const int count = buffer.getNumSamples();
    const int channels = buffer.getNumChannels();

    // A block entered while another runs (a host calling from two threads at
    // once) is a host fault: it gets silence instead of a second renderer.
    std::atomic<bool>& processing = m_sound_manager.processingFlag();
    bool idle = false;
    if (!processing.compare_exchange_strong(idle, true, std::memory_order_acq_rel)) {
        buffer.clear();
        midi.clear();
        return;
    }

    float* outputs[2] = {nullptr, nullptr};
    for (int c = 0; c < 2; ++c) {
        if (c < channels)
            outputs[c] = buffer.getWritePointer(c);
        else if (count <= m_spare_outputs.getNumSamples())
            outputs[c] = m_spare_outputs.getWritePointer(c);
    }
    for (int c = 2; c < channels; ++c)
        buffer.clear(c, 0, count);

    readPlayHead();
    // A host tempo no music has (none, zero, negative, absurd) plays at 120.
    double bpm = m_last_position.bpm;
    if (!(bpm >= kMinTempo && bpm <= kMaxTempo))
        bpm = 120.0;
    const float tempo = static_cast<float>(bpm);
    // Host position in beats at each piece's first sample.
    const double beatsPerSample = bpm / 60.0 / std::max(1.0, getSampleRate());
    const double start = std::isfinite(m_last_position.ppqPosition) ? m_last_position.ppqPosition : 0.0;
    const auto positionAt = [&](int sample) { return static_cast<float>(start + sample * beatsPerSample); };

    ModeManager* mode = m_sound_manager.currentMode();
    ProcessorBlockHooks* hooks = m_block_hooks.load(std::memory_order_acquire);
    if (hooks != nullptr)
        hooks->blockMidiArrived(midi);
    m_keyboard_state.processNextMidiBuffer(midi, 0, count, true);
    mode->beginHostBlock(count);
    if (count > 0 && outputs[0] != nullptr && outputs[1] != nullptr) {
        // The block is rendered in pieces that end where its MIDI events lie,
        // so each event acts from its own sample position on (the mode starts
        // it with the next 64-sample kit block) rather than a host block late.
        int done = 0;
        for (const auto metadata : midi) {
            const int at = std::clamp(metadata.samplePosition, done, count);
            if (at > done) {
                float* piece[2] = {outputs[0] + done, outputs[1] + done};
                mode->processBlock(piece, at - done, positionAt(done), tempo);
                done = at;
            }
            if (isSystemExclusive(metadata))
                continue;
            const juce::MidiMessage message = metadata.getMessage();
            if (message.isProgramChange())
                requestProgram(message.getProgramChangeNumber());
            mode->handleMidiMessage(message);
        }
        if (done < count) {
            float* piece[2] = {outputs[0] + done, outputs[1] + done};
            mode->processBlock(piece, count - done, positionAt(done), tempo);
        }
    } else {
        if (count > 0)
            buffer.clear();
        for (const auto metadata : midi) {
            if (isSystemExclusive(metadata))
                continue;
            const juce::MidiMessage message = metadata.getMessage();
            if (message.isProgramChange())
                requestProgram(message.getProgramChangeNumber());
            mode->handleMidiMessage(message);
        }
    }
    if (hooks != nullptr)
        hooks->blockMidiPlayed();
    midi.clear();

    // A display change of the current slot is looked for by the timer: the
    // slot's flags live in the model the message thread installed last, which
    // the next kit load may delete before the audio thread ever takes it.
    if (m_sound_manager.liveMode().takeRefreshFlag())
        requestChangeMessage();
    processing.store(false, std::memory_order_release);
}

juce::AudioProcessorEditor* OmvelaAudioFilter::createEditor()
{
    m_editor_open = true;
    auto* editor = new Strelo2EditorComponent(*this, &m_gui_state);
    // A new editor reads everything once, on its first change message: a
    // state restored or a kit loaded while no editor listened raised its
    // change message to nobody, and a host that sends no transport raises
    // no further one.
    m_refresh_all = true;
    requestChangeMessage();
    return editor;
}

void OmvelaAudioFilter::setEditorSize(int width, int height)
{
    if (width > 0 && height > 0) {
        m_editor_width = width;
        m_editor_height = height;
    }
}

void OmvelaAudioFilter::editorClosing()
{
    m_editor_open = false;
    // A drag cut short by the editor closing still ends its gesture.
    for (int id = 0; id < ParamId::kHostParameterCount; ++id)
        while (m_gesture_depth[static_cast<size_t>(id)] > 0)
            endParameterGestureFromGui(id);
}

bool OmvelaAudioFilter::postEditorMessage(const std::string& text)
{
    if (!m_editor_open.load())
        return false;
    {
        const std::lock_guard<std::mutex> lock(m_editor_message_lock);
        m_editor_message = text;
    }
    requestChangeMessage();
    return true;
}

std::string OmvelaAudioFilter::takeEditorMessage()
{
    const std::lock_guard<std::mutex> lock(m_editor_message_lock);
    std::string text;
    text.swap(m_editor_message);
    return text;
}

// ---------------------------------------------------------------- programs

int OmvelaAudioFilter::getNumPrograms()
{
    const std::lock_guard<std::recursive_mutex> turn(m_host_calls);
    // Hosts expect at least one program even when there are no kit presets.
    return std::max(1, m_sound_manager.liveMode().getKitPresetCount());
}

int OmvelaAudioFilter::getCurrentProgram()
{
    const std::lock_guard<std::recursive_mutex> turn(m_host_calls);
    LiveManager& live = m_sound_manager.liveMode();
    const std::string current = live.getCurrentKitPresetId();
    const std::vector<std::string> ids = live.getKitPresetIds();
    for (size_t i = 0; i < ids.size(); ++i)
        if (ids[i] == current)
            return static_cast<int>(i);
    return 0;
}

void OmvelaAudioFilter::setCurrentProgram(int index)
{
    const std::lock_guard<std::recursive_mutex> turn(m_host_calls);
    LiveManager& live = m_sound_manager.liveMode();
    const std::vector<std::string> ids = live.getKitPresetIds();
    if (index < 0 || static_cast<size_t>(index) >= ids.size())
        return;
    loadKitSafely([&live, index] { live.setCurrentProgram(index); });
    reportProgramIfChanged();
}

void OmvelaAudioFilter::requestProgram(int index)
{
    // Audio thread: a kit preset is read from its file, so the message
    // thread loads it (the timer); the latest request wins.
    m_requested_program.store(index, std::memory_order_relaxed);
    const uint64_t serial = m_program_requests.fetch_add(1, std::memory_order_acq_rel) + 1;
    if (!isNonRealtime() || juce::MessageManager::existsAndIsCurrentThread())
        return;
    // Rendering for a file: the kit changes where the event lies, whatever
    // the block size and the message thread's timing.
    for (int waited = 0; waited < kMaxProgramWaitMs * 10
                         && m_program_loads.load(std::memory_order_acquire) < serial;
         ++waited)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
}

void OmvelaAudioFilter::serviceProgramRequests()
{
    const uint64_t serial = m_program_requests.load(std::memory_order_acquire);
    if (m_program_loads.load(std::memory_order_acquire) == serial)
        return;
    const int index = m_requested_program.exchange(-1, std::memory_order_acq_rel);
    if (index >= 0)
        setCurrentProgram(index);
    m_program_loads.store(serial, std::memory_order_release);
}

void OmvelaAudioFilter::reportProgramIfChanged()
{
    // Hosts are told on the message thread only; elsewhere the timer tells them.
    if (!juce::MessageManager::existsAndIsCurrentThread())
        return;
    const std::string id = m_sound_manager.liveMode().getCurrentKitPresetId();
    if (id == m_reported_kit_id)
        return;
    m_reported_kit_id = id;
    // A new kit brings its own values: the host hears of those that moved.
    reportHostValues();
    updateHostDisplay(ChangeDetails().withProgramChanged(true));
}

bool OmvelaAudioFilter::loadKitSafely(const std::function<void()>& load)
{
    // A damaged or foreign preset file must not take the host down, nor leave
    // a half-loaded kit behind.
    std::vector<char> backup;
    try {
        backup = m_sound_manager.stateBytes();
    } catch (const ChunkException&) {
        backup.clear();
    }
    const HostSession::Values before = hostValues();
    try {
        load();
        return true;
    } catch (const ChunkException& e) {
        reportMessage("Error", std::string("The kit preset could not be read: ") + e.getMessage());
    } catch (const std::exception& e) {
        reportMessage("Error", std::string("The kit preset could not be read: ") + e.what());
    }
    try {
        if (!backup.empty())
            m_sound_manager.readChunk(backup.data(), static_cast<int32_t>(backup.size()));
    } catch (const std::exception&) {
    }
    // Reading the copy back resets what a kit does not keep (its master
    // volume): the host's values are put back too.
    applyHostValues(before);
    stateReloaded();
    return false;
}

HostSession::Values OmvelaAudioFilter::hostValues() const
{
    // None while the processor is being made (its first kit loads before).
    HostSession::Values values;
    for (int i = 0; i < ParamId::kHostParameterCount; ++i)
        if (const HostParameter* p = m_host_parameters[static_cast<size_t>(i)])
            values[static_cast<size_t>(i)] = p->getValue();
    return values;
}

void OmvelaAudioFilter::applyHostValues(const HostSession::Values& values)
{
    for (int i = 0; i < ParamId::kHostParameterCount; ++i) {
        const auto& v = values[static_cast<size_t>(i)];
        const HostParameter* p = m_host_parameters[static_cast<size_t>(i)];
        if (v && p != nullptr && std::fabs(p->getValue() - *v) > kSameHostValue)
            setParameter(i, *v);
    }
}

void OmvelaAudioFilter::requestHostValueReport()
{
    m_host_report_due.store(true, std::memory_order_release);
    requestChangeMessage();
}

void OmvelaAudioFilter::reportHostValues()
{
    if (!juce::MessageManager::existsAndIsCurrentThread()) {
        requestHostValueReport();
        return;
    }
    m_host_report_due.store(false, std::memory_order_release);
    for (int i = 0; i < ParamId::kHostParameterCount; ++i) {
        HostParameter* p = m_host_parameters[static_cast<size_t>(i)];
        const float now = p->getValue();
        if (std::fabs(now - m_host_known[static_cast<size_t>(i)].load(std::memory_order_relaxed)) <= kSameHostValue)
            continue;
        m_host_known[static_cast<size_t>(i)].store(now, std::memory_order_relaxed);
        p->sendValueChangedMessageToListeners(now);
    }
}

const juce::String OmvelaAudioFilter::getProgramName(int index)
{
    const std::lock_guard<std::recursive_mutex> turn(m_host_calls);
    return juce::String(m_sound_manager.liveMode().getProgramName(index));
}

// ------------------------------------------------------------------- state

void OmvelaAudioFilter::getStateInformation(juce::MemoryBlock& destData)
{
    const std::lock_guard<std::recursive_mutex> turn(m_host_calls);
    try {
        const std::vector<char> bytes = m_sound_manager.stateBytes();
        // The host's session: the sound side's chunk, then the values the
        // host sees of its parameters.
        const std::vector<char> session = HostSession::entryFor(hostValues());
        destData.replaceAll(bytes.data(), bytes.size());
        destData.append(session.data(), session.size());
    } catch (const ChunkException& e) {
        reportMessage("Error", std::string("The state could not be saved: ") + e.getMessage());
        destData.reset();
    }
}

void OmvelaAudioFilter::setStateInformation(const void* data, int sizeInBytes)
{
    restoreState(data, sizeInBytes);
}

void OmvelaAudioFilter::setBlockHooks(ProcessorBlockHooks* hooks)
{
    // Blocks run under the callback lock: once it is held no block uses the old hooks.
    const juce::ScopedLock lock(getCallbackLock());
    m_block_hooks.store(hooks, std::memory_order_release);
}

bool OmvelaAudioFilter::restoreState(const void* data, int sizeInBytes)
{
    const std::lock_guard<std::recursive_mutex> turn(m_host_calls);
    // A restored state says which kit preset it holds; one that names none
    // must not pass for the kit this instance started with. A refused state
    // leaves everything as it was.
    // Another program's data in the session's format is refused before
    // anything is read (damaged or cut data the sound manager refuses): the
    // sound stays as it is.
    const char* bytes = static_cast<const char*>(data);
    if (HostSession::isForeign(bytes, sizeInBytes)) {
        reportMessage("Error", "The saved state could not be read: it holds nothing of this plug-in's");
        return false;
    }
    LiveManager& live = m_sound_manager.liveMode();
    const HostSession::Values before = hostValues();
    const std::string startup = m_startup_kit_id;
    const bool startupKitCurrent = !startup.empty() && live.getCurrentKitPresetId() == startup;
    if (startupKitCurrent)
        live.setCurrentKitPresetId(std::string());
    m_startup_kit_id.clear();
    // The values the host had set come back as it left them (a state saved
    // before the session entry existed keeps what the chunk gave); a refused
    // state leaves them as they were before (reading the sound side's copy
    // back resets what a kit does not keep, such as its master volume).
    HostSession::Values values;
    const bool taken = m_sound_manager.restoreState(bytes, sizeInBytes);
    if (taken) {
        try {
            values = HostSession::valuesIn(bytes, sizeInBytes);
        } catch (const ChunkException& e) {
            reportMessage("Error", std::string("The saved parameter values could not be read: ") + e.getMessage());
        }
    } else {
        values = before;
        if (startupKitCurrent) {
            live.setCurrentKitPresetId(startup);
            m_startup_kit_id = startup;
        }
    }
    applyHostValues(values);
    stateReloaded();
    // The host hears of the values the restore changed, and of no others.
    reportHostValues();
    reportProgramIfChanged();
    return taken;
}

// -------------------------------------------------------------- parameters

void OmvelaAudioFilter::setParameter(int id, float value)
{
    // A NaN is no value at all; host values are normalised, and no other id
    // takes values beyond what an integer holds.
    if (std::isnan(value))
        return;
    if (ParamId::isHostParameter(id))
        value = std::clamp(value, 0.0f, 1.0f);
    else
        value = std::clamp(value, -kLargestValue, kLargestValue);
    if (id == ParamId::kProgramCache)
        m_sound_manager.setProgramCache(static_cast<int32_t>(value));
    m_sound_manager.currentMode()->setParameter(id, value);
    // The editor and the host tools set values on the message thread and read
    // the mirror at once; the audio thread's changes wait for the timer.
    if (juce::MessageManager::existsAndIsCurrentThread())
        deliverParameterChanges();
    requestChangeMessage();
}

float OmvelaAudioFilter::getParameter(int id)
{
    if (id == ParamId::kProgramCache)
        return static_cast<float>(m_sound_manager.programCache());
    return m_sound_manager.currentMode()->getParameter(id);
}

float OmvelaAudioFilter::getParameterMin(int id)
{
    return m_sound_manager.currentMode()->getParameterMin(id);
}

float OmvelaAudioFilter::getParameterMax(int id)
{
    return m_sound_manager.currentMode()->getParameterMax(id);
}

juce::String OmvelaAudioFilter::hostParameterName(int index)
{
    return ParamId::hostParameterName(index);
}

void OmvelaAudioFilter::setParameterFromGui(int id, float value)
{
    setParameter(id, value);
    // The host hears the value the user set (what the sound side reads back
    // may lag a program change or a ramp).
    if (ParamId::isHostParameter(id) && !std::isnan(value)) {
        HostParameter* p = m_host_parameters[static_cast<size_t>(id)];
        const float heard = std::clamp(value, 0.0f, 1.0f);
        m_host_known[static_cast<size_t>(id)].store(heard, std::memory_order_relaxed);
        p->sendValueChangedMessageToListeners(heard);
    }
}

void OmvelaAudioFilter::beginParameterGestureFromGui(int id)
{
    if (!ParamId::isHostParameter(id))
        return;
    if (m_gesture_depth[static_cast<size_t>(id)]++ == 0)
        m_host_parameters[static_cast<size_t>(id)]->beginChangeGesture();
}

void OmvelaAudioFilter::endParameterGestureFromGui(int id)
{
    if (!ParamId::isHostParameter(id) || m_gesture_depth[static_cast<size_t>(id)] == 0)
        return;
    if (--m_gesture_depth[static_cast<size_t>(id)] == 0)
        m_host_parameters[static_cast<size_t>(id)]->endChangeGesture();
}

bool OmvelaAudioFilter::takeDirtyFlags(bool* destination)
{
    deliverParameterChanges();
    for (int i = 0; i < ParamId::kCount; ++i)
        destination[i] = m_dirty[static_cast<size_t>(i)].exchange(false, std::memory_order_acq_rel);
    return m_refresh_all.exchange(false, std::memory_order_acq_rel);
}

float OmvelaAudioFilter::slotPlayingTime(int slot) const
{
    if (slot < 0 || slot > 3)
        return -1.0f;
    return m_slot_playing_times[static_cast<size_t>(slot)].load();
}

// ------------------------------------------------------------- GuiListener

void OmvelaAudioFilter::playPositionChanged(double position)
{
    if (!m_editor_open.load() || !m_sound_manager.currentMode()->isRiffMode())
        return;
    // The audio thread: the editor copies it into the mirror when it takes the flag.
    m_play_position.store(position, std::memory_order_relaxed);
    m_position_flag = true;
    requestChangeMessage();
}

void OmvelaAudioFilter::soundChanged()
{
    m_sound_flag = true;
    requestChangeMessage();
}

void OmvelaAudioFilter::updateKeyboardRange()
{
    if (m_editor_open.load())
        m_keyboard_range_pending = true;
}

void OmvelaAudioFilter::stateReloaded()
{
    m_changes.forgetValues(); // the editor reads everything again
    m_refresh_all = true;
    requestChangeMessage();
}

void OmvelaAudioFilter::presetListChanged()
{
    stateReloaded();
}

bool OmvelaAudioFilter::usesBreathController()
{
    return m_sound_manager.currentMode()->usesBreathController();
}

void OmvelaAudioFilter::parameterChanged(std::int32_t id, float value)
{
    if (!ParamId::isValid(id)) {
        m_refresh_all = true;
        return;
    }
    if (ParamId::describe(id).range == ParamId::Range::SlotPlayingTime) {
        // Meters that move every block: kept for the editor to read when it draws.
        m_slot_playing_times[static_cast<size_t>(ParamId::describe(id).slot)].store(value);
        m_position_flag = true;
        return;
    }
    // Any thread: one bit, and only when the value changed (a note heard is
    // an event and counts every time); the message thread turns it into the
    // mirror's value and the editor's dirty flag. A mapper edit is an event
    // too: removing row 0 twice is two edits the connection table must see;
    // so is the wind controller's notice (558): each says "read the values again".
    const ParamId::Range range = ParamId::describe(id).range;
    if (range == ParamId::Range::NoteActivity || range == ParamId::Range::MidiMapper
        || range == ParamId::Range::FurtherValue)
        m_changes.markEvent(id, value);
    else
        m_changes.mark(id, value);
}

int OmvelaAudioFilter::deliverParameterChanges()
{
    bool notify = false;
    const int delivered = m_changes.drain([&](int id, float value) {
        m_dirty[static_cast<size_t>(id)].store(true, std::memory_order_release);
        switch (storeGuiParameter(m_gui_state, id, value)) {
        case GuiStoreAction::None:
        case GuiStoreAction::SlotPlayingTime:
            break;
        case GuiStoreAction::RefreshAll:
        case GuiStoreAction::StoredAndRefreshAll:
            m_refresh_all = true;
            break;
        case GuiStoreAction::ChangeMessage:
            notify = true;
            break;
        }
    });
    m_notifications.fetch_add(delivered, std::memory_order_relaxed);
    if (notify)
        requestChangeMessage();
    return delivered;
}

// ------------------------------------------------------------------ notices

void OmvelaAudioFilter::deliverPendingNotices()
{
    if (m_host_report_due.load(std::memory_order_acquire))
        reportHostValues();
    // Changed values reach the editor by its change message (it does not poll).
    if (deliverParameterChanges() > 0)
        requestChangeMessage();
    // Note times move the open editor's automation cursor.
    if (m_editor_open.load() && m_position_flag.load())
        requestChangeMessage();
    if (m_keyboard_range_pending.exchange(false)) {
        if (auto* editor = dynamic_cast<Strelo2EditorComponent*>(getActiveEditor()))
            editor->updateKeyboardRange();
    }
    if (m_change_pending.exchange(false, std::memory_order_acq_rel))
        sendChangeMessage();
}

void OmvelaAudioFilter::timerCallback()
{
    const std::lock_guard<std::recursive_mutex> turn(m_host_calls);
    // Riff preparations and the display side of riff keys run here, on the
    // message thread, like every other set-up of the shared engine.
    m_sound_manager.riffMode().service();
    serviceProgramRequests();
    // A kit chosen in the editor, by MIDI or by a restored state is the
    // host's current program.
    reportProgramIfChanged();
    if (m_sound_manager.liveMode().takeCurrentSlotChanged())
        requestChangeMessage();
    deliverPendingNotices();
    m_sound_manager.drainEngineTexts();
}

void OmvelaAudioFilter::setNonRealtime(bool isNonRealtime) noexcept
{
    juce::AudioProcessor::setNonRealtime(isNonRealtime);
    // Rendering for a file, the riff player waits for its preparations so
    // every switch lands on the same sample whatever the block size.
    m_sound_manager.riffMode().setNonRealtime(isNonRealtime);
}

} // namespace OMVELA

// Called by every plug-in wrapper, once per instance.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new OMVELA::OmvelaAudioFilter();
}
