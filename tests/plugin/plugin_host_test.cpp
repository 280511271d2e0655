#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include <dlfcn.h>

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "Sound/ParameterIds.h"
#include "tests/support/TempDataFolder.h"

namespace {

namespace fs = std::filesystem;

// A private folder holding a copy of a bundle, so the test shows the bundle
// loads from anywhere, not only from where it was built.
class BundleCopy {
public:
    explicit BundleCopy(const fs::path& bundle)
    {
        m_dir = fs::temp_directory_path() / ("strelo-plugin-test-" + std::to_string(::getpid()) + "-"
                                             + bundle.extension().string().substr(1));
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        m_bundle = m_dir / bundle.filename();
        fs::copy(bundle, m_bundle, fs::copy_options::recursive);
    }
    ~BundleCopy()
    {
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
    const fs::path& dir() const { return m_dir; }
    const fs::path& bundle() const { return m_bundle; }

private:
    fs::path m_dir;
    fs::path m_bundle;
};

class HostEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        // Hosts that render without a screen (servers, batch exports).
        ::unsetenv("DISPLAY");
        m_data = std::make_unique<OMVELA::test::TempDataFolder>("strelo-plugin-data",
                                                                OMVELA::test::TempDataFolder::Factory::Unchanged);
        m_juce = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    }
    void TearDown() override
    {
        m_juce.reset();
        m_data.reset();
    }

private:
    std::unique_ptr<OMVELA::test::TempDataFolder> m_data;
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> m_juce;
};

[[maybe_unused]] ::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new HostEnvironment);

// Keeps a loaded plug-in binary mapped until the process ends. Hosts unload
// bundles, and the leak checker then loses sight of the memory the unloaded
// binary still referred to from its own globals.
void keepLoaded(const fs::path& binary)
{
    void* handle = ::dlopen(binary.c_str(), RTLD_NOW | RTLD_NODELETE);
    ASSERT_NE(handle, nullptr) << ::dlerror();
}

// The LV2 hosting library bundled with JUCE keeps some of its world's
// allocations to the end of the process; they are not the plug-in's.
struct HostLibraryAllocations {
#if defined(__SANITIZE_ADDRESS__)
    __lsan::ScopedDisabler disabler;
#endif
};

std::string runCommand(const std::string& command)
{
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
            out += buffer;
        ::pclose(pipe);
    }
    return out;
}

juce::MemoryBlock stateOf(juce::AudioPluginInstance& p)
{
    juce::MemoryBlock m;
    p.getStateInformation(m);
    return m;
}

