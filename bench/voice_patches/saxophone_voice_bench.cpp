// Speed of the saxophone voice as the kit plays it: whole voices built by the
// one-piece builder, 44.1 kHz, blocks of 64 frames, single precision.
//
//   one      one sounding voice: times real time, in batches taking turns
//            with the Synthesis ToolKit's saxophone voice (libstk's Saxofony,
//            denormals flushed as the engine runs) on the same note: the
//            voice's speed as a share of the reference's (goal >= 0.15); and
//            the voice alone at 48 and 96 kHz
//   quartet  four sounding voices in one context split into its groups, as
//            the kit runs them on one processor (every group on the calling
//            thread), at 44.1, 96 and 192 kHz: times real time
//   release  a voice 5 s after its last note-off against a voice never played,
//            alternating batches: block-time ratio (goal: equal, <= 1.05), and
//            the same for a voice whose dead and speaker holes were set back
//            to the build's weights, as the saxophone class does at rest
//   legato   four voices playing sixteenth-note legato lines at 120 bpm in one
//            context: p99 and worst block against the block budget
//   multi [F]  four sounding voices split with pherin_multi against the same four
//            on one thread, beside four independent single-voice processes on
//            the same cores (the machine's ceiling): the three forms take
//            turns in batches of 16 blocks (their order rotating, each batch
//            after two untimed blocks, as kernel_multi_bench runs them), so
//            that each form comes back to cores and caches the others just
//            used; medians of the repetitions: split speed-up as a fraction
//            of the ceiling's (goal >= 0.9); in blocks of 64 frames, then of
//            128 and 256 as hosts with longer buffers call (F frames alone, up
//            to 1024, if given); then in blocks of 32 frames, the worst
//            block of the split against its budget (goal: never over it)
//   pieces   the legato lines split into groups, each block computed in one
//            engine call, in two of 32 frames and in four of 16, taking
//            turns: a block's cost by place after a note change in each form,
//            and a check that the three render the same samples
//   smoke    every part in a short form: checks what they measure, no goal
//   voice S  one sounding voice for S seconds, for a profiler
//   lines S [R]  the legato part's four voices on one thread for S seconds,
//            R notes a second (8 unless given; more puts most blocks in the
//            transitions after a note change), for a profiler; it prints a
//            hash of every output sample's bits, which two builds that render
//            the same share; with SAXOPHONE_BENCH_PERF_PLACE=P and the two
//            fifos of `perf record -D -1 --control=fifo:CTL,ACK` in
//            SAXOPHONE_BENCH_PERF_CTL and SAXOPHONE_BENCH_PERF_ACK, it enables
//            the profiler only for the blocks at place P after a note change
//            (0: the block that starts with the change)
//
// The legato and lines parts also give the median time of the first, second
// and third block after a note change and of the later ones.
//
// With no argument every part runs. Each part checks that it measures what
// it names (the voices sound, the released note has died away, the split
// made four groups) and the program exits 1 when a check fails. Pin it:
// `taskset -c 31 saxophone_voice_bench one release legato`, and for the
// split four free cores, `taskset -c 20-23 saxophone_voice_bench multi`.
#include "voice_patches/VoicePatch.h"

#include "core/Context.h"
#include "core/Multi.h"
#include "core/PherinManager.h"
#include "core/SynthesisManager.h"
#include "pherin.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <sys/mman.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

#ifdef STRELO_HAVE_STK
#include <stk/Saxofony.h>
#endif
#include <xmmintrin.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kRate = 44100.0;
// The rate the voices of the next Voices are built at (the one part and the
// quartet part change it).
double g_rate = kRate;
// Short forms of every part (the smoke part).
bool g_smoke = false;
constexpr unsigned kBlock = 64;
// The multi part also runs larger blocks, as a host with a longer buffer calls.
constexpr unsigned kMaxBlock = 1024;
constexpr int kVoices = 4;
// Untimed blocks that start every batch of the multi part.
constexpr int kWarm = 2;
constexpr double kBudgetUs = 1e6 * kBlock / kRate;
// Output below this (about -60 dBFS RMS) is not a sounding voice.
constexpr double kSoundingRms = 1e-3;

int g_failures = 0;

void check(bool ok, const char* what)
{
    if (!ok) {
        std::printf("CHECK FAILED: %s\n", what);
        ++g_failures;
    }
}

double median(std::vector<double> v)
{
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[std::size_t(double(v.size() - 1) * p)];
}

// A context holding `voices` voices (0..voices-1), each on its own channel.
class Voices {
public:
    explicit Voices(int voices, bool split = false) : m_count(voices)
    {
        Pherin_Context* own = pherin_get_current_context();
        m_ctx = pherin_make_context();
        pherin_set_precision(m_ctx, "float");
        pherin_set_sample_rate(m_ctx, g_rate);
        for (int v = 0; v < voices; ++v) m_built = m_built && buildVoicePatchOk(v);
        if (split) m_built = m_built && pherin_multi(m_ctx) == 0;
        pherin_set_current_context(own);
    }
    ~Voices() { pherin_destroy_context(m_ctx); }
    Voices(const Voices&) = delete;
    Voices& operator=(const Voices&) = delete;

