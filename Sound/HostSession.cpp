/*
 * Stores the values a host has set as one nested entry of a session state and reads them back.
 * Writing and reading both go through a small adapter bound to the session's own value array, so a
 * read fills that array directly. The static functions work on a temporary session, except for a
 * scan that checks the framing of raw bytes without decoding a value.
 */
#include "Sound/HostSession.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace OMVELA {

class HostSession::Parameters : public Serializable {
public:
    explicit Parameters(Values& values) : m_values(values) {}

    int32_t writeChunk(char* buffer, int32_t capacity) override
    {
        WriteScope scope(*this, buffer, capacity);
        // A value that was never set gets no field, so it comes back empty rather than as zero.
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
            // The NAN fallback fails this test, as 1.2 would; a rejected value leaves its place
            // untouched.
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

bool HostSession::isForeign(const char* state, int32_t size)
{
    if (state == nullptr || size <= 0)
        return false;
    bool known = false;
    int64_t at = 0;
    while (at < size) {
        const auto room = static_cast<size_t>(size - at);
        const void* nul = std::memchr(state + at, 0, std::min<size_t>(room, Serializable::kMaxNameLength + 1));
        if (nul == nullptr)
            return false;
        const std::string name(state + at, static_cast<const char*>(nul));
        const int64_t lengthAt = static_cast<const char*>(nul) - state + 1;
        if (lengthAt + 4 > size)
            return false;
        uint32_t length = 0;
        // The length is stored low byte first: bytes 05 01 00 00 give 261.
        for (int i = 3; i >= 0; --i)
            length = (length << 8) | static_cast<unsigned char>(state[lengthAt + i]);
        const int64_t payloadAt = lengthAt + 4;
        // Comparing in 64 bits keeps a huge length from wrapping past the check, so the next entry
        // starts at size at the latest.
        if (static_cast<int64_t>(length) > size - payloadAt)
            return false;
        known = known || name == "live_manager" || name == "riff_manager" || name == kEntryName;
        at = payloadAt + length;
    }
    return !known;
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
    // Clearing first keeps values from an earlier read from surviving where this chunk has no
    // field.
    m_values = {};
    Parameters parameters(m_values);
    readObject(kEntryName, parameters);
}

} // namespace OMVELA
