#pragma once
// The effect units an instrument model owns, in one place for the
// instrument sources.

#include "Sound/SoundBoxes/Effects/Equalizer.h"
#include "Sound/SoundBoxes/Effects/Materiau.h"
#include "Sound/SoundBoxes/Effects/Mute.h"
#include "Sound/SoundBoxes/Effects/OversampledFilterNetwork.h"
