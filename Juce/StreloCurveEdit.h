#pragma once
// The curve pane of the piano-roll page: one of the performance curves
// (0..8) of a riff track, drawn with the curve tools over the riff's loop
// and written back into the track at every committed stroke, undo and redo.
// A note-attached curve (the page uses it for the attack) takes its points
// only at note starts and is drawn as bars. Every load starts the undo
// history again from the curve loaded, so undo never reaches another curve.
#include <functional>

#include "Juce/ACurvePane.h"

namespace OMVELA {

class Riff;
class Track;
class Curve;

class StreloCurveEdit : public ACurvePane {
public:
    static constexpr float kQuantum = 0.01f;
    static constexpr int kSimplification = 128;

    StreloCurveEdit();

    // Shows curve `parameter` (0..36) of a track of the riff; a riff of
    // none, a track outside 0..3 or a parameter outside 0..36 is reported
    // and leaves the pane showing nothing.
    void setCurve(Riff* riff, int track, int parameter, bool noteAttached);
    // Replaces the pane's points by the curve's.
    void loadCurve();
    // Forgets the riff (it is going away or another is shown).
    void unbind();

    Riff* riff() const { return m_riff; }
    int track() const { return m_track; }
    int parameter() const { return m_parameter; }
    bool noteAttached() const { return m_note_attached; }
    Curve* curve() const { return m_curve; }
    int commits() const { return m_commits; }

    // Asked before every read and write of the riff: false when it is no
    // longer the one on display (it may have been closed), which unbinds.
    std::function<bool(const Riff*)> riffStillShown;

    void setPoint(float x, float y) override;
    void resized() override;

protected:
    void commitCurve() override;
    void paintCurve(juce::Graphics&) override;
    void paintContent(juce::Graphics&, float, float, float, float, int, int) override;
    void popupItemChosen(int) override {}

private:
    void dropRedundantPoints();
    bool live();

    Riff* m_riff = nullptr;
    int m_track = -1;
    int m_parameter = 0;
    Curve* m_curve = nullptr;
    bool m_note_attached = false;
    int m_commits = 0;
};

} // namespace OMVELA
