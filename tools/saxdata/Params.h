#pragma once

// Parameter sets of the saxophone data tools: plain text, one entry a line,
// "key value value ...", '#' starts a comment. A key may repeat (quoted rows);
// every number must be finite. Errors name the file, the line and the key.

#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace saxdata {

// printf-style formatting into a string (reports, error texts; at most 511 characters).
template <typename... Args>
std::string format(const char* fmt, Args... args)
{
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, fmt, args...);
    return buffer;
}

// Thrown for a missing, malformed, non-finite or contradictory value. The tools
// catch it, print the message and stop before writing anything.
struct ParamError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The items of a comma-separated option value ("1,5-7" -> "1", "5-7"), empty
// ones included: an empty text is one empty item.
std::vector<std::string> commaItems(const std::string& text);

class Params {
public:
    // A line "include FILE" takes FILE's lines (relative to this file's folder).
    static Params load(const std::string& path);
    static Params parse(const std::string& text, const std::string& origin);

    bool has(const std::string& key) const;
    // The single line of `key`, as numbers; throws when absent, repeated or of another length.
    double number(const std::string& key) const;
    int integer(const std::string& key) const;
    std::vector<double> numbers(const std::string& key, std::size_t expected = 0) const;
    std::vector<int> integers(const std::string& key) const;
    std::string word(const std::string& key) const;
    // Every line of a repeated key (each with `width` numbers; 0: any count).
    std::vector<std::vector<double>> rows(const std::string& key, std::size_t width = 0) const;

    // Every line of a repeated key as words (for lines that mix names and numbers),
    // with a converter that names the key and line on failure.
    struct Entry {
        int line = 0;
        std::vector<std::string> words;
    };
    std::vector<Entry> entries(const std::string& key) const;
    double numberIn(const std::string& key, const Entry& e, std::size_t index) const;
    int integerIn(const std::string& key, const Entry& e, std::size_t index) const;

    const std::string& origin() const { return origin_; }
    [[noreturn]] void fail(const std::string& key, const std::string& what) const;

private:
    static Params load(const std::string& path, int depth);
    struct Line {
        int number = 0;
        std::vector<std::string> words;
    };
    const Line& single(const std::string& key) const;
    std::vector<double> toNumbers(const std::string& key, const Line& line) const;

    std::string origin_;
    std::map<std::string, std::vector<Line>> lines_;
};

} // namespace saxdata
