/*
 * Turns error codes into texts and carries out what an error means for a context: synthesis is
 * asked to stop, the text is printed and a negative last error is kept. Both forms of error()
 * follow that order, and the one with a format adds a detail line of its own. The stop goes
 * through a hook that the context sets after construction, so this code needs no knowledge of the
 * synthesis manager. The last error stays until another error replaces it or clearLastError()
 * resets it, so callers clear it before a call and read it afterwards.
 */
#include "core/Errors.h"

#include <cstdarg>
#include <cstdio>

#include "core/MessageManager.h"

namespace Pherin {

namespace {

// Fixed texts of codes 1..136 (index = code - 1); null: no text of its own.
constexpr const char* kErrorTexts[136] = {
    /*   1 */ "access location is beyond allowable range",
    /*   2 */ "access is already in use",
    /*   3 */ "sub-accesses do not match components of hybrid",
    /*   4 */ "an access force controllers needs an access with at least a connexion acting on it",
    /*   5 */ "dimensions of arithmetic controller inputs mismatch",
    /*   6 */ "array index out of bounds",
    /*   7 */ "access controller does not have the right dimension",
    /*   8 */ "access type is incorrect for this object",
    /*   9 */ "bad channel number in make-point-output",
    /*  10 */ "access type must be 'decoded when accesses are compiled",
    /*  11 */ "bad controller dimension",
    /*  12 */ "bad connection state",
    /*  13 */ "initially string must be between finger and fingerboard",
    /*  14 */ "bad geometry header in file",
    /*  15 */ "bad input controller",
    /*  16 */ "bad list index",
    /*  17 */ "bad message level (must be 0, 1, 2 or 3)",
    /*  18 */ "bad MIDI continuous controller number (must be 0-255)",
    /*  19 */ "wrong number of arguments for make-point-output",
    /*  20 */ "bad ModalObject data in file",
    /*  21 */ "pitch-adjustment parameter invalid for this object type",
    /*  22 */ "Young's modulus must be greated than zero",
    /*  23 */ "binary read failed",
    /*  24 */ "binary write failed",
    /*  25 */ "can only handle format zero MIDI files\n Pherin synthesis has been stopped !",
    /*  26 */ "can only change breakpoints on dynamic controllers",
    /*  27 */ "must do \"(new)\" before changing the number of channels",
    /*  28 */ "this object type cannot be cloned",
    /*  29 */ nullptr,
    /*  30 */ "cannot destroy a force connection (set force to 0 instead)",
    /*  31 */ "Could not find node after transform !",
    /*  32 */ "Could not find node after merge !",
    /*  33 */ "Could not find the normal at the requested node",
    /*  34 */ "Cannot request information on this object",
    /*  35 */ "cannot get requested info for this connection type",
    /*  36 */ "cannot get number of points for this object type",
    /*  37 */ "cannot obtain the mass of this object",
    /*  38 */ "cannot open MIDI file for reading\n Pherin synthesis has been stopped !",
    /*  39 */ "cannot open modal data file for reading",
    /*  40 */ "cannot open output file for writing",
    /*  41 */ "cannot open plot data file for writing",
    /*  42 */ "cannot open modal data file for writing",
    /*  43 */ "cannot open script file for writing",
    /*  44 */ "cannot open sound file for reading",
    /*  45 */ "cannot read past controller \"break\"",
    /*  46 */ "cannot reopen PHERIN output file for writing",
    /*  47 */ "hybrid objects cannot be saved",
    /*  48 */ "hybrid objects cannot be saved",
    /*  49 */ "failed to solve system of connections\n Pherin synthesis has been stopped !",
    /*  50 */ "cannot make a hybrid access on this object type",
    /*  51 */ "connection has already been destroyed",
    /*  52 */ "controller is unavailable",
    /*  53 */ "could not find vertex",
    /*  54 */ "dimension mismatch in vector or matrix",
    /*  55 */ "dimensions of dimension mapping controller and its input do not match",
    /*  56 */ "empty argument",
    /*  57 */ "no breakpoints, or time of first breakpoint is nonzero",
    /*  58 */ "times of envelope breakpoints are out of order",
    /*  59 */ "was unable to perform pitch-adjustment",
    /*  60 */ "error creating force connection",
    /*  61 */ "error destroying connection",
    /*  62 */ "error freezing pherin object (already frozen?)",
    /*  63 */ "error creating hybrid",
    /*  64 */ "error reading modal data file",
    /*  65 */ "error unfreezing pherin object (already unfrozen?)",
    /*  66 */ "error writing to output file",
    /*  67 */ "dimensions of fixed filter controller inputs mismatch",
    /*  68 */ "cannot make hybrid from these components",
    /*  69 */ "one mesh is not in the filiation of the other",
    /*  70 */ "internal error handling accesses",
    /*  71 */ "internal error",
    /*  72 */ "error initializing pherin object",
    /*  73 */ "internal error handling MIDI data",
    /*  74 */ "internal error handling pherin object",
    /*  75 */ "internal error handling parameters",
    /*  76 */ "internal error handling plot values",
    /*  77 */ "internal error handling scheme controller",
    /*  78 */ "internal error in connection solver",
    /*  79 */ "invalid arguments for function",
    /*  80 */ "invalid argument type for function",
    /*  81 */ "allowed bit rates are : 8,16,24 & 32",
    /*  82 */ "the requested element is not in the mesh",
    /*  83 */ "Invalid argument field to get-info",
    /*  84 */ "Invalid argument field for set-info",
    /*  85 */ "the dimension is invalid",
    /*  86 */ "the node index is invalid",
    /*  87 */ "dimension of last-sample controller must match number of channels",
    /*  88 */ "cannot insert null item into list",
    /*  89 */ "material is unavailable",
    /*  90 */ "all samples are zero, cannot normalize sound",
    /*  91 */ "mesh is unavailable",
    /*  92 */ "1st and 3rd accesses must be on same object; same for 2nd and 4th",
    /*  93 */ "the two objects must have different initial positions",
    /*  94 */ "must do a \"start-plot\" before trying to plot values",
    /*  95 */ "frequency of modes too high for this sampling rate",
    /*  96 */ "pherin object is unavailable",
    /*  97 */ "list of accesses to compile is empty",
    /*  98 */ "no elements in the mesh !",
    /*  99 */ "at least two points are not adjacent",
    /* 100 */ nullptr,
    /* 101 */ "specified number of modes too low for this object type",
    /* 102 */ "pherin has insufficient data to compute this object",
    /* 103 */ "null list used as data list for mode parameter",
    /* 104 */ "old format for script file !! please save again using latest Pherin version",
    /* 105 */ "must do a \"start-plot\" before an \"end-plot\"",
    /* 106 */ "this point-output is unavailable",
    /* 107 */ "encountered end of MIDI file prematurely",
    /* 108 */ "same access given for the connection",
    /* 109 */ "dimensions of scale controller and its input do not match",
    /* 110 */ "error checking connection into solver",
    /* 111 */ "error checking connection out of solver",
    /* 112 */ "Unable to locate plugin. Please check environment variable LD_LIBRARY_PATH\n",
    /* 113 */ "Unable to find proper orientation for finite element\nPlease make sure your transformation is correct",
    /* 114 */ "unknown event in MIDI file",
    /* 115 */ "unknown connection type",
    /* 116 */ "unknown controller type",
    /* 117 */ "unknown get-info selector",
    /* 118 */ "unknown mesh type",
    /* 119 */ "unknown pherin-object type",
    /* 120 */ "cannot make ordinary access on this object type",
    /* 121 */ "dimensions of variable filter controller inputs mismatch",
    /* 122 */ "error reading sound file\nPherin synthesis has been stopped !",
    /* 123 */ "illegal sound file format\n Pherin synthesis has been stopped !",
    /* 124 */ "error seeking sound file",
    /* 125 */ "not yet implemented",
    /* 126 */ "the mode number must lie between 0 and (num-modes - 1)",
    /* 127 */ "the point number must lie between 0 and (num-points - 1)",
    /* 128 */ "redefinition of controllers attached to mode",
    /* 129 */ "this function cannot work on hybrid objects",
    /* 130 */ "cannot refer to this controller component",
    /* 131 */ "Modes are not yet computed for this object",
    /* 132 */ "wrong number of arguments",
    /* 133 */ "Either the object is not a Pherin object or the object has already been freed !\n",
    /* 134 */ nullptr,
    /* 135 */ "the command to set the precision must be the first one issued after 'new'",
    /* 136 */ "invalid expression",
};

} // namespace

// The table starts at code 1, so code 6 reads entry 5, "array index out of bounds". Entries must
// keep their places, because a text inserted in the middle would shift all later codes. Table
// texts are static, so the caller must not free them.
const char* errorText(int code) noexcept
{
    // Tested before the range and the table, so this code gets its own text whatever those would
    // answer.
    if (code == kErrUserStop)
        return "user stop";
    // Negative codes end here as well: -6 is not folded to 6 and gets the fallback text. A new
    // code above 136 needs a longer table and a new limit here, or its text is never reached.
    if (code < 1 || code > 136)
        return kUnwrittenErrorText;
    const char* text = kErrorTexts[code - 1];
    // Codes 29, 100 and 134 have a null entry and get the fallback, so the printing code does not
    // have to deal with a missing text.
    return text != nullptr ? text : kUnwrittenErrorText;
}

// The printer is held by reference and must outlive this manager. Context ensures that by making
// the messages first and resetting the errors first.
ErrorManager::ErrorManager(Context* ctx, MessageManager& printer) noexcept
    : context_(ctx), printer_(printer)
{
    // Registers this object's address with the printer, which can then report a bad message level
    // through the normal error path. The lambda captures nothing, so it can serve as a plain
    // function pointer, and the object must stay at the same address while it is registered.
    printer_.setLevelErrorReporter(
        [](void* self) { return static_cast<ErrorManager*>(self)->error(kErrBadMessageLevel); }, this);
}

void ErrorManager::stopSynthesis() noexcept
{
    // The hook is null until the context has wired it, so an error raised earlier is printed and
    // stored but stops nothing.
    if (stop_ != nullptr)
        stop_(stopOwner_);
}

void ErrorManager::printCode(int code) noexcept
{
    // The fixed text is its own format: none of them holds a '%'.
    printer_.print(MessageManager::kError, "%s", errorText(code));
}

// The line and file arguments are accepted but not used. Printing comes before storing, so this
// code replaces any last error that was set while the text was being printed.
int ErrorManager::error(int code, int /*line*/, const char* /*file*/) noexcept
{
    stopSynthesis();
    printCode(code);
    // Stored errors are negative whichever sign the caller used: 79 becomes -79 and -1 stays -1,
    // which lets callers test for r < 0. A code of 0 would give 0, which reads as no error.
    const int value = code < 0 ? code : -code;
    setLastError(value);
    return value;
}

// Usually prints two messages, the fixed text of the code and then the formatted detail. An
// invalid-argument call with "no directory given", for example, shows the general text first and
// the missing directory second.
int ErrorManager::error(int code, const char* format, ...) noexcept
{
    // -1 has no text in the table, so only the detail is printed, but synthesis still has to be
    // stopped. The literal 0 matches the int parameter exactly, which selects the overload with
    // line and file and keeps this call from recursing.
    if (code != -1)
        error(code, 0, nullptr);
    else
        stopSynthesis();
    if (format != nullptr) {
        va_list args;
        va_start(args, format);
        // Text that does not fit in detail_ is cut, and the result is still terminated. The buffer
        // is a member that the next formatted error overwrites, so the arguments must not point
        // into it.
        std::vsnprintf(detail_.data(), detail_.size(), format, args);
        va_end(args);
    } else {
        // Empties the buffer so that the detail of an earlier error is not printed again; the
        // print below then sends an empty text.
        detail_[0] = '\0';
    }
    // Passed as an argument and not as the format, so a '%' that ended up in the detail, as in
    // "50%", is printed as it stands.
    printer_.print(MessageManager::kError, "%s", detail_.data());
    const int value = code < 0 ? code : -code;
    // For codes other than -1 this repeats the value already stored above; for -1 it is the only
    // place where it is stored.
    setLastError(value);
    return value;
}

void ErrorManager::clearLastError() noexcept
{
    setLastError(0);
    // The captured error output is dropped together with the number, so text from an earlier
    // failure cannot be taken for that of the next call.
    printer_.clearCapturedStdErr();
}

} // namespace Pherin
