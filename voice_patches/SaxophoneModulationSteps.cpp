// Control network of the one-piece saxophone patch: vibrato, noise and growl.
#include "voice_patches/SaxophoneStepTable.h"

namespace OMVELA::sax_steps {

void addModulationSteps(Table& t)
{
    // Not in the table yet: the steps after these keep their numbers.
    t.skipTo(626);
}

} // namespace OMVELA::sax_steps
