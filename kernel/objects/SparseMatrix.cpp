/*
 * Keeps a growable C-heap array of (row, column, value) cells that is appended to in any order and
 * put into shape only when it is read. Appending turns prepared_ off; a reader calls prepare,
 * which merges while the flag is off and merely sorts again when the wanted order differs. Reading
 * members therefore reorder the array and may shrink count_, so a cell's position does not outlast
 * a call. For compressed columns, allocExternalFormat comes first, then toExternalFormat, with no
 * row-order read between them, and freeExternalFormat last.
 */
#include "objects/SparseMatrix.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <new>
#include <ostream>
#include <vector>

namespace Pherin {

// Compares with < instead of subtracting: the keys are unsigned 32-bit numbers, and a difference
// such as 0 - 1 would wrap to a large positive one.
int SparseMatrix_Cell_compare_Row(const void* a, const void* b)
{
    const auto* x = static_cast<const SparseMatrix_Cell*>(a);
    const auto* y = static_cast<const SparseMatrix_Cell*>(b);
    if (x->row != y->row) return x->row < y->row ? -1 : 1;
    if (x->column != y->column) return x->column < y->column ? -1 : 1;
    return 0;
}

int SparseMatrix_Cell_compare_Column(const void* a, const void* b)
{
    const auto* x = static_cast<const SparseMatrix_Cell*>(a);
    const auto* y = static_cast<const SparseMatrix_Cell*>(b);
    if (x->column != y->column) return x->column < y->column ? -1 : 1;
    if (x->row != y->row) return x->row < y->row ? -1 : 1;
    return 0;
}

SparseMatrix::SparseMatrix(int rows, int columns, int capacity) : rows_(rows), columns_(columns)
{
    if (capacity > 0) reserveExactly(capacity);
}

// Cells and capacity are copied, the prepared state is not: the copy starts with prepared_ off and
// is merged at its first read.
SparseMatrix::SparseMatrix(const SparseMatrix& other)
    : rows_(other.rows_), columns_(other.columns_), count_(0), capacity_(0)
{
    if (other.capacity_ > 0) reserveExactly(other.capacity_);
    if (other.count_ > 0) std::memcpy(cells_, other.cells_, sizeof(SparseMatrix_Cell) * std::size_t(other.count_));
    count_ = other.count_;
}

SparseMatrix& SparseMatrix::operator=(const SparseMatrix& other)
{
    // Without this test, clear would free the very cells about to be copied.
    if (this == &other) return *this;
    clear();
    rows_ = other.rows_;
    columns_ = other.columns_;
    if (other.capacity_ > 0) reserveExactly(other.capacity_);
    if (other.count_ > 0) std::memcpy(cells_, other.cells_, sizeof(SparseMatrix_Cell) * std::size_t(other.count_));
    count_ = other.count_;
    prepared_ = false;
    return *this;
}

SparseMatrix::~SparseMatrix() { std::free(cells_); }

void SparseMatrix::clear()
{
    std::free(cells_);
    cells_ = nullptr;
    count_ = capacity_ = rows_ = columns_ = 0;
    prepared_ = false;
}

// Callers pass a capacity above 0 and no smaller than count_. When realloc fails, cells_ still
// holds the old block, so the cells survive the bad_alloc thrown here.
void SparseMatrix::reserveExactly(int capacity)
{
    auto* grown = static_cast<SparseMatrix_Cell*>(std::realloc(cells_, sizeof(SparseMatrix_Cell) * std::size_t(capacity)));
    if (!grown) throw std::bad_alloc();
    cells_ = grown;
    capacity_ = capacity;
}

// Doubling keeps moves rare in a long run of appends, and the 10 gets an empty matrix started: the
// capacities run 0, 10, 30, 70.
void SparseMatrix::grow()
{
    if (count_ < capacity_) return;
    reserveExactly(2 * capacity_ + 10);
}

void SparseMatrix::add(unsigned row, unsigned column, double value)
{
    if (value == 0.0) return;
    const SparseMatrix_Cell c{row, column, value};
    append(&c);
}

// The cell must not lie in this matrix's own array, because grow may move that array before the
// cell is read.
void SparseMatrix::append(const SparseMatrix_Cell* cell)
{
    grow();
    cells_[count_++] = *cell;
    prepared_ = false;
}

int (*SparseMatrix::getCompare(Matrix::Direction order))(const void*, const void*)
{
    if (order == Matrix::RowOrder) return &SparseMatrix_Cell_compare_Row;
    if (order == Matrix::ColumnOrder) return &SparseMatrix_Cell_compare_Column;
    return nullptr;
}

// An order without a comparator leaves the cells as they stand but is still recorded. prepared_
// stays as it was, since sorting merged cells brings back no duplicates.
void SparseMatrix::sort(Matrix::Direction order)
{
    auto compare = getCompare(order);
    if (count_ > 0 && compare) std::qsort(cells_, std::size_t(count_), sizeof(SparseMatrix_Cell), compare);
    order_ = order;
}

// The sort makes equal (row, column) pairs neighbours; each run is summed and written back into
// the same array. kept never passes i, so no unread cell is overwritten. Values 2 and -2 at (0, 1)
// followed by 3 at (1, 1) leave the single cell (1, 1, 3).
void SparseMatrix::merge(Matrix::Direction order)
{
    sort(order);
    int kept = 0;
    for (int i = 0; i < count_;) {
        SparseMatrix_Cell sum = cells_[i];
        int j = i + 1;
        for (; j < count_ && cells_[j].row == sum.row && cells_[j].column == sum.column; ++j) sum.value += cells_[j].value;
        if (sum.value != 0.0) cells_[kept++] = sum;
        i = j;
    }
    count_ = kept;
    prepared_ = true;
}

void SparseMatrix::prepare(Matrix::Direction order)
{
    if (!prepared_) merge(order);
    else if (order_ != order) sort(order);
}

int SparseMatrix::num()
{
    prepare(Matrix::RowOrder);
    return count_;
}

void SparseMatrix::get(unsigned index, unsigned& row, unsigned& column, double& value)
{
    prepare(Matrix::RowOrder);
    // A merged cell never has the value 0, so a value of 0.0 tells the caller that the index was
    // past the end.
    if (index >= unsigned(count_)) {
        row = column = 0;
        value = 0.0;
        return;
    }
    row = cells_[index].row;
    column = cells_[index].column;
    value = cells_[index].value;
}

void SparseMatrix::transpose()
{
    for (int i = 0; i < count_; ++i) std::swap(cells_[i].row, cells_[i].column);
    // The exchanged keys no longer follow order_, so the next read has to sort again.
    prepared_ = false;
}

// Expects the upper triangle alone. If both (0, 1, 5) and (1, 0, 5) are present, the mirror of the
// first joins the second, and the next merge sums them to 10.
void SparseMatrix::fromTrianglePopulateSymetric()
{
    prepare(Matrix::ColumnOrder);
    const int n = count_;
    // Room for a mirror of every cell, so that the appends in the loop do not move the array.
    if (capacity_ < 2 * n) reserveExactly(2 * n);
    for (int i = 0; i < n; ++i) {
        const SparseMatrix_Cell c = cells_[i];
        if (c.row < c.column && c.value != 0.0) {
            const SparseMatrix_Cell mirror{c.column, c.row, c.value};
            append(&mirror);
        }
    }
    prepared_ = false;
}

void SparseMatrix::toDoubleMatrix(DoubleMatrix& m)
{
    prepare(Matrix::RowOrder);
    m.resize(unsigned(std::max(rows_, 0)), unsigned(std::max(columns_, 0)), false);
    m.zero();
    for (int i = 0; i < count_; ++i) {
        // Both places are tested on their own, so in a non-square matrix one may be written and
        // the other dropped. When (0, 1, 2) and (1, 0, 3) are both present, the later one in row
        // order wins and both places hold 3.
        const SparseMatrix_Cell& c = cells_[i];
        if (c.row < m.getRows() && c.column < m.getColumns()) m.set(c.row, c.column, c.value);
        if (c.column < m.getRows() && c.row < m.getColumns()) m.set(c.column, c.row, c.value);
    }
}

// Only sizes the arrays, with one column start more than there are columns. The column order it
// leaves behind is what toExternalFormat relies on, and the caller owns the arrays until
// freeExternalFormat.
template <class T> void SparseMatrix::allocExternalFormat(int& count, int*& rowIndices, int*& columnStarts, T*& values)
{
    prepare(Matrix::ColumnOrder);
    columnStarts = new int[std::size_t(std::max(columns_, 0)) + 1];
    rowIndices = new int[std::size_t(count_)];
    values = new T[std::size_t(count_)];
    count = count_;
}

template <class T> void SparseMatrix::toExternalFormat(int, int* rowIndices, int* columnStarts, T* values) const
{
    int k = 0;
    for (int j = 0; j < count_; ++j) {
        if ((j == 0 || cells_[j].column != cells_[j - 1].column) && k <= columns_) columnStarts[k++] = j;
        rowIndices[j] = int(cells_[j].row);
        values[j] = T(cells_[j].value);
    }
    for (; k <= columns_; ++k) columnStarts[k] = count_;
}

// Clears the caller's pointers too, so a second call deletes only nulls.
template <class T> void SparseMatrix::freeExternalFormat(int*& rowIndices, int*& columnStarts, T*& values)
{
    delete[] rowIndices;
    delete[] columnStarts;
    delete[] values;
    rowIndices = columnStarts = nullptr;
    values = nullptr;
}

// The template bodies live in this file, so other files can link only the element types listed
// here; a new type needs a line here and an extern one in the header.
template PHERIN_API void SparseMatrix::allocExternalFormat<double>(int&, int*&, int*&, double*&);
template PHERIN_API void SparseMatrix::allocExternalFormat<float>(int&, int*&, int*&, float*&);
template PHERIN_API void SparseMatrix::toExternalFormat<double>(int, int*, int*, double*) const;
template PHERIN_API void SparseMatrix::toExternalFormat<float>(int, int*, int*, float*) const;
template PHERIN_API void SparseMatrix::freeExternalFormat<double>(int*&, int*&, double*&);
template PHERIN_API void SparseMatrix::freeExternalFormat<float>(int*&, int*&, float*&);

void SparseMatrix::print()
{
    std::printf("%% %d  %d %d\n", rows_, columns_, capacity_);
    prepare(Matrix::RowOrder);
    for (int i = 0; i < count_; ++i)
        std::printf("%8u%8u %35.30le\n", cells_[i].row + 1, cells_[i].column + 1, cells_[i].value);
}

std::ostream& operator<<(std::ostream& out, SparseMatrix& m)
{
    char line[128];
    std::snprintf(line, sizeof line, "%% %d  %d %d\n", m.rows_, m.columns_, m.capacity_);
    out << line;
    m.prepare(Matrix::RowOrder);
    for (int i = 0; i < m.count_; ++i) {
        std::snprintf(line, sizeof line, "%8u%8u %35.30le\n", m.cells_[i].row + 1, m.cells_[i].column + 1,
                      m.cells_[i].value);
        out << line;
    }
    return out;
}

// Reads one-based positions after a line of rows, columns and count. All cells go to a local list
// first, so a failed read sets failbit and leaves m as it was.
std::istream& operator>>(std::istream& in, SparseMatrix& m)
{
    int rows = 0, columns = 0, count = 0;
    if (!(in >> rows >> columns >> count) || count < 0 || rows < 0 || columns < 0) {
        in.setstate(std::ios::failbit);
        return in;
    }
    std::vector<SparseMatrix_Cell> cells;
    for (int i = 0; i < count; ++i) {
        long long r = 0, c = 0;
        double v = 0.0;
        // The largest accepted index, 0xffffffff, becomes 0xfffffffe once made zero-based and so
        // fits the cell's 32 bits.
        if (!(in >> r >> c >> v) || r < 1 || c < 1 || r > 0xffffffffLL || c > 0xffffffffLL) {
            in.setstate(std::ios::failbit);
            return in;
        }
        cells.push_back({std::uint32_t(r - 1), std::uint32_t(c - 1), v});
    }
    m.clear();
    m.rows_ = rows;
    m.columns_ = columns;
    if (count > 0) m.reserveExactly(count);
    for (const SparseMatrix_Cell& c : cells) m.cells_[m.count_++] = c;
    m.prepared_ = false;
    return in;
}

} // namespace Pherin
