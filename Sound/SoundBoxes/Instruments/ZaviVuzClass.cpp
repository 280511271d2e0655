#include "Sound/SoundBoxes/Instruments/ZaviVuzClass.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "Sound/ParameterTable.h"
#include "pherin.h"
#include "voice_patches/generated/SaxophoneData.h"

namespace OMVELA {

namespace {

constexpr const char* kBaseNames[ZaviVuzClass::kMessageCount] = {
    "pressure-scaler-automation-attack-info-time-scale",
    "pressure-scaler-automation-release-info-time-scale",
    "transition-time-scaler",
    "midi-expression-coarse",
    "midi-pitch-bend",
    "reed-force-weight",
    "zeta",
    "noise-level",
    "vibrato-ampl",
    "vibrato-freq",
    "growl-gate",
    "growl-noisiness",
    "growl-ampl",
    "pressure-automation-attack-envelope-choice",
    "transition-time-scaler-mode",
    "gamma-auto-gate",
    "continuous-pitch-update",
    "reed-loss-scaler",
    "gamma-mapping-extension-factor",
    "midi-note-on",
    "midi-note-off",
    "pressure-user-automation-gate",
    "pressure-user-automation-info",
    "pressure-user-automation-envelope",
    "zeta-automation-gate",
    "zeta-automation-info",
    "zeta-automation-envelope",
    "pressure-automation-gate",
    "noise-automation-gate",
    "pitch-automation-gate",
    "vibrato-automation-gate",
    "vibrato-ampl-automation-gate",
    "vibrato-freq-automation-gate",
    "vibrato-noisiness",
    "hole-weight-4", // the dead hole's coupling
    "hole-weight-1", // the speaker hole's
};

constexpr const char* kEngineTableNames[ZaviVuzClass::kEngineTables] = {
    "m_m", "m_k", "m_r_0", "m_r_1", "m_noise_cutoff", "m_noise_Q", "m_noise_gain", "m_fil",
    "m_octave_pm_correct", "m_mp_length", "m_mp_diameter", "m_rl_filter", "m_vibrato_mode_choice", "m_vibrato_asym",
};
constexpr int kVibratoModeChoiceTable = 12;

// The patch's constants, as the single-precision values they are.
constexpr double kTimeScale = static_cast<double>(0.05f);
constexpr double kVibratoNoisinessValue = static_cast<double>(0.7f);
constexpr double kGrowlNoisinessValue = static_cast<double>(0.5f);
constexpr double kEnvelopeTailStep = static_cast<double>(0.01f);
// The note mapping's silent-hole weight transition time, as built.
constexpr double kHoleWeightTime = 0.004;

double finiteOr0(double v) { return std::isfinite(v) ? v : 0.0; }

int engineSend(void*, Pherin::Context* context, const char* name, int count, const double* values)
{
    return pherin_message(context, name, count, values);
}

// A saxophone's own expert ids: the expert page's values, without the mute
// choice and the fine tune, which keep their texts.
bool ownExpertId(int id)
{
    if (id == ParamId::kAdvancedMuteChoice || id == ParamId::kFineTune)
        return false;
    return ParamId::describe(id).owner == ParamId::Owner::Expert;
}

} // namespace

const char* ZaviVuzClass::baseName(int message)
{
    return message >= 0 && message < kMessageCount ? kBaseNames[message] : "";
}

ZaviVuzClass::ZaviVuzClass(Pherin::Context* context, EngineMessageSink sink)
    : m_context(context), m_sink(sink)
{
    if (m_sink.send == nullptr)
        m_sink.send = &engineSend;
    m_model_kind = kSaxophone;
    m_instrument_name = "saxophone eco";
    mp_listener = nullptr;
}

ZaviVuzClass::~ZaviVuzClass() = default;

const char* ZaviVuzClass::messageName(int message) const
{
    return m_named && message >= 0 && message < kMessageCount ? m_names[message] : "";
}

// ---- sending ----------------------------------------------------------------------

bool ZaviVuzClass::send(int message, int count, const double* values)
{
    if (!m_named || message < 0 || message >= kMessageCount)
        return false;
    for (int i = 0; i < count; ++i)
        if (!std::isfinite(values[i]))
            return false;
    m_sink.send(m_sink.user, m_context.load(std::memory_order_acquire), m_names[message], count, values);
    return true;
}

void ZaviVuzClass::sendPreparation()
{
    send1(kAttackTimeScale, kTimeScale);
    send1(kReleaseTimeScale, kTimeScale);
    send1(kZetaAutomationGate, 0.0);
    send1(kPressureAutomationGate, 0.0);
    send1(kNoiseAutomationGate, 0.0);
    send1(kPitchAutomationGate, 0.0);
    send1(kVibratoAutomationGate, 1.0);
    send1(kVibratoAmplitudeAutomationGate, 0.0);
    send1(kVibratoFrequencyAutomationGate, 0.0);
    send1(kVibratoNoisiness, kVibratoNoisinessValue);
}

// ---- life cycle -------------------------------------------------------------------

void ZaviVuzClass::prepare(GuiListener* listener, int slotIndex, float rate, int blockSize, int)
{
    prepareBase(listener, slotIndex, rate, blockSize);
    m_breath_value = 0.0f;
    m_mouthpiece.store(0, std::memory_order_relaxed);
    m_note = -1;
    m_held.clear();
    m_current_note = -1;
    m_rest.store(kRestSounding);
    const int number = (slotIndex < 0 ? 0 : slotIndex) + 1;
    for (int m = 0; m < kMessageCount; ++m)
        std::snprintf(m_names[m], kNameSize, "%s_t%02i", kBaseNames[m], number);
    m_named = true;
    for (int r = kRecAttack; r <= kRecVibratoFrequency; ++r)
        record(r, -1.0f);
    sendPreparation();
}

void ZaviVuzClass::renderModel(float* out, int n)
{
    if (out != nullptr && n > 0)
        std::memset(out, 0, sizeof(float) * static_cast<std::size_t>(n));
}

// Level and colour of the engine's output. The colour: a darkening that
// lowers the part of the signal above a low-pass at twice the note (at most
// kDarkeningCornerHz), and a
// brightening that adds the signal's slope (rising 6 dB per octave, as loud
// as the signal at the note, or at 440 Hz for higher notes, at full
// brightening); the level after the colour follows the level before it
// (powers smoothed over about 100 ms), so the level is the output gain's,
// the note's trim and the pressure's alone. Gain and colour move linearly
// across the block.
void ZaviVuzClass::shapeOutput(float* x, int n)
{
    if (x == nullptr || n <= 0)
        return;
    const float p = clamp01(m_base[kPressure] + m_controller[kPressure] + m_automation[kPressure]);
    const float t = clamp01(m_base[kTimbre] + m_controller[kTimbre] + m_automation[kTimbre]) - 0.5f;
    const float gainDb = kOutputGainDb + voicingNow().trimDb +
        (p < kReferencePressure ? kSoftPressureLevelDb : kPressureLevelDb) * (p - kReferencePressure);
    const float dark =
        std::min(1.0f, kPressureDarkening * (1.0f - p) + (t < 0.0f ? -2.0f * t * kTimbreDarkening : 0.0f));
    const float bright = t > 0.0f ? 2.0f * t * kTimbreBrightening : 0.0f;
    if (m_stage_gain_db < -900.0f) {
        m_stage_gain_db = gainDb;
        m_stage_dark = dark;
        m_stage_bright = bright;
    }

    const double rate = static_cast<double>(getModelRate()) * getRateDivisor();
    const double noteHz = 440.0 * std::exp2((m_colour_note - 69) / 12.0);
    const double pi = 3.14159265358979323846;
    const double corner = std::min({2.0 * noteHz, kDarkeningCornerHz, 0.2 * rate});
    const auto a = static_cast<float>(std::exp(-2.0 * pi * corner / rate));
    // Where the corner is held under twice the note, a second pole.
    const float a2 = 2.0 * noteHz > kDarkeningCornerHz ? a : 0.0f;
    const auto unit = static_cast<float>(1.0 / (2.0 * std::sin(pi * std::min(std::min(noteHz, 440.0) / rate, 0.25))));
    const double follow = 1.0 - std::exp(-1.0 / (0.1 * rate));

    const float g0 = std::pow(10.0f, m_stage_gain_db / 20.0f);
    const float g1 = std::pow(10.0f, gainDb / 20.0f);
    const float step = 1.0f / static_cast<float>(n);
    float low = m_stage_low, low2 = m_stage_low2, last = m_stage_last;
    double in = m_stage_power_in, out = m_stage_power_out;
    for (int i = 0; i < n; ++i) {
        const float f = step * static_cast<float>(i + 1);
        const float d = m_stage_dark + f * (dark - m_stage_dark);
        const float b = m_stage_bright + f * (bright - m_stage_bright);
        const float g = g0 + f * (g1 - g0);
        low = x[i] + a * (low - x[i]);
        low2 = low + a2 * (low2 - low);
        const float y = x[i] - d * (x[i] - low2) + b * unit * (x[i] - last);
        last = x[i];
        in += follow * (static_cast<double>(x[i]) * x[i] - in);
        out += follow * (static_cast<double>(y) * y - out);
        x[i] = g * y * static_cast<float>(std::clamp(std::sqrt((in + 1e-20) / (out + 1e-20)), 0.0625, 16.0));
    }
    const bool finite =
        std::isfinite(low) && std::isfinite(low2) && std::isfinite(last) && std::isfinite(in) && std::isfinite(out);
    m_stage_low = finite ? low : 0.0f;
    m_stage_low2 = finite ? low2 : 0.0f;
    m_stage_last = finite ? last : 0.0f;
    m_stage_power_in = finite ? in : 0.0;
    m_stage_power_out = finite ? out : 0.0;
    m_stage_gain_db = gainDb;
    m_stage_dark = dark;
    m_stage_bright = bright;
    watchRest(x, n);
}

// The patch was built anew with its build values: the preparation messages,
// then every setting of this voice, in the order a note start sends them,
// then every option (as set, or as this voice starts: the patch's build
// values are not the voice's own, its transition-time mode among them) and
// the automation envelopes.
void ZaviVuzClass::afterEngineRebuild()
{
    if (!m_named)
        return;
    // A rebuilt patch holds the build's hole weights: nothing to set back,
    // nor to put back with the next note.
    m_rest.store(kRestSounding);
    sendPreparation();
    for (int r = 0; r < kRecordedCount; ++r)
        record(r, -1.0f);
    record(kRecGrowl, 0.0f); // the new patch's growl gate is closed
    if (getTotal(kMutePosition) == 0.0f)
        send1(kGrowlGate, 0.0); // as a new voice sends it (afterInstall)
    updateAttack();
    updateReleaseTime();
    updateTransitionTime();
    updatePressure();
    updateNoise();
    updateTimbre();
    updateVibrato();
    updateVibratoFrequency();
    updateMuteOrGrowl();
    setAttackEnvelopeChoice(m_attack_choice);
    setTransitionTimeMode(m_transition_mode);
    sendBreathController();
    setSqueals(m_squeals != 0);
    sendExpressivity();
    sendEnvelope(0);
    sendEnvelope(1);
}

// A new voice meets a patch built before it, with its build values and the
// preparation's time scales. They are the voice's starting values but for
// four: the attack, release and transition times (the preparation's 0.05 is
// the patch's constant, not the voice's time scale; the patch builds a
// transition scaler of 1) and the transition-time mode (the patch builds 0,
// the voice starts at 1); the voice sends those now, each unless it was sent
// already. Nothing else goes again: the engine takes one
// message per controller a block, so a repeat reaches the patch a block later,
// after a note played at once (a late expression or breath mapping extension
// then takes the note's intensity from the expression).
void ZaviVuzClass::afterInstall()
{
    if (!m_named)
        return;
    updateAttack();
    updateReleaseTime();
    updateTransitionTime();
    if (!m_sent_transition_mode)
        setTransitionTimeMode(m_transition_mode);
    // A patch the slot kept from an earlier voice may still growl (a sound
    // with growl replaced by one without: the new voice starts from a closed
    // gate and so never sent one, and its notes growled on, 83 two semitones
    // sharp): unless this voice growls, its gate closes.
    if (getTotal(kMutePosition) == 0.0f)
        send1(kGrowlGate, 0.0);
}

// ---- notes --------------------------------------------------------------------------

void ZaviVuzClass::noteOn(int midiNote, int velocity)
{
    if (midiNote < kLowestNote || midiNote > kHighestNote) {
        m_note_out_of_range = true;
        allNotesOff();
        return;
    }
    m_note_out_of_range = false;
    m_note = midiNote;
    m_colour_note = midiNote;
    m_held.press(midiNote);
    double value;
    if (m_breath_controller)
        value = static_cast<double>(m_breath_value + 1.0f);
    else if (m_expert_mode)
        value = static_cast<double>(velocity);
    else
        value = static_cast<double>(static_cast<float>(velocity) * 0.75f + 32.0f);
    // Back from rest: the released note's holes as they were, at once, so
    // the note mapping moves them from there as it would have.
    if (m_rest.exchange(kRestSounding) == kRestDropped)
        sendNoteFingering(m_rest_note.load(std::memory_order_relaxed), 0.0);
    const double values[3] = {0.0, static_cast<double>(midiNote), value};
    send(kNoteOnMessage, 3, values);
    beginNoteTransition(midiNote);
}

void ZaviVuzClass::noteOff(int midiNote)
{
    if (midiNote < kLowestNote || midiNote > kHighestNote)
        return;
    endNoteTransition();
    const double values[3] = {0.0, static_cast<double>(midiNote), 0.0};
    send(kNoteOffMessage, 3, values);
    releaseHeld(midiNote);
    // The last held note's release heads the voice for rest (a legato's
    // earlier note, still held, keeps it sounding).
    if (m_held.count() == 0)
        beginRest(m_held.sounding());
}

// Counted before the state changes: the stage sees the new count whenever it
// sees the release. `note` is the note whose fingering the patch keeps.
void ZaviVuzClass::beginRest(int note)
{
    if (note < kLowestNote)
        return;
    int sounding = kRestSounding;
    m_rest_note.store(note, std::memory_order_relaxed);
    m_releases.fetch_add(1, std::memory_order_relaxed);
    m_rest.compare_exchange_strong(sounding, kRestReleased, std::memory_order_release);
}

// A release of the newest of several held notes returns the patch to the
// one before it: the colour, the trim and the vibrato follow.
void ZaviVuzClass::releaseHeld(int midiNote)
{
    const int before = m_held.sounding();
    m_held.release(midiNote);
    const int now = m_held.sounding();
    if (now != before && now >= kLowestNote) {
        m_colour_note = now;
        sendVibratoDepth();
    }
}

void ZaviVuzClass::allNotesOff()
{
    noteOff(m_note);
    if (m_held.count() > 0) {
        m_held.clear();
        beginRest(m_held.sounding());
    }
    m_current_note = -1;
    m_note = -1;
}

// The note's dead and speaker hole weights as the note mapping sets them for
// the unbent note, reached in `seconds`.
void ZaviVuzClass::sendNoteFingering(int midiNote, double seconds)
{
    const SaxophoneVoicingData& data = classicVoicingData();
    const int index = midiNote - kLowestNote; // 0 .. notes - 1
    if (index < 0 || index >= data.notes)
        return;
    const struct {
        int message;
        const char* table;
    } holes[] = {{kDeadHoleWeight, "silent-hole-weights-table"}, {kSpeakerHoleWeight, "speaker-hole-weights-table"}};
    for (const auto& h : holes) {
        const SaxophoneVoicingTable* t = findVoicingTable(data, h.table);
        if (t == nullptr || t->count < data.notes)
            continue;
        const double weight[2] = {static_cast<double>(static_cast<float>(t->values[index])), seconds};
        send(h.message, 2, weight);
    }
}

// After a release: once the output has stayed at rest long enough, the dead
// and speaker holes go back to the build's weights.
void ZaviVuzClass::watchRest(const float* x, int n)
{
    if (m_rest.load(std::memory_order_acquire) != kRestReleased || m_mouthpiece != 0)
        return;
    // A new release starts the count again (the note-off may come from
    // another thread than this stage's).
    const unsigned releases = m_releases.load(std::memory_order_relaxed);
    if (releases != m_counted_release) {
        m_counted_release = releases;
        m_quiet_samples = 0;
    }
    float peak = 0.0f;
    for (int i = 0; i < n; ++i)
        peak = std::max(peak, std::fabs(x[i]));
    if (!(peak < kRestLevel)) {
        m_quiet_samples = 0;
        return;
    }
    m_quiet_samples += n;
    const double rate = static_cast<double>(getModelRate()) * getRateDivisor();
    if (static_cast<double>(m_quiet_samples) < kRestSeconds * rate)
        return;
    int released = kRestReleased;
    if (!m_rest.compare_exchange_strong(released, kRestDropped))
        return;
    const double build[2] = {0.0, kHoleWeightTime};
    send(kDeadHoleWeight, 2, build);
    send(kSpeakerHoleWeight, 2, build);
}

char* ZaviVuzClass::getDisplayName(char* out)
{
    std::snprintf(out, kTextSize, "%s", "Saxophone");
    return out;
}

// ---- plain settings -------------------------------------------------------------------

float ZaviVuzClass::getMuteParameter(int)
{
    return static_cast<float>(mouthpiece());
}

void ZaviVuzClass::setMuteParameter(int, float value)
{
    m_mouthpiece.store(truncIndex(value, 0, 1 << 20), std::memory_order_relaxed);
}

void ZaviVuzClass::setBreathValue(float value)
{
    m_breath_value = std::isfinite(value) ? value : 0.0f;
}

void ZaviVuzClass::setPitchBendQuality(bool value)
{
    m_pitch_bend_quality = value ? 1 : 0;
}

void ZaviVuzClass::setSqueals(bool value)
{
    m_squeals = value ? 1 : 0;
    m_sent_squeals = true;
    send1(kReedLossScaler, value ? 1.0 : 0.0);
}

// Expressivities come from saved sounds: outside 0..1 they would drive the
// patch's breath mapping outside its tables, so they are kept inside.
void ZaviVuzClass::setLowExpressivity(float value)
{
    m_low_expressivity = clamp01(value);
    sendExpressivity();
}

void ZaviVuzClass::setHighExpressivity(float value)
{
    m_high_expressivity = clamp01(value);
    sendExpressivity();
}

void ZaviVuzClass::sendExpressivity()
{
    m_sent_expressivity = true;
    double values[2];
    values[0] = m_breath_controller ? 0.0 : m_expert_mode ? static_cast<double>(1.0f - m_low_expressivity) : 1.0;
    values[1] = (m_expert_mode || m_breath_controller) ? static_cast<double>(m_high_expressivity * 0.4f + 1.0f) : 1.0;
    send(kGammaMappingExtension, 2, values);
}

void ZaviVuzClass::setExpertMode(bool expert)
{
    const bool changed = expert != m_expert_mode;
    InstrumentClass::setExpertMode(expert);
    // The breath mapping's extension depends on the mode.
    if (changed && m_sent_expressivity)
        sendExpressivity();
}

// The saxophone's own settings read back as they were set, so a host or an
// editor that reads a value and writes it again keeps it.
float ZaviVuzClass::getParameter(int id)
{
    switch (ParamId::describe(id).range) {
    case ParamId::Range::PitchBendQuality: return static_cast<float>(m_pitch_bend_quality);
    case ParamId::Range::Squeals: return static_cast<float>(m_squeals);
    case ParamId::Range::LowExpressivity: return m_low_expressivity;
    case ParamId::Range::HighExpressivity: return m_high_expressivity;
    default: return InstrumentClass::getParameter(id);
    }
}

void ZaviVuzClass::setBreathController(bool inUse)
{
    m_breath_controller = inUse;
    sendBreathController();
}

void ZaviVuzClass::sendBreathController()
{
    m_sent_breath_controller = true;
    send1(kGammaAutoGate, m_breath_controller ? 0.0 : 1.0);
    send1(kContinuousPitchUpdate, m_breath_controller ? 1.0 : 0.0);
}

void ZaviVuzClass::setTransitionTimeMode(bool value)
{
    m_transition_mode = value;
    m_sent_transition_mode = true;
    send1(kTransitionTimeScalerMode, value ? 0.0 : 1.0);
}

// The patch knows attack envelopes 1..6; any other choice is brought to the
// nearest of them.
void ZaviVuzClass::setAttackEnvelopeChoice(int attackKind)
{
    m_attack_choice = std::clamp(attackKind, 0, kMaxAttackChoice - 1);
    m_sent_attack_choice = true;
    send1(kAttackEnvelopeChoice, static_cast<double>(m_attack_choice + 1));
}

// ---- performance updates ------------------------------------------------------------

void ZaviVuzClass::updateAttack()
{
    const float a = m_base[kAttack] + m_controller[kAttack];
    report(kindId(kAttack), a);
    if (a != recorded(kRecAttack) && send1(kAttackTimeScale, static_cast<double>((a - 0.5f) * 2.0f)))
        record(kRecAttack, a);
}

void ZaviVuzClass::updateReleaseTime()
{
    const float t = m_release_time;
    if (t != recorded(kRecRelease) && send1(kReleaseTimeScale, static_cast<double>(t)))
        record(kRecRelease, t);
}

void ZaviVuzClass::updateTransitionTime()
{
    const float t = m_transition_time;
    if (t != recorded(kRecTransition) && send1(kTransitionTimeScaler, static_cast<double>(t * 20.0f + 1.0f)))
        record(kRecTransition, t);
}

void ZaviVuzClass::updatePressure()
{
    const float bc = getBaseAndController(kPressure);
    report(kindId(kPressure), bc);
    report(automationId(kPressure), getTotal(kPressure));
    const float scaled = bc * 127.0f;
    if (std::isfinite(scaled) && std::fabs(scaled) < 1.0e6f) {
        int e = static_cast<int>(scaled);
        if (m_breath_controller && m_breath_value == 0.0f)
            e = 0;
        const float ef = static_cast<float>(e);
        const double values[2] = {0.0, static_cast<double>(e)};
        if (ef != recorded(kRecExpression) && send(kExpression, 2, values))
            record(kRecExpression, ef);
    }
    updatePitch();
}

void ZaviVuzClass::updatePitch()
{
    const float sum = m_base[kPitch] + m_controller[kPitch] + m_automation[kPitch];
    const float total = clamp01(sum * m_modulation_factor1);
    report(kindId(kPitch), getBaseAndController(kPitch));
    report(automationId(kPitch), total);
    if (total == recorded(kRecPitch))
        return;
    const double bend = static_cast<double>((total - 0.5f) * 2.0f);
    bool sent = false;
    if (m_pitch_bend_quality == 0) {
        const double values[2] = {0.0, bend};
        sent = send(kPitchBend, 2, values);
    } else if (m_pitch_bend_quality == 1) {
        sent = send1(kReedForceWeight, bend);
    }
    if (sent)
        record(kRecPitch, total);
    if (sent && m_pitch_bend_quality == 0)
        sendVibratoDepth();
}

double ZaviVuzClass::playedPitch() const
{
    const int note = m_held.sounding();
    double pitch = note >= 0 ? note : 60.0; // before the first note any will do
    if (m_pitch_bend_quality == 0) {
        const float total = clamp01((m_base[kPitch] + m_controller[kPitch] + m_automation[kPitch]) * m_modulation_factor1);
        pitch += 2.0 * static_cast<double>((total - 0.5f) * 2.0f); // the patch bends by two semitones
    }
    return pitch;
}

SaxophoneNoteVoicing ZaviVuzClass::voicingNow() const
{
    return saxophoneVoicingAt(saxophoneNoteVoicing(mouthpiece()), playedPitch());
}

// The zeta sent follows the timbre's base and controller values scaled by
// the timbre modulation; it is compared as sent, so a change of the
// modulation alone reaches the patch too.
void ZaviVuzClass::updateTimbre()
{
    const float b = getBaseAndController(kTimbre);
    report(kindId(kTimbre), b);
    report(automationId(kTimbre), clamp01((b + m_automation[kTimbre]) * m_modulation_factor2));
    const float zeta = b * m_modulation_factor2 * 0.4f + 0.5f;
    if (zeta != recorded(kRecZeta) && send1(kZeta, static_cast<double>(zeta)))
        record(kRecZeta, zeta);
    updatePitch();
}

void ZaviVuzClass::updateNoise()
{
    const float total = getTotal(kNoise);
    report(kindId(kNoise), getBaseAndController(kNoise));
    report(automationId(kNoise), total);
    if (total != recorded(kRecNoise) && send1(kNoiseLevel, static_cast<double>(total * 0.7f)))
        record(kRecNoise, total);
}

void ZaviVuzClass::updateVibrato()
{
    const float clamped = getTotal(kVibrato);
    report(kindId(kVibrato), getBaseAndController(kVibrato));
    report(automationId(kVibrato), clamped);
    sendVibratoDepth();
}

void ZaviVuzClass::sendVibratoDepth()
{
    const float total = getTotal(kVibrato) * (m_modulation_factor3 * 2.0f + 0.9f);
    const float depth = total * voicingNow().vibratoDepth;
    if (depth != recorded(kRecVibrato) && send1(kVibratoAmplitude, static_cast<double>(depth * kVibratoDepth)))
        record(kRecVibrato, depth);
}

void ZaviVuzClass::updateVibratoFrequency()
{
    const float sum = m_base[kVibratoFrequency] + m_controller[kVibratoFrequency] + m_automation[kVibratoFrequency];
    const float total = clamp01((m_modulation_factor3 * 2.0f + 0.9f) * sum);
    report(kindId(kVibratoFrequency), getBaseAndController(kVibratoFrequency));
    report(automationId(kVibratoFrequency), total);
    if (total != recorded(kRecVibratoFrequency) && send1(kVibratoFrequencyMessage, static_cast<double>(total * 10.0f)))
        record(kRecVibratoFrequency, total);
}

void ZaviVuzClass::updateMuteOrGrowl()
{
    const float total = getTotal(kMutePosition);
    const float previous = recorded(kRecGrowl);
    if (previous == 0.0f && total != 0.0f)
        send1(kGrowlGate, 1.0);
    else if (previous != 0.0f && total == 0.0f)
        send1(kGrowlGate, 0.0);
    report(kindId(kMutePosition), getBaseAndController(kMutePosition));
    report(automationId(kMutePosition), total);
    if (total != previous) {
        send1(kGrowlNoisiness, kGrowlNoisinessValue);
        send1(kGrowlAmplitude, static_cast<double>(total));
        record(kRecGrowl, total);
    }
}

// ---- automation envelopes -------------------------------------------------------------

void ZaviVuzClass::setAutomationEnvelope(int parameter, AutomationEnvelope envelope)
{
    const int e = parameter == kPressure ? 0 : parameter == kTimbre ? 1 : -1;
    if (e < 0)
        return; // the other automations run in the patch from its own gates
    auto& points = envelope.points;
    points.erase(std::remove_if(points.begin(), points.end(),
                                [](const auto& p) { return !std::isfinite(p.first) || !std::isfinite(p.second); }),
                 points.end());
    std::sort(points.begin(), points.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

    // A longer curve keeps its first and last points and evenly spread ones
    // between them, as many as the patch's envelope holds.
    const long long n = static_cast<long long>(points.size());
    const int used = static_cast<int>(std::min<long long>(n, kMaxEnvelopePoints));
    SentEnvelope& s = m_envelopes[e];
    s.gate = envelope.g2 ? 1.0 : 0.0;
    s.info[0] = static_cast<double>(used);
    s.info[1] = finiteOr0(envelope.r2 * 10.0);
    s.info[2] = finiteOr0(envelope.r3);
    s.info[3] = finiteOr0(envelope.r1);
    s.info[4] = envelope.g1 ? 1.0 : 0.0;
    double previous = 0.0;
    for (int i = 0; i < used; ++i) {
        const long long k = used == n ? i : (2LL * i * (n - 1) + (used - 1)) / (2LL * (used - 1));
        const auto& p = points[static_cast<std::size_t>(k)];
        const double step = p.first - previous;
        s.values[2 * i] = std::isfinite(step) ? step : 0.0;
        s.values[2 * i + 1] = finiteOr0(p.second + 1.0);
        previous = p.first;
    }
    s.values[2 * used] = kEnvelopeTailStep;
    s.values[2 * used + 1] = 1.0;
    s.count = 2 * used + 2;
    s.valid = true;
    sendEnvelope(e);
}

void ZaviVuzClass::sendEnvelope(int e)
{
    const SentEnvelope& s = m_envelopes[e];
    if (!s.valid)
        return;
    send1(e == 0 ? kPressureUserGate : kZetaAutomationGate, s.gate);
    send(e == 0 ? kPressureUserInfo : kZetaAutomationInfo, 5, s.info);
    send(e == 0 ? kPressureUserEnvelope : kZetaAutomationEnvelope, s.count, s.values);
}

// ---- engine tables and expert texts ----------------------------------------------------

float* ZaviVuzClass::engineTable(int table, int& size)
{
    float* const tables[kEngineTables] = {m_m, m_k, m_r_0, m_r_1, m_noise_cutoff, m_noise_Q, m_noise_gain, m_fil,
                                          m_octave_pm_correct, m_mp_length, m_mp_diameter, m_rl_filter,
                                          m_vibrato_mode_choice, m_vibrato_asym};
    size = getEngineTableSize(table);
    return table >= 0 && table < kEngineTables ? tables[table] : nullptr;
}

int ZaviVuzClass::getEngineTableSize(int table)
{
    switch (table) {
    case 2:
    case 3: return 128;
    case 12:
    case 13: return 1;
    default: return 2;
    }
}

const char* ZaviVuzClass::getEngineTableName(int table)
{
    return table >= 0 && table < kEngineTables ? kEngineTableNames[table] : "unknown";
}

float ZaviVuzClass::getEngineTableValue(int table, int index)
{
    int size = 0;
    const float* t = engineTable(table, size);
    return t != nullptr && index >= 0 && index < size ? t[index] : 0.0f;
}

void ZaviVuzClass::setEngineTableValue(int table, int index, float value)
{
    int size = 0;
    float* t = engineTable(table, size);
    if (t == nullptr || index < 0 || index >= size || !std::isfinite(value))
        return;
    t[index] = table == kVibratoModeChoiceTable ? std::trunc(value) : value;
}

void ZaviVuzClass::getExpertParameterName(int id, char* out)
{
    if (ownExpertId(id))
        std::snprintf(out, kTextSize, "%s", "saxo");
}

void ZaviVuzClass::getExpertParameterText(int id, char* out)
{
    if (ownExpertId(id))
        std::snprintf(out, kTextSize, "%.5f", static_cast<double>(InstrumentClass::getExpertParameter(id)));
}

} // namespace OMVELA
