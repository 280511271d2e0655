#pragma once
#include <cstdint>
#include <string>

#include "utils/Serializable.h"

namespace OMVELA {

// One harmony voice (one per kit slot). The note bytes are computed by the
// kit from the slot's instrument and are not saved.
class CHarmoVoiceSettings : public Serializable {
public:
    int32_t writeChunk(char* buffer, int32_t capacity) override;
    void readChunk(const char* buffer, int32_t size) override;

    // Lowest-note byte, clamped to 0..127.
    void setLowestNote(int note);
    // Low byte -> lowest note, high byte -> highest note; a byte with bit 7 set is stored as 0.
    void setNoteRange(uint16_t packed);

    int16_t m_algorithm = 0;  // 0..5 selects the note processor; -1 none
    int16_t m_parameter = 0;
    int16_t m_octave = 0;
    int32_t m_zone = 0;       // 0 below the split note, otherwise above it
    int32_t m_channel = 0;    // 0 any MIDI channel, 1..16
    uint8_t m_lowest_note = 0;
    uint8_t m_highest_note = 0;
};

class CHarmoGlobalSettings : public Serializable {
public:
    int32_t writeChunk(char* buffer, int32_t capacity) override;
    void readChunk(const char* buffer, int32_t size) override;

    bool m_propagate_accidentals = false;
    int16_t m_harmony_spacing = 0;
    int32_t m_split_note = 0;
};

// A harmonisation: four voices, the global settings, a comment and a name.
class CHarmoSettings : public Serializable {
public:
    static constexpr int kVoiceCount = 4;

    int32_t writeChunk(char* buffer, int32_t capacity) override;
    void readChunk(const char* buffer, int32_t size) override;

    // A copy of the name.
    std::string getName() const { return m_harmony_name; }
    void setName(const std::string& name) { m_harmony_name = name; }
    // The comment (UTF-8), read and replaced under the comment lock
    // (utils/CommentLock.h): the editor writes it while a host may save.
    std::string getComments() const;
    void setComments(std::string text);

    CHarmoVoiceSettings m_voice_settings[kVoiceCount];
    CHarmoGlobalSettings m_global_settings;
    std::string m_comments;
    std::string m_harmony_name;
};

} // namespace OMVELA
