#pragma once
// Riffs over a stub kit: the kit's slots hold fake models that log their
// notes and write a known level, and the engine is a fake that records its
// calls (or the silent engine, which allocates nothing).
#include <atomic>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "FakeKitEngine.h"
#include "FakeModel.h"
#include "Riffs/Riff.h"
#include "Sound/GuiListener.h"

namespace OMVELA::test {

class RiffListener : public GuiListener {
public:
    void playPositionChanged(double p) override { position.store(p); }
    void soundChanged() override {}
    void updateKeyboardRange() override {}
    void stateReloaded() override {}
    void presetListChanged() override {}
    void setParameter(std::int32_t, float) override {}
    bool usesBreathController() override { return false; }
    void parameterChanged(std::int32_t id, float value) override
    {
        if (recording)
            changes.emplace_back(id, value);
    }
    std::atomic<double> position{0.0};
    bool recording = true; // off where the audio thread must not allocate
    std::vector<std::pair<int, float>> changes;
};

// Installs the fake models for the life of a test.
class StubModels {
public:
    StubModels() { SoundBoxInstrument::setModelFactory(&makeFakeModel); }
    ~StubModels()
    {
        SoundBoxInstrument::setModelFactory(nullptr);
        FakeModel::logging() = true;
    }
};

inline std::unique_ptr<Riff> makeRiff(KitEngine& engine, GuiListener* listener, std::mutex* lock,
                                      float rate = 44100.0f)
{
    auto riff = std::make_unique<Riff>();
    riff->kit().setEngine(&engine);
    riff->init(nullptr, nullptr, listener, fakeContext(), rate, 64, lock);
    return riff;
}

inline FakeModel* modelOf(Riff& riff, int slot)
{
    return dynamic_cast<FakeModel*>(riff.kit().slot(slot).activeModel());
}

} // namespace OMVELA::test
