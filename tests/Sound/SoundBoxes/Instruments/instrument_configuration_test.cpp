// Configuration store: defaults, reading what a configuration preset holds
// (and only that), time conversions, pitch-correction sets, writing back,
// and bad files that must neither abort nor corrupt the tables.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Sound/MessageReporter.h"
#include "Sound/SoundBoxes/Instruments/InstrumentConfiguration.h"
#include "instrument_test_env.h"
#include "instrument_test_model.h"
#include "utils/PresetManager.h"

namespace OMVELA::test {
namespace {

// A chunk made of whatever entries a test writes.
class RawChunk : public Serializable {
public:
    // The body is kept and runs only when the chunk is written, so whatever it captures by
    // reference must still be alive at that moment.
    explicit RawChunk(std::function<void(RawChunk&)> body) : m_body(std::move(body)) {}
    // The scope brackets the body, so the entries the body writes through the inherited write
    // calls belong to this buffer and capacity, and the result comes from closing the scope.
    int32_t writeChunk(char* buffer, int32_t capacity) override
    {
        WriteScope scope(*this, buffer, capacity);
        m_body(*this);
        return scope.finish();
    }
    // These chunks are only ever written; reading their bytes back is the job of the model under
    // test.
    void readChunk(const char*, int32_t) override {}

    // Writes one named list with an element per value. An empty vector still gives a list entry,
    // just one without elements, which the short-list test relies on.
    void floatList(const char* name, std::vector<float> values)
    {
        beginList(name);
        for (float v : values)
            writeFloatElement(v);
        endList();
    }
    // Despite its name this opens no list: it writes a single float entry holding 0.3, so no
    // matching end call is needed.
    void beginListFree(const char* name) { writeFloat(name, 0.3f); }
    // Builds a well-formed list whose elements are strings, to stand where the reader expects
    // floats. The structure is intact and only the element kind is wrong.
    void stringList(const char* name, int count)
    {
        beginList(name);
        for (int i = 0; i < count; ++i)
            writeStringElement("not a number");
        endList();
    }

private:
    std::function<void(RawChunk&)> m_body;
};

// Collects each message as "title: text" instead of showing it, so a test can check how many were
// raised and what they mention.
class QuietReporter : public MessageReporter {
public:
    void showMessage(const std::string& title, const std::string& text) override { messages.push_back(title + ": " + text); }
    std::vector<std::string> messages;
};

// Gives each test an empty preset library of its own and a recording reporter. A test fills the
// library through addPreset or by having a model write itself, then calls prepare on a model,
// which reads the presets stored under its instrument name, and finally checks the tables. Because
// the library and the reporter are installed globally, setup and teardown must stay paired.
class InstrumentConfiguration : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The overload taking an error code does not throw, so a folder that does not exist yet is
        // no problem.
        std::error_code ignored;
        // The folder goes before the library is created, so presets left by an earlier run cannot
        // be picked up by this one.
        std::filesystem::remove_all(testDataFolder() + "/data/save/config", ignored);
        library = std::make_unique<PresetManager>(PresetLibraryKind::kConfigTables);
        InstrumentConfigurationStore::setLibrary(library.get());
        // The reporter that was active is kept so that TearDown can put it back.
        previous = setMessageReporter(&reporter);
    }
    void TearDown() override
    {
        // The store holds a raw pointer, so it is cleared before the library is destroyed. The
        // reporter is swapped back for the same reason: it is a fixture member and dies with the
        // fixture.
        InstrumentConfigurationStore::setLibrary(nullptr);
        setMessageReporter(previous);
        library.reset();
        std::error_code ignored;
        std::filesystem::remove_all(testDataFolder() + "/data/save/config", ignored);
    }

    // Serializes the body straight away and stores the bytes as a new preset. The "Instrument"
    // attribute is what ties the preset to a model: the plain instrument name for a configuration,
    // or that name plus "_pitch_correction_" and a set number for a tuning set.
    void addPreset(const std::string& instrument, const std::function<void(RawChunk&)>& body)
    {
        RawChunk chunk(body);
        const std::vector<char> bytes = chunk.toBytes();
        const std::string id = library->newPreset("config");
        library->setAttribute(id, "Instrument", instrument);
        ASSERT_EQ(library->writePresetData(id, bytes.data(), static_cast<int32_t>(bytes.size())), 0);
    }
    // Counts the presets stored under one instrument name. The old filter is cleared first so that
    // two calls in a row do not combine their conditions; the new filter stays set afterwards.
    int presetCount(const std::string& instrument)
    {
        library->clearFilter();
        library->addFilter("Instrument", instrument);
        return static_cast<int>(library->getPresetIds().size());
    }

