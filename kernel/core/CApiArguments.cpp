// Record helpers that turn arguments into engine values: controllers,
// vectors, matrices, angle conversion, and the C form of a record.
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "controllers/Controller.h"
#include "core/Arguments.h"
#include "core/Context.h"
#include "core/PherinManager.h"
#include "core/Root.h"
#include "objects/Matrix.h"
#include "objects/Vector.h"

namespace Pherin {

namespace {

// Format position of slot i (the i-th letter that is not a parenthesis), or -1.
int letterPosition(const char* format, int i)
{
    // A null format or a negative index is answered like an index past the last slot.
    if (format == nullptr || i < 0)
        return -1;
    // Counts letters only, so slot 2 of "(di)f" is found at format position 4.
    int slot = 0;
    for (int k = 0; format[k] != '\0'; ++k) {
        if (format[k] == '(' || format[k] == ')')
            continue;
        if (slot == i)
            return k;
        ++slot;
    }
    return -1;
}

bool isNumber(char c) { return c == 'd' || c == 'i' || c == 'f'; }

// The letter must still describe the slot, so callers read the value before they rewrite the
// letter.
double numberOf(const _Pherin_Value& v, char letter)
{
    switch (letter) {
    case 'd': return v._double;
    case 'f': return static_cast<double>(v._float);
    default: return static_cast<double>(v._int);
    }
}

// The numbers of the first group (or leading run): their format positions
// and first slot.
bool firstNumberRun(const char* format, std::vector<int>& positions, int& firstSlot)
{
    positions.clear();
    if (format == nullptr)
        return false;
    // The first '(' wins even if numbers stand before it: "d(ii)" yields the two ints, with
    // firstSlot 1.
    const char* open = std::strchr(format, '(');
    int slot = 0;
    if (open == nullptr) {
        // The terminator is not a number letter, so the loop also ends at the end of the string.
        for (int k = 0; isNumber(format[k]); ++k)
            positions.push_back(k);
        firstSlot = 0;
        return !positions.empty();
    }
    for (const char* p = format; p != open; ++p)
        if (*p != ')')
            ++slot;
    firstSlot = slot;
    for (int k = static_cast<int>(open - format) + 1; format[k] != '\0' && format[k] != ')'; ++k) {
        // One letter that is not a number rejects the whole group, nested parentheses included.
        // positions may then be partly filled, so callers must go by the result.
        if (!isNumber(format[k]))
            return false;
        positions.push_back(k);
    }
    return !positions.empty();
}

template <class V, class Make> V* runToVector(char* format, void* slots, Make make)
{
    std::vector<int> positions;
    int first = 0;
    if (slots == nullptr || !firstNumberRun(format, positions, first))
        return nullptr;
    auto* s = static_cast<_Pherin_Value*>(slots);
    // The target is made before the record is touched, so a null from make leaves format and slots
    // unchanged.
    V* v = make(static_cast<unsigned>(positions.size()));
    if (v == nullptr)
        return nullptr;
    for (std::size_t k = 0; k < positions.size(); ++k) {
        // The run holds nothing but numbers, so its slots follow one another from first on, even
        // though the format positions are offset by parentheses.
        _Pherin_Value& slot = s[first + static_cast<int>(k)];
        // Read by the old letter before slot and letter are switched to double; in the other order
        // an int would be misread.
        const double x = numberOf(slot, format[positions[k]]);
        slot._double = x;
        format[positions[k]] = 'd';
        v->set(static_cast<int>(k), x);
    }
    return v;
}

// Value of an input controller times a fixed factor, component by component.
class ScaledController : public Controller {
public:
    // Takes its dimension from input, which must not be null, and computes a first value so that
    // it can be read before any tick.
    ScaledController(Context* ctx, Controller* input, double factor)
        : Controller(ctx, input->getDimension()), input_(input), factor_(factor)
    {
        addSubController(input);
        immediateUpdate();
    }
    const char* getClassName() const override { return "MultiplyController"; }
    // Multiplying by a constant adds no break of its own, so the input's answer holds for this
    // controller too.
    int samplesToNextBreak() const override { return input_->samplesToNextBreak(); }
    void tick() override { immediateUpdate(); }
    void immediateUpdate() override
    {
        // Limits the loop to the components both sides have, in case the dimensions differ.
        const unsigned n = std::min(getDimension(), input_->getDimension());
        for (unsigned i = 0; i < n; ++i)
            value_->set(static_cast<int>(i), input_->component(i) * factor_);
    }

private:
    Controller* input_;
    double factor_;
};

// A C string literal: quotes and backslashes escaped, control characters in octal.
void writeCString(std::ostream& out, const char* s)
{
    out << '"';
    // A null string becomes an empty literal.
    if (s != nullptr)
        for (; *s != '\0'; ++s) {
            const unsigned char c = static_cast<unsigned char>(*s);
            // Either character would otherwise end the literal or start an escape sequence.
            if (c == '"' || c == '\\') {
                out << '\\' << *s;
            } else if (c < 0x20 || c == 0x7f) {
                char buf[8];
                // Three octal digits are the most a C escape can take, so a digit that follows in
                // the text is not drawn into it: a newline before 7 becomes \0127.
                std::snprintf(buf, sizeof buf, "\\%03o", c);
                out << buf;
            } else {
                out << *s;
            }
        }
    out << '"';
}

void writeCNumber(std::ostream& out, double v)
{
    // C has no literal for NaN or infinity, so constant expressions that evaluate to them are
    // written instead.
    if (std::isnan(v))
        out << "(0.0/0.0)";
    else if (std::isinf(v))
        out << (v > 0 ? "(1e308*10)" : "(-1e308*10)");
    else
        writeScriptNumber(out, v);
}

void writeCHandle(std::ostream& out, const void* p)
{
    const ArgumentServices& services = argumentServices();
    // A handle with a script name becomes a member of var, reduced to a valid identifier; an
    // unknown one is written as its address with a cast.
    const char* id = (p != nullptr && services.identifier != nullptr) ? services.identifier(p) : nullptr;
    if (id != nullptr)
        out << "var->" << cIdentifier(id);
    else if (p == nullptr)
        out << '0';
    else {
        out << "(void *)";
        writePointer(out, p);
    }
}

// A record with its nested records put in place: one letter and one slot
// each, parentheses kept.
struct Flat {
    std::string format;
    // Holds one entry for each letter of format that is not a parenthesis, which lets the writers
    // below walk both in step. Entries are copies, but strings and arrays they point to still
    // belong to the records.
    std::vector<_Pherin_Value> slots;

