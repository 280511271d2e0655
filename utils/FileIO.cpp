/*
 * Reads and writes files below a data folder chosen from the environment, and installs factory
 * content there. Relative names go through resolveDataPath, or resolveDataPathForWriting when
 * something is to change, while openAbsolute takes a path as it is. A file opened for plain
 * writing goes to a temporary file first, and close() renames it over the target only if the
 * writes, the flush and the sync succeeded; m_write_failed carries an earlier failure to that
 * point. An object holds one stream, so opening again closes the previous one. The big-endian and
 * sized-text helpers build on the CCPFileIO interface.
 */
#include "utils/FileIO.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef STRELO_FACTORY_DATA_DIR
#define STRELO_FACTORY_DATA_DIR ""
#endif

namespace fs = std::filesystem;
using namespace FileIOResult;

namespace
{
// Atomic so that one thread can set the service while another fetches it. The pointer is not
// owned: nothing here deletes it.
std::atomic<FileDialogService*> g_dialogs{nullptr};

// Name of the temporary files that saves write beside their target.
constexpr const char* kTemporaryPrefix = ".~strelo-";

// Makes a rename in folder last through a power cut (best effort: the file
// is in place whatever the answer).
void syncFolder(const fs::path& folder)
{
    // A bare file name has an empty parent path, which stands for the current directory.
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

bool isWriteMode(const char* mode)
{
    // Only plain 'w' modes count; "w+" and the 'a' modes open their file directly, not through a
    // temporary one.
    return mode != nullptr && mode[0] == 'w' && std::strchr(mode, '+') == nullptr;
}

std::string safe(const char* text)
{
    return text == nullptr ? std::string() : std::string(text);
}

// Splits a relative path at '\' and '/'; fails on a ".." part.
bool relativeParts(const std::string& relativePath, fs::path* out)
{
    fs::path result;
    std::string part;
    // Ends the current part. Empty and "." parts are dropped, so "/a//./b\c" gives a/b/c, and a
    // leading slash cannot make the result absolute.
    auto flush = [&]() {
        if (part == "..")
            return false;
        if (!part.empty() && part != ".")
            result /= part;
        part.clear();
        return true;
    };
    for (char c : relativePath)
    {
        if (c == '\\' || c == '/')
        {
            if (!flush())
                return false;
        }
        else
        {
            part.push_back(c);
        }
    }
    if (!flush())
        return false;
    *out = result;
    return true;
}

const char* getEnvironment(const char* name)
{
    // A variable set to nothing counts as unset, so the caller moves on to its next choice.
    const char* value = std::getenv(name);
    return (value != nullptr && value[0] != '\0') ? value : nullptr;
}
} // namespace

// ------------------------------------------------------------- data folder

int32_t getDataFolder(fs::path* folder)
{
    if (const char* dir = getEnvironment("STRELO_DATA_DIR"))
    {
        *folder = fs::path(dir);
        return kOk;
    }
    // XDG_DATA_HOME counts only when it is absolute; a relative value falls through to HOME.
    const char* xdg = getEnvironment("XDG_DATA_HOME");
    if (xdg != nullptr && xdg[0] == '/')
    {
        *folder = fs::path(xdg) / "Omvela" / "Strelo 2";
        return kOk;
    }
    if (const char* home = getEnvironment("HOME"))
    {
        *folder = fs::path(home) / ".local" / "share" / "Omvela" / "Strelo 2";
        return kOk;
    }
    return kNoDataFolder;
}

int32_t resolveDataPath(const std::string& relativePath, fs::path* path)
{
    fs::path base;
    const int32_t r = getDataFolder(&base);
    if (r != kOk)
        return r;
    fs::path relative;
    if (!relativeParts(relativePath, &relative))
        return kCannotOpen;
    *path = base / relative;
    return kOk;
}

namespace
{
// True when the folder that holds path is the data folder or lies inside it
// once every symbolic link is followed: nothing is written outside the data
// folder through a link.
bool holderInsideDataFolder(const fs::path& path)
{
    fs::path base;
    if (getDataFolder(&base) != kOk)
        return false;
    std::error_code ec;
    // weakly_canonical resolves the part of a path that exists and keeps the rest, so folders not
    // made yet can be tested too.
    const fs::path root = fs::weakly_canonical(base, ec);
    if (ec)
        return false;
    const fs::path holder = fs::weakly_canonical(path.parent_path(), ec);
    if (ec)
        return false;
    // With root /d, holder /d/save gives "save" and /d itself gives ".", both accepted; /e gives
    // "../e" and is refused.
    const fs::path rest = holder.lexically_relative(root);
    return !rest.empty() && *rest.begin() != "..";
}
} // namespace

int32_t resolveDataPathForWriting(const std::string& relativePath, fs::path* path)
{
    const int32_t r = resolveDataPath(relativePath, path);
    if (r != kOk)
        return r;
    // On a refusal the path has already been filled in, so callers must look at the result before
    // using it.
    return holderInsideDataFolder(*path) ? kOk : kCannotOpen;
}

int32_t removeStaleTemporaryFiles(const std::string& relativeFolder)
{
    fs::path folder;
    // The "/x" is a dummy last part: the check looks at the folder holding a path, so this tests
    // the folder itself. parent_path takes the dummy off again.
    if (resolveDataPathForWriting(relativeFolder + "/x", &folder) != kOk)
        return 0;
    folder = folder.parent_path();
    std::error_code ec;
    // Files younger than an hour are kept, as another save may still be writing them.
    const auto oldest = fs::file_time_type::clock::now() - std::chrono::hours(1);
    int32_t removed = 0;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    {
        const std::string name = it->path().filename().string();
        // mkstemp replaces six X characters, so a temporary name is the prefix plus exactly six
        // more.
        if (name.rfind(kTemporaryPrefix, 0) != 0 || name.size() != std::strlen(kTemporaryPrefix) + 6)
            continue;
        // Kept apart from ec, which ends the loop: trouble with one file must not stop the others
        // from being examined.
        std::error_code fileError;
        if (!it->is_regular_file(fileError) || it->is_symlink(fileError))
            continue;
        const auto written = it->last_write_time(fileError);
        if (!fileError && written < oldest && fs::remove(it->path(), fileError))
            ++removed;
    }
    return removed;
}

bool hasSubFolder(const char* relativeFolder, const char* name)
{
    if (name == nullptr)
        return false;
    CLinuxFileIO io;
    std::vector<std::string> dirs;
    if (io.listDirs(relativeFolder, &dirs) != kOk)
        return false;
    return std::find(dirs.begin(), dirs.end(), std::string(name)) != dirs.end();
}

// ------------------------------------------------------------ dialogs

void setFileDialogService(FileDialogService* service)
{
    g_dialogs.store(service);
}

FileDialogService* getFileDialogService()
{
    return g_dialogs.load();
}

std::unique_ptr<CCPFileIO> createFileIO()
{
    return std::make_unique<CLinuxFileIO>();
}

// ------------------------------------------------------------ CLinuxFileIO

CLinuxFileIO::~CLinuxFileIO()
{
    // An object dropped while open still commits what it wrote. After a failed write it discards
    // instead, and the old target stays.
    if (m_stream != nullptr)
    {
        if (m_write_failed)
            discard();
        else
            close();
    }
}

int32_t CLinuxFileIO::showOpenDialog(const char* title, const char* defaultExtension, const char* filter,
                                     std::string* chosenName)
{
    FileDialogService* dialogs = getFileDialogService();
    if (dialogs == nullptr)
        return kNotAvailable;
    const std::string extension = defaultExtension != nullptr ? defaultExtension : ".windbank";
    const std::string pattern =
        filter != nullptr ? filter : "Sorvel Preset File (*.windbank)|*.windbank||";
    std::string path;
    // A false answer or an empty path returns before openPath runs, so a stream that is already
    // open stays open.
    if (!dialogs->chooseFileToOpen(safe(title), extension, pattern, &path) || path.empty())
        return kNotAvailable;
    if (openAbsolute(path.c_str(), "rb") != kOk)
        return kCannotOpen;
    if (chosenName != nullptr)
        *chosenName = path;
    return kOk;
}

int32_t CLinuxFileIO::showSaveDialog(const char* title, const char* defaultExtension, const char* filter,
                                     const char* dialogCode, std::string* chosenName)
{
    FileDialogService* dialogs = getFileDialogService();
    if (dialogs == nullptr)
        return kNotAvailable;
    const std::string extension = defaultExtension != nullptr ? defaultExtension : ".windbank";
    const std::string pattern =
        filter != nullptr ? filter : "Sorvel Preset File (*.windbank)|*.windbank||";
    std::string path;
    if (!dialogs->chooseFileToSave(safe(title), extension, pattern, &path) || path.empty())
        return kNotAvailable;
    // The chosen file is not changed yet: "wb" starts a temporary file, and the replacement waits
    // for close().
    if (openAbsolute(path.c_str(), "wb") != kOk)
        return kCannotOpen;
    if (chosenName != nullptr)
        *chosenName = path;
    return kOk;
}

int32_t CLinuxFileIO::open(const char* relativePath, const char* mode)
{
    if (relativePath == nullptr || mode == nullptr)
        return kCannotOpen;
    fs::path path;
    // Modes that can change a file, meaning 'w', 'a' or anything with '+', take the stricter check
    // that follows symbolic links. Plain reading may go through a link that leads elsewhere.
    const int32_t r = isWriteMode(mode) || std::strchr(mode, '+') != nullptr || mode[0] == 'a'
                          ? resolveDataPathForWriting(relativePath, &path)
                          : resolveDataPath(relativePath, &path);
    if (r != kOk)
        return r;
    return openPath(path, mode);
}

int32_t CLinuxFileIO::openAbsolute(const char* path, const char* mode)
{
    if (path == nullptr || mode == nullptr || path[0] == '\0')
        return kCannotOpen;
    return openPath(fs::path(path), mode);
}

int32_t CLinuxFileIO::openPath(const fs::path& path, const char* mode)
{
    // A pending write is committed here, before the members that describe it are cleared.
    if (m_stream != nullptr)
        close();
    m_write_failed = false;
    m_temp_path.clear();
    m_target_path.clear();

    std::error_code ec;
    // On Linux, fopen can open a folder for reading and fail only at the first read, so folders
    // are refused up front.
    if (fs::is_directory(path, ec))
        return kCannotOpen;

    if (!isWriteMode(mode))
    {
        m_stream = std::fopen(path.c_str(), mode);
        if (m_stream == nullptr)
            return kCannotOpen;
        m_state = kOpen;
        return kOk;
    }

    // Write into a temporary file beside the target; close() renames it.
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    // rename cannot cross file systems, so the temporary file must sit in the target's own folder.
    std::string pattern = (folder / (std::string(kTemporaryPrefix) + "XXXXXX")).string();
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0)
        return kCannotOpen;
    struct stat st{};
    // mkstemp creates files with mode 0600. The target's permissions are carried over so that a
    // save does not change them, and a new file gets 0644.
    const mode_t fileMode = ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
    ::fchmod(fd, fileMode);
    m_stream = ::fdopen(fd, "wb");
    if (m_stream == nullptr)
    {
        ::close(fd);
        ::unlink(pattern.c_str());
        return kCannotOpen;
    }
    // A non-empty m_temp_path is what tells close() and discard() that there is a temporary file
    // to rename or remove.
    m_temp_path = pattern;
    m_target_path = path;
    m_state = kOpen;
    return kOk;
}

