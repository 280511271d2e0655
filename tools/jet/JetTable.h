// The jet's receptivity table: 390 second-order band-pass sections, one per
// jet velocity 1.0, 1.1 ... 39.9 m/s, grown from four given rows. Each given
// row's analog centre frequency, Q and gain are recovered through the
// bilinear transform, interpolated in the velocity by monotone piecewise
// cubics through the four rows, and transformed back.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace jettable {

// b0, b1, b2, a1, a2 (a0 = 1).
using Row = std::array<double, 5>;

inline constexpr int kRows = 390;
// The given rows: index, then b0, b2, a1, a2 (b1 = 0, b2 = -b0).
struct GivenRow {
    int index;
    double b0, b2, a1, a2;
};
extern const GivenRow kGiven[4];

// The velocity of row i.
inline double velocity(int i) { return 1.0 + i / 10.0; }

std::vector<Row> makeTable();
// What the table must hold; an empty list when it does.
std::vector<std::string> check(const std::vector<Row>& rows);
// The C++ source of the table (kernel/objects/JetReceptivityTable.cpp).
std::string source(const std::vector<Row>& rows);

} // namespace jettable