// What every host does with the plug-in: parameters in order, set and read,
// blocks with MIDI, and the state saved and restored.
void exerciseInstance(juce::AudioPluginInstance& plugin)
{
    EXPECT_EQ(plugin.getName(), "Strelo 2");
    EXPECT_TRUE(plugin.acceptsMidi());
    EXPECT_EQ(plugin.getTotalNumOutputChannels(), 2);

    // Wrappers add controls of their own (bypass; in VST3 the MIDI controllers,
    // so that breath and other controllers reach the instrument): the plug-in's
    // 37 come first, in order.
    juce::Array<juce::AudioProcessorParameter*> params;
    for (auto* param : plugin.getParameters()) {
        const juce::String name = param->getName(100);
        if (name.startsWith("Instrument ") || name == "Master Volume")
            params.add(param);
        else
            EXPECT_TRUE(name == "Bypass" || name.startsWith("MIDI CC") || name == "Program") << name;
    }
    ASSERT_EQ(params.size(), 37);
    for (int i = 0; i < 37; ++i)
        EXPECT_EQ(params[i]->getName(100), juce::String(OMVELA::ParamId::hostParameterName(i))) << i;

    plugin.prepareToPlay(48000.0, 256);
    juce::AudioBuffer<float> buffer(2, 256);
    juce::MidiBuffer midi;
    params[36]->setValueNotifyingHost(0.25f);
    params[3]->setValueNotifyingHost(0.75f);
    midi.addEvent(juce::MidiMessage::noteOn(1, 60, static_cast<juce::uint8>(100)), 0);
    for (int b = 0; b < 8; ++b) {
        buffer.clear();
        plugin.processBlock(buffer, midi);
        midi.clear();
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 256; ++i)
                ASSERT_TRUE(std::isfinite(buffer.getSample(c, i)));
    }
    EXPECT_NEAR(params[36]->getValue(), 0.25f, 1e-3f);

    const juce::MemoryBlock first = stateOf(plugin);
    ASSERT_GT(first.getSize(), 0u);
    plugin.setStateInformation(first.getData(), static_cast<int>(first.getSize()));
    const juce::MemoryBlock second = stateOf(plugin);
    plugin.setStateInformation(second.getData(), static_cast<int>(second.getSize()));
    const juce::MemoryBlock third = stateOf(plugin);
    EXPECT_TRUE(second == third) << "after one restore the state is stable";

    // A corrupt state is refused without harm and later saves still work.
    juce::MemoryBlock junk(3000);
    for (size_t i = 0; i < junk.getSize(); ++i)
        junk[i] = static_cast<char>((i * 7919) & 0xFF);
    plugin.setStateInformation(junk.getData(), static_cast<int>(junk.getSize()));
    EXPECT_GT(stateOf(plugin).getSize(), 0u);
    // Damaged copies of a good state, read by a host without a display: the
    // refusals are reported without any window, and the host lives on.
    for (size_t k = 0; k < 10; ++k) {
        juce::MemoryBlock damaged(first);
        for (size_t bit = 0; bit < 8; ++bit) {
            const size_t at = (k * 7919 + bit * 104729) % damaged.getSize();
            damaged[at] = static_cast<char>(damaged[at] ^ (1 << ((k + bit) % 8)));
        }
        plugin.setStateInformation(damaged.getData(), static_cast<int>(damaged.getSize()));
        juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    }
    juce::MessageManager::getInstance()->runDispatchLoopUntil(100);
    EXPECT_GT(stateOf(plugin).getSize(), 0u);
    plugin.releaseResources();
}

TEST(PluginBundles, Lv2lsListsTheBundleFromAnyFolder)
{
    BundleCopy copy{fs::path(STRELO_LV2_BUNDLE)};
    const std::string out = runCommand("LV2_PATH='" + copy.dir().string() + "' lv2ls 2>&1");
    EXPECT_NE(out.find(STRELO_LV2_URI_TEXT), std::string::npos) << out;
    const std::string manifest = runCommand("cat '" + (copy.bundle() / "manifest.ttl").string() + "'");
    EXPECT_NE(manifest.find(std::string("<") + STRELO_LV2_URI_TEXT + ">"), std::string::npos)
        << "the manifest names the plug-in by its absolute URI";
}

TEST(PluginBundles, EngineLibraryTravelsInsideEachBundle)
{
    for (const fs::path& dir : {fs::path(STRELO_LV2_BUNDLE), fs::path(STRELO_VST3_BINARY_DIR)}) {
        bool found = false;
        for (const auto& entry : fs::directory_iterator(dir))
            found = found || entry.path().filename().string().rfind("libPherin_for_Omvela.so", 0) == 0;
        EXPECT_TRUE(found) << dir;
    }
}

TEST(PluginBundles, BundlesExportOnlyTheirEntryPoints)
{
    const fs::path binaries[] = {fs::path(STRELO_LV2_BUNDLE) / "libStrelo 2.so",
                                 fs::path(STRELO_VST3_BINARY_DIR) / "Strelo 2.so"};
    const std::set<std::string> allowed = {"lv2_descriptor", "lv2ui_descriptor", "GetPluginFactory",
                                           "ModuleEntry", "ModuleExit"};
    for (const fs::path& binary : binaries) {
        ASSERT_TRUE(fs::exists(binary)) << binary;
        const std::string out =
            runCommand("nm -D --defined-only '" + binary.string() + "' | awk '{print $3}'");
        int entryPoints = 0;
        std::istringstream lines(out);
        for (std::string name; std::getline(lines, name);) {
            if (name.empty())
                continue;
            EXPECT_TRUE(allowed.count(name) == 1) << binary.filename() << " exports " << name;
            ++entryPoints;
        }
        EXPECT_GE(entryPoints, 2) << binary;
    }
}

