#pragma once
// A file object over bytes in memory: reads from a given image, writes into
// a growing buffer. Useful to parse or produce file images (bank entries,
// export files) without touching the disk. Folder and dialog operations are
// not available (-21).

#include "utils/FileIO.h"

#include <cstdint>
#include <string>
#include <vector>

class CMemoryFileIO : public CCPFileIO
{
public:
    CMemoryFileIO() = default;
    // Opens the image for reading at position 0.
    explicit CMemoryFileIO(std::vector<char> image);

    // The bytes written so far (or the image being read).
    const std::vector<char>& getBytes() const { return m_bytes; }
    // Starts a new empty image open for writing.
    void startWriting();
    // Opens another image for reading at position 0, and gives the image
    // back: a reader of many files reuses one buffer.
    void startReading(std::vector<char> image);
    std::vector<char> takeBytes();

    int32_t showOpenDialog(const char*, const char*, const char*, std::string*) override { return FileIOResult::kNotAvailable; }
    int32_t showSaveDialog(const char*, const char*, const char*, const char*, std::string*) override
    {
        return FileIOResult::kNotAvailable;
    }
    int32_t open(const char*, const char*) override { return FileIOResult::kCannotOpen; }
    int32_t openAbsolute(const char*, const char*) override { return FileIOResult::kCannotOpen; }
    int32_t close() override;
    int32_t discard() override { return close(); }
    int32_t write(const void* data, size_t elementSize, size_t count) override;
    int32_t read(void* buffer, size_t elementSize, size_t count) override;
    int32_t eof() override { return !m_open || m_position >= m_bytes.size() ? 1 : 0; }
    int32_t remove(const char*) override { return FileIOResult::kNotAvailable; }
    int32_t makeDirectory(const char*, const char*) override { return FileIOResult::kNotAvailable; }
    int32_t removeDirectory(const char*) override { return FileIOResult::kNotAvailable; }
    int32_t rename(const char*, const char*, const char*) override { return FileIOResult::kNotAvailable; }
    int32_t readLine(int32_t size, char* buffer) override;
    int32_t readInt(int32_t*) override { return FileIOResult::kNotAvailable; }
    int32_t readFloat(float*) override { return FileIOResult::kNotAvailable; }
    int32_t readWord(std::string*) override { return FileIOResult::kNotAvailable; }
    int32_t tell(int64_t* position) override;
    int32_t getLength(int64_t* length) override;
    int32_t seek(int64_t position) override;
    int32_t getState() override { return m_open ? kOpen : kClosed; }
    void flush() override {}
    int32_t getFileCount(const char*) override { return FileIOResult::kNotAvailable; }
    int32_t getDirCount(const char*) override { return FileIOResult::kNotAvailable; }
    int32_t getFileList(const char*, int32_t, char (*)[256]) override { return FileIOResult::kNotAvailable; }
    int32_t getDirList(const char*, int32_t, char (*)[256]) override { return FileIOResult::kNotAvailable; }
    int32_t getAllList(const char*, int32_t, char (*)[256]) override { return FileIOResult::kNotAvailable; }
    int32_t listFiles(const char*, std::vector<std::string>*) override { return FileIOResult::kNotAvailable; }
    int32_t listDirs(const char*, std::vector<std::string>*) override { return FileIOResult::kNotAvailable; }

private:
    std::vector<char> m_bytes;
    size_t m_position = 0;
    bool m_open = false;
    bool m_writing = false;
};