    std::unique_ptr<PresetManager> library;
    QuietReporter reporter;
    MessageReporter* previous = nullptr;
};

// With an empty library the direct read answers false, and prepare still leaves usable tables. The
// indexes checked include the far corners of the arrays, such as [3][1][127], so a fill that stops
// early would show.
TEST_F(InstrumentConfiguration, WithoutPresetTheDefaultsStand)
{
    TestModel model(InstrumentClass::kTrumpet);
    EXPECT_FALSE(model.readConfiguration(44100.0f));
    model.prepare(nullptr, 0, 44100.0f, 64, 1);
    const InstrumentNoteTables& t = model.tables();
    EXPECT_EQ(t.m_tab_attack_pressure_time[3][1][127], 100);
    EXPECT_FLOAT_EQ(t.m_tab_attack_pressure_start[0][0][0], 8000.0f);
    EXPECT_EQ(t.m_tab_interpolation[1][1][60], 100);
    EXPECT_FLOAT_EQ(t.m_tab_high_bend_max[1][5], 127.0f);
    EXPECT_FLOAT_EQ(t.m_tab_low_bend_min[0][5], 1.0f);
    EXPECT_FLOAT_EQ(t.m_tab_slap_length[1][5], 0.001f);
    EXPECT_FLOAT_EQ(t.m_tab_slur_kick[0][60], 1.0f); // a slur plays the note's own kick
    EXPECT_FLOAT_EQ(t.m_tune_data[60][1][9][9], 1.0f);
    EXPECT_FLOAT_EQ(model.getBaseValue(InstrumentClass::kPressure), 1.0f);
    EXPECT_EQ(model.getCurrentNote(), 0);
    // The model was asked for its own voicing instead.
    EXPECT_EQ(model.defaultConfigurations, 1);
}

// A list changes just the row named by its key. The stored value is in seconds and the table holds
// samples: 0.5 s at 44100 Hz gives 22050. The neighbouring rows [0][1] and [1][0] stay at their
// default of 100.
TEST_F(InstrumentConfiguration, ReleaseListAloneChangesOnlyItsRows)
{
    addPreset("trumpet", [](RawChunk& c) { c.floatList("m_tab_release_0_0", std::vector<float>(128, 0.5f)); });
    TestModel model(InstrumentClass::kTrumpet);
    model.prepare(nullptr, 0, 44100.0f, 64, 1);
    const InstrumentNoteTables& t = model.tables();
    // Finding a preset, even one with a single list, is enough for the model not to be asked for
    // its default voicing.
    EXPECT_EQ(model.defaultConfigurations, 0);
    EXPECT_FLOAT_EQ(t.m_tab_release[0][0][0], 22050.0f);
    EXPECT_FLOAT_EQ(t.m_tab_release[0][0][127], 22050.0f);
    EXPECT_FLOAT_EQ(t.m_tab_release[0][1][0], 100.0f);
    EXPECT_FLOAT_EQ(t.m_tab_release[1][0][0], 100.0f);
    EXPECT_EQ(t.m_tab_attack_pressure_time[0][0][0], 100);
}

// Both sides of the floor are covered: 0.001 s is 44.1 samples and is raised to 100, while 0.01 s
// is 441 samples and passes unchanged.
TEST_F(InstrumentConfiguration, InterpolationTimesHaveAFloorOfHundredSamples)
{
    addPreset("trumpet", [](RawChunk& c) {
        c.floatList("m_tab_interpolation_0_0", std::vector<float>(128, 0.001f)); // 44 samples
        c.floatList("m_tab_interpolation_1_1", std::vector<float>(128, 0.01f));  // 441 samples
    });
    TestModel model(InstrumentClass::kTrumpet);
    model.prepare(nullptr, 0, 44100.0f, 64, 1);
    EXPECT_EQ(model.tables().m_tab_interpolation[0][0][10], 100);
    EXPECT_EQ(model.tables().m_tab_interpolation[1][1][10], 441);
}

