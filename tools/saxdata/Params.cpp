/*
 * Reads parameter files made of lines with a key followed by words, and converts the words to
 * checked values on request. parse() groups the lines by key, load() merges included files into
 * that map, and the readers then look keys up and convert their words through toNumbers. Each
 * error goes through fail(), which throws a ParamError with the origin and the key. Nothing is
 * converted while loading, so a malformed number surfaces only when its key is read.
 */
#include "Params.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace saxdata {

Params Params::load(const std::string& path)
{
    return load(path, 0);
}

// "include FILE" (relative to the including file's folder) takes the lines of
// another parameter file as if they stood here.
Params Params::load(const std::string& path, int depth)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw ParamError(path + ": cannot open the parameter file");
    std::stringstream buffer;
    buffer << in.rdbuf();
    Params p = parse(buffer.str(), path);
    auto it = p.lines_.find("include");
    if (it == p.lines_.end())
        return p;
    // Taken out of the map before the merge, so that include does not remain as an ordinary key.
    // Included files have already resolved their own includes when load() returns.
    const std::vector<Line> includes = std::move(it->second);
    p.lines_.erase(it);
    for (const Line& line : includes) {
        if (line.words.size() != 1)
            p.fail("include", "line " + std::to_string(line.number) + ": expected one file name");
        // The first file has depth 0, so includes may nest four levels deep. This also ends a
        // chain of files that include each other.
        if (depth >= 4)
            p.fail("include", "line " + std::to_string(line.number) + ": includes nested too deeply");
        // The folder keeps its slash: "a/b.txt" gives "a/". Names that start with a slash are used
        // unchanged.
        const std::string::size_type slash = path.find_last_of('/');
        const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
        const std::string& name = line.words.front();
        const Params included = load(name.empty() || name[0] == '/' ? name : folder + name, depth + 1);
        // Included lines go behind this file's own lines of the same key, wherever the include
        // stood. A key that is read as single must therefore not appear in both files.
        for (const auto& [key, lines] : included.lines_)
            p.lines_[key].insert(p.lines_[key].end(), lines.begin(), lines.end());
    }
    return p;
}

Params Params::parse(const std::string& text, const std::string& origin)
{
    Params p;
    p.origin_ = origin;
    std::istringstream in(text);
    std::string raw;
    int number = 0;
    while (std::getline(in, raw)) {
        // Counts blank and comment lines too, so the numbers in messages match the file.
        ++number;
        // A hash cuts the line wherever it stands, so no value can contain one.
        if (auto hash = raw.find('#'); hash != std::string::npos)
            raw.erase(hash);
        std::istringstream words(raw);
        Line line;
        line.number = number;
        for (std::string w; words >> w;)
            line.words.push_back(w);
        if (line.words.empty())
            continue;
        std::string key = line.words.front();
        line.words.erase(line.words.begin());
        // A key without values is stored with an empty word list; has() then reports it, and the
        // readers decide whether that is an error.
        p.lines_[key].push_back(std::move(line));
    }
    return p;
}

// Must not return: single(), for example, uses the iterator right after calling it.
void Params::fail(const std::string& key, const std::string& what) const
{
    throw ParamError(origin_ + ": " + key + ": " + what);
}

bool Params::has(const std::string& key) const { return lines_.count(key) != 0; }

const Params::Line& Params::single(const std::string& key) const
{
    auto it = lines_.find(key);
    if (it == lines_.end())
        fail(key, "missing");
    // A stored key has at least one line, so a size other than 1 means two or more, and the second
    // line named in the message exists.
    if (it->second.size() != 1)
        fail(key, "given " + std::to_string(it->second.size()) + " times (line " +
                      std::to_string(it->second[1].number) + "), expected once");
    return it->second.front();
}

