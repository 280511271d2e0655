// Input channels of a context: one current value per channel and an
// interleaved float buffer of frames read in turn, one frame per sample.
#pragma once

#include "pherin_export.h"
#include "core/CacheLine.h"
#include "core/Root.h"

#include <cstddef>
#include <vector>

namespace Pherin {

class Context;
class Controller;
class DoubleVector;

class PHERIN_API PHERIN_OWN_LINES InputManager {
public:
    static constexpr unsigned kMaxChannels = 1024;

    explicit InputManager(Context* ctx);
    InputManager(const InputManager& parent, Context* ctx);
    ~InputManager();
    InputManager& operator=(const InputManager&) = delete;

    // 0 or the negative error (79 above 1024 channels).
    int setNum(unsigned n);
    unsigned getNum() const;
    int open(unsigned long frames);
    void copy(float* const* channels, unsigned frames, unsigned n);
    void copy(const float* interleaved, unsigned stride, unsigned unused, unsigned frames);
    void read();
    void read(const Context* other);
    // Written only when it moved: a split context's groups read this line
    // every sample from their own threads.
    void reset()
    {
        if (readPos_ != 0) readPos_ = 0;
    }
    void close();

    double value(unsigned k) const;
    // Current value of channel k replaced or increased; ignored past the
    // channel count (defined with the C API, core/CApiContext.cpp).
    void setValue(unsigned k, double v);
    void addValue(unsigned k, double v);
    std::size_t capacityFrames() const { return capacity_; }

private:
    friend class SynthesisManager;
    Context* context_;
    DoubleVector* values_;
    std::size_t readPos_ = 0;
    std::size_t length_ = 0;   // floats in use: channels x frames
    std::size_t capacity_ = 0; // frames
    std::size_t size_ = 0;     // bytes
    float* buffer_ = nullptr;
};

class PHERIN_API PointInput : public Root {
public:
    PointInput(int channel, Controller* gain, Context* ctx = nullptr);
    ~PointInput() override;
    const char* getClassName() const override { return "PointInput"; }
    std::vector<Root*> getDependents(std::vector<Root*>& all) override;
    void tick();
    double getValue() const { return value_; }
    int getChannel() const { return channel_; }

private:
    int channel_;
    Controller* gain_;
    double value_ = 0.0;
};

} // namespace Pherin
