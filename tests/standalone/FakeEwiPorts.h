#pragma once
// In-process stand-ins for what surrounds the wind-controller exchange: MIDI
// ports whose outputs include a fake EWI (tools/fake-ewi's model), which
// records every message sent with its due time; an audio device that runs
// the exchange's block hooks on a thread of its own, with the EWI's replies
// as the blocks' MIDI once they are due; and a listener that counts the
// exchange's notices.
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <juce_audio_basics/juce_audio_basics.h>

#include "Sound/GuiListener.h"
#include "standalone/EwiExchange.h"
#include "standalone/MidiPorts.h"
#include "tools/fake-ewi/FakeEwi.h"

namespace OMVELA::test {

struct SentMessage {
    std::vector<std::uint8_t> bytes;
    double dueMs;
    juce::String output;
};

class FakeEwiPorts : public MidiPorts {
public:
    FakeEwiPorts(juce::StringArray outputs, juce::String ewiOutput, FakeEwi::Options options = {})
        : m_outputs(std::move(outputs)), m_ewi_output(std::move(ewiOutput)), m_ewi(options)
    {
    }

    juce::String kind() const override { return "fake"; }
    juce::StringArray inputNames() override { return m_inputs; }
    juce::StringArray outputNames() override
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        return m_outputs;
    }
    bool isInputEnabled(const juce::String& name) const override { return m_enabled.contains(name); }
    void setInputEnabled(const juce::String& name, bool on) override
    {
        if (on)
            m_enabled.addIfNotAlreadyThere(name);
        else
            m_enabled.removeString(name);
    }
    juce::StringArray enabledInputs() const override { return m_enabled; }
    juce::String defaultOutput() const override
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        return m_default;
    }
    bool setDefaultOutput(const juce::String& name) override
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        m_default = name;
        ++defaultChanges;
        return m_outputs.contains(name);
    }
    void send(const juce::MidiMessage& message, double dueMs) override
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        const auto* data = message.getRawData();
        std::vector<std::uint8_t> bytes(data, data + message.getRawDataSize());
        m_sent.push_back({bytes, dueMs, m_default});
        if (m_default == m_ewi_output && m_outputs.contains(m_default))
            for (auto& reply : m_ewi.receive(bytes.data(), bytes.size(), dueMs))
                m_replies.push_back(reply);
    }
    // Stamped with their due times, as JACK's are.
    double leadTimeMs() const override { return 10000.0; }

    // ---- for the device and the test ----
    void setInputs(juce::StringArray inputs) { m_inputs = std::move(inputs); }
    void removeOutput(const juce::String& name)
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        m_outputs.removeString(name);
    }
    // Replies due by `nowMs`, in the order they were made.
    void takeReplies(double nowMs, juce::MidiBuffer& into)
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        for (auto it = m_replies.begin(); it != m_replies.end();) {
            if (it->dueMs <= nowMs) {
                into.addEvent(it->bytes.data(), static_cast<int>(it->bytes.size()), 0);
                it = m_replies.erase(it);
            } else {
                ++it;
            }
        }
    }
    // An unasked message arriving with the next block.
    void inject(std::vector<std::uint8_t> bytes)
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        m_replies.push_back({0.0, std::move(bytes)});
    }
    std::vector<SentMessage> sent() const
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        return m_sent;
    }
    void clearSent()
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        m_sent.clear();
    }
    int ewiValue(int bank, int index) const
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        return m_ewi.value(bank, index);
    }
    int defaultChanges = 0;

private:
    mutable std::mutex m_lock;
    juce::StringArray m_outputs;
    juce::StringArray m_inputs;
    juce::StringArray m_enabled;
    juce::String m_default;
    juce::String m_ewi_output;
    FakeEwi m_ewi;
    std::vector<SentMessage> m_sent;
    std::vector<FakeEwi::Reply> m_replies;
};

// The audio device: block after block on a thread, each running the hooks
// on the MIDI the source gives (the fake EWI's replies due by then, or a
// collector's).
class FakeDevice {
public:
    using Source = std::function<void(juce::MidiBuffer&, int blockSize)>;

    FakeDevice(EwiExchange& exchange, Source source, double rate = 44100.0, int block = 256)
        : m_exchange(exchange), m_source(std::move(source)), m_rate(rate), m_block(block)
    {
    }
    FakeDevice(EwiExchange& exchange, FakeEwiPorts& ports, double rate = 44100.0, int block = 256)
        : FakeDevice(
              exchange,
              [&ports](juce::MidiBuffer& midi, int) { ports.takeReplies(juce::Time::getMillisecondCounterHiRes(), midi); },
              rate, block)
    {
    }
    ~FakeDevice() { stop(); }

    void start()
    {
        m_exchange.deviceStarted(m_rate, m_block);
        m_done = false;
        m_thread = std::thread([this] {
            juce::MidiBuffer midi;
            midi.ensureSize(4096);
            const auto period = std::chrono::microseconds(static_cast<long>(m_block * 1e6 / m_rate));
            auto due = std::chrono::steady_clock::now();
            while (!m_done.load()) {
                if (!m_paused.load()) {
                    midi.clear();
                    m_source(midi, m_block);
                    m_exchange.blockMidiArrived(midi);
                    m_exchange.blockMidiPlayed();
                }
                due += period;
                std::this_thread::sleep_until(due);
            }
        });
    }
    void stop()
    {
        if (!m_thread.joinable())
            return;
        m_done = true;
        m_thread.join();
        m_exchange.deviceStopped();
    }
    // While paused no block runs (requests wait for one flush together).
    void pause(bool paused) { m_paused = paused; }

private:
    EwiExchange& m_exchange;
    Source m_source;
    double m_rate;
    int m_block;
    std::thread m_thread;
    std::atomic<bool> m_done{false};
    std::atomic<bool> m_paused{false};
};

class NoticeCounter : public GuiListener {
public:
    std::atomic<int> notices{0};
    void playPositionChanged(double) override {}
    void soundChanged() override {}
    void updateKeyboardRange() override {}
    void stateReloaded() override {}
    void presetListChanged() override {}
    void setParameter(std::int32_t, float) override {}
    bool usesBreathController() override { return false; }
    void parameterChanged(std::int32_t id, float) override
    {
        if (id == EwiExchange::kNoticeId)
            ++notices;
    }
};

inline juce::MidiBuffer midiOf(std::initializer_list<std::vector<std::uint8_t>> messages)
{
    juce::MidiBuffer buffer;
    for (const auto& m : messages)
        buffer.addEvent(m.data(), static_cast<int>(m.size()), 0);
    return buffer;
}

// Every flushed message of one block.
inline std::vector<EwiExchange::Outgoing> flush(EwiExchange& exchange)
{
    exchange.blockMidiArrived(juce::MidiBuffer());
    exchange.blockMidiPlayed();
    std::vector<EwiExchange::Outgoing> out;
    EwiExchange::Outgoing m;
    while (exchange.popOutgoing(m))
        out.push_back(m);
    return out;
}

inline std::vector<std::uint8_t> bytesOf(const EwiExchange::Outgoing& m)
{
    return {m.bytes.begin(), m.bytes.begin() + m.size};
}

} // namespace OMVELA::test
