#pragma once
// The editor surface of one breakpoint curve: a step curve (each point holds
// its value until the next) drawn with seven tools, "Free Drawing",
// "Eraser", "Line", "Parable", "Noise", "Sine" and "Square", with undo and
// redo. Points lie on a grid of x steps (the quantum) and within the pane's
// y range. A subclass loads its data with loadPoints and writes the edited
// points back in commitCurve, which the pane calls after every stroke that
// changed the curve and after undo and redo. The hosting page selects the
// tool and hears of undo and redo through an ACurveToolListener.
#include <functional>
#include <map>
#include <vector>

#include "Juce/ScrollablePane.h"

namespace OMVELA {

// What the page that hosts a curve pane hears of it.
class ACurveToolListener {
public:
    virtual ~ACurveToolListener() = default;
    // Shows tool 0..6 as selected (the pane never calls it).
    virtual void curveToolChanged(int toolId) = 0;
    virtual void undoAvailabilityChanged(bool available) = 0;
    virtual void redoAvailabilityChanged(bool available) = 0;
};

class ACurvePane : public ScrollablePane {
public:
    using Points = std::map<float, float>;
    // Tool ids, in the order of the hosts' tool buttons; kMEnd is no tool.
    enum Tool { kFreeDrawing, kEraser, kLine, kParable, kNoise, kSine, kSquare, kMEnd };
    // Drawing modes the tools put the pane in (the parable has two).
    enum Mode {
        kModeFree = 0,
        kModeLine = 1,
        kModeParable = 2,
        kModeBend = 3,
        kModeSine = 4,
        kModeNoise = 5,
        kModeSquare = 6,
        kModeErase = 7,
        kModeNone = 8,
    };
    static constexpr int kGranularity = 372;
    // Undo keeps this many states; older ones are dropped.
    static constexpr int kHistoryLimit = 500;
    // A 15-bit random source (0..32767) for the noise tool.
    using NoiseSource = std::function<int()>;

    ACurvePane();
    ~ACurvePane() override;

    // Tools 0..6, or kMEnd; another id is reported and changes nothing.
    virtual void setTool(int toolId);
    // Ends a parable's bending (back to drawing parables).
    virtual void endToolStroke();
    void setToolListener(ACurveToolListener* listener);
    void setNoiseSource(NoiseSource source) { m_noise = std::move(source); }

    // Replaces the curve and starts the undo history again from it.
    void loadPoints(const Points& points);
    const Points& points() const { return m_edited; }
    const Points& snapshot() const { return m_snapshot; }

    // The value of a map at x: the point at x on the grid, else the last one
    // before it, else the first; 0 for an empty map.
    float getValueAt(const Points& map, float x) const;
    float getCurveValueAt(float x) const { return getValueAt(m_edited, x); }
    float getSnapshotValueAt(float x) const { return getValueAt(m_snapshot, x); }
    // Puts a point on the grid (x rounded to the nearest step) within the y
    // range; an x or y that is no number is ignored.
    virtual void setPointAt(Points& map, float x, float y);
    virtual void setPoint(float x, float y) { setPointAt(m_edited, x, y); }

    // The x grid step; a step of 0, below 1e-5 or that is no number is refused.
    bool setQuantum(float q);
    float quantum() const { return m_quantum; }
    int mode() const { return m_mode; }
    bool highlighted() const { return m_highlight; }
    float slope() const { return m_slope; }

    void undo();
    void redo();
    bool canUndo() const { return m_undo.size() > 1; }
    bool canRedo() const { return !m_redo.empty(); }
    int undoDepth() const { return (int) m_undo.size(); }

    juce::Colour curveColour{0xff556b2f};
    juce::Colour highlightColour{0xffff00ff};
    juce::Colour fillColour{0xff000000};

    void resized() override;
    bool keyPressed(const juce::KeyPress&) override;
    using StreloPageComp::keyPressed;

protected:
    // Writes the edited points back to the subclass's data.
    virtual void commitCurve() = 0;
    virtual void paintCurve(juce::Graphics&);
    virtual void eraseTo(float x, float y);

    bool contentMouseDown(float x, float y, const juce::ModifierKeys&) override;
    bool contentMouseUp(float x, float y) override;
    bool contentMouseMove(float x, float y) override;
    bool contentMouseDrag(float x, float y) override;
    void paintContent(juce::Graphics&, float, float, float, float, int, int) override;

    Points m_edited;

private:
    void erase(float from, float to);
    void fill(float from, float to, const std::function<float(float)>& f);
    void drawFreehand(float x, float y);
    void drawLine(float x, float y);
    void drawSine(float x, float y);
    void drawSquare(float x, float y);
    void drawNoise(float x, float y);
    void drawParable(float x, float y);
    void bendParable(float x, float y);
    void drag(float x, float y);
    void reportAvailability();
    int nextNoise();

    Points m_snapshot;
    float m_quantum = 1.0f / (float) kGranularity;
    bool m_highlight = false;
    float m_stroke_start = 0.0f;
    float m_stroke_current = 0.0f;
    juce::Point<float> m_last;
    float m_slope = 1.0f;
    juce::Point<float> m_parable_start;
    juce::Point<float> m_parable_end;
    int m_mode = kModeFree;
    std::vector<Points> m_undo;
    std::vector<Points> m_redo;
    ACurveToolListener* m_listener = nullptr;
    NoiseSource m_noise;
    unsigned int m_noise_state = 0;
};

} // namespace OMVELA
