/*
 * Tests the numeric containers and the loops under them, in double and in float. Most tests check
 * operations on small inputs worked out by hand, with the typed tests running one body for both
 * forms; others cover storage, size limits, reported errors and decompositions. The last three run
 * the same data through loops of different register widths and compare bit patterns, since the
 * choice of loop must not change a result. Two of them flip process-wide switches that select the
 * loop, so they save the old setting first and put it back at the end.
 */
#include "connections/SolverKernels.h"
#include "core/CacheLine.h"
#include "objects/Matrix.h"
#include "objects/Vector.h"
#include "objects/WideKernels.h"
#include "objects/WidestKernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <malloc.h>
#include <memory>
#include <new>

using namespace Pherin;

namespace {

template <class V> std::vector<double> values(const V& v)
{
    std::vector<double> out;
    for (unsigned i = 0; i < v.size(); ++i) out.push_back(v.element(int(i)));
    return out;
}

template <class V> V make(std::initializer_list<double> xs)
{
    V v(unsigned(xs.size()));
    int i = 0;
    for (double x : xs) v.set(i++, x);
    return v;
}

} // namespace

template <class V> class VectorForms : public testing::Test {};
using Forms = testing::Types<DoubleVector, FloatVector>;
TYPED_TEST_SUITE(VectorForms, Forms);

TYPED_TEST(VectorForms, EmptyVectorsAreHarmless)
{
    TypeParam e, other;
    e.zero();
    e.fill(3.0);
    e.add(&other);
    e.multiply(2.0);
    e.add(1.0);
    EXPECT_EQ(e.dot(&other), 0.0);
    EXPECT_EQ(e.sum(), 0.0);
    EXPECT_EQ(e.norm(), 0.0);
    EXPECT_EQ(e.special_ABC(&other, &other), 0.0);
    EXPECT_TRUE(e.equalsZero());
    EXPECT_TRUE(e.bitCmp(&other));
}

TYPED_TEST(VectorForms, ResizeKeepsOrZeroes)
{
    TypeParam v = make<TypeParam>({1, 2, 3});
    v.resize(5, true);
    EXPECT_EQ(values(v), (std::vector<double>{1, 2, 3, 0, 0}));
    v.resize(2, true);
    // The storage may still hold what was there before the cut to length 2, such as the 3 at index
    // 2, and growing back must not bring it out.
    v.resize(4, true); // storage reused: the elements past the old length are zeroed again
    EXPECT_EQ(values(v), (std::vector<double>{1, 2, 0, 0}));
    v.resize(4, false); // same length: nothing changes
    EXPECT_EQ(values(v), (std::vector<double>{1, 2, 0, 0}));
    v.resize(3, false);
    EXPECT_EQ(values(v), (std::vector<double>{0, 0, 0}));
}

TYPED_TEST(VectorForms, KernelsComputeElementWise)
{
    TypeParam a = make<TypeParam>({1, 2, 3, 4});
    TypeParam b = make<TypeParam>({2, 2, 2, 2});
    TypeParam y = make<TypeParam>({1, 1, 1, 1});
    TypeParam c = a;
    // Both lines need x and y from before the step. For the first element x' = 1 + 2 + 2 = 5 and
    // y' = 1 + 1 + 2 = 4; using the new x in the second would give 1 + 5 + 2 = 8.
    c.recursion(&y, &b, &b, &a, &b, nullptr); // x' = x + 2x + 2y, y' = y + a x + 2y, from the old values
    EXPECT_EQ(values(c), (std::vector<double>{5, 8, 11, 14}));
    EXPECT_EQ(values(y), (std::vector<double>{4, 7, 12, 19}));
    TypeParam low = a, y2 = make<TypeParam>({1, 1, 1, 1});
    // With a as the low part the first x' gains 1 x 1 and the last 4 x 4, so 14 becomes 30. The
    // results for y stay as they were, which shows that the low part enters x' only.
    low.recursion(&y2, &b, &b, &a, &b, &a); // the low part of the first coefficient adds a x to x'
    EXPECT_EQ(values(low), (std::vector<double>{6, 12, 20, 30}));
    EXPECT_EQ(values(y2), (std::vector<double>{4, 7, 12, 19}));
    EXPECT_EQ(a.dot(&b), 20.0);
    EXPECT_EQ(a.special_ABC(&b, &b), 40.0);
    TypeParam r = a;
    r.rot();
    EXPECT_EQ(values(r), (std::vector<double>{4, 1, 2, 3}));
    TypeParam t = make<TypeParam>({1, 2, 3});
    t.rot_3();
    EXPECT_EQ(values(t), (std::vector<double>{3, 1, 2}));
    TypeParam p = make<TypeParam>({10, 11, 12, 13, 14});
    // Entry i names the old place, inside the run of 3 that starts at index 1, whose element goes
    // to place i: {11, 12, 13} becomes {13, 11, 12}. Elements outside the run stay.
    const unsigned perm[] = {2, 0, 1};
    p.permute(1, 3, perm);
    EXPECT_EQ(values(p), (std::vector<double>{10, 13, 11, 12, 14}));
    TypeParam l(3u);
    l.linspace(-1.0, 1.0);
    EXPECT_EQ(values(l), (std::vector<double>{-1, 0, 1}));
    float raw[4] = {};
    double rawd[4] = {};
    if constexpr (std::is_same_v<TypeParam, FloatVector>) a.bitCopyTo(raw, 2, 0xFFFFFFFFu);
    else a.bitCopyTo(rawd, 2, 0xFFFFFFFFu);
    EXPECT_EQ((std::is_same_v<TypeParam, FloatVector> ? double(raw[1]) : rawd[1]), 4.0);
}

