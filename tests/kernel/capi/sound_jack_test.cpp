// The PortAudio sound plug-in on a JACK dummy server of the test's own:
// the device rows list the server, and playback and a real-time run reach a
// recording JACK client connected to the plug-in's ports. Skipped without
// jackd or without the plug-in.
#include "../fakes.h"
#include "services_fixture.h"

#include "core/Errors.h"
#include "core/SynthesisManager.h"
#include "services/Audio.h"
#include "services/Plugins.h"

#include <gtest/gtest.h>
#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace Pherin;

namespace {

struct ContextDeleter {
    void operator()(Context* c) const { destroyContext(c); }
};
using ContextPtr = std::unique_ptr<Context, ContextDeleter>;

// Records both inputs, interleaved, while armed.
struct Recorder {
    jack_client_t* client = nullptr;
    jack_port_t* in[2] = {nullptr, nullptr};
    std::mutex lock;
    std::vector<float> frames;
    static int process(jack_nframes_t n, void* arg)
    {
        auto* r = static_cast<Recorder*>(arg);
        const auto* a = static_cast<const float*>(jack_port_get_buffer(r->in[0], n));
        const auto* b = static_cast<const float*>(jack_port_get_buffer(r->in[1], n));
        std::unique_lock<std::mutex> guard(r->lock, std::try_to_lock);
        if (guard.owns_lock() && r->frames.size() < 48000u * 2 * 10)
            for (jack_nframes_t i = 0; i < n; ++i) {
                r->frames.push_back(a[i]);
                r->frames.push_back(b[i]);
            }
        return 0;
    }
    std::vector<float> take()
    {
        std::lock_guard<std::mutex> guard(lock);
        std::vector<float> out;
        out.swap(frames);
        return out;
    }
};

// The interleaved recording from its first sound on.
std::vector<float> fromFirstSound(std::vector<float> r)
{
    std::size_t k = 0;
    while (k + 1 < r.size() && r[k] == 0.0f && r[k + 1] == 0.0f)
        k += 2;
    r.erase(r.begin(), r.begin() + std::ptrdiff_t(k));
    return r;
}

} // namespace

