/*
 * Sorts each incoming MIDI note into a riff zone or a chord zone at the split key and turns it
 * into calls on the riff listener. A note passes from the message parser through the zone test to
 * a riff or chord handler, which updates the press counters and then calls the listener. The chord
 * scan reads those counters, while a separate list of held riff keys, in press order, decides what
 * a release falls back to. Options are atomics read at each key event, so a change applies from
 * the next one. Note events are dropped until init has set the listener.
 */
#include "Sound/ModeManagers/Riff/RiffMidiManager.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "Riffs/Riff.h"
#include "Sound/GuiListener.h"

namespace OMVELA {

namespace {
constexpr int kChannelId = 714;
constexpr int kSplitKeyId = 717;
constexpr int kChordZoneLeftId = 718;
constexpr int kTriggerOnChordId = 719;
constexpr int kHoldRiffId = 720;
constexpr int kHoldChordId = 721;


int clampSplitKey(float v)
{
    // NaN takes the default; anything else is held to the keys a split can sit on.
    if (std::isnan(v))
        return 30;
    // Clamping comes before the cast because converting a float outside the int range is
    // undefined. 60.0 gives 47, 5.0 gives 11 and 30.9 gives 30.
    return static_cast<int>(std::clamp(v, static_cast<float>(RiffMidiManager::kMinSplitKey),
                                       static_cast<float>(RiffMidiManager::kMaxSplitKey)));
}
} // namespace

RiffMidiManager::RiffMidiManager() : m_library(PresetLibraryKind::kRiffMidiConfigs) {}

RiffMidiManager::~RiffMidiManager()
{
    // Without this test, an object destroyed before init would overwrite the stored configuration
    // with its member defaults.
    if (m_initialised)
        saveConfiguration();
}

void RiffMidiManager::init(RiffManagerListener* riffListener, GuiListener* listener)
{
    m_riff_listener = riffListener;
    m_listener = listener;
    releaseAll();
    m_held_count = 0;
    for (auto& name : m_name_tab)
        name.clear();
    // The filter is cleared before listing here and in saveConfiguration, so both take the first
    // id of the unfiltered list and work on the same preset.
    m_library.clearFilter();
    const auto ids = m_library.getPresetIds();
    if (!ids.empty()) {
        std::vector<char> data;
        if (m_library.getPresetDataSize(*ids.begin()) > 0 && m_library.readPresetData(*ids.begin(), &data) >= 0
            && !data.empty()) {
            try {
                readConfigChunk(data.data(), static_cast<int32_t>(data.size()));
            } catch (const ChunkException&) {
                // A damaged configuration leaves the defaults.
            }
        }
    }
    m_initialised = true;
}

void RiffMidiManager::saveConfiguration()
{
    m_library.clearFilter();
    const auto ids = m_library.getPresetIds();
    const std::string id = ids.empty() ? m_library.newPreset("untitled") : *ids.begin();
    if (id.empty())
        return;
    std::vector<char> bytes(256);
    int32_t length = 0;
    try {
        length = writeConfigChunk(bytes.data(), static_cast<int32_t>(bytes.size()));
    } catch (const ChunkException&) {
        // Leaves before writePresetData, so a chunk that could not be built never replaces the
        // stored one.
        return;
    }
    // A read-only data folder fails here; the old file stays as it was.
    m_library.writePresetData(id, bytes.data(), length);
}

// ------------------------------------------------------------------ chunks

int32_t RiffMidiManager::writeChunk(char* buffer, int32_t capacity)
{
    WriteScope scope(*this, buffer, capacity);
    beginList("m_name_tab");
    // All 128 entries are written, empty ones too, because an entry's position in the list is what
    // ties it to its key.
    for (const auto& name : m_name_tab)
        writeStringElement(name);
    endList();
    return scope.finish();
}

void RiffMidiManager::readChunk(const char* buffer, int32_t size)
{
    ReadScope scope(*this, buffer, size);
    // Clearing first means keys beyond a short list, or all keys when the list is absent, end up
    // without a riff instead of keeping their old one.
    for (auto& name : m_name_tab)
        name.clear();
    if (openList("m_name_tab")) {
        // A longer list is cut at 128 entries, which keeps the index inside the table.
        const int32_t count = std::min(countElements(), kKeyCount);
        for (int32_t i = 0; i < count; ++i)
            m_name_tab[static_cast<size_t>(i)] = readStringElement().substr(0, kMaxIdLength);
        closeList();
    }
}

int32_t RiffMidiManager::writeConfigChunk(char* buffer, int32_t capacity)
{
    WriteScope scope(*this, buffer, capacity);
    writeInt("m_midi_channel", m_midi_channel.load());
    writeInt("m_harmonize_on_the_right", m_harmonize_on_the_right.load() ? 1 : 0);
    writeInt("m_trigger_on_riff", m_trigger_on_riff.load() ? 1 : 0);
    writeInt("m_hold_riff", m_hold_riff.load() ? 1 : 0);
    writeInt("m_hold_chord", m_hold_chord.load() ? 1 : 0);
    writeInt("m_separation_key", m_separation_key.load());
    return scope.finish();
}

void RiffMidiManager::readConfigChunk(const char* buffer, int32_t size)
{
    ReadScope scope(*this, buffer, size);
    // The second arguments here and below match the members' initial values; change them together.
    m_midi_channel.store(readInt("m_midi_channel", -1));
    m_harmonize_on_the_right.store(readInt("m_harmonize_on_the_right", 1) != 0);
    m_trigger_on_riff.store(readInt("m_trigger_on_riff", 1) != 0);
    m_hold_riff.store(readInt("m_hold_riff", 1) != 0);
    m_hold_chord.store(readInt("m_hold_chord", 0) != 0);
    // A split key outside the keyboard's split range would send the chord
    // scan outside the key counters.
    m_separation_key.store(std::clamp(readInt("m_separation_key", 30), kMinSplitKey, kMaxSplitKey));
}

// ------------------------------------------------------------------ keys

int RiffMidiManager::riffKeyIndex(int note) const
{
    // The split key itself belongs to the lower zone in both layouts. With split 30 and chords on
    // the right, note 30 is riff key 30 and note 31 a chord key. With chords on the left, note 30
    // is a chord key and note 31 becomes riff key 1, so index 0 does not occur there.
    if (note < 0 || note >= kKeyCount)
        return -1;
    const int split = m_separation_key.load();
    if (m_harmonize_on_the_right.load())
        return note <= split ? note : -1;
    return note > split ? note - split : -1;
}

void RiffMidiManager::handleMidiMessage(const uint8_t* data, int size)
{
    if (data == nullptr || size < 1)
        return;
    const int status = data[0];
    // System messages carry no channel, so they must leave before the mask below treats the low
    // four bits as one.
    if (status == 0xF8 || status >= 0xF0)
        return;
    const int d1 = size > 1 ? data[1] & 0x7F : 0;
    const int d2 = size > 2 ? data[2] & 0x7F : 0;
    switch (status & 0xF0) {
    case 0x90:
        if (size < 3)
            return;
        // By the MIDI standard, a note-on with velocity 0 is a note-off.
        if (d2 != 0)
            noteOn(d1);
        else
            noteOff(d1);
        break;
    case 0x80:
        if (size >= 2)
            noteOff(d1);
        break;
    case 0xB0:
        // Controllers 123 to 127 are the channel mode messages that imply all notes off.
        if (size >= 3 && d1 >= 123)
            allNotesOff();
        break;
    default:
        break;
    }
}

void RiffMidiManager::noteOn(int note)
{
    if (note < 0 || note >= kKeyCount || m_riff_listener == nullptr)
        return;
    const int index = riffKeyIndex(note);
    if (index >= 0)
        riffKeyOn(note, index);
    else
        chordKeyOn(note);
}

void RiffMidiManager::noteOff(int note)
{
    if (note < 0 || note >= kKeyCount || m_riff_listener == nullptr)
        return;
    const int index = riffKeyIndex(note);
    if (index >= 0)
        riffKeyOff(note, index);
    else
        chordKeyOff(note);
}

void RiffMidiManager::releaseAllKeys()
{
    releaseAll();
    m_held_count = 0;
}

void RiffMidiManager::allNotesOff()
{
    releaseAllKeys();
    // The parser can get here before init, as this path skips the listener test that noteOn and
    // noteOff make.
    if (m_riff_listener)
        m_riff_listener->stopRiff();
}

// Both zones report through the same id, so the value tells whether the last event was a press or
// a release, not whether keys are still down.
void RiffMidiManager::zoneKeyChanged(bool pressed)
{
    if (m_listener) {
        m_listener->parameterChanged(kZoneKeyId, pressed ? 1.0f : 0.0f);
        m_listener->soundChanged();
    }
}

void RiffMidiManager::riffKeyOn(int note, int index)
{
    press(note);
    int* end = m_held.data() + m_held_count;
    // A key already in the list only raises its counter: it is neither selected nor triggered
    // again. This also keeps the entries distinct, so 128 places are enough.
    if (std::find(m_held.data(), end, index) != end)
        return;
    if (m_held_count < kKeyCount)
        m_held[static_cast<size_t>(m_held_count++)] = index;
    if (m_riff_listener->riffKeyHolds(index))
        m_riff_listener->riffKeyPressed(index);
    else
        m_riff_listener->riffKeyCleared();
    if (m_trigger_on_riff.load())
        m_riff_listener->playRiff();
    zoneKeyChanged(true);
}

void RiffMidiManager::riffKeyOff(int note, int index)
{
    release(note);
    if (!m_hold_riff.load())
        m_riff_listener->riffKeyCleared();
    int* end = m_held.data() + m_held_count;
    int* at = std::find(m_held.data(), end, index);
    if (at != end) {
        // Must be worked out before the copy below closes the gap and the count drops.
        const bool mostRecent = at == end - 1;
        std::copy(at + 1, end, at);
        --m_held_count;
        if (mostRecent) {
            if (m_trigger_on_riff.load() && !m_hold_riff.load())
                m_riff_listener->stopRiff();
            // Falls back to the key pressed before the released one. With keys 10 and 12 pressed
            // in that order, releasing 12 leaves 10 in the list, which is selected again if it
            // holds a riff. Releasing 10 first only removes it, and 12 stays the selection.
            if (m_held_count > 0 && m_riff_listener->riffKeyHolds(index)) {
                const int older = m_held[static_cast<size_t>(m_held_count - 1)];
                if (m_riff_listener->riffKeyHolds(older))
                    m_riff_listener->riffKeyPressed(older);
                if (m_trigger_on_riff.load())
                    m_riff_listener->playRiff();
            }
        }
    }
    zoneKeyChanged(false);
}

void RiffMidiManager::press(int note)
{
    auto& count = m_pressed[static_cast<size_t>(note)];
    // A separate load and store is enough because one thread does the writing; with a second
    // writer, counts could be lost.
    count.store(count.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

void RiffMidiManager::release(int note)
{
    auto& count = m_pressed[static_cast<size_t>(note)];
    // Held at zero because a note-off can arrive after releaseAll has already reset the counter; a
    // negative count would make the next press read as not pressed.
    count.store(std::max(0, count.load(std::memory_order_relaxed) - 1), std::memory_order_relaxed);
}

void RiffMidiManager::releaseAll()
{
    for (auto& count : m_pressed)
        count.store(0, std::memory_order_relaxed);
}

int RiffMidiManager::lowestChordKey() const
{
    const int split = m_separation_key.load();
    const bool right = m_harmonize_on_the_right.load();
    // These bounds must mirror riffKeyIndex. With split 30 the scan covers 31 to 127 when chords
    // are on the right, and 0 to 30 when they are on the left.
    const int first = right ? split + 1 : 0;
    const int last = right ? kKeyCount - 1 : split;
    for (int n = std::max(0, first); n <= std::min(last, kKeyCount - 1); ++n)
        if (isPressed(n))
            return n;
    return -1;
}

void RiffMidiManager::chordKeyOn(int note)
{
    // Counted before the scan, so that the new key can itself become the root or supply the third.
    press(note);
    const int root = lowestChordKey();
    if (root >= 0) {
        // The minor third is tested first and wins if both are down. Keys 50 and 54 give root 50,
        // mode 2 and code (50 % 12) * 3 + 2 = 8; adding 53 changes the code to 7. Near the top of
        // the keyboard, isPressed answers false for notes above 127.
        const int mode = isPressed(root + 3) ? 1 : isPressed(root + 4) ? 2 : 0;
        m_riff_listener->setTransposition((root % 12) * 3 + mode);
    }
    if (!m_trigger_on_riff.load())
        m_riff_listener->playRiff();
    zoneKeyChanged(true);
}

void RiffMidiManager::chordKeyOff(int note)
{
    release(note);
    // Nothing is sent while another chord key is down, so the last transposition stays until the
    // zone is empty.
    if (lowestChordKey() < 0) {
        if (!m_hold_chord.load())
            m_riff_listener->clearTransposition();
        if (!m_trigger_on_riff.load() && !m_hold_chord.load())
            m_riff_listener->stopRiff();
    }
    zoneKeyChanged(false);
}

// ------------------------------------------------------------------ parameters

void RiffMidiManager::setParameter(int id, float v)
{
    switch (id) {
    case kChannelId:
        // 1..16 one channel, 17 every channel (-1 until one is chosen).
        m_midi_channel.store(std::clamp(Riff::truncate(v), -1, 17));
        break;
    case kSplitKeyId:
        m_separation_key.store(clampSplitKey(v));
        break;
    case kChordZoneLeftId:
        // Ids 718 and 719 carry the opposite sense of the flags they set, so 1 stores false;
        // getParameter inverts them again.
        m_harmonize_on_the_right.store(Riff::truncate(v) == 0);
        break;
    case kTriggerOnChordId:
        m_trigger_on_riff.store(Riff::truncate(v) == 0);
        break;
    case kHoldRiffId:
        m_hold_riff.store(v > 0.5f);
        // Switching hold off drops the held selection at once instead of waiting for the next key
        // release.
        if (!(v > 0.5f) && m_riff_listener)
            m_riff_listener->riffKeyCleared();
        break;
    case kHoldChordId:
        m_hold_chord.store(v > 0.5f);
        if (!(v > 0.5f) && m_riff_listener)
            m_riff_listener->clearTransposition();
        break;
    default:
        break;
    }
    // Reached for ids the switch does not handle as well, so those are announced too.
    if (m_listener)
        m_listener->parameterChanged(id, v);
}

float RiffMidiManager::getParameter(int id) const
{
    switch (id) {
    case kChannelId: return static_cast<float>(m_midi_channel.load());
    case kSplitKeyId: return static_cast<float>(m_separation_key.load());
    case kChordZoneLeftId: return m_harmonize_on_the_right.load() ? 0.0f : 1.0f;
    case kTriggerOnChordId: return m_trigger_on_riff.load() ? 0.0f : 1.0f;
    case kHoldRiffId: return m_hold_riff.load() ? 1.0f : 0.0f;
    case kHoldChordId: return m_hold_chord.load() ? 1.0f : 0.0f;
    default: return 0.0f;
    }
}

std::string RiffMidiManager::getKeyRiff(int key) const
{
    if (key < 0 || key >= kKeyCount)
        return {};
    return m_name_tab[static_cast<size_t>(key)];
}

void RiffMidiManager::setKeyRiff(int key, const std::string& id)
{
    if (key < 0 || key >= kKeyCount)
        return;
    m_name_tab[static_cast<size_t>(key)] = id.substr(0, kMaxIdLength);
}

bool RiffMidiManager::isRiffOnAnyKey(const std::string& id) const
{
    if (id.empty())
        return false;
    // The id is cut as setKeyRiff cuts it; otherwise one longer than 99 characters would never
    // match its own table entry.
    return std::find(m_name_tab.begin(), m_name_tab.end(), id.substr(0, kMaxIdLength)) != m_name_tab.end();
}

} // namespace OMVELA
