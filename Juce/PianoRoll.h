#pragma once
// The note grid bound to one riff: the notes of the riff's four tracks are
// read with each track's colour, mute flag and playable range, all tracks
// that have a slot are written back after every finished edit (velocity 120,
// pitches within 0..127), and the riff's selected track follows the grid's.
// A refused load unbinds the grid: nothing is written until the next load.
#include <functional>

#include "Juce/APianoRoll.h"

namespace OMVELA {

class Riff;

class PianoRoll : public APianoRoll {
public:
    static constexpr int kWrittenVelocity = 120;

    PianoRoll();

    // Loads the riff's tracks; false (and unbound) for a riff without a loop.
    bool setRiff(Riff* riff);
    Riff* riff() const { return m_riff; }
    // True when the grid is bound to the riff and holds its notes as they
    // are (a refresh then keeps the grid and its undo history).
    bool holds(Riff* riff);
    // Writes the four tracks' notes back to the riff (nothing while unbound).
    void commitNotes();
    // Asked before every write: false when the bound riff is no longer the
    // one on display (it may have been closed), which unbinds the grid.
    std::function<bool(const Riff*)> riffStillShown;
    // How many write-backs reached the riff (for the page's and tests' checks).
    int commits() const { return m_commits; }

    void mouseUp(const juce::MouseEvent&) override;
    bool keyPressed(const juce::KeyPress&) override;
    using APianoRoll::keyPressed;
    void applyQuantize() override;
    void undo() override;
    void redo() override;
    NoteList::iterator findNoteAt(float x, float y) override;

private:
    // The bound riff when it may still be written, else null (and unbound).
    Riff* liveRiff();
    Riff* m_riff = nullptr;
    int m_commits = 0;
};

} // namespace OMVELA
