/*
 * Sets up the surroundings in which processor tests run and gives them helpers to make, play, save
 * and measure a processor. Static initialisers register a global environment and a listener with
 * GoogleTest, so the data folder, the message reporter and JUCE are in place before the first
 * test. Tests then make a processor and render it, either on the calling thread or on an audio
 * thread beside the riff service. Messages raised meanwhile collect in one shared reporter, which
 * is emptied as each test starts.
 */
#include "TestEnvironment.h"

#include "Sound/SoundBoxes/PhaseDispersion.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/TempDataFolder.h"
#include "utils/FileIO.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace OMVELA::Testing {

void RecordingReporter::showMessage(const std::string& title, const std::string& text)
{
    const std::lock_guard<std::mutex> lock(m_lock);
    m_messages.push_back(title + ": " + text);
}

std::vector<std::string> RecordingReporter::take()
{
    const std::lock_guard<std::mutex> lock(m_lock);
    std::vector<std::string> out;
    // Swapping under the lock hands over the whole list and leaves an empty one, so each message
    // is returned by just one call.
    out.swap(m_messages);
    return out;
}

RecordingReporter& reporter()
{
    // Made on first use, so it does not depend on the order in which static objects of different
    // source files are initialised.
    static RecordingReporter r;
    return r;
}

namespace {

class ProcessorEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        // Preset libraries live in a private data folder for the tests.
        m_folder = std::make_unique<test::TempDataFolder>("strelo-processor-tests",
                                                          test::TempDataFolder::Factory::Unchanged);
        const std::filesystem::path dir = m_folder->data();
        // The sound and kit libraries start empty here, so a new processor
        // starts with an empty kit and new slots with the model's defaults;
        // the factory sounds and kits are tested in data folders of their own.
        std::filesystem::create_directories(dir / "save" / "sounds");
        std::filesystem::create_directories(dir / "save" / "kits");
        setMessageReporter(&reporter());
        m_juce = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    }
    void TearDown() override
    {
        // Undone in reverse order of SetUp: JUCE shuts down while the reporter and the data folder
        // are still there.
        m_juce.reset();
        setMessageReporter(nullptr);
        m_folder.reset();
    }

private:
    std::unique_ptr<test::TempDataFolder> m_folder;
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> m_juce;
};

// GoogleTest takes ownership of the environment and deletes it, hence the bare new; the same holds
// for the listener appended below.
[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new ProcessorEnvironment);

// Each test hears only the messages of its own: what an earlier test
// provoked and left unread (a damaged input refused, say) is dropped when
// the next one starts.
class ReporterPerTest : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { reporter().take(); }
};

[[maybe_unused]] const bool g_reporterPerTest = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new ReporterPerTest);
    return true;
}();

} // namespace

std::unique_ptr<OmvelaAudioFilter> makeProcessor(double rate, int block)
{
    std::unique_ptr<juce::AudioProcessor> base(createPluginFilter());
    auto* filter = dynamic_cast<OmvelaAudioFilter*>(base.get());
    if (filter == nullptr)
        return nullptr;
    // Ownership moves only once the cast has succeeded. On the early return above, base still owns
    // the processor and deletes it.
    base.release();
    std::unique_ptr<OmvelaAudioFilter> p(filter);
    p->setPlayConfigDetails(0, 2, rate, block);
    p->prepareToPlay(rate, block);
    return p;
}

// The result is not interleaved: each block adds its left samples, then its right ones. Two blocks
// of 512 give 512 left, 512 right, 512 left, 512 right, 2048 values in all. The first block gets a
// copy of firstMidi, so the caller's buffer stays as it was.
std::vector<float> renderBlocks(OmvelaAudioFilter& p, int block, int blocks, juce::MidiBuffer* firstMidi)
{
    std::vector<float> out;
    out.reserve(static_cast<size_t>(block) * static_cast<size_t>(blocks) * 2);
    juce::AudioBuffer<float> buffer(2, block);
    juce::MidiBuffer midi;
    for (int b = 0; b < blocks; ++b) {
        buffer.clear();
        midi.clear();
        if (b == 0 && firstMidi != nullptr)
            midi = *firstMidi;
        {
            const juce::ScopedLock lock(p.getCallbackLock());
            p.processBlock(buffer, midi);
        }
        for (int c = 0; c < 2; ++c)
            out.insert(out.end(), buffer.getReadPointer(c), buffer.getReadPointer(c) + block);
    }
    return out;
}

