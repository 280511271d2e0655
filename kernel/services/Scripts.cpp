// The call recorder, script variables, the script reader and replay.
#include "services/Scripts.h"

#include "core/Arguments.h"
#include "core/CApiServices.h"
#include "core/Context.h"
#include "core/Errors.h"
#include "core/MessageManager.h"
#include "core/PherinManager.h"
#include "core/Root.h"
#include "services/Catalog.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <locale.h>
#include <locale>
#include <memory>
#include <ostream>
#include <sys/stat.h>
#include <unistd.h>

namespace Pherin {

namespace {

// Lets a Record release its block through pherin_free_arguments rather than delete, since the
// blocks come from pherin_alloc_arguments or from the calloc and malloc in Gathered::make.
struct FreeArguments {
    void operator()(_Pherin_Arguments* a) const noexcept { pherin_free_arguments(a); }
};
using Record = std::unique_ptr<_Pherin_Arguments, FreeArguments>;

// Answers a pointer into the given name, without a copy: "pherin_run" gives "run", and a name
// without the prefix comes back unchanged.
const char* withoutPrefix(const char* function)
{
    return std::strncmp(function, "pherin_", 7) == 0 ? function + 7 : function;
}

// The "C" locale, whatever the host set, for reading numbers.
locale_t cLocale()
{
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
}

// Reads "2.5" the same way even when the host's locale has a decimal comma. When no number can be
// read, end is set to text itself, which the matrix reader uses to stop.
double readDouble(const char* text, char** end)
{
    return strtod_l(text, end, cLocale());
}

// As atoi: the longest leading number, saturated to the int range.
int readInt(const char* text)
{
    errno = 0;
    const long long v = strtoll_l(text, nullptr, 10, cLocale());
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return static_cast<int>(v);
}

// Takes an int so that the result of peek() can be passed directly: EOF is not blank and so ends a
// skipping loop.
bool isBlank(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Skips leading blanks and stops at the next one, so "  gen 2" gives "gen"; a text of blanks alone
// gives an empty string.
std::string firstWord(const std::string& text)
{
    std::size_t a = 0;
    while (a < text.size() && isBlank(static_cast<unsigned char>(text[a])))
        ++a;
    std::size_t b = a;
    while (b < text.size() && !isBlank(static_cast<unsigned char>(text[b])))
        ++b;
    return text.substr(a, b - a);
}

// Bytes of 0x80 and above are refused before isalnum sees them, so the host's locale cannot turn
// them into letters.
bool isNameChar(char c)
{
    const unsigned char u = static_cast<unsigned char>(c);
    return (u < 0x80 && std::isalnum(u) != 0) || c == '_';
}

} // namespace

// ------------------------------------------------------------------ recorder

thread_local int ScriptManager::quiet_ = 0;
// Counted per thread: while it is above zero, record() writes nothing for a Phrn recording from
// that thread, but still writes a C one.
thread_local int ScriptManager::ignored_ = 0;

// variables_ holds plain pointers that the manager owns, so they have to be released by hand.
ScriptManager::~ScriptManager() { dropVariables(); }

ScriptManager::Language ScriptManager::lookup(const char* keyword)
{
    if (keyword == nullptr)
        return Unknown;
    if (strcasecmp(keyword, "c") == 0)
        return CSource;
    if (strcasecmp(keyword, "phrn") == 0)
        return Phrn;
    return Unknown;
}

// Takes no lock itself; record() and clear() call it with lock_ held. The two size maxima stay as
// they are, so a later C recording may declare larger arrays than it needs, but not smaller ones.
void ScriptManager::reset()
{
    text_.clear();
    calls_.clear();
    dropVariables();
    substitutions_.clear();
    keptIDs_.clear();
}

void ScriptManager::clear()
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    reset();
}

// Fixes an entity's ID the first time it appears in the recording, so that the name already
// written keeps meaning the same entity. An ID set before is used as it stands and is not entered
// in keptIDs_. If gen_1 and gen_2 are kept and a new entity of class gen also answers gen_2, the
// search from 1 gives it gen_3.
std::string ScriptManager::keepID(Root* made)
{
    if (made->hasID())
        return made->getID();
    std::string id = made->getID();
    if (keptIDs_.count(id) != 0) {
        // An earlier entity of the class went: its rank is taken by a name
        // already recorded, so this one gets the next free number.
        const std::string cls = made->getClassName();
        for (long n = 1;; ++n) {
            std::string candidate = cls + "_" + std::to_string(n);
            if (keptIDs_.count(candidate) == 0) {
                id = candidate;
                break;
            }
        }
    }
    made->setID(id.c_str());
    keptIDs_.insert(id);
    return id;
}

// Turns one API call into a line of text and an entry in calls_. The values are first checked
// against the catalog row and packed into a record, then a live result gets its ID, and last the
// line is written in the current language. lock_ is held throughout, so lines from different
// threads do not mix.
void ScriptManager::record(const char* function, const void* result, const Value* values, std::size_t n)
{
    if (function == nullptr)
        return;
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // The recording is emptied before the call is written, so the new text begins with this very
    // call. It also comes before the test of ignored_, so an ignored call still empties it.
    if (std::strcmp(function, "pherin_clear") == 0 || std::strcmp(function, "pherin_new") == 0)
        reset();
    const Language language = getLanguage();
    if (language == Phrn && ignored_ > 0)
        return;

    const CatalogRow* row = Catalog::getSymbol(function);
    // The values as a record of the row's format; a call whose values do not
    // fit its row is written as a comment, like a call without a row.
    std::string format = row != nullptr ? row->format : "";
    bool fits = row != nullptr;
    Record made;
    const _Pherin_Arguments* args = nullptr;
    // A row of format "a" receives a ready-made record from the caller; it is used in place,
    // neither copied nor freed here.
    if (fits && format == "a") {
        fits = n == 1 && values[0].kind == 'a';
        if (fits)
            args = static_cast<const _Pherin_Arguments*>(values[0].p);
    } else if (fits && !format.empty()) {
        // There must be one value per format letter. An int is accepted for a 'd' and a 'c' for a
        // 'p', so the kinds "ii" fit the format "id", and the second value is converted when its
        // slot is filled.
        fits = format.size() == n;
        for (std::size_t k = 0; fits && k < n; ++k) {
            const char want = format[k];
            const char have = values[k].kind;
            fits = want == have || (want == 'd' && have == 'i') || (want == 'p' && have == 'c');
        }
    }
    // The format is rebuilt from the kinds really passed, so that the commented line can still
    // show the values.
    if (!fits) {
        format.clear();
        for (std::size_t k = 0; k < n; ++k)
            format += values[k].kind;
    }
    if (!format.empty() && !(fits && format == "a")) {
        made.reset(pherin_alloc_arguments(format.c_str()));
        if (made == nullptr)
            return;
        for (std::size_t k = 0; k < n && k < format.size(); ++k) {
            _Pherin_Value& slot = made->data[k];
            const Value& v = values[k];
            switch (format[k]) {
            case 'i': slot._int = v.i; break;
            case 'd': slot._double = v.kind == 'i' ? double(v.i) : v.d; break;
            // Strings and pointers are stored by address, so the caller's data must outlive this
            // call; the record itself is released when the method returns.
            case 's': slot._string = const_cast<char*>(static_cast<const char*>(v.p)); break;
            default: slot._ptr = const_cast<void*>(v.p); break;
            }
        }
        args = made.get();
    }

    std::string id;
    // The result is treated as an entity just when liveHandle accepts it for this context.
    // Otherwise the line is written without a name on its left.
    if (result != nullptr) {
        auto* root = static_cast<Root*>(const_cast<void*>(result));
        if (context_ != nullptr && liveHandle(context_, root))
            id = keepID(root);
    }

    std::ostringstream line;
    // The classic locale keeps digit grouping and decimal commas of the host's global locale out
    // of the recorded numbers.
    line.imbue(std::locale::classic());
    const char d = delimiter();
    if (language == CSource) {
        if (!fits) {
            line << "  /* " << (id.empty() ? "" : id + " = ") << withoutPrefix(function) << "(";
            std::ostringstream inner;
            pherin_printf_arguments(args, d, inner);
            std::string text = inner.str();
            for (std::size_t k = 0; (k = text.find("*/", k)) != std::string::npos;)
                text.replace(k, 2, "* /");
            line << text << ") */\n";
        } else if (!format.empty()) {
            // A nested statement is the first value for a format such as "a" and the second for
            // one such as "sa". C code cannot pass it inline, so it is first stored into arg by
            // lines of its own, and the call then names arg, or 0 when there is none.
            const _Pherin_Arguments* statement = nullptr;
            if (format[0] == 'a')
                statement = args;
            else if (format.size() >= 2 && format[1] == 'a' && args != nullptr)
                statement = static_cast<const _Pherin_Arguments*>(args->data[1]._ptr);
            if (statement != nullptr && statement->format != nullptr) {
                const std::string flat = cStatementFormat(statement);
                // save() declares the C arrays for values and format from these two maxima, so
                // they must cover the largest statement written.
                largestValueCount_ = std::max<std::uint32_t>(largestValueCount_,
                                                             std::uint32_t(pherin_number_of_arguments(flat.c_str())));
                longestFormat_ = std::max<std::uint32_t>(longestFormat_, std::uint32_t(flat.size()));
                pherin_printf_arguments_c_style(statement, d, 0, line, 0);
            }
            line << "  ";
            // The same identifier is declared as a structure member by save(), which finds it by
            // searching the text for "var->".
            if (!id.empty())
                line << "var->" << cIdentifier(id) << " = ";
            line << function << "(";
            if (format[0] == 'a') {
                line << (statement != nullptr ? "arg" : "0");
            } else if (format.size() >= 2 && format[1] == 'a') {
                // The value before the statement is printed through a record of its own: for "sa"
                // a record of format "s" is made and the first slot copied into it.
                Record first(pherin_alloc_arguments(format.substr(0, 1).c_str()));
                if (first != nullptr) {
                    first->data[0] = args->data[0];
                    pherin_printf_arguments_c_style(first.get(), d, 1, line, 0);
                }
                line << "," << (statement != nullptr && statement->format != nullptr ? "arg" : "0");
            } else {
                pherin_printf_arguments_c_style(args, d, 1, line, 0);
            }
            line << ");\n";
        }
    } else {
        // runStatements() cuts a line at an unquoted '%', so a call that does not fit its row
        // stays readable but is not replayed.
        if (!fits)
            line << "% ";
        if (!id.empty())
            line << id << " = ";
        line << withoutPrefix(function) << "(";
        if (!format.empty()) {
            if (args == nullptr)
                line << '\n';
            else
                pherin_printf_arguments(args, d, line);
        }
        line << ")\n";
    }
    text_ += line.str();
    // A commented call does not enter calls_, so count(), isLast() and lastValue() do not see it;
    // row may also be null here.
    if (!fits)
        return;
    // Keeps the first value passed as a double, or 0.0 when there is none, for lastValue().
    double first = 0.0;
    for (std::size_t k = 0; k < n; ++k)
        if (values[k].kind == 'd') {
            first = values[k].d;
            break;
        }
    calls_.push_back({row->id, first});
}

int ScriptManager::count() const
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return int(calls_.size());
}