TYPED_TEST(VectorForms, FillZeroResetsTheSupportHint)
{
    TypeParam v = make<TypeParam>({1, 2});
    // A product can take the count as the number of elements to read, as the hint test below
    // shows, so a fill with 0 has to bring it to 0 as well.
    v.supportCount = 2;
    v.fill(0.0);
    EXPECT_EQ(v.supportCount, 0);
    v.set(0, 5.0);
    v.add(0.0);
    EXPECT_EQ(v.element(0), 5.0);
}

// Engine arrays fill whole cache lines of their own, zeroed where asked;
// one that a loop streams through has spare space after it, so that the
// prefetcher reading ahead past its end finds nothing another thread writes.
TEST(Vectors, StorageFillsWholeLinesAndStreamedArraysHaveSpareSpaceAfterThem)
{
    // The sizes cover nothing, part of a line, lines with a remainder, and both sides of the limit
    // from which spare space is added.
    for (const std::size_t bytes : {std::size_t(0), std::size_t(8), std::size_t(100), kStreamedBytes - 1, kStreamedBytes,
                                    std::size_t(768), std::size_t(4000)}) {
        const std::size_t lines = std::max<std::size_t>(kCacheLine, (bytes + kCacheLine - 1) / kCacheLine * kCacheLine);
        const std::size_t want = lines + (bytes >= kStreamedBytes ? kGuardBytes : 0);
        auto* p = static_cast<unsigned char*>(allocateElements(bytes, true));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % kCacheLine, 0u) << bytes;
        // malloc_usable_size may report more than was asked for, hence "at least". It takes only
        // pointers that an allocation returned, so p has to be the very start of its block.
        EXPECT_GE(malloc_usable_size(p), want) << bytes;
        EXPECT_TRUE(std::all_of(p, p + want, [](unsigned char c) { return c == 0; })) << bytes;
        freeElements(p);
    }
    // Vectors and both matrix forms take their storage from there.
    DoubleVector v(96u);
    EXPECT_GE(malloc_usable_size(v.getData()), 768 + kGuardBytes);
    DoubleMatrix m(4, 96);
    // All four rows of 96 doubles, 768 bytes each, lie in one block, so row 0 is the start of the
    // whole storage.
    EXPECT_GE(malloc_usable_size(m.row(0)), 4 * 768 + kGuardBytes);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(m.row(0)) % kCacheLine, 0u);
    FloatMatrix f(2, 128);
    // Here row 1 itself is passed as the start of an allocation: the float form keeps a block for
    // each row, 128 x 4 = 512 bytes.
    EXPECT_GE(malloc_usable_size(f.row(1)), 512 + kGuardBytes);
}

