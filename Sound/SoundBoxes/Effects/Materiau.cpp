/*
 * Colours one channel with a comb resonator tuned to a frequency, its pole and coefficient taken
 * from a table shared by the whole process. applyMaterial copies a table entry into the object's
 * own kernel, and retuning derives the delay from frequency and sample rate. process then runs the
 * kernel, or copies the input when the material is inactive or the delay line could not be made.
 * setParameter edits the shared entry and reapplies it to this object alone; another object on the
 * same material takes up the change at its next applyMaterial.
 */
#include "Sound/SoundBoxes/Effects/Materiau.h"

#include "Sound/ParameterTable.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace OMVELA
{

namespace
{
constexpr long double kTwoPi = 6.283185307179586476925286766559L;

MateriauTable makeTable()
{
    MateriauTable t{};
    const float bw[4] = {0.6f, 0.6f, 0.6f, 0.6f};
    const float coeff[4] = {1.0f, -1.0f, 2.0f, -2.0f};
    const bool active[4] = {false, true, true, true};
    for (int m = 0; m < MateriauTable::kCount; ++m)
    {
        // Materials from 4 up start inactive with zero values; material 0 has values but starts
        // inactive as well.
        t.m_materiau_bw[m] = m < 4 ? bw[m] : 0.0f;
        t.m_materiau_coeff[m] = m < 4 ? coeff[m] : 0.0f;
        t.m_materiau_active[m] = m < 4 ? active[m] : false;
    }
    return t;
}

// A negative id becomes a huge unsigned number (-1 becomes 4294967295), so one comparison covers
// both ends.
bool validMaterial(int32_t m) { return static_cast<uint32_t>(m) < static_cast<uint32_t>(MateriauTable::kCount); }
} // namespace

MateriauTable& materiauTable()
{
    // Built on the first call, so the table is ready even for objects constructed during static
    // initialisation.
    static MateriauTable table = makeTable();
    return table;
}

int materiau_resonator_init(MateriauResonator* r)
{
    r->c = 0.0L;
    r->p = 0.6L;
    r->f = 440.0L;
    r->fs = 44100.0L;
    r->absC = 0.0L;
    r->y = 0.0L;
    r->d = static_cast<float>(r->fs / (2.0L * r->f));
    r->dPrevious = r->d;
    // With these defaults the cosine is about 0.998, so s = 1 - 1.2 * 0.998, about -0.198.
    r->s = 1.0L - 2.0L * r->p * std::cos(kTwoPi * r->f / r->fs);
    if (r->line == nullptr)
        r->line = new FractionalDelayLine{};
    // The line's own delay setting of 1 plays no part in the sound: the process loop works out its
    // read position from writeIndex and d.
    return fractionalDelayLineMake(r->line, MateriauResonator::kCapacity, 1.0f);
}

void materiau_resonator_free(MateriauResonator* r)
{
    fractionalDelayLineFree(&r->line);
}

void materiau_resonator_retune(MateriauResonator* r)
{
    r->s = 1.0L - 2.0L * r->p * std::cos(kTwoPi * r->f / r->fs);
    // dPrevious must take the old delay before d is replaced, since the next block glides from one
    // to the other. Going from 440 to 220 Hz at 44100 glides from about 50.1 to 100.2 samples.
    r->dPrevious = r->d;
    r->d = static_cast<float>(r->fs / (2.0L * r->f));
}

void materiau_resonator_process(MateriauResonator* r, const float* in, float* out, int32_t count)
{
    FractionalDelayLine* line = r->line;
    // Offsets the level added by the comb: at c = 1 the input and an equal delayed sample sum to
    // twice the input, and g = 0.5 brings that back.
    const long double g = 1.0L - 0.5L * r->absC;
    // Delays are kept within the history the line holds (notes below fs / 4000 clamp).
    const float dMax = static_cast<float>(MateriauResonator::kCapacity);
    const float fcount = static_cast<float>(count);
    for (int32_t i = 0; i < count; ++i)
    {
        const long double x = in[i];
        long double v = r->s * x + r->p * r->y;
        // Cuts off a decaying tail at exact zero, so that the line does not fill with ever smaller
        // values.
        if (v > -1e-17L && v < 1e-17L)
            v = 0.0L;
        // Appending comes before reading, so a delay of 1 reads the sample just written.
        fractionalDelayLineAppend(line, static_cast<float>(v));

        float D = r->d;
        if (r->dPrevious != r->d)
        {
            // The first sample still uses the old delay and the last falls one step short of the
            // new one, which the next block then starts from.
            const float t = static_cast<float>(i) / fcount;
            D = (1.0f - t) * r->dPrevious + t * r->d;
        }
        // The negated test also catches a NaN, which would pass a plain D < 1.
        if (!(D >= 1.0f))
            D = 1.0f;
        else if (D > dMax)
            D = dMax;

        // P = writeIndex - D, k = trunc(P), P - k = ceil(D) - D: all exact, so the
        // integer part is found without converting an extended value.
        const float up = std::ceil(D);
        // With writeIndex 2100 and D = 50.25, up is 51, k is 2049 and frac 0.75, so the read falls
        // at 2049.75.
        const int32_t k = line->writeIndex - static_cast<int32_t>(up);
        const long double frac = static_cast<long double>(up - D);
        const float* h = line->items;
        const long double hk = h[k];
        const long double rr = hk + (static_cast<long double>(h[k + 1]) - hk) * frac;
        // Kept in extended precision because the next sample's filter step feeds it back through
        // the pole.
        r->y = (x + r->c * rr) * g;
        out[i] = static_cast<float>(r->y);
    }
    r->dPrevious = r->d;
}

Materiau::Materiau()
{
    // A failed allocation is remembered here, and process then copies instead of running the
    // kernel.
    m_line_ok = materiau_resonator_init(&m_resonator) == 0;
}

Materiau::~Materiau()
{
    materiau_resonator_free(&m_resonator);
}

// Only the material's id is stored; edits to the shared table are not part of the chunk.
int32_t Materiau::writeChunk(char* buffer, int32_t capacity)
{
    WriteScope scope(*this, buffer, capacity);
    writeInt("m_materiau_id", m_materiau_id);
    return scope.finish();
}

void Materiau::readChunk(const char* buffer, int32_t size)
{
    ReadScope scope(*this, buffer, size);
    applyMaterial(readInt("m_materiau_id", 0));
}

void Materiau::prepare(float rate, int32_t blockSize)
{
    m_block_size = static_cast<float>(blockSize);
    if (rate > 0.0f && rate < 1e7f)
    {
        m_sample_rate = rate;
        m_resonator.fs = rate;
        materiau_resonator_retune(&m_resonator);
    }
    // Besides choosing material 0, this moves d into dPrevious once more after the retune, so both
    // are equal and the first block does not glide from the old rate's delay.
    applyMaterial(0);
}

void Materiau::setSampleRate(float rate)
{
    if (!(rate > 0.0f && rate < 1e7f))
        return; // no usable rate: keep the current tuning
    m_sample_rate = rate;
    m_resonator.fs = rate;
    materiau_resonator_retune(&m_resonator);
}

void Materiau::setFrequency(double frequency)
{
    if (!std::isfinite(frequency))
        return;
    m_resonator.f = frequency;
    materiau_resonator_retune(&m_resonator);
}

// Runs in full even when m is already current, which is how setParameter's table edits reach the
// kernel. An id out of range leaves everything as it was.
void Materiau::applyMaterial(int32_t m)
{
    if (!validMaterial(m))
        return;
    const MateriauTable& t = materiauTable();
    m_materiau_id = m;
    m_material_active = t.m_materiau_active[m];
    m_pole = t.m_materiau_bw[m];
    m_coefficient = t.m_materiau_coeff[m];
    MateriauResonator& r = m_resonator;
    // The pole has to be set before s, which is computed from it.
    r.p = m_pole;
    r.s = 1.0L - 2.0L * r.p * std::cos(kTwoPi * r.f / r.fs);
    r.dPrevious = r.d;
    r.d = static_cast<float>(r.fs / (2.0L * r.f));
    r.c = m_coefficient;
    r.absC = std::fabs(r.c);
    m_changed = true;
}

void Materiau::process(float** in, float** out, int32_t count)
{
    if (m_material_active && m_line_ok)
    {
        materiau_resonator_process(&m_resonator, in[0], out[0], count);
    }
    else if (in[0] != out[0])
    {
        // memmove, unlike memcpy, allows the two buffers to overlap.
        std::memmove(out[0], in[0], sizeof(float) * static_cast<std::size_t>(count));
    }
}

void Materiau::setParameter(int32_t id, float v)
{
    if (!validMaterial(m_materiau_id))
        return;
    MateriauTable& t = materiauTable();
    const int32_t m = m_materiau_id;
    switch (id)
    {
    case ParamId::kMaterialPole:
        // Maps 0..1 to -2..2: the initial pole of 0.6 corresponds to 0.65.
        t.m_materiau_bw[m] = 4.0f * v - 2.0f;
        break;
    case ParamId::kMaterialCoefficient:
        // Maps 0..1 to -3..3, so 0.5 means no comb.
        t.m_materiau_coeff[m] = 6.0f * v - 3.0f;
        break;
    case ParamId::kMaterialActive:
        t.m_materiau_active[m] = (v >= 0.5f);
        break;
    default:
        // An id of another unit leaves before the reapply below, so it cannot disturb a glide that
        // is under way.
        return;
    }
    applyMaterial(m);
}

float Materiau::getParameter(int32_t id)
{
    if (!validMaterial(m_materiau_id))
        return 0.0f;
    // Answers from the shared table, so an edit made through another object shows here even before
    // this kernel has taken it up.
    const MateriauTable& t = materiauTable();
    switch (id)
    {
    case ParamId::kMaterialPole:
        return (t.m_materiau_bw[m_materiau_id] + 2.0f) / 4.0f;
    case ParamId::kMaterialCoefficient:
        return (t.m_materiau_coeff[m_materiau_id] + 3.0f) / 6.0f;
    case ParamId::kMaterialActive:
        return t.m_materiau_active[m_materiau_id] ? 1.0f : 0.0f;
    default:
        return 0.0f;
    }
}

void Materiau::getParameterName(int32_t id, char* text)
{
    if (id == ParamId::kMaterialPole || id == ParamId::kMaterialCoefficient)
        std::snprintf(text, kParameterTextSize, "%s", ParamId::describe(id).name);
}

void Materiau::getParameterText(int32_t id, char* text)
{
    if (!validMaterial(m_materiau_id))
        return;
    const MateriauTable& t = materiauTable();
    // Shows the stored value, not the normalised one: a pole parameter of 0.65 reads as 0.60.
    if (id == ParamId::kMaterialPole)
        std::snprintf(text, kParameterTextSize, "%.2f", static_cast<double>(t.m_materiau_bw[m_materiau_id]));
    else if (id == ParamId::kMaterialCoefficient)
        std::snprintf(text, kParameterTextSize, "%.2f", static_cast<double>(t.m_materiau_coeff[m_materiau_id]));
}

} // namespace OMVELA