int32_t CLinuxFileIO::close()
{
    if (m_stream == nullptr)
        return kNotOpenOnClose;
    if (m_temp_path.empty())
    {
        std::fclose(m_stream);
        m_stream = nullptr;
        m_state = kClosed;
        return kOk;
    }
    // The order matters: fflush moves the C buffer to the kernel and fsync moves it to the disk,
    // both before the rename. Otherwise a power cut could leave the target's name on a file
    // without its contents.
    bool ok = !m_write_failed && std::fflush(m_stream) == 0 && std::ferror(m_stream) == 0;
    ok = ok && ::fsync(::fileno(m_stream)) == 0;
    // fclose stands left of the && so that it runs even after an earlier failure; the stream must
    // be released either way.
    ok = (std::fclose(m_stream) == 0) && ok;
    m_stream = nullptr;
    m_state = kClosed;
    if (ok)
        ok = ::rename(m_temp_path.c_str(), m_target_path.c_str()) == 0;
    // On any failure the temporary file is deleted and the target keeps its old contents.
    if (ok)
        syncFolder(m_target_path.parent_path());
    else
        ::unlink(m_temp_path.c_str());
    m_temp_path.clear();
    m_target_path.clear();
    m_write_failed = false;
    return ok ? kOk : kShortWrite;
}

