/*
 * Holds one library of presets, indexes their attributes and moves them in and out of bank files.
 * Construction fills the library: scan() stores the properties of each readable preset file in
 * m_presets under its id, then buildIndex() maps attribute values to ids for addFilter(). Chunks
 * are read on demand and mostly dropped again, so memory holds mainly properties. m_all_ids has to
 * name the same presets as m_presets, and the index must be up to date before announce() tells the
 * listeners of a change.
 */
#include "utils/PresetManager.h"

#include "utils/MemoryFileIO.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace OMVELA
{

using namespace PresetLibraryResult;

namespace
{
// The property that holds a preset's id. scan() and readBank() keep no preset without it, because
// m_presets is keyed by its value.
const char* const kKeyAttribute = "presetuid";
const char* const kBankTitle = "Riff Bank";
const char* const kBankExtension = ".bkriff";
const char* const kBankFilter = "Riff Bank File (*.bkriff)|*.bkriff||";
const char* const kBankDialogCode = "Pset";
// Sub-folders deeper than this are not scanned (guards against links that
// loop back to a parent).
const int kMaxScanDepth = 16;

// A base file name given by a caller may come from the user: it must stay
// one plain file name inside the library folder.
std::string plainFileName(const std::string& name)
{
    std::string result;
    for (char c : name)
    {
        // The cast matters where char is signed: bytes of UTF-8 characters from 0x80 up would be
        // negative, pass the test for control characters and turn into underscores. "a/b" becomes
        // "a_b", while accented letters stay.
        const auto u = static_cast<unsigned char>(c);
        result.push_back((c == '/' || c == '\\' || u < 0x20) ? '_' : c);
    }
    return result;
}

// Files a scan reads whole, in one call, into its reused buffer; larger ones
// are read through their preset's own file object.
constexpr size_t kScanWholeFileBytes = 256 * 1024;

// The whole of a file no larger than kScanWholeFileBytes into image, read
// through scratch (kScanWholeFileBytes + 1 bytes; both keep their storage
// from file to file); false when it is larger or cannot be read this way.
// Open, read and close alone: no other call per file.
bool readWholeSmallFile(const std::filesystem::path& path, std::vector<char>& scratch, std::vector<char>& image)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    size_t done = 0;
    bool ok = true;
    while (done < scratch.size())
    {
        // A read may deliver less than was asked for, so the loop goes on until end of file or a
        // full buffer. A call interrupted by a signal (EINTR) is simply repeated.
        const ssize_t n = ::read(fd, scratch.data() + done, scratch.size() - done);
        if (n > 0)
            done += static_cast<size_t>(n);
        else if (n == 0)
            break;
        else if (errno != EINTR)
        {
            ok = false;
            break;
        }
    }
    ::close(fd);
    // The one byte of scratch beyond the limit tells the two cases apart: a file of exactly 262144
    // bytes stops at done = 262144 and is accepted, a larger one reaches 262145 and is refused
    // without its size being asked for.
    if (!ok || done > kScanWholeFileBytes)
        return false;
    image.assign(scratch.data(), scratch.data() + done);
    return true;
}
} // namespace

// ------------------------------------------------------------ kinds

PresetKindInfo::PresetKindInfo(std::string folder, uint32_t kindCode, std::string extension, std::string fileWord)
    : m_folder(std::move(folder)), m_kind_code(kindCode), m_extension(std::move(extension)),
      m_file_word(std::move(fileWord))
{
}

