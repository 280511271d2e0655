/*
 * Records controller values sample by sample and shows them as curves, in a plug-in's window or
 * through a separate plotter process. A Plot holds one entry per curve in several parallel
 * vectors, and sync points the plain structure iface_ at their storage. traceValue adds a curve,
 * prepare makes room, tick fills it, and view passes iface_ to the context's PlotManager. The
 * manager then calls the plug-in or writes the structure to a file with dumpPlot.
 */
#include "services/Plots.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "controllers/Controller.h"
#include "core/CApiServices.h"
#include "core/Context.h"
#include "core/Errors.h"
#include "core/PherinManager.h"
#include "core/TimeManager.h"
#include "objects/Vector.h"
#include "services/Plugins.h"
#include "services/Processes.h"

namespace Pherin {

// Joining the registry's visuals is what lets PlotManager::prepare find this plot.
Plot::Plot() : Visual(getCurrentContext())
{
    const std::string dir = outputDirectory();
    std::strncpy(iface_.directory, dir.c_str(), sizeof iface_.directory - 1);
    if (context_ != nullptr)
        context_->registry().visuals().push_back(this);
    sync();
}

// The window is released while the vectors behind iface_ still exist.
Plot::~Plot()
{
    if (context_ != nullptr)
        context_->plots().freeExternal(&external_, &iface_);
}

// iface_ holds bare pointers into the vectors, and growing a vector may move its storage, so this
// must run after each change of size. tick needs no call, as it writes in place. A curve without
// samples gets a null data pointer.
void Plot::sync()
{
    iface_.n = std::uint32_t(controllers_.size());
    data_.resize(samples_.size());
    for (std::size_t i = 0; i < samples_.size(); ++i)
        data_[i] = samples_[i].empty() ? nullptr : samples_[i].data();
    labelPointers_.resize(labels_.size());
    for (std::size_t i = 0; i < labels_.size(); ++i)
        labelPointers_[i] = labels_[i].data();
    iface_.lens = lens_.data();
    iface_.indc = indc_.data();
    iface_.data = data_.data();
    iface_.labels = labelPointers_.data();
}

// Every vector gains one entry, so one index names the same curve in all of them. The curve starts
// with length 0 and records nothing until prepare gives it room. tick uses the controller without
// a null check, so it must be valid while the plot records.
void Plot::traceValue(const char* label, Controller* controller, unsigned element)
{
    controllers_.push_back(controller);
    elements_.push_back(element);
    lens_.push_back(0);
    indc_.push_back(0);
    samples_.emplace_back();
    labels_.emplace_back(label != nullptr ? label : "");
    sync();
    external_ = nullptr; // the window shown so far is forgotten
}

// Adds k samples to the room of each curve and keeps what was recorded: a full curve of 100
// samples prepared with 50 has length 150 and goes on at index 100. The new room reads as 0 until
// tick reaches it.
void Plot::prepare(unsigned k)
{
    for (std::size_t i = 0; i < samples_.size(); ++i) {
        lens_[i] += k;
        samples_[i].resize(lens_[i], 0.0f);
    }
    sync();
}

void Plot::tick(std::int64_t)
{
    for (std::size_t i = 0; i < controllers_.size(); ++i) {
        // A full curve is skipped, so ticks beyond the prepared length are lost rather than
        // written past the end.
        if (indc_[i] >= lens_[i])
            continue;
        const Vector* v = controllers_[i]->getValue();
        // An element beyond the vector's size is recorded as 0, which keeps the curve in step with
        // the others.
        samples_[i][indc_[i]] = elements_[i] < v->size() ? float(v->element(int(elements_[i]))) : 0.0f;
        ++indc_[i];
    }
}

// Selector 3 takes all curves, another value the curve of that index. A window runs from first to
// end, cut at the prepared length: 10 to 200 on a curve of 150 reads samples 10 to 149, including
// any not yet recorded. Without a window the range stops at the last recorded sample. min and max
// stay untouched when no sample falls in the range.
void Plot::getMinMax(unsigned selector, double& min, double& max, bool window, unsigned first, unsigned end) const
{
    bool any = false;
    for (std::size_t i = 0; i < samples_.size(); ++i) {
        if (selector != 3 && selector != i)
            continue;
        const std::size_t stop = window ? std::min<std::size_t>(end, lens_[i]) : indc_[i];
        for (std::size_t k = first; k < stop; ++k) {
            const double v = samples_[i][k];
            if (!any) {
                min = max = v;
                any = true;
            } else {
                min = std::min(min, v);
                max = std::max(max, v);
            }
        }
    }
}

void Plot::view(double xmin, double xmax, double ymin, double ymax, const char* title, bool xy)
{
    if (context_ == nullptr)
        return;
    iface_.srat = float(context_->time().getSampleRate());
    iface_.xmin = float(xmin);
    iface_.xmax = float(xmax);
    iface_.ymin = float(ymin);
    iface_.ymax = float(ymax);
    // Kept in a member because iface_.title points into it after this call has returned.
    title_ = title != nullptr ? title : "";
    iface_.title = title_.c_str();
    iface_.xy = xy ? 1 : 0;
    sync();
    context_->plots().view(&external_, &iface_);
}

namespace {

// Writes binary records. The first short write clears ok and the later calls then do nothing, so
// the caller need only check once at the end.
struct Writer {
    std::FILE* f;
    bool ok = true;
    void raw(const void* p, std::size_t n)
    {
        if (ok && n > 0 && std::fwrite(p, 1, n, f) != n)
            ok = false;
    }
    // The low byte goes first whatever the host's byte order; f32 sends a float's bits the same
    // way.
    void u32(std::uint32_t v)
    {
        const unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                                    static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
        raw(b, 4);
    }
    void f32(float v)
    {
        std::uint32_t u;
        std::memcpy(&u, &v, 4);
        u32(u);
    }
    // The name is packed with its first letter in the highest byte, so it lands in the file
    // reversed: 'titl' is stored as 'ltit'. The size counts only the bytes that follow it.
    void tag(const char (&name)[5], std::uint32_t size)
    {
        u32((std::uint32_t(std::uint8_t(name[0])) << 24) | (std::uint32_t(std::uint8_t(name[1])) << 16) |
            (std::uint32_t(std::uint8_t(name[2])) << 8) | std::uint32_t(std::uint8_t(name[3])));
        u32(size);
    }
    // The size includes the terminator: 'abc' gives 4. A null text is written as an empty one,
    // with size 1.
    void text(const char (&name)[5], const char* s)
    {
        const std::size_t n = std::strlen(s != nullptr ? s : "");
        tag(name, std::uint32_t(n + 1));
        raw(s != nullptr ? s : "", n);
        raw("", 1);
    }
};

} // namespace

int dumpPlot(const PlotInterface& p, const char* path)
{
    std::FILE* f = std::fopen(path, "wb");
    if (f == nullptr)
        return -1;
    Writer w{f};
    w.text("titl", p.title);
    w.tag("xy?_", 4);
    w.u32(std::uint32_t(p.xy));
    w.tag("n___", 4);
    w.u32(p.n);
    // The lengths precede the samples, so a reader knows them in advance. Two curves of 3 samples
    // give 8 bytes here and 12 in each data record.
    w.tag("lens", 4 * p.n);
    for (std::uint32_t i = 0; i < p.n; ++i)
        w.u32(p.lens[i]);
    for (std::uint32_t i = 0; i < p.n; ++i) {
        w.tag("data", 4 * p.lens[i]);
        for (std::uint32_t k = 0; k < p.lens[i]; ++k)
            w.f32(p.data[i][k]);
    }
    w.tag("indc", 4 * p.n);
    for (std::uint32_t i = 0; i < p.n; ++i)
        w.u32(p.indc[i]);
    for (std::uint32_t i = 0; i < p.n; ++i)
        w.text("labi", p.labels[i]);
    const std::pair<const char*, float> floats[] = {
        {"srat", p.srat}, {"xmin", p.xmin}, {"xmax", p.xmax}, {"ymin", p.ymin}, {"ymax", p.ymax}};
    for (const auto& [name, value] : floats) {
        // tag takes an array of exactly five characters, while the table holds pointers, hence the
        // copy with its terminator.
        char tag[5];
        std::memcpy(tag, name, 5);
        w.tag(reinterpret_cast<const char(&)[5]>(tag), 4);
        w.f32(value);
    }
    // Buffered bytes may reach the file only now, so a failing close counts as a failed dump.
    const bool closed = std::fclose(f) == 0;
    return w.ok && closed ? 0 : -1;
}

// The structure's address makes the name, so a plot writes over its own file at each view and
// plots alive together do not share one.
std::string plotDumpPath(const PlotInterface& plot)
{
    char name[64];
    std::snprintf(name, sizeof name, "pherin_plot_info_%p", static_cast<const void*>(&plot));
    std::string path = outputDirectory();
    if (path.empty())
        path.push_back('.');
    path.push_back('/');
    path.append(name);
    return path;
}

// The count is capped before it is narrowed; otherwise 4294967301 would turn into 5.
void PlotManager::prepare(unsigned long samples)
{
    if (context_ == nullptr)
        return;
    for (Root* v : context_->registry().visuals())
        if (auto* plot = dynamic_cast<Plot*>(v))
            plot->prepare(unsigned(std::min<unsigned long>(samples, 0xFFFFFFFFul)));
}

void PlotManager::load_functions()
{
    create_ = reinterpret_cast<int (*)(void**, PlotInterface*, int (*)(void*))>(
        DynamicLoadMgr.find("plot", "pherin_plot_new"));
    delete_ = reinterpret_cast<void (*)(void**)>(DynamicLoadMgr.find("plot", "pherin_plot_delete"));
    if ((create_ == nullptr || delete_ == nullptr) && context_ != nullptr)
        context_->errors().error(-1, "could not load plugin for plot\n");
}

void PlotManager::view(void** handle, PlotInterface* plot)
{
    load_functions();
    // The launch is tried once per manager. When it fails, plotter_ stays 0 and this view and
    // later ones use the plug-in.
    if (remote_ && !plotterTried_) {
        plotterTried_ = true;
        const long pid = long(ProcessMgr.launchPlotter());
        plotter_ = pid > 0 ? pid : 0;
        if (plotter_ > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    }
    if (plotter_ > 0) {
        const std::string path = plotDumpPath(*plot);
        if (dumpPlot(*plot, path.c_str()) != 0 && context_ != nullptr)
            context_->errors().error(-1, "could not write the plot file %s\n", path.c_str());
        return;
    }
    if (create_ == nullptr || delete_ == nullptr)
        return;
    // The previous window goes before the new one is made. After traceValue the handle is null
    // here, so the plug-in's delete function must accept that.
    delete_(handle);
    const int r = create_(handle, plot, windowOwner_);
    if (r != 0 && context_ != nullptr)
        context_->errors().error(r, "error in external plot\n");
}

void PlotManager::freeExternal(void** handle, PlotInterface*)
{
    // With a plotter running, view returns before a window is created, so there is none to delete.
    if (plotter_ > 0)
        return;
    // Quietly: a plot released at a clear has nothing to report.
    delete_ = reinterpret_cast<void (*)(void**)>(DynamicLoadMgr.find("plot", "pherin_plot_delete"));
    if (delete_ != nullptr)
        delete_(handle);
}

} // namespace Pherin