TEST(Vectors, MatrixProductInPlaceAndWithHints)
{
    const double m[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    DoubleMatrix dm(3, 3, m);
    DoubleVector x = make<DoubleVector>({1, 1, 2});
    // A separate source to compare with. Writing each result straight over x would spoil the later
    // rows: row 1 would read 4 x 9 + 5 + 12 = 53 instead of 4 + 5 + 12 = 21.
    DoubleVector copy = x;
    DoubleVector y(3u);
    y.copyFromProduct(&dm, &copy);
    x.copyFromProduct(&dm, &x); // in place: the same as with a separate copy
    EXPECT_EQ(values(x), values(y));
    EXPECT_EQ(values(y), (std::vector<double>{9, 21, 33}));

    FloatMatrix fm(3, 3);
    for (unsigned i = 0; i < 3; ++i)
        for (unsigned j = 0; j < 3; ++j) fm.set(i, j, m[i * 3 + j]);
    FloatVector u = make<FloatVector>({0, 2, 0});
    FloatVector full(3u), hinted(3u);
    full.copyFromProduct(&fm, &u);
    // Flag 1 says that only the listed elements need reading. The list is complete here, index 1
    // alone, so the product has to equal the full one: twice column 1.
    u.hintFlags = 1;
    u.supportCount = 1;
    u.supportIndices[0] = 1;
    hinted.copyFromProduct(&fm, &u);
    EXPECT_EQ(values(hinted), values(full));
    // The 100 makes the hint visible: with flag 2 and a leading length of 2 the first row gives 1
    // + 2 = 3, while reading all of it would give 303.
    FloatVector w = make<FloatVector>({1, 1, 100});
    w.hintFlags = 2;
    w.leadingLength = 2; // column 2 is ignored
    hinted.copyFromProduct(&fm, &w);
    EXPECT_EQ(values(hinted), (std::vector<double>{3, 9, 15}));

    // The double form reads the same hints; a limit beyond the length reads it all.
    DoubleVector du = make<DoubleVector>({0, 2, 0}), dfull(3u), dhinted(3u);
    dfull.copyFromProduct(&dm, &du);
    du.hintFlags = 1;
    du.supportCount = 1;
    du.supportIndices[0] = 1;
    dhinted.copyFromProduct(&dm, &du);
    EXPECT_EQ(values(dhinted), values(dfull));
    DoubleVector dw = make<DoubleVector>({1, 1, 100});
    dw.hintFlags = 2;
    dw.leadingLength = 2;
    dhinted.copyFromProduct(&dm, &dw);
    EXPECT_EQ(values(dhinted), (std::vector<double>{3, 9, 15}));
    // With 7 on a vector of 3, column 2 counts again: 1 + 2 + 300 = 303 in the first row and 4 + 5
    // + 600 = 609 in the second.
    dw.leadingLength = 7;
    w.leadingLength = 7;
    dhinted.copyFromProduct(&dm, &dw);
    hinted.copyFromProduct(&fm, &w);
    EXPECT_EQ(values(dhinted), (std::vector<double>{303, 609, 915}));
    EXPECT_EQ(values(hinted), values(dhinted));
}

TEST(Vectors, FloatClipAndGuardedDivide)
{
    FloatVector f = make<FloatVector>({0.8, -0.9, 0.2});
    f.clip(-0.5f, 0.5f);
    EXPECT_EQ(values(f), (std::vector<double>{0.5, -0.5, double(0.2f)}));
    DoubleVector d = make<DoubleVector>({2, 4});
    d.divide(1e-20); // guarded: unchanged
    EXPECT_EQ(values(d), (std::vector<double>{2, 4}));
    d.divide(2.0);
    EXPECT_EQ(values(d), (std::vector<double>{1, 2}));
}

// Sizes are computed in 64 bits: an array beyond the engine's largest is
// refused as an allocation failure before anything is allocated or written,
// and the vector or matrix keeps what it held.
TEST(Vectors, ArraysBeyondTheLargestAreRefusedWhole)
{
    // 2^27 + 1 doubles take 2^30 + 8 bytes and are already too many. The larger counts also catch
    // sizes kept in 32 bits: 2^29 x 8 bytes would wrap to 0 and look like a tiny request.
    for (unsigned n : {1u << 27 | 1u, 1u << 29, 1u << 30, 0x7fffffffu, 0xffffffffu}) {
        DoubleVector d = make<DoubleVector>({1.0, 2.0});
        EXPECT_THROW(d.resize(n, true), std::bad_alloc) << n;
        EXPECT_EQ(values(d), (std::vector<double>{1.0, 2.0})) << n;
        // The same count needs half the bytes in float, so that form is tried only above 2^28
        // elements, where it passes 2^30 bytes too.
        if (n > 1u << 28) {
            FloatVector f = make<FloatVector>({3.0});
            EXPECT_THROW(f.resize(n, false), std::bad_alloc) << n;
            EXPECT_EQ(values(f), (std::vector<double>{3.0})) << n;
        }
    }
    // A size that is too large comes back as one more than the limit, so a caller can compare it
    // with the limit without an overflow of its own.
    EXPECT_EQ(arrayBytes(std::size_t(1) << 31, std::size_t(1) << 31), kMaxArrayBytes + 1); // never wraps
    // 2^16 x 2^16 elements wrap to 0 in 32 bits, and 0xffffffff squared times the element size
    // overflows even 64. The single row of 2^30 shows that one long side is enough to be refused.
    const struct {
        unsigned rows, columns;
    } shapes[] = {{1u << 16, 1u << 16}, {0x7fffffffu, 0x7fffffffu}, {0xffffffffu, 0xffffffffu}, {1, 1u << 30}};
    for (const auto& shape : shapes) {
        DoubleMatrix d(2, 2);
        d.fill(4.0);
        EXPECT_THROW(d.resize(shape.rows, shape.columns, true), std::bad_alloc) << shape.rows;
        EXPECT_EQ(d.getRows(), 2u);
        EXPECT_EQ(d.element(1, 1), 4.0);
        FloatMatrix f(2, 2);
        f.fill(4.0);
        EXPECT_THROW(f.resize(shape.rows, shape.columns, true), std::bad_alloc) << shape.rows;
        EXPECT_EQ(f.getColumns(), 2u);
        EXPECT_EQ(f.element(1, 1), 4.0);
    }
    EXPECT_THROW(allocateElements(kMaxArrayBytes + 1, true), std::bad_alloc);
}

TEST(Matrices, ResizeKeepsTheCornerAndRowViewsFollow)
{
    for (int form = 0; form < 2; ++form) {
        std::unique_ptr<Matrix> m(form ? static_cast<Matrix*>(new FloatMatrix(2, 2)) : new DoubleMatrix(2, 2));
        m->fill(5.0);
        std::unique_ptr<Vector> row(form ? static_cast<Vector*>(new FloatVector(2u)) : new DoubleVector(2u));
        row->set(0, 1.0);
        row->set(1, 2.0);
        // Copies the two values into row 1 and turns row into a view of it: from here on the
        // vector owns no storage and follows the matrix when that moves its elements.
        m->assignRow(1, row.get());
        EXPECT_EQ(m->element(1, 0), 1.0);
        // Growing to 3 x 4 keeps the old 2 x 2 corner and zeroes the rest. The rows may move in
        // memory, so the matrix has to point its views at the new place.
        m->resize(3, 4, true);
        EXPECT_EQ(m->element(0, 0), 5.0);
        EXPECT_EQ(m->element(1, 1), 2.0);
        EXPECT_EQ(m->element(2, 3), 0.0);
        row->set(0, 7.0); // the view writes into the matrix's row after the resize
        EXPECT_EQ(m->element(1, 0), 7.0);
        EXPECT_FALSE(row->ownsStorage());
        EXPECT_DOUBLE_EQ(DoubleMatrix(2, 4).modalNorm(), 0.0);
    }
    DoubleMatrix ones(2, 4);
    ones.fill(1.0);
    EXPECT_DOUBLE_EQ(ones.modalNorm(), 2.0);
    DoubleMatrix five(3, 3);
    five.fill(5.0);
    // Writes only the diagonal, so a matrix has to be zero beforehand to become a true identity;
    // here 5.0 stays beside the diagonal.
    five.identity();
    EXPECT_EQ(five.element(0, 0), 1.0);
    EXPECT_EQ(five.element(0, 1), 5.0);
}

#include "core/Context.h"

#include <sstream>

namespace {
struct ContextDeleter {
    void operator()(Context* c) const { destroyContext(c); }
};
} // namespace

TEST(Vectors, InterpolateLooksUpBreakpoints)
{
    // The vectors are never given the context, yet their errors end up in it, so one has to be
    // alive while they report.
    std::unique_ptr<Context, ContextDeleter> ctx(makeContext());
    // Breakpoints in column 0, values in column 1: (0, 10), (1, 20), (3, 0). 0.5 lies halfway from
    // 10 to 20 and gives 15, 2.0 halfway from 20 to 0 and gives 10; -1 and 4 are outside the table
    // and give NaN.
    const double rows[] = {0, 10, 1, 20, 3, 0};
    DoubleMatrix table(3, 2, rows);
    DoubleVector x = make<DoubleVector>({0.5, 1.0, 2.0, -1.0, 4.0});
    DoubleVector y(5u);
    y.interpolate(&table, &x);
    EXPECT_DOUBLE_EQ(y.element(0), 15.0);
    EXPECT_DOUBLE_EQ(y.element(1), 20.0); // on an interior breakpoint
    EXPECT_DOUBLE_EQ(y.element(2), 10.0);
    EXPECT_TRUE(std::isnan(y.element(3)));
    EXPECT_TRUE(std::isnan(y.element(4)));
    DoubleMatrix one(1, 2, rows);
    testing::internal::CaptureStderr();
    y.interpolate(&one, &x);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("I need at least two points to interpolate"),
              std::string::npos);
    EXPECT_EQ(ctx->lastError(), -1);
}

