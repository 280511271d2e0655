// What the render host is handed may be damaged: a state cut short, a kit
// or harmonisation preset that cannot be read, an export file or bank that
// is not what it claims. Each ends the render with a line that says what
// and why (the program then exits non-zero), and nothing aborts. Names with
// control characters print escaped in the key=value descriptions.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "TestEnvironment.h"
#include "harmony/HarmoSettings.h"
#include "tools/render/RenderSession.h"

namespace OMVELA {
namespace {

using Testing::FreshDataFolder;
using Testing::makeProcessor;

std::string contents(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// A harmonisation whose voice list holds three voices.
std::vector<char> threeVoices(const std::string& name)
{
    struct Three : Serializable {
        std::string name;
        CHarmoVoiceSettings voice;
        int32_t writeChunk(char* buffer, int32_t capacity) override
        {
            WriteScope scope(*this, buffer, capacity);
            writeString("m_harmony_name", name);
            beginList("voice_settings");
            for (int v = 0; v < 3; ++v)
                writeObjectElement(voice);
            endList();
            return scope.finish();
        }
        void readChunk(const char*, int32_t) override {}
    } three;
    three.name = name;
    return three.toBytes();
}

std::string idNamed(PresetManager& library, const std::string& name)
{
    library.clearFilter();
    for (const std::string& id : library.getPresetIds()) {
        std::string n;
        if (library.getAttribute(id, "name", &n) == 0 && n == name)
            return id;
    }
    return {};
}

TEST(RenderInputs, DamagedInputsEndTheRenderWithWhatAndWhy)
{
    FreshDataFolder folder;
    ASSERT_TRUE(folder.ok());
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("strelo-render-inputs-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);

    // A saved state, and the same cut as a half-written session leaves it.
    Render::Options save;
    save.stateOut = (dir / "whole.state").string();
    save.seconds = 0.05;
    save.kit = "Brass Duo";
    ASSERT_EQ(Render::run(save), "");
    const std::string state = contents(dir / "whole.state");
    ASSERT_GT(state.size(), 8192u);
    write(dir / "cut.state", state.substr(0, 8192));

    // Presets damaged in the data folder: a kit cut short, a harmonisation of three voices.
    {
        auto p = makeProcessor();
        SoundManager& sm = p->soundManager();
        const std::string kit = idNamed(sm.kitLibrary(), "Solo Trumpet");
        const std::string harmony = idNamed(sm.harmonizationLibrary(), "Section Close");
        ASSERT_FALSE(kit.empty());
        ASSERT_FALSE(harmony.empty());
        std::vector<char> data;
        ASSERT_EQ(sm.kitLibrary().readPresetData(kit, &data), 0);
        data.resize(data.size() / 2);
        ASSERT_EQ(sm.kitLibrary().writePresetData(kit, data.data(), (int32_t) data.size()), 0);
        data = threeVoices("Section Close");
        ASSERT_EQ(sm.harmonizationLibrary().writePresetData(harmony, data.data(), (int32_t) data.size()), 0);
    }
    // An export file cut short, and a file that is no bank.
    write(dir / "cut.zlh", std::string("ZHRM\0\0\x10\0\0\0\0\x01x", 13) + std::string(40, '\0'));
    write(dir / "not.bkriff", "BKXX");

    struct Case {
        const char* what;
        Render::Options options;
        std::vector<std::string> says;
    };
    auto with = [&](auto set) {
        Render::Options o;
        o.outWav = (dir / "out.wav").string();
        o.seconds = 0.05;
        set(o);
        return o;
    };
    const Case cases[] = {
        {"state cut short", with([&](Render::Options& o) { o.stateIn = (dir / "cut.state").string(); }),
         {"state file", "was not restored", "cut short"}},
        {"kit cut short", with([](Render::Options& o) { o.kit = "Solo Trumpet"; }), {"kit preset", "could not be"}},
        {"three voices", with([](Render::Options& o) {
             o.kit = "Brass Duo";
             o.harmonization = "Section Close";
         }),
         {"Section Close", "could not be read", "fewer than four voices"}},
        {"export file cut short", with([&](Render::Options& o) { o.harmImport = (dir / "cut.zlh").string(); }),
         {"cannot import the harmonisation file", "cut short", "(error -27)"}},
        {"no bank", with([&](Render::Options& o) { o.riffs.bankImport = (dir / "not.bkriff").string(); }),
         {"cannot import the bank", "not a riff bank", "(error -108)"}},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(dir / "out.wav");
        const std::string error = Render::run(c.options);
        for (const std::string& words : c.says)
            EXPECT_NE(error.find(words), std::string::npos) << c.what << ": \"" << words << "\" in: " << error;
        EXPECT_FALSE(std::filesystem::exists(dir / "out.wav")) << c.what << ": a render that failed wrote its file";
    }
    // The whole state still renders.
    Render::Options whole = with([&](Render::Options& o) { o.stateIn = (dir / "whole.state").string(); });
    EXPECT_EQ(Render::run(whole), "");
    std::filesystem::remove_all(dir);
}

TEST(RenderInputs, NamesPrintEscapedInKeyValueLines)
{
    EXPECT_EQ(Render::escapeField("plain \xc3\xa9t\xc3\xa9"), "plain \xc3\xa9t\xc3\xa9");
    EXPECT_EQ(Render::escapeField("a\tb\rc\nd\\e\x1b[31m\x7f"), "a\\tb\\rc\\nd\\\\e\\x1b[31m\\x7f");

    FreshDataFolder folder;
    ASSERT_TRUE(folder.ok());
    auto p = makeProcessor();
    SoundManager& sm = p->soundManager();
    const std::string hostile = "Close\tvoices\r\x1b[2Jgone\nharm=fake";
    const std::string harmony = idNamed(sm.harmonizationLibrary(), "Section Close");
    ASSERT_FALSE(harmony.empty());
    ASSERT_EQ(sm.harmonizationLibrary().setAttribute(harmony, "name", hostile), 0);
    const std::string riff = sm.riffMode().newRiff("Riff\t\r\x1b" "end\nname=fake", "st\x1byle");
    ASSERT_FALSE(riff.empty());

    const std::string info = Render::harmonizationInfo(*p);
    EXPECT_NE(info.find("\t" + Render::escapeField(hostile) + "\n"), std::string::npos) << info;
    std::string riffInfo;
    Render::RiffOptions o;
    o.riff = riff;
    o.info = true;
    ASSERT_EQ(Render::applyRiffOptions(*p, o, riffInfo), "");
    EXPECT_NE(riffInfo.find("name=Riff\\t\\r\\x1bend\\nname=fake\n"), std::string::npos) << riffInfo;
    // Every line is one key=value line: no control character but the field tab.
    for (const std::string& text : {info, riffInfo})
        for (char ch : text)
            EXPECT_TRUE(static_cast<unsigned char>(ch) >= 0x20 || ch == '\n' || ch == '\t') << int(ch);
    size_t lines = 0;
    for (char ch : riffInfo)
        lines += ch == '\n';
    size_t keys = 0;
    for (size_t at = 0; at < riffInfo.size(); at = riffInfo.find('\n', at) + 1)
        keys += riffInfo.find('=', at) < riffInfo.find('\n', at);
    EXPECT_EQ(keys, lines);
}

} // namespace
} // namespace OMVELA