// Walks the raw bytes of a written configuration and pins the position of selected entries. The
// order is part of the format, so a reordering of the writer shows up here even if reading by name
// would still work.
TEST_F(InstrumentConfiguration, ConfigurationEntriesInLayoutOrder)
{
    TestModel model(InstrumentClass::kTrumpet);
    model.prepare(nullptr, 0, 44100.0f, 64, 1);
    InstrumentConfigurationChunk chunk(model, InstrumentConfigurationChunk::Kind::Configuration, 44100.0f);
    const std::vector<char> bytes = chunk.toBytes();
    std::vector<std::string> names;
    for (std::size_t at = 0; at < bytes.size();) {
        // Each entry starts with its name ended by a zero byte, so building a string from the
        // address stops at the right place; the extra 1 below steps over that zero.
        names.emplace_back(&bytes[at]);
        at += names.back().size() + 1;
        uint32_t length = 0;
        // The length is four bytes with the lowest first, so the loop runs from byte 3 down to 0.
        // Bytes 0, 2, 0, 0 give 512.
        for (int b = 3; b >= 0; --b)
            length = (length << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(b)]);
        // Skips the length field and the whole payload, so elements inside a list are never
        // mistaken for entries.
        at += 4 + length;
    }
    // This must stop the test on failure, because the table below indexes names up to 559.
    ASSERT_EQ(names.size(), 560u);
    // The spacing shows the structure. The attack rows take 15 entries for each of the 4 by 2
    // index pairs, with the second index running fastest, which makes 120. Each material takes 26
    // entries, from 140 to 166, and 15 materials fill the 390 entries up to 530. Inside a
    // material, filter 0 starts at 146 and filter 1 at 151, five entries apart.
    const std::pair<std::size_t, const char*> expected[] = {
        {0, "m_tab_attack_pressure_time_0_0"}, {3, "m_tab_attack_pressure_over_0_0"},
        {14, "m_tab_release_0_0"},             {15, "m_tab_attack_pressure_time_0_1"},
        {119, "m_tab_release_3_1"},            {120, "m_tab_interpolation_0_0"},
        {121, "m_tab_interpolation_0_1"},      {124, "m_tab_pressure_0_0"},
        {125, "m_tab_noise_0_0"},              {126, "m_tab_pressure_0_1"},
        {128, "m_tab_lips_force_target_0"},    {134, "m_tab_pitch_offset_0_0"},
        {138, "m_tab_timbre_0"},               {140, "m_materiau_bw_0"},
        {143, "m_materiau_cuivrage_0"},        {146, "m_materiau_filter0_kf_0"},
        {151, "m_materiau_filter1_kf_0"},      {166, "m_materiau_bw_1"},
        {530, "m_tab_humanisation_amplitude_0"}, {536, "m_tab_vibrato_pressure_amplitude_0"},
        {544, "m_tab_high_bend_kind_0"},       {547, "m_tab_low_bend_min_0"},
        {552, "m_tab_slap_length_0"},          {558, "m_tab_click_sample"},
        {559, "Pherin-Params"},
    };
    for (const auto& [index, name] : expected)
        EXPECT_EQ(names[index], name) << index;
    // Slur kicks of their own are written after the rest.
    model.tables().m_tab_slur_kick[1][60] = 0.5f;
    // The same chunk object is written again: it reads the model's tables at write time, so the
    // edit made after its construction is seen.
    const std::vector<char> more = chunk.toBytes();
    // Stops the test if nothing was added, since the next two checks index and copy up to the old
    // size and just beyond it.
    ASSERT_GT(more.size(), bytes.size());
    // The first part must be byte for byte what it was, so slur kicks only ever extend the format.
    // Row 0 comes first in the added part although only row 1 was edited.
    EXPECT_EQ(std::vector<char>(more.begin(), more.begin() + static_cast<std::ptrdiff_t>(bytes.size())), bytes);
    EXPECT_STREQ(&more[bytes.size()], "m_tab_slur_kick_0");
}

