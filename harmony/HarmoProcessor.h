#pragma once
#include <atomic>
#include <cstdint>

#include "harmony/Chord.h"
#include "harmony/HarmoSettings.h"
#include "harmony/NoteHandler.h"
#include "harmony/ScaleKey.h"

namespace OMVELA {

// A chord and its key in one atomic word: a reader on another thread never
// sees half of a context.
class AtomicHarmonicContext {
public:
    AtomicHarmonicContext() { store(Chord{}, ScaleKey{}); }
    void store(const Chord& chord, const ScaleKey& key);
    Chord chord() const;
    ScaleKey key() const;

private:
    std::atomic<uint64_t> m_word{0};
};

// Turns a played note into the note one kit slot plays, by the voice's
// algorithm, and hands it to the next handler (the slot's instrument):
//   0 melody, 1 chromatic transposition, 2 transposition in the scale,
//   3 chord note below the melody, 4 one of the held notes, 5 chord bass.
// The voice's parameter, octave and zone and the global split and
// propagate-accidentals option are read at every note.
//
// Every note a processor sounds is released by the note-off of the input
// that caused it, whatever changed in between (chord, key, parameter,
// octave): the processor remembers what each input note sounds.
//
// Audio thread only, except inverseMap (message thread, reads settings and
// the per-chord state of the last routed note). Nothing here allocates.
class CHarmoProcessor {
public:
    static constexpr int kNone = -1000000; // no output remembered

    CHarmoProcessor(CHarmoVoiceSettings& voice, CHarmoGlobalSettings& global, int algorithm);
    virtual ~CHarmoProcessor() = default;
    CHarmoProcessor(const CHarmoProcessor&) = delete;
    CHarmoProcessor& operator=(const CHarmoProcessor&) = delete;

    void setNextHandler(CNoteHandler* next) { m_next = next; }
    CNoteHandler* getNextHandler() const { return m_next; }
    // The algorithm this processor plays (0..5).
    int getAlgorithm() const { return m_algorithm; }

    // Releases what sounds and forgets every note.
    virtual void reset();
    // The chord and key for the notes that follow.
    virtual void setHarmonicContext(const Chord& chord, const ScaleKey& key);
    // One input note; velocity 0 releases it.
    virtual void processNote(int note, int velocity);
    // The input note that yields `note`, or -1.
    virtual int inverseMap(int note) const;
    // Forgets every note without sending anything (the instrument was silenced).
    virtual void forget();

    // The context of the last routed note (any thread).
    Chord chord() const;
    ScaleKey key() const;

protected:
    int octaveShift() const { return 12 * m_voice.m_octave; }
    // The zone test: zone 0 takes notes up to the split, zone 1 from the split up, others none.
    bool passesZone(int note) const;
    void send(int note, int velocity);
    // Sounds `out` for input `note`, releasing first what that input sounded
    // when it was another note.
    void soundFor(int note, int out, int velocity);
    // Releases what input `note` sounded (unless another input still sounds it).
    void releaseFor(int note);
    void releaseAllInputs();

    CHarmoVoiceSettings& m_voice;
    CHarmoGlobalSettings& m_global;
    CNoteHandler* m_next = nullptr;
    int m_algorithm;
    AtomicHarmonicContext m_context;
    int m_sounding[128]; // output sounded by each input note, kNone when none
};

// Algorithm 0: the melody itself.
class CMelodyProcessor : public CHarmoProcessor {
public:
    CMelodyProcessor(CHarmoVoiceSettings& voice, CHarmoGlobalSettings& global) : CHarmoProcessor(voice, global, 0) {}
};

// Algorithm 1: the melody moved by `parameter` semitones.
class CChromaTransposeProcessor : public CHarmoProcessor {
public:
    CChromaTransposeProcessor(CHarmoVoiceSettings& voice, CHarmoGlobalSettings& global) : CHarmoProcessor(voice, global, 1) {}
    void processNote(int note, int velocity) override;
    int inverseMap(int note) const override;
};

// Algorithm 2: the melody moved by `parameter` degrees of the chord's scale.
class CScaleTransposeProcessor : public CHarmoProcessor {
public:
    CScaleTransposeProcessor(CHarmoVoiceSettings& voice, CHarmoGlobalSettings& global) : CHarmoProcessor(voice, global, 2) {}
    void processNote(int note, int velocity) override;
    int inverseMap(int note) const override;
    // `note` moved by `degrees` in the parent key of the current key, without the voice octave.
    int transpose(int note, int degrees) const;
};

// Algorithm 3: the (parameter + 1)-th chord tone below the melody.
class CChordNoteProcessor : public CHarmoProcessor {
public:
    CChordNoteProcessor(CHarmoVoiceSettings& voice, CHarmoGlobalSettings& global) : CHarmoProcessor(voice, global, 3) {}
    void processNote(int note, int velocity) override;
    int inverseMap(int note) const override;
    // The chord tone for melody `note`, without the voice octave; kNone without a chord.
    int chordNoteBelow(int note) const;
    // The chord's tones as pitch classes above its root (bit i: root + i),
    // substituted tones dropped: the ninth replaces the root, the eleventh
    // the third, the thirteenth the fifth.
    static unsigned toneSetOf(const Chord& chord);
};

// Algorithm 4: the (parameter + 1)-th highest of the held notes.
class CInputNoteProcessor : public CHarmoProcessor {
public:
    static constexpr int kMaxHeld = 8;
    CInputNoteProcessor(CHarmoVoiceSettings& voice, CHarmoGlobalSettings& global) : CHarmoProcessor(voice, global, 4) {}
    void reset() override;
    void processNote(int note, int velocity) override;
    void forget() override;

private:
    int m_held[kMaxHeld] = {}; // highest first
    int m_heldCount = 0;
    int m_soundingInput = -1;  // -1: none
    int m_soundingOutput = kNone;
};

// Algorithm 5: the chord's lowest note in C2..B2, renewed at every routed note event.
class CRootProcessor : public CHarmoProcessor {
public:
    CRootProcessor(CHarmoVoiceSettings& voice, CHarmoGlobalSettings& global) : CHarmoProcessor(voice, global, 5) {}
    void reset() override;
    void setHarmonicContext(const Chord& chord, const ScaleKey& key) override;
    void processNote(int, int) override {}
    int inverseMap(int note) const override { return note; }
    void forget() override { m_bass = kNone; }

private:
    int m_bass = kNone; // output sounding
};

// A new processor for the voice's algorithm, owned by the caller, with no
// next handler and C major / C Ionian. An algorithm outside 0..5 (a missing
// field reads as -1) plays the melody; the stored value is left as it is.
CHarmoProcessor* createHarmoProcessor(CHarmoVoiceSettings& voice, CHarmoGlobalSettings& global);

} // namespace OMVELA
