// C API: contexts, settings, block synthesis, parameter messages, inputs and
// outputs, errors and the console.
#include <algorithm>
#include <cfenv>
#include <new>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "core/Arguments.h"
#include "core/CApiServices.h"
#include "services/Catalog.h"
#include "core/Context.h"
#include "core/Errors.h"
#include "core/InputManager.h"
#include "core/MessageManager.h"
#include "core/OutputManager.h"
#include "core/PherinManager.h"
#include "core/SynthesisManager.h"
#include "core/TimeManager.h"
#include "objects/Vector.h"
#include "services/Processes.h"
#include "services/Audio.h"
#include "services/Shells.h"

using Pherin::Context;

namespace {

// Most calls start by clearing the last error of the context they act on.
Context* enter(Context* ctx)
{
    // A null context passes straight through, so callers can clear the error and test for null in
    // one expression: if (enter(ctx) == nullptr). Functions that must report or respect an earlier
    // error test ctx themselves instead of calling this.
    if (ctx != nullptr)
        ctx->errors().clearLastError();
    return ctx;
}

Context* current() { return Pherin::getCurrentContext(); }

// Null-context answer of calls that return a code.
constexpr int kNoContext = -1;

// Longest block one pherin_max_synthesis call computes (over six minutes at
// 44.1 kHz).
constexpr unsigned kMaxBlockFrames = 1u << 24;

// File a session recording is saved in when its context is destroyed.
constexpr const char* kSessionFile = "rec.phrn";

// Declared ahead because pherin_max_synthesis calls it from inside a lambda before its definition
// further down.
int synthesizeBlock(Context* ctx, unsigned frames, int inputs, int outputs, float** in, float** out);

} // namespace

// ---------------------------------------------------------------- contexts

PHERIN_EXTERN_C PHERIN_API Pherin_Context* pherin_make_context(void)
{
    // No C++ exception may cross into a C caller, so a failed construction or allocation comes
    // back as a null pointer.
    try {
        return Pherin::makeContext();
    } catch (...) {
        return nullptr;
    }
}

// The order matters: the session is saved, the clear is recorded and sent, and only then is the
// context destroyed, since each earlier step goes through ctx. A null context is accepted and does
// nothing.
PHERIN_EXTERN_C PHERIN_API void pherin_destroy_context(Pherin_Context* ctx)
{
    if (ctx == nullptr)
        return;
    // Clearing the error first lets the end-of-session message start without one left by an
    // earlier call. A failed save is only printed to stderr, and the destruction goes on
    // regardless.
    if (ctx->script().recordingEnabled()) {
        ctx->errors().clearLastError();
        Pherin::sendMessage(ctx, "_internal_end_session", 0, nullptr);
        // The session goes to the folder the host named, else the working directory.
        const std::string directory = ctx->script().saveDirectory();
        // With the directory "/tmp/out" the path becomes "/tmp/out/rec.phrn"; with an empty one it
        // is just "rec.phrn", relative to the working directory.
        const std::string path = directory.empty() ? std::string(kSessionFile) : directory + "/" + kSessionFile;
        if (ctx->script().save(path) != 0)
            std::fprintf(stderr, "Pherin: could not write the session recording to %s\n", path.c_str());
    }
    Pherin::recordCall(ctx, "pherin_clear", nullptr);
    Pherin::sendMessage(ctx, "_internal_clear", 0, nullptr);
    Pherin::destroyContext(ctx);
    // ProcessMgr does not belong to the context, so it can still be used after ctx is gone. From
    // here on ctx is a dangling pointer and must not be touched.
    Pherin::ProcessMgr.clear();
}

PHERIN_EXTERN_C PHERIN_API int pherin_set_script_directory(Pherin_Context* ctx, const char* directory)
{
    if (ctx == nullptr)
        return kNoContext;
    // Null is stored as an empty string, which pherin_destroy_context takes to mean the working
    // directory. The path is not checked here, so an unusable one shows up only when the recording
    // is written.
    ctx->script().setSaveDirectory(directory != nullptr ? directory : "");
    return 0;
}

PHERIN_EXTERN_C PHERIN_API Pherin_Context* pherin_get_current_context(void)
{
    return current();
}

