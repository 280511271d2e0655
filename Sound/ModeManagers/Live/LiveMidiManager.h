#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "Sound/ModeManagers/Live/BufferEvt.h"
#include "Sound/ModeManagers/Live/LiveMidiMapper.h"
#include "Sound/ParameterIds.h"
#include "harmony/ChordRecognizer.h"
#include "harmony/HarmoProcessor.h"
#include "utils/Serializable.h"

namespace OMVELA {

class GuiListener;
class IPresetManager;
class ModeManager;
class SoundBoxKit;

// The MIDI front end of the live play mode. It queues notes as timed events
// that the mode plays one per 64-sample block, maps controllers, key
// pressure, pitch bend and note velocity through twelve LiveMidiMapper
// tables (slot x 3 + controller kind) into parameter changes, raises the
// MIDI activity indicators, and hands the chord channel's notes to chord
// recognition so that every slot's harmoniser knows the current chord.
//
// handleMidiMessage, keyboardNoteOn and processNextEvent run on the audio
// thread and allocate nothing; settings, mappers and chunks change on the
// message thread.
class LiveMidiManager : public Serializable {
public:
    static constexpr int kSlotCount = 4;
    static constexpr int kKindCount = 3;
    static constexpr int kMapperCount = kSlotCount * kKindCount;
    static constexpr int kFirstParameter = ParamId::kProgramCache; // settings index = id - kFirstParameter

    LiveMidiManager();
    ~LiveMidiManager() override;
    LiveMidiManager(const LiveMidiManager&) = delete;
    LiveMidiManager& operator=(const LiveMidiManager&) = delete;

    // Chunk: the mapper of the current slot and controller kind, and its comment.
    int32_t writeChunk(char* buffer, int32_t capacity) override;
    void readChunk(const char* buffer, int32_t size) override;

    // The play mode this front end plays through, and the kit whose slots it
    // reads (ranges, listening channels, harmoniser processors); not owned.
    void setOwner(ModeManager* mode, SoundBoxKit* kit);
    // Stores the listener here and in the twelve mappers (the library is not used).
    void attach(GuiListener* listener, IPresetManager* library);

    // One MIDI message: its bytes and its sample position in the host block.
    void handleMidiMessage(const uint8_t* bytes, int32_t size, int32_t time);
    void handleNoteOn(int note, int velocity, int channel, int time);
    // A note of the on-screen keyboard.
    void keyboardNoteOn(int note, int velocity);
    // False when the event was refused (a note outside 0..127, or a note on
    // into a full queue).
    bool queueNoteOff(int note, int channel, int time);
    bool queueNoteOn(int note, int velocity, int channel, int time);
    // Plays the due event with the earliest time below limit, if any.
    void processNextEvent(int limit);
    bool isNoteInSlotRange(int note);

    // Index = parameter id - 512.
    void setParameter(int index, float value);
    float getParameter(int index) const;

    // A live MIDI configuration's data: "midi_mapper" and "comments" of the
    // mapper of (slot, kind). Reading also takes a chunk of bare mapper entries.
    void readMapperChunk(const char* data, int32_t size, int slot, int kind);
    std::vector<char> writeMapperChunk(int slot, int kind);
    void setComment(int slot, int kind, const std::string& text);
    std::string getComment(int slot, int kind) const;

    LiveMidiMapper& getMapper(int slot, int kind) { return m_mappers[mapperIndex(slot, kind)]; }
    LiveMidiMapper& getCurrentMapper() { return getMapper(m_current_slot, m_controller_kind); }
    void setMapperPresetId(int slot, int kind, const std::string& id) { m_mapper_preset_ids[mapperIndex(slot, kind)] = id; }
    const std::string& getMapperPresetId(int slot, int kind) const { return m_mapper_preset_ids[mapperIndex(slot, kind)]; }

    void setCurrentSlot(int slot) { m_current_slot = slot >= 0 && slot < kSlotCount ? slot : 0; }
    int getCurrentSlot() const { return m_current_slot; }
    void setControllerKind(int kind) { m_controller_kind = kind >= 0 && kind < kKindCount ? kind : 0; }
    int getControllerKind() const { return m_controller_kind; }
    void setLiveMidiTarget(int target) { m_live_midi_target = target; }
    int getLiveMidiTarget() const { return m_live_midi_target; }
    bool isExpertMode() const { return m_expert_mode; }
    bool isSplitMode() const { return m_split_mode; }
    int getChordChannel() const { return m_chord_channel; }
    int getKeyboardChannel() const { return m_keyboard_channel; }
    // The held chord-side notes (audio thread; read under the callback lock).
    const ChordRecognizer& chordRecognizer() const { return m_chord_recognizer; }
    BufferEvt& queue() { return m_queue; }

    static int mapperIndex(int slot, int kind)
    {
        const int s = slot >= 0 && slot < kSlotCount ? slot : 0;
        const int k = kind >= 0 && kind < kKindCount ? kind : 0;
        return s * kKindCount + k;
    }

private:
    bool isOccupied(int slot);
    bool hearsChannel(int slot, int channel);
    void raiseSlotIndicators(int channel, bool rangeTest, int note);
    void mapController(int controller, int value);
    void mapCentred(int source, float input);
    void mapVelocity(int slot, int velocity);
    void setFromSource(int source, float rawValue);
    void chordHandOff(int channel, int note, bool on);
    int splitNote() const;

    BufferEvt m_queue;
    GuiListener* m_listener = nullptr;
    ModeManager* m_mode = nullptr;
    SoundBoxKit* m_kit = nullptr;
    std::string m_mapper_preset_ids[kMapperCount];
    int m_live_midi_target = -1;
    int m_current_slot = 0;
    int m_controller_kind = 0;
    LiveMidiMapper m_mappers[kMapperCount];
    std::string m_comments[kMapperCount];
    bool m_expert_mode = false;
    bool m_split_mode = false;
    int m_chord_channel = 16;
    int m_keyboard_channel = 1;
    int m_setting_3 = 35;
    bool m_setting_4 = true;
    int m_setting_5 = 0;
    int m_setting_6 = 0;
    ChordRecognizer m_chord_recognizer;
    // Controller offset last set through mapCentred per performance id
    // (0..35): the parameter's value includes it, its centre does not.
    static constexpr int kCentredIds = 36;
    float m_centred_offset[kCentredIds] = {};
};

} // namespace OMVELA
