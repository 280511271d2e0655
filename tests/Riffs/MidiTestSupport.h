/*
 * Hand-made input starts as track bodies, which smf wraps into a whole file and asChars turns into
 * the char image that readImage takes; dataFile yields the same kind of image from disk. readImage
 * runs the reader over that image in memory, and the listener turns each callback into one line of
 * text. A test then compares those lines, so the exact wording and number formats here are part of
 * what the tests expect.
 */
#pragma once
// Helpers of the MIDI file tests: a listener that logs what the reader hands
// it, byte builders for hand-made files, and the files of other programs.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Riffs/MidiFile.h"
#include "tests/support/SourceDir.h"
#include "utils/MemoryFileIO.h"
#include "utils/Serializable.h"

namespace OMVELA::test {

class LoggingListener : public MidiFileReaderListener {
public:
    // Lines stay in callback order and are never cleared here, so a listener used for two reads
    // holds both.
    std::vector<std::string> log;

    void error(const char* m) override { add("error %s", m); }
    void header(int f, int n, int d) override { add("header %d %d %d", f, n, d); }
    void trackStart() override { log.push_back("trackStart"); }
    void trackEnd() override { log.push_back("trackEnd"); }
    void noteOn(float t, int c, int n, int v) override { add("on %g %d %d %d", t, c, n, v); }
    void noteOff(float t, int c, int n, int v) override { add("off %g %d %d %d", t, c, n, v); }
    // Fixed decimals keep rounding noise out of comparisons: 0.503937 is logged as 0.5039.
    void polyPressure(float t, int c, float p) override { add("poly %g %d %.4f", t, c, p); }
    void controller(float t, int c, int n, float v) override { add("cc %g %d %d %.4f", t, c, n, v); }
    void pitchBend(float t, int c, float v) override { add("bend %g %d %.6f", t, c, v); }
    void programChange(float t, int c, int p) override { add("program %g %d %d", t, c, p); }
    void channelPressure(float t, int c, float p) override { add("pressure %g %d %.4f", t, c, p); }
    // The temporary string lives until add returns, so its c_str() stays valid; %s stops at the
    // first zero byte in the text.
    void text(int type, int n, const unsigned char* b) override { add("text %d %s", type, str(n, b).c_str()); }
    void endOfTrack() override { log.push_back("endOfTrack"); }
    void tempo(float t, long us) override { add("tempo %g %ld", t, us); }
    void smpteOffset(int h, int m, int s, int f, int x) override { add("smpte %d %d %d %d %d", h, m, s, f, x); }
    void timeSignature(int a, int b, int c, int d) override { add("timesig %d %d %d %d", a, b, c, d); }
    void keySignature(int sf, int mi) override { add("key %d %d", sf, mi); }
    void sequencerSpecific(int n, const unsigned char* b) override { add("seqspec %s", hex(n, b).c_str()); }
    void otherMeta(int type, int n, const unsigned char* b) override { add("meta %d %s", type, hex(n, b).c_str()); }
    void escape(int n, const unsigned char* b) override { add("escape %s", hex(n, b).c_str()); }
    void sequenceNumber(int n) override { add("seqnum %d", n); }
    void sysex(int n, const unsigned char* b) override { add("sysex %s", hex(n, b).c_str()); }

    // Matches whole lines, not parts of them.
    bool has(const std::string& line) const
    {
        for (const auto& l : log)
            if (l == line)
                return true;
        return false;
    }

private:
    // The arguments reach snprintf as C varargs, so their types must fit the format: %ld needs a
    // long, %s a char pointer.
    template <class... A>
    void add(const char* format, A... args)
    {
        // Longer lines are cut to 511 characters; after "sysex " that leaves room for 252 whole
        // bytes.
        char text[512];
        std::snprintf(text, sizeof text, format, args...);
        log.emplace_back(text);
    }
    static std::string str(int n, const unsigned char* b) { return b ? std::string(reinterpret_cast<const char*>(b), static_cast<size_t>(n)) : ""; }
    // Two lowercase digits per byte without separators: 0x0A, 0xFF gives "0aff". No bytes give "",
    // so the logged line then ends in a space.
    static std::string hex(int n, const unsigned char* b)
    {
        std::string s;
        char two[4];
        for (int i = 0; i < n; ++i) {
            std::snprintf(two, sizeof two, "%02x", b[i]);
            s += two;
        }
        return s;
    }
};

using Bytes = std::vector<unsigned char>;

// Writes the low n bytes, highest first, for n up to 4: 480 in two bytes becomes 01 E0.
inline void appendBigEndian(Bytes& out, uint32_t v, int n)
{
    for (int i = n - 1; i >= 0; --i)
        out.push_back(static_cast<unsigned char>((v >> (8 * i)) & 0xFF));
}

// A file with a header (format, division word) and the given track bodies.
inline Bytes smf(int format, int division, const std::vector<Bytes>& tracks)
{
    Bytes out = {'M', 'T', 'h', 'd'};
    appendBigEndian(out, 6, 4);
    appendBigEndian(out, static_cast<uint32_t>(format), 2);
    appendBigEndian(out, static_cast<uint32_t>(tracks.size()), 2);
    appendBigEndian(out, static_cast<uint32_t>(division), 2);
    for (const auto& body : tracks) {
        out.insert(out.end(), {'M', 'T', 'r', 'k'});
        // The length is taken from the body, which is copied unchanged: delta times and the
        // end-of-track event must already be in it.
        appendBigEndian(out, static_cast<uint32_t>(body.size()), 4);
        out.insert(out.end(), body.begin(), body.end());
    }
    return out;
}

inline std::vector<char> asChars(const Bytes& b) { return std::vector<char>(b.begin(), b.end()); }

// Reads the whole image; returns the message of the exception that stopped it, or "".
inline std::string readImage(const std::vector<char>& image, MidiFileReaderListener& listener)
{
    CMemoryFileIO file(image);
    MidiFileReader reader(file, listener);
    try {
        reader.readAll();
    } catch (const ChunkException& e) {
        // Only ChunkException becomes a message; events logged before it remain in the listener.
        return e.what();
    }
    return "";
}

// A file of tests/Riffs/data (written by other programs, see make_files.sh there).
inline std::vector<char> dataFile(const std::string& name)
{
    // A file that cannot be opened gives an empty vector, not an error.
    std::ifstream in(sourceDir() / "tests/Riffs/data" / name, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace OMVELA::test
