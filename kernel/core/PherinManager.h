// The registry of a context: every live entity, the ordered lists that the
// sample loop walks, the named controllers that receive parameter messages,
// and the lock-free message ring through which any thread can change a
// controller's value for the next sample.
#pragma once

#include "pherin_export.h"
#include "core/CacheLine.h"
#include "core/HandleSet.h"
#include "core/RunList.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

struct _Pherin_Arguments;

namespace Pherin {

class Context;
class Root;
class Controller;
class Object;
class Connection;
class PointInput;
class Access;
class Vector;

// One slot of the message ring.
struct MessageSlot {
    // Slot states (low 4 bits). A writer reserves a free slot (kWriting),
    // fills it and publishes it (kPublished). A slot that the reader consumed
    // ahead of its walk, or the claimed slot of a dropped message, is
    // kPassOver: the reader's scan goes over it and frees it when its walk
    // gets there. The bits above count claims that found the slot still busy
    // (their messages were dropped): each one turns one later "free" into
    // "pass over", so the lap that claim belonged to is not left waiting.
    enum State : int { kFree = 0, kPublished = 1, kPassOver = 2, kWriting = 3 };
    static constexpr int kStateMask = 15;
    static constexpr int kSkipUnit = 16;

    std::atomic<int> state{kFree};
    int previous = 0;
    int next = 0;
    unsigned count = 0;
    Controller* controller = nullptr;
    bool text = false;
    bool head = false;
    int stream = 0;
    double time = 0.0;
    bool whole = false;
    bool partial = false;
    alignas(8) unsigned char payload[64] = {};
};

using ForeignMessageSender = int (*)(void* data, _Pherin_Arguments* args);

class PHERIN_API PHERIN_OWN_LINES PherinManager {
public:
    static constexpr int kRingSize = 2048;
    static constexpr std::uint32_t kClaimStep = 0x200000u; // 2^32 / kRingSize
    // Positions kept free: a writer drops its message (and counts it) before
    // claiming when fewer than this many would stay unclaimed, so claims that
    // race each other never lap the reader.
    static constexpr int kReserve = 512;

    explicit PherinManager(Context* ctx);
    PherinManager(const PherinManager& parent, Context* ctx); // sub-context copy
    ~PherinManager();
    PherinManager& operator=(const PherinManager&) = delete;

    // ---- the registry of handles
    bool exists(const Root* r) const;
    // exists(), or the entity lives in one of this context's sub-contexts: after
    // a split the parent still names every entity, so reading, setting and asking
    // about a live handle works through it. Making new entities that refer to one
    // still needs it here (a split context takes no new entities).
    bool reaches(const Root* r) const;
    unsigned enter(Root* r); // answers the creation index
    void adopt(Root* r);     // a root moved in from another context
    void leave(Root* r);
    std::size_t numRoots() const { return registry_.size(); }
    long rankOfClass(const Root* r) const;
    std::vector<Root*> roots() const;

    // ---- objects and controllers
    void registerObject(Object* o);
    void registerController(Controller* c, const char* name = nullptr, bool forceActive = false);
    void unregisterController(Controller* c);
    void lockControllersList() { controllersLocked_ = true; }
    void unlockControllersList();
    bool controllersLocked() const { return controllersLocked_; }

    void registerRoot(Root* r);
    void unregisterRoot(Root* r);

    // Lists (position 0 of controllers and objects is a null sentinel).
    std::vector<Controller*>& controllers() { return controllers_; }
    RunList& controllerRunList() { return controllerLinks_; }
    int getNumActiveControllers() const { return controllerLinks_.activeCount(); }
    std::vector<Controller*>& measuringControllers() { return measuring_; }
    std::vector<Object*>& objects() { return objects_; }
    RunList& objectRunList() { return objectLinks_; }
    int getNumActiveObjects() const { return objectLinks_.activeCount(); }
    std::vector<Connection*>& connections() { return connections_; }
    std::vector<PointInput*>& pointInputs() { return pointInputs_; }
    std::vector<Access*>& accesses() { return accesses_; }
    std::vector<Root*>& visuals() { return visuals_; }
    std::vector<Root*>& meshes() { return meshes_; }
    std::vector<Root*>& boundaryConditions() { return boundaryConditions_; }
    std::vector<Controller*>& deferredControllers() { return deferred_; }

