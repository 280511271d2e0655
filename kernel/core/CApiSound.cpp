// C API: sound files and sound output: saving the output as AIFF or raw
// floats, the folder of sound files, playback and real-time runs through
// the audio plug-in, and its devices.
#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/CApiServices.h"
#include "core/Context.h"
#include "core/Errors.h"
#include "core/OutputManager.h"
#include "core/SynthesisManager.h"
#include "pherin.h"
#include "controllers/MidiControllers.h"
#include "services/Audio.h"
#include "services/Catalog.h"

using Pherin::Context;

namespace {

// Each C API call below starts here, so the last error it leaves behind belongs to that call and
// not to an earlier one. A null context passes through unchanged, and callers have to test for it.
Context* enter(Context* ctx)
{
    if (ctx != nullptr)
        ctx->errors().clearLastError();
    return ctx;
}

Context* enterCurrent() { return enter(Pherin::getCurrentContext()); }

// The path a record starts with, or null.
const char* firstPath(const _Pherin_Arguments* args)
{
    // Only the first format character is checked, since only data[0] is read. An empty format
    // fails too, because its first character is the terminator and not 's'.
    if (args == nullptr || args->format == nullptr || args->format[0] != 's')
        return nullptr;
    return args->data[0]._string;
}

// Makes ctx current for the call's life (the sound services act on the
// current context).
class CurrentFor {
public:
    // set_ reads saved_, so saved_ must stay declared before it. A null ctx, or one that is
    // already current, leaves set_ false and both constructor and destructor do nothing.
    explicit CurrentFor(Context* ctx) : saved_(Pherin::getCurrentContext()), set_(ctx != nullptr && ctx != saved_)
    {
        if (set_)
            Pherin::setCurrentContext(ctx);
    }
    ~CurrentFor()
    {
        // Runs during unwinding as well, so an exception caught by guarded() still leaves the
        // caller's context current.
        if (set_)
            Pherin::setCurrentContext(saved_);
    }
    CurrentFor(const CurrentFor&) = delete;
    CurrentFor& operator=(const CurrentFor&) = delete;

private:
    Context* saved_;
    bool set_;
};

} // namespace

PHERIN_EXTERN_C PHERIN_API int pherin_save_aiff(Pherin_Context* ctx, _Pherin_Arguments* args)
{
    Context* c = enter(ctx != nullptr ? ctx : Pherin::getCurrentContext());
    const char* path = firstPath(args);
    if (c == nullptr || path == nullptr)
        return -1;
    return Pherin::guarded(c, [&] {
        // Recorded before the catalogue is asked, so a disabled call still appears in the
        // recording although it answers 0 and writes nothing.
        Pherin::recordCall(c, "pherin_save_aiff", nullptr, c, args);
        if (!Pherin::Catalog::enabled("pherin_save_aiff"))
            return 0;
        // save() is given a path but no context, so c has to be made current when the caller
        // passed another one explicitly.
        CurrentFor current(c);
        return Pherin::AudioMgr.save(path);
    });
}

PHERIN_EXTERN_C PHERIN_API int pherin_save_float(Pherin_Context* ctx, _Pherin_Arguments* args)
{
    Context* c = enter(ctx != nullptr ? ctx : Pherin::getCurrentContext());
    const char* path = firstPath(args);
    if (c == nullptr || path == nullptr)
        return -1;
    return Pherin::guarded(c, [&] {
        Pherin::recordCall(c, "pherin_save_float", nullptr, c, args);
        // Goes straight to c's own output manager, so no switch of the current context is needed.
        // Any non-zero answer becomes -1.
        return c->outputs().save(path) != 0 ? -1 : 0;
    });
}

PHERIN_EXTERN_C PHERIN_API int pherin_set_sound_directory(const char* dir)
{
    Context* ctx = enterCurrent();
    if (dir == nullptr) {
        // Without a context there is no error manager to report to, so the negated code is
        // answered directly, as error() would do for a positive code.
        if (ctx == nullptr)
            return -Pherin::kErrInvalidArguments;
        return ctx->errors().error(Pherin::kErrInvalidArguments, "no directory given");
    }
    const int r = Pherin::AudioMgr.setDirectory(dir);
    // The last error was cleared on entry, so with a context this is 0 unless something was
    // reported since. The manager's own answer r counts only when there is no context.
    return ctx != nullptr ? ctx->errors().getLastError() : r;
}

PHERIN_EXTERN_C PHERIN_API int pherin_play(void)
{
    Context* ctx = enterCurrent();
    return Pherin::guarded(ctx, [&] {
        Pherin::recordCall(ctx, "pherin_play", nullptr);
        if (!Pherin::Catalog::enabled("pherin_play"))
            return 0;
        return Pherin::AudioMgr.play(false);
    });
}

