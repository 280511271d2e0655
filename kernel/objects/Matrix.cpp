#include "objects/Matrix.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace Pherin {

Matrix::~Matrix() = default;

double Matrix::modalNorm() const
{
    if (columns == 0) return 0.0;
    double s = 0;
    for (unsigned i = 0; i < rows; ++i)
        for (unsigned j = 0; j < columns; ++j) s += element(i, j) * element(i, j);
    return std::sqrt(rows * s / columns);
}

void Matrix::copyRowFrom(unsigned i, const Vector* v)
{
    for (unsigned j = 0; j < columns; ++j) set(i, j, v->element(int(j)));
}

void Matrix::repointViews()
{
    for (auto& [row, v] : rowViews) pointView(row, v);
}

// ---------------------------------------------------------------- DoubleMatrix

DoubleMatrix::DoubleMatrix() = default;

DoubleMatrix::DoubleMatrix(int r, int c)
{
    resize(unsigned(r), unsigned(c), false);
    zero();
}

DoubleMatrix::DoubleMatrix(int r, int c, const double* src) : DoubleMatrix(r, c)
{
    if (byteSize) std::memcpy(data, src, byteSize);
}

DoubleMatrix::DoubleMatrix(const DoubleMatrix& other) : Matrix()
{
    resize(other.rows, other.columns, false);
    if (byteSize) std::memcpy(data, other.data, byteSize);
    parity = other.parity;
    permutation = other.permutation;
}

DoubleMatrix& DoubleMatrix::operator=(const DoubleMatrix& other)
{
    if (this == &other) return *this;
    resize(other.rows, other.columns, false);
    if (byteSize) std::memcpy(data, other.data, byteSize);
    permutation = other.permutation;
    return *this;
}

DoubleMatrix::~DoubleMatrix() { std::free(data); }

void DoubleMatrix::resize(unsigned r, unsigned c, bool keep)
{
    if (r == rows && c == columns && (data || r * c == 0)) return;
    permutation.assign(r, 0);
    const unsigned bytes = r * c * unsigned(sizeof(double));
    if (keep) {
        auto* fresh = static_cast<double*>(std::calloc(std::max(1u, r * c), sizeof(double)));
        for (unsigned i = 0; i < std::min(r, rows); ++i)
            for (unsigned j = 0; j < std::min(c, columns); ++j) fresh[i * c + j] = data[i * columns + j];
        std::free(data);
        data = fresh;
        capacity = bytes;
    } else if (capacity < bytes || !data) {
        std::free(data);
        data = static_cast<double*>(std::calloc(std::max(1u, r * c), sizeof(double)));
        capacity = bytes;
    }
    byteSize = bytes;
    rows = r;
    columns = c;
    repointViews();
}

void DoubleMatrix::zero()
{
    if (byteSize) std::memset(data, 0, byteSize);
}

void DoubleMatrix::fill(double x) { std::fill(data, data + std::size_t(rows) * columns, x); }

void DoubleMatrix::pointView(unsigned r, Vector* v)
{
    auto* dv = static_cast<DoubleVector*>(v);
    dv->data = row(r);
    dv->dataEnd = dv->data + columns;
}

void DoubleMatrix::assignRow(unsigned i, Vector* v)
{
    auto* dv = static_cast<DoubleVector*>(v);
    std::memcpy(row(i), dv->data, std::min(dv->byteSize, unsigned(columns * sizeof(double))));
    if (dv->ownsData && dv->data) DoubleVector::free(dv->data);
    dv->ownsData = false;
    dv->count = columns;
    dv->byteSize = dv->capacity = columns * unsigned(sizeof(double));
    dv->owner = this;
    pointView(i, v);
    rowViews.emplace_back(i, v);
}

void DoubleMatrix::permute(unsigned start, unsigned m, const unsigned* perm)
{
    std::vector<double> tmp(std::size_t(m) * columns);
    for (unsigned k = 0; k < m; ++k) std::memcpy(&tmp[k * columns], row(start + k), columns * sizeof(double));
    for (unsigned k = 0; k < m; ++k) std::memcpy(row(start + k), &tmp[perm[k] * columns], columns * sizeof(double));
    std::vector<double> w(m);
    for (unsigned i = 0; i < rows; ++i) {
        double* r = row(i);
        for (unsigned k = 0; k < m; ++k) w[k] = r[start + k];
        for (unsigned k = 0; k < m; ++k) r[start + k] = w[perm[k]];
    }
}

DoubleVector* DoubleMatrix::copyRow(int i) const { return new DoubleVector(columns, row(unsigned(i))); }

void DoubleMatrix::identity()
{
    for (unsigned i = 0; i < rows && i < columns; ++i) set(i, i, 1.0);
}

// ----------------------------------------------------------------- FloatMatrix

FloatMatrix::FloatMatrix() = default;

FloatMatrix::FloatMatrix(int r, int c) { resize(unsigned(r), unsigned(c), false); }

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
    permutation.assign(r, 0);
    auto** fresh = new float*[std::max(1u, r)];
    for (unsigned i = 0; i < r; ++i) {
        fresh[i] = static_cast<float*>(FloatVector::malloc(c * sizeof(float)));
        if (keep && i < rows && rowPointers) std::memcpy(fresh[i], rowPointers[i], std::min(c, columns) * sizeof(float));
    }
    freeRows();
    rowPointers = fresh;
    rows = r;
    columns = c;
    rowBytes = c * unsigned(sizeof(float));
    byteSize = capacity = r * rowBytes;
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
    auto* fv = static_cast<FloatVector*>(v);
    fv->data = rowPointers[r];
    fv->dataEnd = fv->data + columns;
}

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

void FloatMatrix::permute(unsigned start, unsigned m, const unsigned* perm)
{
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

void FloatMatrix::identity()
{
    for (unsigned i = 0; i < rows && i < columns; ++i) rowPointers[i][i] = 1.0f;
}

} // namespace Pherin
