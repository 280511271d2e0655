// Engine matrices: one abstract interface, a double (row-major) and a float (aligned rows) form.
#pragma once

#include "objects/Vector.h"

#include <utility>
#include <vector>

namespace Pherin {

// The element interface and the shape shared by both forms. Indices are not checked. A matrix may
// lend its rows to vectors through assignRow and keeps track of them so that they can follow its
// storage.
class PHERIN_API Matrix {
public:
    enum Direction { RowOrder = 0, ColumnOrder = 1 };

    virtual ~Matrix();
    virtual double element(unsigned i, unsigned j) const = 0;
    virtual void set(unsigned i, unsigned j, double x) = 0;
    // With keep, the block common to both shapes survives; without it the contents are unspecified
    // unless the shape is unchanged.
    virtual void resize(unsigned rows, unsigned columns, bool keep) = 0;
    virtual void zero() = 0;
    virtual void fill(double x) = 0;
    virtual double modalNorm() const;
    // Makes v a window on row i after copying its numbers there; v must have the matrix's
    // precision.
    virtual void assignRow(unsigned i, Vector* v) = 0;
    // A one-time copy, unlike assignRow: v stays independent of the matrix.
    virtual void copyRowFrom(unsigned i, const Vector* v);
    // Applies perm, m source positions relative to start, to rows and columns alike, so the
    // columns from start to start + m must exist too.
    virtual void permute(unsigned start, unsigned m, const unsigned* perm) = 0;
    // Also serves as a type test: code that sees FloatPrecision may cast straight to FloatMatrix,
    // so a new form must not answer it unless it derives from that class.
    virtual Vector::Precision precision() const = 0;

    unsigned getRows() const { return rows; }
    unsigned getColumns() const { return columns; }
    int getParity() const { return parity; }
    const std::vector<int>& getPermutation() const { return permutation; }
    // Every row as "%.30g " elements and a line end, as raw text of the current context.
    void print() const;

protected:
    Matrix() = default;
    void repointViews();
    // Sets the view's data pointers for its row; called by assignRow and, for every registered
    // view, by repointViews.
    virtual void pointView(unsigned row, Vector* v) = 0;

    unsigned rows = 0;
    unsigned columns = 0;
    std::size_t byteSize = 0;
    // Bytes allocated. The double form keeps a larger buffer when it shrinks, so this can exceed
    // byteSize there.
    std::size_t capacity = 0;
    // 1 or -1 for an even or odd number of row swaps in copyFromLuDecomp; 0 until a factorisation
    // has run.
    signed char parity = 0;
    // Entry j is the row swapped with row j at step j of the factorisation; resizing to a new
    // shape resets the entries to 0.
    std::vector<int> permutation;
    // Row number and borrowed vector for each assignRow; the vectors are not owned.
    std::vector<std::pair<unsigned, Vector*>> rowViews;
};

// One contiguous block, with element (i, j) at i * columns + j. Whole-matrix operations can
// therefore run over it as a flat array, and row pointers go stale when the block is replaced.
class PHERIN_API DoubleMatrix : public Matrix {
public:
    DoubleMatrix();
    DoubleMatrix(int rows, int columns);
    DoubleMatrix(int rows, int columns, const double* src);
    DoubleMatrix(const DoubleMatrix& other);
    DoubleMatrix& operator=(const DoubleMatrix& other);
    ~DoubleMatrix() override;

    double element(unsigned i, unsigned j) const override { return data[i * columns + j]; }
    double modalNorm() const override;
    void set(unsigned i, unsigned j, double x) override { data[i * columns + j] = x; }
    void resize(unsigned rows, unsigned columns, bool keep) override;
    void zero() override;
    void fill(double x) override;
    void assignRow(unsigned i, Vector* v) override;
    void permute(unsigned start, unsigned m, const unsigned* perm) override;
    Vector::Precision precision() const override { return Vector::DoublePrecision; }

    const double* row(unsigned i) const { return data + static_cast<std::size_t>(i) * columns; }
    double* row(unsigned i) { return data + static_cast<std::size_t>(i) * columns; }
    DoubleVector* copyRow(int i) const;
    void copyRow(int i, DoubleVector& v) const;
    void identity();

    // Picks rows of src by number, in the list's order.
    DoubleMatrix(const DoubleMatrix& src, const std::vector<int>& rowList);
    void copyFrom(const DoubleMatrix& A);
    void multiply(double x);
    // Adds in flat order, so the shapes must match; add goes by index and also accepts a larger A.
    void sum(const DoubleMatrix* A);
    void add(const DoubleMatrix& A);
    void max(double x);
    void abs();
    double maxAbs() const;
    void transpose();
    void symetrize();
    void copyFromProduct(const DoubleMatrix& A, const DoubleMatrix& B);
    void copyFromProductTrans(const DoubleMatrix& A, const DoubleMatrix& B);
    // Crout LU with implicit scaling and partial pivoting; error 49 for a zero row.
    void copyFromLuDecomp(const DoubleMatrix& A);
    // Replaces a square matrix by its inverse.
    void invert();
    double determinant();
    // Lower Cholesky factor of A; 0, or 49 for a matrix that is not positive definite.
    int copyFromCholeskyDecomp(const DoubleMatrix* A);
    void swapRows(unsigned i, unsigned k);
    // The upper triangle in compressed-column form (arrays made with new[]).
    void toSparse(int& count, int*& rowIndices, int*& columnStarts, double*& values) const;

protected:
    void pointView(unsigned row, Vector* v) override;

private:
    double* data = nullptr;
};

// Each row is its own allocation reached through a pointer table, so rows are not contiguous with
// one another and must be copied one by one. In return, permute can move whole rows by exchanging
// pointers.
class PHERIN_API FloatMatrix : public Matrix {
public:
    FloatMatrix();
    FloatMatrix(int rows, int columns);
    FloatMatrix(const FloatMatrix& other);
    FloatMatrix& operator=(const FloatMatrix& other);
    ~FloatMatrix() override;

    double element(unsigned i, unsigned j) const override { return rowPointers[i][j]; }
    double modalNorm() const override;
    // Narrows to float, so reading the element back can give a rounded value.
    void set(unsigned i, unsigned j, double x) override { rowPointers[i][j] = static_cast<float>(x); }
    void resize(unsigned rows, unsigned columns, bool keep) override;
    void zero() override;
    void fill(double x) override;
    void assignRow(unsigned i, Vector* v) override;
    void permute(unsigned start, unsigned m, const unsigned* perm) override;
    Vector::Precision precision() const override { return Vector::FloatPrecision; }

    const float* row(unsigned i) const { return rowPointers[i]; }
    float* row(unsigned i) { return rowPointers[i]; }
    FloatVector* copyRow(int i) const;
    void copyRow(int i, FloatVector& v) const;
    void identity();
    FloatMatrix(const FloatMatrix& src, const std::vector<int>& rowList);
    void sum(const FloatMatrix* A);
    void add(const FloatMatrix& A);
    double maxAbs() const;

protected:
    void pointView(unsigned row, Vector* v) override;

private:
    void freeRows();
    // Allocated size of one row, the same for all rows; zeroing and row copies go by it.
    std::size_t rowBytes = 0;
    // Stays non-null after a resize that leaves no rows; null before the first allocation and
    // after freeRows.
    float** rowPointers = nullptr;
};

// Writes row i of m from `row` (m's column count of numbers), straight into
// the storage of the two usual forms.
PHERIN_API void writeMatrixRow(Matrix* m, unsigned i, const double* row);

} // namespace Pherin
