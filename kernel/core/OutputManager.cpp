/*
 * Mixes the sounding sources of a context into one value per channel for each sample and keeps the
 * results as interleaved float frames. A registered point output goes one of two ways: plain
 * accesses are gathered per object and mixed through a gain matrix, and the others add their own
 * value in a walk over active links. The channel values must be computed by tick() or tick_float()
 * before append() writes them as a frame, and open() or reserveFrames() must have made room by
 * then. The copy functions, save() and merge() then work on the frames up to writePos_. In a
 * context with a parent, point outputs are shared by reference count and handed back when this
 * manager lets go of them.
 */
#include "core/OutputManager.h"

#include "connections/Access.h"
#include "controllers/Controller.h"
#include "core/Context.h"
#include "core/Errors.h"
#include "core/MessageManager.h"
#include "core/PherinManager.h"
#include "objects/Matrix.h"
#include "objects/Object.h"
#include "objects/Vector.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace Pherin {

// Refreshes the output gain matrix whenever one of the source gains changes;
// frozen (costs nothing) the rest of the time.
class GainUpdater : public Controller {
public:
    GainUpdater(Context* ctx, OutputManager* out) : Controller(ctx, 1), out_(out) {}
    const char* getClassName() const override { return "ActionController"; }
    int samplesToNextBreak() const override { return -1; }
    void tick() override
    {
        // The flag is cleared before the recompute, and a tick without a pending change skips it.
        // Either way the controller freezes again.
        if (needsUpdate_) {
            needsUpdate_ = false;
            out_->updateGains();
        }
        freeze();
    }
    // Ignores the flag, so that registerPointOutput() has valid gains for a new source at once
    // instead of after the next tick.
    void immediateUpdate() override { out_->updateGains(); }

private:
    OutputManager* out_;
};

// Owns the selection matrix and the result vector; the object is only referred to and stays alive.
ObjectOutput::~ObjectOutput()
{
    delete selection;
    delete result;
}

OutputManager::OutputManager(Context* ctx) : context_(ctx)
{
    channels_ = context_->newVector(0u);
    gains_ = context_->newMatrix();
    buffer_ = new FloatVector();
    // Entry 0 of each list is a dummy, because position 0 in objectIndexMap_ means "no output for
    // this object". That is why the loops over these lists start at 1.
    points_.push_back(nullptr);
    objectOutputs_.push_back(nullptr);
    objectIndexMap_.push_back(0);
}

// Takes over the parent's channel count and its list of points, but no object outputs, sources or
// gains. Each link is appended inactive, so the copy sounds nothing until intersect() registers
// the points of its group anew.
OutputManager::OutputManager(const OutputManager& parent, Context* ctx) : OutputManager(ctx)
{
    channels_->resize(parent.getNum(), false);
    gains_->resize(parent.getNum(), 0, false);
    sources_.resize(parent.getNum());
    // The copy lists the parent's point outputs, each holding one reference.
    for (std::size_t i = 1; i < parent.points_.size(); ++i) {
        PointOutput* p = parent.points_[i];
        if (!p) continue;
        p->retain();
        points_.push_back(p);
        // One link per entry of points_, in the same order: tickT() uses the link's number
        // directly as an index into points_.
        pointLinks_.appendInactive();
    }
}

// Drops this manager's reference. A point counted 2 (parent and sub-context) falls to 1 and moves
// back to the parent; one that falls to 0 is deleted, so the pointer must not be used afterwards
// unless another holder is known.
void OutputManager::releasePoint(PointOutput* p)
{
    if (!p) return;
    if (p->release() <= 0) {
        delete p;
        return;
    }
    // Still listed by the parent: it goes back there before this context does.
    Context* parent = context_->getParent();
    if (parent && p->getContext() == context_) p->moveToContext(parent);
}

