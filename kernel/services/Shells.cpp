#include "services/Shells.h"

#include <cstring>

namespace Pherin {

void ScriptManager::push(const char* function)
{
    if (!recording_ || !function) return;
    if (std::strcmp(function, "pherin_clear") == 0 || std::strcmp(function, "pherin_new") == 0) calls_.clear();
    calls_.emplace_back(function);
}

int ScriptManager::count(const char* function) const
{
    if (!recording_ || !function) return 0;
    int n = 0;
    for (const auto& c : calls_)
        if (c == function) ++n;
    return n;
}

} // namespace Pherin
