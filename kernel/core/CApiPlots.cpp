// C API: plots of controller values and how they are shown.
#include <cstring>
#include <string>

#include "controllers/Controller.h"
#include "core/Arguments.h"
#include "core/CApiServices.h"
#include "core/Context.h"
#include "core/Errors.h"
#include "core/TimeManager.h"
#include "pherin.h"
#include "services/Plots.h"

using Pherin::Context;

namespace {

// The entry points below start here, so an error left by an earlier call is not handed back as the
// result of this one. Null means that no context is current, and callers must test for it before
// going on.
Context* enterCurrent()
{
    Context* ctx = Pherin::getCurrentContext();
    if (ctx != nullptr)
        ctx->errors().clearLastError();
    return ctx;
}

// The number of arguments of a record (its letters other than parentheses).
int argumentCount(const _Pherin_Arguments* args)
{
    int n = 0;
    // A null format counts as no arguments. For "ps(dd)" the result is 4, as the two brackets are
    // passed over.
    for (const char* f = args->format; f != nullptr && *f != '\0'; ++f)
        n += *f != '(' && *f != ')' ? 1 : 0;
    return n;
}

// Argument i converted to a number (0 when it cannot be; the conversion
// does not fail the call).
double numberAt(Context* ctx, _Pherin_Arguments* args, int i)
{
    // Neither format nor data is bounds-checked here, so i has to be below argumentCount(args).
    const char letter = args->format[i];
    // The value stays 0 for a null string or for any other letter, such as 'p'. strtod reads as
    // far as it can: "12abc" gives 12 and "abc" gives 0.
    double v = 0.0;
    if (letter == 'd')
        v = args->data[i]._double;
    else if (letter == 'i')
        v = double(args->data[i]._int);
    else if (letter == 's' && args->data[i]._string != nullptr)
        v = std::strtod(args->data[i]._string, nullptr);
    ctx->errors().clearLastError();
    return v;
}

} // namespace

PHERIN_EXTERN_C PHERIN_API Pherin_Root* pherin_make_plot(void)
{
    Context* ctx = enterCurrent();
    if (ctx == nullptr)
        return nullptr;
    // A C caller cannot handle an exception, so one thrown here becomes the context's last error
    // and a null result. The call is recorded after the constructor, so a plot that could not be
    // made leaves no entry.
    try {
        auto* plot = new Pherin::Plot();
        Pherin::recordCall(ctx, "pherin_make_plot", plot);
        return plot;
    } catch (...) {
        Pherin::reportException(ctx, std::current_exception());
        return nullptr;
    }
}

PHERIN_EXTERN_C PHERIN_API int pherin_plot_value(_Pherin_Arguments* args)
{
    Context* ctx = enterCurrent();
    if (ctx == nullptr)
        return -1;
    return Pherin::guarded(ctx, [&] {
        // The null test has to come first, because the coercion is given args->data and
        // args->format.
        if (args == nullptr || pherin_coerce_values(ctx, args->data, args->format, "psp.", 0, 0, false) < 0)
            return ctx->errors().error(-1, "invalid argument for function pherin_plot_value");
        // dynamic_cast gives null both for a null handle and for an object of another class, so
        // one test covers the two cases.
        auto* plot = dynamic_cast<Pherin::Plot*>(static_cast<Pherin::Root*>(args->data[0]._ptr));
        if (plot == nullptr)
            return ctx->errors().error(-1, "the first argument is not a Plot");
        auto* controller = dynamic_cast<Pherin::Controller*>(static_cast<Pherin::Root*>(args->data[2]._ptr));
        if (controller == nullptr)
            return ctx->errors().error(-1, "the third argument is not a controller");
        unsigned element = 0;
        // The element is optional: a record of three arguments traces element 0.
        if (argumentCount(args) >= 4) {
            const double v = numberAt(ctx, args, 3);
            // Written as !(v >= 0.0) so that NaN is refused too. The range is checked before the
            // conversion to unsigned: with a dimension of 3, 2.7 becomes element 2 and 3.0 is an
            // error.
            if (!(v >= 0.0) || v >= double(controller->getDimension()))
                return ctx->errors().error(Pherin::kErrBadControllerDimension, 0, nullptr);
            element = unsigned(v);
        }
        plot->traceValue(args->data[1]._string, controller, element);
        Pherin::recordCall(ctx, "pherin_plot_value", nullptr, args);
        // The last error was cleared on entry, so what comes back here was raised during this
        // call.
        return ctx->errors().getLastError();
    });
}

