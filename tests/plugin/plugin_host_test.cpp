#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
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
#include "tests/support/SoundMeasure.h"
#include "tests/support/TempDataFolder.h"

namespace {

namespace fs = std::filesystem;
namespace Measure = OMVELA::Measure;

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

// What lv2info shows of the maker: a name and a home page, and no file's
// own address passed for an e-mail address.
TEST(PluginBundles, Lv2infoShowsTheMakerWithoutAFileForAnAddress)
{
    const std::string out = runCommand("LV2_PATH='" + fs::path(STRELO_LV2_BUNDLE).parent_path().string()
                                       + "' lv2info '" STRELO_LV2_URI_TEXT "' 2>&1");
    EXPECT_NE(out.find("Author:            Omvela"), std::string::npos) << out;
    EXPECT_NE(out.find("Author Homepage:   http://www.omvela.com"), std::string::npos) << out;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("Email") != std::string::npos) {
            EXPECT_EQ(line.find("file:"), std::string::npos) << line;
        }
    }
    const std::string dsp = runCommand("cat '" + (fs::path(STRELO_LV2_BUNDLE) / "dsp.ttl").string() + "'");
    EXPECT_EQ(dsp.find("foaf:mbox <>"), std::string::npos);
}

std::vector<std::string> presetLabels(const fs::path& manifest)
{
    std::vector<std::string> labels;
    std::istringstream lines(runCommand("cat '" + manifest.string() + "'"));
    for (std::string line; std::getline(lines, line);) {
        const size_t at = line.find("rdfs:label \"");
        if (at != std::string::npos)
            labels.push_back(line.substr(at + 12, line.rfind('"') - at - 12));
    }
    return labels;
}