    // Appends args to the flat record and calls itself where a nested record stands: "iap" with a
    // nested "(dd)" becomes "i(dd)p" with four slots.
    void add(const _Pherin_Arguments* args, int depth)
    {
        if (args == nullptr || args->format == nullptr)
            return;
        int slot = 0;
        for (const char* p = args->format; *p != '\0'; ++p) {
            if (*p == '(' || *p == ')') {
                format += *p;
                continue;
            }
            const _Pherin_Value& v = args->data[slot++];
            // The depth limit ends the recursion if a record contains itself.
            if (*p == 'a' && v._ptr != nullptr && depth < 64) {
                add(static_cast<const _Pherin_Arguments*>(v._ptr), depth + 1);
                continue;
            }
            // A nested record that is null or too deep stays as a null handle, so it keeps its
            // letter and slot.
            format += *p == 'a' ? 'p' : *p;
            _Pherin_Value copy = v;
            if (*p == 'a')
                copy._ptr = nullptr;
            slots.push_back(copy);
        }
    }
};

// Runs on through the life of the process, so arrays from separate calls get different names;
// atomic because calls may overlap on several threads.
std::atomic<unsigned> g_matrixNumber{0};

} // namespace

Controller* pherin_argument_to_controller(_Pherin_Arguments* args, int i)
{
    if (args == nullptr || args->format == nullptr)
        return nullptr;
    const int pos = letterPosition(args->format, i);
    if (pos < 0)
        return nullptr;
    // The slot is indexed by i, the letter by its format position, since the two differ once
    // parentheses occur.
    _Pherin_Value& slot = args->data[i];
    char& letter = args->format[pos];
    if (letter == 'i' || letter == 'f') {
        slot._double = numberOf(slot, letter);
        letter = 'd';
    }
    if (letter == 'd') {
        const ArgumentServices& s = argumentServices();
        // If no constant can be made, the slot keeps its double and the letter stays 'd', so the
        // record remains consistent.
        void* c = s.makeConstant != nullptr ? s.makeConstant(getCurrentContext(), &slot._double, 1) : nullptr;
        if (c == nullptr)
            return nullptr;
        // Storing the handle under 'p' means a second call returns the same controller and does
        // not make another constant.
        slot._ptr = c;
        letter = 'p';
    }
    return static_cast<Controller*>(slot._ptr);
}

Vector* pherin_arguments_to_vector(char* format, void* slots)
{
    Context* ctx = getCurrentContext();
    if (ctx == nullptr)
        return nullptr;
    return runToVector<Vector>(format, slots, [ctx](unsigned n) { return ctx->newVector(n); });
}

DoubleVector* pherin_arguments_to_double_vector(char* format, void* slots)
{
    // Plain double vectors need no context, so this works without a current one.
    return runToVector<DoubleVector>(format, slots, [](unsigned n) { return new DoubleVector(n); });
}

DoubleMatrix* pherin_arguments_to_matrix(char* format, void* slots)
{
    if (format == nullptr || slots == nullptr)
        return nullptr;
    int rows = 0;
    // Every '(' counts as a row, so an outer pair around the rows does not work: "((dd)(dd))"
    // fails the number test on its first group and gives null.
    for (const char* p = format; *p != '\0'; ++p)
        if (*p == '(')
            ++rows;
    std::vector<int> firstGroup;
    int first = 0;
    if (rows == 0 || !firstNumberRun(format, firstGroup, first))
        return nullptr;
    const int cols = static_cast<int>(firstGroup.size());
    // Letters of the number slots from the first group on, in order.
    std::vector<char> letters;
    int slot = 0;
    for (const char* p = format; *p != '\0'; ++p) {
        if (*p == '(' || *p == ')')
            continue;
        if (slot++ >= first)
            letters.push_back(*p);
    }
    // Only the total is checked, not the length of each group. "(dd)(ddd)(d)" gives 3 rows of 2
    // columns, filled straight through its 6 numbers; "(dd)(d)" has 3 of the 4 needed and gives
    // null. Surplus slots are ignored.
    if (static_cast<int>(letters.size()) < rows * cols)
        return nullptr;
    for (int k = 0; k < rows * cols; ++k)
        if (!isNumber(letters[static_cast<std::size_t>(k)]))
            return nullptr;
    // Shifted to the first group, so that k indexes slots and letters alike.
    auto* s = static_cast<_Pherin_Value*>(slots) + first;
    auto* m = new DoubleMatrix(rows, cols);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            const int k = r * cols + c;
            m->set(static_cast<unsigned>(r), static_cast<unsigned>(c), numberOf(s[k], letters[static_cast<std::size_t>(k)]));
        }
    return m;
}

