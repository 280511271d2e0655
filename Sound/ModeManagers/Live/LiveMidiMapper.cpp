/*
 * Keeps a table of connections from MIDI sources to parameters and computes what an input does
 * through one of them. m_connections holds the entries, and m_source_lists holds the indexes of
 * the complete ones by source, so a lookup needs no search. setParameter edits the selected
 * connection and keeps those lists in step. applyConnection shapes an input with curveValue and
 * scales it to the parameter's range. readChunk rebuilds the table through the same edits, so
 * loaded data meets the same checks.
 */
#include "Sound/ModeManagers/Live/LiveMidiMapper.h"

#include <algorithm>
#include <cmath>

#include "Sound/GuiListener.h"
#include "Sound/ParameterIds.h"

namespace OMVELA {

LiveMidiMapper::LiveMidiMapper()
{
    const float step = 1.0f / 127.0f;
    // Entry e stands for the input e / 127. At entry 64, where x is about 0.504, the four tables
    // hold about 0.84, 0.71, 0.25 and 0.06. The linear curve needs no table.
    for (int e = 0; e < kTableSize; ++e) {
        const float x = static_cast<float>(e) * step;
        m_tables[0][e] = std::sqrt(std::sqrt(x));
        m_tables[1][e] = std::sqrt(x);
        m_tables[2][e] = x * x;
        m_tables[3][e] = (x * x) * x * x;
    }
}

int32_t LiveMidiMapper::getSourceConnectionCount(int32_t source) const
{
    // A count of 0 for an unknown source lets callers loop without a range test of their own.
    if (source < 0 || source >= kSourceCount)
        return 0;
    return m_source_counts[source];
}

bool LiveMidiMapper::isListed(int32_t index) const
{
    const Connection& c = m_connections[index];
    // An unset source is -1 and must not be used to index the lists.
    if (c.source < 0 || c.source >= kSourceCount)
        return false;
    for (int32_t k = 0; k < m_source_counts[c.source]; ++k)
        if (m_source_lists[c.source][k] == index)
            return true;
    return false;
}

// Finds the list through the connection's own source, so it must run before that source is changed
// or the entry is moved. Later indexes close the gap and keep their order.
void LiveMidiMapper::unlist(int32_t index)
{
    const int32_t source = m_connections[index].source;
    if (source < 0 || source >= kSourceCount)
        return;
    int32_t* list = m_source_lists[source];
    int32_t& count = m_source_counts[source];
    for (int32_t k = 0; k < count; ++k) {
        if (list[k] != index)
            continue;
        for (int32_t j = k + 1; j < count; ++j)
            list[j - 1] = list[j];
        --count;
        return;
    }
}

// A connection is listed once both its source and parameter are set, whichever came first. Until
// then it stays in the table but is not found by source.
void LiveMidiMapper::listIfComplete(int32_t index)
{
    const Connection& c = m_connections[index];
    if (c.source < 0 || c.source >= kSourceCount || c.parameter == -1)
        return;
    if (isListed(index) || m_source_counts[c.source] >= kMaxConnections)
        return;
    m_source_lists[c.source][m_source_counts[c.source]++] = index;
}

void LiveMidiMapper::addConnection()
{
    if (m_connection_count >= kMaxConnections)
        return;
    m_connections[m_connection_count] = Connection{};
    // The new entry becomes the selection, so the setParameter calls that follow fill it in. When
    // the table is full, the selection stays where it was.
    m_selected = m_connection_count;
    ++m_connection_count;
}

void LiveMidiMapper::removeConnection(int32_t index)
{
    if (index < 0 || index >= m_connection_count)
        return;
    if (isListed(index))
        unlist(index);
    for (int32_t i = index + 1; i < m_connection_count; ++i)
        m_connections[i - 1] = m_connections[i];
    // The lists hold indexes, so those above the removed one must move down with their
    // connections. After 1 is removed, a list of 3, 2 becomes 2, 1.
    for (int32_t s = 0; s < kSourceCount; ++s)
        for (int32_t k = 0; k < m_source_counts[s]; ++k)
            if (m_source_lists[s][k] > index)
                --m_source_lists[s][k];
    --m_connection_count;
    m_connections[m_connection_count] = Connection{};
    // This is one past the last entry, so no connection is selected after a removal.
    m_selected = m_connection_count;
}

void LiveMidiMapper::setParameter(int32_t id, float value)
{
    const bool finite = std::isfinite(value);
    // -2 marks a value that cannot be converted. It differs from -1, which unsets a source or
    // parameter, and it fails the range tests below.
    const int32_t iv = finite && std::fabs(value) < 2.0e9f ? static_cast<int32_t>(value) : -2;
    switch (id) {
    case ParamId::kMapperAdd:
        addConnection();
        break;
    case ParamId::kMapperRemove:
        removeConnection(iv);
        break;
    case ParamId::kMapperSelect:
        m_selected = iv;
        break;
    case ParamId::kMapperSource:
        // Sources a saved mapper could not hold again are refused (-1 unsets).
        if (hasSelection() && iv >= -1 && iv <= kMaxChunkSource) {
            // Unlisting needs the old source, so it comes before the assignment. The connection
            // then joins the end of its new source's list.
            if (isListed(m_selected))
                unlist(m_selected);
            m_connections[m_selected].source = iv;
            listIfComplete(m_selected);
        }
        break;
    case ParamId::kMapperParameter:
        if (hasSelection() && iv >= -1 && iv <= kMaxChunkParameter) {
            // With -1 the connection leaves its list, and listIfComplete keeps it off until a
            // parameter is set again.
            if (isListed(m_selected))
                unlist(m_selected);
            m_connections[m_selected].parameter = iv;
            listIfComplete(m_selected);
        }
        break;
    case ParamId::kMapperCurve:
        // Five curves, each either way: 0..9.
        if (hasSelection() && iv >= 0 && iv < 2 * kCurveCount) {
            // With five curves, 7 gives curve 2, inverted.
            m_connections[m_selected].curve = iv % kCurveCount;
            m_connections[m_selected].inverted = iv >= kCurveCount;
        }
        break;
    case ParamId::kMapperAmount:
        // A share of the range: held to 0..1, as a saved mapper must hold it.
        if (hasSelection() && finite)
            m_connections[m_selected].amount = std::clamp(value, 0.0f, 1.0f);
        break;
    default:
        return;
    }
    if (m_listener)
        m_listener->parameterChanged(id, value);
}

float LiveMidiMapper::curveValue(int32_t curve, float a) const
{
    if (curve == kLinear)
        return a;
    if (curve < 0 || curve >= kCurveCount)
        return 0.0f;
    // The linear curve has no table, so the curves after it sit one place lower.
    const float* table = m_tables[curve < kLinear ? curve : curve - 1];
    // Written as a negation so that NaN also ends here and is not turned into an index.
    if (!(a > 0.0f))
        return table[0];
    // Interpolates between neighbouring entries. For a = 0.25, p is 31.75, so the result is a
    // quarter of entry 31 plus three quarters of entry 32.
    const float p = a * 127.0f;
    const int32_t i = static_cast<int32_t>(p);
    if (i + 1 >= kTableSize)
        return table[kTableSize - 1];
    const float f = p - static_cast<float>(i);
    return (1.0f - f) * table[i] + f * table[i + 1];
}

float LiveMidiMapper::applyConnection(int32_t index, float centre, float input, float minimum, float maximum,
                                      float amount) const
{
    // An index out of range gives a neutral result: the minimum as a value, or an offset of 0.
    if (index < 0 || index >= m_connection_count)
        return centre == kAbsolute ? minimum : 0.0f;
    const Connection& c = m_connections[index];
    float from = c.inverted ? maximum : minimum;
    float to = c.inverted ? minimum : maximum;
    const bool absolute = centre == kAbsolute;
    float a;
    if (absolute) {
        a = input;
    } else if (input >= 0.5f) {
        a = (input - 0.5f) * 2.0f;
        from = centre;
    } else {
        a = (0.5f - input) * 2.0f;
        // The far end must be saved before the centre replaces it. Below 0.5 the input moves
        // towards the minimum, or towards the maximum when inverted.
        to = from;
        from = centre;
    }
    const float y = curveValue(c.curve, a);
    const float product = (to - from) * y * amount;
    // An absolute result is a value, a centred one an offset from the centre. In a range of 0..10,
    // linear, not inverted and at full amount, input 0.25 gives the value 2.5, but around centre 4
    // it gives (0 - 4) * 0.5 = -2.
    return absolute ? from + product : product;
}

int32_t LiveMidiMapper::writeChunk(char* buffer, int32_t capacity)
{
    WriteScope scope(*this, buffer, capacity);
    writeString("m_midi_mapper_name", m_name);
    beginList("connexions");
    // Writes five elements per connection in the order readChunk takes them back, so the two must
    // change together.
    for (int32_t i = 0; i < m_connection_count; ++i) {
        const Connection& c = m_connections[i];
        writeIntElement(c.source);
        writeIntElement(c.parameter);
        writeIntElement(c.curve);
        writeIntElement(c.inverted ? 1 : 0);
        writeFloatElement(c.amount);
    }
    endList();
    return scope.finish();
}

void LiveMidiMapper::readChunk(const char* buffer, int32_t size)
{
    {
        ReadScope scope(*this, buffer, size);
        // Going from the last entry down means no connection has to shift.
        for (int32_t i = m_connection_count - 1; i >= 0; --i)
            removeConnection(i);
        m_name = readString("m_midi_mapper_name", std::string());
        if (openList("connexions")) {
            // An incomplete group at the end is dropped: 13 elements make two groups.
            const int32_t groups = countElements() / 5;
            for (int32_t g = 0; g < groups; ++g) {
                // Groups beyond the table's capacity are not read (they would
                // otherwise rewrite the last connection).
                if (m_connection_count >= kMaxConnections)
                    break;
                addConnection();
                const int32_t source = readIntElement();
                // The first value out of range ends the reading; the groups before it stay loaded.
                if (source < 0 || source > kMaxChunkSource)
                    break;
                setParameter(ParamId::kMapperSource, static_cast<float>(source));
                const int32_t parameter = readIntElement();
                // Parameters below -1 are refused as well as those above the last.
                if (parameter < -1 || parameter > kMaxChunkParameter)
                    break;
                setParameter(ParamId::kMapperParameter, static_cast<float>(parameter));
                const int32_t curve = readIntElement();
                if (curve < 0 || curve > 5)
                    break;
                const int32_t inverted = readIntElement();
                // Packs curve and direction into the one number kMapperCurve takes: curve 3
                // inverted becomes 8.
                setParameter(ParamId::kMapperCurve, static_cast<float>(curve + 5 * (inverted != 0 ? 1 : 0)));
                const float amount = readFloatElement();
                // The negated test stops at NaN as well.
                if (!(amount >= 0.0f && amount <= 1.0f))
                    break;
                setParameter(ParamId::kMapperAmount, amount);
            }
            closeList();
        }
    }
    if (m_listener)
        m_listener->stateReloaded();
}

} // namespace OMVELA