// A function unknown to the catalog counts 0, the same answer as one that was not recorded.
int ScriptManager::count(const char* function) const
{
    const CatalogRow* row = Catalog::getSymbol(function);
    if (row == nullptr)
        return 0;
    std::lock_guard<std::recursive_mutex> guard(lock_);
    int n = 0;
    for (const Call& c : calls_)
        if (c.code == row->id)
            ++n;
    return n;
}

bool ScriptManager::isLast(const char* function) const
{
    const CatalogRow* row = Catalog::getSymbol(function);
    if (row == nullptr)
        return false;
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return !calls_.empty() && calls_.back().code == row->id;
}

// Searches from the newest call backwards. 0.0 can mean an unknown function, no such call, or a
// call whose kept value is 0.0.
double ScriptManager::lastValue(const char* function) const
{
    const CatalogRow* row = Catalog::getSymbol(function);
    if (row == nullptr)
        return 0.0;
    std::lock_guard<std::recursive_mutex> guard(lock_);
    for (auto it = calls_.rbegin(); it != calls_.rend(); ++it)
        if (it->code == row->id)
            return it->value;
    return 0.0;
}

// A length in text_ as recorded, before the renamings that text() applies.
int ScriptManager::position() const
{
    if (!recordingEnabled())
        return 0;
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return int(text_.size());
}

