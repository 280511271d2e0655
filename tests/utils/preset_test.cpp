/*
 * Checks how a Preset reads and writes its file, down to the byte. Tests build files with BeBytes
 * at presetFile(), run a Preset on that path, and compare result codes, the state in memory or the
 * bytes left on disk. Several keep the Preset in an inner scope, so that its destructor has run
 * before the file is compared. fullV1() is the reference layout shared by the tests that save,
 * load or cut a complete file.
 */
#include "utils/Preset.h"

#include "TempDataDir.h"

namespace fs = std::filesystem;
using namespace PresetResult;

namespace
{
const uint32_t kSound = fourCC("wsnd");

std::vector<unsigned char> emptyV1()
{
    return BeBytes().word("wsnd").word("VER ").u32(1).word("END ").bytes;
}

// A version-1 file with two properties and two chunks.
BeBytes fullV1()
{
    // The order is the one a save must produce, properties by key and then chunks by tag. The
    // builder is returned instead of its bytes, so a test can change single bytes before
    // comparing.
    BeBytes b;
    b.word("wsnd").word("VER ").u32(1);
    // The length counts both texts and the four-byte length in front of each: 4 + 4 + 8 = 16 here,
    // 9 + 3 + 8 = 20 below.
    b.word("CHK ").word("prop").u32(4 + 4 + 8).text("name").text("Solo");
    b.word("CHK ").word("prop").u32(9 + 3 + 8).text("presetuid").text("1_2");
    b.word("CHK ").word("extr").u32(2).raw("ab");
    b.word("CHK ").word("schk").u32(3).raw("xyz");
    b.word("END ");
    return b;
}
} // namespace

class PresetTest : public TempDataDir
{
protected:
    fs::path presetFile() const { return dataPath("save/sounds/p.wsnd"); }
    // GoogleTest calls this override instead of the base version, so the base setup has to be run
    // by hand, before the folder is made.
    void SetUp() override
    {
        TempDataDir::SetUp();
        fs::create_directories(dataPath("save/sounds"));
    }
};

TEST_F(PresetTest, EmptyVersion1FileRoundTripsByteForByte)
{
    writeBytes(presetFile(), emptyV1());
    {
        Preset p("sounds", "p.wsnd", kSound, true);
        EXPECT_EQ(p.load(), kOk);
        EXPECT_TRUE(p.isLoaded());
        EXPECT_FALSE(p.isModified());
        EXPECT_TRUE(p.getProperties().empty());
        EXPECT_EQ(p.getChunkSize(PresetTags::kData), kNoChunk);
        // With the old file gone, the bytes compared at the end must have been written anew.
        fs::remove(presetFile());
        EXPECT_EQ(p.save(), kOk);
    }
    EXPECT_EQ(readBytes(presetFile()), emptyV1());
}

TEST_F(PresetTest, WritesPropertiesInKeyOrderThenChunksInTagOrder)
{
    {
        Preset p("sounds", "p.wsnd", kSound, true);
        EXPECT_EQ(p.load(), kCannotOpen); // no file yet
        // Set in reverse of the stored order, so the save has to sort both chunks and properties
        // to match fullV1().
        p.setChunk("xyz", 3, PresetTags::kData);
        p.setChunk("ab", 2, fourCC("extr"));
        p.setProperty("presetuid", "1_2");
        p.setProperty("name", "Solo");
        EXPECT_EQ(p.save(), kOk);
        EXPECT_EQ(p.getVersion(), 1);
    }
    EXPECT_EQ(readBytes(presetFile()), fullV1().bytes);
}

