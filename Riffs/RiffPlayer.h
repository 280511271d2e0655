#pragma once
// Plays one riff at a time through its kit and switches to another riff
// without dropouts.
//
// Switching. A selection (riff, id, start flag) reaches the audio thread
// through one hand-over slot, latest wins; superseded and retired selection
// records are deleted on the message thread. At its next block the audio
// thread silences the riff that plays (it renders it no more), counts the
// gap (5 ms) and asks the message thread to prepare the selected riff: the
// sections are taken from the riff that held them and lent to the new one,
// and the new riff's kit sets the shared engine up. Preparations therefore
// run one after the other on the message thread, never while a riff that
// uses the engine renders. Once the gap has passed and the riff is
// prepared (which also renders the new kit's first, silent block), the
// audio thread renders one silent switch block and the new riff plays from
// the next block on. In real time the gap lasts until the
// riff is ready; rendering offline, the audio thread waits for the
// preparation once the gap has passed, so the switch always lands on the
// same block.
//
// The audio thread never allocates, opens files or sets the engine up, and
// in real time never waits. Play, stop, tempo, loop and transposition
// changes made on the message thread are posted to it through atomics.
// Work the audio thread leaves for the message thread is flagged
// (isServiceDue) and done by service(), which the owner calls from its
// message-thread timer.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Riffs/Kepler.h"
#include "Sound/SoundBoxes/ModelHandover.h"

namespace OMVELA {

class GuiListener;
class Riff;
class SoundBoxEffects;

class RiffPlayer {
public:
    static constexpr float kGapSeconds = 0.005f;
    static constexpr int kBlock = 64;
    // Longest wait of an offline render for a preparation (then it goes on silent).
    static constexpr int kMaxOfflineWaitMs = 10000;

    RiffPlayer();
    ~RiffPlayer();
    RiffPlayer(const RiffPlayer&) = delete;
    RiffPlayer& operator=(const RiffPlayer&) = delete;

    // ---- message thread ----
    void setListener(GuiListener* listener) { m_listener = listener; }
    void setSampleRate(float rate);
    void setBlockSize(int size);
    // Makes the four effect sections the playing riffs borrow.
    void prepareEffects();
    // Lets go of every riff; the sections are deleted once no riff uses them.
    void release();
    // While no block renders (the owner is going): the riff that holds the
    // sections gives them back now.
    void detachHolder();
    // Hands a riff to the player (null: none). Selecting the id that was
    // selected last does nothing, unless the player let go of its riffs and
    // made its sections again since (release, then prepareEffects).
    void selectRiff(const std::string& id, Riff* riff, bool startOnSwitch);
    // Posted to the audio thread: start or stop the riff that plays.
    void postPlay() { m_command.store(kPlay); }
    void postStop() { m_command.store(kStop); }
    // Does what the audio thread asked for: selections made on the audio
    // thread, riff preparations, deletion of retired selections and
    // sections, the switch notice. Call it often (from a timer).
    void service();
    bool isServiceDue() const { return m_service_due.load(); }
    // Called (on whichever thread asks) each time service() becomes due, for
    // a host that serves the player as soon as it asks instead of polling;
    // null (the default) for none. Set while no block runs.
    using ServiceNotifier = void (*)(void* data);
    void setServiceNotifier(ServiceNotifier notify, void* data)
    {
        m_service_notifier_data.store(data);
        m_service_notifier.store(notify);
    }
    // Marks service() due and tells the notifier.
    void requestService();
    const std::string& currentId() const { return m_current_id; }
    // Names the riff a riff key selected on the audio thread (once service() took it).
    void nameSelection(const std::string& id, Riff* riff);
    // Whether the riff is selected, about to be prepared or holds the sections.
    bool holds(const Riff* riff) const;

