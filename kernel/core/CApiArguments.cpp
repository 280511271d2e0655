// Record helpers that turn arguments into engine values: controllers,
// vectors, matrices, angle conversion, and the C form of a record.
#include <cmath>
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
    if (format == nullptr || i < 0)
        return -1;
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
    const char* open = std::strchr(format, '(');
    int slot = 0;
    if (open == nullptr) {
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
    V* v = make(static_cast<unsigned>(positions.size()));
    if (v == nullptr)
        return nullptr;
    for (std::size_t k = 0; k < positions.size(); ++k) {
        _Pherin_Value& slot = s[first + static_cast<int>(k)];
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
    ScaledController(Context* ctx, Controller* input, double factor)
        : Controller(ctx, input->getDimension()), input_(input), factor_(factor)
    {
        addSubController(input);
        immediateUpdate();
    }
    const char* getClassName() const override { return "MultiplyController"; }
    int samplesToNextBreak() const override { return input_->samplesToNextBreak(); }
    void tick() override { immediateUpdate(); }
    void immediateUpdate() override
    {
        const unsigned n = std::min(getDimension(), input_->getDimension());
        for (unsigned i = 0; i < n; ++i)
            value_->set(static_cast<int>(i), input_->component(i) * factor_);
    }

private:
    Controller* input_;
    double factor_;
};

void writeCString(std::ostream& out, const char* s)
{
    out << '"';
    if (s != nullptr)
        for (; *s != '\0'; ++s) {
            if (*s == '"')
                out << '"';
            out << *s;
        }
    out << '"';
}

} // namespace

Controller* pherin_argument_to_controller(_Pherin_Arguments* args, int i)
{
    if (args == nullptr || args->format == nullptr)
        return nullptr;
    const int pos = letterPosition(args->format, i);
    if (pos < 0)
        return nullptr;
    _Pherin_Value& slot = args->data[i];
    char& letter = args->format[pos];
    if (letter == 'i' || letter == 'f') {
        slot._double = numberOf(slot, letter);
        letter = 'd';
    }
    if (letter == 'd') {
        const ArgumentServices& s = argumentServices();
        void* c = s.makeConstant != nullptr ? s.makeConstant(getCurrentContext(), &slot._double, 1) : nullptr;
        if (c == nullptr)
            return nullptr;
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
    return runToVector<DoubleVector>(format, slots, [](unsigned n) { return new DoubleVector(n); });
}

DoubleMatrix* pherin_arguments_to_matrix(char* format, void* slots)
{
    if (format == nullptr || slots == nullptr)
        return nullptr;
    int rows = 0;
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
    if (static_cast<int>(letters.size()) < rows * cols)
        return nullptr;
    for (int k = 0; k < rows * cols; ++k)
        if (!isNumber(letters[static_cast<std::size_t>(k)]))
            return nullptr;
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
    auto* c = dynamic_cast<Controller*>(root);
    if (c == nullptr)
        return nullptr;
    Context* ctx = c->getContext();
    if (ctx == nullptr || ctx->registry().getAngleMode())
        return c;
    auto* scaled = new ScaledController(ctx, c, 0.017453292519943295);
    ctx->registry().registerController(scaled);
    return scaled;
}

void pherin_printf_arguments_c_style(const _Pherin_Arguments* args, std::ostream& out)
{
    if (args == nullptr || args->format == nullptr)
        return;
    const std::streamsize oldPrecision = out.precision(17);
    out << "  strcpy(arg->format, ";
    writeCString(out, args->format);
    out << ");\n";
    const ArgumentServices& services = argumentServices();
    int slot = 0;
    for (const char* p = args->format; *p != '\0'; ++p) {
        if (*p == '(' || *p == ')')
            continue;
        const _Pherin_Value& v = args->data[slot];
        out << "  arg->data[" << slot << "].";
        switch (*p) {
        case 'd': out << "_double = " << v._double; break;
        case 'f': out << "_float = " << v._float; break;
        case 'i': out << "_int = " << v._int; break;
        case 's': out << "_string = "; writeCString(out, v._string); break;
        case 'c': out << "_ptr = context"; break;
        case 'p': {
            const char* id = (v._ptr != nullptr && services.identifier != nullptr) ? services.identifier(v._ptr)
                                                                                   : nullptr;
            if (id != nullptr)
                out << "_ptr = var->" << id;
            else
                out << "_ptr = 0";
            break;
        }
        default: out << "_ptr = 0"; break;
        }
        out << ";\n";
        ++slot;
    }
    out.precision(oldPrecision);
}

} // namespace Pherin
