#pragma once
// Scale keys: a tonic pitch class and one of fifteen modes of the major,
// melodic-minor and harmonic-minor scales, with conversions between notes
// and scale degrees.

#include <cstdint>
#include <string>

namespace OMVELA {

inline constexpr int MODE_COUNT = 15;
extern const char* const MODE_NAMES[MODE_COUNT];

// Seven semitone offsets above the tonic of each family's parent scale.
inline constexpr int SCALE_ROW_MAJOR[7] = {0, 2, 4, 5, 7, 9, 11};
inline constexpr int SCALE_ROW_MELODIC_MINOR[7] = {0, 2, 3, 5, 7, 9, 11};
inline constexpr int SCALE_ROW_HARMONIC_MINOR[7] = {0, 2, 3, 5, 7, 8, 11};

// Where a note lies in a parent scale: octave, degree 0..6 and offset (0 on a
// scale tone, negative below the next degree up).
struct ScaleDegree {
    int octave = 0;
    int degree = 0;
    int offset = 0;
    constexpr bool operator==(const ScaleDegree&) const = default;
};

struct ScaleKey {
    int8_t root = 0; // pitch class of the tonic
    int8_t mode = 0; // 0..14: 0..6 major modes, 7..13 melodic-minor modes, 14 harmonic minor

    constexpr bool operator==(const ScaleKey&) const = default;

    // The row of a parent mode (0, 7 or 14); null for any other mode.
    static constexpr const int* parentRow(int mode)
    {
        return mode == 0 ? SCALE_ROW_MAJOR : mode == 7 ? SCALE_ROW_MELODIC_MINOR : mode == 14 ? SCALE_ROW_HARMONIC_MINOR : nullptr;
    }

    // The parent scale of the key's family that has the same notes.
    static constexpr ScaleKey toParentScale(ScaleKey key)
    {
        if (key.mode >= 0 && key.mode <= 6)
            return {static_cast<int8_t>((key.root - SCALE_ROW_MAJOR[key.mode] + 120) % 12), 0};
        if (key.mode >= 7 && key.mode <= 13)
            return {static_cast<int8_t>((key.root - SCALE_ROW_MELODIC_MINOR[key.mode - 7] + 120) % 12), 7};
        return key;
    }

    // A note's place in a parent key; a key of another mode gives degree 0, offset 0.
    static constexpr ScaleDegree noteToDegree(int note, ScaleKey parent)
    {
        ScaleDegree d;
        const int rel = note - parent.root;
        d.octave = rel / 12;
        const int pc = rel - 12 * d.octave;
        const int* row = parentRow(parent.mode);
        if (row == nullptr)
            return d;
        while (d.degree < 6 && row[d.degree] < pc)
            ++d.degree;
        d.offset = pc - row[d.degree];
        return d;
    }

    // The note of (octave, degree 0..6, offset) in a parent key; 0 for a key
    // of another mode or a degree outside 0..6.
    static constexpr int degreeToNote(ScaleKey parent, int octave, int degree, int offset)
    {
        const int* row = parentRow(parent.mode);
        if (row == nullptr || degree < 0 || degree > 6)
            return 0;
        return parent.root + row[degree] + offset + 12 * octave;
    }

    // "<root> <mode name>", e.g. "G Lydian Dominant"; "?" for a value outside the model.
    static std::string getName(ScaleKey key);
};

} // namespace OMVELA
