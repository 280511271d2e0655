#pragma once
// A private data folder for tests: while a TempDataFolder lives, the program
// reads and writes its presets in a new temporary folder (STRELO_DATA_DIR),
// and takes its factory presets from a folder chosen by the test
// (STRELO_FACTORY_DIR). At the end both variables get their previous values
// back and the folder is removed. A parent folder that is missing (a
// temporary folder removed under the test, TMPDIR naming one that is gone)
// is made again; where no folder can be made, ok() is false, error() says
// why, and the same line goes to standard error.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "tests/support/SourceDir.h"

namespace OMVELA::test {

class TempDataFolder {
public:
    enum class Factory {
        Empty,     // an empty factory folder of its own
        Shipped,   // the factory data shipped in the source tree
        Unchanged, // STRELO_FACTORY_DIR is left as it is
    };

    // The folder is made in `base` (the system's temporary folder when empty).
    explicit TempDataFolder(const std::string& prefix = "strelo-test", Factory factory = Factory::Empty,
                            const std::filesystem::path& base = {})
    {
        namespace fs = std::filesystem;
        std::error_code ec;
        fs::path parent = base.empty() ? fs::temp_directory_path(ec) : base;
        if (parent.empty()) // temp_directory_path refuses a TMPDIR that names no folder
            parent = tempFolderNamed();
        fs::create_directories(parent, ec);
        std::string pattern = (parent / (prefix + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            const int cause = errno;
            m_error = "cannot make a test data folder in " + parent.string() + ": " + std::strerror(cause);
            std::fprintf(stderr, "TempDataFolder: %s\n", m_error.c_str());
            return;
        }
        m_root = pattern;
        m_data = m_root / "data";
        fs::create_directories(m_data, ec);
        remember("STRELO_DATA_DIR", m_oldData);
        ::setenv("STRELO_DATA_DIR", m_data.c_str(), 1);
        if (factory == Factory::Unchanged)
            return;
        m_setFactory = true;
        remember("STRELO_FACTORY_DIR", m_oldFactory);
        if (factory == Factory::Shipped) {
            m_factory = sourceDir() / "data";
        } else {
            m_factory = m_root / "factory";
            fs::create_directories(m_factory, ec);
        }
        ::setenv("STRELO_FACTORY_DIR", m_factory.c_str(), 1);
    }
    ~TempDataFolder()
    {
        if (m_root.empty())
            return;
        restore("STRELO_DATA_DIR", m_oldData);
        if (m_setFactory)
            restore("STRELO_FACTORY_DIR", m_oldFactory);
        std::error_code ec;
        std::filesystem::remove_all(m_root, ec);
    }
    TempDataFolder(const TempDataFolder&) = delete;
    TempDataFolder& operator=(const TempDataFolder&) = delete;

    // False when the folder could not be made (nothing was changed then);
    // error() then says why.
    bool ok() const { return !m_root.empty(); }
    const std::string& error() const { return m_error; }
    const std::filesystem::path& root() const { return m_root; }
    const std::filesystem::path& data() const { return m_data; }
    const std::filesystem::path& factory() const { return m_factory; }

private:
    // The folder TMPDIR names (made again when missing), else /tmp.
    static std::filesystem::path tempFolderNamed()
    {
        const char* tmp = std::getenv("TMPDIR");
        return tmp != nullptr && *tmp != '\0' ? std::filesystem::path(tmp) : std::filesystem::path("/tmp");
    }
    static void remember(const char* name, std::optional<std::string>& into)
    {
        if (const char* v = std::getenv(name))
            into = v;
    }
    static void restore(const char* name, const std::optional<std::string>& value)
    {
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }

    std::filesystem::path m_root, m_data, m_factory;
    std::optional<std::string> m_oldData, m_oldFactory;
    std::string m_error;
    bool m_setFactory = false;
};

} // namespace OMVELA::test
