#pragma once
#include <array>
#include <atomic>
#include <bit>
#include <cstdint>

#include "Sound/ParameterIds.h"

namespace OMVELA {

// Parameter changes reported from any thread (the audio thread among them),
// collected without locks for the message thread: one bit per id and the
// id's last reported value. Reporting the value an id already has marks
// nothing; an id reported many times between two drains is delivered once,
// with its latest value.
class ParameterChangeSet {
public:
    ParameterChangeSet() { forgetValues(); }

    // Any thread; no allocation, lock or system call. True when id is marked.
    bool mark(int id, float value) noexcept
    {
        if (!ParamId::isValid(id))
            return false;
        const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
        if (m_values[static_cast<std::size_t>(id)].exchange(bits, std::memory_order_acq_rel) == bits)
            return false;
        m_marks[static_cast<std::size_t>(id) / 64].fetch_or(std::uint64_t{1} << (id % 64), std::memory_order_release);
        return true;
    }

    // Any thread: marks the id whatever its value (a report that is an event,
    // such as a note heard, counts every time).
    bool markEvent(int id, float value) noexcept
    {
        if (!ParamId::isValid(id))
            return false;
        m_values[static_cast<std::size_t>(id)].store(std::bit_cast<std::uint32_t>(value), std::memory_order_release);
        m_marks[static_cast<std::size_t>(id) / 64].fetch_or(std::uint64_t{1} << (id % 64), std::memory_order_release);
        return true;
    }
    // Calls deliver(id, value) once for every id marked since the last drain,
    // in id order; returns how many. One thread drains (the message thread).
    template <class Deliver>
    int drain(Deliver&& deliver)
    {
        int count = 0;
        for (std::size_t w = 0; w < m_marks.size(); ++w) {
            std::uint64_t word = m_marks[w].exchange(0, std::memory_order_acq_rel);
            while (word != 0) {
                const int bit = std::countr_zero(word);
                word &= word - 1;
                const int id = static_cast<int>(w * 64) + bit;
                const std::uint32_t bits = m_values[static_cast<std::size_t>(id)].load(std::memory_order_acquire);
                if (bits == kNoValue)
                    continue; // forgotten between its report and now: no value to give
                deliver(id, std::bit_cast<float>(bits));
                ++count;
            }
        }
        return count;
    }

    // The next report of every id marks it, whatever its value (after the
    // values were replaced wholesale, as when a state is reloaded). Ids
    // marked and not drained yet keep their values for the drain.
    void forgetValues() noexcept
    {
        for (std::size_t id = 0; id < m_values.size(); ++id) {
            const bool pending = (m_marks[id / 64].load(std::memory_order_acquire) >> (id % 64)) & 1u;
            if (!pending)
                m_values[id].store(kNoValue, std::memory_order_relaxed);
        }
    }

private:
    // A NaN no computation makes: the value of an id not reported yet.
    static constexpr std::uint32_t kNoValue = 0x7FC0A5A5u;
    static constexpr std::size_t kWords = (ParamId::kCount + 63) / 64;

    std::array<std::atomic<std::uint64_t>, kWords> m_marks{};
    std::array<std::atomic<std::uint32_t>, ParamId::kCount> m_values{};
};

} // namespace OMVELA
