// Strelo2Standalone: the synthesizer as a program of its own. One copy runs
// per user; a second one ends at once, with exit code 0.
#include <cstdio>

#include "standalone/InstanceLock.h"
#include "standalone/SettingsFile.h"
#include "standalone/Strelo2Application.h"

namespace {
juce::JUCEApplicationBase* createApplication()
{
    return new OMVELA::Strelo2Application();
}
} // namespace

int main(int argc, char* argv[])
{
    using namespace OMVELA;
    InstanceLock lock;
    switch (lock.acquire(InstanceLock::lockFile(SettingsFile::locate().folder))) {
    case InstanceLock::Result::Acquired:
        break;
    case InstanceLock::Result::HeldByAnother:
        std::fprintf(stderr, "Strelo 2 is already running.\n");
        return 0;
    case InstanceLock::Result::Unavailable:
        std::fprintf(stderr, "Strelo 2: %s; another copy may run beside this one.\n", lock.problem().toRawUTF8());
        break;
    }
    Strelo2Application::installSignalHandlers();
    juce::JUCEApplicationBase::createInstance = &createApplication;
    return juce::JUCEApplicationBase::main(argc, const_cast<const char**>(argv));
}
