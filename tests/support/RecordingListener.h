#pragma once
// A GUI listener that records what the sound side reports: every parameter
// change in order, and how often the sound changed or the state was reloaded.

#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "Sound/GuiListener.h"

namespace OMVELA::test {

class RecordingListener : public GuiListener {
public:
    std::vector<std::pair<int, float>> changes;
    int sounds = 0;
    int reloads = 0;
    bool breath = false; // answer to usesBreathController

    void playPositionChanged(double) override {}
    void soundChanged() override { ++sounds; }
    void updateKeyboardRange() override {}
    void stateReloaded() override { ++reloads; }
    void presetListChanged() override {}
    void setParameter(std::int32_t, float) override {}
    bool usesBreathController() override { return breath; }
    void parameterChanged(std::int32_t id, float value) override { changes.emplace_back(id, value); }

    // How many changes of id were reported.
    int count(int id) const
    {
        int n = 0;
        for (const auto& c : changes)
            n += c.first == id ? 1 : 0;
        return n;
    }
    // Last value reported for id; NAN when none.
    float last(int id) const
    {
        for (auto it = changes.rbegin(); it != changes.rend(); ++it)
            if (it->first == id)
                return it->second;
        return NAN;
    }
    bool has(int id) const { return count(id) > 0; }
    // The ids reported, in order.
    std::vector<int> ids() const
    {
        std::vector<int> out;
        for (const auto& c : changes)
            out.push_back(c.first);
        return out;
    }
};

} // namespace OMVELA::test