TEST_F(PresetTest, Version0FileIsReadLeftAsItIsAndWrittenAsVersion1OnASave)
{
    BeBytes v0;
    // Version 0 has no VER or CHK markers, so the reader has to tell it from version 1 by the word
    // after the kind.
    v0.word("wsnd");
    v0.word("prop").u32(4 + 4 + 8).text("name").text("Solo");
    v0.word("schk").u32(3).raw("xyz");
    v0.word("prop").u32(9 + 3 + 8).text("presetuid").text("1_2");
    v0.word("extr").u32(2).raw("ab");
    v0.word("END ");
    writeBytes(presetFile(), v0.bytes);
    {
        Preset p("sounds", "p.wsnd", kSound, true);
        ASSERT_EQ(p.load(), kOk);
        EXPECT_EQ(p.getVersion(), 0);
        EXPECT_FALSE(p.isModified());
        // Reading and dropping the chunks writes nothing.
        p.clearChunks();
        EXPECT_EQ(readBytes(presetFile()), v0.bytes);
        // A saved change writes the whole preset as version 1.
        EXPECT_EQ(p.setProperty("name", "Solo"), kOk);
        // clearChunks() dropped extr and schk, yet the new file must contain both, so they have to
        // be read back before the old file is replaced.
        EXPECT_EQ(p.save(), kOk);
    }
    EXPECT_EQ(readBytes(presetFile()), fullV1().bytes);
}

TEST_F(PresetTest, LaterKeyOrTagWinsAndMissingEndIsAccepted)
{
    BeBytes b;
    b.word("wsnd").word("VER ").u32(1);
    // The entry length is 0 although two texts follow, and the file still loads: the property is
    // bounded by the lengths of its key and value.
    b.word("CHK ").word("prop").u32(0).text("name").text("First");
    b.word("CHK ").word("schk").u32(1).raw("1");
    b.word("CHK ").word("prop").u32(0).text("name").text("Second");
    b.word("CHK ").word("schk").u32(2).raw("22");
    writeBytes(presetFile(), b.bytes);
    Preset p("sounds", "p.wsnd", kSound, true);
    ASSERT_EQ(p.load(), kOk);
    std::string v;
    EXPECT_EQ(p.getProperty("name", &v), kOk);
    EXPECT_EQ(v, "Second");
    std::vector<char> data;
    EXPECT_EQ(p.readChunk(&data, PresetTags::kData), kOk);
    EXPECT_EQ(std::string(data.begin(), data.end()), "22");
    EXPECT_EQ(p.getProperty("other", &v), kNoProperty);
}

TEST_F(PresetTest, UnknownVersionIsRefused)
{
    writeBytes(presetFile(), BeBytes().word("wsnd").word("VER ").u32(7).word("CHK ").word("prop").u32(3).word("END ").bytes);
    Preset p("sounds", "p.wsnd", kSound, true);
    EXPECT_EQ(p.load(), kReadFailed);
    EXPECT_FALSE(p.isLoaded());
    EXPECT_FALSE(p.isModified());
}

TEST_F(PresetTest, BadFilesGiveTheirCodes)
{
    struct Case
    {
        const char* what;
        std::vector<unsigned char> bytes;
        int32_t expected;
    };
    // The cases over 100 MiB carry no payload, so kChunkTooLarge shows that the size is checked
    // before the payload is read. 104857601 is 100 * 1024 * 1024 + 1.
    const std::vector<Case> cases = {
        {"another kind", BeBytes().word("wkit").word("VER ").u32(1).word("END ").bytes, kWrongKind},
        {"empty file", {}, kReadFailed},
        {"kind cut short", {'w', 's'}, kReadFailed},
        {"only the kind", BeBytes().word("wsnd").bytes, kReadFailed},
        {"version cut", BeBytes().word("wsnd").word("VER ").bytes, kReadFailed},
        {"no CHK in v1", BeBytes().word("wsnd").word("VER ").u32(1).word("schk").u32(0).bytes, kNoChunkMarker},
        {"chunk over 100 MiB", BeBytes().word("wsnd").word("VER ").u32(1).word("CHK ").word("schk").u32(104857601).bytes,
         kChunkTooLarge},
        {"v0 chunk over 100 MiB", BeBytes().word("wsnd").word("schk").u32(104857601).bytes, kChunkTooLarge},
        {"v1 payload cut", BeBytes().word("wsnd").word("VER ").u32(1).word("CHK ").word("schk").u32(10).raw("abc").bytes,
         kReadFailed},
        {"v0 length beyond the file", BeBytes().word("wsnd").word("schk").u32(50).raw("abc").bytes, kReadFailed},
        {"key of 256", BeBytes().word("wsnd").word("VER ").u32(1).word("CHK ").word("prop").u32(0).u32(256).bytes,
         kReadFailed},
        {"value cut", BeBytes().word("wsnd").word("VER ").u32(1).word("CHK ").word("prop").u32(0).text("k").u32(5).raw("ab").bytes,
         kReadFailed},
        {"tag cut", BeBytes().word("wsnd").word("VER ").u32(1).word("CHK ").raw("sc").bytes, kReadFailed},
    };
    for (const auto& c : cases)
    {
        writeBytes(presetFile(), c.bytes);
        Preset p("sounds", "p.wsnd", kSound, true);
        EXPECT_EQ(p.load(), c.expected) << c.what;
        EXPECT_FALSE(p.isLoaded()) << c.what;
    }
}

