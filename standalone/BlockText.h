#pragma once
// The settings file's text form of a binary block (the saved processor
// state): the block's byte count in decimal, a full stop, then one character
// for every 6 bits of the block, the last group padded with zero bits. Bits
// are taken from the lowest of the first byte upwards; the 64 characters are
// ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+".
#include <cstddef>

#include <juce_core/juce_core.h>

namespace OMVELA {

// The largest block a text may ask for.
inline constexpr std::size_t kLargestBlockText = std::size_t{64} << 20;

juce::String encodeBlockText(const void* data, std::size_t size);

// Fills `block` from the text; false (and `problem` says why) when the text
// holds no full stop, its count is not a decimal number, or the count asks
// for more bytes than the characters after the full stop can hold (6 bits
// each) or than kLargestBlockText. A character outside the alphabet leaves
// its 6 bits zero.
bool decodeBlockText(const juce::String& text, juce::MemoryBlock& block, juce::String* problem = nullptr);

} // namespace OMVELA
