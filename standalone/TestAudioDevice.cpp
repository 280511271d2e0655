/*
 * Plays audio callbacks into a WAV file at the pace a sound card would ask for them. The device
 * type hands out devices that share one output path, and opening a device settles rate, size and
 * channel mask, then creates the writer. Starting it launches a thread that clears the buffer,
 * lets the callback fill it, writes it and sleeps until the next block is due. The thread reads
 * the callback, mask, buffer and writer without a lock, so these are set before it starts and
 * released only after it has been stopped.
 */
#include "standalone/TestAudioDevice.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include <juce_audio_formats/juce_audio_formats.h>

namespace OMVELA {

namespace {

constexpr int kChannels = 4;

class TestAudioDevice : public juce::AudioIODevice, private juce::Thread {
public:
    TestAudioDevice(juce::File output)
        : juce::AudioIODevice(TestAudioDeviceType::kDeviceName, TestAudioDeviceType::kTypeName),
          juce::Thread("Test audio device"), m_output(std::move(output))
    {
    }
    // Closing here ends the thread while the members it uses still exist.
    ~TestAudioDevice() override { close(); }

    juce::StringArray getOutputChannelNames() override
    {
        juce::StringArray names;
        for (int c = 1; c <= kChannels; ++c)
            names.add("Output " + juce::String(c));
        return names;
    }
    juce::StringArray getInputChannelNames() override { return {}; }
    juce::Array<double> getAvailableSampleRates() override { return {44100.0, 48000.0}; }
    juce::Array<int> getAvailableBufferSizes() override { return {256, 512}; }
    int getDefaultBufferSize() override { return 256; }

    // Returns an empty string on success, otherwise the error text, with the device left closed.
    // An unsupported rate or size does not fail: 96000 Hz becomes 44100 and 1024 samples become
    // 256.
    juce::String open(const juce::BigInteger&, const juce::BigInteger& outputs, double rate, int size) override
    {
        close();
        m_rate = rate == 48000.0 ? 48000.0 : 44100.0;
        m_size = size == 512 ? 512 : 256;
        m_active = outputs;
        // Drops channels the device does not have: a mask with bits 0, 1 and 5 keeps 0 and 1,
        // giving a two-channel file.
        m_active.setRange(kChannels, m_active.getHighestBit() + 1, false);
        // A WAV file needs at least one channel, so an empty mask still gets a mono file, to which
        // run() writes no samples.
        const int channels = juce::jmax(1, m_active.countNumberOfSetBits());
        // FileOutputStream appends to an existing file, so the old recording has to go first.
        m_output.deleteFile();
        auto stream = std::make_unique<juce::FileOutputStream>(m_output);
        if (!stream->openedOk()) {
            m_error = "cannot write " + m_output.getFullPathName();
            return m_error;
        }
        juce::WavAudioFormat wav;
        // The writer takes the stream only on success; on failure the unique_ptr still owns and
        // deletes it.
        m_writer.reset(wav.createWriterFor(stream.get(), m_rate, static_cast<unsigned int>(channels), 32, {}, 0));
        if (m_writer == nullptr) {
            m_error = "cannot write a WAV file at " + m_output.getFullPathName();
            return m_error;
        }
        stream.release(); // the writer owns it now
        m_buffer.setSize(kChannels, m_size);
        m_open = true;
        m_error.clear();
        return {};
    }

    void close() override
    {
        // The thread must be finished before the writer it uses is destroyed; destroying the
        // writer completes the file.
        stop();
        m_writer.reset();
        m_open = false;
    }
    bool isOpen() override { return m_open; }