PresetKindInfo PresetKindInfo::forKind(PresetLibraryKind kind)
{
    // The folder is relative to "save", and the kind code must match the first word of each preset
    // file or parse() answers kWrongKind. The last word names imported presets, as in
    // "riff1.wriff".
    switch (kind)
    {
    case PresetLibraryKind::kSounds: return {"sounds", fourCC("wsnd"), ".wsnd", "sound"};
    case PresetLibraryKind::kKits: return {"kits", fourCC("wkit"), ".wkit", "kit"};
    case PresetLibraryKind::kRiffs: return {"riffs", fourCC("wrif"), ".wriff", "riff"};
    case PresetLibraryKind::kLiveMidiConfigs: return {"LiveMidiConfig", fourCC("LMC "), ".lmc", "live"};
    case PresetLibraryKind::kHarmonizations: return {"Harmonization", fourCC("HRM "), ".hrm", "harm"};
    case PresetLibraryKind::kRiffMidiConfigs: return {"RiffMidiConfig", fourCC("RMC "), ".rmc", "midi"};
    case PresetLibraryKind::kConfigTables: return {"config", fourCC(" cfg"), ".cfg", "map"};
    }
    // Reached only by a value outside the enumeration, which is treated as the sounds library.
    return {"sounds", fourCC("wsnd"), ".wsnd", "sound"};
}

PresetAttributeList::PresetAttributeList(const char* key, int count, const char* const* names)
    : m_key(key != nullptr ? key : kKeyAttribute)
{
    // A null names array or a count of 0 gives an empty list, so nothing is indexed.
    for (int k = 0; k < count && names != nullptr; ++k)
        m_attributes.emplace_back(names[k]);
}

PresetAttributeList::PresetAttributeList(std::string key, std::vector<std::string> names)
    : m_key(std::move(key)), m_attributes(std::move(names))
{
}

PresetAttributeList PresetAttributeList::forKind(PresetLibraryKind kind)
{
    // These are the attributes buildIndex() makes searchable and newPreset() fills with "unknown".
    // They are matched against property keys exactly, including upper and lower case.
    switch (kind)
    {
    case PresetLibraryKind::kSounds: return {kKeyAttribute, {"instrument", "name"}};
    case PresetLibraryKind::kKits:
        return {kKeyAttribute,
                {"name", "slot_1_instrument_type", "slot_2_instrument_type", "slot_3_instrument_type",
                 "slot_4_instrument_type", "slot_1_instrument_name", "slot_2_instrument_name",
                 "slot_3_instrument_name", "slot_4_instrument_name"}};
    case PresetLibraryKind::kRiffs:
        return {kKeyAttribute,
                {"type", "instrument", "name", "slot_1_instrument_type", "slot_2_instrument_type",
                 "slot_3_instrument_type", "slot_4_instrument_type"}};
    case PresetLibraryKind::kLiveMidiConfigs: return {kKeyAttribute, {"name", "instrument", "controller", "BC", "AT"}};
    case PresetLibraryKind::kHarmonizations: return {kKeyAttribute, {"name", "instrument"}};
    case PresetLibraryKind::kRiffMidiConfigs: return {kKeyAttribute, {"bidon"}};
    case PresetLibraryKind::kConfigTables: return {kKeyAttribute, {"Instrument"}};
    }
    return {kKeyAttribute, {}};
}

// ------------------------------------------------------------ library

PresetManager::PresetManager(PresetLibraryKind kind)
    : PresetManager(PresetKindInfo::forKind(kind), PresetAttributeList::forKind(kind))
{
}

PresetManager::PresetManager(const PresetKindInfo& kind, const PresetAttributeList& attributes)
    : m_kind(kind), m_attributes(attributes), mp_file(createFileIO())
{
    // A new data folder receives the factory presets of this library.
    installFactoryFolder(m_kind.getFolder());
    // scan() has to finish before the index is built, since buildIndex() goes through the presets
    // it stored. It runs after the factory folder is installed so that those presets are found
    // too.
    scan(m_kind.getFolder(), 0);
    buildIndex();
    m_preferences_result = readPreferences();
}

PresetManager::~PresetManager()
{
    // With no preference in memory the preferences file is left untouched.
    if (!m_preferences.empty())
        savePreferences();
    // Each preset saves itself when modified as it is destroyed.
    m_presets.clear();
}

std::string PresetManager::libraryPath() const
{
    return "save/" + m_kind.getFolder();
}

