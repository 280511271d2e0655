/*
 * Keeps one preset, a set of text properties and tagged byte chunks, in step with its file.
 * Loading goes through parse(), which can take the properties alone and step over the chunks;
 * m_loaded is then false, and the first call that needs a chunk or makes a change reads the whole
 * file. Changes stay in memory under m_modified until save(), clearChunks() or destruction writes
 * them. A file that exists but cannot be read sets m_blocking_error, and save() then refuses to
 * overwrite it.
 */
#include "utils/Preset.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <system_error>

using namespace PresetResult;

namespace
{
// Cuts a text to the longest a preset file can hold, on a whole UTF-8
// character.
std::string fitSizedText(const std::string& text)
{
    if (text.size() <= static_cast<size_t>(kMaxSizedTextLength))
        return text;
    size_t n = kMaxSizedTextLength;
    // text[n] is the first byte left out. While it is a continuation byte (10xxxxxx) the cut lies
    // inside a character, so n steps back: with a two-byte character at bytes 254 and 255, a cut
    // at 255 moves to 254 and the character is dropped whole.
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        --n;
    return text.substr(0, n);
}

bool isParseError(int32_t r)
{
    // These are the failures parse() can answer, and each of them blocks later saves.
    return r == kWrongKind || r == kReadFailed || r == kNoChunkMarker || r == kChunkTooLarge;
}
} // namespace

// ------------------------------------------------------------ PresetChunk

int32_t PresetChunk::setData(const void* source, int32_t size)
{
    if (size <= 0 || source == nullptr)
    {
        // The chunk stays in its preset as an empty one: it is written with length 0, and
        // getChunkSize() answers 0 for it, not kNoChunk.
        m_data.clear();
        return kOk;
    }
    m_data.assign(static_cast<const char*>(source), static_cast<const char*>(source) + size);
    return kOk;
}

int32_t PresetChunk::getData(void* destination, int32_t capacity, int32_t* outSize) const
{
    const auto size = static_cast<int32_t>(m_data.size());
    // Set before the capacity test, so a call that fails for lack of room still tells the caller
    // how large the buffer must be.
    if (outSize != nullptr)
        *outSize = size;
    if (size > capacity || (destination == nullptr && size > 0))
        return kReadFailed;
    if (size > 0)
        std::memcpy(destination, m_data.data(), m_data.size());
    return kOk;
}

// ------------------------------------------------------------ Preset

Preset::Preset(std::string folder, std::string fileName, uint32_t kindCode, bool userPreset)
    : m_kind(kindCode), m_folder(std::move(folder)), m_file_name(std::move(fileName)), m_user(userPreset),
      mp_file(createFileIO())
{
}

Preset::~Preset()
{
    // Saves a modified preset first. Virtual calls made from here reach the versions of Preset
    // itself, not those of a derived class.
    clearChunks();
}

std::string Preset::getRelativePath() const
{
    return "save/" + m_folder + "/" + m_file_name;
}

CCPFileIO* Preset::open(const char* mode)
{
    if (mp_file->open(getRelativePath().c_str(), mode) != FileIOResult::kOk)
    {
        mp_file->close();
        return nullptr;
    }
    return mp_file.get();
}

int32_t Preset::readFromFile(CCPFileIO& file)
{
    return parse(file);
}

