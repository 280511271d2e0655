// pherin-plot-png: turns the engine's plot dump files (written for the
// remote plotter, "pherin_plot_info_...") into PNG pictures with the
// engine's own plot plug-in, that is the same gnuplot script.
#include "ToolHelp.h"
#include "pherin.h"
#include "services/Plots.h"
#include "services/Plugins.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

const char* kUsage =
    "usage: pherin-plot-png DUMP-FILE [FOLDER]\n"
    "Draws a plot dump file of the engine as a PNG picture (800 x 600) with the\n"
    "engine's plot plug-in (gnuplot must be installed). The picture, its data and\n"
    "its script go to FOLDER (the dump file's folder by default); the picture's\n"
    "path is printed. Exit status 0, or 1 when the file is not a plot dump or the\n"
    "picture cannot be made.\n";

// Walks the dump from front to back. The bytes are borrowed, so the vector must outlive the
// reader. Once ok is false nothing sets it back, and later record calls return null, so main can
// make several reads and test ok once.
struct Reader {
    const std::vector<unsigned char>& b;
    std::size_t pos = 0;
    bool ok = true;
    // Puts the word together low byte first, whatever the machine's own byte order: 01 02 00 00
    // gives 513. Too few bytes left clear ok, return 0 and leave pos where it was.
    std::uint32_t u32()
    {
        if (pos + 4 > b.size()) {
            ok = false;
            return 0;
        }
        const std::uint32_t v = std::uint32_t(b[pos]) | (std::uint32_t(b[pos + 1]) << 8) |
                                (std::uint32_t(b[pos + 2]) << 16) | (std::uint32_t(b[pos + 3]) << 24);
        pos += 4;
        return v;
    }
    // The payload of the next record, which must be named tag.
    const unsigned char* record(const char* tag, std::uint32_t& size)
    {
        const std::uint32_t t = u32();
        size = u32();
        // The tag is packed with its first letter in the high byte, while the file's word is read
        // low byte first, so the letters lie reversed in the file: "data" is stored as "atad".
        const std::uint32_t want = (std::uint32_t(std::uint8_t(tag[0])) << 24) | (std::uint32_t(std::uint8_t(tag[1])) << 16) |
                                   (std::uint32_t(std::uint8_t(tag[2])) << 8) | std::uint32_t(std::uint8_t(tag[3]));
        // Comparing with what is left, not pos + size with the total, cannot wrap: u32 never moves
        // pos past the end.
        if (!ok || t != want || size > b.size() - pos) {
            ok = false;
            return nullptr;
        }
        const unsigned char* p = b.data() + pos;
        pos += size;
        return p;
    }
    std::string text(const char* tag)
    {
        std::uint32_t size = 0;
        const unsigned char* p = record(tag, size);
        // The payload must carry its own ending zero, which is then dropped: the 4 bytes "abc" and
        // zero give "abc". The test for size 0 has to come before p[size - 1].
        if (p == nullptr || size == 0 || p[size - 1] != 0) {
            ok = false;
            return {};
        }
        return std::string(reinterpret_cast<const char*>(p), size - 1);
    }
    std::vector<std::uint32_t> words(const char* tag, std::uint32_t count)
    {
        std::uint32_t size = 0;
        const unsigned char* p = record(tag, size);
        std::vector<std::uint32_t> v;
        // The 64-bit product keeps a huge count from matching a small record: 0x40000001 words
        // would wrap to 4 bytes in 32 bits. A failed read returns an empty vector.
        if (p == nullptr || size != 4ull * count) {
            ok = false;
            return v;
        }
        for (std::uint32_t i = 0; i < count; ++i)
            v.push_back(std::uint32_t(p[4 * i]) | (std::uint32_t(p[4 * i + 1]) << 8) |
                        (std::uint32_t(p[4 * i + 2]) << 16) | (std::uint32_t(p[4 * i + 3]) << 24));
        return v;
    }
    float f32(const char* tag)
    {
        const auto w = words(tag, 1);
        float f = 0;
        // The word's bits are the float itself, so they are copied, not converted. A failed read
        // gives 0 with ok cleared.
        if (!w.empty())
            std::memcpy(&f, &w[0], 4);
        return f;
    }
};

} // namespace

