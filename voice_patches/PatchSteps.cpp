/*
 * Turns a table of build steps into engine calls for one voice. A dry run over the whole table
 * sizes one argument record; runSteps then refills it for each step, calls the engine through the
 * PherinCalls table and stores the returned handle at the step's slot. Later steps reach earlier
 * results through those slots, so a step must come after the ones whose handles it reads. A
 * failing step does not end the run; the first failure is remembered. The two public runners
 * differ in who owns the handle table.
 */
#include "voice_patches/PatchSteps.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace OMVELA {

namespace {

Pherin_Context* currentContext()
{
    return pherin_get_current_context();
}

// Tries a valve between two one-mode oscillators in a context of its own, so
// that nothing of the attempt stays in the caller's model. Asked once per
// process: the engine's kinds do not change while it runs.
bool probeValve()
{
    Pherin_Context* previous = pherin_get_current_context();
    Pherin_Context* scratch = pherin_make_context();
    // Leaves before the current context has been switched, so there is nothing to restore.
    if (!scratch) return false;
    pherin_set_current_context(scratch);
    // The format fixes the type of each argument filled in later: "sid" takes a string, an int and
    // a double. Each different argument shape below therefore needs its own record.
    _Pherin_Arguments* args = pherin_alloc_arguments("sid");
    auto constant = [&](double v) {
        pherin_fill_arguments(args, "CONSTANT", 1, v);
        return pherin_make_controller(args);
    };
    Pherin_Root* count = constant(1.0);
    Pherin_Root* freq = constant(1200.0);
    Pherin_Root* loss = constant(9000.0);
    Pherin_Root* ampl = constant(1.0);
    Pherin_Root* location = constant(1.0);
    Pherin_Root* values[6];
    const double numbers[6] = {1000.0, 1.2, 0.0, 1.0, 180.0, 1.0};
    for (int i = 0; i < 6; ++i) values[i] = constant(numbers[i]);
    pherin_free_arguments(args);
    Pherin_Root* access[2] = {nullptr, nullptr};
    args = pherin_alloc_arguments("spppp");
    for (Pherin_Root*& a : access) {
        pherin_fill_arguments(args, "SINGLE-POINT", count, freq, loss, ampl);
        a = pherin_make_access(pherin_make_object(args), location, "NORMAL");
    }
    pherin_free_arguments(args);
    args = pherin_alloc_arguments("spdppppppp");
    pherin_fill_arguments(args, "VALVE", access[0], 0.005, access[1], values[0], values[1], values[2], values[3],
                          values[4], values[5]);
    // Only whether this connection gets made decides the answer; the handle itself is not kept, as
    // its context is destroyed next.
    const bool made = pherin_make_connection(args) != nullptr;
    pherin_free_arguments(args);
    pherin_destroy_context(scratch);
    // The steps run against the current context, so the caller's must be current again before
    // returning.
    pherin_set_current_context(previous);
    return made;
}

bool engineMakesValve()
{
    // A function-local static is initialized by the first call only, and concurrent first callers
    // wait for it, so the probe runs once.
    static const bool makes = probeValve();
    return makes;
}

// Filled by position: the entries must stay in the member order of PherinCalls.
const PherinCalls kEngineCalls = {
    pherin_set_info,
    pherin_make_controller,
    pherin_make_object,
    pherin_make_access,
    pherin_make_connection,
    pherin_make_point_output,
    pherin_error_get_code_context,
    currentContext,
    pherin_set_current_context,
    engineMakesValve,
};

// The one argument record of a build, refilled before every call. Sized for
// the largest step of the build; a record made without storage only counts
// the slots and letters a step takes.
class Record {
public:
    // One block holds the header and its trailing value slots, at least one even for a table
    // without values. The format buffer has one char more than the letters, for the terminator.
    explicit Record(StepRecordSize size)
        : m_size(size),
          m_storage(static_cast<_Pherin_Arguments*>(
              std::calloc(1, sizeof(_Pherin_Arguments) + sizeof(_Pherin_Value) * std::size_t(std::max(size.values, 1))))),
          m_format(static_cast<char*>(std::calloc(std::size_t(size.letters) + 1, 1)))
    {
        // Set once: letter() edits this same buffer, so the engine sees the current format without
        // the pointer being renewed.
        if (m_storage && m_format) m_storage->format = m_format;
    }
    Record() = default; // counting only
    ~Record()
    {
        std::free(m_storage);
        std::free(m_format);
    }
    // A copy would free the same two buffers a second time.
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;