// Entries read before an error stay in m_properties and m_chunks, but m_loaded changes only on
// success.
int32_t Preset::parse(CCPFileIO& file, bool withChunks)
{
    // The file's length once: asking for it per chunk costs a system call each.
    int64_t fileLength = 0;
    if (file.getLength(&fileLength) != FileIOResult::kOk)
        return kReadFailed;
    auto bytesLeftOf = [&]() -> int64_t {
        int64_t position = 0;
        if (file.tell(&position) != FileIOResult::kOk)
            return -1;
        return std::max<int64_t>(fileLength - position, 0);
    };
    uint32_t kind = 0;
    if (readBigEndianInt(file, &kind) != FileIOResult::kOk)
        return kReadFailed;
    if (kind != m_kind)
        return kWrongKind;

    auto readProperty = [&]() {
        std::string key;
        std::string value;
        if (readSizedText(file, &key) != FileIOResult::kOk || readSizedText(file, &value) != FileIOResult::kOk)
            return kReadFailed;
        m_properties[key] = value;
        return kOk;
    };
    auto readPayload = [&](uint32_t tag, uint32_t length) {
        // A length beyond the bytes the file still holds is refused before
        // anything is allocated.
        const int64_t left = bytesLeftOf();
        if (left < 0 || static_cast<int64_t>(length) > left)
            return kReadFailed;
        if (!withChunks)
        {
            // A memory image accepts a seek past its end, so the length test above is what finds a
            // truncated chunk when its bytes are not read.
            int64_t position = 0;
            if (file.tell(&position) != FileIOResult::kOk || file.seek(position + length) != FileIOResult::kOk)
                return kReadFailed;
            return kOk;
        }
        std::vector<char> data(length);
        if (length > 0 && file.read(data.data(), 1, length) < 0)
            return kReadFailed;
        auto chunk = std::make_unique<PresetChunk>(tag);
        chunk->adoptData(std::move(data));
        m_chunks[tag] = std::move(chunk);
        return kOk;
    };

    // Version 0 holds until a "VER " word says otherwise, so a file without one is read as bare
    // tag and length entries.
    m_version = 0;
    uint32_t word = 0;
    if (readBigEndianInt(file, &word) != FileIOResult::kOk)
        return kReadFailed;
    while (word != PresetTags::kEnd)
    {
        if (word == PresetTags::kVersion)
        {
            uint32_t version = 0;
            if (readBigEndianInt(file, &version) != FileIOResult::kOk)
                return kReadFailed;
            m_version = static_cast<int32_t>(version);
            // A version this reader does not know is not understood: the
            // file is refused, and so never rewritten from what little was read.
            if (m_version != 0 && m_version != 1)
                return kReadFailed;
        }
        else
        {
            // In version 0 the word just read is the tag itself. In version 1 it must be the "CHK
            // " marker, and the tag follows it.
            uint32_t tag = word;
            if (m_version == 1)
            {
                if (word != PresetTags::kChunk)
                    return kNoChunkMarker;
                if (readBigEndianInt(file, &tag) != FileIOResult::kOk)
                    return kReadFailed;
            }
            uint32_t length = 0;
            if (readBigEndianInt(file, &length) != FileIOResult::kOk)
                return kReadFailed;
            int32_t r = kOk;
            // The length of a property is read but not used, since its two sized texts carry their
            // own sizes; the chunk limit is tested for the other tags alone.
            if (tag == PresetTags::kProperty)
                r = readProperty();
            else if (static_cast<int64_t>(length) > kMaxPresetChunkSize)
                r = kChunkTooLarge;
            else
                r = readPayload(tag, length);
            if (r != kOk)
                return r;
        }
        if (readBigEndianInt(file, &word) != FileIOResult::kOk)
            break; // the file ended without "END "
    }
    // A version-0 file becomes version 1 when it is next saved for a
    // change; reading alone never writes.
    m_loaded = withChunks;
    return kOk;
}

int32_t Preset::loadProperties() { return loadFrom(false); }

int32_t Preset::readProperties(CCPFileIO& image)
{
    const int32_t r = parse(image, false);
    if (r == kOk)
        m_blocking_error = 0;
    else if (isParseError(r))
        m_blocking_error = r;
    return r;
}

int32_t Preset::load() { return loadFrom(true); }

int32_t Preset::loadFrom(bool withChunks)
{
    CCPFileIO* file = open("rb");
    if (file == nullptr)
    {
        // A file that is there but cannot be opened must not be replaced by
        // what little is in memory.
        std::filesystem::path path;
        std::error_code ec;
        // Either way the answer is kCannotOpen, but only a file that exists blocks saving. A
        // preset not yet written has no file, and save() must be able to create it.
        if (resolveDataPath(getRelativePath(), &path) == FileIOResult::kOk && std::filesystem::exists(path, ec))
            m_blocking_error = kCannotOpen;
        return kCannotOpen;
    }
    const int32_t r = parse(*file, withChunks);
    file->close();
    if (r == kOk)
        m_blocking_error = 0;
    else if (isParseError(r))
        m_blocking_error = r;
    return r;
}

void Preset::loadIfNeeded()
{
    // Until a load succeeds, each call tries the file again. A deleted preset is not read back.
    if (!m_loaded && !m_deleted)
        load();
}

int32_t Preset::clearChunks()
{
    // Must come before the chunks are dropped: save() writes m_chunks, and it sets m_loaded, which
    // is reset below.
    if (m_modified)
        save();
    m_chunks.clear();
    m_loaded = false;
    return kOk;
}

