// Tables of expression texts and what they compute, read from the files in
// data/ (shared with every backend that runs expressions).
#pragma once

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace exprtest {

inline std::string dataPath(const std::string& name)
{
    const char* root = std::getenv("STRELO_SOURCE_DIR");
    return std::string(root ? root : ".") + "/tests/kernel/expression/data/" + name;
}

inline std::vector<std::string> split(const std::string& s, char sep)
{
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(s);
    while (std::getline(in, part, sep)) parts.push_back(part);
    if (!s.empty() && s.back() == sep) parts.emplace_back();
    return parts;
}

// nan, inf and -inf too; a leading "=" asks for an exact comparison.
inline double number(const std::string& s)
{
    return std::strtod(s.c_str() + (!s.empty() && s[0] == '=' ? 1 : 0), nullptr);
}

inline std::vector<double> numbers(const std::string& s, std::vector<bool>* exact = nullptr)
{
    std::vector<double> v;
    if (s == "-" || s.empty()) return v;
    for (const std::string& x : split(s, ',')) {
        v.push_back(number(x));
        if (exact) exact->push_back(!x.empty() && x[0] == '=');
    }
    return v;
}

struct Case {
    int line = 0;
    unsigned dimension = 0;
    std::vector<std::vector<double>> inputs;
    std::string text;
    std::vector<double> expected;       // double precision
    std::vector<double> expectedSingle; // single precision
    std::vector<bool> exact, exactSingle; // compared bit for bit
};

inline std::vector<Case> semanticsCases()
{
    std::vector<Case> cases;
    std::ifstream in(dataPath("semantics.txt"));
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        ++n;
        if (line.empty() || line[0] == '#') continue;
        const std::vector<std::string> f = split(line, '\t');
        if (f.size() < 4) continue;
        Case c;
        c.line = n;
        c.dimension = unsigned(std::atoi(f[0].c_str()));
        if (f[1] != "-")
            for (const std::string& v : split(f[1], ';')) c.inputs.push_back(numbers(v));
        c.text = f[2];
        c.expected = numbers(f[3], &c.exact);
        if (f.size() > 4) c.expectedSingle = numbers(f[4], &c.exactSingle);
        else {
            c.expectedSingle = c.expected;
            c.exactSingle = c.exact;
        }
        cases.push_back(c);
    }
    return cases;
}

// One script of the voice patch: its name, dimension, period, input kinds
// (v controller, c container of a controller, o container of another entity)
// and text.
struct Script {
    std::string name;
    unsigned dimension = 0;
    double period = -1.0;
    std::string inputs;
    std::string text;
};

inline std::vector<Script> voiceScripts()
{
    std::vector<Script> scripts;
    std::ifstream in(dataPath("voice_scripts.txt"));
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("@ ", 0) != 0) continue;
        std::istringstream head(line.substr(2));
        Script s;
        head >> s.name >> s.dimension >> s.period >> s.inputs;
        if (s.inputs == "-") s.inputs.clear();
        std::getline(in, s.text);
        scripts.push_back(s);
    }
    return scripts;
}

// Equal as the precision stores them: special values and values marked
// exact exactly, others to the precision's rounding.
inline bool same(double got, double want, bool single, bool exact = false)
{
    if (exact) return got == want;
    if (std::isnan(want)) return std::isnan(got);
    if (std::isinf(want)) return got == want;
    const double tolerance = single ? 2e-6 : 1e-12;
    return std::abs(got - want) <= tolerance * std::max(1.0, std::abs(want));
}

} // namespace exprtest
