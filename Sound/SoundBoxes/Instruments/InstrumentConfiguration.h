#pragma once
// Instrument configuration store: the per-note tables of every instrument
// model kept as ".cfg" presets (attribute "Instrument" = the model's name),
// plus pitch-correction presets (name + "_pitch_correction_" + set).
//
// The store is one process-wide library shared by every instrument. Its
// filter is shared state, so reads and writes are serialised by a lock;
// they run on the message thread only (prepare, expert page), never on the
// audio thread.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "utils/Serializable.h"

namespace OMVELA {

class IPresetManager;
class InstrumentClass;

// The chunk of a configuration preset or of a pitch-correction preset,
// read into and written from one instrument.
class InstrumentConfigurationChunk : public Serializable {
public:
    enum class Kind { Configuration, PitchCorrection };

    // rate: the model rate the times are converted with; set: the
    // pitch-correction set a pitch-correction chunk fills.
    InstrumentConfigurationChunk(InstrumentClass& instrument, Kind kind, float rate, int set = 0);

    int32_t writeChunk(char* buffer, int32_t capacity) override;
    void readChunk(const char* buffer, int32_t size) override;

    // Seconds written for a sample count and the sample count read back:
    // the round trip at one rate gives the same count.
    static float samplesToSeconds(double samples, float rate);
    static int secondsToSamples(float seconds, float rate);

private:
    void writeConfiguration();
    void readConfiguration();
    void writePitchCorrection();
    void readPitchCorrection();

    void writeList(const char* name, const float* values, int count);
    void writeIntList(const char* name, const int* values, int count);
    void writeTimeList(const char* name, const int* samples, int count);
    void writeTimeListF(const char* name, const float* samples, int count);
    // Reads what the list holds (up to count elements); the rest keep their values.
    void readList(const char* name, float* values, int count);
    // Reads like readList and brings every value read into [lo, hi].
    void readClampedList(const char* name, float* values, int count, float lo, float hi);
    void readIntList(const char* name, int* values, int count);
    void readTimeList(const char* name, int* samples, int count, int minimum);
    void readTimeListF(const char* name, float* samples, int count);

    void writeMaterials();
    void readMaterials();

    InstrumentClass& m_instrument;
    Kind m_kind;
    float m_rate;
    int m_set;
};

// The process-wide library of configuration presets.
class InstrumentConfigurationStore {
public:
    // Kind of the library: extension ".cfg", kind code " cfg", file word
    // "map", folder "config", browsable attribute "Instrument".
    static constexpr const char* kExtension = ".cfg";
    static constexpr std::uint32_t kKindCode = 0x20636667u;
    static constexpr const char* kFileWord = "map";
    static constexpr const char* kFolder = "config";
    static constexpr const char* kAttribute = "Instrument";
    static constexpr int kBufferSize = 1000000;

    // The library every instrument uses. Made over the data folder on first
    // use unless one was installed; null when none can be made.
    static IPresetManager* library();
    // Installs a library (not owned; tests and hosts); null goes back to the
    // library made over the data folder.
    static void setLibrary(IPresetManager* library);
    // Drops the library made over the data folder (it is made again on next use).
    static void reset();
    // Serialises the users of the shared filter.
    static std::mutex& mutex();
};

} // namespace OMVELA