OutputManager::~OutputManager()
{
    for (std::size_t i = 1; i < points_.size(); ++i) releasePoint(points_[i]);
    for (std::size_t i = 1; i < objectOutputs_.size(); ++i) delete objectOutputs_[i];
    delete channels_;
    delete gains_;
    delete buffer_;
}

unsigned OutputManager::getNum() const { return channels_->size(); }

int OutputManager::setNum(unsigned n)
{
    // Refused before anything changes, so the old channel count stays in force.
    if (n > kMaxChannels) return context_->errors().error(79, "expected a number between 0 and 2048");
    if (writePos_ > 0) context_->errors().error(27);
    channels_->resize(n, false);
    gains_->resize(n, gains_->getColumns(), true);
    sources_.resize(n);
    // The buffer is sized in floats and capacity_ in frames, so a new channel count changes the
    // capacity of the same buffer: 1024 floats hold 512 frames of 2 channels but 256 frames of 4.
    if (n > 0) capacity_ = buffer_->size() / n;
    // Room for the longest block a host asks for, made now: a block never
    // allocates (nor touches fresh memory) for its output.
    if (n > 0 && n <= kReservedChannels) reserveFrames(kReservedFrames);
    return 0;
}

// Replaces the buffer's contents by a block of zeros and sets writePos_ behind it, as if the
// frames had been computed, so that merge() and copy() can treat it like any other block. With no
// channels, or when open() fails, nothing counts as written.
void OutputManager::writeSilence(std::size_t frames)
{
    writePos_ = 0;
    const unsigned ch = getNum();
    if (ch == 0 || open((unsigned long)frames) != 0) return;
    float* data = buffer_->begin();
    const std::size_t n = std::min(frames * ch, std::size_t(buffer_->size()));
    for (std::size_t i = 0; i < n; ++i) data[i] = 0.0f;
    writePos_ = n;
}

// Only ever grows the buffer. The new part is written with zeros here, which also touches its
// memory before the first block needs it.
void OutputManager::reserveFrames(std::size_t frames)
{
    const unsigned ch = getNum();
    if (ch == 0 || capacity_ >= frames) return;
    const std::size_t had = buffer_->size();
    buffer_->resize(unsigned(frames * ch), true);
    if (!buffer_->getData()) return;
    float* data = buffer_->begin();
    for (std::size_t i = had; i < buffer_->size(); ++i) data[i] = 0.0f;
    capacity_ = frames;
}

// Makes room for this many frames behind those already written. With capacity 512 and 512 frames
// written, a request for 64 raises the capacity to 576; with nothing written, the same request
// changes nothing.
int OutputManager::open(unsigned long frames)
{
    const unsigned ch = getNum();
    if (ch == 0) return 0;
    const std::size_t written = writePos_ / ch;
    if (capacity_ >= frames + written) return 0;
    capacity_ += frames;
    buffer_->resize(unsigned(capacity_ * ch), true);
    if (!buffer_->getData()) return context_->errors().error(-1, "Could not allocate for session\n");
    return 0;
}

namespace {

// Asks the processor to fetch the cache line ready for writing. It is only a hint: it changes no
// data.
inline void prefetchForWrite(const void* p)
{
#if defined(__x86_64__) || defined(__i386__)
    asm volatile("prefetchw %0" ::"m"(*static_cast<const char*>(p)));
#else
    __builtin_prefetch(p, 1);
#endif
}

} // namespace

// Fetches ahead the lines that the next frames will be written to, one prefetch per cache line,
// starting at writePos_. The end is clamped to the buffer, so a request longer than the room left
// does not run past it.
void OutputManager::claimBlock(unsigned long frames)
{
    prefetchForWrite(&writePos_);
    const float* b = buffer_->begin();
    const std::size_t end = std::min<std::size_t>(writePos_ + std::size_t(frames) * getNum(), buffer_->size());
    for (std::size_t i = writePos_; i < end; i += kCacheLine / sizeof(float)) prefetchForWrite(b + i);
}

