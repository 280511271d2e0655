/*
 * Holds the engine's matrices in two forms, one flat row-major array of doubles and one set of
 * separately allocated float rows. Storage is replaced in resize, which allocates first, swaps the
 * new storage in, updates the shape and then repoints the vectors that assignRow turned into views
 * of rows. The algebra of the double form reads its operands by element and writes into a matrix
 * the caller has already sized. copyFromLuDecomp leaves its row swaps and their sign in the
 * matrix, and invert and determinant build on that through a temporary, so their source stays
 * readable meanwhile.
 */
#include "objects/Matrix.h"

#include <new>

#include "core/Context.h"
#include "core/Errors.h"
#include "core/MessageManager.h"
#include "objects/StorageEpoch.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace Pherin {

Matrix::~Matrix() = default;

// Root of the sum of squares scaled by rows over columns. A 2 by 2 identity has the sum 2 and
// gives sqrt(2 * 2 / 2), about 1.414.
double Matrix::modalNorm() const
{
    // Keeps the division below from dividing by zero. A matrix with columns but no rows needs no
    // test, as its empty sum gives 0.
    if (columns == 0) return 0.0;
    double s = 0;
    for (unsigned i = 0; i < rows; ++i)
        for (unsigned j = 0; j < columns; ++j) s += element(i, j) * element(i, j);
    return std::sqrt(rows * s / columns);
}

// The same sum in the same order as the interface's, read from the storage.
double DoubleMatrix::modalNorm() const
{
    if (columns == 0) return 0.0;
    double s = 0;
    for (unsigned i = 0; i < rows; ++i) {
        const double* r = row(i);
        for (unsigned j = 0; j < columns; ++j) s += r[j] * r[j];
    }
    return std::sqrt(rows * s / columns);
}

// Squares are taken in double, as the interface's version does through element, so both add the
// same terms.
double FloatMatrix::modalNorm() const
{
    if (columns == 0) return 0.0;
    double s = 0;
    for (unsigned i = 0; i < rows; ++i) {
        const float* r = row(i);
        for (unsigned j = 0; j < columns; ++j) s += double(r[j]) * double(r[j]);
    }
    return std::sqrt(rows * s / columns);
}

// Reads as many elements as the matrix has columns, so v must be at least that long.
void Matrix::copyRowFrom(unsigned i, const Vector* v)
{
    for (unsigned j = 0; j < columns; ++j) set(i, j, v->element(int(j)));
}

void Matrix::print() const
{
    // The text goes to the current context's messages; without a context nothing is printed.
    Context* ctx = CurrentContext;
    if (!ctx) return;
    for (unsigned i = 0; i < rows; ++i) {
        for (unsigned j = 0; j < columns; ++j) ctx->messages().print(16, "%.30g ", element(i, j));
        ctx->messages().print(16, "\n");
    }
}

// Gives each registered vector its row's address again after the storage has moved. It writes
// through raw pointers, so a registered vector must still be alive whenever the matrix is resized.
void Matrix::repointViews()
{
    for (auto& [row, v] : rowViews) pointView(row, v);
}

// ---------------------------------------------------------------- DoubleMatrix

DoubleMatrix::DoubleMatrix() = default;

DoubleMatrix::DoubleMatrix(int r, int c)
{
    // The base starts at 0 by 0 without storage, so this allocates; the elements are then cleared
    // explicitly, because resize makes no promise about their contents.
    resize(unsigned(r), unsigned(c), false);
    zero();
}

// src holds r * c numbers row by row; the delegated constructor has already sized the matrix.
DoubleMatrix::DoubleMatrix(int r, int c, const double* src) : DoubleMatrix(r, c)
{
    if (byteSize) std::memcpy(data, src, byteSize);
}

// The base is default-constructed, not copied: the row views belong to the source, and copying
// their list would let two matrices repoint the same vectors.
DoubleMatrix::DoubleMatrix(const DoubleMatrix& other) : Matrix()
{
    resize(other.rows, other.columns, false);
    if (byteSize) std::memcpy(data, other.data, byteSize);
    // Taken after resize, which resets the permutation to zeros.
    parity = other.parity;
    permutation = other.permutation;
}