Controller* pherin_adapt_angle_controller(Root* root)
{
    // Gives null both for a null root and for one that is not a controller.
    auto* c = dynamic_cast<Controller*>(root);
    if (c == nullptr)
        return nullptr;
    Context* ctx = c->getContext();
    // Radians need no conversion, and without a context there is no angle mode to ask for, so the
    // input itself is returned.
    if (ctx == nullptr || ctx->registry().getAngleMode())
        return c;
    auto* scaled = new ScaledController(ctx, c, 0.017453292519943295);
    // Hands the new controller to the context's registry, so callers receive a registered
    // controller. An input of 180 reads as about 3.14159.
    ctx->registry().registerController(scaled);
    return scaled;
}

std::string cIdentifier(const std::string& text)
{
    std::string out;
    // isalnum depends on the locale, so bytes from 0x80 up are turned into '_' explicitly: "lfo 1"
    // becomes "lfo_1".
    for (char c : text)
        out += (std::isalnum(static_cast<unsigned char>(c)) != 0 && static_cast<unsigned char>(c) < 0x80) || c == '_'
                   ? c
                   : '_';
    // An identifier may be neither empty nor start with a digit: "2x" becomes "_2x" and an empty
    // text becomes "_".
    if (out.empty() || std::isdigit(static_cast<unsigned char>(out[0])) != 0)
        out.insert(out.begin(), '_');
    return out;
}

std::string cStatementFormat(const _Pherin_Arguments* args)
{
    Flat flat;
    // Uses the same flattening as the statement form, so the two agree on letters and slots.
    flat.add(args, 0);
    return flat.format;
}

