#pragma once
#include <string>

namespace OMVELA {

class Serializable;

// Where a kit slot finds its three MIDI mappers (keyboard, breath controller,
// wind controller) and their comments when it saves or reads a sound: the
// play mode's live MIDI front end. Called on the message thread.
class SlotMapperStore {
public:
    virtual ~SlotMapperStore(); // key function: one vtable, in ModeManager.cpp
    // kind: 0 keyboard, 1 breath controller, 2 wind controller.
    virtual Serializable& slotMapper(int slot, int kind) = 0;
    virtual std::string slotMapperComment(int slot, int kind) = 0;
    virtual void setSlotMapperComment(int slot, int kind, const std::string& text) = 0;
};

} // namespace OMVELA
