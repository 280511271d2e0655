#include "FactoryMidiConfigs.h"

#include "Sound/ModeManagers/Live/LiveMidiMapper.h"
#include "utils/MemoryFileIO.h"
#include "utils/Preset.h"
#include "utils/PresetManager.h"

namespace OMVELA::MidiConfig {

namespace {

// Base ids of the per-slot instrument parameters (4 x kind).
constexpr int kAttack = 0;
constexpr int kPressure = 4;
constexpr int kPitch = 8;
constexpr int kTimbre = 12;
constexpr int kVibrato = 20;
constexpr int kVolume = 32;

struct Link {
    int source;
    int parameter;
    int curve;
    bool inverted;
    float amount;
};

struct Setup {
    int kind;
    const char* controller;  // "controller" attribute
    const char* label;       // part of the file name and of the preset name
    std::vector<Link> links;
};

// Saxophone: the blowing pressure is the player's dynamics (the voice gets
// louder and brighter with it), so velocity on a keyboard and the breath on
// a breath or wind controller set it, as for the brass.
const std::vector<Setup>& reedSetups()
{
    using M = LiveMidiMapper;
    static const std::vector<Setup> all = {
        // Keyboard: velocity blows the note and shapes its attack, the wheels
        // bend and add vibrato, aftertouch blows harder.
        {0, "Keyboard", "Keyboard",
         {{M::SOURCE_VELOCITY, kPressure, M::kLinear, false, 1.0f},
          {M::SOURCE_VELOCITY, kAttack, M::kSquareRoot, false, 1.0f},
          {M::SOURCE_PITCH_BEND, kPitch, M::kLinear, false, 1.0f},
          {1, kVibrato, M::kLinear, false, 1.0f},
          {M::SOURCE_AFTERTOUCH, kPressure, M::kLinear, false, 0.5f},
          {7, kVolume, M::kLinear, false, 1.0f}}},
        // Keyboard with breath controller: the breath (controller 2) is the
        // blowing pressure, which sets the level (the reed itself speaks
        // from silence with it, so the level needs no link of its own), and
        // brightens the tone.
        {1, "KeyboardBC", "Breath Controller",
         {{2, kPressure, M::kSquareRoot, false, 1.0f},
          {2, kTimbre, M::kLinear, false, 0.5f},
          {M::SOURCE_VELOCITY, kAttack, M::kSquareRoot, false, 1.0f},
          {M::SOURCE_PITCH_BEND, kPitch, M::kLinear, false, 1.0f},
          {1, kVibrato, M::kLinear, false, 1.0f}}},
        // Wind controller: breath on pressure and timbre, velocity on the
        // attack, bend on pitch, the modulation controller on vibrato.
        {2, "EWI", "Wind Controller",
         {{2, kPressure, M::kSquareRoot, false, 1.0f},
          {2, kTimbre, M::kLinear, false, 0.5f},
          {M::SOURCE_VELOCITY, kAttack, M::kSquareRoot, false, 1.0f},
          {M::SOURCE_PITCH_BEND, kPitch, M::kLinear, false, 1.0f},
          {1, kVibrato, M::kLinear, false, 1.0f}}},
    };
    return all;
}

// Trumpet and trombone: the blowing pressure is the player's dynamics (the
// voice gets louder and brighter with it), so velocity on a keyboard and the
// breath on a breath or wind controller set it; the timbre stays the
// sound's own.
const std::vector<Setup>& brassSetups()
{
    using M = LiveMidiMapper;
    static const std::vector<Setup> all = {
        // Keyboard: velocity blows the note and shapes its attack, the wheels
        // bend and add vibrato, aftertouch blows harder.
        {0, "Keyboard", "Keyboard",
         {{M::SOURCE_VELOCITY, kPressure, M::kLinear, false, 1.0f},
          {M::SOURCE_VELOCITY, kAttack, M::kSquareRoot, false, 1.0f},
          {M::SOURCE_PITCH_BEND, kPitch, M::kLinear, false, 1.0f},
          {1, kVibrato, M::kLinear, false, 1.0f},
          {M::SOURCE_AFTERTOUCH, kPressure, M::kLinear, false, 0.5f},
          {7, kVolume, M::kLinear, false, 1.0f}}},
        // Keyboard with breath controller: the breath (controller 2) is the
        // blowing pressure and the level.
        {1, "KeyboardBC", "Breath Controller",
         {{2, kPressure, M::kLinear, false, 1.0f},
          {2, kVolume, M::kSquareRoot, false, 1.0f},
          {M::SOURCE_VELOCITY, kAttack, M::kSquareRoot, false, 1.0f},
          {M::SOURCE_PITCH_BEND, kPitch, M::kLinear, false, 1.0f},
          {1, kVibrato, M::kLinear, false, 1.0f}}},
        // Wind controller: breath on pressure and level, velocity on the
        // attack, bend on pitch, the modulation controller on vibrato.
        {2, "EWI", "Wind Controller",
         {{2, kPressure, M::kLinear, false, 1.0f},
          {2, kVolume, M::kSquareRoot, false, 1.0f},
          {M::SOURCE_VELOCITY, kAttack, M::kSquareRoot, false, 1.0f},
          {M::SOURCE_PITCH_BEND, kPitch, M::kLinear, false, 1.0f},
          {1, kVibrato, M::kLinear, false, 1.0f}}},
    };
    return all;
}

// The data of a configuration: the mapper under "midi_mapper" and its comment.
class ConfigurationData : public Serializable {
public:
    ConfigurationData(LiveMidiMapper& mapper, std::string comment) : m_mapper(mapper), m_comment(std::move(comment)) {}
    int32_t writeChunk(char* buffer, int32_t capacity) override
    {
        WriteScope scope(*this, buffer, capacity);
        writeObject("midi_mapper", m_mapper);
        writeString("comments", m_comment);
        return scope.finish();
    }
    void readChunk(const char*, int32_t) override {}

private:
    LiveMidiMapper& m_mapper;
    std::string m_comment;
};

std::vector<char> mapperChunk(const std::string& name, const std::vector<Link>& links)
{
    LiveMidiMapper mapper;
    mapper.setName(name);
    for (const Link& l : links) {
        mapper.setParameter(504, 0.0f);
        mapper.setParameter(507, static_cast<float>(l.source));
        mapper.setParameter(508, static_cast<float>(l.parameter));
        mapper.setParameter(509, static_cast<float>(l.curve + (l.inverted ? 5 : 0)));
        mapper.setParameter(510, l.amount);
    }
    return ConfigurationData(mapper, "Factory configuration").toBytes();
}

std::string idText(std::string text)
{
    for (char& c : text)
        c = (c == ' ') ? '_' : static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return text;
}

} // namespace

std::vector<FactoryFile> buildFactoryMidiConfigs()
{
    static const char* const instruments[] = {"Trumpet", "Saxo", "Trombone"};
    const PresetKindInfo kind = PresetKindInfo::forKind(PresetLibraryKind::kLiveMidiConfigs);
    std::vector<FactoryFile> files;
    for (const char* instrument : instruments) {
        const bool reed = std::string(instrument) == "Saxo";
        for (const Setup& setup : reed ? reedSetups() : brassSetups()) {
            const std::string name = std::string(instrument) + " " + setup.label;
            const std::string fileName = name + kind.getExtension();
            Preset preset(kind.getFolder() + "/Factory", fileName, kind.getKindCode(), false);
            preset.setProperty("presetuid", "factory_lmc_" + idText(name));
            preset.setProperty("name", name);
            preset.setProperty("instrument", instrument);
            preset.setProperty("controller", setup.controller);
            preset.setProperty("BC", "No");
            preset.setProperty("AT", "No");
            const std::vector<char> chunk = mapperChunk(name, setup.links);
            preset.setChunk(chunk.data(), static_cast<int32_t>(chunk.size()), PresetTags::kData);
            CMemoryFileIO out;
            out.startWriting();
            if (preset.writeToFile(out) != PresetResult::kOk)
                continue;
            files.push_back({fileName, out.getBytes()});
        }
    }
    return files;
}

} // namespace OMVELA::MidiConfig