// Views of this matrix survive the assignment, since resize repoints them if the storage moves and
// the copy then writes through the same storage they see.
DoubleMatrix& DoubleMatrix::operator=(const DoubleMatrix& other)
{
    if (this == &other) return *this;
    resize(other.rows, other.columns, false);
    if (byteSize) std::memcpy(data, other.data, byteSize);
    permutation = other.permutation;
    return *this;
}

DoubleMatrix::~DoubleMatrix() { freeElements(data); }

// Three paths: keep copies the overlapping top left block into new storage; without keep, a size
// within the capacity reuses the buffer with its old numbers still in it, and a larger one gets a
// new buffer with nothing carried over. Callers that need defined contents without keep must fill
// the matrix themselves.
void DoubleMatrix::resize(unsigned r, unsigned c, bool keep)
{
    // The same shape changes nothing, not even the permutation. A shape without elements passes
    // with a null data pointer.
    if (r == rows && c == columns && (data || std::size_t(r) * c == 0)) return;
    // Sized in 64 bits and allocated before anything changes: a refused size
    // (bad_alloc) leaves the matrix as it was.
    const std::size_t bytes = arrayBytes(std::size_t(r) * c, sizeof(double));
    if (bytes > kMaxArrayBytes) throw std::bad_alloc();
    if (keep) {
        auto* fresh = static_cast<double*>(allocateElements(bytes, true));
        // Old and new rows have different strides, so elements move by index: growing 2 by 2 to 3
        // by 3 takes the element at offset 2 (row 1, column 0) to offset 3.
        for (unsigned i = 0; i < std::min(r, rows); ++i)
            for (unsigned j = 0; j < std::min(c, columns); ++j)
                fresh[std::size_t(i) * c + j] = data[std::size_t(i) * columns + j];
        freeElements(data);
        data = fresh;
        capacity = bytes;
    } else if (capacity < bytes || !data) {
        auto* fresh = static_cast<double*>(allocateElements(bytes, true));
        freeElements(data);
        data = fresh;
        capacity = bytes;
    }
    // One entry a row, which copyFromLuDecomp relies on when it stores its pivots.
    permutation.assign(r, 0);
    byteSize = bytes;
    rows = r;
    columns = c;
    // Last, because pointView computes addresses from the new data and columns.
    repointViews();
}

void DoubleMatrix::zero()
{
    // An empty matrix may have no storage, so memset is not called for it.
    if (byteSize) std::memset(data, 0, byteSize);
}

void DoubleMatrix::fill(double x) { std::fill(data, data + std::size_t(rows) * columns, x); }

// Moves both ends of the view together. storageMoved is signalled for each view repointed, both
// from assignRow and from a resize.
void DoubleMatrix::pointView(unsigned r, Vector* v)
{
    storageMoved();
    auto* dv = static_cast<DoubleVector*>(v);
    dv->data = row(r);
    dv->dataEnd = dv->data + columns;
}

// Turns v, which must be a DoubleVector, into a view of row i. Its numbers are copied into the row
// before its own buffer is freed; a shorter vector leaves the rest of the row as it was, a longer
// one is cut to the column count. From then on the row and the vector share storage, so the matrix
// must outlive the view.
void DoubleMatrix::assignRow(unsigned i, Vector* v)
{
    auto* dv = static_cast<DoubleVector*>(v);
    std::memcpy(row(i), dv->data, std::min(dv->byteSize, std::size_t(columns) * sizeof(double)));
    if (dv->ownsData && dv->data) DoubleVector::free(dv->data);
    // With ownership given up, the row's memory remains the matrix's to free.
    dv->ownsData = false;
    dv->count = columns;
    dv->byteSize = dv->capacity = std::size_t(columns) * sizeof(double);
    dv->owner = this;
    pointView(i, v);
    // Registered so that a later resize can repoint it.
    rowViews.emplace_back(i, v);
}

