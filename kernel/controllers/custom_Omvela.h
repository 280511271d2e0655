// The application's two custom controllers, made with the kind "custom":
// "omvela-tube-decoded" spreads one control value over a grid of sections by
// channels (a decoded access location on a tube), and
// "omvela-midi-message-handler" keeps the list of held MIDI notes.
#pragma once

#include "pherin.h"

namespace Pherin {

class ActionController;
class Controller;
class Context;

// Both makers report what they refuse on the current context and answer null.
PHERIN_API ActionController* pherin_make_controller_custom_omvela_tube_decoded(void* context,
                                                                               _Pherin_Arguments* record);
PHERIN_API ActionController* pherin_omvela_midi_message_handler_maker(_Pherin_Arguments* record);

class Vector;

// Writes the weights of control value c on N sections by M channels into out:
// section o's weight in components o + i x trunc(N) (components beyond out are
// never written); every weight 0 for c <= 0 or NaN.
PHERIN_API void tubeDecodedWeights(double c, double sections, double channels, Vector* out);

// The controller that a container holds, or null (not a container, nothing
// held, or no controller).
PHERIN_API Controller* heldControllerOf(Controller* container);

} // namespace Pherin

PHERIN_EXTERN_C void pherin_omvela_tube_decoded(Pherin::Controller* self, void* userData);
PHERIN_EXTERN_C void pherin_omvela_midi_message_handler(Pherin::Controller* self, void* userData);