const float* OutputManager::bufferData() const { return static_cast<const float*>(buffer_->getData()); }
std::size_t OutputManager::bufferFloats() const { return buffer_->size(); }

void OutputManager::registerPointOutput(PointOutput* p)
{
    // A point that comes from another context moves into this one. In a sub-context it also gains
    // a reference, which releasePoint() drops later; the parent keeps its own.
    if (p->getContext() != context_) {
        p->moveToContext(context_);
        if (context_->getParent()) p->retain();
    }
    // Grows the channel count to fit: a point on channel 5 needs at least 6 channels.
    // PointOutput::tickT() relies on this, as it writes to its channel without a check.
    if (unsigned(p->getChannel()) >= getNum()) setNum(unsigned(p->getChannel()) + 1);
    p->setPosition(int(points_.size()));
    points_.push_back(p);
    // Points driven by a controller or a modal object, and those with a mode selection, compute
    // their own value each tick. The rest get an inactive link, since they are mixed through the
    // matrix below and would otherwise sound twice.
    Access* a = p->getAccess();
    if (!a || !p->getSelection().empty()) {
        pointLinks_.appendActive();
        return;
    }
    pointLinks_.appendInactive();

    Object* o = a->getObject();
    const unsigned idx = o->getIndex();
    if (objectIndexMap_.size() <= idx) objectIndexMap_.resize(idx + 1, 0);
    int pos = objectIndexMap_[idx];
    // The first point on an object creates its ObjectOutput; later ones share it. The object's
    // link is appended together with the entry, so link numbers and list positions agree.
    if (pos == 0) {
        auto* oo = new ObjectOutput;
        oo->position = int(objectOutputs_.size());
        oo->object = o;
        oo->selection = context_->newMatrix(0, o->getNumModes());
        oo->result = context_->newVector(0u);
        objectOutputs_.push_back(oo);
        if (o->isFrozen()) objectLinks_.appendInactive();
        else objectLinks_.appendActive();
        objectIndexMap_[idx] = pos = oo->position;
    }
    ObjectOutput* oo = objectOutputs_[std::size_t(pos)];
    // Each point adds a row of mode weights. Two points on an object with 3 modes give a 2x3
    // selection, and one product with the object's speeds then yields both point values.
    const unsigned row = oo->selection->getRows();
    const Vector* weights = a->getLocationController() ? a->getLocationController()->getValue() : nullptr;
    const unsigned modes = std::max(oo->selection->getColumns(), weights ? weights->size() : 0u);
    oo->selection->resize(row + 1, modes, true);
    if (weights)
        for (unsigned j = 0; j < weights->size(); ++j) oo->selection->set(row, j, weights->element(int(j)));
    oo->result->resize(row + 1, true);

    if (!updater_) {
        updater_ = new GainUpdater(context_, this);
        context_->registry().registerController(updater_, nullptr, false);
    }
    const int ch = p->getChannel();
    // The k-th source of a channel has its gain in row ch, column k of the gain matrix, so the
    // matrix is as wide as the channel with the most sources. With 2 sources on channel 0 and 1 on
    // channel 1 it is 2x2, and tickT() never reads the spare cell.
    sources_[std::size_t(ch)].emplace_back(pos, int(row));
    const unsigned column = unsigned(sources_[std::size_t(ch)].size() - 1);
    gains_->resize(getNum(), std::max(gains_->getColumns(), column + 1), true);
    sourceGains_.push_back({ch, int(column), p->getGain(), o->getNormalizationController()});
    // As sub-controllers of the updater, the gain and the normalization bring about a recompute of
    // the matrix when they change.
    if (p->getGain()) updater_->addSubController(p->getGain());
    if (o->getNormalizationController()) updater_->addSubController(o->getNormalizationController());
    updater_->immediateUpdate();
}

// Folds both factors into one cell: a gain of 0.5 and a normalization of 4 store 2. A missing
// controller counts as 1.
void OutputManager::updateGains()
{
    for (const SourceGain& s : sourceGains_) {
        double g = s.gain ? s.gain->component(0) : 1.0;
        if (s.normalization) g *= s.normalization->component(0);
        gains_->set(unsigned(s.channel), unsigned(s.column), g);
    }
}