// Reorders a block of m rows and the same m columns together, as for a symmetric renumbering. perm
// is relative to start and names the source: with start 2 and perm {2, 0, 1}, row 2 receives old
// row 4, row 3 old row 2 and row 4 old row 3.
void DoubleMatrix::permute(unsigned start, unsigned m, const unsigned* perm)
{
    // All sources are saved first, since a row written early may be the source of a later one.
    std::vector<double> tmp(std::size_t(m) * columns);
    for (unsigned k = 0; k < m; ++k) std::memcpy(&tmp[k * columns], row(start + k), columns * sizeof(double));
    for (unsigned k = 0; k < m; ++k) std::memcpy(row(start + k), &tmp[perm[k] * columns], columns * sizeof(double));
    std::vector<double> w(m);
    // The columns move in every row of the matrix, not just in the block, so that couplings to the
    // outside follow the new numbering.
    for (unsigned i = 0; i < rows; ++i) {
        double* r = row(i);
        for (unsigned k = 0; k < m; ++k) w[k] = r[start + k];
        for (unsigned k = 0; k < m; ++k) r[start + k] = w[perm[k]];
    }
}

// The caller owns the returned vector.
DoubleVector* DoubleMatrix::copyRow(int i) const { return new DoubleVector(columns, row(unsigned(i))); }

// Copies up to the shorter of the two lengths; v keeps its size and any elements beyond the row.
void DoubleMatrix::copyRow(int i, DoubleVector& v) const
{
    for (unsigned j = 0; j < v.size() && j < columns; ++j) v.set(int(j), element(unsigned(i), j));
}

// Row k of the result is row rowList[k] of src. Entries may repeat and come in any order, but must
// be valid row numbers, as they are not checked.
DoubleMatrix::DoubleMatrix(const DoubleMatrix& src, const std::vector<int>& rowList)
    : DoubleMatrix(int(rowList.size()), int(src.columns))
{
    for (std::size_t k = 0; k < rowList.size(); ++k)
        std::memcpy(row(unsigned(k)), src.row(unsigned(rowList[k])), columns * sizeof(double));
}

// Copies numbers alone, by this matrix's size; A must have the same shape. Parity and permutation
// are not taken over.
void DoubleMatrix::copyFrom(const DoubleMatrix& A)
{
    if (byteSize) std::memcpy(data, A.data, byteSize);
}

void DoubleMatrix::multiply(double x)
{
    for (std::size_t i = 0; i < std::size_t(rows) * columns; ++i) data[i] *= x;
}

// Adds by flat position, so A needs the same column count, not just enough elements.
void DoubleMatrix::sum(const DoubleMatrix* A)
{
    for (std::size_t i = 0; i < std::size_t(rows) * columns; ++i) data[i] += A->data[i];
}

void DoubleMatrix::add(const DoubleMatrix& A)
{
    for (unsigned i = 0; i < rows; ++i)
        for (unsigned j = 0; j < columns; ++j) set(i, j, element(i, j) + A.element(i, j));
}

// Sets a floor: elements below x are raised to x and larger ones stay.
void DoubleMatrix::max(double x)
{
    for (unsigned i = 0; i < rows; ++i)
        for (unsigned j = 0; j < columns; ++j)
            if (element(i, j) < x) set(i, j, x);
}

void DoubleMatrix::abs()
{
    for (unsigned i = 0; i < rows; ++i)
        for (unsigned j = 0; j < columns; ++j)
            if (element(i, j) < 0) set(i, j, -element(i, j));
}

double DoubleMatrix::maxAbs() const
{
    double m = 0.0; // 0 for a matrix without elements
    // A NaN element is passed over, because std::max keeps its first argument when the comparison
    // is false.
    for (std::size_t i = 0; i < std::size_t(rows) * columns; ++i) m = std::max(m, std::fabs(data[i]));
    return m;
}

// Square matrices are swapped in place across the diagonal; others go through a copy, as their
// elements land at offsets that are still to be read. In a 2 by 3 matrix, element (0, 1) at offset
// 1 moves to offset 2.
void DoubleMatrix::transpose()
{
    if (rows == columns) {
        for (unsigned i = 0; i < rows; ++i)
            for (unsigned j = 0; j < i; ++j) std::swap(data[i * columns + j], data[j * columns + i]);
        return;
    }
    std::vector<double> copy(data, data + std::size_t(rows) * columns);
    const unsigned r = rows, c = columns;
    for (unsigned i = 0; i < r; ++i)
        for (unsigned j = 0; j < c; ++j) data[std::size_t(j) * r + i] = copy[std::size_t(i) * c + j];
    rows = c;
    columns = r;
}