    bool built() const { return m_built; }
    Pherin::Context* context() const { return m_ctx; }
    // Frames a block from now on (kBlock unless set; at most kMaxBlock).
    void setBlockFrames(unsigned frames) { m_blockFrames = std::clamp(frames, 1u, kMaxBlock); }

    void send(int voice, const char* base, std::initializer_list<double> values)
    {
        const std::string name = std::string(base) + OMVELA::voicePatchSuffix(voice);
        pherin_message(m_ctx, name.c_str(), int(values.size()), values.begin());
    }
    void noteOn(int voice, int note, int velocity = 90) { send(voice, "midi-note-on", {0.0, double(note), double(velocity)}); }
    void noteOff(int voice, int note) { send(voice, "midi-note-off", {0.0, double(note), 0.0}); }

    // One block; answers its time in microseconds and adds each channel's energy.
    double block()
    {
        float* channels[kVoices];
        for (int v = 0; v < kVoices; ++v) channels[v] = m_out[std::size_t(v)].data();
        const auto start = Clock::now();
        pherin_max_synthesis(m_ctx, m_blockFrames, 0, m_count, nullptr, channels);
        const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
        for (int v = 0; v < m_count; ++v)
            for (unsigned i = 0; i < m_blockFrames; ++i) {
                const float x = m_out[std::size_t(v)][i];
                std::uint32_t bits;
                std::memcpy(&bits, &x, sizeof bits);
                m_hash[std::size_t(v)] = (m_hash[std::size_t(v)] ^ bits) * 0x100000001b3ull;
                m_energy[std::size_t(v)] += double(x) * x;
                m_peak[std::size_t(v)] = std::max(m_peak[std::size_t(v)], double(std::fabs(x)));
                m_finite = m_finite && std::isfinite(x);
            }
        m_frames += m_blockFrames;
        return us;
    }
    double run(int blocks, std::vector<double>* times = nullptr)
    {
        double sum = 0.0;
        for (int i = 0; i < blocks; ++i) {
            const double t = block();
            sum += t;
            if (times) times->push_back(t);
        }
        return sum;
    }
    // Level since the last reset.
    void resetLevels()
    {
        m_energy.fill(0.0);
        m_peak.fill(0.0);
        m_frames = 0;
    }
    double rms(int voice) const { return m_frames ? std::sqrt(m_energy[std::size_t(voice)] / double(m_frames)) : 0.0; }
    double peak(int voice) const { return m_peak[std::size_t(voice)]; }
    bool finite() const { return m_finite; }
    // FNV-1a over the bits of every sample written, each voice's own, then
    // the voices' in turn: two builds that render the same bits print the
    // same hash, however the blocks were cut into engine calls.
    std::uint64_t outputHash() const
    {
        std::uint64_t h = 0xcbf29ce484222325ull;
        for (std::uint64_t x : m_hash) h = (h ^ x) * 0x100000001b3ull;
        return h;
    }
    int activeControllers() const { return m_ctx->registry().getNumActiveControllers(); }

private:
    bool buildVoicePatchOk(int v) { return OMVELA::buildVoicePatch(m_ctx, v) == 0; }

    Pherin_Context* m_ctx = nullptr;
    int m_count = 0;
    unsigned m_blockFrames = kBlock;
    bool m_built = true;
    bool m_finite = true;
    std::array<std::vector<float>, kVoices> m_out{std::vector<float>(kMaxBlock), std::vector<float>(kMaxBlock),
                                                   std::vector<float>(kMaxBlock), std::vector<float>(kMaxBlock)};
    std::array<double, kVoices> m_energy{}, m_peak{};
    long m_frames = 0;
    std::array<std::uint64_t, kVoices> m_hash{0xcbf29ce484222325ull, 0xcbf29ce484222325ull, 0xcbf29ce484222325ull,
                                             0xcbf29ce484222325ull};
};

double mean(const std::vector<double>& v)
{
    double sum = 0.0;
    for (double x : v) sum += x;
    return v.empty() ? 0.0 : sum / double(v.size());
}

int blocksFor(double seconds)
{
    return int(std::lround(seconds * g_rate / kBlock));
}

// Seconds of sound a part takes in each of its measures (shorter in the
// smoke part).
double measureSeconds(double seconds)
{
    return g_smoke ? std::min(seconds, 0.1) : seconds;
}

double dB(double x)
{
    return 20.0 * std::log10(std::max(x, 1e-30));
}

// ------------------------------------------------------------------ one voice

