/*
 * Keeps a context's recorded calls and its named script variables, and writes the recording to
 * disk. Calls gather in calls_ as a name with one number; the counting queries and save read that
 * list under lock_, while recordElapsed appends run entries measured from previousStep_. Variables
 * own their argument records, which are freed when replaced, when the entity they begin with is
 * deleted, or when the whole list is dropped. The variable accessors take no lock, so they must
 * not run concurrently.
 */
#include "services/Shells.h"

#include "core/Context.h"
#include "core/CApiServices.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace Pherin {

void ScriptManager::push(const char* function, double value)
{
    if (!recordingEnabled() || !function) return;
    std::lock_guard<std::mutex> guard(lock_);
    // Either call starts the recording over: old calls and variables go first, then the call
    // itself is appended below as the first entry of the new list.
    if (std::strcmp(function, "pherin_clear") == 0 || std::strcmp(function, "pherin_new") == 0) {
        calls_.clear();
        dropVariables();
    }
    calls_.push_back({function, value});
}

int ScriptManager::count() const
{
    // Turning recording off leaves calls_ intact, so this 0 does not mean that the list is empty;
    // save would still write it.
    if (!recordingEnabled()) return 0;
    std::lock_guard<std::mutex> guard(lock_);
    return int(calls_.size());
}

int ScriptManager::count(const char* function) const
{
    if (!recordingEnabled() || !function) return 0;
    std::lock_guard<std::mutex> guard(lock_);
    int n = 0;
    for (const Call& c : calls_)
        if (c.function == function) ++n;
    return n;
}

bool ScriptManager::isLast(const char* function) const
{
    if (!function) return false;
    std::lock_guard<std::mutex> guard(lock_);
    return !calls_.empty() && calls_.back().function == function;
}

double ScriptManager::lastValue(const char* function) const
{
    if (!function) return 0.0;
    std::lock_guard<std::mutex> guard(lock_);
    // Searches from the newest entry back, so after values 0.5 and then 0.2 for one function the
    // answer is 0.2. A recorded 0 cannot be told from no call.
    for (auto it = calls_.rbegin(); it != calls_.rend(); ++it)
        if (it->function == function) return it->value;
    return 0.0;
}

ScriptManager::~ScriptManager() { dropVariables(); }

void ScriptManager::clear()
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        calls_.clear();
    }
    dropVariables();
}

void ScriptManager::dropVariables()
{
    for (Variable& v : variables_)
        pherin_free_arguments(v.record);
    variables_.clear();
}

void ScriptManager::notifyDelete(const void* entity)
{
    for (Variable& v : variables_)
        if (v.record != nullptr && v.record->format != nullptr && v.record->format[0] == 'p' &&
            v.record->data[0]._ptr == entity) {
            pherin_free_arguments(v.record);
            // The name stays bound to null, which also keeps dropVariables from freeing the same
            // record twice.
            v.record = nullptr;
        }
}

void ScriptManager::setVariable(const char* name, _Pherin_Arguments* record)
{
    const std::string key = name != nullptr ? name : "";
    for (Variable& v : variables_)
        if (v.name == key) {
            // Setting the record a variable already holds must not free it, or the variable would
            // keep a dangling pointer.
            if (v.record != record)
                pherin_free_arguments(v.record);
            v.record = record;
            return;
        }
    try {
        variables_.push_back(Variable{key, record});
    } catch (...) {
        // Ownership came with the call, so a failed insertion has to free the record here before
        // the exception leaves.
        pherin_free_arguments(record);
        throw;
    }
}

Root* ScriptManager::getNamedVariable(const char* name) const
{
    if (name == nullptr || context_ == nullptr)
        return nullptr;
    for (const Variable& v : variables_)
        if (v.name == name) {
            if (v.record == nullptr || v.record->format == nullptr || v.record->format[0] != 'p')
                return nullptr;
            Root* h = static_cast<Root*>(v.record->data[0]._ptr);
            return liveHandle(context_, h) ? h : nullptr;
        }
    return nullptr;
}

void ScriptManager::getIthVariableName(int i, char* buffer, int length) const
{
    if (buffer == nullptr || length <= 0)
        return;
    const std::size_t room = static_cast<std::size_t>(length);
    if (i < 0 || i >= getNumVariables()) {
        std::memset(buffer, 0, room);
        return;
    }
    const std::string& name = variables_[static_cast<std::size_t>(i)].name;
    // A name longer than the buffer fills it without a terminating NUL.
    std::strncpy(buffer, name.c_str(), room);
}

void ScriptManager::setSaveDirectory(const std::string& directory)
{
    std::lock_guard<std::mutex> guard(lock_);
    saveDirectory_ = directory;
}

std::string ScriptManager::saveDirectory() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return saveDirectory_;
}

namespace {

// Loops because write may accept only part of the text: if 60 of 100 bytes go out, p moves on by
// 60 and 40 remain. An interrupted call is retried, and a result of 0 counts as failure so the
// loop cannot spin.
bool writeAll(int fd, const std::string& text)
{
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        left -= size_t(n);
    }
    return true;
}

} // namespace

int ScriptManager::save(const std::string& path) const
{
    if (path.empty())
        return -1;
    std::string text = "# Pherin session: recorded calls, one a line (name, then its number when it has one)\n";
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (const Call& c : calls_) {
            text += c.function;
            // A zero value is left out, giving a line with the name alone. Seventeen significant
            // digits let a double be read back exactly.
            if (c.value != 0.0) {
                char number[40];
                std::snprintf(number, sizeof number, " %.17g", c.value);
                text += number;
            }
            text += '\n';
        }
    }
    // The temporary file sits beside the target so that rename stays within one directory and
    // replaces the old file in one step.
    std::string temporary = path + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0)
        return -1;
    const bool written = writeAll(fd, text) && ::fsync(fd) == 0;
    // Closed even when writing failed, so the descriptor is not leaked; a failing close also
    // counts as a failed save.
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || ::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return -1;
    }
    return 0;
}

bool ScriptManager::recordElapsed(std::int64_t now, double period, bool onlyCheck)
{
    if (!recordingEnabled()) return false;
    std::lock_guard<std::mutex> guard(lock_);
    // After a run entry the mark stays where it is, so later samples are counted in the next run
    // recorded after some other call.
    if (now == previousStep_ || (!calls_.empty() && calls_.back().function == "pherin_run")) return false;
    if (onlyCheck) return true;
    // With the mark at 44100, now at 66150 and a period of 1/44100, this records 0.5 seconds.
    calls_.push_back({"pherin_run", double(now - previousStep_) * period});
    previousStep_ = now;
    return true;
}

void ScriptManager::resetElapsed()
{
    std::lock_guard<std::mutex> guard(lock_);
    previousStep_ = 0;
}

} // namespace Pherin
