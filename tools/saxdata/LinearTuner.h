#pragma once

// Linear tuning of the open-hole positions: the input impedance of the tube at
// the mouthpiece access, with the voice patch's hole couplings, computed from
// the engine's own one-sample recursions. The note's resonance is the first
// impedance peak near the note in the lower register, and in the upper register
// (where the speaker vent weakens the first peak, an octave down) the strongest
// peak near the note; the tuner solves the open-hole table entries that put it
// on the note, per note and intensity layer.

#include "TubeData.h"
#include "Voicing.h"

#include <complex>
#include <string>
#include <vector>

namespace saxdata {

class Params;

// The patch's constants the impedance depends on.
struct PatchConstants {
    double sampleRate = 44100.0;
    double constLoss = 0.1, freqLoss = 0.6; // mode loss = const + freq * sqrt(frequency)
    int modesInUse = 300;
    double correctorOffset = 0.0425532, correctorScale = 0.957447;
    double holeFrequency = 4600.0, holeLoss = 6000.0, holeAmplitude = 60000.0;
    double decodedSections = 4.0, decodedChannels = 2.0;
    double openHoleWeight = 1.0;
    double zeta = 0.7;
    int firstMidiNote = 44;
    int registerBreak = 18;           // last note of the lower register
    double tuningReference = 440.0;   // Hz of MIDI note 69
};

PatchConstants readPatchConstants(const Params& p);

// The coupling state of one note at one intensity layer, as the note mapping sets it.
struct HoleSetting {
    double breakpoint = 1.0;       // mouthpiece breakpoint (tube-decoded input)
    double openPosition = 0.5;     // open hole, table position plus correction, before the corrector
    double speakerPosition = 0.5, speakerWeight = 0.0;
    double silentPosition = 0.5, silentWeight = 0.0;
};

class ImpedanceModel {
public:
    ImpedanceModel(const TubeData& tube, const PatchConstants& constants);

    // Pressure (the access speed) per injected flow (force) at the mouthpiece access.
    std::complex<double> impedance(const HoleSetting& s, double hz) const;
    // The `which`-th local maximum of |Z| between `floorHz` and `ceilingHz` (which = 0: the
    // strongest there); 0 when there is none.
    double peak(const HoleSetting& s, int which, double floorHz, double ceilingHz) const;

    // Tube-decoded weights of the mouthpiece points for a breakpoint value.
    static std::vector<double> decodedWeights(double c, double sections, double channels, int points);

    // The four accesses' mode weights (mouthpiece, open hole, speaker, silent hole) and the
    // three couplings' weights for one setting.
    struct Couplings {
        std::vector<double> phi[4];
        double weights[3];
    };
    Couplings couplings(const HoleSetting& s) const;
    std::complex<double> impedance(const Couplings& c, double hz) const;
    // The mouthpiece access's one-sample response (the valve's characteristic impedance).
    double mouthpieceSelf(const Couplings& c) const;

private:
    struct Mode {
        double a, b, c, d, bx, bv;
    };
    static Mode coefficients(double hz, double loss, double T);
    std::vector<double> accessShape(double position) const; // per mode, a "normal" access
    std::vector<double> mouthpieceShape(double breakpoint) const;

    const TubeData& tube_;
    PatchConstants k_;
    std::vector<Mode> modes_;
    Mode hole_;
};

struct TunedCell {
    int note = 0, layer = 0;
    bool quoted = false;          // a quoted entry: kept, only predicted
    double shipped = 0.0, shippedCents = 0.0;
    double solved = 0.0, solvedCents = 0.0;
};

struct TuningResult {
    std::vector<TunedCell> cells; // note-major
    std::string table;            // the committed text: predicted cents per note and layer
    std::string anchors;          // the solved free entries as voicing anchors
};

// `quoted` lists (layer, note) entries of the open-hole table that stay as they are.
TuningResult tuneOpenHoles(const TubeData& tube, const VoicingData& voicing, const PatchConstants& constants,
                           const std::vector<std::pair<int, int>>& quoted);

double noteFrequency(const PatchConstants& k, int note);

// The impedance around a note (note indices) at each zeta and open-hole intensity layer, as the
// note mapping sets the couplings: heights over the mouthpiece access's one-sample response.
struct LayerPeaks {
    int note = 0, layer = 0;
    double zeta = 0.0, intensity = 0.0;
    HoleSetting setting;
    double characteristic = 0.0; // the access's one-sample response
    double atNote = 0.0;         // |Z| at the note's frequency over it
    struct Peak {
        double cents, height;
    };
    std::vector<Peak> peaks; // every local maximum from 21 semitones below the note to 9 above
};
std::vector<LayerPeaks> notePeaks(const TubeData& tube, const VoicingData& voicing, const PatchConstants& constants,
                                  const std::vector<int>& notes, const std::vector<double>& zetas);
std::string formatPeaks(const std::vector<LayerPeaks>& rows, const PatchConstants& constants);

} // namespace saxdata
