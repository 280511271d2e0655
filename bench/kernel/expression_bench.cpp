// Cost of expression texts run as native code and by the interpreter, in
// double and float precision, side by side with each other and with the
// same formula written in C++ (the floor the native code aims at); the time
// to make each text into a controller under each backend, and the bytes of
// native code per text. Goal: native code at least 5 times faster than the
// interpreter on the three per-sample texts. The texts are the voice patch's per-sample scripts (mouth
// pressure, noise smoother, noise term) and its note-mapping script (one
// note change per run; its C++ column is the cost of making the change
// alone). Budget: a voice runs three per-sample texts, so
// their sum per voice is compared with one sample period at 44.1 kHz.
// Rounds alternate between the two sides and medians are compared.
#include "controllers/ExpressionController.h"
#include "core/Context.h"
#include "expression/Program.h"
#include "objects/Vector.h"
#include "side_by_side.h"
#include "pherin.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace Pherin;

namespace {

using benchtiming::sideBySide;

using Clock = std::chrono::steady_clock;

_Pherin_Arguments* record(const std::string& format)
{
    return pherin_alloc_arguments(format.c_str());
}

Controller* dynamic(unsigned n, double value)
{
    std::string format = "sid(";
    format.append(n, 'd').append(")");
    _Pherin_Arguments* a = record(format);
    a->data[0]._string = const_cast<char*>("DYNAMIC");
    a->data[1]._int = int(n);
    a->data[2]._double = -1.0;
    for (unsigned i = 0; i < n; ++i) a->data[3 + i]._double = value + 0.01 * i;
    auto* c = static_cast<Controller*>(pherin_make_controller(a));
    pherin_free_arguments(a);
    return c;
}

Controller* container(Controller* held)
{
    _Pherin_Arguments* a = record("sip");
    a->data[0]._string = const_cast<char*>("CONTAINER");
    a->data[1]._int = 1;
    a->data[2]._ptr = held;
    auto* c = static_cast<Controller*>(pherin_make_controller(a));
    pherin_free_arguments(a);
    return c;
}

ExpressionController* expression(unsigned dimension, const std::string& text, const std::vector<Controller*>& inputs)
{
    std::string format = "sids";
    if (!inputs.empty()) format.append("(").append(inputs.size(), 'p').append(")");
    _Pherin_Arguments* a = record(format);
    a->data[0]._string = const_cast<char*>("EXPRESSION");
    a->data[1]._int = int(dimension);
    a->data[2]._double = 0.0;
    a->data[3]._string = const_cast<char*>(text.c_str());
    for (std::size_t i = 0; i < inputs.size(); ++i) a->data[4 + i]._ptr = inputs[i];
    auto* c = static_cast<ExpressionController*>(pherin_make_controller(a));
    pherin_free_arguments(a);
    if (!c) {
        std::fprintf(stderr, "could not make: %s\n", text.c_str());
        std::exit(2);
    }
    return c;
}

std::string scriptText(const std::string& name)
{
    const char* root = std::getenv("STRELO_SOURCE_DIR");
    std::ifstream in(std::string(root ? root : ".") + "/tests/kernel/expression/data/voice_scripts.txt");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("@ " + name + " ", 0) == 0 && std::getline(in, line)) return line;
    std::fprintf(stderr, "no script %s (set STRELO_SOURCE_DIR)\n", name.c_str());
    std::exit(2);
}

template <class T> T* data(Controller* c) { return static_cast<T*>(c->getValue()->getData()); }

struct Row {
    const char* name;
    double interpreted, native, written, makeInterpreted, makeNative;
    std::size_t bytes;
    double programInterpreted = 0, programNative = 0; // Program::run alone
};

using expression::Program;

// The same text as two controllers: run by the interpreter, and as native
// code (which must be what it runs, computing the same values).
struct Pair {
    ExpressionController* interpreted;
    ExpressionController* native;
    std::size_t bytes;
    std::shared_ptr<Program> programInterpreted, programNative;
};

