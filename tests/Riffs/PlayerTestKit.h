#pragma once
// A player with three riffs over the stub kit, and a message thread of its own.
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "RiffTestKit.h"
#include "Riffs/RiffPlayer.h"

namespace OMVELA::test {

struct PlayerRig {
    static constexpr int kRiffs = 3;

    // Riff r plays note 60 + 2r for four beats on a trumpet track, and,
    // with `engineSlot`, keeps a saxophone in slot 1 (its kit sets the engine up).
    PlayerRig(float rate, KitEngine& engine, bool engineSlot = false)
    {
        (void)models;
        player.setListener(&listener);
        player.setSampleRate(rate);
        player.setBlockSize(64);
        for (int r = 0; r < kRiffs; ++r) {
            riffs[r] = makeRiff(engine, &listener, &lock, rate);
            riffs[r]->setTrackInstrumentType(0, 0);
            if (engineSlot)
                riffs[r]->setTrackInstrumentType(1, 1);
            riffs[r]->track(0).sequence().setNotes({{60 + 2 * r, 100, 0.0f, 4.0f}});
            riffs[r]->setLoopLength(4.0f);
        }
        player.setLoop(true);
        player.prepareEffects();
    }
    ~PlayerRig()
    {
        stopMessageThread();
        player.release();
        player.service();
    }

    // One block; true when it carried sound.
    bool block(float hostTempo = 120.0f)
    {
        player.renderBlock(out, 64, 0.0, hostTempo, 64);
        float peak = 0.0f;
        for (int i = 0; i < 64; ++i)
            peak = std::max(peak, std::fabs(left[i]) + std::fabs(right[i]));
        return peak > 1e-6f;
    }

    // Runs service() every `periodUs` on a thread of its own until stopped.
    void startMessageThread(int periodUs = 1000)
    {
        running = true;
        messageThread = std::thread([this, periodUs] {
            while (running.load()) {
                player.service();
                std::this_thread::sleep_for(std::chrono::microseconds(periodUs));
            }
        });
    }
    void stopMessageThread()
    {
        running = false;
        if (messageThread.joinable())
            messageThread.join();
    }

    StubModels models;
    std::mutex lock;
    RiffListener listener;
    std::unique_ptr<Riff> riffs[kRiffs]; // outlive the player, which lends them sections
    RiffPlayer player;
    float left[64] = {}, right[64] = {};
    float* out[2] = {left, right};
    std::atomic<bool> running{false};
    std::thread messageThread;
};

} // namespace OMVELA::test
