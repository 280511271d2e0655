/*
 * Runs one channel through four filter bands whose settings are copied from a table of materials,
 * then applies an output gain. selectMaterial loads the bands and starts a fade; process cuts the
 * signal into pieces, and processPiece moves the fade on by one state per piece, activating the
 * new coefficients while the input is zeroed. setParameter takes a direct route: it writes the
 * current material's table entry, reloads the bands and activates them at once. A table write
 * through setMaterialParameter alone reaches the bands only at a later load.
 */
#include "Sound/SoundBoxes/Effects/Equalizer.h"

#include "Sound/ParameterTable.h"

#include <algorithm>
#include <iterator>
#include <cmath>
#include <cstdio>

namespace OMVELA
{

namespace
{
using ParamId::Range;

// Offset of id in the slot model's or the master equaliser's range, or -1.
int32_t rangeOffset(int32_t id)
{
    // Both ranges share one layout of offsets, so slot and master ids go through the same setter
    // and getter.
    const ParamId::Descriptor& d = ParamId::describe(id);
    return d.range == Range::SlotEqualizer || d.range == Range::MasterEqualizer ? d.index : -1;
}

// Offset of id in the slot model's range (the ids with names and texts), or -1.
int32_t slotRangeOffset(int32_t id)
{
    const ParamId::Descriptor& d = ParamId::describe(id);
    return d.range == Range::SlotEqualizer ? d.index : -1;
}

// Indexed by band type. Type 4, which setMaterialParameter can store, has no entry, so
// getParameterText checks the type before indexing.
const char* const kTypeNames[4] = {"No Filter", "Bell", "Low Shelf", "High Shelf"};
} // namespace

namespace
{
// The external volume is a loudness factor 0..1; no number keeps the fallback.
float externalVolume(float v, float fallback)
{
    // Infinity also takes the fallback; clamping it would have given full volume.
    return std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : fallback;
}
} // namespace

Equalizer::Equalizer()
{
    // The class gives this array no initialiser, so without the fill the gains would start
    // indeterminate.
    std::fill(std::begin(m_materiau_general_gain), std::end(m_materiau_general_gain), 0.5f);
}

// Stores the selection and the volume only; the material tables are not part of the chunk.
int32_t Equalizer::writeChunk(char* buffer, int32_t capacity)
{
    WriteScope scope(*this, buffer, capacity);
    writeInt("m_materiau_id", m_materiau_id);
    writeFloat("m_external_volume", m_external_volume);
    return scope.finish();
}

void Equalizer::readChunk(const char* buffer, int32_t size)
{
    ReadScope scope(*this, buffer, size);
    selectMaterial(readInt("m_materiau_id", 0));
    m_external_volume = externalVolume(readFloat("m_external_volume", 1.0f), 1.0f);
    // selectMaterial has just set the gain from the old volume, or returned early for a material
    // already selected, so the gain is worked out again from the volume read.
    if (validMaterial(m_materiau_id))
        m_output_gain = (m_external_volume + m_volume_offset) * m_materiau_general_gain[m_materiau_id] *
                        m_external_volume;
    m_changed = true;
}

void Equalizer::prepare(float rate, bool selectDefault)
{
    // A NaN rate fails the comparison too, and the bands then keep the period they have.
    const bool usable = rate > 0.0f && rate < 1e7f;
    for (XOFilter& band : m_bands)
    {
        if (usable)
            band.m_sample_period = 1.0f / rate;
        band.m_note = -1;
    }
    if (selectDefault)
        selectMaterial(0);
}

void Equalizer::setSampleRate(float rate)
{
    for (XOFilter& band : m_bands)
        band.setSampleRate(rate);
}

// Copies one band's settings from the table; callers follow it with computeCoefficients so that
// the filter is designed from the new values.
void Equalizer::loadBand(int k, int32_t m)
{
    XOFilter& band = m_bands[k];
    band.m_type = m_materiau_filter_type[m][k];
    band.m_gain_db = m_materiau_filter_gain[m][k];
    band.m_key_follow = m_materiau_filter_kf[m][k];
    band.m_frequency = m_materiau_filter_freq[m][k];
    band.m_q = m_materiau_filter_Q[m][k];
}

void Equalizer::selectMaterial(int32_t material)
{
    if (material == m_materiau_id || !validMaterial(material))
        return;
    m_materiau_id = material;
    for (int k = 0; k < kBandCount; ++k)
    {
        loadBand(k, material);
        m_bands[k].computeCoefficients();
    }
    m_output_gain = m_materiau_general_gain[material] * m_external_volume;
    // Restarts the fade from its first state; the coefficients computed above are activated in the
    // second piece from here, when the input is silent.
    m_fade_state = 1;
    m_changed = true;
}

void Equalizer::setKeyFollowNote(int32_t note)
{
    if (!validMaterial(m_materiau_id))
        return;
    for (XOFilter& band : m_bands)
    {
        if (band.m_key_follow)
        {
            band.m_note = note;
            band.computeCoefficients();
        }
    }
}

void Equalizer::setExternalVolume(float volume)
{
    volume = externalVolume(volume, m_external_volume);
    m_external_volume = volume;
    // The volume enters twice: with an offset of 0.5, a volume of 0.5 gives (0.5 + 0.5) * 0.5 =
    // 0.5 of the material's gain, and a volume of 1 gives 1.5.
    if (validMaterial(m_materiau_id))
        m_output_gain = (volume + m_volume_offset) * m_materiau_general_gain[m_materiau_id] * volume;
    m_changed = true;
}

void Equalizer::process(float** in, float** out, int32_t count)
{
    int32_t done = 0;
    while (done < count)
    {
        // m_scratch holds kMaxBlock samples, which bounds a piece. Fades count pieces, not calls:
        // 300 samples run as 128, 128 and 44 and complete a whole fade.
        const int32_t n = std::min<int32_t>(kMaxBlock, count - done);
        processPiece(in[0] + done, out[0] + done, n);
        done += n;
    }
}

bool Equalizer::isAtRest() const
{
    // A gain that is not finite would turn zeros into NaN, so a unit with one does not count as at
    // rest.
    if (m_fade_state != 0 || !std::isfinite(m_output_gain))
        return false;
    for (const XOFilter& band : m_bands)
        for (float v : band.m_state)
            if (v != 0.0f)
                return false;
    return true;
}

void Equalizer::processPiece(float* in, float* out, int32_t count)
{
    const float fcount = static_cast<float>(count);
    switch (m_fade_state)
    {
    case 1:
        // The ramp shapes the input, not the output, so the bands go on running from their own
        // state. Over 128 samples it falls from 1 to 1/128.
        for (int32_t i = 0; i < count; ++i)
            in[i] *= static_cast<float>(count - i) / fcount;
        m_fade_state = 2;
        break;
    case 2:
        std::fill(in, in + count, 0.0f);
        for (XOFilter& band : m_bands)
            band.activateCoefficients();
        m_fade_state = 3;
        break;
    case 3:
        // Starts at 0 and ends one step short of 1 (127/128 for a full piece); the next piece runs
        // at full level.
        for (int32_t i = 0; i < count; ++i)
            in[i] *= static_cast<float>(i) / fcount;
        m_fade_state = 0;
        break;
    default:
        break;
    }

    const bool parallel = validMaterial(m_materiau_id) && m_materiau_is_parallel[m_materiau_id];
    if (!parallel)
    {
        // Active bands take turns writing out and in, which saves a third buffer; bands of type 0
        // take no turn. An odd number of turns leaves the result in out. An even number, such as
        // two (in to out, out to in), leaves it in in, hence the copy after the loop.
        int ran = 0;
        for (XOFilter& band : m_bands)
        {
            if (band.m_active_type == 0)
                continue;
            if (ran % 2 == 0)
                band.processMono(in, out, count);
            else
                band.processMono(out, in, count);
            ++ran;
        }
        if (ran % 2 == 0 && in != out)
            std::copy(in, in + count, out);
    }
    else
    {
        float* S = m_scratch;
        auto run = [count](XOFilter& band, const float* src, float* dst) {
            if (band.m_active_type == 0)
            {
                if (src != dst)
                    std::copy(src, src + count, dst);
            }
            else
            {
                band.processMono(src, dst, count);
            }
        };
        run(m_bands[0], in, S);
        run(m_bands[1], S, out);
        run(m_bands[2], in, S);
        run(m_bands[3], S, S);
        // Halving the sum keeps the level: with all four bands off, out and S both hold the input
        // and the mean gives it back.
        for (int32_t i = 0; i < count; ++i)
            out[i] = (out[i] + S[i]) * 0.5f;
    }

    for (int32_t i = 0; i < count; ++i)
        out[i] *= m_output_gain;
}

void Equalizer::setMaterialParameter(int32_t m, int32_t d, float v)
{
    if (!validMaterial(m) || d < 0 || d >= kParameterCount || !std::isfinite(v))
        return;
    // Stored tables hold a few values just outside 0..1 (a Q of 0); the
    // general gain is at most 1.
    v = d == 0 ? std::clamp(v, 0.0f, 1.0f) : std::clamp(v, -1.0f, 2.0f);
    if (d == 0)
    {
        m_materiau_general_gain[m] = v;
    }
    else if (d == 1)
    {
        m_materiau_is_parallel[m] = (v != 0.0f);
    }
    else if (d < 6)
    {
        m_materiau_filter_kf[m][d - 2] = (v != 0.0f);
    }
    else
    {
        // Each band has four consecutive values from offset 6 on: d = 13 gives 7 / 4 = band 1 and
        // 7 % 4 = 3, its Q.
        const int band = (d - 6) / 4;
        switch ((d - 6) % 4)
        {
        case 0:
        {
            // trunc(5 v), 5 taken as 4; values outside 0..1 stay within the design types.
            const float t = std::trunc(5.0f * v);
            m_materiau_filter_type[m][band] = t >= 4.0f ? 4 : (t <= 0.0f ? 0 : static_cast<int32_t>(t));
            break;
        }
        case 1:
            // 0.5 is 0 dB, and 0 and 1 are -30 and +30 dB.
            m_materiau_filter_gain[m][band] = 60.0f * v - 30.0f;
            break;
        case 2:
            // The square gives low frequencies more of the control's travel: 0.5 lands at 5030 Hz.
            m_materiau_filter_freq[m][band] = 19960.0f * v * v + 40.0f;
            break;
        default:
            // A stored Q of 0 reads as about -0.0101 and becomes 0 again here; a clamp to 0..1
            // would have turned it into 0.1.
            m_materiau_filter_Q[m][band] = 9.9f * v + 0.1f;
            break;
        }
    }
}

float Equalizer::getMaterialParameter(int32_t m, int32_t d) const
{
    if (!validMaterial(m) || d < 0 || d >= kParameterCount)
        return 0.0f;
    if (d == 0)
        return m_materiau_general_gain[m];
    if (d == 1)
        return m_materiau_is_parallel[m] ? 1.0f : 0.0f;
    if (d < 6)
        return m_materiau_filter_kf[m][d - 2] ? 1.0f : 0.0f;
    const int band = (d - 6) / 4;
    switch ((d - 6) % 4)
    {
    case 0:
        // This is the lower edge of the type's fifth of the range, so it survives the truncation
        // on writing: type 3 reads as 0.6, and 5 * 0.6 gives 3 again.
        return static_cast<float>(m_materiau_filter_type[m][band]) * 0.2f;
    case 1:
        return (m_materiau_filter_gain[m][band] + 30.0f) / 60.0f;
    case 2:
        // A table entry below 40 Hz (the unset default is 0) reads as 0, not as a NaN.
        return std::sqrt(std::max(0.0f, (m_materiau_filter_freq[m][band] - 40.0f) / 19960.0f));
    default:
        return (m_materiau_filter_Q[m][band] - 0.1f) / 9.9f;
    }
}

void Equalizer::setParameter(int32_t id, float v)
{
    if (!validMaterial(m_materiau_id))
        return;
    const int32_t d = rangeOffset(id);
    if (d >= 0)
    {
        // Parameters are held to 0..1, tighter than the table setter's own limits, which also
        // admit stored values just outside.
        setMaterialParameter(m_materiau_id, d, std::clamp(v, 0.0f, 1.0f));
        if (d == 0)
            m_output_gain = m_external_volume * m_materiau_general_gain[m_materiau_id];
    }
    for (int k = 0; k < kBandCount; ++k)
    {
        loadBand(k, m_materiau_id);
        m_bands[k].computeCoefficients();
        m_bands[k].activateCoefficients();
    }
}

float Equalizer::getParameter(int32_t id)
{
    const int32_t d = rangeOffset(id);
    if (d < 0)
        return 0.0f;
    return getMaterialParameter(m_materiau_id, d);
}

void Equalizer::getParameterName(int32_t id, char* text)
{
    if (slotRangeOffset(id) < 0)
        return;
    // An empty name leaves the caller's buffer as it was.
    const char* name = ParamId::describe(id).name;
    if (name[0] != '\0')
        std::snprintf(text, kParameterTextSize, "%s", name);
}

void Equalizer::getParameterText(int32_t id, char* text)
{
    const int32_t d = slotRangeOffset(id);
    if (d < 0)
        return;
    if (d == 0)
    {
        if (validMaterial(m_materiau_id))
            std::snprintf(text, kParameterTextSize, "%.1f %%",
                          static_cast<double>(m_materiau_general_gain[m_materiau_id] * 100.0f));
        return;
    }
    // The parallel and key-follow switches have no text, so the buffer stays untouched.
    if (d < 6)
        return;
    // Shows the loaded band, not the table, so an entry written with setMaterialParameter appears
    // only once the band is loaded again.
    const XOFilter& band = m_bands[(d - 6) / 4];
    switch ((d - 6) % 4)
    {
    case 0:
        if (band.m_type >= 0 && band.m_type < 4)
            std::snprintf(text, kParameterTextSize, "%s", kTypeNames[band.m_type]);
        break;
    case 1:
        std::snprintf(text, kParameterTextSize, "%.1f", static_cast<double>(band.m_gain_db));
        break;
    case 2:
        std::snprintf(text, kParameterTextSize, "%.1f", static_cast<double>(band.m_frequency));
        break;
    default:
        std::snprintf(text, kParameterTextSize, "%.3f", static_cast<double>(band.m_q));
        break;
    }
}

} // namespace OMVELA