// Records the time since the last mark as one pherin_run call. With previousStep_ at 100, now at
// 350 and a period of 0.1, the call gets 25.0 seconds. The answer is false when no step has passed
// or a run is already the last call, and true when a run is due. With onlyCheck the question is
// answered without recording or moving the mark.
bool ScriptManager::recordElapsed(std::int64_t now, double period, bool onlyCheck)
{
    if (!recordingEnabled())
        return false;
    // isLast() takes lock_ again on the same thread, which works because the mutex is recursive.
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (now == previousStep_ || isLast("pherin_run"))
        return false;
    if (onlyCheck)
        return true;
    const double seconds = double(now - previousStep_) * period;
    previousStep_ = now;
    push("pherin_run", nullptr, seconds);
    return true;
}

// Moves the mark without recording, so the steps up to now are left out of the next recorded run.
void ScriptManager::markStep(std::int64_t now)
{
    if (!recordingEnabled())
        return;
    std::lock_guard<std::recursive_mutex> guard(lock_);
    previousStep_ = now;
}

void ScriptManager::resetElapsed()
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    previousStep_ = 0;
}

// ------------------------------------------------------------------ renamings

void ScriptManager::substituteVariableName(const char* oldName, const char* newName, bool whole)
{
    // Nothing in text_ is changed: the renaming is noted here and carried out on a copy by text().
    // An empty old name is refused because it would match at each position.
    if (!recordingEnabled() || oldName == nullptr || newName == nullptr || oldName[0] == '\0' ||
        std::strcmp(oldName, newName) == 0)
        return;
    std::lock_guard<std::recursive_mutex> guard(lock_);
    const std::string& t = text_;
    std::size_t lineStart = 0;
    // Finds where the last recorded line begins. In "a\nb\n" the final newline is at 3 and the one
    // before it at 1, so the search starts at 1. A name that occurs just in earlier lines is not
    // renamed.
    const std::size_t lastEnd = t.rfind('\n');
    if (lastEnd != std::string::npos && lastEnd > 0) {
        const std::size_t previous = t.rfind('\n', lastEnd - 1);
        lineStart = previous == std::string::npos ? 0 : previous;
    }
    const std::size_t found = t.find(oldName, lineStart);
    if (found == std::string::npos)
        return;
    // Offsets refer to text_ as it stands now, so lines recorded later are outside the renaming.
    // With whole it spans the text from the start; otherwise it runs from the first match in the
    // last line to just past the last match.
    Substitution s{oldName, newName, 0, long(t.size())};
    if (!whole) {
        s.start = long(found);
        s.end = long(t.rfind(oldName) + std::strlen(oldName) + 1);
    }
    substitutions_.push_back(std::move(s));
}

// Builds the recording with its renamings applied in the order they were noted. shift sums the
// length changes made so far and moves the noted offsets along: replacing "gen_1" by "g" once
// lowers it by 4.
std::string ScriptManager::text() const
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    std::string t = text_;
    long shift = 0;
    for (const Substitution& s : substitutions_) {
        long p = std::max(0L, shift + s.start);
        for (;;) {
            const std::size_t f = t.find(s.oldName, std::size_t(p));
            if (f == std::string::npos || long(f) > shift + s.end)
                break;
            p = long(f + s.oldName.size());
            const std::size_t lineStart = f == 0 ? std::string::npos : t.rfind('\n', f - 1);
            const std::size_t from = lineStart == std::string::npos ? 0 : lineStart;
            // An odd number of quotes between the line's start and the match means it lies inside
            // a quoted string, which is left alone. A doubled quote inside a string adds two and
            // does not disturb the count.
            if (std::count(t.begin() + long(from), t.begin() + long(f), '\'') % 2 != 0)
                continue;
            const std::size_t after = f + s.oldName.size();
            // Just whole names are replaced: renaming gen_1 leaves gen_12 and my_gen_1 as they
            // are.
            if ((f > 0 && isNameChar(t[f - 1])) || (after < t.size() && isNameChar(t[after])))
                continue;
            t.replace(f, s.oldName.size(), s.newName);
            // The search resumes after the new name. Otherwise renaming "g" to "g" plus a suffix
            // such as "-1" would match its own result again without end.
            p = long(f + s.newName.size());
            shift += long(s.newName.size()) - long(s.oldName.size());
        }
    }
    return t;
}

