/*
 * Creates uniquely named temporary files and returns them open. They go to output_directory when
 * it is set, otherwise to a private folder made on first need, reused while it still exists, and
 * emptied and removed when g_own is destroyed. Files placed in output_directory are not removed
 * here.
 */
#include "services/TemporaryFiles.h"

#include "pherin.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace Pherin {

namespace {

// The engine's own folder, made on first use, removed at unload.
class OwnFolder {
public:
    // Removal is best effort: unlinkat without flags does not delete subdirectories, and if one is
    // present rmdir fails and the folder stays.
    ~OwnFolder()
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (path_.empty())
            return;
        if (DIR* dir = ::opendir(path_.c_str())) {
            const int fd = ::dirfd(dir);
            while (const dirent* e = ::readdir(dir)) {
                if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
                    continue;
                ::unlinkat(fd, e->d_name, 0);
            }
            ::closedir(dir);
        }
        ::rmdir(path_.c_str());
    }

    std::string get()
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!path_.empty()) {
            // Still ours? (something may have removed it)
            struct stat st{};
            // lstat does not follow links, so a symbolic link now standing at this path is
            // rejected and a new folder is made.
            if (::lstat(path_.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid())
                return path_;
            path_.clear();
        }
        const char* base = std::getenv("TMPDIR");
        // A relative TMPDIR is ignored, since the folder's place would then depend on the working
        // directory.
        if (base == nullptr || base[0] != '/')
            base = "/tmp";
        std::string pattern = std::string(base) + "/pherin-XXXXXX";
        if (pattern.size() >= PATH_MAX)
            pattern = "/tmp/pherin-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
            return {};
        path_ = pattern;
        return path_;
    }

private:
    std::mutex lock_;
    std::string path_;
};

OwnFolder g_own;

// Refusing a slash keeps the finished name directly inside the chosen folder.
bool plainText(const char* s, std::size_t limit)
{
    return s != nullptr && std::strlen(s) <= limit && std::strchr(s, '/') == nullptr;
}

} // namespace

std::string temporaryFolder()
{
    if (output_directory[0] != '\0')
        return std::string(output_directory, strnlen(output_directory, sizeof output_directory));
    return g_own.get();
}

int makeTemporaryFile(const char* stem, const char* suffix, std::string& path) noexcept
{
    path.clear();
    if (!plainText(stem, 32) || !plainText(suffix, 16)) {
        errno = EINVAL;
        return -1;
    }
    try {
        const std::string folder = temporaryFolder();
        if (folder.empty()) {
            errno = ENOENT;
            return -1;
        }
        // Stem "plot" and suffix ".dat" end in "pherin-plot-XXXXXX.dat"; the suffix length 4 tells
        // mkostemps where the X's stop.
        std::string name = folder + "/pherin-" + stem + "-XXXXXX" + suffix;
        if (name.size() >= PATH_MAX) {
            errno = ENAMETOOLONG;
            return -1;
        }
        // O_EXCL: a name that exists (a file, or a link planted there) is
        // never opened; mode 0600.
        const int fd = ::mkostemps(name.data(), static_cast<int>(std::strlen(suffix)), O_CLOEXEC);
        if (fd < 0)
            return -1;
        path = name;
        return fd;
    } catch (...) {
        // The function is noexcept, so a failed string allocation must become an error code here
        // instead of ending the program.
        errno = ENOMEM;
        return -1;
    }
}

} // namespace Pherin
