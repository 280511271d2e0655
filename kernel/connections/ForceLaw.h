// A connection's force law in the form the connection solver applies
// within one solve, without a call per sweep.
#pragma once

#include <cmath>

namespace Pherin {

// A connection's single-precision force law as one solve applies it: made
// once a solve (after the influences are up to date), then applied at every
// sweep without a call, to the bits computeForce_float answers. Whoever asks
// a connection for its law puts the connection's inverse self-influence in
// `inverse` first.
struct FloatForceLaw {
    enum class Kind : unsigned char {
        Call,   // computeForce_float is asked
        Linear, // gain times x times inverse times weight, in that order
        Flow,   // the steady Bernoulli law of a valve's gap
    };
    Kind kind = Kind::Call;
    float gain = 0.0f, inverse = 0.0f, weight = 1.0f;
    // Flow: the valve's gap, the supply pressure, the gap times the
    // self-influence times the flow factor, and the slot of the value left.
    float gap = 0.0f, pressure = 0.0f, width = 0.0f;
    int valueSlot = 0;

    // A unit weight leaves the product as it is, so it is not applied.
    float linear(float x) const
    {
        const float y = gain * x * inverse;
        return weight == 1.0f ? y : y * weight;
    }
    // The flow for the value x, with the value after it in `value`.
    float flow(float x, float& value) const
    {
        if (gap < 0) {
            value = x;
            return 0.0f;
        }
        // The root r of r^2 / a^2 + r = D (r = Y q, D = |x - P|), written so
        // that nothing cancels: near the supply pressure the flow keeps its
        // law instead of collapsing to 0 by steps of the rounding.
        const float D = std::fabs(x - pressure);
        const float den = width + std::sqrt(width * width + 4.0f * D);
        float r = den > 0 ? 2.0f * width * D / den : 0.0f;
        if (weight != 1.0f) r *= weight;
        if (x >= pressure) r = -r;
        if (!std::isfinite(r)) r = 0.0f;
        value = x + r;
        return r * inverse;
    }
};

} // namespace Pherin
