/*
 * Loads a RIFF/WAVE file into one float vector per channel and writes such vectors back out as
 * 32-bit float. Reading takes the whole file into memory, walks the chunks once to note the format
 * fields and the position of the sample data, and judges them only after the walk. It then splits
 * the interleaved frames by channel. Writing emits a fixed 44-byte header and the interleaved
 * floats. Header integers pass through helpers that join or split them low byte first.
 */
#include "WavFile.h"

#include <cstdint>
#include <cstring>
#include <fstream>

namespace fxtool
{

namespace
{
// Joining single bytes needs no alignment and ignores host byte order. The bytes 44 AC 00 00 give
// 44100.
uint32_t u32(const unsigned char* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
uint16_t u16(const unsigned char* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
void put32(std::ofstream& f, uint32_t v)
{
    const unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                                static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
    f.write(reinterpret_cast<const char*>(b), 4);
}
void put16(std::ofstream& f, uint16_t v)
{
    const unsigned char b[2] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)};
    f.write(reinterpret_cast<const char*>(b), 2);
}
} // namespace

std::string readWav(const std::string& path, Wav& out)
{
    std::ifstream f(path, std::ios::binary);
    if (!f)
        return "cannot open " + path;
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // The length test comes first because it guards both comparisons, the second of which reads
    // offsets 8 to 11.
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
        return "not a RIFF/WAVE file";
    int format = 0, bits = 0, channels = 0, rate = 0;
    const unsigned char* samples = nullptr;
    std::size_t sampleBytes = 0;
    std::size_t pos = 12;
    while (pos + 8 <= bytes.size())
    {
        const uint32_t size = u32(&bytes[pos + 4]);
        const std::size_t body = pos + 8;
        // The loop condition ensures body is at most bytes.size(), so this subtraction cannot
        // wrap, whereas adding size to body might. The reads below depend on this check.
        if (size > bytes.size() - body)
            return "chunk runs past the end of the file";
        // A format chunk under 16 bytes is skipped like an unknown one. If no other supplies the
        // fields they stay zero and fail the check after the loop.
        if (std::memcmp(&bytes[pos], "fmt ", 4) == 0 && size >= 16)
        {
            format = u16(&bytes[body]);
            channels = u16(&bytes[body + 2]);
            rate = static_cast<int>(u32(&bytes[body + 4]));
            bits = u16(&bytes[body + 14]);
            if (format == 0xFFFE && size >= 26)
                format = u16(&bytes[body + 24]); // extensible: sub-format code
        }
        else if (std::memcmp(&bytes[pos], "data", 4) == 0)
        {
            samples = &bytes[body];
            sampleBytes = size;
        }
        // An odd-sized body is followed by a pad byte that its size does not count: a body at 20
        // with size 5 puts the next chunk at 26.
        pos = body + size + (size & 1u);
    }
    if (channels < 1 || channels > 64 || rate < 1000 || rate > 768000)
        return "missing or unusable format chunk";
    if (samples == nullptr)
        return "no data chunk";
    const bool pcm = format == 1 && (bits == 16 || bits == 24 || bits == 32);
    const bool flt = format == 3 && bits == 32;
    if (!pcm && !flt)
        return "unsupported sample format (PCM 16/24/32-bit or float 32-bit)";
    const std::size_t width = static_cast<std::size_t>(bits / 8);
    // Division drops a trailing partial frame: 1003 bytes of 16-bit stereo give 250 frames.
    const std::size_t frames = sampleBytes / (width * static_cast<std::size_t>(channels));
    out.channels = channels;
    out.rate = rate;
    out.data.assign(static_cast<std::size_t>(channels), std::vector<float>(frames));
    for (std::size_t i = 0; i < frames; ++i)
    {
        for (int c = 0; c < channels; ++c)
        {
            const unsigned char* p = samples + (i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)) * width;
            float v;
            if (flt)
                std::memcpy(&v, p, 4);
            else if (bits == 16)
                v = static_cast<float>(static_cast<int16_t>(u16(p))) / 32768.0f;
            else if (bits == 24)
            {
                // Loading the three bytes into the top of the word lets the right shift copy the
                // sign down: FF FF FF becomes 0xFFFFFF00, then -1.
                const int32_t s = static_cast<int32_t>(static_cast<uint32_t>(p[0]) << 8 |
                                                       static_cast<uint32_t>(p[1]) << 16 |
                                                       static_cast<uint32_t>(p[2]) << 24) >> 8;
                v = static_cast<float>(s) / 8388608.0f;
            }
            else
                v = static_cast<float>(static_cast<double>(static_cast<int32_t>(u32(p))) / 2147483648.0);
            out.data[static_cast<std::size_t>(c)][i] = v;
        }
    }
    return {};
}

std::string writeWav(const std::string& path, const Wav& in)
{
    std::ofstream f(path, std::ios::binary);
    if (!f)
        return "cannot create " + path;
    const std::size_t frames = in.data.empty() ? 0 : in.data[0].size();
    const uint32_t dataBytes = static_cast<uint32_t>(frames * static_cast<std::size_t>(in.channels) * 4);
    f.write("RIFF", 4);
    // The RIFF size leaves out its own 8 bytes: 4 for WAVE, 24 for the format chunk and 8 for the
    // data header make 36.
    put32(f, 36 + dataBytes);
    f.write("WAVE", 4);
    f.write("fmt ", 4);
    put32(f, 16);
    put16(f, 3);
    put16(f, static_cast<uint16_t>(in.channels));
    put32(f, static_cast<uint32_t>(in.rate));
    put32(f, static_cast<uint32_t>(in.rate * in.channels * 4));
    put16(f, static_cast<uint16_t>(in.channels * 4));
    put16(f, 32);
    f.write("data", 4);
    put32(f, dataBytes);
    // The frame count comes from channel 0, so the other channels must be at least as long.
    for (std::size_t i = 0; i < frames; ++i)
        for (int c = 0; c < in.channels; ++c)
            f.write(reinterpret_cast<const char*>(&in.data[static_cast<std::size_t>(c)][i]), 4);
    return f ? std::string() : "write failed";
}

} // namespace fxtool
