// Values no host or file should send, fed into every parameter id and every
// numeric field of a saved state: the processor keeps rendering, with finite
// output below +6 dBFS.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Sound/ParameterTable.h"
#include "Sound/SoundBoxes/Instruments/InstrumentClass.h"
#include "Sound/SoundBoxes/OutputLimiter.h"
#include "TestEnvironment.h"
#include "tests/support/SoundMeasure.h"

namespace OMVELA {
namespace {

using Testing::allFinite;
using Testing::loadState;
using Testing::makeProcessor;
using Testing::peak;
using Testing::renderBlocks;
using Testing::saveState;

const float kHostile[] = {-std::numeric_limits<float>::infinity(), -1e30f,
                          std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          1e30f, 1e6f};
constexpr float kSixDb = 1.995f;
constexpr int kEqualizerFirst = ParamId::kSlotEqualizerFirst;
constexpr int kEqualizerLast = ParamId::kSlotEqualizerFirst + ParamId::kEqualizerLength - 1;

// A kit that sounds: trumpet and trombone, the room on, several instances.
std::unique_ptr<OmvelaAudioFilter> makeSoundingProcessor()
{
    auto p = makeProcessor(44100.0, 256);
    p->setParameter(ParamId::kSlotTypeFirst, 0.0f);
    p->setParameter(ParamId::kSlotTypeFirst + 1, 2.0f);
    p->setParameter(ParamId::kRoomFirst + 2, 1.0f);
    p->setParameter(ParamId::kEffectInstancesFirst, 3.0f);
    return p;
}

std::vector<float> playNote(OmvelaAudioFilter& p)
{
    juce::MidiBuffer note;
    note.addEvent(juce::MidiMessage::noteOn(1, 62, static_cast<juce::uint8>(110)), 0);
    return renderBlocks(p, 256, 4, &note);
}

std::string describe(float v)
{
    return std::to_string(v);
}

// Offsets of every 4-byte leaf payload (and the first word of 16-byte float
// records) in a named-field chunk; nested chunks are walked.
struct Leaf {
    size_t offset;
    std::string name;
};

bool collectLeaves(const std::vector<char>& bytes, size_t start, size_t end, std::vector<Leaf>& leaves)
{
    std::vector<Leaf> found;
    size_t at = start;
    while (at < end) {
        const void* nul = std::memchr(bytes.data() + at, 0, std::min<size_t>(end - at, 250));
        if (nul == nullptr || nul == bytes.data() + at)
            return false;
        for (const char* c = bytes.data() + at; c != nul; ++c)
            if (*c < 32 || *c > 126)
                return false;
        const size_t lengthAt = static_cast<size_t>(static_cast<const char*>(nul) - bytes.data()) + 1;
        if (lengthAt + 4 > end)
            return false;
        uint32_t length = 0;
        for (int b = 3; b >= 0; --b)
            length = (length << 8) | static_cast<uint8_t>(bytes[lengthAt + static_cast<size_t>(b)]);
        const size_t payload = lengthAt + 4;
        if (length > end - payload)
            return false;
        if (length == 4 || length == 16)
            found.push_back({payload, std::string(bytes.data() + at)});
        else if (length > 0)
            collectLeaves(bytes, payload, payload + length, found);
        at = payload + length;
    }
    leaves.insert(leaves.end(), found.begin(), found.end());
    return true;
}

TEST(HostileValues, EveryParameterIdKeepsTheOutputFiniteAndBounded)
{
    for (float v : kHostile) {
        auto p = makeSoundingProcessor();
        playNote(*p);
        for (int id = 0; id < ParamId::kCount; ++id) {
            if (id >= ParamId::kSlotTypeFirst && id < ParamId::kSlotTypeFirst + 4)
                continue; // instrument codes: a refused code is tested elsewhere
            const float before = p->getParameter(id);
            p->setParameter(id, v);
            const auto out = playNote(*p);
            p->setParameter(id, before);
            ASSERT_TRUE(allFinite(out)) << "id " << id << " = " << describe(v);
            // The equaliser's own range reaches +30 dB with a Q of 10: a
            // value held to that range may be loud, and is checked for
            // finite output only.
            if (id >= kEqualizerFirst && id <= kEqualizerLast)
                continue;
            ASSERT_LT(peak(out), kSixDb) << "id " << id << " = " << describe(v);
        }
    }
}

// A saxophone slot beside a trumpet, through the real engine: any value of
// any id, notes across the whole keyboard, mouthpiece switches, rate changes
// and a state round trip keep the processor rendering finite output.
TEST(HostileValues, ASaxophoneSlotTakesAnyValueNoteMouthpieceAndRate)
{
    auto p = makeProcessor(44100.0, 256);
    p->setParameter(ParamId::kSlotTypeFirst, 1.0f);
    p->setParameter(ParamId::kSlotTypeFirst + 1, 0.0f);
    const InstrumentClass* model = p->soundManager().liveMode().kit().slot(0).activeModel();
    ASSERT_NE(model, nullptr);
    ASSERT_EQ(model->getModelKind(), InstrumentClass::kSaxophone);
    juce::MidiBuffer notes;
    for (int n = 0; n < 128; n += 5) {
        notes.addEvent(juce::MidiMessage::noteOn(1, n, static_cast<juce::uint8>(1 + n % 127)), 2 * n);
        notes.addEvent(juce::MidiMessage::noteOff(1, n), 2 * n + 1);
    }
    notes.addEvent(juce::MidiMessage::noteOn(1, 64, static_cast<juce::uint8>(90)), 255);
    for (float v : kHostile) {
        for (int id = 0; id < ParamId::kCount; ++id) {
            if (id >= ParamId::kSlotTypeFirst && id < ParamId::kSlotTypeFirst + 4)
                continue;
            const float before = p->getParameter(id);
            p->setParameter(id, v);
            const auto out = renderBlocks(*p, 256, 1, &notes);
            p->setParameter(id, before);
            ASSERT_TRUE(allFinite(out)) << "id " << id << " = " << describe(v);
        }
    }
    for (double rate : {48000.0, 96000.0, 22050.0, 44100.0}) {
        p->prepareToPlay(rate, 256);
        for (float mouthpiece : {1.0f, 0.0f, 2.0f, 0.0f}) {
            p->setParameter(ParamId::kMuteKindFirst, mouthpiece);
            ASSERT_TRUE(allFinite(renderBlocks(*p, 256, 2, &notes))) << rate << " Hz, mouthpiece " << mouthpiece;
        }
    }
    const auto state = saveState(*p);
    auto q = makeProcessor(48000.0, 64);
    loadState(*q, state);
    EXPECT_EQ(q->soundManager().liveMode().kit().slot(0).getInstrumentId(), 1);
    ASSERT_TRUE(allFinite(renderBlocks(*q, 64, 8, &notes)));
}

// The shipped equaliser tables hold bands with a Q of 0: choosing a filter
// type for one of them gives a band that sounds, never NaN.
TEST(HostileValues, EveryMasterBandTypeOverTheShippedTablesKeepsTheOutputFinite)
{
    Testing::FreshDataFolder folder;
    ASSERT_TRUE(folder.ok());
    auto p = makeSoundingProcessor();
    constexpr int kFirstBandType = ParamId::kMasterEqualizerFirst + 6;
    for (int band = 0; band < 4; ++band) {
        const int id = kFirstBandType + 4 * band;
        ASSERT_EQ(std::string(ParamId::describe(id).name), "Filter " + std::to_string(band + 1) + " Type");
        const float before = p->getParameter(id);
        for (float v : {0.2f, 0.4f, 0.6f, 0.8f, 1.0f}) {
            p->setParameter(id, v);
            const auto out = playNote(*p);
            ASSERT_TRUE(allFinite(out)) << "id " << id << " = " << v;
            EXPECT_GT(peak(out), 0.0f) << "id " << id << " = " << v;
        }
        p->setParameter(id, before);
    }
}

TEST(HostileValues, EveryNumericFieldOfAStateKeepsTheOutputFiniteAndBounded)
{
    auto source = makeSoundingProcessor();
    playNote(*source);
    const std::vector<char> state = saveState(*source);
    std::vector<Leaf> leaves;
    ASSERT_TRUE(collectLeaves(state, 0, state.size(), leaves));
    ASSERT_GT(leaves.size(), 100u);

    auto p = makeSoundingProcessor();
    for (const Leaf& leaf : leaves) {
        const size_t at = leaf.offset;
        for (float v : kHostile) {
            std::vector<char> bad = state;
            uint32_t bits = 0;
            std::memcpy(&bits, &v, 4);
            for (size_t b = 0; b < 4; ++b)
                bad[at + b] = static_cast<char>((bits >> (8 * b)) & 0xff);
            loadState(*p, bad);
            const auto out = playNote(*p);
            ASSERT_TRUE(allFinite(out)) << leaf.name << " at byte " << at << " = " << describe(v);
            ASSERT_LT(peak(out), kSixDb) << leaf.name << " at byte " << at << " = " << describe(v);
        }
    }
    Testing::reporter().take();
}

TEST(HostileHosts, BlocksLargerThanPreparedAreRenderedInPieces)
{
    // Engine voices in every slot: their engine works on the prepared block.
    for (int prepared : {64, 100}) {
        auto p = makeProcessor(48000.0, prepared);
        for (int slot = 0; slot < 4; ++slot)
            p->setParameter(ParamId::kSlotTypeFirst + slot, slot == 1 ? 0.0f : 1.0f);
        juce::MidiBuffer notes;
        for (int ch = 1; ch <= 4; ++ch)
            notes.addEvent(juce::MidiMessage::noteOn(ch, 60 + ch, static_cast<juce::uint8>(100)), 0);
        renderBlocks(*p, prepared, 4, &notes);
        const auto big = renderBlocks(*p, 16 * prepared + 7, 6);
        EXPECT_TRUE(allFinite(big)) << prepared;
        EXPECT_GT(peak(big), 1e-3f) << "still sounding after blocks of " << 16 * prepared + 7;
        const auto after = renderBlocks(*p, prepared, 8);
        EXPECT_TRUE(allFinite(after));
        EXPECT_GT(peak(after), 1e-3f);
        p.reset();
    }
}

// Every slot of a four-slot kit played as hard as it goes: velocity 127,
// the breath controller at 127, a note for each voice (the melody on channel
// 1, a chord on 16) and the pitch wheel thrown from end to end, at every
// rate: the output never passes 0 dBFS, never sits flat at the output
// stage's ceiling (3 samples within 0.1 % of it) or at its own top, never
// holds a NaN.
TEST(HostileValues, FullBlastOnEverySlotAtEveryRate)
{
    Testing::FreshDataFolder folder;
    ASSERT_TRUE(folder.ok());
    for (const char* kitName : {"Brass Section", "Saxophone Quartet"}) {
        for (const double rate : {8000.0, 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0}) {
            constexpr int kBlock = 256;
            auto p = makeProcessor(rate, kBlock);
            int program = -1;
            for (int k = 0; k < p->getNumPrograms(); ++k)
                if (p->getProgramName(k) == kitName)
                    program = k;
            ASSERT_NE(program, -1) << kitName;
            p->setCurrentProgram(program);
            p->prepareToPlay(rate, kBlock);
            p->setParameter(ParamId::kControllerKind, 1.0f); // breath controller
            const int length = static_cast<int>(1.2 * rate);
            const auto at = [rate](double seconds) { return static_cast<int>(seconds * rate); };
            std::vector<std::pair<int, juce::MidiMessage>> events = {
                {0, juce::MidiMessage::controllerEvent(1, 2, 127)},
                {at(0.3), juce::MidiMessage::pitchWheel(1, 0)},
                {at(0.6), juce::MidiMessage::pitchWheel(1, 16383)},
                {at(0.9), juce::MidiMessage::pitchWheel(1, 0)},
            };
            for (const int n : {48, 52, 55, 58})
                events.push_back({at(0.01), juce::MidiMessage::noteOn(16, n, static_cast<juce::uint8>(127))});
            events.push_back({at(0.05), juce::MidiMessage::noteOn(1, 72, static_cast<juce::uint8>(127))});
            std::vector<float> left, right;
            juce::AudioBuffer<float> buffer(2, kBlock);
            juce::MidiBuffer midi;
            for (int start = 0; start < length; start += kBlock) {
                buffer.clear();
                midi.clear();
                for (const auto& [when, message] : events)
                    if (when >= start && when < start + kBlock)
                        midi.addEvent(message, when - start);
                {
                    const juce::ScopedLock lock(p->getCallbackLock());
                    p->processBlock(buffer, midi);
                }
                left.insert(left.end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + kBlock);
                right.insert(right.end(), buffer.getReadPointer(1), buffer.getReadPointer(1) + kBlock);
            }
            const std::string what = std::string(kitName) + " at " + std::to_string(static_cast<int>(rate)) + " Hz";
            ASSERT_TRUE(allFinite(left) && allFinite(right)) << what;
            EXPECT_GT(peak(left), 0.01f) << what << ": it plays";
            EXPECT_LT(std::max(peak(left), peak(right)), 1.0f) << what;
            for (const auto* channel : {&left, &right}) {
                EXPECT_LT(Measure::longestRunNear(channel->data(), channel->size(), OutputLimiter::kCeiling, 0.001), 3u)
                    << what;
                // Nor flat at any level: no three samples at the channel's
                // top within a millionth (a wave's crest moves more than that
                // from sample to sample).
                EXPECT_LT(Measure::longestRunNear(channel->data(), channel->size(), peak(*channel), 1e-6), 3u) << what;
            }
        }
    }
}

// Peak of one note played for a quarter second at the given host block.
float notePeak(OmvelaAudioFilter& p, int block, int note)
{
    const int blocks = 12000 / block + 1;
    juce::MidiBuffer on;
    on.addEvent(juce::MidiMessage::noteOn(1, note, static_cast<juce::uint8>(100)), 0);
    const float level = peak(renderBlocks(p, block, blocks, &on));
    juce::MidiBuffer off;
    off.addEvent(juce::MidiMessage::noteOff(1, note), 0);
    renderBlocks(p, block, 24000 / block + 1, &off);
    return level;
}

TEST(HostileHosts, PrepareAndReleaseCyclesKeepTheLevel)
{
    // What the plug-in wrappers do on deactivate and activate.
    for (int block : {1, 8, 16, 17, 32, 512}) {
        auto p = makeProcessor(48000.0, block);
        p->setParameter(ParamId::kSlotTypeFirst, 0.0f);
        p->setParameter(ParamId::kSlotTypeFirst + 1, 1.0f);
        const float first = notePeak(*p, block, 62);
        ASSERT_GT(first, 0.01f) << block;
        auto cycle = [&] {
            p->releaseResources();
            p->setRateAndBufferSizeDetails(48000.0, block);
            p->prepareToPlay(48000.0, block);
        };
        for (int k = 1; k <= 1000; ++k) {
            cycle();
            if (k <= 3 || k == 1000) {
                const float level = notePeak(*p, block, 62);
                EXPECT_NEAR(20.0f * std::log10(level / first), 0.0f, 1.0f) << "block " << block << ", cycle " << k;
            } else {
                renderBlocks(*p, block, 1);
            }
        }
    }
}

// Hosts that change everything while four saxophones sound: block sizes of 1
// to 8192 frames, a different one every call; rates from 8 to 384 kHz, each
// prepared (and some released first) with the notes held; mouthpieces and
// instruments switched, and a slot set to none and back, mid-phrase. The
// output stays finite and under +6 dBFS throughout, and once every note is
// let go the kit falls silent: no note is left sounding.
TEST(HostileHosts, BlockSizesAndRatesChangingUnderSoundingSaxophonesLeaveNoNoteStuck)
{
    auto p = makeProcessor(48000.0, 512);
    for (int slot = 0; slot < 4; ++slot)
        p->setParameter(ParamId::kSlotTypeFirst + slot, 1.0f);
    std::uint32_t seed = 12345;
    const auto next = [&seed](std::uint32_t range) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % range;
    };
    // A block size spread over the whole range: small ones as often as large.
    const auto blockSize = [&] { return 1 + int(next(1u << (1 + next(13))) % 8192); };
    // Legato on every channel: the next note before the last one's release.
    int sounding[4];
    const auto phrase = [&](juce::MidiBuffer& midi, int frames) {
        for (int ch = 1; ch <= 4; ++ch) {
            if (next(3) != 0)
                continue;
            const int to = 50 + int(next(24));
            const int at = int(next(std::uint32_t(frames)));
            midi.addEvent(juce::MidiMessage::noteOn(ch, to, static_cast<juce::uint8>(60 + next(60))), at);
            if (to != sounding[ch - 1])
                midi.addEvent(juce::MidiMessage::noteOff(ch, sounding[ch - 1]), at);
            sounding[ch - 1] = to;
        }
    };
    juce::MidiBuffer start;
    for (int ch = 1; ch <= 4; ++ch) {
        sounding[ch - 1] = 50 + 3 * ch;
        start.addEvent(juce::MidiMessage::noteOn(ch, sounding[ch - 1], static_cast<juce::uint8>(100)), 0);
    }
    renderBlocks(*p, 512, 4, &start);
    float loudest = 0.0f;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    for (double rate : {48000.0, 8000.0, 384000.0, 22050.0, 96000.0, 11025.0, 192000.0, 44100.0}) {
        if (next(2) == 0)
            p->releaseResources();
        p->prepareToPlay(rate, 1 + int(next(8192)));
        // A tenth of a second at each rate (up to 12000 frames), in blocks of
        // any size.
        for (int done = 0; done < std::min(int(rate / 10), 12000);) {
            const int frames = blockSize();
            juce::MidiBuffer midi;
            phrase(midi, frames);
            const int slot = int(next(4));
            switch (next(16)) {
            case 0: p->setParameter(ParamId::kMuteKindFirst + slot, float(next(3))); break;
            case 1: p->setParameter(ParamId::kSlotTypeFirst + slot, -1.0f); break;
            case 2: p->setParameter(ParamId::kSlotTypeFirst + slot, 0.0f); break;
            case 3: p->setParameter(ParamId::kSlotTypeFirst + slot, 1.0f); break;
            default: break;
            }
            const auto out = renderBlocks(*p, frames, 1, &midi);
            ASSERT_TRUE(allFinite(out)) << rate << " Hz, block of " << frames;
            ASSERT_LT(peak(out), kSixDb) << rate << " Hz, block of " << frames;
            loudest = std::max(loudest, peak(out));
            done += frames;
        }
    }
    p->soundManager().drainEngineTexts(); // what the message thread writes
    const std::string printed = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    EXPECT_GT(loudest, 0.01f) << "the saxophones sounded";
    // Nothing the engine refused along the way (a voice asked to rest that
    // cannot, say): such a message is written from the audio thread.
    EXPECT_EQ(printed.find("ERROR"), std::string::npos) << printed;
    for (int slot = 0; slot < 4; ++slot)
        p->setParameter(ParamId::kSlotTypeFirst + slot, 1.0f);
    juce::MidiBuffer off;
    for (int ch = 1; ch <= 4; ++ch)
        off.addEvent(juce::MidiMessage::noteOff(ch, sounding[ch - 1]), 0);
    renderBlocks(*p, 441, 1, &off);
    renderBlocks(*p, 441, 200);
    const auto tail = renderBlocks(*p, 441, 20);
    EXPECT_TRUE(allFinite(tail));
    EXPECT_LT(peak(tail), 1e-4f) << "two seconds after every note was let go";
}

} // namespace
} // namespace OMVELA
