/*
 * Checks and converts argument records against signatures, writes records as script text, and
 * provides the C entry points that build and fill them. A record pairs a format string with an
 * array of slots: a letter owns one slot, a parenthesis owns none, and the walks here advance the
 * two in step. pherin_coerce_values hands its work to Walker, whose level calls itself for groups
 * and may shorten format and slots in place. pherin_printf_arguments hands its work to Printer,
 * whose list calls itself for groups and nested records. Both reach the engine through g_services,
 * so setArgumentServices has to run before a handle can pass the check.
 */
#include "core/Arguments.h"

#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "core/Errors.h"
#include "core/MessageManager.h"

namespace Pherin {

namespace {

// Process-wide callbacks, all null until setArgumentServices fills them in. Users test a callback
// for null before calling it; with no exists callback, a slot checked against 'p' is refused.
ArgumentServices g_services{};

bool isParen(char c) noexcept { return c == '(' || c == ')'; }

// Number of slots a format describes, because parentheses take none: "(dd)i" gives 3. A null
// format counts as empty.
int letterCount(const char* format) noexcept
{
    if (format == nullptr)
        return 0;
    int n = 0;
    for (const char* p = format; *p != '\0'; ++p)
        if (!isParen(*p))
            ++n;
    return n;
}

// Arrays made for "iim" slots; they live as long as the library.
struct MatrixArena {
    // Guards arrays, since checks on several threads may add matrices at the same time.
    std::mutex lock;
    // Growing this vector moves the owning pointers but not the arrays themselves, so addresses
    // already stored in slots stay valid.
    std::vector<std::unique_ptr<double[]>> arrays;

    double* make(std::size_t n)
    {
        std::lock_guard<std::mutex> guard(lock);
        arrays.push_back(std::make_unique<double[]>(n));
        return arrays.back().get();
    }
};

MatrixArena& matrixArena()
{
    // Created on first use, and the language makes that initialisation thread-safe.
    static MatrixArena arena;
    return arena;
}

// Index just past the ')' that closes the '(' at open (or the string's end).
std::size_t matchingClose(const char* s, std::size_t open) noexcept
{
    // Nesting depth relative to open: for "d((d)d)i" with open at 1 the first ')' only brings it
    // back to 1, the second brings it to 0, and 7 is returned.
    int depth = 0;
    std::size_t i = open;
    for (; s[i] != '\0'; ++i) {
        if (s[i] == '(')
            ++depth;
        else if (s[i] == ')' && --depth == 0)
            return i + 1;
    }
    return i;
}

// One level of the walk: actual letters from a up to the ')' closing this
// level (or the end), signature letters from sigStart up to sigEnd.
struct Walker {
    Context* ctx;
    // May be null, in which case failures are still returned as -1 but nothing is reported.
    ErrorManager* errors;
    bool quiet;

    // Hands back -1 so that a caller can report and leave in one return statement.
    int fail(const char* format, char a, char b)
    {
        if (!quiet && errors != nullptr)
            errors->error(-1, format, a, b);
        return -1;
    }
    int failText(const char* text)
    {
        if (!quiet && errors != nullptr)
            errors->error(-1, "%s", text);
        return -1;
    }