// Peak of a quarter-second note (trumpet, the first slot) at a host block.
float notePeak(juce::AudioPluginInstance& plugin, int block)
{
    juce::AudioBuffer<float> buffer(2, block);
    juce::MidiBuffer midi;
    float level = 0.0f;
    const int blocks = 12000 / block + 1;
    for (int b = 0; b < blocks + 24000 / block; ++b) {
        buffer.clear();
        midi.clear();
        if (b == 0)
            midi.addEvent(juce::MidiMessage::noteOn(1, 62, static_cast<juce::uint8>(100)), 0);
        if (b == blocks)
            midi.addEvent(juce::MidiMessage::noteOff(1, 62), 0);
        plugin.processBlock(buffer, midi);
        if (b < blocks)
            level = std::max(level, buffer.getMagnitude(0, 0, block));
    }
    return level;
}

// Hosts deactivate and activate plug-ins (transport stops, bypass, device
// changes): every note after that plays as loud as after the first cycle.
void cycleActivation(juce::AudioPluginInstance& plugin, std::initializer_list<int> blocks)
{
    for (int block : blocks) {
        plugin.setRateAndBufferSizeDetails(48000.0, block);
        plugin.prepareToPlay(48000.0, block);
        notePeak(plugin, block); // settles the volumes after the block change
        float first = 0.0f;
        for (int cycle = 1; cycle <= 20; ++cycle) {
            plugin.releaseResources();
            plugin.prepareToPlay(48000.0, block);
            if (cycle == 1) {
                first = notePeak(plugin, block);
                ASSERT_GT(first, 0.01f) << block;
            } else if (cycle <= 3 || cycle == 20) {
                EXPECT_NEAR(20.0f * std::log10(notePeak(plugin, block) / first), 0.0f, 1.0f)
                    << "block " << block << ", cycle " << cycle;
            }
        }
        plugin.releaseResources();
    }
}

// A host that breaks its promise: prepared for blocks of 64, it then hands
// blocks of 65, 512, 4096 and 1 samples, a note starting in each. Every
// block is rendered whole (the longer ones in pieces of the prepared size),
// its audio finite and sounding, and nothing is written past a buffer (under
// AddressSanitizer such a write ends the test); the instance is destroyed
// cleanly afterwards.
void breakTheBlockSizeContract(std::unique_ptr<juce::AudioPluginInstance> plugin)
{
    plugin->setRateAndBufferSizeDetails(48000.0, 64);
    plugin->prepareToPlay(48000.0, 64);
    for (int block : {65, 512, 4096, 1, 4096}) {
        juce::AudioBuffer<float> buffer(2, block);
        buffer.clear();
        juce::MidiBuffer midi;
        midi.addEvent(juce::MidiMessage::noteOn(1, 62, static_cast<juce::uint8>(100)), 0);
        plugin->processBlock(buffer, midi);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < block; ++i)
                ASSERT_TRUE(std::isfinite(buffer.getSample(c, i))) << block;
        if (block == 4096) {
            // The note sounds through the pieces past the prepared size.
            EXPECT_GT(buffer.getMagnitude(0, 2048, 2048), 0.01f);
        }
        juce::MidiBuffer off;
        off.addEvent(juce::MidiMessage::noteOff(1, 62), 0);
        juce::AudioBuffer<float> small(2, 64);
        plugin->processBlock(small, off);
    }
    plugin->releaseResources();
    plugin.reset();
}