// Loads the presets of one folder and then calls itself for each sub-folder. The folder is given
// relative to "save", as Preset expects it, and depth counts from 0 at the library folder.
void PresetManager::scan(const std::string& folder, int depth)
{
    const std::string path = "save/" + folder;
    removeStaleTemporaryFiles(path);
    // A ".factory" file marks the presets directly in this folder as not belonging to the user.
    // Sub-folders do not inherit the mark, since each call looks for its own. mp_file is shared by
    // the whole library, so it is closed again at once.
    const bool factory = mp_file->open((path + "/.factory").c_str(), "rb") == FileIOResult::kOk;
    if (factory)
        mp_file->close();

    std::vector<std::string> files;
    if (mp_file->listFiles(path.c_str(), &files) == FileIOResult::kOk)
    {
        // Only the properties are needed now: each file is read in one call
        // and parsed from memory (a library of 25,000 riffs starts at once).
        std::filesystem::path absolute;
        const bool resolved = resolveDataPath(path, &absolute) == FileIOResult::kOk;
        // Without a resolved path the buffer is not needed: each file then goes through
        // loadProperties() instead.
        std::vector<char> scratch(resolved ? kScanWholeFileBytes + 1 : 0);
        std::vector<char> image;
        CMemoryFileIO memory;
        const std::string extension = m_kind.getExtension();
        for (const auto& name : files)
        {
            if (name.size() > 255 || name.find(extension) == std::string::npos)
                continue;
            auto preset = std::make_unique<Preset>(folder, name, m_kind.getKindCode(), !factory);
            int32_t loaded = 0;
            if (resolved && readWholeSmallFile(absolute / name, scratch, image))
            {
                // The buffer is lent to the memory file for the parse and taken back right after
                // it. Until takeBytes() returns, image holds nothing to rely on.
                memory.startReading(std::move(image));
                loaded = preset->readProperties(memory);
                image = memory.takeBytes();
            }
            else
            {
                loaded = preset->loadProperties();
            }
            if (loaded != PresetResult::kOk)
            {
                // Left as it is on disk and skipped, with one line in the log.
                std::fprintf(stderr, "Preset file skipped (error %d): %s/%s\n", static_cast<int>(loaded),
                             path.c_str(), name.c_str());
                continue;
            }
            std::string id;
            // A preset without an id cannot be addressed and is dropped. It is unmodified, so its
            // destruction does not write to the file.
            if (preset->getProperty(kKeyAttribute, &id) != PresetResult::kOk)
                continue;
            // If two files carry the same id, the one read later takes the place in m_presets,
            // while the set keeps the id once.
            m_all_ids.insert(id);
            m_presets[id] = std::move(preset);
        }
    }

    // Files at depth 16 have been loaded by now; only the folders below them are left out.
    if (depth >= kMaxScanDepth)
        return;
    std::vector<std::string> dirs;
    if (mp_file->listDirs(path.c_str(), &dirs) == FileIOResult::kOk)
    {
        for (const auto& dir : dirs)
        {
            if (dir.size() <= 255)
                scan(folder + "/" + dir, depth + 1);
        }
    }
}

void PresetManager::buildIndex()
{
    // Starts from nothing, so entries of removed or replaced presets cannot survive. A preset that
    // lacks an attribute has no entry under it, and a filter on that attribute with a non-empty
    // value will not find it.
    m_index.clear();
    for (const auto& [id, preset] : m_presets)
    {
        for (const auto& attribute : m_attributes.getAttributes())
        {
            std::string value;
            if (preset->getProperty(attribute, &value) == PresetResult::kOk)
                m_index[attribute].emplace(value, id);
        }
    }
}

void PresetManager::removeFromIndex(const std::string& id, const std::string& attribute)
{
    const auto it = m_index.find(attribute);
    if (it == m_index.end())
        return;
    auto& entries = it->second;
    // Entries are ordered by value, not by id, so the whole attribute is searched. erase() hands
    // back the next entry because the iterator it was given is no longer valid.
    for (auto e = entries.begin(); e != entries.end();)
    {
        if (e->second == id)
            e = entries.erase(e);
        else
            ++e;
    }
}