// The reference: libstk's saxophone voice on the same note, in blocks of
// the same length (its samples summed, so nothing it computes goes unused).
class Reference {
public:
    explicit Reference(double rate)
    {
#ifdef STRELO_HAVE_STK
        stk::Stk::setSampleRate(rate);
        m_voice = std::make_unique<stk::Saxofony>(100.0);
        m_voice->noteOn(261.63, 0.8);
#else
        (void)rate;
#endif
    }
    bool present() const { return m_voice != nullptr; }
    // Time of `blocks` blocks, in microseconds; adds each sample's energy.
    double run(int blocks)
    {
#ifdef STRELO_HAVE_STK
        const auto start = Clock::now();
        for (int b = 0; b < blocks; ++b)
            for (unsigned i = 0; i < kBlock; ++i) {
                const double y = m_voice->tick();
                m_energy += y * y;
            }
        m_samples += long(blocks) * kBlock;
        return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
#else
        (void)blocks;
        return 0.0;
#endif
    }
    double rms() const { return m_samples ? std::sqrt(m_energy / double(m_samples)) : 0.0; }

private:
#ifdef STRELO_HAVE_STK
    std::unique_ptr<stk::Saxofony> m_voice;
#else
    std::unique_ptr<int> m_voice;
#endif
    double m_energy = 0.0;
    long m_samples = 0;
};

// Flush-to-zero and denormals-are-zero while it lives, as the engine's own
// runs set them (the reference would otherwise pay for its denormal tail).
struct FlushDenormals {
    unsigned saved = _mm_getcsr();
    FlushDenormals() { _mm_setcsr(saved | 0x8040u); }
    ~FlushDenormals() { _mm_setcsr(saved); }
};

void oneVoice()
{
    const FlushDenormals flush;
    g_rate = kRate;
    Voices voice(1);
    check(voice.built(), "one voice: the voice was built");
    Reference reference(kRate);
    voice.noteOn(0, 60);
    voice.run(blocksFor(0.5)); // past the attack
    reference.run(blocksFor(0.5));
    voice.resetLevels();
    std::vector<double> factors, referenceFactors, shares;
    const int repeats = g_smoke ? 1 : 5;
    for (int r = 0; r < repeats; ++r) {
        const int blocks = blocksFor(measureSeconds(2.0));
        const double us = voice.run(blocks);
        factors.push_back(double(blocks) * kBudgetUs / us);
        if (reference.present()) {
            const double ref = reference.run(blocks);
            referenceFactors.push_back(double(blocks) * kBudgetUs / ref);
            shares.push_back(ref / us);
        }
    }
    check(voice.finite() && voice.rms(0) > kSoundingRms, "one voice: the voice sounds");
    std::printf("one voice, 44.1 kHz: %.2f x real time, median of %d runs of %.1f s (%.2f..%.2f); level %.1f dBFS RMS\n",
                median(factors), repeats, measureSeconds(2.0), *std::min_element(factors.begin(), factors.end()),
                *std::max_element(factors.begin(), factors.end()), dB(voice.rms(0)));
    if (reference.present()) {
        check(reference.rms() > kSoundingRms, "one voice: the reference voice sounds");
        std::printf("one voice against libstk's Saxofony in the same run: the reference %.1f x real time; "
                    "the voice's speed %.3f of the reference's (median of the runs taken in turn; goal >= 0.15)\n",
                    median(referenceFactors), median(shares));
    } else {
        std::printf("one voice: libstk not found, no reference voice\n");
    }
    for (double rate : {48000.0, 96000.0}) {
        g_rate = rate;
        Voices at(1);
        check(at.built(), "one voice: the voice was built at another rate");
        at.noteOn(0, 60);
        at.run(blocksFor(0.5));
        at.resetLevels();
        std::vector<double> f;
        for (int r = 0; r < repeats; ++r) {
            const int blocks = blocksFor(measureSeconds(2.0));
            f.push_back(double(blocks) * kBlock / rate * 1e6 / at.run(blocks));
        }
        check(at.finite() && at.rms(0) > kSoundingRms, "one voice: the voice sounds at another rate");
        std::printf("one voice, %.0f kHz: %.2f x real time (median of %d runs)\n", rate / 1000.0, median(f), repeats);
    }
    g_rate = kRate;
}

// Four voices in one context, split into their groups and every group
// computed on the calling thread (as the kit runs them where it may use one
// processor only), sounding a chord: times real time at each rate.
void quartet()
{
    const bool threads = Pherin::useWorkerThreads(false);
    for (double rate : {44100.0, 96000.0, 192000.0}) {
        g_rate = rate;
        Voices four(kVoices, true);
        check(four.built(), "quartet: the voices were built and split");
        for (int v = 0; v < kVoices; ++v) four.noteOn(v, 50 + 7 * v);
        four.run(blocksFor(0.5));
        four.resetLevels();
        std::vector<double> f;
        const int repeats = g_smoke ? 1 : 5;
        for (int r = 0; r < repeats; ++r) {
            const int blocks = blocksFor(measureSeconds(1.0));
            f.push_back(double(blocks) * kBlock / rate * 1e6 / four.run(blocks));
        }
        for (int v = 0; v < kVoices; ++v) check(four.rms(v) > kSoundingRms, "quartet: every voice sounds");
        std::printf("quartet, four voices on one thread, %.1f kHz: %.2f x real time (median of %d runs)\n",
                    rate / 1000.0, median(f), repeats);
    }
    Pherin::useWorkerThreads(threads);
    g_rate = kRate;
}