PHERIN_EXTERN_C PHERIN_API int pherin_set_current_context(Pherin_Context* ctx)
{
    Pherin::setCurrentContext(ctx);
    return 0;
}

PHERIN_EXTERN_C PHERIN_API int pherin_initialize(const char* directory)
{
    // Setting up the directory needs a context to work with. The current one is used if there is
    // one; otherwise a temporary one is made for this call alone.
    if (Context* ctx = current())
        return Pherin::guarded(ctx, [&] { return Pherin::setUpOutputDirectory(ctx, directory); });
    Context* temporary = pherin_make_context();
    if (temporary == nullptr)
        return -1;
    const int result = Pherin::guarded(temporary, [&] { return Pherin::setUpOutputDirectory(temporary, directory); });
    Pherin::destroyContext(temporary);
    // This branch is reached only when no context was current, so setting null puts back the state
    // the caller had and leaves no pointer to the destroyed temporary context.
    Pherin::setCurrentContext(nullptr);
    return result;
}

PHERIN_EXTERN_C PHERIN_API int pherin_terminate(void)
{
    // An empty output_directory means there is no directory to clean, so the cleaning is skipped
    // and the call still succeeds.
    if (output_directory[0] != '\0')
        Pherin::cleanEngineFiles(output_directory);
    return 0;
}

namespace {

// Common body of pherin_clear and pherin_new, which differ only in how they find the context and
// in the name passed as function, the one written to the recording. The caller must have ruled out
// a null ctx, because the lambda dereferences it.
int clearContext(Context* ctx, const char* function)
{
    enter(ctx);
    return Pherin::guarded(ctx, [&] {
        Pherin::recordCall(ctx, function, nullptr);
        ctx->registry().clear();
        Pherin::ProcessMgr.clear();
        // During a real-time run the playback is left alone here, the same rule pherin_stop
        // follows.
        if (!Pherin::AudioMgr.inRealTime())
            Pherin::AudioMgr.stop(); // playback reads the output about to be cleared
        // The audio settings are shared by all contexts, so clearing one context turns automatic
        // normalisation back on for the others too.
        Pherin::audioSettings().autoNormalise.store(true);
        Pherin::sendMessage(ctx, "_internal_clear", 0, nullptr);
        return 0;
    });
}

} // namespace

PHERIN_EXTERN_C PHERIN_API int pherin_clear(Pherin_Context* ctx)
{
    // Tested directly rather than through enter(), since clearContext clears the last error
    // itself.
    if (ctx == nullptr)
        return kNoContext;
    return clearContext(ctx, "pherin_clear");
}

PHERIN_EXTERN_C PHERIN_API int pherin_new(void)
{
    Context* ctx = current();
    if (ctx == nullptr)
        return kNoContext;
    return clearContext(ctx, "pherin_new");
}

// ---------------------------------------------------------------- settings

PHERIN_EXTERN_C PHERIN_API int pherin_set_precision(Pherin_Context* ctx, const char* precision)
{
    if (enter(ctx) == nullptr)
        return kNoContext;
    return Pherin::guarded(ctx, [&] {
        // Recorded before any check, so a null, unknown or disabled request is recorded as well.
        Pherin::recordCall(ctx, "pherin_set_precision", nullptr, ctx, precision);
        // When the catalog has this function disabled, the call reports success and leaves the
        // precision as it was.
        if (!Pherin::Catalog::enabled("pherin_set_precision"))
            return 0;
        if (precision == nullptr)
            return ctx->errors().error(-1, "invalid null precision string");
        // The comparison ignores case, so "Float" and "DOUBLE" are accepted. Any other text, such
        // as "single", is an error and the old precision stays.
        if (strcasecmp(precision, "float") == 0)
            ctx->setVectorPrecision(Pherin::Vector::FloatPrecision);
        else if (strcasecmp(precision, "double") == 0)
            ctx->setVectorPrecision(Pherin::Vector::DoublePrecision);
        else
            return ctx->errors().error(-1, "unknown precision string '%s'", precision);
        // enter() cleared the error at the start, so a non-zero value here comes from this call,
        // for instance from the change of precision.
        return ctx->errors().getLastError();
    });
}

