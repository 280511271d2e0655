#pragma once
// One engine call of a voice-patch build as a recording fake of the engine's
// C API sees it (the fakes take the place of voice_patches' PherinCalls): the
// function, the argument record's format and its strings, ints, doubles and
// handles in letter order, and the handle the fake gave back.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pherin.h"

namespace OMVELA::test {

struct RecordedPatchCall {
    std::string function;
    std::string format;
    std::vector<std::string> strings;
    std::vector<int> ints;
    std::vector<double> doubles;
    std::vector<const void*> handles; // in letter order
    const void* made = nullptr;
    const void* current = nullptr;    // the current context at the call, where the fake keeps one
};

// Reads an argument record letter by letter; a letter a build never passes
// is a test failure.
inline RecordedPatchCall decodePatchCall(const char* function, const _Pherin_Arguments* args)
{
    RecordedPatchCall c;
    c.function = function;
    c.format = args->format;
    int slot = 0;
    for (const char* f = args->format; *f; ++f) {
        if (*f == '(' || *f == ')')
            continue;
        const _Pherin_Value& v = args->data[slot++];
        switch (*f) {
        case 's': c.strings.emplace_back(v._string); break;
        case 'i': c.ints.push_back(v._int); break;
        case 'd': c.doubles.push_back(v._double); break;
        case 'p': c.handles.push_back(v._ptr); break;
        default: ADD_FAILURE() << "letter " << *f;
        }
    }
    return c;
}

} // namespace OMVELA::test
