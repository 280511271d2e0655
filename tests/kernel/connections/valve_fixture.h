// A reed valve blowing a closed-open tube, built through the C API as the
// voice patches build theirs.
#pragma once

#include "connections_fixture.h"

#include "connections/ValveConnections.h"
#include "objects/PointObjects.h"

#include <cmath>
#include <numbers>
#include <vector>

namespace conntest {

using ctrltest::D;
using ctrltest::P;
using ctrltest::Rec;
using ctrltest::S;

// A closed-open cylinder: modes at the odd multiples of f1 below half the
// sample rate, shapes cos((2k+1) pi x / 2) on 188 points, losses growing as
// the square root of frequency; the mouthpiece is point 0.
struct Tube {
    MultiplePoints* object = nullptr;
    Access* mouthpiece = nullptr;
};
inline Tube closedOpenTube(double f1, double fs)
{
    constexpr int kPoints = 188;
    std::vector<double> f, g;
    std::vector<Controller*> shapes;
    for (int k = 0; (2 * k + 1) * f1 < fs / 2; ++k) {
        const double fk = (2 * k + 1) * f1;
        f.push_back(fk);
        g.push_back(0.1 + 0.6 * std::sqrt(fk));
        std::vector<double> s(kPoints);
        for (int i = 0; i < kPoints; ++i) s[std::size_t(i)] = std::cos((2 * k + 1) * std::numbers::pi * i / (kPoints - 1) / 2);
        shapes.push_back(constant(s));
    }
    Tube t;
    t.object = new MultiplePoints(constant({double(f.size())}), constant(f), constant(g), shapes);
    std::vector<double> at(kPoints, 0.0);
    at[0] = 1.0;
    t.mouthpiece = new Access(t.object, constant(at), kAccessDecoded);
    return t;
}

// A blown reed: one-mode reed at 1200 Hz on the tube's mouthpiece, area and
// supply pressure scaled as the voice patch does: the area term
// rho/2 * k / y0 * (0.7 / Y)^2 and the pressure gamma times the closing
// pressure y0 * k / area.
struct Reed {
    Access* reed = nullptr;
    Tube tube;
    Controller* pressure = nullptr;
    ValveConnection* valve = nullptr;
    double closing = 0.0;
};
// Tone holes as a voice glues them on: one-mode hole objects held to the
// tube by adheres (one engaged, one held off by its weight), and two points
// that the fingers would close, held off too.
inline void glueHoles(Tube& t)
{
    auto point = [&](int i) {
        std::vector<double> at(188, 0.0);
        at[std::size_t(i)] = 1.0;
        return new Access(t.object, constant(at), kAccessDecoded);
    };
    new AdhereConnection(point(120), accessOn(oscillator(1500.0, 6000.0)), constant({1.0}));
    new AdhereConnection(point(140), accessOn(oscillator(1700.0, 6000.0)), constant({0.0}));
    new AdhereConnection(point(100), constant({0.0}));
    new AdhereConnection(point(160), constant({0.0}));
}

// With a name, the supply pressure is a controller that messages of that
// name set (value, ramp time).
inline Reed blownReed(Context* ctx, double gamma, double fs, const char* name = nullptr, bool holes = false)
{
    Reed r;
    r.tube = closedOpenTube(150.0, fs);
    if (holes) glueHoles(r.tube);
    r.reed = new Access(objtest::singlePoint({1200.0}, {9000.0}, {1.0}), constant({0.0}), kAccessNormal);
    const double rho = 1.2, y0 = 0.005;
    const double k = r.reed->computeStaticStiffness(r.reed);
    const double Y = r.tube.mouthpiece->computeAdmittance(r.tube.mouthpiece);
    const double z = 0.7 / Y;
    const double area = 0.5 * rho * k / y0 * z * z;
    r.closing = y0 * k / area;
    if (name) {
        DoubleVector start(1u);
        start.set(0, gamma * r.closing);
        r.pressure = new DynamicEnvelopeController(1, -1.0, &start, name);
    } else {
        r.pressure = constant({gamma * r.closing});
    }
    Rec rec({S("VALVE"), P(r.reed), D(y0), P(r.tube.mouthpiece), P(r.pressure), P(constant({rho})), P(constant({0.0})),
             P(constant({area})), P(constant({180.0})), P(constant({1.42 * 0.4}))});
    r.valve = static_cast<ValveConnection*>(pherin_make_connection(rec.a));
    return r;
}

} // namespace conntest
