// Reads arbitrary bytes as a Standard MIDI File. Reading either ends or
// raises a ChunkException; every value handed to the listener must lie in
// its documented range.

#include "Riffs/MidiFile.h"
#include "utils/MemoryFileIO.h"
#include "utils/Serializable.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace
{
using namespace OMVELA;

// Aborting still works in builds where NDEBUG removes assert, and the fuzzer then keeps the input
// that failed.
void check(bool ok)
{
    if (!ok)
        std::abort();
}

struct CheckingListener : MidiFileReaderListener
{
    static void time(float t) { check(std::isfinite(t) && t >= 0.0f); }
    static void channel(int c) { check(c >= 0 && c <= 15); }
    static void data(int d) { check(d >= 0 && d <= 127); }
    static void unit(float v) { check(v >= 0.0f && v <= 1.0f); }
    static void bytes(int n, const unsigned char* b)
    {
        // A null pointer is accepted only with a length of 0, where the loop below reads nothing.
        check(n >= 0 && (n == 0 || b != nullptr));
        unsigned sum = 0;
        for (int i = 0; i < n; ++i) // every byte must be readable
            sum += b[i];
        (void)sum;
    }

    void error(const char* m) override { check(m != nullptr); }
    void noteOn(float t, int c, int n, int v) override { time(t), channel(c), data(n), data(v); }
    void noteOff(float t, int c, int n, int v) override { time(t), channel(c), data(n), data(v); }
    void polyPressure(float t, int c, float p) override { time(t), channel(c), unit(p); }
    void controller(float t, int c, int n, float v) override
    {
        time(t), channel(c), unit(v);
        check((n >= 0 && n <= 127) || n == MidiFileReader::kVelocityKind);
    }
    // The upper end is excluded: a 14-bit bend centred on 8192 and divided by 8192 reaches at most
    // 8191/8192.
    void pitchBend(float t, int c, float v) override { time(t), channel(c), check(v >= -1.0f && v < 1.0f); }
    void programChange(float t, int c, int p) override { time(t), channel(c), data(p); }
    void channelPressure(float t, int c, float p) override { time(t), channel(c), unit(p); }
    void text(int type, int n, const unsigned char* b) override { check(type >= 1 && type <= 15), bytes(n, b); }
    // A MIDI tempo takes three bytes, so the largest is 16777215, one below 1L << 24.
    void tempo(float t, long us) override { time(t), check(us >= 0 && us < (1L << 24)); }
    void sequencerSpecific(int n, const unsigned char* b) override { bytes(n, b); }
    void otherMeta(int type, int n, const unsigned char* b) override { check(type >= 0 && type < 0x80), bytes(n, b); }
    void escape(int n, const unsigned char* b) override { bytes(n, b); }
    // The length is checked first, so b[0] is not read from an empty message.
    void sysex(int n, const unsigned char* b) override { check(n >= 1 && b[0] == 0xF0), bytes(n, b); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Bit 0 of the first byte picks which setting runs first, and the byte stays part of the file.
    // A file starting with 'M' (0x4D) is read with continuation allowed, then without; empty input
    // does the reverse.
    const bool continuation = size > 0 && (data[0] & 1) != 0;
    for (int pass = 0; pass < 2; ++pass)
    {
        CMemoryFileIO file(std::vector<char>(data, data + size));
        CheckingListener listener;
        MidiFileReader reader(file, listener);
        reader.setContinuationAllowed(pass == 0 ? continuation : !continuation);
        try
        {
            reader.readAll();
        }
        catch (const ChunkException& e)
        {
            // Only ChunkException is caught; another exception type escapes and ends the run as a
            // failure.
            check(e.what()[0] != '\0');
        }
    }
    return 0;
}
