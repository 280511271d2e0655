/*
 * Runs one slot of a kit: it plays notes on an instrument model, sends the model's sound through
 * an effect section, routes parameters, and saves and reads the slot as a chunk. Keys enter at
 * harmonizeNote(), pass a note processor and come back at handleNote(), which updates the held
 * notes and the model. New models and processors are installed in hand-overs, from which the
 * rendering and note paths adopt them. render() gives sound only with both a model and an effect
 * section. noteOn(), noteOff() and setBreathGate() share the flags that make a note wait for
 * breath.
 */
#include "Sound/SoundBoxes/SoundBoxInstrument.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <thread>

#include "Sound/GuiListener.h"
#include "Sound/ParameterTable.h"
#include "Sound/SoundBoxes/Effects/Equalizer.h"
#include "Sound/SoundBoxes/Effects/Materiau.h"
#include "Sound/SoundBoxes/Effects/Mute.h"
#include "Sound/SoundBoxes/Instruments/InstrumentClass.h"
#include "Sound/SoundBoxes/Instruments/TromboneClass.h"
#include "Sound/SoundBoxes/Instruments/TrumpetClass.h"
#include "Sound/SoundBoxes/Instruments/ZaviVuzClass.h"

namespace OMVELA {

namespace {

// The voices of the instrument codes that have a model; the saxophone sends
// to its engine patch on the slot's engine context.
InstrumentClass* makeModel(int code, Pherin::Context* context)
{
    // Codes 3 to 6 are accepted in a saved sound but have no model here, so a null result is
    // ordinary and every caller has to expect it.
    switch (code) {
    case 0: return new TrumpetClass();
    case 1: return new ZaviVuzClass(context);
    case 2: return new TromboneClass();
    default: return nullptr;
    }
}

// A function-local static is built on first use, so the factory can be set or read from another
// static initialiser without depending on link order. It is atomic because one thread may exchange
// it while another creates a model.
std::atomic<SoundBoxInstrument::ModelFactory>& factorySlot()
{
    static std::atomic<SoundBoxInstrument::ModelFactory> slot{&makeModel};
    return slot;
}

// -1 is the empty slot. Codes 3 to 6 pass too, although they get no model: their chunk still
// reads, and the slot then stays without one.
bool validInstrumentCode(int code) { return code >= -1 && code <= 6; }

// Both tables are indexed by the mapper kind of SlotMapperStore (0 keyboard, 1 breath controller,
// 2 wind controller). The strings are keys in saved chunks, so changing one makes existing sounds
// lose that entry.
const char* const kMapperKeys[3] = {"midi_mapper_kb", "midi_mapper_bc", "midi_mapper_ewi"};
const char* const kCommentKeys[3] = {"comments_kb", "comments_bc", "comments_ewi"};

// Sample p of n is scaled by (n - 1 - p) / n.
void fadeOut(float* buffer, int n)
{
    // For n = 4 the factors are 3/4, 1/2, 1/4 and 0: the last sample is exactly zero, so the block
    // ends on silence. An empty block is left alone, and the division by n is then not reached.
    for (int p = 0; p < n; ++p)
        buffer[p] *= static_cast<float>(n - 1 - p) / static_cast<float>(n);
}

} // namespace

// Null brings back the built-in factory. Models that exist already are not affected; the next
// createModelFor() uses the new one.
void SoundBoxInstrument::setModelFactory(ModelFactory factory)
{
    factorySlot().store(factory ? factory : &makeModel);
}

SoundBoxInstrument::ModelFactory SoundBoxInstrument::modelFactory() { return factorySlot().load(); }

// -1 marks a parameter with nothing saved. render() and overrideParameter() compare with exactly
// this value, so -1 cannot serve as a saved parameter value.
SoundBoxInstrument::SoundBoxInstrument()
{
    std::fill(std::begin(m_savedParameter), std::end(m_savedParameter), -1.0f);
}

SoundBoxInstrument::~SoundBoxInstrument()
{
    // Waits for a block under way to leave render(), since the members it uses are about to be
    // destroyed. The wait does not keep a later block from starting: the caller must have stopped
    // calling render() before.
    while (m_rendering.load())
        std::this_thread::yield();
    // The hand-overs delete every model and processor they hold, each once.
}

// ---------------------------------------------------------------- set-up

void SoundBoxInstrument::init(GuiListener* listener, int index, float rate, int blockSize, CHarmoSettings* settings,
                              IPresetManager* liveMidiLibrary, LiveMidiManager* liveMidiManager)
{
    // The index, rate and block size are stored first, because createModelFor() and the parameter
    // ids built later read them from the members.
    m_slotIndex = index;
    setSampleRate(rate);
    m_blockSize = blockSize;
    m_liveMidiLibrary = liveMidiLibrary;
    m_liveMidiManager = liveMidiManager;
    m_listener = listener;
    // Each automation gets the id as it reads for slot 0, with the slot's own index beside it.
    for (int k = 0; k < kAutomationCount; ++k)
        m_automation[k].setListener(listener, ParamId::slotId(ParamId::Range::AutomationValue, 0, k), index);
    // Only a slot with settings and an index within the voice count gets a note processor. Without
    // one, m_noNoteProcessor switches off the zone shift, the split test and the harmonised
    // preview.
    if (settings != nullptr && index >= 0 && index < CHarmoSettings::kVoiceCount) {
        m_globalSettings = &settings->m_global_settings;
        m_voiceSettings = &settings->m_voice_settings[index];
        m_noNoteProcessor = false;
        // The voice starts from zeros, set before the processor is created from it. Zone 0 is not
        // neutral: applyZoneShift() then raises each note by 48.
        CHarmoVoiceSettings& voice = *m_voiceSettings;
        voice.m_algorithm = 0;
        voice.m_octave = 0;
        voice.m_parameter = 0;
        voice.m_zone = 0;
        voice.m_channel = 0;
        voice.m_lowest_note = 0;
        voice.m_highest_note = 0;
        CHarmoProcessor* processor = createHarmoProcessor(voice, *m_globalSettings);
        // The processor sends its notes back to this slot, where they arrive in handleNote(). The
        // link must stand before install(), after which the note path may adopt the processor.
        processor->setNextHandler(this);
        m_processors.install(processor);
    } else {
        m_noNoteProcessor = true;
    }
    // A model installed before init() was prepared with the old values, so it is prepared again.
    // Models made later get them in createModelFor().
    if (InstrumentClass* model = m_models.active())
        model->prepare(listener, index, rate, blockSize, 1);
}

void SoundBoxInstrument::setSampleRate(float rate)
{
    // The newest model and the one being rendered differ between an install and the next adopt().
    // Both must follow the rate; the comparison below keeps a single model from being rebuilt
    // twice.
    m_sampleRate = rate;
    InstrumentClass* active = m_models.active();
    InstrumentClass* rendered = m_models.rendered();
    if (active)
        active->rebuildModel(rate);
    if (rendered && rendered != active)
        rendered->rebuildModel(rate);
    m_humanization.setSampleRate(rate);
    if (SoundBoxEffects* section = m_effectSection.load())
        section->setSampleRate(rate);
    for (auto& a : m_automation)
        a.setSampleRate(rate);
}

void SoundBoxInstrument::setEngineContext(Pherin::Context* context)
{
    // Kept for models made later as well: createModelFor() hands it to the factory.
    m_engineContext = context;
    if (InstrumentClass* model = m_models.active())
        model->setEngineContext(context);
}

void SoundBoxInstrument::engineRebuilt()
{
    if (InstrumentClass* model = m_models.active())
        model->afterEngineRebuild();
}

// Makes a model for the slot's present code without installing it. The caller owns the result
// until it passes it to installModel().
InstrumentClass* SoundBoxInstrument::createModel(bool prepare)
{
    return createModelFor(m_instrumentId, prepare);
}

InstrumentClass* SoundBoxInstrument::createModelFor(int code, bool prepare)
{
    // The range is tested before the factory is asked, so a factory set through setModelFactory()
    // sees only codes 0 to 2.
    if (code < 0 || code > 2)
        return nullptr;
    // The factory is fetched at each call, so an exchange takes effect with the next model. It may
    // return null, which is passed on to the caller.
    InstrumentClass* model = modelFactory()(code, m_engineContext);
    if (model)
        model->prepare(m_listener, m_slotIndex, m_sampleRate, m_blockSize, prepare ? 1 : 0);
    return model;
}

// Takes over ownership of the model; null leaves the slot without one. The previous model is told
// to release before its successor is handed over.
void SoundBoxInstrument::installModel(InstrumentClass* model)
{
    if (InstrumentClass* previous = m_models.active())
        previous->releaseModel();
    // These settings live in the slot and outlast any model. They are applied before install(),
    // because from then on the audio side may adopt the model and play it.
    if (model) {
        model->setBreathController(m_breathController);
        model->setExpertMode(m_expertMode);
    }
    m_models.install(model);
    // A new saxophone meets a patch that holds its build values (the kit
    // built it before the voice was made, or keeps the one it had): the
    // voice completes it, so its first note plays as a loaded slot's.
    if (model != nullptr)
        model->afterInstall();
}

// installModel() and replaceNoteProcessor() only hand a new object over; collecting what they
// replaced is this separate step.
void SoundBoxInstrument::releaseReplacedInstruments()
{
    m_models.collect();
    m_processors.collect();
}

// ---------------------------------------------------------------- rendering

namespace {
// Adds n to the silent count when both channels stay under the silent level, else restarts it.
void countSilence(std::atomic<int>& silent, const float* left, const float* right, int n)
{
    // The larger of the two channels decides, so sound in one channel alone is enough to restart
    // the count.
    float peak = 0.0f;
    for (int i = 0; i < n; ++i)
        peak = std::max(peak, std::max(std::fabs(left[i]), std::fabs(right[i])));
    // The old count is held at 2^30 before n is added, so the sum cannot overflow an int however
    // long the slot stays quiet. At 44.1 kHz that limit is reached after about 6.8 hours.
    const int before = silent.load(std::memory_order_relaxed);
    silent.store(peak < SoundBoxInstrument::kSilentLevel ? std::min(before, 1 << 30) + n : 0,
                 std::memory_order_relaxed);
}
} // namespace

// Renders one block. The model's sound is made in buffers[0], cleared of DC, and then either
// spread by the effect section or copied to buffers[1]. With `reset` set, the block is faded to
// zero so that what follows can start afresh.
void SoundBoxInstrument::render(float** buffers, int n, float tempo, bool reset)
{
    // Raised before the model and the section are fetched, because the destructor waits on it.
    // Each way out of this method must lower it again, or the destructor would wait for ever.
    m_rendering.store(true);
    // The model adopted here serves the whole block; one installed meanwhile is taken up by a
    // later adopt().
    InstrumentClass* model = m_models.adopt();
    SoundBoxEffects* section = m_effectSection.load();
    // A model without a section is silent too, so all four buffers are cleared instead of being
    // left with whatever the caller had in them.
    if (model == nullptr || section == nullptr) {
        for (int b = 0; b < 4; ++b)
            std::memset(buffers[b], 0, sizeof(float) * static_cast<size_t>(n));
        // Nothing to hear: an empty slot goes idle like a silent one.
        countSilence(m_silentSamples, buffers[0], buffers[1], n);
        m_rendering.store(false);
        return;
    }
    // Time since the note started, held at its largest count rather than wrapping round.
    m_noteSampleCount = n > std::numeric_limits<int>::max() - m_noteSampleCount ? std::numeric_limits<int>::max()
                                                                                : m_noteSampleCount + n;
    // While no note is held the model keeps its last automation inputs; zeroAutomationInputs() has
    // set the active ones to 0 when the note ended.
    if (m_noteHeld) {
        // The time is reported in seconds: 22050 samples at 44100 Hz give 0.5. The rate test keeps
        // a slot that has no rate yet from dividing by zero.
        if (m_listener && m_sampleRate > 0.0f)
            m_listener->parameterChanged(ParamId::slotId(ParamId::Range::SlotPlayingTime, m_slotIndex),
                                         static_cast<float>(m_noteSampleCount) / m_sampleRate);
        // An automation adds its value only while it is active and its parameter is not
        // overridden, which a saved value other than -1 shows. In all other cases it contributes
        // 0. The model is called only when the value differs from the one it holds.
        for (int k = 0; k < kAutomationCount; ++k) {
            Automatization& a = m_automation[k];
            const float v = (a.m_is_active && m_savedParameter[k] == -1.0f) ? a.getValue(tempo, m_noteSampleCount) : 0.0f;
            const int id = ParamId::slotId(ParamId::Range::AutomationValue, m_slotIndex, k);
            if (model->getAutomationValue(k) != v)
                model->setParameter(id, v);
        }
    }
    model->renderBlock(buffers, n);
    // The saxophone's sound bypasses the DC blocker. The last argument tells the blocker that its
    // input now comes from another model than in the block before.
    if (model->getModelKind() != InstrumentClass::kSaxophone)
        m_dcBlocker.process(buffers[0], n, m_sampleRate, model != m_dcBlockedModel);
    // Recorded for the saxophone too, so that going from it back to another model also counts as a
    // change of model.
    m_dcBlockedModel = model;
    // The fade comes before the effects, so the sound they take in already ends on zero instead of
    // breaking off.
    if (reset)
        fadeOut(buffers[0], n);
    // A detached section keeps its pointer but is bypassed: the slot goes on sounding dry, the
    // same in both channels. attachEffectSection(nullptr) drops the pointer as well, and then the
    // slot is silent.
    if (m_effectAttached.load())
        section->process(buffers, n);
    else
        std::memcpy(buffers[1], buffers[0], sizeof(float) * static_cast<size_t>(n));
    if (reset)
        fadeOut(buffers[0], n);
    // Measured after the effects, so a reverberation tail counts as sound after the model itself
    // has gone quiet.
    countSilence(m_silentSamples, buffers[0], buffers[1], n);
    m_rendering.store(false);
}

// ---------------------------------------------------------------- notes

void SoundBoxInstrument::handleNote(int note, int velocity)
{
    // Velocity 0 means note off, as in MIDI. The note processor delivers its notes here.
    if (velocity != 0)
        noteOn(note, velocity);
    else
        noteOff(note);
}

void SoundBoxInstrument::applyZoneShift(int& note) const
{
    // Zone 0 adds 48, zone 1 changes nothing and zone 2 takes 48 away: key 40 becomes 88, 40 or
    // -8. The result can leave 0..127, which is why noteOn(), noteOff() and previewNote() test the
    // range after the shift.
    if (!m_noNoteProcessor && m_voiceSettings)
        note = note + 48 - 48 * m_voiceSettings->m_zone;
}

bool SoundBoxInstrument::breathControllerInUse() const
{
    return m_listener != nullptr && m_listener->usesBreathController();
}

// Adds the note to the held list and starts it, or leaves it waiting for breath. From the shift
// on, the method works with the model's note numbers, and the held list stores those.
void SoundBoxInstrument::noteOn(int note, int velocity)
{
    applyZoneShift(note);
    InstrumentClass* model = m_models.adopt();
    if (model == nullptr || note < 0 || note > 127)
        return;
    // A second note-on for a held note is dropped without a retrigger. Each note is thus in the
    // list once, and one note-off removes it completely.
    for (int i = 0; i < m_heldCount; ++i)
        if (m_heldNote[i] == note)
            return;
    // When the list is full a further note is dropped before it reaches the model. Its note-off
    // later finds no entry.
    if (m_heldCount >= kMaxHeldNotes)
        return;
    // The list is in the order of pressing, the newest last. noteOff() relies on that order to
    // find the note to go back to.
    m_heldNote[m_heldCount] = note;
    m_heldVelocity[m_heldCount] = velocity;
    ++m_heldCount;
    m_lastNote = note;
    m_lastVelocity = velocity;
    // Restarted here and not at the first rendered block, so the slot counts as ringing from the
    // moment the note arrives.
    m_silentSamples.store(0, std::memory_order_relaxed);
    // With a breath controller at 0 the note is only remembered, and setBreathGate() starts it
    // from m_lastNote once breath comes. The code 1 model still gets the note now, because it
    // receives the breath value itself.
    if (breathControllerInUse() && m_breathValue == 0) {
        m_waitingForBreath = true;
        if (m_instrumentId != 1)
            return;
    } else {
        m_noteHeld = true;
    }
    model->noteOn(note, velocity);
    // Active automations take their timing afresh and the note clock returns to 0, so their curves
    // start together with the note.
    for (auto& a : m_automation)
        if (a.m_is_active)
            a.updateTiming();
    m_noteSampleCount = 0;
}

// render() feeds automation values only while a note is held. Without this the last value of the
// curve would stay in the model after the note ended.
void SoundBoxInstrument::zeroAutomationInputs(InstrumentClass* model)
{
    for (int k = 0; k < kAutomationCount; ++k)
        if (m_automation[k].m_is_active)
            model->setParameter(ParamId::slotId(ParamId::Range::AutomationValue, m_slotIndex, k), 0.0f);
}

// Releases a note with last-note priority. With 60, 64 and 67 held, letting go of 67 returns to
// 64, while letting go of 60 just removes it from the list and 67 sounds on. The code 1 model is
// told of every release in range and gets no new note-on from here.
void SoundBoxInstrument::noteOff(int note)
{
    applyZoneShift(note);
    InstrumentClass* model = m_models.adopt();
    if (model == nullptr || note < 0 || note > 127)
        return;
    // Stays -1 for a note that is not held, for instance one that noteOn() had dropped.
    int position = -1;
    for (int i = 0; i < m_heldCount; ++i)
        if (m_heldNote[i] == note) {
            position = i;
            break;
        }
    // Must be worked out before the entry is removed, since m_heldCount changes below.
    const bool wasLatest = position >= 0 && position == m_heldCount - 1;
    if (position >= 0) {
        // The later entries move down one place, so the order of pressing is kept: 60, 64, 67
        // without 64 becomes 60, 67.
        for (int i = position; i + 1 < m_heldCount; ++i) {
            m_heldNote[i] = m_heldNote[i + 1];
            m_heldVelocity[i] = m_heldVelocity[i + 1];
        }
        --m_heldCount;
    }
    const bool breathZero = breathControllerInUse() && m_breathValue == 0;
    // The newest note went up with others still down. The code 1 model is sent the release; the
    // others get a note-on for the note beneath without a note-off first. At breath 0 no note-on
    // is sent, as nothing should sound.
    if (wasLatest && m_heldCount > 0) {
        const int back = m_heldNote[m_heldCount - 1];
        const int backVelocity = m_heldVelocity[m_heldCount - 1];
        if (m_instrumentId == 1) {
            model->noteOff(note);
            if (breathZero)
                m_waitingForBreath = false;
        } else if (!breathZero) {
            model->noteOn(back, backVelocity);
        }
        // Updated at breath 0 as well: setBreathGate() starts m_lastNote when breath returns, and
        // that must be a note still held.
        m_lastNote = back;
        m_lastVelocity = backVelocity;
        m_noteSampleCount = 0;
    } else if (wasLatest) {
        // The last held note went up. The automation inputs return to 0 before the model gets its
        // note-off. Clearing the waiting flag keeps later breath from starting a note that nobody
        // holds.
        m_noteHeld = false;
        zeroAutomationInputs(model);
        model->noteOff(note);
        if (breathZero)
            m_waitingForBreath = false;
    } else if (m_instrumentId == 1) {
        model->noteOff(note);
        if (breathZero)
            m_waitingForBreath = false;
    }
    // Sent after each release, also when an older note plays on; the next block of a held note
    // then reports its time again.
    if (m_listener)
        m_listener->parameterChanged(ParamId::slotId(ParamId::Range::SlotPlayingTime, m_slotIndex), 0.0f);
}

void SoundBoxInstrument::allNotesOff()
{
    // Only a request: the note processor belongs to the note path, and noteProcessorForAudio()
    // carries it out at its next call. It is set before the model test, so a slot without a model
    // has its processor cleared too.
    m_forgetProcessorNotes.store(true);
    InstrumentClass* model = m_models.active();
    if (model == nullptr)
        return;
    m_heldCount = 0;
    // Must come before m_lastNote is cleared, since it names the note to stop.
    model->noteOff(m_lastNote);
    m_lastNote = 0;
    m_lastVelocity = 0;
    zeroAutomationInputs(model);
    model->allNotesOff();
    m_noteHeld = false;
}

// Lets breath start and stop the waiting note. With 60 waiting, breath 30 starts it, 80 changes
// nothing here, 0 stops it and makes it wait again, and 50 starts it once more.
void SoundBoxInstrument::setBreathGate(int breath)
{
    InstrumentClass* model = m_models.adopt();
    if (model == nullptr || m_listener == nullptr)
        return;
    // Stored before the test for breath mode, so noteOn() knows the present breath when the mode
    // is switched on later.
    m_breathValue = breath;
    if (m_instrumentId == 1)
        model->setBreathValue(static_cast<float>(breath));
    if (!m_listener->usesBreathController())
        return;
    // The code 1 model had its note-on in noteOn() already, so here it gets no second one; only
    // the slot's flags change for it.
    if (m_waitingForBreath && breath != 0) {
        if (m_instrumentId != 1)
            model->noteOn(m_lastNote, m_lastVelocity);
        m_silentSamples.store(0, std::memory_order_relaxed);
        m_noteHeld = true;
        // Marks a start made by breath. The branch below needs it to stop the note once, at the
        // first 0, and not at each further 0.
        m_breathHold = true;
        m_waitingForBreath = false;
    } else if (breath == 0 && m_breathHold) {
        m_breathHold = false;
        m_waitingForBreath = true;
        m_noteHeld = false;
        if (m_instrumentId != 1) {
            zeroAutomationInputs(model);
            model->noteOff(m_lastNote);
        }
    }
}

// The model's lowest note as a key on the keyboard, the inverse of applyZoneShift(). A model
// starting at 52 answers key 4 in zone 0, key 52 in zone 1 and key 100 in zone 2.
int SoundBoxInstrument::getLowestNote()
{
    InstrumentClass* model = m_models.active();
    if (model == nullptr)
        return 0;
    int note = model->getLowestNote();
    if (!m_noNoteProcessor && m_voiceSettings)
        note = note - 48 + 48 * m_voiceSettings->m_zone;
    return note;
}

// Same inverse shift as in getLowestNote(). Without a model both give 0.
int SoundBoxInstrument::getHighestNote()
{
    InstrumentClass* model = m_models.active();
    if (model == nullptr)
        return 0;
    int note = model->getHighestNote();
    if (!m_noNoteProcessor && m_voiceSettings)
        note = note - 48 + 48 * m_voiceSettings->m_zone;
    return note;
}

int SoundBoxInstrument::getKeySwitch(int note)
{
    // The split is tested on the key as played, before the shift. With the split at 60, zone 0
    // refuses keys from 61 up and the other zones refuse keys up to 59; key 60 itself belongs to
    // both sides.
    if (!m_noNoteProcessor && m_voiceSettings && m_globalSettings) {
        const int split = m_globalSettings->m_split_note;
        const int zone = m_voiceSettings->m_zone;
        if ((zone != 0 && note < split) || (zone == 0 && note > split))
            return 0;
    }
    applyZoneShift(note);
    InstrumentClass* model = m_models.active();
    return model ? model->getKeySwitch(note) : 0;
}

int SoundBoxInstrument::getPlayingNote()
{
    InstrumentClass* model = m_models.active();
    return model ? model->getCurrentNote() : -1;
}

bool SoundBoxInstrument::isSounding(int)
{
    // A note waiting for breath counts as sounding although nothing is heard, so the slot is not
    // taken for idle before the breath comes. The argument is not used.
    return m_noteHeld || m_waitingForBreath || isEffectRinging();
}

// The slot rings until its output has stayed quiet for kSilentSeconds, and beyond that while an
// active room still reports ringing. At 44100 Hz the limit is kSilentSeconds * 44100 samples.
// Without a section there is no tail.
bool SoundBoxInstrument::isEffectRinging() const
{
    SoundBoxEffects* section = m_effectSection.load();
    if (section == nullptr)
        return false;
    const float silentFor = static_cast<float>(m_silentSamples.load(std::memory_order_relaxed));
    return silentFor < kSilentSeconds * m_sampleRate || (section->room.m_is_active && section->room.ringing);
}


// Connects the slot to an effect section and loads the saved effect settings into it. Null
// disconnects it entirely, and render() is silent from then on.
void SoundBoxInstrument::attachEffectSection(SoundBoxEffects* section)
{
    if (section == nullptr) {
        m_effectAttached.store(false);
        m_effectSection.store(nullptr);
        return;
    }
    // Size 0 means nothing was saved, and the section keeps the settings it came with.
    if (m_savedEffectChunkSize > 0) {
        try {
            section->readChunk(reinterpret_cast<const char*>(m_savedEffectChunk), m_savedEffectChunkSize);
        } catch (const ChunkException&) {
            // A damaged saved section keeps the section's own settings.
        }
    }
    if (section->room.room)
        room_processor_reset(section->room.room.get());
    // Published only after the settings are loaded and the room is reset, so render() cannot meet
    // a half-loaded section. The flag comes last, because it lets the effects run.
    m_effectSection.store(section);
    m_effectAttached.store(true);
    if (m_listener)
        m_listener->stateReloaded();
}

void SoundBoxInstrument::detachEffectSection()
{
    SoundBoxEffects* section = m_effectSection.load();
    if (section != nullptr && m_effectAttached.load()) {
        // The section's change flags are merged into the slot's own before they are cleared.
        // Otherwise an edit made just before detaching would be lost to takeChanged().
        if (section->chorus.m_changed || section->room.m_changed || section->instancesChanged)
            m_changed = true;
        section->chorus.m_changed = false;
        section->room.m_changed = false;
        section->instancesChanged = false;
        if (section->room.room)
            room_processor_reset(section->room.room.get());
        // Has to run before m_effectAttached is lowered below, since it does nothing for a
        // detached section. The next attach loads what is saved here.
        refreshSavedEffectChunk();
    }
    // It is the model the audio side is rendering that must fall silent, which need not be the
    // newest one installed.
    if (InstrumentClass* model = m_models.rendered())
        model->allNotesOff();
    m_effectAttached.store(false);
}

void SoundBoxInstrument::refreshSavedEffectChunk()
{
    SoundBoxEffects* section = m_effectSection.load();
    // A detached section is not read. The saved bytes stay as the detach left them, and
    // writeChunk() then saves those.
    if (section == nullptr || !m_effectAttached.load())
        return;
    const int32_t size = section->getChunkSize();
    if (size <= 0 || size > kEffectChunkCapacity)
        return; // keep what was saved before
    m_savedEffectChunkSize = section->writeChunk(reinterpret_cast<char*>(m_savedEffectChunk), kEffectChunkCapacity);
}

// ---------------------------------------------------------------- parameters

void SoundBoxInstrument::replaceNoteProcessor(int id, int algorithm)
{
    // The id is checked against this slot, so the algorithm id of another slot changes nothing
    // here.
    if (id != ParamId::slotId(ParamId::Range::VoiceAlgorithm, m_slotIndex) || m_voiceSettings == nullptr ||
        m_globalSettings == nullptr)
        return;
    // Any value is kept (files round-trip); one outside 0..5 plays the melody.
    m_voiceSettings->m_algorithm = static_cast<int16_t>(algorithm);
    // The algorithm has to be in the settings before this call, as the new processor is created
    // from them. Ownership passes to the hand-over with install().
    CHarmoProcessor* processor = createHarmoProcessor(*m_voiceSettings, *m_globalSettings);
    processor->setNextHandler(this);
    m_processors.install(processor);
}

// Gives the note path its current processor. The exchange clears the request of allNotesOff(), so
// each one is carried out once, on the processor in use until now and before a newer one is
// adopted.
CHarmoProcessor* SoundBoxInstrument::noteProcessorForAudio()
{
    if (m_forgetProcessorNotes.exchange(false))
        if (CHarmoProcessor* silenced = m_processors.rendered())
            silenced->forget();
    // The callback receives the processor being replaced, which may be null.
    return m_processors.adopt([](CHarmoProcessor* old) {
        if (old != nullptr)
            old->reset();
    });
}

// Tells which note a key would sound, without playing it: the model's note number, or -1 when the
// key gives none.
int SoundBoxInstrument::previewNote(int key, bool harmonised) const
{
    int note = key;
    if (harmonised && !m_noNoteProcessor && m_voiceSettings != nullptr && m_globalSettings != nullptr) {
        // A copy of the voice plays the key into a handler that keeps the last note started.
        CHarmoVoiceSettings voice = *m_voiceSettings;
        // The settings are copied, and the processor is a temporary one made from the copies, so
        // the preview leaves the live processor and its held notes alone.
        CHarmoGlobalSettings global = *m_globalSettings;
        // If the processor starts several notes for one key, the last one is kept. Note-offs,
        // which come with velocity 0, are passed over.
        struct LastNote : CNoteHandler {
            int note = -1;
            void handleNote(int n, int velocity) override
            {
                if (velocity > 0)
                    note = n;
            }
        } last;
        // Declared after `last`, so it is destroyed first and its handler outlives it.
        std::unique_ptr<CHarmoProcessor> p(createHarmoProcessor(voice, global));
        p->setNextHandler(&last);
        // The chord and key must be set before the note is processed. The velocity below just has
        // to be above 0 to count as a start.
        p->setHarmonicContext(harmonicChord(), harmonicKey());
        p->processNote(key, 100);
        // The processor started no note for this key, so there is nothing to shift.
        if (last.note == -1)
            return -1;
        note = last.note;
    }
    // The same shift and range as in noteOn(), so the preview agrees with what is played.
    applyZoneShift(note);
    return note >= 0 && note <= 127 ? note : -1;
}

bool SoundBoxInstrument::followChordBass()
{
    if (m_noNoteProcessor)
        return false;
    CHarmoProcessor* p = noteProcessorForAudio();
    // Algorithm 5 alone takes part; for any other the result is false and the harmonic context is
    // left as it was.
    if (p == nullptr || p->getAlgorithm() != 5)
        return false;
    p->setHarmonicContext(m_harmonicContext.chord(), m_harmonicContext.key());
    return true;
}

void SoundBoxInstrument::harmonizeNote(int note, int velocity)
{
    // The context is renewed before each note, so the note meets the chord valid at that moment.
    // The resulting notes come back through handleNote(). Without a processor the note ends here.
    if (CHarmoProcessor* p = noteProcessorForAudio()) {
        p->setHarmonicContext(m_harmonicContext.chord(), m_harmonicContext.key());
        p->processNote(note, velocity);
    }
}

void SoundBoxInstrument::setExpertMode(bool expert)
{
    // The model being rendered and a new one waiting for the audio thread
    // both take it, and so does every model made later.
    m_expertMode = expert;
    m_models.forEachHeld([expert](InstrumentClass& model) { model.setExpertMode(expert); });
}

// The amount goes to the slot's own humanization and also to the model as a parameter.
void SoundBoxInstrument::setHumanizationAmount(float value)
{
    m_humanization.setAmount(value);
    if (InstrumentClass* model = m_models.active())
        model->setParameter(ParamId::slotId(ParamId::Range::Humanization, m_slotIndex), value);
}

void SoundBoxInstrument::setHumanizationCutoff(float value) { m_humanization.setCutoff(value); }

// Sets an instrument parameter aside and later puts it back. If kind 2 stands at 0.4 when saved
// and is moved to 0.7 meanwhile, the restore returns it to 0.4. While a value is saved, render()
// feeds 0 for the automation of that kind.
void SoundBoxInstrument::overrideParameter(int kind, bool save)
{
    if (kind < 0 || kind >= kAutomationCount)
        return;
    const int id = ParamId::slotId(ParamId::Range::InstrumentKind, m_slotIndex, kind);
    if (save) {
        // A second save leaves the first value in place, so the restore goes back to the state
        // before the override began.
        if (m_savedParameter[kind] == -1.0f && m_instrumentId != -1) {
            m_savedParameter[kind] = getParameter(id);
            m_changed = true;
        }
    } else if (m_savedParameter[kind] != -1.0f) {
        if (m_instrumentId != -1)
            setParameter(id, m_savedParameter[kind]);
        // Back to the marker even for an empty slot, where no parameter was restored, so the
        // automation takes effect again.
        m_savedParameter[kind] = -1.0f;
        m_changed = true;
    }
}

// Answers at the first change it finds and leaves the flags further down set for later calls.
// Several changes may therefore take several calls to use up.
bool SoundBoxInstrument::takeChanged()
{
    if (InstrumentClass* model = m_models.active()) {
        // The units' own flags are looked at, not cleared.
        if (model->getMute().m_changed || model->getMateriau().m_changed || model->getEqualizer().m_changed)
            return true;
        if (model->takeChanged())
            return true;
    }
    if (SoundBoxEffects* section = m_effectSection.load()) {
        for (bool* flag : {&section->chorus.m_changed, &section->room.m_changed, &section->instancesChanged}) {
            if (*flag) {
                *flag = false;
                return true;
            }
        }
    }
    for (auto& a : m_automation) {
        if (a.m_changed) {
            a.m_changed = false;
            return true;
        }
    }
    // Looked at but not cleared, like the flags of the model's units: it keeps answering true
    // until clearChangeFlags().
    if (m_humanization.changed)
        return true;
    if (m_changed) {
        m_changed = false;
        return true;
    }
    return false;
}

// Clears every flag takeChanged() looks at, including those it only reads, so the slot counts as
// unchanged from here.
void SoundBoxInstrument::clearChangeFlags()
{
    if (InstrumentClass* model = m_models.active()) {
        model->getMute().m_changed = false;
        model->getMateriau().m_changed = false;
        model->getEqualizer().m_changed = false;
        model->clearChanged();
    }
    if (SoundBoxEffects* section = m_effectSection.load()) {
        section->chorus.m_changed = false;
        section->room.m_changed = false;
        section->instancesChanged = false;
    }
    m_humanization.changed = false;
    for (auto& a : m_automation)
        a.m_changed = false;
    m_changed = false;
}

namespace {

// The effect section's ids: its own ranges and the two ids beside the chorus
// instance counts, which it takes without a value of its own.
bool isEffectSectionId(const ParamId::Descriptor& d, int id)
{
    return d.owner == ParamId::Owner::Effects || id == ParamId::kEffectInstancesFirst - 1
        || id == ParamId::kEffectInstancesFirst + ParamId::kSlots;
}

// Automation fields the slot keeps; the volume's sync field (the last four
// ids) goes to the model.
bool isSlotAutomationId(const ParamId::Descriptor& d, int id)
{
    return d.range == ParamId::Range::AutomationField && id <= ParamId::kAutomationLast - ParamId::kSlots;
}

} // namespace

// Routes a parameter to its owner: the effect section, an automation, the slot's own settings, or
// the model for any other id. Values the slot or the section takes are reported to the listener at
// the end; the branches that return early are not reported here.
void SoundBoxInstrument::setParameter(int id, float value)
{
    using ParamId::Range;
    // A value that is no number (a corrupt riff curve, a hostile host) leaves
    // the slot as it is; whole-number settings read a value clamped to the
    // int range, which each one clamps to its own.
    if (!std::isfinite(value))
        return;
    const ParamId::Descriptor& d = ParamId::describe(id);
    // Casting a float outside the int range is undefined, so the clamp comes first: 3e10 becomes
    // 1000000000.
    const int iv = static_cast<int>(std::clamp(value, -1.0e9f, 1.0e9f));
    InstrumentClass* model = m_models.active();
    // Needs both the code and a model, because the code can change before the matching model is
    // installed.
    const bool sax = m_instrumentId == 1 && model != nullptr;
    // Changes the voice settings if the slot has any; a slot set up without them skips the change.
    auto voice = [&](auto&& apply) {
        if (m_voiceSettings)
            apply(*m_voiceSettings);
    };
    if (isEffectSectionId(d, id)) {
        SoundBoxEffects* section = m_effectSection.load();
        if (section == nullptr)
            return;
        section->setParameter(id, value);
    } else if (isSlotAutomationId(d, id)) {
        setAutomationParameter(id, value); // the automation notifies
        return;
    } else {
        switch (d.range) {
        // Only the code changes here. The model stays as it is until a new one is made, for which
        // createModel() reads this code, and installed.
        case Range::SlotType: m_instrumentId = iv; break;
        case Range::Humanization: m_humanization.setAmount(value); break;
        case Range::ControllerKind:
            // Kept in the slot so that installModel() can give it to later models.
            m_breathController = value != 0.0f;
            if (model)
                model->setBreathController(m_breathController);
            break;
        case Range::PitchBendQuality:
            if (sax)
                model->setPitchBendQuality(value != 0.0f);
            break;
        case Range::Squeals:
            if (sax)
                model->setSqueals(value != 0.0f);
            break;
        case Range::LowExpressivity:
            if (sax)
                model->setLowExpressivity(value);
            break;
        case Range::HighExpressivity:
            if (sax)
                model->setHighExpressivity(value);
            break;
        case Range::AutoSlide:
            // Stored whatever the model is, since writeChunk() saves it from the slot. The four
            // saxophone settings above are held by the model alone.
            m_autoslideMode = value != 0.0f;
            if (sax)
                model->setTransitionTimeMode(m_autoslideMode);
            break;
        case Range::HumanizationCutoff: m_humanization.setCutoff(value); break;
        // The kit sets these on every slot at once, and nothing is reported.
        case Range::HumanizationRate: m_humanization.rate = value * 10.0f; return;
        case Range::HumanizationAmplitude: m_humanization.amplitude = value; return;
        case Range::VoiceAlgorithm: replaceNoteProcessor(id, iv); break;
        // The clamp holds the zone shift to +48, 0 or -48.
        case Range::VoiceZone: voice([&](CHarmoVoiceSettings& v) { v.m_zone = std::clamp(iv, 0, 2); }); break;
        case Range::VoiceChannel: voice([&](CHarmoVoiceSettings& v) { v.m_channel = iv; }); break;
        case Range::VoiceOctave: voice([&](CHarmoVoiceSettings& v) { v.m_octave = static_cast<int16_t>(iv); }); break;
        case Range::VoiceParameter:
            voice([&](CHarmoVoiceSettings& v) { v.m_parameter = static_cast<int16_t>(iv); });
            break;
        case Range::VoiceHighest:
            // Clamped before the narrowing cast: 300 would otherwise wrap round to 44 in eight
            // bits.
            voice([&](CHarmoVoiceSettings& v) { v.m_highest_note = static_cast<uint8_t>(std::clamp(iv, 0, 127)); });
            break;
        case Range::VoiceLowest: voice([&](CHarmoVoiceSettings& v) { v.setLowestNote(iv); }); break;
        // Everything the slot does not know goes to the model; without one it has no effect.
        default:
            if (model)
                model->setParameter(id, value);
            return;
        }
    }
    if (m_listener)
        m_listener->parameterChanged(id, value);
}

float SoundBoxInstrument::getMidiLimitMin(int id) const
{
    // Without a model the limits are the full range 0 to 1.
    const InstrumentClass* model = m_models.active();
    return model != nullptr ? model->getMidiLimitMin(id) : 0.0f;
}

float SoundBoxInstrument::getMidiLimitMax(int id) const
{
    const InstrumentClass* model = m_models.active();
    return model != nullptr ? model->getMidiLimitMax(id) : 1.0f;
}

float SoundBoxInstrument::getParameter(int id)
{
    using ParamId::Range;
    const ParamId::Descriptor& d = ParamId::describe(id);
    InstrumentClass* model = m_models.active();
    if (isEffectSectionId(d, id)) {
        SoundBoxEffects* section = m_effectSection.load();
        // Reading asks for more than writing does: the section must be attached and hold 1 to 4
        // instances. Otherwise the answer is 0, while setParameter() needs just a section.
        if (section && m_effectAttached.load() && section->instanceCount >= 1 && section->instanceCount <= 4)
            return section->getParameter(id);
        return 0.0f;
    }
    if (isSlotAutomationId(d, id))
        return getAutomationParameter(id);
    switch (d.range) {
    case Range::Humanization: return m_humanization.getAmount();
    case Range::SlotType: return static_cast<float>(m_instrumentId);
    case Range::VoiceAlgorithm:
    case Range::VoiceZone:
    case Range::VoiceChannel:
    case Range::VoiceOctave:
    case Range::VoiceParameter:
    case Range::VoiceHighest:
    case Range::VoiceLowest: {
        // Without voice settings this leaves the outer switch, and the model answers at the end.
        if (!m_voiceSettings)
            break;
        const CHarmoVoiceSettings& v = *m_voiceSettings;
        switch (d.range) {
        case Range::VoiceAlgorithm: return v.m_algorithm;
        case Range::VoiceZone: return static_cast<float>(v.m_zone);
        case Range::VoiceChannel: return static_cast<float>(v.m_channel);
        case Range::VoiceOctave: return v.m_octave;
        case Range::VoiceParameter: return v.m_parameter;
        default: break;
        }
        // Only the highest and lowest note get this far. The stored note goes through the
        // processor's inverse map, so the reading can change with the algorithm though the setting
        // did not.
        const int stored = d.range == Range::VoiceHighest ? v.m_highest_note : v.m_lowest_note;
        CHarmoProcessor* p = m_processors.active();
        return static_cast<float>(p ? p->inverseMap(stored) : stored);
    }
    // The stored cutoff is in Hz, and 250 Hz reads as 0.25. The rate below reads 5 Hz as 0.5,
    // which undoes the factor 10 in setParameter().
    case Range::HumanizationCutoff: return m_humanization.cutoff * 0.001f;
    case Range::HumanizationRate: return m_humanization.rate * 0.1f;
    case Range::HumanizationAmplitude: return m_humanization.amplitude;
    default: break;
    }
    return model ? model->getParameter(id) : 0.0f;
}

void SoundBoxInstrument::getParameterName(int id, char* out)
{
    using ParamId::Range;
    // The model, the section and the slot write into the same buffer one after the other, so where
    // two of them know an id the later one wins. The order of the three steps matters.
    if (InstrumentClass* model = m_models.active())
        model->getParameterName(id, out);
    if (SoundBoxEffects* section = m_effectSection.load())
        section->getParameterName(id, out);
    // In the order of the field numbers that decodeAutomationId() gives: 0 is on/off, 5 is sync.
    static const char* const fields[6] = {"On/off", "Amplitude", "Delay Time", "Speed Time", "Loop", "Sync"};
    const ParamId::Descriptor& d = ParamId::describe(id);
    switch (d.range) {
    case Range::Humanization:
    case Range::HumanizationCutoff:
    case Range::HumanizationRate:
    case Range::HumanizationAmplitude:
        std::strcpy(out, d.name);
        break;
    default:
        // every automation field, the sync fields of the last automations included
        if (isSlotAutomationId(d, id))
            std::strcpy(out, fields[d.index / ParamId::kInstrumentKinds]);
        break;
    }
}

// The buffer must hold at least 64 characters, the limit given to snprintf() here. As with the
// names, the slot writes after the model and so overrides it.
void SoundBoxInstrument::getParameterText(int id, char* out)
{
    using ParamId::Range;
    if (InstrumentClass* model = m_models.active())
        model->getParameterText(id, out);
    const ParamId::Descriptor& d = ParamId::describe(id);
    switch (d.range) {
    case Range::Humanization:
        std::strcpy(out, m_humanization.getModeText());
        break;
    case Range::HumanizationCutoff:
        std::snprintf(out, 64, "%.2f Hz", static_cast<double>(m_humanization.cutoff));
        break;
    case Range::HumanizationRate:
        std::snprintf(out, 64, "%.2f Hz", static_cast<double>(m_humanization.rate));
        break;
    case Range::HumanizationAmplitude:
        // Stored as a fraction and shown in percent: 0.25 gives "25.0 %".
        std::snprintf(out, 64, "%.1f %%", static_cast<double>(m_humanization.amplitude * 100.0f));
        break;
    default:
        if (isSlotAutomationId(d, id))
            getAutomationText(id, out);
        break;
    }
}

// Splits an automation id into field and automation: the index is field * kInstrumentKinds + k.
// The two outputs may have been written even when the result is false, so the result must be
// tested first.
bool SoundBoxInstrument::decodeAutomationId(int id, int& field, int& k)
{
    const ParamId::Descriptor& d = ParamId::describe(id);
    if (!isSlotAutomationId(d, id))
        return false;
    field = d.index / ParamId::kInstrumentKinds;
    k = d.index % ParamId::kInstrumentKinds;
    return field >= 0 && field < 6 && k >= 0 && k < kAutomationCount;
}

void SoundBoxInstrument::setAutomationParameter(int id, float value)
{
    int field = 0, k = 0;
    if (!decodeAutomationId(id, field, k))
        return;
    Automatization& a = m_automation[k];
    switch (field) {
    case 0:
        // Switching off also sends 0 to the model at once. render() would do so only in a block
        // with a note held, and until then the last value would remain.
        a.setActive(value > 0.5f);
        if (value < 0.5f)
            if (InstrumentClass* model = m_models.active())
                model->setParameter(ParamId::slotId(ParamId::Range::AutomationValue, m_slotIndex, k), 0.0f);
        break;
    case 1: a.setAmplitude(value); break;
    case 2: a.setDelay(value); break;
    case 3: a.setSpeed(value); break;
    case 4: a.setLoop(value > 0.5f); break;
    default: a.setMidiSync(value > 0.5f); break;
    }
    // After any field change the whole envelope is sent again, as the saxophone holds its own
    // copy. For other models this does nothing.
    publishAutomation(k);
}

// Reads the fields in the numbering setAutomationParameter() uses; switches read as 0 or 1. An id
// that is no slot automation reads as 0.
float SoundBoxInstrument::getAutomationParameter(int id)
{
    int field = 0, k = 0;
    if (!decodeAutomationId(id, field, k))
        return 0.0f;
    const Automatization& a = m_automation[k];
    switch (field) {
    case 0: return a.m_is_active ? 1.0f : 0.0f;
    case 1: return a.m_amplitude;
    case 2: return a.m_delay;
    case 3: return a.m_speed;
    case 4: return a.m_loop_active ? 1.0f : 0.0f;
    default: return a.m_midi_sync ? 1.0f : 0.0f;
    }
}

// The saxophone turns automations into engine envelopes; the other models
// read them block by block while a note sounds.
void SoundBoxInstrument::publishAutomation(int k)
{
    InstrumentClass* model = m_models.active();
    if (model == nullptr || m_instrumentId != 1)
        return;
    Automatization& a = m_automation[k];
    AutomationEnvelope envelope;
    // The points are copied and the finished envelope is moved into the model, so later edits of
    // the automation reach it only through another publish.
    for (const auto& [x, y] : a.m_enveloppe.getPoints())
        envelope.points.emplace_back(x, y);
    envelope.r1 = a.m_amplitude;
    envelope.r2 = a.m_delay;
    envelope.r3 = a.m_speed;
    envelope.g1 = a.m_loop_active;
    envelope.g2 = a.m_is_active;
    model->setAutomationEnvelope(k, std::move(envelope));
}

void SoundBoxInstrument::getAutomationText(int id, char* out)
{
    int field = 0, k = 0;
    if (!decodeAutomationId(id, field, k))
        return;
    const Automatization& a = m_automation[k];
    // The switches (fields 0, 4 and 5) have no text here, and the buffer keeps what the model
    // wrote.
    if (field == 1)
        std::snprintf(out, 64, "%.0f%%", static_cast<double>(a.m_amplitude * 100.0f));
    else if (field == 2)
        a.getDelayText(out);
    else if (field == 3)
        a.getSpeedText(out);
}

void SoundBoxInstrument::getInstrumentName(char* out)
{
    if (InstrumentClass* model = m_models.active())
        model->getDisplayName(out);
}

// ---------------------------------------------------------------- chunk

int32_t SoundBoxInstrument::writeChunk(char* buffer, int32_t capacity)
{
    // The name and code come first because readChunk() needs the code to decide what follows. An
    // empty slot writes nothing beyond these two.
    WriteScope scope(*this, buffer, capacity);
    writeString("m_instrument_name", m_instrumentName);
    writeInt("m_current_instrument_id", m_instrumentId);
    if (m_instrumentId != -1) {
        InstrumentClass* model = m_models.active();
        // The model may be missing for codes 3 to 6. Its field is then left out, and readChunk()
        // looks for it before reading.
        if (model)
            writeObject("mp_instrument", *model);
        // Brings the saved bytes up to date with an attached section first. The buffer is written
        // without a key, and readChunk() takes it at the same point, between the model and the
        // automations.
        refreshSavedEffectChunk();
        writeBuffer(m_savedEffectChunkSize, m_savedEffectChunk);
        beginList("m_automatization");
        for (auto& a : m_automation)
            writeObjectElement(a);
        endList();
        if (m_mapperStore != nullptr && m_slotIndex >= 0) {
            for (int kind = 0; kind < 3; ++kind)
                writeObject(kMapperKeys[kind], m_mapperStore->slotMapper(m_slotIndex, kind));
            for (int kind = 0; kind < 3; ++kind)
                writeString(kCommentKeys[kind], m_mapperStore->slotMapperComment(m_slotIndex, kind));
        }
        writeObject("m_humanization", m_humanization);
        writeInt("m_autoslide_mode", m_autoslideMode ? 1 : 0);
        // These saxophone settings are held by the model, so without one they are saved as 0.
        writeInt("pitch_bend_quality", model && model->getPitchBendQuality() ? 1 : 0);
        writeInt("canards", model && model->getSqueals() ? 1 : 0);
        writeFloat("low_expressivity", model ? model->getLowExpressivity() : 0.0f);
        writeFloat("high_expressivity", model ? model->getHighExpressivity() : 0.0f);
    }
    return scope.finish();
}

void SoundBoxInstrument::readChunk(const char* buffer, int32_t size)
{
    // Everything is read into locals, and the slot's own fields are written after the last read.
    // If a read throws, they keep their old values, and this pointer deletes the model made so
    // far.
    std::unique_ptr<InstrumentClass> model;
    {
        ReadScope scope(*this, buffer, size);
        std::string name = readString("m_instrument_name", std::string());
        const int code = readInt("m_current_instrument_id", -1);
        // Codes 3 to 6 pass this test and lead to a null model, which the steps below allow for.
        if (!validInstrumentCode(code))
            throwChunkException("Read: instrument code out of range");
        // A chunk of an empty slot holds just the name and the code, so reading ends here.
        if (code == -1) {
            m_instrumentName = std::move(name);
            m_instrumentId = -1;
            return;
        }
        // The code from the chunk is passed in, because m_instrumentId still holds the old one
        // until everything has been read.
        model.reset(createModelFor(code, true));
        if (model && findField("mp_instrument").found())
            readObject("mp_instrument", *model);
        // A local buffer, so that a chunk that fails further on does not overwrite the effect
        // settings saved before.
        unsigned char effects[kEffectChunkCapacity];
        const int32_t effectSize = readBuffer(effects, kEffectChunkCapacity);
        // Automations are read into copies; more than nine elements are skipped.
        Automatization automations[kAutomationCount];
        // Starting from the present automations matters for a short list: with five elements read,
        // the last four stay as they are.
        for (int k = 0; k < kAutomationCount; ++k)
            automations[k] = m_automation[k];
        const bool haveAutomations = openList("m_automatization");
        if (haveAutomations) {
            const int count = std::min<int>(countElements(), kAutomationCount);
            for (int k = 0; k < count; ++k)
                readObjectElement(automations[k]);
            closeList();
        } else {
            // A chunk without the list clears the curves but leaves the other automation settings
            // unchanged.
            for (auto& a : automations)
                a.m_enveloppe.clear();
        }
        // The MIDI mappers of a slot that plays through a note processor.
        std::string comments[3];
        const bool readMappers = !m_noNoteProcessor && m_mapperStore != nullptr && m_slotIndex >= 0;
        // The comments are read now and the mappers further down, because the mappers are read
        // straight into the store's objects and not into copies.
        if (readMappers)
            for (int kind = 0; kind < 3; ++kind)
                comments[kind] = readString(kCommentKeys[kind], std::string());
        Humanization humanization = m_humanization;
        readObject("m_humanization", humanization);
        const bool autoslide = readInt("m_autoslide_mode", 0) != 0;
        const bool bendQuality = readInt("pitch_bend_quality", 0) != 0;
        const bool squeals = readInt("canards", 0) != 0;
        const float lowExpressivity = readFloat("low_expressivity", 0.0f);
        const float highExpressivity = readFloat("high_expressivity", 0.0f);

        // The attached section takes its part first: it refuses a bad one
        // before changing anything.
        SoundBoxEffects* section = m_effectSection.load();
        // May throw for a damaged part. At this point neither the slot's own fields nor the
        // mappers have been touched.
        if (section && m_effectAttached.load() && effectSize > 0)
            section->readChunk(reinterpret_cast<const char*>(effects), effectSize);

        if (readMappers) {
            for (int kind = 0; kind < 3; ++kind) {
                readObject(kMapperKeys[kind], m_mapperStore->slotMapper(m_slotIndex, kind));
                m_mapperStore->setSlotMapperComment(m_slotIndex, kind, comments[kind]);
            }
        }

        // Everything was read: apply.
        m_humanization = humanization;
        for (int k = 0; k < kAutomationCount; ++k)
            m_automation[k] = automations[k];
        m_instrumentName = std::move(name);
        m_instrumentId = code;
        // The size is taken over even when it is 0, which tells the next attachEffectSection()
        // that there is nothing to load.
        std::memcpy(m_savedEffectChunk, effects, static_cast<size_t>(effectSize));
        m_savedEffectChunkSize = effectSize;
        m_autoslideMode = autoslide;
        // Set while the new model is still private to this method, so the audio side meets it
        // complete.
        if (model && code == 1) {
            model->setTransitionTimeMode(autoslide);
            model->setPitchBendQuality(bendQuality);
            model->setSqueals(squeals);
            model->setLowExpressivity(lowExpressivity);
            model->setHighExpressivity(highExpressivity);
        }
    }
    // Ownership passes to installModel(). For codes 3 to 6 the pointer is null, and the old model
    // gives way to none.
    installModel(model.release());
    // Comes after the install, since publishAutomation() sends to the newest model, and after
    // m_instrumentId was set, which it tests for code 1.
    for (int k = 0; k < kAutomationCount; ++k)
        publishAutomation(k);
    if (m_listener)
        m_listener->presetListChanged();
}

} // namespace OMVELA