void PresetManager::announce(int event, const std::string& id)
{
    // A listener may remove itself while being told.
    const std::set<PresetManagerListener*> listeners = m_listeners;
    for (PresetManagerListener* listener : listeners)
    {
        // The copy keeps the loop valid while listeners come and go. This test skips a listener
        // that an earlier one removed during the same round; one added meanwhile hears only of
        // later events.
        if (m_listeners.count(listener) != 0)
            listener->presetChanged(this, event, id);
    }
}

Preset* PresetManager::find(const std::string& id)
{
    // The pointer stays owned by m_presets. It is valid until the preset is deleted or another one
    // is stored under the same id.
    const auto it = m_presets.find(id);
    return it == m_presets.end() ? nullptr : it->second.get();
}

void PresetManager::addListener(PresetManagerListener* listener)
{
    // Listeners are not owned: one must be removed before it is destroyed. Adding the same one
    // twice still gives one call per event.
    if (listener != nullptr)
        m_listeners.insert(listener);
}

void PresetManager::removeListener(PresetManagerListener* listener)
{
    m_listeners.erase(listener);
}

// Narrows the visible presets and answers how many are left. Filters add up: if the first matches
// a, b and c and the second matches b, c and d, then b and c stay visible and the result is 2. The
// outcome is a snapshot: a preset created or edited later does not enter it until the filters are
// cleared and added again.
int32_t PresetManager::addFilter(const std::string& attribute, const std::string& value)
{
    std::set<std::string> matched;
    if (value.empty())
    {
        // An empty value matches every preset, including those without the attribute.
        matched = m_all_ids;
    }
    else
    {
        const auto it = m_index.find(attribute);
        if (it != m_index.end())
        {
            const auto range = it->second.equal_range(value);
            for (auto e = range.first; e != range.second; ++e)
                matched.insert(e->second);
        }
    }
    if (m_no_filter)
    {
        m_visible_ids = std::move(matched);
        m_no_filter = false;
    }
    else
    {
        std::set<std::string> both;
        // set_intersection needs both inputs sorted the same way, which two std::set of strings
        // are.
        std::set_intersection(m_visible_ids.begin(), m_visible_ids.end(), matched.begin(), matched.end(),
                              std::inserter(both, both.end()));
        m_visible_ids = std::move(both);
    }
    return static_cast<int32_t>(m_visible_ids.size());
}

int32_t PresetManager::clearFilter()
{
    m_visible_ids.clear();
    // The flag, not an empty m_visible_ids, means that no filter is set: a filter without a match
    // also leaves the set empty, and then no preset may show.
    m_no_filter = true;
    return -1;
}

std::set<std::string> PresetManager::getAttributeValues(const std::string& attribute)
{
    std::set<std::string> values;
    if (m_index.empty())
        return values;
    // Goes over the presets the current filter lets through, so the values offered narrow with it.
    // A preset without the attribute adds an empty string.
    for (const auto& id : getPresetIds())
    {
        std::string value;
        if (getAttribute(id, attribute, &value) != kOk)
            value.clear();
        values.insert(value);
    }
    return values;
}

int32_t PresetManager::getPresetCount()
{
    return static_cast<int32_t>(m_no_filter ? m_all_ids.size() : m_visible_ids.size());
}

std::set<std::string> PresetManager::getPresetIds()
{
    return m_no_filter ? m_all_ids : m_visible_ids;
}