// Replaces each pair across the diagonal by its mean: 2 and 4 both become 3. The mirrored element
// is read and written at (j, i), so the matrix must be square.
void DoubleMatrix::symetrize()
{
    for (unsigned i = 0; i < rows; ++i)
        for (unsigned j = 0; j <= i && j < columns; ++j) {
            const double m = 0.5 * (element(i, j) + element(j, i));
            set(i, j, m);
            set(j, i, m);
        }
}

// This matrix must already be A.rows by B.columns and be neither A nor B, since results are
// written while the operands are still being read.
void DoubleMatrix::copyFromProduct(const DoubleMatrix& A, const DoubleMatrix& B)
{
    for (unsigned i = 0; i < A.rows; ++i)
        for (unsigned j = 0; j < B.columns; ++j) {
            double s = 0;
            for (unsigned k = 0; k < A.columns; ++k) s += A.element(i, k) * B.element(k, j);
            set(i, j, s);
        }
}

void DoubleMatrix::copyFromProductTrans(const DoubleMatrix& A, const DoubleMatrix& B)
{
    for (unsigned i = 0; i < A.columns; ++i)
        for (unsigned j = 0; j < B.columns; ++j) {
            double s = 0;
            for (unsigned k = 0; k < A.rows; ++k) s += A.element(k, i) * B.element(k, j);
            set(i, j, s);
        }
}

void DoubleMatrix::swapRows(unsigned i, unsigned k)
{
    if (i == k) return;
    for (unsigned j = 0; j < columns; ++j) std::swap(data[i * columns + j], data[k * columns + j]);
}

void DoubleMatrix::copyFromLuDecomp(const DoubleMatrix& A)
{
    const unsigned n = A.rows;
    copyFrom(A);
    parity = 1;
    // Reciprocal of each row's largest magnitude, so that pivots are judged relative to their row
    // and a row of merely large numbers does not win.
    std::vector<double> scale(n);
    for (unsigned i = 0; i < n; ++i) {
        double big = 0.0;
        for (unsigned j = 0; j < n; ++j) big = std::max(big, std::fabs(A.element(i, j)));
        // The test is against epsilon, not exact zero, and also protects the reciprocal below. On
        // this exit the matrix holds A with ones on its diagonal, not a factorisation.
        if (big < DoubleVector::epsilon) {
            for (unsigned k = 0; k < n; ++k) set(k, k, 1.0);
            if (CurrentContext) CurrentContext->errors().error(49, "maximum is %lf", big);
            return;
        }
        scale[i] = 1.0 / big;
    }
    for (unsigned j = 0; j < n; ++j) {
        // Elements of U above the diagonal. Row 0 is skipped because nothing has to be subtracted
        // from it.
        for (unsigned i = 1; i < j; ++i) {
            double s = element(i, j);
            for (unsigned k = 0; k < i; ++k) s -= element(i, k) * element(k, j);
            set(i, j, s);
        }
        // Reduces the column from the diagonal down and looks for the largest scaled candidate.
        // With >=, a tie goes to the lower row.
        double best = 0.0;
        unsigned p = j;
        for (unsigned i = j; i < n; ++i) {
            double s = element(i, j);
            for (unsigned k = 0; k < j; ++k) s -= element(i, k) * element(k, j);
            set(i, j, s);
            const double weight = scale[i] * std::fabs(s);
            if (weight >= best) {
                best = weight;
                p = i;
            }
        }
        if (p != j) {
            swapRows(p, j);
            parity = static_cast<signed char>(-parity);
            // Row j's factor follows its row down to p; the factor of the new row j is not needed
            // again.
            scale[p] = scale[j];
        }
        // Records the swap made at step j, not the final place of a row, so the swaps must be
        // replayed in order of j.
        permutation[j] = int(p);
        // A zero pivot becomes epsilon so that the division below, and later ones by the diagonal,
        // stay finite.
        if (element(j, j) == 0.0) set(j, j, DoubleVector::epsilon);
        if (j + 1 != n) {
            const double inv = 1.0 / element(j, j);
            for (unsigned i = j + 1; i < n; ++i) set(i, j, element(i, j) * inv);
        }
    }
}

