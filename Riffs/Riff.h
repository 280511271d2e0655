#pragma once
// A riff: its own kit, four tracks (track t drives kit slot t), its tempo,
// loop length and key, and its playback position. Read from and written to
// Standard MIDI Files through the two listener interfaces.
//
// Threads: edits, files, chunks, preparation and release run on the message
// thread; renderRiffBlock, start and stop on the audio thread (the player
// posts the message thread's play and stop there).

#include <atomic>
#include <cstdint>
#include <mutex>

#include "Riffs/Kepler.h"
#include "Riffs/MidiFile.h"
#include "Riffs/Track.h"
#include "Sound/SoundBoxes/SoundBoxKit.h"
#include "utils/Serializable.h"

class CCPFileIO;

namespace Pherin { class Context; }

namespace OMVELA {

class GuiListener;
class IPresetManager;
class SoundBoxEffects;

class Riff : public Serializable, public MidiFileWriterListener, public MidiFileReaderListener {
public:
    static constexpr int kTrackCount = 4;
    static constexpr float kMinTempo = 1.0f;
    static constexpr float kMaxTempo = 999.0f;
    static constexpr float kMinLoopLength = 0.0625f;
    static constexpr float kMaxLoopLength = 100000.0f;
    // Beats a 64-sample block lasts at one beat per minute and one sample per second.
    static constexpr float kBlockBeatsFactor = 1.0666667f;

    Riff();
    ~Riff() override;
    Riff(const Riff&) = delete;
    Riff& operator=(const Riff&) = delete;

    // ---- set-up (message thread) ----
    void init(IPresetManager* soundLibrary, IPresetManager* kitLibrary, GuiListener* listener,
              Pherin::Context* context, float sampleRate, int blockSize, std::mutex* engineLock);
    void setSampleRate(float rate);
    void setBlockSize(int size);

    // ---- editing (message thread) ----
    // Changes the track's instrument, then normalises the slot gains.
    void setTrackInstrumentType(int track, int type);
    int getTrackInstrumentType(int track);
    // Keeps the sum of the slots' voice instances from adding up: with N
    // instances over the slots that hold an instrument and an effect section,
    // every model whose external volume is above 1/sqrt(N) is brought down
    // to it. Acts only when N differs from the total of the last call, unless
    // `always` is set (after a sound load has replaced the volumes).
    void normaliseSlotGains(bool always = false);
    int voiceInstanceTotal() const { return m_voice_instance_total; }
    void setParameter(int id, float value);
    float getParameter(int id);
    void getParameterName(int id, char* out);
    void getParameterText(int id, char* out);
    // Transposes every track's notes to the new key code (0..35).
    void setTune(int code);
    int getTune() const { return m_tune.load(); }
    // Sets the key code (0..35) the notes are written in, leaving them where they are.
    void setTuneOnly(int code);
    void setTempo(float bpm) { m_tempo.store(sanitizeTempo(bpm)); markEdited(); }
    float getTempo() const { return m_tempo.load(); }
    void setLoopLength(float beats) { m_loop_length.store(sanitizeLoopLength(beats)); markEdited(); }
    float getLoopLength() const { return m_loop_length.load(); }
    void setTrackMute(int track, bool muted);
    bool isTrackMuted(int track) const;
    bool isAnyTrackSolo() const;
    void setCurrentTrack(int track);
    int getCurrentTrack() const { return m_current_track; }
    // Null above track 3; an empty track first becomes a trumpet track.
    Sequence* getTrackSequence(int track);
    Track& track(int t) { return m_tracks[t & 3]; }
    SoundBoxKit& kit() { return m_kit; }
    void clearChangedMarks();
    void releaseReplacedInstruments();
    bool isChanged() const { return m_changed.load(); }
    // The changed mark, cleared.
    bool takeChanged() { return m_changed.exchange(false); }
    bool isUnsaved() const { return m_unsaved.load(); }
    // Sets the changed and unsaved marks (the kit changed from outside).
    void markEdited() { m_changed = true, m_unsaved = true; }

    // ---- files (message thread) ----
    // 0 when the whole file was read; -1 when an error stopped it (what was
    // read before stays in the riff).
    int32_t importMidiFile(CCPFileIO& file);
    // 0, or the file layer's code of the failed write.
    int32_t exportMidiFile(CCPFileIO& file);

    // ---- playing ----
    // Message thread, while no block renders the riff: lends it the player's
    // effect sections and sets the engine up for its kit.
    void prepareForPlaying(SoundBoxEffects* sections[4]);
    // Message thread, while no block renders the riff: gives the sections back.
    void release();
    bool isPrepared() const { return m_prepared.load(); }
    // Audio thread.
    void start();
    void stop();
    // Audio thread: the player no longer renders the riff; held notes end.
    void silence();
    // Before the riff's first block, while no block renders it (the player
    // calls it on the message thread once the riff is prepared): one block of
    // its kit into `outputs` (then silenced), so that the kit has taken its slot changes
    // (a kit's first block after a slot change renders that slot silent and
    // lets the kit fall idle, which would drop the riff's first note).
    void settleKit(float** outputs, int count, int hostBlock);
    bool isPlaying() const { return m_playing.load(); }
    // Audio thread: one block of `count` (<= 64) samples. tempo -1 plays at
    // the riff's own tempo.
    void renderRiffBlock(float tempo, double hostPosition, float** outputs, int count, const Kepler& transposition,
                         bool loop, int hostBlock);
    float blockStart() const { return m_start; }
    float blockEnd() const { return m_end; }

    // ---- Serializable ----
    int32_t writeChunk(char* buffer, int32_t capacity) override;
    void readChunk(const char* buffer, int32_t size) override;

    // ---- MidiFileWriterListener ----
    void writeTrack(MidiFileWriter& writer, int track) override;

    // ---- MidiFileReaderListener ----
    void noteOn(float time, int channel, int note, int velocity) override;
    void noteOff(float time, int channel, int note, int velocity) override;
    void tempo(float time, long microsecondsPerQuarter) override;
    void polyPressure(float time, int channel, float pressure) override;
    void controller(float time, int channel, int number, float value) override;
    void pitchBend(float time, int channel, float value) override;
    void channelPressure(float time, int channel, float pressure) override;

    static float sanitizeTempo(float bpm);
    // A parameter value as an integer: truncated, NaN 0, held to +-1e9.
    static int truncate(float value);
    static float sanitizeLoopLength(float beats);

private:
    // The sequence of a file event's channel (0..3), or null.
    Sequence* fileTrack(int channel, float time);

    GuiListener* m_listener = nullptr;
    IPresetManager* m_sound_library = nullptr;
    IPresetManager* m_kit_library = nullptr;
    float m_sample_rate = -1.0f;
    int m_block_size = 0;
    std::atomic<bool> m_changed{false};
    std::atomic<bool> m_unsaved{false};
    SoundBoxKit m_kit;
    Track m_tracks[kTrackCount];
    std::atomic<float> m_loop_length{4.0f};
    std::atomic<float> m_tempo{120.0f};
    std::atomic<int> m_tune{1};
    int m_current_track = 1;
    int m_voice_instance_total = 0;
    int m_synchro = 0;
    // Audio thread's position: the current block covers [m_start, m_end).
    float m_start = 0.0f;
    float m_end = 0.0f;
    float m_step = 0.0f;
    std::atomic<bool> m_playing{false};
    std::atomic<bool> m_prepared{false};
    float m_latest_imported_time = 0.0f;
};

} // namespace OMVELA
