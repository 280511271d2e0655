// A sparse matrix built cell by cell, duplicates and any order allowed, then
// prepared (sorted, duplicates summed, zeros dropped) before it is read or
// handed to an eigen-solver in compressed-column form. Used for the stiffness
// and mass matrices of finite-element computations.
#pragma once

#include "objects/Matrix.h"
#include "pherin_export.h"

#include <cstdint>
#include <iosfwd>

namespace Pherin {

struct PHERIN_API SparseMatrix_Cell {
    std::uint32_t row;
    std::uint32_t column;
    double value;
    // Ascending values, for the standard sort.
    static bool compare_values(const SparseMatrix_Cell& a, const SparseMatrix_Cell& b) { return a.value < b.value; }
};

// C-library sort comparators: by row then column, or by column then row.
PHERIN_API int SparseMatrix_Cell_compare_Row(const void* a, const void* b);
PHERIN_API int SparseMatrix_Cell_compare_Column(const void* a, const void* b);

class PHERIN_API SparseMatrix {
public:
    SparseMatrix() = default;
    SparseMatrix(int rows, int columns, int capacity);
    SparseMatrix(const SparseMatrix& other);
    SparseMatrix& operator=(const SparseMatrix& other);
    ~SparseMatrix();

    // No cells, 0 x 0.
    void clear();
    // Appends a cell (a value of exactly 0 is skipped).
    void add(unsigned row, unsigned column, double value);
    // Appends a copy of the cell, zeros included.
    void append(const SparseMatrix_Cell* cell);
    void sort(Matrix::Direction order);
    // Sorts, sums duplicates and drops zeros.
    void merge(Matrix::Direction order);
    // Merged, or sorted again when prepared in the other order.
    void prepare(Matrix::Direction order);
    static int (*getCompare(Matrix::Direction order))(const void*, const void*);

    // Cells after preparation in row order.
    int num();
    void get(unsigned index, unsigned& row, unsigned& column, double& value);
    // Exchanges row and column of every cell.
    void transpose();
    // Adds the mirror of every cell above the diagonal.
    void fromTrianglePopulateSymetric();
    // A dense copy in which every cell (r, c, v) writes v at (r, c) and (c, r).
    void toDoubleMatrix(DoubleMatrix& m);

    // Compressed sparse columns, zero-based: the arrays (made with new[])
    // for the prepared cells, then filled by toExternalFormat.
    template <class T> void allocExternalFormat(int& count, int*& rowIndices, int*& columnStarts, T*& values);
    template <class T> void toExternalFormat(int count, int* rowIndices, int* columnStarts, T* values) const;
    template <class T> static void freeExternalFormat(int*& rowIndices, int*& columnStarts, T*& values);

    void print();

    int getRows() const { return rows_; }
    int getColumns() const { return columns_; }
    int getCount() const { return count_; }
    int getCapacity() const { return capacity_; }
    bool isPrepared() const { return prepared_; }
    Matrix::Direction getOrder() const { return order_; }
    const SparseMatrix_Cell* cells() const { return cells_; }

    friend PHERIN_API std::ostream& operator<<(std::ostream& out, SparseMatrix& m);
    friend PHERIN_API std::istream& operator>>(std::istream& in, SparseMatrix& m);

private:
    void grow();
    void reserveExactly(int capacity);

    bool prepared_ = false;
    Matrix::Direction order_ = Matrix::RowOrder;
    int rows_ = 0;
    int columns_ = 0;
    int count_ = 0;
    int capacity_ = 0;
    SparseMatrix_Cell* cells_ = nullptr;
};

extern template PHERIN_API void SparseMatrix::allocExternalFormat<double>(int&, int*&, int*&, double*&);
extern template PHERIN_API void SparseMatrix::allocExternalFormat<float>(int&, int*&, int*&, float*&);
extern template PHERIN_API void SparseMatrix::toExternalFormat<double>(int, int*, int*, double*) const;
extern template PHERIN_API void SparseMatrix::toExternalFormat<float>(int, int*, int*, float*) const;
extern template PHERIN_API void SparseMatrix::freeExternalFormat<double>(int*&, int*&, double*&);
extern template PHERIN_API void SparseMatrix::freeExternalFormat<float>(int*&, int*&, float*&);

} // namespace Pherin
