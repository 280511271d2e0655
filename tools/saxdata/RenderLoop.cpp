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
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        std::string raw = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        ++number;
        if (auto hash = raw.find('#'); hash != std::string::npos)
            raw.erase(hash);
        std::vector<std::string> words;
        std::size_t i = 0;
        while (i < raw.size()) {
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
        if (!out.empty() && m.time < out.back().time)
            p.fail(key, "time " + l.time + " comes before the previous message's");
        out.push_back(std::move(m));
    }
    return out;
}

std::string formatCalibrationReport(const std::vector<CalibrationPoint>& points, int firstMidiNote)
{
    std::string out = "mouthpiece\trate\tnote\tmidi\tvelocity\tlayer\tspeaks\tcents\tlevel_db\tonset_ms\tadjusted\n";
    char line[512];
    for (const auto& p : points) {
        std::snprintf(line, sizeof line, "%s\t%d\t%d\t%d\t%d\t%d\t%s\t%.1f\t%.2f\t%.1f\t%s\n", p.mouthpiece.c_str(),
                      p.rate, p.note, p.note + firstMidiNote - 1, p.velocity, p.layer, p.speaks ? "yes" : "no",
                      p.cents, p.levelDb, p.onsetMs, p.adjusted.empty() ? "-" : p.adjusted.c_str());
        out += line;
    }
    return out;
}

} // namespace saxdata
