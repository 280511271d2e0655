#pragma once
// Files built into the program: the pictures, the built-in image strips and
// the fonts. Each table ends with an entry whose name is null.

namespace OMVELA::embedded {

struct EmbeddedFile {
    const char* name;
    const unsigned char* data;
    unsigned size;
};

extern const EmbeddedFile pictures[];  // named pictures, found by name in any case
extern const EmbeddedFile builtIns[];  // the wheel strip and the slider capsule
extern const EmbeddedFile fonts[];     // TrueType files

} // namespace OMVELA::embedded
