// Reads arbitrary bytes as an engine script: first as one list of values,
// then as statements replayed on a fresh context that records them (in the
// script language or as C, by the first byte), and the recording written out
// is replayed again. Only calls that touch no file and allocate by no
// number from the script are enabled, so a run stays short; whatever the
// quotes, brackets, braces, continuations, NUL bytes or nesting, nothing may
// crash, read outside a record or leak.

#include "core/Context.h"
#include "pherin.h"
#include "services/Scripts.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>

namespace
{
void quiet(const char*) {}

// The calls a fuzzed script may make: the others are switched off.
const char* const kAllowed[] = {"new", "clear", "make_access", "freeze_object", "unfreeze_object", "freeze",
                                "unfreeze", "reset_objects_dynamics", "set_access_displacement", "set_pitch",
                                "destroy_connection", "set_message_level", "send_message", "printf",
                                "set_angle_mode", "get_angle_mode", "set_precision", "test", "set_value",
                                "reset_time", "get_info_scalar", "enable_floating_point_exception",
                                "end_instrument", "execute_script", "get_pointer", "set_bit_depth"};

bool setUp()
{
    pherin_redirect_stderr_to_function(quiet);
    pherin_redirect_stdout_to_function(quiet);
    // Every catalogued function off, then the allowed ones on again.
    static const char* const kAll[] = {
        "make_boundary_condition", "make_object", "make_controller", "make_access_hybrid",
        "make_access_tri_hybrid", "make_point_output", "make_point_input", "set_frequency", "set_loss",
        "set_amplitude", "compute_modes", "save_object", "make_connection", "set_breakpoint", "run_real_time",
        "play", "listen_ip_port", "set_compiled_access", "attach_mode_controllers", "save_aiff", "save_float",
        "stop", "set_number_of_channels", "get_info", "set_sample_rate", "getcwd", "message",
        "send_foreign_message", "set_foreign_message_sender", "set_number_of_input_channels", "load_script",
        "save_script", "multi", "enable_progress_bar", "disable_progress_bar", "enable_remote_progress_bar",
        "disable_remote_progress_bar", "enable_progress_bar_text_view", "disable_progress_bar_text_view",
        "open_named_pipes_for_progress_bar", "enable_alternative_shell", "save_controller", "load_controller",
        "set_input_device", "set_output_device", "system", "make_material", "set_info",
        "make_decoded_controller_from_sub_mesh"};
    for (const char* name : kAll)
        pherin_disable_function(name);
    for (const char* name : kAllowed)
        pherin_enable_function(name);
    return true;
}

_Pherin_Arguments* handle(void* h)
{
    _Pherin_Arguments* r = pherin_alloc_arguments("p");
    r->data[0]._ptr = h;
    return r;
}

// A fresh context with a small model bound to script variables.
Pherin_Context* model()
{
    Pherin_Context* ctx = pherin_make_context();
    pherin_set_current_context(ctx);
    pherin_set_message_level(0);
    _Pherin_Arguments* o = pherin_alloc_arguments("sdddd");
    o->data[0]._string = const_cast<char*>("single-point");
    o->data[1]._double = 1.0;
    o->data[2]._double = 440.0;
    o->data[3]._double = 2.0;
    o->data[4]._double = 1.0;
    Pherin_Root* object = pherin_make_object(o);
    pherin_free_arguments(o);
    _Pherin_Arguments* c = pherin_alloc_arguments("sid");
    c->data[0]._string = const_cast<char*>("constant");
    c->data[1]._int = 1;
    c->data[2]._double = 0.5;
    Pherin_Root* place = pherin_make_controller(c);
    pherin_free_arguments(c);
    Pherin_Root* access = object != nullptr && place != nullptr ? pherin_make_access(object, place, "normal") : nullptr;
    Pherin::ScriptManager& s = ctx->script();
    s.setVariable("obj", handle(object));
    s.setVariable("loc", handle(place));
    s.setVariable("acc", handle(access));
    s.setVariable("none", nullptr);
    std::istringstream in("'float'");
    s.setVariable("word", s.read_arguments(in));
    return ctx;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool ready = setUp();
    (void)ready;
    std::string text(reinterpret_cast<const char*>(data), size);
    // A run's length is the script's number: "run" cannot be switched off.
    for (std::size_t k = 0; (k = text.find("run", k)) != std::string::npos; k += 3)
        text[k + 2] = '_';

    Pherin_Context* ctx = model();
    {
        std::istringstream in(text);
        pherin_free_arguments(ctx->script().read_arguments(in));
    }
    ctx->clearLastError();
    ctx->script().setLanguage(size > 0 && (data[0] & 1) != 0 ? Pherin::ScriptManager::CSource
                                                              : Pherin::ScriptManager::Phrn);
    ctx->script().enableRecording();
    (void)pherin_execute_script(ctx, text.c_str());
    const std::string recorded = ctx->script().text();
    ctx->script().disableRecording();
    if (ctx->script().getLanguage() == Pherin::ScriptManager::Phrn) {
        Pherin_Context* again = model();
        (void)pherin_execute_script(again, recorded.c_str());
        pherin_destroy_context(again);
    }
    pherin_set_current_context(ctx);
    pherin_destroy_context(ctx);
    return 0;
}
