#include "Sound/ModeManagers/ModeManager.h"

#include "Sound/SoundBoxes/SlotMapperStore.h"

namespace OMVELA {

// Out of line so the vtables and type information of these interfaces live
// in this JUCE-free object only.
ModeManager::~ModeManager() = default;
SlotMapperStore::~SlotMapperStore() = default;

} // namespace OMVELA
