#include "Sound/SoundBoxes/KitEngine.h"

#include <cstdio>

namespace OMVELA {

namespace {

// Engine calls that answer success and compute silence; used while the
// engine library offers no synthesis entry points.
class SilentKitEngine final : public KitEngine {
public:
    int initialize() override { return 0; }
    void enableRecording(Pherin::Context*) override {}
    int setPrecisionFloat(Pherin::Context*) override { return 0; }
    int setBitDepth(int) override { return 0; }
    double getSampleRate(Pherin::Context*) override { return 0.0; }
    int setSampleRate(Pherin::Context*, double) override { return 0; }
    int installMessagePrinter(Pherin::Context*) override { return 0; }
    int clear(Pherin::Context*) override { return 0; }
    int errorCode() override { return 0; }
    int multi(Pherin::Context*) override { return 0; }
    int maxSynthesis(Pherin::Context*, unsigned frames, float** out) override
    {
        for (int c = 0; c < 4; ++c)
            for (unsigned i = 0; i < frames; ++i)
                out[c][i] = 0.0f;
        return 0;
    }
    void clearError(Pherin::Context*) override {}
    int buildVoicePatch(Pherin::Context* context, int slot) override
    {
        return OMVELA::buildVoicePatch(context, slot);
    }
    int buildVoicePatchExciter(Pherin::Context* context, VoicePatchHandles** handles, int slot) override
    {
        return OMVELA::buildVoicePatchExciter(context, handles, slot);
    }
    int buildVoicePatchResonator(Pherin::Context* context, VoicePatchHandles** handles, int slot) override
    {
        return OMVELA::buildVoicePatchResonator(context, handles, slot);
    }
};

} // namespace

KitEngine& defaultKitEngine()
{
    static SilentKitEngine engine;
    return engine;
}

int kitEngineMessagePrinter(void*, void*)
{
    return 0;
}

} // namespace OMVELA
