// Harmonisations with values no editor offers, through every file that
// carries them: the processor's state, a kit preset, a harmonisation preset
// and an export file; and the render host's harmonisation options.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Sound/ModeManagers/Live/LivePresetsFiles.h"
#include "TestEnvironment.h"
#include "tools/render/RenderSession.h"

namespace OMVELA {
namespace {

using Testing::FreshDataFolder;
using Testing::makeProcessor;

constexpr double kRate = 44100.0;
constexpr int kBlock = 64;

// Reads the harmonisation back through the live manager as 31 floats in id order. Because 522 is
// left out, positions shift by one after it: 521 is at index 2 and 523 at index 3.
std::vector<float> harmonisationIds(OmvelaAudioFilter& p)
{
    std::vector<float> values;
    ModeManager& live = p.soundManager().liveMode();
    for (int id = 519; id <= 550; ++id)
        if (id != 522) // the expert mode lives among them
            values.push_back(live.getParameter(id));
    return values;
}

// Two trumpets and two trombones, with the wild settings of one row.
struct Wild {
    // The four-element arrays are indexed by slot; the three scalars on the next line apply to the
    // harmonisation as a whole.
    float algorithm[4], parameter[4], octave[4], zone[4], channel[4];
    float split, propagate, spacing;
};
// Values follow the member order of Wild. In the first row, slot 1 gets algorithm 99, parameter
// -32768, octave -100, zone 0 and channel 16, and the row ends with split -5, propagate 5 and
// spacing 1.
const Wild kWild[] = {
    {{-1, 99, 3, 5}, {32767, -32768, 7, -7}, {100, -100, 3, -4}, {7, 0, 1, 2}, {99, 16, 0, -3}, -5, 5, 1},
    {{0, 1, 2, 4}, {-12, 12, 14, -9}, {0, 1, -1, 2}, {1, 1, 0, 0}, {0, 1, 2, 3}, 1000, 0, -2},
};

// Sends one row through the processor's public parameters, as a host would. Each per-slot setting
// occupies four consecutive ids, so s is added to its base: the octave of slot 2 goes to 535 + 2 =
// 537.
void apply(OmvelaAudioFilter& p, const Wild& w)
{
    for (int s = 0; s < 4; ++s) {
        p.setParameter(500 + s, s < 2 ? 0.0f : 2.0f);
        p.setParameter(523 + s, w.algorithm[s]);
        p.setParameter(539 + s, w.parameter[s]);
        p.setParameter(535 + s, w.octave[s]);
        p.setParameter(527 + s, w.zone[s]);
        p.setParameter(531 + s, w.channel[s]);
    }
    p.setParameter(521, w.split);
    p.setParameter(520, w.propagate);
    p.setParameter(519, w.spacing);
}

// Uses EXPECT because a fatal ASSERT can only stand in a function returning void. After a failed
// read the test goes on with whatever data holds, and the failure names the preset id.
std::vector<char> presetData(PresetManager& library, const std::string& id)
{
    std::vector<char> data;
    EXPECT_EQ(library.readPresetData(id, &data), 0) << id;
    return data;
}

TEST(HarmonisationFiles, WildValuesRoundTripThroughEveryFile)
{
    // Lives outside the loop because the processors of both rows share it: q opens by id the
    // presets that p has saved.
    FreshDataFolder folder;
    ASSERT_TRUE(folder.ok());
    // The process id in the name keeps test processes running at the same time out of each other's
    // export files.
    const std::filesystem::path scratch = std::filesystem::temp_directory_path() / ("strelo-harm-" + std::to_string(::getpid()));
    std::filesystem::create_directories(scratch);
    for (const Wild& w : kWild) {
        auto p = makeProcessor(kRate, kBlock);
        LiveManager& live = p->soundManager().liveMode();
        apply(*p, w);
        // The reference for every later comparison is what the processor reports after storing,
        // not the raw row, so any conversion on the way in is already part of it.
        const std::vector<float> ids = harmonisationIds(*p);
        EXPECT_EQ(ids[3], w.algorithm[0]) << "the stored algorithm is kept"; // 523
        const std::string name(248, 'h');
        live.kit().harmoniser().m_comments = "wild";
        const std::string harmId = live.saveHarmonizationPresetAs(name);
        ASSERT_FALSE(harmId.empty());
        live.loadHarmonizationPreset(harmId); // the kit names the harmonisation it holds
        const std::string kitId = live.saveKitPresetAs("Wild kit");
        ASSERT_FALSE(kitId.empty());
        // The state and both presets are captured as bytes before q exists, because q later saves
        // over the same preset ids. Reading them afterwards would compare q's output with itself.
        const std::vector<char> state = Testing::saveState(*p);
        const std::vector<char> harmPreset = presetData(p->soundManager().harmonizationLibrary(), harmId);
        const std::vector<char> kitPreset = presetData(p->soundManager().kitLibrary(), kitId);
        const std::string first = (scratch / "first.zlh").string();
        ASSERT_EQ(live.exportToPath(LiveExportKind::kHarmonization, first), 0);

        // The state: restored into a new instance and saved again.
        auto q = makeProcessor(kRate, kBlock);
        Testing::loadState(*q, state);
        EXPECT_EQ(harmonisationIds(*q), ids);
        // Comparing the bytes goes further than the ids, since it also covers the rest of the
        // saved state.
        EXPECT_EQ(Testing::saveState(*q), state);

        // The kit and harmonisation presets: loaded and saved again.
        LiveManager& second = q->soundManager().liveMode();
        // Loading first makes this preset the current one, which is what the save without a name
        // then writes to.
        second.loadKitPreset(kitId);
        second.saveKitPreset();
        EXPECT_EQ(presetData(q->soundManager().kitLibrary(), kitId), kitPreset);
        second.loadHarmonizationPreset(harmId);
        EXPECT_EQ(harmonisationIds(*q), ids);
        second.saveHarmonizationPreset();
        EXPECT_EQ(presetData(q->soundManager().harmonizationLibrary(), harmId), harmPreset);

        // The export file: imported into a new preset, exported again. The
        // files differ only in the id of the preset each was made from.
        auto r = makeProcessor(kRate, kBlock);
        LiveManager& third = r->soundManager().liveMode();
        // r never goes through apply, so it is given the same two trumpets and two trombones here;
        // the harmonisation itself must come from the file alone.
        for (int s = 0; s < 4; ++s)
            r->setParameter(500 + s, s < 2 ? 0.0f : 2.0f);
        ASSERT_EQ(third.importFromPath(LiveExportKind::kHarmonization, first), 0);
        EXPECT_EQ(harmonisationIds(*r), ids);
        EXPECT_EQ(third.kit().harmoniser().toBytes(), live.kit().harmoniser().toBytes());
        const std::string again = (scratch / "again.zlh").string();
        ASSERT_EQ(third.exportToPath(LiveExportKind::kHarmonization, again), 0);
        std::ifstream a(first, std::ios::binary), b(again, std::ios::binary);
        std::string firstBytes((std::istreambuf_iterator<char>(a)), std::istreambuf_iterator<char>());
        std::string againBytes((std::istreambuf_iterator<char>(b)), std::istreambuf_iterator<char>());
        // Replaces the first match only, and only when both ids have the same length, so that no
        // other byte moves. If the lengths differ the bytes stay as they are and the comparison
        // below reports it.
        const auto replace = [](std::string& bytes, const std::string& from, const std::string& to) {
            const size_t at = bytes.find(from);
            if (at != std::string::npos && from.size() == to.size())
                bytes.replace(at, from.size(), to);
        };
        // The import made a new preset with its own id, so that id is swapped for the one in the
        // first file before the two are compared.
        replace(againBytes, third.getCurrentHarmonizationPresetId(), harmId);
        EXPECT_EQ(againBytes, firstBytes);
    }
    std::filesystem::remove_all(scratch);
}

TEST(HarmonisationFiles, TheRenderHostLoadsExportsAndReports)
{
    Render::Options o;
    // An empty string means the arguments were accepted. The flag --harm-info takes no value, so
    // the --out after it must still be read as an option.
    EXPECT_EQ(Render::parseArguments({"--harmonization", "Section Close", "--harm-import", "a.zlh", "--harm-export",
                                      "b.zlh", "--harm-info", "--out", "x.wav"},
                                     o),
              "");
    EXPECT_EQ(o.harmonization, "Section Close");
    EXPECT_EQ(o.harmImport, "a.zlh");
    EXPECT_EQ(o.harmExport, "b.zlh");
    EXPECT_TRUE(o.harmInfo);
    Render::Options bad;
    // An empty name must be refused with a message, not taken as if no harmonisation had been
    // asked for.
    EXPECT_NE(Render::parseArguments({"--harmonization", ""}, bad), "");

    FreshDataFolder folder;
    ASSERT_TRUE(folder.ok());
    auto p = makeProcessor(kRate, kBlock);
    Render::Options render;
    render.sampleRate = kRate;
    render.blockSize = kBlock;
    render.seconds = 0.3;
    render.kit = "Brass Duo";
    render.harmonization = "section close"; // any case
    // The notes are C, E, G and B flat, sent on channel 16, which gives the C7 chord expected in
    // the report below.
    for (int n : {48, 52, 55, 58})
        render.notes.push_back({n, 0.0, 1.0, 80, 16}); // still held when the render ends
    juce::AudioBuffer<float> audio;
    ASSERT_EQ(Render::renderWithProcessor(*p, render, audio), "");
    // The report is read from the processor after the render, so it shows the harmonisation and
    // the chord that the render left in place.
    const std::string info = Render::harmonizationInfo(*p);
    // Each entry is searched for as a fragment. A closing newline pins the end of a value, so
    // split=59 cannot match 590, while the voice entries stop at a comma and check only the first
    // five fields.
    for (const char* line : {"\tSection Close\n", "split=59\n", "propagate=1\n", "spacing=0\n", "voice0=0,0,0,1,1,",
                             "voice3=3,2,0,1,1,", "chord=C7\n", "scale=C Mixolydian\n", "harm=0_factory_harm_02\tScale Thirds and Fifths\n"})
        EXPECT_NE(info.find(line), std::string::npos) << line << " in\n" << info;

    // Copies the options that just rendered without error, so the unknown name is the only
    // difference and must be the cause of the message.
    Render::Options unknown = render;
    unknown.harmonization = "No Such Harmonisation";
    const std::string error = Render::selectHarmonization(*p, unknown);
    EXPECT_NE(error.find("Block Chords and Bass"), std::string::npos) << "the error lists them: " << error;
    Render::Options missing = render;
    // The name is cleared so that the import path is the only harmonisation source left to fail.
    missing.harmonization.clear();
    missing.harmImport = "/nonexistent/h.zlh";
    EXPECT_NE(Render::selectHarmonization(*p, missing), "");
}

} // namespace
} // namespace OMVELA