int32_t CLinuxFileIO::discard()
{
    if (m_stream == nullptr)
        return kNotOpenOnClose;
    std::fclose(m_stream);
    m_stream = nullptr;
    m_state = kClosed;
    // Only a write through a temporary file can be undone. A stream opened directly is just
    // closed, and what it wrote stays.
    if (!m_temp_path.empty())
        ::unlink(m_temp_path.c_str());
    m_temp_path.clear();
    m_target_path.clear();
    m_write_failed = false;
    return kOk;
}

int32_t CLinuxFileIO::write(const void* data, size_t elementSize, size_t count)
{
    if (m_stream == nullptr)
        return kNotAvailable;
    // Nothing to write is a success even with null data, so this test comes before the null check.
    if (count == 0 || elementSize == 0)
        return kOk;
    if (data == nullptr)
    {
        m_write_failed = true;
        return kShortWrite;
    }
    // The flag stays set until the stream is closed, so one short write keeps the target from
    // being replaced even if the caller ignores this result.
    if (std::fwrite(data, elementSize, count, m_stream) != count)
    {
        m_write_failed = true;
        return kShortWrite;
    }
    return kOk;
}

int32_t CLinuxFileIO::read(void* buffer, size_t elementSize, size_t count)
{
    if (m_stream == nullptr || buffer == nullptr)
        return kNoFileOrBuffer;
    if (count == 0 || elementSize == 0)
        return static_cast<int32_t>(count);
    // All or nothing: asking for 4 one-byte elements with 3 left gives kEndOfFile, although the
    // position has moved and the buffer is partly filled. Success returns the number of elements,
    // not bytes.
    if (std::fread(buffer, elementSize, count, m_stream) != count)
        return kEndOfFile;
    return static_cast<int32_t>(count);
}

