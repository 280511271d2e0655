/*
 * Picks a place for the lock file and takes an exclusive flock on it without waiting. The lock
 * lasts as long as the descriptor that acquire() keeps in m_fd, so the object must live for as
 * long as the guard is wanted; its destructor closes the descriptor.
 */
#include "standalone/InstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace OMVELA {

juce::File InstanceLock::lockFile(const juce::File& settingsFolder)
{
    // A relative path or a folder that does not exist falls through to the settings folder.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/') {
        const juce::File folder(juce::String::fromUTF8(runtime));
        if (folder.isDirectory())
            return folder.getChildFile(kFileName);
    }
    if (settingsFolder == juce::File())
        return {};
    return settingsFolder.getChildFile(kFileName);
}

InstanceLock::~InstanceLock()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

InstanceLock::Result InstanceLock::acquire(const juce::File& file)
{
    if (file == juce::File()) {
        m_problem = "no folder for the lock file";
        return Result::Unavailable;
    }
    file.getParentDirectory().createDirectory();
    const std::string path = file.getFullPathName().toStdString();
    // O_CLOEXEC keeps the descriptor from a program we start, which would otherwise hold the lock
    // on after we end.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        m_problem = "cannot open " + file.getFullPathName() + ": " + juce::String::fromUTF8(std::strerror(errno));
        return Result::Unavailable;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved first, since close() may change errno.
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK)
            return Result::HeldByAnother;
        m_problem = "cannot lock " + file.getFullPathName() + ": " + juce::String::fromUTF8(std::strerror(error));
        return Result::Unavailable;
    }
    // The holder's process id, for the curious.
    const std::string pid = std::to_string(::getpid()) + "\n";
    // Emptied only with the lock in hand, so a second copy cannot wipe the holder's id.
    if (::ftruncate(fd, 0) == 0) {
        [[maybe_unused]] const auto written = ::pwrite(fd, pid.data(), pid.size(), 0);
    }
    m_fd = fd;
    return Result::Acquired;
}

} // namespace OMVELA