TEST(PluginBundles, HostsBreakingTheBlockSizeContractCorruptNothing)
{
    {
        BundleCopy copy{fs::path(STRELO_LV2_BUNDLE)};
        keepLoaded(copy.bundle() / "libStrelo 2.so");
        std::unique_ptr<juce::LV2PluginFormat> format;
        {
            [[maybe_unused]] const HostLibraryAllocations hostLibrary;
            format = std::make_unique<juce::LV2PluginFormat>();
            format->searchPathsForPlugins(juce::FileSearchPath(copy.dir().string()), true, false);
        }
        juce::OwnedArray<juce::PluginDescription> types;
        format->findAllTypesForFile(types, STRELO_LV2_URI_TEXT);
        ASSERT_EQ(types.size(), 1);
        juce::String error;
        auto plugin = format->createInstanceFromDescription(*types[0], 48000.0, 64, error);
        ASSERT_NE(plugin, nullptr) << error;
        breakTheBlockSizeContract(std::move(plugin));
    }
    const fs::path bundle = fs::path(STRELO_VST3_BINARY_DIR).parent_path().parent_path();
    BundleCopy copy{bundle};
    keepLoaded(copy.bundle() / "Contents" / "x86_64-linux" / "Strelo 2.so");
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile(types, copy.bundle().string());
    ASSERT_EQ(types.size(), 1);
    juce::String error;
    auto plugin = format.createInstanceFromDescription(*types[0], 48000.0, 64, error);
    ASSERT_NE(plugin, nullptr) << error;
    breakTheBlockSizeContract(std::move(plugin));
}

TEST(PluginBundles, JuceHostLoadsTheLv2Plugin)
{
    BundleCopy copy{fs::path(STRELO_LV2_BUNDLE)};
    keepLoaded(copy.bundle() / "libStrelo 2.so");
    std::unique_ptr<juce::LV2PluginFormat> formatOwner;
    juce::StringArray uris;
    {
        [[maybe_unused]] const HostLibraryAllocations hostLibrary;
        formatOwner = std::make_unique<juce::LV2PluginFormat>();
        uris = formatOwner->searchPathsForPlugins(juce::FileSearchPath(copy.dir().string()), true, false);
    }
    juce::LV2PluginFormat& format = *formatOwner;
    ASSERT_TRUE(uris.contains(STRELO_LV2_URI_TEXT)) << uris.joinIntoString(", ");
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile(types, STRELO_LV2_URI_TEXT);
    ASSERT_EQ(types.size(), 1);
    EXPECT_TRUE(types[0]->isInstrument);
    EXPECT_EQ(types[0]->manufacturerName, "Omvela");
    juce::String error;
    auto plugin = format.createInstanceFromDescription(*types[0], 48000.0, 256, error);
    ASSERT_NE(plugin, nullptr) << error;
    exerciseInstance(*plugin);
    // The LV2 host of this test takes long over tiny blocks.
    cycleActivation(*plugin, {32, 512});
}

TEST(PluginBundles, JuceHostLoadsTheVst3Plugin)
{
    const fs::path bundle = fs::path(STRELO_VST3_BINARY_DIR).parent_path().parent_path();
    BundleCopy copy{bundle};
    keepLoaded(copy.bundle() / "Contents" / "x86_64-linux" / "Strelo 2.so");
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile(types, copy.bundle().string());
    ASSERT_EQ(types.size(), 1);
    EXPECT_EQ(types[0]->name, "Strelo 2");
    EXPECT_EQ(types[0]->manufacturerName, "Omvela");
    EXPECT_EQ(types[0]->version, "2.1.0");
    EXPECT_TRUE(types[0]->isInstrument);
    juce::String error;
    auto plugin = format.createInstanceFromDescription(*types[0], 48000.0, 256, error);
    ASSERT_NE(plugin, nullptr) << error;
    exerciseInstance(*plugin);
    cycleActivation(*plugin, {1, 8, 16, 17, 32, 512});
}

} // namespace