std::string PresetManager::newPreset(const std::string& baseFileName)
{
    // File names stay within 255 bytes with the counter and the extension,
    // cut on a whole UTF-8 character.
    std::string base = plainFileName(baseFileName);
    // The 10 bytes leave room for the largest 32-bit counter, 2147483647, which has ten digits.
    // For riffs, with the six bytes of ".wriff", 239 remain for the base name.
    const size_t longest = 255 - m_kind.getExtension().size() - 10;
    if (base.size() > longest)
    {
        size_t n = longest;
        while (n > 0 && (static_cast<unsigned char>(base[n]) & 0xC0) == 0x80)
            --n;
        base.resize(n);
    }
    const std::string folder = libraryPath();
    std::string name;
    // Counts on until a name cannot be opened, which is taken as free. With base "Lead" and the
    // counter at 3, an existing Lead3.wsnd leads to Lead4.wsnd, and the counter then stands at 5
    // for the next preset.
    for (;;)
    {
        name = base + std::to_string(m_file_counter) + m_kind.getExtension();
        if (mp_file->open((folder + "/" + name).c_str(), "rb") != FileIOResult::kOk)
            break;
        mp_file->close();
        ++m_file_counter;
    }
    const int32_t taken = m_file_counter++;

    auto preset = std::make_unique<Preset>(m_kind.getFolder(), name, m_kind.getKindCode(), true);
    char id[64];
    // The id joins the counter with the low 32 bits of the time in seconds and in milliseconds.
    // The counter keeps two presets apart when they are made within the same millisecond.
    std::snprintf(id, sizeof id, "%u_%u_%u", static_cast<unsigned>(taken),
                  static_cast<unsigned>(presetTimeSeconds() & 0xFFFFFFFFu),
                  static_cast<unsigned>(presetTimeMilliseconds() & 0xFFFFFFFFu));
    // Gives each listed attribute a value, so that buildIndex() makes an entry for the new preset
    // under all of them. The id is set afterwards and would win over an attribute with the same
    // key.
    for (const auto& attribute : m_attributes.getAttributes())
        preset->setProperty(attribute, "unknown");
    preset->setProperty(kKeyAttribute, id);
    // A preset whose file cannot be written (a name too long for the file
    // system, a full disk) is not made: the caller gets no id. Without any
    // data folder the library lives in memory only.
    preset->setChunk(nullptr, 0, PresetTags::kData);
    std::filesystem::path dataFolder;
    if (preset->save() != PresetResult::kOk && getDataFolder(&dataFolder) == FileIOResult::kOk)
    {
        // Marks the preset as deleted, so that its destructor does not try to write the file once
        // more.
        preset->deleteFile();
        return {};
    }
    // Only the properties are kept in memory, as for presets found by scan().
    preset->clearChunks();
    m_presets[id] = std::move(preset);
    m_all_ids.insert(id);
    buildIndex();
    // Told last, so a listener that looks up the id finds the preset, its attributes and its index
    // entries.
    announce(PresetManagerListener::kPresetCreated, id);
    return id;
}

bool PresetManager::isUserPreset(const std::string& id)
{
    Preset* preset = find(id);
    return preset != nullptr && preset->isUserPreset();
}

int32_t PresetManager::getAttribute(const std::string& id, const std::string& attribute, std::string* value)
{
    // Answered from the properties in memory; the preset's file is not touched.
    Preset* preset = find(id);
    if (preset == nullptr)
        return kUnknownId;
    return preset->getProperty(attribute, value) == PresetResult::kOk ? kOk : kNoAttribute;
}

int32_t PresetManager::setAttribute(const std::string& id, const std::string& attribute, const std::string& value)
{
    Preset* preset = find(id);
    if (preset == nullptr)
        return kUnknownId;
    // Changes memory only. The file follows when the preset is next saved, which clearChunks() or
    // its destruction also does.
    preset->setProperty(attribute, value);
    // setProperty() may have cut the value to 255 bytes. The index must hold the cut text, or a
    // filter would look for something other than what buildIndex() finds later.
    std::string stored;
    preset->getProperty(attribute, &stored); // as the file holds it
    removeFromIndex(id, attribute);
    m_index[attribute].emplace(stored, id);
    announce(PresetManagerListener::kAttributeChanged, id);
    return kOk;
}

int32_t PresetManager::getPreference(const std::string& key, std::string* value)
{
    const auto it = m_preferences.find(key);
    if (it == m_preferences.end())
        return kNoAttribute;
    if (value != nullptr)
        *value = it->second;
    return kOk;
}

