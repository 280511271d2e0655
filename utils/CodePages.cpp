/*
 * Walks the objects loaded in the process and asks the kernel to map their non-writable segments.
 * dl_iterate_phdr hands each object to visit, which selects it by name or address and adds to the
 * totals in the one Search passed through the void pointer. An EINVAL from madvise clears
 * supported, after which no further segment is tried.
 */
#include "utils/CodePages.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#ifndef MADV_POPULATE_READ
#define MADV_POPULATE_READ 22
#endif

namespace OMVELA
{

namespace
{

struct Search {
    std::initializer_list<const char*> names;
    std::uintptr_t self = 0;
    std::uintptr_t page = 4096;
    CodePagesResult result;
};

bool holds(const dl_phdr_info& info, std::uintptr_t address)
{
    for (int i = 0; i < info.dlpi_phnum; ++i) {
        const ElfW(Phdr)& h = info.dlpi_phdr[i];
        // Segment addresses in the header are relative to the address the object was loaded at.
        const std::uintptr_t from = info.dlpi_addr + h.p_vaddr;
        if (h.p_type == PT_LOAD && address >= from && address < from + h.p_memsz)
            return true;
    }
    return false;
}

bool named(const dl_phdr_info& info, const Search& s)
{
    if (info.dlpi_name == nullptr)
        return false;
    // An empty name is skipped because strstr finds it in any path, which would select every named
    // object.
    for (const char* name : s.names)
        if (name != nullptr && *name != '\0' && std::strstr(info.dlpi_name, name) != nullptr)
            return true;
    return false;
}

int visit(dl_phdr_info* info, std::size_t, void* data)
{
    auto& s = *static_cast<Search*>(data);
    if (!named(*info, s) && !holds(*info, s.self))
        return 0;
    bool any = false;
    for (int i = 0; i < info->dlpi_phnum && s.result.supported; ++i) {
        const ElfW(Phdr)& h = info->dlpi_phdr[i];
        // Writable segments are left alone: mapping their pages for reading
        // would only move the fault to their first write.
        if (h.p_type != PT_LOAD || (h.p_flags & PF_W) != 0 || h.p_memsz == 0)
            continue;
        // madvise needs a page-aligned start, so the range grows outward to whole pages: with
        // 4096-byte pages, 0x1234 to 0x2345 becomes 0x1000 to 0x3000.
        const std::uintptr_t from = (info->dlpi_addr + h.p_vaddr) & ~(s.page - 1);
        const std::uintptr_t to = (info->dlpi_addr + h.p_vaddr + h.p_memsz + s.page - 1) & ~(s.page - 1);
        if (madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_READ) == 0) {
            s.result.bytes += to - from;
            any = true;
        } else if (errno == EINVAL) {
            s.result.supported = false; // a system older than the request
        }
    }
    s.result.objects += any ? 1 : 0;
    // A non-zero result would end the walk early.
    return 0;
}

} // namespace

CodePagesResult mapCodePages(std::initializer_list<const char*> names)
{
    Search s{names, 0, 4096, {}};
    s.self = reinterpret_cast<std::uintptr_t>(&mapCodePages);
    const long page = sysconf(_SC_PAGESIZE);
    if (page > 0)
        s.page = static_cast<std::uintptr_t>(page);
    dl_iterate_phdr(visit, &s);
    return s.result;
}

} // namespace OMVELA
