// Instrument rendering stage: resampling of the model's output with the
// per-note pitch correction, mute, equaliser, filter network and the
// smoothed output gain. Runs on the audio thread: no allocation, no lock.

#include <algorithm>
#include <cmath>
#include <numbers>
#include <cstring>

#include "Sound/GuiListener.h"
#include "Sound/SoundBoxes/Instruments/InstrumentClass.h"
#include "Sound/SoundBoxes/Instruments/InstrumentEffects.h"
#include "Sound/SoundBoxes/Instruments/LipValveNoteVoicing.h"

namespace OMVELA {

namespace {

// 10^(dB / 20).
float gainOf(float db)
{
    return std::pow(10.0f, db / 20.0f);
}

// Multiplies x[0, n) by a gain moving from `from` to `to` across the block.
void rampGain(float* x, int n, float from, float to)
{
    if (from == to) {
        for (int i = 0; i < n; ++i)
            x[i] *= to;
        return;
    }
    const float step = (to - from) / static_cast<float>(n);
    for (int i = 0; i < n; ++i)
        x[i] *= from + step * static_cast<float>(i + 1);
}

} // namespace

void InstrumentClass::renderBlock(float** channels, int n)
{
    if (channels == nullptr || channels[0] == nullptr || n <= 0)
        return;
    n = std::min(n, kMaxBlock);
    float* const out = channels[0];

    takeRateChange();

    stepNoteTransition(n);

    if (m_model_kind == kTrumpet || m_model_kind == kTrombone)
        resampleModelOutput(out, n);

    updateVolume();
    const float gain = clamp01(m_output_gain);

    float** current = channels;
    float** other = m_scratch_channels;
    if (m_mute->m_activated) {
        m_mute->process(current, other, n);
        std::swap(current, other);
    }
    m_equalizer->process(current, other, n);
    std::swap(current, other);
    if (m_model_kind == kTrumpet || m_model_kind == kTrombone) {
        float driveDb = 0.0f, makeupDb = 0.0f;
        driveTargets(driveDb, makeupDb);
        const float driveGain = driveDb == m_drive_db ? m_drive_gain : gainOf(driveDb);
        const float makeupGain = makeupDb == m_makeup_db ? m_makeup_gain : gainOf(makeupDb);
        rampGain(current[0], n, m_drive_gain, driveGain);
        m_network->process(current[0], other[0], n);
        std::swap(current, other);
        rampGain(current[0], n, m_makeup_gain, makeupGain);
        m_drive_db = driveDb;
        m_makeup_db = makeupDb;
        m_drive_gain = driveGain;
        m_makeup_gain = makeupGain;
        tiltTimbre(current[0], n);
    } else {
        shapeOutput(current[0], n);
    }
    float* signal = current[0];
    for (int i = 0; i < n; ++i)
        signal[i] *= gain;
    if (signal != out)
        std::memcpy(out, signal, static_cast<std::size_t>(n) * sizeof(float));
}

int InstrumentClass::resampleModelOutput(float* out, int n)
{
    n = std::clamp(n, 0, static_cast<int>(kMaxBlock));
    if (out == nullptr || n == 0)
        return 0;
    // The step is clamped where the tune values are stored, so the model
    // never has to produce more samples than the buffer holds; the bounds
    // below keep that true whatever the step.
    double step = m_resample_step * static_cast<double>(m_bend_ratio);
    if (m_vibrato_cents > 0.0f) {
        const double rate = static_cast<double>(m_model_rate) / m_model_per_output;
        m_vibrato_phase = std::fmod(m_vibrato_phase + 2.0 * std::numbers::pi * m_vibrato_hz * n / rate,
                                    2.0 * std::numbers::pi);
        step *= std::exp2(0.5 * m_vibrato_cents * std::sin(m_vibrato_phase) / 1200.0);
    }
    if (m_model_kind == kTrombone)
        step *= 0.5;
    // The model runs at the host's rate divided by 1, 2 (88200, 96000 Hz),
    // 4 or 8, or at 44.1 kHz under a host from 22.05 up to 44.1 kHz (see
    // rateChangeFor).
    step *= m_model_per_output;
    constexpr int kMaxNew = kResampleCapacity - kInterpPoints - 1;
    const double maxStep = (static_cast<double>(kMaxNew) - 1.0) / static_cast<double>(n);
    if (!(step > 0.0))
        step = 0.0;
    if (step > maxStep)
        step = maxStep;

    double t = m_resample_phase;
    const int m = static_cast<int>(static_cast<double>(n) * step + t);
    if (m > 0)
        renderModel(m_resample_buffer + kInterpPoints, m);

    int k = 0;
    for (int i = 0; i < n; ++i) {
        const double x0 = m_resample_buffer[k];
        const double x1 = m_resample_buffer[k + 1];
        const double x2 = m_resample_buffer[k + 2];
        const double x3 = m_resample_buffer[k + 3];
        const double w0 = -t * (1.0 - t) * (2.0 - t) / 6.0;
        const double w1 = (1.0 + t) * (1.0 - t) * (2.0 - t) / 2.0;
        const double w2 = t * (1.0 + t) * (2.0 - t) / 2.0;
        const double w3 = -t * (1.0 - t) * (1.0 + t) / 6.0;
        out[i] = static_cast<float>(0.125 * (w0 * x0 + w1 * x1 + w2 * x2 + w3 * x3));
        // The next position's whole part: the common cases by comparison, so
        // the chain from one sample's position to the next is an addition and
        // a subtraction rather than two conversions (the same values as
        // taking the whole part by conversion).
        t += step;
        if (t < 1.0) {
            // whole part 0
        } else if (t < 2.0) {
            k += 1;
            t -= 1.0;
        } else {
            const int whole = static_cast<int>(t);
            k += whole;
            t -= whole;
        }
    }
    m_resample_phase = t;
    // The last four model samples become the history of the next block.
    std::memmove(m_resample_buffer, m_resample_buffer + m, kInterpPoints * sizeof(float));
    return m;
}

void InstrumentClass::driveTargets(float& driveDb, float& makeupDb) const
{
    // The network's harmonics grow faster than its input, so its input level
    // is the voice's brassiness. Pressure (velocity, breath, aftertouch)
    // drives it, partly made up after it so the level rises too (timbre
    // tilts the spectrum after the network instead, see tiltTimbre, whose
    // level does not follow the network's nonlinearity note by note). Mid
    // pressure leaves the network as voiced; the trim sets the level of a
    // note played forte.
    struct Drive {
        float pressureDb; // network drive per unit of pressure
        float makeup;     // part of the pressure drive made up after the network
        float trimDb;
    };
    // The trombone enters the network hotter than the trumpet (see the
    // equaliser materials), so it needs less drive for the same brassiness.
    static constexpr Drive kTrumpetDrive{44.0f, 0.5f, -9.0f};
    static constexpr Drive kTromboneDrive{30.0f, 0.4f, -12.0f};
    const Drive& d = m_model_kind == kTrombone ? kTromboneDrive : kTrumpetDrive;
    const float pressure = clamp01(m_base[kPressure] + m_controller[kPressure] + m_automation[kPressure]);
    const float p = pressure - 0.5f;
    // Each note's own drive and trim even out the scale, at every pressure
    // (see LipValveNoteVoicing.h).
    const int note = tableNote();
    NoteVoicing v;
    if (note >= 0 && note < kNoteVoicingNotes)
        v = brassNoteVoicing(m_model_kind == kTrombone)[note];
    const DynamicOffsets o = dynamicOffsets(v, pressure);
    const float noteDriveDb = v.driveDb + o.driveDb;
    driveDb = d.pressureDb * p + noteDriveDb;
    makeupDb = d.trimDb + v.trimDb + o.trimDb - noteDriveDb - d.makeup * d.pressureDb * p;
    const int mute = m_mute->m_activated ? m_mute->m_current_mute_kind : 0;
    if (mute >= 1 && mute <= kFixedMuteKinds)
        makeupDb += v.muteTrimDb[mute - 1] + loudShare(pressure) * v.muteLoudTrimDb[mute - 1];
}

void InstrumentClass::tiltTimbre(float* x, int n)
{
    // Timbre above the middle adds the signal's slope (rising 6 dB per octave,
    // kBrighten times as loud as the signal at the reference below at full
    // timbre); below it blends towards a low-pass at twice the note.
    constexpr float kBrighten = 1.0f;
    const float t = clamp01(m_base[kTimbre] + m_controller[kTimbre] + m_automation[kTimbre]) - 0.5f;
    const float slope = t > 0.0f ? 2.0f * t * kBrighten : 0.0f;
    // A brass note's voicing darkens it further where its colour asks for it.
    float voiced = 0.0f;
    if (m_model_kind == kTrumpet || m_model_kind == kTrombone) {
        const int voicedNote = tableNote();
        if (voicedNote >= 0 && voicedNote < kNoteVoicingNotes) {
            const float pressure = clamp01(m_base[kPressure] + m_controller[kPressure] + m_automation[kPressure]);
            voiced = dynamicOffsets(brassNoteVoicing(m_model_kind == kTrombone)[voicedNote], pressure).darkness;
        }
    }
    const float dark = std::min((t < 0.0f ? -2.0f * t : 0.0f) + voiced, 1.0f);
    if (slope == 0.0f && dark == 0.0f && m_tilt_slope == 0.0f && m_tilt_dark == 0.0f) {
        m_tilt_last = m_tilt_state = 0.0f;
        m_tilt_power_in = m_tilt_power_out = 0.0;
        return;
    }
    const int note = tableNote();
    const float modelHz = note >= 0 && note < kNoteCount ? m_note_frequency[note] : 440.0f;
    const double noteHz = m_model_kind == kTrombone ? 0.5 * modelHz : modelHz;
    const double rate = static_cast<double>(m_model_rate) / m_model_per_output;
    // The slope's unit: the signal's level at the fundamental, or at 440 Hz
    // for higher notes, whose few harmonics need more slope.
    const double reference = std::min(noteHz, 440.0);
    const auto unit = static_cast<float>(1.0 / (2.0 * std::sin(std::numbers::pi * std::min(reference / rate, 0.25))));
    const auto a = static_cast<float>(std::exp(-2.0 * std::numbers::pi * std::min(2.0 * noteHz, 0.2 * rate) / rate));
    // The level after the tilt follows the level before it (powers smoothed
    // over about 100 ms).
    const double follow = 1.0 - std::exp(-1.0 / (0.1 * rate));
    const float slopeStep = (slope - m_tilt_slope) / static_cast<float>(n);
    const float darkStep = (dark - m_tilt_dark) / static_cast<float>(n);
    float last = m_tilt_last, state = m_tilt_state;
    double in = m_tilt_power_in, out = m_tilt_power_out;
    for (int i = 0; i < n; ++i) {
        const auto k = static_cast<float>(i + 1);
        const float s = m_tilt_slope + slopeStep * k;
        const float d = m_tilt_dark + darkStep * k;
        state = x[i] + a * (state - x[i]);
        const float y = (1.0f - d) * x[i] + d * state + s * unit * (x[i] - last);
        last = x[i];
        in += follow * (static_cast<double>(x[i]) * x[i] - in);
        out += follow * (static_cast<double>(y) * y - out);
        x[i] = y * static_cast<float>(std::clamp(std::sqrt((in + 1e-12) / (out + 1e-12)), 0.0625, 16.0));
    }
    const bool finite = std::isfinite(state) && std::isfinite(last) && std::isfinite(in) && std::isfinite(out);
    m_tilt_last = finite ? last : 0.0f;
    m_tilt_state = finite ? state : 0.0f;
    m_tilt_power_in = finite ? in : 0.0;
    m_tilt_power_out = finite ? out : 0.0;
    m_tilt_slope = slope;
    m_tilt_dark = dark;
}

void InstrumentClass::updateVolume()
{
    const float total = clamp01(m_base[kVolume] + m_automation[kVolume] + m_controller[kVolume]);
    m_volume_total = total;
    m_effective[kEffectiveValueCount - 1] = total;
    m_output_gain = 0.99f * m_output_gain + 0.01f * total;
    m_sent[8] = m_output_gain;
    if (mp_listener != nullptr) {
        mp_listener->parameterChanged(kindId(kVolume), m_base[kVolume] + m_controller[kVolume]);
        mp_listener->parameterChanged(automationId(kVolume), total);
    }
}

void InstrumentClass::updateToneTable()
{
    const float p = clamp01(m_base[kPressure] + m_controller[kPressure] + m_automation[kPressure]);
    const float tm = clamp01((m_base[kTimbre] + m_controller[kTimbre] + m_automation[kTimbre]) * m_modulation_factor2);
    const float x = 9.0f * p;
    const int i = std::min(static_cast<int>(x), kTuneGrid - 1);
    const int i1 = std::min(i + 1, kTuneGrid - 1);
    const float fx = x - static_cast<float>(i);
    const float y = 9.0f * tm;
    const int j = std::min(static_cast<int>(y), kTuneGrid - 1);
    const int j1 = std::min(j + 1, kTuneGrid - 1);
    const float fy = y - static_cast<float>(j);

    int set = 0;
    if (m_model_kind == kSaxophone) // the mouthpiece chooses the set; 0 (classic) uses the first
        set = truncIndex(getMuteParameter(0) - 1.0f, 0, kTuneSets - 1);

    if (m_current_note < 0 || m_current_note >= kNoteCount)
        return;
    const auto& v = m_tune_data[m_current_note][set];
    m_resample_step = v[i][j] + fx * (v[i1][j] - v[i][j]) +
                      fy * ((v[i][j1] - v[i][j]) + fx * (v[i1][j1] + v[i][j] - v[i][j1] - v[i1][j]));
}

void InstrumentClass::processMaterial(float** channels, int n)
{
    if (channels == nullptr || channels[0] == nullptr || n <= 0)
        return;
    n = std::min(n, kMaxBlock);
    m_materiau->process(channels, m_scratch_channels, n);
    std::memcpy(channels[0], m_scratch, static_cast<std::size_t>(n) * sizeof(float));
}

} // namespace OMVELA