PHERIN_EXTERN_C PHERIN_API int pherin_set_bit_depth(int bits)
{
    Context* ctx = enter(current());
    // The depth is a global setting, so it can be changed with no context current. Only these four
    // values are stored and recorded; 12, for example, is refused and the previous depth stays.
    if (bits == 8 || bits == 16 || bits == 24 || bits == 32) {
        Pherin::audioSettings().bitDepth.store(bits);
        Pherin::recordCall(ctx, "pherin_set_bit_depth", nullptr, bits);
        return 0;
    }
    // Without a context there is no error record to write to, so the negated code is returned
    // directly.
    if (ctx == nullptr)
        return -Pherin::kErrBitDepth;
    return ctx->errors().error(Pherin::kErrBitDepth, "received %i", bits);
}

PHERIN_EXTERN_C PHERIN_API double pherin_get_sample_rate(Pherin_Context* ctx)
{
    if (enter(ctx) == nullptr)
        return 0.0;
    return ctx->time().getSampleRate();
}

PHERIN_EXTERN_C PHERIN_API int pherin_set_sample_rate(Pherin_Context* ctx, double rate)
{
    if (enter(ctx) == nullptr)
        return kNoContext;
    // A rate that is not a positive finite number would leave the clock
    // without a period, and one beyond these bounds leaves the models without
    // a usable one (1e300 gives a single-precision period of 0): refused, the
    // old rate stays.
    if (!(rate >= Pherin::kMinSampleRate && rate <= Pherin::kMaxSampleRate))
        return ctx->errors().error(Pherin::kErrInvalidArguments, "invalid sample rate %g", rate);
    // The rate is within bounds by now. NaN is refused too, because comparisons with it are false
    // and the test above is the negation of being in range. Recording comes after the check, so a
    // refused rate is not recorded.
    ctx->time().setSampleRate(rate, false);
    Pherin::recordCall(ctx, "pherin_set_sample_rate", nullptr, ctx, rate);
    return 0;
}

PHERIN_EXTERN_C PHERIN_API int pherin_set_foreign_message_sender(Pherin_Context* ctx, void* data,
                                                                 Pherin_Foreign_Sender sender)
{
    if (enter(ctx) == nullptr)
        return kNoContext;
    ctx->registry().setForeignMessageSender(data, sender);
    return 0;
}

PHERIN_EXTERN_C PHERIN_API int pherin_set_number_of_channels(int channels)
{
    Context* ctx = enter(current());
    if (ctx == nullptr)
        return kNoContext;
    if (channels < 0)
        return ctx->errors().error(Pherin::kErrInvalidArguments, "invalid number of channels %i", channels);
    Pherin::recordCall(ctx, "pherin_set_number_of_channels", nullptr, channels);
    // Zero channels is allowed. The cast is sound because negative counts were refused above, and
    // a failure inside setNum reaches the caller through the last error.
    ctx->outputs().setNum(static_cast<unsigned>(channels));
    return ctx->errors().getLastError();
}

// ---------------------------------------------------------------- synthesis

PHERIN_EXTERN_C PHERIN_API int pherin_multi(Pherin_Context* ctx)
{
    if (enter(ctx) == nullptr)
        return kNoContext;
    return Pherin::guarded(ctx, [&] {
        // The call is recorded after multi() returns, so one that throws is not recorded.
        ctx->synthesis().multi();
        Pherin::recordCall(ctx, "pherin_multi", nullptr, ctx);
        return ctx->errors().getLastError();
    });
}