std::vector<double> Params::toNumbers(const std::string& key, const Line& line) const
{
    std::vector<double> out;
    for (const auto& w : line.words) {
        // strtod sets errno on a range error but does not clear it on success, so an old value
        // would look like a failure. The end pointer rejects trailing text such as "12abc".
        errno = 0;
        char* end = nullptr;
        double v = std::strtod(w.c_str(), &end);
        if (end == w.c_str() || *end != '\0' || errno == ERANGE)
            fail(key, "line " + std::to_string(line.number) + ": \"" + w + "\" is not a number");
        // strtod accepts words such as "inf" and "nan", which are refused here.
        if (!std::isfinite(v))
            fail(key, "line " + std::to_string(line.number) + ": \"" + w + "\" is not finite");
        out.push_back(v);
    }
    return out;
}

std::vector<double> Params::numbers(const std::string& key, std::size_t expected) const
{
    const Line& line = single(key);
    auto out = toNumbers(key, line);
    // An expected count of 0 allows any number of values except none.
    if (out.empty() || (expected != 0 && out.size() != expected))
        fail(key, "line " + std::to_string(line.number) + ": " + std::to_string(out.size()) +
                      " values, expected " + (expected ? std::to_string(expected) : std::string("at least 1")));
    return out;
}

double Params::number(const std::string& key) const { return numbers(key, 1).front(); }

int Params::integer(const std::string& key) const
{
    double v = number(key);
    // The limit of 1e9 keeps the cast within a 32-bit int. "3.0" passes as 3, while 3.5 fails.
    if (v != std::floor(v) || std::fabs(v) > 1e9)
        fail(key, "value " + std::to_string(v) + " is not a whole number");
    return static_cast<int>(v);
}

std::vector<int> Params::integers(const std::string& key) const
{
    std::vector<int> out;
    for (double v : numbers(key)) {
        if (v != std::floor(v) || std::fabs(v) > 1e9)
            fail(key, "value " + std::to_string(v) + " is not a whole number");
        out.push_back(static_cast<int>(v));
    }
    return out;
}

std::string Params::word(const std::string& key) const
{
    const Line& line = single(key);
    if (line.words.size() != 1)
        fail(key, "line " + std::to_string(line.number) + ": expected one word");
    return line.words.front();
}

std::vector<std::vector<double>> Params::rows(const std::string& key, std::size_t width) const
{
    std::vector<std::vector<double>> out;
    // Unlike the readers built on single(), a missing key is no error and gives an empty list, and
    // a repeated key gives one row per line.
    auto it = lines_.find(key);
    if (it == lines_.end())
        return out;
    for (const auto& line : it->second) {
        auto values = toNumbers(key, line);
        if (values.empty() || (width != 0 && values.size() != width))
            fail(key, "line " + std::to_string(line.number) + ": " + std::to_string(values.size()) +
                          " values, expected " + std::to_string(width));
        out.push_back(std::move(values));
    }
    return out;
}

std::vector<Params::Entry> Params::entries(const std::string& key) const
{
    // Hands out the words unconverted for lines that mix text and numbers; numberIn and integerIn
    // then convert single words by index.
    std::vector<Entry> out;
    auto it = lines_.find(key);
    if (it != lines_.end())
        for (const auto& line : it->second)
            out.push_back({line.number, line.words});
    return out;
}

double Params::numberIn(const std::string& key, const Entry& e, std::size_t index) const
{
    // Indices start at 0, but the message counts from 1.
    if (index >= e.words.size())
        fail(key, "line " + std::to_string(e.line) + ": value " + std::to_string(index + 1) + " missing");
    // Wraps the one word in a Line so that the checks and messages of toNumbers apply here too.
    Line line{e.line, {e.words[index]}};
    return toNumbers(key, line).front();
}

int Params::integerIn(const std::string& key, const Entry& e, std::size_t index) const
{
    double v = numberIn(key, e, index);
    if (v != std::floor(v) || std::fabs(v) > 1e9)
        fail(key, "line " + std::to_string(e.line) + ": " + e.words[index] + " is not a whole number");
    return static_cast<int>(v);
}

std::vector<std::string> commaItems(const std::string& text)
{
    std::vector<std::string> items;
    for (std::size_t at = 0;;) {
        const std::size_t comma = text.find(',', at);
        // Empty items are kept, so "a,,b" gives three items and the result always has one item
        // more than there are commas.
        items.push_back(text.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
        if (comma == std::string::npos)
            return items;
        at = comma + 1;
    }
}

} // namespace saxdata