template <class T> void OutputManager::tickT()
{
    using VecT = std::conditional_t<std::is_same_v<T, double>, DoubleVector, FloatVector>;
    using MatT = std::conditional_t<std::is_same_v<T, double>, DoubleMatrix, FloatMatrix>;
    // The casts are unchecked: T must match the precision channels_ and gains_ were made with, so
    // the caller has to choose between tick() and tick_float() accordingly.
    auto* values = static_cast<VecT*>(channels_);
    T* v = values->begin();
    const unsigned n = values->size();
    for (unsigned i = 0; i < n; ++i) v[i] = T(0);
    if (objectOutputs_.size() > 1) {
        // Only objects with an active link are multiplied out. The result of any other object
        // stays as it last was, and the sum below still reads it.
        objectLinks_.walk([&](std::size_t q) {
            ObjectOutput* oo = objectOutputs_[q];
            Vector* speed = oo->object->getSpeed();
            if (speed) oo->result->copyFromProduct(oo->selection, speed);
        });
        const auto* g = static_cast<const MatT*>(gains_);
        for (unsigned c = 0; c < n; ++c) {
            const auto& src = sources_[c];
            if (src.empty()) continue;
            const T* grow = g->row(c);
            T s = 0;
            for (std::size_t k = 0; k < src.size(); ++k) {
                const T* r = static_cast<const T*>(objectOutputs_[std::size_t(src[k].first)]->result->getData());
                s += grow[k] * r[src[k].second];
            }
            v[c] += s;
        }
    }
    // Runs after the channels were zeroed, since each point adds to its channel instead of setting
    // it.
    pointLinks_.walk([&](std::size_t q) { points_[q]->tickT<T>(v); });
}

void OutputManager::tick() { tickT<double>(); }
void OutputManager::tick_float() { tickT<float>(); }

// Adds the current channel values as one frame. When no whole frame fits any more, writing starts
// again at 0: with 8 floats and 2 channels, the fifth frame overwrites the first.
void OutputManager::append()
{
    const unsigned n = getNum();
    if (n == 0 || buffer_->size() == 0) return;
    if (writePos_ + n > buffer_->size()) writePos_ = 0;
    float* out = buffer_->begin() + writePos_;
    if (channels_->precision() == Vector::DoublePrecision) {
        const double* v = static_cast<const double*>(channels_->getData());
        for (unsigned i = 0; i < n; ++i) out[i] = float(v[i]);
    } else {
        std::memcpy(out, channels_->getData(), n * sizeof(float));
    }
    writePos_ += n;
}

// Spreads the interleaved frames over separate channel arrays. Frames beyond those written and
// channels beyond those that exist are filled with 0; a null channel pointer is skipped.
void OutputManager::copy(float* const* channels, unsigned frames, unsigned n)
{
    const unsigned ch = getNum();
    float* buf = buffer_->begin();
    const std::size_t written = ch ? writePos_ / ch : 0;
    // Clipping puts every sample inside [-clip, clip]; one that is not a
    // number (a model driven beyond what it can compute) is copied out as 0.
    if (hasClip_)
        for (std::size_t i = 0; i < writePos_; ++i)
            buf[i] = std::isnan(buf[i]) ? 0.0f : std::min(std::max(buf[i], -clip_), clip_);
    const unsigned used = std::min(ch, n);
    for (unsigned i = 0; i < frames; ++i) {
        for (unsigned j = 0; j < n; ++j) {
            if (!channels || !channels[j]) continue;
            channels[j][i] = (j < used && i < written) ? buf[std::size_t(i) * ch + j] : 0.0f;
        }
    }
}