// A saved time must not drift when it is loaded and saved again. Seconds are floats, so a product
// can land just under the whole number it came from, and plain truncation would then lose one
// sample. Every count from 0 to 20000 is tried at five rates.
TEST_F(InstrumentConfiguration, TimesRoundTripAtTheSameRate)
{
    for (float rate : {22050.0f, 44100.0f, 48000.0f, 32000.0f, 11025.0f}) {
        for (int samples = 0; samples <= 20000; ++samples) {
            const float seconds = InstrumentConfigurationChunk::samplesToSeconds(samples, rate);
            ASSERT_EQ(InstrumentConfigurationChunk::secondsToSamples(seconds, rate), samples) << rate;
        }
    }
    // Real fractions still truncate toward zero.
    EXPECT_EQ(InstrumentConfigurationChunk::secondsToSamples(0.0105f, 44100.0f), 463);
    // The product is -463.05, and truncation toward zero gives -463 where rounding down would give
    // -464.
    EXPECT_EQ(InstrumentConfigurationChunk::secondsToSamples(-0.0105f, 44100.0f), -463);
}

// Values are placed by position. A skipped value still uses up its index, so 21000 lands at index
// 3 and not at 2, and index 4, past the end of the list, keeps its default. An empty list changes
// nothing.
TEST_F(InstrumentConfiguration, ShortListsKeepTheRestAndBadValuesAreSkipped)
{
    addPreset("trumpet", [](RawChunk& c) {
        c.floatList("m_tab_pressure_0_0", {18000.0f, 19000.0f, NAN, 21000.0f});
        c.floatList("m_tab_timbre_1", {});
    });
    TestModel model(InstrumentClass::kTrumpet);
    model.prepare(nullptr, 0, 44100.0f, 64, 1);
    // None of this counts as a broken file: short lists and single bad values are tolerated
    // without a message.
    EXPECT_TRUE(reporter.messages.empty());
    const InstrumentNoteTables& t = model.tables();
    EXPECT_FLOAT_EQ(t.m_tab_pressure[0][0][0], 18000.0f);
    EXPECT_FLOAT_EQ(t.m_tab_pressure[0][0][1], 19000.0f);
    EXPECT_FLOAT_EQ(t.m_tab_pressure[0][0][2], 0.0f); // not a number: default kept
    EXPECT_FLOAT_EQ(t.m_tab_pressure[0][0][3], 21000.0f);
    EXPECT_FLOAT_EQ(t.m_tab_pressure[0][0][4], 0.0f);
    EXPECT_FLOAT_EQ(t.m_tab_timbre[1][0], 0.0f);
}