    // ---- any thread ----
    void setTempoMode(int mode) { m_tempo_mode.store(mode); }
    int getTempoMode() const { return m_tempo_mode.load(); }
    void setFixedTempo(float bpm) { m_fixed_tempo.store(bpm); }
    float getFixedTempo() const { return m_fixed_tempo.load(); }
    void setLoop(bool loop) { m_loop.store(loop); }
    bool getLoop() const { return m_loop.load(); }
    // Key and mode the riffs are transposed to (from their own key).
    void setTransposition(int toKey, int toMode, bool enabled);
    // Rendering for a file: waits for preparations instead of stretching the gap.
    void setNonRealtime(bool offline) { m_offline.store(offline); }
    bool isPrepared() const { return m_prepared.load(); }
    // Effect sections given back and waiting for deletion (message thread).
    size_t retiredSectionCount() const { return m_retired_sections.size(); }

    // ---- audio thread ----
    // A selection from a riff key: taken over by the next service().
    void selectRiffFromAudio(Riff* riff, bool startOnSwitch);
    // One block of `count` (<= 64) samples into outputs[0] and outputs[1].
    void renderBlock(float** outputs, int count, double hostPosition, float hostTempo, int hostBlock);
    // The riff that renders (audio thread, or while no block runs).
    Riff* playingRiff() const { return m_current; }
    // Blocks rendered silent since the last switch began (audio thread).
    int64_t gapBlocks() const { return m_gap_blocks; }

private:
    struct Selection {
        Riff* riff;
        bool start;
        uint64_t serial;
    };
    enum Command : int { kNone = 0, kPlay = 1, kStop = 2 };

    void install(Riff* riff, bool start);
    void switchTo(Selection* target);
    void prepareRequested();
    void deleteRetiredSections();

    GuiListener* m_listener = nullptr;
    float m_sample_rate = 44100.0f;
    int m_block_size = kBlock;

    // Message thread.
    std::string m_current_id;
    Riff* m_selected = nullptr;
    bool m_any_selected = false;
    uint64_t m_next_serial = 0;
    Riff* m_holder = nullptr; // the riff the sections are lent to
    std::array<std::unique_ptr<SoundBoxEffects>, 4> m_sections;
    std::vector<std::unique_ptr<SoundBoxEffects>> m_retired_sections;
    float m_settle[2][kBlock] = {}; // the settle block's output, dropped
    uint64_t m_release_serial = 0; // selection that lets go of the retired sections
    struct Installed {
        uint64_t serial;
        Riff* riff;
    };
    std::vector<Installed> m_installed; // selections not yet prepared, oldest first

    // Between the threads.
    ModelHandover<Selection> m_selection;
    // Serial of the selection the audio thread wants prepared (0: none). A
    // serial, not the record: retired records may be deleted meanwhile.
    std::atomic<uint64_t> m_prepare_request{0};
    std::atomic<uint64_t> m_ready_serial{0};
    std::atomic<uint64_t> m_released_serial{0};
    std::atomic<Riff*> m_audio_selection{nullptr};
    // Selections made on the audio thread, and how many of them service() installed.
    std::atomic<uint64_t> m_audio_selections_made{0};
    std::atomic<uint64_t> m_audio_selections_installed{0};
    std::atomic<bool> m_audio_selection_start{false};
    std::atomic<bool> m_service_due{false};
    std::atomic<ServiceNotifier> m_service_notifier{nullptr};
    std::atomic<void*> m_service_notifier_data{nullptr};
    std::atomic<bool> m_switched{false};
    std::atomic<bool> m_rendering{false};
    std::atomic<bool> m_prepared{false};
    std::atomic<int> m_command{kNone};
    std::atomic<int> m_transposition{0};
    std::atomic<int> m_tempo_mode{0};
    std::atomic<float> m_fixed_tempo{120.0f};
    std::atomic<bool> m_loop{false};
    std::atomic<bool> m_offline{false};

    // Audio thread.
    Selection* m_target = nullptr;
    Riff* m_current = nullptr;
    bool m_switching = false;
    bool m_start_on_switch = false;
    int m_gap = 0;
    int64_t m_gap_blocks = 0;
    Kepler m_kepler;
};

} // namespace OMVELA