PHERIN_EXTERN_C PHERIN_API int pherin_max_synthesis(Pherin_Context* ctx, unsigned frames, int inputs, int outputs,
                                                    float** in, float** out)
{
    if (ctx == nullptr)
        return kNoContext;
    // Unlike most calls, this one does not clear the last error but refuses to compute while one
    // is pending. After a failed block, later blocks return -1 until something clears the error,
    // such as pherin_error_clear on the current context.
    if (ctx->errors().getLastError() != 0)
        return -1;
    // A null array is fine as long as its channel count is zero, so a host without inputs can pass
    // 0 and null.
    if (inputs < 0 || outputs < 0 || (inputs > 0 && in == nullptr) || (outputs > 0 && out == nullptr))
        return ctx->errors().error(Pherin::kErrInvalidArguments, "invalid buffers for synthesis");
    for (int j = 0; j < inputs; ++j)
        if (in[j] == nullptr)
            return ctx->errors().error(Pherin::kErrInvalidArguments, "null input channel %i", j);
    for (int j = 0; j < outputs; ++j)
        if (out[j] == nullptr)
            return ctx->errors().error(Pherin::kErrInvalidArguments, "null output channel %i", j);
    // Tested after the buffers, so an empty block with bad pointers is still reported as an error.
    if (frames == 0)
        return 0;
    // The block buffers hold frames x channels floats, indexed in 32 bits.
    const unsigned long long widest = std::max({1u, ctx->inputs().getNum(), ctx->outputs().getNum()});
    // The product is taken in 64 bits, as it can exceed 32. At the limit of 16777216 frames, 127
    // channels give 2130706432 and pass, while 128 give 2147483648, one more than 0x7fffffff, and
    // are refused. The width comes from the context's own channel counts, not from the inputs and
    // outputs arguments.
    if (frames > kMaxBlockFrames || static_cast<unsigned long long>(frames) * widest > 0x7fffffffull)
        return ctx->errors().error(Pherin::kErrInvalidArguments, "too many frames for one block (%u)", frames);
    // The block runs with its own context current: scripts draw their random
    // numbers from the current context's generator, so a render must not
    // depend on what the calling thread happens to hold current.
    Context* const keep = Pherin::CurrentContext;
    Pherin::CurrentContext = ctx;
    const int result = Pherin::guarded(ctx, [&] { return synthesizeBlock(ctx, frames, inputs, outputs, in, out); });
    // The caller's context is put back whether the block succeeded or returned an error code.
    Pherin::CurrentContext = keep;
    return result;
}

namespace {

// Relies on pherin_max_synthesis for its preconditions: valid buffers, a positive and bounded
// frame count, no pending error, and ctx current. Inputs are loaded first, then the output is
// opened for the block, the samples are run, and the result is copied out.
int synthesizeBlock(Context* ctx, unsigned frames, int inputs, int outputs, float** in, float** out)
{
    Pherin::SynthesisManager& synthesis = ctx->synthesis();
    synthesis.reset();

    Pherin::InputManager& input = ctx->inputs();
    // The input manager is reset both before and after the copy, so filling the buffer and reading
    // it during synthesis each begin from the reset state.
    input.reset();
    input.copy(in, frames, static_cast<unsigned>(inputs));
    input.reset();

    Pherin::OutputManager& output = ctx->outputs();
    // The output must be opened for this number of frames before the samples run, and copied to
    // the host before the reset that ends the block.
    output.open(frames);
    synthesis.runSamples(static_cast<long>(frames), true);
    output.copy(out, frames, static_cast<unsigned>(outputs));
    output.reset();
    // No error was pending on entry, so a non-zero code was raised while this block was being
    // computed.
    return ctx->errors().getLastError();
}

} // namespace

PHERIN_EXTERN_C PHERIN_API int pherin_run(double seconds)
{
    Context* ctx = enter(current());
    if (ctx == nullptr)
        return kNoContext;
    // Written as a negation so that NaN is refused along with negative times. Zero is accepted.
    if (!(seconds >= 0.0))
        return ctx->errors().error(-1, "invalid negative time for run");
    Pherin::recordCall(ctx, "pherin_run", nullptr, seconds);
    // The call is already recorded at this point, so a disabled run still appears in the recording
    // although nothing is computed.
    if (!Pherin::Catalog::enabled("pherin_run"))
        return 0;
    // A stop requested before this run (every error report requests one)
    // must not end it at its first sample.
    ctx->synthesis().clearStopRequest();
    // Synthesis may raise floating-point status flags or change the environment. The host's
    // environment is saved here and restored after the run, so neither leaks into the caller's own
    // arithmetic.
    std::fenv_t saved;
    std::fegetenv(&saved);
    std::feclearexcept(FE_OVERFLOW | FE_UNDERFLOW | FE_INEXACT);
    const int code = Pherin::guarded(ctx, [&] {
        ctx->synthesis().run(seconds, false);
        return ctx->errors().getLastError();
    });
    std::fesetenv(&saved);
    // Messages after the run count their time from here.
    ctx->script().markStep(ctx->time().getStep());
    return code;
}