// Bend limits, vibrato rows and levels out of the range their expert
// parameter allows load clamped into it; values inside stay as written.
TEST_F(InstrumentConfiguration, OutOfRangeBendsVibratoAndLevelsLoadClamped)
{
    // One case: the list key, the values stored, the values expected after loading, and a function
    // that finds the matching row in the tables.
    struct Row {
        const char* key;
        std::vector<float> written;
        std::vector<float> read;
        std::function<const float*(const InstrumentNoteTables&)> table;
    };
    // Each row holds a value beyond each limit and one that must come through unchanged. For
    // high_bend_max, 1e6 becomes 508 and 10 becomes 64. For low_bend_min the low value comes
    // first: -5 becomes 1 and 1000 becomes 64. The zero vibrato frequency is the lower limit
    // itself.
    const std::vector<Row> rows = {
        {"m_tab_high_bend_max_0", {1e6f, 10.0f, 200.0f}, {508.0f, 64.0f, 200.0f},
         [](const InstrumentNoteTables& t) { return t.m_tab_high_bend_max[0]; }},
        {"m_tab_low_bend_min_1", {-5.0f, 1000.0f, 30.0f}, {1.0f, 64.0f, 30.0f},
         [](const InstrumentNoteTables& t) { return t.m_tab_low_bend_min[1]; }},
        {"m_tab_high_bend_kind_1", {7.0f, -2.0f, 1.0f}, {1.0f, 0.0f, 1.0f},
         [](const InstrumentNoteTables& t) { return t.m_tab_high_bend_kind[1]; }},
        {"m_tab_vibrato_pressure_amplitude_0", {50.0f, -1.0f, 0.2f}, {0.5f, 0.0f, 0.2f},
         [](const InstrumentNoteTables& t) { return t.m_tab_vibrato_pressure_amplitude[0]; }},
        {"m_tab_vibrato_pm_amplitude_1", {3.0f, -0.5f, 0.25f}, {1.0f, 0.0f, 0.25f},
         [](const InstrumentNoteTables& t) { return t.m_tab_vibrato_pm_amplitude[1]; }},
        {"m_tab_vibrato_freq_0", {500.0f, -3.0f, 0.0f}, {20.0f, 0.0f, 0.0f},
         [](const InstrumentNoteTables& t) { return t.m_tab_vibrato_freq[0]; }},
        {"m_tab_pressure_1_0", {1e9f, -100.0f, 18000.0f}, {120000.0f, 0.0f, 18000.0f},
         [](const InstrumentNoteTables& t) { return t.m_tab_pressure[1][0]; }},
        {"m_tab_noise_0_1", {1000.0f, -1.0f, 20.0f}, {55.0f, 0.0f, 20.0f},
         [](const InstrumentNoteTables& t) { return t.m_tab_noise[0][1]; }},
        {"m_tab_lips_force_target_0", {99.0f, -9.0f, 4.0f}, {30.0f, 0.0f, 4.0f},
         [](const InstrumentNoteTables& t) { return t.m_tab_lips_force_target[0]; }},
        {"m_tab_click_gain_0", {5.0f, -5.0f, 0.5f}, {1.0f, 0.0f, 0.5f},
         [](const InstrumentNoteTables& t) { return t.m_tab_click_gain[0]; }},
        {"m_tab_slur_kick_1", {9.0f, -1.0f, 0.3f}, {4.0f, 0.0f, 0.3f},
         [](const InstrumentNoteTables& t) { return t.m_tab_slur_kick[1]; }},
    };
    // Capturing the rows by reference works because addPreset runs the body before it returns.
    addPreset("trumpet", [&rows](RawChunk& c) {
        for (const Row& r : rows)
            c.floatList(r.key, r.written);
    });
    TestModel model(InstrumentClass::kTrumpet);
    model.prepare(nullptr, 0, 44100.0f, 64, 1);
    EXPECT_EQ(model.defaultConfigurations, 0);
    for (const Row& r : rows)
        for (std::size_t i = 0; i < r.read.size(); ++i)
            EXPECT_FLOAT_EQ(r.table(model.tables())[i], r.read[i]) << r.key << " " << i;
}

// Reading is all or nothing. The release list is valid and comes first, yet it must not take
// effect once a later list turns out to be broken. Release would read 22050 if values were applied
// as they arrive; it has to stay at 100.
TEST_F(InstrumentConfiguration, BrokenConfigurationLeavesTablesUntouched)
{
    addPreset("trumpet", [](RawChunk& c) {
        c.floatList("m_tab_release_0_0", std::vector<float>(128, 0.5f));
        c.stringList("m_tab_pressure_0_0", 3); // elements of the wrong kind
    });
    TestModel model(InstrumentClass::kTrumpet);
    model.prepare(nullptr, 0, 44100.0f, 64, 1);
    EXPECT_FLOAT_EQ(model.tables().m_tab_release[0][0][0], 100.0f);
    EXPECT_FLOAT_EQ(model.tables().m_tab_pressure[0][0][0], 0.0f);
    // A configuration that fails to load is treated like none at all: the model falls back to its
    // own voicing.
    EXPECT_EQ(model.defaultConfigurations, 1);
    // Stops here if there is no message, since the next line reads the first one.
    ASSERT_EQ(reporter.messages.size(), 1u);
    EXPECT_NE(reporter.messages[0].find("trumpet"), std::string::npos);
    EXPECT_FALSE(model.readConfiguration(44100.0f));
}

