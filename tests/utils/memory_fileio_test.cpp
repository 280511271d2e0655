/*
 * Takes an in-memory file through plain reads, a line read, end of file, a refused write and use
 * after close, then lets one preset write itself into memory and a second one load that image.
 */
#include "utils/MemoryFileIO.h"
#include "utils/Preset.h"

#include <gtest/gtest.h>

using namespace FileIOResult;

TEST(MemoryFileIO, ReadsLikeAStreamAndWritesAnImage)
{
    CMemoryFileIO in(std::vector<char>{'a', 'b', 'c', '\n', 'd'});
    char b[4];
    EXPECT_EQ(in.read(b, 1, 2), 2);
    int64_t left = 0;
    in.getLength(&left);
    EXPECT_EQ(left, 5);
    // Counted from the read position: 5 bytes less the 2 already read, while getLength above still
    // gives the whole size.
    EXPECT_EQ(bytesLeft(in), 3);
    char line[8];
    EXPECT_EQ(in.readLine(8, line), kOk);
    EXPECT_STREQ(line, "c\n");
    // Only 'd' is left, so a short read reports end of file instead of a count of 1.
    EXPECT_EQ(in.read(b, 1, 4), kEndOfFile);
    EXPECT_NE(in.eof(), 0);
    EXPECT_EQ(in.write("x", 1, 1), kNotAvailable); // open for reading only
    EXPECT_EQ(in.close(), kOk);
    EXPECT_EQ(in.read(b, 1, 1), kNoFileOrBuffer);

    CMemoryFileIO empty{std::vector<char>{}};
    EXPECT_EQ(empty.read(b, 1, 1), kEndOfFile);

    // A preset written into memory reads back from that image.
    Preset preset("x", "x.wsnd", fourCC("wsnd"), true);
    preset.setProperty("name", "Solo");
    preset.setChunk("abc", 3, PresetTags::kData);
    CMemoryFileIO out;
    out.startWriting();
    ASSERT_EQ(preset.writeToFile(out), 0);
    CMemoryFileIO back(out.getBytes());
    Preset copy("x", "y.wsnd", fourCC("wsnd"), true);
    ASSERT_EQ(copy.readFromFile(back), 0);
    EXPECT_EQ(copy.getProperties(), preset.getProperties());
    preset.deleteFile();
    copy.deleteFile();
}