TEST_F(PresetTest, EveryTruncationOfAGoodFileIsHandled)
{
    const std::vector<unsigned char> good = fullV1().bytes;
    // Codes other than these two fail: a cut inside CHK must not count as kNoChunkMarker, nor a
    // cut inside the kind as kWrongKind.
    for (size_t n = 0; n < good.size(); ++n)
    {
        writeBytes(presetFile(), std::vector<unsigned char>(good.begin(), good.begin() + static_cast<long>(n)));
        Preset p("sounds", "p.wsnd", kSound, true);
        const int32_t r = p.load();
        // Cut between two entries the file simply has no "END ".
        EXPECT_TRUE(r == kOk || r == kReadFailed) << n << " bytes: " << r;
    }
}

TEST_F(PresetTest, ChunkOfExactly100MiBIsAccepted)
{
    BeBytes b;
    b.word("wsnd").word("VER ").u32(1).word("CHK ").word("schk").u32(104857600);
    writeBytes(presetFile(), b.bytes);
    // The payload exists on disk without being built in memory: 24 header bytes + 104857600 =
    // 104857624.
    fs::resize_file(presetFile(), b.bytes.size() + 104857600); // zeros, the file ends without "END "
    Preset p("sounds", "p.wsnd", kSound, true);
    EXPECT_EQ(p.load(), kOk);
    EXPECT_EQ(p.getChunkSize(PresetTags::kData), 104857600);
    EXPECT_EQ(p.setChunk("x", 1, PresetTags::kData), kOk);
    std::vector<char> tooBig(static_cast<size_t>(104857601));
    EXPECT_EQ(p.setChunk(tooBig.data(), 104857601, PresetTags::kData), kChunkTooLarge);
    EXPECT_EQ(p.getChunkSize(PresetTags::kData), 1);
}

TEST_F(PresetTest, PropertyLengthsAt255)
{
    const std::string v255(255, 'v');
    {
        Preset p("sounds", "p.wsnd", kSound, true);
        p.setProperty("long", v255);
        // Cutting at 255 would leave the byte C3 alone, half a UTF-8 letter, so the cut moves back
        // to 254.
        p.setProperty("longer", std::string(254, 'w') + "\xC3\xA9"); // 256 bytes, cut before the letter
        EXPECT_EQ(p.save(), kOk);
    }
    Preset q("sounds", "p.wsnd", kSound, true);
    ASSERT_EQ(q.load(), kOk);
    std::string v;
    q.getProperty("long", &v);
    EXPECT_EQ(v, v255);
    q.getProperty("longer", &v);
    EXPECT_EQ(v, std::string(254, 'w'));
}

TEST_F(PresetTest, DeletedPresetNeverWritesAgain)
{
    Preset p("sounds", "p.wsnd", kSound, true);
    p.setProperty("name", "x");
    ASSERT_EQ(p.save(), kOk);
    EXPECT_EQ(p.deleteFile(), kOk);
    EXPECT_FALSE(fs::exists(presetFile()));
    // The object still takes changes and save() still returns kOk, but no file appears, so kOk
    // does not prove that a file was written.
    p.setProperty("name", "y");
    EXPECT_EQ(p.save(), kOk);
    EXPECT_FALSE(fs::exists(presetFile()));
}

