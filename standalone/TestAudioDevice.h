#pragma once
// The "Test" audio device type, offered when STRELO_TEST_AUDIO names a WAV
// file: one device ("Test Device") with four output channels, 44100 or
// 48000 Hz and 256 or 512 samples, that calls its callback in real time on a
// thread of its own and writes the active channels to that file (32-bit
// float, started anew at every opening). It stands in for a sound card where
// the machine has none.
#include <memory>

#include <juce_audio_devices/juce_audio_devices.h>

namespace OMVELA {

class TestAudioDeviceType : public juce::AudioIODeviceType {
public:
    static constexpr const char* kTypeName = "Test";
    static constexpr const char* kDeviceName = "Test Device";

    explicit TestAudioDeviceType(juce::File output);
    // The type when STRELO_TEST_AUDIO is set, else none.
    static std::unique_ptr<TestAudioDeviceType> fromEnvironment();

    void scanForDevices() override {}
    juce::StringArray getDeviceNames(bool wantInputNames) const override;
    int getDefaultDeviceIndex(bool) const override { return 0; }
    int getIndexOfDevice(juce::AudioIODevice* device, bool asInput) const override;
    bool hasSeparateInputsAndOutputs() const override { return true; }
    juce::AudioIODevice* createDevice(const juce::String& outputDeviceName, const juce::String& inputDeviceName) override;

private:
    juce::File m_output;
};

} // namespace OMVELA
