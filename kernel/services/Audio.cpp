/*
 * Keeps the process's sound settings, saves the current context's output as a normalised AIFF file
 * and plays it through the "sound" plug-in. Playback and device queries first go through
 * initialise, which looks up the plug-in's functions and obtains its handle; play then fills one
 * record and passes it on. Function pointers, handle and device list belong to one generation of
 * the plug-in loader, and all are dropped when that changes or the plug-ins are released.
 */
#include "services/Audio.h"

#include <cmath>
#include <cstring>

#include "core/CApiServices.h"
#include "core/Context.h"
#include "core/Errors.h"
#include "core/InputManager.h"
#include "core/MessageManager.h"
#include "core/OutputManager.h"
#include "core/TimeManager.h"
#include "services/Aiff.h"
#include "services/Plugins.h"
#include "services/Report.h"
#include "services/Shells.h"

namespace Pherin {

AudioManager AudioMgr;

namespace {

constexpr int kErrEmptySound = 90;
// Bounds the device list whatever number the plug-in reports.
constexpr int kMaxDevices = 4096;

// The largest magnitude of the current context's output (0 without one).
float outputPeak(Context* ctx) { return ctx != nullptr ? ctx->outputs().getMaxAbsSample() : 0.0f; }

} // namespace

unsigned AudioManager::getBitDepth() const { return unsigned(audioSettings().bitDepth.load()); }

int AudioManager::setBitDepth(int bits)
{
    if (bits == 8 || bits == 16 || bits == 24 || bits == 32) {
        audioSettings().bitDepth.store(bits);
        return 0;
    }
    return serviceError(kErrBitDepth, "received %i", bits);
}

std::string AudioManager::getDirectory() const { return soundDirectory(); }

int AudioManager::setDirectory(const char* dir)
{
    if (dir == nullptr || dir[0] == '\0')
        return serviceError(-1, "invalid value for sound file directory\n");
    setSoundDirectory(dir);
    return 0;
}

bool AudioManager::getAutoNormalise() const { return audioSettings().autoNormalise.load(); }

void AudioManager::setAutoNormalise(bool on) { audioSettings().autoNormalise.store(on); }

// Measures the peak, derives one multiplier from it and leaves the file to save_aiff. At 16 bits a
// peak of 0.5 gives scaled = 0.6 and a multiplier of 32768 / 0.6 = 54613.3, so the loudest sample
// becomes 27306, which is 32768 / 1.2 truncated.
int AudioManager::save(const char* path)
{
    Context* ctx = getCurrentContext();
    const float peak = outputPeak(ctx);
    // Also keeps a zero peak out of the divisions below.
    if (ctx == nullptr || peak == 0.0f) {
        serviceError(kErrEmptySound, "empty sound");
        return -1;
    }
    // An infinite peak would make the multiplier 0 and lose the whole sound.
    if (!std::isfinite(peak)) {
        serviceError(-1, "the sound is not finite, cannot normalize it\n");
        return -1;
    }
    const double scaled = 1.2 * double(peak);
    ctx->messages().print(MessageManager::kProgress, "normalizing: multiplier = %f\n", 1.0 / scaled);
    const unsigned bits = getBitDepth();
    const float multiplier = float(std::ldexp(1.0, int(bits) - 1) / scaled);
    OutputManager& out = ctx->outputs();
    const int result = save_aiff(path, out.getCurrentNumFrames(), short(out.getNum()), ctx->time().getSampleRate(),
                                 bits, multiplier);
    if (result != 0) {
        serviceError(-1, "error writing aiff file\n");
        return -1;
    }
    return 0;
}

int AudioManager::initialise()
{
    // Pointers from an earlier generation point into an unloaded library, so loaded_ alone is not
    // enough.
    if (loaded_ && generation_ == DynamicLoadMgr.generation())
        return 0;
    if (generation_ != DynamicLoadMgr.generation()) {
        // The plug-ins were unloaded: nothing held of the old one is used.
        forget();
        generation_ = DynamicLoadMgr.generation();
    }
    // The casts must match the plug-in's real signatures; the compiler cannot check them.
    auto* init = reinterpret_cast<void (*)(void**)>(DynamicLoadMgr.find("sound", "pherin_audio_init"));
    if (init == nullptr)
        return serviceError(-1, "could not load plugin for sound\n");
    init_ = init;
    // The plug-in stores its own state in handle_, which every later call hands back to it.
    init_(&handle_);
    play_ = reinterpret_cast<int (*)(void*, PlaybackRecord*)>(DynamicLoadMgr.find("sound", "pherin_audio_play"));
    if (play_ == nullptr)
        return serviceError(-1, "could not load plugin for sound\n");
    if (stop_ == nullptr)
        stop_ = reinterpret_cast<void (*)(void*)>(DynamicLoadMgr.find("sound", "pherin_audio_stop"));
    if (stop_ == nullptr)
        return serviceError(-1, "could not load stop for sound\n");
    numDevices_ = reinterpret_cast<int (*)(void*)>(DynamicLoadMgr.find("sound", "pherin_audio_get_num_devices"));
    deviceInfo_ = reinterpret_cast<void (*)(void*, int, DeviceEntry*)>(
        DynamicLoadMgr.find("sound", "pherin_audio_get_device_info"));
    if (numDevices_ == nullptr || deviceInfo_ == nullptr)
        return serviceError(-1, "could not load query num devices for sound\n");
    // Set only once every function is found, so a failure part of the way makes the next call go
    // through the lookups again.
    loaded_ = true;
    // forget leaves hooked_ set, so a reload does not register the hook a second time.
    if (!hooked_) {
        // Before the plug-ins are unloaded: playback stops and nothing of
        // the plug-in is kept.
        hooked_ = true;
        DynamicLoadMgr.addReleaseHook(&AudioManager::release, this);
    }
    return 0;
}

// Static, with the manager passed as owner, to fit a plain function pointer. stop must come first,
// since forget clears the handle and function it needs.
void AudioManager::release(void* owner)
{
    auto* self = static_cast<AudioManager*>(owner);
    self->stop();
    self->forget();
}

// The hook holds a pointer to this object and must not outlive it.
AudioManager::~AudioManager()
{
    stop();
    if (hooked_)
        DynamicLoadMgr.removeReleaseHook(&AudioManager::release, this);
}

// The device list goes too, because its names are owned by the plug-in. generation_, hooked_ and
// the playback record are kept.
void AudioManager::forget()
{
    loaded_ = false;
    handle_ = nullptr;
    init_ = nullptr;
    play_ = nullptr;
    stop_ = nullptr;
    numDevices_ = nullptr;
    deviceInfo_ = nullptr;
    devices_.clear();
}

int AudioManager::play(bool realTime)
{
    Context* ctx = getCurrentContext();
    if (ctx == nullptr)
        return serviceError(-1, "no context to play\n");
    OutputManager& out = ctx->outputs();
    record_.framesToPlay = out.getCurrentNumFrames();
    const float peak = out.getMaxAbsSample();
    const bool normalise = getAutoNormalise();
    // Reported, yet the result is 0, so a caller cannot tell a flat sound from a started one by
    // the return value. It also guards the division for the gain below.
    if (normalise && !realTime && peak == 0.0f) {
        serviceError(kErrEmptySound, "flat sound");
        return 0;
    }
    if (const int r = initialise(); r < 0)
        return r;
    record_.inputChannels = realTime ? ctx->inputs().getNum() : 0u;
    record_.outputChannels = out.getNum();
    record_.sampleRate = ctx->time().getSampleRate();
    // Brings the peak to 1: a peak of 0.25 gives a gain of 4. Real-time runs, normalising switched
    // off and a peak that is not finite leave the level alone.
    record_.gain = realTime || !normalise || !std::isfinite(peak) ? 1.0f : 1.0f / peak;
    record_.realTime = realTime;
    record_.copyCallback = &OutputManager::static_copy;
    record_.callbackData = ctx;
    // The record is a member, so the pointer remains valid after this call returns.
    if (play_(handle_, &record_) != 0)
        return serviceError(-1, "error playing sound\n");
    return 0;
}

// Does nothing when no plug-in is loaded or its generation has passed, so it can be called at any
// time, as the destructor does. The result is 0 in each case.
int AudioManager::stop()
{
    if (handle_ != nullptr && stop_ != nullptr && generation_ == DynamicLoadMgr.generation())
        stop_(handle_);
    return 0;
}

int AudioManager::setCallback(RealTimeCallback callback, void* data)
{
    record_.realTimeCallback = callback;
    record_.callbackData = data;
    // Stored last with release order: a thread that sees inRealTime() true also sees the callback
    // written above. A null callback clears the flag.
    realTime_.store(callback != nullptr, std::memory_order_release);
    return 0;
}

int AudioManager::getNumDevices()
{
    if (const int r = initialise(); r < 0)
        return r;
    return numDevices_(handle_);
}

const char* AudioManager::getDeviceName(unsigned i)
{
    if (initialise() < 0)
        return nullptr;
    // The list is read once and kept until forget; devices that appear later are not seen before
    // then. An empty list is asked for again on the next call. The returned name belongs to the
    // plug-in and is valid only while it stays loaded.
    if (devices_.empty()) {
        for (int k = 0; k < numDevices_(handle_) && k < kMaxDevices; ++k) {
            DeviceEntry entry;
            deviceInfo_(handle_, k, &entry);
            devices_.push_back(entry);
        }
    }
    return i < devices_.size() ? devices_[i].name : nullptr;
}

int AudioManager::getDeviceMaxInputs(int i)
{
    if (const int r = initialise(); r < 0)
        return r;
    // getDeviceName is called for its side effect as well: it fills devices_, and a name returned
    // means the index below is in range.
    if (i < 0 || getDeviceName(unsigned(i)) == nullptr)
        return -1;
    return devices_[std::size_t(i)].maxInputs;
}

int AudioManager::getDeviceMaxOutputs(int i)
{
    if (const int r = initialise(); r < 0)
        return r;
    // The same check as for the inputs: -1 for an index outside the list or a device without a
    // name.
    if (i < 0 || getDeviceName(unsigned(i)) == nullptr)
        return -1;
    return devices_[std::size_t(i)].maxOutputs;
}

void AudioManager::setInputDevice(unsigned i)
{
    // Errors (negative) and devices without inputs (0) both leave the earlier choice in place,
    // with no result to tell the caller.
    if (getDeviceMaxInputs(int(i)) > 0)
        record_.inputDevice = std::int32_t(i);
}

void AudioManager::setOutputDevice(unsigned i)
{
    // An index too large for int turns negative in the conversion and is refused like any unknown
    // device.
    if (getDeviceMaxOutputs(int(i)) > 0)
        record_.outputDevice = std::int32_t(i);
}

} // namespace Pherin
