#pragma once
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Sound/MessageReporter.h"
#include "Sound/OmvelaAudioFilter.h"
#include "tests/support/TempDataFolder.h"

namespace OMVELA::Testing {

// Records the message boxes the sound side asks for.
class RecordingReporter : public MessageReporter {
public:
    void showMessage(const std::string& title, const std::string& text) override;
    std::vector<std::string> take();

private:
    std::mutex m_lock;
    std::vector<std::string> m_messages;
};

RecordingReporter& reporter();

// A processor made the way hosts make it, prepared for the given rate and block.
std::unique_ptr<OmvelaAudioFilter> makeProcessor(double rate = 44100.0, int block = 512);

// Renders `blocks` host blocks of `block` samples; returns the left and right samples.
std::vector<float> renderBlocks(OmvelaAudioFilter& p, int block, int blocks, juce::MidiBuffer* firstMidi = nullptr);

// Renders `samples` samples in host blocks of `block` on a thread of its own,
// as a host's audio thread does, while the calling thread serves the riff
// mode as the message thread does (preparations, the display side of riff
// keys). MIDI events are given with their sample positions. Returns the
// left channel.
std::vector<float> renderServingRiffs(OmvelaAudioFilter& p, int block, int samples,
                                      const std::vector<std::pair<int, juce::MidiMessage>>& midi = {});
std::vector<char> saveState(OmvelaAudioFilter& p);
void loadState(OmvelaAudioFilter& p, const std::vector<char>& bytes);

bool allFinite(const std::vector<float>& samples);

// A take of the processor's output (one channel, or left and right summed)
// with the kit's phase dispersion undone: the all-pass chain run once more
// backwards in time, which leaves every frequency's phase as it was before
// the chain. For measures of a wave's shape in time (where its first samples
// cross a threshold), not needed for levels and spectra.
std::vector<float> withoutDispersion(const std::vector<float>& x, double rate);

// A data folder of its own for the duration of a test; the factory presets
// are copied into it on first use, as for a new user. The configuration
// tables are read by stores made once per process, which find their files
// in whatever the data folder is: both folders get them.
class FreshDataFolder {
public:
    FreshDataFolder();
    ~FreshDataFolder();
    FreshDataFolder(const FreshDataFolder&) = delete;
    FreshDataFolder& operator=(const FreshDataFolder&) = delete;
    bool ok() const { return m_folder && m_folder->ok(); }

private:
    std::optional<test::TempDataFolder> m_folder;
};
float peak(const std::vector<float>& samples);

} // namespace OMVELA::Testing
