// Engine vectors: one abstract interface, a double and a float form.
#pragma once

#include "pherin_export.h"

#include <cstddef>
#include <cstdint>
#include <iosfwd>

namespace Pherin {

class Matrix;
class DoubleMatrix;
class FloatMatrix;

class PHERIN_API Vector {
public:
    enum Precision { FloatPrecision = 0, DoublePrecision = 1 };

    virtual ~Vector();

    virtual void zero() = 0;
    virtual bool equalsZero() const = 0;
    virtual bool equalsOne() const = 0;
    virtual bool nullify() { return false; }
    virtual double element(int i) const = 0;
    virtual void resize(unsigned n, bool keep) = 0;
    // One step of independent two-state filters, this vector the first
    // state and y the second, in increments from the state:
    // x <- x + (a x + (aLow x + B y)), y <- y + (C x + d y); aLow may be null.
    virtual void recursion(Vector* y, const Vector* a, const Vector* B, const Vector* C, const Vector* d,
                           const Vector* aLow) = 0;
    virtual double special_ABC(const Vector* u, const Vector* v) const = 0;
    virtual void copyFrom(const Vector* u) = 0;
    virtual void copyFrom(const Vector* u, unsigned from, unsigned to, unsigned at) = 0;
    virtual void copyFromProduct(double x, const Vector* u) = 0;
    virtual void copyFromProduct(const Vector* u, const Vector* v) = 0;
    virtual void copyFromProduct(const Matrix* M, const Vector* u) = 0;
    virtual void set(int i, double x) = 0;
    virtual void fill(double x) = 0;
    virtual void add(const Vector* u) = 0;
    virtual void add(double x, const Vector* u) = 0;
    virtual void add(double x) = 0;
    virtual void add(int i, double x) = 0;
    virtual void substract(const Vector* u) = 0;
    virtual void multiply(double x) = 0;
    virtual void multiply(const Vector* u) = 0;
    virtual void multiply(unsigned m, const Vector* u) = 0;
    virtual void divide(const Vector* u) = 0;
    virtual void multiplyAdd(const Vector* u, const Vector* v, const Vector* w) = 0;
    virtual void multiplyAdd(double x, const Vector* u, const Vector* v, const Vector* w) = 0;
    virtual double dot(const Vector* u) const = 0;
    virtual double sum() const = 0;
    virtual double norm() const = 0;
    virtual void sin() = 0;
    virtual void linearlyCombine(double x, const Vector* u, double y, const Vector* v) = 0;
    virtual void linearlyCombine(double x, const Vector* u, double y, const Vector* v, double z, const Vector* w) = 0;
    virtual void linearlyCombine(const Vector* a, const Vector* b, const Vector* c, const Vector* d,
                                 const Vector* e, const Vector* f) = 0;
    // Piecewise-linear lookup of every u[i] in a table of rows (x, y), x ascending;
    // NaN outside the table.
    virtual void interpolate(const Matrix* table, const Vector* u) = 0;
    virtual void bitCopyTo(void* dst, unsigned from, unsigned to) const = 0;
    virtual void bitCopyFrom(const void* src, unsigned from, unsigned to) = 0;
    virtual bool bitCmp(const Vector* u) const = 0;
    virtual void filterBiLin(const Vector* c, const Vector* a, const Vector* b, const Vector* d) = 0;
    virtual void filterBiLin_1(const Vector* c, const Vector* x) = 0;
    virtual void filterBiQuad(const Vector* c, const Vector* a, const Vector* b, const Vector* e,
                              const Vector* d, const Vector* f) = 0;
    virtual void filterBiQuad_1(const Vector* c, const Vector* x) = 0;
    virtual void rot() = 0;
    virtual void rot_2() = 0;
    virtual void rot_3() = 0;
    virtual void permute(unsigned start, unsigned m, const unsigned* perm) = 0;
    virtual void* getData() const = 0;
    virtual int getDataOffset() const = 0;
    virtual void linspace(double lo, double hi) = 0;

