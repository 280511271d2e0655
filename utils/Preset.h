#pragma once
// Preset files: a tagged container of text properties and byte chunks.
//
//   kind code, "VER " 1, entries, "END "        (big-endian 32-bit words)
//   entry:  "CHK " tag length payload
//   "prop" payload: sized key, sized value     (each at most 255 bytes)
//
// Version-0 files (entries without "CHK ") are read too and written as
// version 1 when a change is saved; files of any other version are refused. The application's data lives in the chunk
// tagged "schk".

#include "utils/FileIO.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace PresetResult
{
constexpr int32_t kOk = 0;
constexpr int32_t kNoProperty = -100;
constexpr int32_t kWrongKind = -101;
constexpr int32_t kNoChunk = -105;
constexpr int32_t kCannotOpen = -109;
constexpr int32_t kReadFailed = -110;
constexpr int32_t kNoChunkMarker = -111;
constexpr int32_t kChunkTooLarge = -112;
constexpr int32_t kWriteFailed = -113;
} // namespace PresetResult

namespace PresetTags
{
constexpr uint32_t kVersion = fourCC("VER ");
constexpr uint32_t kEnd = fourCC("END ");
constexpr uint32_t kChunk = fourCC("CHK ");
constexpr uint32_t kProperty = fourCC("prop");
constexpr uint32_t kData = fourCC("schk");
} // namespace PresetTags

// Largest chunk of a preset file (either version).
constexpr int64_t kMaxPresetChunkSize = 104857600;

class PresetChunk
{
public:
    explicit PresetChunk(uint32_t tag) : m_tag(tag) {}
    virtual ~PresetChunk() = default;

    virtual uint32_t getTag() const { return m_tag; }
    virtual int32_t setData(const void* source, int32_t size);
    // Takes the bytes over without copying them.
    void adoptData(std::vector<char>&& data) { m_data = std::move(data); }
    virtual int32_t getSize() const { return static_cast<int32_t>(m_data.size()); }
    virtual const char* getDataPointer() const { return m_data.data(); }
    // Copies the bytes into destination (capacity bytes); -110 when they do
    // not fit (nothing copied). outSize receives the chunk's size.
    virtual int32_t getData(void* destination, int32_t capacity, int32_t* outSize) const;

private:
    uint32_t m_tag;
    std::vector<char> m_data;
};

class Preset
{
public:
    // folder is relative to "save" (for example "sounds" or "riffs/Bank 2").
    Preset(std::string folder, std::string fileName, uint32_t kindCode, bool userPreset);
    virtual ~Preset();
    Preset(const Preset&) = delete;
    Preset& operator=(const Preset&) = delete;

    virtual bool isUserPreset() const { return m_user; }
    // The preset's own file object opened on its path, or null.
    virtual CCPFileIO* open(const char* mode);
    virtual bool isLoaded() const { return m_loaded; }
    // Parses a container from the file's current position.
    virtual int32_t readFromFile(CCPFileIO& file);
    virtual int32_t load();
    // Reads the properties alone, stepping over the chunks (checked against
    // the file's length as load() checks them): what a library needs of each
    // file when it starts. The preset stays unloaded; its chunks are read
    // when first asked for.
    int32_t loadProperties();
    // The same from the file's image (the whole file, read by the caller).
    int32_t readProperties(CCPFileIO& image);
    // Saves when modified, then drops the chunks; properties stay.
    virtual int32_t clearChunks();
    // Writes the whole container at the file's current position.
    virtual int32_t writeToFile(CCPFileIO& file);
    virtual int32_t save();
    virtual int32_t deleteFile();
    virtual int32_t getProperty(const std::string& key, std::string* value) const;
    // Keys and values are cut to 255 bytes (on a whole UTF-8 character).
    virtual int32_t setProperty(const std::string& key, const std::string& value);
    virtual int32_t getChunkSize(uint32_t tag);
    // Copies a chunk into destination (capacity bytes); -110 when too small.
    virtual int32_t readChunk(void* destination, int32_t capacity, int32_t* outSize, uint32_t tag);
    virtual int32_t readChunk(std::vector<char>* destination, uint32_t tag);
    // -112 (nothing changed) for a chunk that a file could not hold.
    virtual int32_t setChunk(const void* data, int32_t size, uint32_t tag);

    const std::map<std::string, std::string>& getProperties() const { return m_properties; }
    const std::string& getFolder() const { return m_folder; }
    const std::string& getFileName() const { return m_file_name; }
    // "save/<folder>/<file name>", relative to the data folder.
    std::string getRelativePath() const;
    uint32_t getKindCode() const { return m_kind; }
    int32_t getVersion() const { return m_version; }
    bool isModified() const { return m_modified; }
    bool isDeleted() const { return m_deleted; }
    // The error that keeps this preset from overwriting its file (its file
    // exists but could not be read), or 0.
    int32_t getBlockingError() const { return m_blocking_error; }

private:
    int32_t parse(CCPFileIO& file, bool withChunks = true);
    int32_t loadFrom(bool withChunks);
    void loadIfNeeded();

    std::map<std::string, std::string> m_properties;
    std::map<uint32_t, std::unique_ptr<PresetChunk>> m_chunks;
    uint32_t m_kind;
    std::string m_folder;
    std::string m_file_name;
    bool m_user;
    std::unique_ptr<CCPFileIO> mp_file;
    int32_t m_version = 0;
    bool m_loaded = false;
    bool m_modified = false;
    bool m_deleted = false;
    int32_t m_blocking_error = 0;
};

// Time services for preset ids.
uint64_t presetTimeMilliseconds();
uint64_t presetTimeSeconds();