int32_t CLinuxFileIO::eof()
{
    if (m_stream == nullptr)
        return 1;
    // feof only reports an end that was already hit, so one byte is read and pushed back to learn
    // whether another is there.
    const int c = std::getc(m_stream);
    if (c == EOF)
        return 1;
    std::ungetc(c, m_stream);
    return 0;
}

int32_t CLinuxFileIO::remove(const char* relativePath)
{
    fs::path path;
    const int32_t r = resolveDataPathForWriting(safe(relativePath), &path);
    if (r != kOk)
        return r;
    std::error_code ec;
    // fs::remove also takes an empty folder. The result says only that the path was accepted, not
    // that something was removed.
    fs::remove(path, ec);
    return kOk;
}

int32_t CLinuxFileIO::makeDirectory(const char* relativeParent, const char* name)
{
    fs::path path;
    const int32_t r = resolveDataPathForWriting(safe(relativeParent) + "/" + safe(name), &path);
    if (r != kOk)
        return r;
    std::error_code ec;
    fs::create_directories(path, ec);
    // Tests whether the folder exists afterwards, so one that was already there gives kOk. Missing
    // parents are created as well.
    return fs::is_directory(path, ec) ? kOk : kCannotOpen;
}

int32_t CLinuxFileIO::removeDirectory(const char* relativePath)
{
    fs::path path;
    fs::path base;
    int32_t r = resolveDataPathForWriting(safe(relativePath), &path);
    if (r == kOk)
        r = getDataFolder(&base);
    if (r != kOk)
        return r;
    // equivalent compares what is on disk, not the spelling, so "", "." and a link to the data
    // folder are all recognised.
    std::error_code ec;
    // Never the data folder itself.
    if (fs::equivalent(path, base, ec) || !fs::is_directory(path, ec))
        return kNotAvailable;
    // remove_all does not follow symbolic links: a link inside the folder is deleted, but not what
    // it points to.
    fs::remove_all(path, ec);
    return ec ? kNotAvailable : kOk;
}

