// Shared pieces of the runtime-service tests: a temporary folder, an
// environment variable set for one test, and a console writer that records
// each call it receives.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "pherin.h"
#include "services/Console.h"

namespace servicetest {

namespace fs = std::filesystem;

// A new folder, removed with everything in it at the end.
class TempFolder {
public:
    explicit TempFolder(const char* prefix = "strelo-services")
    {
        std::error_code ec;
        std::string pattern = (fs::temp_directory_path(ec) / (std::string(prefix) + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) != nullptr)
            path_ = pattern;
    }
    ~TempFolder()
    {
        std::error_code ec;
        if (!path_.empty()) {
            // Back to where a test may have left it writable, then away.
            fs::permissions(path_, fs::perms::owner_all, ec);
            fs::remove_all(path_, ec);
        }
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const fs::path& path() const { return path_; }
    std::string str() const { return path_.string(); }
    fs::path operator/(const std::string& name) const { return path_ / name; }

private:
    fs::path path_;
};

// Sets (or, with nullopt, unsets) a variable for the scope's life.
class EnvVar {
public:
    EnvVar(const char* name, std::optional<std::string> value) : name_(name)
    {
        if (const char* old = std::getenv(name))
            old_ = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~EnvVar()
    {
        if (old_)
            ::setenv(name_.c_str(), old_->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }
    EnvVar(const EnvVar&) = delete;
    EnvVar& operator=(const EnvVar&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// Every call a console stream makes to its writer, one entry each.
struct WriterCalls {
    static inline std::vector<std::string> out;
    static inline std::vector<std::string> err;

    WriterCalls()
    {
        out.clear();
        err.clear();
        Pherin::ConsoleMgr.setStdOutRedirector([](const char* t) { out.emplace_back(t); });
        Pherin::ConsoleMgr.setStdErrRedirector([](const char* t) { err.emplace_back(t); });
    }
    ~WriterCalls()
    {
        Pherin::ConsoleMgr.flushStdOut();
        Pherin::ConsoleMgr.flushStdErr();
        Pherin::ConsoleMgr.setStdOutRedirector(nullptr);
        Pherin::ConsoleMgr.setStdErrRedirector(nullptr);
        Pherin::ConsoleMgr.setAlternativeCR(false);
    }
    WriterCalls(const WriterCalls&) = delete;
    WriterCalls& operator=(const WriterCalls&) = delete;

    static std::string allErr()
    {
        Pherin::ConsoleMgr.flushStdErr();
        std::string all;
        for (const std::string& s : err)
            all += s;
        return all;
    }
    static std::string allOut()
    {
        Pherin::ConsoleMgr.flushStdOut();
        std::string all;
        for (const std::string& s : out)
            all += s;
        return all;
    }
};

inline std::string readFile(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void writeFile(const fs::path& p, const std::string& text)
{
    std::ofstream out(p, std::ios::binary);
    out << text;
}

} // namespace servicetest