void ScriptManager::write(std::ostream& out) const { out << text(); }

// ------------------------------------------------------------------ saving

void ScriptManager::setSaveDirectory(const std::string& directory)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    saveDirectory_ = directory;
}

std::string ScriptManager::saveDirectory() const
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return saveDirectory_;
}

namespace {

// write() may take part of the text, so the loop continues from where it stopped, and repeats a
// call that a signal interrupted. A write of zero bytes counts as failure, which keeps the loop
// from spinning. An empty text succeeds at once.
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

// The member names a C recording uses: var-> followed by an identifier.
void collectMembers(const std::string& text, std::vector<std::string>& names)
{
    // "var->gen_1 = " yields gen_1. Names are added once per occurrence; save() removes the
    // repeats.
    for (std::size_t k = 0; (k = text.find("var->", k)) != std::string::npos;) {
        k += 5;
        std::size_t e = k;
        while (e < text.size() && isNameChar(text[e]))
            ++e;
        if (e > k)
            names.push_back(text.substr(k, e - k));
    }
}

} // namespace

// Answers 0 on success, otherwise the error manager's answer or -43 without a context. A C
// recording is first wrapped into a complete function with a structure of variables; a Phrn one is
// written as it is.
int ScriptManager::save(const std::string& path)
{
    std::string body = text();
    if (getLanguage() == CSource) {
        std::string file = path;
        // The file name up to its first dot names the C function: "/tmp/run.1.c" gives "run".
        const std::size_t slash = file.rfind('/');
        if (slash != std::string::npos)
            file = file.substr(slash + 1);
        const std::string name = cIdentifier(file.substr(0, file.find('.')));
        std::vector<std::string> members;
        if (context_ != nullptr)
            for (Root* r : context_->registry().roots())
                members.push_back(cIdentifier(r->getID()));
        // An entity deleted since it was recorded is no longer in the registry, but the text still
        // assigns to its member, so names are collected from the body as well.
        collectMembers(body, members);
        // C refuses two members of the same name, so repeats are dropped while the order of first
        // appearance is kept.
        std::vector<std::string> unique;
        for (const std::string& m : members)
            if (std::find(unique.begin(), unique.end(), m) == unique.end())
                unique.push_back(m);
        std::uint32_t values = 0, format = 0;
        {
            std::lock_guard<std::recursive_mutex> guard(lock_);
            values = largestValueCount_;
            format = longestFormat_;
        }
        std::ostringstream c;
        c.imbue(std::locale::classic());
        c << "#include <stdlib.h>\n#include <string.h>\n#ifdef __APPLE__\n"
             "#include <Pherin/miscellaneous.h>\n#include <Pherin/controllers.h>\n"
             "#include <Pherin/objects.h>\n#include <Pherin/connections.h>\n#else\n"
             "#include \"miscellaneous.h\" \n#include \"controllers.h\" \n"
             "#include \"objects.h\" \n#include \"connections.h\" \n#endif\n";
        c << "struct Pherin_" << name << "_variables \n{ \n";
        for (const std::string& m : unique)
            c << "  void *  " << m << ";\n";
        if (unique.empty())
            c << "  void *  unused_;\n"; // C has no empty structures
        c << "}; \n";
        c << "int pherin_external_execute_" << name << "_script(void * context,struct Pherin_" << name
          << "_variables ** variables)\n{\n";
        c << "  struct Pherin_" << name << "_variables * var = (struct Pherin_" << name
          << "_variables *)malloc(sizeof(*var));\n";
        c << "  Pherin_Arguments * arg;\n";
        // arg is laid over array, and the format pointer at its head takes one element, hence one
        // more than the largest value count. The format buffer's extra character is for the
        // closing NUL.
        c << "  Pherin_Data array[" << values + 1 << "];\n";
        c << "  char format[" << format + 1 << "]; \n";
        c << "  arg = (Pherin_Arguments *)array; \n";
        c << "  arg->format = format ; \n";
        c << body;
        // In the generated function the caller receives the structure if it passed a place for it,
        // and must then free it; otherwise the function frees it itself.
        c << "\tif( variables ) \n  { \n    *variables = var; \n  } \n  else \n  { \n    free(var); \n  } \n"
             "  return pherin_error_get_code_context(context); \n} \n";
        body = c.str();
    }
    // Into a new file beside the old one, which it then replaces in one step.
    std::string temporary = path + ".XXXXXX";
    // mkstemp replaces the X's in temporary with the name it really made. Being in the same
    // directory, the file can be renamed over path within one file system. An empty path goes
    // straight to the error.
    const int fd = path.empty() ? -1 : ::mkstemp(temporary.data());
    bool ok = fd >= 0;
    // mkstemp creates the file readable by its owner alone, so the usual mode is set explicitly.
    if (ok) {
        ::fchmod(fd, 0644);
        // The data is forced to disk before the rename, so that path does not come to name a file
        // whose contents were not yet stored. The descriptor is closed even when writing failed.
        const bool written = writeAll(fd, body) && ::fsync(fd) == 0;
        const bool closed = ::close(fd) == 0;
        ok = written && closed && ::rename(temporary.c_str(), path.c_str()) == 0;
        // On failure the half-made file is removed, and a file already at path keeps its old
        // contents.
        if (!ok)
            ::unlink(temporary.c_str());
    }
    if (!ok) {
        if (context_ != nullptr)
            return context_->errors().error(43, "'%s'", path.c_str());
        return -43;
    }
    return 0;
}

// ------------------------------------------------------------------ variables

void ScriptManager::dropVariables()
{
    for (auto& v : variables_)
        pherin_free_arguments(v.second);
    variables_.clear();
}

