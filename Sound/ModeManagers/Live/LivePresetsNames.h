#pragma once
#include <string>

namespace OMVELA {

// Attribute values of the live mode's presets.
// Short instrument name of a type code 0..6 ("Trumpet" .. "Flute"); empty otherwise.
const char* liveInstrumentShortName(int type);
// Two-letter type code of a kit slot ("TP" .. "FL"); "--" for an empty slot.
const char* liveInstrumentTypeCode(int type);
// Controller name of a controller kind 0..2 ("Keyboard", "KeyboardBC", "EWI").
const char* liveControllerName(int kind);
// "slot_<n>_instrument_<what>" for slot 0..3.
std::string kitSlotAttribute(const char* what, int slot);

} // namespace OMVELA
