// The material tables of a kit's two master equalisers, kept in the
// configuration library as the preset whose "Instrument" attribute is "Master".

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "Sound/SoundBoxes/Instruments/InstrumentConfiguration.h"
#include "Sound/SoundBoxes/SoundBoxKit.h"
#include "utils/PresetManager.h"

namespace OMVELA {

namespace {

// The same pair serves as search filter and as mark on a new preset. If the two uses differed, a
// written preset would not be found again and each write would add another.
constexpr const char* kAttribute = "Instrument";
constexpr const char* kMaster = "Master";
constexpr int kMaterials = Equalizer::kMaterialCount;
constexpr int kBands = Equalizer::kBandCount;

// Parameter offsets of one band's fields (see Equalizer).
int typeOffset(int band) { return 6 + 4 * band; }

// The result is a temporary that lives to the end of the full expression: its c_str() can go
// straight into a call but must not be kept.
std::string key(const char* format, int a)
{
    char text[64];
    std::snprintf(text, sizeof text, format, a);
    return text;
}

// Callers pass the band first and the material second, so band 2 of material 5 gives
// "m_materiau_filter2_kf_5". Swapping them would store values under another band's name.
std::string key(const char* format, int a, int b)
{
    char text[64];
    std::snprintf(text, sizeof text, format, a, b);
    return text;
}

// The configuration chunk: for each material its general gain and topology,
// then the five values of each band, all normalised as the equaliser's
// parameters are. Reads and writes table values only; never selects a material.
class MaterialChunk : public Serializable {
public:
    explicit MaterialChunk(Equalizer* (&eqs)[2]) : m_eqs(eqs) {}

    int32_t writeChunk(char* buffer, int32_t capacity) override
    {
        WriteScope scope(*this, buffer, capacity);
        // One set of tables is stored, taken from the first equaliser; readChunk() gives that set
        // to both.
        const Equalizer& eq = *m_eqs[0];
        for (int n = 0; n < kMaterials; ++n) {
            writeFloat(key("m_materiau_general_gain_%d", n).c_str(), eq.getMaterialParameter(n, 0));
            writeFloat(key("m_materiau_is_parallel_%d", n).c_str(), eq.getMaterialParameter(n, 1));
            for (int k = 0; k < kBands; ++k) {
                // Within a material, index 0 is the gain, 1 the topology, 2 + k the kf of band k,
                // and from 6 on each band has four values: band 1 has type 10, gain 11, freq 12
                // and Q 13. Indices 2 to 5 leave room for four bands; a fifth kf would land on
                // band 0's type.
                writeFloat(key("m_materiau_filter%d_kf_%d", k, n).c_str(), eq.getMaterialParameter(n, 2 + k));
                writeFloat(key("m_materiau_filter%d_type_%d", k, n).c_str(), eq.getMaterialParameter(n, typeOffset(k)));
                writeFloat(key("m_materiau_filter%d_gain_%d", k, n).c_str(), eq.getMaterialParameter(n, typeOffset(k) + 1));
                writeFloat(key("m_materiau_filter%d_freq_%d", k, n).c_str(), eq.getMaterialParameter(n, typeOffset(k) + 2));
                writeFloat(key("m_materiau_filter%d_Q_%d", k, n).c_str(), eq.getMaterialParameter(n, typeOffset(k) + 3));
            }
        }
        return scope.finish();
    }

