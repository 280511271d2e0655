/*
 * Feeds input samples into a context one frame at a time. A copy() call interleaves a block into
 * the float buffer, which open() grows when needed. Each read() then moves the frame at the read
 * position into the per-channel current values and steps on, starting over at the end of the
 * block. PointInput objects pick up one of those values in tick(), so a read has to come before
 * the ticks that should see it. The size of the values vector is the channel count and so the
 * frame width of the buffer.
 */
#include "core/InputManager.h"

#include "controllers/Controller.h"
#include "core/Context.h"
#include "core/Errors.h"
#include "core/PherinManager.h"
#include "objects/Vector.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace Pherin {

InputManager::InputManager(Context* ctx) : context_(ctx), values_(new DoubleVector(1u)) {}

// Takes over the parent's channel count and current values only; the buffer starts out null and
// the read position at 0.
InputManager::InputManager(const InputManager& parent, Context* ctx)
    : context_(ctx), values_(new DoubleVector(*parent.values_))
{
}

InputManager::~InputManager()
{
    delete values_;
    std::free(buffer_);
}

unsigned InputManager::getNum() const { return values_->size(); }

int InputManager::setNum(unsigned n)
{
    if (n > kMaxChannels) return context_->errors().error(79, "expected a number between 0 and 1024");
    values_->resize(n, false);
    // length_ counts floats, so the capacity in frames is derived again for the new width: 256
    // floats make 64 frames at 4 channels.
    capacity_ = n ? length_ / n : 0;
    return 0;
}

int InputManager::open(unsigned long frames)
{
    const unsigned ch = getNum();
    if (ch == 0) return 0;
    const std::size_t readFrames = readPos_ / ch;
    if (capacity_ >= frames + readFrames) return 0;
    // The request is added to the old capacity: 64 frames held and 128 wanted give 192, or 384
    // floats at 2 channels.
    const std::size_t cap = capacity_ + frames;
    auto* fresh = static_cast<float*>(std::realloc(buffer_, cap * ch * sizeof(float)));
    // A failed realloc leaves the old block valid, so buffer_ is replaced only after this check.
    if (!fresh) return context_->errors().error(-1, "Could not allocate for session\n");
    std::memset(fresh + capacity_ * ch, 0, (cap - capacity_) * ch * sizeof(float));
    buffer_ = fresh;
    capacity_ = cap;
    size_ = cap * ch * sizeof(float);
    return 0;
}

void InputManager::copy(float* const* channels, unsigned frames, unsigned n)
{
    const unsigned ch = getNum();
    if (open(frames) != 0 || !buffer_) return;
    const unsigned used = std::min(ch, n);
    for (unsigned i = 0; i < frames; ++i) {
        float* frame = buffer_ + std::size_t(i) * ch;
        for (unsigned j = 0; j < ch; ++j) frame[j] = (j < used && channels && channels[j]) ? channels[j][i] : 0.0f;
    }
    length_ = std::size_t(frames) * ch;
}

void InputManager::copy(const float* interleaved, unsigned stride, unsigned, unsigned frames)
{
    const unsigned ch = getNum();
    if (open(frames) != 0 || !buffer_) return;
    // stride is both the step between source frames and the channels each one holds: with stride 2
    // and 3 channels here, the third gets 0.
    const unsigned used = std::min(ch, stride);
    for (unsigned i = 0; i < frames; ++i) {
        float* frame = buffer_ + std::size_t(i) * ch;
        for (unsigned j = 0; j < ch; ++j)
            frame[j] = (j < used && interleaved) ? interleaved[std::size_t(i) * stride + j] : 0.0f;
    }
    length_ = std::size_t(frames) * ch;
}

void InputManager::read()
{
    if (!buffer_ || length_ == 0) return;
    const unsigned ch = getNum();
    // With 2 channels and 8 floats the position runs 0, 2, 4, 6; the next call finds 8 and
    // restarts at 0.
    if (readPos_ >= length_) readPos_ = 0;
    for (unsigned j = 0; j < ch; ++j) values_->set(int(j), buffer_[readPos_ + j]);
    readPos_ += ch;
}

// Walks the other context's buffer with this object's own read position, so the source does not
// advance. The step is the source's channel count, since that is the frame width there.
void InputManager::read(const Context* other)
{
    const InputManager& src = const_cast<Context*>(other)->inputs();
    if (!src.buffer_ || src.length_ == 0) return;
    const unsigned ch = std::min(getNum(), src.getNum());
    const unsigned stride = src.getNum();
    if (readPos_ >= src.length_) readPos_ = 0;
    for (unsigned j = 0; j < ch; ++j) values_->set(int(j), src.buffer_[readPos_ + j]);
    readPos_ += stride;
}

void InputManager::close()
{
    std::free(buffer_);
    buffer_ = nullptr;
    capacity_ = 0;
    length_ = 0;
    size_ = 0;
    readPos_ = 0;
}

double InputManager::value(unsigned k) const { return k < values_->size() ? values_->element(int(k)) : 0.0; }

// ------------------------------------------------------------------ PointInput

PointInput::PointInput(int channel, Controller* gain, Context* ctx)
    : Root(ctx ? ctx : CurrentContext), channel_(channel < 0 ? 0 : channel), gain_(gain)
{
    if (!context_) return; // no context: an inert input
    InputManager& in = context_->inputs();
    if (unsigned(channel_) >= in.getNum()) in.setNum(unsigned(channel_) + 1);
    context_->registry().pointInputs().push_back(this);
}

PointInput::~PointInput()
{
    if (!context_) return;
    auto& list = context_->registry().pointInputs();
    // The registry holds a bare pointer to this object, so the entry must go before the object
    // does.
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

std::vector<Root*> PointInput::getDependents(std::vector<Root*>& all)
{
    std::vector<Root*> result = Root::getDependents(all);
    if (gain_) {
        std::vector<Root*> sub = gain_->getDependents(all);
        result.insert(result.end(), sub.begin(), sub.end());
    }
    return result;
}

void PointInput::tick()
{
    if (!context_) return;
    value_ = context_->inputs().value(unsigned(channel_));
    if (gain_) value_ *= gain_->component(0);
}

} // namespace Pherin
