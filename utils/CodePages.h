#pragma once
// Puts the program's code in the process's page tables before the audio
// thread runs it. A page of a library's code is mapped on the first call
// that runs it: the first note of a voice, say, runs kernels nothing ran
// before and takes a page fault for each of their pages, on the audio
// thread. mapCodePages maps, from the calling thread, every page of the
// read-only segments (code and constants) of the loaded objects whose file
// name holds one of `names` and of the object holding this function, from
// the files' cached pages (a file not in the cache is read).

#include <cstddef>
#include <initializer_list>

namespace OMVELA
{

struct CodePagesResult {
    std::size_t bytes = 0;   // bytes of the segments mapped
    int objects = 0;         // loaded objects they belong to
    bool supported = true;   // false where the system maps nothing ahead
};

CodePagesResult mapCodePages(std::initializer_list<const char*> names);

} // namespace OMVELA