PHERIN_EXTERN_C PHERIN_API int pherin_stop(void)
{
    // With no current context there is nothing to stop, which counts as success rather than as
    // kNoContext.
    Context* ctx = enter(current());
    if (ctx == nullptr)
        return 0;
    Pherin::recordCall(ctx, "pherin_stop", nullptr);
    // A real-time run stops its own playback once it sees the request.
    if (!Pherin::AudioMgr.inRealTime())
        Pherin::AudioMgr.stop();
    ctx->synthesis().stop();
    return 0;
}

// ---------------------------------------------------------------- messages

PHERIN_EXTERN_C PHERIN_API int pherin_message(Pherin_Context* ctx, const char* name, int n, const double* values)
{
    // The last error is neither cleared nor returned here: a delivered or dropped message gives 0,
    // and only a null context gives -1.
    if (ctx == nullptr)
        return -1;
    if (name == nullptr || n < 0 || (n > 0 && values == nullptr))
        return 0; // nothing to deliver: dropped like an unknown name
    // While recording, the message goes through sendMessage with its original doubles. Otherwise
    // it goes straight to the registry, in the precision of the context.
    if (ctx->script().recordingEnabled()) {
        Pherin::sendMessage(ctx, name, n, values);
        return 0;
    }
    // The registry receives the values as a plain pointer, so their element type has to match the
    // context: doubles can be passed as they are, and a single-precision context needs the float
    // copy made below.
    if (ctx->isDoublePrecision()) {
        ctx->registry().message(name, static_cast<unsigned>(n), values);
        return 0;
    }
    constexpr int kStack = 256;
    // Up to 256 values, 256 included, are converted on the stack, which avoids a heap allocation
    // for ordinary messages. From 257 on a vector holds the copy.
    if (n <= kStack) {
        float f[kStack];
        for (int i = 0; i < n; ++i)
            f[i] = static_cast<float>(values[i]);
        ctx->registry().message(name, static_cast<unsigned>(n), f);
    } else {
        std::vector<float> f(values, values + n);
        ctx->registry().message(name, static_cast<unsigned>(n), f.data());
    }
    return 0;
}

PHERIN_EXTERN_C PHERIN_API int pherin_message_raw(Pherin_Context* ctx, const char* name, int n, void* values)
{
    if (ctx == nullptr)
        return -1;
    if (name == nullptr || n < 0 || (n > 0 && values == nullptr))
        return 0;
    // Nothing is converted, so the caller must supply floats for a single-precision context and
    // doubles for a double-precision one. This path also does not look at whether a recording is
    // on.
    ctx->registry().message(name, static_cast<unsigned>(n), values);
    return 0;
}

// ---------------------------------------------------------------- inputs and outputs

void Pherin::InputManager::setValue(unsigned k, double v)
{
    // The index is checked against both the channel count and the actual vector length, since the
    // two are held separately. An index beyond either, or a missing vector, is ignored without an
    // error.
    if (values_ != nullptr && k < getNum() && k < values_->size())
        values_->set(static_cast<int>(k), v);
}

void Pherin::InputManager::addValue(unsigned k, double v)
{
    // Same bounds as setValue, but the value is added to what the channel already holds, so
    // several sources can be mixed into one input.
    if (values_ != nullptr && k < getNum() && k < values_->size())
        values_->add(static_cast<int>(k), v);
}

PHERIN_EXTERN_C PHERIN_API int pherin_set_input(Pherin_Context* ctx, unsigned i, double value)
{
    if (enter(ctx) == nullptr)
        return kNoContext;
    // A channel out of range is dropped by setValue, and the call still returns 0.
    ctx->inputs().setValue(i, value);
    return 0;
}

PHERIN_EXTERN_C PHERIN_API int pherin_sum_input(Pherin_Context* ctx, int i, double value)
{
    if (enter(ctx) == nullptr)
        return kNoContext;
    // Negative channels are dropped before the cast, which would turn -1 into 4294967295.
    if (i >= 0)
        ctx->inputs().addValue(static_cast<unsigned>(i), value);
    return 0;
}

