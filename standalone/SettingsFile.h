#pragma once
// The standalone program's user settings: one XML file of named values,
// "Strelo 2.pref" in the folder "Strelo 2" of the user's configuration
// folder ($XDG_CONFIG_HOME, else ~/.config; $STRELO_CONFIG_DIR replaces the
// whole folder). Keys the user's file lacks are read, never written, from the
// same file under each folder of $XDG_CONFIG_DIRS (else /etc/xdg).
//
// Every change is written at once, through a temporary file renamed over the
// old one, so a crash leaves either the old or the new file. A file that
// cannot be parsed is kept aside ("Strelo 2.pref.damaged-TIME") before the
// first write; a file that cannot be read, or that is read-only, is never
// replaced (the changes then stay in memory and each failed write says why).
#include <map>
#include <memory>
#include <vector>

#include <juce_core/juce_core.h>

namespace OMVELA {

class SettingsFile {
public:
    static constexpr const char* kFolderName = "Strelo 2";
    static constexpr const char* kFileName = "Strelo 2.pref";

    struct Location {
        juce::File folder;                  // none when no folder can be placed
        juce::File user;                    // folder / "Strelo 2.pref"
        std::vector<juce::File> common;     // read only, most important first
    };
    // Where the files are, from the environment.
    static Location locate();

    enum class State {
        Absent,     // no file yet
        Loaded,
        Damaged,    // not a settings file (not XML, truncated, another root)
        Unreadable, // exists but cannot be read: never written
        Unplaced,   // no folder can be placed: nothing is read or written
    };

    explicit SettingsFile(Location location);

    State state() const { return m_state; }
    // False when no file can be placed at all (nothing is kept).
    bool isUsable() const { return m_state != State::Unplaced; }
    const Location& location() const { return m_location; }
    // The reason of the last load or write problem ("" when none).
    const juce::String& lastProblem() const { return m_problem; }
    // Where a damaged file was put aside ("" when none was).
    const juce::File& keptDamagedFile() const { return m_damaged_copy; }

    bool containsKey(const juce::String& key) const;
    juce::String getValue(const juce::String& key, const juce::String& fallback = {}) const;
    int getIntValue(const juce::String& key, int fallback) const;
    // The XML value of a key; none when absent or not XML.
    std::unique_ptr<juce::XmlElement> getXmlValue(const juce::String& key) const;

    // Each returns whether the file was written.
    bool setValue(const juce::String& key, const juce::String& value);
    bool setValue(const juce::String& key, int value);
    bool setValue(const juce::String& key, const juce::XmlElement& value);
    bool removeValue(const juce::String& key);

    // Writes every value now; false (lastProblem says why) when it could not.
    bool save();

    // While one lives, changes are kept and written once, when it goes
    // (the values saved at quit: one write rather than four).
    class Batch {
    public:
        explicit Batch(SettingsFile* settings) : m_settings(settings)
        {
            if (m_settings != nullptr)
                ++m_settings->m_batch_depth;
        }
        ~Batch()
        {
            if (m_settings != nullptr && --m_settings->m_batch_depth == 0 && m_settings->m_batch_dirty) {
                m_settings->m_batch_dirty = false;
                m_settings->save();
            }
        }
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;

    private:
        SettingsFile* m_settings;
    };

private:
    struct Value {
        juce::String text;
        std::shared_ptr<juce::XmlElement> xml; // set for XML values
    };
    using Values = std::map<juce::String, Value>;

    static State readFile(const juce::File& file, Values& values, juce::String& problem);
    const Value* find(const juce::String& key) const;

    Location m_location;
    State m_state = State::Absent;
    Values m_values;
    std::vector<Values> m_common;
    juce::String m_problem;
    juce::File m_damaged_copy;
    int m_batch_depth = 0;
    bool m_batch_dirty = false;

    // A change: written now, or when the batch ends.
    bool changed();
};

} // namespace OMVELA
