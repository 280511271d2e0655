// Cost of expression texts run by the interpreter, in double and float
// precision, side by side with the same formula written in C++ (the floor
// the native code aims at), and the time to make each text into a
// controller. The texts are the voice patch's per-sample scripts (mouth
// pressure, noise smoother, noise term) and its note-mapping script (one
// note change per run; its C++ column is the cost of making the change
// alone). Budget: a voice runs three per-sample texts, so
// their sum per voice is compared with one sample period at 44.1 kHz.
// Rounds alternate between the two sides and medians are compared.
#include "controllers/ExpressionController.h"
#include "core/Context.h"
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
    double interpreted, written, make;
};

template <class T> std::vector<Row> measure(bool single)
{
    Context* ctx = makeContext();
    if (single) ctx->setVectorPrecision(Vector::FloatPrecision);
    std::vector<Row> rows;
    volatile T sink = 0;
    auto timeToMake = [&](unsigned dimension, const std::string& text, const std::vector<Controller*>& in) {
        const auto t0 = Clock::now();
        for (int i = 0; i < 50; ++i) expression(dimension, text, in);
        return std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / 50;
    };

    // Mouth pressure: a product of six inputs.
    std::vector<Controller*> six;
    for (int i = 0; i < 6; ++i) six.push_back(dynamic(1, 0.5 + 0.1 * i));
    const std::string mouth = scriptText("mouth-pressure");
    ExpressionController* e = expression(1, mouth, six);
    auto written = [&] {
        const T a = data<T>(six[0])[0], b = data<T>(six[1])[0], c = data<T>(six[2])[0], d = data<T>(six[3])[0],
                f = data<T>(six[4])[0], g = data<T>(six[5])[0];
        sink = a * b * c * d * (T(1) + f + g);
    };
    written();
    if (data<T>(e)[0] != sink) std::printf("!! mouth pressure differs from its formula\n");
    auto [mi, mw] = sideBySide([&] { e->compute(); }, written, 200000);
    rows.push_back({"mouth pressure", mi, mw, timeToMake(1, mouth, six)});

    // Noise smoother: half the sum of the input and the last output.
    const std::string smoother = scriptText("noise-smoother");
    ExpressionController* s = expression(1, smoother, {six[0]});
    T state = data<T>(s)[0];
    auto [si, sw] = sideBySide([&] { s->compute(); },
                               [&] {
                                   state = T(.5) * (data<T>(six[0])[0] + state);
                                   sink = state;
                               },
                               200000);
    rows.push_back({"noise smoother", si, sw, timeToMake(1, smoother, {six[0]})});

    // Noise term: a product of five inputs.
    const std::string term = scriptText("noise-term");
    std::vector<Controller*> five(six.begin(), six.begin() + 5);
    ExpressionController* t = expression(1, term, five);
    auto [ti, tw] = sideBySide([&] { t->compute(); },
                               [&] {
                                   sink = data<T>(five[0])[0] * data<T>(five[1])[0] * data<T>(five[2])[0] *
                                          data<T>(five[3])[0] * data<T>(five[4])[0];
                               },
                               200000);
    rows.push_back({"noise term", ti, tw, timeToMake(1, term, five)});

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
    ExpressionController* m = expression(7, mapping, in);
    int flip = 0;
    auto change = [&] {
        flip ^= 1;
        noteIndex->getValue()->set(0, 10.0 + flip);
        noteFreq->getValue()->set(0, 200.0 + 10 * flip);
    };
    auto [ni, nw] = sideBySide([&] { change(); m->compute(); }, change, 20000);
    // The script maps every change: its first output is the note it mapped last.
    change();
    m->compute();
    if (data<T>(m)[0] != T(10 + flip)) std::printf("!! the note-mapping script did not map the change\n");
    rows.push_back({"note mapping (C++: the change alone)", ni, nw, timeToMake(7, mapping, in)});
    destroyContext(ctx);
    return rows;
}

} // namespace

int main()
{
    for (bool single : {false, true}) {
        const std::vector<Row> rows = single ? measure<float>(true) : measure<double>(false);
        std::printf("== %s precision\n", single ? "float" : "double");
        std::printf("%-34s %12s %12s %8s %12s\n", "text", "ns/run", "C++ ns", "ratio", "make us");
        for (const Row& r : rows)
            std::printf("%-34s %12.1f %12.1f %8.1f %12.1f\n", r.name, r.interpreted, r.written,
                        r.interpreted / std::max(r.written, 0.1), r.make / 1000.0);
        const double perVoice = rows[0].interpreted + rows[1].interpreted + rows[2].interpreted;
        std::printf("three per-sample texts per voice: %.1f ns, %.2f %% of a sample period at 44.1 kHz "
                    "(four voices: %.2f %%)\n",
                    perVoice, 100.0 * perVoice / (1e9 / 44100.0), 400.0 * perVoice / (1e9 / 44100.0));
    }
    return 0;
}