// ---------------------------------------------------------------- the release

// Beside them, a third voice released the same way whose dead and speaker
// hole weights (hole-weight-4 and hole-weight-1) are then set back to the
// build's 0, as the saxophone class does once its output has rested under
// -120 dBFS for half a second: it tells apart what the fingering left on the
// tube costs (its couplings stay engaged) from anything still running.
void released()
{
    Voices played(1), idle(1), unfingered(1);
    check(played.built() && idle.built() && unfingered.built(), "release: the voices were built");
    played.noteOn(0, 60);
    unfingered.noteOn(0, 60);
    idle.run(blocksFor(1.0));
    unfingered.run(blocksFor(1.0));
    played.run(blocksFor(0.3));
    played.resetLevels();
    played.run(blocksFor(0.7));
    const double heldRms = played.rms(0);
    check(heldRms > kSoundingRms, "release: the played voice sounds while held");
    played.noteOff(0, 60);
    unfingered.noteOff(0, 60);
    idle.run(blocksFor(5.0));
    played.run(blocksFor(5.0));
    unfingered.run(blocksFor(5.0));
    const struct {
        const char* name;
        double value;
    } buildWeights[] = {{"hole-weight-1", 0.0}, {"hole-weight-4", 0.0}};
    for (const auto& w : buildWeights) unfingered.send(0, w.name, {w.value});
    unfingered.run(4);
    played.resetLevels();
    idle.resetLevels();

    // Batches of 32 blocks in turn; each round gives a median block time per side.
    std::vector<double> ratios, unfingeredRatios, playedUs, idleUs;
    for (int r = 0; r < 5; ++r) {
        std::vector<double> p, i, u;
        for (int b = 0; b < 20; ++b) {
            played.run(32, &p);
            idle.run(32, &i);
            unfingered.run(32, &u);
        }
        playedUs.push_back(median(p));
        idleUs.push_back(median(i));
        ratios.push_back(median(p) / median(i));
        unfingeredRatios.push_back(median(u) / median(i));
    }
    const double tail = played.peak(0);
    check(played.finite() && tail < 1e-5 * heldRms, "release: the note has died away (below -100 dB of its level)");
    check(played.activeControllers() == idle.activeControllers(),
          "release: as many controllers run after the release as in a voice never played");
    std::printf("release: 5 s after the note-off, set back at rest as the voice does (dead and speaker holes to "
                "the build's weights): ratio %.3f to a never-played voice (goal <= 1.05); with the patch's fingering "
                "left as it is: a block takes %.2f us, a never-played voice's %.2f us, ratio %.3f; tail peak %.1f dB "
                "under the held level; active controllers %d and %d\n",
                median(unfingeredRatios), median(playedUs), median(idleUs), median(ratios), dB(heldRms) - dB(tail),
                played.activeControllers(), idle.activeControllers());
}

// ------------------------------------------------------------------ legato

// A profiler enabled only for the blocks at one place after a note change,
// through perf's control and acknowledgement fifos (perf record -D -1
// --control=fifo:CTL,ACK), named by the environment; without them it does
// nothing.
class ProfileWindow {
public:
    ProfileWindow()
    {
        const char* place = std::getenv("SAXOPHONE_BENCH_PERF_PLACE");
        const char* ctl = std::getenv("SAXOPHONE_BENCH_PERF_CTL");
        const char* ack = std::getenv("SAXOPHONE_BENCH_PERF_ACK");
        if (!place || !ctl || !ack) return;
        m_place = std::atoi(place);
        m_ctl = open(ctl, O_WRONLY);
        m_ack = m_ctl >= 0 ? open(ack, O_RDONLY) : -1;
        check(m_ctl >= 0 && m_ack >= 0, "lines: the profiler's fifos opened");
    }
    ~ProfileWindow()
    {
        if (m_ctl >= 0) close(m_ctl);
        if (m_ack >= 0) close(m_ack);
    }
    ProfileWindow(const ProfileWindow&) = delete;
    ProfileWindow& operator=(const ProfileWindow&) = delete;

    bool wants(int place) const { return m_ctl >= 0 && m_ack >= 0 && place == m_place; }
    void enable() { say("enable\n"); }
    void disable() { say("disable\n"); }

private:
    // One command, then its acknowledgement ("ack\n"): the profiler has
    // switched when this returns.
    void say(const char* command)
    {
        const std::size_t n = std::strlen(command);
        char answer[5];
        const bool ok = write(m_ctl, command, n) == ssize_t(n) && read(m_ack, answer, sizeof answer) > 0;
        check(ok, "lines: the profiler answered");
    }
    int m_place = -1, m_ctl = -1, m_ack = -1;
};

