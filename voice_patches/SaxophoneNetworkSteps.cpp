// Control network of the one-piece saxophone patch: notes, note mapping and dynamics.
#include "voice_patches/SaxophoneStepTable.h"

namespace OMVELA::sax_steps {

void addNoteAndDynamicsSteps(Table& t)
{
    // Not in the table yet: the steps after these keep their numbers.
    t.skipTo(558);
}

} // namespace OMVELA::sax_steps
