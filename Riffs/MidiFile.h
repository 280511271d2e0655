#pragma once
// Standard MIDI Files: a reader that hands every event of any file to a
// listener, and a writer that lays out a format-1 file of four tracks from
// the events a source gives it. Both work on an open file of the file layer.

#include <cstddef>
#include <cstdint>
#include <vector>

class CCPFileIO;

namespace OMVELA {

// Receives what the reader finds. Times are in beats (quarter notes),
// channels 0..15, normalised values as floats. Every operation does
// nothing unless overridden.
class MidiFileReaderListener {
public:
    virtual ~MidiFileReaderListener() = default;
    // A recoverable oddity; reading goes on.
    virtual void error(const char* message) {}
    virtual void header(int format, int trackCount, int divisionWord) {}
    virtual void trackStart() {}
    virtual void trackEnd() {}
    virtual void noteOn(float time, int channel, int note, int velocity) {}
    virtual void noteOff(float time, int channel, int note, int velocity) {}
    virtual void polyPressure(float time, int channel, float pressure) {}
    virtual void controller(float time, int channel, int number, float value) {}
    // value in [-1, 1)
    virtual void pitchBend(float time, int channel, float value) {}
    virtual void programChange(float time, int channel, int program) {}
    virtual void channelPressure(float time, int channel, float pressure) {}
    virtual void text(int type, int length, const unsigned char* bytes) {}
    virtual void endOfTrack() {}
    virtual void tempo(float time, long microsecondsPerQuarter) {}
    virtual void smpteOffset(int hours, int minutes, int seconds, int frames, int fractions) {}
    virtual void timeSignature(int numerator, int denominatorPower, int clocks, int thirtySeconds) {}
    virtual void keySignature(int sharpsFlats, int minor) {}
    virtual void sequencerSpecific(int length, const unsigned char* bytes) {}
    virtual void otherMeta(int type, int length, const unsigned char* bytes) {}
    virtual void escape(int length, const unsigned char* bytes) {}
    virtual void sequenceNumber(int number) {}
    virtual void sysex(int length, const unsigned char* bytes) {}
};

// Parses a Standard MIDI File. Structural errors raise ChunkException
// ("Wrong Chunk", "premature EOF", "bad byte error", "zero division");
// whatever was handed to the listener before stays handed.
class MidiFileReader {
public:
    // Events at the velocity of the controller number below carry the
    // note-on velocity (value / 127) right after every note-on.
    static constexpr int kVelocityKind = 132;

    MidiFileReader(CCPFileIO& file, MidiFileReaderListener& listener);

    // Reads the header chunk. False when the file is empty or ends inside
    // the tag (nothing to read).
    bool readHeader();
    // Reads one track chunk: 1 after a track, 0 when no track chunk follows.
    int readTrack();
    // Header, then tracks until none is left.
    void readAll();

    // A system-exclusive message without its closing 0xF7 may continue in
    // a later 0xF7 packet (off by default).
    void setContinuationAllowed(bool allowed) { m_continuation_allowed = allowed; }

private:
    int readByte();          // one byte of the file, counted in the chunk
    int readFileByte();      // one byte outside a chunk
    uint32_t readBigEndian(int bytes);
    uint32_t readVariableLength();
    // Compares the next four bytes with a tag: 1 match, 0 the file ended
    // before a mismatch could be told, otherwise raises "Wrong Chunk".
    int readTag(const char* tag);
    void readBytesIntoBuffer(uint32_t length, bool append);
    float eventTime() const;
    void channelMessage(int status, int data1, int data2);
    void metaEvent(int type);
    int bufferByte(size_t i) const { return i < m_buffer.size() ? m_buffer[i] : 0; }
    const unsigned char* bufferData() const { return m_buffer.empty() ? nullptr : m_buffer.data(); }
    int bufferLength() const { return static_cast<int>(m_buffer.size()); }

    CCPFileIO& m_file;
    MidiFileReaderListener& m_listener;
    int64_t m_bytes_left = 0;
    bool m_in_chunk = false;
    bool m_continuation_allowed = false;
    bool m_continuation_pending = false;
    uint64_t m_ticks = 0;
    bool m_smpte = false;
    int m_division = 0;
    int m_frames_per_second = 0;
    int m_ticks_per_frame = 0;
    bool m_header_read = false;
    std::vector<unsigned char> m_buffer;
};

class MidiFileWriter;

// The source of a written file.
class MidiFileWriterListener {
public:
    virtual ~MidiFileWriterListener() = default;
    // Adds the events of track 0..3 to the writer.
    virtual void writeTrack(MidiFileWriter& writer, int track) = 0;
    virtual void beginFile() {}
    virtual void error(const char* message) {}
};

// Writes a format-1 file of four tracks at 480 ticks per quarter note.
// Events are sorted by tick; at equal ticks controllers (and bends and
// pressures) come first, then note-offs, then note-ons. No running status.
class MidiFileWriter {
public:
    static constexpr int kDivision = 480;
    static constexpr int kTrackCount = 4;
    // Latest tick a file holds (the largest four-byte delta).
    static constexpr int64_t kMaxTick = 0x0FFFFFFF;

    MidiFileWriter(CCPFileIO& file, MidiFileWriterListener& source);

    // Adds one event of the track being written (status 0x80..0xE0 in the
    // high nibble, channel 0..15, time in beats; data bytes are clamped
    // to 0..127, times before 0 to 0).
    void addEvent(int status, int channel, int data1, int data2, double time);
    // The same at a tick (clamped to 0..kMaxTick).
    void addEventAtTick(int status, int channel, int data1, int data2, int64_t tick);
    // A set-tempo meta event at a tick, in microseconds per quarter note
    // (clamped to 1..0xFFFFFF); it comes before the other events of its tick.
    void addTempoAtTick(int64_t microsecondsPerQuarter, int64_t tick);
    // Writes the whole file. 0, or a negative file-layer code when a write
    // or seek failed (the source has been told).
    int32_t writeFile();

    // Ticks of a time in beats: truncated toward zero, clamped to 0..kMaxTick.
    static int64_t ticksOf(double time);

private:
    struct Event {
        int64_t ticks;
        int order; // -1 tempo, 0 controllers, 1 note-offs, 2 note-ons
        int status; // 0xFF: a tempo, data1 its microseconds per quarter note
        int channel;
        int data1;
        int data2;
    };
    void putByte(int byte);
    void putBytes(const void* bytes, size_t count);
    void putBigEndian(uint32_t value, int bytes);
    void putVariableLength(uint32_t value);
    void writeEvents();

    CCPFileIO& m_file;
    MidiFileWriterListener& m_source;
    std::vector<Event> m_events;
    uint32_t m_track_bytes = 0;
    int64_t m_last_tick = 0;
    int32_t m_result = 0;
};

} // namespace OMVELA
