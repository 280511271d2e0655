/*
 * Checks how a live mapper turns controller input into parameter values and keeps its per-source
 * lists in step with its connections. Connections are built through the editor's ids: 504 appends
 * and selects one, 505 removes one, and 507 to 510 write the source, parameter, curve and amount
 * of the selected one. The tests then read back the stored fields, the source lists, the curve
 * output and what a listener was told. The chunk tests feed in bytes from another mapper or from a
 * hand-written writer that can hold values the editor ids refuse.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "tests/support/FakeMode.h"
#include "Sound/ModeManagers/Live/LiveMidiMapper.h"

namespace OMVELA {
namespace {

// Adds a complete connection through the editor's ids.
void addConnection(LiveMidiMapper& m, int source, int parameter, int curve, bool inverted, float amount)
{
    // This has to come first: 507 to 510 write to the selected connection, and 504 is what creates
    // and selects it.
    m.setParameter(504, 0.0f);
    m.setParameter(507, static_cast<float>(source));
    m.setParameter(508, static_cast<float>(parameter));
    // Curve and direction share one value: 0 to 4 is the plain curve, 5 to 9 the same curve
    // inverted.
    m.setParameter(509, static_cast<float>(curve + (inverted ? 5 : 0)));
    m.setParameter(510, amount);
}

// Collects the connection indices filed under one source, in list order, so that a test can
// compare the whole list. A source with no connection gives an empty vector.
std::vector<int> listOf(const LiveMidiMapper& m, int source)
{
    std::vector<int> out;
    for (int k = 0; k < m.getSourceConnectionCount(source); ++k)
        out.push_back(m.getSourceConnection(source, k));
    return out;
}

// A mapper chunk written by hand: name, then groups of five elements.
class ChunkWriter : public Serializable {
public:
    struct Group {
        int source, parameter, curve, inverted;
        float amount;
    };
    std::vector<Group> groups;
    // Groups go out exactly as given, with no range check, which is how values outside the tables
    // reach the reader.
    int32_t writeChunk(char* buffer, int32_t capacity) override
    {
        WriteScope scope(*this, buffer, capacity);
        writeString("m_midi_mapper_name", "hand made");
        beginList("connexions");
        for (const Group& g : groups) {
            // The order of these five matters, as the reader tells them apart by position.
            writeIntElement(g.source);
            writeIntElement(g.parameter);
            writeIntElement(g.curve);
            writeIntElement(g.inverted);
            writeFloatElement(g.amount);
        }
        endList();
        return scope.finish();
    }
    void readChunk(const char*, int32_t) override {}
};

TEST(LiveMidiMapper, NewConnectionIsLinearWithAmountZero)
{
    LiveMidiMapper m;
    m.setParameter(504, 0.0f);
    ASSERT_EQ(m.getConnectionCount(), 1);
    EXPECT_EQ(m.getSelectedConnection(), 0);
    const auto& c = m.getConnection(0);
    // -1 stands for "not set yet", for the source as well as the parameter.
    EXPECT_EQ(c.source, -1);
    EXPECT_EQ(c.parameter, -1);
    EXPECT_EQ(c.curve, LiveMidiMapper::kLinear);
    EXPECT_FALSE(c.inverted);
    EXPECT_EQ(c.amount, 0.0f);
    // With amount 0 even a full input adds nothing, so the result is the low end of the range,
    // 0.2.
    EXPECT_FLOAT_EQ(m.applyConnection(0, LiveMidiMapper::kAbsolute, 1.0f, 0.2f, 0.9f, c.amount), 0.2f);
}

TEST(LiveMidiMapper, AbsoluteModeCoversTheRange)
{
    LiveMidiMapper m;
    addConnection(m, 7, 32, LiveMidiMapper::kLinear, false, 1.0f);
    addConnection(m, 7, 32, LiveMidiMapper::kLinear, true, 1.0f);
    addConnection(m, 7, 32, LiveMidiMapper::kSquareRoot, false, 1.0f);
    addConnection(m, 7, 32, LiveMidiMapper::kSquare, false, 0.5f);
    // The range is 8 wide and crosses zero, so a result that left out the low end would show at
    // once.
    const float lo = -2.0f, hi = 6.0f;
    EXPECT_FLOAT_EQ(m.applyConnection(0, -1.0f, 1.0f, lo, hi, 1.0f), hi);
    EXPECT_FLOAT_EQ(m.applyConnection(0, -1.0f, 0.0f, lo, hi, 1.0f), lo);
    // Inverting swaps the ends: input 1 gives -2 and input 0 gives 6.
    EXPECT_FLOAT_EQ(m.applyConnection(1, -1.0f, 1.0f, lo, hi, 1.0f), lo);
    EXPECT_FLOAT_EQ(m.applyConnection(1, -1.0f, 0.0f, lo, hi, 1.0f), hi);
    // The square-root table ends at sqrt(126/127).
    const float last = std::sqrt(126.0f / 127.0f);
    // This is -2 + 8 * 0.99606, about 5.968, so a full input stops just short of the high end.
    EXPECT_NEAR(m.applyConnection(2, -1.0f, 1.0f, lo, hi, 1.0f), lo + (hi - lo) * last, 1e-5);
    EXPECT_NEAR(last, 0.99606f, 1e-5);
    // Between table entries the curve is interpolated.
    const float a = 0.3f;
    // 0.3 * 127 is 38.1, which lies a tenth of the way from table entry 38 to entry 39.
    const float p = a * 127.0f;
    const int i = static_cast<int>(p);
    const float e0 = (i / 127.0f) * (i / 127.0f), e1 = ((i + 1) / 127.0f) * ((i + 1) / 127.0f);
    const float y = (1 - (p - i)) * e0 + (p - i) * e1;
    // The interpolated y is about 0.0900, so half the amount gives -2 + 8 * 0.0900 * 0.5, about
    // -1.64.
    EXPECT_NEAR(m.applyConnection(3, -1.0f, a, lo, hi, 0.5f), lo + (hi - lo) * y * 0.5f, 1e-5);
}

TEST(LiveMidiMapper, CurvesAreMonotonicFromZeroToNearlyOne)
{
    LiveMidiMapper m;
    for (int curve = 0; curve < 5; ++curve) {
        SCOPED_TRACE(curve);
        // Starts below any curve value so that the first comparison passes.
        float previous = -1.0f;
        // Steps of 0.005 are finer than the table's 1/127 (about 0.0079), so points between
        // entries are tried as well.
        for (int k = 0; k <= 200; ++k) {
            const float y = m.curveValue(curve, k / 200.0f);
            ASSERT_GE(y, previous);
            ASSERT_TRUE(std::isfinite(y));
            previous = y;
        }
        EXPECT_NEAR(m.curveValue(curve, 0.0f), 0.0f, 1e-6);
        // Here previous holds the value at input 1. The bound leaves room for tables that end one
        // step early: (126/127) to the fourth power is still about 0.969.
        EXPECT_GT(previous, 0.96f);
        EXPECT_LE(previous, 1.0f);
    }
    // 7 is a valid editor value (curve 2 inverted) but not a curve number. Outside 0 to 4 the
    // result is exactly 0.
    EXPECT_EQ(m.curveValue(7, 0.5f), 0.0f);
    // Inputs outside [0, 1] stay inside the tables.
    EXPECT_TRUE(std::isfinite(m.curveValue(0, -3.0f)));
    EXPECT_TRUE(std::isfinite(m.curveValue(4, 50.0f)));
}

TEST(LiveMidiMapper, CentredModeGivesOffsetsFromTheCentre)
{
    LiveMidiMapper m;
    addConnection(m, LiveMidiMapper::SOURCE_PITCH_BEND, 8, LiveMidiMapper::kFourthRoot, false, 0.5f);
    // The second argument is now the centre, 0.3, instead of the -1 of absolute mode. It sits off
    // the middle, so the two sides have different lengths.
    const float lo = 0.0f, hi = 1.0f, centre = 0.3f;
    EXPECT_FLOAT_EQ(m.applyConnection(0, centre, 0.5f, lo, hi, 0.5f), 0.0f);
    // Read from the table rather than taken as 1, because a curve may end slightly lower.
    const float y1 = m.curveValue(0, 1.0f);
    // Each half is scaled by its own distance to the end: 0.3 below the centre and 0.7 above it,
    // giving offsets of about -0.15 and 0.35 at half amount.
    EXPECT_NEAR(m.applyConnection(0, centre, 0.0f, lo, hi, 0.5f), (lo - centre) * y1 * 0.5f, 1e-6);
    EXPECT_NEAR(m.applyConnection(0, centre, 1.0f, lo, hi, 0.5f), (hi - centre) * y1 * 0.5f, 1e-6);
}

TEST(LiveMidiMapper, SixtyFifthConnectionChangesNothing)
{
    LiveMidiMapper m;
    for (int k = 0; k < 64; ++k)
        addConnection(m, 7, k % 4, 2, false, 1.0f);
    EXPECT_EQ(m.getConnectionCount(), 64);
    EXPECT_EQ(m.getSourceConnectionCount(7), 64);
    // With the list full, 504 adds nothing and leaves the selection on 63, so field ids sent after
    // it would edit that last connection.
    m.setParameter(504, 0.0f);
    EXPECT_EQ(m.getConnectionCount(), 64);
    EXPECT_EQ(m.getSelectedConnection(), 63);
}

TEST(LiveMidiMapper, RemovingRenumbersTheSourceLists)
{
    LiveMidiMapper m;
    addConnection(m, 7, 32, 2, false, 1.0f);
    addConnection(m, 11, 28, 2, false, 1.0f);
    addConnection(m, 7, 4, 2, false, 1.0f);
    EXPECT_EQ(listOf(m, 7), (std::vector<int>{0, 2}));
    // 505 carries the index to remove. Later connections move down by one, so the lists must be
    // renumbered too: source 7 goes from {0, 2} to {1}, and source 11 from {1} to {0}.
    m.setParameter(505, 0.0f);
    EXPECT_EQ(m.getConnectionCount(), 2);
    EXPECT_EQ(m.getSelectedConnection(), 2); // none selected
    EXPECT_EQ(listOf(m, 7), (std::vector<int>{1}));
    EXPECT_EQ(listOf(m, 11), (std::vector<int>{0}));
    EXPECT_EQ(m.getConnection(0).source, 11);
    EXPECT_EQ(m.getConnection(1).parameter, 4);
    // Without a selection the field ids do nothing.
    m.setParameter(507, 3.0f);
    EXPECT_EQ(m.getSourceConnectionCount(3), 0);
    m.setParameter(505, 9.0f); // out of range: nothing
    EXPECT_EQ(m.getConnectionCount(), 2);
}

TEST(LiveMidiMapper, ChangingSourceOrParameterKeepsTheListsExact)
{
    LiveMidiMapper m;
    addConnection(m, 7, 32, 2, false, 1.0f);
    // The index has to leave the old list as it enters the new one, or source 7 would still point
    // at a connection that is no longer its own.
    m.setParameter(507, 11.0f);
    EXPECT_TRUE(listOf(m, 7).empty());
    EXPECT_EQ(listOf(m, 11), (std::vector<int>{0}));
    m.setParameter(508, -1.0f); // unset parameter: unlisted
    EXPECT_TRUE(listOf(m, 11).empty());
    // The first call takes the parameter from unset to set and lists the connection. The second
    // only replaces one parameter by another and must not append the index again.
    m.setParameter(508, 12.0f);
    m.setParameter(508, 16.0f); // set twice: listed once
    EXPECT_EQ(listOf(m, 11), (std::vector<int>{0}));
}

TEST(LiveMidiMapper, EditorValuesOutsideTheTablesAreRefused)
{
    LiveMidiMapper m;
    addConnection(m, 7, 32, 2, false, 1.0f);
    // Sources above 133 could not be read back from a saved mapper.
    const float refused[][2] = {{507, 134}, {507, 139}, {507, 140}, {507, 1e9f}, {507, -2}, {507, NAN},
                                {508, -5}, {508, 136}, {508, INFINITY}, {509, 10}, {509, -1}, {509, NAN}};
    // All rounds share one connection, and every field but the amount is checked after each value,
    // so a refused value that changed some other field is caught too.
    for (const auto& r : refused) {
        SCOPED_TRACE(r[1]);
        m.setParameter(static_cast<int>(r[0]), r[1]);
        EXPECT_EQ(m.getConnection(0).source, 7);
        EXPECT_EQ(m.getConnection(0).parameter, 32);
        EXPECT_EQ(m.getConnection(0).curve, 2);
        EXPECT_FALSE(m.getConnection(0).inverted);
        EXPECT_EQ(listOf(m, 7), (std::vector<int>{0}));
    }
    m.setParameter(507, 133.0f);
    EXPECT_EQ(listOf(m, 133), (std::vector<int>{0}));
    // NaN is refused and the old amount stays, whereas a finite amount is brought into 0 to 1:
    // below, -0.5 is stored as 0.
    m.setParameter(510, NAN);
    EXPECT_EQ(m.getConnection(0).amount, 1.0f);
    m.setParameter(510, 1.5f); // held to the range's share
    EXPECT_EQ(m.getConnection(0).amount, 1.0f);
    m.setParameter(510, -0.5f);
    EXPECT_EQ(m.getConnection(0).amount, 0.0f);
    // 8 is 3 + 5, which is curve 3 with the inverted flag set.
    m.setParameter(509, 8.0f);
    EXPECT_EQ(m.getConnection(0).curve, 3);
    EXPECT_TRUE(m.getConnection(0).inverted);
}

TEST(LiveMidiMapper, EditsAreAnnouncedToTheListener)
{
    test::RecordingListener listener;
    LiveMidiMapper m;
    m.attach(&listener);
    addConnection(m, 7, 32, 2, false, 0.75f);
    // Each setParameter call is announced once, the adding 504 included, in the order the calls
    // were made.
    ASSERT_EQ(listener.changes.size(), 5u);
    EXPECT_EQ(listener.changes[0].first, 504);
    EXPECT_EQ(listener.changes[4], (std::pair<int, float>{510, 0.75f}));
}

TEST(LiveMidiMapper, ChunkRoundTrip)
{
    LiveMidiMapper a;
    a.setName("Breath to pressure");
    addConnection(a, 2, 4, LiveMidiMapper::kSquareRoot, false, 0.9f);
    addConnection(a, LiveMidiMapper::SOURCE_AFTERTOUCH, 8, LiveMidiMapper::kFourthPower, true, 0.25f);
    addConnection(a, LiveMidiMapper::SOURCE_VELOCITY, 0, LiveMidiMapper::kLinear, false, 1.0f);
    const std::vector<char> bytes = a.toBytes();

    test::RecordingListener listener;
    LiveMidiMapper b;
    b.attach(&listener);
    addConnection(b, 99, 1, 0, false, 0.1f); // replaced by the read
    b.readChunk(bytes.data(), static_cast<int32_t>(bytes.size()));
    EXPECT_EQ(b.getName(), "Breath to pressure");
    ASSERT_EQ(b.getConnectionCount(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(b.getConnection(i).source, a.getConnection(i).source);
        EXPECT_EQ(b.getConnection(i).parameter, a.getConnection(i).parameter);
        EXPECT_EQ(b.getConnection(i).curve, a.getConnection(i).curve);
        EXPECT_EQ(b.getConnection(i).inverted, a.getConnection(i).inverted);
        // Compared exactly: the amount must return as the same float, not merely a close one.
        EXPECT_EQ(b.getConnection(i).amount, a.getConnection(i).amount);
    }
    EXPECT_TRUE(listOf(b, 99).empty());
    EXPECT_EQ(listOf(b, 2), (std::vector<int>{0}));
    // The whole read is announced as a single reload.
    EXPECT_EQ(listener.reloads, 1);
    // Writing the result again must give the same bytes, which also covers entries not compared
    // above.
    EXPECT_EQ(b.toBytes(), bytes);
}

TEST(LiveMidiMapper, ChunkReadStopsAtTheFirstBadGroup)
{
    struct Case {
        const char* what;
        ChunkWriter::Group bad;
        int source, parameter; // fields of the third connection after the read
    };
    // The expected fields show how far the group was taken in: a bad source leaves both unset, a
    // bad parameter keeps source 7, and a bad curve or amount comes after both were stored.
    const Case cases[] = {
        {"source 200", {200, 4, 2, 0, 1.0f}, -1, -1},
        {"source -3", {-3, 4, 2, 0, 1.0f}, -1, -1},
        {"parameter 136", {7, 136, 2, 0, 1.0f}, 7, -1},
        {"parameter -7", {7, -7, 2, 0, 1.0f}, 7, -1},
        {"curve 6", {7, 4, 6, 0, 1.0f}, 7, 4},
        {"amount 1.5", {7, 4, 2, 0, 1.5f}, 7, 4},
        {"amount NaN", {7, 4, 2, 0, NAN}, 7, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ChunkWriter w;
        // Two good groups, the bad one, then another good one. A count of 3 means the partly read
        // connection stays and the last group is not taken.
        w.groups = {{7, 32, 2, 0, 1.0f}, {131, 8, 1, 1, 0.5f}, c.bad, {7, 0, 2, 0, 1.0f}};
        const std::vector<char> bytes = w.toBytes();
        LiveMidiMapper m;
        m.readChunk(bytes.data(), static_cast<int32_t>(bytes.size()));
        ASSERT_EQ(m.getConnectionCount(), 3);
        EXPECT_EQ(m.getConnection(1).source, 131);
        EXPECT_TRUE(m.getConnection(1).inverted);
        EXPECT_EQ(m.getConnection(2).source, c.source);
        EXPECT_EQ(m.getConnection(2).parameter, c.parameter);
        // A connection is listed only when both its source and its parameter are set. "curve 6"
        // therefore gives two entries under source 7, and "parameter 136" gives one.
        const int listed = c.source >= 0 && c.parameter != -1 ? 1 : 0;
        EXPECT_EQ(m.getSourceConnectionCount(7), 1 + listed);
        EXPECT_EQ(m.getName(), "hand made");
    }
}

TEST(LiveMidiMapper, ChunkWithMoreThan64ConnectionsKeepsTheFirst64)
{
    ChunkWriter w;
    // The six surplus groups have another source and amount, so one that slipped in or overwrote a
    // kept connection would show.
    for (int k = 0; k < 70; ++k)
        w.groups.push_back({k < 64 ? 7 : 11, k % 32, 2, 0, k < 64 ? 0.5f : 0.9f});
    const std::vector<char> bytes = w.toBytes();
    LiveMidiMapper m;
    m.readChunk(bytes.data(), static_cast<int32_t>(bytes.size()));
    ASSERT_EQ(m.getConnectionCount(), 64);
    EXPECT_EQ(m.getConnection(63).source, 7);
    EXPECT_EQ(m.getConnection(63).amount, 0.5f);
    EXPECT_EQ(m.getSourceConnectionCount(7), 64);
    EXPECT_EQ(m.getSourceConnectionCount(11), 0);
}

TEST(LiveMidiMapper, DamagedChunksRaiseOrReadNothing)
{
    LiveMidiMapper a;
    addConnection(a, 2, 4, 1, false, 0.9f);
    const std::vector<char> bytes = a.toBytes();
    // Tries every length from 0 to one byte short. A read may throw or return, but either way it
    // must not yield more than the one connection written, and the mapper must be idle again.
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
        LiveMidiMapper m;
        try {
            m.readChunk(bytes.data(), static_cast<int32_t>(cut));
        } catch (const ChunkException&) {
        }
        EXPECT_LE(m.getConnectionCount(), 1);
        EXPECT_TRUE(m.isIdle());
    }
    // An empty chunk empties the mapper.
    LiveMidiMapper m;
    addConnection(m, 2, 4, 1, false, 0.9f);
    // Supplies a real address to go with the length of 0.
    const char none = 0;
    m.readChunk(&none, 0);
    EXPECT_EQ(m.getConnectionCount(), 0);
    EXPECT_EQ(m.getSourceConnectionCount(2), 0);
}

} // namespace
} // namespace OMVELA
