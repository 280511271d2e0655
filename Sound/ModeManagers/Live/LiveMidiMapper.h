#pragma once
#include <cstdint>
#include <string>

#include "utils/Serializable.h"

namespace OMVELA {

class GuiListener;

// One table of connections from MIDI sources (controllers, pitch bend,
// aftertouch, note velocity) to the parameters of one kit slot. Each
// connection is shaped by a response curve, a direction and an amount.
//
// applyConnection and the per-source lists are read on the audio thread;
// edits come from the message thread.
class LiveMidiMapper : public Serializable {
public:
    static constexpr int32_t SOURCE_PITCH_BEND = 130;
    static constexpr int32_t SOURCE_AFTERTOUCH = 131;
    static constexpr int32_t SOURCE_VELOCITY = 132;
    static constexpr int32_t kSourceCount = 140;
    static constexpr int32_t kMaxChunkSource = 133;
    static constexpr int32_t kMaxChunkParameter = 135;
    static constexpr int32_t kMaxConnections = 64;
    static constexpr int32_t kCurveCount = 5;
    static constexpr int32_t kTableSize = 127;
    static constexpr float kAbsolute = -1.0f; // centre value of the absolute mode

    enum Curve : int32_t { kFourthRoot = 0, kSquareRoot = 1, kLinear = 2, kSquare = 3, kFourthPower = 4 };

    struct Connection {
        int32_t source = -1;
        int32_t parameter = -1;
        int32_t curve = kLinear;
        bool inverted = false;
        float amount = 0.0f;
    };

    LiveMidiMapper();
    ~LiveMidiMapper() override = default;

    int32_t writeChunk(char* buffer, int32_t capacity) override;
    void readChunk(const char* buffer, int32_t size) override;

    // Ids 504..510 of the connection table editor.
    virtual void setParameter(int32_t id, float value);
    virtual int32_t getParameterUnused() { return 0; }
    virtual void addConnection();
    virtual void removeConnection(int32_t index);

    void attach(GuiListener* listener) { m_listener = listener; }
    std::string getName() const { return m_name; }
    void setName(const std::string& name) { m_name = name; }

    // Value of a connection for an input in [0, 1]; centre kAbsolute gives
    // minimum..maximum, any other centre an offset from it.
    float applyConnection(int32_t index, float centre, float input, float minimum, float maximum,
                          float amount) const;
    // The curve alone, y(a) for a in [0, 1].
    float curveValue(int32_t curve, float a) const;

    int32_t getConnectionCount() const { return m_connection_count; }
    int32_t getSelectedConnection() const { return m_selected; }
    const Connection& getConnection(int32_t index) const { return m_connections[clampIndex(index)]; }
    // Connections a source drives (0 for a source outside 0..139).
    int32_t getSourceConnectionCount(int32_t source) const;
    // The k-th connection index of a source; callers stay below the count.
    int32_t getSourceConnection(int32_t source, int32_t k) const { return m_source_lists[source][k]; }

private:
    static int32_t clampIndex(int32_t i) { return i < 0 ? 0 : (i >= kMaxConnections ? kMaxConnections - 1 : i); }
    bool isListed(int32_t index) const;
    void unlist(int32_t index);
    void listIfComplete(int32_t index);
    bool hasSelection() const { return m_selected >= 0 && m_selected < m_connection_count; }

    Connection m_connections[kMaxConnections];
    GuiListener* m_listener = nullptr;
    std::string m_name;
    float m_tables[4][kTableSize];
    int32_t m_connection_count = 0;
    int32_t m_selected = -1;
    int32_t m_source_counts[kSourceCount] = {};
    int32_t m_source_lists[kSourceCount][kMaxConnections] = {};
};

} // namespace OMVELA
