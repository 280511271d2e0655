// The plot plug-in: each shown plot becomes a PNG picture (800 × 600),
// drawn by gnuplot from a data file and a script written beside it, in the
// engine's output directory (else the temporary folder) under the names
// pherin_plot_<plot>.dat, .gp and .png; each view of a plot rewrites them.
// Without gnuplot, or when it fails, pherin_plot_new answers -1.
//
// The window handle is the picture's path (a text from malloc); the window
// owner, when given, is called with it once the picture is made.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

#define PLOT_API extern "C" __attribute__((visibility("default")))

namespace {

// The engine's record of a plot (its layout is the engine's).
struct PlotInterface {
    const char* title;
    std::int32_t xy;
    std::uint32_t n;
    std::uint32_t* lens;
    float** data;
    std::uint32_t* indc;
    char** labels;
    float srat;
    float xmin, xmax, ymin, ymax;
    char directory[128];
};

constexpr int kWidth = 800;
constexpr int kHeight = 600;

// A text as a gnuplot single-quoted string.
std::string quoted(const char* s)
{
    std::string q = "'";
    for (const char* p = s != nullptr ? s : ""; *p != '\0'; ++p) {
        if (*p == '\'')
            q += "''";
        else if (*p == '\n' || *p == '\r')
            q += ' ';
        else
            q += *p;
    }
    return q + "'";
}

std::string folderOf(const PlotInterface& p)
{
    std::string dir(p.directory, strnlen(p.directory, sizeof p.directory));
    if (dir.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        dir = tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
    }
    return dir;
}

bool writeData(const PlotInterface& p, const std::string& path)
{
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr)
        return false;
    const double rate = p.srat > 0 ? double(p.srat) : 1.0;
    if (p.xy != 0 && p.n >= 2) {
        const std::uint32_t n = std::min(p.indc[0], p.indc[1]);
        for (std::uint32_t k = 0; k < n; ++k)
            std::fprintf(f, "%.9g %.9g\n", double(p.data[0][k]), double(p.data[1][k]));
    } else {
        for (std::uint32_t i = 0; i < p.n; ++i) {
            for (std::uint32_t k = 0; k < p.indc[i]; ++k)
                std::fprintf(f, "%.9g %.9g\n", double(k) / rate, double(p.data[i][k]));
            // An empty trace still has its block.
            if (p.indc[i] == 0)
                std::fprintf(f, "0 NaN\n");
            std::fprintf(f, "\n\n");
        }
    }
    return std::fclose(f) == 0;
}

bool writeScript(const PlotInterface& p, const std::string& path, const std::string& data, const std::string& png)
{
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr)
        return false;
    std::fprintf(f, "set terminal png size %d,%d\n", kWidth, kHeight);
    std::fprintf(f, "set output %s\n", quoted(png.c_str()).c_str());
    std::fprintf(f, "set title %s noenhanced\n", quoted(p.title).c_str());
    std::fprintf(f, "set xrange [%.9g:%.9g]\n", double(p.xmin), p.xmax > p.xmin ? double(p.xmax) : double(p.xmin) + 1);
    std::fprintf(f, "set yrange [%.9g:%.9g]\n", double(p.ymin), p.ymax > p.ymin ? double(p.ymax) : double(p.ymin) + 1);
    const bool xy = p.xy != 0 && p.n >= 2;
    if (p.n == 0 || (p.xy != 0 && p.n < 2)) {
        std::fprintf(f, "plot NaN notitle\n");
    } else if (xy) {
        std::fprintf(f, "plot %s using 1:2 with lines title %s noenhanced\n", quoted(data.c_str()).c_str(),
                     quoted(p.labels[1]).c_str());
    } else {
        std::fprintf(f, "plot");
        for (std::uint32_t i = 0; i < p.n; ++i)
            std::fprintf(f, "%s %s index %u using 1:2 with lines title %s noenhanced", i == 0 ? "" : ",",
                         quoted(data.c_str()).c_str(), i, quoted(p.labels[i]).c_str());
        std::fprintf(f, "\n");
    }
    return std::fclose(f) == 0;
}

// Runs gnuplot on the script, its output to /dev/null; true when it exits 0.
bool runGnuplot(const std::string& script)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    char program[] = "gnuplot";
    std::string arg = script;
    char* argv[] = {program, arg.data(), nullptr};
    pid_t pid = 0;
    const int r = posix_spawnp(&pid, program, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (r != 0)
        return false;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

PLOT_API void pherin_plot_delete(void** handle)
{
    if (handle != nullptr && *handle != nullptr) {
        std::free(*handle);
        *handle = nullptr;
    }
}

PLOT_API int pherin_plot_new(void** handle, const PlotInterface* plot, int (*owner)(void*))
{
    if (handle == nullptr || plot == nullptr)
        return -1;
    char name[64];
    std::snprintf(name, sizeof name, "/pherin_plot_%p", static_cast<const void*>(plot));
    const std::string base = folderOf(*plot) + name;
    const std::string data = base + ".dat", script = base + ".gp", png = base + ".png";
    ::unlink(png.c_str());
    if (!writeData(*plot, data) || !writeScript(*plot, script, data, png) || !runGnuplot(script))
        return -1;
    struct stat st{};
    if (::stat(png.c_str(), &st) != 0 || st.st_size == 0)
        return -1;
    pherin_plot_delete(handle);
    *handle = ::strdup(png.c_str());
    if (*handle == nullptr)
        return -1;
    if (owner != nullptr)
        owner(*handle);
    return 0;
}
