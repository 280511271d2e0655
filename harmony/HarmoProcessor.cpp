#include "harmony/HarmoProcessor.h"

namespace OMVELA {

CHarmoProcessor::CHarmoProcessor(CHarmoVoiceSettings& voice, CHarmoGlobalSettings& global, int algorithm)
    : m_voice(voice), m_global(global), m_algorithm(algorithm)
{
}

void CHarmoProcessor::setHarmonicContext(const Chord& chord, const ScaleKey& key, int)
{
    m_chord = chord;
    m_scale = key;
}

void CHarmoProcessor::processNote(int note, int velocity)
{
    if (m_next == nullptr)
        return;
    const int out = note + 12 * m_voice.m_octave;
    if (out < 0 || out > 127)
        return;
    m_next->handleNote(out, velocity);
}

int CHarmoProcessor::inverseMap(int outputNote) const
{
    const int key = outputNote - 12 * m_voice.m_octave;
    const int split = m_global.m_split_note;
    if (m_voice.m_zone != 0 ? key < split : key > split)
        return -1;
    return key;
}

CHarmoProcessor* createHarmoProcessor(CHarmoVoiceSettings& voice, CHarmoGlobalSettings& global)
{
    const int algorithm = voice.m_algorithm;
    if (algorithm < 0 || algorithm > 5)
        return nullptr;
    return new CHarmoProcessor(voice, global, algorithm);
}

} // namespace OMVELA