int main(int argc, char** argv)
{
    if (OMVELA::tools::asksForHelp(argc, argv))
        return OMVELA::tools::printHelp(kUsage);
    if (argc < 2 || argc > 3) {
        std::fputs(kUsage, stderr);
        return 1;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "pherin-plot-png: cannot read %s\n", argv[1]);
        return 1;
    }
    const std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    Reader r{bytes};
    // The records are read in one fixed order and each tag is checked, so these calls must stay in
    // the order of the file.
    const std::string title = r.text("titl");
    const auto xyWord = r.words("xy?_", 1);
    const auto n = r.words("n___", 1);
    const std::uint32_t traces = n.empty() ? 0 : n[0];
    // The count comes from the file and sizes the vectors below, so it is limited first.
    if (!r.ok || traces > 4096) {
        std::fprintf(stderr, "pherin-plot-png: %s is not a plot dump file\n", argv[1]);
        return 1;
    }
    // If this read fails lens is empty; the loop's test of r.ok then keeps lens[i] from being
    // touched.
    const auto lens = r.words("lens", traces);
    std::vector<std::vector<float>> data(traces);
    for (std::uint32_t i = 0; i < traces && r.ok; ++i) {
        std::uint32_t size = 0;
        const unsigned char* p = r.record("data", size);
        if (p == nullptr || size != 4ull * lens[i]) {
            r.ok = false;
            break;
        }
        data[i].resize(lens[i]);
        std::memcpy(data[i].data(), p, size);
    }
    auto indc = r.words("indc", traces);
    std::vector<std::string> labels;
    for (std::uint32_t i = 0; i < traces && r.ok; ++i)
        labels.push_back(r.text("labi"));
    Pherin::PlotInterface plot;
    plot.srat = r.f32("srat");
    plot.xmin = r.f32("xmin");
    plot.xmax = r.f32("xmax");
    plot.ymin = r.f32("ymin");
    plot.ymax = r.f32("ymax");
    for (std::uint32_t i = 0; r.ok && i < traces; ++i)
        if (indc[i] > lens[i])
            r.ok = false;
    if (!r.ok) {
        std::fprintf(stderr, "pherin-plot-png: %s is not a plot dump file\n", argv[1]);
        return 1;
    }
    // The plot takes bare pointers into data and labels, so neither may be resized or destroyed
    // until the plug-in has finished with them.
    std::vector<float*> pointers;
    std::vector<char*> labelPointers;
    for (auto& d : data)
        pointers.push_back(d.data());
    for (auto& l : labels)
        labelPointers.push_back(l.data());
    std::vector<std::uint32_t> lensCopy = lens;
    plot.title = title.c_str();
    plot.xy = xyWord.empty() ? 0 : std::int32_t(xyWord[0]);
    plot.n = traces;
    plot.lens = lensCopy.data();
    plot.data = pointers.data();
    plot.indc = indc.data();
    plot.labels = labelPointers.data();
    std::string folder = argc == 3 ? argv[2] : std::string(argv[1]);
    if (argc < 3) {
        const std::size_t slash = folder.rfind('/');
        folder = slash == std::string::npos ? "." : folder.substr(0, slash);
    }
    // The >= keeps one byte for the ending zero that strcpy writes.
    if (folder.size() >= sizeof plot.directory) {
        std::fprintf(stderr, "pherin-plot-png: folder name too long\n");
        return 1;
    }
    std::strcpy(plot.directory, folder.c_str());
    // Both functions are found by name at run time, so the compiler cannot check these casts: the
    // types must be kept equal to the plug-in's by hand.
    auto* create = reinterpret_cast<int (*)(void**, Pherin::PlotInterface*, int (*)(void*))>(
        Pherin::DynamicLoadMgr.load("plot", "pherin_plot_new"));
    auto* release = reinterpret_cast<void (*)(void**)>(Pherin::DynamicLoadMgr.load("plot", "pherin_plot_delete"));
    if (create == nullptr || release == nullptr)
        return 1;
    void* handle = nullptr;
    if (create(&handle, &plot, nullptr) != 0 || handle == nullptr) {
        std::fprintf(stderr, "pherin-plot-png: the picture could not be made (is gnuplot installed?)\n");
        return 1;
    }
    // The handle is read as the text of the picture's path, so it is printed before it is
    // released.
    std::printf("%s\n", static_cast<const char*>(handle));
    release(&handle);
    return 0;
}
