/*
 * Serves the file interface from a byte vector, so parsers and writers work on memory as they
 * would on a disk file. Reading, writing and seeking share one position, and all three are refused
 * on a closed object. write() also needs startWriting() to have opened the object, while read()
 * works in both modes.
 */
#include "utils/MemoryFileIO.h"

#include <algorithm>
#include <cstring>

using namespace FileIOResult;

CMemoryFileIO::CMemoryFileIO(std::vector<char> image) : m_bytes(std::move(image)), m_open(true)
{
}

void CMemoryFileIO::startWriting()
{
    m_bytes.clear();
    m_position = 0;
    m_open = true;
    m_writing = true;
}

void CMemoryFileIO::startReading(std::vector<char> image)
{
    m_bytes = std::move(image);
    m_position = 0;
    m_open = true;
    m_writing = false;
}

std::vector<char> CMemoryFileIO::takeBytes()
{
    m_open = false;
    m_writing = false;
    m_position = 0;
    // The storage itself moves to the caller, so startReading() can take the same buffer back
    // later.
    return std::move(m_bytes);
}

int32_t CMemoryFileIO::close()
{
    if (!m_open)
        return kNotOpenOnClose;
    m_open = false;
    m_writing = false;
    return kOk;
}

int32_t CMemoryFileIO::write(const void* data, size_t elementSize, size_t count)
{
    if (!m_open || !m_writing)
        return kNotAvailable;
    const size_t n = elementSize * count;
    if (n == 0)
        return kOk;
    if (data == nullptr)
        return kShortWrite;
    const auto* p = static_cast<const char*>(data);
    // Writing inside the image overwrites it; only bytes past the end make it grow. After a seek
    // past the end the gap is filled with zeros: size 4, position 6 and n 2 give 8 bytes.
    if (m_position + n > m_bytes.size())
        m_bytes.resize(m_position + n);
    std::memcpy(m_bytes.data() + m_position, p, n);
    m_position += n;
    return kOk;
}

int32_t CMemoryFileIO::read(void* buffer, size_t elementSize, size_t count)
{
    if (!m_open || buffer == nullptr)
        return kNoFileOrBuffer;
    if (elementSize == 0 || count == 0)
        return static_cast<int32_t>(count);
    // seek() accepts a position past the end; std::min makes left 0 there instead of letting the
    // unsigned subtraction wrap.
    const size_t left = m_bytes.size() - std::min(m_position, m_bytes.size());
    // Only whole elements are copied: with 10 bytes left, elementSize 4 and count 3, whole is 2
    // and 8 bytes are copied.
    const size_t whole = std::min(count, left / elementSize);
    if (whole > 0)
        std::memcpy(buffer, m_bytes.data() + m_position, whole * elementSize);
    m_position += whole * elementSize;
    if (whole < count)
    {
        // Like a stream, a short read consumes what was there.
        m_position = m_bytes.size();
        return kEndOfFile;
    }
    return static_cast<int32_t>(count);
}

int32_t CMemoryFileIO::readLine(int32_t size, char* buffer)
{
    if (!m_open || buffer == nullptr || size <= 0)
        return kNoFileOrBuffer;
    if (m_position >= m_bytes.size())
        return kEndOfFile;
    int32_t n = 0;
    // One byte is kept back for the terminator. The next call continues a longer line, and the
    // newline stays in the text.
    while (n < size - 1 && m_position < m_bytes.size())
    {
        const char c = m_bytes[m_position++];
        buffer[n++] = c;
        if (c == '\n')
            break;
    }
    buffer[n] = '\0';
    return kOk;
}

int32_t CMemoryFileIO::tell(int64_t* position)
{
    if (!m_open || position == nullptr)
        return kNotAvailable;
    *position = static_cast<int64_t>(m_position);
    return kOk;
}

int32_t CMemoryFileIO::getLength(int64_t* length)
{
    if (!m_open || length == nullptr)
        return kNotAvailable;
    *length = static_cast<int64_t>(m_bytes.size());
    return kOk;
}

int32_t CMemoryFileIO::seek(int64_t position)
{
    if (!m_open || position < 0)
        return kNotAvailable;
    m_position = static_cast<size_t>(position);
    return kOk;
}