// The bundle's presets are the plug-in's programs as the build wrote them:
// the factory kits, whatever kits the data folder of whoever builds it holds.
TEST(PluginBundles, TheLv2PresetsAreTheFactoryKitsWhateverTheBuilderKeeps)
{
    const std::vector<std::string> built = presetLabels(fs::path(STRELO_LV2_BUNDLE) / "manifest.ttl");
    const fs::path factory = fs::path(STRELO_BUILT_FROM) / "data" / "save" / "kits" / "Factory";
    size_t kits = 0;
    for (const auto& entry : fs::directory_iterator(factory))
        kits += entry.path().extension() == ".wkit";
    EXPECT_EQ(built.size(), kits);
    EXPECT_EQ(std::set<std::string>(built.begin(), built.end()).size(), built.size());

    // A builder whose data folder holds a kit of its own.
    OMVELA::test::TempDataFolder builder("strelo-builder", OMVELA::test::TempDataFolder::Factory::Unchanged);
    ASSERT_TRUE(builder.ok());
    fs::create_directories(builder.data() / "save" / "kits");
    fs::copy_file(factory / "brass_duo.wkit", builder.data() / "save" / "kits" / "Mine.wkit");
    BundleCopy copy{fs::path(STRELO_LV2_BUNDLE)};
    fs::remove(copy.bundle() / "manifest.ttl");
    const std::string out = runCommand("HOME='" + builder.root().string() + "' '" STRELO_LV2_HELPER "' '"
                                       + (copy.bundle() / "libStrelo 2.so").string() + "' 2>&1; echo rc=$?");
    EXPECT_NE(out.find("rc=0"), std::string::npos) << out;
    EXPECT_EQ(presetLabels(copy.bundle() / "manifest.ttl"), built);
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

// ------------------------------------------------------------- hosted use

enum class Format { Lv2, Vst3 };

std::string formatName(const testing::TestParamInfo<Format>& info)
{
    return info.param == Format::Lv2 ? "Lv2" : "Vst3";
}

// The plug-in as JUCE's own hosting loads it from the build tree, with its 37
// host parameters in order and, in VST3, the program parameter.
struct Hosted {
    std::unique_ptr<juce::AudioPluginFormat> format;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    std::vector<juce::AudioProcessorParameter*> params;
    juce::AudioProcessorParameter* program = nullptr;
    double rate = 48000.0;
    int block = 256;

    // Runs blocks with no MIDI.
    void run(int blocks)
    {
        juce::AudioBuffer<float> buffer(2, block);
        juce::MidiBuffer midi;
        for (int b = 0; b < blocks; ++b) {
            buffer.clear();
            midi.clear();
            plugin->processBlock(buffer, midi);
        }
    }

    // Runs blocks of silence with no MIDI and serves the message loop, twice:
    // what the plug-in tells the host from its message thread (its timer)
    // reaches an LV2 host with the blocks after it.
    void settle(int blocks = 4)
    {
        for (int round = 0; round < 2; ++round) {
            run(blocks);
            juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
        }
    }
};

std::unique_ptr<Hosted> host(Format kind, double rate = 48000.0, int block = 256)
{
    auto h = std::make_unique<Hosted>();
    h->rate = rate;
    h->block = block;
    juce::OwnedArray<juce::PluginDescription> types;
    if (kind == Format::Lv2) {
        keepLoaded(fs::path(STRELO_LV2_BUNDLE) / "libStrelo 2.so");
        [[maybe_unused]] const HostLibraryAllocations hostLibrary;
        auto lv2 = std::make_unique<juce::LV2PluginFormat>();
        lv2->searchPathsForPlugins(juce::FileSearchPath(fs::path(STRELO_LV2_BUNDLE).parent_path().string()), true,
                                   false);
        lv2->findAllTypesForFile(types, STRELO_LV2_URI_TEXT);
        h->format = std::move(lv2);
    } else {
        const fs::path binary = fs::path(STRELO_VST3_BINARY_DIR) / "Strelo 2.so";
        keepLoaded(binary);
        h->format = std::make_unique<juce::VST3PluginFormat>();
        h->format->findAllTypesForFile(types, binary.parent_path().parent_path().parent_path().string());
    }
    if (types.size() != 1)
        return nullptr;
    juce::String error;
    {
        [[maybe_unused]] const HostLibraryAllocations hostLibrary;
        h->plugin = h->format->createInstanceFromDescription(*types[0], rate, block, error);
    }
    if (h->plugin == nullptr)
        return nullptr;
    for (auto* param : h->plugin->getParameters()) {
        const juce::String name = param->getName(100);
        if (name.startsWith("Instrument ") || name == "Master Volume")
            h->params.push_back(param);
        else if (name == "Program")
            h->program = param;
    }
    if (h->params.size() != 37)
        return nullptr;
    h->plugin->enableAllBuses();
    h->plugin->setRateAndBufferSizeDetails(rate, block);
    h->plugin->prepareToPlay(rate, block);
    h->settle();
    return h;
}

juce::MidiMessage noteOn(int key, int velocity = 100)
{
    return juce::MidiMessage::noteOn(1, key, static_cast<juce::uint8>(velocity));
}
juce::MidiMessage noteOff(int key) { return juce::MidiMessage::noteOff(1, key); }

// A timed host action: MIDI at a sample, or a host parameter set at a block.
struct Cue {
    int sample = 0;
    std::optional<juce::MidiMessage> midi;
    juce::AudioProcessorParameter* param = nullptr;
    float value = 0.0f;
};

struct Take {
    std::vector<float> left, right;
    std::vector<float> mono() const
    {
        std::vector<float> m(left.size());
        for (size_t i = 0; i < m.size(); ++i)
            m[i] = 0.5f * (left[i] + right[i]);
        return m;
    }
};

// Plays `samples` samples in host blocks; each cue acts in the block that
// holds its sample (a parameter is set by the host just before that block).
Take play(Hosted& h, int samples, const std::vector<Cue>& cues)
{
    Take t;
    juce::AudioBuffer<float> buffer(2, h.block);
    juce::MidiBuffer midi;
    for (int pos = 0; pos < samples; pos += h.block) {
        buffer.clear();
        midi.clear();
        for (const Cue& c : cues) {
            if (c.sample < pos || c.sample >= pos + h.block)
                continue;
            if (c.param != nullptr)
                c.param->setValueNotifyingHost(c.value);
            if (c.midi)
                midi.addEvent(*c.midi, c.sample - pos);
        }
        h.plugin->processBlock(buffer, midi);
        t.left.insert(t.left.end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + h.block);
        t.right.insert(t.right.end(), buffer.getReadPointer(1), buffer.getReadPointer(1) + h.block);
    }
    return t;
}

double levelDb(const std::vector<float>& x, double rate, double from, double to)
{
    const auto a = static_cast<std::size_t>(from * rate);
    const auto n = static_cast<std::size_t>((to - from) * rate);
    return Measure::toDb(Measure::rms(x.data() + a, n));
}

// Counts what the host hears of its parameters: value notices, and notices
// whose value differs from the one the host held before.
class ParameterNotices : public juce::AudioProcessorParameter::Listener {
public:
    explicit ParameterNotices(juce::AudioPluginInstance& plugin) : m_plugin(plugin)
    {
        for (auto* p : m_plugin.getParameters()) {
            m_last[p->getParameterIndex()] = p->getValue();
            p->addListener(this);
        }
    }
    ~ParameterNotices() override
    {
        for (auto* p : m_plugin.getParameters())
            p->removeListener(this);
    }
    void parameterValueChanged(int index, float value) override
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        ++m_notices;
        if (std::fabs(value - m_last[index]) > 1e-6f)
            m_moved.insert(index);
        m_last[index] = value;
    }
    void parameterGestureChanged(int index, bool) override
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        m_gestures.insert(index);
    }
    int notices() const { return m_notices; }
    std::set<int> gestures() const
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        return m_gestures;
    }
    std::set<int> moved() const
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        return m_moved;
    }

