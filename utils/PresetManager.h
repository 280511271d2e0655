#pragma once
// Preset libraries: every preset file of one kind below save/<folder> of the
// data folder, indexed by the presets' attributes and addressed by their
// "presetuid" property. Used from the message thread only.

#include "utils/FileIO.h"
#include "utils/Preset.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace OMVELA
{

// The library kinds the application has.
enum class PresetLibraryKind
{
    kSounds,
    kKits,
    kRiffs,
    kLiveMidiConfigs,
    kHarmonizations,
    kRiffMidiConfigs,
    kConfigTables
};

class PresetKindInfo
{
public:
    PresetKindInfo(std::string folder, uint32_t kindCode, std::string extension, std::string fileWord);
    static PresetKindInfo forKind(PresetLibraryKind kind);

    std::string getFolder() const { return m_folder; }
    uint32_t getKindCode() const { return m_kind_code; }
    std::string getExtension() const { return m_extension; }
    std::string getFileWord() const { return m_file_word; }

private:
    std::string m_folder;
    uint32_t m_kind_code;
    std::string m_extension;
    std::string m_file_word;
};

class PresetAttributeList
{
public:
    PresetAttributeList(const char* key, int count, const char* const* names);
    PresetAttributeList(std::string key, std::vector<std::string> names);
    static PresetAttributeList forKind(PresetLibraryKind kind);

    const std::string& getKey() const { return m_key; }
    const std::vector<std::string>& getAttributes() const { return m_attributes; }

private:
    std::string m_key;
    std::vector<std::string> m_attributes;
};

namespace PresetLibraryResult
{
constexpr int32_t kOk = 0;
constexpr int32_t kNoAttribute = -100;
constexpr int32_t kUnknownId = -102;
constexpr int32_t kNoData = -105;
constexpr int32_t kNoPreferencesFile = -106;
constexpr int32_t kPreferencesUnreadable = -107;
constexpr int32_t kNotABank = -108;
} // namespace PresetLibraryResult

class IPresetManager;

class PresetManagerListener
{
public:
    enum Event
    {
        kPresetCreated = 1,
        kPresetDeleted = 2,
        kAttributeChanged = 3,
        kDataWritten = 4
    };
    virtual ~PresetManagerListener() = default;
    virtual void presetChanged(IPresetManager* source, int event, const std::string& id) = 0;
};

class IPresetManager
{
public:
    virtual ~IPresetManager() = default;
    virtual void addListener(PresetManagerListener* listener) = 0;
    virtual void removeListener(PresetManagerListener* listener) = 0;
    virtual const PresetAttributeList& getAttributeList() const = 0;
    // Narrows the visible presets to those whose attribute equals value (an
    // empty value matches every preset); returns how many are visible.
    virtual int32_t addFilter(const std::string& attribute, const std::string& value) = 0;
    // Every preset visible again; returns -1.
    virtual int32_t clearFilter() = 0;
    virtual std::set<std::string> getAttributeValues(const std::string& attribute) = 0;
    virtual int32_t getPresetCount() = 0;
    virtual std::set<std::string> getPresetIds() = 0;
    // A new user preset file named base + number + extension; returns its id.
    virtual std::string newPreset(const std::string& baseFileName) = 0;
    virtual bool isUserPreset(const std::string& id) = 0;
    virtual int32_t getAttribute(const std::string& id, const std::string& attribute, std::string* value) = 0;
    virtual int32_t setAttribute(const std::string& id, const std::string& attribute, const std::string& value) = 0;
    virtual int32_t getPreference(const std::string& key, std::string* value) = 0;
    virtual int32_t setPreference(const std::string& key, const std::string& value) = 0;
    // Size of the preset's data chunk, -105 without one, -1 for an unknown id.
    virtual int32_t getPresetDataSize(const std::string& id) = 0;
    // Copies the data chunk into destination (capacity bytes).
    virtual int32_t readPresetData(const std::string& id, void* destination, int32_t capacity, int32_t* outSize) = 0;
    virtual int32_t readPresetData(const std::string& id, std::vector<char>* destination) = 0;
    virtual int32_t writePresetData(const std::string& id, const void* data, int32_t size) = 0;
    // Bank export and import through the file dialogs.
    virtual int32_t exportBank(const std::set<std::string>& ids) = 0;
    virtual int32_t importBank() = 0;
    // The same with a path chosen by the caller.
    virtual int32_t exportBankToFile(const std::set<std::string>& ids, const std::string& path) = 0;
    virtual int32_t importBankFromFile(const std::string& path) = 0;
    virtual int32_t deletePreset(const std::string& id) = 0;
};

class PresetManager : public IPresetManager
{
public:
    static constexpr uint32_t kBankMarker = fourCC("BKRF");
    static constexpr uint32_t kBankPreset = fourCC("BKPR");
    static constexpr uint32_t kBankEnd = fourCC("BKEN");

    PresetManager(const PresetKindInfo& kind, const PresetAttributeList& attributes);
    explicit PresetManager(PresetLibraryKind kind);
    ~PresetManager() override;
    PresetManager(const PresetManager&) = delete;
    PresetManager& operator=(const PresetManager&) = delete;

    void addListener(PresetManagerListener* listener) override;
    void removeListener(PresetManagerListener* listener) override;
    const PresetAttributeList& getAttributeList() const override { return m_attributes; }
    int32_t addFilter(const std::string& attribute, const std::string& value) override;
    int32_t clearFilter() override;
    std::set<std::string> getAttributeValues(const std::string& attribute) override;
    int32_t getPresetCount() override;
    std::set<std::string> getPresetIds() override;
    std::string newPreset(const std::string& baseFileName) override;
    bool isUserPreset(const std::string& id) override;
    int32_t getAttribute(const std::string& id, const std::string& attribute, std::string* value) override;
    int32_t setAttribute(const std::string& id, const std::string& attribute, const std::string& value) override;
    int32_t getPreference(const std::string& key, std::string* value) override;
    int32_t setPreference(const std::string& key, const std::string& value) override;
    int32_t getPresetDataSize(const std::string& id) override;
    int32_t readPresetData(const std::string& id, void* destination, int32_t capacity, int32_t* outSize) override;
    int32_t readPresetData(const std::string& id, std::vector<char>* destination) override;
    int32_t writePresetData(const std::string& id, const void* data, int32_t size) override;
    int32_t exportBank(const std::set<std::string>& ids) override;
    int32_t importBank() override;
    int32_t exportBankToFile(const std::set<std::string>& ids, const std::string& path) override;
    int32_t importBankFromFile(const std::string& path) override;
    int32_t deletePreset(const std::string& id) override;

    // What the last bank import read: the presets found in the bank, and
    // those saved into the library (fewer when the disk filled up or the
    // bank is damaged; the import's result then is the error).
    struct BankImportCounts
    {
        int32_t found = 0;
        int32_t saved = 0;
    };
    const BankImportCounts& lastBankImport() const { return m_last_bank_import; }

    const PresetKindInfo& getKind() const { return m_kind; }
    // Writes the preferences now (they are also written at destruction).
    int32_t savePreferences();
    // The result of reading the preferences at construction (0, -106, -107).
    int32_t getPreferencesReadResult() const { return m_preferences_result; }

private:
    void scan(const std::string& folder, int depth);
    void buildIndex();
    void removeFromIndex(const std::string& id, const std::string& attribute);
    void announce(int event, const std::string& id);
    Preset* find(const std::string& id);
    int32_t readPreferences();
    int32_t writeBank(CCPFileIO& file, const std::set<std::string>& ids);
    int32_t readBank(CCPFileIO& file, const std::string& chosenPath);
    std::string libraryPath() const;

    std::set<PresetManagerListener*> m_listeners;
    PresetKindInfo m_kind;
    PresetAttributeList m_attributes;
    std::map<std::string, std::unique_ptr<Preset>> m_presets;
    std::map<std::string, std::multimap<std::string, std::string>> m_index;
    std::set<std::string> m_all_ids;
    std::set<std::string> m_visible_ids;
    std::map<std::string, std::string> m_preferences;
    std::unique_ptr<CCPFileIO> mp_file;
    int32_t m_file_counter = 1;
    bool m_no_filter = true;
    int32_t m_preferences_result = 0;
    BankImportCounts m_last_bank_import;
};

} // namespace OMVELA
