// The "sound" plug-in on PortAudio (ALSA and JACK, callback streams): plays
// the engine's output and runs its real-time synthesis on the devices the
// engine lists. Its JACK client is named "pherin".
//
// Playback opens the output device (the record's, or the default) with the
// output's channels and asks the copy callback for each buffer, scaled by
// the gain; a real-time run opens the input device as well when the
// context has inputs, with two output channels for a mono output, and
// hands each buffer to the real-time callback until it answers non-zero.
#include <portaudio.h>
#include <pa_jack.h>

#include <cstdint>
#include <cstring>
#include <mutex>

#define SOUND_API extern "C" __attribute__((visibility("default")))

namespace {

using RealTime = int (*)(const void*, void*, unsigned long, double, void*);
using Copy = unsigned (*)(void*, float*, unsigned, unsigned, unsigned);

struct Entry {
    const char* name;
    std::int32_t inputs;
    std::int32_t outputs;
};

struct Stream {
    RealTime realTime = nullptr;
    Copy copy = nullptr;
    void* data = nullptr;
    float gain = 1.0f;
    unsigned channels = 0;
    unsigned position = 0;
    unsigned frames = 0;
};

struct State {
    std::mutex lock;
    bool initialised = false;
    PaStream* stream = nullptr;
    Stream playing;
};

State g_state;

template <class T> T at(const unsigned char* record, std::size_t offset)
{
    T v;
    std::memcpy(&v, record + offset, sizeof v);
    return v;
}

int callback(const void* input, void* output, unsigned long frames, const PaStreamCallbackTimeInfo* time,
             PaStreamCallbackFlags, void* user)
{
    auto* s = static_cast<Stream*>(user);
    auto* out = static_cast<float*>(output);
    if (s->realTime != nullptr) {
        const int r = s->realTime(input, output, frames, time != nullptr ? time->outputBufferDacTime : 0.0, s->data);
        return r == 0 ? paContinue : paComplete;
    }
    const unsigned n = s->position < s->frames ? unsigned(std::min<unsigned long>(frames, s->frames - s->position)) : 0u;
    if (n > 0)
        s->copy(s->data, out, s->channels, s->position, n);
    for (unsigned long i = 0; i < std::size_t(n) * s->channels; ++i)
        out[i] *= s->gain;
    for (unsigned long i = std::size_t(n) * s->channels; i < frames * s->channels; ++i)
        out[i] = 0.0f;
    s->position += n;
    return s->position >= s->frames ? paComplete : paContinue;
}

void closeStream()
{
    if (g_state.stream != nullptr) {
        Pa_AbortStream(g_state.stream);
        Pa_CloseStream(g_state.stream);
        g_state.stream = nullptr;
    }
}

// Before the plug-in is unloaded: no stream, and PortAudio (with its JACK
// client and threads) ended.
__attribute__((destructor)) void unload()
{
    std::lock_guard<std::mutex> guard(g_state.lock);
    closeStream();
    if (g_state.initialised) {
        Pa_Terminate();
        g_state.initialised = false;
    }
}

} // namespace

SOUND_API void pherin_audio_init(void** handle)
{
    std::lock_guard<std::mutex> guard(g_state.lock);
    if (!g_state.initialised) {
        PaJack_SetClientName("pherin");
        g_state.initialised = Pa_Initialize() == paNoError;
    }
    if (handle != nullptr)
        *handle = g_state.initialised ? &g_state : nullptr;
}

SOUND_API void pherin_audio_stop(void*)
{
    std::lock_guard<std::mutex> guard(g_state.lock);
    closeStream();
}

SOUND_API int pherin_audio_play(void* handle, const void* record)
{
    if (handle != &g_state || record == nullptr)
        return -1;
    std::lock_guard<std::mutex> guard(g_state.lock);
    closeStream();
    const auto* r = static_cast<const unsigned char*>(record);
    const std::int32_t inputDevice = at<std::int32_t>(r, 16);
    std::int32_t outputDevice = at<std::int32_t>(r, 32);
    const unsigned inputs = at<std::uint32_t>(r, 48);
    const unsigned outputs = at<std::uint32_t>(r, 64);
    const double rate = at<double>(r, 80);
    const bool realTime = at<bool>(r, 112);
    const unsigned perBuffer = at<std::uint32_t>(r, 128);
    Stream s;
    s.gain = at<float>(r, 96);
    s.frames = at<std::uint32_t>(r, 144);
    s.realTime = realTime ? at<RealTime>(r, 160) : nullptr;
    s.copy = at<Copy>(r, 176);
    s.data = at<void*>(r, 192);
    s.channels = realTime && outputs == 1 ? 2 : outputs;
    if (s.channels == 0 || rate <= 0 || (realTime ? s.realTime == nullptr : s.copy == nullptr))
        return -1;
    if (outputDevice < 0)
        outputDevice = Pa_GetDefaultOutputDevice();
    const PaDeviceInfo* info = Pa_GetDeviceInfo(outputDevice);
    if (info == nullptr || info->maxOutputChannels < int(s.channels))
        return -1;
    PaStreamParameters out{};
    out.device = outputDevice;
    out.channelCount = int(s.channels);
    out.sampleFormat = paFloat32;
    out.suggestedLatency = info->defaultLowOutputLatency;
    PaStreamParameters in{};
    const bool withInput = realTime && inputs > 0;
    if (withInput) {
        const PaDeviceInfo* inInfo = Pa_GetDeviceInfo(inputDevice);
        if (inInfo == nullptr || inInfo->maxInputChannels < int(inputs))
            return -1;
        in.device = inputDevice;
        in.channelCount = int(inputs);
        in.sampleFormat = paFloat32;
        in.suggestedLatency = inInfo->defaultLowInputLatency;
    }
    g_state.playing = s;
    if (Pa_OpenStream(&g_state.stream, withInput ? &in : nullptr, &out, rate, perBuffer > 0 ? perBuffer : paFramesPerBufferUnspecified,
                      paNoFlag, &callback, &g_state.playing) != paNoError) {
        g_state.stream = nullptr;
        return -1;
    }
    if (Pa_StartStream(g_state.stream) != paNoError) {
        closeStream();
        return -1;
    }
    return 0;
}

SOUND_API int pherin_audio_get_num_devices(void*)
{
    const int n = Pa_GetDeviceCount();
    return n > 0 ? n : 0;
}

SOUND_API void pherin_audio_get_device_info(void*, int index, void* entry)
{
    const PaDeviceInfo* info = Pa_GetDeviceInfo(index);
    if (info == nullptr || entry == nullptr)
        return;
    const Entry e{info->name, info->maxInputChannels, info->maxOutputChannels};
    std::memcpy(entry, &e, sizeof e);
}