std::vector<float> renderServingRiffs(OmvelaAudioFilter& p, int block, int samples,
                                      const std::vector<std::pair<int, juce::MidiMessage>>& midi)
{
    std::vector<float> left(static_cast<size_t>(std::max(0, samples)), 0.0f);
    std::atomic<bool> done{false};
    std::thread audio([&] {
        juce::AudioBuffer<float> buffer(2, block);
        juce::MidiBuffer events;
        // Needs a block above zero to advance. The last block may be short: 1000 samples in blocks
        // of 512 are rendered as 512 and 488.
        for (int at = 0; at < samples; at += block) {
            const int n = std::min(block, samples - at);
            buffer.setSize(2, n, false, false, true);
            buffer.clear();
            events.clear();
            // Positions count from the start of the take and are made relative to the block: with
            // blocks of 512, an event at 600 lands in the second one at offset 88. Events outside
            // the take are not sent.
            for (const auto& [sample, message] : midi)
                if (sample >= at && sample < at + n)
                    events.addEvent(message, sample - at);
            p.processBlock(buffer, events);
            std::copy(buffer.getReadPointer(0), buffer.getReadPointer(0) + n, left.begin() + at);
        }
        done = true;
    });
    RiffManager& riffs = p.soundManager().riffMode();
    while (!done.load()) {
        riffs.service();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    audio.join();
    // Serves once more after the join, for whatever the last blocks left behind after the loop's
    // final pass.
    riffs.service();
    return left;
}

std::vector<char> saveState(OmvelaAudioFilter& p)
{
    juce::MemoryBlock block;
    p.getStateInformation(block);
    const char* d = static_cast<const char*>(block.getData());
    return std::vector<char>(d, d + block.getSize());
}

void loadState(OmvelaAudioFilter& p, const std::vector<char>& bytes)
{
    p.setStateInformation(bytes.data(), static_cast<int>(bytes.size()));
}

bool allFinite(const std::vector<float>& samples)
{
    for (float s : samples)
        if (!std::isfinite(s))
            return false;
    return true;
}

std::vector<float> withoutDispersion(const std::vector<float>& x, double rate)
{
    // Reversed here and turned back on return. The chain works on a stereo pair in place, so the
    // one channel is fed to both sides and only the left is kept.
    std::vector<float> left(x.rbegin(), x.rend()), right = left;
    PhaseDispersion chain;
    // One chain object runs through all the pieces, so its state carries over from each to the
    // next; 150 samples go in as 64, 64 and 22.
    for (std::size_t at = 0; at < left.size(); at += 64) {
        const int n = static_cast<int>(std::min<std::size_t>(64, left.size() - at));
        chain.process(left.data() + at, right.data() + at, n, static_cast<float>(rate));
    }
    return std::vector<float>(left.rbegin(), left.rend());
}

// Gives 0 for an empty take. A NaN compares false and is passed over, so this result alone does
// not show that the samples are finite.
float peak(const std::vector<float>& samples)
{
    float m = 0.0f;
    for (float s : samples)
        m = std::max(m, std::fabs(s));
    return m;
}

FreshDataFolder::FreshDataFolder()
{
    m_folder.emplace("strelo-factory-test", test::TempDataFolder::Factory::Unchanged);
    // Comes after the emplace because the tables go into the data folder in force at the time of
    // the call.
    installFactoryFolder("config");
}

FreshDataFolder::~FreshDataFolder()
{
    m_folder.reset(); // the previous data folder first: it gets the configuration tables again
    installFactoryFolder("config");
}

} // namespace OMVELA::Testing
