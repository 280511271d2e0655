#pragma once
// Records the engine messages a saxophone voice sends, in order, in place of
// the engine's message call: context, controller name and values. Optional
// probe: whether a given mutex was held at the moment of sending.

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Sound/SoundBoxes/Instruments/ZaviVuzClass.h"

namespace OMVELA::test {

struct EngineMessage {
    Pherin::Context* context = nullptr;
    std::string name;
    std::vector<double> values;
    bool lockHeld = false;
};

class EngineMessageRecorder {
public:
    std::vector<EngineMessage> messages;
    std::mutex* lock = nullptr; // probed at each message when set

    EngineMessageSink sink() { return {&EngineMessageRecorder::record, this}; }
    void clear() { messages.clear(); }

    // The messages to names starting with `base` + "_t", in order.
    std::vector<EngineMessage> to(const std::string& base) const
    {
        std::vector<EngineMessage> out;
        for (const auto& m : messages)
            if (m.name.rfind(base + "_t", 0) == 0)
                out.push_back(m);
        return out;
    }
    // Last values sent to each name from message `from` on.
    std::map<std::string, std::vector<double>> lastValues(std::size_t from = 0) const
    {
        std::map<std::string, std::vector<double>> out;
        for (std::size_t i = from; i < messages.size(); ++i)
            out[messages[i].name] = messages[i].values;
        return out;
    }

private:
    static int record(void* user, Pherin::Context* context, const char* name, int count, const double* values)
    {
        auto* self = static_cast<EngineMessageRecorder*>(user);
        EngineMessage m;
        m.context = context;
        m.name = name;
        m.values.assign(values, values + count);
        if (self->lock != nullptr) {
            m.lockHeld = !self->lock->try_lock();
            if (!m.lockHeld)
                self->lock->unlock();
        }
        self->messages.push_back(std::move(m));
        return 0;
    }
};

} // namespace OMVELA::test
