#pragma once

// Modal model of a saxophone air column: a mouthpiece cavity followed by a
// truncated cone with a flared end, rigid at both ends. Pressure modes of the
// plane wave (transverse order 0) and of the axisymmetric cross modes (orders
// 1, 2, ...) come from a finite-element discretisation of the horn equation
// with each order's local transverse wavenumber. Shapes are normalised to unit
// modal compliance (the integral of shape squared over the volume, divided by
// density times sound speed squared, is 1) and read on the axis.

#include <string>
#include <vector>

namespace saxdata {

class Params;

struct Geometry {
    double mouthpieceLength = 0.08;  // m, closed tip to bore entry
    double mouthpieceRadius = 0.009; // m
    double boreLength = 1.467;       // m
    double boreRadiusIn = 0.008;     // m
    double boreRadiusOut = 0.051;    // m, end of the cone before the flare
    double flareLength = 0.2;        // m, the last part of the bore that widens further
    double bellRadius = 0.07;        // m, radius at the far end
    double flarePower = 2.0;         // flare profile exponent
    double soundSpeed = 343.0;
    double airDensity = 1.2;

    // Radius at distance x from the closed tip.
    double radius(double x) const;
    double totalLength() const { return mouthpieceLength + boreLength; }
    double volume() const;
};

// The geometry's values by their names in a parameter set, in file order; the
// fitted ones are those a fit writes back.
struct GeometryField {
    const char* key;
    double Geometry::*value;
    bool fitted;
};
inline constexpr GeometryField kGeometryFields[] = {
    {"mouthpiece_length", &Geometry::mouthpieceLength, true},
    {"mouthpiece_radius", &Geometry::mouthpieceRadius, true},
    {"bore_length", &Geometry::boreLength, true},
    {"bore_radius_in", &Geometry::boreRadiusIn, true},
    {"bore_radius_out", &Geometry::boreRadiusOut, true},
    {"flare_length", &Geometry::flareLength, true},
    {"bell_radius", &Geometry::bellRadius, true},
    {"flare_power", &Geometry::flarePower, true},
    {"sound_speed", &Geometry::soundSpeed, false},
    {"air_density", &Geometry::airDensity, false},
};

// Which model quantity sits at which data point, and how modes are numbered.
struct Layout {
    std::vector<double> stations;       // mouthpiece section positions, fraction of its length from the tip
    std::vector<int> mouthpiecePoints;  // the section each mouthpiece point carries
    // The channel of each mouthpiece point (empty: all channel 0). Points of one
    // section carry one model value; a second channel is made from the first by
    // the tube's channel facts (TubeData.h).
    std::vector<int> mouthpieceChannels;
    // Sign changes counted along the bore alone, or along the column: the
    // channel-0 sections by station, then the bore.
    bool signsAlongColumn = false;
    int borePoints = 180;               // equally spaced, bore entry to far end
    int modes = 336;
    int firstModeNumber = 1;
    int transverseOrders = 6;           // plane wave plus this many - 1 cross-mode orders
    double elementLength = 0.001;       // m, finite-element size
    // Bore points near the entry spread wider than the rest: the first
    // `entrySpan` (fraction of the bore points) follow t + entryStretch t (1 - t/span)^2.
    double entryStretch = 0.0;
    double entrySpan = 0.0;

    int points() const { return static_cast<int>(mouthpiecePoints.size()) + borePoints; }
    int channelOf(int point) const
    {
        return point >= 0 && point < static_cast<int>(mouthpieceChannels.size()) ? mouthpieceChannels[point] : 0;
    }
    int channels() const;
    // The point of `section` in `channel`, or -1.
    int pointOf(int section, int channel) const;
    int firstBorePoint() const { return static_cast<int>(mouthpiecePoints.size()); }
    // Position along the column (m from the tip) of a data point.
    double pointPosition(const Geometry& g, int point) const;
};

struct ModelMode {
    double frequency = 0.0; // Hz
    int order = 0;          // transverse order, 0 = plane wave
    int rank = 0;           // index within its order, 0 = lowest
    std::vector<double> values; // per data point (empty when shapes were not asked for)
};

Geometry readGeometry(const Params& p);
Layout readLayout(const Params& p);
// The layout the geometry fit runs on: the data's, but for the mouthpiece
// stations and the bore entry's stretch where `fit_mouthpiece_stations` and
// `fit_bore_entry_stretch` give the fit its own (a stretch of 0: evenly spaced
// points), so that a committed fit stays reproducible when the data's layout
// moves on without a refit.
Layout readFitLayout(const Params& p);
void writeGeometry(std::string& out, const Geometry& g);

// All modes of every order up to maxFrequency, sorted by frequency (ties by order).
// With shapes, each mode carries its values at the data points.
std::vector<ModelMode> solveModes(const Geometry& g, const Layout& l, double maxFrequency, bool shapes);

// The lowest `count` plane-wave modes (with shapes when asked).
std::vector<ModelMode> solvePlaneModes(const Geometry& g, const Layout& l, int count, bool shapes);

} // namespace saxdata