template <class T> Pair pairOf(Context* ctx, unsigned dimension, const std::string& text, const std::vector<Controller*>& in)
{
    Program::setBackend(Program::Backend::interpreter);
    ExpressionController* i = expression(dimension, text, in);
    Program::setBackend(Program::Backend::native);
    ExpressionController* n = expression(dimension, text, in);
    std::shared_ptr<Program> p = Program::make(ctx, text.c_str(), dimension, unsigned(in.size()));
    Program::setBackend(Program::Backend::interpreter);
    std::shared_ptr<Program> q = Program::make(ctx, text.c_str(), dimension, unsigned(in.size()));
    if (!p || !p->isNative()) std::printf("!! %s does not run as native code\n", text.substr(0, 40).c_str());
    i->compute();
    n->compute();
    for (unsigned k = 0; k < dimension; ++k)
        if (!(data<T>(i)[k] == data<T>(n)[k]))
            std::printf("!! native code differs from the interpreter: %s\n", text.substr(0, 40).c_str());
    return {i, n, p ? p->nativeBytes() : 0, q, p};
}

template <class T> std::vector<Row> measure(bool single)
{
    Context* ctx = makeContext();
    if (single) ctx->setVectorPrecision(Vector::FloatPrecision);
    std::vector<Row> rows;
    volatile T sink = 0;
    auto timeToMake = [&](Program::Backend backend, unsigned dimension, const std::string& text,
                          const std::vector<Controller*>& in) {
        Program::setBackend(backend);
        const auto t0 = Clock::now();
        for (int i = 0; i < 50; ++i) expression(dimension, text, in);
        return std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / 50;
    };
    // Interpreter, native code and C++ side by side, and the times to make.
    auto row = [&](const char* name, const Pair& p, const std::function<void()>& prepare,
                   const std::function<void()>& written, int repeats, unsigned dimension, const std::string& text,
                   const std::vector<Controller*>& in, bool valuesOnly) {
        auto [interpreted, native] = sideBySide([&] { prepare(); p.interpreted->compute(); },
                                                [&] { prepare(); p.native->compute(); }, repeats);
        const double cpp = sideBySide([&] { prepare(); p.native->compute(); }, written, repeats).second;
        rows.push_back({name, interpreted, native, cpp, timeToMake(Program::Backend::interpreter, dimension, text, in),
                        timeToMake(Program::Backend::native, dimension, text, in), p.bytes});
        // The programs alone, on the inputs' values as they are now (the
        // per-sample texts, whose inputs are all values).
        if (!valuesOnly || !p.programNative || !p.programNative->isNative()) return;
        std::vector<expression::InputView> views;
        for (Controller* c : in) {
            expression::InputView v;
            v.data = c->getValue()->getData();
            v.count = c->getValue()->size();
            views.push_back(v);
        }
        std::vector<T> out(dimension, T(0));
        auto runOf = [&](Program& program) {
            return [&] {
                prepare();
                program.run(views.data(), unsigned(views.size()), out.data(), dimension, ctx);
            };
        };
        if (p.programInterpreted) {
            auto [pi, pn] = sideBySide(runOf(*p.programInterpreted), runOf(*p.programNative), repeats);
            rows.back().programInterpreted = pi;
            rows.back().programNative = pn;
        }
    };
    auto nothing = [] {};

    // Mouth pressure: a product of six inputs.
    std::vector<Controller*> six;
    for (int i = 0; i < 6; ++i) six.push_back(dynamic(1, 0.5 + 0.1 * i));
    const std::string mouth = scriptText("mouth-pressure");
    const Pair e = pairOf<T>(ctx, 1, mouth, six);
    auto written = [&] {
        const T a = data<T>(six[0])[0], b = data<T>(six[1])[0], c = data<T>(six[2])[0], d = data<T>(six[3])[0],
                f = data<T>(six[4])[0], g = data<T>(six[5])[0];
        sink = a * b * c * d * (T(1) + f + g);
    };
    written();
    if (data<T>(e.native)[0] != sink) std::printf("!! mouth pressure differs from its formula\n");
    row("mouth pressure", e, nothing, written, 200000, 1, mouth, six, true);

    // Noise smoother: half the sum of the input and the last output.
    const std::string smoother = scriptText("noise-smoother");
    const Pair s = pairOf<T>(ctx, 1, smoother, {six[0]});
    T state = data<T>(s.native)[0];
    row("noise smoother", s, nothing,
        [&] {
            state = T(.5) * (data<T>(six[0])[0] + state);
            sink = state;
        },
        200000, 1, smoother, {six[0]}, true);

    // Noise term: a product of five inputs.
    const std::string term = scriptText("noise-term");
    std::vector<Controller*> five(six.begin(), six.begin() + 5);
    const Pair t = pairOf<T>(ctx, 1, term, five);
    row("noise term", t, nothing,
        [&] {
            sink = data<T>(five[0])[0] * data<T>(five[1])[0] * data<T>(five[2])[0] * data<T>(five[3])[0] *
                   data<T>(five[4])[0];
        },
        200000, 1, term, five, true);

    // Note mapping: a note change at every run (the note index and the note
    // frequency alternate), with a played note and tables in place.
    const std::string mapping = scriptText("note-mapping");
    const std::string kinds = "cvccvcccc" "vvvvv" "c" "v" "c" "vv" "c" "vvvv" "c" "v" "c" "vv" "c" "vvv" "cc" "vvv";
    std::vector<Controller*> in;
    Controller* noteIndex = dynamic(1, 10.0);
    Controller* noteFreq = dynamic(1, 200.0);
    Controller* activity = dynamic(5, 1.0);
    for (std::size_t k = 0; k < kinds.size(); ++k) {
        Controller* c = k == 0    ? noteIndex
                        : k == 15 ? dynamic(1, 41.0) // the table width
                        : k == 17 ? noteFreq
                        : k == 19 ? activity
                                  : dynamic(k == 4 || k == 37 ? 1200 : 130, 0.5);
        in.push_back(kinds[k] == 'c' ? container(c) : c);
    }
    const Pair mp = pairOf<T>(ctx, 7, mapping, in);
    ExpressionController* m = mp.native;
    int flip = 0;
    auto change = [&] {
        flip ^= 1;
        noteIndex->getValue()->set(0, 10.0 + flip);
        noteFreq->getValue()->set(0, 200.0 + 10 * flip);
    };
    row("note mapping (C++: the change alone)", mp, change, nothing, 20000, 7, mapping, in, false);
    // The script maps every change: its first output is the note it mapped last.
    change();
    m->compute();
    if (data<T>(m)[0] != T(10 + flip)) std::printf("!! the note-mapping script did not map the change\n");
    destroyContext(ctx);
    return rows;
}

} // namespace

