/*
 * Prints MIDI events and queues them for controllers in a fixed ring. push_event copies an event
 * into the ring of each matching controller's own context; a later flush hands the copies to
 * handleEvent, at most one per controller in a pass, and keeps the others in order for the next.
 * The flags in full_ say which slots are taken, since read_ and write_ are equal both for an empty
 * and for a full ring. A full ring refuses new events, and the next flush reports how many were
 * lost.
 */
#include "services/Midi.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "controllers/MidiControllers.h"
#include "core/Context.h"
#include "core/Errors.h"
#include "core/MessageManager.h"
#include "services/Shells.h"

namespace Pherin {

namespace {

constexpr int kErrMidiData = 73;

} // namespace

// The opening text with the delta goes to the current context, the details to the event's own
// context, or to the current one when the event has none. With neither, nothing is printed.
void MIDIEvent::print() const
{
    Context* current = getCurrentContext();
    Context* own = context != nullptr ? context : current;
    if (current != nullptr)
        current->messages().print(MessageManager::kInfo, "Midi event (delta %ld): ", long(delta));
    if (own == nullptr)
        return;
    MessageManager& m = own->messages();
    constexpr int info = MessageManager::kInfo;
    switch (kind) {
    case kHeader:
        m.print(info, "HEADER\n");
        m.print(info, "    format        = %d\n", data[0]);
        m.print(info, "    ntrks         = %d\n", data[1]);
        m.print(info, "    division      = %d\n", data[2]);
        m.print(info, "    ticks/quarter = %d\n", data[3]);
        m.print(info, "    secs/tick     = %f\n", secondsPerTick);
        break;
    case kTrackName:
        m.print(info, "TRACK NAME\n");
        m.print(info, "    name     = %s\n", name.c_str());
        break;
    case kEndOfTrack:
        m.print(info, "END OF TRACK\n");
        break;
    case kSetTempo:
        m.print(info, "SET TEMPO\n");
        m.print(info, "    usec     = %ld\n", long(data[0]));
        break;
    case kNoteOff:
    case kNoteOn:
        m.print(info, kind == kNoteOn ? "NOTE ON\n" : "NOTE OFF\n");
        m.print(info, "    channel  = %d\n", channel);
        m.print(info, "    note     = %d\n", data[0]);
        m.print(info, "    velocity = %d\n", data[1]);
        break;
    case kControllerChange:
        m.print(info, "CONTROLLER CHANGE\n");
        m.print(info, "    channel  = %d\n", channel);
        m.print(info, "    number   = %d\n", data[0]);
        m.print(info, "    value    = %d\n", data[1]);
        break;
    case kAftertouch:
        m.print(info, "AFTERTOUCH\n");
        m.print(info, "    channel  = %d\n", channel);
        m.print(info, "    pressure = %d\n", data[0]);
        break;
    case kPitchBend:
        m.print(info, "PITCH BEND\n");
        m.print(info, "    channel  = %d\n", channel);
        m.print(info, "    lsb      = %d\n", data[0]);
        m.print(info, "    msb      = %d\n", data[1]);
        break;
    default:
        own->errors().error(kErrMidiData, __LINE__, "kernel/services/Midi");
        break;
    }
}

MIDIManager::MIDIManager(Context* ctx) : context_(ctx) {}

// The copy takes over the registrations, with the same controller pointers, but not the parent's
// pending events: its own ring is made when its first event arrives.
MIDIManager::MIDIManager(const MIDIManager& parent, Context* ctx) : MIDIManager(ctx)
{
    listening_ = parent.listening_;
    registrations_ = parent.registrations_;
}

MIDIManager::~MIDIManager()
{
    delete[] ring_;
    delete[] full_;
}

// The controller is kept as a bare pointer, so forget must be called before it is destroyed.
// Registering the same one twice queues each matching event twice.
void MIDIManager::registerController(unsigned long key, MIDIController* controller)
{
    listening_ = true;
    registrations_.push_back({key, controller});
}

bool MIDIManager::enqueue(const MIDIEvent& event, MIDIController* target)
{
    if (ring_ == nullptr) {
        // Made with the first event, never on the synthesis thread's flush;
        // the flush's bookkeeping never grows there either.
        ring_ = new MIDIEvent[kRingSize];
        full_ = new bool[kRingSize]();
        served_.reserve(kRingSize);
        deferred_.reserve(kRingSize);
    }
    // The newest event is the one given up; those already waiting stay. dropped_ counts up to the
    // next warning, while droppedTotal_ is not cleared by flush or reset.
    if (full_[write_]) {
        ++dropped_;
        ++droppedTotal_;
        return false;
    }
    MIDIEvent& slot = ring_[write_];
    slot.context = event.context;
    slot.controller = target;
    slot.delta = event.delta;
    slot.channel = event.channel;
    slot.kind = event.kind;
    std::copy(std::begin(event.data), std::end(event.data), std::begin(slot.data));
    slot.secondsPerTick = event.secondsPerTick;
    slot.name = event.name;
    full_[write_] = true;
    write_ = (write_ + 1) % kRingSize;
    return true;
}

// One shared bit between key and mask is enough: a key of 513 (channel 1, note on, 32 << 4)
// matches a mask of 512. Handlers do not run here, only in flush, so the list of registrations
// stays unchanged during the loop.
void MIDIManager::push_event(unsigned mask, const MIDIEvent* event)
{
    if (event == nullptr)
        return;
    for (const Registration& r : registrations_) {
        if ((r.key & mask) == 0 || r.controller == nullptr)
            continue;
        Context* owner = r.controller->getContext();
        MIDIManager& target = owner != nullptr ? owner->midi() : *this;
        target.enqueue(*event, r.controller);
    }
}

// Walks the ring from read_ to the first free slot, serving the first event of each controller and
// noting the slots of the rest. With events A1, A2, B1 in slots 0 to 2, A1 and B1 are served, A2
// moves from slot 1 to slot 2 and read_ becomes 2.
void MIDIManager::flush()
{
    if (dropped_ > 0) {
        if (context_ != nullptr)
            context_->messages().print(MessageManager::kWarning,
                                       "%lu MIDI events dropped: more than %u were pending", dropped_, kRingSize);
        dropped_ = 0;
    }
    if (ring_ == nullptr)
        return;
    served_.clear();
    deferred_.clear();
    unsigned pos = read_;
    unsigned seen = 0;
    // The count ends the pass after one round when the ring is full, as no free slot would then
    // stop it.
    while (full_[pos] && seen < kRingSize) {
        MIDIEvent& e = ring_[pos];
        if (std::find(served_.begin(), served_.end(), e.controller) != served_.end()) {
            deferred_.push_back(pos);
        } else {
            served_.push_back(e.controller);
            full_[pos] = false;
            if (e.controller != nullptr)
                e.controller->handleEvent(&e);
        }
        pos = (pos + 1) % kRingSize;
        ++seen;
    }
    // The deferred events move up, in their order, to just before where the
    // pass stopped: each moves to a slot at or after its own.
    const unsigned n = unsigned(deferred_.size());
    // Adding kRingSize first keeps the unsigned difference from going below zero: pos 1 with two
    // deferred events starts at kRingSize - 1.
    const unsigned start = (pos + kRingSize - n) % kRingSize;
    // Taken from the last to the first, so that a destination has been served or already moved
    // away and no waiting event is displaced.
    for (unsigned i = n; i-- > 0;) {
        const unsigned from = deferred_[i];
        const unsigned to = (start + i) % kRingSize;
        if (from != to) {
            std::swap(ring_[from], ring_[to]);
            full_[to] = true;
            full_[from] = false;
        }
    }
    read_ = start;
}

// Closes the gaps the controller's events leave. With X, C, Y in slots 0 to 2 and C's target
// forgotten, Y moves to slot 1 and write_ becomes 2; a gap left open would make flush stop there
// and miss Y.
void MIDIManager::forget(const MIDIController* controller)
{
    registrations_.erase(std::remove_if(registrations_.begin(), registrations_.end(),
                                        [controller](const Registration& r) { return r.controller == controller; }),
                         registrations_.end());
    if (ring_ == nullptr)
        return;
    // The pending events keep their order without the controller's.
    unsigned to = read_;
    unsigned pos = read_;
    for (unsigned seen = 0; full_[pos] && seen < kRingSize; ++seen) {
        if (ring_[pos].controller != controller) {
            if (to != pos) {
                std::swap(ring_[to], ring_[pos]);
                full_[to] = true;
                full_[pos] = false;
            }
            to = (to + 1) % kRingSize;
        } else {
            full_[pos] = false;
        }
        pos = (pos + 1) % kRingSize;
    }
    write_ = to;
}

// Empties the queue and the registrations but keeps the ring's memory, so later events need no new
// one.
void MIDIManager::reset()
{
    registrations_.clear();
    read_ = write_ = 0;
    dropped_ = 0;
    if (ring_ == nullptr)
        return;
    for (unsigned i = 0; i < kRingSize; ++i) {
        full_[i] = false;
        ring_[i].name.clear();
    }
    read_ = write_ = 0;
    dropped_ = 0;
}

// Counts the flags over the whole ring, because the distance from read_ to write_ is 0 for a full
// ring too.
unsigned MIDIManager::pending() const
{
    unsigned n = 0;
    if (ring_ == nullptr)
        return 0;
    for (unsigned i = 0; i < kRingSize; ++i)
        n += full_[i] ? 1u : 0u;
    return n;
}

} // namespace Pherin