private:
    juce::AudioPluginInstance& m_plugin;
    mutable std::mutex m_lock;
    std::map<int, float> m_last;
    std::set<int> m_moved;
    std::set<int> m_gestures;
    std::atomic<int> m_notices{0};
};

class HostedSession : public ::testing::TestWithParam<Format> {};

// A session saved by the host comes back as saved: the 37 parameters read
// what they read, the kit is the saved one, the sound is the saved sound, and
// saving again gives the same bytes.
TEST_P(HostedSession, ComesBackAsSaved)
{
    auto h = host(GetParam());
    ASSERT_NE(h, nullptr);
    ASSERT_GE(h->plugin->getNumPrograms(), 6);
    h->plugin->setCurrentProgram(2);
    h->settle();
    // Every value moved but the vibrato amounts (ids 20..23): a vibrato
    // running free would make the two takes' pitch depend on its phase.
    for (int i = 0; i < 37; ++i) {
        const bool vibrato = i >= 20 && i <= 23;
        h->params[static_cast<size_t>(i)]->setValueNotifyingHost(
            vibrato ? 0.0f : 0.1f + 0.8f * static_cast<float>((i * 7) % 37) / 36.0f);
    }
    h->settle();
    std::vector<float> saved;
    for (auto* p : h->params)
        saved.push_back(p->getValue());
    const juce::MemoryBlock first = stateOf(*h->plugin);
    const int savedProgram = h->plugin->getCurrentProgram();
    const std::vector<Cue> note = {{0, noteOn(67), nullptr, 0.0f}, {24000, noteOff(67), nullptr, 0.0f}};
    const Take before = play(*h, 36000, note);

    h->plugin->setCurrentProgram(5);
    h->settle();
    for (int i = 0; i < 37; ++i)
        h->params[static_cast<size_t>(i)]->setValueNotifyingHost(1.0f - saved[static_cast<size_t>(i)]);
    h->settle();
    std::set<int> differing;
    for (int i = 0; i < 37; ++i)
        if (std::fabs(h->params[static_cast<size_t>(i)]->getValue() - saved[static_cast<size_t>(i)]) > 1e-4f)
            differing.insert(h->params[static_cast<size_t>(i)]->getParameterIndex());

    std::set<int> moved, gestures;
    {
        ParameterNotices notices(*h->plugin);
        h->plugin->setStateInformation(first.getData(), static_cast<int>(first.getSize()));
        h->settle();
        moved = notices.moved();
        gestures = notices.gestures();
        std::printf("HOST %s restore: %d value notices, %zu moved, %zu parameters differed\n",
                    GetParam() == Format::Lv2 ? "lv2" : "vst3", notices.notices(), moved.size(), differing.size());
    }
    for (int i = 0; i < 37; ++i)
        EXPECT_NEAR(h->params[static_cast<size_t>(i)]->getValue(), saved[static_cast<size_t>(i)], 1e-4f)
            << h->params[static_cast<size_t>(i)]->getName(100);
    // An LV2 plug-in has no way to tell its host of a program: JUCE's LV2
    // host answers the preset it applied last.
    if (GetParam() == Format::Vst3) {
        EXPECT_EQ(h->plugin->getCurrentProgram(), savedProgram);
    }
    const juce::MemoryBlock second = stateOf(*h->plugin);
    EXPECT_TRUE(first == second) << "a second save after the restore gives other bytes";
    // The host's own parameters (its bypass, and the program the host reads
    // back after any restore) are the host's to report.
    const auto hostOwned = [&](int index) {
        const auto* p = h->plugin->getParameters()[index];
        return p == h->program || p == h->plugin->getBypassParameter();
    };
    for (int index : moved)
        EXPECT_TRUE(differing.count(index) == 1 || hostOwned(index))
            << "the restore reported a parameter it did not change: "
            << h->plugin->getParameters()[index]->getName(100);
    for (int index : gestures)
        EXPECT_TRUE(hostOwned(index)) << "a restore is no edit: " << h->plugin->getParameters()[index]->getName(100);

    const Take after = play(*h, 36000, note);
    for (const bool left : {true, false}) {
        const double a = levelDb(left ? before.left : before.right, h->rate, 0.3, 0.5);
        const double b = levelDb(left ? after.left : after.right, h->rate, 0.3, 0.5);
        EXPECT_GT(a, -40.0);
        EXPECT_NEAR(a, b, 1.0) << "the restored session plays at another level";
    }
    const double f0 = Measure::autocorrelationPitch(before.mono(), 14400, 9600, h->rate, 150.0, 1200.0);
    const double f1 = Measure::autocorrelationPitch(after.mono(), 14400, 9600, h->rate, 150.0, 1200.0);
    EXPECT_NEAR(Measure::cents(f1, f0), 0.0, 10.0);
}

