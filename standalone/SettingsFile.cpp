/*
 * Holds the user's settings in memory and writes them back as one XML file. The environment
 * decides the paths, the constructor reads the files once, and every lookup after that is answered
 * from memory, with the user's values ahead of the shared ones. Each setter changes the user's map
 * and then goes through changed(), which saves at once or leaves the write to the open batch. The
 * state found at load governs later writes: it decides whether save() may touch the disk and
 * whether the old file must first be moved aside.
 */
#include "standalone/SettingsFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

namespace OMVELA {

namespace {

// An unset variable and one set to nothing both come back empty, so callers need only one test.
juce::String environment(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? juce::String::fromUTF8(value) : juce::String();
}

// An empty path is not absolute either, so this also turns away unset variables.
bool isAbsolute(const juce::String& path)
{
    return path.startsWithChar('/');
}

juce::String systemError(const juce::String& what, int error)
{
    return what + ": " + juce::String::fromUTF8(std::strerror(error));
}

// Whole file in `text`; false (with errno) when it cannot be read.
bool readAll(const juce::File& file, std::string& text, int& error)
{
    const int fd = ::open(file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return false;
    }
    // Cleared only once the file is open: after a failed open the caller's text is untouched,
    // after a failed read it holds the part read so far.
    text.clear();
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            // A signal can interrupt the call before any byte has come; the same read is simply
            // tried again.
            if (errno == EINTR)
                continue;
            // Copied before close(), which may set errno itself.
            error = errno;
            ::close(fd);
            return false;
        }
        if (n == 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return true;
}

// One write() may take less than it is offered, so `done` marks where the next one starts: if 4096
// of 10000 bytes are taken, the next call offers 5904 from offset 4096. On false, errno is that of
// the failed write.
bool writeAll(int fd, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

SettingsFile::Location SettingsFile::locate()
{
    Location where;
    const juce::String own = environment("STRELO_CONFIG_DIR");
    juce::String folder;
    // A relative STRELO_CONFIG_DIR counts as unset.
    if (own.isNotEmpty() && isAbsolute(own)) {
        folder = own;
    } else {
        const juce::String config = environment("XDG_CONFIG_HOME");
        const juce::String home = environment("HOME");
        // XDG_CONFIG_HOME=/a gives "/a/Strelo 2"; without it, HOME=/home/u gives
        // "/home/u/.config/Strelo 2". With neither, both paths stay empty and the constructor ends
        // in Unplaced.
        if (isAbsolute(config))
            folder = config + "/" + kFolderName;
        else if (isAbsolute(home))
            folder = home + "/.config/" + kFolderName;
    }
    if (folder.isNotEmpty()) {
        where.folder = juce::File(folder);
        where.user = where.folder.getChildFile(kFileName);
    }
    juce::StringArray dirs;
    dirs.addTokens(environment("XDG_CONFIG_DIRS"), ":", "");
    dirs.removeEmptyStrings();
    if (dirs.isEmpty())
        dirs.add("/etc/xdg");
    // The order is kept, because find() takes the first shared file that has the key. Relative
    // entries are skipped.
    for (const auto& dir : dirs)
        if (isAbsolute(dir))
            where.common.push_back(juce::File(dir).getChildFile(kFolderName).getChildFile(kFileName));
    return where;
}

SettingsFile::SettingsFile(Location location) : m_location(std::move(location))
{
    // A shared file that is missing or broken is passed over, and its reason is dropped, so that
    // lastProblem() speaks of the user's file alone.
    for (const juce::File& file : m_location.common) {
        Values values;
        juce::String ignored;
        if (readFile(file, values, ignored) == State::Loaded)
            m_common.push_back(std::move(values));
    }
    if (m_location.user == juce::File()) {
        m_state = State::Unplaced;
        m_problem = "no folder for the settings (set HOME, XDG_CONFIG_HOME or STRELO_CONFIG_DIR)";
        return;
    }
    m_state = readFile(m_location.user, m_values, m_problem);
    if (m_state != State::Loaded)
        m_values.clear();
}

SettingsFile::State SettingsFile::readFile(const juce::File& file, Values& values, juce::String& problem)
{
    struct stat info {};
    // ENOTDIR means that a part of the path is not a folder, so the file cannot exist. Any other
    // failure becomes Unreadable, which keeps save() from writing.
    if (::stat(file.getFullPathName().toRawUTF8(), &info) != 0)
        return errno == ENOENT || errno == ENOTDIR ? State::Absent : State::Unreadable;
    std::string text;
    int error = 0;
    // Checked before opening, since opening a named pipe would wait for a writer.
    if (!S_ISREG(info.st_mode)) {
        problem = file.getFullPathName() + " is not a file";
        return State::Unreadable;
    }
    if (!readAll(file, text, error)) {
        problem = systemError("cannot read " + file.getFullPathName(), error);
        return State::Unreadable;
    }
    juce::XmlDocument document(juce::String::fromUTF8(text.data(), static_cast<int>(text.size())));
    const std::unique_ptr<juce::XmlElement> root = document.getDocumentElement();
    if (root == nullptr || !root->hasTagName("PROPERTIES")) {
        problem = file.getFullPathName() + " is not a settings file"
                  + (document.getLastParseError().isNotEmpty() ? " (" + document.getLastParseError() + ")" : juce::String());
        // Damaged, unlike Unreadable, lets save() write a new file after moving this one aside.
        return State::Damaged;
    }
    for (auto* item : root->getChildWithTagNameIterator("VALUE")) {
        const juce::String name = item->getStringAttribute("name");
        if (name.isEmpty())
            continue;
        Value value;
        // A child element wins over a "val" attribute, and only the first child is taken.
        if (const juce::XmlElement* child = item->getFirstChildElement())
            value.xml = std::make_shared<juce::XmlElement>(*child);
        else
            value.text = item->getStringAttribute("val");
        // When a name occurs twice, the later item wins.
        values[name] = std::move(value);
    }
    return State::Loaded;
}

// The pointer leads into one of the maps, so it must not be kept across a change of the settings.
const SettingsFile::Value* SettingsFile::find(const juce::String& key) const
{
    if (const auto it = m_values.find(key); it != m_values.end())
        return &it->second;
    for (const Values& common : m_common)
        if (const auto it = common.find(key); it != common.end())
            return &it->second;
    return nullptr;
}

bool SettingsFile::containsKey(const juce::String& key) const
{
    return find(key) != nullptr;
}

juce::String SettingsFile::getValue(const juce::String& key, const juce::String& fallback) const
{
    const Value* value = find(key);
    if (value == nullptr)
        return fallback;
    return value->xml != nullptr ? value->xml->toString(juce::XmlElement::TextFormat().singleLine().withoutHeader())
                                 : value->text;
}

int SettingsFile::getIntValue(const juce::String& key, int fallback) const
{
    const Value* value = find(key);
    if (value == nullptr || value->xml != nullptr)
        return fallback;
    const juce::String text = value->text.trim();
    if (text.isEmpty() || !text.containsOnly("-+0123456789"))
        return fallback;
    // Read as 64 bits so that a number too large for an int is noticed: 3000000000 gives the
    // fallback instead of a wrapped value.
    const juce::int64 number = text.getLargeIntValue();
    if (number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max())
        return fallback;
    return static_cast<int>(number);
}

// The caller gets its own copy and cannot alter the stored element. A value stored as text is
// parsed at each call.
std::unique_ptr<juce::XmlElement> SettingsFile::getXmlValue(const juce::String& key) const
{
    const Value* value = find(key);
    if (value == nullptr)
        return nullptr;
    if (value->xml != nullptr)
        return std::make_unique<juce::XmlElement>(*value->xml);
    // Only a whole element: JUCE's parser would also give one cut short.
    juce::XmlDocument document(value->text);
    auto element = document.getDocumentElement();
    if (document.getLastParseError().isNotEmpty())
        return nullptr;
    return element;
}

bool SettingsFile::setValue(const juce::String& key, const juce::String& value)
{
    if (!isUsable())
        return false;
    m_values[key] = Value{value, nullptr};
    return changed();
}

bool SettingsFile::setValue(const juce::String& key, int value)
{
    return setValue(key, juce::String(value));
}

bool SettingsFile::setValue(const juce::String& key, const juce::XmlElement& value)
{
    if (!isUsable())
        return false;
    m_values[key] = Value{{}, std::make_shared<juce::XmlElement>(value)};
    return changed();
}

// A key found only in a shared file is not removed and nothing is written. Removing the user's
// value lets a shared one show through again.
bool SettingsFile::removeValue(const juce::String& key)
{
    if (!isUsable() || m_values.erase(key) == 0)
        return false;
    return changed();
}

// Inside a batch the answer is true before anything is written; a failure of the later write shows
// only in lastProblem().
bool SettingsFile::changed()
{
    if (m_batch_depth > 0) {
        m_batch_dirty = true;
        return true;
    }
    return save();
}

bool SettingsFile::save()
{
    if (m_state == State::Unplaced)
        return false;
    const juce::File& file = m_location.user;
    const std::string path = file.getFullPathName().toStdString();
    if (m_state == State::Unreadable) {
        m_problem = "not written: " + file.getFullPathName() + " exists but cannot be read";
        return false;
    }
    // A file without write permission was made read-only on purpose (by
    // anyone: the super-user's access() would say it can be written).
    struct stat current {};
    // rename() asks for write permission on the folder, not on the file, so without this test a
    // read-only file would be replaced. Mode 0444 has no bit of 0222 and is refused; a missing
    // file passes.
    if (::stat(path.c_str(), &current) == 0
        && ((current.st_mode & 0222) == 0 || ::access(path.c_str(), W_OK) != 0)) {
        m_problem = "not written: " + file.getFullPathName() + " is read-only";
        return false;
    }
    const juce::Result made = m_location.folder.createDirectory();
    if (made.failed()) {
        m_problem = "not written: cannot make " + m_location.folder.getFullPathName() + " (" + made.getErrorMessage() + ")";
        return false;
    }
    // Done once: if a later step fails the state stays Damaged, and the next save() must not move
    // anything again.
    if (m_state == State::Damaged && m_damaged_copy == juce::File()) {
        const juce::File aside = m_location.folder.getChildFile(
            juce::String(kFileName) + ".damaged-" + juce::Time::getCurrentTime().formatted("%Y%m%d-%H%M%S"));
        if (::rename(path.c_str(), aside.getFullPathName().toRawUTF8()) != 0 && errno != ENOENT) {
            m_problem = systemError("not written: cannot keep the damaged " + file.getFullPathName() + " aside", errno);
            return false;
        }
        m_damaged_copy = aside;
    }

    juce::XmlElement root("PROPERTIES");
    for (const auto& [name, value] : m_values) {
        auto* item = root.createNewChildElement("VALUE");
        item->setAttribute("name", name);
        if (value.xml != nullptr)
            item->addChildElement(new juce::XmlElement(*value.xml));
        else
            item->setAttribute("val", value.text);
    }
    const std::string text = root.toString().toStdString();

    // Made in the same folder because rename() replaces a file atomically only within one file
    // system. mkostemp() puts the real name into this string.
    std::string temporary = path + ".tmp-XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        m_problem = systemError("not written: cannot make a temporary file in " + m_location.folder.getFullPathName(), errno);
        return false;
    }
    // The new file keeps the old one's permissions (a new one gets 0644 under the umask).
    struct stat old {};
    mode_t mode = 0644;
    if (::stat(path.c_str(), &old) == 0)
        mode = old.st_mode & 07777;
    else {
        // The umask can be read only by setting it, so it is put back at once. With 022 the mode
        // becomes 0666 & ~022 = 0644.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    // mkostemp() creates the file for its owner alone, hence fchmod(). The data must be on the
    // disk before the rename, or a crash could leave the name on an incomplete file.
    const bool written = writeAll(fd, text) && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
    const int error = errno;
    if (::close(fd) != 0 || !written) {
        ::unlink(temporary.c_str());
        m_problem = systemError("not written: " + file.getFullPathName(), written ? errno : error);
        return false;
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int renameError = errno;
        ::unlink(temporary.c_str());
        m_problem = systemError("not written: " + file.getFullPathName(), renameError);
        return false;
    }
    // Syncing the folder makes the rename itself last through a power cut. The new file is already
    // in place, so a failure here is not reported.
    const int dir = ::open(m_location.folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    m_state = State::Loaded;
    m_problem.clear();
    return true;
}

} // namespace OMVELA