    void readChunk(const char* buffer, int32_t size) override
    {
        ReadScope scope(*this, buffer, size);
        // Everything is read before any table changes, so a damaged chunk changes nothing.
        float values[kMaterials][Equalizer::kParameterCount] = {};
        for (int n = 0; n < kMaterials; ++n) {
            values[n][0] = readFloat(key("m_materiau_general_gain_%d", n).c_str(), 1.0f);
            values[n][1] = readFloat(key("m_materiau_is_parallel_%d", n).c_str(), 0.0f);
            for (int k = 0; k < kBands; ++k) {
                values[n][2 + k] = readFloat(key("m_materiau_filter%d_kf_%d", k, n).c_str(), 0.0f);
                values[n][typeOffset(k)] = readFloat(key("m_materiau_filter%d_type_%d", k, n).c_str(), 0.0f);
                values[n][typeOffset(k) + 1] = readFloat(key("m_materiau_filter%d_gain_%d", k, n).c_str(), 0.5f);
                values[n][typeOffset(k) + 2] = readFloat(key("m_materiau_filter%d_freq_%d", k, n).c_str(), 1.0f);
                values[n][typeOffset(k) + 3] = readFloat(key("m_materiau_filter%d_Q_%d", k, n).c_str(), 0.0f);
            }
        }
        for (Equalizer* eq : m_eqs) {
            for (int n = 0; n < kMaterials; ++n)
                for (int d = 0; d < Equalizer::kParameterCount; ++d)
                    eq->setMaterialParameter(n, d, values[n][d]);
            // The output gain is a product kept apart from the table, so it is worked out again
            // for the current material: volume 0.5 and table gain 0.8 give 0.4. The range check
            // keeps an id without a table entry from indexing outside it.
            const int current = eq->m_materiau_id;
            if (current >= 0 && current < kMaterials)
                eq->m_output_gain = eq->m_external_volume * eq->m_materiau_general_gain[current];
        }
    }

private:
    // Refers to the caller's array and does not copy it, so that array must outlive the chunk.
    Equalizer* (&m_eqs)[2];
};

// The first "Master" preset of the library, or empty. Call with the store's mutex held.
std::string findMasterPreset(IPresetManager& library)
{
    // The filter is state of the shared library: cleared before, so that an earlier one does not
    // narrow the search, and after, so that this one does not affect the next user.
    library.clearFilter();
    library.addFilter(kAttribute, kMaster);
    const std::set<std::string> ids = library.getPresetIds();
    library.clearFilter();
    // A std::set is sorted, so with "b7" and "a2" both marked, "a2" is taken each time, and
    // reading and writing settle on the same preset.
    return ids.empty() ? std::string() : *ids.begin();
}

} // namespace

// True only when both equalisers have received the stored tables; each false return leaves them as
// they were.
bool SoundBoxKit::readMaterialConfiguration()
{
    std::lock_guard<std::mutex> guard(InstrumentConfigurationStore::mutex());
    IPresetManager* library = InstrumentConfigurationStore::library();
    if (library == nullptr)
        return false;
    const std::string id = findMasterPreset(*library);
    if (id.empty())
        return false;
    std::vector<char> data;
    if (library->readPresetData(id, &data) != 0 || data.empty())
        return false;
    Equalizer* eqs[2] = {&m_masterEq[0], &m_masterEq[1]};
    MaterialChunk chunk(eqs);
    try {
        chunk.readChunk(data.data(), static_cast<int32_t>(data.size()));
    } catch (const ChunkException&) {
        return false; // the built-in materials stay
    }
    return true;
}

void SoundBoxKit::writeMaterialConfiguration()
{
    Equalizer* eqs[2] = {&m_masterEq[0], &m_masterEq[1]};
    MaterialChunk chunk(eqs);
    // Built before the mutex is taken, since it needs only the equalisers; the store is then held
    // just for the library calls.
    const std::vector<char> data = chunk.toBytes();

    std::lock_guard<std::mutex> guard(InstrumentConfigurationStore::mutex());
    IPresetManager* library = InstrumentConfigurationStore::library();
    if (library == nullptr)
        return;
    std::string id = findMasterPreset(*library);
    if (id.empty()) {
        id = library->newPreset("config");
        if (id.empty())
            return;
        library->setAttribute(id, kAttribute, kMaster);
    }
    library->writePresetData(id, data.data(), static_cast<int32_t>(data.size()));
}

} // namespace OMVELA