TEST(SoundOnJack, DevicesPlaybackAndRealTime)
{
    if (std::system("command -v jackd >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "jackd is not installed";
    if (!std::filesystem::exists(DynamicLoadMgr.ownFolder() + "/sound.so"))
        GTEST_SKIP() << "the PortAudio sound plug-in is not built";
    const std::string server = "files58-" + std::to_string(::getpid());
    ::setenv("JACK_DEFAULT_SERVER", server.c_str(), 1);
    ::setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
    const pid_t jackd = ::fork();
    if (jackd == 0) {
        ::freopen("/dev/null", "w", stdout);
        ::freopen("/dev/null", "w", stderr);
        ::execlp("jackd", "jackd", "-n", server.c_str(), "-r", "-d", "dummy", "-r", "48000", "-p", "256",
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_GT(jackd, 0);
    Recorder rec;
    for (int i = 0; i < 100 && rec.client == nullptr; ++i) {
        jack_status_t status{};
        rec.client = jack_client_open("files58-recorder", JackNoStartServer, &status);
        if (rec.client == nullptr)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (rec.client == nullptr) {
        ::kill(jackd, SIGTERM);
        ::waitpid(jackd, nullptr, 0);
        FAIL() << "the JACK server did not start";
    }
    rec.in[0] = jack_port_register(rec.client, "in_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    rec.in[1] = jack_port_register(rec.client, "in_2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(rec.client, &Recorder::process, &rec);
    ASSERT_EQ(jack_activate(rec.client), 0);

    ::unsetenv("PHERIN_PATH");
    DynamicLoadMgr.update();
    ContextPtr ctx(makeContext());
    setCurrentContext(ctx.get());
    ctx->time().setSampleRate(48000, false);
    // The device rows list the server.
    const int n = pherin_get_num_devices();
    ASSERT_GT(n, 0) << ctx->errors().detail();
    int device = -1;
    for (int i = 0; i < n; ++i) {
        char name[128] = {};
        ASSERT_EQ(pherin_get_device_name(i, name, sizeof name), 0);
        if (std::strcmp(name, "system") == 0)
            device = i;
    }
    ASSERT_GE(device, 0) << "no JACK device among " << n;
    EXPECT_EQ(pherin_get_device_max_outputs(device), 2);
    EXPECT_EQ(pherin_set_output_device(device), 0);
    EXPECT_EQ(AudioMgr.record().outputDevice, device);

    // Playback of a computed ramp pair, normalised: the recorder hears it.
    ctx->outputs().setNum(2);
    auto* src = new fakes::RecordingController(ctx.get(), 2);
    src->onTick = [](fakes::RecordingController* me) {
        me->getValue()->set(0, 0.001 * me->ticks);
        me->getValue()->set(1, -0.0005 * me->ticks);
    };
    ctx->registry().registerController(src);
    new PointOutput(src, nullptr, 0, 0, ctx.get());
    new PointOutput(src, nullptr, 1, 1, ctx.get());
    ASSERT_EQ(ctx->runBlock(1000), 0);
    auto connect = [&] {
        const char** ports = jack_get_ports(rec.client, "^pherin:", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
        for (int i = 0; ports != nullptr && ports[i] != nullptr && i < 2; ++i)
            jack_connect(rec.client, ports[i], jack_port_name(rec.in[i]));
        jack_free(ports);
        return (jack_port_connected(rec.in[0]) > 0 ? 1 : 0) + (jack_port_connected(rec.in[1]) > 0 ? 1 : 0);
    };
    ASSERT_EQ(pherin_play(), 0) << ctx->errors().detail();
    // The plug-in's client appears with the stream; the first buffers may
    // play before the connection is made, so the ramp is compared from
    // where the recording starts.
    int connected = 0;
    for (int i = 0; i < 100 && connected < 2; ++i) {
        connected = connect();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    rec.take();
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(connected, 2);
    const float peak = ctx->outputs().getMaxAbsSample();
    const std::vector<float> heard = fromFirstSound(rec.take());
    ASSERT_GE(heard.size(), 200u);
    // Each recorded frame is a frame of the output, scaled to its peak.
    const float first = heard[0] * peak;
    const int start = int(std::lround(first / 0.001f));
    for (std::size_t k = 0; k + 1 < heard.size() && start + int(k / 2) < 1000; k += 2) {
        const int frame = start + int(k / 2);
        ASSERT_NEAR(heard[k], 0.001f * float(frame) / peak, 1e-5f) << k;
        ASSERT_NEAR(heard[k + 1], -0.0005f * float(frame) / peak, 1e-5f) << k;
    }

    // A real-time run for a while: the recorder hears the ramps going on.
    int result = 1;
    std::thread runner([&] {
        setCurrentContext(ctx.get());
        _Pherin_Arguments* args = pherin_alloc_arguments("d");
        args->data[0]._double = 0.5;
        result = pherin_run_real_time(args);
        pherin_free_arguments(args);
    });
    // The ports of the new stream, connected once they are there.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (int i = 0; i < 100 && connect() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    runner.join();
    EXPECT_EQ(result, 0) << ctx->errors().detail();
    const std::vector<float> live = rec.take();
    std::size_t sounding = 0;
    for (std::size_t k = 0; k + 3 < live.size(); k += 2)
        if (live[k] != 0.0f) {
            ++sounding;
            // Consecutive frames step by one sample of the ramp.
            if (live[k + 2] != 0.0f) {
                EXPECT_NEAR(live[k + 2] - live[k], 0.001f, 1e-4f) << k;
            }
        }
    EXPECT_GT(sounding, 48000u / 10);

    jack_client_close(rec.client);
    DynamicLoadMgr.clear();
    ::kill(jackd, SIGTERM);
    ::waitpid(jackd, nullptr, 0);
}
