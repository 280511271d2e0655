// Physical parameters: the numbers by which objects and finite elements
// read and set their physical parameters, the sets of them finite elements
// read per domain, and the material that holds those sets.
#pragma once

#include "pherin_export.h"
#include "core/Root.h"
#include "objects/Vector.h"

#include <iosfwd>
#include <vector>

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

// The parameters finite elements read (Young's modulus, Poisson ratio,
// shear coefficient: vectors, for elements that read several; density,
// thickness, air density and elasticity: numbers), with the keyword lookups
// every object uses. A parameter it does not hold is reported as "Unknown
// parameter ! " (no code) on the current context: reads give 0, writes
// change nothing. An empty vector reads 0 and grows on a write.
class PHERIN_API Physical {
public:
    Physical() = default;
    Physical(double young, double poisson, double density, double thickness);
    Physical(double young, double poisson, double density);

    double get(PhysicalParameter p) const;
    double get(PhysicalParameter p, unsigned k) const;
    // Element 0 of Young's modulus or the Poisson ratio, or a number; the
    // shear coefficient only through the indexed form.
    void set(PhysicalParameter p, double value);
    void set(PhysicalParameter p, unsigned k, double value);
    // The length of a vector parameter, 1 for a number, 0 for one not held.
    unsigned getDimension(PhysicalParameter p) const;
    void setYoung(double value);
    void setPoisson(double value);
    Physical& setDensity(double value);
    Physical& setThickness(double value);

    // The parameter of a keyword, ignoring case; kPhysUnknown for any other
    // word (and for null). Never 0.
    static PhysicalParameter lookup(const char* keyword) noexcept;
    // The first keyword of a parameter in the table's (case-insensitive)
    // order; null for a value outside the table.
    static const char* lookup(PhysicalParameter parameter) noexcept;
    // The keyword table is constant: there is nothing to fill.
    static void initialise() noexcept {}

    DoubleVector young, poisson, shearCoefficient;
    double density = 0.0, thickness = 0.0, airDensity = 0.0, airElasticity = 0.0;

private:
    const DoubleVector* vectorOf(PhysicalParameter p) const;
    DoubleVector* vectorOf(PhysicalParameter p);
    const double* numberOf(PhysicalParameter p) const;
};

// One Physical per domain number.
class PHERIN_API Domains {
public:
    Domains() = default;
    explicit Domains(int count);
    explicit Domains(const Physical& one);

    int count() const { return int(physicals.size()); }
    // A domain outside the list: error 85 "domain %i is invalid" and 0.
    double getPhysical(int domain, PhysicalParameter p) const;
    double getPhysical(int domain, PhysicalParameter p, unsigned k) const;
    // A domain outside the list: error 6 and nothing changes.
    void setPhysical(int domain, PhysicalParameter p, double value);
    void setPhysical(int domain, PhysicalParameter p, int k, double value);
    // A domain outside the list: error 85 and 0.
    unsigned getPhysicalDimension(int domain, PhysicalParameter p) const;

    std::vector<Physical> physicals;
};

// The engine entity that owns a Domains.
class PHERIN_API Material : public Root {
public:
    Material() = default;
    explicit Material(int count) : domains(count) {}
    explicit Material(const Domains& d) : domains(d) {}
    Material(const Material& other) : Root(), domains(other.domains) {}
    const char* getClassName() const override { return "Material"; }
    void setPhysical(int domain, PhysicalParameter p, double value) { domains.setPhysical(domain, p, value); }
    void setPhysical(int domain, PhysicalParameter p, unsigned k, double value)
    {
        domains.setPhysical(domain, p, int(k), value);
    }

    Domains domains;
};

// Text forms: "[Physical]", "[Domains]" and "[Material]" blocks (readers
// skip to their markers and stop where the stream ends).
PHERIN_API std::ostream& operator<<(std::ostream& out, const Physical& p);
PHERIN_API std::istream& operator>>(std::istream& in, Physical& p);
PHERIN_API std::ostream& operator<<(std::ostream& out, const Domains& d);
PHERIN_API std::istream& operator>>(std::istream& in, Domains& d);
PHERIN_API std::ostream& operator<<(std::ostream& out, const Material& m);
PHERIN_API std::istream& operator>>(std::istream& in, Material& m);

} // namespace Pherin
