/*
 * Renders one saxophone voice to a sample buffer, and wraps that as a command that leaves a WAV
 * file. runVoiceRender turns option pairs into a setup, reads the message script and hands both to
 * renderVoice. That checks its arguments, builds the patch in a Session's context, writes the
 * table edits, looks up every message's controller and then synthesizes in blocks cut at the
 * message times. Table edits and compiledTableValue share tableComponent, so both address an entry
 * the same way. Refusals made here go through fail, which throws ParamError.
 */
#include "VoiceRender.h"

#include "Params.h"

#include "pherin.h"
#include "tools/fx/WavFile.h"
#include "voice_patches/VoicePatch.h"
#include "voice_patches/generated/SaxophoneData.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace saxdata {

namespace {

constexpr int kOutputs = 4;
constexpr unsigned kBlock = 64;

[[noreturn]] void fail(const std::string& what)
{
    throw ParamError(what);
}

// The one place a mouthpiece name is checked: renderVoice later tests only for "jazz" and builds
// every other name as the classic patch, so a new mouthpiece needs a branch in both.
const OMVELA::SaxophoneVoicingData& voicingFor(const std::string& mouthpiece)
{
    if (mouthpiece == "classic")
        return OMVELA::classicVoicingData();
    if (mouthpiece == "jazz")
        return OMVELA::jazzVoicingData();
    fail("mouthpiece \"" + mouthpiece + "\": expected classic or jazz");
}

// Turns a 0-based layer, counted over all zeta layers, and a 1-based note into the index of a flat
// array where notes run fastest. With 30 notes, layer 2 and note 5 give 2 x 30 + 5 - 1 = 64.
int tableComponent(const OMVELA::SaxophoneVoicingData& data, const std::string& table, int layer, int note)
{
    const OMVELA::SaxophoneVoicingTable* t = OMVELA::findVoicingTable(data, table.c_str());
    if (!t)
        fail("table \"" + table + "\" is not a voicing table");
    const int layers = t->layers * t->zetaLayers;
    if (layer < 0 || layer >= layers)
        fail(format("%s: layer %d is outside 0..%d", table.c_str(), layer, layers - 1));
    if (note < 1 || note > data.notes)
        fail(format("%s: note %d is outside 1..%d", table.c_str(), note, data.notes));
    return layer * data.notes + note - 1;
}

// Owns a context for one render and puts the caller's current context back.
class Session {
public:
    // The caller's current context is read before the new ones are made. context_ carries the
    // patch; own_ is the current context whenever the table edits do not need the patch's.
    Session() : previous_(pherin_get_current_context()), context_(pherin_make_context()), own_(pherin_make_context())
    {
        if (!context_ || !own_)
            fail("the engine made no context");
    }
    ~Session()
    {
        if (context_)
            pherin_destroy_context(context_);
        if (own_)
            pherin_destroy_context(own_);
        // Restored last, once both contexts of the session are destroyed, and also when
        // renderVoice throws halfway.
        pherin_set_current_context(previous_);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    Pherin_Context* context() const { return context_; }
    Pherin_Context* own() const { return own_; }

private:
    Pherin_Context* previous_;
    Pherin_Context* context_;
    Pherin_Context* own_;
};

} // namespace

double compiledTableValue(const std::string& mouthpiece, const std::string& table, int layer, int note)
{
    const auto& data = voicingFor(mouthpiece);
    const int k = tableComponent(data, table, layer, note);
    return OMVELA::findVoicingTable(data, table.c_str())->values[k];
}

std::vector<float> renderVoice(const VoiceRenderSetup& setup, const std::vector<TimedMessage>& messages)
{
    const auto& data = voicingFor(setup.mouthpiece);
    if (setup.rate != 44100 && setup.rate != 48000)
        fail(format("rate %d: expected 44100 or 48000", setup.rate));
    if (setup.slot < 0 || setup.slot > 3)
        fail(format("slot %d: expected 0..3", setup.slot));
    double seconds = setup.seconds;
    // Without messages the default length is 1 s. A NaN is not below 0, so it passes this test and
    // is caught by the finite check that follows.
    if (seconds < 0.0)
        seconds = (messages.empty() ? 0.0 : messages.back().time) + 1.0;
    if (!std::isfinite(seconds) || seconds > 3600.0)
        fail(format("length %g s: expected at most an hour", seconds));
    const std::string suffix = OMVELA::voicePatchSuffix(setup.slot);

    Session session;
    Pherin_Context* c = session.context();
    if (pherin_clear(c) != 0 || pherin_set_precision(c, "float") != 0 ||
        pherin_set_sample_rate(c, double(setup.rate)) != 0)
        fail("the engine refused the context's set-up");
    pherin_set_current_context(session.own());
    if (setup.mouthpiece == "jazz") {
        // The two halves on one block, as the kit builds them.
        OMVELA::VoicePatchHandles block;
        // Both halves receive the address of the same handle pointer, and the exciter half is
        // built before the resonator half.
        OMVELA::VoicePatchHandles* handles = &block;
        if (int code = OMVELA::buildVoicePatchExciter(c, &handles, setup.slot); code != 0)
            fail(format("the exciter half of the voice patch failed (engine code %d)", code));
        if (int code = OMVELA::buildVoicePatchResonator(c, &handles, setup.slot); code != 0)
            fail(format("the resonator half of the voice patch failed (engine code %d)", code));
    } else if (int code = OMVELA::buildVoicePatch(c, setup.slot); code != 0) {
        fail(format("the voice patch build failed (engine code %d)", code));
    }

    // The direct value calls look their handle up in the calling thread's
    // current context: the patch's, while the tables are edited.
    pherin_set_current_context(c);
    for (const TableEdit& e : setup.edits) {
        const int k = tableComponent(data, e.table, e.layer, e.note);
        const std::string name = e.table + suffix;
        Pherin_Root* table = pherin_get_controller_for_message(c, name.c_str());
        if (!table)
            fail("the patch has no controller " + name);
        // The finite test stands first, so a NaN or an infinity is refused before the engine sees
        // it.
        if (!std::isfinite(e.value) || pherin_set_value(table, k, e.value) != 0)
            fail(format("%s[%d,%d] = %g was refused", e.table.c_str(), e.layer, e.note, e.value));
    }
    pherin_set_current_context(session.own());

    // Every message names a controller of the patch, checked before the first sample.
    for (const TimedMessage& m : messages)
        if (!pherin_get_controller_for_message(c, (m.controller + suffix).c_str()))
            fail(format("message %s at %g s: the patch has no such controller", (m.controller + suffix).c_str(),
                        m.time));

    const auto frames = std::size_t(std::llround(seconds * setup.rate));
    // The engine is given a buffer for each of the four outputs on every block, though only the
    // slot's own channel is returned.
    std::vector<std::vector<float>> out(kOutputs, std::vector<float>(frames, 0.0f));
    std::size_t next = 0;
    std::size_t done = 0;
    // The loop condition lets a message due exactly at the last frame still be sent after the
    // final block; messages later than that are dropped by the break below.
    while (done < frames || next < messages.size()) {
        // A message goes out before the block that starts at its rounded sample. The list is
        // walked once from the front, so the messages have to be in time order.
        while (next < messages.size() && std::llround(messages[next].time * setup.rate) <= (long long)done) {
            const TimedMessage& m = messages[next++];
            const std::string name = m.controller + suffix;
            if (int code = pherin_message(c, name.c_str(), int(m.values.size()), m.values.data()); code != 0)
                fail(format("message %s at %g s was refused (engine code %d)", name.c_str(), m.time, code));
        }
        if (done >= frames)
            break;
        std::size_t n = std::min<std::size_t>(kBlock, frames - done);
        // Shortens the block to end where the next message falls: one at sample 100 gives blocks
        // of 64 and 36, then the message. The loop above has sent everything due by now, so the
        // difference is at least 1 and no block is empty.
        if (next < messages.size())
            n = std::min<std::size_t>(n, std::size_t(std::llround(messages[next].time * setup.rate)) - done);
        float* at[kOutputs];
        for (int k = 0; k < kOutputs; ++k)
            at[k] = out[std::size_t(k)].data() + done;
        if (pherin_max_synthesis(c, unsigned(n), 0, kOutputs, nullptr, at) != 0)
            fail(format("the engine stopped at %.3f s", double(done) / setup.rate));
        done += n;
    }
    return std::move(out[std::size_t(setup.slot)]);
}

// Options are read in pairs from index 1, so args[0] is skipped as the command word. A repeated
// option keeps its last value.
int runVoiceRender(const std::vector<std::string>& args)
{
    VoiceRenderSetup setup;
    std::string script, outPath;
    for (std::size_t i = 1; i < args.size(); i += 2) {
        const std::string& key = args[i];
        if (i + 1 >= args.size())
            fail("option " + key + " has no value");
        const std::string& value = args[i + 1];
        // Runs a single option through the parameter-file reader, so numbers are parsed and
        // reported as they are in a parameter set. The negated comparison also refuses NaN.
        auto number = [&](double lo, double hi) {
            const Params p = Params::parse(key + " " + value + "\n", "command line");
            double v = p.number(key);
            if (!(v >= lo && v <= hi))
                p.fail(key, value + " is outside " + format("%g..%g", lo, hi));
            return v;
        };
        if (key == "--mouthpiece")
            setup.mouthpiece = value;
        else if (key == "--rate")
            setup.rate = int(number(1, 1e6));
        else if (key == "--slot")
            setup.slot = int(number(0, 3));
        else if (key == "--seconds")
            setup.seconds = number(0, 3600);
        else if (key == "--messages")
            script = value;
        else if (key == "--out")
            outPath = value;
        else
            fail("unknown option " + key);
    }
    if (script.empty() || outPath.empty())
        fail("render needs --messages SCRIPT and --out FILE.wav");
    std::ifstream in(script, std::ios::binary);
    if (!in)
        fail("cannot read " + script);
    std::stringstream text;
    text << in.rdbuf();
    const auto messages = parseMessageScript(text.str(), script);

    fxtool::Wav wav;
    wav.channels = 1;
    wav.rate = setup.rate;
    wav.data.push_back(renderVoice(setup, messages));
    // The sound is rendered before any file is opened, then written under a temporary name and
    // renamed. A failure on the way removes the temporary, so outPath never holds a half-written
    // file.
    const std::string temporary = outPath + ".partial";
    if (std::string error = fxtool::writeWav(temporary, wav); !error.empty()) {
        std::remove(temporary.c_str());
        fail(outPath + ": " + error);
    }
    if (std::rename(temporary.c_str(), outPath.c_str()) != 0) {
        std::remove(temporary.c_str());
        fail(outPath + ": cannot rename the written file into place");
    }
    std::printf("%s: %zu samples at %d Hz\n", outPath.c_str(), wav.data[0].size(), setup.rate);
    return 0;
}

} // namespace saxdata
