// The eigen-solver front: what a plug-in is handed and what is kept of its
// answers (recording and misbehaving fakes, in both precisions), and the
// shipped plug-in against an independent dense solve on both of its paths.
#include "shell_fixture.h"

#include "services/Plugins.h"
#include "services/Progress.h"

#include <Eigen/Dense>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <numbers>
#include <random>

using namespace phystest;

namespace {

// What the fake saw and what it answers.
struct Fake {
    // Tests assign a fresh Fake{} between rounds. The object itself stays where it is, so the
    // pointer set in SetUp remains good.
    int n = 0;
    std::vector<int> rowsK, rowsM, startsK, startsM;
    std::vector<double> valuesK, valuesM;
    unsigned asked = 0;
    // Starts at -1 so that the expected 0 can only come from a call that really handed in a zeroed
    // count.
    int presetFound = -1;
    void* bar = nullptr;
    // Answer: result, modes, and how to spoil them.
    int result = 0;
    int modes = 0;
    // Reports the mode count but leaves both output arrays unset.
    bool nullValues = false;
    bool nanValue = false;
    int calls = 0;
};
// The solver signature has no room for a test pointer, so the fake is reached through this global.
// It is set only between SetUp and TearDown.
Fake* g_fake = nullptr;

// One body serves both precisions. The input arrays are copied, because the test looks at them
// after the solve has returned, and float values are widened to double so that both precisions are
// checked against the same expectations.
template <class T>
int fakeSolver(int n, int nK, int nM, int* rK, int* rM, int* cK, int* cM, T* vK, T* vM, unsigned modes, int* found,
               T** values, T** vectors, void (*progress)(void*, float), void* bar)
{
    Fake& f = *g_fake;
    ++f.calls;
    f.n = n;
    f.rowsK.assign(rK, rK + nK);
    f.rowsM.assign(rM, rM + nM);
    // Column starts have n + 1 entries, the last being the total number of stored values.
    f.startsK.assign(cK, cK + n + 1);
    f.startsM.assign(cM, cM + n + 1);
    f.valuesK.assign(vK, vK + nK);
    f.valuesM.assign(vM, vM + nM);
    f.asked = modes;
    // Read before the answer overwrites it, so this is the value the caller put there.
    f.presetFound = *found;
    if (progress) progress(bar, 0.5f);
    f.bar = bar;
    // A failure returns before the count or the arrays are touched.
    if (f.result != 0) return f.result;
    *found = f.modes;
    // Past this point the arrays hold room for at least one mode, so an answer of zero modes still
    // comes with allocated arrays and differs from the null case.
    if (f.nullValues) return 0;
    *values = static_cast<T*>(std::malloc(sizeof(T) * std::size_t(std::max(f.modes, 1))));
    *vectors = static_cast<T*>(std::malloc(sizeof(T) * std::size_t(std::max(f.modes, 1)) * std::size_t(n)));
    // Frequencies are 100.25, 200.5 and so on, and mode i fills row i of n values. Mode 1 at index
    // 2 gives 0.125 * 2 + 2 = 2.25. These numbers are exact in float too, so the tests can compare
    // with equality.
    for (int i = 0; i < f.modes; ++i) {
        (*values)[i] = T(100.25 * (i + 1));
        for (int j = 0; j < n; ++j) (*vectors)[std::size_t(i) * std::size_t(n) + std::size_t(j)] = T(0.125 * (i + 1) + j);
    }
    // Spoils only the first frequency; the later ones stay ordinary numbers.
    if (f.nanValue && f.modes > 0) (*values)[0] = std::numeric_limits<T>::quiet_NaN();
    return 0;
}

struct Lookup {
    bool present = true;
    int asked = 0;
    std::string lastEntry;
};

// Stands in for the library loader. The count goes up before the presence check, so failed lookups
// are counted as well, which the missing plug-in test relies on.
void* fakeLookup(const char* library, const char* entry, void* user)
{
    auto* l = static_cast<Lookup*>(user);
    ++l->asked;
    l->lastEntry = entry;
    if (!l->present || std::strcmp(library, "fem_solve") != 0) return nullptr;
    // The two precisions have separate entry names, and each must map to the instance with the
    // matching value type.
    if (std::strcmp(entry, "SolveGeneralEigenProblem") == 0) return reinterpret_cast<void*>(&fakeSolver<double>);
    if (std::strcmp(entry, "SolveGeneralEigenProblemFloat") == 0) return reinterpret_cast<void*>(&fakeSolver<float>);
    return nullptr;
}

class SolverFront : public Physics {
protected:
    void SetUp() override
    {
        // The base goes first because the lines below use ctx.
        Physics::SetUp();
        g_fake = &fake;
        ctx->finiteElements().setPlugInLookup(&fakeLookup, &lookup);
    }
    void TearDown() override
    {
        g_fake = nullptr;
        Physics::TearDown();
    }
    // A 3 x 3 pair: K given with a duplicate, a zero sum and a lower entry.
    void pair(SparseMatrix& K, SparseMatrix& M)
    {
        // Column by column, K becomes 2.0 in row 0, then 3.0 in row 1, then 1.75 and 5.0 in rows 0
        // and 2. The column starts are therefore 0, 1, 2, 4.
        K = SparseMatrix(3, 3, 0);
        M = SparseMatrix(3, 3, 0);
        // The last diagonal entry is added first, so the expected order can only come from
        // sorting.
        K.add(2, 2, 5.0);
        K.add(0, 0, 2.0);
        K.add(0, 2, 1.5);
        K.add(0, 2, 0.25); // summed with the entry above
        K.add(1, 1, 3.0);
        K.add(0, 1, 0.5);
        K.add(0, 1, -0.5); // sums to zero: dropped
        M.add(0, 0, 1.0);
        M.add(1, 1, 2.0);
        M.add(2, 2, 4.0);
        M.add(1, 2, 0.5);
    }
    // Builds the pair anew for each call and returns what the front returns: the number of modes,
    // or -1 on an error.
    int solve(bool doublePrecision, unsigned n, Vector& f, Matrix& shapes)
    {
        SparseMatrix K, M;
        pair(K, M);
        return doublePrecision ? ctx->finiteElements().solve_double(n, K, M, &f, &shapes)
                               : ctx->finiteElements().solve_float(n, K, M, &f, &shapes);
    }
    Fake fake;
    Lookup lookup;
};

TEST_F(SolverFront, PlugInSeesTheUpperTriangleColumns)
{
    for (bool dp : {true, false}) {
        // Only the fake is reset here. The lookup keeps counting across both rounds, which the
        // final check needs.
        fake = Fake{};
        fake.modes = 2;
        DoubleVector f;
        DoubleMatrix shapes;
        ASSERT_EQ(solve(dp, 2, f, shapes), 2) << detail();
        EXPECT_EQ(fake.n, 3);
        EXPECT_EQ(fake.rowsK, (std::vector<int>{0, 1, 0, 2}));
        EXPECT_EQ(fake.startsK, (std::vector<int>{0, 1, 2, 4}));
        EXPECT_EQ(fake.valuesK, (std::vector<double>{2.0, 3.0, 1.75, 5.0}));
        EXPECT_EQ(fake.rowsM, (std::vector<int>{0, 1, 1, 2}));
        EXPECT_EQ(fake.startsM, (std::vector<int>{0, 1, 2, 4}));
        EXPECT_EQ(fake.valuesM, (std::vector<double>{1.0, 2.0, 0.5, 4.0}));
        EXPECT_EQ(fake.asked, 2u);
        EXPECT_EQ(fake.presetFound, 0);
        // The callback reaches the context's own display.
        EXPECT_EQ(fake.bar, &ctx->progress());
        ASSERT_EQ(f.size(), 2u);
        EXPECT_EQ(f.element(1), 200.5);
        // Rows are modes and columns are the unknowns of the system, so two modes of the 3 x 3
        // pair give 2 x 3.
        ASSERT_EQ(shapes.getRows(), 2u);
        ASSERT_EQ(shapes.getColumns(), 3u);
        EXPECT_EQ(shapes.element(1, 2), 2.25);
    }
    // Each precision looked its entry up once.
    EXPECT_EQ(lookup.asked, 2);
}

TEST_F(SolverFront, ZeroModesFailuresAndMissingPlugIn)
{
    for (bool dp : {true, false}) {
        SCOPED_TRACE(dp ? "double" : "float");
        // Success with no modes: an empty vector and a 0 x n matrix.
        fake = Fake{};
        // The outputs start with other sizes, so the checks show that a success with no modes
        // really resizes them.
        DoubleVector f(3u);
        DoubleMatrix shapes(2, 2);
        EXPECT_EQ(solve(dp, 4, f, shapes), 0);
        EXPECT_EQ(f.size(), 0u);
        EXPECT_EQ(shapes.getRows(), 0u);
        EXPECT_EQ(shapes.getColumns(), 3u);

        // Answers that cannot be kept: each an error, the outputs as they were.
        const struct {
            const char* name;
            int result;
            int modes;
            bool nullValues, nanValue;
            // Only a fragment of the message, looked up with find, so the wording around it may
            // vary.
            const char* text;
        } table[] = {
            {"failure", 7, 0, false, false, "could not obtain modes. please consult the system logfile"},
            {"more modes than asked", 0, 5, false, false, "more modes than asked for"},
            {"null arrays", 0, 2, true, false, "answered no modes"},
            {"a frequency that is not a number", 0, 2, false, true, "not a number"},
        };
        for (const auto& c : table) {
            fake = Fake{};
            fake.result = c.result;
            fake.modes = c.modes;
            fake.nullValues = c.nullValues;
            fake.nanValue = c.nanValue;
            DoubleVector kept = vec({1, 2});
            DoubleMatrix keptShapes(1, 1);
            keptShapes.set(0, 0, 9.0);
            // Cleared so that the code and text checked below belong to this case and not to the
            // one before.
            ctx->clearLastError();
            EXPECT_EQ(solve(dp, 2, kept, keptShapes), -1) << c.name;
            EXPECT_EQ(lastError(), -1) << c.name;
            EXPECT_NE(detail().find(c.text), std::string::npos) << c.name << ": " << detail();
            EXPECT_EQ(kept.size(), 2u) << c.name;
            EXPECT_EQ(keptShapes.element(0, 0), 9.0) << c.name;
        }
    }

    // No plug-in: every solve reports it and calls nothing; once it can be
    // found the next solve loads it.
    ctx->finiteElements().setPlugInLookup(&fakeLookup, &lookup);
    // The fixture's Lookup is overwritten in place, so the pointer registered above sees the new
    // state and counts from zero.
    lookup = Lookup{};
    lookup.present = false;
    fake = Fake{};
    DoubleVector f;
    DoubleMatrix shapes;
    for (int i = 0; i < 2; ++i) {
        ctx->clearLastError();
        EXPECT_EQ(solve(true, 1, f, shapes), -1);
        EXPECT_EQ(detail(), "could not load plugin for solve");
        EXPECT_EQ(solve(false, 1, f, shapes), -1);
        EXPECT_NE(detail().find("single-precision"), std::string::npos);
    }
    // Two rounds of two precisions make four lookups: a failed lookup is tried again at the next
    // solve and not remembered.
    EXPECT_EQ(lookup.asked, 4);
    EXPECT_EQ(fake.calls, 0);
    lookup.present = true;
    fake.modes = 1;
    EXPECT_EQ(solve(true, 1, f, shapes), 1);
    EXPECT_EQ(fake.calls, 1);
}

TEST_F(SolverFront, FieldSet)
{
    // Each shape value is 10 * row + column, so a value tells where it was copied from.
    Field field;
    DoubleVector f = vec({10, 20, 30});
    DoubleMatrix shapes(3, 5);
    for (unsigned i = 0; i < 3; ++i)
        for (unsigned j = 0; j < 5; ++j) shapes.set(i, j, 10.0 * i + j);
    const double losses[3] = {0.1, 0.2, 0.3};
    field.set(0, 3, 5, &f, &shapes, losses);
    // Zero modes still keep the column counts, 5 for the full shapes and 3 for the reduced ones.
    EXPECT_EQ(field.getNumModes(), 0u);
    EXPECT_EQ(field.frequencies.size(), 0u);
    EXPECT_EQ(field.fullModeShapes.getColumns(), 5u);
    EXPECT_EQ(field.modeShapes.getColumns(), 3u);
    // Two of the three modes are kept. The reduced shapes take the first 3 of the 5 columns, so
    // row 1 ends in 12 there and in 14 in the full shapes.
    field.set(2, 3, 5, &f, &shapes, losses);
    EXPECT_EQ(field.getNumModes(), 2u);
    EXPECT_EQ(field.losses.element(1), 0.2);
    EXPECT_EQ(field.fullModeShapes.element(1, 4), 14.0);
    EXPECT_EQ(field.modeShapes.getColumns(), 3u);
    EXPECT_EQ(field.modeShapes.element(1, 2), 12.0);
    // Sources too small for what is asked: no modes, never a read past them.
    field.set(4, 3, 5, &f, &shapes, losses);
    // Four modes were asked of sources that hold three.
    EXPECT_EQ(field.getNumModes(), 0u);
}

// ------------------------------------------------ the shipped plug-in

using Dense = Eigen::MatrixXd;

// A random symmetric positive definite matrix with a spread spectrum.
Dense randomDefinite(int n, std::mt19937_64& random, double spread)
{
    // The QR step turns a Gaussian matrix into an orthogonal Q, and Q D Q^T then has exactly the
    // chosen diagonal as its eigenvalues, up to rounding.
    std::normal_distribution<double> g(0.0, 1.0);
    Dense A(n, n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) A(i, j) = g(random);
    Eigen::HouseholderQR<Dense> qr(A);
    const Dense Q = qr.householderQ();
    Eigen::VectorXd d(n);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    // The exponent lies in [0, 1), so eigenvalues run from 1 up to spread, evenly on a log scale.
    // With spread 1e4 an exponent of 0.5 gives 100. All are positive, which makes the matrix
    // definite.
    for (int i = 0; i < n; ++i) d[i] = std::pow(spread, u(random));
    return Q * d.asDiagonal() * Q.transpose();
}

// Stores the diagonal and what lies above it, the half the front passes on. For n = 12 that is 78
// entries.
SparseMatrix upperOf(const Dense& A)
{
    SparseMatrix s(int(A.rows()), int(A.cols()), 0);
    for (int j = 0; j < A.cols(); ++j)
        for (int i = 0; i <= j; ++i) s.add(unsigned(i), unsigned(j), A(i, j));
    return s;
}

// Installs no fake lookup, so the solves reach the real plug-in.
class ShippedPlugIn : public Physics {};

TEST_F(ShippedPlugIn, MatchesADenseSolveOnBothPaths)
{
    auto* setLimit = reinterpret_cast<void (*)(int)>(DynamicLoadMgr.load("fem_solve", "fem_solve_set_dense_limit"));
    auto* getLimit = reinterpret_cast<int (*)()>(DynamicLoadMgr.load("fem_solve", "fem_solve_dense_limit"));
    ASSERT_TRUE(setLimit && getLimit) << "the plug-in is not beside the engine library";
    // The limit is set through a plain function without a context, so it would outlast this test;
    // the old value is put back after the loops.
    const int saved = getLimit();
    // A fixed seed makes the matrices repeatable. The generator runs on across the loops, so the
    // two paths get different matrices.
    std::mt19937_64 random(7);
    const unsigned wanted = 6;
    for (int limit : {saved, 0}) {
        SCOPED_TRACE(limit == 0 ? "sparse path" : "dense path");
        setLimit(limit);
        for (int n : {12, 60}) {
            const Dense K = randomDefinite(n, random, 1e4), M = randomDefinite(n, random, 10.0);
            // Eigen returns the eigenvalues in increasing order, so index i here is the i-th
            // lowest mode.
            Eigen::GeneralizedSelfAdjointEigenSolver<Dense> reference(K, M);
            SparseMatrix Ks = upperOf(K), Ms = upperOf(M);
            DoubleVector f;
            DoubleMatrix shapes;
            ASSERT_EQ(ctx->finiteElements().solve(wanted, Ks, Ms, &f, &shapes), int(wanted)) << detail();
            for (unsigned i = 0; i < wanted; ++i) {
                // The eigenvalue is the squared angular frequency: 100 would give 10 / (2 pi),
                // about 1.59 Hz.
                const double want = std::sqrt(reference.eigenvalues()[i]) / (2 * std::numbers::pi);
                EXPECT_LT(relative(f.element(int(i)), want), 1e-9) << n << " mode " << i;
                // Unit modal mass, and K x = lambda M x.
                Eigen::VectorXd x(n);
                for (int j = 0; j < n; ++j) x[j] = shapes.element(i, unsigned(j));
                // The sign of a mode shape is arbitrary, so shapes are checked by their mass and
                // residual and not against the reference vectors.
                EXPECT_NEAR(x.dot(M * x), 1.0, 1e-9);
                const double lambda = reference.eigenvalues()[i];
                // The residual is scaled by lambda M x, so low and high modes face the same
                // relative bound.
                EXPECT_LT((K * x - lambda * (M * x)).norm(), 1e-7 * lambda * (M * x).norm()) << n << " mode " << i;
            }
            for (unsigned i = 1; i < f.size(); ++i) EXPECT_LE(f.element(int(i - 1)), f.element(int(i)));
        }
    }
    setLimit(saved);
}

} // namespace
