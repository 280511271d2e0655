// The engine's sound output, one for the process (AudioMgr): the bit depth
// and folder of sound files, saving the current context's output as a
// normalised AIFF file, and the optional audio plug-in "sound" that plays
// the output or runs a synthesis in real time, with its devices.
//
// The plug-in's functions, looked up by name:
//   pherin_audio_init(void** handle)
//   int pherin_audio_play(void* handle, PlaybackRecord* record)  0: started
//   pherin_audio_stop(void* handle)
//   int pherin_audio_get_num_devices(void* handle)
//   pherin_audio_get_device_info(void* handle, int index, DeviceEntry* entry)
// The record is 13 slots of 16 bytes, each value at the start of its slot.
#ifndef PHERIN_SERVICES_AUDIO_H
#define PHERIN_SERVICES_AUDIO_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pherin_export.h"

namespace Pherin {

class Context;

using RealTimeCallback = int (*)(const void* input, void* output, unsigned long frames, double time, void* data);
using CopyCallback = unsigned (*)(void* data, float* destination, unsigned channels, unsigned firstFrame,
                                  unsigned frames);

// What the engine hands the plug-in's play function (layout binding on the
// plug-in: see the offsets checked below).
struct PlaybackRecord {
    alignas(16) std::uint32_t reserved = 0;
    alignas(16) std::int32_t inputDevice = 0;
    alignas(16) std::int32_t outputDevice = -1;
    alignas(16) std::uint32_t inputChannels = 0;
    alignas(16) std::uint32_t outputChannels = 0;
    alignas(16) double sampleRate = 0.0;
    alignas(16) float gain = 0.0f;
    alignas(16) bool realTime = false;
    alignas(16) std::uint32_t framesPerBuffer = 512;
    alignas(16) std::uint32_t framesToPlay = 0;
    alignas(16) RealTimeCallback realTimeCallback = nullptr;
    alignas(16) CopyCallback copyCallback = nullptr;
    alignas(16) void* callbackData = nullptr;
};

struct DeviceEntry {
    const char* name = nullptr; // owned by the plug-in
    std::int32_t maxInputs = 0;
    std::int32_t maxOutputs = 0;
};

class PHERIN_API AudioManager {
public:
    AudioManager() = default;
    ~AudioManager();
    AudioManager(const AudioManager&) = delete;
    AudioManager& operator=(const AudioManager&) = delete;

    unsigned getBitDepth() const;
    // 8, 16, 24 or 32; any other: error 81 "received %i", depth unchanged.
    int setBitDepth(int bits);

    std::string getDirectory() const;
    // A null or empty folder: -1 "invalid value for sound file directory\n".
    int setDirectory(const char* dir);

    bool getAutoNormalise() const;
    void setAutoNormalise(bool on);

    // Saves the current context's output at the bit depth, its peak at full
    // scale / 1.2. An all-zero or empty output: error 90 "empty sound", no
    // file. 0, or -1 after a report.
    int save(const char* path);

    // The plug-in (loaded on first use; a failed load is tried again next
    // time). 0, or -1 after a report.
    int initialise();
    // Plays the output (realTime false) or starts a real-time run with the
    // callback set by setCallback. 0, or a negative code after a report.
    int play(bool realTime);
    int stop();
    unsigned getFramesPerBuffer() const { return record_.framesPerBuffer; }
    void setFramesPerBuffer(unsigned frames) { record_.framesPerBuffer = frames; }
    void setFramesNum(unsigned long frames) { record_.framesToPlay = std::uint32_t(frames); }
    int setCallback(RealTimeCallback callback, void* data);
    // Whether a real-time run holds the plug-in (its callback is set).
    bool inRealTime() const { return realTime_.load(std::memory_order_acquire); }

    int getNumDevices();
    const char* getDeviceName(unsigned i);
    int getDeviceMaxInputs(int i);
    int getDeviceMaxOutputs(int i);
    void setInputDevice(unsigned i);
    void setOutputDevice(unsigned i);

    const PlaybackRecord& record() const { return record_; }

private:
    static void release(void* owner);
    void forget();

    bool loaded_ = false;
    bool hooked_ = false;
    std::atomic<bool> realTime_{false};
    unsigned generation_ = 0;
    void* handle_ = nullptr;
    void (*init_)(void**) = nullptr;
    int (*play_)(void*, PlaybackRecord*) = nullptr;
    void (*stop_)(void*) = nullptr;
    int (*numDevices_)(void*) = nullptr;
    void (*deviceInfo_)(void*, int, DeviceEntry*) = nullptr;
    PlaybackRecord record_;
    std::vector<DeviceEntry> devices_;
};

static_assert(sizeof(PlaybackRecord) == 208);
static_assert(offsetof(PlaybackRecord, outputDevice) == 32 && offsetof(PlaybackRecord, sampleRate) == 80 &&
              offsetof(PlaybackRecord, framesPerBuffer) == 128 && offsetof(PlaybackRecord, callbackData) == 192);

PHERIN_API extern AudioManager AudioMgr;

} // namespace Pherin

#endif
