#pragma once
#include <cstdint>

#include "harmony/HarmoSettings.h"
#include "harmony/NoteHandler.h"

namespace OMVELA {

// A recognised chord: root pitch class, bass interval above the root and
// the chord's interval mask.
struct Chord {
    static constexpr uint8_t kNoRoot = 0xFF;
    uint8_t root = kNoRoot;
    uint8_t bass = 0;
    uint16_t mask = 0;
    bool isNoChord() const { return root == kNoRoot; }
};

// A scale: root pitch class and mode.
struct ScaleKey {
    uint8_t root = 0;
    uint8_t mode = 0;
};

// Turns a played note into the note(s) one kit slot plays and hands them to
// the next handler. This processor passes the melody through, moved by the
// voice's octave; the chord-following algorithms build on it.
class CHarmoProcessor {
public:
    CHarmoProcessor(CHarmoVoiceSettings& voice, CHarmoGlobalSettings& global, int algorithm);
    virtual ~CHarmoProcessor() = default;
    CHarmoProcessor(const CHarmoProcessor&) = delete;
    CHarmoProcessor& operator=(const CHarmoProcessor&) = delete;

    void setNextHandler(CNoteHandler* next) { m_next = next; }
    CNoteHandler* getNextHandler() const { return m_next; }
    int getAlgorithm() const { return m_algorithm; }

    virtual void setHarmonicContext(const Chord& chord, const ScaleKey& key, int flags);
    // Velocity 0 releases.
    virtual void processNote(int note, int velocity);
    // The played key that gives `outputNote`, or -1 when that key lies outside the voice's zone.
    virtual int inverseMap(int outputNote) const;

    Chord m_chord;
    ScaleKey m_scale;

protected:
    CHarmoVoiceSettings& m_voice;
    CHarmoGlobalSettings& m_global;
    CNoteHandler* m_next = nullptr;
    int m_algorithm;
};

// A new processor for the voice's algorithm (0..5), owned by the caller;
// null for any other algorithm.
CHarmoProcessor* createHarmoProcessor(CHarmoVoiceSettings& voice, CHarmoGlobalSettings& global);

} // namespace OMVELA