// Each column of the inverse comes from the factors and the matching unit vector. The factors live
// in lu, so overwriting this matrix column by column does not disturb later columns.
void DoubleMatrix::invert()
{
    DoubleMatrix lu(static_cast<int>(rows), static_cast<int>(columns));
    lu.copyFromLuDecomp(*this);
    DoubleVector e(columns), x(rows);
    for (unsigned c = 0; c < columns; ++c) {
        e.zero();
        e.set(int(c), 1.0);
        x.copyFromBacksubst(lu, e);
        for (unsigned r = 0; r < rows; ++r) set(r, c, x.element(int(r)));
    }
}

// Up to 3 by 3 the expansion is written out, with 1 for the empty matrix; larger sizes multiply
// the pivots of an LU factorisation, with the sign from the row swaps.
double DoubleMatrix::determinant()
{
    if (rows == 0) return 1.0;
    if (rows == 1) return element(0, 0);
    if (rows == 2) return element(0, 0) * element(1, 1) - element(0, 1) * element(1, 0);
    if (rows == 3)
        return element(2, 0) * element(0, 1) * element(1, 2) + element(1, 1) * element(0, 0) * element(2, 2) +
               element(1, 0) * element(0, 2) * element(2, 1) - element(2, 1) * element(0, 0) * element(1, 2) -
               element(1, 0) * element(0, 1) * element(2, 2) - element(1, 1) * element(2, 0) * element(0, 2);
    auto* lu = new DoubleMatrix(int(rows), int(columns));
    lu->copyFromLuDecomp(*this);
    double sign = lu->parity;
    // Magnitudes are added as logarithms so the running product cannot overflow or vanish on the
    // way: pivots 1e200, 1e200, 1e-200, 1e-200 sum to about 0 and give about 1.
    double logs = 0.0;
    for (unsigned i = 0; i < rows; ++i) {
        const double u = lu->element(i, i);
        if (u < 0) sign = -sign;
        logs += std::log(std::fabs(u));
    }
    delete lu;
    return sign * std::exp(logs);
}

// Reads the lower triangle of A and writes the lower triangle here, leaving the elements above the
// diagonal as they were. {4, 2; 2, 5} gives 2 on the diagonal, 2 / 2 = 1 below it, then sqrt(5 -
// 1) = 2.
int DoubleMatrix::copyFromCholeskyDecomp(const DoubleMatrix* A)
{
    const unsigned n = A->rows;
    for (unsigned i = 0; i < n; ++i) {
        double d = A->element(i, i);
        for (unsigned k = 0; k < i; ++k) d -= element(i, k) * element(i, k);
        // Tested before the root and the division by it. The columns before i have already been
        // written when this returns.
        if (d <= 0.0) return 49;
        const double l = std::sqrt(d);
        set(i, i, l);
        for (unsigned j = i + 1; j < n; ++j) {
            double s = A->element(j, i);
            for (unsigned k = 0; k < i; ++k) s -= element(j, k) * element(i, k);
            set(j, i, s / l);
        }
    }
    return 0;
}

void DoubleMatrix::toSparse(int& count, int*& rowIndices, int*& columnStarts, double*& values) const
{
    // The first pass counts for the allocations; it must apply the same test as the filling pass,
    // or the arrays would overrun.
    count = 0;
    for (unsigned j = 0; j < columns; ++j)
        for (unsigned i = 0; i <= j && i < rows; ++i)
            if (element(i, j) != 0.0) ++count;
    values = new double[std::size_t(count)];
    rowIndices = new int[std::size_t(count)];
    columnStarts = new int[columns + 1];
    columnStarts[0] = 0;
    int k = 0;
    for (unsigned j = 0; j < columns; ++j) {
        for (unsigned i = 0; i <= j && i < rows; ++i)
            if (element(i, j) != 0.0) {
                values[k] = element(i, j);
                rowIndices[k] = int(i);
                ++k;
            }
        // Column j occupies [columnStarts[j], columnStarts[j + 1]), with ascending rows. {1, 2; 0,
        // 3} gives values 1, 2, 3, rows 0, 0, 1 and starts 0, 1, 3.
        columnStarts[j + 1] = k;
    }
}