TEST(Vectors, TolerantComparisonsAndGeometry)
{
    std::unique_ptr<Context, ContextDeleter> ctx(makeContext());
    const double e = DoubleVector::epsilon;
    DoubleVector a = make<DoubleVector>({1.0, 2.0});
    DoubleVector b = make<DoubleVector>({1.0 + 0.5 * e, 2.0 - 0.5 * e});
    DoubleVector c = make<DoubleVector>({0.5, 9.0});
    EXPECT_TRUE(a == b);
    // The first element that differs decides: 0.5 < 1.0 gives -1 although 9.0 > 2.0 follows.
    EXPECT_EQ(c.compare(a), -1);
    EXPECT_TRUE(c < a);
    EXPECT_TRUE(a > c);
    DoubleVector empty1, empty2;
    EXPECT_TRUE(empty1 == empty2);

    DoubleVector v = make<DoubleVector>({1, 0, 0});
    v.rotate(make<DoubleVector>({0, 0, 1}), M_PI / 2);
    EXPECT_NEAR(v.element(0), 0.0, 1e-12);
    EXPECT_NEAR(v.element(1), 1.0, 1e-12);
    struct MaxCase {
        std::vector<double> in;
        int index;
        double value;
    };
    // The search starts from 0.0 at index 0, so input with no element above 0 returns just that
    // pair. Of equal maxima the first wins: 5 at index 1.
    for (const MaxCase& m : {MaxCase{{-3, -1}, 0, 0.0}, MaxCase{{1, 5, 5}, 1, 5.0}}) {
        DoubleVector w(unsigned(m.in.size()), m.in.data());
        int i = -1;
        double val = -1;
        w.getMax(i, val);
        EXPECT_EQ(i, m.index);
        EXPECT_EQ(val, m.value);
    }
    DoubleVector x = make<DoubleVector>({1, 0, 0}), y = make<DoubleVector>({0, 1, 0}), z(3u);
    z.cross(x, y);
    EXPECT_EQ(values(z), (std::vector<double>{0, 0, 1}));
    EXPECT_NEAR(x.angle(y), M_PI / 2, 1e-12);

    struct ErrorCase {
        const char* what;
        std::function<void()> call;
        int code;
        const char* text;
    };
    DoubleVector two = make<DoubleVector>({1, 2});
    // The lambdas hold references to the locals above and run inside this test, while those are
    // alive. Two cases expect the same code -1, so the message is compared too, and the error is
    // cleared before each case.
    const ErrorCase errors[] = {
        {"cross", [&] { z.cross(two, y); }, -1, "cross product impossible"},
        {"normalize", [&] { DoubleVector t = make<DoubleVector>({1e-20, 0}); t.normalize(); }, -1, "division by 0"},
        {"equal", [&] { (void)two.equal(&x); }, -54, "A == B, A of size 2, B of size 3"},
    };
    for (const ErrorCase& ec : errors) {
        ctx->clearLastError();
        testing::internal::CaptureStderr();
        ec.call();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(ctx->lastError(), ec.code) << ec.what;
        EXPECT_NE(err.find(ec.text), std::string::npos) << ec.what;
    }
    EXPECT_EQ(values(z), (std::vector<double>{0, 0, 1})); // unchanged after the refused cross product
}

TEST(Vectors, TransposedProductAndModalInput)
{
    const double m[] = {1, 2, 3, 4, 5, 6}; // 2 x 3
    DoubleMatrix M(2, 3, m);
    DoubleVector u = make<DoubleVector>({1, 1});
    DoubleVector r(3u);
    r.copyFromProduct(&u, &M);
    EXPECT_EQ(values(r), (std::vector<double>{5, 7, 9}));
    r.add(M, 1, 0, 0); // a row run
    EXPECT_EQ(values(r), (std::vector<double>{9, 12, 15}));

    FloatVector x = make<FloatVector>({1, 1}), other = make<FloatVector>({0, 0});
    FloatVector B = make<FloatVector>({2, 2}), C = make<FloatVector>({1, -1});
    FloatVector in0 = make<FloatVector>({1, 2}), in1 = make<FloatVector>({3, 4});
    const float w[] = {1.0f, 0.5f};
    Vector* inputs[] = {&in0, &in1};
    // The inputs are first summed with their weights, 1 + 0.5 x 3 = 2.5 and 2 + 0.5 x 4 = 4. B
    // scales that sum into x and C scales it into other, so C = {1, -1} gives 2.5 and -4.
    x.special_multiplyAdd(&other, &B, &C, 2, w, inputs);
    EXPECT_EQ(values(x), (std::vector<double>{6, 9}));      // 1 + 2 x (1 + 1.5), 1 + 2 x (2 + 2)
    EXPECT_EQ(values(other), (std::vector<double>{2.5, -4}));
}