// The preset name selects the set, and the first two numbers in the key are the last two arguments
// of getTuneValue. The list index is the model note. Values out of range are clamped to the
// nearest limit, not dropped.
TEST_F(InstrumentConfiguration, PitchCorrectionValuesAreClamped)
{
    // An empty body gives a configuration without entries, so the only changes come from the
    // tuning preset.
    addPreset("trumpet", [](RawChunk&) {});
    addPreset("trumpet_pitch_correction_0", [](RawChunk& c) {
        std::vector<float> column(128, 1.2f);
        column[40] = 5.9f;  // inside (0, 6) but beyond the resampler buffer
        column[41] = -1.0f; // outside (0, 6)
        column[42] = 7.0f;
        c.floatList("m_tune_data_3_4_0", column);
        c.floatList("m_tune_data_5_5_0", {1.1f, 1.3f}); // short list
    });
    TestModel model(InstrumentClass::kTrumpet);
    model.prepare(nullptr, 0, 44100.0f, 64, 1);
    EXPECT_FLOAT_EQ(model.getTuneValue(0, 0, 3, 4), 1.2f);
    EXPECT_FLOAT_EQ(model.getTuneValue(40, 0, 3, 4), InstrumentClass::kMaxTuneValue);
    EXPECT_FLOAT_EQ(model.getTuneValue(41, 0, 3, 4), InstrumentClass::kMinTuneValue);
    EXPECT_FLOAT_EQ(model.getTuneValue(42, 0, 3, 4), InstrumentClass::kMaxTuneValue);
    EXPECT_FLOAT_EQ(model.getTuneValue(1, 0, 5, 5), 1.3f);
    EXPECT_FLOAT_EQ(model.getTuneValue(2, 0, 5, 5), 1.0f);
    EXPECT_FLOAT_EQ(model.getTuneValue(40, 1, 3, 4), 1.0f); // the other set is untouched

    // Even the largest value renders a full block within the buffer.
    model.noteOn(52, 100); // model note 40
    // In slot 0, id 4 is pressure and id 12 is timbre. Each tuning axis runs from 0 to 9, so 3/9
    // and 4/9 fall exactly on point (3, 4), where note 40 holds the clamped maximum. The step can
    // then be compared with that one value.
    model.setParameter(4, 3.0f / 9.0f);
    model.setParameter(12, 4.0f / 9.0f);
    EXPECT_NEAR(model.getResampleStep(), InstrumentClass::kMaxTuneValue, 1e-5f);
    float out[64];
    // The largest step consumes the most model output per block. That amount plus the points the
    // interpolation needs has to stay below the buffer capacity, which is why the clamp above
    // matters.
    EXPECT_LE(model.resampleModelOutput(out, 64) + InstrumentClass::kInterpPoints,
              InstrumentClass::kResampleCapacity - 1);
}

// Both instruments get the same three sets with distinct values, 1.1, 1.2 and 1.3, so a mixed-up
// set would be noticed. The trumpet has to ignore sets 1 and 2 even though presets for them exist.
TEST_F(InstrumentConfiguration, SaxophoneReadsThreeSetsTrumpetOne)
{
    addPreset("saxophone eco", [](RawChunk&) {});
    addPreset("trumpet", [](RawChunk&) {});
    for (int set = 0; set < 3; ++set) {
        const float value = 1.1f + 0.1f * static_cast<float>(set);
        const std::string suffix = "_pitch_correction_" + std::to_string(set);
        addPreset("saxophone eco" + suffix, [value](RawChunk& c) { c.floatList("m_tune_data_0_0_0", std::vector<float>(128, value)); });
        addPreset("trumpet" + suffix, [value](RawChunk& c) { c.floatList("m_tune_data_0_0_0", std::vector<float>(128, value)); });
    }
    TestModel sax(InstrumentClass::kSaxophone);
    sax.prepare(nullptr, 0, 44100.0f, 64, 1);
    TestModel trumpet(InstrumentClass::kTrumpet);
    trumpet.prepare(nullptr, 0, 44100.0f, 64, 1);
    for (int set = 0; set < 3; ++set)
        EXPECT_FLOAT_EQ(sax.getTuneValue(60, set, 0, 0), 1.1f + 0.1f * static_cast<float>(set)) << set;
    EXPECT_FLOAT_EQ(trumpet.getTuneValue(60, 0, 0, 0), 1.1f);
    EXPECT_FLOAT_EQ(trumpet.getTuneValue(60, 1, 0, 0), 1.0f);
    EXPECT_FLOAT_EQ(trumpet.getTuneValue(60, 2, 0, 0), 1.0f);
}

