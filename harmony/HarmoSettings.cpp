/*
 * Saves and restores a harmonisation as named chunk fields. The outer object writes its name, then
 * nests the global settings and a list of voices, each of which writes its own fields, and adds
 * the comment text last. Reading goes through the same names, with a default for each plain field
 * that is absent. The comment text is reached under the comment lock, while the other members are
 * read and written without one.
 */
#include "harmony/HarmoSettings.h"

#include <algorithm>

#include "utils/CommentLock.h"

namespace OMVELA {

namespace {
// Keeps the low 16 bits and reads them as signed, so out-of-range values wrap instead of
// saturating: 65535 becomes -1 and 70000 becomes 4464.
int16_t low16(int32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(v) & 0xFFFFu)); }
} // namespace

int32_t CHarmoVoiceSettings::writeChunk(char* buffer, int32_t capacity)
{
    WriteScope scope(*this, buffer, capacity);
    writeInt("algorithm", m_algorithm);
    writeInt("parameter", m_parameter);
    writeInt("octave", m_octave);
    writeInt("zone", m_zone);
    writeInt("channel", m_channel);
    return scope.finish();
}

void CHarmoVoiceSettings::readChunk(const char* buffer, int32_t size)
{
    ReadScope scope(*this, buffer, size);
    // An absent field gives -1 here, not the 0 a new voice starts with.
    m_algorithm = low16(readInt("algorithm", -1));
    m_parameter = low16(readInt("parameter", -1));
    m_octave = low16(readInt("octave", -1));
    m_zone = std::clamp(readInt("zone", 1), 0, 2); // 0 low, 1 high, 2 high and shifted further up
    m_channel = readInt("channel", 0);
}

void CHarmoVoiceSettings::setLowestNote(int note)
{
    m_lowest_note = static_cast<uint8_t>(std::clamp(note, 0, 127));
}

// For example 0x6024 gives lowest 0x24 (36) and highest 0x60 (96), while 0x80 in either byte gives
// 0.
void CHarmoVoiceSettings::setNoteRange(uint16_t packed)
{
    const unsigned lo = packed & 0xFFu;
    const unsigned hi = (packed >> 8) & 0xFFu;
    m_lowest_note = static_cast<uint8_t>((lo & 0x80u) ? 0u : lo);
    m_highest_note = static_cast<uint8_t>((hi & 0x80u) ? 0u : hi);
}

int32_t CHarmoGlobalSettings::writeChunk(char* buffer, int32_t capacity)
{
    WriteScope scope(*this, buffer, capacity);
    writeInt("propagate_accidentals", m_propagate_accidentals ? 1 : 0);
    writeInt("harmony_spacing", m_harmony_spacing);
    writeInt("split_note", m_split_note);
    return scope.finish();
}

void CHarmoGlobalSettings::readChunk(const char* buffer, int32_t size)
{
    ReadScope scope(*this, buffer, size);
    m_propagate_accidentals = readInt("propagate_accidentals", 0) != 0;
    m_harmony_spacing = low16(readInt("harmony_spacing", 0));
    m_split_note = readInt("split_note", 44);
}

int32_t CHarmoSettings::writeChunk(char* buffer, int32_t capacity)
{
    WriteScope scope(*this, buffer, capacity);
    writeString("m_harmony_name", m_harmony_name);
    writeObject("global_settings", m_global_settings);
    beginList("voice_settings");
    for (auto& voice : m_voice_settings)
        writeObjectElement(voice);
    endList();
    {
        const CommentGuard guard(commentLock());
        writeString("comments", m_comments);
    }
    return scope.finish();
}

void CHarmoSettings::readChunk(const char* buffer, int32_t size)
{
    ReadScope scope(*this, buffer, size);
    std::string name = readString("m_harmony_name", std::string());
    // Read into copies first so a damaged chunk changes nothing.
    CHarmoGlobalSettings global = m_global_settings;
    readObject("global_settings", global);
    CHarmoVoiceSettings voices[kVoiceCount];
    for (int i = 0; i < kVoiceCount; ++i)
        voices[i] = m_voice_settings[i];
    // Without this list the copies still hold the current voices, so the assignment below leaves
    // them unchanged. Elements past the fourth are not read.
    if (openList("voice_settings")) {
        // Fewer than four voices cannot be matched to slots: refuse the chunk.
        if (countElements() < kVoiceCount)
            throwChunkException("Read: harmonisation holds fewer than four voices");
        for (auto& voice : voices)
            readObjectElement(voice);
        closeList();
    }
    std::string comments = readString("comments", std::string());

    m_harmony_name = std::move(name);
    m_global_settings = global;
    for (int i = 0; i < kVoiceCount; ++i)
        m_voice_settings[i] = voices[i];
    setComments(std::move(comments));
}

std::string CHarmoSettings::getComments() const
{
    // The returned copy is built before the guard is released, so a concurrent setComments cannot
    // change the text halfway.
    const CommentGuard guard(commentLock());
    return m_comments;
}

void CHarmoSettings::setComments(std::string text)
{
    const CommentGuard guard(commentLock());
    m_comments = std::move(text);
}

} // namespace OMVELA