    // Each element as "%.30g " then a line end, as raw text of the current context.
    void print() const;

    unsigned size() const { return count; }
    std::size_t getByteSize() const { return byteSize; }
    bool ownsStorage() const { return ownsData; }
    Matrix* getOwner() const { return owner; }
    // The form's, kept with the vector: asked for in every inner loop that
    // picks a form, where a virtual call would cost more than the test.
    Precision precision() const { return precision_; }

    // Sparsity hints written by location conversions.
    std::uint32_t hintFlags = 0;
    std::int32_t supportCount = 0;
    std::int32_t supportIndices[4] = {0, 0, 0, 0};
    std::int32_t leadingLength = 0;

protected:
    explicit Vector(Precision p) : precision_(p) {}
    Vector(const Vector&) = default;
    Vector& operator=(const Vector&) = default;
    friend class Matrix;
    friend class DoubleMatrix;
    friend class FloatMatrix;

    std::uint32_t count = 0;
    std::size_t byteSize = 0;
    std::size_t capacity = 0;
    bool ownsData = true;
    Precision precision_;
    Matrix* owner = nullptr;
};

// Storage of engine arrays (vector elements, matrix bodies and rows):
// aligned to a cache line and filling whole lines, zeroed when asked. An
// array of kStreamedBytes or more gets kGuardBytes of spare space after it:
// a loop that streams through such an array sets the hardware prefetcher
// reading ahead past its end, and what lies there is then that spare space,
// not state that another thread writes every sample (another group's, once
// a model is split). Without it, the groups of a split model built one after
// another by one thread run up to twice as slow as the same groups apart.
inline constexpr std::size_t kStreamedBytes = 512;
inline constexpr std::size_t kGuardBytes = 256;
// The largest array the engine makes, 1 GiB (2^27 doubles, 2^28 floats): a
// vector, matrix or buffer asked to be larger (a controller of dimension
// 2^29, a matrix of 2^31 x 2^31) is refused before anything is allocated or
// written, as is an allocation the system refuses: std::bad_alloc, which the
// C API reports as "Could not allocate for session" (-1).
inline constexpr std::size_t kMaxArrayBytes = std::size_t(1) << 30;
// The bytes of n elements of the given size, computed in 64 bits; more than
// kMaxArrayBytes (without wrapping) when the array would be too large.
inline constexpr std::size_t arrayBytes(std::size_t n, std::size_t size)
{
    return size != 0 && n > kMaxArrayBytes / size ? kMaxArrayBytes + 1 : n * size;
}
// Never null: throws std::bad_alloc when the array is too large or the
// system refuses it.
PHERIN_API void* allocateElements(std::size_t bytes, bool zeroed);
PHERIN_API void freeElements(void* p);

template <class T> class VectorForm;

#define PHERIN_VECTOR_FORM_DECL(Name, T)                                                          \
    PHERIN_API Name : public Vector {                                                              \
    public:                                                                                        \
        using element_type = T;                                                                    \
        static T epsilon;                                                                          \
        static T epsilon_squared;                                                                  \
        static void* malloc(std::size_t bytes);                                                    \
        static void free(void* p);                                                                 \
        Name();                                                                                    \
        explicit Name(unsigned n);                                                                 \
        Name(unsigned n, const T* src);                                                            \
        explicit Name(T x);                                                                        \
        Name(const Name& other);                                                                   \
        Name& operator=(const Name& other);                                                        \
        ~Name() override;                                                                          \
        void zero() override;                                                                      \
        bool equalsZero() const override;                                                          \
        bool equalsOne() const override;                                                           \
        double element(int i) const override { return static_cast<double>(data[i]); }             \
        void resize(unsigned n, bool keep) override;                                               \
        void recursion(Vector* y, const Vector* a, const Vector* B, const Vector* C,               \
                       const Vector* d, const Vector* aLow) override;                              \
        double special_ABC(const Vector* u, const Vector* v) const override;                       \
        void copyFrom(const Vector* u) override;                                                   \
        void copyFrom(const Vector* u, unsigned from, unsigned to, unsigned at) override;          \
        void copyFromProduct(double x, const Vector* u) override;                                  \
        void copyFromProduct(const Vector* u, const Vector* v) override;                           \
        void copyFromProduct(const Matrix* M, const Vector* u) override;                           \
        void set(int i, double x) override { data[i] = static_cast<T>(x); }                        \
        void fill(double x) override;                                                              \
        void add(const Vector* u) override;                                                        \
        void add(double x, const Vector* u) override;                                              \
        void add(double x) override;                                                               \
        void add(int i, double x) override { data[i] = static_cast<T>(data[i] + x); }              \
        void substract(const Vector* u) override;                                                  \
        void multiply(double x) override;                                                          \
        void multiply(const Vector* u) override;                                                   \
        void multiply(unsigned m, const Vector* u) override;                                       \
        void divide(const Vector* u) override;                                                     \
        void multiplyAdd(const Vector* u, const Vector* v, const Vector* w) override;              \
        void multiplyAdd(double x, const Vector* u, const Vector* v, const Vector* w) override;    \
        double dot(const Vector* u) const override;                                                \
        double sum() const override;                                                               \
        double norm() const override;                                                              \
        void sin() override;                                                                       \
        void linearlyCombine(double x, const Vector* u, double y, const Vector* v) override;       \
        void linearlyCombine(double x, const Vector* u, double y, const Vector* v, double z,       \
                             const Vector* w) override;                                            \
        void linearlyCombine(const Vector* a, const Vector* b, const Vector* c, const Vector* d,   \
                             const Vector* e, const Vector* f) override;                           \
        void bitCopyTo(void* dst, unsigned from, unsigned to) const override;                      \
        void bitCopyFrom(const void* src, unsigned from, unsigned to) override;                    \
        bool bitCmp(const Vector* u) const override;                                               \
        void filterBiLin(const Vector* c, const Vector* a, const Vector* b,                        \
                         const Vector* d) override;                                                \
        void filterBiLin_1(const Vector* c, const Vector* x) override;                             \
        void filterBiQuad(const Vector* c, const Vector* a, const Vector* b, const Vector* e,      \
                          const Vector* d, const Vector* f) override;                              \
        void filterBiQuad_1(const Vector* c, const Vector* x) override;                            \
        void rot() override;                                                                       \
        void rot_2() override;                                                                     \
        void rot_3() override;                                                                     \
        void permute(unsigned start, unsigned m, const unsigned* perm) override;                   \
        void* getData() const override { return data; }                                            \
        int getDataOffset() const override;                                                        \
        void linspace(double lo, double hi) override;                                              \
        void interpolate(const Matrix* table, const Vector* u) override;                           \
        void copyFrom(int m, const T* src);                                                        \
        void copyFromAddition(const Name& u, const Name& v);                                       \
        double normSquared(const Name* u) const;                                                   \
        int compare(const Name& u) const;                                                          \
        bool operator<(const Name& u) const { return compare(u) < 0; }                             \
        bool operator>(const Name& u) const { return compare(u) > 0; }                             \
        bool operator==(const Name& u) const { return compare(u) == 0; }                           \
        void add(const Matrix& M, int r, int c, int dir);                                          \
        void copyFromProduct(const Name* u, const Matrix* M);                                      \
        /* x += B s, other += C s, s the weighted sum of the inputs; with low                      \
           parts, what the sums leave out of the first k elements of x and                         \
           other is added to them. */                                                              \
        void special_multiplyAdd(Vector* other, Vector* B, Vector* C, unsigned m, const T* weights, \
                                 Vector* const* inputs, Vector* low = nullptr,                     \
                                 Vector* otherLow = nullptr, unsigned k = 0);                      \
        /* The recursion with the weighted sum s of m inputs entering as well                      \
           (x += bx s, y += bv s), the first k elements of x and y carrying                        \
           low parts (xLow, yLow). */                                                              \
        void recursionCompensated(Vector* y, Vector* xLow, Vector* yLow, unsigned k, const Vector* a, \
                                  const Vector* aLow, const Vector* B, const Vector* C,            \
                                  const Vector* d, const Vector* bx, const Vector* bv, unsigned m,  \
                                  const T* weights, Vector* const* inputs);                        \
        void copyTo(int m, T* dst) const;                                                          \
        double normSquared() const;                                                                \
        void invert();                                                                             \
        T* begin() const { return data; }                                                          \
        T* end() const { return dataEnd; }                                                         \
                                                                                                   \
    private:                                                                                       \
        friend class Matrix;                                                                       \
        friend class DoubleMatrix;                                                                 \
        friend class FloatMatrix;                                                                  \
        T* data = nullptr;                                                                         \
        T* dataEnd = nullptr;                                                                      \
                                                                                                   \
    public:

class PHERIN_VECTOR_FORM_DECL(DoubleVector, double)
    // Double form only.
    void substract(double x);
    void divide(double x);
    void zero(int m);
    double distance_squared(const DoubleVector& u) const;
    double distance(const DoubleVector& u) const;
    void normalize();
    void cross(const DoubleVector& u, const DoubleVector& v);
    double angle(const DoubleVector& u) const;
    void rotate(const DoubleVector& axis, double theta);
    void getMax(int& index, double& value) const;
    void max(const DoubleVector& u);
    void min(const DoubleVector& u);
    bool equal(const DoubleVector* u) const;
    void setValues(double x0, ...);
    // Solves LU x = b into this vector (LU from DoubleMatrix::copyFromLuDecomp).
    void copyFromBacksubst(const DoubleMatrix& LU, const DoubleVector& b);
};

class PHERIN_VECTOR_FORM_DECL(FloatVector, float)
    // Float form only.
    void add(const Vector* u, unsigned from);
    void add(float x, const Vector* u);
    void clip(float lo, float hi);
};