// Empties each variable whose record starts with a pointer to the entity, but leaves its name
// defined, so that a script using it is told that it holds no value rather than that it is
// undefined. The entity's address is compared, not followed.
void ScriptManager::notifyDelete(const void* entity)
{
    for (auto& v : variables_) {
        _Pherin_Arguments* r = v.second;
        if (r != nullptr && r->format != nullptr && r->format[0] == 'p' && r->data[0]._ptr == entity) {
            pherin_free_arguments(r);
            v.second = nullptr;
        }
    }
}

// Takes ownership of the record, also when it throws. A null record is allowed and defines a name
// without a value; a null name is stored as the empty one.
void ScriptManager::setVariable(const char* name, _Pherin_Arguments* record)
{
    const std::string key = name != nullptr ? name : "";
    auto it = variables_.find(key);
    if (it != variables_.end()) {
        // Storing the record a variable already holds must not free it, or the map would keep a
        // dangling pointer.
        if (it->second != record)
            pherin_free_arguments(it->second);
        it->second = record;
        return;
    }
    // Adding an entry can run out of memory; the record is then freed here, because the caller has
    // already given it up.
    try {
        variables_.emplace(key, record);
    } catch (...) {
        pherin_free_arguments(record);
        throw;
    }
}

// found separates an unknown name from a known one without a value, as both answer null. The
// record still belongs to the map.
const _Pherin_Arguments* ScriptManager::variableRecord(const std::string& name, bool& found) const
{
    auto it = variables_.find(name);
    found = it != variables_.end();
    return found ? it->second : nullptr;
}

Root* ScriptManager::getNamedVariable(const char* name) const
{
    if (name == nullptr || context_ == nullptr)
        return nullptr;
    auto it = variables_.find(name);
    if (it == variables_.end())
        return nullptr;
    const _Pherin_Arguments* r = it->second;
    if (r == nullptr || r->format == nullptr || r->format[0] != 'p')
        return nullptr;
    // A record of format 'p' can hold a pointer that is not an entity of this context, so
    // liveHandle decides before it is handed out.
    Root* h = static_cast<Root*>(r->data[0]._ptr);
    return liveHandle(context_, h) ? h : nullptr;
}

// An index out of range fills the buffer with zeros. A short name is padded with zeros as well:
// "gen" in a buffer of 8 is followed by five.
void ScriptManager::getIthVariableName(int i, char* buffer, int length) const
{
    if (buffer == nullptr || length <= 0)
        return;
    const std::size_t room = static_cast<std::size_t>(length);
    if (i < 0 || i >= getNumVariables()) {
        std::memset(buffer, 0, room);
        return;
    }
    auto it = variables_.begin();
    std::advance(it, i);
    // A name longer than the buffer fills it without a terminating NUL.
    std::strncpy(buffer, it->first.c_str(), room);
}

void ScriptManager::write_arguments(std::ostream& out, const _Pherin_Arguments* record) const
{
    if (record == nullptr) {
        out << '\n';
        return;
    }
    pherin_printf_arguments(record, delimiter(), out);
}

// ------------------------------------------------------------------ reading

namespace {

// Values gathered by kind while a list is read, made into one record block
// at the end: header, slots, matrices, strings.
struct Gathered {
    // One letter per value, in reading order, with parentheses around groups. The n-th letter of a
    // kind belongs to the n-th entry of that kind's vector, so "i(dd)s" needs one int, two doubles
    // and one string. Whatever adds a letter must add its value too, or make() would read past a
    // vector's end.
    std::string format;
    std::vector<std::string> strings;
    std::vector<int> ints;
    std::vector<double> doubles;
    std::vector<void*> pointers;
    // Holds rows times cols values row by row, or none with both counts at 0.
    struct Matrix {
        int rows, cols;
        std::vector<double> values;
    };
    std::vector<Matrix> matrices;

    // Appends the values of a record by its format.
    void take(const _Pherin_Arguments* r)
    {
        // Parentheses are copied into the format but have no slot, so the slot index runs
        // separately from k.
        int slot = 0;
        const char* f = r->format;
        for (std::size_t k = 0; f[k] != '\0'; ++k) {
            const char c = f[k];
            format += c;
            if (c == '(' || c == ')')
                continue;
            const _Pherin_Value& v = r->data[slot++];
            switch (c) {
            case 's': strings.emplace_back(v._string != nullptr ? v._string : ""); break;
            case 'i': ints.push_back(v._int); break;
            case 'd': doubles.push_back(v._double); break;
            // Floats are widened and their letter becomes 'd', because make() has no case for 'f'
            // and would look for the value among the pointers.
            case 'f': doubles.push_back(double(v._float)); format.back() = 'd'; break;
            case 'm': {
                // The rows and columns are the two ints just before it.
                Matrix m{0, 0, {}};
                // In "iim" the two ints have just been taken by this same loop, so they are the
                // last two entries of ints.
                if (ints.size() >= 2) {
                    m.rows = ints[ints.size() - 2];
                    m.cols = ints[ints.size() - 1];
                }
                const auto* p = static_cast<const double*>(v._ptr);
                if (p != nullptr && m.rows > 0 && m.cols > 0)
                    m.values.assign(p, p + std::size_t(m.rows) * std::size_t(m.cols));
                else
                    m.rows = m.cols = 0;
                matrices.push_back(std::move(m));
                break;
            }
            // Other letters keep their own letter in the format and are carried as bare addresses;
            // what they point to is not copied.
            default: pointers.push_back(v._ptr); break;
            }
        }
    }

