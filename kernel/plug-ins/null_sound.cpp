// The "sound" plug-in without a device: playback and real-time runs go on
// a thread of its own, paced at the record's sample rate, into memory. For
// machines without an audio device and for the engine's tests, from a
// folder of its own (lib/null-sound) named on PHERIN_PATH; the engine never
// finds it by itself.
//
// Devices: 0 "null output" (no input, 2 outputs), 1 "null input" (2 inputs,
// no output). What it received: null_sound_record (the record's 208 bytes as
// the last play gave them), null_sound_frames and null_sound_copy (the
// frames delivered, interleaved, at most ten minutes at 48 kHz in stereo),
// null_sound_callbacks (calls made) and null_sound_running.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#define NULL_SOUND_API extern "C" __attribute__((visibility("default")))

namespace {

using RealTime = int (*)(const void*, void*, unsigned long, double, void*);
using Copy = unsigned (*)(void*, float*, unsigned, unsigned, unsigned);

constexpr std::size_t kRecordSize = 208;
constexpr std::size_t kMaxKept = std::size_t(48000) * 600 * 2;

struct Device {
    const char* name;
    std::int32_t inputs;
    std::int32_t outputs;
};
const Device kDevices[] = {{"null output", 0, 2}, {"null input", 2, 0}};

struct State {
    std::mutex control; // one play or stop at a time
    std::thread thread;
    std::atomic<bool> stop{false};
    std::atomic<bool> running{false};
    std::atomic<unsigned long> callbacks{0};
    std::mutex lock; // guards kept and record between the thread and queries
    std::vector<float> kept;
    unsigned channels = 0;
    unsigned char record[kRecordSize] = {};
};

State g_state;

template <class T> T at(const unsigned char* record, std::size_t offset)
{
    T v;
    std::memcpy(&v, record + offset, sizeof v);
    return v;
}

void keep(const float* frames, std::size_t n)
{
    std::lock_guard<std::mutex> guard(g_state.lock);
    const std::size_t room = kMaxKept - std::min(kMaxKept, g_state.kept.size());
    g_state.kept.insert(g_state.kept.end(), frames, frames + std::min(n, room));
}

void run(std::vector<unsigned char> record)
{
    const unsigned inputs = at<std::uint32_t>(record.data(), 48);
    const unsigned outputs = at<std::uint32_t>(record.data(), 64);
    const double rate = at<double>(record.data(), 80);
    const float gain = at<float>(record.data(), 96);
    const bool realTime = at<bool>(record.data(), 112);
    const unsigned perBuffer = std::max(1u, at<std::uint32_t>(record.data(), 128));
    const unsigned toPlay = at<std::uint32_t>(record.data(), 144);
    const RealTime callback = at<RealTime>(record.data(), 160);
    const Copy copy = at<Copy>(record.data(), 176);
    void* data = at<void*>(record.data(), 192);
    // A mono output reaches a real-time callback as two channels.
    const unsigned stride = realTime && outputs == 1 ? 2 : std::max(outputs, 1u);
    std::vector<float> in(std::size_t(perBuffer) * std::max(inputs, 1u), 0.0f);
    std::vector<float> out(std::size_t(perBuffer) * stride, 0.0f);
    const auto period = std::chrono::duration<double>(rate > 0 ? perBuffer / rate : 0.0);
    auto next = std::chrono::steady_clock::now();
    {
        std::lock_guard<std::mutex> guard(g_state.lock);
        g_state.channels = stride;
    }
    for (unsigned first = 0; !g_state.stop.load();) {
        if (realTime) {
            if (callback == nullptr)
                break;
            g_state.callbacks.fetch_add(1);
            if (callback(in.data(), out.data(), perBuffer, 0.0, data) != 0)
                break;
            keep(out.data(), out.size());
        } else {
            if (copy == nullptr || first >= toPlay)
                break;
            const unsigned n = std::min(perBuffer, toPlay - first);
            g_state.callbacks.fetch_add(1);
            copy(data, out.data(), stride, first, n);
            for (std::size_t i = 0; i < std::size_t(n) * stride; ++i)
                out[i] *= gain;
            keep(out.data(), std::size_t(n) * stride);
            first += n;
        }
        next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(period);
        std::this_thread::sleep_until(next);
    }
    g_state.running.store(false);
}

} // namespace

NULL_SOUND_API void pherin_audio_init(void** handle)
{
    if (handle != nullptr)
        *handle = &g_state;
}

static void stopLocked()
{
    g_state.stop.store(true);
    if (g_state.thread.joinable())
        g_state.thread.join();
    g_state.running.store(false);
}

NULL_SOUND_API void pherin_audio_stop(void*)
{
    std::lock_guard<std::mutex> guard(g_state.control);
    stopLocked();
}

NULL_SOUND_API int pherin_audio_play(void* handle, const void* record)
{
    if (handle != &g_state || record == nullptr)
        return -1;
    std::lock_guard<std::mutex> control(g_state.control);
    stopLocked();
    const auto* bytes = static_cast<const unsigned char*>(record);
    const std::int32_t device = at<std::int32_t>(bytes, 32);
    if (device >= 0 && (device >= 2 || kDevices[device].outputs == 0))
        return -1;
    {
        std::lock_guard<std::mutex> guard(g_state.lock);
        std::memcpy(g_state.record, bytes, kRecordSize);
        g_state.kept.clear();
    }
    g_state.callbacks.store(0);
    g_state.stop.store(false);
    g_state.running.store(true);
    g_state.thread = std::thread(run, std::vector<unsigned char>(bytes, bytes + kRecordSize));
    return 0;
}

NULL_SOUND_API int pherin_audio_get_num_devices(void*) { return 2; }

NULL_SOUND_API void pherin_audio_get_device_info(void*, int index, void* entry)
{
    if (index < 0 || index >= 2 || entry == nullptr)
        return;
    std::memcpy(entry, &kDevices[index], sizeof(Device));
}

NULL_SOUND_API void null_sound_record(unsigned char* into)
{
    std::lock_guard<std::mutex> guard(g_state.lock);
    std::memcpy(into, g_state.record, kRecordSize);
}

NULL_SOUND_API unsigned long null_sound_frames(void)
{
    std::lock_guard<std::mutex> guard(g_state.lock);
    return g_state.channels > 0 ? g_state.kept.size() / g_state.channels : 0;
}

NULL_SOUND_API unsigned long null_sound_copy(float* into, unsigned long floats)
{
    std::lock_guard<std::mutex> guard(g_state.lock);
    const unsigned long n = std::min<unsigned long>(floats, g_state.kept.size());
    std::memcpy(into, g_state.kept.data(), n * sizeof(float));
    return n;
}

NULL_SOUND_API unsigned long null_sound_callbacks(void) { return g_state.callbacks.load(); }

NULL_SOUND_API int null_sound_running(void) { return g_state.running.load() ? 1 : 0; }
