// The call recorder, script variables and script replay of a context.
//
// While recording, every C API call made on the context is appended as one
// statement, in the engine's script language (one call a line, replayable)
// or as C source. The recording is saved with save() and replayed with
// execute() / reexecute().
#pragma once

#include "pherin_export.h"
#include "pherin.h"

#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

namespace Pherin {

class Context;
class Root;

class PHERIN_API ScriptManager {
public:
    enum Language : std::int32_t { Phrn = 0, CSource = 1, Unknown = 2 };

    // One value of a recorded call, with the letter of its kind.
    struct Value {
        char kind = 0; // 'i', 'd', 's', 'p', 'c' (context), 'a' (argument record)
        int i = 0;
        double d = 0.0;
        const void* p = nullptr;
    };

    explicit ScriptManager(Context* ctx) : context_(ctx) {}
    ~ScriptManager();
    ScriptManager(const ScriptManager&) = delete;
    ScriptManager& operator=(const ScriptManager&) = delete;

    // Records one call while recording is on: the function's C API name, the
    // handle it made (or null), then its arguments in the order and kinds of
    // its catalogue format ("pherin_clear" and "pherin_new" first reset the
    // recording). With recording off this is one relaxed load.
    template <class... V> void push(const char* function, const void* result, V... values)
    {
        if (!recording_.load(std::memory_order_relaxed) || quiet_ > 0)
            return;
        const Value list[] = {valueOf(values)..., Value{}};
        record(function, result, list, sizeof...(V));
    }

    // While one lives, calls the engine makes on this thread for its own
    // purposes (a constant controller made from a number) are not recorded:
    // replaying the call that made them makes them again.
    class Quiet {
    public:
        Quiet() { ++quiet_; }
        ~Quiet() { --quiet_; }
        Quiet(const Quiet&) = delete;
        Quiet& operator=(const Quiet&) = delete;
    };

    int count() const;
    int count(const char* function) const;
    bool isLast(const char* function) const;
    // The first number recorded with the last call of `function` (0 when none).
    double lastValue(const char* function) const;
    // While recording, the length of the recording text; otherwise 0.
    int position() const;
    bool recordingEnabled() const { return recording_.load(std::memory_order_relaxed); }
    void enableRecording() { recording_.store(true); }
    void disableRecording() { recording_.store(false); }
    void clear();

    Language getLanguage() const { return Language(language_.load(std::memory_order_relaxed)); }
    void setLanguage(Language l) { language_.store(l, std::memory_order_relaxed); }
    // "phrn" 0, "c" 1 (any case), anything else 2.
    static Language lookup(const char* keyword);

    char delimiter() const { return delimiter_.load(std::memory_order_relaxed); }
    char getDelimiter() const { return delimiter(); }
    void setDelimiter(char c) { delimiter_.store(c, std::memory_order_relaxed); }

    // While one lives, the C API calls a host callback makes on this thread
    // (a foreign-call controller's function, run by the synthesis) are not
    // recorded in the script language; C source records them. Costs no
    // system call: the synthesis thread may hold one.
    class Ignore {
    public:
        Ignore() { ++ignored_; }
        ~Ignore() { --ignored_; }
        Ignore(const Ignore&) = delete;
        Ignore& operator=(const Ignore&) = delete;
    };

    // Registers a renaming of oldName to newName applied when the recording
    // is written out: over everything recorded so far (whole) or from the
    // last statement on; only when oldName occurs in the last statement.
    void substituteVariableName(const char* oldName, const char* newName, bool whole);
    // The recording text with every renaming applied.
    void write(std::ostream& out) const;
    std::string text() const;

    // Writes the recording to `path` in the manager's language, replacing the
    // file in one step. 0, or error 43 (-43) reported through the context.
    int save(const std::string& path);
    // Folder of the session file written when the context is destroyed while
    // recording (empty: the working directory).
    void setSaveDirectory(const std::string& directory);
    std::string saveDirectory() const;

    // An entity is gone: every script variable that holds it as its first
    // value loses its values and keeps its name.
    void notifyDelete(const void* entity);