    // Lays everything but the format in one zeroed block, which the caller owns; the format gets
    // its own allocation. "iim" with a 2 by 3 matrix takes 8 + 24 + 48 = 80 bytes, and a string
    // "ab" would add a slot of 8 and 3 bytes of text. Null means that memory ran out.
    _Pherin_Arguments* make() const
    {
        // This count must match the slots filled below, parentheses left out, since the block's
        // size and the start of the tail both rest on it.
        const int letters = pherin_number_of_arguments(format.c_str());
        std::size_t size = 8 + 8 * std::size_t(letters);
        for (const Matrix& m : matrices)
            size += 8 * m.values.size();
        for (const std::string& s : strings)
            size += s.size() + 1;
        auto* r = static_cast<_Pherin_Arguments*>(std::calloc(1, size));
        if (r == nullptr)
            return nullptr;
        r->format = static_cast<char*>(std::malloc(format.size() + 1));
        if (r->format == nullptr) {
            std::free(r);
            return nullptr;
        }
        std::memcpy(r->format, format.c_str(), format.size() + 1);
        // The tail begins at a multiple of 8, so the matrices placed first are aligned for
        // doubles. Strings have odd lengths and therefore come after all of them.
        char* tail = reinterpret_cast<char*>(r) + 8 + 8 * std::size_t(letters);
        double* matrixArea = reinterpret_cast<double*>(tail);
        char* stringArea = tail;
        for (const Matrix& m : matrices)
            stringArea += 8 * m.values.size();
        std::size_t si = 0, ii = 0, di = 0, pi = 0, mi = 0;
        int slot = 0;
        for (char c : format) {
            if (c == '(' || c == ')')
                continue;
            _Pherin_Value& v = r->data[slot++];
            switch (c) {
            case 's': {
                const std::string& s = strings[si++];
                std::memcpy(stringArea, s.c_str(), s.size() + 1);
                v._string = stringArea;
                stringArea += s.size() + 1;
                break;
            }
            case 'i': v._int = ints[ii++]; break;
            case 'd': v._double = doubles[di++]; break;
            case 'm': {
                const Matrix& m = matrices[mi++];
                if (!m.values.empty())
                    std::memcpy(matrixArea, m.values.data(), 8 * m.values.size());
                // A matrix without values becomes a null pointer rather than an address that
                // belongs to the next item.
                v._ptr = m.values.empty() ? nullptr : matrixArea;
                matrixArea += m.values.size();
                break;
            }
            default: v._ptr = pointers[pi++]; break;
            }
        }
        return r;
    }
};

// Takes characters up to and including the delimiter (or the end).
std::string takeField(std::istream& in, char delimiter)
{
    std::string text;
    for (int c; (c = in.get()) != EOF;) {
        // get() answers bytes as 0 to 255, so the delimiter is made unsigned before comparing. It
        // is consumed but not returned.
        if (c == static_cast<unsigned char>(delimiter))
            break;
        text += char(c);
    }
    return text;
}

// Used after a closing quote or bracket, where whatever stands before the next delimiter is
// dropped.
void skipField(std::istream& in, char delimiter)
{
    for (int c; (c = in.get()) != EOF;)
        if (c == static_cast<unsigned char>(delimiter))
            break;
}

// Each '{' makes the reader call itself, so the limit bounds the stack. Groups nested 64 deep are
// read and the 65th is an error.
constexpr int kMaxBraces = 64;

} // namespace