unsigned OutputManager::copy(float* out, unsigned stride, unsigned fromFrame, unsigned frames)
{
    const unsigned ch = getNum();
    if (!out || stride == 0) return 0;
    const std::size_t written = ch ? writePos_ / ch : 0;
    const std::size_t cap = capacity_;
    const float* buf = buffer_->begin();
    std::size_t start = fromFrame;
    // A position past both the written frames and the capacity wraps round. With capacity 100 and
    // 40 frames written, frame 130 becomes 30 and leaves 10 frames to copy, while frame 60 is read
    // from the older part of the ring, with 40 available.
    if (cap > 0 && start >= written && start >= cap) start %= cap;
    std::size_t avail = 0;
    if (start < written) avail = written - start;
    else if (cap > 0 && start < cap) avail = cap - start; // ring part beyond the written frames
    const unsigned count = unsigned(std::min<std::size_t>(frames, avail));
    // Needed only for the general layout, where target channels beyond the existing ones are not
    // written below. The other two layouts fill every sample of the frames they copy.
    if (stride != ch && !(ch == 1 && stride == 2))
        std::memset(out, 0, std::size_t(frames) * stride * sizeof(float));
    if (count > 0) {
        if (stride == ch) {
            std::memcpy(out, buf + start * ch, std::size_t(count) * ch * sizeof(float));
        } else if (ch == 1 && stride == 2) {
            // A mono output goes to both sides of a stereo target.
            for (unsigned i = 0; i < count; ++i) out[2 * i] = out[2 * i + 1] = buf[start + i];
        } else {
            const unsigned used = std::min(ch, stride);
            for (unsigned i = 0; i < count; ++i)
                for (unsigned j = 0; j < used; ++j) out[std::size_t(i) * stride + j] = buf[(start + i) * ch + j];
        }
    }
    // Silence for the frames that were not available, so the caller's block is always filled; the
    // return value tells how many frames are real.
    for (std::size_t i = std::size_t(count) * stride; i < std::size_t(frames) * stride; ++i) out[i] = 0.0f;
    return count;
}

unsigned OutputManager::static_copy(void* context, float* out, unsigned stride, unsigned fromFrame, unsigned frames)
{
    if (!context) return 0;
    return static_cast<Context*>(context)->outputs().copy(out, stride, fromFrame, frames);
}

unsigned OutputManager::getCurrentNumFrames() const
{
    const unsigned ch = getNum();
    return ch ? unsigned(writePos_ / ch) : 0;
}

// Peak of the written samples, 0 when there are none. A NaN sample does not count, as the
// comparison with it fails.
float OutputManager::getMaxAbsSample() const
{
    float m = 0.0f;
    const float* b = buffer_->begin();
    for (std::size_t i = 0; i < writePos_; ++i) m = std::max(m, std::fabs(b[i]));
    return m;
}

// Writes the samples as raw interleaved floats with no header, so a reader must know the channel
// count and sample rate from elsewhere.
int OutputManager::save(const char* path)
{
    if (!path || !*path) return context_->errors().error(40, "filename is incorrect [%s]", path ? path : "");
    std::FILE* f = std::fopen(path, "wb");
    if (!f) {
        // Kept at once, because the error report that follows may make calls that overwrite errno.
        const int e = errno;
        context_->errors().error(40, "file is %s", path);
        context_->messages().print(16, "fopen: %s\n", std::strerror(e));
        return -40;
    }
    const std::size_t n = std::fwrite(buffer_->begin(), sizeof(float), writePos_, f);
    std::fclose(f);
    return n == writePos_ ? 0 : context_->errors().error(66);
}

void OutputManager::setClip(double level)
{
    hasClip_ = true;
    clip_ = float(level);
}