// Saves through parameter 616 and loads into fresh models. The expert edits go to the column of
// the current note, so the note-on comes first: MIDI 60 on the trumpet is column 48.
TEST_F(InstrumentConfiguration, WriteAndReadBackThroughTheExpertPage)
{
    TestModel model(InstrumentClass::kTrumpet);
    model.prepare(nullptr, 0, 44100.0f, 64, 1);
    model.noteOn(60, 100);
    model.setExpertParameter(561, 0.15f);  // pressure corner: 18000
    // Times scale as 100 + 9900 v, so 0.5 gives 5050 samples, and 0.02 on the interpolation below
    // gives 298.
    model.setExpertParameter(566, 0.5f);   // pressure time: 5050 samples
    model.setExpertParameter(583, 0.02f);  // short interpolation: 298 samples
    model.setExpertParameter(582, 0.3f);   // release
    model.setExpertParameter(589, 0.25f);  // vibrato frequency
    model.getEqualizer().setMaterialParameter(3, 7, 0.75f); // material 3, band 1 gain
    model.setParameter(616, 1.0f);
    model.setParameter(616, 1.0f); // a second write replaces the data
    EXPECT_EQ(presetCount("trumpet"), 1);
    EXPECT_TRUE(reporter.messages.empty());

    TestModel copy(InstrumentClass::kTrumpet);
    copy.prepare(nullptr, 0, 44100.0f, 64, 1);
    const InstrumentNoteTables& a = model.tables();
    const InstrumentNoteTables& b = copy.tables();
    EXPECT_FLOAT_EQ(b.m_tab_pressure[0][0][48], 18000.0f);
    EXPECT_EQ(b.m_tab_attack_pressure_time[0][0][48], a.m_tab_attack_pressure_time[0][0][48]);
    EXPECT_EQ(b.m_tab_interpolation[0][0][48], a.m_tab_interpolation[0][0][48]);
    // The release table holds floats, but times are stored by way of whole samples, so the
    // fraction is lost on the way through the preset.
    EXPECT_FLOAT_EQ(b.m_tab_release[0][0][48], std::trunc(a.m_tab_release[0][0][48]));
    EXPECT_FLOAT_EQ(b.m_tab_vibrato_freq[0][48], a.m_tab_vibrato_freq[0][48]);
    // The neighbouring column was never edited and must come back with its default.
    EXPECT_EQ(b.m_tab_attack_pressure_time[0][0][47], 100);
    EXPECT_FLOAT_EQ(copy.getEqualizer().getMaterialParameter(3, 7), 0.75f);

    // Read at another model rate, the times scale with it.
    TestModel slow(InstrumentClass::kTrumpet);
    slow.prepare(nullptr, 0, 16000.0f, 64, 1);
    // The preset holds seconds: 5050 / 44100 * 16000 is 1832.2, truncated to 1832.
    EXPECT_EQ(slow.tables().m_tab_attack_pressure_time[0][0][48], 1832);
}

// Tuning sets are saved apart from the configuration, each in its own preset, and only set numbers
// that exist are accepted: 3 is refused. Both test values are exact in binary, so any difference
// after loading is a real one.
TEST_F(InstrumentConfiguration, PitchCorrectionWrittenByTheCalibrationIsReadBack)
{
    TestModel model(InstrumentClass::kTrombone);
    model.prepare(nullptr, 0, 44100.0f, 64, 1);
    model.setTuneValue(60, 0, 2, 7, 1.0625f);
    model.setTuneValue(84, 0, 9, 9, 0.875f);
    EXPECT_TRUE(model.writePitchCorrection(0));
    EXPECT_TRUE(model.writePitchCorrection(0)); // replaces, does not add
    EXPECT_FALSE(model.writePitchCorrection(3));
    EXPECT_EQ(presetCount("trombone_pitch_correction_0"), 1);
    model.setParameter(616, 1.0f); // the configuration itself

    TestModel copy(InstrumentClass::kTrombone);
    copy.prepare(nullptr, 0, 44100.0f, 64, 1);
    EXPECT_FLOAT_EQ(copy.getTuneValue(60, 0, 2, 7), 1.0625f);
    EXPECT_FLOAT_EQ(copy.getTuneValue(84, 0, 9, 9), 0.875f);
    EXPECT_FLOAT_EQ(copy.getTuneValue(61, 0, 2, 7), 1.0f);
}