int pherin_printf_arguments_c_style(const _Pherin_Arguments* args, int delimiter, int form, std::ostream& out,
                                    int firstSlot)
{
    if (args == nullptr || args->format == nullptr)
        return firstSlot;
    Flat flat;
    flat.add(args, 0);
    const std::string& f = flat.format;
    int n = firstSlot;
    if (form == 1) {
        bool written = false;
        std::size_t slot = 0;
        for (char c : f) {
            // Parentheses have no counterpart in a call's argument list and take no slot, so they
            // are dropped.
            if (c == '(' || c == ')')
                continue;
            const _Pherin_Value& v = flat.slots[slot++];
            if (written)
                out << static_cast<char>(delimiter) << ' ';
            written = true;
            switch (c) {
            case 'c':
            case 'x': out << "context"; break;
            case 'd': writeCNumber(out, v._double); break;
            case 'f': writeCNumber(out, static_cast<double>(v._float)); break;
            case 'i': writeScriptInt(out, v._int); break;
            case 's': writeCString(out, v._string); break;
            default: writeCHandle(out, v._ptr); break;
            }
            ++n;
        }
        return n;
    }
    // Matrices first, as static arrays the statements point at.
    std::vector<std::string> matrices(flat.slots.size());
    {
        // A first pass over the flat record that writes only the array definitions and notes their
        // names, so the assignments in the second pass can refer to them.
        std::size_t slot = 0;
        for (std::size_t k = 0; k < f.size(); ++k) {
            if (f[k] == '(' || f[k] == ')')
                continue;
            if (f[k] == 'i' && k + 2 < f.size() && f[k + 1] == 'i' && f[k + 2] == 'm') {
                const int rows = flat.slots[slot]._int;
                const int cols = flat.slots[slot + 1]._int;
                const auto* v = static_cast<const double*>(flat.slots[slot + 2]._ptr);
                const std::string name = "pherin_matrix_" + std::to_string(g_matrixNumber.fetch_add(1));
                // A static array outlives the function the statements are placed in, so the
                // pointer put into the record stays valid.
                out << "  static double " << name << "[] = {";
                const long count = rows > 0 && cols > 0 && v != nullptr ? long(rows) * long(cols) : 0;
                // Values are written in their stored order, row after row, as one flat list.
                for (long q = 0; q < count; ++q) {
                    if (q > 0)
                        out << ", ";
                    writeCNumber(out, v[q]);
                }
                // C before C23 does not accept an empty initialiser list, so an empty matrix gets
                // one zero element.
                if (count == 0)
                    out << '0';
                out << "};\n";
                // Filed under the slot of the 'm', the one that holds the pointer.
                matrices[slot + 2] = name;
                slot += 3;
                // Together with the loop's own increment this passes the three letters "iim".
                k += 2;
                continue;
            }
            ++slot;
        }
    }
    // The generated code copies the flattened format, so the record named arg must have room for
    // it; cStatementFormat returns the same text.
    out << "  strcpy(arg->format, ";
    writeCString(out, f.c_str());
    out << ");\n";
    std::size_t slot = 0;
    for (char c : f) {
        if (c == '(' || c == ')')
            continue;
        const _Pherin_Value& v = flat.slots[slot];
        out << "  arg->data[";
        // Numbering starts at firstSlot and goes on in n, while slot indexes the flat record from
        // 0.
        writeScriptInt(out, n);
        out << "].";
        switch (c) {
        case 'd': out << "_double = "; writeCNumber(out, v._double); break;
        case 'f': out << "_float = "; writeCNumber(out, static_cast<double>(v._float)); break;
        case 'i': out << "_int = "; writeScriptInt(out, v._int); break;
        case 's': out << "_string = "; writeCString(out, v._string); break;
        case 'c':
        case 'x': out << "_ptr = context"; break;
        case 'm':
            // An 'm' that does not follow "ii" has no array of its own and is written as a handle.
            if (!matrices[slot].empty()) {
                out << "_ptr = " << matrices[slot];
                break;
            }
            [[fallthrough]];
        default: out << "_ptr = "; writeCHandle(out, v._ptr); break;
        }
        out << ";\n";
        ++slot;
        ++n;
    }
    return n;
}

} // namespace Pherin
