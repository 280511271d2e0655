#pragma once
#include <cstdint>

#include "pherin.h"
#include "voice_patches/VoicePatch.h"

namespace OMVELA {

// The engine calls a kit makes, one virtual per C API call, so the order of
// calls can be checked without an engine. The default instance forwards each
// call to the engine library unchanged.
class KitEngine {
public:
    virtual ~KitEngine() = default;

    virtual int initialize() = 0;                                  // pherin_initialize(null)
    virtual void enableRecording(Pherin::Context* context) = 0;    // pherin_set_info {"si": "record", 1}
    virtual int setPrecisionFloat(Pherin::Context* context) = 0;   // pherin_set_precision(context, "float")
    // pherin_set_bit_depth, with this kit's context made current first (the call
    // acts on the calling thread's current context, which may be another kit's)
    virtual int setBitDepth(Pherin::Context* context, int bits) = 0;
    virtual double getSampleRate(Pherin::Context* context) = 0;    // pherin_get_sample_rate
    virtual int setSampleRate(Pherin::Context* context, double rate) = 0;
    virtual int installMessagePrinter(Pherin::Context* context) = 0; // pherin_set_foreign_message_sender
    virtual int clear(Pherin::Context* context) = 0;               // pherin_clear
    virtual int errorCode(Pherin::Context* context) = 0;           // last error of this context
    virtual int multi(Pherin::Context* context) = 0;               // pherin_multi
    // pherin_max_synthesis(context, frames, 0, 4, null, out): out holds four channels.
    virtual int maxSynthesis(Pherin::Context* context, unsigned frames, float** out) = 0;
    // Clears the last error of this context (never through the current context).
    virtual void clearError(Pherin::Context* context) = 0;
    // pherin_set_info {"sii": "output-rest", channel, rest}: the voice that
    // writes `channel` of a split model computes nothing while it rests.
    // Answers 0 when it took effect. Allocates nothing (audio thread).
    virtual int restOutput(Pherin::Context* context, int channel, bool rest) = 0;
    // pherin_get_info {"si": "output-rest", channel}: 1 resting, 0 awake, -1
    // when no voice writes `channel` alone (an unsplit model): it cannot
    // rest. Asked when the patches are made, off the audio thread.
    virtual int outputRestState(Pherin::Context* context, int channel) = 0;

    virtual int buildVoicePatch(Pherin::Context* context, int slot) = 0;
    virtual int buildVoicePatchExciter(Pherin::Context* context, VoicePatchHandles** handles, int slot) = 0;
    virtual int buildVoicePatchResonator(Pherin::Context* context, VoicePatchHandles** handles, int slot) = 0;
};

// The process-wide engine the kits use unless one is given to them: the
// engine library's C API.
KitEngine& defaultKitEngine();

// An engine that accepts every call and computes silence.
KitEngine& silentKitEngine();

// The engine's foreign message sender installed by the kit: prints
// "message name is '<name>'" for a record whose first letter is 's'.
// Always answers 0.
int kitEngineMessagePrinter(void* userData, _Pherin_Arguments* args);

} // namespace OMVELA
