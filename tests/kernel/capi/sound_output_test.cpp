// Sound output through the audio plug-in: without one every row fails
// with its report; with the device-less plug-in the devices answer, the
// record carries its values at their offsets, playback delivers the output
// and a real-time run computes until its time is up or it is stopped.
#include "../fakes.h"
#include "services_fixture.h"

#include "core/CApiServices.h"
#include "core/Errors.h"
#include "core/SynthesisManager.h"
#include "services/Audio.h"
#include "services/Plugins.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Pherin;
using servicetest::EnvVar;

namespace {

struct ContextDeleter {
    void operator()(Context* c) const { destroyContext(c); }
};
using ContextPtr = std::unique_ptr<Context, ContextDeleter>;

// A context whose output holds frames of a ramp on each channel: frame n of
// channel c is n · scale · (c + 1).
ContextPtr contextWithOutput(unsigned channels, unsigned frames, double scale)
{
    ContextPtr ctx(makeContext());
    setCurrentContext(ctx.get());
    ctx->outputs().setNum(channels);
    for (unsigned c = 0; c < channels; ++c) {
        auto* src = new fakes::RecordingController(ctx.get(), 1);
        src->onTick = [](fakes::RecordingController* me) { me->getValue()->set(0, me->getValue()->element(0) + 1.0); };
        ctx->registry().registerController(src);
        new PointOutput(src, fakes::constant(ctx.get(), {scale * (c + 1)}), int(c), 0, ctx.get());
    }
    if (frames > 0) {
        EXPECT_EQ(ctx->runBlock(frames), 0);
    }
    return ctx;
}

template <class F> F pluginFunction(const char* name)
{
    return reinterpret_cast<F>(DynamicLoadMgr.find("sound", name));
}

bool waitUntilIdle()
{
    auto running = pluginFunction<int (*)()>("null_sound_running");
    for (int i = 0; i < 500 && running != nullptr && running() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return running != nullptr && running() == 0;
}

std::vector<unsigned char> lastRecord()
{
    std::vector<unsigned char> r(208, 0xEE);
    if (auto f = pluginFunction<void (*)(unsigned char*)>("null_sound_record"))
        f(r.data());
    return r;
}

template <class T> T at(const std::vector<unsigned char>& r, std::size_t offset)
{
    T v;
    std::memcpy(&v, r.data() + offset, sizeof v);
    return v;
}

std::vector<float> delivered()
{
    std::vector<float> out(std::size_t(1) << 22);
    auto copy = pluginFunction<unsigned long (*)(float*, unsigned long)>("null_sound_copy");
    out.resize(copy != nullptr ? copy(out.data(), out.size()) : 0);
    return out;
}

} // namespace

TEST(SoundOutput, WithoutAndWithThePlugin)
{
    ContextPtr ctx = contextWithOutput(2, 1000, 0.001);
    {
        // No sound plug-in anywhere: the search path is empty.
        DynamicLoadMgr.clear();
        EXPECT_EQ(pherin_get_num_devices(), -1);
        EXPECT_STREQ(ctx->errors().detail(), "could not load plugin for sound\n");
        char name[64] = "unchanged";
        EXPECT_EQ(pherin_get_device_name(0, name, sizeof name), -1);
        EXPECT_STREQ(name, "unchanged");
        EXPECT_EQ(pherin_get_device_max_outputs(0), -1);
        EXPECT_EQ(pherin_play(), -1);
        EXPECT_EQ(pherin_run_real_time(nullptr), -1);
        EXPECT_EQ(pherin_set_output_device(0), 0);
        EXPECT_EQ(AudioMgr.record().outputDevice, -1);
    }
    EnvVar path("PHERIN_PATH", std::string(STRELO_NULL_SOUND_DIR));
    DynamicLoadMgr.update();

    // Devices.
    ASSERT_EQ(pherin_get_num_devices(), 2);
    struct Device {
        const char* name;
        int inputs, outputs;
    };
    const Device devices[] = {{"null output", 0, 2}, {"null input", 2, 0}};
    for (int i = 0; i < 2; ++i) {
        char name[64] = {};
        ASSERT_EQ(pherin_get_device_name(i, name, sizeof name), 0);
        EXPECT_STREQ(name, devices[i].name);
        EXPECT_EQ(pherin_get_device_max_inputs(i), devices[i].inputs);
        EXPECT_EQ(pherin_get_device_max_outputs(i), devices[i].outputs);
    }
    char cut[5] = {};
    EXPECT_EQ(pherin_get_device_name(0, cut, sizeof cut), 0);
    EXPECT_STREQ(cut, "null");
    for (int bad : {2, -1, 1 << 30}) {
        char name[8] = {};
        EXPECT_EQ(pherin_get_device_name(bad, name, sizeof name), -1);
        EXPECT_EQ(pherin_get_device_max_inputs(bad), -1);
        EXPECT_EQ(pherin_set_input_device(bad), 0);
    }
    // A device without channels of that direction is not chosen.
    EXPECT_EQ(pherin_set_output_device(1), 0);
    EXPECT_EQ(AudioMgr.record().outputDevice, -1);
    EXPECT_EQ(pherin_set_output_device(0), 0);
    EXPECT_EQ(AudioMgr.record().outputDevice, 0);
    EXPECT_EQ(pherin_set_input_device(0), 0);
    EXPECT_EQ(AudioMgr.record().inputDevice, 0);
    EXPECT_EQ(pherin_set_input_device(1), 0);
    EXPECT_EQ(AudioMgr.record().inputDevice, 1);

    // Playback: the output, normalised to its peak, at the record's offsets.
    ASSERT_EQ(pherin_play(), 0) << ctx->errors().detail();
    ASSERT_TRUE(waitUntilIdle());
    auto r = lastRecord();
    const float peak = ctx->outputs().getMaxAbsSample();
    EXPECT_FLOAT_EQ(peak, 2 * 999 * 0.001f);
    EXPECT_EQ(at<std::uint32_t>(r, 0), 0u);
    EXPECT_EQ(at<std::int32_t>(r, 16), 1);
    EXPECT_EQ(at<std::int32_t>(r, 32), 0);
    EXPECT_EQ(at<std::uint32_t>(r, 48), 0u);
    EXPECT_EQ(at<std::uint32_t>(r, 64), 2u);
    EXPECT_EQ(at<double>(r, 80), 44100.0);
    EXPECT_EQ(at<float>(r, 96), 1.0f / peak);
    EXPECT_EQ(at<bool>(r, 112), false);
    EXPECT_EQ(at<std::uint32_t>(r, 128), 128u); // set by the real-time run tried above, and kept
    EXPECT_EQ(at<std::uint32_t>(r, 144), 1000u);
    EXPECT_EQ(at<void*>(r, 176), reinterpret_cast<void*>(&OutputManager::static_copy));
    EXPECT_EQ(at<void*>(r, 192), static_cast<void*>(ctx.get()));
    for (std::size_t off = 0; off < 208; off += 16) {
        const std::size_t used = off == 80 || off >= 160 ? 8 : off == 112 ? 1 : 4;
        for (std::size_t b = off + used; b < off + 16; ++b)
            EXPECT_EQ(r[b], 0) << "slot " << off << " byte " << b;
    }
    const std::vector<float> played = delivered();
    ASSERT_EQ(played.size(), 2000u);
    std::vector<float> computed(2000);
    ctx->outputs().copy(computed.data(), 2, 0, 1000);
    for (std::size_t i = 0; i < played.size(); ++i)
        ASSERT_FLOAT_EQ(played[i], computed[i] / peak) << i;

    // A silent output: refused while normalising, played at gain 1 otherwise.
    ContextPtr silent = contextWithOutput(1, 100, 0.0);
    EXPECT_EQ(pherin_play(), 0);
    EXPECT_EQ(silent->errors().getLastError(), -90);
    EXPECT_STREQ(silent->errors().detail(), "flat sound");
    AudioMgr.setAutoNormalise(false);
    EXPECT_EQ(pherin_play(), 0);
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(at<float>(lastRecord(), 96), 1.0f);
    EXPECT_EQ(delivered(), std::vector<float>(100, 0.0f));
    // A clear stops playback and turns normalisation back on.
    ASSERT_EQ(pherin_clear(silent.get()), 0);
    EXPECT_TRUE(AudioMgr.getAutoNormalise());
}

TEST(SoundOutput, RealTimeRuns)
{
    EnvVar path("PHERIN_PATH", std::string(STRELO_NULL_SOUND_DIR));
    DynamicLoadMgr.update();
    ContextPtr ctx = contextWithOutput(1, 0, 0.25);
    const unsigned long long before = ctx->synthesis().samplesComputed();

    // For a time: 0.3 s of stereo frames of the mono output, in blocks of 128.
    _Pherin_Arguments* args = pherin_alloc_arguments("d");
    args->data[0]._double = 0.3;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(pherin_run_real_time(args), 0) << ctx->errors().detail();
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    pherin_free_arguments(args);
    EXPECT_GE(took, 0.3);
    EXPECT_FALSE(AudioMgr.inRealTime());
    auto r = lastRecord();
    EXPECT_EQ(at<bool>(r, 112), true);
    EXPECT_EQ(at<std::uint32_t>(r, 128), 128u);
    EXPECT_EQ(at<float>(r, 96), 1.0f);
    EXPECT_EQ(at<void*>(r, 160), reinterpret_cast<void*>(&SynthesisManager::realTimeCallback));
    const std::vector<float> out = delivered();
    const std::size_t frames = out.size() / 2;
    EXPECT_EQ(frames % 128, 0u);
    EXPECT_GT(frames, 0.2 * 44100);
    EXPECT_LT(frames, 0.6 * 44100);
    EXPECT_EQ(ctx->synthesis().samplesComputed() - before, frames);
    // The ramp goes on from block to block, the same on both channels.
    for (std::size_t n = 0; n < frames; ++n) {
        ASSERT_FLOAT_EQ(out[2 * n], float(0.25 * double(n))) << n;
        ASSERT_EQ(out[2 * n], out[2 * n + 1]);
    }

    // Until stopped from another thread.
    int result = 1;
    std::thread runner([&] {
        setCurrentContext(ctx.get());
        result = pherin_run_real_time(nullptr);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_TRUE(AudioMgr.inRealTime());
    EXPECT_EQ(pherin_stop(), 0);
    runner.join();
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(waitUntilIdle());
    EXPECT_GT(delivered().size(), 2u * 128);

    // A duration that is not a number.
    _Pherin_Arguments* text = pherin_alloc_arguments("s");
    text->data[0]._string = const_cast<char*>("soon");
    EXPECT_EQ(pherin_run_real_time(text), -kErrInvalidArgumentType);
    EXPECT_STREQ(ctx->errors().detail(), "could not coerce to real");
    pherin_free_arguments(text);
}
