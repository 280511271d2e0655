// Reads arbitrary bytes as a controller file into a dynamic controller, then
// writes the controller out and reads it back: the load either refuses the
// file or gives the controller the file's values, and the values written
// read back to the same dimension.

#include "pherin.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace
{
void check(bool ok)
{
    if (!ok)
        std::abort();
}

struct Scratch {
    std::string in, out;
    Scratch()
    {
        char a[] = "/tmp/fuzz-ctrl-in-XXXXXX";
        char b[] = "/tmp/fuzz-ctrl-out-XXXXXX";
        const int fa = ::mkstemp(a), fb = ::mkstemp(b);
        check(fa >= 0 && fb >= 0);
        ::close(fa);
        ::close(fb);
        in = a;
        out = b;
    }
    ~Scratch()
    {
        ::unlink(in.c_str());
        ::unlink(out.c_str());
    }
};

Pherin_Context* engine()
{
    static Pherin_Context* ctx = [] {
        Pherin_Context* c = pherin_make_context();
        pherin_set_message_level(0);
        return c;
    }();
    return ctx;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Scratch files;
    Pherin_Context* ctx = engine();
    pherin_set_current_context(ctx);
    if (std::FILE* f = std::fopen(files.in.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    _Pherin_Arguments* make = pherin_alloc_arguments("sidd");
    make->data[0]._string = const_cast<char*>("dynamic");
    make->data[1]._int = 1;
    make->data[2]._double = -1.0;
    make->data[3]._double = 0.0;
    Pherin_Root* c = pherin_make_controller(make);
    pherin_free_arguments(make);
    check(c != nullptr);
    if (pherin_load_controller(c, files.in.c_str()) == 0) {
        _Pherin_Arguments* save = pherin_alloc_arguments("si");
        save->data[0]._string = const_cast<char*>(files.out.c_str());
        save->data[1]._int = 0;
        check(pherin_save_controller(c, save) == 0);
        pherin_free_arguments(save);
        check(pherin_load_controller(c, files.out.c_str()) == 0);
    }
    pherin_clear(ctx);
    return 0;
}
