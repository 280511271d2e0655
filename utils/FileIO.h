#pragma once
// File layer: every file the application reads or writes goes through a
// CCPFileIO. Relative paths are resolved against the data folder (the folder
// that holds the "save" tree); either '\' or '/' separates their parts.
// Results are 0 on success or one of the negative codes below.
//
// Files opened for writing ("w" modes) are written to a temporary file in
// the same folder and renamed over the target by close(), so a failed or
// interrupted write never damages the file that was there; discard() drops
// the temporary file instead.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace FileIOResult
{
constexpr int32_t kOk = 0;
constexpr int32_t kCannotOpen = -1;       // open or dialog failed
constexpr int32_t kNoFileOrBuffer = -14;  // no file open for a read, or a null buffer
constexpr int32_t kTextTooLong = -16;     // sized text longer than 255 bytes
constexpr int32_t kNotOpenOnClose = -20;  // close without an open file
constexpr int32_t kNotAvailable = -21;    // no file open for write/tell/seek; no dialog; listing failed
constexpr int32_t kEndOfFile = -27;       // fewer items read than asked
constexpr int32_t kNoDataFolder = -28;    // the data folder cannot be found
constexpr int32_t kShortWrite = -29;      // fewer items written than asked
} // namespace FileIOResult

// Longest text written or read by the sized-text helpers.
constexpr int32_t kMaxSizedTextLength = 255;

class CCPFileIO
{
public:
    enum State
    {
        kOpen = 0,
        kClosed = 2
    };

    virtual ~CCPFileIO() = default;

    // Dialogs (through the registered FileDialogService). On success the
    // chosen file is open in this object; chosenName receives its path.
    virtual int32_t showOpenDialog(const char* title, const char* defaultExtension, const char* filter,
                                   std::string* chosenName) = 0;
    virtual int32_t showSaveDialog(const char* title, const char* defaultExtension, const char* filter,
                                   const char* dialogCode, std::string* chosenName = nullptr) = 0;

    virtual int32_t open(const char* relativePath, const char* mode) = 0;
    virtual int32_t openAbsolute(const char* path, const char* mode) = 0;
    // Closes the file; for a file open for writing this is where the new
    // contents replace the old file (-29 when that fails).
    virtual int32_t close() = 0;
    // Closes a file open for writing without replacing the target.
    virtual int32_t discard() = 0;
    virtual int32_t write(const void* data, size_t elementSize, size_t count) = 0;
    // Returns count, -27 when fewer were read, -14 without a file or buffer.
    virtual int32_t read(void* buffer, size_t elementSize, size_t count) = 0;
    virtual int32_t eof() = 0;

    virtual int32_t remove(const char* relativePath) = 0;
    virtual int32_t makeDirectory(const char* relativeParent, const char* name) = 0;
    virtual int32_t removeDirectory(const char* relativePath) = 0;
    virtual int32_t rename(const char* relativeFolder, const char* oldName, const char* newName) = 0;

    virtual int32_t readLine(int32_t size, char* buffer) = 0;
    virtual int32_t readInt(int32_t* value) = 0;
    // Reads one token and converts it the same way whatever the locale.
    virtual int32_t readFloat(float* value) = 0;
    virtual int32_t readWord(std::string* word) = 0;
    virtual int32_t tell(int64_t* position) = 0;
    // Length in bytes of the open file; -21 when none is open.
    virtual int32_t getLength(int64_t* length) = 0;
    virtual int32_t seek(int64_t position) = 0;
    virtual int32_t getState() = 0;
    virtual void flush() = 0;

    // Directory listings of a folder relative to the data folder, sorted by
    // name (byte order). Counts are -21 when the folder cannot be listed.
    virtual int32_t getFileCount(const char* relativeFolder) = 0;
    virtual int32_t getDirCount(const char* relativeFolder) = 0;
    virtual int32_t getFileList(const char* relativeFolder, int32_t count, char (*names)[256]) = 0;
    virtual int32_t getDirList(const char* relativeFolder, int32_t count, char (*names)[256]) = 0;
    virtual int32_t getAllList(const char* relativeFolder, int32_t count, char (*names)[256]) = 0;
    virtual int32_t listFiles(const char* relativeFolder, std::vector<std::string>* names) = 0;
    virtual int32_t listDirs(const char* relativeFolder, std::vector<std::string>* names) = 0;
};

// The implementation over a C stream and std::filesystem.
class CLinuxFileIO : public CCPFileIO
{
public:
    CLinuxFileIO() = default;
    ~CLinuxFileIO() override;
    CLinuxFileIO(const CLinuxFileIO&) = delete;
    CLinuxFileIO& operator=(const CLinuxFileIO&) = delete;