    // Script variables: names bound to value records by a replay. Replaces
    // the record of a variable of that name (taking ownership of record, which
    // may be null). Not locked: one thread replays and clears at a time.
    void setVariable(const char* name, _Pherin_Arguments* record);
    // The record a variable holds; found tells whether the name exists.
    const _Pherin_Arguments* variableRecord(const std::string& name, bool& found) const;
    // The handle a variable holds when its record begins with a handle that is
    // still a live entity of the context; null otherwise.
    Root* getNamedVariable(const char* name) const;
    int getNumVariables() const { return static_cast<int>(variables_.size()); }
    // The name of variable i (in name order), at most length characters,
    // NUL-filled, without a NUL when it does not fit; an index out of range
    // fills the buffer with zeros.
    void getIthVariableName(int i, char* buffer, int length) const;

    // Reads the values of one list (up to its ')', a braced group's '}' or
    // the end of the stream) in the script language. A new record, or null
    // when there were no values or an error was reported.
    _Pherin_Arguments* read_arguments(std::istream& in);
    // Writes a record's values with the manager's delimiter; null: a line end.
    void write_arguments(std::ostream& out, const _Pherin_Arguments* record) const;

    // Runs script statements from in until it ends or the context's last
    // error is set.
    void execute(std::istream& in);
    // Replays the manager's own recording.
    void reexecute();

    // Elapsed synthesis time between recorded messages: when recording is on,
    // `now` differs from the sample recorded last and the last call is not
    // already a run, records "pherin_run" with the seconds elapsed, unless
    // `onlyCheck` is set, and moves the mark to now. Answers whether a run was due.
    bool recordElapsed(std::int64_t now, double period, bool onlyCheck);
    // Back to sample 0 (the model was cleared).
    void resetElapsed();
    // A recorded run ended at sample `now`.
    void markStep(std::int64_t now);

    // Deepest nesting of script runs (a script loading itself stops there).
    static constexpr int kMaxDepth = 64;

private:
    template <class T> static Value valueOf(T v)
    {
        Value out;
        if constexpr (std::is_same_v<T, double> || std::is_same_v<T, float>) {
            out.kind = 'd';
            out.d = static_cast<double>(v);
        } else if constexpr (std::is_integral_v<T>) {
            out.kind = 'i';
            out.i = static_cast<int>(v);
        } else if constexpr (std::is_same_v<T, const char*> || std::is_same_v<T, char*>) {
            out.kind = 's';
            out.p = v;
        } else if constexpr (std::is_same_v<T, Context*> || std::is_same_v<T, const Context*>) {
            out.kind = 'c';
            out.p = v;
        } else if constexpr (std::is_same_v<T, _Pherin_Arguments*> || std::is_same_v<T, const _Pherin_Arguments*>) {
            out.kind = 'a';
            out.p = v;
        } else if constexpr (std::is_pointer_v<T> && std::is_function_v<std::remove_pointer_t<T>>) {
            out.kind = 'p';
            out.p = reinterpret_cast<const void*>(v);
        } else {
            static_assert(std::is_pointer_v<T>, "a recorded value is a number, a string or a pointer");
            out.kind = 'p';
            out.p = v;
        }
        return out;
    }

    void record(const char* function, const void* result, const Value* values, std::size_t n);
    void reset();
    // The id a made entity keeps while recording.
    std::string keepID(Root* made);
    void dropVariables();
    void runStatements(std::istream& in);

    struct Call {
        int code;
        double value;
    };
    struct Substitution {
        std::string oldName, newName;
        long start, end;
    };

    static thread_local int quiet_;
    static thread_local int ignored_;
    Context* context_;
    std::atomic<bool> recording_{false};
    std::atomic<std::int32_t> language_{Phrn};
    std::vector<Call> calls_;
    std::string text_;
    std::atomic<char> delimiter_{','};
    std::map<std::string, _Pherin_Arguments*> variables_;
    int depth_ = 0;
    std::vector<std::string> buffers_{std::string()};
    std::vector<Substitution> substitutions_;
    std::uint32_t largestValueCount_ = 0;
    std::uint32_t longestFormat_ = 0;
    mutable std::recursive_mutex lock_;
    std::set<std::string> keptIDs_;
    std::string saveDirectory_;
    std::int64_t previousStep_ = 0;
};

} // namespace Pherin