    bool usable() const { return m_storage && m_format; }
    _Pherin_Arguments* get() { return m_storage; }
    // Old slot values stay in place; the emptied format no longer describes them.
    void clear()
    {
        m_letters = 0;
        m_values = 0;
        m_overflow = false;
        if (m_format) m_format[0] = '\0';
    }
    // With a buffer, a letter beyond the size is dropped and flagged, which keeps the string
    // terminated. Without one, letters are just counted.
    void letter(char c)
    {
        if (m_format) {
            if (m_letters >= m_size.letters) {
                m_overflow = true;
                return;
            }
            m_format[m_letters] = c;
            m_format[m_letters + 1] = '\0';
        }
        ++m_letters;
    }
    // Never returns null, so callers can write through the result unchecked. When counting, or
    // once the slots are used up, the write lands in m_spare; only a record with storage reports
    // that as overflow.
    _Pherin_Value* value(char c)
    {
        letter(c);
        if (!m_storage || m_values >= m_size.values) {
            m_overflow = m_overflow || m_storage != nullptr;
            ++m_values;
            return &m_spare;
        }
        return &m_storage->data[m_values++];
    }
    bool overflow() const { return m_overflow; }
    int letters() const { return m_letters; }
    int values() const { return m_values; }

private:
    StepRecordSize m_size;
    _Pherin_Arguments* m_storage = nullptr;
    char* m_format = nullptr;
    int m_letters = 0;
    int m_values = 0;
    bool m_overflow = false;
    _Pherin_Value m_spare{};
};

// Writes a step's arguments into the record: letters in order, one slot per
// letter other than a parenthesis. `copy` holds the step's per-voice name or
// script; `handle` reads a slot of the handle table.
template <class Handle>
void fillRecord(Record& record, const Step& step, int voice, std::string& copy, const Handle& handle)
{
    record.clear();
    copy.clear();
    for (const StepArg& a : step.args) {
        switch (a.kind) {
        case StepArg::Text: record.value('s')->_string = const_cast<char*>(a.text); break;
        case StepArg::Name:
        case StepArg::VoiceText:
            // The slot points into `copy`, which must stay unchanged until the engine call is
            // done. A step can thus carry at most one Name or VoiceText, as a second would replace
            // the first one's text.
            copy = a.kind == StepArg::Name ? voiceName(a.text, voice) : voiceText(a.text, voice);
            record.value('s')->_string = copy.data();
            break;
        case StepArg::Int: record.value('i')->_int = int(a.number); break;
        case StepArg::Voice: record.value('i')->_int = voice; break;
        case StepArg::Double: record.value('d')->_double = a.number; break;
        case StepArg::Doubles:
            // Parentheses take a letter but no slot: three values give "(ddd)", 5 letters and 3
            // slots, while a single value is a plain "d".
            if (a.count > 1) record.letter('(');
            for (int k = 0; k < a.count; ++k) record.value('d')->_double = a.values[k];
            if (a.count > 1) record.letter(')');
            break;
        case StepArg::Slot: record.value('p')->_ptr = handle(a.slot); break;
        case StepArg::Slots:
            if (a.count > 1) record.letter('(');
            for (int k = 0; k < a.count; ++k) record.value('p')->_ptr = handle(a.slots[k]);
            if (a.count > 1) record.letter(')');
            break;
        case StepArg::Mapping:
            // Each group repeats the same handle with a rising last index. A count of 2 gives
            // "((pii)(pii))", 12 letters and 6 slots, with indices 0 and 1; a count of 1 gives
            // just "(pii)".
            if (a.count > 1) record.letter('(');
            for (int k = 0; k < a.count; ++k) {
                record.letter('(');
                record.value('p')->_ptr = handle(a.slot);
                record.value('i')->_int = 0;
                record.value('i')->_int = k;
                record.letter(')');
            }
            if (a.count > 1) record.letter(')');
            break;
        }
    }
}

// Label for failure reports. Access steps begin with a slot, not a text, so they need a fixed
// name; other kinds use their leading text, or "" if there is none.
const char* stepKind(const Step& step)
{
    switch (step.call) {
    case StepCall::Access: return "ACCESS";
    case StepCall::PointOutput: return "POINT-OUTPUT";
    default: break;
    }
    return !step.args.empty() && step.args[0].kind == StepArg::Text && step.args[0].text ? step.args[0].text : "";
}

StepRun runSteps(const PherinCalls& calls, Pherin_Context* context, const std::vector<Step>& steps, int voice,
                 void** table, int count)
{
    StepRun run;
    // Scratch storage of one build: the record and the copy of the current
    // step's name or script.
    Record record(stepRecordSize(steps));
    std::string copy;
    // Nothing has run at this point: the table is untouched and no step is named, only the code -1
    // is set.
    if (!record.usable()) {
        run.result = run.firstFailedCode = -1;
        return run;
    }
    // A slot outside the table reads as null, so with a count of 0 the table pointer is never
    // followed.
    auto handle = [&](int slot) -> Pherin_Root* {
        return slot >= 0 && slot < count ? static_cast<Pherin_Root*>(table[std::size_t(slot)]) : nullptr;
    };
    for (const Step& step : steps) {
        fillRecord(record, step, voice, copy, handle);
        if (record.overflow()) { // cannot happen: the record is sized from these steps
            if (run.firstFailedStep == 0) {
                run.firstFailedStep = step.number;
                run.firstFailedCode = -1;
                run.firstFailedKind = stepKind(step);
            }
            continue;
        }
        Pherin_Root* made = nullptr;
        bool failed = false;
        _Pherin_Arguments* args = record.get();
        switch (step.call) {
        // This call makes no handle, so its failure shows as a negative return instead of a null.
        case StepCall::SetInfo: failed = calls.setInfo(context, args) < 0; break;
        case StepCall::Controller: made = calls.makeController(args); break;
        case StepCall::Object: made = calls.makeObject(args); break;
        case StepCall::Access:
            // Bypasses the record and reads the arguments by position: two slots, then a text,
            // which is passed without the voice's number put in.
            made = calls.makeAccess(handle(step.args[0].slot), handle(step.args[1].slot), step.args[2].text);
            break;
        case StepCall::Connection: made = calls.makeConnection(args); break;
        case StepCall::PointOutput: made = calls.makePointOutput(args); break;
        }
        if (step.call != StepCall::SetInfo) failed = made == nullptr;
        // Stored even when null, so a failed step clears its slot and later readers get null, not
        // an older handle.
        if (step.slot >= 0 && step.slot < count) table[std::size_t(step.slot)] = made;
        // Step number 0 stands for "no failure yet", so real steps must be numbered from 1. The
        // code is read at once because the remaining steps still run and may change it.
        if (failed && run.firstFailedStep == 0) {
            run.firstFailedStep = step.number;
            run.firstFailedCode = calls.errorCode(context);
            run.firstFailedKind = stepKind(step);
        }
    }
    run.result = calls.errorCode(context);
    return run;
}

} // namespace

