/*
 * Gives the synthesis kit one interface to the sound engine, with two implementations behind it.
 * One passes each request on to the Pherin C API or to the voice patch builders; the other touches
 * no engine, answers 0 and renders silence. Callers get either through an accessor that returns a
 * shared instance. Neither object holds state of its own: what changes lives in the context passed
 * to each call, or in the engine's current-context setting.
 */
#include "Sound/SoundBoxes/KitEngine.h"

#include <cstdio>
#include <filesystem>

#include "pherin.h"
#include "utils/FileIO.h"

namespace OMVELA {

namespace {

class PherinKitEngine final : public KitEngine {
public:
    int initialize() override { return pherin_initialize(nullptr); }
    void enableRecording(Pherin::Context* context) override
    {
        _Pherin_Arguments* args = pherin_alloc_arguments("si");
        // Without an argument record nothing is switched on, and the script directory stays as it
        // was.
        if (args == nullptr)
            return;
        pherin_fill_arguments(args, "record", 1);
        (void)pherin_set_info(context, args);
        pherin_free_arguments(args);
        // The session is saved when the context goes: into our data folder,
        // never into whatever working directory the host runs in.
        std::filesystem::path folder;
        if (getDataFolder(&folder) == 0) {
            // The error code overload keeps a failed folder creation from throwing out of this
            // call.
            std::error_code ec;
            std::filesystem::create_directories(folder, ec);
            (void)pherin_set_script_directory(context, folder.string().c_str());
        }
    }
    int setPrecisionFloat(Pherin::Context* context) override { return pherin_set_precision(context, "float"); }
    int setBitDepth(Pherin::Context* context, int bits) override
    {
        // The bit depth call takes no context and acts on the current one, so the given context
        // must be selected first. It stays current after the return, unlike in clearError.
        pherin_set_current_context(context);
        return pherin_set_bit_depth(bits);
    }
    double getSampleRate(Pherin::Context* context) override { return pherin_get_sample_rate(context); }
    int setSampleRate(Pherin::Context* context, double rate) override
    {
        return pherin_set_sample_rate(context, rate);
    }
    int installMessagePrinter(Pherin::Context* context) override
    {
        return pherin_set_foreign_message_sender(context, nullptr, &kitEngineMessagePrinter);
    }
    int clear(Pherin::Context* context) override { return pherin_clear(context); }
    int errorCode(Pherin::Context* context) override { return pherin_error_get_code_context(context); }
    int multi(Pherin::Context* context) override { return pherin_multi(context); }
    int maxSynthesis(Pherin::Context* context, unsigned frames, float** out) override
    {
        return pherin_max_synthesis(context, frames, 0, 4, nullptr, out);
    }
    void clearError(Pherin::Context* context) override
    {
        // The C API clears the last error of the calling thread's current
        // context: make it this one for the call, then restore the caller's.
        if (context == nullptr)
            return;
        Pherin_Context* previous = pherin_get_current_context();
        pherin_set_current_context(context);
        (void)pherin_error_clear();
        pherin_set_current_context(previous);
    }
    int restOutput(Pherin::Context* context, int channel, bool rest) override
    {
        // The record in place, not allocated: three slots after the format.
        alignas(_Pherin_Arguments) unsigned char room[sizeof(_Pherin_Arguments) + 3 * sizeof(_Pherin_Value)];
        auto* args = reinterpret_cast<_Pherin_Arguments*>(room);
        // The format letters must match the slots filled below: a string, then two ints. Resting
        // channel 2, for example, passes "output-rest", 2, 1, and waking it passes "output-rest",
        // 2, 0. Both texts are static, so the record points at storage that needs no allocation or
        // release.
        static char format[] = "sii";
        static char keyword[] = "output-rest";
        args->format = format;
        args->data[0]._string = keyword;
        args->data[1]._int = channel;
        args->data[2]._int = rest ? 1 : 0;
        const int result = pherin_set_info(context, args);
        // A voice that cannot rest (an unsplit model) leaves no error behind.
        if (result != 0)
            clearError(context);
        // The result was taken before the error was cleared, so the caller still learns that the
        // request failed.
        return result;
    }
    int outputRestState(Pherin::Context* context, int channel) override
    {
        // Unlike restOutput, this query allocates its argument record on every call.
        _Pherin_Arguments* args = pherin_alloc_arguments("si");
        if (args == nullptr)
            return -1;
        pherin_fill_arguments(args, "output-rest", channel);
        double state = -1.0;
        char kind = 0;
        const int result = pherin_get_info(context, &kind, &state, 1, args);
        pherin_free_arguments(args);
        // The engine writes the state into a local double, so it can still be read once the
        // arguments are freed. A failed query gives -1, as a failed allocation does.
        return result == 0 ? int(state) : -1;
    }
    int buildVoicePatch(Pherin::Context* context, int slot) override
    {
        // The qualification selects the free function; the bare name would find this method and
        // call itself without end.
        return OMVELA::buildVoicePatch(context, slot);
    }
    int buildVoicePatchExciter(Pherin::Context* context, VoicePatchHandles** handles, int slot) override
    {
        return OMVELA::buildVoicePatchExciter(context, handles, slot);
    }
    int buildVoicePatchResonator(Pherin::Context* context, VoicePatchHandles** handles, int slot) override
    {
        return OMVELA::buildVoicePatchResonator(context, handles, slot);
    }
};

// Stands in where no engine should run. Contexts are ignored, so a null one is fine here.
class SilentKitEngine final : public KitEngine {
public:
    int initialize() override { return 0; }
    void enableRecording(Pherin::Context*) override {}
    int setPrecisionFloat(Pherin::Context*) override { return 0; }
    int setBitDepth(Pherin::Context*, int) override { return 0; }
    // Stays 0 even after setSampleRate, which stores nothing, so a caller must not divide by it
    // unchecked.
    double getSampleRate(Pherin::Context*) override { return 0.0; }
    int setSampleRate(Pherin::Context*, double) override { return 0; }
    int installMessagePrinter(Pherin::Context*) override { return 0; }
    int clear(Pherin::Context*) override { return 0; }
    int errorCode(Pherin::Context*) override { return 0; }
    int multi(Pherin::Context*) override { return 0; }
    int maxSynthesis(Pherin::Context*, unsigned frames, float** out) override
    {
        // The caller must supply four buffers of at least the given number of frames. They are
        // zeroed because returning 0 alone would leave old samples in them to be heard.
        for (int c = 0; c < 4; ++c)
            for (unsigned i = 0; i < frames; ++i)
                out[c][i] = 0.0f;
        return 0;
    }
    void clearError(Pherin::Context*) override {}
    int restOutput(Pherin::Context*, int, bool) override { return 0; }
    int outputRestState(Pherin::Context*, int) override { return 0; }
    int buildVoicePatch(Pherin::Context*, int) override { return 0; }
    int buildVoicePatchExciter(Pherin::Context*, VoicePatchHandles**, int) override { return 0; }
    int buildVoicePatchResonator(Pherin::Context*, VoicePatchHandles**, int) override { return 0; }
};

} // namespace

KitEngine& defaultKitEngine()
{
    // Built on the first call and kept until the program ends; callers share it and must not
    // delete it.
    static PherinKitEngine engine;
    return engine;
}

KitEngine& silentKitEngine()
{
    static SilentKitEngine engine;
    return engine;
}

// Prints the leading string of a message and ignores the rest. The format is checked before the
// slot is read as a string, since a message starting with a number holds no pointer there: "sii"
// prints its first value, "fi" prints nothing.
int kitEngineMessagePrinter(void*, _Pherin_Arguments* args)
{
    if (args != nullptr && args->format != nullptr && args->format[0] == 's' && args->data[0]._string != nullptr)
        std::printf("message name is '%s'\n", args->data[0]._string);
    return 0;
}

} // namespace OMVELA