// Reads the values of a call or assignment into a new record that the caller must free. Null
// stands both for an empty list, as in "run()", and for an error; runStatements() tells them apart
// by the context's last error.
_Pherin_Arguments* ScriptManager::read_arguments(std::istream& in)
{
    struct Reader {
        ScriptManager& m;
        std::istream& in;
        char delimiter;

        // The format must contain exactly one %s, for detail. Without a context nothing is
        // reported, but the answer is still -1.
        int fail(const char* format, const char* detail)
        {
            if (m.context_ != nullptr)
                m.context_->errors().error(-1, format, detail);
            return -1;
        }

        // 1 read (g filled), 0 no values, -1 error reported. closed tells
        // whether a ')' or '}' ended the list.
        int list(Gathered& g, int depth, bool& closed)
        {
            // Running out of input leaves closed false. The top level accepts that, while a group
            // started by '{' treats it as an error.
            closed = false;
            while (in.good()) {
                // The first character decides the kind of value without being consumed, as a
                // number or a name needs it as part of its text.
                const int c = in.peek();
                if (c == EOF)
                    break;
                if (c == ')' || c == '}') {
                    skipField(in, delimiter);
                    closed = true;
                    break;
                }
                if (c == '\'') {
                    in.get();
                    std::string s;
                    bool ended = false;
                    for (;;) {
                        const int q = in.get();
                        if (q == EOF)
                            break;
                        if (q != '\'') {
                            s += char(q);
                            continue;
                        }
                        // Two quotes in a row stand for one inside the string, so 'it''s' reads as
                        // it's; a single one ends it.
                        if (in.peek() == '\'') {
                            in.get();
                            s += '\'';
                            continue;
                        }
                        ended = true;
                        break;
                    }
                    if (!ended)
                        return fail("unterminated string in script values: '%s", s.substr(0, 40).c_str());
                    g.strings.push_back(std::move(s));
                    g.format += 's';
                    skipField(in, delimiter);
                    continue;
                }
                if ((c < 0x80 && std::isalpha(c) != 0) || c == '_') {
                    std::string name = firstWord(takeField(in, delimiter));
                    // The last name in a call is taken together with the closing bracket, since
                    // the field runs to the delimiter or the end: "x)" must become "x". Numbers
                    // need no such step, as their conversion stops at the bracket.
                    if (!name.empty() && name.back() == ')')
                        name.pop_back();
                    bool found = false;
                    const _Pherin_Arguments* r = m.variableRecord(name, found);
                    if (!found)
                        return fail("undefined variable !! '%s'", name.c_str());
                    if (r == nullptr || r->format == nullptr)
                        return fail("variable '%s' holds no value", name.c_str());
                    // All values of the variable are copied into the list, so one name can add
                    // several values, and the variable keeps its own record.
                    g.take(r);
                    continue;
                }
                if ((c < 0x80 && std::isdigit(c) != 0) || c == '+' || c == '-' || c == '.') {
                    const std::string text = takeField(in, delimiter);
                    // A point or an exponent makes a double: "10" is an int, while "10." and "1e3"
                    // are doubles.
                    if (text.find_first_of(".eE") != std::string::npos) {
                        g.doubles.push_back(readDouble(text.c_str(), nullptr));
                        g.format += 'd';
                    } else {
                        g.ints.push_back(readInt(text.c_str()));
                        g.format += 'i';
                    }
                    continue;
                }
                // Blanks separate the values and ';' the rows. "[1 2 3]" becomes the group
                // "(ddd)", while "[1 2;3 4]" becomes "iim" with 2, 2 and the values 1, 2, 3, 4.
                if (c == '[') {
                    in.get();
                    std::string text;
                    bool ended = false;
                    for (int q; (q = in.get()) != EOF;) {
                        if (q == ']') {
                            ended = true;
                            break;
                        }
                        text += char(q);
                    }
                    if (!ended)
                        return fail("unbalanced '[' in script values: [%s", text.substr(0, 40).c_str());
                    std::vector<std::vector<double>> rows(1);
                    const char* p = text.c_str();
                    for (;;) {
                        while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')
                            ++p;
                        if (*p == ';') {
                            rows.emplace_back();
                            ++p;
                            continue;
                        }
                        char* end = nullptr;
                        const double v = readDouble(p, &end);
                        // When no number was read, end stays at p; leaving the loop here is also
                        // what ends it at the close of the text.
                        if (end == p)
                            break;
                        rows.back().push_back(v);
                        p = end;
                    }
                    // "[]" has one row without values and gives "()", a format with no slots.
                    if (rows.size() == 1) {
                        g.format += '(';
                        g.format.append(rows[0].size(), 'd');
                        g.format += ')';
                        g.doubles.insert(g.doubles.end(), rows[0].begin(), rows[0].end());
                    } else {
                        // All rows must be as long as the first. "[1 2;]" fails too, because the
                        // ';' opens a second row that stays empty.
                        const std::size_t cols = rows[0].size();
                        for (const auto& r : rows)
                            if (r.size() != cols)
                                return fail("matrix rows of different lengths in script values: [%s]",
                                            text.substr(0, 40).c_str());
                        // "[;]" has rows of equal length 0 and gets past the test above, so it is
                        // refused here.
                        if (cols == 0 || rows.size() > std::size_t(INT_MAX) || cols > std::size_t(INT_MAX))
                            return fail("empty matrix rows in script values: [%s]", text.substr(0, 40).c_str());
                        // The row and column counts go in as ints directly before the matrix,
                        // where take() looks for them when the record is read again through a
                        // variable.
                        g.format += "iim";
                        g.ints.push_back(int(rows.size()));
                        g.ints.push_back(int(cols));
                        Gathered::Matrix mat{int(rows.size()), int(cols), {}};
                        for (const auto& r : rows)
                            mat.values.insert(mat.values.end(), r.begin(), r.end());
                        g.matrices.push_back(std::move(mat));
                    }
                    skipField(in, delimiter);
                    continue;
                }
                if (c == '{') {
                    in.get();
                    if (depth >= kMaxBraces)
                        return fail("%s", "script values nested too deep");
                    Gathered inner;
                    bool innerClosed = false;
                    const int got = list(inner, depth + 1, innerClosed);
                    if (got < 0)
                        return -1;
                    if (!innerClosed)
                        return fail("%s", "unbalanced '{' in script values");
                    if (got == 0)
                        return fail("%s", "empty group '{}' in script values");
                    // The group's letters are wrapped in parentheses and its values appended kind
                    // by kind, after those already read, which keeps letters and vectors in step.
                    // "{1,2.5,}" becomes "(id)".
                    g.format += '(';
                    g.format += inner.format;
                    g.format += ')';
                    for (auto& s : inner.strings)
                        g.strings.push_back(std::move(s));
                    g.ints.insert(g.ints.end(), inner.ints.begin(), inner.ints.end());
                    g.doubles.insert(g.doubles.end(), inner.doubles.begin(), inner.doubles.end());
                    g.pointers.insert(g.pointers.end(), inner.pointers.begin(), inner.pointers.end());
                    for (auto& mat : inner.matrices)
                        g.matrices.push_back(std::move(mat));
                    continue;
                }
                // Consumes one character so that the loop moves on. Blanks and other characters
                // are passed over, but a delimiter with no value before it counts as a null
                // pointer: "(,2)" gives "pi".
                in.get();
                if (c == static_cast<unsigned char>(delimiter)) {
                    g.pointers.push_back(nullptr);
                    g.format += 'p';
                }
            }
            return g.format.empty() ? 0 : 1;
        }
    };
    Reader reader{*this, in, delimiter()};
    Gathered g;
    bool closed = false;
    if (reader.list(g, 0, closed) <= 0)
        return nullptr;
    _Pherin_Arguments* r = g.make();
    if (r == nullptr && context_ != nullptr)
        context_->errors().error(-1, "%s", "could not allocate the script values");
    return r;
}

// ------------------------------------------------------------------ replay

