/*
 * Turns the riff part of a command line into a RiffOptions, then carries it out on the
 * instrument's processor. parseRiffOption collects the values without touching the processor.
 * applyRiffOptions later plays them through the SoundManager's riff mode and riff library, looking
 * riffs up by id or name and stopping at the first failure with its error text. Steps finished
 * before a failure are not undone. What the options print is appended to a string as lines, with
 * the riff state and library written as key=value text.
 */
#include "tools/render/RiffOptions.h"

#include <cstdlib>
#include <set>

#include <juce_audio_processors/juce_audio_processors.h>

#include "Riffs/Riff.h"
#include "Sound/ModeManagers/Live/LivePresetsNames.h"
#include "Sound/OmvelaAudioFilter.h"
#include "utils/ResultText.h"

namespace OMVELA::Render {

namespace {

// A relative path is taken from the current working directory; an absolute one is kept as it is,
// because getChildFile returns absolute paths unchanged.
std::string fullPath(const std::string& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile(path).getFullPathName().toStdString();
}

// Accepts decimal text from 0 to 127 and writes `note` only on success. The whole text has to be
// used up: "60x" leaves `end` at the x and fails. A number too large for long is clamped by strtol
// and so fails the range check.
bool parseNoteNumber(const std::string& text, int& note)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (end == nullptr || *end != '\0' || v < 0 || v > 127)
        return false;
    note = static_cast<int>(v);
    return true;
}

// A failed lookup gives an empty text, so callers can't tell a missing attribute from an empty
// one.
std::string attribute(PresetManager& library, const std::string& id, const char* key)
{
    std::string value;
    if (library.getAttribute(id, key, &value) != 0)
        value.clear();
    return value;
}

// The riff preset named by an id, else by a name (exact, then ignoring case); "" when none.
std::string findRiff(PresetManager& library, const std::string& text)
{
    // The library's filter is cleared, and stays cleared, so that an earlier filter does not
    // narrow the search.
    library.clearFilter();
    const std::set<std::string> ids = library.getPresetIds();
    if (ids.count(text) != 0)
        return text;
    // Exact names get a full pass of their own before case is ignored. With riffs named "Blues"
    // and "blues", the text "blues" finds the second even if the first has the lower id. Among
    // equal names the lowest id in the set's order wins.
    for (const std::string& id : ids)
        if (attribute(library, id, "name") == text)
            return id;
    for (const std::string& id : ids)
        if (juce::String(attribute(library, id, "name")).equalsIgnoreCase(juce::String(text)))
            return id;
    return {};
}

std::string formatFloat(float v)
{
    return juce::String(v).toStdString();
}

} // namespace

// Keeps a field on one line and free of raw tabs, which separate the columns of the riff list.
// Backslash is doubled so that an escape can be told from literal text. Bytes from 0x80 up pass
// unchanged, so UTF-8 names stay readable.
std::string escapeField(const std::string& text)
{
    static const char* const hex = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // Where char is signed, a UTF-8 byte would be negative, count as below 0x20 and index
        // `hex` out of range; the unsigned copy prevents that.
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default:
            if (u < 0x20 || u == 0x7f) {
                out += "\\x";
                // High digit first: byte 0x1b gives 1 and 11, written as \x1b.
                out += hex[u >> 4];
                out += hex[u & 15];
            } else {
                out += c;
            }
        }
    }
    return out;
}

