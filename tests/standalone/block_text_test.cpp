// The settings file's text form of the saved state: the byte count, a full
// stop, six bits a character from the lowest bit up. Texts that ask for
// more than they hold, or for absurd sizes, are refused rather than obeyed.
#include <random>

#include <gtest/gtest.h>

#include "standalone/BlockText.h"

using namespace OMVELA;

TEST(BlockText, EncodesSixBitsACharacterFromTheLowestBitUp)
{
    const struct {
        std::vector<std::uint8_t> bytes;
        const char* text;
    } cases[] = {
        {{}, "0."},
        {{0x01}, "1.A."},           // bit 0 is the first character's lowest bit
        {{0x3F}, "1.+."},           // six ones: the alphabet's last character
        {{0x40}, "1..A"},           // bit 6 starts the second character
        {{0xFF, 0xFF, 0xFF}, "3.++++"},
        {{0x00, 0x10}, "2...A"},    // bit 12: the third character's lowest bit
    };
    for (const auto& c : cases) {
        EXPECT_EQ(encodeBlockText(c.bytes.data(), c.bytes.size()), juce::String(c.text));
        juce::MemoryBlock block;
        ASSERT_TRUE(decodeBlockText(c.text, block)) << c.text;
        ASSERT_EQ(block.getSize(), c.bytes.size()) << c.text;
        EXPECT_EQ(0, c.bytes.empty() ? 0 : std::memcmp(block.getData(), c.bytes.data(), c.bytes.size())) << c.text;
    }
}

TEST(BlockText, EveryBlockComesBackAsItWas)
{
    std::mt19937 random(7);
    for (const std::size_t size : {1u, 2u, 3u, 4u, 5u, 6u, 31u, 1000u, 26309u}) {
        std::vector<std::uint8_t> bytes(size);
        for (auto& b : bytes)
            b = static_cast<std::uint8_t>(random());
        const juce::String text = encodeBlockText(bytes.data(), bytes.size());
        juce::MemoryBlock block;
        ASSERT_TRUE(decodeBlockText(text, block)) << size;
        ASSERT_EQ(block.getSize(), size);
        EXPECT_EQ(0, std::memcmp(block.getData(), bytes.data(), size)) << size;
    }
}

TEST(BlockText, RefusesCountsTheTextCannotHold)
{
    const struct {
        std::string text;
        bool taken;
        std::size_t size;
    } cases[] = {
        {"-1.", false, 0},
        {"4000000000.AAAA", false, 0},          // 4 GB asked for by four characters
        {"99999999999999999999999.", false, 0}, // more than any integer holds
        {"no full stop", false, 0},
        {"", false, 0},
        {".AAAA", false, 0},                    // no count
        {" 3.AAAA", false, 0},
        {"3x.AAAA", false, 0},
        {"4.AAAAA", true, 4},    // five characters hold 30 bits: 4 bytes, rounded up
        {"5.AAAAA", false, 0},
        {"5.AAAAAA", true, 5},   // six hold 36 bits: 5 bytes, rounded up
        {"6.AAAAAA", false, 0},
        {"0.", true, 0},
        {"2.%%%", true, 2},      // characters outside the alphabet give zero bits
    };
    for (const auto& c : cases) {
        juce::MemoryBlock block;
        juce::String problem;
        EXPECT_EQ(decodeBlockText(juce::String(c.text), block, &problem), c.taken) << c.text.substr(0, 40);
        if (c.taken)
            EXPECT_EQ(block.getSize(), c.size) << c.text;
        else
            EXPECT_TRUE(problem.isNotEmpty()) << c.text.substr(0, 40);
    }
}

TEST(BlockText, NoCountAbove64MiBIsTaken)
{
    // Refused before the characters are looked at, however many there are.
    for (const std::size_t count : {(std::size_t{64} << 20) + 1, std::size_t{1} << 32}) {
        juce::MemoryBlock block;
        juce::String problem;
        EXPECT_FALSE(decodeBlockText(juce::String(count) + ".AAAA", block, &problem));
        EXPECT_TRUE(problem.contains("64 MiB")) << problem;
        EXPECT_EQ(block.getSize(), 0u);
    }
    const std::size_t largest = std::size_t{64} << 20;
    juce::MemoryBlock block;
    const std::string text = std::to_string(largest) + "." + std::string(largest * 8 / 6 + 1, 'A');
    ASSERT_TRUE(decodeBlockText(juce::String(text), block));
    EXPECT_EQ(block.getSize(), largest);
}

TEST(BlockText, OutsideCharactersLeaveTheirBitsZero)
{
    juce::MemoryBlock block;
    ASSERT_TRUE(decodeBlockText("3.+%++", block)); // the second character is not in the alphabet
    const auto* b = static_cast<const std::uint8_t*>(block.getData());
    EXPECT_EQ(b[0], 0x3F);
    EXPECT_EQ(b[1], 0xF0);
    EXPECT_EQ(b[2], 0xFF);
}