    void start(juce::AudioIODeviceCallback* callback) override
    {
        // Starting again with the running callback changes nothing; a different one replaces it,
        // after the old one has been told that it stopped.
        if (!m_open || callback == nullptr || callback == m_callback)
            return;
        stop();
        callback->audioDeviceAboutToStart(this);
        // Set before the thread starts, because run() calls it without a null check.
        m_callback = callback;
        startThread(juce::Thread::Priority::highest);
    }
    void stop() override
    {
        if (m_callback == nullptr)
            return;
        signalThreadShouldExit();
        // The loop checks the exit flag once per block, and a block lasts at most about 12 ms (512
        // / 44100), so the wait is normally short. The callback is cleared only afterwards, since
        // the thread still calls it until then.
        stopThread(5000);
        juce::AudioIODeviceCallback* old = m_callback;
        m_callback = nullptr;
        old->audioDeviceStopped();
    }
    bool isPlaying() override { return m_callback != nullptr; }
    juce::String getLastError() override { return m_error; }
    int getCurrentBufferSizeSamples() override { return m_size; }
    double getCurrentSampleRate() override { return m_rate; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return m_active; }
    juce::BigInteger getActiveInputChannels() const override { return {}; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

private:
    void run() override
    {
        using clock = std::chrono::steady_clock;
        const auto period = std::chrono::duration<double>(m_size / m_rate);
        auto due = clock::now();
        // Active channels are packed together: with channels 0 and 2 on, outputs[1] points at
        // buffer channel 2. The pointers stay valid because the buffer is resized only in open(),
        // which stops the thread first.
        std::vector<float*> outputs;
        for (int c = 0; c < kChannels; ++c)
            if (m_active[c])
                outputs.push_back(m_buffer.getWritePointer(c));
        std::int64_t blocks = 0;
        while (!threadShouldExit()) {
            m_buffer.clear();
            m_callback->audioDeviceIOCallbackWithContext(nullptr, 0, outputs.data(), static_cast<int>(outputs.size()),
                                                          m_size, {});
            // The file is the device's "hardware": written after the callback
            // has returned, never inside it.
            if (!outputs.empty())
                m_writer->writeFromFloatArrays(outputs.data(), static_cast<int>(outputs.size()), m_size);
            // Flushing every 64 blocks, about 0.37 s at 256 samples and 44100 Hz, keeps the file
            // readable while the device still plays.
            if (++blocks % 64 == 0)
                m_writer->flush();
            // Adding to the due time rather than to the current time keeps sleep errors from
            // piling up. A delay under a second is caught up by running blocks without sleeping.
            due += std::chrono::duration_cast<clock::duration>(period);
            const auto now = clock::now();
            if (due > now)
                std::this_thread::sleep_until(due);
            else if (now - due > std::chrono::seconds(1))
                due = now; // far behind (the machine stalled): start again from now
        }
        m_writer->flush();
    }

    juce::File m_output;
    double m_rate = 44100.0;
    int m_size = 256;
    juce::BigInteger m_active;
    bool m_open = false;
    juce::String m_error;
    std::unique_ptr<juce::AudioFormatWriter> m_writer;
    juce::AudioBuffer<float> m_buffer;
    juce::AudioIODeviceCallback* m_callback = nullptr;
};

} // namespace

TestAudioDeviceType::TestAudioDeviceType(juce::File output)
    : juce::AudioIODeviceType(kTypeName), m_output(std::move(output))
{
}

std::unique_ptr<TestAudioDeviceType> TestAudioDeviceType::fromEnvironment()
{
    const char* path = std::getenv("STRELO_TEST_AUDIO");
    if (path == nullptr || path[0] == '\0')
        return nullptr;
    // A relative path is taken from the working directory; an absolute one is used as it is.
    return std::make_unique<TestAudioDeviceType>(juce::File::getCurrentWorkingDirectory().getChildFile(
        juce::String::fromUTF8(path)));
}

juce::StringArray TestAudioDeviceType::getDeviceNames(bool wantInputNames) const
{
    if (wantInputNames)
        return {};
    return {kDeviceName};
}

// Gives 0 for this type's only output device, and -1 for null, for inputs or for another name.
int TestAudioDeviceType::getIndexOfDevice(juce::AudioIODevice* device, bool asInput) const
{
    return device != nullptr && !asInput && device->getName() == kDeviceName ? 0 : -1;
}

// The caller owns the returned device, which is still closed; an unknown output name gives null.
juce::AudioIODevice* TestAudioDeviceType::createDevice(const juce::String& outputDeviceName, const juce::String&)
{
    if (outputDeviceName != kDeviceName)
        return nullptr;
    return new TestAudioDevice(m_output);
}

} // namespace OMVELA
