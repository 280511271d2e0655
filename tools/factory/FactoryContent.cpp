#include "FactoryContent.h"

namespace OMVELA::Factory {

namespace {

// Solo sounds sit in a small room in the middle.
constexpr Placement kSoloRoom{1, true, 0.3f, 0.5f, 0.0f, 0.6f};
// Section sounds: four players spread over the stage, each wandering
// slowly within 14 cents of the note (about 7 cents on average).
constexpr Placement kSection{4, true, 0.3f, 0.5f, 0.0f, 0.6f, 0.35f};

} // namespace

const std::vector<SoundSpec>& factorySounds()
{
    // The voices are voiced around pressure 0.5 and timbre 0.5; the
    // characters stay within the range the pitch correction covers. The
    // first sound of each instrument is the one a new slot receives.
    // Velocity or breath sets the pressure as played, so the characters
    // differ by timbre (a spectral tilt that keeps the level) and volume:
    // "Bright" at full timbre and the plain sound's level, "Soft" dark
    // and about 8 dB quieter, "Section" four players (see kSection).
    static const std::vector<SoundSpec> sounds = {
        {"0_factory_sound_trumpet_01", "trumpet.wsnd", "Trumpet", kTrumpet,
         {{kPressure, 0.5f}, {kTimbre, 0.5f}, {kNoise, 0.08f}, {kVibrato, 0.0f}, {kVibratoFrequency, 0.3f},
          {kVolume, 1.0f}},
         kNoMute, kSoloRoom},
        {"0_factory_sound_trumpet_02", "trumpet_soft.wsnd", "Trumpet Soft", kTrumpet,
         {{kPressure, 0.44f}, {kTimbre, 0.2f}, {kNoise, 0.12f}, {kVibrato, 0.15f}, {kVibratoFrequency, 0.3f},
          {kVolume, 0.45f}},
         kNoMute, {1, true, 0.45f, 0.4f, 0.0f, 0.5f}},
        {"0_factory_sound_trumpet_03", "trumpet_bright.wsnd", "Trumpet Bright", kTrumpet,
         {{kPressure, 0.58f}, {kTimbre, 1.0f}, {kNoise, 0.06f}, {kVibrato, 0.0f}, {kVibratoFrequency, 0.35f},
          {kVolume, 0.84f}},
         kNoMute, {1, true, 0.25f, 0.6f, 0.0f, 0.7f}},
        {"0_factory_sound_trumpet_04", "trumpet_dry_mute.wsnd", "Trumpet Dry Mute", kTrumpet,
         {{kPressure, 0.52f}, {kTimbre, 0.55f}, {kNoise, 0.08f}, {kVibrato, 0.0f}, {kVibratoFrequency, 0.3f},
          {kVolume, 1.0f}},
         kDryMute, kSoloRoom},
        {"0_factory_sound_trumpet_05", "trumpet_harmony_mute.wsnd", "Trumpet Harmony Mute", kTrumpet,
         {{kPressure, 0.5f}, {kTimbre, 0.5f}, {kNoise, 0.1f}, {kVibrato, 0.1f}, {kVibratoFrequency, 0.3f},
          {kVolume, 1.0f}},
         kHarmonyMute, {1, true, 0.35f, 0.45f, 0.0f, 0.6f}},
        {"0_factory_sound_trumpet_06", "trumpet_section.wsnd", "Trumpet Section", kTrumpet,
         {{kPressure, 0.5f}, {kTimbre, 0.55f}, {kNoise, 0.06f}, {kVibrato, 0.0f}, {kVibratoFrequency, 0.3f},
          {kVolume, 0.9f}},
         kNoMute, kSection},

        {"0_factory_sound_trombone_01", "trombone.wsnd", "Trombone", kTrombone,
         {{kPressure, 0.5f}, {kTimbre, 0.5f}, {kNoise, 0.1f}, {kVibrato, 0.0f}, {kVibratoFrequency, 0.3f},
          {kVolume, 1.0f}},
         kNoMute, kSoloRoom},
        {"0_factory_sound_trombone_02", "trombone_soft.wsnd", "Trombone Soft", kTrombone,
         {{kPressure, 0.44f}, {kTimbre, 0.2f}, {kNoise, 0.12f}, {kVibrato, 0.1f}, {kVibratoFrequency, 0.25f},
          {kVolume, 0.45f}},
         kNoMute, {1, true, 0.45f, 0.4f, 0.0f, 0.5f}},
        {"0_factory_sound_trombone_03", "trombone_bright.wsnd", "Trombone Bright", kTrombone,
         {{kPressure, 0.58f}, {kTimbre, 1.0f}, {kNoise, 0.06f}, {kVibrato, 0.0f}, {kVibratoFrequency, 0.3f},
          {kVolume, 0.84f}},
         kNoMute, {1, true, 0.25f, 0.6f, 0.0f, 0.7f}},
        {"0_factory_sound_trombone_04", "trombone_bowl_mute.wsnd", "Trombone Bowl Mute", kTrombone,
         {{kPressure, 0.5f}, {kTimbre, 0.5f}, {kNoise, 0.08f}, {kVibrato, 0.0f}, {kVibratoFrequency, 0.3f},
          {kVolume, 1.0f}},
         kBowlMute, kSoloRoom},
        {"0_factory_sound_trombone_05", "trombone_plunger.wsnd", "Trombone Plunger", kTrombone,
         {{kPressure, 0.5f}, {kTimbre, 0.55f}, {kNoise, 0.1f}, {kVibrato, 0.0f}, {kVibratoFrequency, 0.3f},
          {kMutePosition, 0.4f}, {kVolume, 1.0f}},
         kPlunger, kSoloRoom},
        {"0_factory_sound_trombone_06", "trombone_section.wsnd", "Trombone Section", kTrombone,
         {{kPressure, 0.46f}, {kTimbre, 0.38f}, {kNoise, 0.08f}, {kVibrato, 0.0f}, {kVibratoFrequency, 0.3f},
          {kVolume, 0.9f}},
         kNoMute, kSection},

        // The saxophone bends through the note's frequency, so the wheel
        // reaches two semitones. Velocity or breath set the pressure, which
        // carries the level and the colour; the characters differ by timbre
        // (the reed's opening and the output's tilt), volume, vibrato and
        // growl. Played hard, each peaks under -1 dBFS before the kit's
        // limiter: "Bright", whose tilt raises its peaks, and "Vibrato",
        // whose swing does, play a little under the plain sound. The timbre
        // sets the reed's zeta (0.5 + 0.4 x timbre), whose tuned layers are
        // 0.5, 0.7 and 0.9: "Soft" plays on the plain sound's layer (at
        // timbre 0.4, zeta 0.66, notes 60 and 81 were 11 and 10 cents off),
        // and the growl, a sine on the breath a little above the note, pulls
        // the pitch up with its depth (0.5 took note 46 12 cents sharp).
        {"0_factory_sound_saxophone_01", "saxophone.wsnd", "Saxophone", kSaxophone,
         {{kPressure, 0.79f}, {kTimbre, 0.5f}, {kNoise, 0.1f}, {kVibrato, 0.0f}, {kVibratoFrequency, 0.5f},
          {kVolume, 1.0f}},
         kNoMute, kSoloRoom, true},
        {"0_factory_sound_saxophone_02", "saxophone_soft.wsnd", "Saxophone Soft", kSaxophone,
         {{kPressure, 0.6f}, {kTimbre, 0.5f}, {kNoise, 0.14f}, {kVibrato, 0.15f}, {kVibratoFrequency, 0.45f},
          {kVolume, 0.55f}},
         kNoMute, {1, true, 0.45f, 0.4f, 0.0f, 0.5f}, true},
        {"0_factory_sound_saxophone_03", "saxophone_bright.wsnd", "Saxophone Bright", kSaxophone,
         {{kPressure, 0.85f}, {kTimbre, 0.75f}, {kNoise, 0.08f}, {kVibrato, 0.0f}, {kVibratoFrequency, 0.5f},
          {kVolume, 0.75f}},
         kNoMute, {1, true, 0.25f, 0.6f, 0.0f, 0.7f}, true},
        {"0_factory_sound_saxophone_04", "saxophone_vibrato.wsnd", "Saxophone Vibrato", kSaxophone,
         {{kPressure, 0.79f}, {kTimbre, 0.5f}, {kNoise, 0.1f}, {kVibrato, 1.0f}, {kVibratoFrequency, 0.5f},
          {kVolume, 0.9f}},
         kNoMute, kSoloRoom, true},
        {"0_factory_sound_saxophone_05", "saxophone_growl.wsnd", "Saxophone Growl", kSaxophone,
         {{kPressure, 0.85f}, {kTimbre, 0.6f}, {kNoise, 0.12f}, {kVibrato, 0.0f}, {kVibratoFrequency, 0.5f},
          {kMutePosition, 0.35f}, {kVolume, 0.8f}},
         kNoMute, kSoloRoom, true},
        // The jazz mouthpiece: the plain sound's and the growl's settings on
        // the two-sided mouthpiece (timbre 0.5 plays its tuned zeta 0.7 layer),
        // about 4 and 3 dB under them: its top notes play up to 8 dB louder
        // than the classic's (MIDI 83 the loudest), and these volumes keep
        // them under -1 dBFS before the kit's limiter when played hard.
        {"0_factory_sound_saxophone_06", "saxophone_jazz.wsnd", "Saxophone Jazz", kSaxophone,
         {{kPressure, 0.79f}, {kTimbre, 0.5f}, {kNoise, 0.1f}, {kVibrato, 0.0f}, {kVibratoFrequency, 0.5f},
          {kVolume, 0.65f}},
         kJazzMouthpiece, kSoloRoom, true},
        {"0_factory_sound_saxophone_07", "saxophone_jazz_growl.wsnd", "Saxophone Jazz Growl", kSaxophone,
         {{kPressure, 0.85f}, {kTimbre, 0.6f}, {kNoise, 0.12f}, {kVibrato, 0.0f}, {kVibratoFrequency, 0.5f},
          {kMutePosition, 0.35f}, {kVolume, 0.56f}},
         kJazzMouthpiece, kSoloRoom, true},
    };
    return sounds;
}

const std::vector<KitSpec>& factoryKits()
{
    // A four-part section voices the melody in close harmony over the chords
    // held on channel 16, spread over the stage.
    static const std::vector<KitSpec> kits = {
        {"0_factory_kit_01", "solo_trumpet.wkit", "Solo Trumpet",
         {{"0_factory_sound_trumpet_01", 0, kSoloRoom}}},
        {"0_factory_kit_02", "solo_trombone.wkit", "Solo Trombone",
         {{"0_factory_sound_trombone_01", 0, kSoloRoom}}},
        {"0_factory_kit_03", "brass_section.wkit", "Brass Section",
         {{"0_factory_sound_trumpet_06", 0, {1, true, 0.4f, 0.5f, -0.35f, 0.6f}},
          {"0_factory_sound_trumpet_02", 0, {1, true, 0.4f, 0.5f, 0.3f, 0.55f}},
          {"0_factory_sound_trombone_06", 0, {1, true, 0.4f, 0.5f, -0.15f, 0.45f}},
          {"0_factory_sound_trombone_02", 0, {1, true, 0.4f, 0.5f, 0.45f, 0.45f}}}},
        {"0_factory_kit_04", "brass_duo.wkit", "Brass Duo",
         {{"0_factory_sound_trumpet_01", 0, {1, true, 0.35f, 0.5f, -0.25f, 0.6f}},
          {"0_factory_sound_trombone_01", -1, {1, true, 0.35f, 0.5f, 0.25f, 0.55f}}}},
        {"0_factory_kit_05", "muted_brass.wkit", "Muted Brass",
         {{"0_factory_sound_trumpet_05", 0, {1, true, 0.35f, 0.45f, -0.3f, 0.6f}},
          {"0_factory_sound_trombone_04", -1, {1, true, 0.35f, 0.45f, 0.3f, 0.55f}}}},
        {"0_factory_kit_06", "solo_saxophone.wkit", "Solo Saxophone",
         {{"0_factory_sound_saxophone_01", 0, kSoloRoom}}},
        // Four saxophones voice the melody in close harmony, as the brass
        // section does; each plays about 4 dB under its sound alone, so the
        // four together, played hard, peak under -1 dBFS before the kit's
        // limiter.
        {"0_factory_kit_07", "saxophone_quartet.wkit", "Saxophone Quartet",
         {{"0_factory_sound_saxophone_01", 0, {1, true, 0.4f, 0.5f, -0.35f, 0.6f}, 0.64f},
          {"0_factory_sound_saxophone_02", 0, {1, true, 0.4f, 0.5f, 0.3f, 0.55f}, 0.35f},
          {"0_factory_sound_saxophone_01", 0, {1, true, 0.4f, 0.5f, -0.15f, 0.45f}, 0.64f},
          {"0_factory_sound_saxophone_02", 0, {1, true, 0.4f, 0.5f, 0.45f, 0.45f}, 0.35f}}},
        {"0_factory_kit_08", "solo_jazz_saxophone.wkit", "Solo Jazz Saxophone",
         {{"0_factory_sound_saxophone_06", 0, kSoloRoom}}},
        // A jazz lead over a classic saxophone an octave under, as the brass
        // duo plays; each a little under its sound alone.
        {"0_factory_kit_09", "saxophone_duo.wkit", "Saxophone Duo",
         {{"0_factory_sound_saxophone_06", 0, {1, true, 0.35f, 0.5f, -0.25f, 0.6f}, 0.55f},
          {"0_factory_sound_saxophone_01", -1, {1, true, 0.35f, 0.5f, 0.25f, 0.55f}, 0.7f}}},
    };
    return kits;
}

} // namespace OMVELA::Factory