PHERIN_EXTERN_C PHERIN_API int pherin_run_real_time(_Pherin_Arguments* args)
{
    Context* ctx = enterCurrent();
    if (ctx == nullptr)
        return -1;
    return Pherin::guarded(ctx, [&] {
        // Stays -1.0 when there are no arguments or the format is empty, and reaches runRealTime()
        // in that form.
        double seconds = -1.0;
        if (args != nullptr && args->format != nullptr && args->format[0] != '\0') {
            const _Pherin_Value& v = args->data[0];
            char* end = nullptr;
            switch (args->format[0]) {
            case 'd':
                seconds = v._double;
                break;
            case 'i':
                seconds = double(v._int);
                break;
            case 's':
                // strtod leaves end at the start when it finds no number, so "abc" is refused,
                // while "2.5s" gives 2.5 because trailing text is ignored. A null string is
                // refused by the same test.
                seconds = v._string != nullptr ? std::strtod(v._string, &end) : 0.0;
                if (v._string == nullptr || end == v._string)
                    return ctx->errors().error(Pherin::kErrInvalidArgumentType, "could not coerce to real");
                break;
            default:
                return ctx->errors().error(Pherin::kErrInvalidArgumentType, "could not coerce to real");
            }
            // Catches a NaN passed as a double as well as one parsed from the text "nan".
            if (std::isnan(seconds))
                return ctx->errors().error(Pherin::kErrInvalidArgumentType, "could not coerce to real");
        }
        // Placed after the conversion, so a call refused for its argument is not recorded.
        Pherin::recordCall(ctx, "pherin_run_real_time", nullptr, args);
        if (!Pherin::Catalog::enabled("pherin_run_real_time"))
            return 0;
        // Holds the caller's rounding mode and floating-point flags, which are put back once the
        // run returns, whatever the run set in between.
        std::fenv_t saved;
        std::fegetenv(&saved);
        const int r = ctx->synthesis().runRealTime(seconds);
        std::fesetenv(&saved);
        return r;
    });
}

PHERIN_EXTERN_C PHERIN_API int pherin_get_num_devices(void)
{
    enterCurrent();
    return Pherin::AudioMgr.getNumDevices();
}

PHERIN_EXTERN_C PHERIN_API int pherin_get_device_name(int i, char* buffer, int length)
{
    enterCurrent();
    // The sign is tested before the cast, as -1 would otherwise turn into a huge unsigned index.
    const char* name = i >= 0 ? Pherin::AudioMgr.getDeviceName(unsigned(i)) : nullptr;
    if (name == nullptr)
        return -1;
    // With a null buffer or a length below 1 nothing is copied, but the answer is still 0, so a
    // caller can use this to ask whether the device exists.
    if (buffer != nullptr && length > 0) {
        // Leaves room for the terminator: an 11-character name in a buffer of 8 gives n = 7, and
        // buffer[7] ends the string. The test above keeps the subtraction from wrapping.
        const std::size_t n = std::min(std::strlen(name), std::size_t(length) - 1);
        std::memcpy(buffer, name, n);
        buffer[n] = '\0';
    }
    return 0;
}

PHERIN_EXTERN_C PHERIN_API int pherin_get_device_max_inputs(int i)
{
    enterCurrent();
    return Pherin::AudioMgr.getDeviceMaxInputs(i);
}

PHERIN_EXTERN_C PHERIN_API int pherin_get_device_max_outputs(int i)
{
    enterCurrent();
    return Pherin::AudioMgr.getDeviceMaxOutputs(i);
}

PHERIN_EXTERN_C PHERIN_API int pherin_set_input_device(int i)
{
    Context* ctx = enterCurrent();
    // A negative index leaves the chosen device as it was, yet the call is still recorded and
    // answers 0.
    if (i >= 0)
        Pherin::AudioMgr.setInputDevice(unsigned(i));
    Pherin::recordCall(ctx, "pherin_set_input_device", nullptr, i);
    return 0;
}

PHERIN_EXTERN_C PHERIN_API int pherin_set_output_device(int i)
{
    Context* ctx = enterCurrent();
    if (i >= 0)
        Pherin::AudioMgr.setOutputDevice(unsigned(i));
    Pherin::recordCall(ctx, "pherin_set_output_device", nullptr, i);
    return 0;
}

PHERIN_EXTERN_C PHERIN_API int pherin_set_midi_directory(const char* dir)
{
    Context* ctx = enterCurrent();
    if (dir == nullptr) {
        if (ctx == nullptr)
            return -Pherin::kErrInvalidArguments;
        return ctx->errors().error(Pherin::kErrInvalidArguments, "no directory given");
    }
    const int r = Pherin::MIDIFileMgr.setDirectory(dir);
    return ctx != nullptr ? ctx->errors().getLastError() : r;
}
