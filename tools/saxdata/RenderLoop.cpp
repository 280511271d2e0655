/*
 * Parses the render command's message script into timed messages, and writes and reads the
 * calibration report as tab-separated text. Both parsers count their lines from 1 and report a bad
 * one through the fail call of an empty Params, which carries just the caller's origin name. That
 * Params also converts the numbers, from an Entry built by hand for the line. The report's writer
 * and reader share one header string, so a change of columns has to be made in the header, the
 * format string and the reader's word indices together.
 */
#include "RenderLoop.h"

#include "Params.h"

#include <cstdio>

namespace saxdata {

std::vector<TimedMessage> parseMessageScript(const std::string& text, const std::string& origin)
{
    const Params p = Params::parse("", origin); // names the script in errors
    // Every line's first word is its time: split the lines in file order.
    struct Numbered {
        int line;
        std::string time;
        std::vector<std::string> rest;
    };
    std::vector<Numbered> lines;
    int number = 0;
    std::size_t start = 0;
    // With <= a text that ends in a newline gives one more, empty line; substr at start == size is
    // valid, and the line holds no words, so it is dropped below.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        std::string raw = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // Counted before blank and comment lines are dropped, so the number in an error matches
        // the line in the script.
        ++number;
        if (auto hash = raw.find('#'); hash != std::string::npos)
            raw.erase(hash);
        std::vector<std::string> words;
        std::size_t i = 0;
        while (i < raw.size()) {
            // '\r' separates words too, so a script with CRLF line ends leaves no stray character
            // on its last value.
            while (i < raw.size() && (raw[i] == ' ' || raw[i] == '\t' || raw[i] == '\r'))
                ++i;
            std::size_t j = i;
            while (j < raw.size() && raw[j] != ' ' && raw[j] != '\t' && raw[j] != '\r')
                ++j;
            if (j > i)
                words.push_back(raw.substr(i, j - i));
            i = j;
        }
        if (!words.empty())
            lines.push_back({number, words[0], std::vector<std::string>(words.begin() + 1, words.end())});
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    std::vector<TimedMessage> out;
    for (const auto& l : lines) {
        std::string key = "line " + std::to_string(l.line);
        // The time goes back in front of the rest: word 0 is the time, word 1 the name, and words
        // 2 onward the values, as the indices below expect.
        Params::Entry entry{l.line, {l.time}};
        for (const auto& w : l.rest)
            entry.words.push_back(w);
        if (entry.words.size() < 3)
            p.fail(key, "expected TIME NAME VALUE...");
        TimedMessage m;
        m.time = p.numberIn(key, entry, 0);
        m.controller = entry.words[1];
        for (std::size_t i = 2; i < entry.words.size(); ++i)
            m.values.push_back(p.numberIn(key, entry, i));
        if (m.time < 0.0)
            p.fail(key, "time " + l.time + " is negative");
        // Equal times pass and keep their script order. Comparing with the last message is enough,
        // since the earlier ones are already in order.
        if (!out.empty() && m.time < out.back().time)
            p.fail(key, "time " + l.time + " comes before the previous message's");
        out.push_back(std::move(m));
    }
    return out;
}

namespace {

constexpr const char* kReportHeader =
    "mouthpiece\trate\tnote\tmidi\tvelocity\tlayer\tspeaks\tcents\tlevel_db\tonset_ms\tadjusted";

} // namespace

std::string formatCalibrationReport(const std::vector<CalibrationPoint>& points, int firstMidiNote)
{
    std::string out = std::string(kReportHeader) + "\n";
    char line[512];
    for (const auto& p : points) {
        // Note indices start at 1, hence the - 1: with firstMidiNote 49, note 1 prints midi 49 and
        // note 3 prints 51.
        std::snprintf(line, sizeof line, "%s\t%d\t%d\t%d\t%d\t%d\t%s\t%.1f\t%.2f\t%.1f\t%s\n", p.mouthpiece.c_str(),
                      p.rate, p.note, p.note + firstMidiNote - 1, p.velocity, p.layer, p.speaks ? "yes" : "no",
                      p.cents, p.levelDb, p.onsetMs, p.adjusted.empty() ? "-" : p.adjusted.c_str());
        out += line;
    }
    return out;
}

std::vector<CalibrationPoint> parseCalibrationReport(const std::string& text, const std::string& origin)
{
    const Params p = Params::parse("", origin); // names the report in errors
    std::vector<CalibrationPoint> out;
    std::size_t start = 0;
    int number = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // A last line without a newline still counts. After a final newline start equals the size,
        // so the loop ends without an extra empty line.
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        const std::string key = "line " + std::to_string(++number);
        if (number == 1) {
            if (line != kReportHeader)
                p.fail(key, "not a calibration report header");
            continue;
        }
        Params::Entry e{number, {}};
        for (std::size_t at = 0;;) {
            std::size_t tab = line.find('\t', at);
            // Two tabs in a row give an empty word, so later columns keep their index; a blank
            // line gives one word and fails the count below.
            e.words.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
            if (tab == std::string::npos)
                break;
            at = tab + 1;
        }
        if (e.words.size() != 11)
            p.fail(key, format("expected 11 columns, found %zu", e.words.size()));
        CalibrationPoint c;
        c.mouthpiece = e.words[0];
        c.rate = p.integerIn(key, e, 1);
        c.note = p.integerIn(key, e, 2);
        // Word 3, the midi column, is passed over because it follows from the note. inRegister has
        // no column and keeps its default of false.
        c.velocity = p.integerIn(key, e, 4);
        c.layer = p.integerIn(key, e, 5);
        if (e.words[6] != "yes" && e.words[6] != "no")
            p.fail(key, "speaks: \"" + e.words[6] + "\" is neither yes nor no");
        c.speaks = e.words[6] == "yes";
        c.cents = p.numberIn(key, e, 7);
        c.levelDb = p.numberIn(key, e, 8);
        c.onsetMs = p.numberIn(key, e, 9);
        c.adjusted = e.words[10] == "-" ? std::string() : e.words[10];
        out.push_back(std::move(c));
    }
    // Reached with number 0 just for an empty text; a report of the header alone gives an empty
    // list.
    if (number == 0)
        p.fail("line 1", "the report is empty");
    return out;
}

} // namespace saxdata
