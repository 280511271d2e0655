#include "Riffs/RiffPlayer.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "Riffs/Riff.h"
#include "Sound/GuiListener.h"
#include "Sound/SoundBoxes/Effects/SoundBoxEffects.h"

namespace OMVELA {

namespace {
constexpr int kPresetsReloadedId = 710;
constexpr int kFirstSlotRefreshId = 106;

void zero(float** outputs, int count)
{
    std::memset(outputs[0], 0, sizeof(float) * static_cast<size_t>(count));
    std::memset(outputs[1], 0, sizeof(float) * static_cast<size_t>(count));
}
} // namespace

RiffPlayer::RiffPlayer() = default;

RiffPlayer::~RiffPlayer()
{
    // No block renders any more (the owner waits for that first).
    detachHolder();
}

void RiffPlayer::detachHolder()
{
    if (m_holder)
        m_holder->release();
    m_holder = nullptr;
}

void RiffPlayer::setSampleRate(float rate)
{
    m_sample_rate = rate;
    for (auto& s : m_sections)
        if (s)
            s->prepare(kBlock, rate);
}

void RiffPlayer::setBlockSize(int size)
{
    m_block_size = std::max(1, size);
}

void RiffPlayer::setTransposition(int toKey, int toMode, bool enabled)
{
    m_transposition.store((std::clamp(toKey, 0, 11)) | (std::clamp(toMode, 0, 2) << 4) | (enabled ? 1 << 8 : 0));
}

// ---------------------------------------------------------------- message thread

void RiffPlayer::prepareEffects()
{
    if (m_prepared.load())
        return;
    // The sections of the last release come back when they still wait for
    // deletion (the audio thread has not rendered since): a mode switched
    // back and forth without rendering keeps one set, not one per switch.
    // They are only lent to a riff again through a preparation, which the
    // audio thread asks for once it renders no riff.
    if (m_retired_sections.size() >= m_sections.size()) {
        for (size_t s = m_sections.size(); s-- > 0;) {
            m_sections[s] = std::move(m_retired_sections.back());
            m_retired_sections.pop_back();
        }
    } else {
        for (auto& s : m_sections) {
            s = std::make_unique<SoundBoxEffects>();
            s->prepare(kBlock, m_sample_rate);
        }
    }
    // A selection made since the release (a riff displayed or a riff key
    // taken while the mode was left) was prepared without sections, if at
    // all: selecting that riff again must install it anew, or the audio
    // thread would keep it as it landed, unprepared and silent.
    m_any_selected = false;
    m_prepared.store(true);
}

void RiffPlayer::release()
{
    if (!m_prepared.load())
        return;
    for (auto& s : m_sections)
        if (s)
            m_retired_sections.push_back(std::move(s));
    m_current_id.clear();
    m_selected = nullptr;
    m_any_selected = false;
    install(nullptr, false);
    m_release_serial = m_next_serial;
    m_prepared.store(false);
}

void RiffPlayer::install(Riff* riff, bool start)
{
    m_installed.push_back({++m_next_serial, riff});
    m_selection.install(new Selection{riff, start, m_next_serial});
}

void RiffPlayer::selectRiff(const std::string& id, Riff* riff, bool startOnSwitch)
{
    if (m_any_selected && id == m_current_id && riff == m_selected)
        return;
    m_current_id = id;
    m_selected = riff;
    m_any_selected = true;
    install(riff, startOnSwitch);
    if (m_listener)
        m_listener->parameterChanged(kPresetsReloadedId, 1.0f);
}

void RiffPlayer::nameSelection(const std::string& id, Riff* riff)
{
    if (m_any_selected && m_selected == riff)
        m_current_id = id;
}

bool RiffPlayer::holds(const Riff* riff) const
{
    if (riff == nullptr)
        return false;
    if (riff == m_selected || riff == m_holder)
        return true;
    for (const Installed& i : m_installed)
        if (i.riff == riff)
            return true;
    return false;
}

void RiffPlayer::requestService()
{
    m_service_due.store(true);
    if (ServiceNotifier notify = m_service_notifier.load())
        notify(m_service_notifier_data.load());
}

void RiffPlayer::service()
{
    m_service_due.store(false);
    prepareRequested();
    const uint64_t made = m_audio_selections_made.load(std::memory_order_acquire);
    if (Riff* riff = m_audio_selection.exchange(nullptr)) {
        if (riff != m_selected || !m_any_selected) {
            m_selected = riff;
            m_any_selected = true;
            m_current_id.clear();
            install(riff, m_audio_selection_start.load());
        }
    }
    m_audio_selections_installed.store(made, std::memory_order_release);
    m_selection.collect();
    deleteRetiredSections();
    if (m_switched.exchange(false) && m_listener && m_holder)
        m_listener->parameterChanged(kFirstSlotRefreshId + m_holder->getCurrentTrack(), 0.0f);
}

void RiffPlayer::prepareRequested()
{
    // The audio thread renders no riff now: hand the sections on.
    if (const uint64_t serial = m_prepare_request.exchange(0)) {
        Riff* riff = nullptr;
        for (const Installed& i : m_installed)
            if (i.serial == serial)
                riff = i.riff;
        std::erase_if(m_installed, [serial](const Installed& i) { return i.serial < serial; });
        // The holder gives its sections back unless it is prepared again with
        // them: also when it is the riff selected but the player let go of
        // the sections meanwhile (the mode was left), which then retires them.
        if (m_holder && (m_holder != riff || !m_sections[0])) {
            m_holder->release();
            m_holder = nullptr;
        }
        // A riff selected again after a release is prepared again: its kit
        // may have changed meanwhile (a state read, a preset loaded).
        if (riff && m_sections[0]) {
            SoundBoxEffects* lent[4] = {m_sections[0].get(), m_sections[1].get(), m_sections[2].get(),
                                        m_sections[3].get()};
            riff->prepareForPlaying(lent);
            // The kit's first block after its set-up renders here, not in the
            // audio thread's switch block (which it would make the slowest).
            float* settle[2] = {m_settle[0], m_settle[1]};
            riff->settleKit(settle, kBlock, m_block_size);
            m_holder = riff;
        }
        m_released_serial.store(serial);
        m_ready_serial.store(serial, std::memory_order_release);
    }
}

void RiffPlayer::deleteRetiredSections()
{
    // Deleted once the audio thread took the selection that let go of them,
    // and the riff that held them gave them back.
    if (m_retired_sections.empty() || m_released_serial.load() < m_release_serial || m_rendering.load())
        return;
    m_retired_sections.clear();
}

// ---------------------------------------------------------------- audio thread

void RiffPlayer::selectRiffFromAudio(Riff* riff, bool startOnSwitch)
{
    m_audio_selection_start.store(startOnSwitch);
    m_audio_selection.store(riff);
    m_audio_selections_made.fetch_add(1, std::memory_order_release);
    requestService();
}

void RiffPlayer::switchTo(Selection* target)
{
    if (m_current) {
        m_current->silence();
        m_current = nullptr;
    }
    m_target = target;
    m_start_on_switch = target && target->start;
    m_switching = true;
    m_gap = static_cast<int>(m_sample_rate * kGapSeconds);
    m_gap_blocks = 0;
    if (target) {
        m_prepare_request.store(target->serial);
        requestService();
    }
}

void RiffPlayer::renderBlock(float** outputs, int count, double hostPosition, float hostTempo, int hostBlock)
{
    count = std::clamp(count, 0, kBlock);
    m_rendering.store(true);
    if (m_offline.load()) {
        // Rendering for a file: a selection made on this thread (a riff key)
        // is installed before this block, so it lands on the same sample
        // whatever the host's block size and the message thread's timing.
        const uint64_t made = m_audio_selections_made.load(std::memory_order_acquire);
        for (int waited = 0; waited < kMaxOfflineWaitMs * 10 &&
                             m_audio_selections_installed.load(std::memory_order_acquire) < made; ++waited) {
            requestService();
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    }
    Selection* selection = m_selection.adopt();
    if (selection != m_target)
        switchTo(selection);

    const int command = m_command.exchange(kNone);
    if (command != kNone) {
        if (m_switching)
            m_start_on_switch = command == kPlay;
        else if (m_current && command == kPlay)
            m_current->start();
        else if (m_current)
            m_current->stop();
    }

    if (m_switching) {
        zero(outputs, count);
        ++m_gap_blocks;
        if (m_gap > 0) {
            m_gap = std::max(0, m_gap - count);
        } else if (m_target == nullptr || m_target->riff == nullptr) {
            m_switching = false; // nothing to switch to: silence
        } else {
            const uint64_t serial = m_target->serial;
            if (m_ready_serial.load(std::memory_order_acquire) != serial && m_offline.load()) {
                for (int waited = 0; waited < kMaxOfflineWaitMs * 10 &&
                                     m_ready_serial.load(std::memory_order_acquire) != serial; ++waited) {
                    requestService();
                    std::this_thread::sleep_for(std::chrono::microseconds(100));
                }
            }
            if (m_ready_serial.load(std::memory_order_acquire) == serial) {
                // The switch block: silent (its kit settled when it was
                // prepared); the riff sounds from the next block on.
                m_current = m_target->riff;
                if (m_start_on_switch)
                    m_current->start();
                m_switching = false;
                m_switched.store(true);
                requestService();
            }
        }
        m_rendering.store(false);
        return;
    }
    if (m_current == nullptr) {
        zero(outputs, count);
        m_rendering.store(false);
        return;
    }

    m_kepler.setFrom(m_current->getTune());
    const int t = m_transposition.load();
    m_kepler.toKey = t & 0x0F;
    m_kepler.toMode = (t >> 4) & 0x0F;
    m_kepler.enabled = (t & (1 << 8)) != 0;
    const int mode = m_tempo_mode.load();
    const float tempo = mode == 0 ? m_current->getTempo() : mode == 2 ? m_fixed_tempo.load() : hostTempo;
    m_current->renderRiffBlock(tempo, hostPosition, outputs, count, m_kepler, m_loop.load(), hostBlock);
    m_rendering.store(false);
}

} // namespace OMVELA