void ScriptManager::execute(std::istream& in)
{
    if (context_ == nullptr)
        return;
    // depth_ grows while a statement's call is running, so a script that keeps executing itself
    // ends here with an error instead of exhausting the stack.
    if (depth_ >= kMaxDepth) {
        context_->errors().error(-1, "%s", "script nesting too deep");
        return;
    }
    runStatements(in);
}

void ScriptManager::runStatements(std::istream& in)
{
    ErrorManager& errors = context_->errors();
    // Each nesting level collects its statement in a buffer of its own, so a nested script does
    // not disturb the one that called it. Buffers are reached by index because a resize for a
    // deeper level may move them.
    const std::size_t depth = std::size_t(depth_);
    if (buffers_.size() <= depth)
        buffers_.resize(depth + 1);
    std::istringstream statement;
    std::string line;
    // An error ends the replay, and one still pending from earlier keeps the first statement from
    // running.
    while (in.good() && errors.getLastError() == 0) {
        std::string variable;
        if (!std::getline(in, line))
            break;
        if (line.empty())
            continue;
        // A '%' starts a comment unless it is inside quotes: "x = 'a%b' % note" is cut at the
        // second one.
        bool quoted = false;
        for (std::size_t k = 0; k < line.size(); ++k) {
            if (line[k] == '\'')
                quoted = !quoted;
            else if (line[k] == '%' && !quoted) {
                line.erase(k);
                break;
            }
        }
        // Whatever follows the dots is dropped and the next line is joined on: "add(1,..." and
        // then "2)" run as "add(1,2)".
        const std::size_t dots = line.find("...");
        if (dots != std::string::npos) {
            buffers_[depth] += line.substr(0, dots);
            continue;
        }
        buffers_[depth] += line;
        // A braced group's last value is followed by the delimiter the reader
        // needs before its '}'.
        const std::string& whole = buffers_[depth];
        std::string text;
        text.reserve(whole.size() + 16);
        // "f({1,2})" becomes "f({1,2,})", so the field "2" ends at the comma and does not swallow
        // the brace that must close the group.
        for (std::size_t k = 0; k < whole.size(); ++k) {
            if (k >= 2 && whole[k] == '}')
                text += ',';
            text += whole[k];
        }
        // str() alone would leave the end-of-input flag of the previous statement set, and nothing
        // could be read.
        statement.clear();
        statement.str(text);
        const bool assignment = text.find('=') != std::string::npos;
        if (assignment) {
            std::string left;
            std::getline(statement, left, '=');
            variable = firstWord(left);
        }
        while (statement.good() && isBlank(statement.peek()))
            statement.get();
        std::string function;
        Record value;
        // With a bracket the first word is a function and gets back the prefix that the recorder
        // left off, so "run (5)" calls pherin_run. Without one the text is a plain list of values,
        // such as "3" or a variable's name.
        if (text.find('(') != std::string::npos) {
            std::string head;
            std::getline(statement, head, '(');
            function = "pherin_" + firstWord(head);
            value.reset(read_arguments(statement));
        } else {
            value.reset(read_arguments(statement));
        }
        // If reading the values reported an error, the call is not made. A null value without an
        // error just means a call without arguments.
        if (!function.empty() && errors.getLastError() == 0) {
            ++depth_;
            if (buffers_.size() <= std::size_t(depth_))
                buffers_.resize(std::size_t(depth_) + 1);
            int intResult = 0;
            void* pointerResult = nullptr;
            Catalog::execute(function.c_str(), value.get(), intResult, pointerResult);
            --depth_;
            value.reset();
            if (errors.getLastError() != 0) {
                buffers_[depth].clear();
                return;
            }
            // The result replaces the arguments as the statement's value: a null pointer means the
            // int counts, the code for "dflt" means the pointer leads to a double, which is
            // copied, and any other pointer is kept as such.
            if (pointerResult == nullptr) {
                value.reset(pherin_alloc_arguments("i"));
                if (value != nullptr)
                    value->data[0]._int = intResult;
            } else if (intResult == catalogCode("dflt")) {
                value.reset(pherin_alloc_arguments("d"));
                if (value != nullptr)
                    value->data[0]._double = *static_cast<double*>(pointerResult);
            } else {
                value.reset(pherin_alloc_arguments("p"));
                if (value != nullptr)
                    value->data[0]._ptr = pointerResult;
                auto* root = static_cast<Root*>(pointerResult);
                if (!variable.empty() && liveHandle(context_, root)) {
                    // The old ID is copied before setID() changes it, since the recorded line
                    // still carries it. Both the entity and its latest line then take the script's
                    // variable name.
                    const std::string old = root->getID();
                    substituteVariableName(old.c_str(), variable.c_str(), false);
                    root->setID(variable.c_str());
                }
            }
        }
        // release() passes the record to the variable map, which frees it later. After a failed
        // read it can be null, and the name is then defined without a value.
        if (!variable.empty())
            setVariable(variable.c_str(), value.release());
        else if (!assignment && function.empty() && value != nullptr) {
            // A statement with neither a call nor an assignment, such as a variable's name alone,
            // prints its values separated by tabs.
            std::ostringstream out;
            pherin_printf_arguments(value.get(), '\t', out);
            out << '\n';
            context_->messages().print(16, "%s", out.str().c_str());
        }
        buffers_[depth].clear();
    }
    if (!buffers_[depth].empty() && errors.getLastError() == 0) {
        // A statement whose continuation never came is not run.
        const std::string unfinished = buffers_[depth].substr(0, 60);
        buffers_[depth].clear();
        errors.error(-1, "script ends inside a continued statement: %s", unfinished.c_str());
    }
}

// The stream holds its own copy of the text with renamings applied, so calls recorded during the
// replay do not change what is being read.
void ScriptManager::reexecute()
{
    std::stringstream s(text());
    execute(s);
}

} // namespace Pherin