// The plug-in's own state inside what a host saved: VST3 keeps it as base64
// text in an XML document (JUCE's hosting), LV2 as a string property.
juce::MemoryBlock pluginStateIn(Format kind, const juce::MemoryBlock& saved)
{
    juce::MemoryBlock state;
    if (kind == Format::Vst3) {
        if (auto xml = juce::AudioProcessor::getXmlFromBinary(saved.getData(), static_cast<int>(saved.getSize())))
            if (auto* component = xml->getChildByName("IComponent"))
                state.fromBase64Encoding(component->getAllSubText());
    } else {
        const juce::String text = saved.toString();
        const juce::String key = "StateString> \"";
        const int at = text.indexOf(key);
        if (at >= 0)
            state.fromBase64Encoding(text.substring(at + key.length()).upToFirstOccurrenceOf("\"", false, false));
    }
    return state;
}

// The kit name a state holds (the kit's "m_sound_box_kit_name" text).
std::string kitNameIn(const juce::MemoryBlock& state)
{
    const std::string bytes(static_cast<const char*>(state.getData()), state.getSize());
    const std::string key("m_sound_box_kit_name\0", 21);
    const size_t at = bytes.find(key);
    if (at == std::string::npos || at + key.size() + 4 > bytes.size())
        return {};
    const size_t text = at + key.size() + 4;
    const size_t end = bytes.find('\0', text);
    return end == std::string::npos ? std::string() : bytes.substr(text, end - text);
}

std::string hostedKit(Hosted& h, Format kind)
{
    return kitNameIn(pluginStateIn(kind, stateOf(*h.plugin)));
}

