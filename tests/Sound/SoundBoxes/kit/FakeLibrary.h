/*
 * Answers the preset manager interface from a map of ids to attributes and bytes, so code that
 * uses presets can run without a real store. Writes go straight into that map, and lookups, reads
 * and deletions work on the same entries. One attribute filter, held in two strings, decides which
 * ids are listed and counted; access by id ignores it. Listeners are not kept, so no change is
 * announced.
 */
#pragma once
#include <map>
#include <set>
#include <string>
#include <vector>

#include "utils/PresetManager.h"

namespace OMVELA::test {

// A preset library in memory: presets with attributes and data, one filter.
class FakeLibrary : public IPresetManager {
public:
    struct Entry {
        std::map<std::string, std::string> attributes;
        std::vector<char> data;
    };
    std::map<std::string, Entry> presets;
    // The filter takes effect when both strings are non-empty; with either one empty, getPresetIds
    // lists the whole map.
    std::string filterAttribute, filterValue;
    int created = 0;

    void addListener(PresetManagerListener*) override {}
    void removeListener(PresetManagerListener*) override {}
    const PresetAttributeList& getAttributeList() const override
    {
        static PresetAttributeList list("Instrument", 0, nullptr);
        return list;
    }
    // A second call replaces the filter instead of narrowing it, and the returned count already
    // reflects the new one.
    int32_t addFilter(const std::string& attribute, const std::string& value) override
    {
        filterAttribute = attribute;
        filterValue = value;
        return static_cast<int32_t>(getPresetIds().size());
    }
    int32_t clearFilter() override
    {
        filterAttribute.clear();
        filterValue.clear();
        return -1;
    }
    std::set<std::string> getAttributeValues(const std::string&) override { return {}; }
    int32_t getPresetCount() override { return static_cast<int32_t>(getPresetIds().size()); }
    std::set<std::string> getPresetIds() override
    {
        std::set<std::string> ids;
        for (auto& [id, e] : presets) {
            auto it = e.attributes.find(filterAttribute);
            if (filterAttribute.empty() || filterValue.empty() ||
                (it != e.attributes.end() && it->second == filterValue))
                ids.insert(id);
        }
        return ids;
    }
    std::string newPreset(const std::string& base) override
    {
        // The counter is shared by the bases and does not go back on deletion: "A" and then "B" on
        // a fresh library give "A1" and "B2".
        const std::string id = base + std::to_string(++created);
        presets[id];
        return id;
    }
    bool isUserPreset(const std::string&) override { return true; }
    int32_t getAttribute(const std::string& id, const std::string& a, std::string* v) override
    {
        auto it = presets.find(id);
        if (it == presets.end() || !it->second.attributes.count(a))
            return -1;
        *v = it->second.attributes[a];
        return 0;
    }
    int32_t setAttribute(const std::string& id, const std::string& a, const std::string& v) override
    {
        // An unknown id is created here rather than refused, as in writePresetData.
        presets[id].attributes[a] = v;
        return 0;
    }
    int32_t getPreference(const std::string&, std::string*) override { return -1; }
    int32_t setPreference(const std::string&, const std::string&) override { return 0; }
    int32_t getPresetDataSize(const std::string& id) override
    {
        auto it = presets.find(id);
        if (it == presets.end())
            return -1;
        // An entry without bytes gets a code of its own, apart from the -1 of an unknown id, so a
        // caller must test for a negative result before using it as a size.
        return it->second.data.empty() ? -105 : static_cast<int32_t>(it->second.data.size());
    }
    int32_t readPresetData(const std::string& id, void* dst, int32_t capacity, int32_t* outSize) override
    {
        auto it = presets.find(id);
        // Too small a capacity fails before the copy, so dst and outSize keep their values: 10
        // stored bytes need a capacity of at least 10.
        if (it == presets.end() || static_cast<int32_t>(it->second.data.size()) > capacity)
            return -1;
        std::copy(it->second.data.begin(), it->second.data.end(), static_cast<char*>(dst));
        if (outSize)
            *outSize = static_cast<int32_t>(it->second.data.size());
        return 0;
    }
    // An entry without bytes succeeds here and leaves dst empty, though getPresetDataSize answers
    // -105 for it.
    int32_t readPresetData(const std::string& id, std::vector<char>* dst) override
    {
        auto it = presets.find(id);
        if (it == presets.end())
            return -1;
        *dst = it->second.data;
        return 0;
    }
    int32_t writePresetData(const std::string& id, const void* data, int32_t size) override
    {
        auto& d = presets[id].data;
        // The former bytes are replaced, not extended; size must not be negative, as it forms the
        // end of the source range.
        d.assign(static_cast<const char*>(data), static_cast<const char*>(data) + size);
        return 0;
    }
    int32_t exportBank(const std::set<std::string>&) override { return -1; }
    int32_t importBank() override { return -1; }
    int32_t exportBankToFile(const std::set<std::string>&, const std::string&) override { return -1; }
    int32_t importBankFromFile(const std::string&) override { return -1; }
    int32_t deletePreset(const std::string& id) override { return presets.erase(id) ? 0 : -1; }
};

} // namespace OMVELA::test