int32_t Preset::writeToFile(CCPFileIO& file)
{
    auto ok = [](int32_t r) { return r >= 0; };
    if (!ok(writeBigEndianInt(m_kind, file)) || !ok(writeBigEndianInt(PresetTags::kVersion, file)) ||
        !ok(writeBigEndianInt(1, file)))
        return kWriteFailed;
    m_version = 1;
    // Both maps are sorted, so equal contents give the same bytes: properties by key, then chunks
    // by tag.
    for (const auto& [key, value] : m_properties)
    {
        if (key.size() > static_cast<size_t>(kMaxSizedTextLength) ||
            value.size() > static_cast<size_t>(kMaxSizedTextLength))
            return kWriteFailed;
        // The two texts and 8 bytes for their sizes: "name" with "Lead" gives 4 + 4 + 8 = 16.
        const auto length = static_cast<uint32_t>(key.size() + value.size() + 8);
        if (!ok(writeBigEndianInt(PresetTags::kChunk, file)) || !ok(writeBigEndianInt(PresetTags::kProperty, file)) ||
            !ok(writeBigEndianInt(length, file)) || !ok(writeSizedText(key, file)) ||
            !ok(writeSizedText(value, file)))
            return kWriteFailed;
    }
    for (const auto& [tag, chunk] : m_chunks)
    {
        if (!ok(writeBigEndianInt(PresetTags::kChunk, file)) || !ok(writeBigEndianInt(tag, file)) ||
            !ok(writeBigEndianInt(static_cast<uint32_t>(chunk->getSize()), file)))
            return kWriteFailed;
        if (chunk->getSize() > 0 && !ok(file.write(chunk->getDataPointer(), 1, static_cast<size_t>(chunk->getSize()))))
            return kWriteFailed;
    }
    if (!ok(writeBigEndianInt(PresetTags::kEnd, file)))
        return kWriteFailed;
    return kOk;
}

int32_t Preset::save()
{
    // Keeps clearChunks() and the destructor from bringing a deleted file back.
    if (m_deleted)
        return kOk;
    // Whatever the file holds that is not in memory yet is read first, so
    // the rewrite keeps it; a file that cannot be read is left alone.
    loadIfNeeded();
    // Tested after loadIfNeeded(), since that load may be what sets or clears it.
    if (m_blocking_error != 0)
        return m_blocking_error;
    CCPFileIO* file = open("wb");
    if (file == nullptr)
        return kCannotOpen;
    if (writeToFile(*file) != kOk)
    {
        file->discard();
        return kWriteFailed;
    }
    if (file->close() != FileIOResult::kOk)
        return kWriteFailed;
    // Reached only when writing and closing both succeeded. After a failure m_modified stays as it
    // was, so a pending change is tried again by a later save() or clearChunks().
    m_modified = false;
    m_loaded = true;
    return kOk;
}

int32_t Preset::deleteFile()
{
    mp_file->remove(getRelativePath().c_str());
    // Set whatever remove() answers, so a preset that never had a file can be given up this way
    // without being written.
    m_deleted = true;
    return kOk;
}

int32_t Preset::getProperty(const std::string& key, std::string* value) const
{
    // Looks in memory alone and never loads, which is enough once the properties have been read.
    const auto it = m_properties.find(key);
    if (it == m_properties.end())
        return kNoProperty;
    if (value != nullptr)
        *value = it->second;
    return kOk;
}

int32_t Preset::setProperty(const std::string& key, const std::string& value)
{
    // Loading must come first: parse() stores the file's values over those in memory and would
    // undo a change made before it.
    loadIfNeeded();
    m_properties[fitSizedText(key)] = fitSizedText(value);
    m_modified = true;
    return kOk;
}

int32_t Preset::getChunkSize(uint32_t tag)
{
    loadIfNeeded();
    const auto it = m_chunks.find(tag);
    // A missing chunk gives the negative kNoChunk, an empty one gives 0.
    return it == m_chunks.end() ? kNoChunk : it->second->getSize();
}

int32_t Preset::readChunk(void* destination, int32_t capacity, int32_t* outSize, uint32_t tag)
{
    loadIfNeeded();
    const auto it = m_chunks.find(tag);
    if (it == m_chunks.end())
        return kNoChunk;
    return it->second->getData(destination, capacity, outSize);
}

int32_t Preset::readChunk(std::vector<char>* destination, uint32_t tag)
{
    loadIfNeeded();
    const auto it = m_chunks.find(tag);
    if (it == m_chunks.end())
        return kNoChunk;
    const char* p = it->second->getDataPointer();
    destination->assign(p, p + it->second->getSize());
    return kOk;
}

int32_t Preset::setChunk(const void* data, int32_t size, uint32_t tag)
{
    // This refusal and the next come before the load and before m_modified is set, so they leave
    // the preset as it was.
    if (size < 0 || (data == nullptr && size > 0))
        return kWriteFailed;
    if (static_cast<int64_t>(size) > kMaxPresetChunkSize)
        return kChunkTooLarge;
    loadIfNeeded();
    m_modified = true;
    auto& chunk = m_chunks[tag];
    if (!chunk)
        chunk = std::make_unique<PresetChunk>(tag);
    return chunk->setData(data, size);
}

uint64_t presetTimeMilliseconds()
{
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

uint64_t presetTimeSeconds()
{
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<seconds>(system_clock::now().time_since_epoch()).count());
}