void OutputManager::clear()
{
    // Without a parent, this is the context the points belong to in the end. Those that had moved
    // to a sub-context are brought back before their references are dropped.
    if (!context_->getParent())
        for (std::size_t i = 1; i < points_.size(); ++i)
            if (points_[i]) points_[i]->moveToContext(context_);
    for (std::size_t i = 1; i < points_.size(); ++i) releasePoint(points_[i]);
    points_.assign(1, nullptr);
    pointLinks_.reset();
    updater_ = nullptr; // a controller of the registry; deleted with the others
    sources_.clear();
    sourceGains_.clear();
    for (std::size_t i = 1; i < objectOutputs_.size(); ++i) delete objectOutputs_[i];
    objectOutputs_.assign(1, nullptr);
    objectLinks_.reset();
    objectIndexMap_.assign(1, 0);
    // The channel count falls to 0, but the sample buffer, its capacity and the write position are
    // left alone. intersect() therefore reads the count first and sets it again afterwards.
    channels_->resize(0, false);
    gains_->resize(0, 0, false);
}

// The argument is not used: the precision is that of the vectors and matrices the context now
// makes. The new channel vector is empty, so the channel count has to be set again.
void OutputManager::setVectorPrecision(int)
{
    delete channels_;
    delete gains_;
    channels_ = context_->newVector(0u);
    gains_ = context_->newMatrix();
    sources_.clear();
}

// Takes the object back into the per-tick products. Position 0 or an index beyond the map means no
// plain access listens to this object, and nothing happens.
void OutputManager::activate(Object* o)
{
    const unsigned idx = o->getIndex();
    if (idx < objectIndexMap_.size() && objectIndexMap_[idx] > 0) objectLinks_.activate(objectIndexMap_[idx]);
}

void OutputManager::disactivate(Object* o)
{
    const unsigned idx = o->getIndex();
    if (idx < objectIndexMap_.size() && objectIndexMap_[idx] > 0) objectLinks_.deactivate(objectIndexMap_[idx]);
}

// Sums the sub-contexts' blocks sample by sample, so all of them need the same channel count. If
// two groups wrote 0.2 and 0.3 at the same index, the result is 0.5. The start is taken once,
// before mergeFinish() moves writePos_.
void OutputManager::merge(const std::vector<OutputManager*>& subs)
{
    if (subs.empty()) return;
    // Growing the buffer to the largest size first and then as each
    // sub-context comes leave the same samples: a grown part starts at 0.
    const std::size_t from = writePos_;
    mergeFirst(*subs[0], from);
    for (std::size_t k = 1; k < subs.size(); ++k) mergeAdd(*subs[k], from);
    mergeFinish(subs);
}

// Overwrites instead of adding, which removes what an earlier round left in the buffer. It must
// therefore run before any mergeAdd() of the same round, with the same start.
void OutputManager::mergeFirst(const OutputManager& first, std::size_t from)
{
    if (buffer_->size() < first.buffer_->size()) buffer_->resize(first.buffer_->size(), true);
    float* dst = buffer_->begin();
    const float* f = first.buffer_->begin();
    for (std::size_t i = from; i < first.writePos_; ++i) dst[i] = f[i];
}

void OutputManager::mergeAdd(const OutputManager& sub, std::size_t from)
{
    const std::size_t n = sub.buffer_->size();
    if (buffer_->size() < n) buffer_->resize(unsigned(n), true);
    // Only what the group wrote in this round: after a long block the
    // buffer holds more frames than a short one writes.
    float* dst = buffer_->begin();
    const float* s = sub.buffer_->begin();
    const std::size_t end = std::min(n, sub.writePos_);
    for (std::size_t i = from; i < end; ++i) dst[i] += s[i];
}

// Comes last, as it moves writePos_, the start of the round. The furthest position and the largest
// capacity among the sub-contexts become those of the merged output.
void OutputManager::mergeFinish(const std::vector<OutputManager*>& subs)
{
    std::size_t maxWrite = 0, maxCap = 0;
    for (const OutputManager* s : subs) {
        maxWrite = std::max(maxWrite, s->writePos_);
        maxCap = std::max(maxCap, s->capacity_);
    }
    capacity_ = maxCap;
    writePos_ = maxWrite;
}

