// The sparse matrix: preparation, growth, the compressed-column form and the
// text forms; and the built-in eigen-solve of stiffness and mass.
#include "objects_fixture.h"

#include "objects/SparseMatrix.h"
#include "physics/FiniteElementManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <vector>

using namespace Pherin;

namespace {

// Checks a sparse matrix kept as a list of row, column and value cells, then uses such matrices as
// stiffness and mass in an eigen-solve. Cells are added freely, and a prepare call sorts them and
// merges duplicates. cellsOf copies the stored cells into Cell values, so a whole ordering is
// compared at once and exactly. The matrix tests need no engine context, while the solve makes its
// own and destroys it last.
struct Cell {
    unsigned r, c;
    double v;
    bool operator==(const Cell& o) const { return r == o.r && c == o.c && v == o.v; }
};

// Takes the cells in storage order, so the result depends on the latest prepare; before one,
// duplicates would still appear separately.
std::vector<Cell> cellsOf(const SparseMatrix& m)
{
    std::vector<Cell> out;
    for (int i = 0; i < m.getCount(); ++i) out.push_back({m.cells()[i].row, m.cells()[i].column, m.cells()[i].value});
    return out;
}

} // namespace

TEST(SparseMatrix, PreparesInEitherOrder)
{
    SparseMatrix cancel(1, 1, 0);
    cancel.add(0, 0, 1.5);
    cancel.add(0, 0, -1.5);
    // num() counts what is left after merging, so a pair that cancels exactly leaves nothing.
    EXPECT_EQ(cancel.num(), 0);

    SparseMatrix m(2, 2, 0);
    m.add(1, 0, 2);
    m.add(0, 1, 3);
    m.add(0, 0, 1);
    m.add(0, 1, 4);
    m.add(1, 1, 0.0);
    EXPECT_EQ(m.getCount(), 4) << "a zero is skipped";
    // The two cells at (0, 1) merge as 3 + 4 = 7, turning four stored cells into three.
    m.prepare(Matrix::RowOrder);
    EXPECT_EQ(cellsOf(m), (std::vector<Cell>{{0, 0, 1}, {0, 1, 7}, {1, 0, 2}}));
    m.prepare(Matrix::ColumnOrder);
    EXPECT_TRUE(m.isPrepared());
    EXPECT_EQ(cellsOf(m), (std::vector<Cell>{{0, 0, 1}, {1, 0, 2}, {0, 1, 7}}));
    // The 9s lie outside the matrix, so outputs that get() left untouched would fail. In column
    // order index 2 would be (0, 1, 7).
    unsigned r = 9, c = 9;
    double v = 0;
    m.get(2, r, c, v);
    EXPECT_EQ((Cell{r, c, v}), (Cell{1, 0, 2})) << "reads in row order";

    // Growth: 10 at the first addition, then 30, 70.
    SparseMatrix g;
    std::vector<int> capacities;
    for (int i = 0; i < 40; ++i) {
        // Distinct rows keep cells from merging: the 11th addition outgrows 10 and the 31st
        // outgrows 30.
        g.add(unsigned(i), 0, 1.0);
        if (capacities.empty() || capacities.back() != g.getCapacity()) capacities.push_back(g.getCapacity());
    }
    EXPECT_EQ(capacities, (std::vector<int>{10, 30, 70}));

    SparseMatrix tri(2, 2, 0);
    tri.add(0, 0, 2);
    tri.add(0, 1, 5);
    // Mirrors (0, 1) to (1, 0) without doubling the diagonal; the matrix then counts as unprepared
    // until sorted again.
    tri.fromTrianglePopulateSymetric();
    EXPECT_FALSE(tri.isPrepared());
    tri.prepare(Matrix::RowOrder);
    EXPECT_EQ(cellsOf(tri), (std::vector<Cell>{{0, 0, 2}, {0, 1, 5}, {1, 0, 5}}));

    std::vector<SparseMatrix_Cell> byValue{{0, 0, 3}, {0, 0, 1}, {0, 0, 2}};
    std::sort(byValue.begin(), byValue.end(), SparseMatrix_Cell::compare_values);
    EXPECT_EQ(byValue[0].value, 1);
    EXPECT_EQ(byValue[2].value, 3);
}