TEST(Vectors, IntVectorsAndTextForms)
{
    std::unique_ptr<Context, ContextDeleter> ctx(makeContext());
    IntVector a(3), b(3), c(2);
    a.setValues(1, 2, 3);
    b.setValues(1, 5, 0);
    // Returns the difference of the first pair that differs, 2 - 5, and not just a sign.
    EXPECT_EQ(a.compare(b), -3);
    // Vectors of different length also compare as 0, so 0 alone does not prove them equal.
    EXPECT_EQ(a.compare(c), 0);
    b.sort();
    EXPECT_EQ(b[0], 0);
    EXPECT_EQ(b[2], 5);
    testing::internal::CaptureStderr();
    EXPECT_EQ(a.dot(&c), 0 + 0); // common length only, after the report
    EXPECT_NE(testing::internal::GetCapturedStderr().find("this 3, src 2"), std::string::npos);
    EXPECT_EQ(ctx->lastError(), -54);

    std::ostringstream os;
    os << make<DoubleVector>({1, -0.5});
    EXPECT_EQ(os.str(), "        1.000000e+00        -5.000000e-01 \n");
    std::istringstream is("4 5 6");
    IntVector in(3);
    is >> in;
    EXPECT_EQ(in.sum(), 15);
}

TEST(Matrices, DeterminantsFollowTheSizeRules)
{
    std::unique_ptr<Context, ContextDeleter> ctx(makeContext());
    const double two[] = {2, 1, 1, 3};
    EXPECT_DOUBLE_EQ(DoubleMatrix(2, 2, two).determinant(), 5.0);
    DoubleMatrix id3(3, 3);
    id3.identity();
    EXPECT_DOUBLE_EQ(id3.determinant(), 1.0);
    DoubleMatrix swapped(4, 4);
    swapped.identity();
    swapped.swapRows(1, 2);
    EXPECT_NEAR(swapped.determinant(), -1.0, 1e-12);
    const double five[] = {2, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, -1, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0.5};
    EXPECT_NEAR(DoubleMatrix(5, 5, five).determinant(), -12.0, 1e-9);
    EXPECT_EQ(ctx->lastError(), 0);
}

TEST(Matrices, InverseAndSingularRows)
{
    std::unique_ptr<Context, ContextDeleter> ctx(makeContext());
    const double m[] = {4, 7, 2, 6};
    DoubleMatrix a(2, 2, m);
    a.invert();
    const double expect[] = {0.6, -0.7, -0.2, 0.4};
    for (unsigned i = 0; i < 4; ++i) EXPECT_NEAR(a.element(i / 2, i % 2), expect[i], 1e-12);

    DoubleMatrix zeroRow(4, 4);
    zeroRow.identity();
    // The check is made for each row: one whose largest element is 0 brings error -49, with that
    // maximum in the message.
    zeroRow.set(2, 2, 0.0);
    testing::internal::CaptureStderr();
    zeroRow.determinant();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ctx->lastError(), -49);
    EXPECT_NE(err.find("maximum is 0.000000"), std::string::npos);

    ctx->clearLastError();
    // Row 1 is twice row 0, so the matrix is singular, but the check looks for rows of zeros and
    // lets it through. An error code of 0 therefore does not mean that the matrix can be inverted.
    const double dep[] = {1, 2, 0, 0, 2, 4, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; // dependent rows, none zero
    DoubleMatrix lu(4, 4);
    lu.copyFromLuDecomp(DoubleMatrix(4, 4, dep));
    EXPECT_EQ(ctx->lastError(), 0);

    // Both rows weigh 1 in column 0. The permutation starts with row 1, and the parity turns to -1
    // for the one exchange.
    const double tie[] = {1, 0, 1, 1}; // equal pivot weights in column 0: the later row wins
    DoubleMatrix tlu(2, 2);
    tlu.copyFromLuDecomp(DoubleMatrix(2, 2, tie));
    EXPECT_EQ(tlu.getPermutation()[0], 1);
    EXPECT_EQ(tlu.getParity(), -1);
}

TEST(Matrices, TransposeSparseAndCholesky)
{
    const double m[] = {1, 2, 3, 4, 5, 6};
    DoubleMatrix t(2, 3, m);
    t.transpose();
    ASSERT_EQ(t.getRows(), 3u);
    EXPECT_EQ(t.element(2, 0), 3.0);
    EXPECT_EQ(t.element(0, 1), 4.0);

    struct SparseCase {
        std::vector<double> m;
        int count;
        std::vector<double> values;
        std::vector<int> rowsIdx;
        std::vector<int> starts;
    };
    // Stored by columns: starts has one entry per column plus the total, so column 1 of the first
    // case takes places 1 and 2. The second case loses its 5, which lies below the diagonal,
    // because only the upper triangle is taken.
    const SparseCase cases[] = {{{1, 2, 0, 3}, 3, {1, 2, 3}, {0, 0, 1}, {0, 1, 3}},
                                {{1, 0, 5, 3}, 2, {1, 3}, {0, 1}, {0, 1, 2}}};
    for (const SparseCase& c : cases) {
        int count = 0;
        int *ri = nullptr, *cs = nullptr;
        double* v = nullptr;
        DoubleMatrix(2, 2, c.m.data()).toSparse(count, ri, cs, v);
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(std::vector<double>(v, v + count), c.values);
        EXPECT_EQ(std::vector<int>(ri, ri + count), c.rowsIdx);
        EXPECT_EQ(std::vector<int>(cs, cs + 3), c.starts);
        delete[] ri;
        delete[] cs;
        delete[] v;
    }
    const double neg[] = {-4, 1, 2, 3};
    EXPECT_EQ(DoubleMatrix(2, 2, neg).maxAbs(), 4.0);

    const double spd[] = {4, 2, 2, 3};
    DoubleMatrix l(2, 2);
    const DoubleMatrix a(2, 2, spd);
    // The lower factor times its transpose gives a back: 2 x 2 = 4, 1 x 2 = 2, and 1 + 2 = 3,
    // where the last 2 is the square of sqrt(2).
    EXPECT_EQ(l.copyFromCholeskyDecomp(&a), 0);
    EXPECT_DOUBLE_EQ(l.element(0, 0), 2.0);
    EXPECT_DOUBLE_EQ(l.element(1, 0), 1.0);
    EXPECT_DOUBLE_EQ(l.element(1, 1), std::sqrt(2.0));
    // After the first column the second pivot is 1 - 2 x 2 = -3, which has no real root. The
    // failure is the return value, 49, and it is not negated.
    const double notPd[] = {1, 2, 2, 1};
    DoubleMatrix np(2, 2, notPd);
    EXPECT_EQ(l.copyFromCholeskyDecomp(&np), 49);
}