int32_t PresetManager::setPreference(const std::string& key, const std::string& value)
{
    // Kept in memory until savePreferences() writes the file, at the latest when the library is
    // destroyed.
    m_preferences[key] = value;
    return kOk;
}

int32_t PresetManager::getPresetDataSize(const std::string& id)
{
    Preset* preset = find(id);
    if (preset == nullptr)
        return -1;
    // Remembers whether the chunks were in memory already, so that a single query neither leaves
    // them loaded nor drops those another user of the preset had loaded. clearChunks() also saves
    // a pending change.
    const bool wasLoaded = preset->isLoaded();
    // A preset without a data chunk gives the negative kNoChunk here, so a caller has to treat any
    // negative result as no size.
    const int32_t size = preset->getChunkSize(PresetTags::kData);
    if (!wasLoaded)
        preset->clearChunks();
    return size;
}

int32_t PresetManager::readPresetData(const std::string& id, void* destination, int32_t capacity, int32_t* outSize)
{
    Preset* preset = find(id);
    if (preset == nullptr)
        return kUnknownId;
    const bool wasLoaded = preset->isLoaded();
    // When the buffer is too small the result is an error, but outSize still receives the size
    // needed.
    const int32_t r = preset->readChunk(destination, capacity, outSize, PresetTags::kData);
    if (!wasLoaded)
        preset->clearChunks();
    return r;
}

int32_t PresetManager::readPresetData(const std::string& id, std::vector<char>* destination)
{
    Preset* preset = find(id);
    if (preset == nullptr)
        return kUnknownId;
    const bool wasLoaded = preset->isLoaded();
    // The destination receives its own copy, so dropping the chunks below does not affect it.
    const int32_t r = preset->readChunk(destination, PresetTags::kData);
    if (!wasLoaded)
        preset->clearChunks();
    return r;
}

int32_t PresetManager::writePresetData(const std::string& id, const void* data, int32_t size)
{
    Preset* preset = find(id);
    if (preset == nullptr)
        return kUnknownId;
    int32_t r = preset->setChunk(data, size, PresetTags::kData);
    if (r != PresetResult::kOk)
        return r;
    // If the save fails, the new data stays in memory with the preset still modified, so a later
    // save can write it. The chunks are dropped and listeners told only once the file is written.
    r = preset->save();
    if (r == PresetResult::kOk)
    {
        preset->clearChunks();
        announce(PresetManagerListener::kDataWritten, id);
    }
    return r;
}

int32_t PresetManager::deletePreset(const std::string& id)
{
    // Goes through every indexed attribute, not just the listed ones, since setAttribute() can add
    // others. An unknown id passes through without effect, yet is announced and answered with kOk.
    for (auto& [attribute, entries] : m_index)
    {
        for (auto e = entries.begin(); e != entries.end();)
        {
            if (e->second == id)
                e = entries.erase(e);
            else
                ++e;
        }
    }
    const auto it = m_presets.find(id);
    if (it != m_presets.end())
    {
        // Must come before the erase, which destroys the preset: a modified one would otherwise be
        // saved by its destructor and its file would come back.
        it->second->deleteFile();
        m_presets.erase(it);
    }
    m_all_ids.erase(id);
    m_visible_ids.erase(id);
    announce(PresetManagerListener::kPresetDeleted, id);
    return kOk;
}

// ------------------------------------------------------------ banks