TEST_F(PresetTest, SetChunkOnAnUnloadedPresetKeepsTheRestOfTheFile)
{
    writeBytes(presetFile(), fullV1().bytes);
    {
        Preset p("sounds", "p.wsnd", kSound, true);
        ASSERT_EQ(p.load(), kOk);
        p.clearChunks();
        EXPECT_FALSE(p.isLoaded());
        // The preset is unloaded here, so the properties and extr have to come from the file, or
        // the save would lose them.
        EXPECT_EQ(p.setChunk("XYZ", 3, PresetTags::kData), kOk);
        EXPECT_EQ(p.save(), kOk);
    }
    BeBytes expected = fullV1();
    // The file ends with three payload bytes and the four of the end marker, so the payload starts
    // 7 bytes from the end.
    expected.bytes[expected.bytes.size() - 7] = 'X';
    expected.bytes[expected.bytes.size() - 6] = 'Y';
    expected.bytes[expected.bytes.size() - 5] = 'Z';
    EXPECT_EQ(readBytes(presetFile()), expected.bytes);
}

TEST_F(PresetTest, UnreadableFileIsNeverOverwritten)
{
    // Each damaged file keeps its bytes whatever is changed in memory.
    const std::vector<std::vector<unsigned char>> damaged = {
        BeBytes().word("wkit").word("VER ").u32(1).word("END ").bytes,
        BeBytes().word("wsnd").word("VER ").u32(1).word("CHK ").word("schk").u32(50).raw("abc").bytes,
        BeBytes().word("wsnd").word("VER ").u32(1).word("schk").bytes,
        BeBytes().word("wsnd").word("VER ").u32(1).word("CHK ").word("schk").u32(104857601).bytes,
        BeBytes().word("wsnd").word("schk").u32(104857601).bytes,
        BeBytes().word("wsnd").word("VER ").u32(2).word("CHK ").word("schk").u32(1).raw("x").word("END ").bytes,
    };
    for (const auto& bytes : damaged)
    {
        writeBytes(presetFile(), bytes);
        {
            Preset p("sounds", "p.wsnd", kSound, true);
            // The load error is kept: the setters work in memory, but save() returns the same code
            // and leaves the file alone.
            const int32_t loadError = p.load();
            ASSERT_LT(loadError, 0);
            EXPECT_EQ(p.setChunk("new", 3, PresetTags::kData), kOk);
            EXPECT_EQ(p.setProperty("name", "new"), kOk);
            EXPECT_EQ(p.save(), loadError);
        } // the destructor does not write either
        EXPECT_EQ(readBytes(presetFile()), bytes);
    }
}

TEST_F(PresetTest, SaveWithoutLoadingKeepsTheFile)
{
    writeBytes(presetFile(), fullV1().bytes);
    {
        // Never loaded, this preset holds nothing, and writing that state would empty the file.
        Preset p("sounds", "p.wsnd", kSound, true);
        EXPECT_EQ(p.save(), kOk);
    }
    EXPECT_EQ(readBytes(presetFile()), fullV1().bytes);
}

TEST_F(PresetTest, ReadChunkIntoASmallBuffer)
{
    writeBytes(presetFile(), fullV1().bytes);
    Preset p("sounds", "p.wsnd", kSound, true);
    char small[2];
    int32_t size = 0;
    // readChunk() loads the file itself, as load() was not called. A buffer that is too small
    // gives an error, but the needed size, 3, is still reported.
    EXPECT_EQ(p.readChunk(small, 2, &size, PresetTags::kData), kReadFailed);
    EXPECT_EQ(size, 3);
    char fits[3];
    EXPECT_EQ(p.readChunk(fits, 3, &size, PresetTags::kData), kOk);
    EXPECT_EQ(std::string(fits, 3), "xyz");
    EXPECT_EQ(p.readChunk(fits, 3, &size, fourCC("none")), kNoChunk);
}

TEST(PresetTime, ClocksAgree)
{
    const uint64_t s = presetTimeSeconds();
    const uint64_t ms = presetTimeMilliseconds();
    EXPECT_GT(s, 1700000000u);
    // Taken second, ms may already be in the next second, hence the 1. If ms / 1000 were below s,
    // the unsigned difference would wrap to a huge value and fail.
    EXPECT_LE(ms / 1000 - s, 1u);
}