// Sixteenth notes at 120 bpm (8 a second), each voice its own line inside
// 44..84: a rising and falling run of thirds and steps, every note a legato
// change (the next note pressed before the last is released).
// `since`, when given, receives each block's place after the last note change
// (0: the block that starts with the change).
// `piece`, when under kBlock, computes each block as engine calls of that
// many frames (a host with shorter blocks), its time the sum of theirs.
void legatoRun(Voices& voices, double seconds, std::vector<double>& times, double notesPerSecond = 8.0,
               std::vector<int>* since = nullptr, ProfileWindow* window = nullptr, unsigned piece = kBlock)
{
    const int pattern[8] = {0, 2, 4, 5, 7, 5, 4, 2};
    const int base[kVoices] = {46, 53, 58, 63};
    int held[kVoices] = {};
    const long total = long(seconds * kRate);
    long frame = 0, nextNote = 0;
    int step = 0, place = 0;
    while (frame < total) {
        if (frame >= nextNote) {
            place = 0;
            for (int v = 0; v < kVoices; ++v) {
                const int note = base[v] + pattern[step % 8] + 12 * ((step / 8) % 2);
                voices.noteOn(v, note);
                if (held[v]) voices.noteOff(v, held[v]);
                held[v] = note;
            }
            ++step;
            nextNote = long(std::lround(double(step) * kRate / notesPerSecond));
        }
        const bool profiled = window && window->wants(place);
        if (profiled) window->enable();
        if (piece >= kBlock) {
            times.push_back(voices.block());
        } else {
            double us = 0.0;
            for (unsigned done = 0; done < kBlock; done += piece) {
                voices.setBlockFrames(std::min(piece, kBlock - done));
                us += voices.block();
            }
            voices.setBlockFrames(kBlock);
            times.push_back(us);
        }
        if (profiled) window->disable();
        if (since) since->push_back(place++);
        frame += kBlock;
    }
}

// Median block time by place after a note change: the first three blocks and
// the rest.
void reportPlaces(const char* how, const std::vector<double>& times, const std::vector<int>& since)
{
    std::vector<double> by[4];
    for (std::size_t i = 0; i < times.size() && i < since.size(); ++i) by[std::min(since[i], 3)].push_back(times[i]);
    std::printf("%s: median block after a note change: first %.1f us, second %.1f, third %.1f, later %.1f "
                "(worst first %.1f us)\n",
                how, median(by[0]), median(by[1]), median(by[2]), median(by[3]),
                by[0].empty() ? 0.0 : *std::max_element(by[0].begin(), by[0].end()));
}

void legato()
{
    Voices one(kVoices), split(kVoices, true);
    check(one.built() && split.built(), "legato: the voices were built");
    std::vector<double> warm, oneTimes, splitTimes;
    std::vector<int> onePlaces, splitPlaces;
    legatoRun(one, measureSeconds(1.0), warm);
    legatoRun(split, measureSeconds(1.0), warm);
    one.resetLevels();
    split.resetLevels();
    for (int r = 0; r < (g_smoke ? 1 : 5); ++r) {
        legatoRun(one, g_smoke ? 0.5 : 2.0, oneTimes, 8.0, &onePlaces);
        legatoRun(split, g_smoke ? 0.5 : 2.0, splitTimes, 8.0, &splitPlaces);
    }
    for (int v = 0; v < kVoices; ++v) {
        check(one.rms(v) > kSoundingRms && split.rms(v) > kSoundingRms, "legato: every voice sounds");
    }
    check(one.finite() && split.finite(), "legato: the output is finite");
    const auto report = [](const char* how, const std::vector<double>& t) {
        const auto over = std::count_if(t.begin(), t.end(), [](double us) { return us > kBudgetUs; });
        std::printf("legato, four voices, %s: mean %.1f us, p99 %.1f us, worst %.1f us against a budget of %.1f us "
                    "(p99 %.0f %%, worst %.0f %% of it); %ld of %zu blocks over budget\n",
                    how, mean(t), percentile(t, 0.99), percentile(t, 1.0), kBudgetUs,
                    100.0 * percentile(t, 0.99) / kBudgetUs, 100.0 * percentile(t, 1.0) / kBudgetUs, long(over),
                    t.size());
    };
    report("one thread", oneTimes);
    report("split with pherin_multi", splitTimes);
    reportPlaces("legato, one thread", oneTimes, onePlaces);
    reportPlaces("legato, split", splitTimes, splitPlaces);
}

