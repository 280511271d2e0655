// Plots: traces of controller values recorded sample by sample, shown by
// the optional plug-in "plot" (pherin_plot_new / pherin_plot_delete) or, with
// the remote plotter on, written as dump files for it.
//
// Dump file "pherin_plot_info_<address of the plot's interface>" in the
// output directory: records of a tag, a size and a payload, all numbers
// little-endian (a tag's four letters are stored last letter first): titl,
// xy?_, n___, lens, data (per trace), indc, labi (per trace), srat, xmin,
// xmax, ymin, ymax.
#ifndef PHERIN_SERVICES_PLOTS_H
#define PHERIN_SERVICES_PLOTS_H

#include <cstdint>
#include <string>
#include <vector>

#include "services/Shells.h"

namespace Pherin {

class Controller;

// What the plug-in is handed (its layout is binding on the plug-in).
struct PlotInterface {
    const char* title = nullptr;
    std::int32_t xy = 0;
    std::uint32_t n = 0;
    std::uint32_t* lens = nullptr;
    float** data = nullptr;
    std::uint32_t* indc = nullptr;
    char** labels = nullptr;
    float srat = 0.0f;
    float xmin = 0.0f, xmax = 0.0f, ymin = 0.0f, ymax = 0.0f;
    char directory[128] = {};
};

class PHERIN_API Plot : public Visual {
public:
    // A visual of the current context, in its visual list (the context's
    // clear deletes it).
    Plot();
    ~Plot() override;

    void traceValue(const char* label, Controller* controller, unsigned element);
    // Room for k more samples a trace (zeros).
    void prepare(unsigned k);
    // Records one value a trace; a trace whose storage is full (a block
    // that no run prepared) drops the sample.
    void tick(std::int64_t step) override;
    // Selector 3: every trace; else that trace alone. With the window flag,
    // positions first..end (held to the storage), else the recorded ones.
    void getMinMax(unsigned selector, double& min, double& max, bool window, unsigned first, unsigned end) const;
    // Keeps a copy of the title.
    void view(double xmin, double xmax, double ymin, double ymax, const char* title, bool xy);

    const PlotInterface& interface() const { return iface_; }
    void** externalView() { return &external_; }
    unsigned traces() const { return iface_.n; }

private:
    void sync();

    void* external_ = nullptr;
    PlotInterface iface_;
    std::string title_;
    std::vector<Controller*> controllers_;
    std::vector<unsigned> elements_;
    std::vector<std::uint32_t> lens_, indc_;
    std::vector<std::vector<float>> samples_;
    std::vector<float*> data_;
    std::vector<std::string> labels_;
    std::vector<char*> labelPointers_;
};

// Writes the dump file of a plot; 0, or -1 when it cannot be written.
PHERIN_API int dumpPlot(const PlotInterface& plot, const char* path);
// Where a plot's dump file goes.
PHERIN_API std::string plotDumpPath(const PlotInterface& plot);

} // namespace Pherin

#endif
