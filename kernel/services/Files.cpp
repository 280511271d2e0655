#include "services/Files.h"

#include <atomic>

namespace Pherin {

namespace {
std::atomic<FileOpener> g_opener{nullptr};

locale_t cLocale()
{
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
}
} // namespace

std::FILE* Open(const char* path, const char* mode)
{
    if (!path || !mode) return nullptr;
    if (FileOpener f = g_opener.load()) return f(path, mode);
    return std::fopen(path, mode);
}

int Close(std::FILE* file)
{
    if (!file) return EOF;
    const bool failed = std::ferror(file) != 0;
    const int r = std::fclose(file);
    return failed ? EOF : r;
}

FileOpener setFileOpener(FileOpener opener) { return g_opener.exchange(opener); }

CLocaleScope::CLocaleScope()
{
    if (locale_t c = cLocale()) previous_ = uselocale(c);
}

CLocaleScope::~CLocaleScope()
{
    if (previous_) uselocale(previous_);
}

} // namespace Pherin