// The float modal loops eight and sixteen modes at a time (where the
// processor has the registers) against four at a time: the same operations
// on every mode, so the same bits in the state and its low parts, whatever
// the count of modes left over after whole registers, of modes with low
// parts (also ending inside a register of sixteen) and of force inputs
// (none, the unrolled one to five, and more than the loops take inline).
// The free-value sums likewise, for every remainder.
TEST(Vectors, WideAndNarrowModalLoopsGiveTheSameBits)
{
    const bool wasOn = wideKernelsInUse();
    const bool widestWasOn = widestKernelsInUse();
    if (!useWideKernels(true)) GTEST_SKIP() << "no wide registers on this processor";
    // 37 leaves a rest for each width, 9 x 4 + 1, 4 x 8 + 5 and 2 x 16 + 5, so the code after the
    // whole registers is exercised in every form.
    constexpr unsigned n = 37;
    auto filled = [](double scale, double phase) {
        FloatVector v(n);
        for (unsigned i = 0; i < n; ++i) v.set(int(i), scale * std::sin(1.7 * i + phase) * (1.0 + (i % 5)));
        return v;
    };
    const FloatVector a = filled(0.05, 0.1), aLow = filled(1e-9, 0.2), B = filled(2e-5, 0.3), C = filled(-40.0, 0.4),
                      D = filled(0.03, 0.5), bx = filled(1e-9, 0.6), bv = filled(2e-5, 0.7);
    std::vector<FloatVector> inputs;
    for (int j = 0; j < 9; ++j) inputs.push_back(filled(1.0, 0.9 * j));
    std::vector<Vector*> in;
    for (FloatVector& v : inputs) in.push_back(&v);
    const float weights[9] = {0.3f, -1.7f, 2.5f, 1e-3f, -4.0f, 0.9f, 7.0f, -0.2f, 1.1f};

    struct State {
        FloatVector x{n}, y{n}, xl{n}, yl{n};
    };
    // form 0: four modes at a time, 1: eight, 2: sixteen.
    auto run = [&](int form, unsigned k, unsigned m) {
        // Both switches are set on each call, so no run depends on the form used before it. Every
        // run also starts from the same state and makes three samples: the low parts start at
        // zero, and only the later samples read back what the first one left there.
        useWideKernels(form > 0);
        useWidestKernels(form > 1);
        State s;
        s.x = filled(1e-3, 1.1);
        s.y = filled(0.2, 1.3);
        for (int sample = 0; sample < 3; ++sample) {
            s.x.recursionCompensated(&s.y, &s.xl, &s.yl, k, &a, &aLow, &B, &C, &D, &bx, &bv, m, weights, in.data());
            // Adds the inputs once more, now through the separate input pass, with bx and bv in
            // the places of B and C. The casts are needed because those parameters are pointers to
            // non-const.
            s.x.special_multiplyAdd(&s.y, const_cast<FloatVector*>(&bx), const_cast<FloatVector*>(&bv), m, weights,
                                    in.data(), &s.xl, &s.yl, k);
        }
        return s;
    };
    auto bits = [](const FloatVector& v) {
        std::vector<std::uint32_t> out;
        // Bits tell +0 from -0 and show a difference in the last place that a tolerance would
        // hide.
        for (unsigned i = 0; i < v.size(); ++i) out.push_back(std::bit_cast<std::uint32_t>(float(v.element(int(i)))));
        return out;
    };
    bool lowPartsSeen = false;
    const bool widest = useWidestKernels(true) && widestModalKernelsInUse();
    for (unsigned k : {0u, 5u, 13u, 20u, 33u, n}) {
        for (unsigned m : {0u, 1u, 2u, 3u, 4u, 5u, 9u}) {
            const State narrow = run(0, k, m);
            for (int form = 1; form <= (widest ? 2 : 1); ++form) {
                const State wide = run(form, k, m);
                EXPECT_EQ(bits(wide.x), bits(narrow.x)) << "form " << form << " k " << k << " m " << m;
                EXPECT_EQ(bits(wide.y), bits(narrow.y)) << "form " << form << " k " << k << " m " << m;
                EXPECT_EQ(bits(wide.xl), bits(narrow.xl)) << "form " << form << " k " << k << " m " << m;
                EXPECT_EQ(bits(wide.yl), bits(narrow.yl)) << "form " << form << " k " << k << " m " << m;
            }
            lowPartsSeen = lowPartsSeen || narrow.xl.norm() > 0.0;
        }
    }
    EXPECT_TRUE(lowPartsSeen); // the low parts were exercised, not only compared at zero
    useWidestKernels(widestWasOn);

    // Sums over none, part of one, one and several whole blocks of lanes.
    FloatVector p(101u), q(101u);
    for (int i = 0; i < 101; ++i) {
        // Neighbouring terms differ in size by powers of ten, from 0.01 to 10, so a sum that
        // groups them in another way would round differently and be caught.
        p.set(i, 3.0 * std::sin(2.0 + 0.9 * i) * std::pow(10.0, i % 4 - 2));
        q.set(i, 0.01 * std::cos(2.5 + 1.3 * i));
    }
    const auto* pp = static_cast<const float*>(p.getData());
    const auto* qq = static_cast<const float*>(q.getData());
    for (std::size_t len = 0; len <= p.size(); ++len)
        EXPECT_EQ(std::bit_cast<std::uint32_t>(wide::dot(pp, qq, len)),
                  std::bit_cast<std::uint32_t>(dotLanes(pp, qq, len)))
            << len;
    useWideKernels(wasOn);
}

