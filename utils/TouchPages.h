#pragma once
// Makes memory resident before the audio thread uses it: writes one byte of
// every page (keeping its value), so that fresh zero pages from the system
// are faulted in by the caller instead of on first use.

#include <cstddef>
#include <cstdint>

namespace OMVELA
{

inline void touchPages(void* data, std::size_t bytes)
{
    constexpr std::size_t kPage = 4096;
    auto* p = static_cast<volatile std::uint8_t*>(data);
    if (p == nullptr || bytes == 0)
        return;
    for (std::size_t i = 0; i < bytes; i += kPage)
        p[i] = p[i];
    p[bytes - 1] = p[bytes - 1];
}

} // namespace OMVELA