const PherinCalls& enginePherinCalls()
{
    return kEngineCalls;
}

// Only a name ending in "_t01" changes, in its last digit: voice 2 turns "num-notes_t01" into
// "num-notes_t03". Voices count from 0 and must stay below 9 to give a digit.
std::string voiceName(const char* name, int voice)
{
    std::string s(name);
    if (s.size() >= 4 && s.compare(s.size() - 4, 4, "_t01") == 0) s.back() = char('1' + voice);
    return s;
}

// Replaces names anywhere in a script, but only where a quote closes them right after "_t01".
// Resuming at `at + 1` matters for voice 0, which writes '1' over '1' and would otherwise find the
// same match forever.
std::string voiceText(const char* text, int voice)
{
    std::string s(text);
    static const char kQuoted[] = "_t01'";
    for (std::size_t at = s.find(kQuoted); at != std::string::npos; at = s.find(kQuoted, at + 1))
        s[at + 3] = char('1' + voice);
    return s;
}

// Counts with the same fillRecord that later writes, so both agree on the layout. The two maxima
// may come from different steps: "(ddd)" and "dddd" together give 5 letters and 4 values. Voice
// and handles do not affect the counts, hence the 0 and the nulls.
StepRecordSize stepRecordSize(const std::vector<Step>& steps)
{
    StepRecordSize size;
    Record counter;
    std::string copy;
    for (const Step& step : steps) {
        fillRecord(counter, step, 0, copy, [](int) -> Pherin_Root* { return nullptr; });
        size.values = std::max(size.values, counter.values());
        size.letters = std::max(size.letters, counter.letters());
    }
    return size;
}

// Starts from an all-null table of its own, so steps see only handles made in this run. handlesOut
// is overwritten even after a failure, with null where nothing was made.
StepRun runPatchSteps(const PherinCalls& calls, Pherin_Context* context, const std::vector<Step>& steps,
                      int voice, std::vector<Pherin_Root*>* handlesOut)
{
    std::vector<void*> table(std::size_t(kPatchHandleSlots), nullptr);
    const StepRun run = runSteps(calls, context, steps, voice, table.data(), kPatchHandleSlots);
    if (handlesOut) {
        handlesOut->resize(table.size());
        for (std::size_t i = 0; i < table.size(); ++i) (*handlesOut)[i] = static_cast<Pherin_Root*>(table[i]);
    }
    return run;
}

// Works directly in the caller's table: entries already there can be read by these steps, and
// those no step writes are kept. This lets one run build on the handles of an earlier one.
StepRun runPatchStepsInto(const PherinCalls& calls, Pherin_Context* context, const std::vector<Step>& steps,
                          int voice, void** table, int count)
{
    // Without a usable table the steps still run, but each handle reads as null and none is
    // stored.
    if (table == nullptr || count < 0) count = 0;
    return runSteps(calls, context, steps, voice, table, count);
}

} // namespace OMVELA