PHERIN_EXTERN_C PHERIN_API int pherin_input_sum(Pherin_Context* ctx, int n, float** p)
{
    if (enter(ctx) == nullptr)
        return kNoContext;
    if (n <= 0)
        return 0;
    if (p == nullptr)
        return ctx->errors().error(Pherin::kErrInvalidArguments, "no input pointers");
    // Takes one sample from each pointer, adds it to the input channel of the same index, and
    // advances the pointer in the caller's array. Called once per sample, it walks through the
    // host's buffers: after 64 calls each non-null pointer has moved 64 floats.
    for (int i = 0; i < n; ++i) {
        // A null entry leaves its channel unchanged and is not advanced.
        if (p[i] == nullptr)
            continue;
        // For an index beyond the input channels addValue does nothing, but the pointer still
        // advances, so all the host's pointers stay in step.
        ctx->inputs().addValue(static_cast<unsigned>(i), static_cast<double>(*p[i]));
        ++p[i];
    }
    return 0;
}

PHERIN_EXTERN_C PHERIN_API int pherin_get_num_input_channels(Pherin_Context* ctx)
{
    if (enter(ctx) == nullptr)
        return kNoContext;
    return static_cast<int>(ctx->inputs().getNum());
}

PHERIN_EXTERN_C PHERIN_API int pherin_get_num_output_channels(Pherin_Context* ctx)
{
    if (enter(ctx) == nullptr)
        return kNoContext;
    return static_cast<int>(ctx->outputs().getNum());
}

PHERIN_EXTERN_C PHERIN_API double pherin_get_output(Pherin_Context* ctx, int channel)
{
    if (enter(ctx) == nullptr)
        return 0.0;
    Pherin::Vector* values = ctx->outputs().channelValues();
    // The negative test comes before the cast to unsigned. A missing vector or a channel out of
    // range reads as silence, with no error raised.
    if (values == nullptr || channel < 0 || static_cast<unsigned>(channel) >= ctx->outputs().getNum())
        return 0.0;
    return values->element(channel);
}

PHERIN_EXTERN_C PHERIN_API int pherin_output_get(Pherin_Context* ctx, int n, float** p)
{
    if (enter(ctx) == nullptr)
        return kNoContext;
    if (n <= 0)
        return 0;
    if (p == nullptr)
        return ctx->errors().error(Pherin::kErrInvalidArguments, "no output pointers");
    Pherin::Vector* values = ctx->outputs().channelValues();
    const int channels = static_cast<int>(ctx->outputs().getNum());
    // The counterpart of pherin_input_sum: it writes one sample through each pointer and advances
    // it, overwriting instead of adding. Pointers beyond the available channels receive zero, so
    // with two channels and n = 4, p[2] and p[3] are filled with silence.
    for (int i = 0; i < n; ++i) {
        if (p[i] == nullptr)
            continue;
        *p[i] = (values != nullptr && i < channels) ? static_cast<float>(values->element(i)) : 0.0f;
        ++p[i];
    }
    return 0;
}

PHERIN_EXTERN_C PHERIN_API int pherin_copy_output(Pherin_Context* ctx, float* buffer, int stride, int frames)
{
    if (enter(ctx) == nullptr)
        return kNoContext;
    if (buffer == nullptr || stride <= 0 || frames <= 0)
        return 0;
    // Both stride and frames are positive here, so the casts to unsigned keep their values. The
    // result is whatever count copy() returns, not an error code.
    return static_cast<int>(ctx->outputs().copy(buffer, static_cast<unsigned>(stride), 0u,
                                                 static_cast<unsigned>(frames)));
}

PHERIN_EXTERN_C PHERIN_API int pherin_clear_input_output_buffers(Pherin_Context* ctx)
{
    if (enter(ctx) == nullptr)
        return kNoContext;
    // Inputs are zeroed one by one through setValue, so its checks cover the case where no input
    // vector exists.
    for (unsigned k = 0; k < ctx->inputs().getNum(); ++k)
        ctx->inputs().setValue(k, 0.0);
    ctx->outputs().clear();
    return 0;
}

// ---------------------------------------------------------------- errors and console

