#pragma once
// The render host's riff side: riff mode, the riff on display, riffs on
// keys, MIDI file and bank import and export, drag-out and a description of
// the riff mode.
#include <string>
#include <utility>
#include <vector>

namespace juce { class AudioProcessor; }

namespace OMVELA::Render {

struct RiffOptions {
    int mode = -1;                                         // -1: as the state left it; 1000 live, other riff
    std::string riff;                                      // riff to display: id or name
    std::vector<std::pair<int, std::string>> keys;         // note, riff id or name
    std::vector<std::string> imports;                      // MIDI files read into new riffs
    std::string exportFile;                                // the displayed riff as a MIDI file
    std::string bankExport;                                // bank file of bankIds
    std::vector<std::string> bankIds;
    std::string bankImport;
    bool dragOut = false;
    bool info = false;

    // Whether anything here writes or prints (a render without --out is then fine).
    bool acts() const
    {
        return !imports.empty() || !exportFile.empty() || !bankExport.empty() || !bankImport.empty() || dragOut
            || info;
    }
};

std::string riffUsage();

// A text (a name, an id) made fit for one field of a key=value line: a
// backslash, tab, line feed and carriage return become \\ \t \n \r, any
// other control character \xHH; everything else (UTF-8 included) stays.
std::string escapeField(const std::string& text);

// Parses the riff option at args[i] (advancing i over its values). Returns
// false when args[i] is no riff option; `error` is set for a bad value.
bool parseRiffOption(const std::vector<std::string>& args, size_t& i, RiffOptions& options, std::string& error);

// Applies the riff options to a processor, on the message thread, before
// parameters and rendering: bank import, MIDI imports, the mode, the riff on
// display, riff keys, then exports, drag-out and the description. Empty text
// on success; what is printed is added to `printed`.
std::string applyRiffOptions(juce::AudioProcessor& processor, const RiffOptions& options, std::string& printed);

} // namespace OMVELA::Render
