// Physical-parameter keywords: the numbers by which objects and finite
// elements read and set their physical parameters.
#pragma once

#include "pherin_export.h"

namespace Pherin {

enum PhysicalParameter : int {
    kPhysYoung = 1,
    kPhysPoisson = 2,
    kPhysDensity = 3,
    kPhysLength = 4,
    kPhysTension = 5,
    kPhysMass = 6,
    kPhysRadius = 7,
    kPhysThickness = 8,
    kPhysSize = 9,
    kPhysWidth = 10,
    kPhysAirElasticity = 11,
    kPhysAirDensity = 12,
    kPhysRadius0 = 13,
    kPhysRadius1 = 14,
    kPhysFreqLoss = 15,
    kPhysConstLoss = 16,
    kPhysGravity = 17,
    kPhysYoung1 = 18,
    kPhysSmallMass = 19,
    kPhysLargeMass = 20,
    kPhysStiffness = 21,
    kPhysStiffness1 = 22,
    kPhysFreqLoss1 = 23,
    kPhysConstLoss1 = 24,
    kPhysLength1 = 25,
    kPhysSmallMass1 = 26,
    kPhysLargeMass1 = 27,
    kPhysShearCoefficient = 28,
    kPhysUnknown = 29,
};

namespace Physical {
// The parameter of a keyword, ignoring case; kPhysUnknown for any other word
// (and for null). Never 0.
PHERIN_API PhysicalParameter lookup(const char* keyword) noexcept;
// The first keyword of a parameter; null for a value outside the table.
PHERIN_API const char* lookup(PhysicalParameter parameter) noexcept;
} // namespace Physical

} // namespace Pherin