    // Converts one slot to the type the signature letter asks for, then rewrites the format letter
    // to match. Numbers convert among 'd', 'f' and 'i'; the other checked letters leave the slot's
    // value as it is. On failure the letter keeps its old value, but slots converted earlier in
    // the walk stay converted, so a record that failed may be partly rewritten.
    int checkLetter(_Pherin_Value& slot, char& actual, char want)
    {
        static const char* const kCast = "invalid cast from '%c' to '%c', please check your arguments\n";
        switch (want) {
        case 'd':
            if (actual == 'f')
                slot._double = static_cast<double>(slot._float);
            else if (actual == 'i')
                slot._double = static_cast<double>(slot._int);
            else if (actual != 'd')
                return fail(kCast, actual, want);
            break;
        case 'f':
            if (actual == 'd')
                slot._float = static_cast<float>(slot._double);
            else if (actual == 'i')
                slot._float = static_cast<float>(slot._int);
            else if (actual != 'f')
                return fail(kCast, actual, want);
            break;
        case 'i':
            // A plain cast is undefined for values outside the int range, hence the saturating
            // helper: 3e9 becomes 2147483647.
            if (actual == 'f')
                slot._int = truncateToInt(static_cast<double>(slot._float));
            else if (actual == 'd')
                slot._int = truncateToInt(slot._double);
            else if (actual != 'i')
                return fail(kCast, actual, want);
            break;
        case 'm':
            // A handle is let through as a matrix pointer, and its letter then becomes 'm'.
            if (actual != 'm' && actual != 'p')
                return fail(kCast, actual, want);
            break;
        case 'p':
            // Every handle, null included, must be alive ('.' is the way to
            // pass "none").
            if (slot._ptr == nullptr || g_services.exists == nullptr || !g_services.exists(ctx, slot._ptr)) {
                if (errors != nullptr)
                    errors->error(kErrDeadHandle, 0, nullptr);
                return -1;
            }
            break;
        case 's':
            if (actual != 's')
                return fail(kCast, actual, want);
            break;
        case 'x':
            if (actual != 'p' && actual != 'x')
                return failText("Expected a foreign pointer");
            break;
        default:
            return 0; // '*', 'a', 'c' and unknown letters: no check, no rewrite
        }
        // The letter tells later readers which member of the slot holds the value, so it has to
        // change together with the slot.
        actual = want;
        return 0;
    }

    // Slots from slot index `first` on, as many as letters remain in the
    // whole format from position `from`, move down by `by`.
    static void dropSlots(_Pherin_Value* slots, int first, int by, const char* fullFrom)
    {
        // Counts to the end of the whole format and not just of this level, because slots
        // belonging to outer levels lie behind this group and have to move too.
        const int tail = letterCount(fullFrom);
        // Source and target overlap when the tail is longer than the shift, which memmove allows.
        std::memmove(slots + first, slots + first + by, sizeof(_Pherin_Value) * static_cast<std::size_t>(tail));
    }

    // Whether the group's letters (between open and close) are all numbers.
    static bool numericGroup(const char* g, std::size_t open, std::size_t close, int& n)
    {
        // Stays 0 for an empty group, which is then refused, so callers that see true can rely on
        // at least one value.
        n = 0;
        for (std::size_t i = open + 1; i + 1 < close; ++i) {
            if (g[i] != 'd' && g[i] != 'f' && g[i] != 'i')
                return false;
            ++n;
        }
        return n > 0;
    }

    // Expects a letter that numericGroup has accepted; anything but 'd' and 'f' is read as an int.
    static double numberOf(const _Pherin_Value& v, char letter)
    {
        switch (letter) {
        case 'd': return v._double;
        case 'f': return static_cast<double>(v._float);
        default: return static_cast<double>(v._int);
        }
    }

    // Whether an actual letter can stand where the signature letter is
    // (numbers for numbers, a handle for a handle ...).
    static bool fits(char actual, char want)
    {
        // Only looks at letters and reports nothing, so a misfit can end a run quietly.
        // checkLetter does the conversion and the handle check afterwards.
        switch (want) {
        case 'd':
        case 'f':
        case 'i': return actual == 'd' || actual == 'f' || actual == 'i';
        case 'p': return actual == 'p';
        case 's': return actual == 's';
        case 'm': return actual == 'm' || actual == 'p';
        case 'x': return actual == 'p' || actual == 'x';
        default: return true;
        }
    }

