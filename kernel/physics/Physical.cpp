/*
 * Stores material constants per domain and converts them to and from a bracketed text form. A
 * keyword is turned into a parameter id through one table, and the id then selects either a
 * growable vector or a plain number inside a Physical. Domains checks the domain index before
 * passing a request on to the Physical it names. The text readers nest in the same way, from
 * material to domains to physicals, and each one consumes its own closing braces so that the next
 * starts in the right place.
 */
#include "physics/Physical.h"

#include "core/Context.h"
#include "core/Errors.h"
#include "core/Keywords.h"

#include <istream>
#include <ostream>
#include <string>

#include <iterator>

namespace Pherin {

namespace {
// Pairs a keyword with its id; the table is searched in both directions.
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
// Adding or removing a keyword must change this number too, otherwise the build stops.
static_assert(std::size(kKeywords) == 35);
} // namespace

// A null or unlisted keyword gives kPhysUnknown without reporting an error, which lets the text
// reader use the result to detect the end of a block. Being listed does not mean a Physical stores
// the parameter: "length" has an id, yet get and set report it as unknown.
PhysicalParameter Physical::lookup(const char* keyword) noexcept
{
    if (!keyword) return kPhysUnknown;
    for (const Keyword& k : kKeywords)
        if (Pherin_Symbol_compare(k.name, keyword) == 0) return k.id;
    return kPhysUnknown;
}

// Returns a pointer to a string literal, so the caller must not free it; null means the id has no
// keyword.
const char* Physical::lookup(PhysicalParameter parameter) noexcept
{
    for (const Keyword& k : kKeywords)
        if (k.id == parameter) return k.name;
    return nullptr;
}

namespace {
void unknownParameter()
{
    if (Context* ctx = getCurrentContext()) ctx->errors().error(-1, "Unknown parameter ! ");
}

double elementOr0(const DoubleVector& v, unsigned k) { return k < v.size() ? v.element(int(k)) : 0.0; }

// Grows the vector as needed and puts zeros in the gap. Setting k = 3 in a vector of size 1
// resizes it to 4, clears entries 1 to 3 and then stores the value in entry 3.
void setGrowing(DoubleVector& v, unsigned k, double value)
{
    if (k >= v.size()) {
        const unsigned old = v.size();
        v.resize(k + 1, true);
        for (unsigned i = old; i <= k; ++i) v.set(int(i), 0.0);
    }
    v.set(int(k), value);
}

// Reads words until one equals `marker`; false at the end of the stream.
bool skipTo(std::istream& in, const char* marker)
{
    std::string word;
    // Markers match only as whole words between white space, so "{" is not found in "{5". A
    // missing marker uses up the rest of the stream and leaves it failed, which is how callers see
    // it.
    while (in >> word)
        if (word == marker) return true;
    return false;
}
} // namespace

// ---------------------------------------------------------------- Physical

Physical::Physical(double E, double nu, double rho, double h) : young(1u), poisson(1u), density(rho), thickness(h)
{
    young.set(0, E);
    poisson.set(0, nu);
}

Physical::Physical(double E, double nu, double rho) : Physical(E, nu, rho, 0.0) {}

// Together with numberOf this decides where a parameter lives. A new stored parameter belongs in
// exactly one of the two, because get, set and getDimension ask the vectors first and never reach
// the number otherwise.
const DoubleVector* Physical::vectorOf(PhysicalParameter p) const
{
    switch (p) {
    case kPhysYoung: return &young;
    case kPhysPoisson: return &poisson;
    case kPhysShearCoefficient: return &shearCoefficient;
    default: return nullptr;
    }
}

DoubleVector* Physical::vectorOf(PhysicalParameter p)
{
    // The cast is valid because this overload runs on a non-const object; it keeps the choice of
    // member in one place.
    return const_cast<DoubleVector*>(static_cast<const Physical*>(this)->vectorOf(p));
}

const double* Physical::numberOf(PhysicalParameter p) const
{
    switch (p) {
    case kPhysDensity: return &density;
    case kPhysThickness: return &thickness;
    case kPhysAirDensity: return &airDensity;
    case kPhysAirElasticity: return &airElasticity;
    default: return nullptr;
    }
}

double Physical::get(PhysicalParameter p) const { return get(p, 0u); }

// Reading past the end of a vector gives 0 without an error, and k is ignored for parameters held
// as one number. Only an id stored in neither form is reported.
double Physical::get(PhysicalParameter p, unsigned k) const
{
    if (const DoubleVector* v = vectorOf(p)) return elementOr0(*v, k);
    if (const double* x = numberOf(p)) return *x;
    unknownParameter();
    return 0.0;
}

void Physical::set(PhysicalParameter p, double value)
{
    // The shear coefficient can be set only through the overload with an index; this one reports
    // an error and changes nothing.
    if (p == kPhysShearCoefficient) {
        unknownParameter();
        return;
    }
    set(p, 0u, value);
}

void Physical::set(PhysicalParameter p, unsigned k, double value)
{
    if (DoubleVector* v = vectorOf(p)) {
        setGrowing(*v, k, value);
        return;
    }
    // The pointer refers to a member of this non-const object, so writing through it is allowed.
    // Any k overwrites the same single value.
    if (const double* x = numberOf(p)) {
        *const_cast<double*>(x) = value;
        return;
    }
    unknownParameter();
}

unsigned Physical::getDimension(PhysicalParameter p) const
{
    if (const DoubleVector* v = vectorOf(p)) return v->size();
    if (numberOf(p)) return 1;
    unknownParameter();
    return 0;
}

// Cuts the vector down to one value, unlike set(kPhysYoung, value), which replaces entry 0 and
// keeps the others. From 1, 2, 3 and the value 9, this leaves 9, while set leaves 9, 2, 3.
void Physical::setYoung(double value)
{
    young.resize(1, false);
    young.set(0, value);
}

void Physical::setPoisson(double value)
{
    poisson.resize(1, false);
    poisson.set(0, value);
}

Physical& Physical::setDensity(double value)
{
    density = value;
    return *this;
}

Physical& Physical::setThickness(double value)
{
    thickness = value;
    return *this;
}

std::ostream& operator<<(std::ostream& out, const Physical& p)
{
    out << "[Physical]\n{\n";
    // Vectors are written by their first value only, with 0 standing for an empty one.
    out << "  Young " << elementOr0(p.young, 0) << "\n";
    out << "  Poisson " << elementOr0(p.poisson, 0) << "\n";
    out << "  Density " << p.density << "\n";
    out << "  Thickness " << p.thickness << "\n";
    out << "}\n";
    return out;
}

std::istream& operator>>(std::istream& in, Physical& p)
{
    if (!skipTo(in, "[Physical]") || !skipTo(in, "{")) return in;
    std::string word;
    while (in >> word) {
        const PhysicalParameter k = Physical::lookup(word.c_str());
        // The closing brace is not a keyword, so it ends the loop as well as any unlisted word
        // does.
        if (k == kPhysUnknown) break;
        double value = 0.0;
        // The value is read before the parameter is examined, so a listed keyword that is not
        // stored here is reported and the reader still stands at the next keyword.
        if (!(in >> value)) return in;
        switch (k) {
        case kPhysYoung: setGrowing(p.young, 0, value); break;
        case kPhysPoisson: setGrowing(p.poisson, 0, value); break;
        case kPhysDensity: p.density = value; break;
        case kPhysThickness: p.thickness = value; break;
        case kPhysAirElasticity: p.airElasticity = value; break;
        case kPhysAirDensity: p.airDensity = value; break;
        default: unknownParameter(); break;
        }
    }
    // If an unlisted word ended the loop, the rest of the block is skipped up to its brace, so
    // that the following block can still be read.
    if (word != "}") skipTo(in, "}");
    return in;
}

// ---------------------------------------------------------------- Domains

Domains::Domains(int count) : physicals(std::size_t(count > 0 ? count : 0)) {}

// Gives a list with a single domain, number 0, holding a copy of the given constants.
Domains::Domains(const Physical& one) : physicals{one} {}

namespace {
// Valid indices run from 0 to count - 1. A bad index is reported with error 85 when reading and
// error 6 when writing; the callers then return 0 or leave the domains unchanged.
bool validDomain(int d, int count, bool reading)
{
    if (d >= 0 && d < count) return true;
    if (Context* ctx = getCurrentContext()) {
        if (reading) ctx->errors().error(85, "domain %i is invalid", d);
        else ctx->errors().error(6, "%s", "");
    }
    return false;
}
} // namespace

double Domains::getPhysical(int d, PhysicalParameter p) const
{
    return validDomain(d, count(), true) ? physicals[std::size_t(d)].get(p) : 0.0;
}

double Domains::getPhysical(int d, PhysicalParameter p, unsigned k) const
{
    return validDomain(d, count(), true) ? physicals[std::size_t(d)].get(p, k) : 0.0;
}

void Domains::setPhysical(int d, PhysicalParameter p, double value)
{
    if (validDomain(d, count(), false)) physicals[std::size_t(d)].set(p, value);
}

void Domains::setPhysical(int d, PhysicalParameter p, int k, double value)
{
    // A negative k is dropped without an error. It has to be stopped before the cast, which would
    // turn -1 into the largest unsigned value and ask for a huge vector.
    if (validDomain(d, count(), false) && k >= 0) physicals[std::size_t(d)].set(p, unsigned(k), value);
}

unsigned Domains::getPhysicalDimension(int d, PhysicalParameter p) const
{
    return validDomain(d, count(), true) ? physicals[std::size_t(d)].getDimension(p) : 0u;
}

std::ostream& operator<<(std::ostream& out, const Domains& d)
{
    out << "[Domains]\n{\n  physicals \n  { \n    [vector<Physicals>] \n    { \n";
    out << "      " << unsigned(d.physicals.size()) << "\n";
    for (const Physical& p : d.physicals) out << p;
    out << "    } \n  }\n}\n";
    return out;
}

// Longest list of domains a text may ask for.
constexpr unsigned kMaxDomains = 1u << 16;

std::istream& operator>>(std::istream& in, Domains& d)
{
    for (const char* marker : {"[Domains]", "{", "physicals", "{", "[vector<Physicals>]", "{"})
        if (!skipTo(in, marker)) return in;
    unsigned n = 0;
    if (!(in >> n)) return in;
    // The count comes from the text, so it is checked before any memory is requested for it. Up to
    // 65536 domains pass; a larger count marks the stream as failed and leaves the list untouched.
    if (n > kMaxDomains) {
        if (Context* ctx = getCurrentContext()) ctx->errors().error(85, "%u domains are more than a material holds", n);
        in.setstate(std::ios::failbit);
        return in;
    }
    // The list takes the stored count.
    if (d.physicals.size() < n) d.physicals.resize(n);
    for (unsigned i = 0; i < n && in; ++i) in >> d.physicals[i];
    // Closes the vector, physicals and Domains blocks; the brace of each Physical has already been
    // consumed by its own reader.
    for (int i = 0; i < 3 && in; ++i) skipTo(in, "}");
    return in;
}

// ---------------------------------------------------------------- Material

std::ostream& operator<<(std::ostream& out, const Material& m)
{
    out << "[Material]\n{\n  domains \n  { \n" << m.domains << "  } \n}\n";
    return out;
}

std::istream& operator>>(std::istream& in, Material& m)
{
    for (const char* marker : {"[Material]", "{", "domains", "{"})
        if (!skipTo(in, marker)) return in;
    in >> m.domains;
    // Two braces remain after the domains have closed their own: one for the domains entry and one
    // for the material.
    for (int i = 0; i < 2 && in; ++i) skipTo(in, "}");
    return in;
}

} // namespace Pherin
