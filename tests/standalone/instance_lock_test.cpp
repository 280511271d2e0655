// One copy per user: the lock lies in the user's runtime folder (else the
// settings folder); a second holder is turned away until the first goes.
#include <gtest/gtest.h>

#include "StandaloneTestSupport.h"
#include "standalone/InstanceLock.h"

using namespace OMVELA;
using namespace OMVELA::test;

// Checks through real folders where the lock lies and what a caller gets back when it tries to
// take it. Each test makes its own temporary folder, so no lock the user really holds can disturb
// the results. Path choice is tested apart from taking the lock: lockFile() names a file, and
// acquire() answers Acquired, HeldByAnother or Unavailable for whatever file it is given.
TEST(InstanceLock, LiesInTheRuntimeFolderElseTheSettingsFolder)
{
    TempDir dir("strelo-lock");
    const juce::File settings((dir / "settings").string());
    const struct {
        std::optional<std::string> runtime;
        std::string expected;
    } cases[] = {
        {(dir / "").string(), (dir / "Strelo 2.lock").string()},
        {{}, (dir / "settings" / "Strelo 2.lock").string()},
        {"relative/run", (dir / "settings" / "Strelo 2.lock").string()},
        {(dir / "missing").string(), (dir / "settings" / "Strelo 2.lock").string()},
    };
    for (const auto& c : cases) {
        // The guard lives for one pass, so a case's value is gone before the next is set. The
        // relative path and the missing folder must both fall back to the settings folder.
        EnvGuard env{{"XDG_RUNTIME_DIR", c.runtime}};
        EXPECT_EQ(InstanceLock::lockFile(settings).getFullPathName().toStdString(), c.expected);
    }
    EnvGuard env{{"XDG_RUNTIME_DIR", std::nullopt}};
    EXPECT_EQ(InstanceLock::lockFile(juce::File()), juce::File());
}

TEST(InstanceLock, ASecondHolderIsTurnedAwayUntilTheFirstGoes)
{
    TempDir dir("strelo-lock");
    // Nothing here makes the "run" folder, so acquire() has to create it.
    const juce::File file((dir / "run" / "Strelo 2.lock").string());
    auto first = std::make_unique<InstanceLock>();
    ASSERT_EQ(first->acquire(file), InstanceLock::Result::Acquired);
    InstanceLock second;
    EXPECT_EQ(second.acquire(file), InstanceLock::Result::HeldByAnother);
    // Another user's lock (another folder) is no obstacle.
    InstanceLock elsewhere;
    EXPECT_EQ(elsewhere.acquire(juce::File((dir / "other" / "Strelo 2.lock").string())),
              InstanceLock::Result::Acquired);
    // Destroying the holder is the release; no other call gives the lock up.
    first.reset();
    InstanceLock third;
    EXPECT_EQ(third.acquire(file), InstanceLock::Result::Acquired);
}

TEST(InstanceLock, NoPlaceForTheLockLetsTheProgramRunUnguarded)
{
    TempDir dir("strelo-lock");
    writeFile(dir / "blocker", "a file where the folder should be");
    InstanceLock lock;
    EXPECT_EQ(lock.acquire(juce::File((dir / "blocker" / "Strelo 2.lock").string())),
              InstanceLock::Result::Unavailable);
    EXPECT_TRUE(lock.problem().isNotEmpty());
    EXPECT_EQ(InstanceLock().acquire(juce::File()), InstanceLock::Result::Unavailable);
}