PHERIN_EXTERN_C PHERIN_API int pherin_error_get_code(void)
{
    // The error queries must not call enter(), which would erase the very code being asked for.
    // With no current context this returns 0, whereas the variant taking a context returns -1 for
    // null.
    Context* ctx = current();
    return ctx != nullptr ? ctx->errors().getLastError() : 0;
}

PHERIN_EXTERN_C PHERIN_API int pherin_error_get_code_context(Pherin_Context* ctx)
{
    return ctx != nullptr ? ctx->errors().getLastError() : kNoContext;
}

PHERIN_EXTERN_C PHERIN_API int pherin_error_clear(void)
{
    // enter() does the clearing, and does nothing when no context is current.
    enter(current());
    return 0;
}

PHERIN_EXTERN_C PHERIN_API int pherin_error_get_string(int, char* buffer, int length)
{
    // The first argument is ignored. Requiring a length of at least 1 guarantees room for the
    // terminator written below when there is no context.
    if (buffer == nullptr || length <= 0)
        return -1;
    Context* ctx = current();
    if (ctx != nullptr)
        ctx->messages().copyCapturedStdErr(buffer, length);
    else
        buffer[0] = '\0';
    return 0;
}

PHERIN_EXTERN_C PHERIN_API int pherin_error_get_character(int i)
{
    Context* ctx = current();
    return ctx != nullptr ? ctx->messages().capturedCharacter(i) : 0;
}

PHERIN_EXTERN_C PHERIN_API int pherin_error_num_characters(void)
{
    Context* ctx = current();
    // Returns -1 when there is no context or no captured text, which keeps that case apart from a
    // captured length.
    if (ctx == nullptr || !ctx->messages().hasCapturedStdErr())
        return -1;
    return ctx->messages().capturedLength();
}

PHERIN_EXTERN_C PHERIN_API int pherin_set_message_level(int level)
{
    Context* ctx = enter(current());
    if (ctx == nullptr)
        return kNoContext;
    const int result = ctx->messages().setLevel(level);
    // Only a level that setLevel accepted is recorded.
    if (result == 0)
        Pherin::recordCall(ctx, "pherin_set_message_level", nullptr, level);
    return result;
}

PHERIN_EXTERN_C PHERIN_API int pherin_set_default_message_level(Pherin_Context* ctx, int level)
{
    if (enter(ctx) == nullptr)
        return kNoContext;
    ctx->messages().setDefaultLevel(level);
    return 0;
}

PHERIN_EXTERN_C PHERIN_API int pherin_redirect_stdout_to_function(void (*fn)(const char*))
{
    // The console belongs to no context, so a redirection applies whichever context is current and
    // needs none to exist.
    Pherin::ConsoleMgr.setStdOutRedirector(fn);
    return 0;
}

PHERIN_EXTERN_C PHERIN_API int pherin_redirect_stderr_to_function(void (*fn)(const char*))
{
    Pherin::ConsoleMgr.setStdErrRedirector(fn);
    return 0;
}

PHERIN_EXTERN_C PHERIN_API int pherin_redirect_stderr(void)
{
    // Replaces any function installed by pherin_redirect_stderr_to_function with null.
    Pherin::ConsoleMgr.setStdErrRedirector(nullptr);
    return 0;
}

PHERIN_EXTERN_C PHERIN_API int pherin_flush_stdout(void)
{
    Pherin::ConsoleMgr.flushStdOut();
    return 0;
}

PHERIN_EXTERN_C PHERIN_API int pherin_flush_stderr(void)
{
    Pherin::ConsoleMgr.flushStdErr();
    return 0;
}

PHERIN_EXTERN_C PHERIN_API int pherin_defer_texts(Pherin_Context* ctx, int on)
{
    if (enter(ctx) == nullptr)
        return kNoContext;
    return Pherin::guarded(ctx, [&] {
        // Any non-zero value turns deferral on.
        ctx->messages().setDeferred(on != 0);
        return 0;
    });
}

PHERIN_EXTERN_C PHERIN_API int pherin_drain_texts(Pherin_Context* ctx)
{
    if (ctx == nullptr)
        return kNoContext;
    // Does not go through enter(), so draining the texts leaves the last error in place for the
    // caller to read.
    return ctx->messages().drainDeferred();
}