int32_t CLinuxFileIO::rename(const char* relativeFolder, const char* oldName, const char* newName)
{
    fs::path from;
    fs::path to;
    int32_t r = resolveDataPathForWriting(safe(relativeFolder) + "/" + safe(oldName), &from);
    if (r == kOk)
        r = resolveDataPathForWriting(safe(relativeFolder) + "/" + safe(newName), &to);
    if (r != kOk)
        return r;
    std::error_code ec;
    // An existing file under the new name is replaced, as POSIX rename does.
    fs::rename(from, to, ec);
    return ec ? kCannotOpen : kOk;
}

int32_t CLinuxFileIO::readLine(int32_t size, char* buffer)
{
    if (m_stream == nullptr || buffer == nullptr || size <= 0)
        return kNoFileOrBuffer;
    // fgets stores at most size - 1 characters and keeps the newline, so a longer line arrives
    // over several calls.
    if (std::fgets(buffer, size, m_stream) == nullptr)
        return kEndOfFile;
    return kOk;
}

int32_t CLinuxFileIO::readInt(int32_t* value)
{
    if (m_stream == nullptr || value == nullptr)
        return kNotAvailable;
    std::string token;
    int c = nextByte();
    while (c >= 0 && std::isspace(c))
        c = nextByte();
    while (c >= 0 && !std::isspace(c))
    {
        token.push_back(static_cast<char>(c));
        c = nextByte();
    }
    // The whitespace that ended the token goes back, so the next reader still sees it.
    if (c >= 0)
        std::ungetc(c, m_stream);
    if (token.empty())
        return kEndOfFile;
    // from_chars does not accept a leading plus sign.
    const char* first = token.c_str();
    if (*first == '+')
        ++first;
    int32_t v = 0;
    // Parsing stops at the first character that does not fit: "12abc" gives 12. "abc" and the too
    // large "99999999999" give kEndOfFile and leave the value unchanged, with the token consumed
    // in each case.
    const auto res = std::from_chars(first, token.c_str() + token.size(), v);
    if (res.ec != std::errc())
        return kEndOfFile;
    *value = v;
    return kOk;
}

int CLinuxFileIO::nextByte()
{
    const int c = std::getc(m_stream);
    // Bytes come back as 0 to 255, which isspace requires, so a negative value means the end of
    // the file or a read error.
    return c == EOF ? -1 : c;
}

int32_t CLinuxFileIO::readFloat(float* value)
{
    if (m_stream == nullptr || value == nullptr)
        return kNotAvailable;
    // Spaces, control bytes, '{' to '~' and bytes above 127 separate numbers. Commas and
    // semicolons do not, as they lie between '!' and 'z'.
    auto inToken = [](int c) { return c >= '!' && c <= 'z'; };
    int c = nextByte();
    while (c >= 0 && !inToken(c))
        c = nextByte();
    if (c < 0)
        return kEndOfFile;
    std::string token;
    // The character that ends the token is consumed here, not pushed back as in readInt.
    while (c >= 0 && inToken(c))
    {
        token.push_back(static_cast<char>(c));
        c = nextByte();
    }
    if (c < 0)
        return kEndOfFile; // the file ended inside the token
    // Parsed the same way whatever the process locale says.
    const char* first = token.c_str();
    if (*first == '+')
        ++first;
    float v = 0.0f;
    // Text that is not a number, or is out of range, gives 0 with kOk, so the caller goes on with
    // the next token.
    const auto res = std::from_chars(first, token.c_str() + token.size(), v);
    *value = res.ec == std::errc() ? v : 0.0f;
    return kOk;
}

