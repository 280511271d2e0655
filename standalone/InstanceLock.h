#pragma once
// One copy of the program per user: an exclusive lock on "Strelo 2.lock" in
// $XDG_RUNTIME_DIR (the user's own runtime folder), else in the settings
// folder. The lock goes with the process, however it ends.
#include <juce_core/juce_core.h>

namespace OMVELA {

class InstanceLock {
public:
    static constexpr const char* kFileName = "Strelo 2.lock";

    enum class Result {
        Acquired,
        HeldByAnother, // another copy runs
        Unavailable,   // no lock file can be made: the program runs unguarded
    };

    // The lock file for a settings folder (used when there is no runtime folder).
    static juce::File lockFile(const juce::File& settingsFolder);

    InstanceLock() = default;
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    Result acquire(const juce::File& file);
    // Why the lock is unavailable ("" otherwise).
    const juce::String& problem() const { return m_problem; }

private:
    int m_fd = -1;
    juce::String m_problem;
};

} // namespace OMVELA