// Writes the diagonal alone, so the matrix has to be zero beforehand to become an identity.
void DoubleMatrix::identity()
{
    for (unsigned i = 0; i < rows && i < columns; ++i) set(i, i, 1.0);
}

// ----------------------------------------------------------------- FloatMatrix

FloatMatrix::FloatMatrix() = default;

FloatMatrix::FloatMatrix(int r, int c) { resize(unsigned(r), unsigned(c), false); }

// Rows are separate blocks, so they are copied one at a time; equal column counts make rowBytes
// the same on both sides.
FloatMatrix::FloatMatrix(const FloatMatrix& other) : Matrix()
{
    resize(other.rows, other.columns, false);
    for (unsigned i = 0; i < rows; ++i) std::memcpy(rowPointers[i], other.rowPointers[i], rowBytes);
    parity = other.parity;
    permutation = other.permutation;
}

FloatMatrix& FloatMatrix::operator=(const FloatMatrix& other)
{
    if (this == &other) return *this;
    resize(other.rows, other.columns, false);
    for (unsigned i = 0; i < rows; ++i) std::memcpy(rowPointers[i], other.rowPointers[i], rowBytes);
    permutation = other.permutation;
    return *this;
}

FloatMatrix::~FloatMatrix() { freeRows(); }

// Uses rows as the number of blocks, so it must run before resize stores the new count.
void FloatMatrix::freeRows()
{
    if (!rowPointers) return;
    for (unsigned i = 0; i < rows; ++i) FloatVector::free(rowPointers[i]);
    delete[] rowPointers;
    rowPointers = nullptr;
}

void FloatMatrix::resize(unsigned r, unsigned c, bool keep)
{
    if (r == rows && c == columns && (rowPointers || r == 0)) return;
    // Sized in 64 bits (the rows and their pointers together) and allocated
    // before anything changes: a refused size (bad_alloc) leaves the matrix
    // as it was.
    const std::size_t rowSize = arrayBytes(c, sizeof(float));
    const std::size_t bytes = arrayBytes(std::size_t(r) * c, sizeof(float));
    // A single row, all the rows together and the pointer array each have to fit the limit.
    if (rowSize > kMaxArrayBytes || bytes > kMaxArrayBytes || arrayBytes(r, sizeof(float*)) > kMaxArrayBytes)
        throw std::bad_alloc();
    // The pointers start as null, so the cleanup below meets no stray addresses when a row
    // allocation throws. At least one slot is made, which keeps rowPointers non-null for a matrix
    // without rows.
    auto** fresh = new float*[std::max(1u, r)]();
    try {
        for (unsigned i = 0; i < r; ++i) {
            fresh[i] = static_cast<float*>(FloatVector::malloc(rowSize));
            if (keep && i < rows && rowPointers)
                std::memcpy(fresh[i], rowPointers[i], std::size_t(std::min(c, columns)) * sizeof(float));
        }
    } catch (...) {
        for (unsigned i = 0; i < r; ++i) FloatVector::free(fresh[i]);
        delete[] fresh;
        throw;
    }
    freeRows();
    permutation.assign(r, 0);
    rowPointers = fresh;
    rows = r;
    columns = c;
    rowBytes = rowSize;
    byteSize = capacity = bytes;
    repointViews();
}

void FloatMatrix::zero()
{
    for (unsigned i = 0; i < rows; ++i) std::memset(rowPointers[i], 0, rowBytes);
}

void FloatMatrix::fill(double x)
{
    for (unsigned i = 0; i < rows; ++i) std::fill(rowPointers[i], rowPointers[i] + columns, float(x));
}

void FloatMatrix::pointView(unsigned r, Vector* v)
{
    storageMoved();
    auto* fv = static_cast<FloatVector*>(v);
    fv->data = rowPointers[r];
    fv->dataEnd = fv->data + columns;
}