// Engine tables are matched by name and hold whatever the model declared, so they must be set
// before prepare, which fills them.
TEST_F(InstrumentConfiguration, EngineTablesAndParametersRoundTripByName)
{
    TestModel sax(InstrumentClass::kSaxophone);
    sax.engineTables = {{"zeta-table", {0.1f, 0.2f, 0.3f}}, {"bore-table", {1.0f, 2.0f}}};
    sax.prepare(nullptr, 0, 44100.0f, 64, 1);
    for (int i = 0; i < InstrumentClass::kEngineParameterCount; ++i)
        sax.engineParameters()[i] = static_cast<float>(i) * 0.5f;
    sax.setParameter(616, 1.0f);

    TestModel copy(InstrumentClass::kSaxophone);
    // The same names and sizes with zeros inside, so equality below can come only from the preset.
    copy.engineTables = {{"zeta-table", {0, 0, 0}}, {"bore-table", {0, 0}}};
    copy.prepare(nullptr, 0, 44100.0f, 64, 1);
    EXPECT_EQ(copy.engineTables, sax.engineTables);
    EXPECT_FLOAT_EQ(copy.engineParameters()[44], 22.0f);

    // A model whose table is longer than the stored list keeps the rest.
    TestModel longer(InstrumentClass::kSaxophone);
    // The stored zeta-table has three values, so the fourth keeps its 9. The table named unknown
    // has no stored list and keeps its 7, and the stored bore-table finds no taker here.
    longer.engineTables = {{"zeta-table", {9, 9, 9, 9}}, {"unknown", {7}}};
    longer.prepare(nullptr, 0, 44100.0f, 64, 1);
    EXPECT_EQ(longer.engineTables[0].second, (std::vector<float>{0.1f, 0.2f, 0.3f, 9.0f}));
    EXPECT_EQ(longer.engineTables[1].second, (std::vector<float>{7.0f}));
}

// The preset is added after the first prepare, while material 0 is already running. The second
// prepare does not change the material number, so a refresh made only on a change of material
// would leave the running band with its old type.
TEST_F(InstrumentConfiguration, PrepareAgainBringsTheCurrentMaterialsNewBands)
{
    TestModel model(InstrumentClass::kTrumpet);
    model.prepare(nullptr, 0, 44100.0f, 64, 1); // material 0 current
    addPreset("trumpet", [](RawChunk& c) {
        c.beginListFree("m_materiau_filter0_type_0"); // not a list: a plain float entry
    });
    model.prepare(nullptr, 0, 44100.0f, 64, 1);
    // Band 1 of material 0 is a bell now, and the running band uses it.
    EXPECT_EQ(model.getEqualizer().m_materiau_filter_type[0][0], 1);
    EXPECT_EQ(model.getEqualizer().m_bands[0].m_active_type, 1);
}

// The trumpet saves an edited pressure corner, 0.2 of 120000, or 24000. If both instruments shared
// a preset, the new trombone would load that value instead of its default 0.
TEST_F(InstrumentConfiguration, TromboneAndTrumpetKeepSeparatePresets)
{
    TestModel trumpet(InstrumentClass::kTrumpet);
    trumpet.prepare(nullptr, 0, 44100.0f, 64, 1);
    TestModel trombone(InstrumentClass::kTrombone);
    trombone.prepare(nullptr, 0, 44100.0f, 64, 1);
    trumpet.noteOn(60, 100);
    trumpet.setExpertParameter(561, 0.2f);
    trumpet.setParameter(616, 1.0f);
    trombone.setParameter(616, 1.0f);
    EXPECT_EQ(presetCount("trumpet"), 1);
    EXPECT_EQ(presetCount("trombone"), 1);
    TestModel again(InstrumentClass::kTrombone);
    again.prepare(nullptr, 0, 44100.0f, 64, 1);
    EXPECT_FLOAT_EQ(again.tables().m_tab_pressure[0][0][48], 0.0f);
}

} // namespace
} // namespace OMVELA::test