#undef PHERIN_VECTOR_FORM_DECL

// A plain array of 32-bit integers (finite-element meshes).
class PHERIN_API IntVector {
public:
    IntVector() = default;
    explicit IntVector(int n);
    IntVector(int n, const int* src);
    explicit IntVector(const DoubleVector& v);
    IntVector(const IntVector& other);
    IntVector& operator=(const IntVector& other);
    ~IntVector();

    int size() const { return count; }
    int& operator[](int i) { return elements[i]; }
    int operator[](int i) const { return elements[i]; }
    void resize(unsigned n);
    void zero();
    void fill(int x);
    void add(int x);
    void subtract(int x);
    void multiply(int x);
    void add(const IntVector* u);
    void subtract(const IntVector* u);
    void multiply(const IntVector* u);
    void copyFrom(const IntVector* u);
    int dot(const IntVector* u) const;
    int sum() const;
    void sort();
    int compare(const IntVector& u) const;
    bool operator==(const IntVector& u) const;
    bool equal(const IntVector* u) const;
    void setValues(int x0, ...);
    static int compare_ptr(const void* a, const void* b);

private:
    int checked(const IntVector* u) const; // the common length, reporting a mismatch
    int count = 0;
    int* elements = nullptr;
};

PHERIN_API std::ostream& operator<<(std::ostream& os, const DoubleVector& v);
PHERIN_API std::ostream& operator<<(std::ostream& os, const FloatVector& v);
PHERIN_API std::istream& operator>>(std::istream& is, DoubleVector& v);
PHERIN_API std::istream& operator>>(std::istream& is, FloatVector& v);
PHERIN_API std::istream& operator>>(std::istream& is, IntVector& v);

} // namespace Pherin
