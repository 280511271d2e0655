#pragma once
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "Sound/MessageReporter.h"
#include "Sound/SoundBoxes/KitEngine.h"

namespace OMVELA::test {

// Records every engine call with a mark telling whether the kit held the
// engine lock during it ("clear+" held, "clear-" not held). The record itself
// is guarded, as the audio thread and the message thread both call in.
class FakeKitEngine : public KitEngine {
public:
    std::mutex* lock = nullptr;
    std::vector<std::string> calls;
    std::set<std::string> failing;       // call names that answer -1
    std::vector<Pherin::Context*> clearedContexts;
    int synthesisResult = 0;
    float synthesisValue = 0.0f;
    // When set, every engine sample is a value of its own, from a count of the
    // samples computed so far (the same samples however the calls divide them).
    bool synthesisRamp = false;
    unsigned synthesized = 0;
    VoicePatchHandles** exciterAddress = nullptr;
    VoicePatchHandles* exciterBlock = nullptr;
    bool resonatorSawSameBlock = false;

    int initialize() override { return record("initialize"); }
    void enableRecording(Pherin::Context*) override { record("record"); }
    int setPrecisionFloat(Pherin::Context*) override { return record("precision"); }
    int setBitDepth(Pherin::Context*, int bits) override { return record("bits" + std::to_string(bits)); }
    double getSampleRate(Pherin::Context*) override { record("getRate"); return 44100.0; }
    int setSampleRate(Pherin::Context*, double rate) override
    {
        return record("setRate" + std::to_string(static_cast<int>(rate)));
    }
    int installMessagePrinter(Pherin::Context*) override { return record("printer"); }
    int clear(Pherin::Context*) override { return record("clear"); }
    int errorCode(Pherin::Context*) override { return record("errorCode"); }
    int multi(Pherin::Context*) override { return record("multi"); }
    int maxSynthesis(Pherin::Context*, unsigned frames, float** out) override
    {
        {
            const std::string entry = "synth" + std::to_string(frames) + mark();
            std::lock_guard<std::mutex> guard(m_record);
            calls.push_back(entry);
        }
        for (int c = 0; c < 4; ++c)
            for (unsigned i = 0; i < frames; ++i)
                out[c][i] = synthesisRamp ? 0.001f * float((synthesized + i) % 500 + 1) * float(c + 1) : synthesisValue;
        synthesized += frames;
        return synthesisResult;
    }
    void clearError(Pherin::Context* context) override
    {
        record("clearError");
        std::lock_guard<std::mutex> guard(m_record);
        clearedContexts.push_back(context);
    }
    // Rest and wake of the voices: recorded as "rest<channel>" and "wake<channel>".
    int restResult = 0;
    int restOutput(Pherin::Context*, int channel, bool rest) override
    {
        record((rest ? "rest" : "wake") + std::to_string(channel));
        return restResult;
    }
    // Whether the voices can rest, as asked when the patches are made (not
    // recorded: it changes nothing).
    bool voicesCanRest = true;
    int outputRestState(Pherin::Context*, int) override { return voicesCanRest ? 0 : -1; }
    int buildVoicePatch(Pherin::Context*, int slot) override { return record("patch" + std::to_string(slot)); }
    int buildVoicePatchExciter(Pherin::Context*, VoicePatchHandles** handles, int slot) override
    {
        exciterAddress = handles;
        exciterBlock = handles ? *handles : nullptr;
        return record("exciter" + std::to_string(slot));
    }
    int buildVoicePatchResonator(Pherin::Context*, VoicePatchHandles** handles, int slot) override
    {
        resonatorSawSameBlock = handles == exciterAddress && handles && *handles == exciterBlock && exciterBlock;
        return record("resonator" + std::to_string(slot));
    }

    std::string mark() const
    {
        if (lock == nullptr)
            return "";
        if (lock->try_lock()) {
            lock->unlock();
            return "-";
        }
        return "+";
    }

private:
    int record(const std::string& name)
    {
        const std::string entry = name + mark();
        std::lock_guard<std::mutex> guard(m_record);
        calls.push_back(entry);
        return failing.count(name) ? -1 : 0;
    }

    std::mutex m_record;
};

// Collects message boxes.
class CapturingReporter : public MessageReporter {
public:
    CapturingReporter() { m_previous = setMessageReporter(this); }
    ~CapturingReporter() override { setMessageReporter(m_previous); }
    void showMessage(const std::string& title, const std::string& text) override
    {
        messages.push_back(title + ": " + text);
    }
    std::vector<std::string> messages;

private:
    MessageReporter* m_previous = nullptr;
};

inline Pherin::Context* fakeContext(int n = 1)
{
    static char storage[8][16];
    return reinterpret_cast<Pherin::Context*>(storage[n & 7]);
}

} // namespace OMVELA::test
