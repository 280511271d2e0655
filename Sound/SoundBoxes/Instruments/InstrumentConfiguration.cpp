// Instrument configuration store: table defaults, the configuration and
// pitch-correction chunks, and their reading and writing through the
// configuration library.

#include "Sound/SoundBoxes/Instruments/InstrumentConfiguration.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "Sound/MessageReporter.h"
#include "Sound/SoundBoxes/Instruments/InstrumentClass.h"
#include "Sound/SoundBoxes/Instruments/InstrumentEffects.h"
#include "utils/PresetManager.h"

namespace OMVELA {

namespace {

// Length of a note row: writers put out this many elements per list, and readers take at most this
// many, so changing it changes the length of the lists in newly written presets. Older, shorter
// lists still load, with the notes beyond their end left as they were.
constexpr int kNotes = InstrumentNoteTables::kNoteCount;
// Number of materials; it sizes both material loops and bounds the current material id before that
// id is used as an index.
constexpr int kMaterials = MateriauTable::kCount;

// Equaliser parameter offsets of the material table.
constexpr int kEqGeneralGain = 0;
// Offsets 0 and 1 occur once per material and 2 to 5 hold one key-follow value per band. From 6 on
// the four bands lie in groups of type, gain, frequency and Q, so the gain of band 2 is 7 + 4 * 2
// = 15 and the last offset used is 9 + 4 * 3 = 21.
constexpr int kEqParallel = 1;
constexpr int kEqKeyFollow = 2;  // + band
constexpr int kEqBandType = 6;   // + 4 band
constexpr int kEqBandGain = 7;   // + 4 band
constexpr int kEqBandFreq = 8;   // + 4 band
constexpr int kEqBandQ = 9;      // + 4 band

// A value read from a file: not a number or infinite falls back to the default.
float finiteOr(float value, float fallback)
{
    return std::isfinite(value) ? value : fallback;
}

// Formats an entry name into the caller's buffer and returns that same buffer, so the result is
// good only until the next call with it. The callers use one name per statement, which lets a
// single array serve a whole method. The array size is part of the parameter type, so a buffer of
// another size does not compile.
template <typename... Args>
const char* key(char (&buffer)[96], const char* pattern, Args... args)
{
    // snprintf cuts a name at 95 characters plus the terminator instead of overrunning. A longer
    // pattern would lose its trailing indices, and rows that differ only there would then share
    // one name.
    std::snprintf(buffer, sizeof buffer, pattern, args...);
    return buffer;
}

} // namespace

// ---- conversions -----------------------------------------------------------------

float InstrumentConfigurationChunk::samplesToSeconds(double samples, float rate)
{
    // Guards the division: with a zero or negative rate every time is given as 0 seconds.
    if (rate <= 0.0f)
        return 0.0f;
    return static_cast<float>(samples / static_cast<double>(rate));
}

// Inverse of samplesToSeconds. Because files hold seconds, a count follows the rate in use: 441
// samples written at 44100 become 0.01 s, and reading them at 48000 gives 480.
int InstrumentConfigurationChunk::secondsToSamples(float seconds, float rate)
{
    // The product is formed in double so that the multiplication adds no single-precision error to
    // the one already in seconds. An infinite or NaN product gives 0, since converting it to int
    // would be undefined.
    double v = static_cast<double>(seconds) * static_cast<double>(rate);
    if (!std::isfinite(v))
        return 0;
    // Seconds are stored in single precision: a count written at this rate
    // comes back within a float's rounding of a whole number. Snap such
    // values before truncating so the round trip keeps the count.
    const double nearest = std::nearbyint(v);
    // The tolerance is relative, about one float epsilon. For 0.01f at 48000 the product is about
    // 479.99999, the distance about 0.00001 and the tolerance about 0.00006, so it becomes 480
    // where plain truncation would give 479. A real fraction such as 55.125 is too far from 55 to
    // snap and is truncated afterwards.
    if (std::fabs(v - nearest) <= std::fabs(v) * 1.2e-7)
        v = nearest;
    // The bounds fit a 32-bit int, so the cast below cannot overflow. Truncation goes towards
    // zero: -0.7 becomes 0, not -1.
    v = std::clamp(v, -1.0e9, 1.0e9);
    return static_cast<int>(std::trunc(v));
}

// ---- chunk ---------------------------------------------------------------------

InstrumentConfigurationChunk::InstrumentConfigurationChunk(InstrumentClass& instrument, Kind kind, float rate, int set)
    : m_instrument(instrument), m_kind(kind), m_rate(rate), m_set(set)
{
}

// Serialises the tables chosen by the kind given at construction and returns the length reported
// by the scope. The helpers below take only names and values, so the scope has to be open before
// the first of them runs and finished after the last. A ChunkException is not caught here; the
// InstrumentClass methods that build the chunk handle it.
int32_t InstrumentConfigurationChunk::writeChunk(char* buffer, int32_t capacity)
{
    WriteScope scope(*this, buffer, capacity);
    if (m_kind == Kind::Configuration)
        writeConfiguration();
    else
        writePitchCorrection();
    return scope.finish();
}

// Parses the buffer straight into the live instrument, entry by entry. An exception part-way
// leaves the earlier entries already changed, which is why the callers keep a copy of the note
// tables to put back.
void InstrumentConfigurationChunk::readChunk(const char* buffer, int32_t size)
{
    ReadScope scope(*this, buffer, size);
    if (m_kind == Kind::Configuration)
        readConfiguration();
    else
        readPitchCorrection();
}

// Writes the values as they are, with no range or finiteness check; such checks are made on
// reading. The caller's array must hold at least count values.
void InstrumentConfigurationChunk::writeList(const char* name, const float* values, int count)
{
    beginList(name);
    for (int i = 0; i < count; ++i)
        writeFloatElement(values[i]);
    endList();
}

void InstrumentConfigurationChunk::writeIntList(const char* name, const int* values, int count)
{
    beginList(name);
    for (int i = 0; i < count; ++i)
        writeIntElement(values[i]);
    endList();
}

// Times are kept as sample counts in memory and as seconds in the file. Any table written through
// here has to be read back through readTimeList, or seconds would be taken for samples.
void InstrumentConfigurationChunk::writeTimeList(const char* name, const int* samples, int count)
{
    beginList(name);
    for (int i = 0; i < count; ++i)
        writeFloatElement(samplesToSeconds(samples[i], m_rate));
    endList();
}

// Same as writeTimeList for a table that keeps its sample counts as floats. A fraction of a sample
// goes into the file but is lost on the way back, as readTimeListF returns whole counts.
void InstrumentConfigurationChunk::writeTimeListF(const char* name, const float* samples, int count)
{
    beginList(name);
    for (int i = 0; i < count; ++i)
        writeFloatElement(samplesToSeconds(samples[i], m_rate));
    endList();
}

// Accepts any finite value by clamping to the whole float range. The lower end must be lowest(),
// because min() is the smallest positive float and would turn zero and all negative values into
// it.
void InstrumentConfigurationChunk::readList(const char* name, float* values, int count)
{
    readClampedList(name, values, count, std::numeric_limits<float>::lowest(), std::numeric_limits<float>::max());
}

// Common reader of the float rows. A missing list leaves the row untouched, a short one replaces
// only its first elements, and the surplus of a long one is ignored, so values has to hold
// sensible contents before the call. lo must not exceed hi, as std::clamp requires.
void InstrumentConfigurationChunk::readClampedList(const char* name, float* values, int count, float lo, float hi)
{
    if (!openList(name))
        return;
    const int n = std::min<int>(countElements(), count);
    for (int i = 0; i < n; ++i) {
        // The element is read before it is judged, so a rejected one still uses up its place and
        // the following values stay with their own notes. With 0.2, NaN, 0.4 in the file, notes 0
        // and 2 are set and note 1 keeps what it had.
        const float v = readFloatElement();
        if (std::isfinite(v))
            values[i] = std::clamp(v, lo, hi);
    }
    closeList();
}

// Integers are stored as read, with no range applied. Missing, short and long lists are treated as
// in readClampedList.
void InstrumentConfigurationChunk::readIntList(const char* name, int* values, int count)
{
    if (!openList(name))
        return;
    const int n = std::min<int>(countElements(), count);
    for (int i = 0; i < n; ++i)
        values[i] = readIntElement();
    closeList();
}

// Converts seconds to samples at this chunk's rate and raises the result to minimum. With a
// minimum of 100 at 44100, an entry of 0.001 s gives 44 samples and is stored as 100. An entry
// that is not finite leaves its note unchanged, so the minimum is not applied to it.
void InstrumentConfigurationChunk::readTimeList(const char* name, int* samples, int count, int minimum)
{
    if (!openList(name))
        return;
    const int n = std::min<int>(countElements(), count);
    for (int i = 0; i < n; ++i) {
        const float seconds = readFloatElement();
        if (std::isfinite(seconds))
            samples[i] = std::max(secondsToSamples(seconds, m_rate), minimum);
    }
    closeList();
}

// Float counterpart of readTimeList without a lower bound. The value still passes through
// secondsToSamples, so the table receives whole counts: 441.7 samples written at some rate come
// back at that rate as 441.
void InstrumentConfigurationChunk::readTimeListF(const char* name, float* samples, int count)
{
    if (!openList(name))
        return;
    const int n = std::min<int>(countElements(), count);
    for (int i = 0; i < n; ++i) {
        const float seconds = readFloatElement();
        if (std::isfinite(seconds))
            samples[i] = static_cast<float>(secondsToSamples(seconds, m_rate));
    }
    closeList();
}

// Writes every table under a name built from its indices, which readConfiguration has to repeat
// exactly; a name changed on one side only makes the reader skip that row without a message. The
// choice of helper matters as much as the name: time tables go out in seconds, the others
// unchanged.
void InstrumentConfigurationChunk::writeConfiguration()
{
    InstrumentClass& in = m_instrument;
    char k[96];
    for (int a = 0; a < InstrumentNoteTables::kAttackKinds; ++a) {
        for (int q = 0; q < 2; ++q) {
            writeTimeList(key(k, "m_tab_attack_pressure_time_%d_%d", a, q), in.m_tab_attack_pressure_time[a][q], kNotes);
            writeTimeList(key(k, "m_tab_attack_pressure_decay_%d_%d", a, q), in.m_tab_attack_pressure_decay[a][q], kNotes);
            writeList(key(k, "m_tab_attack_pressure_start_%d_%d", a, q), in.m_tab_attack_pressure_start[a][q], kNotes);
            writeList(key(k, "m_tab_attack_pressure_over_%d_%d", a, q), in.m_tab_attack_pressure_over[a][q], kNotes);
            writeTimeList(key(k, "m_tab_attack_damping_time_%d_%d", a, q), in.m_tab_attack_damping_time[a][q], kNotes);
            writeTimeList(key(k, "m_tab_attack_damping_decay_%d_%d", a, q), in.m_tab_attack_damping_decay[a][q], kNotes);
            writeList(key(k, "m_tab_attack_damping_start_%d_%d", a, q), in.m_tab_attack_damping_start[a][q], kNotes);
            writeList(key(k, "m_tab_attack_damping_over_%d_%d", a, q), in.m_tab_attack_damping_over[a][q], kNotes);
            writeTimeList(key(k, "m_tab_attack_noise_time_%d_%d", a, q), in.m_tab_attack_noise_time[a][q], kNotes);
            writeTimeList(key(k, "m_tab_attack_noise_decay_%d_%d", a, q), in.m_tab_attack_noise_decay[a][q], kNotes);
            writeList(key(k, "m_tab_attack_noise_start_%d_%d", a, q), in.m_tab_attack_noise_start[a][q], kNotes);
            writeList(key(k, "m_tab_attack_noise_over_%d_%d", a, q), in.m_tab_attack_noise_over[a][q], kNotes);
            writeTimeList(key(k, "m_tab_lips_force_time_%d_%d", a, q), in.m_tab_lips_force_time[a][q], kNotes);
            writeList(key(k, "m_tab_lips_force_start_%d_%d", a, q), in.m_tab_lips_force_start[a][q], kNotes);
            // The release times are held as floats, unlike the other time tables of this loop,
            // hence the F variant here and in the reader.
            writeTimeListF(key(k, "m_tab_release_%d_%d", a, q), in.m_tab_release[a][q], kNotes);
        }
    }
    for (int i = 0; i < 2; ++i)
        for (int q = 0; q < 2; ++q)
            writeTimeList(key(k, "m_tab_interpolation_%d_%d", i, q), in.m_tab_interpolation[i][q], kNotes);
    for (int a = 0; a < 2; ++a) {
        for (int b = 0; b < 2; ++b) {
            writeList(key(k, "m_tab_pressure_%d_%d", a, b), in.m_tab_pressure[a][b], kNotes);
            writeList(key(k, "m_tab_noise_%d_%d", a, b), in.m_tab_noise[a][b], kNotes);
        }
        writeList(key(k, "m_tab_lips_force_target_%d", a), in.m_tab_lips_force_target[a], kNotes);
    }
    for (int a = 0; a < 2; ++a)
        for (int t = 0; t < 2; ++t)
            writeList(key(k, "m_tab_pitch_offset_%d_%d", a, t), in.m_tab_pitch_offset[a][t], kNotes);
    for (int t = 0; t < 2; ++t)
        writeList(key(k, "m_tab_timbre_%d", t), in.m_tab_timbre[t], kNotes);
    // The material entries are single values rather than lists, and they come from the equaliser
    // and the material table instead of the note tables.
    writeMaterials();
    for (int i = 0; i < 2; ++i) {
        writeList(key(k, "m_tab_humanisation_amplitude_%d", i), in.m_tab_humanisation_amplitude[i], kNotes);
        writeList(key(k, "m_tab_humanisation_random_freq_%d", i), in.m_tab_humanisation_random_freq[i], kNotes);
        writeList(key(k, "m_tab_humanisation_low_pass_filter_%d", i), in.m_tab_humanisation_low_pass_filter[i], kNotes);
    }
    for (int i = 0; i < 2; ++i) {
        writeList(key(k, "m_tab_vibrato_pressure_amplitude_%d", i), in.m_tab_vibrato_pressure_amplitude[i], kNotes);
        writeList(key(k, "m_tab_vibrato_noise_amplitude_%d", i), in.m_tab_vibrato_noise_amplitude[i], kNotes);
        writeList(key(k, "m_tab_vibrato_pm_amplitude_%d", i), in.m_tab_vibrato_pm_amplitude[i], kNotes);
        writeList(key(k, "m_tab_vibrato_freq_%d", i), in.m_tab_vibrato_freq[i], kNotes);
    }
    for (int i = 0; i < 2; ++i) {
        writeList(key(k, "m_tab_high_bend_kind_%d", i), in.m_tab_high_bend_kind[i], kNotes);
        writeList(key(k, "m_tab_high_bend_max_%d", i), in.m_tab_high_bend_max[i], kNotes);
        writeList(key(k, "m_tab_low_bend_kind_%d", i), in.m_tab_low_bend_kind[i], kNotes);
        writeList(key(k, "m_tab_low_bend_min_%d", i), in.m_tab_low_bend_min[i], kNotes);
    }
    for (int s = 0; s < 2; ++s) {
        writeList(key(k, "m_tab_slap_length_%d", s), in.m_tab_slap_length[s], kNotes);
        writeList(key(k, "m_tab_slap_gain_%d", s), in.m_tab_slap_gain[s], kNotes);
        writeList(key(k, "m_tab_click_gain_%d", s), in.m_tab_click_gain[s], kNotes);
    }
    // One row for all notes, with no index in its name, and the only integer list of the
    // configuration.
    writeIntList("m_tab_click_sample", in.m_tab_click_sample, kNotes);
    // The number, names and sizes of these tables come from the instrument, so the set of entries
    // differs from one engine to another. The reader asks the same three methods, which keeps both
    // sides in step when an engine gains a table.
    const int tables = in.getEngineTableCount();
    for (int t = 0; t < tables; ++t) {
        beginList(in.getEngineTableName(t));
        const int size = in.getEngineTableSize(t);
        for (int i = 0; i < size; ++i)
            writeFloatElement(in.getEngineTableValue(t, i));
        endList();
    }
    writeList("Pherin-Params", in.m_engine_parameters, InstrumentNoteTables::kEngineParameterCount);
    // After the rest, and only where some note has a slur kick of its own:
    // the other entries keep their places and such files stay as they were.
    const float* kicks = &in.m_tab_slur_kick[0][0];
    // One differing note is enough to write both rows in full. If all 2 * kNotes factors are
    // exactly 1, as initNoteTables leaves them, neither row appears in the file.
    if (std::any_of(kicks, kicks + 2 * kNotes, [](float f) { return f != 1.0f; }))
        for (int a = 0; a < 2; ++a)
            writeList(key(k, "m_tab_slur_kick_%d", a), in.m_tab_slur_kick[a], kNotes);
}

// Counterpart of writeConfiguration. Lists missing from the file leave their rows alone, so the
// tables must already hold defaults or an earlier configuration. Entries are found by name, not by
// position: the slur kicks are asked for here well before the place where the writer puts them.
void InstrumentConfigurationChunk::readConfiguration()
{
    InstrumentClass& in = m_instrument;
    char k[96];
    for (int a = 0; a < InstrumentNoteTables::kAttackKinds; ++a) {
        for (int q = 0; q < 2; ++q) {
            // The lowest int switches off the minimum of readTimeList, so the attack and lips
            // times come back just as converted, negative counts included.
            constexpr int kAny = std::numeric_limits<int>::min();
            readTimeList(key(k, "m_tab_attack_pressure_time_%d_%d", a, q), in.m_tab_attack_pressure_time[a][q], kNotes, kAny);
            readTimeList(key(k, "m_tab_attack_pressure_decay_%d_%d", a, q), in.m_tab_attack_pressure_decay[a][q], kNotes, kAny);
            readList(key(k, "m_tab_attack_pressure_start_%d_%d", a, q), in.m_tab_attack_pressure_start[a][q], kNotes);
            readList(key(k, "m_tab_attack_pressure_over_%d_%d", a, q), in.m_tab_attack_pressure_over[a][q], kNotes);
            readTimeList(key(k, "m_tab_attack_damping_time_%d_%d", a, q), in.m_tab_attack_damping_time[a][q], kNotes, kAny);
            readTimeList(key(k, "m_tab_attack_damping_decay_%d_%d", a, q), in.m_tab_attack_damping_decay[a][q], kNotes, kAny);
            readList(key(k, "m_tab_attack_damping_start_%d_%d", a, q), in.m_tab_attack_damping_start[a][q], kNotes);
            readList(key(k, "m_tab_attack_damping_over_%d_%d", a, q), in.m_tab_attack_damping_over[a][q], kNotes);
            readTimeList(key(k, "m_tab_attack_noise_time_%d_%d", a, q), in.m_tab_attack_noise_time[a][q], kNotes, kAny);
            readTimeList(key(k, "m_tab_attack_noise_decay_%d_%d", a, q), in.m_tab_attack_noise_decay[a][q], kNotes, kAny);
            readList(key(k, "m_tab_attack_noise_start_%d_%d", a, q), in.m_tab_attack_noise_start[a][q], kNotes);
            readList(key(k, "m_tab_attack_noise_over_%d_%d", a, q), in.m_tab_attack_noise_over[a][q], kNotes);
            readTimeList(key(k, "m_tab_lips_force_time_%d_%d", a, q), in.m_tab_lips_force_time[a][q], kNotes, kAny);
            readList(key(k, "m_tab_lips_force_start_%d_%d", a, q), in.m_tab_lips_force_start[a][q], kNotes);
            readTimeListF(key(k, "m_tab_release_%d_%d", a, q), in.m_tab_release[a][q], kNotes);
        }
    }
    // Interpolation times are the only ones with a floor: an entry that converts to fewer than 100
    // samples is stored as 100. The floor is in samples, so it is a shorter time at a higher model
    // rate.
    for (int i = 0; i < 2; ++i)
        for (int q = 0; q < 2; ++q)
            readTimeList(key(k, "m_tab_interpolation_%d_%d", i, q), in.m_tab_interpolation[i][q], kNotes, 100);
    // Levels: the blowing pressure and noise corners and the lips' force.
    for (int a = 0; a < 2; ++a) {
        // The limits are asked of the instrument at load time instead of being fixed here, so they
        // follow its expert parameters. Both ends of a range must use the same parameter id.
        for (int b = 0; b < 2; ++b) {
            readClampedList(key(k, "m_tab_pressure_%d_%d", a, b), in.m_tab_pressure[a][b], kNotes,
                            in.getExpertMinimum(561), in.getExpertMaximum(561));
            readClampedList(key(k, "m_tab_noise_%d_%d", a, b), in.m_tab_noise[a][b], kNotes, in.getExpertMinimum(562),
                            in.getExpertMaximum(562));
        }
        readClampedList(key(k, "m_tab_lips_force_target_%d", a), in.m_tab_lips_force_target[a], kNotes,
                        in.getExpertMinimum(580), in.getExpertMaximum(580));
    }
    // Absent from older files: every note keeps its own kick on a slur.
    for (int a = 0; a < 2; ++a)
        readClampedList(key(k, "m_tab_slur_kick_%d", a), in.m_tab_slur_kick[a], kNotes, 0.0f,
                        InstrumentNoteTables::kMaxSlurKickFactor);
    for (int a = 0; a < 2; ++a)
        for (int t = 0; t < 2; ++t)
            readList(key(k, "m_tab_pitch_offset_%d_%d", a, t), in.m_tab_pitch_offset[a][t], kNotes);
    for (int t = 0; t < 2; ++t)
        readList(key(k, "m_tab_timbre_%d", t), in.m_tab_timbre[t], kNotes);
    readMaterials();
    for (int i = 0; i < 2; ++i) {
        readList(key(k, "m_tab_humanisation_amplitude_%d", i), in.m_tab_humanisation_amplitude[i], kNotes);
        readList(key(k, "m_tab_humanisation_random_freq_%d", i), in.m_tab_humanisation_random_freq[i], kNotes);
        readList(key(k, "m_tab_humanisation_low_pass_filter_%d", i), in.m_tab_humanisation_low_pass_filter[i], kNotes);
    }
    // Vibrato rows, bend limits and levels out of the range their expert
    // parameter allows are brought into it, so a damaged or hand-edited
    // preset cannot throw a note far off pitch or blow it past what the model
    // takes. A vibrato frequency of 0 (no vibrato) stays allowed.
    const auto lo = [&in](int id) { return in.getExpertMinimum(id); };
    // lo and hi only shorten the calls below. They hold the instrument by reference and ask it
    // again at each use.
    const auto hi = [&in](int id) { return in.getExpertMaximum(id); };
    for (int i = 0; i < 2; ++i) {
        readClampedList(key(k, "m_tab_vibrato_pressure_amplitude_%d", i), in.m_tab_vibrato_pressure_amplitude[i], kNotes,
                        lo(586), hi(586));
        readClampedList(key(k, "m_tab_vibrato_noise_amplitude_%d", i), in.m_tab_vibrato_noise_amplitude[i], kNotes,
                        lo(587), hi(587));
        readClampedList(key(k, "m_tab_vibrato_pm_amplitude_%d", i), in.m_tab_vibrato_pm_amplitude[i], kNotes, lo(588),
                        hi(588));
        // Taking the smaller of 0 and the parameter's minimum is what lets 0 through. If that
        // minimum were 0.5, the range would start at 0, so an entry of 0.2 would be kept as well
        // and not raised to 0.5.
        readClampedList(key(k, "m_tab_vibrato_freq_%d", i), in.m_tab_vibrato_freq[i], kNotes, std::min(0.0f, lo(589)),
                        hi(589));
    }
    // The largest high bend limit a note allows (some notes allow two or
    // four times the usual 127).
    constexpr float kWidestHighBend = 4.0f * 127.0f;
    // The kinds are floats held within 0 to 1 but not rounded, so 0.4 stays 0.4. The high bend
    // limit takes only its lower end from the expert parameter; its upper end is 4 * 127 = 508, so
    // an entry of 254 is kept and one of 600 becomes 508.
    for (int i = 0; i < 2; ++i) {
        readClampedList(key(k, "m_tab_high_bend_kind_%d", i), in.m_tab_high_bend_kind[i], kNotes, 0.0f, 1.0f);
        readClampedList(key(k, "m_tab_high_bend_max_%d", i), in.m_tab_high_bend_max[i], kNotes, lo(676),
                        kWidestHighBend);
        readClampedList(key(k, "m_tab_low_bend_kind_%d", i), in.m_tab_low_bend_kind[i], kNotes, 0.0f, 1.0f);
        readClampedList(key(k, "m_tab_low_bend_min_%d", i), in.m_tab_low_bend_min[i], kNotes, lo(678), hi(678));
    }
    for (int s = 0; s < 2; ++s) {
        readList(key(k, "m_tab_slap_length_%d", s), in.m_tab_slap_length[s], kNotes);
        readClampedList(key(k, "m_tab_slap_gain_%d", s), in.m_tab_slap_gain[s], kNotes, lo(611), hi(611));
        readClampedList(key(k, "m_tab_click_gain_%d", s), in.m_tab_click_gain[s], kNotes, lo(612), hi(612));
    }
    readIntList("m_tab_click_sample", in.m_tab_click_sample, kNotes);
    const int tables = in.getEngineTableCount();
    // Written out instead of calling readList because the values go through setEngineTableValue
    // and not into an array. The rules are the same: an absent table is skipped, the shorter of
    // the two lengths is read, and values that are not finite leave their cell as it was.
    for (int t = 0; t < tables; ++t) {
        if (!openList(in.getEngineTableName(t)))
            continue;
        const int n = std::min<int>(countElements(), in.getEngineTableSize(t));
        for (int i = 0; i < n; ++i) {
            const float v = readFloatElement();
            if (std::isfinite(v))
                in.setEngineTableValue(t, i, v);
        }
        closeList();
    }
    readList("Pherin-Params", in.m_engine_parameters, InstrumentNoteTables::kEngineParameterCount);
}

// Writes eight values per material and five for each of its four bands, each under its own name.
// The band comes before the material in the name: filter2_gain_5 belongs to band 2 of material 5.
void InstrumentConfigurationChunk::writeMaterials()
{
    Equalizer& eq = m_instrument.getEqualizer();
    MateriauTable& table = materiauTable();
    char k[96];
    for (int m = 0; m < kMaterials; ++m) {
        writeFloat(key(k, "m_materiau_bw_%d", m), table.m_materiau_bw[m]);
        writeFloat(key(k, "m_materiau_coeff_%d", m), table.m_materiau_coeff[m]);
        writeFloat(key(k, "m_materiau_active_%d", m), table.m_materiau_active[m] ? 1.0f : 0.0f);
        // This entry has no field behind it: a constant 0 is written, and the reader drops
        // whatever it finds.
        writeFloat(key(k, "m_materiau_cuivrage_%d", m), 0.0f);
        writeFloat(key(k, "m_materiau_general_gain_%d", m), eq.getMaterialParameter(m, kEqGeneralGain));
        writeFloat(key(k, "m_materiau_is_parallel_%d", m), eq.getMaterialParameter(m, kEqParallel));
        for (int f = 0; f < 4; ++f) {
            writeFloat(key(k, "m_materiau_filter%d_kf_%d", f, m), eq.getMaterialParameter(m, kEqKeyFollow + f));
            writeFloat(key(k, "m_materiau_filter%d_type_%d", f, m), eq.getMaterialParameter(m, kEqBandType + 4 * f));
            writeFloat(key(k, "m_materiau_filter%d_gain_%d", f, m), eq.getMaterialParameter(m, kEqBandGain + 4 * f));
            writeFloat(key(k, "m_materiau_filter%d_freq_%d", f, m), eq.getMaterialParameter(m, kEqBandFreq + 4 * f));
            writeFloat(key(k, "m_materiau_filter%d_Q_%d", f, m), eq.getMaterialParameter(m, kEqBandQ + 4 * f));
        }
    }
}

// Unlike the lists, a missing or non-finite material value is replaced by the fixed default in its
// call, so nothing of the previous material settings survives there. Each default appears twice:
// once for a missing entry, once for one that is present but not finite.
void InstrumentConfigurationChunk::readMaterials()
{
    Equalizer& eq = m_instrument.getEqualizer();
    MateriauTable& table = materiauTable();
    char k[96];
    for (int m = 0; m < kMaterials; ++m) {
        table.m_materiau_bw[m] = finiteOr(readFloat(key(k, "m_materiau_bw_%d", m), 0.6f), 0.6f);
        table.m_materiau_coeff[m] = finiteOr(readFloat(key(k, "m_materiau_coeff_%d", m), 0.5f), 0.5f);
        table.m_materiau_active[m] = readInt(key(k, "m_materiau_active_%d", m), 0) != 0;
        (void)readFloat(key(k, "m_materiau_cuivrage_%d", m), 0.0f); // read and dropped
        eq.setMaterialParameter(m, kEqGeneralGain, finiteOr(readFloat(key(k, "m_materiau_general_gain_%d", m), 1.0f), 1.0f));
        eq.setMaterialParameter(m, kEqParallel, finiteOr(readFloat(key(k, "m_materiau_is_parallel_%d", m), 0.0f), 0.0f));
        for (int f = 0; f < 4; ++f) {
            // The band offsets must match those in writeMaterials. Key follow advances by 1 per
            // band and the other four by 4, so swapping the steps would write into another band's
            // parameters.
            eq.setMaterialParameter(m, kEqKeyFollow + f, finiteOr(readFloat(key(k, "m_materiau_filter%d_kf_%d", f, m), 0.0f), 0.0f));
            eq.setMaterialParameter(m, kEqBandType + 4 * f, finiteOr(readFloat(key(k, "m_materiau_filter%d_type_%d", f, m), 0.0f), 0.0f));
            eq.setMaterialParameter(m, kEqBandGain + 4 * f, finiteOr(readFloat(key(k, "m_materiau_filter%d_gain_%d", f, m), 0.5f), 0.5f));
            eq.setMaterialParameter(m, kEqBandFreq + 4 * f, finiteOr(readFloat(key(k, "m_materiau_filter%d_freq_%d", f, m), 1.0f), 1.0f));
            eq.setMaterialParameter(m, kEqBandQ + 4 * f, finiteOr(readFloat(key(k, "m_materiau_filter%d_Q_%d", f, m), 0.0f), 0.0f));
        }
    }
    // The output gain follows the general gain of the current material, as
    // the equaliser's own chunk reading computes it.
    const int current = eq.m_materiau_id;
    // This has to come after the loop, once the general gains are loaded. The external volume
    // enters twice: with a volume of 0.5, an offset of 0.1 and a general gain of 2, the result is
    // 0.6 * 2 * 0.5 = 0.6. A current id outside the table leaves the output gain alone.
    if (current >= 0 && current < kMaterials)
        eq.m_output_gain = (eq.m_external_volume + eq.m_volume_offset) * eq.m_materiau_general_gain[current] *
                           eq.m_external_volume;
}

// Writes one list of all notes for each cell of the tune grid, kTuneGrid * kTuneGrid lists in
// total. The set number is not in the entry names, where the last index is always 0; it is carried
// by the name of the preset that holds the chunk.
void InstrumentConfigurationChunk::writePitchCorrection()
{
    char k[96];
    // Gathers one value per note through the accessor, since writeList needs the values of a list
    // next to each other in memory.
    float column[kNotes];
    for (int a = 0; a < InstrumentNoteTables::kTuneGrid; ++a) {
        for (int b = 0; b < InstrumentNoteTables::kTuneGrid; ++b) {
            for (int n = 0; n < kNotes; ++n)
                column[n] = m_instrument.getTuneValue(n, m_set, a, b);
            writeList(key(k, "m_tune_data_%d_%d_0", a, b), column, kNotes);
        }
    }
}

void InstrumentConfigurationChunk::readPitchCorrection()
{
    // The set given at construction is an index into the tune data, so one out of range makes the
    // whole read do nothing. The file itself does not tell which set it was written from.
    if (m_set < 0 || m_set >= InstrumentNoteTables::kTuneSets)
        return;
    char k[96];
    for (int a = 0; a < InstrumentNoteTables::kTuneGrid; ++a) {
        for (int b = 0; b < InstrumentNoteTables::kTuneGrid; ++b) {
            if (!openList(key(k, "m_tune_data_%d_%d_0", a, b)))
                continue;
            const int n = std::min<int>(countElements(), kNotes);
            for (int i = 0; i < n; ++i)
                m_instrument.setTuneValue(i, m_set, a, b, readFloatElement());
            closeList();
        }
    }
}

// ---- the library -------------------------------------------------------------------

namespace {

// The store lives until the program ends: it is never destroyed, so no
// static destructor can run after the file layer's own statics are gone.
// Every write is saved at once, so nothing is lost by not destroying it.
struct StoreState {
    // Guards the fields below and also the use of the library they lead to. The accessors do not
    // lock it themselves; the instrument's read and write methods hold it for their whole run.
    std::mutex mutex;
    IPresetManager* installed = nullptr;
    PresetManager* own = nullptr;
    // Set before the first attempt to create the own library, so a constructor that throws is not
    // run again on each later request; library() then returns null until reset().
    bool tried = false;
};

StoreState& storeState()
{
    // A local static is initialised once even when several threads arrive together, and only the
    // pointer is static: the object it points to is never deleted.
    static StoreState* state = new StoreState;
    return *state;
}

} // namespace

// The mutex is not recursive. A caller that holds it must not call readConfiguration,
// writeConfiguration or writePitchCorrection of an instrument, because each of them locks it
// again.
std::mutex& InstrumentConfigurationStore::mutex()
{
    return storeState().mutex;
}

// An installed library takes precedence, and while one is set the own library is not created.
// Otherwise the own one is made on the first request and shared from then on. The result may be
// null, which the callers check, and it stays the property of the store or of whoever installed
// it.
IPresetManager* InstrumentConfigurationStore::library()
{
    StoreState& s = storeState();
    if (s.installed != nullptr)
        return s.installed;
    if (s.own == nullptr && !s.tried) {
        s.tried = true;
        s.own = new PresetManager(PresetLibraryKind::kConfigTables);
    }
    return s.own;
}

// Keeps the pointer without taking ownership, so the library has to outlive its use here. Passing
// null goes back to the store's own library.
void InstrumentConfigurationStore::setLibrary(IPresetManager* library)
{
    storeState().installed = library;
}

// Deletes the own library and allows a new one to be created on the next request. A pointer
// obtained earlier from library() dangles afterwards if it was the own one. An installed library
// is neither deleted nor forgotten.
void InstrumentConfigurationStore::reset()
{
    StoreState& s = storeState();
    delete s.own;
    s.own = nullptr;
    s.tried = false;
}


// ---- the instrument's side -----------------------------------------------------------

void InstrumentClass::initNoteTables()
{
    // Sets the neutral state from which a configuration is then read. This has to run before
    // readConfiguration, which changes only the list entries its file contains, and after the
    // expert parameter ranges are available, because many defaults below are taken from their
    // minimum.
    m_base[kPressure] = 1.0f;
    m_base[kTimbre] = 0.5f;
    m_base[kPitch] = 0.5f;
    m_base[kVibratoFrequency] = 0.5f;
    m_base[kAttack] = 0.0f;
    m_base[kNoise] = 0.0f;
    m_base[kVibrato] = 0.0f;
    m_base[kMutePosition] = 0.0f;
    m_current_note = 0;
    m_last_table_note = 0;
    m_attack_kind = 0;
    m_interpolation_kind = 0;
    m_bend_set = 0;
    for (int& row : m_expert_row)
        row = 0;
    m_glide_divisor = 100.0f;
    m_modulation_factor1 = 1.0f;
    m_modulation_factor2 = 1.0f;
    m_modulation_factor3 = 0.0f;
    std::fill_n(m_fine_tune, kNoteCount, 0.5f);

    namespace P = ParamId;
    // The time tables hold ints, so the minimum is cut towards zero: 2.7 would become 2. The
    // release minimum below stays a float, as its table is one.
    const auto minInt = [this](int id) { return static_cast<int>(getExpertMinimum(id)); };
    const int pressureTime = minInt(P::kAttackPressureTime), pressureDecay = minInt(P::kAttackPressureDecay);
    const float pressureStart = getExpertMinimum(P::kAttackPressureStart);
    const int dampingTime = minInt(P::kAttackDampingTime), dampingDecay = minInt(P::kAttackDampingDecay);
    const int noiseTime = minInt(P::kAttackNoiseTime), noiseDecay = minInt(P::kAttackNoiseDecay);
    const int lipsTime = minInt(P::kLipsForceTime);
    const float release = getExpertMinimum(P::kExpertRelease);
    const int interpolation = minInt(P::kShortInterpolation);
    // The lowest value of the pressure, noise and timbre host parameters.
    const float pressure = getExpertMinimum(P::instrument(P::kPressure, 0));
    const float noise = getExpertMinimum(P::instrument(P::kNoise, 0));
    const float timbre = getExpertMinimum(P::instrument(P::kTimbre, 0));

    // The tables are filled as one flat run from their first element, so each count must equal the
    // product of that table's dimensions. A dimension changed in the declaration has to be changed
    // in the count as well, or the fill stops short or runs past the end.
    constexpr int kAttackCells = kAttackKinds * 2 * kNoteCount;
    std::fill_n(&m_tab_attack_pressure_time[0][0][0], kAttackCells, pressureTime);
    std::fill_n(&m_tab_attack_pressure_decay[0][0][0], kAttackCells, pressureDecay);
    std::fill_n(&m_tab_attack_pressure_start[0][0][0], kAttackCells, pressureStart);
    std::fill_n(&m_tab_attack_pressure_over[0][0][0], kAttackCells, 0.0f);
    std::fill_n(&m_tab_attack_damping_time[0][0][0], kAttackCells, dampingTime);
    std::fill_n(&m_tab_attack_damping_decay[0][0][0], kAttackCells, dampingDecay);
    std::fill_n(&m_tab_attack_damping_start[0][0][0], kAttackCells, 0.0f);
    std::fill_n(&m_tab_attack_damping_over[0][0][0], kAttackCells, 0.0f);
    std::fill_n(&m_tab_attack_noise_time[0][0][0], kAttackCells, noiseTime);
    std::fill_n(&m_tab_attack_noise_decay[0][0][0], kAttackCells, noiseDecay);
    std::fill_n(&m_tab_attack_noise_start[0][0][0], kAttackCells, 0.0f);
    std::fill_n(&m_tab_attack_noise_over[0][0][0], kAttackCells, 0.0f);
    std::fill_n(&m_tab_lips_force_time[0][0][0], kAttackCells, lipsTime);
    std::fill_n(&m_tab_lips_force_start[0][0][0], kAttackCells, 0.0f);
    std::fill_n(&m_tab_release[0][0][0], kAttackCells, release);
    std::fill_n(&m_tab_interpolation[0][0][0], 2 * 2 * kNoteCount, interpolation);
    std::fill_n(&m_tab_lips_force_target[0][0], 2 * kNoteCount, 0.0f);
    // A factor of 1 also means nothing to save: writeConfiguration leaves the slur kicks out of
    // the file while all of them hold this value.
    std::fill_n(&m_tab_slur_kick[0][0], 2 * kNoteCount, 1.0f);
    std::fill_n(&m_tab_pressure[0][0][0], 2 * 2 * kNoteCount, pressure);
    std::fill_n(&m_tab_noise[0][0][0], 2 * 2 * kNoteCount, noise);
    std::fill_n(&m_tab_timbre[0][0], 2 * kNoteCount, timbre);
    std::fill_n(&m_tab_pitch_offset[0][0][0], 2 * 2 * kNoteCount, 0.0f);
    std::fill_n(&m_tab_humanisation_amplitude[0][0], 2 * kNoteCount, 0.0f);
    std::fill_n(&m_tab_humanisation_random_freq[0][0], 2 * kNoteCount, 0.0f);
    std::fill_n(&m_tab_humanisation_low_pass_filter[0][0], 2 * kNoteCount, 0.0f);
    std::fill_n(&m_tab_vibrato_pressure_amplitude[0][0], 2 * kNoteCount, 0.0f);
    std::fill_n(&m_tab_vibrato_noise_amplitude[0][0], 2 * kNoteCount, 0.0f);
    std::fill_n(&m_tab_vibrato_pm_amplitude[0][0], 2 * kNoteCount, 0.0f);
    // A frequency of 0 stands for no vibrato, and the reader lets the value through even when the
    // parameter's own minimum is higher.
    std::fill_n(&m_tab_vibrato_freq[0][0], 2 * kNoteCount, 0.0f);
    std::fill_n(&m_tab_high_bend_kind[0][0], 2 * kNoteCount, 0.0f);
    std::fill_n(&m_tab_low_bend_kind[0][0], 2 * kNoteCount, 0.0f);
    std::fill_n(&m_tab_high_bend_max[0][0], 2 * kNoteCount, 127.0f);
    std::fill_n(&m_tab_low_bend_min[0][0], 2 * kNoteCount, 1.0f);
    std::fill_n(&m_tab_slap_length[0][0], 2 * kNoteCount, 0.001f);
    std::fill_n(&m_tab_slap_gain[0][0], 2 * kNoteCount, 0.0f);
    std::fill_n(&m_tab_click_gain[0][0], 2 * kNoteCount, 0.0f);
    std::fill_n(m_tab_click_sample, kNoteCount, 0);
    std::fill_n(&m_tune_data[0][0][0][0], kNoteCount * kTuneSets * kTuneGrid * kTuneGrid, 1.0f);

    for (int r = 0; r < 4; ++r) {
        m_glide_current[r] = 0.0f;
        m_glide_step[r] = 0.0f;
    }
    std::fill_n(m_resample_buffer, kResampleCapacity, 0.0f);
    m_resample_phase = 0.0;

    // Clears only the kinds numbered below kVolume; entries from kVolume on are not touched by
    // this loop.
    for (int kind = 0; kind < kVolume; ++kind) {
        m_controller[kind] = 0.0f;
        m_automation[kind] = 0.0f;
    }
}

namespace {

// Reads the data of the first preset the current filter shows into data.
bool readFirstPreset(IPresetManager& library, std::vector<char>& data)
{
    // Works on whatever filter the caller has just set, and if several presets match, the first id
    // in the returned order is used. The writers pick their preset the same way, so reading and
    // saving address the same one while that order holds.
    const auto ids = library.getPresetIds();
    if (ids.empty())
        return false;
    const std::string& id = *ids.begin();
    const int32_t size = library.getPresetDataSize(id);
    // Rejects a negative size as well as one above the store's limit, before anything is read. In
    // these cases data keeps its old contents, so the caller must look at the result first.
    if (size < 0 || size > InstrumentConfigurationStore::kBufferSize)
        return false;
    // The caller reuses one vector for the configuration and for each pitch correction, so the
    // bytes of the previous preset must go before an empty one is reported as success.
    data.clear();
    if (size == 0) // a configuration without entries: every default stands
        return true;
    return library.readPresetData(id, &data) == 0;
    return true;
}

} // namespace

// Loads the configuration stored under the instrument's name and then its pitch correction sets.
// True means that the main configuration was found and accepted; a pitch correction that is
// missing or damaged does not change the result. The times are converted at modelRate, while the
// write methods use m_model_rate.
bool InstrumentClass::readConfiguration(float modelRate)
{
    // Held to the end because the filter is state of the shared library: another instrument
    // setting its own filter between addFilter and the lookup would make this one load the wrong
    // preset.
    std::lock_guard<std::mutex> lock(InstrumentConfigurationStore::mutex());
    IPresetManager* library = InstrumentConfigurationStore::library();
    if (library == nullptr)
        return false;

    std::vector<char> data;
    library->clearFilter();
    library->addFilter(InstrumentConfigurationStore::kAttribute, m_instrument_name);
    if (!readFirstPreset(*library, data))
        return false;

    // A configuration that fails half-way leaves the tables as they were.
    auto saved = std::make_unique<InstrumentNoteTables>(static_cast<const InstrumentNoteTables&>(*this));
    try {
        InstrumentConfigurationChunk chunk(*this, InstrumentConfigurationChunk::Kind::Configuration, modelRate);
        if (!data.empty())
            if (!data.empty())
                chunk.readChunk(data.data(), static_cast<int32_t>(data.size()));
    } catch (const ChunkException& e) {
        // Assigns through the base class, so only the InstrumentNoteTables part of the object is
        // put back and its other members are left alone.
        static_cast<InstrumentNoteTables&>(*this) = *saved;
        reportMessage("Configuration Error",
                      "could not read the configuration of " + m_instrument_name + ": " + e.getMessage());
        return false;
    }

    // The instrument may report more sets than the tables can hold, so the smaller number decides.
    // Sets are looked up by name, for example the instrument name followed by _pitch_correction_0.
    const int sets = std::min(getPitchCorrectionSetCount(), static_cast<int>(kTuneSets));
    for (int set = 0; set < sets; ++set) {
        const std::string name = m_instrument_name + "_pitch_correction_" + std::to_string(set);
        library->clearFilter();
        library->addFilter(InstrumentConfigurationStore::kAttribute, name);
        if (!readFirstPreset(*library, data))
            continue;
        *saved = static_cast<const InstrumentNoteTables&>(*this);
        // The copy was renewed just before, so it already contains the main configuration and the
        // sets read so far. A damaged set 1 therefore takes back only its own changes, and the
        // loop goes on with set 2.
        try {
            InstrumentConfigurationChunk chunk(*this, InstrumentConfigurationChunk::Kind::PitchCorrection, modelRate, set);
            chunk.readChunk(data.data(), static_cast<int32_t>(data.size()));
        } catch (const ChunkException& e) {
            static_cast<InstrumentNoteTables&>(*this) = *saved;
            reportMessage("Configuration Error", "could not read the pitch correction " + name + ": " + e.getMessage());
        }
    }
    return true;
}

// Saves the current tables under the instrument's name, replacing the preset already there or
// creating one. There is no return value; failures are given through reportMessage.
void InstrumentClass::writeConfiguration()
{
    std::lock_guard<std::mutex> lock(InstrumentConfigurationStore::mutex());
    IPresetManager* library = InstrumentConfigurationStore::library();
    if (library == nullptr) {
        reportMessage("Configuration Error", "no configuration library to save " + m_instrument_name + " into");
        return;
    }

    std::vector<char> data;
    try {
        InstrumentConfigurationChunk chunk(*this, InstrumentConfigurationChunk::Kind::Configuration, m_model_rate);
        // The buffer is sized from getChunkSize, then cut to the length really written so that no
        // unused tail is stored. All this happens before the library is changed, so a chunk that
        // cannot be written leaves the stored preset as it was.
        data.resize(static_cast<std::size_t>(chunk.getChunkSize()));
        const int32_t written = chunk.writeChunk(data.data(), static_cast<int32_t>(data.size()));
        data.resize(static_cast<std::size_t>(written));
    } catch (const ChunkException& e) {
        reportMessage("Configuration Error", "could not write the configuration of " + m_instrument_name + ": " +
                                                 e.getMessage());
        return;
    }

    // The filter left by an earlier operation must be cleared first, or it would still narrow the
    // search along with the new one.
    library->clearFilter();
    library->addFilter(InstrumentConfigurationStore::kAttribute, m_instrument_name);
    const auto ids = library->getPresetIds();
    std::string id;
    if (ids.empty()) {
        id = library->newPreset("config");
        // The attribute is what later lookups filter on. All new presets get the same name,
        // config, so without the attribute this one would not be found again and the next save
        // would create another.
        library->setAttribute(id, InstrumentConfigurationStore::kAttribute, m_instrument_name);
    } else {
        id = *ids.begin();
    }
    const int32_t result = library->writePresetData(id, data.data(), static_cast<int32_t>(data.size()));
    if (result != 0)
        reportMessage("Configuration Error",
                      "could not save the configuration of " + m_instrument_name + " (" + std::to_string(result) + ")");
}

// Saves one tune set in a preset of its own, following the same steps as writeConfiguration but
// without messages: each failure is told only by returning false.
bool InstrumentClass::writePitchCorrection(int set)
{
    // Checked here because the chunk's writing side passes the set on to getTuneValue without a
    // test of its own, unlike its reading side.
    if (set < 0 || set >= kTuneSets)
        return false;
    std::lock_guard<std::mutex> lock(InstrumentConfigurationStore::mutex());
    IPresetManager* library = InstrumentConfigurationStore::library();
    if (library == nullptr)
        return false;
    std::vector<char> data;
    try {
        InstrumentConfigurationChunk chunk(*this, InstrumentConfigurationChunk::Kind::PitchCorrection, m_model_rate, set);
        data.resize(static_cast<std::size_t>(chunk.getChunkSize()));
        data.resize(static_cast<std::size_t>(chunk.writeChunk(data.data(), static_cast<int32_t>(data.size()))));
    } catch (const ChunkException&) {
        return false;
    }
    // The name must be built exactly as in readConfiguration, since it is the only link between
    // the stored data and its set number.
    const std::string name = m_instrument_name + "_pitch_correction_" + std::to_string(set);
    library->clearFilter();
    library->addFilter(InstrumentConfigurationStore::kAttribute, name);
    const auto ids = library->getPresetIds();
    std::string id;
    if (ids.empty()) {
        id = library->newPreset("config");
        library->setAttribute(id, InstrumentConfigurationStore::kAttribute, name);
    } else {
        id = *ids.begin();
    }
    return library->writePresetData(id, data.data(), static_cast<int32_t>(data.size())) == 0;
}


} // namespace OMVELA
