/*
 * Keeps the lists of a context's controllers, objects, connections and other entities, runs the
 * active controllers, and carries values and text through a ring of atomic slots. A writer checks
 * for room, claims slots, fills them and publishes them; flushMessages then walks on from the read
 * index and hands each message to its controller or to the printer. Flushing uses one shared value
 * buffer and one read index, so it must run on one thread at a time, while several threads may
 * write. A sub-context starts from a copy of its parent's lists, which intersect cuts down to its
 * own group. clear turns writers away and waits for those inside before it deletes anything.
 */
#include "core/PherinManager.h"

#include "connections/Access.h"
#include "connections/Connection.h"
#include "connections/ConnectionManager.h"
#include "controllers/Controller.h"
#include "core/Context.h"
#include "core/Errors.h"
#include "core/InputManager.h"
#include "core/MessageManager.h"
#include "core/OutputManager.h"
#include "core/SynthesisManager.h"
#include "core/TimeManager.h"
#include "objects/Object.h"
#include "objects/Vector.h"
#include "services/Shells.h"

#include <algorithm>
#include <cstring>
#include <thread>

namespace Pherin {

namespace {
// Wraps ring positions with a bitwise and, which works only while the ring size is a power of two.
constexpr int kMask = PherinManager::kRingSize - 1;
// The least size of the shared value buffer; a named controller of larger dimension makes it grow.
constexpr unsigned kValueBufferSize = 100;

// Must give the same byte order as the binary search in getControllerWithName, or names in the
// list would not be found.
bool nameLess(const std::pair<std::string, Controller*>& a, const std::pair<std::string, Controller*>& b)
{
    return std::strcmp(a.first.c_str(), b.first.c_str()) < 0;
}
} // namespace

// Position 0 of both lists holds null, so an index of 0 can mean "not listed" and real entries
// start at 1.
PherinManager::PherinManager(Context* ctx) : context_(ctx), senderData_(ctx), sender_(&foreign_message_sender)
{
    controllers_.push_back(nullptr);
    objects_.push_back(nullptr);
    valueBuffer_ = context_->newVector(kValueBufferSize);
    textScratch_.reserve(256);
}

// The lists are copied with the parent's pointers, so both managers name the same entities until
// intersect reduces this one. The registry, the handles, the ring and its counters are not copied:
// entities have to be entered here by adopt or enter.
PherinManager::PherinManager(const PherinManager& parent, Context* ctx)
    : context_(ctx), angleMode_(parent.angleMode_), accessNormalised_(parent.accessNormalised_),
      controllers_(parent.controllers_), controllerLinks_(parent.controllerLinks_), measuring_(parent.measuring_),
      objects_(parent.objects_), objectLinks_(parent.objectLinks_), connections_(parent.connections_),
      pointInputs_(parent.pointInputs_), accesses_(parent.accesses_), visuals_(parent.visuals_),
      meshes_(parent.meshes_), boundaryConditions_(parent.boundaryConditions_),
      senderData_(parent.senderData_), sender_(parent.sender_), deferred_(parent.deferred_), named_(parent.named_),
      containerIds_(parent.containerIds_)
{
    // The parent's buffer may have grown for a large named controller, and the copied names still
    // lead to that controller, so its size is the lower bound here.
    valueBuffer_ = context_->newVector(std::max(kValueBufferSize, parent.valueBuffer_->size()));
    textScratch_.reserve(256);
}

PherinManager::~PherinManager() { delete valueBuffer_; }

// ------------------------------------------------------------------ registry

bool PherinManager::exists(const Root* r) const
{
    return handles_.contains(r);
}

// Looks one level down only: this registry first, then those of the direct sub-contexts. Null is
// never reached through a sub-context.
bool PherinManager::reaches(const Root* r) const
{
    if (exists(r)) return true;
    if (!r || context_ == nullptr) return false;
    for (Context* sub : context_->getSubContexts())
        if (sub->registry().exists(r)) return true;
    return false;
}

// Answers the number of entries after the insertion. It is a count and not a lasting id: with
// three entries a new one gets 4, and entering a known pointer again leaves the count unchanged.
unsigned PherinManager::enter(Root* r)
{
    registry_[r] = true;
    handles_.insert(r);
    return unsigned(registry_.size());
}

void PherinManager::adopt(Root* r)
{
    registry_[r] = true;
    handles_.insert(r);
}

void PherinManager::leave(Root* r)
{
    registry_.erase(r);
    handles_.erase(r);
}

// Counts from 1 in order of creation among entries with the same class name. With creation indices
// 4, 9 and 12 in one class, the entry with 9 finds one older and gets rank 2. Each call scans the
// whole registry.
long PherinManager::rankOfClass(const Root* r) const
{
    long rank = 1;
    const char* cls = r->getClassName();
    for (const auto& [other, on] : registry_) {
        (void)on;
        if (other != r && std::strcmp(other->getClassName(), cls) == 0 &&
            other->getCreationIndex() < r->getCreationIndex())
            ++rank;
    }
    return rank;
}

std::vector<Root*> PherinManager::roots() const
{
    std::vector<Root*> out;
    out.reserve(registry_.size());
    for (const auto& kv : registry_) out.push_back(kv.first);
    return out;
}

// The index is the list size before the push, and the links grow by one in step, so that one index
// serves both.
void PherinManager::registerObject(Object* o)
{
    o->setIndex(unsigned(objects_.size()));
    objects_.push_back(o);
    objectLinks_.appendActive();
}

// Safe to repeat for a listed controller: it is not added twice, but its run state is decided
// again. While the list is locked, as when a walk must not see it grow, the pointer is only set
// aside; unlockControllersList registers it later with no name and no forced activity.
void PherinManager::registerController(Controller* c, const char* name, bool forceActive)
{
    if (!c) return;
    if (controllersLocked_) {
        deferred_.push_back(c);
        return;
    }
    const unsigned idx = c->getIndex();
    // An index alone proves nothing, since it may be stale or belong to another list; the entry at
    // that index must be this very controller.
    const bool listed = idx > 0 && idx < controllers_.size() && controllers_[idx] == c;
    if (!listed) {
        c->setIndex(unsigned(controllers_.size()));
        controllers_.push_back(c);
        controllerLinks_.appendActive();
        c->setFrozenFlag(false);
    }
    // Measurers go into their own list once and are neither frozen nor unfrozen here. Another
    // controller runs if forced or if a break lies ahead; kNeverBreaks and -1 both mean that it
    // can sleep.
    const int b = c->samplesToNextBreak();
    if (c->isMeasurer()) {
        if (std::find(measuring_.begin(), measuring_.end(), c) == measuring_.end()) measuring_.push_back(c);
    } else if (forceActive || (b != Controller::kNeverBreaks && b != -1)) {
        c->unfreeze();
    } else {
        c->freeze();
    }
    if (name) {
        named_.emplace_back(name, c);
        // A stable sort keeps equal names in order of registration, so a look-up finds the one
        // registered first.
        std::stable_sort(named_.begin(), named_.end(), nameLess);
        // Messages to this controller must fit the shared value buffer.
        redimensionNamedControllerNotification(c->getDimension());
    }
}

void PherinManager::unregisterController(Controller* c)
{
    measuring_.erase(std::remove(measuring_.begin(), measuring_.end(), c), measuring_.end());
    deferred_.erase(std::remove(deferred_.begin(), deferred_.end(), c), deferred_.end());
    const unsigned k = c->getIndex();
    if (k > 0 && k < controllers_.size() && controllers_[k] == c) {
        // The links are cut with the old index, before the entries behind move down by one.
        // Removing 2 from 1 to 4 turns 3 and 4 into 2 and 3, in the list and in the controllers
        // themselves.
        controllerLinks_.erase(int(k));
        for (std::size_t i = k + 1; i < controllers_.size(); ++i) controllers_[i]->setIndex(unsigned(i - 1));
        controllers_.erase(controllers_.begin() + k);
        // Marks the controller as unlisted, so a second call leaves the list alone.
        c->setIndex(0);
    }
    for (auto it = named_.begin(); it != named_.end(); ++it) {
        if (it->second == c) {
            named_.erase(it);
            break;
        }
    }
}

void PherinManager::unlockControllersList()
{
    // The flag must fall first, or registerController would put each pending controller straight
    // back into deferred_.
    controllersLocked_ = false;
    if (deferred_.empty()) return;
    std::vector<Controller*> pending;
    pending.swap(deferred_);
    for (Controller* c : pending) registerController(c, nullptr, false);
}

// Visits active controllers through relative links: links[0] leads to the first, each link to the
// next, and 0 ends the walk. With 2 and 5 active the links are 2 at position 0, 3 at position 2
// and 0 at position 5, so q takes the values 2 and 5. The links are held by reference because a
// tick may change them.
void PherinManager::tickControllers()
{
    if (controllerLinks_.activeCount() == 0) return;
    const std::vector<int>& links = controllerLinks_.links();
    std::size_t q = 0;
    int s = links[0];
    while (s != 0) {
        q = std::size_t(int(q) + s);
        // The next controller in the walk as it stands, fetched while this one
        // ticks (only a hint: the walk still follows the links after the tick).
        if (const int ahead = links[q]; ahead > 0) {
            const char* next = reinterpret_cast<const char*>(controllers_[q + std::size_t(ahead)]);
            for (int line = 0; line < 4; ++line) __builtin_prefetch(next + 64 * line);
        }
        controllers_[q]->tick();
        // Read after the tick, since the controller may have frozen itself or changed what
        // follows. If controller 2 froze and its link became -2, q returns to 0 and links[0] gives
        // the way on, without ticking anything twice.
        s = links[q];
        if (s < 0) { // the controller froze itself: continue from the active position before it
            q = std::size_t(int(q) + s);
            s = links[q];
        }
    }
}

void PherinManager::registerRoot(Root* r)
{
    (void)r; // meshes and boundary conditions register through their own classes
}

void PherinManager::unregisterRoot(Root* r)
{
    // An entry that is absent is simply passed by; the erase runs only when the list holds it
    // exactly once.
    for (auto* list : {&meshes_, &boundaryConditions_}) {
        if (std::count(list->begin(), list->end(), r) == 1) list->erase(std::find(list->begin(), list->end(), r));
    }
}

// --------------------------------------------------------- named controllers

Controller* PherinManager::getControllerWithName(const char* name) const
{
    if (!name) return nullptr;
    // Finds the first entry not less than the name, which is why the strcmp after it is needed: a
    // missing name would otherwise answer its neighbour.
    auto it = std::lower_bound(named_.begin(), named_.end(), name,
                               [](const std::pair<std::string, Controller*>& p, const char* n) {
                                   return std::strcmp(p.first.c_str(), n) < 0;
                               });
    if (it == named_.end() || std::strcmp(it->first.c_str(), name) != 0) return nullptr;
    return it->second;
}

// Counts from 0 in sorted order, not in order of registration. The text belongs to the list, so
// the pointer holds only until the named list changes.
const char* PherinManager::getNthNamedControllersName(unsigned i) const
{
    return i < named_.size() ? named_[i].first.c_str() : nullptr;
}

void PherinManager::redimensionNamedControllerNotification(unsigned n)
{
    if (valueBuffer_->size() < n) valueBuffer_->resize(n, true);
}

// ---------------------------------------------------------------- the ring

thread_local PherinManager::ClaimHook PherinManager::claimHook_ = nullptr;

// The hook is thread-local: it sees only the claims made by the thread that set it.
void PherinManager::setClaimHook(ClaimHook hook) { claimHook_ = hook; }

// Reserves positions one by one, so other writers may take positions in between; this is why the
// slots of a message are linked rather than assumed adjacent. Each taken position leaves either a
// slot in kWriting or one more skip unit on a busy slot. A false answer obliges the caller to call
// release with the same array.
bool PherinManager::claim(int slots, int* indices)
{
    bool ok = true;
    for (int k = 0; k < slots; ++k) {
        const std::uint32_t prev = writeCounter_.fetch_add(kClaimStep, std::memory_order_relaxed);
        // The top eleven bits of the 32-bit counter are the slot index: a counter of 3 times 2 to
        // the 21st gives slot 3, and the overflow after the last index leads back to 0.
        const int i = int(prev >> 21);
        std::atomic<int>& state = ring_[std::size_t(i)].state;
        int cur = state.load(std::memory_order_acquire);
        for (;;) {
            if ((cur & MessageSlot::kStateMask) == MessageSlot::kFree && cur < MessageSlot::kSkipUnit) {
                if (state.compare_exchange_weak(cur, MessageSlot::kWriting, std::memory_order_acquire)) {
                    indices[k] = i;
                    break;
                }
            } else if (state.compare_exchange_weak(cur, cur + MessageSlot::kSkipUnit, std::memory_order_acq_rel)) {
                // Still pending from an earlier lap: the ring is full here.
                indices[k] = -1 - i;
                // The failed index was stored as -1 - i, which is negative even for slot 0 (slot 5
                // gives -6). The loop still goes on to the remaining slots, so that every index is
                // filled in for release.
                ok = false;
                break;
            }
        }
        if (claimHook_) claimHook_(k, i);
    }
    return ok;
}

void PherinManager::release(int slots, const int* indices)
{
    // A dropped message: the slots it did reserve become pass-over slots so
    // that the reader's scan goes on past them.
    for (int k = 0; k < slots; ++k) {
        // A negative entry was never owned by this writer; its skip unit already tells the reader
        // to pass that position.
        if (indices[k] < 0) continue;
        MessageSlot& s = ring_[std::size_t(indices[k])];
        s.controller = nullptr;
        s.text = false;
        s.head = false;
        s.count = 0;
        s.previous = s.next = indices[k];
        // A subtraction and not a store, because another writer may have added skip units to the
        // state meanwhile and they must survive. The release order makes the cleared fields
        // visible to the reader.
        s.state.fetch_sub(MessageSlot::kWriting - MessageSlot::kPassOver, std::memory_order_release);
    }
    // Counts messages, not slots.
    dropped_.fetch_add(1, std::memory_order_relaxed);
}

namespace {
// Counts a writer in for the time of one message() call, so that a clear on
// another thread waits for it before deleting the controllers it may hold.
struct WriterInside {
    explicit WriterInside(std::atomic<int>& n) : count(n) { count.fetch_add(1); }
    ~WriterInside() { count.fetch_sub(1); }
    std::atomic<int>& count;
};
} // namespace

// The name is looked up here, but the message goes into the ring of the controller's own context,
// and values must be in that context's precision. With dimension D, n of D + 1 means a time
// follows the values, fewer than D makes a partial message, and more than D + 1 is cut to D.
bool PherinManager::message(const char* name, unsigned n, const void* values)
{
    WriterInside inside(writersInside_);
    // The writer counts itself in before it looks at the refusal, while clear sets the refusal
    // before it looks at the count. With sequentially consistent order at least one of them sees
    // the other, so no writer slips past a clear.
    if (refusing_.load()) return false;
    Controller* c = getControllerWithName(name);
    if (!c) return false;
    Context* owner = c->getContext();
    PherinManager& ring = owner->registry();
    const bool dbl = owner->isDoublePrecision();
    const unsigned D = c->getDimension();
    double t = 0.0;
    if (n == D + 1) {
        t = dbl ? static_cast<const double*>(values)[D] : double(static_cast<const float*>(values)[D]);
        // Written as a negation so that NaN becomes 0 as well as negative times.
        if (!(t > 0.0)) t = 0.0;
        n = D;
    } else if (n > D) {
        n = D; // never more than the controller takes (and the value buffer holds)
    }
    if (n > 0 && !values) return false;
    // Eight doubles or sixteen floats both fill 64 bytes of payload.
    const unsigned cap = dbl ? 8u : 16u;
    const unsigned elem = dbl ? 8u : 4u;
    // Twenty floats take 2 slots, with 16 and 4 values. An exact multiple gets an empty last slot
    // (16 floats also take 2), and a message without values still has one slot to carry it. The
    // limit of 64 slots thus allows 511 doubles or 1023 floats.
    const int slots = int(n / cap) + 1;
    constexpr int kMaxSlots = 64;
    int idx[kMaxSlots];
    int total = slots;
    if (slots > kMaxSlots) { // a message this long could never be read back whole
        ring.dropped_.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    if (!ring.hasRoom(total)) { // full: drop before claiming, so no position is left unwritten
        ring.dropped_.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    // The room check reserves nothing, so other writers can still fill the ring before this claim;
    // a failed claim is undone as a whole.
    if (!ring.claim(total, idx)) {
        ring.release(total, idx);
        return false;
    }
    const unsigned char* src = static_cast<const unsigned char*>(values);
    unsigned left = n;
    for (int k = 0; k < slots; ++k) {
        MessageSlot& s = ring.ring_[std::size_t(idx[k])];
        // The slots form a closed circle: for slots 7, 8 and 10, the one before 7 is 10 and the
        // one after 10 is 7. A single slot links to itself.
        s.previous = idx[(k + slots - 1) % slots];
        s.next = idx[(k + 1) % slots];
        s.head = k == 0;
        // Only a message with all D values in one slot may take the short way in applyMessage,
        // which follows no links.
        s.whole = k == 0 && slots == 1 && n == D;
        s.partial = k == 0 && n < D;
        s.controller = c;
        s.text = false;
        s.stream = 0;
        s.time = t;
        s.count = std::min(cap, left);
        if (s.count) std::memcpy(s.payload, src, s.count * elem);
        src += s.count * elem;
        left -= s.count;
    }
    // Published from the last slot to the first: once the reader sees the head published, the
    // pieces behind it are complete too. The subtraction keeps skip units added by other writers.
    for (int k = slots; k-- > 0;)
        ring.ring_[std::size_t(idx[k])].state.fetch_sub(MessageSlot::kWriting - MessageSlot::kPublished,
                                                         std::memory_order_release);
    return true;
}

bool PherinManager::message(int stream, const char* text)
{
    WriterInside inside(writersInside_);
    if (!text || refusing_.load()) return false;
    const std::size_t bytes = std::strlen(text) + 1;
    // Rounds up, with the closing zero counted in: 63 characters fit in one slot, 64 need two. The
    // limit of 128 slots allows 8192 bytes with the zero.
    const int slots = int((bytes + 63) / 64);
    constexpr int kMaxSlots = 128;
    if (slots > kMaxSlots) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    int idx[kMaxSlots];
    if (!hasRoom(slots)) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    if (!claim(slots, idx)) {
        release(slots, idx);
        return false;
    }
    std::size_t left = bytes;
    const char* src = text;
    for (int k = 0; k < slots; ++k) {
        MessageSlot& s = ring_[std::size_t(idx[k])];
        s.previous = idx[(k + slots - 1) % slots];
        s.next = idx[(k + 1) % slots];
        s.head = k == 0;
        s.whole = s.partial = false;
        s.controller = nullptr;
        s.text = true;
        s.stream = stream;
        s.time = 0.0;
        s.count = unsigned(std::min<std::size_t>(64, left));
        std::memcpy(s.payload, src, s.count);
        src += s.count;
        left -= s.count;
    }
    for (int k = slots; k-- > 0;)
        ring_[std::size_t(idx[k])].state.fetch_sub(MessageSlot::kWriting - MessageSlot::kPublished,
                                                   std::memory_order_release);
    return true;
}

// Skip units are masked out, but a slot being written or waiting to be passed over counts as not
// empty. With writers active the answer is only a snapshot.
bool PherinManager::ringIsEmpty() const
{
    for (const MessageSlot& s : ring_)
        if ((s.state.load(std::memory_order_relaxed) & MessageSlot::kStateMask) != MessageSlot::kFree) return false;
    return true;
}

// Gives up a slot's content. With passOver the slot stays in the ring for a later flush to free;
// otherwise one skip unit is spent, or the slot becomes free if none is left. A slot with two
// skips therefore needs three such calls, one for its message and one for each lap in which a
// writer found it busy.
void PherinManager::consume(int i, bool passOver)
{
    MessageSlot& s = ring_[std::size_t(i)];
    s.controller = nullptr;
    s.text = false;
    s.head = false;
    s.count = 0;
    int cur = s.state.load(std::memory_order_relaxed);
    for (;;) {
        const int skips = cur & ~MessageSlot::kStateMask;
        int next;
        if (passOver) next = skips | MessageSlot::kPassOver;
        else if (skips > 0) next = (skips - MessageSlot::kSkipUnit) | MessageSlot::kPassOver;
        else next = MessageSlot::kFree;
        // A writer may add a skip unit at any moment; the exchange then fails, reloads cur, and
        // the next state is worked out anew.
        if (s.state.compare_exchange_weak(cur, next, std::memory_order_acq_rel)) break;
    }
}

void PherinManager::writeText(int i, bool afterDeferral)
{
    MessageSlot& first = ring_[std::size_t(i)];
    // Copied before any consume, since a freed slot may be filled again by another thread at once.
    const int stream = first.stream;
    if (!linksIntact(i)) {
        consume(i, afterDeferral);
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    textScratch_.clear();
    int j = i;
    do {
        MessageSlot& s = ring_[std::size_t(j)];
        // The link must be read before the slot is given up.
        const int next = s.next;
        textScratch_.append(reinterpret_cast<const char*>(s.payload), strnlen(reinterpret_cast<const char*>(s.payload), s.count));
        if (j != i) consume(j, true);
        j = next;
    } while (j != i);
    // The first slot goes last, when the text is fully gathered, and is the only one that can
    // become free here; the others wait as pass-over slots until the read index reaches them.
    consume(i, afterDeferral);
    // Through this context's printer, so its captured error text includes
    // what its workers reported.
    context_->messages().write(stream + 1, textScratch_.c_str());
}

bool PherinManager::hasRoom(int slots) const
{
    // The read index first: it never passes the write position, so a write
    // position read after it is never behind it.
    const int read = readIndex_.load(std::memory_order_acquire);
    const int write = int(writeCounter_.load(std::memory_order_acquire) >> 21);
    // The mask makes the distance right across the end of the ring: in a ring of 2048, read 2040
    // and write 5 give 13 used positions. A completely full ring would look empty, so the limit
    // below has to stay under the ring size.
    const int used = (write - read) & kMask; // claimed positions the reader has not passed
    return used + slots <= kRingSize - kReserve;
}

// Follows the links from a head back to itself and accepts only published, non-head slots of the
// same controller and kind. The range is tested before the index is used, and the step limit ends
// a circle that never returns to i. A single slot passes at once.
bool PherinManager::linksIntact(int i) const
{
    const MessageSlot& first = ring_[std::size_t(i)];
    int j = first.next;
    for (int steps = 0; j != i; ++steps) {
        if (j < 0 || j >= kRingSize || steps >= kMaxMessageSlots) return false;
        const MessageSlot& s = ring_[std::size_t(j)];
        if ((s.state.load(std::memory_order_acquire) & MessageSlot::kStateMask) != MessageSlot::kPublished ||
            s.head || s.controller != first.controller || s.text != first.text)
            return false;
        j = s.next;
    }
    return true;
}

void PherinManager::applyMessage(int i, bool afterDeferral)
{
    // Controller and time are copied out first, because the slot may be rewritten as soon as it is
    // consumed.
    MessageSlot& first = ring_[std::size_t(i)];
    Controller* c = first.controller;
    const double t = first.time;
    Vector* buf = valueBuffer_;
    const unsigned cap = buf->size();
    const unsigned elem = context_->isDoublePrecision() ? 8u : 4u;
    unsigned char* dst = static_cast<unsigned char*>(buf->getData());
    if (first.whole) {
        const unsigned n = std::min(first.count, cap);
        std::memcpy(dst, first.payload, std::size_t(n) * elem);
        consume(i, afterDeferral);
        c->changeBreakpoint(t, buf);
        return;
    }
    if (!linksIntact(i)) { // never follow a link into a slot that is not part of this message
        consume(i, afterDeferral);
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    const bool partial = first.partial;
    unsigned pos = 0;
    int j = i;
    do {
        MessageSlot& s = ring_[std::size_t(j)];
        const int next = s.next;
        // Values beyond the buffer are left out, but their slots are still walked and consumed.
        const unsigned n = pos < cap ? std::min(s.count, cap - pos) : 0u;
        if (n) std::memcpy(dst + std::size_t(pos) * elem, s.payload, std::size_t(n) * elem);
        pos += n;
        // Linked slots may lie beyond the scan end: they become pass-over slots.
        consume(j, j != i || afterDeferral);
        j = next;
    } while (j != i);
    if (partial) {
        // The buffer is shortened to the values received, so that its size tells the controller
        // how many there are, and then restored because later messages rely on its full size.
        const unsigned old = buf->size();
        buf->resize(pos, true);
        c->changeBreakpoint(t, buf);
        buf->resize(old, true);
    } else {
        c->changeBreakpoint(t, buf);
    }
}

// First counts the unbroken run of published and pass-over slots from the read index; a free slot
// or one still being written ends it. Only that run is handled, so messages published meanwhile
// wait for the next flush.
void PherinManager::flushMessages()
{
    const int s = readIndex_.load(std::memory_order_relaxed);
    int n = 0;
    while (n < kRingSize) {
        const int st = ring_[std::size_t((s + n) & kMask)].state.load(std::memory_order_acquire) & MessageSlot::kStateMask;
        if (st != MessageSlot::kPublished && st != MessageSlot::kPassOver) break;
        ++n;
    }
    // Moving on by a full ring would land on the same index, so one slot is left for the next
    // flush.
    if (n == kRingSize) n = kRingSize - 1;
    if (n == 0) return;
    // A new number for each flush, so the marks on the controllers need no clearing.
    const std::uint32_t epoch = ++flushEpoch_;
    int firstDeferred = -1;
    for (int k = 0; k < n; ++k) {
        const int i = (s + k) & kMask;
        MessageSlot& slot = ring_[std::size_t(i)];
        const int st = slot.state.load(std::memory_order_acquire) & MessageSlot::kStateMask;
        // Once a slot is deferred the read index stops there, so slots consumed after it must stay
        // as pass-over slots and not become free.
        const bool deferredBefore = firstDeferred >= 0;
        if (st == MessageSlot::kFree) continue;
        if (st == MessageSlot::kPassOver) {
            // Consumed earlier (or dropped): free it, unless a deferred slot
            // before it keeps the read index behind it.
            if (!deferredBefore) consume(i, false);
            continue;
        }
        if (st != MessageSlot::kPublished) continue;
        if (slot.text) {
            if (!slot.head) continue; // its first slot prints it
            writeText(i, deferredBefore);
            continue;
        }
        Controller* c = slot.controller;
        if (!c) continue; // neither controller nor text: left as it is
        if (!slot.head && c->messageMark != epoch) {
            // A later piece whose first slot lies further on (claims can
            // complete out of ring order): its first slot consumes it.
            continue;
        }
        if (c->messageMark == epoch) {
            // One message per controller per flush; the rest wait, in order.
            if (firstDeferred < 0) firstDeferred = i;
            continue;
        }
        // Set before the message is applied, so that any later one for this controller in the same
        // run is held back.
        c->messageMark = epoch;
        applyMessage(i, deferredBefore);
    }
    // With messages for A, A and B in slots 10, 11 and 12, the first A and B are applied, 12
    // becomes a pass-over slot and the index stops at 11. The next flush applies 11, frees 12 and
    // moves to 13.
    readIndex_.store(firstDeferred >= 0 ? firstDeferred : ((s + n) & kMask), std::memory_order_release);
}

// ------------------------------------------------------------ foreign sender

void PherinManager::setForeignMessageSender(void* data, ForeignMessageSender fn)
{
    // The data is replaced even when fn is null, in which case the current function stays and
    // receives the new data.
    senderData_ = data;
    if (fn) sender_ = fn;
}

int PherinManager::foreign_message_sender(void* data, _Pherin_Arguments* args)
{
    // This default takes its data as a Context, so while it is in use the data must be a context
    // or null.
    auto* ctx = static_cast<Context*>(data);
    if (ctx) ctx->messages().print(16, "foreign message: %p\n", static_cast<void*>(args));
    return 0;
}

// ----------------------------------------------------------------- lifecycle

void PherinManager::setVectorPrecision(int)
{
    // Only the size is carried over, not the values, so that named controllers still fit. The
    // argument is unused: the context makes the new buffer and must already have its new
    // precision.
    const unsigned n = std::max(kValueBufferSize, valueBuffer_->size());
    delete valueBuffer_;
    valueBuffer_ = context_->newVector(n);
}

void PherinManager::reset()
{
    context_->synthesis().reset();
    context_->time().reset();
    context_->connections().reset();
    for (std::size_t i = 1; i < objects_.size(); ++i)
        if (objects_[i]) objects_[i]->resetDynamics();
    for (Connection* c : connections_) c->reset();
    // Queued messages are applied before the controllers update. One flush takes one message per
    // controller, so further ones stay in the ring.
    flushMessages();
    for (std::size_t i = 1; i < controllers_.size(); ++i) controllers_[i]->immediateUpdate();
}

void PherinManager::clear()
{
    refusing_.store(true);
    // Writers on other threads that got in before the refusal finish first.
    while (writersInside_.load() != 0) std::this_thread::yield();
    controllersLocked_ = false;
    if (!context_->getSubContexts().empty()) {
        // After a split the entities live in the sub-contexts: clear those
        // first, then forget every entry that is no longer registered here
        // (pointer look-ups only: those entities are gone).
        for (Context* sub : context_->getSubContexts()) sub->registry().clear();
        auto stillHere = [&](auto* r) { return exists(r); };
        std::vector<Controller*> ctrls{nullptr};
        std::vector<bool> on{true};
        for (std::size_t i = 1; i < controllers_.size(); ++i) {
            // The test comes before any access, as the pointer may lead to a deleted entity.
            // Survivors close up: if 2 of 1 to 4 is gone, 3 and 4 become 2 and 3 and keep their
            // run state.
            if (!stillHere(controllers_[i])) continue;
            on.push_back(controllerLinks_.isActive(i));
            controllers_[i]->setIndex(unsigned(ctrls.size()));
            ctrls.push_back(controllers_[i]);
        }
        controllers_.swap(ctrls);
        controllerLinks_.rebuild(on);
        std::vector<Object*> objs{nullptr};
        std::vector<bool> objOn{true};
        for (std::size_t i = 1; i < objects_.size(); ++i) {
            if (!stillHere(objects_[i])) continue;
            objOn.push_back(objectLinks_.isActive(i));
            objects_[i]->setIndex(unsigned(objs.size()));
            objs.push_back(objects_[i]);
        }
        objects_.swap(objs);
        objectLinks_.rebuild(objOn);
        auto purge = [&](auto& list) {
            list.erase(std::remove_if(list.begin(), list.end(), [&](auto* r) { return !stillHere(r); }), list.end());
        };
        purge(measuring_);
        purge(deferred_);
        purge(connections_);
        purge(pointInputs_);
        purge(accesses_);
        purge(visuals_);
        purge(meshes_);
        purge(boundaryConditions_);
        named_.erase(std::remove_if(named_.begin(), named_.end(), [&](const auto& p) { return !stillHere(p.second); }),
                     named_.end());
    }
    while (!connections_.empty()) {
        Connection* c = connections_.back();
        delete c;
        // Works whether or not the destructor took the connection out of the list: it is popped
        // here only if it is still last, so the loop always moves on.
        if (!connections_.empty() && connections_.back() == c) connections_.pop_back();
    }
    for (std::size_t i = 1; i < objects_.size(); ++i)
        if (objects_[i]) delete objects_[i];
    while (controllers_.size() > 1) {
        Controller* c = controllers_.back();
        delete c;
        if (controllers_.size() > 1 && controllers_.back() == c) controllers_.pop_back();
    }
    // Iterates over a copy, because a destructor may remove its entry from the list during the
    // loop.
    for (PointInput* p : std::vector<PointInput*>(pointInputs_)) delete p;
    for (Access* a : std::vector<Access*>(accesses_)) delete a;
    for (auto* list : {&meshes_, &boundaryConditions_, &visuals_})
        for (Root* r : std::vector<Root*>(*list)) delete r;

    // Puts back the null at position 0 on which indices and links depend.
    controllers_.assign(1, nullptr);
    controllerLinks_.reset();
    objects_.assign(1, nullptr);
    objectLinks_.reset();
    measuring_.clear();
    deferred_.clear();
    connections_.clear();
    pointInputs_.clear();
    accesses_.clear();
    visuals_.clear();
    meshes_.clear();
    boundaryConditions_.clear();

    context_->synthesis().clear();
    context_->connections().clear();
    context_->outputs().clear();
    context_->inputs().reset();
    context_->outputs().reset();
    context_->outputs().setNum(1);
    context_->time().reset();
    context_->midi().reset();

    named_.clear();
    for (MessageSlot& s : ring_) {
        // A plain store also wipes the skip units, which fits both counters returning to 0 below.
        s.state.store(MessageSlot::kFree, std::memory_order_relaxed);
        s.controller = nullptr;
        s.text = false;
        s.head = false;
        s.count = 0;
    }
    // Roots still registered here belong to nobody else now (point outputs
    // were released above); forget them.
    registry_.clear();
    handles_.clear();
    writeCounter_.store(0);
    readIndex_.store(0);
    angleMode_ = false;
    context_->forceDoublePrecision();
    context_->messages().reset();
    context_->clearLastError();
    context_->reseedRandom();
    // Lifted last, so that a writer let in again finds the empty ring and the fresh counters.
    refusing_.store(false);
}

// Keeps only the entities of the group and deletes nothing; the others merely leave these lists.
// The kept ones get new indices written into themselves, so an entity must belong to one group
// only. If the group holds controllers 2 and 5, they become 1 and 2.
void PherinManager::intersect(const std::vector<Root*>& group)
{
    auto inGroup = [&](const Root* r) {
        return r && std::find(group.begin(), group.end(), r) != group.end();
    };
    // Controllers and objects keep their order and run state, with new indices.
    std::vector<Controller*> ctrls{nullptr};
    std::vector<bool> ctrlOn{true};
    for (std::size_t i = 1; i < controllers_.size(); ++i) {
        Controller* c = controllers_[i];
        if (!inGroup(c)) continue;
        ctrlOn.push_back(controllerLinks_.isActive(i));
        c->setIndex(unsigned(ctrls.size()));
        ctrls.push_back(c);
    }
    controllers_.swap(ctrls);
    controllerLinks_.rebuild(ctrlOn);

    std::vector<Object*> objs{nullptr};
    std::vector<bool> objOn{true};
    for (std::size_t i = 1; i < objects_.size(); ++i) {
        Object* o = objects_[i];
        if (!inGroup(o)) continue;
        objOn.push_back(objectLinks_.isActive(i));
        o->setIndex(unsigned(objs.size()));
        objs.push_back(o);
    }
    objects_.swap(objs);
    objectLinks_.rebuild(objOn);

    auto reduce = [&](auto& list) {
        list.erase(std::remove_if(list.begin(), list.end(), [&](auto* r) { return !inGroup(r); }), list.end());
    };
    reduce(deferred_);
    reduce(measuring_);
    reduce(pointInputs_);
    reduce(accesses_);
    reduce(visuals_);
    reduce(meshes_);
    reduce(boundaryConditions_);
    // The default sender prints through the context in its data, so it must now be this one; data
    // set for another sender is left alone.
    if (sender_ == &foreign_message_sender) senderData_ = context_;
}

} // namespace Pherin
