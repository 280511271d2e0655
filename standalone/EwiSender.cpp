/*
 * Moves messages from the exchange into a list sorted by due time and hands each to the ports once
 * that time, less the ports' lead, has come. With nothing pending it looks every millisecond for
 * three seconds after the last activity, then waits half a second at a time unless poke() wakes
 * it. Once started, the thread alone uses m_pending; the sent count is atomic so that other
 * threads can read it.
 */
#include "standalone/EwiSender.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "standalone/MidiPorts.h"

namespace OMVELA {

namespace {
// How long the sender keeps looking for flushes after the exchange was busy.
constexpr double kWatchMs = 3000.0;
} // namespace

EwiSender::EwiSender(EwiExchange& exchange, MidiPorts& ports)
    : juce::Thread("EWI sender"), m_exchange(exchange), m_ports(ports)
{
    m_pending.reserve(512);
    startThread(juce::Thread::Priority::high);
}

EwiSender::~EwiSender()
{
    signalThreadShouldExit();
    notify();
    stopThread(5000);
}

void EwiSender::poke()
{
    notify();
}

void EwiSender::run()
{
    std::uint32_t seenActivity = m_exchange.activity();
    double watchUntil = 0.0;
    while (!threadShouldExit()) {
        EwiExchange::Outgoing message;
        while (m_exchange.popOutgoing(message)) {
            // A message goes behind those with the same due time, so equal times leave in the
            // order they were popped: 5 joins 3, 5, 8 just before the 8.
            const auto at = std::upper_bound(m_pending.begin(), m_pending.end(), message.dueMs,
                                             [](double due, const EwiExchange::Outgoing& m) { return due < m.dueMs; });
            m_pending.insert(at, message);
        }
        double now = juce::Time::getMillisecondCounterHiRes();
        const std::uint32_t activity = m_exchange.activity();
        if (activity != seenActivity || !m_pending.empty()) {
            seenActivity = activity;
            watchUntil = now + kWatchMs;
        }
        const double lead = m_ports.leadTimeMs();
        std::size_t sent = 0;
        // With a lead of 2000 and a clock of 10000, everything due up to 12000 goes now; with no
        // lead, only what is due by 10000.
        while (sent < m_pending.size() && m_pending[sent].dueMs - lead <= now) {
            const auto& m = m_pending[sent];
            m_ports.send(juce::MidiMessage(m.bytes.data(), m.size, 0.0), m.dueMs);
            ++sent;
        }
        if (sent > 0) {
            m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(sent));
            m_sent.fetch_add(static_cast<int>(sent), std::memory_order_relaxed);
            // Sending took time, so the wait below is measured from a fresh reading.
            now = juce::Time::getMillisecondCounterHiRes();
        }
        if (!m_pending.empty()) {
            const double untilDue = m_pending.front().dueMs - lead - now;
            if (untilDue < 2.0) {
                // The last stretch precisely, not to the next millisecond tick.
                std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(std::max(0.0, untilDue)));
            } else {
                wait(1); // flushes may come meanwhile
            }
        } else if (now < watchUntil) {
            wait(1); // a flush follows the exchange's requests within a block
        } else {
            wait(500);
        }
    }
}

} // namespace OMVELA
