#pragma once
// The saxophone's scale as a player meets it, and the per-note voicing
// (level trim, vibrato depth factor) that evens it out: notes played through
// the processor with a factory kit, as a host plays them (44.1 kHz, 64-sample
// blocks), and the choice of each note's voicing from what they measure.
// Used by sax-scale (sax_scale.cpp) and its tests.

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <juce_audio_basics/juce_audio_basics.h>

#include "Sound/SoundBoxes/Instruments/SaxophoneNoteVoicing.h"

namespace OMVELA {
class OmvelaAudioFilter;
}

namespace OMVELA::SaxophoneScale {

constexpr int kLowest = kSaxophoneVoicingLowest;
constexpr int kHighest = kSaxophoneVoicingLowest + kSaxophoneVoicingNotes - 1;
constexpr double kRate = 44100.0;
constexpr int kBlock = 64;

// What the choice aims at and how far it may go.
struct Goals {
    double levelDb = -22.0;      // RMS of every note at velocity 100 (the brass voices' level)
    double trimCapDb = 12.0;     // no trim beyond +-this
    double swingCents = 50.0;    // full-wheel vibrato, peak to peak
    double swingLow = 40.0;      // and the swings a player takes for it
    double swingHigh = 60.0;
    double leavesPitchCents = 200.0; // a swing beyond this: the note left its pitch
    double depthLow = 0.25;      // vibrato factors kept within these
    double depthHigh = 4.0;
    double registerCents = 150.0; // a note within this of its pitch speaks in its register
    double silentDb = -80.0;     // a note under this level does not speak
    int passes = 4;              // rounds of measuring; each but the last corrects
};

// One note held at velocity 100 from 0.01 s, measured from 0.5 to 1.5 s
// (level, pitch) and, with the modulation wheel full up, from 0.5 to 2.0 s
// (peak-to-peak pitch swing in 40 ms windows).
struct Take {
    double levelDb = -600.0;
    double peakDb = -600.0;  // of either channel, over the whole take
    double hz = 0.0;         // 0: no pitch found
    double cents = 0.0;      // against equal temperament (A4 = 440 Hz)
    double swingCents = -1.0; // < 0: not measured
    bool speaks = false;
    bool inRegister = false;
};

struct Event {
    double at; // seconds
    juce::MidiMessage message;
};

// A processor with a factory kit loaded by name (from the data folder in
// use), or a factory saxophone sound alone in slot 0, played as a host plays
// it. A fresh processor for every take, so no tail or state of an earlier
// note is heard.
class Player {
public:
    enum class Source { Kit, Sound };
    explicit Player(std::string name = "Solo Saxophone", Source source = Source::Kit);
    ~Player();
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    // Renders `seconds`, each event in the block that holds it; returns
    // (left + right) / 2 from the events' time on (the kit's output stage
    // undone: its phase dispersion cancelled, the limiter's look-ahead cut
    // off the start) and the peak of either channel (empty
    // when no processor or no kit of that name could be made).
    std::vector<float> play(double seconds, const std::vector<Event>& events, float* peak = nullptr);

    // Called after every block of play() with the processor and the block's
    // index (to read the engine's values as the note goes on); none: empty.
    std::function<void(OmvelaAudioFilter&, int block)> afterBlock;

    // The note held at `velocity`; with `vibrato` also the full-wheel swing.
    Take held(int midi, int velocity = 100, bool vibrato = false);
    // The full-wheel swing alone (around `hz`, the note's pitch unbent; 0:
    // its equal-tempered pitch).
    double swing(int midi, double hz = 0.0);

private:
    std::unique_ptr<OmvelaAudioFilter> make();
    std::string m_name;
    Source m_source;
public:
    // The factory MIDI set-up the takes play with: 0 keyboard, 1 breath controller.
    int controllerKind = 0;
    // The host's rate (Hz); the blocks stay kBlock samples long.
    double rate = kRate;
    // Parameters (id, value) set after the kit or sound is loaded, in turn
    // (a setting the MIDI set-up links to a controller, such as the
    // pressure to the velocity, is set again by it as the note plays).
    std::vector<std::pair<int, float>> settings;
};

// Reads a take: level, peak, pitch (searched from two octaves below to an
// octave and a half above, so a note in another register shows as such).
Take measureHeld(const std::vector<float>& x, int midi, float peak, const Goals& goals = {});
// Peak-to-peak pitch swing (cents) of x over [from, to) seconds, tracked in
// 40 ms windows 10 ms apart around `hz`.
double pitchSwing(const std::vector<float>& x, double from, double to, double hz);

// The choice, note by note.
struct NoteChoice {
    int midi = 0;
    SaxophoneNoteVoicing voicing;
    Take heard;           // as last measured with this voicing
    bool trimmed = false; // spoke in its register: its trim was chosen
    bool trimCapped = false;
    bool depthChosen = false;
    bool depthCapped = false;
    // The largest factor measured short of the swing aimed at and the
    // smallest measured beyond it (0: none yet): the swing need not grow in
    // proportion (a note can leave its pitch when pushed hard), so later
    // factors stay between them.
    float depthShort = 0.0f, depthBeyond = 0.0f;
    // Every factor tried and the swing it gave, in turn.
    std::vector<std::pair<float, double>> tried;
    bool leftPitch = false; // some factor tried took the note off its pitch
};

// The next trim of a note from its trim and its level measured with it.
float nextTrim(float trimDb, const Take& t, const Goals& g, bool* capped = nullptr);
// The next vibrato factor of a note from its factor and its swing measured
// with it: the swing taken as proportional to the factor, kept between the
// factors of `c` that fell short and went beyond (which it updates).
float nextDepth(float depth, const Take& t, const Goals& g, NoteChoice& c);

// Measures one note with the voicing `table` in use (the tool installs it
// with overrideSaxophoneNoteVoicing); `vibrato` asks for the swing too.
using MeasureNote = std::function<Take(int midi, bool vibrato)>;

// Chooses the voicing of notes [lowest, highest] in `table` (which holds
// kSaxophoneVoicingNotes entries, the starting voicing; every note not
// chosen is set neutral): `goals.passes` rounds of measuring every note and
// correcting its trim and factor; notes that do not speak in their register
// keep the neutral voicing. A note's vibrato need not answer its factor
// smoothly (one on the edge of its register leaves its pitch when pushed),
// so each note ends on the factor tried whose swing came nearest the aim,
// measured again when it was not the last tried. Returns the notes as last
// measured.
std::vector<NoteChoice> choose(const MeasureNote& measure, SaxophoneNoteVoicing* table, int lowest, int highest,
                               const Goals& goals = {});

// The compiled-in table's source text, and the report: one line per note,
// then the scale's figures.
std::string tableSource(const SaxophoneNoteVoicing* table);
std::string report(const std::vector<NoteChoice>& notes, const Goals& goals);

// The scale's figures over the notes that were trimmed: level range, the
// largest step between adjacent notes, the swing's range.
struct Figures {
    int trimmed = 0, outOfRegister = 0;
    double lowDb = 0.0, highDb = 0.0, worstStepDb = 0.0;
    int worstStepAt = 0; // the upper note of the largest step
    double lowSwing = 0.0, highSwing = 0.0;
    double loudestPeakDb = -600.0;
};
Figures figures(const std::vector<NoteChoice>& notes);

} // namespace OMVELA::SaxophoneScale