// Programs both ways: a program the host selects is the plug-in's kit, and
// a kit the plug-in changes to itself (a MIDI program change here) becomes
// the host's current program with its name, where the format lets a plug-in
// tell its host (VST3; an LV2 host keeps the preset it applied last).
TEST_P(HostedSession, ProgramsFollowBothWays)
{
    const Format kind = GetParam();
    auto h = host(kind);
    ASSERT_NE(h, nullptr);
    const int count = h->plugin->getNumPrograms();
    ASSERT_GE(count, 7);
    for (const int program : {3, 1, count - 1}) {
        h->plugin->setCurrentProgram(program);
        h->settle();
        EXPECT_EQ(hostedKit(*h, kind), h->plugin->getProgramName(program).toStdString()) << program;
        EXPECT_EQ(h->plugin->getCurrentProgram(), program);
    }
    // A MIDI program change counts in the plug-in's own program order (which
    // a VST3 host shows as it is; an LV2 host lists the presets in its own).
    // (The LV2 bundle's description lists the programs in their order.)
    std::vector<std::string> names;
    if (kind == Format::Vst3) {
        for (int i = 0; i < count; ++i)
            names.push_back(h->plugin->getProgramName(i).toStdString());
    } else {
        names = presetLabels(fs::path(STRELO_LV2_BUNDLE) / "manifest.ttl");
    }
    ASSERT_EQ(names.size(), static_cast<size_t>(count));
    for (const int program : {4, 2}) {
        play(*h, h->block, {{0, juce::MidiMessage::programChange(1, program), nullptr, 0.0f}});
        const std::string& name = names[static_cast<size_t>(program)];
        // The plug-in's message thread loads the kit, and then tells the host
        // (a slow build takes a while).
        const auto told = [&] {
            return hostedKit(*h, kind) == name && (kind == Format::Lv2 || h->plugin->getCurrentProgram() == program);
        };
        for (int i = 0; i < 100 && !told(); ++i)
            h->settle();
        EXPECT_EQ(hostedKit(*h, kind), name) << "MIDI program change " << program;
        if (kind == Format::Vst3) {
            EXPECT_EQ(h->plugin->getCurrentProgram(), program);
            EXPECT_EQ(h->plugin->getProgramName(h->plugin->getCurrentProgram()).toStdString(), name);
        }
    }
    // A program change beyond the list changes nothing (JUCE's hosts clamp
    // the numbers they are given themselves).
    const std::string before = hostedKit(*h, kind);
    play(*h, h->block, {{0, juce::MidiMessage::programChange(1, 127), nullptr, 0.0f}});
    h->settle();
    EXPECT_EQ(hostedKit(*h, kind), before);
}

INSTANTIATE_TEST_SUITE_P(Formats, HostedSession, ::testing::Values(Format::Lv2, Format::Vst3), formatName);

} // namespace