// The legato lines split into their groups as the kit runs them, each
// 64-frame block computed in one engine call and, beside it, in engine calls
// of 32 frames (hosts with 32-frame buffers) and of 16, taking turns in
// batches of one second: what a block costs by place after a note change in
// each form, and whether the forms render the same samples (the engine's
// work does not depend on how a block is cut into calls).
void pieces()
{
    const bool threads = Pherin::useWorkerThreads(false);
    constexpr unsigned kPieces[] = {kBlock, kBlock / 2, kBlock / 4};
    constexpr int kForms = 3;
    std::vector<std::unique_ptr<Voices>> forms;
    for (int f = 0; f < kForms; ++f) forms.push_back(std::make_unique<Voices>(kVoices, true));
    for (const auto& v : forms) check(v->built(), "pieces: the voices were built and split");
    std::vector<double> times[kForms];
    std::vector<int> places[kForms];
    const int rounds = g_smoke ? 1 : 6;
    for (int r = 0; r < rounds; ++r)
        for (int f = 0; f < kForms; ++f) {
            std::vector<double> t;
            std::vector<int> p;
            legatoRun(*forms[std::size_t(f)], g_smoke ? 0.25 : 1.0, t, 8.0, &p, nullptr, kPieces[f]);
            if (r == 0 && rounds > 1) continue; // the first second warms every form
            times[f].insert(times[f].end(), t.begin(), t.end());
            places[f].insert(places[f].end(), p.begin(), p.end());
        }
    for (const auto& v : forms) {
        check(v->finite(), "pieces: the output is finite");
        for (int k = 0; k < kVoices; ++k) check(v->rms(k) > kSoundingRms, "pieces: every voice sounds");
    }
    const bool same = forms[0]->outputHash() == forms[1]->outputHash() && forms[0]->outputHash() == forms[2]->outputHash();
    check(same, "pieces: a block cut into shorter engine calls renders the same samples");
    for (int f = 0; f < kForms; ++f) {
        char how[96];
        std::snprintf(how, sizeof how, "pieces, a block in engine calls of %u frames", kPieces[f]);
        std::printf("%s: mean %.1f us a block (x%.3f of whole blocks)\n", how, mean(times[f]),
                    mean(times[f]) / mean(times[0]));
        reportPlaces(how, times[f], places[f]);
    }
    std::printf("pieces: output hashes %016llx %016llx %016llx (%s)\n",
                static_cast<unsigned long long>(forms[0]->outputHash()),
                static_cast<unsigned long long>(forms[1]->outputHash()),
                static_cast<unsigned long long>(forms[2]->outputHash()), same ? "the same" : "DIFFERENT");
    Pherin::useWorkerThreads(threads);
}

// ---------------------------------------------------------------- threads

