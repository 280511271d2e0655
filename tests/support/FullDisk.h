#pragma once
// A folder on a disk that can be made full: a small tmpfs (1 MiB) mounted
// for the test when the test may mount one (root), else an ordinary folder
// in which, once full, a file size limit makes every write beyond 1 KiB fail
// as a full disk does.

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <string>

#include <stdlib.h>
#include <sys/mount.h>
#include <sys/resource.h>

class FullDisk
{
public:
    FullDisk()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "strelo-full-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            return;
        m_dir = pattern;
        m_mounted = ::mount("tmpfs", m_dir.c_str(), "tmpfs", 0, "size=1m") == 0;
    }
    ~FullDisk()
    {
        fill(false);
        if (m_mounted)
            ::umount(m_dir.c_str());
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

    const std::filesystem::path& dir() const { return m_dir; }
    bool ok() const { return !m_dir.empty(); }
    bool isTmpfs() const { return m_mounted; }

    // Takes up the space that is left (on the tmpfs), or limits file sizes;
    // fill(false) gives it back.
    void fill(bool on)
    {
        if (on == m_filled)
            return;
        m_filled = on;
        if (m_mounted)
        {
            const auto filler = m_dir / ".filler";
            if (on)
            {
                if (FILE* f = std::fopen(filler.c_str(), "wb"))
                {
                    static const char block[512] = {};
                    while (std::fwrite(block, 1, sizeof block, f) == sizeof block)
                    {
                    }
                    while (std::fwrite(block, 1, 1, f) == 1)
                    {
                    }
                    std::fclose(f);
                }
            }
            else
            {
                std::error_code ec;
                std::filesystem::remove(filler, ec);
            }
            return;
        }
        if (on)
        {
            std::signal(SIGXFSZ, SIG_IGN);
            ::getrlimit(RLIMIT_FSIZE, &m_saved);
            rlimit limited = m_saved;
            limited.rlim_cur = 1024;
            ::setrlimit(RLIMIT_FSIZE, &limited);
        }
        else
        {
            ::setrlimit(RLIMIT_FSIZE, &m_saved);
        }
    }

private:
    std::filesystem::path m_dir;
    bool m_mounted = false;
    bool m_filled = false;
    rlimit m_saved{};
};