    // Returns the slots covered, or -1.
    int level(_Pherin_Value* slots, char* actual, const char* sigStart, const char* sigEnd, int depth, int length)
    {
        const char* s = sigStart;
        // Slots covered so far. It runs apart from a, the position in the format, because
        // parentheses advance a but not slot.
        int slot = 0;
        // Arguments taken on this level, compared with length. A parenthesised group counts as one
        // here, however many slots it fills.
        int letters = 0;
        bool optional = false;
        // Set once a '.' turns out to be the last signature character; from then on arguments are
        // accepted unchecked.
        bool tailFree = false;
        std::size_t a = 0;

        while (actual[a] != '\0' && actual[a] != ')' && (length == 0 || letters < length)) {
            if (tailFree) {
                if (actual[a] == '(') {
                    int n = 0;
                    const std::size_t close = matchingClose(actual, a);
                    // The group's slots still have to be counted, parentheses left out: "(d(dd))"
                    // adds 3 to slot but just 1 to letters.
                    for (std::size_t i = a; i < close; ++i)
                        n += isParen(actual[i]) ? 0 : 1;
                    slot += n;
                    a = close;
                } else {
                    ++slot;
                    ++a;
                }
                ++letters;
                continue;
            }
            // The signature is used up while arguments remain, so it starts again: "df" checks
            // "dddd" as d, f, d, f.
            if (s == sigEnd) {
                if (sigStart == sigEnd)
                    break; // nothing to reuse: "too many arguments" below
                s = sigStart;
            }
            // A '.' takes no argument. It marks the rest as optional and the same argument is then
            // tried against the next signature letter.
            if (*s == '.') {
                optional = true;
                ++s;
                if (s == sigEnd)
                    tailFree = true;
                continue;
            }

            if (actual[a] == '(') {
                // Index just past the group's ')'. The rewrites below use it as the start of the
                // part of the format that has to be kept.
                std::size_t close = matchingClose(actual, a);
                int n = 0;
                const bool numbers = numericGroup(actual, a, close, n);
                if (*s == '(') {
                    const char* sigClose = sigStart + matchingClose(sigStart, static_cast<std::size_t>(s - sigStart));
                    // The nested walk sees only the signature letters inside the parentheses, and
                    // it repeats those on its own: "(d)" accepts "(iii)" and turns it into
                    // "(ddd)".
                    const int covered = level(slots + slot, actual + a + 1, s + 1, sigClose - 1, depth + 1, 0);
                    if (covered < 0)
                        return -1;
                    slot += covered;
                    a = matchingClose(actual, a); // the group may have shrunk
                    s = sigClose;
                } else if (*s == 'p' && numbers) {
                    // A list of numbers stands where a handle is wanted, so it becomes one
                    // constant controller. With "(ddd)i" the three values go into the controller,
                    // its handle takes the first slot, the 'i' slot moves from 3 to 1 and the
                    // format becomes "pi".
                    std::vector<double> values(static_cast<std::size_t>(n));
                    // The values are copied out as doubles before the first slot is overwritten
                    // with the handle.
                    for (int k = 0; k < n; ++k)
                        values[static_cast<std::size_t>(k)] = numberOf(slots[slot + k], actual[a + 1 + static_cast<std::size_t>(k)]);
                    void* handle = g_services.makeConstant != nullptr
                                       ? g_services.makeConstant(ctx, values.data(), n)
                                       : nullptr;
                    // Nothing has been rewritten for this group yet, so its letters and slots
                    // still agree on failure.
                    if (handle == nullptr) {
                        if (!quiet && errors != nullptr)
                            errors->error(kErrControllerUnavailable, 0, nullptr);
                        return -1;
                    }
                    slots[slot]._ptr = handle;
                    // Must run before the format is shortened, because the letters from close on
                    // tell how many slots have to move.
                    dropSlots(slots, slot + 1, n - 1, actual + close);
                    actual[a] = 'p';
                    // The extra byte carries the terminator along, so the format stays a valid
                    // string.
                    std::memmove(actual + a + 1, actual + close, std::strlen(actual + close) + 1);
                    ++slot;
                    ++a;
                    ++s;
                } else if (numbers && sigEnd - s >= 3 && s[0] == 'i' && s[1] == 'i' && s[2] == 'm') {
                    // The rewrite needs three slots and only the group's own n are available, so a
                    // shorter list cannot become a matrix.
                    if (n < 3)
                        return fail("invalid cast from '%c' to '%c', please check your arguments\n", '(', 'm');
                    // The slot will hold a bare pointer, so the array belongs to the arena and
                    // stays valid after the walk; the record does not own it.
                    double* values = matrixArena().make(static_cast<std::size_t>(n));
                    for (int k = 0; k < n; ++k)
                        values[k] = numberOf(slots[slot + k], actual[a + 1 + static_cast<std::size_t>(k)]);
                    slots[slot]._int = 1;
                    slots[slot + 1]._int = n;
                    slots[slot + 2]._ptr = values;
                    // Of the n slots three are reused and n - 3 vanish. For "(dddd)s" the string
                    // moves from slot 4 to slot 3, and the format becomes "iims".
                    dropSlots(slots, slot + 3, n - 3, actual + close);
                    std::memcpy(actual + a, "iim", 3);
                    std::memmove(actual + a + 3, actual + close, std::strlen(actual + close) + 1);
                    slot += 3;
                    a += 3;
                    // Passes all three signature letters, although the group still counts as one
                    // argument in letters.
                    s += 3;
                } else {
                    // Every element against the one letter standing here.
                    const int covered = level(slots + slot, actual + a + 1, s, s + 1, depth + 1, 0);
                    if (covered < 0)
                        return -1;
                    slot += covered;
                    // The parentheses stay here: "(ii)" against 'd' becomes "(dd)" and still fills
                    // two slots. The end is looked up again because a rewrite of an inner group
                    // may have shortened the text.
                    a = matchingClose(actual, a);
                    ++s;
                }
                ++letters;
                continue;
            }

            if (*s == '(') {
                // A list given without its parentheses: the group's letters,
                // repeated, take the actual letters for as long as they fit.
                const char* sigClose = sigStart + matchingClose(sigStart, static_cast<std::size_t>(s - sigStart));
                const char* g0 = s + 1;
                const char* gEnd = sigClose - 1;
                const char* g = g0;
                int taken = 0;
                // Signature "(d)s" with "iis" takes both ints as doubles and stops at the string,
                // which is then checked against 's'. The run also ends at a parenthesis on either
                // side, at the end of the format, or once length arguments are taken.
                while (g0 < gEnd && *g != '(' && actual[a] != '\0' && actual[a] != '(' && actual[a] != ')'
                       && (length == 0 || letters < length) && fits(actual[a], *g)) {
                    // fits has matched the letters, but a handle can still be refused here because
                    // it is not alive.
                    if (checkLetter(slots[slot], actual[a], *g) < 0)
                        return -1;
                    ++slot;
                    ++a;
                    ++letters;
                    ++taken;
                    if (++g == gEnd)
                        g = g0;
                }
                if (taken == 0) {
                    // Nothing fits: report what the group's first letter asks
                    // for (an empty or nested group checks nothing); the walk
                    // always moves on by one letter.
                    if (g0 < gEnd && *g0 != '(' && checkLetter(slots[slot], actual[a], *g0) < 0)
                        return -1;
                    ++slot;
                    ++a;
                    ++letters;
                }
                // The whole group counts as satisfied, even if the run stopped in the middle of
                // its letters.
                s = sigClose;
                continue;
            }
            if (checkLetter(slots[slot], actual[a], *s) < 0)
                return -1;
            ++slot;
            ++a;
            ++s;
            ++letters;
        }

        // Inside a group neither a shortage nor a surplus is reported; the caller just needs the
        // number of slots covered.
        if (depth != 0)
            return slot;
        // Only an empty signature can leave arguments over in this way, since a longer one is
        // reused from its start.
        if (sigStart == sigEnd && actual[a] != '\0')
            return failText("too many arguments");
        if (s != sigEnd && !optional && !tailFree) {
            // The walk may stop just before the '.' without having read it: signature "d.d" with
            // the single argument "d" ends there and is complete. A group that opens with '.' may
            // be left out in the same way.
            const bool optionalRest = *s == '.' || (s[0] == '(' && s + 1 != sigEnd && s[1] == '.');
            if (!optionalRest) {
                // With a length limit, stopping early is no error and nothing is reported; 0 tells
                // the caller that the signature was not completed.
                if (length != 0)
                    return 0;
                return failText("too few arguments");
            }
        }
        return slot;
    }
};

} // namespace

ArgumentServices setArgumentServices(const ArgumentServices& services) noexcept
{
    // The previous set is returned by value, so a caller can keep it and install it again later.
    const ArgumentServices old = g_services;
    g_services = services;
    return old;
}

// Refers to the live global, so a reference kept by a caller shows later installations as well.
const ArgumentServices& argumentServices() noexcept { return g_services; }

int truncateToInt(double value) noexcept
{
    // NaN compares false with everything, so it would slip past both range tests and reach the
    // cast.
    if (std::isnan(value))
        return 0;
    // The range is tested before the cast because converting an out-of-range double to int is
    // undefined. Inside the range the fraction is dropped toward zero: 2.9 gives 2 and -2.9 gives
    // -2.
    if (value >= static_cast<double>(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (value <= static_cast<double>(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return static_cast<int>(value);
}

int pherin_coerce_values(Context* ctx, void* slots, char* actual, const char* signature, int depth, int length,
                         bool quiet)
{
    if (actual == nullptr || signature == nullptr || slots == nullptr)
        return -1;
    // Equal strings mean that no letter has to change. A format with 'p' still takes the full
    // walk, because its handles must be checked for being alive.
    if (std::strcmp(actual, signature) == 0 && std::strchr(actual, 'p') == nullptr)
        return letterCount(actual);
    // The error manager is looked up once for the whole walk, nested levels included.
    Walker w{ctx, g_services.errors != nullptr ? g_services.errors(ctx) : nullptr, quiet};
    return w.level(static_cast<_Pherin_Value*>(slots), actual, signature, signature + std::strlen(signature), depth,
                   length);
}

// ---------------------------------------------------------------- printing

namespace {

void writeQuoted(std::ostream& out, const char* s)
{
    out << '\'';
    if (s != nullptr)
        for (; *s != '\0'; ++s) {
            // A quote inside the text is doubled, so it's is written as 'it''s'. A null string
            // gives an empty pair of quotes.
            if (*s == '\'')
                out << '\'';
            out << *s;
        }
    out << '\'';
}

// The script writer: items are groups, "iim" matrices and single letters;
// k counts the items taken, W tells that something was written.
struct Printer {
    std::ostream& out;
    int delimiter;

    void separator() { out << static_cast<char>(delimiter) << ' '; }

    // Writes the letters from f[i] up to the ')' closing this level (or the
    // end); returns the index of that ')' (or of the end). slot advances over
    // the slots used.
    std::size_t list(const char* f, std::size_t i, const _Pherin_Value* slots, int& slot, int depth)
    {
        // Items passed, whether or not they wrote anything. Groups use this count to decide on a
        // separator, the other items use written.
        int k = 0;
        bool written = false;
        while (f[i] != '\0' && f[i] != ')') {
            const char c = f[i];
            if (c == '(') {
                const std::size_t close = matchingClose(f, i); // past its ')'
                // Leaves the closing ')' out of the group's range; an unclosed group runs to the
                // end of the string and has none to leave out.
                const std::size_t end = (close > i && f[close - 1] == ')') ? close - 1 : close;
                bool numbers = true;
                // Only 'd' and 'f' make a bracketed list, so "(dd)" prints like [1 2] while "(di)"
                // prints in braces with separators. An empty group counts as numbers and prints
                // [].
                for (std::size_t q = i + 1; q < end; ++q)
                    if (f[q] != 'd' && f[q] != 'f')
                        numbers = false;
                if (k > 0)
                    separator();
                if (numbers) {
                    out << '[';
                    for (std::size_t q = i + 1; q < end; ++q) {
                        if (q > i + 1)
                            out << ' ';
                        writeScriptNumber(out, f[q] == 'd' ? slots[slot]._double
                                                           : static_cast<double>(slots[slot]._float));
                        ++slot;
                    }
                    out << ']';
                } else {
                    out << '{';
                    // The nested call advances the shared slot counter itself. Past 64 levels the
                    // content is not printed, but its slots are still skipped so that later items
                    // read their own values.
                    if (depth < 64)
                        list(f, i + 1, slots, slot, depth + 1);
                    else
                        slot += letterCountRange(f, i + 1, end);
                    out << '}';
                }
                i = close;
                written = true;
                ++k;
                continue;
            }
            // The tests run left to right and stop at the first mismatch, so the look-ahead does
            // not go past the terminator.
            if (c == 'i' && f[i + 1] == 'i' && f[i + 2] == 'm') {
                const int rows = slots[slot]._int;
                const int cols = slots[slot + 1]._int;
                const double* v = static_cast<const double*>(slots[slot + 2]._ptr);
                if (written)
                    separator();
                out << '[';
                // An empty or null matrix skips the loop and prints []. A 2 by 2 matrix holding 1
                // 2 3 4 prints [1 2;3 4].
                for (int r = 0; r < rows && cols > 0 && v != nullptr; ++r) {
                    if (r > 0)
                        out << ';';
                    for (int q = 0; q < cols; ++q) {
                        if (q > 0)
                            out << ' ';
                        // Values lie row by row: with 3 columns, row 1 and column 2 is element 5.
                        // Widening before the multiplication keeps the index from overflowing int.
                        writeScriptNumber(out, v[static_cast<std::size_t>(r) * static_cast<std::size_t>(cols) +
                                                 static_cast<std::size_t>(q)]);
                    }
                }
                out << ']';
                slot += 3;
                i += 3;
                written = true;
                ++k;
                continue;
            }
            const _Pherin_Value& v = slots[slot];
            switch (c) {
            case 'd':
            case 'f':
                if (written)
                    separator();
                writeScriptNumber(out, c == 'd' ? v._double : static_cast<double>(v._float));
                written = true;
                break;
            case 'i':
                if (written)
                    separator();
                writeScriptInt(out, v._int);
                written = true;
                break;
            case 's':
                if (written)
                    separator();
                writeQuoted(out, v._string);
                written = true;
                break;
            case 'p':
                // A null handle writes nothing and leaves written alone, so it causes no separator
                // before a following single letter.
                if (v._ptr != nullptr) {
                    // The callback answers null for a handle the current context does not know,
                    // and the address is printed instead.
                    const char* id = g_services.identifier != nullptr ? g_services.identifier(v._ptr) : nullptr;
                    if (written)
                        separator();
                    if (id != nullptr)
                        out << id;
                    else
                        writePointer(out, v._ptr);
                    written = true;
                }
                break;
            case 'a':
                // A nested record takes one slot here, whatever it contains. The depth limit also
                // ends the recursion if a record refers back to itself.
                if (v._ptr != nullptr && depth < 64) {
                    const auto* nested = static_cast<const _Pherin_Arguments*>(v._ptr);
                    if (nested->format != nullptr) {
                        // The nested text is collected first, because a separator is due only if
                        // it turns out not to be empty.
                        std::ostringstream inner;
                        Printer p{inner, delimiter};
                        int s = 0;
                        std::size_t j = 0;
                        while (nested->format[j] != '\0') {
                            j = p.list(nested->format, j, nested->data, s, depth + 1);
                            // list stops at a ')' without passing it, so a stray one has to be
                            // stepped over here or the loop would not advance.
                            if (nested->format[j] == ')')
                                ++j;
                        }
                        const std::string text = inner.str();
                        if (!text.empty()) {
                            if (written)
                                separator();
                            out << text;
                            written = true;
                        }
                    }
                }
                break;
            default: break; // c, x and unknown letters write nothing
            }
            // Letters that print nothing still own a slot, so the counter moves for them too.
            ++slot;
            ++i;
            ++k;
        }
        return i;
    }
};

} // namespace

void writeScriptNumber(std::ostream& out, double v)
{
    char buf[64];
    // to_chars ignores the locale, so the decimal separator is a point on any host. 0.5 gives 0.5
    // and 1234567 gives 1.23457e+06; six digits fit easily in the buffer, so the error code is not
    // examined.
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 6);
    out.write(buf, r.ptr - buf);
}

void writeScriptInt(std::ostream& out, long long v)
{
    char buf[32];
    // The longest 64-bit value takes 20 characters with its sign, well within the buffer.
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.write(buf, r.ptr - buf);
}

void writePointer(std::ostream& out, const void* p)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%" PRIxPTR, reinterpret_cast<std::uintptr_t>(p));
    out << buf;
}

// Counts like letterCount but for part of a format; it also stops at the terminator if to lies
// beyond it.
int letterCountRange(const char* f, std::size_t from, std::size_t to) noexcept
{
    int n = 0;
    for (std::size_t q = from; q < to && f[q] != '\0'; ++q)
        if (!isParen(f[q]))
            ++n;
    return n;
}

void pherin_printf_arguments(const _Pherin_Arguments* args, int delimiter, std::ostream& out)
{
    if (args == nullptr || args->format == nullptr)
        return;
    Printer p{out, delimiter};
    // Carried across the calls of list, so printing goes on with the right slot after a stray ')'.
    int slot = 0;
    std::size_t i = 0;
    while (args->format[i] != '\0') {
        i = p.list(args->format, i, args->data, slot, 0);
        if (args->format[i] == ')')
            ++i; // unbalanced ')': skip it
    }
}

} // namespace Pherin

// ---------------------------------------------------------------- C API

using Pherin::letterCount;

PHERIN_EXTERN_C PHERIN_API int pherin_number_of_arguments(const char* format)
{
    return Pherin::letterCount(format);
}

PHERIN_EXTERN_C PHERIN_API int pherin_size_for_arguments(const char* format)
{
    // Eight bytes ahead of the slots and eight for each letter: "(dd)i" needs 8 + 24 = 32. The
    // format text is allocated separately and is not included.
    return 8 + 8 * Pherin::letterCount(format);
}

PHERIN_EXTERN_C PHERIN_API _Pherin_Arguments* pherin_alloc_arguments(const char* format)
{
    const std::size_t size = static_cast<std::size_t>(pherin_size_for_arguments(format));
    // calloc zeroes the slots, and leaves format null when the caller passes none.
    auto* args = static_cast<_Pherin_Arguments*>(std::calloc(1, size));
    if (args == nullptr)
        return nullptr;
    if (format != nullptr) {
        args->format = static_cast<char*>(std::malloc(std::strlen(format) + 1));
        if (args->format == nullptr) {
            // Without its format the record is unusable, so it is released and the caller gets
            // null for either failed allocation.
            std::free(args);
            return nullptr;
        }
        std::strcpy(args->format, format);
    }
    return args;
}

PHERIN_EXTERN_C PHERIN_API void pherin_free_arguments(_Pherin_Arguments* args)
{
    if (args == nullptr)
        return;
    // The format must come from malloc, as it does in the functions here. Strings, handles and
    // nested records in the slots are not released.
    std::free(args->format);
    std::free(args);
}

PHERIN_EXTERN_C PHERIN_API void pherin_fill_arguments_valist(_Pherin_Arguments* args, const char* format, va_list values)
{
    if (args == nullptr)
        return;
    // A record without a format receives its own copy. An existing format is left as it is, even
    // if the one passed in differs; the values are then stored by the letters passed in.
    if (args->format == nullptr && format != nullptr) {
        args->format = static_cast<char*>(std::malloc(std::strlen(format) + 1));
        if (args->format == nullptr)
            return;
        std::strcpy(args->format, format);
    }
    const char* f = format != nullptr ? format : args->format;
    if (f == nullptr)
        return;
    int slot = 0;
    for (const char* p = f; *p != '\0'; ++p) {
        _Pherin_Value& v = args->data[slot];
        switch (*p) {
        case '(':
        case ')':
            // Continues the for loop, so a parenthesis skips the slot increment below.
            continue;
        case 'i': v._int = va_arg(values, int); break;
        case 'd': v._double = va_arg(values, double); break;
        // A float passed through an ellipsis is promoted to double, so it has to be fetched as one
        // and narrowed.
        case 'f': v._float = static_cast<float>(va_arg(values, double)); break;
        case 's': v._string = va_arg(values, char*); break;
        case 'p':
        case 'a':
        case 'c':
        case 'x':
        case 'm': v._ptr = va_arg(values, void*); break;
        // An unknown letter takes no value from the list but still uses up its slot.
        default: break;
        }
        ++slot;
    }
}

PHERIN_EXTERN_C PHERIN_API void pherin_fill_arguments(_Pherin_Arguments* args, ...)
{
    if (args == nullptr)
        return;
    va_list values;
    va_start(values, args);
    // Types come from the record's own format, so the caller must pass values in exactly that
    // order; a record without a format is left unfilled.
    pherin_fill_arguments_valist(args, args->format, values);
    va_end(values);
}

PHERIN_EXTERN_C PHERIN_API void pherin_fill_arguments_variable(void** record, const char* format, ...)
{
    if (record == nullptr)
        return;
    // Allocates on first use and stores the record for the caller, who then owns it. A record
    // passed in is refilled and must already have a slot for each letter of format.
    if (*record == nullptr)
        *record = pherin_alloc_arguments(format);
    if (*record == nullptr)
        return;
    va_list values;
    va_start(values, format);
    pherin_fill_arguments_valist(static_cast<_Pherin_Arguments*>(*record), format, values);
    va_end(values);
}

namespace {

// Slot i exists and letter i can be rewritten.
bool settable(_Pherin_Arguments* args, int i)
{
    return args != nullptr && args->format != nullptr && i >= 0 && i < Pherin::letterCount(args->format)
           && static_cast<std::size_t>(i) < std::strlen(args->format);
}

} // namespace

PHERIN_EXTERN_C PHERIN_API void pherin_set_argument_double(_Pherin_Arguments* args, int i, double value)
{
    if (!settable(args, i))
        return;
    args->data[i]._double = value;
    args->format[i] = 'd';
}

PHERIN_EXTERN_C PHERIN_API void pherin_set_argument_int(_Pherin_Arguments* args, int i, int value)
{
    if (!settable(args, i))
        return;
    args->data[i]._int = value;
    args->format[i] = 'i';
}

PHERIN_EXTERN_C PHERIN_API void pherin_set_arguments_ptr(_Pherin_Arguments* args, int i, void* value)
{
    if (!settable(args, i))
        return;
    args->data[i]._ptr = value;
    args->format[i] = 'p';
}

PHERIN_EXTERN_C PHERIN_API void pherin_set_arguments_string(_Pherin_Arguments* args, int i, char* value)
{
    if (!settable(args, i))
        return;
    // Only the pointer is stored, so the text has to stay valid for as long as the record is read.
    args->data[i]._string = value;
    args->format[i] = 's';
}

PHERIN_EXTERN_C PHERIN_API int pherin_compute_signature(const char* format)
{
    unsigned bits = 0;
    if (format != nullptr)
        for (const char* p = format; *p != '\0'; ++p)
            if (*p != '(' && *p != ')')
                bits = (bits << 1) | (*p == 'd' ? 1u : 0u);
    return static_cast<int>(bits);
}

PHERIN_EXTERN_C PHERIN_API int pherin_is_numeric_arguments(const char* format, int n)
{
    if (format == nullptr)
        return n <= 0 ? 1 : 0;
    // n counts characters with parentheses included, not slots. A format that ends before n
    // characters gives 0.
    for (int i = 0; i < n; ++i) {
        const char c = format[i];
        // The terminator is tested on its own because strchr would find it at the end of the set.
        if (c == '\0' || std::strchr("()idf", c) == nullptr)
            return 0;
    }
    return 1;
}

PHERIN_EXTERN_C PHERIN_API void pherin_printf(_Pherin_Arguments* args)
{
    // The line is built completely first, so the console receives it in one write together with
    // its newline.
    std::ostringstream out;
    Pherin::pherin_printf_arguments(args, '\t', out);
    out << '\n';
    Pherin::ConsoleMgr.write(Pherin::ConsoleManager::kStdOut, out.str().c_str());
}