int32_t CLinuxFileIO::readWord(std::string* word)
{
    if (m_stream == nullptr || word == nullptr)
        return kNotAvailable;
    int c = nextByte();
    while (c >= 0 && std::isspace(c))
        c = nextByte();
    if (c < 0)
        return kEndOfFile;
    // Cleared only once a character was found, so at the end of the file the caller's old text is
    // kept.
    word->clear();
    while (c >= 0 && !std::isspace(c))
    {
        word->push_back(static_cast<char>(c));
        c = nextByte();
    }
    if (c >= 0)
        std::ungetc(c, m_stream);
    return kOk;
}

int32_t CLinuxFileIO::tell(int64_t* position)
{
    if (m_stream == nullptr || position == nullptr)
        return kNotAvailable;
    const off_t p = ::ftello(m_stream);
    if (p < 0)
        return kNotAvailable;
    *position = static_cast<int64_t>(p);
    return kOk;
}

int32_t CLinuxFileIO::getLength(int64_t* length)
{
    if (m_stream == nullptr || length == nullptr)
        return kNotAvailable;
    struct stat st{};
    // fstat sees only what has reached the kernel. While writing, bytes still in the stream's
    // buffer are not counted until flush().
    if (::fstat(::fileno(m_stream), &st) != 0)
        return kNotAvailable;
    *length = static_cast<int64_t>(st.st_size);
    return kOk;
}

int32_t CLinuxFileIO::seek(int64_t position)
{
    if (m_stream == nullptr || position < 0)
        return kNotAvailable;
    return ::fseeko(m_stream, static_cast<off_t>(position), SEEK_SET) == 0 ? kOk : kNotAvailable;
}

int32_t CLinuxFileIO::getState()
{
    return m_state;
}

void CLinuxFileIO::flush()
{
    // This empties the C buffer only; a target being replaced does not change before close().
    if (m_stream != nullptr)
        std::fflush(m_stream);
}

int32_t CLinuxFileIO::list(const char* relativeFolder, ListKind kind, std::vector<std::string>* names)
{
    if (names == nullptr)
        return kNoFileOrBuffer;
    names->clear();
    fs::path folder;
    const int32_t r = resolveDataPath(safe(relativeFolder), &folder);
    if (r != kOk)
        return r;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec)
        return kNotAvailable;
    for (; it != fs::directory_iterator(); it.increment(ec))
    {
        if (ec)
            return kNotAvailable;
        std::error_code typeError;
        // Both tests follow symbolic links, so a link is listed as what it points to and a broken
        // one is left out.
        const bool isDir = it->is_directory(typeError);
        const bool isFile = it->is_regular_file(typeError);
        const std::string name = it->path().filename().string();
        if (name.rfind(".~strelo-", 0) == 0)
            continue; // a write in progress (or left by a crash)
        if ((kind == ListKind::kFiles && isFile) || (kind == ListKind::kDirs && isDir) ||
            (kind == ListKind::kAll && (isFile || isDir)))
            names->push_back(name);
    }
    // The system returns entries in no fixed order. Sorting by byte value gives a stable list,
    // with "B" before "a".
    std::sort(names->begin(), names->end());
    return kOk;
}

int32_t CLinuxFileIO::fillList(const char* relativeFolder, ListKind kind, int32_t count, char (*names)[256])
{
    if (names == nullptr)
        return kNoFileOrBuffer;
    std::vector<std::string> found;
    const int32_t r = list(relativeFolder, kind, &found);
    if (r != kOk)
        return r;
    int32_t filled = 0;
    for (const auto& name : found)
    {
        if (filled >= count)
            break;
        // Each slot holds 255 characters and the terminator. A longer name is skipped rather than
        // cut, since a cut name would not match its file, and it takes no slot.
        if (name.size() > 255)
            continue;
        std::memcpy(names[filled], name.c_str(), name.size() + 1);
        ++filled;
    }
    return filled;
}

