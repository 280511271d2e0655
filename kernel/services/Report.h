// How the engine's services report a failure: through the calling thread's
// current context (its error manager: the text on standard error, the last
// error set, and for a table code a running synthesis stopped), or straight
// to the console's standard error when the thread has no context.
#pragma once

namespace Pherin {

class Context;

// code -1: the detail alone; a table code: its fixed text first. Answers
// -|code|.
int serviceError(int code, const char* format, ...) noexcept __attribute__((format(printf, 2, 3)));
// The same on a given context (the current one when null).
int serviceErrorOn(Context* ctx, int code, const char* format, ...) noexcept __attribute__((format(printf, 3, 4)));
// A warning (category 1) on the context, or on the console without one.
void serviceWarning(Context* ctx, const char* format, ...) noexcept __attribute__((format(printf, 2, 3)));

} // namespace Pherin
