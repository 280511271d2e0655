#include "physics/Physical.h"

#include "core/Keywords.h"

#include <iterator>

namespace Pherin {

namespace {
struct Keyword {
    const char* name;
    PhysicalParameter id;
};

// Where a parameter has several keywords the first one names it.
constexpr Keyword kKeywords[] = {
    {"young", kPhysYoung},           {"young0", kPhysYoung},           {"poisson", kPhysPoisson},
    {"density", kPhysDensity},       {"length", kPhysLength},          {"length0", kPhysLength},
    {"tension", kPhysTension},       {"mass", kPhysMass},              {"radius", kPhysRadius},
    {"thickness", kPhysThickness},   {"size", kPhysSize},              {"width", kPhysWidth},
    {"air-elasticity", kPhysAirElasticity}, {"air-density", kPhysAirDensity}, {"radius0", kPhysRadius0},
    {"radius1", kPhysRadius1},       {"freq-loss", kPhysFreqLoss},     {"freq-loss0", kPhysFreqLoss},
    {"const-loss", kPhysConstLoss},  {"const-loss0", kPhysConstLoss},  {"gravity", kPhysGravity},
    {"young1", kPhysYoung1},         {"small-mass", kPhysSmallMass},   {"small-mass0", kPhysSmallMass},
    {"large-mass", kPhysLargeMass},  {"large-mass0", kPhysLargeMass},  {"stiffness", kPhysStiffness},
    {"stiffness0", kPhysStiffness},  {"stiffness1", kPhysStiffness1},  {"freq-loss1", kPhysFreqLoss1},
    {"const-loss1", kPhysConstLoss1}, {"length1", kPhysLength1},       {"small-mass1", kPhysSmallMass1},
    {"large-mass1", kPhysLargeMass1}, {"shear-coefficient", kPhysShearCoefficient},
};
static_assert(std::size(kKeywords) == 35);
} // namespace

PhysicalParameter Physical::lookup(const char* keyword) noexcept
{
    if (!keyword) return kPhysUnknown;
    for (const Keyword& k : kKeywords)
        if (Pherin_Symbol_compare(k.name, keyword) == 0) return k.id;
    return kPhysUnknown;
}

const char* Physical::lookup(PhysicalParameter parameter) noexcept
{
    for (const Keyword& k : kKeywords)
        if (k.id == parameter) return k.name;
    return nullptr;
}

} // namespace Pherin