int32_t CLinuxFileIO::getFileCount(const char* relativeFolder)
{
    std::vector<std::string> names;
    const int32_t r = list(relativeFolder, ListKind::kFiles, &names);
    return r != kOk ? kNotAvailable : static_cast<int32_t>(names.size());
}

int32_t CLinuxFileIO::getDirCount(const char* relativeFolder)
{
    std::vector<std::string> names;
    const int32_t r = list(relativeFolder, ListKind::kDirs, &names);
    return r != kOk ? kNotAvailable : static_cast<int32_t>(names.size());
}

int32_t CLinuxFileIO::getFileList(const char* relativeFolder, int32_t count, char (*names)[256])
{
    return fillList(relativeFolder, ListKind::kFiles, count, names);
}

int32_t CLinuxFileIO::getDirList(const char* relativeFolder, int32_t count, char (*names)[256])
{
    return fillList(relativeFolder, ListKind::kDirs, count, names);
}

int32_t CLinuxFileIO::getAllList(const char* relativeFolder, int32_t count, char (*names)[256])
{
    return fillList(relativeFolder, ListKind::kAll, count, names);
}

int32_t CLinuxFileIO::listFiles(const char* relativeFolder, std::vector<std::string>* names)
{
    return list(relativeFolder, ListKind::kFiles, names);
}

int32_t CLinuxFileIO::listDirs(const char* relativeFolder, std::vector<std::string>* names)
{
    return list(relativeFolder, ListKind::kDirs, names);
}

// ------------------------------------------------------------ encodings

