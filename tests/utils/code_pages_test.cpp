// Mapping the program's code ahead of the audio thread: every page of the
// read-only segments of the objects asked for is in the page tables after
// the call (read back from /proc/self/pagemap), writable segments are left
// alone, and the objects that are not asked for are not touched.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <fcntl.h>
#include <link.h>
#include <unistd.h>

#include "utils/CodePages.h"

namespace OMVELA
{
namespace
{

struct Segment {
    std::uintptr_t from = 0, to = 0;
    bool writable = false;
};

struct Object {
    std::string name;
    std::vector<Segment> segments;
    bool holdsMapCodePages = false;
};

int collect(dl_phdr_info* info, std::size_t, void* data)
{
    auto& objects = *static_cast<std::vector<Object>*>(data);
    Object o;
    o.name = info->dlpi_name != nullptr ? info->dlpi_name : "";
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& h = info->dlpi_phdr[i];
        if (h.p_type != PT_LOAD || h.p_memsz == 0)
            continue;
        Segment s;
        s.from = (info->dlpi_addr + h.p_vaddr) & ~(page - 1);
        s.to = (info->dlpi_addr + h.p_vaddr + h.p_memsz + page - 1) & ~(page - 1);
        s.writable = (h.p_flags & PF_W) != 0;
        const auto self = reinterpret_cast<std::uintptr_t>(&mapCodePages);
        o.holdsMapCodePages = o.holdsMapCodePages || (self >= s.from && self < s.to);
        o.segments.push_back(s);
    }
    objects.push_back(o);
    return 0;
}

// Pages of [from, to) present in the page tables, or -1 where pagemap
// cannot be read.
long presentPages(std::uintptr_t from, std::uintptr_t to)
{
    const int map = open("/proc/self/pagemap", O_RDONLY);
    if (map < 0)
        return -1;
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    long present = 0;
    for (std::uintptr_t a = from; a < to && present >= 0; a += page) {
        std::uint64_t entry = 0;
        if (pread(map, &entry, sizeof entry, static_cast<off_t>(a / page * sizeof entry)) != sizeof entry)
            present = -1;
        else
            present += static_cast<long>((entry >> 63) & 1u);
    }
    close(map);
    return present;
}

TEST(CodePages, EveryReadOnlyPageOfTheObjectsAskedForIsMapped)
{
    const CodePagesResult r = mapCodePages({"libstdc++"});
    if (!r.supported)
        GTEST_SKIP() << "the system maps no page ahead";
    // This program (which holds mapCodePages) and the C++ library.
    EXPECT_EQ(r.objects, 2);
    std::vector<Object> objects;
    dl_iterate_phdr(collect, &objects);
    std::uintptr_t bytes = 0;
    int checked = 0;
    for (const Object& o : objects) {
        if (!o.holdsMapCodePages && o.name.find("libstdc++") == std::string::npos)
            continue;
        ++checked;
        for (const Segment& s : o.segments) {
            if (s.writable)
                continue;
            bytes += s.to - s.from;
            const long pages = presentPages(s.from, s.to);
            if (pages < 0)
                GTEST_SKIP() << "no page map to read";
            EXPECT_EQ(static_cast<std::uintptr_t>(pages), (s.to - s.from) / static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE)))
                << (o.name.empty() ? "the program" : o.name);
        }
    }
    EXPECT_EQ(checked, 2);
    EXPECT_EQ(r.bytes, bytes);
}

TEST(CodePages, NamesThatMatchNothingMapOnlyTheProgram)
{
    const CodePagesResult r = mapCodePages({"no-such-object-here", "", nullptr});
    if (!r.supported)
        GTEST_SKIP() << "the system maps no page ahead";
    EXPECT_EQ(r.objects, 1);
    EXPECT_GT(r.bytes, 0u);
}

} // namespace
} // namespace OMVELA