// As in the double form, the numbers move into the row before the vector's own buffer goes, and
// the vector, here a FloatVector, becomes a view that resize will repoint.
void FloatMatrix::assignRow(unsigned i, Vector* v)
{
    auto* fv = static_cast<FloatVector*>(v);
    std::memcpy(rowPointers[i], fv->data, std::min(fv->byteSize, rowBytes));
    if (fv->ownsData && fv->data) FloatVector::free(fv->data);
    fv->ownsData = false;
    fv->count = columns;
    fv->byteSize = fv->capacity = rowBytes;
    fv->owner = this;
    pointView(i, v);
    rowViews.emplace_back(i, v);
}

// Rows move by exchanging their pointers, so no numbers are copied for them; the columns still
// have to be moved inside each row.
void FloatMatrix::permute(unsigned start, unsigned m, const unsigned* perm)
{
    // A pair is exchanged directly, without reading perm.
    if (m == 2) {
        std::swap(rowPointers[start], rowPointers[start + 1]);
        for (unsigned i = 0; i < rows; ++i) std::swap(rowPointers[i][start], rowPointers[i][start + 1]);
        return;
    }
    std::vector<float*> tmp(rowPointers + start, rowPointers + start + m);
    for (unsigned k = 0; k < m; ++k) rowPointers[start + k] = tmp[perm[k]];
    std::vector<float> w(m);
    for (unsigned i = 0; i < rows; ++i) {
        float* r = rowPointers[i];
        for (unsigned k = 0; k < m; ++k) w[k] = r[start + k];
        for (unsigned k = 0; k < m; ++k) r[start + k] = w[perm[k]];
    }
}

FloatVector* FloatMatrix::copyRow(int i) const { return new FloatVector(columns, rowPointers[i]); }

void FloatMatrix::copyRow(int i, FloatVector& v) const
{
    for (unsigned j = 0; j < v.size() && j < columns; ++j) v.set(int(j), rowPointers[i][j]);
}

// Rows are picked as in the double form, by unchecked and possibly repeated numbers.
FloatMatrix::FloatMatrix(const FloatMatrix& src, const std::vector<int>& rowList)
    : FloatMatrix(int(rowList.size()), int(src.columns))
{
    for (std::size_t k = 0; k < rowList.size(); ++k)
        std::memcpy(rowPointers[k], src.rowPointers[rowList[k]], rowBytes);
}

void FloatMatrix::sum(const FloatMatrix* A)
{
    for (unsigned i = 0; i < rows; ++i)
        for (unsigned j = 0; j < columns; ++j) rowPointers[i][j] += A->rowPointers[i][j];
}

void FloatMatrix::add(const FloatMatrix& A)
{
    for (unsigned i = 0; i < rows; ++i)
        for (unsigned j = 0; j < columns; ++j) set(i, j, element(i, j) + A.element(i, j));
}

double FloatMatrix::maxAbs() const
{
    double m = 0.0;
    for (unsigned i = 0; i < rows; ++i)
        for (unsigned j = 0; j < columns; ++j) m = std::max(m, double(std::fabs(rowPointers[i][j])));
    return m;
}

// The other elements are left alone, so start from a zeroed matrix.
void FloatMatrix::identity()
{
    for (unsigned i = 0; i < rows && i < columns; ++i) rowPointers[i][i] = 1.0f;
}

void writeMatrixRow(Matrix* m, unsigned i, const double* row)
{
    const unsigned P = m->getColumns();
    // The concrete type is looked up once for the row, which spares a virtual call per element in
    // the two usual forms; other forms go through set.
    if (auto* d = dynamic_cast<DoubleMatrix*>(m)) {
        std::copy(row, row + P, d->row(i));
    } else if (auto* f = dynamic_cast<FloatMatrix*>(m)) {
        float* out = f->row(i);
        for (unsigned j = 0; j < P; ++j) out[j] = float(row[j]);
    } else {
        for (unsigned j = 0; j < P; ++j) m->set(i, j, row[j]);
    }
}

} // namespace Pherin