int32_t writeBigEndianInt(uint32_t value, CCPFileIO& file)
{
    // Shifting fixes the byte order whatever the machine: 0x01020304 is written as 01 02 03 04.
    const unsigned char b[4] = {static_cast<unsigned char>(value >> 24), static_cast<unsigned char>(value >> 16),
                                static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
    return file.write(b, 1, 4);
}

int32_t readBigEndianInt(CCPFileIO& file, uint32_t* value)
{
    unsigned char b[4];
    const int32_t r = file.read(b, 1, 4);
    // A successful read returns the element count, 4, so only a negative result is an error. The
    // value is then left unchanged.
    if (r < 0)
        return r;
    *value = (static_cast<uint32_t>(b[0]) << 24) | (static_cast<uint32_t>(b[1]) << 16) |
             (static_cast<uint32_t>(b[2]) << 8) | static_cast<uint32_t>(b[3]);
    return kOk;
}

int32_t readBigEndianInt(CCPFileIO& file, int32_t* value)
{
    uint32_t v = 0;
    const int32_t r = readBigEndianInt(file, &v);
    if (r == kOk)
        *value = static_cast<int32_t>(v);
    return r;
}

int64_t bytesLeft(CCPFileIO& file)
{
    int64_t position = 0;
    int64_t length = 0;
    int32_t r = file.tell(&position);
    if (r == kOk)
        r = file.getLength(&length);
    if (r != kOk)
        return r;
    // Failures above return an error code in place of a size. The clamp keeps a position past the
    // end from looking like one: length 10 at position 12 gives 0, not -2.
    return std::max<int64_t>(length - position, 0);
}

int32_t writeSizedText(const std::string& text, CCPFileIO& file)
{
    // Tested before anything is written, so a text that is too long leaves the file untouched.
    // readSizedText applies the same limit, so what is written here can be read back.
    if (text.size() > static_cast<size_t>(kMaxSizedTextLength))
        return kTextTooLong;
    int32_t r = writeBigEndianInt(static_cast<uint32_t>(text.size()), file);
    if (r == kOk && !text.empty())
        r = file.write(text.data(), 1, text.size());
    return r;
}

int32_t readSizedText(CCPFileIO& file, std::string* text)
{
    uint32_t length = 0;
    int32_t r = readBigEndianInt(file, &length);
    if (r != kOk)
        return r;
    // The length comes from the file, so it must be tested before it decides how much goes into
    // the fixed-size buffer.
    if (length > static_cast<uint32_t>(kMaxSizedTextLength))
        return kTextTooLong;
    char buffer[kMaxSizedTextLength];
    if (length > 0)
    {
        r = file.read(buffer, 1, length);
        if (r < 0)
            return r;
    }
    // Assigned by length, so zero bytes inside the text survive, and only after the whole text was
    // read.
    text->assign(buffer, length);
    return kOk;
}

// ------------------------------------------------------------ factory data

fs::path getFactoryDataFolder()
{
    if (const char* dir = getEnvironment("STRELO_FACTORY_DIR"))
        return fs::path(dir);
    return fs::path(STRELO_FACTORY_DATA_DIR);
}

namespace
{
bool copyFactoryTree(const fs::path& from, const fs::path& to, bool markFactory)
{
    std::error_code ec;
    fs::create_directories(to, ec);
    if (ec)
        return false;
    // Entries are collected first, so a listing error is noticed before any of them is copied.
    std::vector<fs::directory_entry> entries;
    for (fs::directory_iterator it(from, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        entries.push_back(*it);
    if (ec)
        return false;
    for (const auto& entry : entries)
    {
        const fs::path target = to / entry.path().filename();
        if (entry.is_directory(ec))
        {
            // Subfolders are always marked, while installFactoryFolder passes false for the top
            // one. The ".factory" file therefore appears in the folders below a library, not in
            // the library folder itself.
            if (!copyFactoryTree(entry.path(), target, true))
                return false;
        }
        else if (entry.is_regular_file(ec))
        {
            fs::copy_file(entry.path(), target, fs::copy_options::overwrite_existing, ec);
            if (ec)
                return false;
        }
    }
    if (markFactory)
    {
        // Append mode creates the marker when it is missing and keeps the contents of one copied
        // from the source.
        std::FILE* marker = std::fopen((to / ".factory").c_str(), "ab");
        if (marker == nullptr)
            return false;
        std::fclose(marker);
    }
    return true;
}
} // namespace

int32_t installFactoryFolder(const std::string& libraryFolder)
{
    fs::path relative;
    if (libraryFolder.empty() || !relativeParts(libraryFolder, &relative))
        return kCannotOpen;
    fs::path base;
    const int32_t r = getDataFolder(&base);
    if (r != kOk)
        return r;
    const fs::path save = base / "save";
    const fs::path target = save / relative;
    std::error_code ec;
    // Whatever already has this name is left alone, even an empty folder, so the user's changes
    // are not overwritten and deleted factory files do not come back.
    if (fs::exists(target, ec))
        return kOk;
    fs::create_directories(target.parent_path(), ec);
    if (ec)
        return kNotAvailable;

    const fs::path source = getFactoryDataFolder() / "save" / relative;
    if (getFactoryDataFolder().empty() || !fs::is_directory(source, ec))
    {
        // With no factory version to copy, an empty folder is made, and that counts as success.
        fs::create_directories(target, ec);
        return ec ? kNotAvailable : kOk;
    }
    // Copy beside the target, then rename, so a library never sees half a
    // copy (and a second program starting at the same time keeps its own).
    std::string pattern = (target.parent_path() / ".~strelo-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        return kNotAvailable;
    const fs::path temp(pattern);
    const bool copied = copyFactoryTree(source, temp, false);
    if (copied)
    {
        // mkdtemp creates the folder with mode 0700; it is opened up to 0755 before it gets its
        // final name.
        fs::permissions(temp, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec, ec);
        // This fails when a non-empty folder has taken the name in the meantime. The copy is then
        // deleted, the test below finds that other folder, and the result is still kOk.
        fs::rename(temp, target, ec);
    }
    if (!copied || ec)
        fs::remove_all(temp, ec);
    if (!fs::is_directory(target, ec))
    {
        // The installation failed and nobody else supplied the folder. An empty one is attempted,
        // but kNotAvailable tells the caller that the factory content is not there.
        fs::create_directories(target, ec);
        return kNotAvailable;
    }
    return kOk;
}