int main()
{
    for (bool single : {false, true}) {
        const std::vector<Row> rows = single ? measure<float>(true) : measure<double>(false);
        std::printf("== %s precision\n", single ? "float" : "double");
        std::printf("controllers computing (inputs gathered, then the program run):\n");
        std::printf("%-38s %10s %10s %8s %8s %10s %10s %7s\n", "text", "interp ns", "native ns", "speedup",
                    "C++ ns", "make us", "native us", "bytes");
        for (const Row& r : rows)
            std::printf("%-38s %10.1f %10.1f %8.1f %8.1f %10.1f %10.1f %7zu\n", r.name, r.interpreted, r.native,
                        r.interpreted / std::max(r.native, 0.1), r.written, r.makeInterpreted / 1000.0,
                        r.makeNative / 1000.0, r.bytes);
        std::printf("programs alone (one run):\n");
        std::printf("%-38s %10s %10s %8s\n", "text", "interp ns", "native ns", "speedup");
        for (std::size_t k = 0; k < 3; ++k)
            std::printf("%-38s %10.1f %10.1f %8.1f\n", rows[k].name, rows[k].programInterpreted, rows[k].programNative,
                        rows[k].programInterpreted / std::max(rows[k].programNative, 0.1));
        for (bool native : {false, true}) {
            const double perVoice = native ? rows[0].native + rows[1].native + rows[2].native
                                           : rows[0].interpreted + rows[1].interpreted + rows[2].interpreted;
            const double make = native ? rows[0].makeNative + rows[1].makeNative + rows[2].makeNative
                                       : rows[0].makeInterpreted + rows[1].makeInterpreted + rows[2].makeInterpreted;
            std::printf("%s: three per-sample texts per voice %.1f ns, %.2f %% of a sample period at 44.1 kHz "
                        "(four voices: %.2f %%); made in %.1f us\n",
                        native ? "native code" : "interpreter", perVoice, 100.0 * perVoice / (1e9 / 44100.0),
                        400.0 * perVoice / (1e9 / 44100.0), make / 1000.0);
        }
        bool goal = true;
        for (int k = 0; k < 3; ++k) goal = goal && rows[k].programInterpreted >= 5 * rows[k].programNative;
        std::printf("native programs at least 5 times faster on the per-sample texts: %s\n", goal ? "yes" : "NO");
    }
    return 0;
}
