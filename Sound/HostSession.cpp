#include "Sound/HostSession.h"

#include <cmath>

namespace OMVELA {

class HostSession::Parameters : public Serializable {
public:
    explicit Parameters(Values& values) : m_values(values) {}

    int32_t writeChunk(char* buffer, int32_t capacity) override
    {
        WriteScope scope(*this, buffer, capacity);
        for (int i = 0; i < ParamId::kHostParameterCount; ++i)
            if (const auto& v = m_values[static_cast<size_t>(i)])
                writeFloat(ParamId::hostParameterStableId(i), *v);
        return scope.finish();
    }

    void readChunk(const char* buffer, int32_t size) override
    {
        ReadScope scope(*this, buffer, size);
        for (int i = 0; i < ParamId::kHostParameterCount; ++i) {
            const char* name = ParamId::hostParameterStableId(i);
            if (!findField(name).found())
                continue;
            // Host values are normalised; anything else is no value.
            const float v = readFloat(name, NAN);
            if (std::isfinite(v) && v >= 0.0f && v <= 1.0f)
                m_values[static_cast<size_t>(i)] = v;
        }
    }

private:
    Values& m_values;
};

std::vector<char> HostSession::entryFor(const Values& values)
{
    HostSession session;
    session.m_values = values;
    return session.toBytes();
}

HostSession::Values HostSession::valuesIn(const char* state, int32_t size)
{
    HostSession session;
    if (state != nullptr && size > 0)
        session.readChunk(state, size);
    return session.m_values;
}

int32_t HostSession::writeChunk(char* buffer, int32_t capacity)
{
    WriteScope scope(*this, buffer, capacity);
    Parameters parameters(m_values);
    writeObject(kEntryName, parameters);
    return scope.finish();
}

void HostSession::readChunk(const char* buffer, int32_t size)
{
    ReadScope scope(*this, buffer, size);
    m_values = {};
    Parameters parameters(m_values);
    readObject(kEntryName, parameters);
}

} // namespace OMVELA