// A sixteen-wide pass that also sums the speeds it leaves with a few weight
// vectors: the state as the pass without sums leaves it, and every sum the
// bits of the fused sum made afterwards over the new speeds, for counts of
// modes around the 32 lanes of the sums and up to the most sums a pass takes.
TEST(Vectors, APassSumsItsSpeedsAsTheFusedSumsDo)
{
    if (!widest::present() || !wide::fusedKernelsPresent()) GTEST_SKIP() << "no 512-bit registers on this processor";
    // Arrays 0 to 3 are the state, 4 to 10 the coefficients, 11 to 13 the inputs and the rest the
    // weight vectors. Their length of 101 is the largest n below.
    std::vector<std::vector<float>> arrays(11 + 3 + widest::kPassSums, std::vector<float>(101));
    for (std::size_t a = 0; a < arrays.size(); ++a)
        for (std::size_t i = 0; i < 101; ++i)
            arrays[a][i] = float(std::sin(0.37 * double(a) + 1.9 * double(i)) * std::pow(10.0, double(a % 4) - 2.0));
    const float* in[3] = {arrays[11].data(), arrays[12].data(), arrays[13].data()};
    const float* weights[widest::kPassSums];
    for (unsigned j = 0; j < widest::kPassSums; ++j) weights[j] = arrays[14 + j].data();
    const float w[3] = {0.5f, -1.25f, 3.0f};
    for (unsigned n : {16u, 31u, 32u, 33u, 47u, 64u, 101u})
        for (bool step : {true, false})
            for (unsigned m : {0u, 1u, 3u})
                for (unsigned count : {1u, 2u, widest::kPassSums}) {
                    std::vector<std::vector<float>> plain(4), summed(4);
                    for (int v = 0; v < 4; ++v) plain[std::size_t(v)] = summed[std::size_t(v)] = arrays[std::size_t(v)];
                    auto arraysOf = [&](std::vector<std::vector<float>>& st) {
                        return StateArrays<float>{st[0].data(),        st[1].data(),        st[2].data(),
                                                  st[3].data(),        arrays[4].data(),    arrays[5].data(),
                                                  arrays[6].data(),    arrays[7].data(),    arrays[8].data(),
                                                  arrays[9].data(),    arrays[10].data()};
                    };
                    // A third of the modes have low parts. For each n in the list that ends inside
                    // a register of sixteen, for example 5 of 16 or 33 of 101.
                    const unsigned k = n / 3;
                    float sums[widest::kPassSums];
                    if (step) {
                        // The plain run passes no weights and a count of 0. Otherwise both calls
                        // are the same and start from equal copies of the state, so a difference
                        // in the states can only come from the summing.
                        widest::step(arraysOf(plain), n, k, m, w, in, nullptr, 0, nullptr);
                        widest::step(arraysOf(summed), n, k, m, w, in, weights, count, sums);
                    } else {
                        widest::add(arraysOf(plain), n, k, m, w, in, nullptr, 0, nullptr);
                        widest::add(arraysOf(summed), n, k, m, w, in, weights, count, sums);
                    }
                    for (int v = 0; v < 4; ++v)
                        for (unsigned i = 0; i < n; ++i)
                            ASSERT_EQ(std::bit_cast<std::uint32_t>(summed[std::size_t(v)][i]),
                                      std::bit_cast<std::uint32_t>(plain[std::size_t(v)][i]))
                                << "n " << n << " state " << v << " mode " << i;
                    for (unsigned j = 0; j < count; ++j)
                        EXPECT_EQ(std::bit_cast<std::uint32_t>(sums[j]),
                                  std::bit_cast<std::uint32_t>(wide::fusedDot(plain[1].data(), weights[j], n)))
                            << "n " << n << (step ? " step" : " add") << " m " << m << " sum " << j;
                }
}