// Four processes, one sounding voice each, forked before any thread exists;
// on each "go" (a number of blocks and their frames) they meet (a counter in
// memory they share, so that one woken late does not run its blocks alone,
// as the split's groups never do), run kWarm untimed blocks, then time the
// same number of blocks at once and answer the time those took.
class Processes {
public:
    void start()
    {
        if (pipe(m_go) != 0 || pipe(m_result) != 0) return;
        void* shared = mmap(nullptr, sizeof(std::atomic<long>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (shared == MAP_FAILED) return;
        m_arrived = new (shared) std::atomic<long>(0);
        for (int v = 0; v < kVoices; ++v) {
            const pid_t pid = fork();
            if (pid < 0) break;
            if (pid == 0) child(v);
            m_children.push_back(pid);
        }
        for (std::size_t i = 0; i < m_children.size(); ++i) {
            double ready = 0.0;
            if (read(m_result[0], &ready, sizeof ready) != sizeof ready || ready != 1.0) m_failed = true;
        }
    }
    bool running() const { return !m_failed && m_children.size() == std::size_t(kVoices); }
    // Each process's time for `blocks` blocks of `frames` (after kWarm), all at once.
    std::vector<double> run(int blocks, unsigned frames)
    {
        std::vector<double> means;
        const Go go{blocks, frames};
        for (std::size_t i = 0; i < m_children.size(); ++i)
            if (write(m_go[1], &go, sizeof go) != sizeof go) return {};
        for (std::size_t i = 0; i < m_children.size(); ++i) {
            double m = 0.0;
            if (read(m_result[0], &m, sizeof m) != sizeof m) return {};
            means.push_back(m);
        }
        return means;
    }
    ~Processes()
    {
        const Go quit{0, kBlock};
        for (std::size_t i = 0; i < m_children.size(); ++i)
            if (write(m_go[1], &quit, sizeof quit) != sizeof quit) break;
        for (pid_t pid : m_children) waitpid(pid, nullptr, 0);
        for (int fd : {m_go[0], m_go[1], m_result[0], m_result[1]})
            if (fd >= 0) close(fd);
        if (m_arrived) munmap(m_arrived, sizeof *m_arrived);
    }

private:
    struct Go {
        int blocks;
        unsigned frames;
    };

    [[noreturn]] void child(int v)
    {
        Voices voice(1);
        voice.noteOn(0, kMultiNotes[v]);
        voice.run(blocksFor(0.5));
        voice.resetLevels();
        double answer = voice.built() ? 1.0 : 0.0;
        if (write(m_result[1], &answer, sizeof answer) != sizeof answer) _exit(1);
        Go order{};
        long go = 0;
        // A go is smaller than the pipe's atomic write: each read takes one whole.
        while (read(m_go[0], &order, sizeof order) == sizeof order && order.blocks > 0) {
            // Each reads one go and then waits for the others (for a second at
            // most: a process that died leaves the others to run alone).
            ++go;
            m_arrived->fetch_add(1);
            const auto giveUp = Clock::now() + std::chrono::seconds(1);
            while (m_arrived->load() < go * kVoices && Clock::now() < giveUp) {
            }
            voice.setBlockFrames(order.frames);
            voice.run(kWarm);
            answer = voice.run(order.blocks);
            // A silent voice answers a negative time.
            if (!(voice.rms(0) > kSoundingRms)) answer = -1.0;
            if (write(m_result[1], &answer, sizeof answer) != sizeof answer) _exit(1);
        }
        _exit(0);
    }

public:
    static constexpr int kMultiNotes[kVoices] = {50, 57, 64, 71};

private:
    int m_go[2] = {-1, -1}, m_result[2] = {-1, -1};
    std::vector<pid_t> m_children;
    std::atomic<long>* m_arrived = nullptr;
    bool m_failed = false;
};

void threads(Processes& processes, unsigned frames)
{
    const int kRepeats = g_smoke ? 1 : 5, kBatch = 16, kBatches = g_smoke ? 4 : 40;
    // The frames' budget, and the slowest block of the split.
    const double budgetUs = 1e6 * double(frames) / kRate;
    double worstSplitUs = 0.0;
    Voices single(kVoices), split(kVoices, true);
    check(single.built() && split.built(), "multi: the voices were built");
    const Pherin::MultiWorkers* workers = split.context()->synthesis().workers();
    check(workers && workers->workers.size() == std::size_t(kVoices), "multi: the split made four groups");
    check(processes.running(), "multi: the four processes started");
    for (Voices* c : {&single, &split}) {
        for (int v = 0; v < kVoices; ++v) c->noteOn(v, Processes::kMultiNotes[v]);
        c->run(blocksFor(0.5));
        c->setBlockFrames(frames);
        c->resetLevels();
    }
    std::vector<double> speedups, ceilings, fractions, singleUs, splitUs, processUs;
    // Per split block: every group's time, the slowest group's, and when
    // the last group ended (from the round's start).
    std::vector<double> groupUs, slowestUs, lastEndUs, processBlockUs;
    // The workers' rounds in the timed blocks, and those another thread took
    // over because the worker had not started its group by then.
    long workerRounds = 0, takenOver = 0;
    bool answered = true, sounded = true;
    for (int r = 0; r < kRepeats; ++r) {
        double s = 0.0, m = 0.0, p = 0.0;
        for (int b = 0; b < kBatches && answered; ++b) {
            for (int form = 0; form < 3 && answered; ++form) {
                switch ((form + b) % 3) {
                case 0:
                    single.run(kWarm);
                    s += single.run(kBatch);
                    break;
                case 1:
                    split.run(kWarm); // wakes the workers after the other forms' batches
                    for (const auto& w : workers->workers) {
                        takenOver -= w->takeovers.load();
                        workerRounds -= w->rounds.load() + w->takeovers.load();
                    }
                    for (int i = 0; i < kBatch; ++i) {
                        const double us = split.run(1);
                        m += us;
                        worstSplitUs = std::max(worstSplitUs, us);
                        double most = 0.0, finish = 0.0;
                        for (const auto& w : workers->workers) {
                            const double g = double(w->roundNanos.load()) * 1e-3;
                            most = std::max(most, g);
                            finish = std::max(finish, g + double(w->startLagNanos.load()) * 1e-3);
                            groupUs.push_back(g);
                        }
                        slowestUs.push_back(most);
                        lastEndUs.push_back(finish);
                    }
                    for (const auto& w : workers->workers) {
                        takenOver += w->takeovers.load();
                        workerRounds += w->rounds.load() + w->takeovers.load();
                    }
                    break;
                default: {
                    const std::vector<double> independent = processes.run(kBatch, frames);
                    if (independent.size() != std::size_t(kVoices)) {
                        answered = false;
                        break;
                    }
                    sounded = sounded && *std::min_element(independent.begin(), independent.end()) > 0.0;
                    // The four are done when the slowest of them is.
                    p += *std::max_element(independent.begin(), independent.end());
                    for (double x : independent) processBlockUs.push_back(x / kBatch);
                    break;
                }
                }
            }
        }
        if (!answered) break;
        const double blocks = double(kBatches) * kBatch;
        singleUs.push_back(s / blocks);
        splitUs.push_back(m / blocks);
        processUs.push_back(p / blocks);
        speedups.push_back(s / m);
        ceilings.push_back(s / p);
        fractions.push_back(p / m);
    }
    check(answered && !ceilings.empty(), "multi: the processes answered");
    check(sounded, "multi: every process's voice sounds");
    for (int v = 0; v < kVoices; ++v)
        check(single.rms(v) > kSoundingRms && split.rms(v) > kSoundingRms, "multi: every voice sounds");
    if (ceilings.empty()) return;
    std::printf("multi, %u-frame blocks: four voices one thread %.1f us a block, split %.1f us: speed-up %.2f; "
                "four independent processes %.1f us (slowest): ceiling %.2f; split / ceiling %.2f (goal >= 0.9); "
                "medians of %d alternating repetitions\n",
                frames, median(singleUs), median(splitUs), median(speedups), median(processUs), median(ceilings),
                median(fractions), kRepeats);
    // The split's block ends with its slowest group, a process's batch with
    // its own blocks: what the lockstep costs is the slowest group's mean
    // against the slowest process's.
    std::printf("multi, %u-frame blocks, where the split loses: a group's median block %.1f us against a voice's in its process "
                "%.1f us (x%.3f); the slowest group of a block %.1f us (mean; median %.1f) against the slowest "
                "process's %.1f us; the last group's end %.1f us (mean) after the round's start; %.1f %% of the "
                "workers' groups taken over (their worker late)\n",
                frames, median(groupUs), median(processBlockUs), median(groupUs) / median(processBlockUs), mean(slowestUs),
                median(slowestUs), median(processUs), mean(lastEndUs),
                workerRounds > 0 ? 100.0 * double(takenOver) / double(workerRounds) : 0.0);
    std::printf("multi, %u-frame blocks: the split's worst block %.1f us, %.0f %% of the frames' budget of %.1f us "
                "(goal: under 100 %%)\n",
                frames, worstSplitUs, 100.0 * worstSplitUs / budgetUs, budgetUs);
}

void profileVoice(double seconds)
{
    Voices voice(1);
    voice.noteOn(0, 60);
    const double us = voice.run(blocksFor(seconds));
    check(voice.rms(0) > kSoundingRms, "voice: the voice sounds");
    std::printf("voice: %.2f x real time over %.1f s\n", seconds * 1e6 / us, seconds);
}

void profileLines(double seconds, double notesPerSecond)
{
    Voices voices(kVoices);
    std::vector<double> times;
    std::vector<int> places;
    ProfileWindow window;
    legatoRun(voices, seconds, times, notesPerSecond, &places, &window);
    for (int v = 0; v < kVoices; ++v) check(voices.rms(v) > kSoundingRms, "lines: every voice sounds");
    std::printf("lines: mean %.1f us, p99 %.1f us, worst %.1f us a block over %.1f s; output hash %016llx\n",
                mean(times), percentile(times, 0.99), percentile(times, 1.0), seconds,
                static_cast<unsigned long long>(voices.outputHash()));
    reportPlaces("lines", times, places);
}

// The positive number `k` places after `at` in the arguments, when there is
// one; the next part's name (or nothing) leaves the default.
double numberAfter(const std::vector<std::string>& parts, std::vector<std::string>::const_iterator at, int k,
                   double otherwise)
{
    for (int i = 0; i < k; ++i) {
        if (at == parts.end() || ++at == parts.end()) return otherwise;
        char* end = nullptr;
        const double x = std::strtod(at->c_str(), &end);
        if (end == at->c_str() || *end != '\0' || !(x > 0.0) || !std::isfinite(x)) return otherwise;
        if (i == k - 1) return x;
    }
    return otherwise;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> parts(argv + 1, argv + argc);
    if (parts.empty()) parts = {"one", "quartet", "release", "legato", "multi"};
    if (std::find(parts.begin(), parts.end(), "smoke") != parts.end()) {
        g_smoke = true;
        parts = {"one", "quartet", "legato", "pieces", "multi"};
    }
    const auto wants = [&](const char* p) { return std::find(parts.begin(), parts.end(), p) != parts.end(); };
    Processes processes;
    if (wants("multi")) processes.start(); // before any worker thread exists
    const auto after = [&](const char* part, int k, double otherwise) {
        const std::vector<std::string>& all = parts;
        return numberAfter(all, std::find(all.cbegin(), all.cend(), part), k, otherwise);
    };
    if (wants("voice")) profileVoice(after("voice", 1, 20.0));
    if (wants("lines")) {
        const double seconds = after("lines", 1, 20.0);
        // The rate only where the seconds are given.
        profileLines(seconds, after("lines", 1, 0.0) > 0.0 ? after("lines", 2, 8.0) : 8.0);
    }
    if (wants("one")) oneVoice();
    if (wants("quartet")) quartet();
    if (wants("release")) released();
    if (wants("legato")) legato();
    if (wants("pieces")) pieces();
    if (wants("multi")) {
        // 64-frame blocks, then 128 and 256 (common host buffers), unless one size is given.
        const double given = after("multi", 1, 0.0);
        if (given > 0.0)
            threads(processes, unsigned(std::clamp(given, 1.0, double(kMaxBlock))));
        else if (g_smoke)
            threads(processes, kBlock / 2);
        else
            for (unsigned frames : {kBlock, 2 * kBlock, 4 * kBlock, kBlock / 2}) threads(processes, frames);
    }
    return g_failures == 0 ? 0 : 1;
}
