/*
 * Checks how harmony settings are written to keyed chunks and read back, including chunks that
 * lack entries, hold oversized numbers or carry the wrong number of voices. The bytes come either
 * from a filled settings object or from a small builder that writes whatever keys a test asks for,
 * and they are then passed to readChunk. Several tests read into an object that already holds
 * distinctive values, which shows whether a read replaces, resets or keeps each one.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harmony/HarmoSettings.h"

using namespace OMVELA;

namespace {

// Writes a chunk with an arbitrary set of entries through the library's own writer.
class ChunkBuilder : public Serializable {
public:
    std::vector<std::pair<std::string, int>> ints;
    std::vector<std::pair<std::string, std::string>> strings;
    // Borrowed pointers: the builders they point to must outlive the toBytes call. One builder may
    // be listed several times, and each listing writes it again.
    std::vector<std::pair<std::string, Serializable*>> objects;
    std::string listName;
    std::vector<Serializable*> listElements;

    // Entries go out grouped by kind, strings first, then ints, objects and the list, whatever
    // order the test filled them in.
    int32_t writeChunk(char* buffer, int32_t capacity) override
    {
        WriteScope scope(*this, buffer, capacity);
        for (auto& [k, v] : strings) writeString(k.c_str(), v);
        for (auto& [k, v] : ints) writeInt(k.c_str(), v);
        for (auto& [k, o] : objects) writeObject(k.c_str(), *o);
        // An empty name means no list entry at all, so elements set without a name are silently
        // left out.
        if (!listName.empty()) {
            beginList(listName.c_str());
            for (auto* e : listElements) writeObjectElement(*e);
            endList();
        }
        return scope.finish();
    }
    void readChunk(const char*, int32_t) override {}
};

// Values vary by voice so that mixed-up voices show: algorithms run 1 to 4, parameters -3 to 0,
// octaves 0 to -3 and channels 16 down to 13.
CHarmoSettings sample()
{
    CHarmoSettings s;
    s.m_harmony_name = "Close brass";
    s.m_comments = "four parts";
    s.m_global_settings.m_propagate_accidentals = true;
    s.m_global_settings.m_harmony_spacing = 1;
    s.m_global_settings.m_split_note = 60;
    for (int i = 0; i < 4; ++i) {
        auto& v = s.m_voice_settings[i];
        v.m_algorithm = static_cast<int16_t>(i + 1);
        v.m_parameter = static_cast<int16_t>(-3 + i);
        v.m_octave = static_cast<int16_t>(-i);
        v.m_zone = i % 2;
        v.m_channel = 16 - i;
        v.m_lowest_note = 40;
        v.m_highest_note = 90;
    }
    return s;
}

} // namespace

// The limits 40 and 90 go in and 0 comes out, so the note range does not travel with the chunk.
TEST(HarmoSettings, RoundTripKeepsEveryFieldButTheNoteBytes)
{
    CHarmoSettings original = sample();
    std::vector<char> bytes = original.toBytes();

    CHarmoSettings copy;
    copy.readChunk(bytes.data(), static_cast<int32_t>(bytes.size()));
    EXPECT_EQ(copy.getName(), "Close brass");
    EXPECT_EQ(copy.m_comments, "four parts");
    EXPECT_TRUE(copy.m_global_settings.m_propagate_accidentals);
    EXPECT_EQ(copy.m_global_settings.m_harmony_spacing, 1);
    EXPECT_EQ(copy.m_global_settings.m_split_note, 60);
    for (int i = 0; i < 4; ++i) {
        const auto& a = original.m_voice_settings[i];
        const auto& b = copy.m_voice_settings[i];
        EXPECT_EQ(b.m_algorithm, a.m_algorithm);
        EXPECT_EQ(b.m_parameter, a.m_parameter);
        EXPECT_EQ(b.m_octave, a.m_octave);
        EXPECT_EQ(b.m_zone, a.m_zone);
        EXPECT_EQ(b.m_channel, a.m_channel);
        EXPECT_EQ(b.m_lowest_note, 0);
        EXPECT_EQ(b.m_highest_note, 0);
    }
    // A refused read must leave the object idle too; the test with too few voices checks that
    // side.
    EXPECT_TRUE(copy.isIdle());
}

// Absent entries are not treated alike. A missing comments entry clears the text, while missing
// global and voice settings leave the old values: split note 60, and algorithm 3 for voice 2.
TEST(HarmoSettings, NameOnlyChunkKeepsSettingsAndClearsComments)
{
    CHarmoSettings target = sample();
    ChunkBuilder b;
    b.strings = {{"m_harmony_name", "Other"}};
    std::vector<char> bytes = b.toBytes();
    target.readChunk(bytes.data(), static_cast<int32_t>(bytes.size()));
    EXPECT_EQ(target.getName(), "Other");
    EXPECT_EQ(target.m_comments, "");
    EXPECT_EQ(target.m_global_settings.m_split_note, 60);
    EXPECT_EQ(target.m_voice_settings[2].m_algorithm, 3);
}

// An object that is present but incomplete resets its missing fields, unlike one that is absent
// altogether. Here the sample's split note of 60 becomes 44 because the empty object was found.
TEST(HarmoSettings, MissingFieldsTakeTheirReadDefaults)
{
    ChunkBuilder global;               // empty global settings
    global.ints = {{"propagate_accidentals", 5}};
    ChunkBuilder voice;                // empty voice: every field defaults
    ChunkBuilder top;
    top.objects = {{"global_settings", &global}};
    top.listName = "voice_settings";
    top.listElements = {&voice, &voice, &voice, &voice};
    std::vector<char> bytes = top.toBytes();

    CHarmoSettings target = sample();
    target.readChunk(bytes.data(), static_cast<int32_t>(bytes.size()));
    EXPECT_TRUE(target.m_global_settings.m_propagate_accidentals); // 5 reads as set
    EXPECT_EQ(target.m_global_settings.m_split_note, 44);
    EXPECT_EQ(target.m_global_settings.m_harmony_spacing, 0);
    for (const auto& v : target.m_voice_settings) {
        EXPECT_EQ(v.m_algorithm, -1);
        EXPECT_EQ(v.m_parameter, -1);
        EXPECT_EQ(v.m_octave, -1);
        EXPECT_EQ(v.m_zone, 1);
        EXPECT_EQ(v.m_channel, 0);
    }
}

// Oversized numbers are cut to 16 bits, not clamped: 0x10002 keeps 0x0002 and reads as 2, and
// 0xFFFF reads as -1 once taken as signed.
TEST(HarmoSettings, SixteenBitFieldsKeepTheLowBits)
{
    ChunkBuilder voice;
    voice.ints = {{"algorithm", 0x10002}, {"octave", 0xFFFF}};
    ChunkBuilder top;
    top.listName = "voice_settings";
    top.listElements = {&voice, &voice, &voice, &voice};
    std::vector<char> bytes = top.toBytes();
    CHarmoSettings target;
    target.readChunk(bytes.data(), static_cast<int32_t>(bytes.size()));
    EXPECT_EQ(target.m_voice_settings[0].m_algorithm, 2);
    EXPECT_EQ(target.m_voice_settings[0].m_octave, -1);
}

// A refused read is all or nothing. The chunk holds a valid name and two voices with algorithm 4,
// yet after the exception the old name and algorithm 1 are still there.
TEST(HarmoSettings, TooFewVoicesIsRefusedAndChangesNothing)
{
    ChunkBuilder voice;
    voice.ints = {{"algorithm", 4}};
    ChunkBuilder top;
    top.strings = {{"m_harmony_name", "short"}};
    top.listName = "voice_settings";
    top.listElements = {&voice, &voice};
    std::vector<char> bytes = top.toBytes();

    CHarmoSettings target = sample();
    EXPECT_THROW(target.readChunk(bytes.data(), static_cast<int32_t>(bytes.size())), ChunkException);
    EXPECT_TRUE(target.isIdle());
    EXPECT_EQ(target.getName(), "Close brass");
    EXPECT_EQ(target.m_voice_settings[0].m_algorithm, 1);
    // The object reads normally afterwards.
    std::vector<char> good = sample().toBytes();
    target.readChunk(good.data(), static_cast<int32_t>(good.size()));
    EXPECT_EQ(target.getName(), "Close brass");
}

// The low byte is the lowest note and the high byte the highest. A byte above 127 turns into 0, so
// 0x80 gives 0 and 0xC0 gives 0, while the setter clamps to the nearer end and makes 300 into 127.
// The two limits are not put in order: the third case leaves 16 above 0.
TEST(HarmoSettings, NoteRangeBytes)
{
    struct Case { uint16_t packed; int lo; int hi; };
    const Case cases[] = {
        {static_cast<uint16_t>(40 | (91 << 8)), 40, 91},
        {static_cast<uint16_t>(0x80 | (0x7F << 8)), 0, 127},
        {static_cast<uint16_t>(0x10 | (0xC0 << 8)), 16, 0},
        {0, 0, 0},
    };
    for (const auto& c : cases) {
        CHarmoVoiceSettings v;
        v.setNoteRange(c.packed);
        EXPECT_EQ(v.m_lowest_note, c.lo) << c.packed;
        EXPECT_EQ(v.m_highest_note, c.hi) << c.packed;
    }
    CHarmoVoiceSettings v;
    v.setLowestNote(-5);
    EXPECT_EQ(v.m_lowest_note, 0);
    v.setLowestNote(300);
    EXPECT_EQ(v.m_lowest_note, 127);
    v.setLowestNote(64);
    EXPECT_EQ(v.m_lowest_note, 64);
}

// Four voices are taken from the front of the list, with algorithms 10 to 13; the fifth, with 14,
// is dropped without an exception.
TEST(HarmoSettings, ExtraVoicesAreIgnored)
{
    ChunkBuilder voices[5];
    for (int i = 0; i < 5; ++i)
        voices[i].ints = {{"algorithm", 10 + i}, {"zone", 0}};
    ChunkBuilder top;
    top.strings = {{"m_harmony_name", std::string(248, 'n')}};
    top.listName = "voice_settings";
    for (auto& v : voices)
        top.listElements.push_back(&v);
    // Although added after the list, this entry is written before it, together with the name.
    top.strings.push_back({"comments", "five"});
    const std::vector<char> bytes = top.toBytes();
    CHarmoSettings target = sample();
    target.readChunk(bytes.data(), static_cast<int32_t>(bytes.size()));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(target.m_voice_settings[i].m_algorithm, 10 + i);
    EXPECT_EQ(target.getName(), std::string(248, 'n'));
    EXPECT_EQ(target.m_comments, "five");
}
