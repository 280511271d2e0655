/*
 * Turns a Standard MIDI File into listener calls, and turns the events of a source back into such
 * a file. The reading half takes bytes one at a time, counts them against the length its chunk
 * announced, and keeps sysex and meta bodies in one shared buffer that the next such event
 * overwrites, so a listener has to copy what it wants to keep. The writing half gathers one
 * track's events, sorts them, writes them as deltas and seeks back to fill in the track length.
 * The reader gives up by exception; the writer remembers its first failure code.
 */
#include "Riffs/MidiFile.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>

#include "utils/FileIO.h"
#include "utils/Serializable.h"

namespace OMVELA {

namespace {

constexpr const char* kWrongChunk = "Wrong Chunk";
constexpr const char* kPrematureEof = "premature EOF";
constexpr const char* kBadByte = "bad byte error";
constexpr size_t kBufferStep = 128;

} // namespace

// ================================================================ reader

MidiFileReader::MidiFileReader(CCPFileIO& file, MidiFileReaderListener& listener)
    : m_file(file), m_listener(listener)
{
}

int MidiFileReader::readFileByte()
{
    unsigned char byte = 0;
    if (m_file.read(&byte, 1, 1) != 1)
        throw ChunkException(kPrematureEof);
    return byte;
}

int MidiFileReader::readByte()
{
    // Inside a track nothing may be read past the chunk's announced length.
    if (m_in_chunk && m_bytes_left <= 0)
        throw ChunkException(kPrematureEof);
    const int byte = readFileByte();
    --m_bytes_left;
    return byte;
}

uint32_t MidiFileReader::readBigEndian(int bytes)
{
    uint32_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value = (value << 8) | static_cast<uint32_t>(readByte());
    return value;
}

uint32_t MidiFileReader::readVariableLength()
{
    // At most four bytes (28 bits), as the file format allows.
    uint32_t value = 0;
    // Seven bits per byte, top bit set when another follows: 0x83 0x60 gives 3 * 128 + 96 = 480.
    for (int i = 0; i < 4; ++i) {
        const int byte = readByte();
        value = (value << 7) | static_cast<uint32_t>(byte & 0x7F);
        if ((byte & 0x80) == 0)
            return value;
    }
    throw ChunkException(kBadByte);
}

int MidiFileReader::readTag(const char* tag)
{
    for (int i = 0; i < 4; ++i) {
        unsigned char byte = 0;
        if (m_file.read(&byte, 1, 1) != 1)
            return 0;
        if (byte != static_cast<unsigned char>(tag[i])) {
            // Once the file layer reports the end, a mismatch counts as no further chunk instead
            // of a wrong one.
            if (m_file.eof())
                return 0;
            throw ChunkException(kWrongChunk);
        }
    }
    return 1;
}

bool MidiFileReader::readHeader()
{
    // An exception inside a track leaves the flag set, and the length bytes below would then count
    // against that old track.
    m_in_chunk = false;
    if (readTag("MThd") == 0)
        return false;
    m_bytes_left = readBigEndian(4);
    const int format = static_cast<int>(readBigEndian(2));
    const int tracks = static_cast<int>(readBigEndian(2));
    const int word = static_cast<int>(readBigEndian(2));
    m_smpte = (word & 0x8000) != 0;
    if (m_smpte) {
        m_frames_per_second = (word >> 8) & 0x7F;
        m_ticks_per_frame = word & 0xFF;
    } else {
        m_division = word & 0x7FFF;
        // Event times would be infinite: refuse the file.
        if (m_division == 0)
            throw ChunkException("zero division");
    }
    m_listener.header(format, tracks, word);
    // Skips what a longer header holds beyond the six bytes read, so that the next tag starts in
    // the right place.
    while (m_bytes_left > 0)
        readByte();
    m_header_read = true;
    return true;
}

float MidiFileReader::eventTime() const
{
    // SMPTE ticks are not turned into beats: all events of such a file get time 0. Otherwise 720
    // ticks at 480 per quarter give 1.5.
    if (m_smpte)
        return 0.0f;
    return static_cast<float>(m_ticks) / static_cast<float>(m_division);
}

void MidiFileReader::readBytesIntoBuffer(uint32_t length, bool append)
{
    // Checked before reserving, so a huge announced length fails here and not in the allocation.
    if (static_cast<int64_t>(length) > m_bytes_left)
        throw ChunkException(kPrematureEof);
    if (!append)
        m_buffer.clear();
    const size_t needed = m_buffer.size() + length;
    bool stored = true;
    if (needed > m_buffer.capacity()) {
        try {
            m_buffer.reserve((needed + kBufferStep - 1) / kBufferStep * kBufferStep);
        } catch (const std::bad_alloc&) {
            m_listener.error("malloc error!");
            stored = false;
        }
    }
    // Bytes that cannot be stored are still read; otherwise the next delta time would come from
    // the middle of this body.
    for (uint32_t i = 0; i < length; ++i) {
        const int byte = readByte();
        if (stored)
            m_buffer.push_back(static_cast<unsigned char>(byte));
    }
    if (!stored)
        m_buffer.clear();
}

void MidiFileReader::channelMessage(int status, int data1, int data2)
{
    const float time = eventTime();
    const int channel = status & 0x0F;
    switch (status & 0xF0) {
    case 0x80:
        m_listener.noteOff(time, channel, data1, data2);
        break;
    case 0x90:
        m_listener.noteOn(time, channel, data1, data2);
        // 132 lies above the 0..127 a file can name, so the velocity cannot be taken for a real
        // controller.
        m_listener.controller(time, channel, kVelocityKind, static_cast<float>(data2) / 127.0f);
        break;
    case 0xA0:
        m_listener.polyPressure(time, channel, static_cast<float>(data2) / 127.0f);
        break;
    case 0xB0:
        m_listener.controller(time, channel, data1, static_cast<float>(data2) / 127.0f);
        break;
    case 0xC0:
        m_listener.programChange(time, channel, data1);
        break;
    case 0xD0:
        m_listener.channelPressure(time, channel, static_cast<float>(data1) / 127.0f);
        break;
    default: // 0xE0
        // Data 0 and 64 give 8192 - 8192 = 0, the centre; 127 and 127 give 8191 / 8192.
        m_listener.pitchBend(time, channel, static_cast<float>((data1 | (data2 << 7)) - 8192) / 8192.0f);
        break;
    }
}

// bufferByte gives 0 past the end, so a body too short for its type is read as if padded with
// zeros.
void MidiFileReader::metaEvent(int type)
{
    const int length = bufferLength();
    const unsigned char* bytes = bufferData();
    if (type == 0x00) {
        m_listener.sequenceNumber(bufferByte(0) * 256 + bufferByte(1));
    } else if (type >= 0x01 && type <= 0x0F) {
        m_listener.text(type, length, bytes);
    } else if (type == 0x2F) {
        m_listener.endOfTrack();
    } else if (type == 0x51) {
        // 0x07 0xA1 0x20 gives 500000, which is 120 beats per minute.
        m_listener.tempo(eventTime(), (static_cast<long>(bufferByte(0)) << 16) | (bufferByte(1) << 8) | bufferByte(2));
    } else if (type == 0x54) {
        m_listener.smpteOffset(bufferByte(0), bufferByte(1), bufferByte(2), bufferByte(3), bufferByte(4));
    } else if (type == 0x58) {
        m_listener.timeSignature(bufferByte(0), bufferByte(1), bufferByte(2), bufferByte(3));
    } else if (type == 0x59) {
        m_listener.keySignature(static_cast<signed char>(bufferByte(0)), bufferByte(1));
    } else if (type == 0x7F) {
        m_listener.sequencerSpecific(length, bytes);
    } else if (type < 0x80) {
        m_listener.otherMeta(type, length, bytes);
    }
}

// Each pass takes one delta time and one event. The loop ends with the chunk's announced length,
// not at the end-of-track event, which only reaches the listener.
int MidiFileReader::readTrack()
{
    m_in_chunk = false;
    if (readTag("MTrk") == 0)
        return 0;
    m_bytes_left = readBigEndian(4);
    m_in_chunk = true;
    m_ticks = 0;
    m_continuation_pending = false;
    int status = 0;
    m_listener.trackStart();
    while (m_bytes_left > 0) {
        m_ticks += readVariableLength();
        int c = readByte();
        // An unfinished sysex can only go on in an 0xF7 packet directly after it; otherwise it is
        // reported and dropped.
        if (m_continuation_pending && c != 0xF7) {
            m_listener.error("didn't find expected continuation of a sysex");
            m_continuation_pending = false;
        }
        int firstData = -1;
        // A byte below 0x80 is already the first data byte under the last status: once 0x90 0x3C
        // 0x40 has been read, an event starting with 0x3E is another note-on. Sysex and meta
        // events leave a status that cannot be reused, so a data byte after them raises an error.
        if (c >= 0x80) {
            status = c;
        } else {
            if (status == 0)
                m_listener.error("unexpected running status");
            if (status < 0x80 || status >= 0xF0)
                throw ChunkException(kBadByte);
            firstData = c;
        }
        if (status >= 0x80 && status <= 0xEF) {
            const int kind = status & 0xF0;
            const int data1 = firstData >= 0 ? firstData : readByte();
            // Program change and channel pressure have one data byte; reading a second would eat
            // the next delta time.
            const int data2 = (kind == 0xC0 || kind == 0xD0) ? 0 : readByte();
            if (data1 >= 0x80 || data2 >= 0x80)
                throw ChunkException(kBadByte);
            channelMessage(status, data1, data2);
        } else if (status == 0xF0) {
            const uint32_t length = readVariableLength();
            m_buffer.clear();
            // The status byte is kept as part of the message, so a finished sysex runs from 0xF0
            // to 0xF7.
            m_buffer.push_back(0xF0);
            readBytesIntoBuffer(length, true);
            if (!m_buffer.empty() && m_buffer.back() == 0xF7)
                m_listener.sysex(bufferLength(), bufferData());
            else if (m_continuation_allowed)
                m_continuation_pending = true;
            else
                m_listener.sysex(bufferLength(), bufferData());
        } else if (status == 0xF7) {
            const uint32_t length = readVariableLength();
            // While a sysex is pending the packet is appended to it; on its own it is an escape
            // and replaces the buffer.
            readBytesIntoBuffer(length, m_continuation_pending);
            if (!m_continuation_pending) {
                m_listener.escape(bufferLength(), bufferData());
            } else if (!m_buffer.empty() && m_buffer.back() == 0xF7) {
                m_listener.sysex(bufferLength(), bufferData());
                m_continuation_pending = false;
            }
        } else if (status == 0xFF) {
            const int type = readByte();
            readBytesIntoBuffer(readVariableLength(), false);
            metaEvent(type);
        } else {
            throw ChunkException(kBadByte);
        }
    }
    m_in_chunk = false;
    m_listener.trackEnd();
    return 1;
}

void MidiFileReader::readAll()
{
    if (!readHeader())
        return;
    while (readTrack() != 0) {
    }
}

// ================================================================ writer

MidiFileWriter::MidiFileWriter(CCPFileIO& file, MidiFileWriterListener& source) : m_file(file), m_source(source) {}

int64_t MidiFileWriter::ticksOf(double time)
{
    if (!(time > 0.0)) // negative, zero and NaN
        return 0;
    const double ticks = std::trunc(time * kDivision);
    return ticks >= static_cast<double>(kMaxTick) ? kMaxTick : static_cast<int64_t>(ticks);
}

void MidiFileWriter::addEvent(int status, int channel, int data1, int data2, double time)
{
    addEventAtTick(status, channel, data1, data2, ticksOf(time));
}

void MidiFileWriter::addEventAtTick(int status, int channel, int data1, int data2, int64_t tick)
{
    const int kind = status & 0xF0;
    // Sort key for equal ticks: a note ending where the same note starts again must be released
    // first, or the new one would be cut.
    const int order = kind == 0x90 ? 2 : kind == 0x80 ? 1 : 0;
    m_events.push_back(Event{std::clamp<int64_t>(tick, 0, kMaxTick), order, kind, channel,
                             std::clamp(data1, 0, 127), std::clamp(data2, 0, 127)});
}

void MidiFileWriter::addTempoAtTick(int64_t microsecondsPerQuarter, int64_t tick)
{
    const int64_t value = std::clamp<int64_t>(microsecondsPerQuarter, 1, 0xFFFFFF);
    m_events.push_back(Event{std::clamp<int64_t>(tick, 0, kMaxTick), -1, 0xFF, 0, static_cast<int>(value), 0});
}

void MidiFileWriter::putByte(int byte)
{
    const unsigned char b = static_cast<unsigned char>(byte);
    putBytes(&b, 1);
}

void MidiFileWriter::putBytes(const void* bytes, size_t count)
{
    const int32_t result = m_file.write(bytes, 1, count);
    // Counted even when the write fails; only the first failure is kept and reported.
    m_track_bytes += static_cast<uint32_t>(count);
    if (result < 0 && m_result == 0) {
        m_result = result;
        m_source.error("error writing");
    }
}

void MidiFileWriter::putBigEndian(uint32_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        putByte(static_cast<int>((value >> (8 * i)) & 0xFF));
}

// Groups are split off lowest first and written in reverse: 480 splits into 0x60 and 3 and goes
// out as 0x83 0x60.
void MidiFileWriter::putVariableLength(uint32_t value)
{
    unsigned char groups[5];
    int n = 0;
    do {
        groups[n++] = static_cast<unsigned char>(value & 0x7F);
        value >>= 7;
    } while (value != 0 && n < 5);
    while (n > 1)
        putByte(groups[--n] | 0x80);
    putByte(groups[0]);
}

void MidiFileWriter::writeEvents()
{
    // Deltas must not be negative, so the tick decides first; stable sorting keeps equal events in
    // the order they were added.
    std::stable_sort(m_events.begin(), m_events.end(), [](const Event& a, const Event& b) {
        return a.ticks != b.ticks ? a.ticks < b.ticks : a.order < b.order;
    });
    for (const Event& e : m_events) {
        putVariableLength(static_cast<uint32_t>(e.ticks - m_last_tick));
        m_last_tick = e.ticks;
        if (e.status == 0xFF) {
            const unsigned char tempo[6] = {0xFF, 0x51, 0x03, static_cast<unsigned char>((e.data1 >> 16) & 0xFF),
                                            static_cast<unsigned char>((e.data1 >> 8) & 0xFF),
                                            static_cast<unsigned char>(e.data1 & 0xFF)};
            putBytes(tempo, sizeof tempo);
            continue;
        }
        // A channel outside 0..15 is reported but still written, cut to its low four bits: 16
        // becomes 0.
        if (e.channel > 15 || e.channel < 0)
            std::fputs("error: MIDI channel greater than 16\n", stderr);
        putByte(e.status | (e.channel & 0x0F));
        const int dataBytes = (e.status == 0xC0 || e.status == 0xD0) ? 1 : (e.status >= 0x80 && e.status <= 0xE0) ? 2 : 0;
        if (dataBytes >= 1)
            putByte(e.data1);
        if (dataBytes == 2)
            putByte(e.data2);
    }
    m_events.clear();
}

int32_t MidiFileWriter::writeFile()
{
    m_result = 0;
    putBytes("MThd", 4);
    putBigEndian(6, 4);
    putBigEndian(1, 2);
    putBigEndian(kTrackCount, 2);
    putBigEndian(kDivision, 2);
    m_source.beginFile();
    for (int t = 0; t < kTrackCount; ++t) {
        int64_t start = 0;
        m_file.tell(&start);
        putBytes("MTrk", 4);
        // Placeholder: the length is known only once the events are out.
        putBigEndian(0, 4);
        // Counts from here, as the length leaves out the eight bytes of tag and length.
        m_track_bytes = 0;
        m_last_tick = 0;
        m_events.clear();
        m_source.writeTrack(*this, t);
        writeEvents();
        const unsigned char endOfTrack[4] = {0x00, 0xFF, 0x2F, 0x00};
        putBytes(endOfTrack, 4);
        // Taken before the tag and length are written again, since putBytes would add those eight
        // bytes.
        const uint32_t length = m_track_bytes;
        int64_t end = 0;
        m_file.tell(&end);
        if (m_file.seek(start) != 0) {
            if (m_result == 0)
                m_result = FileIOResult::kNotAvailable;
            m_source.error("error seeking during final stage of write");
            return m_result;
        }
        putBytes("MTrk", 4);
        putBigEndian(length, 4);
        // Back to the end, or the next track would overwrite this one's events.
        m_file.seek(end);
    }
    return m_result;
}

} // namespace OMVELA