// The solver's weighted sums and the decoded locations' leading columns by
// wide registers against the plain loops: the same bits. Lane sums over
// every count of whole lanes up to 101 terms, by 256-bit and (where the
// processor has them) 512-bit registers; products of a matrix's first one to
// eight columns over 0 to 37 rows (whole groups of eight rows and the rest).
TEST(Vectors, WideSolverSumsAndLeadingColumnsGiveTheSameBits)
{
    const bool wasOn = wideKernelsInUse(), widestWasOn = widestKernelsInUse();
    if (!useWideKernels(true)) GTEST_SKIP() << "no wide registers on this processor";
    std::vector<double> u(104);
    std::vector<float> o(104), w(104), c(104);
    for (int k = 0; k < 104; ++k) {
        w[std::size_t(k)] = float(std::sin(0.3 + 1.1 * k) * std::pow(10.0, k % 5 - 2));
        c[std::size_t(k)] = float(1e-4 * std::cos(0.9 * k));
        o[std::size_t(k)] = float(std::cos(2.0 + 0.7 * k) / (1.0 + k));
    }
    std::vector<double> plainProducts(104), wideProducts(104), widestProducts(104);
    // A product of two floats needs at most 48 bits and fits a double exactly, so the widened
    // products can be compared by value.
    for (std::size_t k = 0; k < 104; ++k) plainProducts[k] = double(w[k]) * double(c[k]);
    wide::widenedProducts(w.data(), c.data(), 101, wideProducts.data());
    wide::widenedProductsWidest(w.data(), c.data(), 101, widestProducts.data());
    for (std::size_t k = 0; k < 101; ++k) {
        EXPECT_EQ(wideProducts[k], plainProducts[k]) << k;
        if (wide::widestKernelsPresent()) {
            EXPECT_EQ(widestProducts[k], plainProducts[k]) << k;
        }
    }
    for (unsigned count = 0; count <= 96; count += 8) {
        // Some lanes start from values other than zero, to show that the sums are added to what is
        // there and do not replace it.
        double plain[8] = {0.5, -0.25, 0, 0, 1e-3, 0, 0, 2}, wider[8], widest[8];
        std::copy(plain, plain + 8, wider);
        std::copy(plain, plain + 8, widest);
        // Term k goes to lane k % 8, and each lane adds its terms in rising order. The eight lanes
        // stay separate, and the wide loops have to round in the same places to give the same
        // bits.
        for (unsigned k = 0; k < count; ++k) plain[k % 8] += plainProducts[k] * double(o[k]);
        wide::laneProducts(plainProducts.data(), o.data(), count, wider);
        if (wide::widestKernelsPresent()) wide::laneProductsWidest(plainProducts.data(), o.data(), count, widest);
        for (int l = 0; l < 8; ++l) {
            EXPECT_EQ(std::bit_cast<std::uint64_t>(wider[l]), std::bit_cast<std::uint64_t>(plain[l])) << count << " " << l;
            if (wide::widestKernelsPresent()) {
                EXPECT_EQ(std::bit_cast<std::uint64_t>(widest[l]), std::bit_cast<std::uint64_t>(plain[l]))
                    << count << " " << l;
            }
        }
    }

    // Up to eight sums against one pivot at once, each the plain sum.
    std::vector<std::vector<float>> others(8, std::vector<float>(104));
    for (int t = 0; t < 8; ++t)
        for (int k = 0; k < 104; ++k) others[std::size_t(t)][std::size_t(k)] = float(std::sin(0.1 * t + 0.77 * k) * (1 + t));
    const float* o8[8];
    for (int t = 0; t < 8; ++t) o8[t] = others[std::size_t(t)].data();
    for (unsigned n = 1; n <= 8; ++n)
        for (unsigned count : {0u, 8u, 48u, 96u}) {
            double plain[8][8], wider[8][8], widest[8][8];
            // All eight rows get a start value though only n are summed. The comparison below runs
            // over all eight, so a write past the last asked row is caught.
            for (unsigned t = 0; t < 8; ++t)
                for (int l = 0; l < 8; ++l) plain[t][l] = wider[t][l] = widest[t][l] = 0.1 * l - 0.01 * t;
            for (unsigned t = 0; t < n; ++t)
                for (unsigned k = 0; k < count; ++k) plain[t][k % 8] += plainProducts[k] * double(o8[t][k]);
            wide::pivotSums(w.data(), c.data(), o8, n, count, wider);
            if (wide::widestKernelsPresent()) wide::pivotSumsWidest(w.data(), c.data(), o8, n, count, widest);
            for (unsigned t = 0; t < 8; ++t)
                for (int l = 0; l < 8; ++l) {
                    EXPECT_EQ(std::bit_cast<std::uint64_t>(wider[t][l]), std::bit_cast<std::uint64_t>(plain[t][l]))
                        << n << " " << count << " " << t << " " << l;
                    if (wide::widestKernelsPresent()) {
                        EXPECT_EQ(std::bit_cast<std::uint64_t>(widest[t][l]), std::bit_cast<std::uint64_t>(plain[t][l]))
                            << n << " " << count << " " << t << " " << l;
                    }
                }
        }

    FloatMatrix m(37, 12);
    for (unsigned i = 0; i < 37; ++i)
        for (unsigned j = 0; j < 12; ++j) m.set(i, j, std::sin(0.37 * i + 1.3 * j) * std::pow(3.0, int(j % 3) - 1));
    FloatVector x(12u);
    for (int j = 0; j < 12; ++j) x.set(j, std::cos(0.8 * j) * (1 + j));
    for (unsigned rows = 0; rows <= 37; ++rows)
        for (int cols = 1; cols <= 8; ++cols) {
            // Limits the product to the first columns of 12. The others hold values as well, so a
            // loop that read one column too many would give other bits.
            x.hintFlags = 2u;
            x.leadingLength = cols;
            // The length of the result, and not the matrix, sets how many of the 37 rows are
            // computed; with 0 rows the call just has to do nothing.
            FloatVector narrow(rows), wider(rows);
            useWideKernels(false);
            narrow.copyFromProduct(&m, &x);
            useWideKernels(true);
            wider.copyFromProduct(&m, &x);
            for (unsigned i = 0; i < rows; ++i)
                ASSERT_EQ(std::bit_cast<std::uint32_t>(float(wider.element(int(i)))),
                          std::bit_cast<std::uint32_t>(float(narrow.element(int(i)))))
                    << rows << " rows, " << cols << " columns, row " << i;
        }
    useWidestKernels(widestWasOn);
    useWideKernels(wasOn);
}
