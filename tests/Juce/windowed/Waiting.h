#pragma once
// Waiting on conditions rather than for fixed times: a loaded machine may
// take seconds to map a window or draw it, and a fast one should not wait.
#include <chrono>
#include <functional>

#include <juce_events/juce_events.h>

namespace OMVELA::test {

// Runs the message loop until the condition holds or the time is up; true
// when it held.
inline bool pumpUntil(const std::function<bool()>& condition, int timeoutMs = 20000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    }
    return true;
}

} // namespace OMVELA::test