int32_t PresetManager::writeBank(CCPFileIO& file, const std::set<std::string>& ids)
{
    // A bank is the bank marker, then for each preset a preset marker and a whole preset
    // container, then the end marker. readBank() relies on this order.
    int32_t r = writeBigEndianInt(kBankMarker, file);
    if (r < 0)
        return r;
    for (const auto& id : ids)
    {
        Preset* preset = find(id);
        if (preset == nullptr)
            continue;
        const bool wasLoaded = preset->isLoaded();
        // A preset known by its properties alone is loaded in full first, because writeToFile()
        // writes just what is in memory.
        if (!wasLoaded && preset->load() != PresetResult::kOk)
        {
            // A preset whose file cannot be read is left out of the bank
            // rather than exported with only its properties.
            preset->clearChunks();
            continue;
        }
        r = writeBigEndianInt(kBankPreset, file);
        if (r >= 0)
            r = preset->writeToFile(file);
        // The chunks go before the error is looked at, so a failed export does not leave them
        // loaded either. With this, a large export holds the data of one such preset at a time.
        if (!wasLoaded)
            preset->clearChunks();
        if (r < 0)
            return r;
    }
    r = writeBigEndianInt(kBankEnd, file);
    return r < 0 ? r : kOk;
}

int32_t PresetManager::exportBank(const std::set<std::string>& ids)
{
    auto file = createFileIO();
    const int32_t r = file->showSaveDialog(kBankTitle, kBankExtension, kBankFilter, kBankDialogCode);
    if (r != FileIOResult::kOk)
        return r;
    // Ids the library does not know and presets that cannot be loaded are passed over without an
    // error; a negative result means that writing itself failed.
    const int32_t w = writeBank(*file, ids);
    if (w != kOk)
    {
        file->discard();
        return w;
    }
    return file->close();
}

int32_t PresetManager::exportBankToFile(const std::set<std::string>& ids, const std::string& path)
{
    auto file = createFileIO();
    const int32_t r = file->openAbsolute(path.c_str(), "wb");
    if (r != FileIOResult::kOk)
        return r;
    const int32_t w = writeBank(*file, ids);
    if (w != kOk)
    {
        file->discard();
        return w;
    }
    // The result of close() becomes that of the export, so an error that shows only on closing is
    // reported as well.
    return file->close();
}

int32_t PresetManager::readBank(CCPFileIO& file, const std::string& chosenPath)
{
    // The counts belong to the latest import alone: found goes up for each preset image met, saved
    // for each one written to its file.
    m_last_bank_import = {};
    uint32_t word = 0;
    int32_t r = readBigEndianInt(file, &word);
    if (r != FileIOResult::kOk)
        return r;
    if (word != kBankMarker)
        return kNotABank;

    // The bank's presets go into a new sub-folder named after the bank file.
    std::string name = std::filesystem::path(chosenPath).stem().string();
    name = plainFileName(name);
    // A stem of "." or ".." would lead to the library folder itself or its parent, and an empty
    // one gives no folder name at all.
    if (name.empty() || name == "." || name == "..")
        name = "Bank";
    const std::string library = libraryPath();
    std::string folderName = name;
    // The first free name is taken: importing "Solo.bkriff" three times gives the folders "Solo",
    // "Solo 2" and "Solo 3", so an import does not write into an earlier one's folder.
    for (int n = 2; hasSubFolder(library.c_str(), folderName.c_str()); ++n)
        folderName = name + " " + std::to_string(n);
    r = mp_file->makeDirectory(library.c_str(), folderName.c_str());
    if (r != FileIOResult::kOk)
        return r;

    // Relative to "save", because Preset puts that part in front itself; libraryPath() already
    // contains it and would double it.
    const std::string folder = m_kind.getFolder() + "/" + folderName;
    int32_t n = 1;
    int32_t saveError = kOk;
    while (readBigEndianInt(file, &word) == FileIOResult::kOk && word != kBankEnd)
    {
        // Any other word is passed over, one at a time, until a preset marker, the end marker or
        // the end of the file.
        if (word != kBankPreset)
            continue;
        const std::string fileName = m_kind.getFileWord() + std::to_string(n) + m_kind.getExtension();
        // Advances for each image whether or not it is kept, so a failed second preset leaves
        // riff1.wriff and riff3.wriff.
        ++n;
        ++m_last_bank_import.found;
        auto preset = std::make_unique<Preset>(folder, fileName, m_kind.getKindCode(), true);
        r = preset->readFromFile(file);
        if (r != PresetResult::kOk)
        {
            // The rest of the bank cannot be found again after a damaged
            // preset image: keep what was imported and report the error.
            preset->deleteFile();
            return r;
        }
        std::string id;
        if (preset->getProperty(kKeyAttribute, &id) != PresetResult::kOk)
        {
            preset->deleteFile(); // nothing was written: just never write it
            // The first error is the one reported; later ones do not replace it.
            if (saveError == kOk)
                saveError = PresetResult::kNoProperty;
            continue;
        }
        // readFromFile() has marked the preset as loaded, so save() writes the bank's contents
        // without looking for an older file first.
        if (const int32_t saved = preset->save(); saved != PresetResult::kOk)
        {
            // A full disk: the rest is tried too (a smaller preset may still
            // fit), and the import answers the error with its counts.
            preset->deleteFile();
            if (saveError == kOk)
                saveError = saved;
            continue;
        }
        ++m_last_bank_import.saved;
        preset->clearChunks();
        // An id the library already has now leads to the imported preset.
        m_presets[id] = std::move(preset);
        m_all_ids.insert(id);
        // Rebuilt for each preset, so the index is complete every time the listeners are told.
        buildIndex();
        announce(PresetManagerListener::kPresetCreated, id);
    }
    return saveError;
}

