#pragma once

// The render-and-tune loop's two fixed interfaces, shared with the saxophone
// class's tuning: the voice-render command's message script and the calibration
// report. The loop itself drives the mouthpiece's voice patch on the real engine
// (float precision, 44.1 and 48 kHz), starting from the linear tuner's positions
// and moving only free entries (open-hole positions, deltas; gamma and the zeta
// scaler where a note does not speak).
//
// voice-render command:
//   saxdata render --mouthpiece classic|jazz --rate 44100|48000 --messages SCRIPT --out FILE.wav
//                  [--seconds S] [--slot 0..3]
// builds one voice patch, plays the script's messages at their times (each one
// pherin_message to the named controller of that slot's patch), renders S seconds
// (default: the last message time + 1 s) and writes a 32-bit float mono WAV
// (tools/fx/WavFile). A script that fails to parse or names a controller the
// patch lacks stops the command before any output file is written. The jazz
// mouthpiece builds the two-part patch (both halves on one handle block).
//
// Message script: one message a line, "TIME NAME VALUE [VALUE...]", TIME in
// seconds (non-negative, never decreasing), NAME the controller's stem without
// the slot suffix ("midi-note-on", "zeta"), then its values; '#' starts a comment.

#include <string>
#include <vector>

namespace saxdata {

struct TimedMessage {
    double time = 0.0;
    std::string controller;
    std::vector<double> values;
};

// Throws ParamError naming the line and the value for a bad script.
std::vector<TimedMessage> parseMessageScript(const std::string& text, const std::string& origin);

// One calibration point of the loop: a note at a velocity, rendered and measured.
struct CalibrationPoint {
    std::string mouthpiece;  // "classic" or "jazz"
    int rate = 44100;
    int note = 0;            // note index 1..41
    int velocity = 0;        // 1..127
    int layer = 0;           // intensity layer the velocity reads most
    bool speaks = false;     // a steady tone within the onset limit
    double cents = 0.0;      // steady pitch against the note (meaningless unless it speaks)
    double levelDb = 0.0;    // steady RMS level, dB full scale
    double onsetMs = 0.0;    // note-on to 90 % of the steady envelope
    std::string adjusted;    // free entries moved for this point ("holes-positions-table[3,18]=0.2391 ...")
    // The pitch, searched from two octaves below the note, lies within a tritone
    // of it: the note sounds in its own register, not on a neighbouring resonance
    // of the tube. Not part of the report.
    bool inRegister = false;
};

// The fixed report: a header line, then one tab-separated line per point with the
// columns mouthpiece, rate, note, midi, velocity, layer, speaks, cents, level_db,
// onset_ms, adjusted (numbers with one or two decimals; "-" for none).
std::string formatCalibrationReport(const std::vector<CalibrationPoint>& points, int firstMidiNote);

// Reads a report back (values at the printed precision). Throws ParamError naming
// the line and the column for a wrong header, a short line or a bad value.
std::vector<CalibrationPoint> parseCalibrationReport(const std::string& text, const std::string& origin);

} // namespace saxdata
