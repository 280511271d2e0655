// Physical parameters: keywords both ways, the parameters finite elements
// hold, per-domain access and its errors, and the three text forms.
#include "physics_fixture.h"

#include "physics/Physical.h"

#include <sstream>

using namespace phystest;

namespace {
// Checks single parameter sets, then sets addressed by domain number, then the text they write and
// read back. A refused read returns 0, just like a stored zero, so the error code is what tells
// them apart and is cleared before such calls. The parameter objects are built without a context
// pointer, yet their errors are read from the fixture's context.
class PhysicalParameters : public Physics {};
} // namespace

TEST_F(PhysicalParameters, KeywordsBothWays)
{
    // Case is ignored, and the suffix 0 means the same parameter as no suffix, while 1 names
    // another. A closing brace, a word with an extra letter and a null pointer all give the
    // unknown value.
    const struct {
        const char* word;
        PhysicalParameter value;
    } words[] = {{"YOUNG", kPhysYoung},       {"Young0", kPhysYoung}, {"young1", kPhysYoung1},
                 {"Shear-Coefficient", kPhysShearCoefficient}, {"air-density", kPhysAirDensity},
                 {"}", kPhysUnknown},         {"tensions", kPhysUnknown}, {nullptr, kPhysUnknown}};
    for (const auto& w : words) EXPECT_EQ(Physical::lookup(w.word), w.value) << (w.word ? w.word : "null");
    EXPECT_STREQ(Physical::lookup(kPhysFreqLoss), "freq-loss");
    EXPECT_STREQ(Physical::lookup(kPhysStiffness), "stiffness");
    EXPECT_STREQ(Physical::lookup(kPhysYoung), "young");
    // The unknown value has no keyword, so callers must be ready for a null pointer.
    EXPECT_EQ(Physical::lookup(kPhysUnknown), nullptr);
}

TEST_F(PhysicalParameters, WhatASetHoldsAndWhatItRefuses)
{
    Physical p(2e11, 0.3, 7800);
    EXPECT_EQ(p.get(kPhysThickness), 0.0);
    EXPECT_EQ(p.get(kPhysAirDensity), 0.0);
    EXPECT_EQ(p.getDimension(kPhysYoung), 1u);
    EXPECT_EQ(p.getDimension(kPhysShearCoefficient), 0u);
    EXPECT_EQ(p.getDimension(kPhysDensity), 1u);
    // Writing component 2 of a parameter not yet held creates it with three components; those not
    // written read 0.
    p.set(kPhysShearCoefficient, 2u, 0.8);
    ASSERT_EQ(p.getDimension(kPhysShearCoefficient), 3u);
    EXPECT_EQ(p.get(kPhysShearCoefficient, 0u), 0.0);
    EXPECT_EQ(p.get(kPhysShearCoefficient, 2u), 0.8);
    ctx->clearLastError();
    // A write without an index is refused once the parameter has several components: component 0
    // stays 0 and does not become 0.5.
    p.set(kPhysShearCoefficient, 0.5);
    EXPECT_EQ(lastError(), -1);
    EXPECT_NE(detail().find("Unknown parameter ! "), std::string::npos);
    EXPECT_EQ(p.get(kPhysShearCoefficient, 0u), 0.0);
    ctx->clearLastError();
    EXPECT_EQ(p.get(kPhysTension), 0.0);
    EXPECT_EQ(lastError(), -1);
    // An empty set reads 0 and grows on a write.
    Physical empty;
    EXPECT_EQ(empty.get(kPhysYoung), 0.0);
    empty.set(kPhysPoisson, 0.25);
    EXPECT_EQ(empty.get(kPhysPoisson), 0.25);
    // The setters return the set itself, so that calls can be chained.
    EXPECT_EQ(&empty.setDensity(3.0).setThickness(0.1), &empty);
    EXPECT_EQ(empty.get(kPhysThickness), 0.1);
}

TEST_F(PhysicalParameters, DomainsCheckTheirNumbers)
{
    Domains d(2);
    d.setPhysical(1, kPhysDensity, 4.0);
    EXPECT_EQ(d.getPhysical(1, kPhysDensity), 4.0);
    // Two domains are numbered 0 and 1, so 2 is the first number past the end and -1 the last
    // before the start.
    for (int bad : {2, -1}) {
        ctx->clearLastError();
        EXPECT_EQ(d.getPhysical(bad, kPhysDensity), 0.0);
        EXPECT_EQ(lastError(), -85);
        EXPECT_NE(detail().find("domain " + std::to_string(bad) + " is invalid"), std::string::npos) << detail();
    }
    ctx->clearLastError();
    d.setPhysical(5, kPhysDensity, 1.0);
    // A write to an invalid domain reports -6, where the reads report -85.
    EXPECT_EQ(lastError(), -6);
    ctx->clearLastError();
    EXPECT_EQ(d.getPhysicalDimension(7, kPhysYoung), 0u);
    EXPECT_EQ(lastError(), -85);
}

TEST_F(PhysicalParameters, TextFormsReadBack)
{
    std::ostringstream out;
    out << Physical(70e9, 0.33, 2700, 0.001);
    EXPECT_EQ(out.str(), "[Physical]\n{\n  Young 7e+10\n  Poisson 0.33\n  Density 2700\n  Thickness 0.001\n}\n");
    // Starts with ones everywhere, so that each value checked below must have come from the text.
    Physical back(1, 1, 1, 1);
    std::istringstream in(out.str());
    in >> back;
    EXPECT_EQ(back.get(kPhysYoung), 7e10);
    EXPECT_EQ(back.get(kPhysPoisson), 0.33);
    EXPECT_EQ(back.get(kPhysDensity), 2700);
    EXPECT_EQ(back.get(kPhysThickness), 0.001);
    std::istringstream air("[Physical]\n{\n  Young 5\n  air-density 1.2\n}\n");
    air >> back;
    EXPECT_EQ(back.get(kPhysAirDensity), 1.2);
    EXPECT_EQ(back.get(kPhysYoung), 5.0);

    Domains two;
    two.physicals = {Physical(1e9, 0.2, 1000, 0.01), Physical(2e9, 0.4, 2000, 0.02)};
    Material source(two);
    std::ostringstream m;
    m << source;
    // Searching backwards from position 0 can match only at the start, so this tests the prefix
    // and leaves the rest of the text free.
    EXPECT_EQ(m.str().rfind("[Material]\n{\n  domains \n  { \n[Domains]\n{\n  physicals \n  { \n    [vector<Physicals>] "
                            "\n    { \n      2\n[Physical]",
                            0),
              0u)
        << m.str();
    // The target starts with one domain, so reading two must also change its size.
    Material target(Domains(Physical(1, 1, 1, 1)));
    std::istringstream min(m.str());
    min >> target;
    ASSERT_EQ(target.domains.count(), 2);
    for (int d = 0; d < 2; ++d)
        for (PhysicalParameter p : {kPhysYoung, kPhysPoisson, kPhysDensity, kPhysThickness})
            EXPECT_EQ(target.domains.getPhysical(d, p), two.getPhysical(d, p)) << d << " " << p;
    // A count beyond any material is refused, nothing sized for it.
    Domains huge;
    // 4000000000 is above 2147483647, the largest signed 32-bit value, and the text ends right
    // after it with no entries.
    std::istringstream big("[Domains] { physicals { [vector<Physicals>] { 4000000000 ");
    big >> huge;
    EXPECT_EQ(huge.count(), 0);
    EXPECT_STREQ(Material().getClassName(), "Material");
}