namespace {

std::string describe(SoundManager& sm)
{
    RiffManager& riffs = sm.riffMode();
    PresetManager& library = sm.riffLibrary();
    std::string text;
    auto line = [&text](const std::string& key, const std::string& value) { text += key + "=" + value + "\n"; };
    line("id", escapeField(riffs.getDisplayedRiffId()));
    line("name", escapeField(riffs.getDisplayedRiffName()));
    line("style", escapeField(riffs.getDisplayedRiffStyle()));
    // With no riff on display, the lines from tempo to notes are left out altogether rather than
    // printed empty.
    if (Riff* riff = riffs.displayedRiff()) {
        line("tempo", formatFloat(riff->getTempo()));
        line("loop_length", formatFloat(riff->getLoopLength()));
        line("tune", std::to_string(riff->getTune()));
        line("current_track", std::to_string(riff->getCurrentTrack()));
        std::string codes;
        std::string notes;
        for (int t = 0; t < Riff::kTrackCount; ++t) {
            if (t > 0) {
                codes += ',';
                notes += ',';
            }
            codes += liveInstrumentTypeCode(riff->getTrackInstrumentType(t));
            notes += std::to_string(riff->track(t).sequence().getNotes().size());
        }
        line("tracks", codes);
        line("notes", notes);
    }
    // Only keys that hold a riff are listed, as note:id pairs in rising order, such as 36:a,38:b.
    // With none assigned the line is still printed, with an empty value.
    std::string keys;
    for (int note = 0; note < 128; ++note)
        if (const std::string id = riffs.getRiffOnKey(note); !id.empty()) {
            if (!keys.empty())
                keys += ',';
            keys += std::to_string(note);
            keys += ':';
            keys += escapeField(id);
        }
    line("keys", keys);
    for (int id = 714; id <= 721; ++id)
        line(std::to_string(id), formatFloat(riffs.getParameter(id)));
    library.clearFilter();
    for (const std::string& id : library.getPresetIds())
        text += "riff=" + escapeField(id) + "\t" + escapeField(attribute(library, id, "name")) + "\t" +
                escapeField(attribute(library, id, "type")) + "\n";
    return text;
}

} // namespace

// The option names are repeated by hand in parseRiffOption, so a new option has to be added in
// both places.
std::string riffUsage()
{
    return "  --mode live|riff|N   play mode (1000 live, any other number riff)\n"
           "  --riff ID|NAME       show (and play from the riff keys) this riff\n"
           "  --riff-key NOTE=ID|NAME  put a riff on a riff key; repeatable\n"
           "  --riff-import FILE   read a Standard MIDI File into a new riff; repeatable\n"
           "  --riff-export FILE   write the riff on display as a Standard MIDI File\n"
           "  --bank-export FILE ID...  write these riffs (ids or names) into a bank file\n"
           "  --bank-import FILE   add the riffs of a bank file\n"
           "  --drag-out           write the riff on display into the drag-out folder; print its path\n"
           "  --riff-info          print the riff on display and the riff list (key=value lines)\n";
}

// Returns whether args[i] is a riff option, not whether it was valid: a bad value also returns
// true, with the reason in `error`. On return `i` stands on the last argument used, so the
// caller's loop still has to step past it.
bool parseRiffOption(const std::vector<std::string>& args, size_t& i, RiffOptions& o, std::string& error)
{
    const std::string& a = args[i];
    if (a == "--drag-out") {
        o.dragOut = true;
        return true;
    }
    if (a == "--riff-info") {
        o.info = true;
        return true;
    }
    // An option missing from this list is refused here and never reaches the chain below.
    const bool known = a == "--mode" || a == "--riff" || a == "--riff-key" || a == "--riff-import"
        || a == "--riff-export" || a == "--bank-export" || a == "--bank-import";
    if (!known)
        return false;
    if (i + 1 >= args.size()) {
        error = "missing value after " + a;
        return true;
    }
    const std::string v = args[++i];
    if (a == "--mode") {
        if (v == "live") {
            o.mode = 1000;
        } else if (v == "riff") {
            // Any number other than 1000 means riff mode, so 0 serves. Negative values are refused
            // below because applyRiffOptions reads them as no mode given.
            o.mode = 0;
        } else {
            char* end = nullptr;
            const long m = std::strtol(v.c_str(), &end, 10);
            if (v.empty() || end == nullptr || *end != '\0' || m < 0 || m > 1000000)
                error = "mode must be live, riff or a number (1000 live, other riff): " + v;
            else
                o.mode = static_cast<int>(m);
        }
    } else if (a == "--riff") {
        if (v.empty())
            error = "riff name is empty";
        o.riff = v;
    } else if (a == "--riff-key") {
        // Splits at the first '=', so a name may contain more of them: "36=A=B" is note 36 and the
        // name "A=B".
        const auto eq = v.find('=');
        int note = 0;
        if (eq == std::string::npos || !parseNoteNumber(v.substr(0, eq), note) || eq + 1 >= v.size())
            error = "bad riff key (NOTE=ID|NAME, note 0..127): " + v;
        else
            o.keys.emplace_back(note, v.substr(eq + 1));
    } else if (a == "--riff-import") {
        o.imports.push_back(v);
    } else if (a == "--riff-export") {
        o.exportFile = v;
    } else if (a == "--bank-import") {
        o.bankImport = v;
    } else if (a == "--bank-export") {
        o.bankExport = v;
        // Takes every following argument up to the next one starting with "--". For "--bank-export
        // f A B --riff-info", `i` ends on B.
        while (i + 1 < args.size() && args[i + 1].rfind("--", 0) != 0)
            o.bankIds.push_back(args[++i]);
        if (o.bankIds.empty())
            error = "--bank-export needs a file and at least one riff";
    }
    return true;
}