// Keeps only the points that belong to the group and rebuilds the object outputs, sources and
// gains from them. The list is copied first because clear() empties it; the pointers stay usable
// since the parent still holds a reference to each point.
void OutputManager::intersect(const std::vector<Root*>& group)
{
    const unsigned ch = getNum();
    std::vector<PointOutput*> copied(points_.begin() + 1, points_.end());
    clear();
    // All channels are kept, even those this group never writes, so that its frames line up with
    // the other groups' in merge().
    setNum(ch);
    for (PointOutput* p : copied) {
        if (!p) continue;
        if (std::find(group.begin(), group.end(), static_cast<Root*>(p)) != group.end()) registerPointOutput(p);
    }
}

// ------------------------------------------------------------------ PointOutput

PointOutput::PointOutput(Controller* source, Controller* gain, int channel, int component, Context* ctx)
    : Root(ctx ? ctx : CurrentContext), source_(source), gain_(gain), channel_(std::max(0, channel)),
      component_(component)
{
    init(ctx);
}

PointOutput::PointOutput(Access* access, Controller* gain, int channel, const std::vector<int>& selection,
                         Context* ctx)
    : Root(ctx ? ctx : CurrentContext), access_(access), gain_(gain), channel_(std::max(0, channel)),
      selection_(selection)
{
    init(ctx);
}

PointOutput::PointOutput(ModalObject* object, Controller* gain, int channel, const std::vector<int>& selection,
                         Context* ctx)
    : Root(ctx ? ctx : CurrentContext), modal_(object), gain_(gain), channel_(std::max(0, channel)),
      selection_(selection)
{
    init(ctx);
}

void PointOutput::init(Context*)
{
    if (!context_) return; // no context: an inert output that nothing lists
    // tickT() reads the gain without a null test, so an output made without one gets a constant
    // gain of 1. This has to happen before registration, which passes the gain on to the updater.
    if (!gain_) {
        gain_ = new Controller(context_, 1);
        gain_->getValue()->set(0, 1.0);
        context_->registry().registerController(gain_, nullptr, false);
    }
    context_->outputs().registerPointOutput(this);
}

PointOutput::~PointOutput() = default;

// Adds the dependents of the source, gain, access and modal object to its own, which ties the
// output to whatever it listens to. An entity reached by two paths appears twice.
std::vector<Root*> PointOutput::getDependents(std::vector<Root*>& all)
{
    std::vector<Root*> result = Root::getDependents(all);
    Root* parts[] = {source_, gain_, access_, modal_};
    for (Root* r : parts) {
        if (!r) continue;
        std::vector<Root*> sub = r->getDependents(all);
        result.insert(result.end(), sub.begin(), sub.end());
    }
    return result;
}

// Reads the source directly: access first, then modal object, then controller, and 0 when there is
// none. Without a selection, the access value is multiplied by the object's normalization, the
// same factor updateGains() puts in the matrix; with a selection it is not.
double PointOutput::sourceValue()
{
    if (access_) {
        if (!selection_.empty()) return access_->getNormalizedSpeedWithSelection(selection_);
        double s = access_->getNormalizedSpeedWithSelection(selection_);
        Controller* norm = access_->getObject() ? access_->getObject()->getNormalizationController() : nullptr;
        return norm ? s * norm->component(0) : s;
    }
    if (modal_) return modal_->getNormalizedModalSpeedWithSelection(selection_);
    return source_ ? source_->component(unsigned(component_)) : 0.0;
}

template <class T> void PointOutput::tickT(T* channelValues)
{
    // Added, not assigned, because several outputs may share a channel.
    channelValues[channel_] += T(sourceValue() * gain_->component(0));
}

// The template bodies stand in this file only, so these instantiations are what code elsewhere
// links against.
template void PointOutput::tickT<double>(double*);
template void PointOutput::tickT<float>(float*);
template void OutputManager::tickT<double>();
template void OutputManager::tickT<float>();

} // namespace Pherin