    // Runs every active controller's tick, in registration order.
    void tickControllers();

    // ---- named controllers
    Controller* getControllerWithName(const char* name) const;
    int getNumNamedControllers() const { return int(named_.size()); }
    const char* getNthNamedControllersName(unsigned i) const;
    void redimensionNamedControllerNotification(unsigned n);
    // A new id for a container controller: from a per-context counter that
    // only grows (never reset, never reused).
    std::uint32_t newContainerId() { return ++containerIds_; }
    Vector* valueBuffer() const { return valueBuffer_; }

    // ---- the message ring
    // Queues a parameter message for the named controller (any thread).
    // `values` holds n numbers in the context's precision; n = D + 1 carries a
    // ramp time last. Answers true when queued.
    bool message(const char* name, unsigned n, const void* values);
    // Queues a text for the console stream (0 out, 1 err) of this context.
    bool message(int stream, const char* text);
    // Applies pending messages (the context's synthesis thread only).
    void flushMessages();
    // Messages that found the ring full and were dropped.
    std::uint64_t droppedMessages() const { return dropped_.load(std::memory_order_relaxed); }
    int getReadIndex() const { return readIndex_.load(); }
    std::uint32_t getWriteCounter() const { return writeCounter_.load(); }
    const MessageSlot& slot(int i) const { return ring_[std::size_t(i)]; }
    bool ringIsEmpty() const;
    // Called (when set) on the calling thread after each slot claim, with the
    // claim's number within its message and the slot index: lets a test hold
    // a writer between its claims.
    using ClaimHook = void (*)(int claimNumber, int slot);
    static void setClaimHook(ClaimHook hook);
    void refuseMessages(bool on) { refusing_.store(on); }

    // ---- the foreign message sender
    void setForeignMessageSender(void* data, ForeignMessageSender fn);
    ForeignMessageSender getForeignMessageSender() const { return sender_; }
    void* getForeignMessageSenderData() const { return senderData_; }
    int sendForeignMessage(_Pherin_Arguments* args) { return sender_(senderData_, args); }
    static int foreign_message_sender(void* data, _Pherin_Arguments* args);

    bool getAngleMode() const { return angleMode_; }
    void setAngleMode(bool radians) { angleMode_ = radians; }
    bool getAccessNormalised() const { return accessNormalised_; }
    void setAccessNormalised(bool on) { accessNormalised_ = on; }

    void setVectorPrecision(int p);
    void reset();
    void clear();
    void intersect(const std::vector<Root*>& group);

    Context* getContext() const { return context_; }

private:
    bool claim(int slots, int* indices);
    void release(int slots, const int* indices);
    void applyMessage(int i, bool consumedAhead);
    bool linksIntact(int i) const;
    bool hasRoom(int slots) const;
    static constexpr int kMaxMessageSlots = 128;
    void consume(int i, bool passOver);
    static thread_local ClaimHook claimHook_;
    void writeText(int i, bool afterDeferral);

    Context* context_;
    bool angleMode_ = false;
    bool accessNormalised_ = false;
    std::map<Root*, bool> registry_;
    HandleSet handles_; // the registry's entries, for the handle check
    std::vector<Controller*> controllers_;
    RunList controllerLinks_;
    std::vector<Controller*> measuring_;
    std::vector<Object*> objects_;
    RunList objectLinks_;
    std::vector<Connection*> connections_;
    std::vector<PointInput*> pointInputs_;
    std::vector<Access*> accesses_;
    std::vector<Root*> visuals_;
    std::vector<Root*> meshes_;
    std::vector<Root*> boundaryConditions_;
    void* senderData_ = nullptr;
    ForeignMessageSender sender_ = nullptr;
    std::atomic<bool> refusing_{false};
    std::atomic<int> writersInside_{0}; // message() calls under way
    bool controllersLocked_ = false;
    std::vector<Controller*> deferred_;
    std::atomic<std::uint32_t> writeCounter_{0};
    std::atomic<int> readIndex_{0};
    std::vector<std::pair<std::string, Controller*>> named_;
    std::array<MessageSlot, kRingSize> ring_;
    Vector* valueBuffer_ = nullptr;
    std::uint32_t flushEpoch_ = 0;
    std::atomic<std::uint64_t> dropped_{0};
    std::string textScratch_;
    std::uint32_t containerIds_ = 0;
};

} // namespace Pherin