// The order matters: imports come first so that --riff, --riff-key and --bank-export can name
// riffs just brought in, and the riff is displayed before it is exported, dragged out or
// described.
std::string applyRiffOptions(juce::AudioProcessor& processor, const RiffOptions& o, std::string& printed)
{
    auto* filter = dynamic_cast<OmvelaAudioFilter*>(&processor);
    // Tested before the processor's type, so a different processor is accepted as long as no riff
    // option was given.
    const bool any = o.mode >= 0 || !o.riff.empty() || !o.keys.empty() || o.acts();
    if (!any)
        return {};
    if (filter == nullptr)
        return "riff options need the instrument's own processor";
    SoundManager& sm = filter->soundManager();
    RiffManager& riffs = sm.riffMode();
    PresetManager& library = sm.riffLibrary();

    if (!o.bankImport.empty()) {
        const int32_t result = library.importBankFromFile(fullPath(o.bankImport));
        // For bank import and export only a negative result is a failure; for single riffs
        // anything but 0 is.
        if (result < 0) {
            const PresetManager::BankImportCounts& counts = library.lastBankImport();
            std::string text = "cannot import the bank " + o.bankImport + ": " + resultWithCode(result);
            // An import can fail partway, so the text says how much was kept, for example 3 of the
            // 5 riffs.
            if (counts.found > 0)
                text += "; " + std::to_string(counts.saved) + " of the " + std::to_string(counts.found) +
                        " riffs read from it were saved";
            return text;
        }
    }
    for (const std::string& file : o.imports) {
        const int32_t result = riffs.importRiff(fullPath(file));
        if (result != 0)
            return "cannot import " + file + " as a riff: " + resultWithCode(result);
    }
    if (o.mode >= 0)
        sm.switchPlayMode(o.mode);
    if (!o.riff.empty()) {
        const std::string id = findRiff(library, o.riff);
        if (id.empty())
            return "no riff named \"" + o.riff + "\"";
        riffs.displayRiff(id, false);
        // Success is judged by reading back which riff is now on display.
        if (riffs.getDisplayedRiffId() != id)
            return "the riff \"" + o.riff + "\" could not be opened";
    }
    for (const auto& [note, name] : o.keys) {
        const std::string id = findRiff(library, name);
        if (id.empty())
            return "no riff named \"" + name + "\"";
        if (!riffs.assignRiffToKey(id, note))
            return "note " + std::to_string(note) + " is no riff key (split key "
                + std::to_string(riffs.midiManager().splitKey()) + ") or the riff cannot be opened";
    }
    if (!o.exportFile.empty()) {
        const int32_t result = riffs.exportRiff(fullPath(o.exportFile));
        if (result != 0)
            return "cannot write " + o.exportFile + ": " + resultWithCode(result);
    }
    if (!o.bankExport.empty()) {
        // A set, so a riff named twice, say once by id and once by name, is exported once.
        std::set<std::string> ids;
        for (const std::string& name : o.bankIds) {
            const std::string id = findRiff(library, name);
            if (id.empty())
                return "no riff named \"" + name + "\"";
            ids.insert(id);
        }
        const int32_t result = library.exportBankToFile(ids, fullPath(o.bankExport));
        if (result < 0)
            return "cannot write the bank " + o.bankExport + ": " + resultWithCode(result);
    }
    if (o.dragOut) {
        const std::string path = riffs.dragOut();
        if (path.empty())
            return "cannot write the riff into the drag-out folder";
        printed += path + "\n";
    }
    if (o.info)
        printed += describe(sm);
    return {};
}

} // namespace OMVELA::Render
