/*
 * Formats a printf-style message into a fixed buffer and hands it to the error or message manager
 * of the given or current context, or else writes it to the console. The finished text travels as
 * an argument of "%s", so a percent sign in it is not read as a conversion.
 */
#include "services/Report.h"

#include "core/Context.h"
#include "core/Errors.h"
#include "core/MessageManager.h"
#include "services/Console.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace Pherin {

namespace {

constexpr std::size_t kText = 8192;

int reportText(Context* ctx, int code, const char* text) noexcept
{
    if (ctx == nullptr)
        ctx = getCurrentContext();
    if (ctx != nullptr)
        return ctx->errors().error(code, "%s", text);
    // The 512 extra bytes leave room for the code's fixed text and the framing around a full
    // message; snprintf cuts whatever goes beyond.
    char line[kText + 512];
    if (code != -1)
        std::snprintf(line, sizeof line, "*** ERROR: %s\n***\n*** ERROR: %s\n***\n", errorText(code), text);
    else
        std::snprintf(line, sizeof line, "*** ERROR: %s\n***\n", text);
    ConsoleMgr.write(ConsoleManager::kStdErr, line);
    // Codes 43 and -43 both answer -43.
    return -std::abs(code);
}

} // namespace

int serviceError(int code, const char* format, ...) noexcept
{
    // vsnprintf cuts a longer message to 8191 characters and the closing NUL.
    char text[kText];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return reportText(nullptr, code, text);
}

int serviceErrorOn(Context* ctx, int code, const char* format, ...) noexcept
{
    char text[kText];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return reportText(ctx, code, text);
}

void serviceWarning(Context* ctx, const char* format, ...) noexcept
{
    char text[kText];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (ctx == nullptr)
        ctx = getCurrentContext();
    if (ctx != nullptr) {
        ctx->messages().print(MessageManager::kWarning, "%s", text);
        return;
    }
    char line[kText + 32];
    std::snprintf(line, sizeof line, " Warning: %s\n", text);
    ConsoleMgr.write(ConsoleManager::kStdOut, line);
}

} // namespace Pherin
