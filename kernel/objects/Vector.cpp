/*
 * Implements dense vectors of doubles, floats and ints, plus the loops that advance banks of modes
 * stored in them. One macro gives the double and float forms the same bodies; operands are mostly
 * read through an unchecked cast, so both sides of an operation must share a precision. Mode
 * updates and the float matrix product pick a loop by processor support, set once at start-up, and
 * by process-wide switches that can be changed later. Matrix products also follow hints stored in
 * the operand vector, which must match its contents. Problems are reported to the calling thread's
 * current context, and without one they pass silently.
 */
#include "objects/Vector.h"

#include "objects/Matrix.h"
#include "objects/StorageEpoch.h"

#include "core/Context.h"
#include "core/Errors.h"
#include "core/MessageManager.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <istream>
#include <new>
#include <ostream>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <vector>

#include "objects/WideKernels.h"
#include "objects/WidestKernels.h"

#include <atomic>

namespace Pherin {

// A single 64-bit value for the whole process, starting at 1. The vector bodies below do not touch
// it by name: resize and the destructors call storageMoved() before elements are replaced or
// freed. In resize the call comes after a refused size has thrown, and also when only the count
// changes within the existing capacity.
std::atomic<std::uint64_t> storageEpoch{1};

namespace {
// The eight-wide loops need the instructions and the operating system's
// support for the wider registers (the check covers both).
bool wideAvailable() noexcept
{
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    // This function runs while static objects are being initialised, so the processor data that
    // the next call reads is set up explicitly first instead of relying on the start-up order.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx");
#else
    // Other processors and compilers get false, which fixes kWideAvailable at false, so the
    // switches below can be set but have no effect.
    return false;
#endif
}
// The order of these four definitions matters: each reads one above it, and within a source file
// such values are initialised from top to bottom. Code that runs earlier, from another file's
// static initialisers, still finds zeroed storage here, which reads as false and leads to the
// narrow loops.
const bool kWideAvailable = wideAvailable();
std::atomic<bool> wideOn{kWideAvailable};
// The widest kernels count as available only on top of the eight-wide ones. The second question is
// asked only when the first answer was true.
const bool kWidestAvailable = kWideAvailable && wide::widestKernelsPresent();
std::atomic<bool> widestOn{kWidestAvailable};
} // namespace

// Relaxed order is enough because the flag announces no other data; it only selects a loop. A
// thread already inside a pass finishes with the loop it chose, and another thread may notice a
// switch slightly late.
bool wideKernelsInUse() noexcept { return wideOn.load(std::memory_order_relaxed); }

// Asks for the eight-wide loops and answers what is really in force: useWideKernels(true) on a
// processor without them stores false and returns false. Switching them off also silences the
// widest kernels, whose own switch keeps its value and takes effect again once this one is back
// on.
bool useWideKernels(bool on) noexcept
{
    wideOn.store(on && kWideAvailable, std::memory_order_relaxed);
    return wideKernelsInUse();
}

// Both switches have to be on, so a caller that gets true here may also rely on the eight-wide
// kernels being in use.
bool widestKernelsInUse() noexcept
{
    return wideKernelsInUse() && widestOn.load(std::memory_order_relaxed);
}

// The answer can be false although the request was stored: with the eight-wide loops switched off,
// useWidestKernels(true) sets widestOn but returns false until useWideKernels(true) is called.
bool useWidestKernels(bool on) noexcept
{
    widestOn.store(on && kWidestAvailable, std::memory_order_relaxed);
    return widestKernelsInUse();
}

namespace {
// The modal loops need one more condition than the other widest kernels, widest::present(). This
// constant reads kWidestAvailable and therefore has to stay below it in the file.
const bool kWidestModalAvailable = kWidestAvailable && widest::present();
} // namespace

// Asked by passModes before it hands float modes to the widest loops. The fixed part is tested
// first, so the two switches are read only where they can matter.
bool widestModalKernelsInUse() noexcept { return kWidestModalAvailable && widestKernelsInUse(); }

// Releases nothing itself. The double and float destructors free the elements, since each form has
// its own free function and only they know whether the elements are owned or borrowed from a
// matrix.
Vector::~Vector() = default;

namespace {

// A vector's elements, read without a virtual call: every caller hands in
// vectors of the form that holds T (as the form's own data pointer would be
// read as T in any case).
template <class T> struct FormOf;
// Only double and float have a mapping, so elems with another element type fails to compile
// instead of reading memory in the wrong form.
template <> struct FormOf<double> { using type = DoubleVector; };
template <> struct FormOf<float> { using type = FloatVector; };
// The cast is not checked at run time: a float vector read as double would give meaningless
// numbers and run past its end. Code that must accept either precision goes through the virtual
// element() instead, as copyFrom does when the precisions differ.
template <class T> inline const T* elems(const Vector* v) { return static_cast<const typename FormOf<T>::type*>(v)->begin(); }
// The same precondition as elems, for a vector that is going to be written.
template <class T> inline T* elemsMut(Vector* v) { return static_cast<typename FormOf<T>::type*>(v)->begin(); }

// s[i] = sum over j of weights[j] inputs[j][from + i], in input order.
template <class T>
void weightedSum(T* __restrict s, unsigned from, unsigned n, unsigned m, const T* weights, Vector* const* inputs)
{
    // At least one input is required, because input 0 is read without a test. Both callers ensure
    // it: special_multiplyAdd returns early when m is 0, and passModes comes here only when m
    // exceeds kInlineInputs.
    const T* in0 = elems<T>(inputs[0]) + from;
    const T w0 = weights[0];
    // The first input assigns instead of adding, since s arrives uninitialised. With weights 2 and
    // 3 and input values 1 and 10, this loop leaves 2 and the next one brings it to 32.
    for (unsigned i = 0; i < n; ++i) s[i] = w0 * in0[i];
    // Inputs form the outer loop so that the inner one is a straight run over neighbouring
    // elements. Changing the order in which the terms are added would change the rounding and so
    // the last digits of the sums.
    for (unsigned j = 1; j < m; ++j) {
        const T* in = elems<T>(inputs[j]) + from;
        const T w = weights[j];
        for (unsigned i = 0; i < n; ++i) s[i] += w * in[i];
    }
}

// x += b s, y += c s on modes [from, to) as the double form does it: the
// sums a block at a time, then the products (the same operations, in the
// same order, as addModes without low parts).
template <class T>
void addPlain(T* x, T* y, const T* b, const T* c, unsigned from, unsigned to, unsigned m, const T* weights,
              Vector* const* inputs)
{
    // The sums live in a fixed buffer on the stack, so a pass allocates nothing whatever the
    // number of modes. A range of 600 modes is handled as blocks of 256, 256 and 88.
    constexpr unsigned kBlock = 256;
    T s[kBlock];
    for (unsigned i0 = from; i0 < to; i0 += kBlock) {
        const unsigned n = std::min(kBlock, to - i0);
        // The sums start at index 0 of s but at mode i0 of the inputs. The pointers set up next
        // shift x, y, b and c by the same amount, so that index i means the same mode in all of
        // them.
        weightedSum(s, i0, n, m, weights, inputs);
        T* xx = x + i0;
        T* yy = y + i0;
        const T* bb = b + i0;
        const T* cc = c + i0;
        // One sum serves both outputs. With s = 32, b = 0.5 and c = 0.25, x gains 16 and y gains
        // 8.
        for (unsigned i = 0; i < n; ++i) {
            xx[i] += bb[i] * s[i];
            yy[i] += cc[i] * s[i];
        }
    }
}

#if PHERIN_FOUR_WIDE
using NarrowLanes = FourLanes;
#else
using NarrowLanes = void;
#endif

// One pass over n modes, the first k with low parts, with m force inputs:
// inline up to kInlineInputs inputs (float: eight modes at a time where the
// processor has the registers for it), beyond that their sums a block at a
// time first. Step: the recursion with the forces; else the forces alone.
template <class T, bool Step>
void passModes(const StateArrays<T>& r, unsigned n, unsigned k, unsigned m, const T* weights, Vector* const* inputs)
{
    // Keeps the count of modes with low parts within the pass, so that a k larger than the vector
    // cannot send a kernel past the last mode.
    k = std::min(k, n);
    // The case m = 0 also comes this way: nothing is gathered into the pointer array, and
    // recursionCompensated then passes null for bx and bv.
    if (m <= kInlineInputs) {
        const T* in[kInlineInputs];
        // The element pointers are looked up once before the loops. Entries from m onwards stay
        // unset, so the kernels may read only the first m of them.
        for (unsigned j = 0; j < m; ++j) in[j] = elems<T>(inputs[j]);
        if constexpr (std::is_same_v<T, float>) {
            // The choice runs from the widest loops to the narrowest and the first match returns.
            // Short passes skip this level: with 15 modes the eight-wide loops are tried next,
            // with 16 the widest ones are used if they are in force.
            if (n >= 16 && widestModalKernelsInUse()) {
                if constexpr (Step) widest::step(r, n, k, m, weights, in, nullptr, 0, nullptr);
                else widest::add(r, n, k, m, weights, in, nullptr, 0, nullptr);
                return;
            }
            // Only the float form contains this test and the one before it. The double form has
            // them removed at compile time and goes straight to passInline.
            if (wideKernelsInUse()) {
                if constexpr (Step) wide::step(r, n, k, m, weights, in);
                else wide::add(r, n, k, m, weights, in);
                return;
            }
        }
        // Reached by all double passes with few inputs, and by float passes when the wider loops
        // are missing or switched off. NarrowLanes is void where four-wide lanes are not built in.
        passInline<T, Step, NarrowLanes>(r, n, k, m, weights, in);
        return;
    }
    // With more inputs than the inline loops take, the forces are first summed per block into s.
    // Each block then runs as a pass with a single input.
    constexpr unsigned kBlock = 256;
    T s[kBlock];
    // The finished sum is presented as one input of weight 1, so passInline needs no separate form
    // for this case. It expects an array of input pointers, and the address of sp serves as an
    // array of length one.
    const T one = T(1);
    const T* sp = s;
    for (unsigned i0 = 0; i0 < n; i0 += kBlock) {
        const unsigned len = std::min(kBlock, n - i0);
        weightedSum<T>(s, i0, len, m, weights, inputs);
        // Null stays null, because some arrays are absent: the forces-alone pass gives no a, low,
        // b, c or d, and adding an offset to a missing array would make it look present.
        auto at = [i0](auto* p) { return p ? p + i0 : p; };
        // All state and coefficient arrays move forward together, so mode 0 of this shorter pass
        // is mode i0 of the whole one. The sums in s already start at the block and are not
        // shifted.
        const StateArrays<T> q{at(r.x), at(r.y), at(r.xl), at(r.yl), at(r.a), at(r.low),
                               at(r.b), at(r.c), at(r.d), at(r.bx), at(r.bv)};
        // The modes with low parts come first, so each block receives its share of k. For k = 300
        // and 600 modes, the three blocks get 256, 44 and 0. The test k > i0 comes before the
        // subtraction because the values are unsigned and k - i0 would wrap round to a huge count.
        passInline<T, Step, NarrowLanes>(q, len, k > i0 ? std::min(k - i0, len) : 0u, 1u, &one, &sp);
    }
}

// Reports through the calling thread's current context, when there is one.
void reportDetail(int code, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Formats a message and passes it on with its error code. It does not stop anything: callers have
// to return, or carry on with a reduced range, by themselves. On a thread without a current
// context the message is dropped.
void reportDetail(int code, const char* format, ...)
{
    Context* ctx = CurrentContext;
    if (!ctx) return;
    // Messages longer than 255 characters are cut; vsnprintf still ends the text with a zero.
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // The text is passed as an argument to "%s" and not as the format, so a percent sign in the
    // finished message is not interpreted a second time.
    ctx->errors().error(code, "%s", text);
}

// Picks the row accessor at compile time. As with elems, the cast is unchecked, so the matrix must
// have the same precision as the vector that asks; adding a matrix row or column and the
// row-vector product below depend on this.
template <class T> const T* matrixRow(const Matrix& M, unsigned r)
{
    if constexpr (std::is_same_v<T, double>) return static_cast<const DoubleMatrix&>(M).row(r);
    else return static_cast<const FloatMatrix&>(M).row(r);
}

} // namespace

// The threshold below which a double counts as zero in normalize and divide, and the tolerance of
// compare. It is an absolute value, not relative to the size of the elements, and being a plain
// static it applies to all vectors and threads at once.
double DoubleVector::epsilon = 1e-16;
// Written out from the number and not read from epsilon, so a program that changes epsilon has to
// change this one as well to keep the pair consistent.
double DoubleVector::epsilon_squared = 1e-16 * 1e-16;
// Much larger than the double value, because a float carries only about seven decimal digits. The
// float compare widens both elements and this tolerance to double before it tests the difference.
float FloatVector::epsilon = 1e-7f;
float FloatVector::epsilon_squared = 1e-7f * 1e-7f;

// Supplies element storage that starts on a cache line. It throws bad_alloc for a size over the
// limit or when memory runs out and so does not return null. resize depends on that: it allocates
// before it gives up the old elements, so after a failure the vector still has them.
void* allocateElements(std::size_t bytes, bool zeroed)
{
    // Tested before the rounding below, so the additions work on a size already known to be within
    // the limit.
    if (bytes > kMaxArrayBytes) throw std::bad_alloc();
    // Rounds up to whole cache lines, as aligned_alloc wants a multiple of the alignment. With
    // 64-byte lines, 100 bytes become 128 and 128 stay 128. The mask works only while kCacheLine
    // is a power of two.
    std::size_t size = (bytes + kCacheLine - 1) & ~(kCacheLine - 1);
    // A request for nothing still gets one line. aligned_alloc may answer a zero size with null,
    // which the test below would take for exhausted memory.
    if (size == 0) size = kCacheLine;
    // Large arrays get extra room after their last line. It is added after the rounding, so the
    // total stays a whole number of lines only while kGuardBytes is one too.
    if (bytes >= kStreamedBytes) size += kGuardBytes;
    void* p = std::aligned_alloc(kCacheLine, size);
    if (!p) throw std::bad_alloc();
    // Clears the rounded size, so the padding and the guard behind the last element are zero as
    // well.
    if (zeroed) std::memset(p, 0, size);
    return p;
}

// Pairs with allocateElements: aligned_alloc memory goes back through std::free, not through
// delete. A null pointer is accepted and does nothing.
void freeElements(void* p) { std::free(p); }

// Left uncleared, because resize writes the zeros itself: to all elements without keep, or to
// those past the old count with keep. Only the padding behind the last element holds undefined
// bytes.
void* DoubleVector::malloc(std::size_t bytes) { return allocateElements(bytes, false); }
void DoubleVector::free(void* p) { freeElements(p); }

// The float form asks for cleared memory, so a loop that loads a few floats past the last element
// of a fresh array reads zeros from the padding. Shrinking a vector does not clear what it leaves
// behind.
void* FloatVector::malloc(std::size_t bytes) { return allocateElements(bytes, true); }
void FloatVector::free(void* p) { freeElements(p); }

// The two forms share every body; only the element type and the allocator differ.
#define PHERIN_VECTOR_FORM_IMPL(Name, T, PREC)                                                     \
    Name::Name() : Vector(PREC) {}                                                                 \
    Name::Name(unsigned n) : Vector(PREC)                                                          \
    {                                                                                              \
        resize(n, false);                                                                          \
    }                                                                                              \
    Name::Name(unsigned n, const T* src) : Vector(PREC)                                            \
    {                                                                                              \
        resize(n, false);                                                                          \
        if (n) std::memcpy(data, src, n * sizeof(T));                                             \
    }                                                                                              \
    Name::Name(T x) : Vector(PREC)                                                                 \
    {                                                                                              \
        resize(1, false);                                                                          \
        data[0] = x;                                                                               \
    }                                                                                              \
    Name::Name(const Name& other) : Vector(PREC)                                                   \
    {                                                                                              \
        resize(other.count, false);                                                                \
        if (count) std::memcpy(data, other.data, byteSize);                                       \
    }                                                                                              \
    Name& Name::operator=(const Name& other)                                                       \
    {                                                                                              \
        if (this == &other) return *this;                                                          \
        resize(other.count, true);                                                                 \
        copyFrom(&other);                                                                          \
        return *this;                                                                              \
    }                                                                                              \
    Name::~Name()                                                                                  \
    {                                                                                              \
        storageMoved(); /* a vector read by address goes away */                                  \
        if (ownsData && data) Name::free(data);                                                    \
    }                                                                                              \
    void Name::zero()                                                                              \
    {                                                                                              \
        if (count) std::memset(data, 0, count * sizeof(T));                                       \
        supportCount = 0;                                                                          \
    }                                                                                              \
    bool Name::equalsZero() const                                                                  \
    {                                                                                              \
        for (const T* p = data; p != dataEnd; ++p)                                                 \
            if (*p != T(0)) return false;                                                          \
        return true;                                                                               \
    }                                                                                              \
    bool Name::equalsOne() const                                                                   \
    {                                                                                              \
        for (const T* p = data; p != dataEnd; ++p)                                                 \
            if (*p != T(1)) return false;                                                          \
        return true;                                                                               \
    }                                                                                              \
    void Name::resize(unsigned n, bool keep)                                                       \
    {                                                                                              \
        if (n == count && (data || n == 0)) return;                                                \
        /* Sized in 64 bits and allocated before anything changes: a refused size (bad_alloc)     \
           leaves the vector as it was. */                                                         \
        const std::size_t bytes = arrayBytes(n, sizeof(T));                                        \
        if (bytes > kMaxArrayBytes) throw std::bad_alloc();                                        \
        storageMoved();                                                                            \
        if (!ownsData) {                                                                           \
            if (owner) owner->resize(owner->getRows(), n, keep);                                   \
            count = n;                                                                             \
            byteSize = capacity = bytes;                                                           \
            return;                                                                                \
        }                                                                                          \
        unsigned oldCount = count;                                                                 \
        if (capacity < bytes || !data) {                                                           \
            T* fresh = static_cast<T*>(Name::malloc(bytes));                                       \
            if (keep && data) std::memcpy(fresh, data, std::size_t(std::min(oldCount, n)) * sizeof(T));\
            if (data) Name::free(data);                                                            \
            data = fresh;                                                                          \
            capacity = bytes;                                                                      \
        }                                                                                          \
        count = n;                                                                                 \
        byteSize = bytes;                                                                          \
        dataEnd = data + n;                                                                        \
        if (keep) {                                                                                \
            for (unsigned i = oldCount; i < n; ++i) data[i] = T(0);                                \
        } else {                                                                                   \
            for (unsigned i = 0; i < n; ++i) data[i] = T(0);                                       \
        }                                                                                          \
    }                                                                                              \
    void Name::recursion(Vector* y, const Vector* a, const Vector* B, const Vector* C,             \
                         const Vector* d, const Vector* aLow)                                      \
    {                                                                                              \
        if (aLow)                                                                                  \
            stepFilters<T>(data, elemsMut<T>(y), elems<T>(a), elems<T>(aLow), elems<T>(B), elems<T>(C),\
                           elems<T>(d), count);                                                    \
        else                                                                                       \
            stepFilters<T>(data, elemsMut<T>(y), elems<T>(a), elems<T>(B), elems<T>(C), elems<T>(d), count);\
    }                                                                                              \
    void Name::recursionCompensated(Vector* y, Vector* xLow, Vector* yLow, unsigned k, const Vector* a,\
                                    const Vector* aLow, const Vector* B, const Vector* C,          \
                                    const Vector* d, const Vector* bx, const Vector* bv,           \
                                    unsigned m, const T* weights, Vector* const* inputs)           \
    {                                                                                              \
        passModes<T, true>({data, elemsMut<T>(y), elemsMut<T>(xLow), elemsMut<T>(yLow), elems<T>(a),\
                            elems<T>(aLow), elems<T>(B), elems<T>(C), elems<T>(d),                 \
                            m ? elems<T>(bx) : nullptr, m ? elems<T>(bv) : nullptr},               \
                           count, k, m, weights, inputs);                                          \
    }                                                                                              \
    double Name::special_ABC(const Vector* u, const Vector* v) const                               \
    {                                                                                              \
        const T *a = elems<T>(u), *b = elems<T>(v);                                                \
        T s = 0;                                                                                   \
        for (unsigned i = 0; i < count; ++i) s += data[i] * a[i] * b[i];                           \
        return s;                                                                                  \
    }                                                                                              \
    void Name::copyFrom(const Vector* u)                                                           \
    {                                                                                              \
        unsigned n = std::min(count, u->size());                                                   \
        if (u->precision() == PREC) {                                                              \
            if (n && elems<T>(u) != data) std::memmove(data, elems<T>(u), n * sizeof(T));          \
        } else {                                                                                   \
            for (unsigned i = 0; i < n; ++i) data[i] = static_cast<T>(u->element(int(i)));         \
        }                                                                                          \
    }                                                                                              \
    void Name::copyFrom(const Vector* u, unsigned from, unsigned to, unsigned at)                  \
    {                                                                                              \
        for (unsigned k = 0; from + k < to; ++k) data[at + k] = static_cast<T>(u->element(int(from + k))); \
    }                                                                                              \
    void Name::copyFromProduct(double x, const Vector* u)                                          \
    {                                                                                              \
        const T* a = elems<T>(u);                                                                  \
        T xx = static_cast<T>(x);                                                                  \
        for (unsigned i = 0; i < count; ++i) data[i] = xx * a[i];                                  \
    }                                                                                              \
    void Name::copyFromProduct(const Vector* u, const Vector* v)                                   \
    {                                                                                              \
        const T *a = elems<T>(u), *b = elems<T>(v);                                                \
        for (unsigned i = 0; i < count; ++i) data[i] = a[i] * b[i];                                \
    }                                                                                              \
    void Name::fill(double x)                                                                      \
    {                                                                                              \
        if (x == 0.0) {                                                                            \
            zero();                                                                                \
            return;                                                                                \
        }                                                                                          \
        for (unsigned i = 0; i < count; ++i) data[i] = static_cast<T>(x);                          \
    }                                                                                              \
    void Name::add(const Vector* u)                                                                \
    {                                                                                              \
        const T* a = elems<T>(u);                                                                  \
        for (unsigned i = 0; i < count; ++i) data[i] += a[i];                                      \
    }                                                                                              \
    void Name::add(double x, const Vector* u)                                                      \
    {                                                                                              \
        const T* a = elems<T>(u);                                                                  \
        T xx = static_cast<T>(x);                                                                  \
        for (unsigned i = 0; i < count; ++i) data[i] += xx * a[i];                                 \
    }                                                                                              \
    void Name::add(double x)                                                                       \
    {                                                                                              \
        if (x == 0.0) return;                                                                      \
        T xx = static_cast<T>(x);                                                                  \
        for (unsigned i = 0; i < count; ++i) data[i] += xx;                                        \
    }                                                                                              \
    void Name::substract(const Vector* u)                                                          \
    {                                                                                              \
        const T* a = elems<T>(u);                                                                  \
        for (unsigned i = 0; i < count; ++i) data[i] -= a[i];                                      \
    }                                                                                              \
    void Name::multiply(double x)                                                                  \
    {                                                                                              \
        T xx = static_cast<T>(x);                                                                  \
        for (unsigned i = 0; i < count; ++i) data[i] *= xx;                                        \
    }                                                                                              \
    void Name::multiply(const Vector* u)                                                           \
    {                                                                                              \
        const T* a = elems<T>(u);                                                                  \
        for (unsigned i = 0; i < count; ++i) data[i] *= a[i];                                      \
    }                                                                                              \
    void Name::multiply(unsigned m, const Vector* u)                                               \
    {                                                                                              \
        const T* a = elems<T>(u);                                                                  \
        for (unsigned i = 0; i < m; ++i) data[i] *= a[i];                                          \
    }                                                                                              \
    void Name::divide(const Vector* u)                                                             \
    {                                                                                              \
        const T* a = elems<T>(u);                                                                  \
        for (unsigned i = 0; i < count; ++i) data[i] /= a[i];                                      \
    }                                                                                              \
    void Name::multiplyAdd(const Vector* u, const Vector* v, const Vector* w)                      \
    {                                                                                              \
        const T *a = elems<T>(u), *b = elems<T>(v), *c = elems<T>(w);                              \
        for (unsigned i = 0; i < count; ++i) data[i] = a[i] * b[i] + c[i];                         \
    }                                                                                              \
    void Name::multiplyAdd(double x, const Vector* u, const Vector* v, const Vector* w)            \
    {                                                                                              \
        const T *a = elems<T>(u), *b = elems<T>(v), *c = elems<T>(w);                              \
        T xx = static_cast<T>(x);                                                                  \
        for (unsigned i = 0; i < count; ++i) data[i] = xx * (a[i] * b[i]) + c[i];                  \
    }                                                                                              \
    double Name::dot(const Vector* u) const                                                        \
    {                                                                                              \
        const T* a = elems<T>(u);                                                                  \
        T s = 0;                                                                                   \
        for (unsigned i = 0; i < count; ++i) s += data[i] * a[i];                                  \
        return s;                                                                                  \
    }                                                                                              \
    double Name::sum() const                                                                       \
    {                                                                                              \
        T s = 0;                                                                                   \
        for (unsigned i = 0; i < count; ++i) s += data[i];                                         \
        return s;                                                                                  \
    }                                                                                              \
    double Name::normSquared() const                                                               \
    {                                                                                              \
        T s = 0;                                                                                   \
        for (unsigned i = 0; i < count; ++i) s += data[i] * data[i];                               \
        return s;                                                                                  \
    }                                                                                              \
    double Name::norm() const { return std::sqrt(normSquared()); }                                 \
    void Name::sin()                                                                               \
    {                                                                                              \
        for (unsigned i = 0; i < count; ++i) data[i] = std::sin(data[i]);                          \
    }                                                                                              \
    void Name::linearlyCombine(double x, const Vector* u, double y, const Vector* v)               \
    {                                                                                              \
        const T *a = elems<T>(u), *b = elems<T>(v);                                                \
        T xx = T(x), yy = T(y);                                                                    \
        unsigned n = std::min(count, u->size());                                                   \
        for (unsigned i = 0; i < n; ++i) data[i] = xx * a[i] + yy * b[i];                          \
    }                                                                                              \
    void Name::linearlyCombine(double x, const Vector* u, double y, const Vector* v, double z,      \
                               const Vector* w)                                                    \
    {                                                                                              \
        const T *a = elems<T>(u), *b = elems<T>(v), *c = elems<T>(w);                              \
        T xx = T(x), yy = T(y), zz = T(z);                                                         \
        unsigned n = std::min(count, u->size());                                                   \
        for (unsigned i = 0; i < n; ++i) data[i] = xx * a[i] + yy * b[i] + zz * c[i];              \
    }                                                                                              \
    void Name::linearlyCombine(const Vector* a, const Vector* b, const Vector* c, const Vector* d, \
                               const Vector* e, const Vector* f)                                   \
    {                                                                                              \
        const T *pa = elems<T>(a), *pb = elems<T>(b), *pc = elems<T>(c), *pd = elems<T>(d),        \
                *pe = elems<T>(e), *pf = elems<T>(f);                                              \
        unsigned n = std::min(count, b->size());                                                   \
        for (unsigned i = 0; i < n; ++i) data[i] = pa[i] * pb[i] + pc[i] * pd[i] + pe[i] * pf[i];  \
    }                                                                                              \
    void Name::bitCopyTo(void* dst, unsigned from, unsigned to) const                              \
    {                                                                                              \
        if (to == 0xFFFFFFFFu) to = count;                                                         \
        if (to > from) std::memcpy(dst, data + from, (to - from) * sizeof(T));                     \
    }                                                                                              \
    void Name::bitCopyFrom(const void* src, unsigned from, unsigned to)                            \
    {                                                                                              \
        if (to == 0xFFFFFFFFu) to = count;                                                         \
        if (to > from) std::memcpy(data + from, src, (to - from) * sizeof(T));                     \
    }                                                                                              \
    bool Name::bitCmp(const Vector* u) const                                                       \
    {                                                                                              \
        return byteSize == 0 || std::memcmp(data, u->getData(), byteSize) == 0;                    \
    }                                                                                              \
    void Name::filterBiLin(const Vector* c, const Vector* a, const Vector* b, const Vector* d)     \
    {                                                                                              \
        const T* k = elems<T>(c);                                                                  \
        data[0] = k[0] * elems<T>(a)[0] + k[1] * elems<T>(b)[0] - k[2] * elems<T>(d)[0];           \
    }                                                                                              \
    void Name::filterBiLin_1(const Vector* c, const Vector* x)                                     \
    {                                                                                              \
        const T *k = elems<T>(c), *in = elems<T>(x);                                               \
        data[0] = k[0] * in[0] + k[1] * in[1] - k[2] * data[0];                                    \
    }                                                                                              \
    void Name::filterBiQuad(const Vector* c, const Vector* a, const Vector* b, const Vector* e,    \
                            const Vector* d, const Vector* f)                                      \
    {                                                                                              \
        const T* k = elems<T>(c);                                                                  \
        data[0] = k[0] * elems<T>(a)[0] + k[1] * elems<T>(b)[0] + k[2] * elems<T>(e)[0] -          \
                  k[3] * elems<T>(d)[0] - k[4] * elems<T>(f)[0];                                   \
    }                                                                                              \
    void Name::filterBiQuad_1(const Vector* c, const Vector* x)                                    \
    {                                                                                              \
        const T *k = elems<T>(c), *in = elems<T>(x);                                               \
        data[0] = k[0] * in[0] + k[1] * in[1] + k[2] * in[2] - k[4] * data[0] - k[3] * data[1];    \
    }                                                                                              \
    void Name::rot()                                                                               \
    {                                                                                              \
        if (count < 2) return;                                                                     \
        std::rotate(data, data + count - 1, dataEnd);                                              \
    }                                                                                              \
    void Name::rot_2() { std::swap(data[0], data[1]); }                                            \
    void Name::rot_3()                                                                             \
    {                                                                                              \
        T e2 = data[2];                                                                            \
        data[2] = data[1];                                                                         \
        data[1] = data[0];                                                                         \
        data[0] = e2;                                                                              \
    }                                                                                              \
    void Name::permute(unsigned start, unsigned m, const unsigned* perm)                           \
    {                                                                                              \
        if (PREC == Vector::FloatPrecision && m == 2) {                                            \
            std::swap(data[start], data[start + 1]);                                               \
            return;                                                                                \
        }                                                                                          \
        std::vector<T> tmp(data + start, data + start + m);                                        \
        for (unsigned k = m; k-- > 0;) data[start + k] = tmp[perm[k]];                             \
    }                                                                                              \
    int Name::getDataOffset() const                                                                \
    {                                                                                              \
        return int(reinterpret_cast<const char*>(&data) - reinterpret_cast<const char*>(this));    \
    }                                                                                              \
    void Name::linspace(double lo, double hi)                                                      \
    {                                                                                              \
        if (count == 1) {                                                                          \
            data[0] = T(lo);                                                                       \
            return;                                                                                \
        }                                                                                          \
        for (unsigned i = 0; i < count; ++i) {                                                     \
            double t = double(i) / double(count - 1);                                              \
            data[i] = T(lo * (1.0 - t) + hi * t);                                                  \
        }                                                                                          \
    }                                                                                              \
    void Name::copyFrom(int m, const T* src)                                                       \
    {                                                                                              \
        if (m > 0) std::memcpy(data, src, std::size_t(m) * sizeof(T));                            \
    }                                                                                              \
    void Name::copyTo(int, T* dst) const                                                           \
    {                                                                                              \
        if (byteSize) std::memcpy(dst, data, byteSize);                                            \
    }                                                                                              \
    void Name::interpolate(const Matrix* table, const Vector* u)                                   \
    {                                                                                              \
        const unsigned rows = table->getRows();                                                    \
        if (rows < 2) {                                                                            \
            reportDetail(-1, "I need at least two points to interpolate");                          \
            return;                                                                                \
        }                                                                                          \
        for (unsigned i = 0; i < u->size(); ++i) {                                                 \
            const double x = u->element(int(i));                                                   \
            double y = std::nan("");                                                               \
            for (unsigned r = 1; r < rows; ++r) {                                                  \
                const double x0 = table->element(r - 1, 0), x1 = table->element(r, 0);            \
                if (x0 <= x && x <= x1) {                                                          \
                    const double t = x1 > x0 ? (x - x0) / (x1 - x0) : 0.0;                         \
                    y = (1 - t) * table->element(r - 1, 1) + t * table->element(r, 1);             \
                    break;                                                                         \
                }                                                                                  \
            }                                                                                      \
            data[i] = T(y);                                                                        \
        }                                                                                          \
    }                                                                                              \
    void Name::copyFromAddition(const Name& u, const Name& v)                                      \
    {                                                                                              \
        for (unsigned i = 0; i < count; ++i) data[i] = u.data[i] + v.data[i];                      \
    }                                                                                              \
    double Name::normSquared(const Name* u) const                                                  \
    {                                                                                              \
        T s = 0;                                                                                   \
        for (unsigned i = 0; i < count; ++i) s += (data[i] - u->data[i]) * (data[i] - u->data[i]); \
        return s;                                                                                  \
    }                                                                                              \
    int Name::compare(const Name& u) const                                                         \
    {                                                                                              \
        for (unsigned i = 0; i < count; ++i) {                                                     \
            const double d = double(data[i]) - double(u.data[i]);                                  \
            if (d < -double(epsilon)) return -1;                                                   \
            if (d > double(epsilon)) return 1;                                                     \
        }                                                                                          \
        return 0;                                                                                  \
    }                                                                                              \
    void Name::add(const Matrix& M, int r, int c, int dir)                                         \
    {                                                                                              \
        for (unsigned i = 0; i < count; ++i) {                                                     \
            if (dir == 0) data[i] += matrixRow<T>(M, unsigned(r))[unsigned(c) + i];                \
            else if (dir == 1) data[i] += matrixRow<T>(M, unsigned(r) + i)[c];                     \
        }                                                                                          \
    }                                                                                              \
    void Name::copyFromProduct(const Name* u, const Matrix* M)                                     \
    {                                                                                              \
        for (unsigned j = 0; j < count; ++j) {                                                     \
            T s = 0;                                                                               \
            for (unsigned k = 0; k < M->getRows(); ++k) s += u->data[k] * matrixRow<T>(*M, k)[j];  \
            data[j] = s;                                                                           \
        }                                                                                          \
    }                                                                                              \
    void Name::special_multiplyAdd(Vector* other, Vector* B, Vector* C, unsigned m, const T* weights,\
                                   Vector* const* inputs, Vector* low, Vector* otherLow, unsigned k) \
    {                                                                                              \
        if (m == 0) return;                                                                        \
        T* o = elemsMut<T>(other);                                                                 \
        const T *b = elems<T>(B), *c = elems<T>(C);                                                \
        if (low && otherLow) {                                                                     \
            passModes<T, false>({data, o, elemsMut<T>(low), elemsMut<T>(otherLow), nullptr, nullptr, \
                                 nullptr, nullptr, nullptr, b, c},                                 \
                                count, k, m, weights, inputs);                                     \
            return;                                                                                \
        }                                                                                          \
        addPlain<T>(data, o, b, c, 0, count, m, weights, inputs);                                  \
    }                                                                                              \
    void Name::invert()                                                                            \
    {                                                                                              \
        for (unsigned i = 0; i < count; ++i) data[i] = T(1) / data[i];                             \
    }

PHERIN_VECTOR_FORM_IMPL(DoubleVector, double, Vector::DoublePrecision)
PHERIN_VECTOR_FORM_IMPL(FloatVector, float, Vector::FloatPrecision)

void DoubleVector::copyFromProduct(const Matrix* M, const Vector* u)
{
    // M must be a double matrix with at least as many rows as this vector has elements. This
    // vector is not resized: its own count decides how many rows are multiplied.
    const auto* m = static_cast<const DoubleMatrix*>(M);
    // The width of the product comes from u, so M needs at least that many columns.
    unsigned cols = u->size();
    std::vector<double> copy;
    const double* x = elems<double>(u);
    // Multiplying a vector into itself needs a copy of the input, because results are written
    // while later rows still read it. For a matrix that swaps two components and the vector (3,
    // 4), the answer is (4, 3); without the copy the second row would read the new 4 and give (4,
    // 4).
    if (u == this) {
        copy.assign(data, dataEnd);
        x = copy.data();
    }
    // Bit 0 of the hints says that u is non-zero only at the listed indices. With one to four of
    // them a row costs that many products: for indices 2 and 5 the sum is r[2] x[2] + r[5] x[5].
    // The list must be complete, as other components are not looked at. Zeroing a vector sets the
    // count to 0, which leads to the full sum below.
    if (u != this && (u->hintFlags & 1u) && u->supportCount >= 1 && u->supportCount <= 4) {
        // Only the supported components of u are nonzero.
        for (unsigned i = 0; i < count; ++i) {
            const double* r = m->row(i);
            double s = 0;
            for (int k = 0; k < u->supportCount; ++k) s += r[u->supportIndices[k]] * x[u->supportIndices[k]];
            data[i] = s;
        }
        return;
    }
    // Bit 1, used only when bit 0 is clear, says that everything from leadingLength onwards is
    // zero. With ten elements and a leading length of 3, three columns are summed. The clamp to 0
    // comes before the conversion to unsigned: -1 would otherwise become a huge number and min
    // would pick all the columns, whereas now it gives none.
    if (!(u->hintFlags & 1u) && (u->hintFlags & 2u)) cols = std::min(cols, unsigned(std::max(0, u->leadingLength)));
    // The general case, and also the leading columns when the hint has lowered cols. With cols at
    // 0 all the results are 0.
    for (unsigned i = 0; i < count; ++i) {
        const double* r = m->row(i);
        double s = 0;
        for (unsigned j = 0; j < cols; ++j) s += r[j] * x[j];
        data[i] = s;
    }
}

namespace {
// How many row pointers the float product gathers on the stack before each call of the wide
// kernel.
constexpr unsigned kLeadingRows = 64;
}

void FloatVector::copyFromProduct(const Matrix* M, const Vector* u)
{
    // The float counterpart of the product above, with the same two hints. M must be a float
    // matrix and u a float vector.
    const auto* m = static_cast<const FloatMatrix*>(M);
    const float* x = elems<float>(u);
    // Only the listed components enter the sums, under the same condition of one to four indices
    // as in the double form. A count of 0 or above 4 falls through to the loops below.
    if ((u->hintFlags & 1u) && u->supportCount >= 1 && u->supportCount <= 4) {
        for (unsigned i = count; i-- > 0;) {
            const float* r = m->row(i);
            float s = 0;
            for (int k = 0; k < u->supportCount; ++k) s += r[u->supportIndices[k]] * x[u->supportIndices[k]];
            data[i] = s;
        }
        return;
    }
    // Here the width comes from the matrix and not from u, so u must hold at least as many
    // elements as M has columns, unless the leading length cuts the sum shorter.
    unsigned cols = m->getColumns();
    // The same clamping as in the double form: a negative length sums nothing and one beyond the
    // matrix width is cut to that width.
    if (!(u->hintFlags & 1u) && (u->hintFlags & 2u)) cols = std::min(cols, unsigned(std::max(0, u->leadingLength)));
    // A few leading columns (a decoded location's limit): eight rows at a
    // time, the same sums.
    if (cols <= 8 && m->getColumns() >= 8 && count <= m->getRows() && u != this && wideKernelsInUse()) {
        // The kernel takes an array of row addresses instead of the matrix itself. This path asks
        // for at most eight columns to sum, a matrix at least eight columns wide and a row for
        // each result; otherwise the plain loop at the end does the work.
        const float* rows[kLeadingRows];
        // Goes through the rows in groups that fit the pointer array: 150 rows are done as 64, 64
        // and 22. The output address moves along by i0, while x stays the same for all the groups.
        for (unsigned i0 = 0; i0 < count; i0 += kLeadingRows) {
            const unsigned n = std::min(count - i0, kLeadingRows);
            for (unsigned i = 0; i < n; ++i) rows[i] = m->row(i0 + i);
            wide::leadingProducts(rows, n, x, cols, data + i0);
        }
        return;
    }
    // The remaining cases are summed in single precision from the first column to the last.
    for (unsigned i = 0; i < count; ++i) {
        const float* r = m->row(i);
        float s = 0;
        for (unsigned j = 0; j < cols; ++j) s += r[j] * x[j];
        data[i] = s;
    }
}

// Writes the elements on one line to the message channel of the current context, and nothing at
// all when the thread has none. Reading through element() lets one body serve both precisions.
void Vector::print() const
{
    Context* ctx = CurrentContext;
    if (!ctx) return;
    // Thirty significant digits show the stored value and not a rounded one: 0.1 appears as
    // 0.100000000000000005551115123126. Two doubles that differ only in their last bit can
    // therefore be told apart.
    for (unsigned i = 0; i < count; ++i) ctx->messages().print(16, "%.30g ", element(int(i)));
    ctx->messages().print(16, "\n");
}

// Clears the first m elements and leaves the rest. An m beyond the end is cut to the count, and a
// negative one clears nothing.
void DoubleVector::zero(int m)
{
    for (int i = 0; i < m && unsigned(i) < count; ++i) data[i] = 0.0;
    // The list of non-zero indices may no longer fit the contents, so it is emptied even when few
    // elements changed. The matrix product then sums normally instead of following a stale list.
    supportCount = 0;
}

// Sums the squared differences over this vector's count without comparing sizes, so u must have at
// least as many elements.
double DoubleVector::distance_squared(const DoubleVector& u) const { return normSquared(&u); }

double DoubleVector::distance(const DoubleVector& u) const { return std::sqrt(normSquared(&u)); }

// Scales the vector to length 1: (3, 4) has norm 5 and becomes (0.6, 0.8).
void DoubleVector::normalize()
{
    const double n = norm();
    // An exactly zero vector has no direction and stays as it is without a message. Only a norm
    // that is non-zero but below epsilon is reported, and there too the elements are left alone.
    if (n == 0.0) return;
    if (n < epsilon) {
        reportDetail(-1, "division by 0");
        return;
    }
    for (unsigned i = 0; i < count; ++i) data[i] /= n;
}

// Stores u x v here: (1, 0, 0) and (0, 1, 0) give (0, 0, 1). All three vectors must already have
// three elements; if one has not, the call is reported and this vector keeps its values.
void DoubleVector::cross(const DoubleVector& u, const DoubleVector& v)
{
    if (count != 3 || u.count != 3 || v.count != 3) {
        reportDetail(-1, "cross product impossible");
        return;
    }
    // The three components are finished before the first is stored, so this vector may itself be u
    // or v. Writing data[0] at once would spoil the other two in that case.
    const double a = u.data[1] * v.data[2] - u.data[2] * v.data[1];
    const double b = u.data[2] * v.data[0] - u.data[0] * v.data[2];
    const double c = u.data[0] * v.data[1] - u.data[1] * v.data[0];
    data[0] = a;
    data[1] = b;
    data[2] = c;
}

// The angle in radians between the two vectors, from 0 for the same direction to pi for opposite
// ones. For (1, 0) and (1, 1) the cosine is 0.7071 and the answer 0.7854, or pi / 4. Neither
// vector may be zero, as the division would then be 0 / 0.
double DoubleVector::angle(const DoubleVector& u) const
{
    const double c = dot(&u) / (norm() * u.norm());
    // The sine comes from the cosine through sin^2 + cos^2 = 1. It is taken as non-negative, so
    // the result has no sign and does not tell which vector comes first.
    return std::atan2(std::sqrt(1.0 - c * c), c);
}

// Turns a three-element vector about an axis through the origin by theta radians, following the
// right-hand rule. The axis has to have length 1, since it is used as given and another length
// would also stretch the result.
void DoubleVector::rotate(const DoubleVector& axis, double theta)
{
    // With axis (0, 0, 1) and theta = pi / 2, c is 0 and both s and k are 1, so (1, 0, 0) turns
    // into (0, 1, 0) apart from rounding.
    const double c = std::cos(theta), s = std::sin(theta), k = 1.0 - c;
    // Axis and vector are both read in full before anything is written: the second and third lines
    // of the product need the old x and y, and the axis could be this same vector.
    const double a0 = axis.data[0], a1 = axis.data[1], a2 = axis.data[2];
    const double x = data[0], y = data[1], z = data[2];
    data[0] = (c + a0 * a0 * k) * x + (a0 * a1 * k - a2 * s) * y + (a0 * a2 * k + a1 * s) * z;
    data[1] = (a0 * a1 * k + a2 * s) * x + (c + a1 * a1 * k) * y + (a1 * a2 * k - a0 * s) * z;
    data[2] = (a0 * a2 * k - a1 * s) * x + (a1 * a2 * k + a0 * s) * y + (c + a2 * a2 * k) * z;
}

// The search starts from the value 0 at index 0 and not from the first element. A vector without a
// positive element, or an empty one, therefore answers index 0 and value 0.0. The test is strict,
// so among equal maxima the first wins: (1, 5, 5) gives index 1.
void DoubleVector::getMax(int& index, double& value) const
{
    index = 0;
    value = 0.0;
    for (unsigned i = 0; i < count; ++i)
        if (data[i] > value) {
            value = data[i];
            index = int(i);
        }
}

// Keeps the larger value of each pair, so u acts as a lower bound per element. If the sizes
// differ, only the common leading part is touched.
void DoubleVector::max(const DoubleVector& u)
{
    for (unsigned i = 0; i < std::min(count, u.count); ++i) data[i] = std::max(data[i], u.data[i]);
}

// The counterpart of max, with u as an upper bound per element. Calling max with the lower limits
// and then min with the upper ones confines a vector to a box.
void DoubleVector::min(const DoubleVector& u)
{
    for (unsigned i = 0; i < std::min(count, u.count); ++i) data[i] = std::min(data[i], u.data[i]);
}

// An exact comparison without the tolerance that compare allows, so values that differ in the last
// bit are unequal.
bool DoubleVector::equal(const DoubleVector* u) const
{
    // A size mismatch is reported as error 54 but does not end the comparison: the answer then
    // speaks for the common leading part only.
    if (u->count != count) reportDetail(54, "A == B, A of size %i, B of size %i", int(count), int(u->count));
    for (unsigned i = 0; i < std::min(count, u->count); ++i)
        if (data[i] != u->data[i]) return false;
    return true;
}

// Fills the vector from an argument list whose length the compiler cannot check. The caller must
// pass as many values as the vector has elements.
void DoubleVector::setValues(double x0, ...)
{
    if (count == 0) return;
    data[0] = x0;
    va_list args;
    va_start(args, x0);
    // The arguments after the first are read as doubles and must be written as doubles:
    // setValues(1.0, 2.0, 3.0) suits a vector of three, whereas a plain 2 would be passed as an
    // int and misread here. Only x0 is converted by its declared type.
    for (unsigned i = 1; i < count; ++i) data[i] = va_arg(args, double);
    va_end(args);
}

// Solves A x = b from the factors of A: first forward through the lower factor, then backward
// through the upper. Both share one square matrix, and the lower one has an implied diagonal of
// ones. For A = (2 1; 1 2) the packed factors are (2 1; 0.5 1.5), and b = (4, 5) leads to x = (1,
// 2).
void DoubleVector::copyFromBacksubst(const DoubleMatrix& LU, const DoubleVector& b)
{
    const unsigned n = LU.getRows();
    // The elements are kept on resizing because b may be this same vector, whose values are still
    // needed on the next line. Otherwise b must have at least n elements, as its size is not
    // looked at.
    resize(n, true);
    for (unsigned i = 0; i < n; ++i) data[i] = b.data[i];
    const std::vector<int>& perm = LU.getPermutation();
    // Remembers the first row with a non-zero right-hand side. Earlier results are all zero and
    // add nothing, so the forward sums start there: for b = (0, 0, 5) without row exchanges, the
    // inner loop does not run until row 3.
    int first = -1;
    for (unsigned i = 0; i < n; ++i) {
        // The factorisation exchanged row i with row perm[i], and the right-hand side has to
        // follow in the same order. The exchange is done as the loop goes: the value for this row
        // is taken from p, and the one it displaces is stored there for its later turn.
        const unsigned p = unsigned(perm[i]);
        double s = data[p];
        data[p] = data[i];
        if (first >= 0) {
            // Takes away the part explained by the results found so far. In the example, row 1
            // gives 5 - 0.5 * 4 = 3. No division follows because the lower diagonal is 1.
            for (unsigned k = unsigned(first); k < i; ++k) s -= LU.element(i, k) * data[k];
        } else if (s != 0.0) {
            first = int(i);
        }
        data[i] = s;
    }
    // Works upward from the last row, so the elements above index i are already solved when row i
    // needs them. In the example, 3 / 1.5 gives 2, and then (4 - 1 * 2) / 2 gives 1.
    for (unsigned i = n; i-- > 0;) {
        double s = data[i];
        for (unsigned k = i + 1; k < n; ++k) s -= LU.element(i, k) * data[k];
        // Nothing guards this division, so the factorisation must have left no zero on the
        // diagonal. A zero there would give infinities or NaN, which then spread to the rows
        // above.
        data[i] = s / LU.element(i, i);
    }
}

void DoubleVector::substract(double x)
{
    // Taking away 0 would change no element, so the loop is skipped.
    if (x == 0.0) return;
    for (unsigned i = 0; i < count; ++i) data[i] -= x;
}

void DoubleVector::divide(double x)
{
    if (std::fabs(x) < epsilon) return; // guarded: a near-zero divisor leaves the vector unchanged
    // One division and then multiplications. The results can differ in the last digit from
    // dividing each element, as normalize does.
    const double r = 1.0 / x;
    for (unsigned i = 0; i < count; ++i) data[i] *= r;
}

// Adds u from index from onwards and leaves the elements before it alone. The same index is used
// in both vectors: with from = 2, u[2] goes to element 2. A from at or past the end does nothing.
void FloatVector::add(const Vector* u, unsigned from)
{
    const float* a = elems<float>(u);
    for (unsigned i = from; i < count; ++i) data[i] += a[i];
}

// The factor is already a float here, so nothing is narrowed; the overload that takes a double
// converts its factor first and then runs the same loop.
void FloatVector::add(float x, const Vector* u)
{
    const float* a = elems<float>(u);
    for (unsigned i = 0; i < count; ++i) data[i] += x * a[i];
}

// Limits each element to the range: with -1 and 1, (-3, 0.5, 7) becomes (-1, 0.5, 1). The lower
// bound is applied first, so if lo is greater than hi all ordinary values end up at hi.
void FloatVector::clip(float lo, float hi)
{
    for (unsigned i = 0; i < count; ++i) data[i] = std::min(std::max(data[i], lo), hi);
}

// ------------------------------------------------------------------ IntVector

IntVector::IntVector(int n) : count(std::max(0, n)), elements(new int[std::size_t(std::max(1, n))]())
{
}

// The constructor it builds on has already allocated and cleared the elements and turned a
// negative n into a count of 0. In that case src is not read and may be null.
IntVector::IntVector(int n, const int* src) : IntVector(n)
{
    if (count) std::memcpy(elements, src, std::size_t(count) * sizeof(int));
}

// The fraction is dropped and not rounded: 2.9 becomes 2 and -2.9 becomes -2. The values must fit
// an int, as the conversion is undefined outside that range.
IntVector::IntVector(const DoubleVector& v) : IntVector(int(v.size()))
{
    for (int i = 0; i < count; ++i) elements[i] = int(v.element(i));
}

// Makes a separate array, so the copy and the original can be changed and destroyed independently.
IntVector::IntVector(const IntVector& other) : IntVector(other.count, other.elements) {}

IntVector& IntVector::operator=(const IntVector& other)
{
    // Needed for more than speed: the old array is deleted before the other one is read, so
    // assigning a vector to itself would otherwise copy from freed memory.
    if (this == &other) return *this;
    delete[] elements;
    count = other.count;
    // At least one element is allocated even for an empty vector, so the pointer is not null
    // whatever the count.
    elements = new int[std::size_t(std::max(1, count))]();
    if (count) std::memcpy(elements, other.elements, std::size_t(count) * sizeof(int));
    return *this;
}

IntVector::~IntVector() { delete[] elements; }

// Changes the length and keeps the leading elements. From (7, 8), a resize to 3 gives (7, 8, 0)
// and one to 1 gives (7). Unless the size stays the same, the elements move to a new array, so
// pointers to them become invalid.
void IntVector::resize(unsigned n)
{
    if (int(n) == count) return;
    // The empty parentheses set the new array to zero, which is what gives added elements their
    // value.
    int* fresh = new int[std::max(1u, n)]();
    if (elements) std::memcpy(fresh, elements, std::size_t(std::min(count, int(n))) * sizeof(int));
    delete[] elements;
    elements = fresh;
    count = int(n);
}

void IntVector::zero() { fill(0); }
void IntVector::fill(int x) { std::fill(elements, elements + count, x); }
void IntVector::add(int x) { for (int i = 0; i < count; ++i) elements[i] += x; }
void IntVector::subtract(int x) { for (int i = 0; i < count; ++i) elements[i] -= x; }
void IntVector::multiply(int x) { for (int i = 0; i < count; ++i) elements[i] *= x; }

// Returns the length that both vectors share and reports error 54 when their sizes differ. The
// element-wise operations below use the result as their loop bound, so a mismatch works on the
// common part instead of running past the shorter array.
int IntVector::checked(const IntVector* u) const
{
    if (u->count != count) reportDetail(54, "this %i, src %i", count, u->count);
    return std::min(count, u->count);
}

// In these four loops checked() sits in the initialiser and runs once, so a mismatch is reported a
// single time and not per element. Passing the vector itself is fine because each step uses only
// one index: adding (1, 2) to itself gives (2, 4).
void IntVector::add(const IntVector* u) { for (int i = 0, n = checked(u); i < n; ++i) elements[i] += u->elements[i]; }
void IntVector::subtract(const IntVector* u) { for (int i = 0, n = checked(u); i < n; ++i) elements[i] -= u->elements[i]; }
void IntVector::multiply(const IntVector* u) { for (int i = 0, n = checked(u); i < n; ++i) elements[i] *= u->elements[i]; }
void IntVector::copyFrom(const IntVector* u) { for (int i = 0, n = checked(u); i < n; ++i) elements[i] = u->elements[i]; }

// Adds up in plain int, so both the products and the running total have to stay within its range.
// Vectors of different sizes are reported and multiplied over their common part.
int IntVector::dot(const IntVector* u) const
{
    int s = 0;
    for (int i = 0, n = checked(u); i < n; ++i) s += elements[i] * u->elements[i];
    return s;
}

// The total is an int as well and must not overflow. An empty vector gives 0.
int IntVector::sum() const
{
    int s = 0;
    for (int i = 0; i < count; ++i) s += elements[i];
    return s;
}

// The comparison function for qsort, with the signature it requires. The result comes from two
// tests and not from x - y, because that difference can overflow when a large positive and a large
// negative number meet.
int IntVector::compare_ptr(const void* a, const void* b)
{
    const int x = *static_cast<const int*>(a), y = *static_cast<const int*>(b);
    return x < y ? -1 : (x > y ? 1 : 0);
}

// Sorts in place, in ascending order.
void IntVector::sort() { std::qsort(elements, std::size_t(count), sizeof(int), &compare_ptr); }

// Orders two vectors by the first element in which they differ: (1, 5) against (1, 3) gives 2.
// Vectors of different sizes, and empty ones, also answer 0, so 0 does not prove that they are
// equal; operator== tells that. The difference of the two elements must fit an int.
int IntVector::compare(const IntVector& u) const
{
    if (count != u.count || count == 0) return 0;
    for (int i = 0; i < count; ++i)
        if (elements[i] != u.elements[i]) return elements[i] - u.elements[i];
    return 0;
}

// The sizes are compared first, so memcmp reads only as far as both arrays reach. Comparing raw
// bytes is valid here because equal ints have equal bytes. Unlike equal(), a difference in size is
// an ordinary false without a message.
bool IntVector::operator==(const IntVector& u) const
{
    return count == u.count && (count == 0 || std::memcmp(elements, u.elements, std::size_t(count) * sizeof(int)) == 0);
}

// Differs from operator== when the sizes do: (1, 2) against (1, 2, 3) is reported as error 54 and
// then compared over the two shared elements, whereas operator== simply answers false.
bool IntVector::equal(const IntVector* u) const
{
    for (int i = 0, n = checked(u); i < n; ++i)
        if (elements[i] != u->elements[i]) return false;
    return true;
}

// As for the double vector, the number of arguments must match the count, but here they are read
// as ints. An empty vector returns before it looks at any argument.
void IntVector::setValues(int x0, ...)
{
    if (count == 0) return;
    elements[0] = x0;
    va_list args;
    va_start(args, x0);
    for (int i = 1; i < count; ++i) elements[i] = va_arg(args, int);
    va_end(args);
}

// ------------------------------------------------------------------- streams

std::ostream& operator<<(std::ostream& os, const DoubleVector& v)
{
    // This changes the stream itself, so numbers written to it after the vector also appear in
    // scientific form until the caller resets the flag. The precision is left as the caller set
    // it.
    os.setf(std::ios::scientific, std::ios::floatfield);
    for (unsigned i = 0; i < v.size(); ++i) {
        // The width applies only to the next value written, so it has to be set again for each
        // element. It right-aligns the numbers in columns of 20 characters.
        os.width(20);
        os << v.element(int(i)) << ' ';
    }
    return os << '\n';
}

std::ostream& operator<<(std::ostream& os, const FloatVector& v)
{
    // The float form sets neither notation nor width and follows whatever format the stream has at
    // the time.
    for (unsigned i = 0; i < v.size(); ++i) os << v.element(int(i)) << ' ';
    return os << '\n';
}

// Reads as many numbers as the vector already has elements, so it must be given its size
// beforehand; the stream does not supply one.
std::istream& operator>>(std::istream& is, DoubleVector& v)
{
    for (unsigned i = 0; i < v.size(); ++i) {
        // A stream that has already failed leaves x untouched, so the zero here is what the
        // remaining elements receive when the input ends early. The caller learns of it only from
        // the state of the stream returned.
        double x = 0;
        is >> x;
        v.set(int(i), x);
    }
    return is;
}

// Works like the double reader but parses floats directly. Elements without input become 0 here
// too.
std::istream& operator>>(std::istream& is, FloatVector& v)
{
    for (unsigned i = 0; i < v.size(); ++i) {
        float x = 0;
        is >> x;
        v.set(int(i), x);
    }
    return is;
}

// The same contract for ints: the size is set beforehand and missing numbers read as 0. A number
// such as 2.5 stops the reading at the point, so the elements after it become 0.
std::istream& operator>>(std::istream& is, IntVector& v)
{
    for (int i = 0; i < v.size(); ++i) {
        int x = 0;
        is >> x;
        v[i] = x;
    }
    return is;
}

} // namespace Pherin
