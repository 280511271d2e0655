#include "services/Shells.h"

#include <cstring>

namespace Pherin {

void ScriptManager::push(const char* function, double value)
{
    if (!recordingEnabled() || !function) return;
    std::lock_guard<std::mutex> guard(lock_);
    if (std::strcmp(function, "pherin_clear") == 0 || std::strcmp(function, "pherin_new") == 0) calls_.clear();
    calls_.push_back({function, value});
}

int ScriptManager::count() const
{
    if (!recordingEnabled()) return 0;
    std::lock_guard<std::mutex> guard(lock_);
    return int(calls_.size());
}

int ScriptManager::count(const char* function) const
{
    if (!recordingEnabled() || !function) return 0;
    std::lock_guard<std::mutex> guard(lock_);
    int n = 0;
    for (const Call& c : calls_)
        if (c.function == function) ++n;
    return n;
}

bool ScriptManager::isLast(const char* function) const
{
    if (!function) return false;
    std::lock_guard<std::mutex> guard(lock_);
    return !calls_.empty() && calls_.back().function == function;
}

double ScriptManager::lastValue(const char* function) const
{
    if (!function) return 0.0;
    std::lock_guard<std::mutex> guard(lock_);
    for (auto it = calls_.rbegin(); it != calls_.rend(); ++it)
        if (it->function == function) return it->value;
    return 0.0;
}

void ScriptManager::clear()
{
    std::lock_guard<std::mutex> guard(lock_);
    calls_.clear();
}

bool ScriptManager::recordElapsed(std::int64_t now, double period, bool onlyCheck)
{
    if (!recordingEnabled()) return false;
    std::lock_guard<std::mutex> guard(lock_);
    if (now == previousStep_ || (!calls_.empty() && calls_.back().function == "pherin_run")) return false;
    if (onlyCheck) return true;
    calls_.push_back({"pherin_run", double(now - previousStep_) * period});
    previousStep_ = now;
    return true;
}

void ScriptManager::resetElapsed()
{
    std::lock_guard<std::mutex> guard(lock_);
    previousStep_ = 0;
}

} // namespace Pherin