int32_t PresetManager::importBank()
{
    auto file = createFileIO();
    std::string chosen;
    const int32_t r = file->showOpenDialog(kBankTitle, kBankExtension, kBankFilter, &chosen);
    if (r != FileIOResult::kOk)
        return r;
    // The file is closed whatever readBank() answers, and the caller gets that answer, so an
    // import that kept only some of the presets is still reported as an error.
    const int32_t result = readBank(*file, chosen);
    file->close();
    return result;
}

int32_t PresetManager::importBankFromFile(const std::string& path)
{
    auto file = createFileIO();
    const int32_t r = file->openAbsolute(path.c_str(), "rb");
    if (r != FileIOResult::kOk)
        return r;
    const int32_t result = readBank(*file, path);
    file->close();
    return result;
}

// ------------------------------------------------------------ preferences

int32_t PresetManager::readPreferences()
{
    const std::string path = libraryPath() + "/.preferences";
    auto file = createFileIO();
    if (file->open(path.c_str(), "rb") != FileIOResult::kOk)
    {
        std::filesystem::path absolute;
        std::error_code ec;
        // Tells a first start, where there is no file yet, from a file that exists but cannot be
        // opened. The constructor keeps the answer in m_preferences_result.
        if (resolveDataPath(path, &absolute) == FileIOResult::kOk && std::filesystem::exists(absolute, ec))
            return kPreferencesUnreadable;
        return kNoPreferencesFile;
    }
    for (;;)
    {
        std::string key;
        std::string value;
        // The file has no count or end mark: key and value pairs follow each other until a read
        // fails, which is the normal end. A key without its value is dropped.
        if (readSizedText(*file, &key) != FileIOResult::kOk || readSizedText(*file, &value) != FileIOResult::kOk)
            break;
        m_preferences[key] = value;
    }
    file->close();
    return kOk;
}

int32_t PresetManager::savePreferences()
{
    auto file = createFileIO();
    int32_t r = file->open((libraryPath() + "/.preferences").c_str(), "wb");
    if (r != FileIOResult::kOk)
        return r;
    for (const auto& [key, value] : m_preferences)
    {
        // Texts a preferences file cannot hold are left out.
        if (key.size() > static_cast<size_t>(kMaxSizedTextLength) ||
            value.size() > static_cast<size_t>(kMaxSizedTextLength))
            continue;
        r = writeSizedText(key, *file);
        if (r == FileIOResult::kOk)
            r = writeSizedText(value, *file);
        // A failed write gives up the whole file through discard(), so a partly written list is
        // not closed as if it were complete.
        if (r != FileIOResult::kOk)
        {
            file->discard();
            return r;
        }
    }
    return file->close();
}

} // namespace OMVELA