    int32_t showOpenDialog(const char* title, const char* defaultExtension, const char* filter,
                           std::string* chosenName) override;
    int32_t showSaveDialog(const char* title, const char* defaultExtension, const char* filter,
                           const char* dialogCode, std::string* chosenName = nullptr) override;
    int32_t open(const char* relativePath, const char* mode) override;
    int32_t openAbsolute(const char* path, const char* mode) override;
    int32_t close() override;
    int32_t discard() override;
    int32_t write(const void* data, size_t elementSize, size_t count) override;
    int32_t read(void* buffer, size_t elementSize, size_t count) override;
    int32_t eof() override;
    int32_t remove(const char* relativePath) override;
    int32_t makeDirectory(const char* relativeParent, const char* name) override;
    int32_t removeDirectory(const char* relativePath) override;
    int32_t rename(const char* relativeFolder, const char* oldName, const char* newName) override;
    int32_t readLine(int32_t size, char* buffer) override;
    int32_t readInt(int32_t* value) override;
    int32_t readFloat(float* value) override;
    int32_t readWord(std::string* word) override;
    int32_t tell(int64_t* position) override;
    int32_t getLength(int64_t* length) override;
    int32_t seek(int64_t position) override;
    int32_t getState() override;
    void flush() override;
    int32_t getFileCount(const char* relativeFolder) override;
    int32_t getDirCount(const char* relativeFolder) override;
    int32_t getFileList(const char* relativeFolder, int32_t count, char (*names)[256]) override;
    int32_t getDirList(const char* relativeFolder, int32_t count, char (*names)[256]) override;
    int32_t getAllList(const char* relativeFolder, int32_t count, char (*names)[256]) override;
    int32_t listFiles(const char* relativeFolder, std::vector<std::string>* names) override;
    int32_t listDirs(const char* relativeFolder, std::vector<std::string>* names) override;

private:
    enum class ListKind
    {
        kFiles,
        kDirs,
        kAll
    };
    int32_t list(const char* relativeFolder, ListKind kind, std::vector<std::string>* names);
    int32_t fillList(const char* relativeFolder, ListKind kind, int32_t count, char (*names)[256]);
    int32_t openPath(const std::filesystem::path& path, const char* mode);
    // Reads the next byte, or -1 at the end of the file.
    int nextByte();

    std::FILE* m_stream = nullptr;
    int32_t m_state = kClosed;
    // Set while a file is open for writing: the temporary file being
    // written and the file it replaces on close.
    std::filesystem::path m_temp_path;
    std::filesystem::path m_target_path;
    bool m_write_failed = false;
};

// A new file object owned by the caller.
std::unique_ptr<CCPFileIO> createFileIO();

// File choosers are provided by the GUI; without one the dialog operations
// return -21. The service is called from the message thread only.
class FileDialogService
{
public:
    virtual ~FileDialogService() = default;
    // Each returns true and an absolute path, or false when cancelled.
    virtual bool chooseFileToOpen(const std::string& title, const std::string& defaultExtension,
                                  const std::string& filter, std::string* path) = 0;
    virtual bool chooseFileToSave(const std::string& title, const std::string& defaultExtension,
                                  const std::string& filter, std::string* path) = 0;
};
void setFileDialogService(FileDialogService* service);
FileDialogService* getFileDialogService();

// Big-endian 32-bit integers and length-prefixed texts.
int32_t writeBigEndianInt(uint32_t value, CCPFileIO& file);
int32_t readBigEndianInt(CCPFileIO& file, uint32_t* value);
int32_t readBigEndianInt(CCPFileIO& file, int32_t* value);
// Bytes between the current position and the end of the open file, or a
// negative file-layer code.
int64_t bytesLeft(CCPFileIO& file);
// Texts longer than 255 bytes are refused (-16) and nothing is written.
int32_t writeSizedText(const std::string& text, CCPFileIO& file);
int32_t readSizedText(CCPFileIO& file, std::string* text);

// Four-letter word as its big-endian number ("wsnd" -> 0x77736E64).
constexpr uint32_t fourCC(const char (&word)[5])
{
    return (static_cast<uint32_t>(static_cast<unsigned char>(word[0])) << 24) |
           (static_cast<uint32_t>(static_cast<unsigned char>(word[1])) << 16) |
           (static_cast<uint32_t>(static_cast<unsigned char>(word[2])) << 8) |
           static_cast<uint32_t>(static_cast<unsigned char>(word[3]));
}

// The data folder: $STRELO_DATA_DIR when set, else
// $XDG_DATA_HOME/Omvela/Strelo 2, else ~/.local/share/Omvela/Strelo 2.
// Evaluated anew on every call; -28 when none can be found.
int32_t getDataFolder(std::filesystem::path* folder);
// Data folder + a relative path ('\' or '/' separated). Refuses (-1) a path
// that would leave the data folder (absolute, or with a ".." part).
int32_t resolveDataPath(const std::string& relativePath, std::filesystem::path* path);
// The same for a path about to be written, removed or renamed: also refused
// (-1) when a symbolic link takes the folder holding it outside the data folder.
int32_t resolveDataPathForWriting(const std::string& relativePath, std::filesystem::path* path);
// Removes the temporary files that interrupted saves left in a folder of
// the data folder (ours only, older than an hour); returns how many went.
int32_t removeStaleTemporaryFiles(const std::string& relativeFolder);
// True when the relative folder has a sub-folder of exactly that name.
bool hasSubFolder(const char* relativeFolder, const char* name);

// The factory data shipped with the program: $STRELO_FACTORY_DIR when set,
// else the folder the build was configured with.
std::filesystem::path getFactoryDataFolder();
// Copies the factory presets of one library folder (e.g. "sounds") into the
// data folder the first time that library is used: when save/<folder> does
// not exist yet, it is created and filled from the factory tree, and every
// copied sub-folder is marked with ".factory". Returns 0 or a file-layer code.
int32_t installFactoryFolder(const std::string& libraryFolder);
