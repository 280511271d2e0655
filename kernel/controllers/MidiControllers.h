// Controllers that follow MIDI: the MIDI controller, moved by the events a
// context's MIDI manager hands it, and the MIDI-file controller, which
// plays the first track of a Standard MIDI File at the context's rate.
//
// Selectors, one per output component (raw MIDI numbers, not scaled):
//   n >= 0  value of controller number n        (file controller only)
//   -1      pitch bend, its high 7 bits          (file controller only)
//   -2      channel pressure                     (file controller only)
//   -3      note number of the last note on or off
//   -4      velocity of the last note on or off
//   -5      count of note-on events
//   -6      count of note-off events
//   other   stays 0
#pragma once

#include "controllers/Controller.h"
#include "services/Midi.h"

#include <string>
#include <vector>

namespace Pherin {

class PHERIN_API MIDIController : public Controller {
public:
    // Starts frozen; registered with its context's MIDI manager under
    // channel | 0x100 (counts note offs or follows notes) | 0x200 (counts
    // note ons or follows notes).
    MIDIController(unsigned dim, int channel, std::vector<int>& numbers);
    // Leaves every MIDI manager of its model, with its pending events.
    ~MIDIController() override;

    const char* getClassName() const override { return "MIDIController"; }
    int samplesToNextBreak() const override { return -1; }
    void tick() override;
    void handleEvent(const MIDIEvent* event);

    static unsigned long keyFor(int channel, const std::vector<int>& numbers);
    unsigned long getKey() const { return key_; }

private:
    int channel_;
    std::vector<int> numbers_;
    Vector* pending_ = nullptr;
    bool changed_ = false;
    unsigned long key_ = 0;
};

// The folder that "%name" MIDI files are taken in (empty at start).
class PHERIN_API MIDIFileManager {
public:
    std::string getDirectory() const;
    // A null or empty text: -1 "invalid value for midi file directory".
    int setDirectory(const char* directory);
};
PHERIN_API extern MIDIFileManager MIDIFileMgr;

// The events of a file: the header event, then those of the first track.
// 1 when the file was read (possibly cut short, reported); -1 when it cannot
// be opened or its timing cannot be played (-1 "invalid MIDI timing": a
// division of 0, SMPTE timing with 0 frames or ticks, or a tempo change in
// an SMPTE-timed file), with no events.
PHERIN_API int readMidiFile(Context* ctx, const char* fileName, std::vector<MIDIEvent>& events);
// The same from bytes in memory (name only for the reports).
PHERIN_API int parseMidiBytes(Context* ctx, const unsigned char* data, std::size_t size, std::vector<MIDIEvent>& events);

class PHERIN_API MIDIFileController : public Controller {
public:
    MIDIFileController(int dim, const char* fileName, int channel, const int* numbers);
    ~MIDIFileController() override;

    const char* getClassName() const override { return "MIDIFileController"; }
    bool isValid() const override { return !events_.empty(); }
    int samplesToNextBreak() const override { return samplesToNext_ - samplesSince_; }
    void tick() override;

    int midiFileParse(const char* fileName);
    int deltaToSamples(int delta, double secondsPerTick) const;

    const std::vector<MIDIEvent>& events() const { return events_; }
    double getSecondsPerTick() const { return secondsPerTick_; }
    int getTicksPerQuarter() const { return ticksPerQuarter_; }
    std::size_t getCurrentIndex() const { return current_; }

    static constexpr int kAfterEnd = 999999999;

private:
    std::vector<MIDIEvent> events_;
    std::size_t current_ = 0;
    int ticksPerQuarter_ = 0;
    double secondsPerTick_ = 0.0;
    int samplesToNext_ = 0;
    int samplesSince_ = 0;
    int channel_;
    std::vector<int> numbers_;
};

} // namespace Pherin
