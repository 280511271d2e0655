/*
 * Runs the riff mode: opened riffs are kept by preset id, one of them is displayed for editing,
 * and a player renders the selected one. Parameter, kit and sound calls work on the displayed riff
 * and its kit. A key press on the audio thread takes its riff from a table of atomic pointers and
 * leaves the key number for service(), which later moves the display. Riffs that are displayed, on
 * a key or held by the player stay open; releaseReplacedInstruments() closes the others. init()
 * comes first, since it stores the libraries, context and rates that makeRiff() hands on.
 */
#include "Sound/ModeManagers/Riff/RiffManager.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

#include <juce_audio_basics/juce_audio_basics.h>

#include "Riffs/Riff.h"
#include "Sound/GuiListener.h"
#include "Sound/GuiState.h"
#include "Sound/MessageReporter.h"
#include "Sound/ParameterIds.h"
#include "Sound/ModeManagers/Live/LivePresetsNames.h"
#include "Sound/SoundBoxes/SoundBoxInstrument.h"
#include "Sound/SoundBoxes/SoundBoxKit.h"
#include "utils/FileIO.h"
#include "utils/MemoryFileIO.h"

namespace OMVELA {

namespace {
constexpr int kTextSize = 256;
constexpr int kPresetsReloadedId = 710;
constexpr int kLoopLengthId = 686;
constexpr int kTempoId = 687;
constexpr int kTuneId = 688;
constexpr int kTuneOnlyId = 689;
constexpr int kPlayId = 692;
constexpr int kLoopId = 693;
constexpr int kFirstMuteId = 694;
constexpr int kLastMuteId = 697;
// setParameter() drops ids 700 to 703, so they do not reach the riff.
constexpr int kFirstIgnoredId = 700;
constexpr int kLastIgnoredId = 703;
constexpr int kChannelId = 714;
constexpr int kTempoModeId = 715;
constexpr int kFixedTempoId = 716;
// Id 717 is read as a number and 718 to 721 as four switches, see fillGuiState().
constexpr int kFirstMidiId = 717;
constexpr int kLastMidiId = 721;
constexpr int kFirstTypeId = 500;
constexpr int kLastTypeId = 503;
constexpr int kFirstWheelId = 690;
constexpr int kSecondWheelId = 691;
// Largest MIDI file a riff is imported from.
constexpr std::uintmax_t kMaxMidiFileBytes = 16u << 20;

// A missing library, a failed lookup and an empty attribute all give an empty string, so callers
// cannot tell them apart.
std::string attribute(IPresetManager* library, const std::string& id, const char* key)
{
    std::string value;
    if (library == nullptr || library->getAttribute(id, key, &value) != 0)
        value.clear();
    return value;
}

std::vector<std::string> idsOf(IPresetManager* library)
{
    if (library == nullptr)
        return {};
    // A filter stays set in the library until it is cleared, and one left over would shorten this
    // list.
    library->clearFilter();
    const auto ids = library->getPresetIds();
    return {ids.begin(), ids.end()};
}


// An element read past without looking at it.
class SkippedChunk : public Serializable {
public:
    int32_t writeChunk(char*, int32_t) override { return 0; }
    // readObjectElement() needs an object to hand the element to; this one takes it and ignores
    // it, so the list moves on to its next element.
    void readChunk(const char*, int32_t) override {}
};

bool validSlot(int slot) { return slot >= 0 && slot < Riff::kTrackCount; }

} // namespace

RiffManager::RiffManager()
{
    // Null means that the key has no riff, which the audio thread tests before it selects one.
    for (auto& k : m_key_riffs)
        k.store(nullptr);
}

RiffManager::~RiffManager()
{
    // Removed first, so no library event reaches this object while it is being taken apart.
    if (m_riffs)
        m_riffs->removeListener(this);
    // The player lets go of its riffs before they are deleted (no block
    // renders any more: the sound manager waited for that).
    m_player.release();
    m_player.service();
    m_player.detachHolder();
    for (auto& k : m_key_riffs)
        k.store(nullptr);
    // Cleared before the map, which owns the riffs and deletes them.
    m_riff_displayed = nullptr;
    mv_opened_riffs.clear();
}

void RiffManager::announce(int id, float value)
{
    if (m_listener)
        m_listener->parameterChanged(id, value);
}

// The riff gets usable values even before a rate is known: 44100 for a rate of zero or less, and a
// block of at least one sample. The result is blank and belongs to the caller, who fills it from a
// chunk or a MIDI file.
std::unique_ptr<Riff> RiffManager::makeRiff()
{
    auto riff = std::make_unique<Riff>();
    riff->init(m_sounds, m_kits, m_listener, m_context, m_sample_rate > 0.0f ? m_sample_rate : 44100.0f,
               std::max(1, m_block_size), m_engine_lock);
    return riff;
}

// For riffs that start blank. Those read from a preset or a state use makeRiff() alone, as reading
// their chunk already settles them.
std::unique_ptr<Riff> RiffManager::makeNewRiff()
{
    auto riff = makeRiff();
    settleThroughChunk(*riff);
    return riff;
}

void RiffManager::settleThroughChunk(Riff& riff)
{
    // A riff made here goes through its own chunk once, as every riff read
    // from a preset or a state has: a kit read from a chunk takes its
    // reading defaults (master volume), so the riff then saves the same
    // bytes at every round trip.
    try {
        const std::vector<char> bytes = riff.toBytes();
        riff.readChunk(bytes.data(), static_cast<int32_t>(bytes.size()));
    } catch (const ChunkException&) {
        // A chunk the riff just wrote reads back.
    }
    // Reading the chunk is not an edit by the user, so the riff must not show up as changed.
    riff.clearChangedMarks();
}

// ------------------------------------------------------------------ set-up

void RiffManager::init(GuiListener* listener, Pherin::Context* context, const ModeLibraries& libraries,
                       float sampleRate, int blockSize, EngineLock* engineLock)
{
    m_listener = listener;
    m_context = context;
    m_engine_lock = engineLock;
    m_sounds = libraries.sounds;
    m_kits = libraries.kits;
    // init() may run again with other libraries; the old one must stop reporting here before its
    // pointer is replaced.
    if (m_riffs)
        m_riffs->removeListener(this);
    m_riffs = libraries.riffs;
    if (m_riffs)
        m_riffs->addListener(this);
    m_midi.init(this, listener);
    m_sample_rate = sampleRate;
    // The block size and rate must be set before openDefaultRiff(), because the riffs made there
    // are initialised with them.
    setBlockSize(blockSize);
    openDefaultRiff();
    m_player.setSampleRate(sampleRate);
    m_player.setBlockSize(m_block_size);
    m_player.setListener(listener);
    m_riff_list_changed = true;
}

// Tries the preset named by the "default" preference, then the library's presets in order until
// one opens, then a new preset, and last a riff without a preset. The mode therefore has a
// displayed riff when this returns.
void RiffManager::openDefaultRiff()
{
    std::string id;
    Riff* riff = nullptr;
    if (m_riffs && m_riffs->getPreference("default", &id) == 0 && !id.empty())
        riff = getOrOpenRiff(id);
    if (riff == nullptr && m_riffs) {
        for (const std::string& candidate : idsOf(m_riffs)) {
            if ((riff = getOrOpenRiff(candidate)) != nullptr) {
                id = candidate;
                break;
            }
        }
    }
    if (riff == nullptr) {
        // newRiff() puts its riff among the opened ones, so the next call finds it there without
        // reading the library. Without a library the id is empty.
        id = newRiff(nullptr, nullptr);
        riff = getOrOpenRiff(id);
    }
    if (riff == nullptr) {
        // Not even a new preset could be made (no riff library, a read-only
        // data folder): an unsaved riff keeps the mode working.
        id.clear();
        auto made = makeNewRiff();
        riff = made.get();
        // The unsaved riff is stored under the empty id. saveRiff() skips that id, so this riff is
        // not written to a preset.
        mv_opened_riffs[id] = std::move(made);
    }
    m_riff_displayed_unic_id = id;
    m_riff_displayed = riff;
    updateKitSlotNames();
}

void RiffManager::setSampleRate(float rate)
{
    m_sample_rate = rate;
    // Every opened riff takes the rate, so a riff prepared later plays in tune.
    for (auto& [id, riff] : mv_opened_riffs)
        riff->setSampleRate(rate);
    m_player.setSampleRate(rate);
}

void RiffManager::setBlockSize(int size)
{
    // A size of 0 becomes 1, and the player and the riffs get this bounded value, not the one
    // passed in.
    m_block_size = std::max(1, size);
    m_player.setBlockSize(m_block_size);
    for (auto& [id, riff] : mv_opened_riffs)
        riff->setBlockSize(m_block_size);
}

// m_started records that the player runs; readChunk() uses it to decide whether to stop and
// restart playing around a state change.
void RiffManager::startPlayer()
{
    m_player.prepareEffects();
    m_player.selectRiff(m_riff_displayed_unic_id, m_riff_displayed, false);
    m_started = true;
}

void RiffManager::stopPlayer()
{
    m_player.release();
    m_started = false;
}

// The second half of a key press. riffKeyPressed() has already switched the player on the audio
// thread; here the display, the preset attributes and the listener follow.
void RiffManager::service()
{
    m_player.service();
    // The key is taken and cleared in one step, so a press that arrives after this line is kept
    // for the next call. Of several presses before it, the last one counts.
    const int key = m_pending_key.exchange(-1);
    if (key >= 0 && key < kKeyCount) {
        Riff* riff = m_key_riffs[static_cast<size_t>(key)].load();
        const std::string id = m_midi.getKeyRiff(key);
        auto it = mv_opened_riffs.find(id);
        // The key may have been changed between the press and this call. The display follows if
        // the pointer on the key, the key's id and the opened riff still belong together.
        if (riff != nullptr && it != mv_opened_riffs.end() && it->second.get() == riff) {
            // The player has it already (selected on the audio thread): only
            // the display follows.
            if (id != m_riff_displayed_unic_id) {
                m_riff_displayed_unic_id = id;
                m_riff_displayed = riff;
                m_riff_list_changed = true;
            }
            // The audio thread selected the riff by pointer alone; the player gets the matching
            // preset id here.
            m_player.nameSelection(id, riff);
            writeSlotTypeAttributes();
            updateKitSlotNames();
            if (m_listener)
                m_listener->stateReloaded();
        }
    }
}

// ------------------------------------------------------------------ blocks

void RiffManager::processBlock(float* const* outputs, int count, float position, float tempo)
{
    runPostedStop();
    // The rate is a divisor below, so zero is replaced.
    const float rate = m_sample_rate > 0.0f ? m_sample_rate : 44100.0f;
    // Each kit block's position is computed from the one before, so a NaN or infinity would spread
    // to all that follow.
    if (!std::isfinite(position))
        position = 0.0f;
    const int hostBlock = m_host_frames > 0 ? m_host_frames : m_block_size;
    // The splitter asks for whole kit blocks, which need not match count. position is captured by
    // reference, so it moves on between the kit blocks made in one call.
    m_splitter.process(outputs, count, [&](float** blocks, int) {
        m_player.renderBlock(blocks, RiffPlayer::kBlock, position, tempo, hostBlock);
        // At tempo 120 and rate 48000 the quotient is 0.0025, which the factor turns into the step
        // for one kit block; at tempo 0 the position stands still.
        position = position + (tempo / rate) * Riff::kBlockBeatsFactor;
        ++m_rendered_blocks;
    });
}

// ------------------------------------------------------------------ MIDI and notes

void RiffManager::handleMidiMessage(const juce::MidiMessage& message)
{
    // Must come before the message, or a stop posted earlier would end a note that this message
    // starts.
    runPostedStop();
    m_midi.handleMidiMessage(message.getRawData(), message.getRawDataSize());
}

// Velocity and channel are ignored: the note number alone reaches the MIDI manager.
void RiffManager::playNote(int note, int, int)
{
    m_midi.noteOn(note);
    if (m_listener)
        m_listener->soundChanged();
}

void RiffManager::releaseNote(int note, int)
{
    m_midi.noteOff(note);
    if (m_listener)
        m_listener->soundChanged();
}

void RiffManager::stop()
{
    m_midi.allNotesOff();
    if (m_listener)
        m_listener->soundChanged();
}

void RiffManager::stopFromMessageThread()
{
    // Posted now, so a play posted after it (the mode entered again) still wins.
    stopRiff();
    // The keys are released later, at the next block or MIDI event, when runPostedStop() calls
    // stopAsPosted().
    postStop();
}

// Replaces the default, which would call stop(). stopFromMessageThread() has already asked for the
// riff to stop, so only the keys are left to release.
void RiffManager::stopAsPosted()
{
    m_midi.releaseAllKeys();
    if (m_listener)
        m_listener->soundChanged();
}

// The answer depends on the note's place in the riff key range: an empty riff key also gives 16.
int RiffManager::getKeyKind(int note)
{
    return m_midi.riffKeyIndex(note) >= 0 ? 16 : 32;
}

// When several slots play the same note the lowest slot is returned; -1 means that none does or
// that no riff is displayed.
int RiffManager::getSlotPlayingNote(int note)
{
    SoundBoxKit* kit = displayedKit();
    if (kit == nullptr)
        return -1;
    for (int s = 0; s < Riff::kTrackCount; ++s)
        if (kit->getSlotCode(s) >= 0 && kit->slot(s).getPlayingNote() == note)
            return s;
    return -1;
}

// ------------------------------------------------------------------ MIDI manager events

void RiffManager::riffKeyPressed(int key)
{
    // Runs on the audio thread, so it neither opens a riff nor touches the map of opened ones. The
    // riff must already be in the key table, where assignRiffToKey() or refreshKeyRiffs() put it.
    if (key < 0 || key >= kKeyCount)
        return;
    Riff* riff = m_key_riffs[static_cast<size_t>(key)].load();
    if (riff == nullptr)
        return;
    m_player.selectRiffFromAudio(riff, true);
    // Stored before service is requested, so the service call finds the key it is meant to handle.
    m_pending_key.store(key);
    m_player.requestService();
}

bool RiffManager::riffKeyHolds(int key)
{
    return key >= 0 && key < kKeyCount && m_key_riffs[static_cast<size_t>(key)].load() != nullptr;
}

void RiffManager::setTransposition(int code)
{
    // A code of zero or more holds two numbers, the quotient and the remainder of a division by 3:
    // code 7 gives 2 and 1. A negative code switches transposition off, as clearTransposition()
    // does.
    if (code < 0)
        m_player.setTransposition(0, 0, false);
    else
        m_player.setTransposition(code / 3, code % 3, true);
    if (m_listener)
        m_listener->soundChanged();
}

void RiffManager::clearTransposition()
{
    m_player.setTransposition(0, 0, false);
    if (m_listener)
        m_listener->soundChanged();
}

bool RiffManager::isRiffPlaying()
{
    return m_riff_displayed != nullptr && m_riff_displayed->isPlaying();
}

float RiffManager::getRiffPosition()
{
    return m_riff_displayed != nullptr ? m_riff_displayed->blockStart() : 0.0f;
}

void RiffManager::addNoteToCurrentTrack(int note, float start, float length)
{
    if (m_riff_displayed == nullptr)
        return;
    // Nothing is added when the current track has no sequence. The second argument is a fixed 100,
    // as no velocity is passed in.
    if (Sequence* sequence = m_riff_displayed->getTrackSequence(m_riff_displayed->getCurrentTrack()))
        sequence->addNote(note, 100, start, length);
}

void RiffManager::presetChanged(IPresetManager* source, int event, const std::string& id)
{
    if (source != m_riffs)
        return;
    if (event == PresetManagerListener::kPresetDeleted) {
        // A deleted riff leaves its keys (it stays open until it is closed).
        for (int k = 0; k < kKeyCount; ++k)
            if (m_midi.getKeyRiff(k) == id) {
                // The id in the MIDI manager and the pointer in the key table are cleared
                // together; with the pointer left, the key would still start the deleted riff.
                m_midi.setKeyRiff(k, {});
                m_key_riffs[static_cast<size_t>(k)].store(nullptr);
            }
    }
}

// ------------------------------------------------------------------ riffs

Riff* RiffManager::getOrOpenRiff(const std::string& id)
{
    // A riff already open is returned as it is, with its unsaved changes. The map keeps ownership,
    // and the pointer stays valid while other riffs are opened, until releaseReplacedInstruments()
    // closes this one.
    auto it = mv_opened_riffs.find(id);
    if (it != mv_opened_riffs.end())
        return it->second.get();
    // A negative size means that the library has no such preset.
    if (m_riffs == nullptr || id.empty() || m_riffs->getPresetDataSize(id) < 0)
        return nullptr;
    std::vector<char> data;
    if (m_riffs->readPresetData(id, &data) < 0)
        return nullptr;
    auto riff = makeRiff();
    try {
        // A preset without data opens as a blank riff and is not an error.
        if (!data.empty()) {
            Serializable::checkWhole(data.data(), static_cast<int32_t>(data.size()));
            riff->readChunk(data.data(), static_cast<int32_t>(data.size()));
        }
    } catch (const ChunkException& e) {
        // insert() reports true the first time an id is added, so repeated attempts, such as the
        // search in openDefaultRiff(), show one message per riff.
        if (m_unreadable_riffs.insert(id).second)
            reportMessage("Error", "The riff preset \"" + attribute(m_riffs, id, "name") + "\" could not be read: " +
                                       e.getMessage());
        return nullptr;
    }
    riff->clearChangedMarks();
    Riff* opened = riff.get();
    // Added after the chunk was read in full, so a riff that fails to read does not enter the map.
    mv_opened_riffs.emplace(id, std::move(riff));
    updateKitSlotNames();
    return opened;
}

void RiffManager::writeSlotTypeAttributes()
{
    SoundBoxKit* kit = displayedKit();
    if (kit == nullptr || m_riffs == nullptr || m_riff_displayed_unic_id.empty())
        return;
    for (int s = 0; s < Riff::kTrackCount; ++s) {
        const std::string key = kitSlotAttribute("type", s);
        const std::string code = liveInstrumentTypeCode(kit->getSlotCode(s));
        // Compared first, so attributes that already match cause no write to the library.
        if (attribute(m_riffs, m_riff_displayed_unic_id, key.c_str()) != code)
            m_riffs->setAttribute(m_riff_displayed_unic_id, key, code);
    }
}

void RiffManager::displayRiff(const std::string& id, bool triggered)
{
    Riff* riff = getOrOpenRiff(id);
    // An id that does not open leaves the display as it was, and the id already displayed does not
    // select the riff in the player again. The attributes and slot ids below are refreshed in both
    // cases.
    if (riff != nullptr && id != m_riff_displayed_unic_id) {
        m_riff_displayed_unic_id = id;
        m_riff_displayed = riff;
        m_riff_list_changed = true;
        m_player.selectRiff(id, riff, triggered);
    }
    writeSlotTypeAttributes();
    updateKitSlotNames();
}

bool RiffManager::assignRiffToKey(const std::string& id, int note)
{
    const int key = m_midi.riffKeyIndex(note);
    if (key < 0)
        return false;
    // Opened here, because a press on the audio thread can use just riffs that are in memory.
    // False means that the note is no riff key or the riff did not open.
    Riff* riff = getOrOpenRiff(id);
    if (riff == nullptr)
        return false;
    m_midi.setKeyRiff(key, id);
    m_key_riffs[static_cast<size_t>(key)].store(riff);
    return true;
}

void RiffManager::removeRiffFromKey(int note)
{
    const int key = m_midi.riffKeyIndex(note);
    if (key >= 0) {
        m_midi.setKeyRiff(key, {});
        m_key_riffs[static_cast<size_t>(key)].store(nullptr);
    }
    if (m_listener)
        m_listener->stateReloaded();
}

std::string RiffManager::getRiffOnKey(int note)
{
    const int key = m_midi.riffKeyIndex(note);
    if (key < 0)
        return {};
    const std::string id = m_midi.getKeyRiff(key);
    // Asking also cleans up: a key whose preset is gone from the library is emptied, in the MIDI
    // manager and in the key table.
    if (!id.empty() && (m_riffs == nullptr || m_riffs->getPresetDataSize(id) < 0)) {
        m_midi.setKeyRiff(key, {});
        m_key_riffs[static_cast<size_t>(key)].store(nullptr);
        return {};
    }
    return id;
}

void RiffManager::refreshKeyRiffs()
{
    // Riffs on keys stay open, so the audio thread can switch to them.
    for (int k = 0; k < kKeyCount; ++k) {
        const std::string id = m_midi.getKeyRiff(k);
        Riff* riff = id.empty() ? nullptr : getOrOpenRiff(id);
        // An id that does not open is removed from the key, so both sides agree that it is empty.
        if (riff == nullptr && !id.empty())
            m_midi.setKeyRiff(k, {});
        m_key_riffs[static_cast<size_t>(k)].store(riff);
    }
}

void RiffManager::releaseReplacedInstruments()
{
    // A selection the audio thread made and service() has not taken yet may
    // name any riff: nothing is closed until it is taken.
    if (m_player.isServiceDue() || m_pending_key.load() >= 0)
        service();
    // Asked again, since the audio thread may have selected a riff while service() ran. Closing
    // then waits for a later call.
    if (m_player.isServiceDue() || m_pending_key.load() >= 0)
        return;
    for (auto it = mv_opened_riffs.begin(); it != mv_opened_riffs.end(); ++it) {
        Riff* riff = it->second.get();
        const bool keep = riff == m_riff_displayed || m_player.holds(riff) || m_midi.isRiffOnAnyKey(it->first);
        if (!keep) {
            // erase() ends the iterator's life, so the loop stops here. One riff is closed per
            // call, and the next call takes another.
            mv_opened_riffs.erase(it);
            return;
        }
        riff->releaseReplacedInstruments();
    }
}

// ------------------------------------------------------------------ parameters

void RiffManager::setParameter(int id, float value)
{
    // Handled before the test for a displayed riff, as setSlotInstrumentType() makes its own. Id
    // 502 with value 3 gives slot 2 the type 3.
    if (id >= kFirstTypeId && id <= kLastTypeId) {
        setSlotInstrumentType(id - kFirstTypeId, Riff::truncate(value), true);
        return;
    }
    if (m_riff_displayed == nullptr)
        return;
    Riff& riff = *m_riff_displayed;
    switch (id) {
    case kLoopLengthId:
        riff.setLoopLength(value);
        // The value is read back from the riff, so the listener learns what the riff holds and not
        // what was asked for.
        announce(kLoopLengthId, riff.getLoopLength());
        m_riff_list_changed = true;
        return;
    case kTempoId:
        riff.setTempo(value);
        announce(kTempoId, riff.getTempo());
        return;
    case kTuneId:
        riff.setTune(Riff::truncate(value));
        announce(kTuneId, static_cast<float>(riff.getTune()));
        return;
    case kTuneOnlyId:
        riff.setTuneOnly(Riff::truncate(value));
        // Announced as kTuneId, because it is the riff's tune that is read back here.
        announce(kTuneId, static_cast<float>(riff.getTune()));
        return;
    case kPlayId:
        if (value > 0.5f)
            playRiff();
        else
            stopRiff();
        return;
    case kLoopId:
        m_player.setLoop(value > 0.5f);
        return;
    case kTempoModeId:
        // Out-of-range modes go to the nearest valid one: 7 becomes 2 and -1 becomes 0.
        m_player.setTempoMode(std::clamp(Riff::truncate(value), 0, 2));
        announce(kTempoModeId, static_cast<float>(m_player.getTempoMode()));
        return;
    case kFixedTempoId:
        m_player.setFixedTempo(Riff::sanitizeTempo(value));
        announce(kFixedTempoId, m_player.getFixedTempo());
        return;
    default:
        break;
    }
    if (id >= kFirstMuteId && id <= kLastMuteId) {
        // Muting is kept in the riff's track and in the kit's slot, so both are set. Id 695 is
        // track 1.
        const int t = id - kFirstMuteId;
        riff.setTrackMute(t, value > 0.5f);
        riff.kit().setSlotMuted(!(value == 0.0f), t);
        return;
    }
    if (id >= kFirstIgnoredId && id <= kLastIgnoredId)
        return;
    if (id == kChannelId || (id >= kFirstMidiId && id <= kLastMidiId)) {
        m_midi.setParameter(id, value);
        return;
    }
    riff.setParameter(id, value);
}

float RiffManager::getParameter(int id)
{
    // Values of the player and the MIDI manager are answered first, as they exist without a riff;
    // the riff's own values give 0 when none is displayed.
    switch (id) {
    case kTempoModeId: return static_cast<float>(m_player.getTempoMode());
    case kFixedTempoId: return m_player.getFixedTempo();
    case kPlayId: return isRiffPlaying() ? 1.0f : 0.0f;
    case kLoopId: return m_player.getLoop() ? 1.0f : 0.0f;
    default: break;
    }
    if (id == kChannelId || (id >= kFirstMidiId && id <= kLastMidiId))
        return m_midi.getParameter(id);
    if (m_riff_displayed == nullptr)
        return 0.0f;
    Riff& riff = *m_riff_displayed;
    switch (id) {
    case kLoopLengthId: return riff.getLoopLength();
    case kTempoId: return riff.getTempo();
    case kTuneId: return static_cast<float>(riff.getTune());
    default: break;
    }
    if (id >= kFirstMuteId && id <= kLastMuteId)
        return riff.isTrackMuted(id - kFirstMuteId) ? 1.0f : 0.0f;
    return riff.getParameter(id);
}

std::string RiffManager::getParameterName(int id)
{
    if (id == kFirstWheelId || id == kSecondWheelId || id < 0)
        return "undefined";
    if (m_riff_displayed == nullptr)
        return {};
    char text[kTextSize] = {};
    m_riff_displayed->getParameterName(id, text);
    // Ends the text inside the buffer however much of it the riff has filled.
    text[kTextSize - 1] = '\0';
    return text;
}

std::string RiffManager::getParameterText(int id)
{
    if (id == kFirstWheelId || id == kSecondWheelId || id < 0 || m_riff_displayed == nullptr)
        return {};
    char text[kTextSize] = {};
    m_riff_displayed->getParameterText(id, text);
    text[kTextSize - 1] = '\0';
    return text;
}

// ------------------------------------------------------------------ kit, slots and sounds

SoundBoxKit* RiffManager::displayedKit()
{
    // The kit belongs to the displayed riff, so the pointer is fetched anew in each method and
    // must not be kept once another riff is displayed.
    return m_riff_displayed ? &m_riff_displayed->kit() : nullptr;
}

SoundBoxInstrument* RiffManager::getCurrentInstrument()
{
    SoundBoxKit* kit = displayedKit();
    return kit ? &kit->slot(kit->getCurrentSlot()) : nullptr;
}

SoundBoxInstrument* RiffManager::getInstrument(int slot)
{
    SoundBoxKit* kit = displayedKit();
    return kit && validSlot(slot) ? &kit->slot(slot) : nullptr;
}

int RiffManager::getInstrumentType(int slot)
{
    SoundBoxKit* kit = displayedKit();
    return kit ? kit->getSlotCode(slot) : -1;
}

int RiffManager::getCurrentInstrumentType()
{
    SoundBoxKit* kit = displayedKit();
    return kit ? kit->getSlotCode(kit->getCurrentSlot()) : -1;
}

std::vector<std::string> RiffManager::getSoundPresetIds(int type)
{
    if (m_sounds == nullptr || type < 0 || type > 6)
        return {};
    // Cleared before and after: an older filter would narrow this list, and this one would narrow
    // later lists of the same library.
    m_sounds->clearFilter();
    m_sounds->addFilter("instrument", liveInstrumentShortName(type));
    const auto ids = m_sounds->getPresetIds();
    m_sounds->clearFilter();
    return {ids.begin(), ids.end()};
}

int RiffManager::getSoundPresetCount(int type)
{
    return type < 0 ? 0 : static_cast<int>(getSoundPresetIds(type).size());
}

std::string RiffManager::getDefaultSoundPreset(int type, const std::string& name)
{
    // Names are compared exactly, and the first match in the library's order wins.
    for (const std::string& id : getSoundPresetIds(type))
        if (attribute(m_sounds, id, "name") == name)
            return id;
    return {};
}

std::vector<std::string> RiffManager::getKitPresetIds() { return idsOf(m_kits); }
int RiffManager::getKitPresetCount() { return static_cast<int>(getKitPresetIds().size()); }
std::vector<std::string> RiffManager::getRiffPresetIds() { return idsOf(m_riffs); }
std::string RiffManager::getSoundPresetName(const std::string& id) { return attribute(m_sounds, id, "name"); }
std::string RiffManager::getKitPresetName(const std::string& id) { return attribute(m_kits, id, "name"); }
std::string RiffManager::getRiffPresetName(const std::string& id) { return attribute(m_riffs, id, "name"); }

std::string RiffManager::getKitSlotInstrumentType(const std::string& id, int slot)
{
    return validSlot(slot) ? attribute(m_kits, id, kitSlotAttribute("type", slot).c_str()) : std::string();
}

std::string RiffManager::getKitSlotInstrumentName(const std::string& id, int slot)
{
    return validSlot(slot) ? attribute(m_kits, id, kitSlotAttribute("name", slot).c_str()) : std::string();
}

void RiffManager::renameKitPreset(const std::string& id, const std::string& name)
{
    announce(kPresetsReloadedId, 1.0f);
    if (m_kits)
        m_kits->setAttribute(id, "name", name);
}

// Looks in three places. For type 0 it takes the sound in the "Trumpet" preference, then a sound
// of that family named "Trumpet", then the family's first sound. An empty result means that the
// family has no sound.
std::string RiffManager::defaultSoundId(int type)
{
    if (m_sounds == nullptr || type < 0 || type > 6)
        return {};
    std::string id;
    // A preference can outlive its preset, so an id the library no longer knows is dropped.
    if (m_sounds->getPreference(liveInstrumentShortName(type), &id) != 0 || m_sounds->getPresetDataSize(id) < 0)
        id.clear();
    if (id.empty()) {
        // The family's own sound (a factory "Trumpet"), else its first sound.
        id = getDefaultSoundPreset(type, liveInstrumentShortName(type));
        if (id.empty()) {
            const auto ids = getSoundPresetIds(type);
            if (!ids.empty())
                id = ids.front();
        }
    }
    return id;
}

void RiffManager::loadDefaultSound(int slot, int type)
{
    const std::string id = defaultSoundId(type);
    if (!id.empty())
        loadSoundPreset(slot, id);
}

void RiffManager::setSlotInstrumentType(int slot, int type, bool loadDefaultSound)
{
    // Type -1 empties the slot; 0 to 6 are the instrument families.
    if (!validSlot(slot) || type < -1 || type > 6 || m_riff_displayed == nullptr)
        return;
    m_riff_displayed->setTrackInstrumentType(slot, type);
    // The instrument must be in the slot before a sound is loaded, so this comes ahead of
    // loadDefaultSound().
    m_riff_displayed->kit().setSlotInstrument(slot, type, true);
    if (type == -1)
        m_slot_sound_preset_ids[slot].clear();
    else if (loadDefaultSound)
        this->loadDefaultSound(slot, type);
    // The sound just loaded brought its own volume: bound it again.
    if (type != -1 && loadDefaultSound)
        m_riff_displayed->normaliseSlotGains(true);
}

void RiffManager::setCurrentSlotInstrumentType(int type, bool)
{
    if (SoundBoxKit* kit = displayedKit())
        kit->setSlotInstrument(kit->getCurrentSlot(), type, true);
}

void RiffManager::loadSoundPreset(int slot, const std::string& id)
{
    if (!validSlot(slot) || m_sounds == nullptr || m_riff_displayed == nullptr)
        return;
    std::vector<char> data;
    // Read before the track is touched, so a preset that cannot be read leaves the slot's sound as
    // it was.
    if (m_sounds->readPresetData(id, &data) < 0)
        return;
    m_riff_displayed->track(slot).loadSound(id, data.data(), static_cast<int32_t>(data.size()));
    m_slot_sound_preset_ids[slot] = id;
    updateKitSlotNames();
}

void RiffManager::loadKitPreset(const std::string& id)
{
    if (m_kits == nullptr || m_riff_displayed == nullptr)
        return;
    std::vector<char> data;
    if (m_kits->readPresetData(id, &data) < 0)
        return;
    const std::string name = attribute(m_kits, id, "name");
    SoundBoxKit& kit = m_riff_displayed->kit();
    // loadKitPreset() fills these, but a riff has no use for them: the sound ids are taken from
    // the kit below.
    std::string harmonisation;
    std::string sounds[4];
    kit.loadKitPreset(id, name, data.data(), static_cast<int32_t>(data.size()), &harmonisation, sounds);
    kit.setKitName(name);
    // The tracks keep their own sound id and instrument type, which would otherwise still describe
    // the previous kit.
    for (int t = 0; t < Riff::kTrackCount; ++t) {
        m_riff_displayed->track(t).m_sound_preset_uid = kit.getSoundPresetId(t);
        m_riff_displayed->setTrackInstrumentType(t, kit.getSlotCode(t));
    }
    m_current_kit_preset_id = id;
    // The riff's "instrument" attribute holds the id of its kit preset; saveRiffAs() copies it to
    // the new riff.
    if (m_riffs && !m_riff_displayed_unic_id.empty())
        m_riffs->setAttribute(m_riff_displayed_unic_id, "instrument", id);
    m_riff_list_changed = true;
    updateKitSlotNames();
}

// This array copies the ids in the displayed kit and has to be refreshed after the riff, kit or
// sound changes, because saveSoundPreset() uses it to choose the preset it writes.
void RiffManager::updateKitSlotNames()
{
    if (SoundBoxKit* kit = displayedKit())
        for (int s = 0; s < Riff::kTrackCount; ++s)
            m_slot_sound_preset_ids[s] = kit->getSoundPresetId(s);
}

std::string RiffManager::getSlotSoundPresetName(int slot)
{
    return validSlot(slot) ? attribute(m_sounds, m_slot_sound_preset_ids[slot], "name") : std::string();
}

// All four values are set in either case, to zero when no riff is displayed.
void RiffManager::getSlotMeters(float out[4])
{
    if (SoundBoxKit* kit = displayedKit())
        kit->getSlotElapsedTimes(out);
    else
        std::fill(out, out + 4, 0.0f);
}

void RiffManager::fillGuiState(GuiState& state)
{
    // With no riff displayed the state is left as the caller passed it.
    if (m_riff_displayed == nullptr)
        return;
    Riff& riff = *m_riff_displayed;
    riff.kit().fillGuiState(state);
    for (int t = 0; t < Riff::kTrackCount; ++t) {
        // Read only: an empty track stays empty.
        const Sequence& sequence = riff.track(t).sequence();
        for (int k = 0; k < ParamId::kInstrumentKinds && k < Sequence::kCurveCount; ++k)
            state.slots[t].setAutomationValue(k, sequence.isCurveOn(k) ? 1.0f : 0.0f);
    }
    // The flag is read and cleared in one step. When it was set, the riff's own mark is not taken
    // and stays for the next call.
    bool changed = m_riff_list_changed.exchange(false);
    if (!changed)
        changed = riff.takeChanged();
    state.riffChanged = changed;
    state.riffId = m_riff_displayed_unic_id;
    state.riffName = getDisplayedRiffName();
    state.riffStyle = getDisplayedRiffStyle();
    state.riffPlaying = isRiffPlaying();
    state.playerLoop = m_player.getLoop();
    state.riffLoopLength = Riff::truncate(riff.getLoopLength());
    state.riffTempo = Riff::truncate(riff.getTempo());
    state.riffTune = riff.getTune();
    state.riffSetting = Riff::truncate(m_midi.getParameter(kFirstMidiId));
    for (int i = 0; i < 4; ++i)
        state.riffSwitches[i] = m_midi.getParameter(kFirstMidiId + 1 + i) > 0.5f;
    state.playerTempoMode = m_player.getTempoMode();
    state.riffOption = Riff::truncate(m_midi.getParameter(kChannelId));
}

// ------------------------------------------------------------------ state chunk

int32_t RiffManager::writeChunk(char* buffer, int32_t capacity)
{
    WriteScope scope(*this, buffer, capacity);
    writeInt("mv_opened_riffs_size", static_cast<int32_t>(mv_opened_riffs.size()));
    beginList("mv_opened_riffs");
    // Ids and riffs alternate in one list, id first. readChunk() relies on that order and takes
    // two elements per riff.
    for (auto& [id, riff] : mv_opened_riffs) {
        writeStringElement(id);
        writeObjectElement(*riff);
    }
    endList();
    writeObject("m_midi_manager", m_midi);
    writeString("m_riff_displayed_unic_id", m_riff_displayed_unic_id);
    writeInt("m_tempo_mode", m_player.getTempoMode());
    return scope.finish();
}

void RiffManager::readChunk(const char* buffer, int32_t size)
{
    // Remembered before stopPlayer() clears m_started. The player gives up its riff while the
    // state is read and gets the displayed one at the end.
    const bool started = m_started;
    if (started)
        stopPlayer();
    ReadScope scope(*this, buffer, size);
    const int32_t count = readInt("mv_opened_riffs_size", 0);
    if (count > 0 && openList("mv_opened_riffs")) {
        // One riff per id and chunk present, however many the size claims.
        const int32_t pairs = std::min(count, countElements() / 2);
        // A size of 10 with six elements in the list reads three riffs.
        for (int32_t i = 0; i < pairs; ++i) {
            const std::string id = readStringElement();
            auto open = mv_opened_riffs.find(id);
            if (open != mv_opened_riffs.end()) {
                // A riff already open takes the session's version while no
                // riff renders; while the mode plays, it stays as it is.
                if (started) {
                    // The element still has to be read past, or the next id would be taken from
                    // the wrong place.
                    SkippedChunk skipped;
                    readObjectElement(skipped);
                } else {
                    readObjectElement(*open->second);
                    open->second->clearChangedMarks();
                }
                continue;
            }
            auto riff = makeRiff();
            readObjectElement(*riff);
            riff->clearChangedMarks();
            // The riff comes from the state itself, so it opens even when the library has no
            // preset with this id.
            mv_opened_riffs.emplace(id, std::move(riff));
        }
        closeList();
    }
    // A state without MIDI data empties the keys, so assignments from before do not stay.
    if (!readObject("m_midi_manager", m_midi))
        for (int k = 0; k < kKeyCount; ++k)
            m_midi.setKeyRiff(k, {});
    // Comes after the riffs and the MIDI data, since it matches the ids on the keys with the
    // opened riffs.
    refreshKeyRiffs();
    displayRiff(readString("m_riff_displayed_unic_id", ""), false);
    m_player.setTempoMode(std::clamp(readInt("m_tempo_mode", 0), 0, 2));
    updateKitSlotNames();
    if (started)
        startPlayer();
}

// ------------------------------------------------------------------ riff presets and files

std::string RiffManager::newRiff(const char* name, const char* style)
{
    if (m_riffs == nullptr)
        return {};
    const std::string id = m_riffs->newPreset("untitled");
    if (id.empty())
        return {};
    m_riffs->setAttribute(id, "type", style ? style : "untitled");
    m_riffs->setAttribute(id, "name", name ? name : "untitled");
    // emplace() would not replace an open riff; the test avoids building one that would be thrown
    // away.
    if (mv_opened_riffs.count(id) == 0)
        mv_opened_riffs.emplace(id, makeNewRiff());
    // The preset holds the riff from the start, so it opens in a later session.
    saveRiff(id);
    // While openDefaultRiff() first sets up the mode nothing is displayed yet, and it selects the
    // riff itself.
    if (m_riff_displayed != nullptr)
        displayRiff(id, false);
    return id;
}

void RiffManager::saveRiff(const std::string& id)
{
    auto it = mv_opened_riffs.find(id);
    if (it != mv_opened_riffs.end() && m_riffs != nullptr && !id.empty()) {
        try {
            const std::vector<char> bytes = it->second->toBytes();
            // The changed marks go once the library has accepted the data, so a riff that failed
            // to save still counts as changed.
            if (m_riffs->writePresetData(id, bytes.data(), static_cast<int32_t>(bytes.size())) >= 0)
                it->second->clearChangedMarks();
        } catch (const ChunkException&) {
            // Nothing is written; the preset keeps what it held.
        }
    }
    if (m_listener)
        m_listener->presetListChanged();
}

std::string RiffManager::saveRiffAs(const std::string& name, const std::string& style)
{
    if (m_riffs == nullptr || m_riff_displayed == nullptr)
        return {};
    // Copied now, because displayRiff() at the end changes the displayed id while this one is the
    // source of the attributes.
    const std::string source = m_riff_displayed_unic_id;
    const std::string id = m_riffs->newPreset(name.empty() ? "untitled" : name);
    if (id.empty())
        return {};
    m_riffs->setAttribute(id, "type", style);
    std::string instrument = attribute(m_riffs, source, "instrument");
    m_riffs->setAttribute(id, "instrument", instrument.empty() ? "unknown" : instrument);
    m_riffs->setAttribute(id, "name", name);
    for (int s = 0; s < Riff::kTrackCount; ++s) {
        const std::string type = attribute(m_riffs, source, kitSlotAttribute("type", s).c_str());
        // A source without the attribute gets "--", the code of an empty slot.
        m_riffs->setAttribute(id, kitSlotAttribute("type", s), type.empty() ? "--" : type);
        m_riffs->setAttribute(id, kitSlotAttribute("name", s),
                              attribute(m_riffs, source, kitSlotAttribute("name", s).c_str()));
    }
    // The copy is made through a chunk into a riff of its own. The source stays open with its
    // changes, and its preset is not written.
    auto copy = makeRiff();
    try {
        const std::vector<char> bytes = m_riff_displayed->toBytes();
        copy->readChunk(bytes.data(), static_cast<int32_t>(bytes.size()));
    } catch (const ChunkException&) {
        return {};
    }
    // saveRiff() finds the riff by id in this map, so the copy must be there first.
    mv_opened_riffs[id] = std::move(copy);
    saveRiff(id);
    displayRiff(id, false);
    return id;
}

void RiffManager::deleteRiff(const std::string& id)
{
    if (m_riffs == nullptr)
        return;
    if (m_riff_displayed)
        m_riff_displayed->clearChangedMarks();
    if (id == m_riff_displayed_unic_id) {
        m_riffs->clearFilter();
        const std::string style = attribute(m_riffs, id, "type");
        m_riffs->addFilter("type", style);
        const auto ids = m_riffs->getPresetIds();
        m_riffs->clearFilter();
        std::vector<std::string> order(ids.begin(), ids.end());
        auto at = std::find(order.begin(), order.end(), id);
        std::string neighbour;
        // The riff before it in the same style is shown next, or the one after it when it was the
        // first. With riffs A, B and C, deleting B shows A and deleting A shows B.
        if (at != order.end()) {
            if (at != order.begin())
                neighbour = *(at - 1);
            else if (at + 1 != order.end())
                neighbour = *(at + 1);
        }
        // Deleted after the search, which needs the riff's place in the list. The library's event
        // then empties its keys through presetChanged().
        m_riffs->deletePreset(id);
        // If the neighbour does not open, the default preset is tried, then the remaining presets
        // in order, and finally a new riff.
        if (neighbour.empty() || getOrOpenRiff(neighbour) == nullptr) {
            std::string fallback;
            if (m_riffs->getPreference("default", &fallback) != 0 || getOrOpenRiff(fallback) == nullptr) {
                fallback.clear();
                for (const std::string& other : idsOf(m_riffs))
                    if (getOrOpenRiff(other) != nullptr) {
                        fallback = other;
                        break;
                    }
            }
            if (fallback.empty())
                fallback = newRiff(nullptr, nullptr);
            neighbour = fallback;
        }
        displayRiff(neighbour, false);
    } else {
        m_riffs->deletePreset(id);
    }
    if (m_listener)
        m_listener->presetListChanged();
}

int32_t RiffManager::importRiff(const std::string& path)
{
    std::error_code error;
    const std::filesystem::path file(path);
    const auto bytes = std::filesystem::file_size(file, error);
    if (error || !std::filesystem::is_regular_file(file, error))
        return FileIOResult::kCannotOpen;
    // A MIDI file's header chunk takes 14 bytes: "MThd", a 4-byte length and 6 bytes of data. The
    // upper limit is 16 MiB, tested before memory is taken for the file.
    if (bytes < 14 || bytes > kMaxMidiFileBytes)
        return kNotAMidiFile;
    std::vector<char> image(static_cast<size_t>(bytes));
    std::ifstream in(file, std::ios::binary);
    if (!in.read(image.data(), static_cast<std::streamsize>(image.size())))
        return FileIOResult::kCannotOpen;
    if (std::string(image.data(), 4) != "MThd")
        return kNotAMidiFile;
    // Read into a riff of its own first: a file that fails creates nothing.
    auto riff = makeRiff();
    CMemoryFileIO memory(std::move(image));
    const int32_t result = riff->importMidiFile(memory);
    // Results above zero are failures too; they become kNotAMidiFile, so callers see zero or a
    // negative code.
    if (result != 0)
        return result < 0 ? result : kNotAMidiFile;
    // Tracks the file brought in sound with their family's default sound.
    std::string name = file.stem().string();
    if (name.empty())
        name = "untitled";
    if (m_riffs == nullptr)
        return FileIOResult::kCannotOpen;
    const std::string id = m_riffs->newPreset(name);
    if (id.empty())
        return FileIOResult::kCannotOpen;
    m_riffs->setAttribute(id, "name", name);
    m_riffs->setAttribute(id, "type", "untitled");
    Riff* imported = riff.get();
    mv_opened_riffs[id] = std::move(riff);
    // loadDefaultSound() works on the displayed riff, so the import must be displayed before its
    // sounds are loaded.
    displayRiff(id, false);
    for (int t = 0; t < Riff::kTrackCount; ++t) {
        const int type = imported->getTrackInstrumentType(t);
        if (type >= 0 && !imported->track(t).sequence().getNotes().empty())
            loadDefaultSound(t, type);
    }
    // Done after the sounds are loaded and before saving, so the preset holds the settled riff
    // with its sounds.
    settleThroughChunk(*imported);
    writeSlotTypeAttributes();
    saveRiff(id);
    return 0;
}

int32_t RiffManager::exportRiff(const std::string& path)
{
    if (m_riff_displayed == nullptr)
        return FileIOResult::kCannotOpen;
    CLinuxFileIO file;
    int32_t result = file.openAbsolute(path.c_str(), "wb");
    if (result != 0)
        return result < 0 ? result : FileIOResult::kCannotOpen;
    result = m_riff_displayed->exportMidiFile(file);
    if (result != 0) {
        // Positive results are mapped to a negative code here as well, and the unfinished file is
        // discarded.
        file.discard();
        return result < 0 ? result : FileIOResult::kCannotOpen;
    }
    result = file.close();
    return result == 0 ? 0 : (result < 0 ? result : FileIOResult::kCannotOpen);
}

std::string RiffManager::safeFileName(const std::string& name)
{
    std::string safe;
    // "a/b" becomes "a_b". The unsigned type matters: as negative chars, the bytes of UTF-8
    // letters would pass the test for control characters and be replaced.
    for (unsigned char c : name)
        safe.push_back(c == '/' || c == '\\' || c < 0x20 || c == 0x7F ? '_' : static_cast<char>(c));
    if (safe.size() > static_cast<size_t>(kMaxDragOutName)) {
        safe.resize(kMaxDragOutName);
        // Never end inside a UTF-8 sequence.
        size_t cut = safe.size();
        // Steps back over continuation bytes, so that safe[cut - 1] is the first byte of the last
        // character.
        while (cut > 0 && (static_cast<unsigned char>(safe[cut - 1]) & 0xC0) == 0x80)
            --cut;
        if (cut > 0 && (static_cast<unsigned char>(safe[cut - 1]) & 0x80) != 0) {
            const unsigned char lead = static_cast<unsigned char>(safe[cut - 1]);
            const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
            // The first byte tells how long the character is. If the limit left just 0xC3 of the
            // pair 0xC3 0xA9, one byte of two is there and it is removed; a complete character
            // stays.
            if (safe.size() - (cut - 1) < length)
                safe.resize(cut - 1);
        }
    }
    // "." and ".." name folders, so they cannot be used as a file name.
    if (safe.empty() || safe == "." || safe == "..")
        safe = "riff";
    return safe;
}

// Exports the displayed riff into a folder of the application's data and returns the absolute
// path, or an empty string on failure. A riff called "Blue/1" becomes "Blue_1_riff.mid", and
// dragging it again uses the same path.
std::string RiffManager::dragOut()
{
    std::filesystem::path folder;
    if (getDataFolder(&folder) != FileIOResult::kOk)
        return {};
    folder /= "drag-out";
    std::error_code error;
    // A folder that already exists is no error here.
    std::filesystem::create_directories(folder, error);
    if (error)
        return {};
    std::string name = getDisplayedRiffName();
    const std::filesystem::path target =
        std::filesystem::absolute(folder / (safeFileName(name.empty() ? std::string("riff") : name) + "_riff.mid"), error);
    if (error || exportRiff(target.string()) != 0)
        return {};
    return target.string();
}

std::vector<std::string> RiffManager::getRiffStyles()
{
    if (m_riffs == nullptr)
        return {};
    m_riffs->clearFilter();
    const auto styles = m_riffs->getAttributeValues("type");
    return {styles.begin(), styles.end()};
}

std::vector<std::string> RiffManager::getRiffsOfStyle(const std::string& style)
{
    if (m_riffs == nullptr)
        return {};
    m_riffs->clearFilter();
    m_riffs->addFilter("type", style);
    const auto ids = m_riffs->getPresetIds();
    m_riffs->clearFilter();
    return {ids.begin(), ids.end()};
}

bool RiffManager::hasRiffPreset(const std::string& id)
{
    // A preset of size 0 counts as present, in line with getOrOpenRiff(), which opens it as a
    // blank riff.
    return m_riffs != nullptr && !id.empty() && m_riffs->getPresetDataSize(id) >= 0;
}

// Looks among the open riffs without opening one, unlike getOrOpenRiff(), and so can be const.
Riff* RiffManager::openedRiff(const std::string& id) const
{
    const auto it = mv_opened_riffs.find(id);
    return it != mv_opened_riffs.end() ? it->second.get() : nullptr;
}

std::string RiffManager::getDisplayedRiffName() { return attribute(m_riffs, m_riff_displayed_unic_id, "name"); }
std::string RiffManager::getDisplayedRiffStyle() { return attribute(m_riffs, m_riff_displayed_unic_id, "type"); }

void RiffManager::setRiffAttribute(const std::string& id, const std::string& key, const std::string& value)
{
    if (m_riffs)
        m_riffs->setAttribute(id, key, value);
    if (m_listener)
        m_listener->stateReloaded();
}

std::string RiffManager::getRiffSlotInstrumentCode(const std::string& id, int slot)
{
    // Read from the preset's attributes, which writeSlotTypeAttributes() keeps for the displayed
    // riff, so a riff need not be open to be listed with its instruments.
    return validSlot(slot) ? attribute(m_riffs, id, kitSlotAttribute("type", slot).c_str()) : std::string();
}

} // namespace OMVELA