namespace {

// ------------------------------------------------------------ automation

// Energy between the harmonics of f0 against all of it (dB): breath noise
// and roughness.
double noiseFloorDb(const std::vector<float>& x, double rate, double from, double to, double f0)
{
    const auto a = static_cast<std::size_t>(from * rate), n = static_cast<std::size_t>((to - from) * rate);
    const std::vector<double> m = Measure::hannSpectrum(x, a, n, 1 << 15);
    const double bin = rate / static_cast<double>(2 * m.size());
    double between = 0.0, all = 0.0;
    for (std::size_t k = 1; k < m.size(); ++k) {
        const double h = static_cast<double>(k) * bin / f0;
        const double place = h - std::floor(h);
        all += m[k] * m[k];
        if (h > 1.0 && place > 0.3 && place < 0.7)
            between += m[k] * m[k];
    }
    return 10.0 * std::log10((between + 1e-30) / (all + 1e-30));
}

// Vibrato rate (Hz): the period of the pitch track (40 ms windows every
// 5 ms), by its autocorrelation between 2 and 15 Hz.
double vibratoRate(const std::vector<float>& x, double rate, double from, double to, double f0)
{
    std::vector<double> track;
    for (double t = from; t + 0.04 < to; t += 0.005)
        track.push_back(Measure::spectralPeakPitch(x, static_cast<std::size_t>(t * rate),
                                                   static_cast<std::size_t>(0.04 * rate), rate, f0 / 1.3, f0 * 1.3));
    double mean = 0.0;
    for (double v : track)
        mean += v;
    mean /= static_cast<double>(std::max<std::size_t>(1, track.size()));
    const auto correlation = [&](std::size_t lag) {
        double r = 0.0;
        for (std::size_t i = 0; i + lag < track.size(); ++i)
            r += (track[i] - mean) * (track[i + lag] - mean);
        return r / static_cast<double>(track.size() - lag);
    };
    // Lags of 15 Hz down to 2 Hz; the period is the first peak that comes
    // within 20 % of the best (the best may be two periods).
    std::vector<double> r(101, 0.0);
    double best = 0.0;
    for (std::size_t lag = 12; lag <= 100 && lag + 1 < track.size() / 2; ++lag) {
        r[lag] = correlation(lag);
        best = std::max(best, r[lag]);
    }
    for (std::size_t lag = 13; lag < 100; ++lag) {
        if (best > 0.0 && r[lag] >= 0.8 * best && r[lag] >= r[lag - 1] && r[lag] >= r[lag + 1]) {
            const double period = static_cast<double>(lag) + Measure::parabolicOffset(r[lag - 1], r[lag], r[lag + 1]);
            return 1.0 / (0.005 * period);
        }
    }
    return 0.0;
}

// One kind of host parameter moved while a note sounds: what is measured
// just after the block that moved it, and how far the high value must take
// it from the low one.
struct KindCase {
    int kind;            // 0..8, 9 the master volume
    const char* what;    // the measure
    float low, high;     // the two values the host moves it to
    double leastChange;  // at high minus at low, in the measure's unit
};

class HostedAutomation : public ::testing::TestWithParam<std::tuple<Format, int>> {};

// Kits of four instruments.
constexpr const char* kFourInstrumentKits[] = {"Brass Section", "Saxophone Quartet"};

// The host's program of a kit (an LV2 host lists the presets in an order of
// its own).
int programNamed(Hosted& h, const juce::String& name)
{
    for (int i = 0; i < h.plugin->getNumPrograms(); ++i)
        if (h.plugin->getProgramName(i) == name)
            return i;
    return -1;
}

// Each host parameter moved by the host while a note sounds changes the
// sound as its name says from the next block on, on every slot of a kit
// with four instruments (the other three silenced through their volumes).
// Not here, and measured through the processor (tests/Sound/processor):
// the attack, which shapes a note's start and so acts at the next note, and
// which a slot whose MIDI mapping connects the velocity to it (every factory
// mapping does) takes from each note's velocity; the mute position, which
// places a plunger or a wah-wah, which no factory kit has (on a saxophone it
// is the growl, here). The brass voices' breath noise lies 35 to 50 dB under
// their note, within what one take differs from the next: it is measured on
// the saxophones.
TEST_P(HostedAutomation, EveryKindActsWithinOneBlock)
{
    const auto [kind, kitIndex] = GetParam();
    const char* kit = kFourInstrumentKits[kitIndex];
    auto h = host(kind);
    ASSERT_NE(h, nullptr);
    const int program = programNamed(*h, kit);
    ASSERT_GE(program, 0) << kit;
    h->plugin->setCurrentProgram(program);
    h->settle();
    const bool saxophones = juce::String(kit).startsWith("Saxophone");
    const std::vector<KindCase> cases = {
        {1, "level dB", 0.1f, 0.9f, 6.0},     {2, "pitch cents", 0.1f, 0.9f, 150.0},
        {3, "centroid ratio", 0.1f, 0.9f, 0.25}, {4, "noise dB", 0.1f, 0.9f, 3.0},
        {5, "vibrato cents", 0.1f, 0.9f, 15.0}, {6, "vibrato Hz", 0.4f, 0.9f, 0.3},
        {7, "growl cents", 0.1f, 0.9f, 40.0},  {8, "level dB", 0.1f, 0.9f, 3.0},
        {9, "level dB", 0.1f, 0.9f, 3.0},
    };
    const double rate = h->rate;
    const int key = saxophones ? 61 : 67;
    const int at = 21504; // the block that moves the parameter (0.448 s)
    const double from = (at + h->block) / rate;
    for (int slot = 0; slot < 4; ++slot) {
        for (int s = 0; s < 4; ++s)
            h->params[static_cast<size_t>(32 + s)]->setValueNotifyingHost(s == slot ? 0.8f : 0.0f);

        for (const KindCase& c : cases) {
            if (((c.kind == 4 || c.kind == 7) && !saxophones) || (c.kind == 9 && slot > 0))
                continue;
            const int index = c.kind == 9 ? 36 : 4 * c.kind + slot;
            juce::AudioProcessorParameter* param = h->params[static_cast<size_t>(index)];
            const float kept = param->getValue();
            // Vibrato's rate is heard with vibrato on.
            juce::AudioProcessorParameter* vibrato = h->params[static_cast<size_t>(20 + slot)];
            const float keptVibrato = vibrato->getValue();
            if (c.kind == 6)
                vibrato->setValueNotifyingHost(0.8f);
            double measured[2] = {0.0, 0.0};
            // A vibrato's rate takes a few of its periods to show.
            const double late = c.kind == 6 ? 1.25 : 0.89;
            for (int high = 0; high < 2; ++high) {
                param->setValueNotifyingHost(0.5f);
                h->run(4);
                const Take t = play(*h, static_cast<int>((late + 0.01) * rate),
                                    {{0, noteOn(key), nullptr, 0.0f}, {at, std::nullopt, param, high ? c.high : c.low}});
                play(*h, h->block, {{0, noteOff(key), nullptr, 0.0f}});
                h->run(static_cast<int>(0.6 * rate) / h->block);
                const auto m = t.mono();
                const double f0 = Measure::autocorrelationPitch(m, static_cast<std::size_t>(0.25 * rate),
                                                                static_cast<std::size_t>(0.19 * rate), rate, 60.0, 1500.0);
                ASSERT_GT(f0, 0.0) << param->getName(100) << ": no note";
                const double end = from + 0.1;
                switch (c.kind) {
                case 1: case 8: case 9: measured[high] = levelDb(m, rate, from, end); break;
                case 2:
                    measured[high] = Measure::cents(Measure::autocorrelationPitch(m, static_cast<std::size_t>(from * rate),
                                                                                  static_cast<std::size_t>(0.1 * rate), rate,
                                                                                  f0 / 1.5, f0 * 1.5), f0);
                    break;
                case 3: measured[high] = Measure::spectralCentroid(m, static_cast<std::size_t>(from * rate),
                                                                  static_cast<std::size_t>(0.1 * rate), rate); break;
                case 4: measured[high] = noiseFloorDb(m, rate, from, end, f0); break;
                case 5: case 7: measured[high] = Measure::pitchSwing(m, from, late, rate, f0); break;
                case 6: measured[high] = vibratoRate(m, rate, from, late, f0); break;
                default: break;
                }
            }
            param->setValueNotifyingHost(kept);
            vibrato->setValueNotifyingHost(keptVibrato);
            const double change = c.kind == 3 ? measured[1] / std::max(1.0, measured[0]) - 1.0 : measured[1] - measured[0];
            std::printf("AUTOMATION %s %s: %s %.3f at %.1f, %.3f at %.1f\n", formatName({kind, 0}).c_str(),
                        param->getName(100).toRawUTF8(), c.what, measured[0], c.low, measured[1], c.high);
            EXPECT_GE(change, c.leastChange) << param->getName(100) << " (" << c.what << ") on "
                                             << kit;
        }
    }
}

std::string automationName(const testing::TestParamInfo<std::tuple<Format, int>>& info)
{
    return formatName({std::get<0>(info.param), 0})
        + juce::String(kFourInstrumentKits[std::get<1>(info.param)]).removeCharacters(" ").toStdString();
}

INSTANTIATE_TEST_SUITE_P(Kits, HostedAutomation,
                         ::testing::Combine(::testing::Values(Format::Lv2, Format::Vst3), ::testing::Values(0, 1)),
                         automationName);

} // namespace
