#pragma once

namespace OMVELA
{

// Second-order Butterworth high-pass at 10 Hz, in double precision, over a
// voice's mono output: takes out the offset and the slow drift under the
// audio band. The lip-valve voices' filter network leaves such a drift after
// every note (its second-order terms make a direct-current part that its
// slowest sections let die away over seconds), far below hearing but long
// after the sound itself has ended. From 100 Hz up the level is unchanged
// within 0.001 dB.
class DcBlocker
{
public:
    static constexpr double kCutoffHz = 10.0;

    // Filters x[0, n) in place at `rate`; `restart` clears the state first (a
    // new voice). The coefficients follow a change of rate.
    void process(float* x, int n, float rate, bool restart);

private:
    void design(float rate);

    float m_rate = 0.0f;
    double m_b0 = 1.0, m_b1 = 0.0, m_b2 = 0.0, m_a1 = 0.0, m_a2 = 0.0;
    double m_x1 = 0.0, m_x2 = 0.0, m_y1 = 0.0, m_y2 = 0.0;
};

} // namespace OMVELA
