// Writes an LV2 bundle's description files from its freshly linked plug-in:
// JUCE's plug-in client does the writing when asked through its recall
// extension; this program asks it, as JUCE's own helper does, but first gives
// itself a new, empty home and data folder. The plug-in lists its programs
// (the kit presets of the data folder) as the bundle's presets, and so the
// bundle lists the factory kits, whatever the data folder of the user who
// builds it holds. JUCE's description names the maker's e-mail address even
// when none is given, as an empty IRI that hosts then read as the file's own
// address: that line is left out.
//
//   juce_lv2_helper PLUGIN_BINARY
#include <dlfcn.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include <lv2/core/lv2.h>

namespace {

// The extension JUCE's LV2 client answers for writing its description.
struct TurtleRecall {
    int (*write)(const char* libraryPath);
};
constexpr const char* kRecallUri = "https://lv2-extensions.juce.com/turtle_recall";

int writeDescription(const char* library)
{
    void* handle = ::dlopen(library, RTLD_LAZY);
    if (handle == nullptr) {
        std::fprintf(stderr, "juce_lv2_helper: %s\n", ::dlerror());
        return 1;
    }
    using GetDescriptor = const LV2_Descriptor* (*)(uint32_t);
    const auto get = reinterpret_cast<GetDescriptor>(::dlsym(handle, "lv2_descriptor"));
    const LV2_Descriptor* descriptor = get != nullptr ? get(0) : nullptr;
    const auto* recall = descriptor != nullptr && descriptor->extension_data != nullptr
        ? static_cast<const TurtleRecall*>(descriptor->extension_data(kRecallUri))
        : nullptr;
    if (recall == nullptr || recall->write == nullptr) {
        std::fprintf(stderr, "juce_lv2_helper: %s does not write its own description\n", library);
        return 1;
    }
    return recall->write(library);
}

// Leaves the empty "foaf:mbox <>" out of the description file `ttl`.
bool dropEmptyMailbox(const std::filesystem::path& ttl)
{
    std::ifstream in(ttl);
    if (!in)
        return false;
    std::ostringstream kept;
    bool dropped = false;
    for (std::string line; std::getline(in, line);) {
        const size_t start = line.find_first_not_of(" \t");
        if (start != std::string::npos && line.compare(start, std::string::npos, "foaf:mbox <> ;") == 0) {
            dropped = true;
            continue;
        }
        kept << line << '\n';
    }
    in.close();
    if (!dropped)
        return true;
    const std::filesystem::path temporary = ttl.string() + ".new";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << kept.str();
        if (!out.flush())
            return false;
    }
    std::error_code ec;
    std::filesystem::rename(temporary, ttl, ec);
    return !ec;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: juce_lv2_helper PLUGIN_BINARY\n");
        return 1;
    }
    std::error_code ec;
    std::string home = (std::filesystem::temp_directory_path(ec) / "strelo-lv2-description-XXXXXX").string();
    if (::mkdtemp(home.data()) == nullptr) {
        std::perror("juce_lv2_helper: a temporary home");
        return 1;
    }
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
    ::unsetenv("STRELO_DATA_DIR");
    ::unsetenv("STRELO_FACTORY_DIR");
    ::unsetenv("STRELO_DEBUG");
    int result = writeDescription(argv[1]);
    std::filesystem::remove_all(home, ec);
    if (result == 0 && !dropEmptyMailbox(std::filesystem::path(argv[1]).parent_path() / "dsp.ttl")) {
        std::fprintf(stderr, "juce_lv2_helper: cannot rewrite dsp.ttl beside %s\n", argv[1]);
        result = 1;
    }
    return result;
}
