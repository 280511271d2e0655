/*
 * Turns a block of bytes into printable text and back, with the byte count in front so that
 * padding can be told from data. The decoder checks the count against the fixed ceiling and the
 * text's own length before it touches the block, so a refused text leaves the block as it was.
 * Both directions number bits through bit / 8 and bit % 8; a change of order in one must be made
 * in the other.
 */
#include "standalone/BlockText.h"

#include <array>
#include <cstdint>
#include <string_view>

namespace OMVELA {

namespace {

constexpr char kAlphabet[] = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";

// Value of each character, -1 outside the alphabet.
constexpr std::array<int, 128> makeValues()
{
    std::array<int, 128> values{};
    for (int& v : values)
        v = -1;
    for (int i = 0; i < 64; ++i)
        values[static_cast<std::size_t>(kAlphabet[i])] = i;
    return values;
}
constexpr std::array<int, 128> kValues = makeValues();

} // namespace

juce::String encodeBlockText(const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    const std::size_t bits = size * 8;
    // Rounded up: 1 byte is 8 bits, and (8 + 5) / 6 = 2 characters, the second carrying only two
    // of them.
    const std::size_t characters = (bits + 5) / 6;
    std::string text = std::to_string(size);
    text += '.';
    text.reserve(text.size() + characters);
    for (std::size_t c = 0; c < characters; ++c) {
        int value = 0;
        for (int b = 0; b < 6; ++b) {
            const std::size_t bit = c * 6 + static_cast<std::size_t>(b);
            // The range test comes first: it turns positions past the end into zeros and keeps
            // bytes[] from being read there.
            if (bit < bits && ((bytes[bit / 8] >> (bit % 8)) & 1) != 0)
                value |= 1 << b;
        }
        text += kAlphabet[value];
    }
    return juce::String(text);
}

bool decodeBlockText(const juce::String& text, juce::MemoryBlock& block, juce::String* problem)
{
    const auto fail = [problem](const char* why) {
        if (problem != nullptr)
            *problem = why;
        return false;
    };
    // The text's own UTF-8 bytes, not a copy: a saved state may be large.
    const std::string_view utf8(text.toRawUTF8(), text.getNumBytesAsUTF8());
    const std::size_t stop = utf8.find('.');
    if (stop == std::string_view::npos)
        return fail("no full stop");
    if (stop == 0)
        return fail("no byte count");
    std::uint64_t count = 0;
    for (std::size_t i = 0; i < stop; ++i) {
        const char c = utf8[i];
        if (c < '0' || c > '9')
            return fail("the byte count is not a decimal number");
        count = count * 10 + static_cast<std::uint64_t>(c - '0');
        // Tested after every digit, so the 64-bit count cannot wrap, however long the number is.
        if (count > kLargestBlockText)
            return fail("the byte count is larger than 64 MiB");
    }
    const std::size_t characters = utf8.size() - stop - 1;
    // Six bits a character: the most bytes the characters can hold, rounded up.
    if (count > (static_cast<std::uint64_t>(characters) * 6 + 7) / 8)
        return fail("the byte count is larger than the text holds");

    block.setSize(static_cast<std::size_t>(count), true);
    auto* bytes = static_cast<std::uint8_t*>(block.getData());
    const std::size_t bits = static_cast<std::size_t>(count) * 8;
    for (std::size_t c = 0; c < characters && c * 6 < bits; ++c) {
        const auto ch = static_cast<unsigned char>(utf8[stop + 1 + c]);
        const int value = ch < 128 ? kValues[ch] : -1;
        // Neither 0 nor -1 has a bit to set; c still advances, so later characters keep their
        // places.
        if (value <= 0)
            continue;
        for (int b = 0; b < 6; ++b) {
            const std::size_t bit = c * 6 + static_cast<std::size_t>(b);
            if (bit < bits && ((value >> b) & 1) != 0)
                bytes[bit / 8] = static_cast<std::uint8_t>(bytes[bit / 8] | (1u << (bit % 8)));
        }
    }
    return true;
}

} // namespace OMVELA
