#pragma once
// The transposition of riff notes from one key to another: keys 0..11
// (C = 0), modes 0 none, 1 minor, 2 major; a key code is key x 3 + mode.

namespace OMVELA {

struct Kepler {
    int fromKey = 0;
    int fromMode = 0;
    int toKey = 0;
    int toMode = 0;
    bool enabled = false;

    void setFrom(int code) { fromKey = code / 3, fromMode = code % 3; }
    void setTo(int code) { toKey = code / 3, toMode = code % 3; }
};

// Highest key code (B major).
constexpr int kMaxKeyCode = 35;

// The note a riff note plays under a transposition: the third of the
// from-key follows a change between minor and major, then everything moves
// by the difference of the keys (-11..+11, no octave folding). The result
// may lie outside 0..127; callers decide what to do with it.
int transposeNote(const Kepler& k, int note);

} // namespace OMVELA