// The record holds the plot and a string, then optionally the mode, xmin, xmax, ymin and ymax in
// that order. Each value left out gets a default. The horizontal span is settled first because the
// vertical defaults depend on it.
PHERIN_EXTERN_C PHERIN_API int pherin_plot(_Pherin_Arguments* args)
{
    Context* ctx = enterCurrent();
    if (ctx == nullptr)
        return -1;
    return Pherin::guarded(ctx, [&] {
        if (args == nullptr || pherin_coerce_values(ctx, args->data, args->format, "ps.....", 0, 0, false) < 0)
            return ctx->errors().error(-1, "invalid argument for function pherin_plot");
        auto* plot = dynamic_cast<Pherin::Plot*>(static_cast<Pherin::Root*>(args->data[0]._ptr));
        if (plot == nullptr)
            return ctx->errors().error(-1, "the first argument is not a Plot");
        const int n = argumentCount(args);
        // The mode counts only when its letter is 'i' and its value is not 0. With two arguments
        // the plot runs over time.
        const bool xy = n >= 3 && args->format[2] == 'i' && args->data[2]._int != 0;
        const double rate = ctx->time().getSampleRate();
        double lo = 0.0, hi = 0.0;
        if (xy)
            plot->getMinMax(0, lo, hi, false, 0, 0);
        // Over time the default span goes from 0 to the current time; in xy mode it is the range
        // found for index 0.
        const double xmin = n >= 4 ? numberAt(ctx, args, 3) : xy ? lo : 0.0;
        const double xmax = n >= 5 ? numberAt(ctx, args, 4) : xy ? hi : ctx->time().getTime();
        // The samples of the horizontal span, for the vertical defaults.
        auto sampleAt = [&](double seconds) {
            const double s = seconds * rate;
            // Converting a double outside the range of unsigned is undefined, so negative, NaN and
            // too large values become 0. At a rate of 44100, 0.5 seconds gives sample 22050.
            return s > 0.0 && s < 4294967295.0 ? unsigned(s) : 0u;
        };
        double ylo = 0.0, yhi = 0.0;
        if (xy)
            plot->getMinMax(1, ylo, yhi, false, 0, 0);
        else
            plot->getMinMax(3, ylo, yhi, true, sampleAt(xmin), sampleAt(xmax));
        const double ymin = n >= 6 ? numberAt(ctx, args, 5) : ylo;
        const double ymax = n >= 7 ? numberAt(ctx, args, 6) : yhi;
        plot->view(xmin, xmax, ymin, ymax, args->data[1]._string, xy);
        Pherin::recordCall(ctx, "pherin_plot", nullptr, args);
        return ctx->errors().getLastError();
    });
}

PHERIN_EXTERN_C PHERIN_API int pherin_set_window_ownershiper(int (*owner)(void*))
{
    Context* ctx = enterCurrent();
    if (ctx == nullptr)
        return -1;
    if (owner == nullptr)
        return ctx->errors().error(Pherin::kErrInvalidArguments, "no window maker given");
    ctx->plots().setWindowOwnershiper(owner);
    return 0;
}

// The result is 0 even when no context is current; the choice is then not stored anywhere.
PHERIN_EXTERN_C PHERIN_API int pherin_set_external_plotter(int which)
{
    Context* ctx = enterCurrent();
    if (ctx != nullptr)
        ctx->plots().setExternalPlotter(which);
    return 0;
}