TEST(SparseMatrix, ExternalAndTextForms)
{
    SparseMatrix m(2, 2, 0);
    m.add(0, 0, 4);
    m.add(1, 0, 1);
    m.add(0, 1, 1);
    m.add(1, 1, 3);
    int count = 0;
    int *rows = nullptr, *starts = nullptr;
    double* values = nullptr;
    m.allocExternalFormat(count, rows, starts, values);
    m.toExternalFormat(count, rows, starts, values);
    EXPECT_EQ(count, 4);
    // Column j occupies starts[j] up to starts[j + 1], so two columns need three starts and the
    // last equals the count.
    EXPECT_EQ(std::vector<int>(starts, starts + 3), (std::vector<int>{0, 2, 4}));
    EXPECT_EQ(std::vector<int>(rows, rows + 4), (std::vector<int>{0, 1, 0, 1}));
    EXPECT_EQ(std::vector<double>(values, values + 4), (std::vector<double>{4, 1, 1, 3}));
    SparseMatrix::freeExternalFormat(rows, starts, values);
    EXPECT_EQ(rows, nullptr);
    float* floats = nullptr;
    m.allocExternalFormat(count, rows, starts, floats);
    m.toExternalFormat(count, rows, starts, floats);
    EXPECT_EQ(floats[3], 3.0f);
    SparseMatrix::freeExternalFormat(rows, starts, floats);

    std::ostringstream out;
    out << m;
    // The third number is the capacity, 10 after the first addition, not the four cells held.
    EXPECT_EQ(out.str().substr(0, out.str().find('\n') + 1), "% 2  2 10\n");
    char line[80];
    // Text indices count from 1, so this line is cell (0, 1).
    std::snprintf(line, sizeof line, "%8u%8u %35.30le\n", 1u, 2u, 1.0);
    EXPECT_NE(out.str().find(line), std::string::npos) << out.str();

    SparseMatrix back;
    std::istringstream in("2 2 3\n1 1 4\n2 1 1\n2 2 3\n");
    in >> back;
    ASSERT_TRUE(in);
    EXPECT_EQ(back.getCapacity(), 3);
    EXPECT_EQ(back.num(), 3);
    DoubleMatrix dense;
    back.toDoubleMatrix(dense);
    EXPECT_EQ(dense.element(0, 1), 1.0) << "one triangle comes out symmetric";
    // Row 0 is invalid when counting from 1. The first entry is good, so storing entries while
    // reading would already have changed the matrix.
    std::istringstream bad("2 2 2\n1 1 4\n0 1 1\n");
    bad >> back;
    EXPECT_FALSE(bad);
    EXPECT_EQ(back.num(), 3) << "a refused text leaves the matrix as it was";
}

// K x = lambda M x for a chain of springs: the solve gives the modes of unit
// modal mass, frequencies in hertz.
TEST(FiniteElementSolve, ChainOfSpringsAndRefusals)
{
    Context* ctx = pherin_make_context();
    constexpr int n = 12;
    SparseMatrix K(n, n, 0), M(n, n, 0);
    for (int i = 0; i < n; ++i) {
        M.add(unsigned(i), unsigned(i), 2.0);
        K.add(unsigned(i), unsigned(i), i == 0 || i == n - 1 ? 1.0 : 2.0);
        // Only the upper triangle is given. End masses have one spring and so 1 on the diagonal,
        // which leaves both ends free.
        if (i + 1 < n) K.add(unsigned(i), unsigned(i + 1), -1.0);
    }
    DoubleVector f(0u);
    DoubleMatrix shapes;
    ASSERT_EQ(ctx->finiteElements().solve(5, K, M, &f, &shapes), 5) << ctx->errors().detail();
    const double pi = 3.14159265358979323846;
    for (int j = 0; j < 5; ++j) {
        // Dividing by 2 accounts for the mass. Mode 0 is the rigid shift at 0 Hz; j = 1 gives
        // lambda 0.0341, about 0.0294 Hz.
        const double lambda = (2.0 - 2.0 * std::cos(j * pi / n)) / 2.0;
        EXPECT_NEAR(f.element(j), std::sqrt(lambda) / (2 * pi), 1e-12) << j;
        double mass = 0;
        // Each row of shapes is a mode, and with M = 2I the modal mass is twice its sum of
        // squares.
        for (int i = 0; i < n; ++i) mass += 2.0 * shapes.element(unsigned(j), unsigned(i)) * shapes.element(unsigned(j), unsigned(i));
        EXPECT_NEAR(mass, 1.0, 1e-10) << j;
    }
    SparseMatrix notDefinite(n, n, 0);
    notDefinite.add(0, 0, -1.0);
    EXPECT_LT(ctx->finiteElements().solve(2, K, notDefinite, &f, &shapes), 0);
    // The solver says why on standard error; the engine reports the failure.
    EXPECT_STREQ(ctx->errors().detail(), "could not obtain modes. please consult the system logfile");
    // A 3 by 3 mass cannot pair with the 12 by 12 stiffness.
    SparseMatrix other(3, 3, 0);
    EXPECT_LT(ctx->finiteElements().solve(2, K, other, &f, &shapes), 0);
    pherin_destroy_context(ctx);
}
