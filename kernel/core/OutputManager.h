// Output channels of a context. Every sample the point outputs add their
// contributions into the channel values, which the sample loop appends to an
// interleaved float ring buffer; callers copy frames out per channel or
// interleaved, optionally clipped. Access outputs without a mode selection
// are grouped per object: one selection-matrix product per object serves all
// its accesses.
#pragma once

#include "pherin_export.h"
#include "core/CacheLine.h"
#include "core/RunList.h"
#include "core/Root.h"

#include <cstddef>
#include <utility>
#include <vector>

namespace Pherin {

class Context;
class Controller;
class Object;
class ModalObject;
class Access;
class Vector;
class Matrix;
class FloatVector;
class PointOutput;
class GainUpdater;

struct ObjectOutput {
    int position = 0;
    Object* object = nullptr;
    Matrix* selection = nullptr; // one row per access output, one column per mode
    Vector* result = nullptr;    // one value per row
    ~ObjectOutput();
};

class PHERIN_API PHERIN_OWN_LINES OutputManager {
public:
    static constexpr unsigned kMaxChannels = 2048;

    explicit OutputManager(Context* ctx);
    OutputManager(const OutputManager& parent, Context* ctx); // sub-context copy
    ~OutputManager();
    OutputManager& operator=(const OutputManager&) = delete;

    int setNum(unsigned n);
    unsigned getNum() const;
    void registerPointOutput(PointOutput* p);
    int open(unsigned long frames);
    // Asks for the lines that the next `frames` frames will be written to
    // (and the write position's), for writing, all at once: a sub-context's
    // lines were read by the parent's merge, and each would otherwise come
    // back one at a time as the samples reach it.
    void claimBlock(unsigned long frames);

    template <class T> void tickT();
    void tick();
    void tick_float();
    // Appends the channel values of this sample to the buffer (wrapping).
    void append();

    // Planar copy-out of the written frames (clip level applied first).
    void copy(float* const* channels, unsigned frames, unsigned n);
    // Interleaved copy-out from a ring position; answers the frames copied.
    unsigned copy(float* out, unsigned stride, unsigned fromFrame, unsigned frames);
    static unsigned static_copy(void* context, float* out, unsigned stride, unsigned fromFrame, unsigned frames);

    unsigned getCurrentNumFrames() const;
    float getMaxAbsSample() const;
    int save(const char* path);
    void setClip(double level);
    double getClip() const { return hasClip_ ? clip_ : 0.0; }

    void reset() { writePos_ = 0; }
    // A buffer-mode block of silence: `frames` frames of zeros from the
    // start, as a block that computed nothing but zeros leaves them.
    void writeSilence(std::size_t frames);
    void close() {}
    void clear();
    void setVectorPrecision(int p);
    void merge(const std::vector<OutputManager*>& subs);
    // The same a sub-context at a time, for a caller that merges each group
    // as soon as it is done: mergeFirst with the first, mergeAdd with each
    // other in order, then mergeFinish with all of them; `from` is this
    // buffer's write position before the first. Sums the same samples in the
    // same order as merge.
    void mergeFirst(const OutputManager& first, std::size_t from);
    void mergeAdd(const OutputManager& sub, std::size_t from);
    void mergeFinish(const std::vector<OutputManager*>& subs);
    void intersect(const std::vector<Root*>& group);

    void activate(Object* o);
    void disactivate(Object* o);

    // Refreshes the gain matrix from the source gains.
    void updateGains();

    std::size_t getWritePosition() const { return writePos_; }
    std::size_t getCapacity() const { return capacity_; }
    // Frames of output room made when the channel count is set (for counts
    // up to kReservedChannels): the most a host block asks for.
    static constexpr std::size_t kReservedFrames = 8192;
    static constexpr unsigned kReservedChannels = 16;
    // Makes room for that many frames now (the new room written once, so
    // that a block writing it touches no fresh memory).
    void reserveFrames(std::size_t frames);
    const float* bufferData() const;
    std::size_t bufferFloats() const;
    Vector* channelValues() const { return channels_; }
    const std::vector<PointOutput*>& pointOutputs() const { return points_; }
    int getNumObjectOutputs() const { return int(objectOutputs_.size()) - 1; }
    const ObjectOutput* objectOutput(int pos) const { return objectOutputs_[std::size_t(pos)]; }
    int getNumActivePointOutputs() const { return pointLinks_.activeCount(); }
    Context* getContext() const { return context_; }

private:
    friend class PointOutput;
    struct SourceGain {
        int channel;
        int column;
        Controller* gain;
        Controller* normalization;
    };

    void releasePoint(PointOutput* p);

    Context* context_;
    Vector* channels_ = nullptr;
    std::size_t capacity_ = 0;
    FloatVector* buffer_ = nullptr;
    std::vector<PointOutput*> points_;
    RunList pointLinks_;
    std::vector<std::vector<std::pair<int, int>>> sources_;
    Matrix* gains_ = nullptr;
    std::vector<SourceGain> sourceGains_;
    GainUpdater* updater_ = nullptr;
    std::vector<ObjectOutput*> objectOutputs_;
    RunList objectLinks_;
    std::vector<int> objectIndexMap_;
    bool hasClip_ = false;
    float clip_ = 0.0f;
    // Written every sample: on a line of its own, apart from what the parent
    // of a split reads (where the buffer is) to merge.
    alignas(kCacheLine) std::size_t writePos_ = 0;
};

class PHERIN_API PointOutput : public Root {
public:
    PointOutput(Controller* source, Controller* gain, int channel, int component, Context* ctx = nullptr);
    PointOutput(Access* access, Controller* gain, int channel, const std::vector<int>& selection,
                Context* ctx = nullptr);
    PointOutput(ModalObject* object, Controller* gain, int channel, const std::vector<int>& selection,
                Context* ctx = nullptr);
    ~PointOutput() override;

    const char* getClassName() const override { return "PointOutput"; }
    std::vector<Root*> getDependents(std::vector<Root*>& all) override;

    double sourceValue();
    template <class T> void tickT(T* channelValues);

    int getChannel() const { return channel_; }
    int getPosition() const { return position_; }
    void setPosition(int p) { position_ = p; }
    Access* getAccess() const { return access_; }
    Controller* getGain() const { return gain_; }
    const std::vector<int>& getSelection() const { return selection_; }

private:
    void init(Context* ctx);
    int position_ = 0;
    Controller* source_ = nullptr;
    ModalObject* modal_ = nullptr;
    Access* access_ = nullptr;
    Controller* gain_ = nullptr;
    int channel_ = 0;
    std::vector<int> selection_;
    int component_ = 0;
};

} // namespace Pherin
