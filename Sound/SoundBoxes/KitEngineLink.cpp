/*
 * Keeps one kit's voice patches in the synthesis engine and asks the engine for each audio block.
 * start() takes the context, rebuild() clears the script and builds the patches anew, and
 * synthesize() renders from them. Set-up waits for the engine lock step by step, while
 * synthesize() only tries it and gives the block up when it is taken. Otherwise the two sides
 * share atomics: the context, where null turns both off, the rest flags, and the flag that hands a
 * failed block to deliverReports().
 */
#include "Sound/SoundBoxes/KitEngineLink.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "Sound/MessageReporter.h"

namespace OMVELA {

bool engineRecordingRequested()
{
    const char* value = std::getenv("STRELO_DEBUG");
    return value != nullptr && std::strcmp(value, "1") == 0;
}

bool KitEngineLink::start(Pherin::Context* context, std::mutex* lock)
{
    m_lock = lock;
    // Withdrawn before the engine is initialised, so that a block begun meanwhile, or after a
    // failed start, finds null and answers kNoContext.
    m_context.store(nullptr);
    const int result = locked([&] { return m_engine->initialize(); });
    if (result != 0) {
        reportMessage(kErrorTitle, "initialisation of Pherin failed");
        return false;
    }
    // When a lock was given, one hold covers both steps, so synthesize() cannot slip a call in on
    // the new context before recording is on.
    locked([&] {
        m_context.store(context);
        if (context != nullptr && engineRecordingRequested())
            m_engine->enableRecording(context);
        return 0;
    });
    if (context == nullptr) {
        reportMessage(kErrorTitle, "could not make a context");
        return false;
    }
    return true;
}

void KitEngineLink::clearScript()
{
    Pherin::Context* context = m_context.load();
    if (context == nullptr)
        return;
    if (locked([&] { return m_engine->clear(context); }) != 0)
        reportMessage(kErrorTitle, "Could not clear script");
}

void KitEngineLink::applySettings(float sampleRate)
{
    Pherin::Context* context = m_context.load();
    if (context == nullptr)
        return;
    locked([&] {
        m_engine->setPrecisionFloat(context);
        m_engine->setBitDepth(context, 16);
        return 0;
    });
    (void)m_engine->getSampleRate(context);
    if (locked([&] { return m_engine->setSampleRate(context, static_cast<double>(sampleRate)); }) != 0) {
        reportMessage(kErrorTitle, "could not set new sample rate");
        return;
    }
    if (locked([&] { return m_engine->installMessagePrinter(context); }) != 0)
        reportMessage(kErrorTitle, "could not set foreign message sender");
}

void KitEngineLink::rebuild(const SlotEngineInfo (&slots)[4], float sampleRate,
                            const std::function<void(int)>& beforeSlot,
                            const std::function<void()>& afterRebuild)
{
    // Without a context there is nothing to build; engine slots stay silent.
    Pherin::Context* context = m_context.load();
    if (context == nullptr)
        return;
    // Cleared first, because blocks can still run between the locked steps below and must not ask
    // for rests while patches are being replaced.
    for (auto& can : m_canRest)
        can.store(false);
    clearScript();
    applySettings(sampleRate);
    for (int i = 0; i < 4; ++i) {
        if (!isEngineCode(slots[i].code))
            continue;
        if (beforeSlot)
            beforeSlot(i);
        // One hold per slot lets the audio thread in between two builds. With codes 3, -1, 1, 2
        // only slots 0 and 2 are built, and multi() is left out because slot 0 holds 3.
        locked([&] {
            if (slots[i].mouthpiece == 0.0f) {
                m_engine->buildVoicePatch(context, i);
            } else {
                auto block = std::make_unique<VoicePatchHandles>();
                VoicePatchHandles* handles = block.get();
                m_engine->buildVoicePatchExciter(context, &handles, i);
                m_engine->buildVoicePatchResonator(context, &handles, i);
                block.reset();
                (void)m_engine->errorCode(context);
            }
            return 0;
        });
    }
    if (slots[0].code != 3 && slots[0].code != 6) {
        if (locked([&] { return m_engine->multi(context); }) != 0)
            reportMessage(kErrorTitle, "Could not execute multi script");
    }
    // Asked after multi(), since the split decides whether a channel has a voice of its own. Both
    // 0 and 1 mean it can rest, -1 that it cannot.
    for (int c = 0; c < 4; ++c)
        m_canRest[c].store(locked([&] { return m_engine->outputRestState(context, c); }) >= 0);
    if (afterRebuild)
        locked([&] {
            afterRebuild();
            return 0;
        });
    m_reportedThisSetUp.store(false);
    // Raised once the patches stand: the next applyRests() then drops the rests of the old voices
    // and also wishes recorded while the set-up ran.
    m_rebuilt.store(true);
}

void KitEngineLink::setResting(int channel, bool rest)
{
    if (channel >= 0 && channel < 4)
        m_restWanted[channel].store(rest);
}

bool KitEngineLink::resting(int channel) const
{
    // Patches built since the last engine call are awake.
    return channel >= 0 && channel < 4 && !m_rebuilt.load() && m_restApplied[channel].load();
}

void KitEngineLink::applyRests(Pherin::Context* context)
{
    if (m_rebuilt.exchange(false)) {
        // New patches: every voice awake, and no rest asked of them yet.
        for (int c = 0; c < 4; ++c) {
            m_restApplied[c].store(false);
            m_restWanted[c].store(false);
        }
    }
    for (int c = 0; c < 4; ++c) {
        if (!m_canRest[c].load()) {
            // No voice of its own there (or a model being made): nothing to
            // ask of the engine.
            m_restApplied[c].store(false);
            continue;
        }
        const bool wanted = m_restWanted[c].load();
        if (wanted == m_restApplied[c].load())
            continue;
        // A refused rest is withdrawn, so the engine is not asked again at every block. A refused
        // wake leaves the applied flag true and is therefore tried again at the next block.
        if (m_engine->restOutput(context, c, wanted) == 0)
            m_restApplied[c].store(wanted);
        else
            m_restWanted[c].store(false); // cannot rest: stays awake
    }
}

int KitEngineLink::synthesize(unsigned frames, float** out)
{
    Pherin::Context* context = m_context.load();
    if (context == nullptr)
        return kNoContext;
    int result = 0;
    if (m_lock) {
        std::unique_lock<std::mutex> guard(*m_lock, std::try_to_lock);
        if (!guard.owns_lock())
            return kBusy;
        applyRests(context);
        result = m_engine->maxSynthesis(context, frames, out);
        if (result != 0)
            m_engine->clearError(context);
    } else {
        applyRests(context);
        result = m_engine->maxSynthesis(context, frames, out);
        if (result != 0)
            m_engine->clearError(context);
    }
    if (result != 0) {
        m_failedBlocks.fetch_add(1);
        // Three failed blocks after one set-up raise the counter by 3 but the report flag only
        // once; the message itself is left to deliverReports(), off the audio thread.
        if (!m_reportedThisSetUp.exchange(true))
            m_reportDue.store(true);
    }
    return result;
}

void KitEngineLink::deliverReports()
{
    if (m_reportDue.exchange(false))
        reportMessage(kErrorTitle, "an engine block failed; engine slots were silent for it");
}

} // namespace OMVELA
