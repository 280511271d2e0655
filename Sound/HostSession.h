#pragma once
// What a host's session holds beside the sound side's chunk: the values the
// host set through its 37 parameters. The sound side's chunk gives the kit
// back as its presets define it (the kit's master volume, for one, comes back
// at its default), while a host expects its session to come back as it left
// it, with the same sound and the same values.
//
// The values are one more entry after the sound manager's own ("host_session",
// an object of one float entry per parameter, named by its stable id), so a
// state is still a run of named entries: the sound manager reads its entries
// and passes over this one, and a state without it restores as before.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "Sound/ParameterIds.h"
#include "utils/Serializable.h"

namespace OMVELA {

class HostSession : public Serializable {
public:
    static constexpr const char* kEntryName = "host_session";
    using Values = std::array<std::optional<float>, ParamId::kHostParameterCount>;

    // The entry for these values, to be appended to the sound manager's chunk.
    static std::vector<char> entryFor(const Values& values);
    // The values of a state's entry; all empty when it has none. A damaged
    // entry raises ChunkException.
    static Values valuesIn(const char* state, int32_t size);

    // True when the bytes are a whole run of named entries, each within
    // them, none of which is a session's own (the sound manager's
    // "live_manager" or "riff_manager", or this entry): another program's
    // data in the same format. (Bytes that are no whole run of entries are
    // the sound manager's to refuse, saying where they end.)
    static bool isForeign(const char* state, int32_t size);

    int32_t writeChunk(char* buffer, int32_t capacity) override;
    void readChunk(const char* buffer, int32_t size) override;

private:
    class Parameters;
    Values m_values{};
};

} // namespace OMVELA
