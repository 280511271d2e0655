// The engine's contact with the system's process, thread and clock services.
// All operations are static; several are hooks with nothing to do here.
#pragma once

#include "pherin_export.h"

#include <string>

namespace UnixPack {

struct PHERIN_API Process {
    // 1 when the processor has SSE2, else 0.
    static int has_floating_point_simd() noexcept;
    // Floating-point policy hooks: nothing to change on this platform; 0.
    static int get_current_simd_policy(void** saved) noexcept;
    static int set_fast_simd_policy(void* saved) noexcept;
    static int set_and_release_simd_policy(void** saved) noexcept;
    // The expression compiler maps its own executable pages: nothing to do; 0.
    static int make_executable(void* code, unsigned size) noexcept;

    // The calling thread to real-time priority (first-in first-out, at the
    // scheduler's highest level but one); the flag and numbers are not used.
    // 0, or -1 when the system refuses.
    static int set_real_time_policy(bool flag, double, double, double) noexcept;
    // Saves the calling thread's scheduling policy and level in a record (its
    // address in *saved); 0, or -1 when no record could be made.
    static int get_current_time_policy(void** saved) noexcept;
    // Puts the calling thread back to the saved policy and level and releases
    // the record (*saved becomes null); 0, or -1 when the system refuses (the
    // record is released either way) or there is no record.
    static int set_and_release_time_policy(void** saved) noexcept;

    // Old-style pseudo-terminal search: there are none on this system;
    // prints why on standard error and answers -1.
    static int get_pty(char* name, unsigned size) noexcept;
    // No process matching here: -1.
    static int pid_matching(const char* pattern) noexcept;
    // The folder part of a file name, made absolute (relative names against
    // the working directory), kept in one process-wide buffer of 1024 bytes
    // until the next call; null repeats the last answer. Null when the
    // answer does not fit the buffer.
    static const char* path(const char* file) noexcept;
    // Finds an executable: an absolute name as it is, else the first
    // absolute folder of PATH holding a regular executable file of that name
    // (relative folders of PATH are skipped). Copies the path into result
    // when result is not null; 0, or -1 after a message on standard error.
    static int get_application_path(const char* name, char* result, unsigned size) noexcept;
};

// The quiet search behind get_application_path: an absolute name naming a
// regular executable file as it is, or a plain name (no '/') in the first
// absolute folder of PATH that holds one. False when there is none.
PHERIN_API bool find_executable(const char* name, std::string& found);

struct PHERIN_API Time {
    // Whole seconds since the engine library loaded.
    static long double dtime() noexcept;
    // Sleeps the given time (restarted when a signal interrupts it); 0.
    static int usec_sleep(unsigned microseconds) noexcept;
    // Microseconds since the engine library loaded (a steady clock).
    static long long usec_get() noexcept;
};

} // namespace UnixPack
