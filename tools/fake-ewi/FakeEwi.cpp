/*
 * Plays the controller's side of a MIDI conversation without ports or a clock of its own. The
 * caller passes in one complete message with its time and gets back the replies, each with the
 * time at which to send it. Parameter writes change the stored banks, so later dump replies and
 * value lookups show them.
 */
#include "tools/fake-ewi/FakeEwi.h"

#include <cstdio>
#include <cstdlib>

namespace OMVELA::test {

FakeEwi::FakeEwi(const Options& options) : m_options(options) {}

std::vector<std::uint8_t> FakeEwi::identityReply(IdentityReply kind)
{
    switch (kind) {
    case IdentityReply::Short: // cut before the family and the model
        return {0xF0, 0x7E, 0x10, 0x06, 0x02, 0x47, 0x6D, 0xF7};
    case IdentityReply::Long: // ten further bytes before the end
        return {0xF0, 0x7E, 0x10, 0x06, 0x02, 0x47, 0x6D, 0x00, 0x19, 0x00, 0x01, 0x00, 0x00,
                0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x08, 0x09, 0x0A, 0xF7};
    case IdentityReply::Wrong: // another maker
        return {0xF0, 0x7E, 0x10, 0x06, 0x02, 0x41, 0x6D, 0x00, 0x19, 0x00, 0x01, 0x00, 0x00, 0xF7};
    case IdentityReply::Normal:
        break;
    }
    return {0xF0, 0x7E, 0x10, 0x06, 0x02, 0x47, 0x6D, 0x00, 0x19, 0x00, 0x01, 0x00, 0x00, 0xF7};
}

// Seven head bytes, the values and the end byte: 16 bytes for bank 0, 20 for bank 2. A number
// other than 0 selects bank 2's values.
std::vector<std::uint8_t> FakeEwi::bankReply(int bank) const
{
    const std::uint8_t* values = bank == 0 ? m_options.bank0.data() : m_options.bank2.data();
    const std::size_t count = bank == 0 ? m_options.bank0.size() : m_options.bank2.size();
    std::vector<std::uint8_t> reply(7 + count + 1);
    const std::uint8_t head[7] = {0xF0, 0x47, 0x7F, 0x6D, static_cast<std::uint8_t>(bank), 0x00, 0x00};
    for (std::size_t i = 0; i < 7; ++i)
        reply[i] = head[i];
    for (std::size_t i = 0; i < count; ++i)
        reply[7 + i] = values[i];
    reply.back() = 0xF7;
    return reply;
}

// -1 stands for a bank or index that does not exist; stored values are unsigned and cannot be
// mistaken for it.
int FakeEwi::value(int bank, int index) const
{
    if (bank == 0 && index >= 0 && index < 8)
        return m_options.bank0[static_cast<std::size_t>(index)];
    if (bank == 2 && index >= 0 && index < 12)
        return m_options.bank2[static_cast<std::size_t>(index)];
    return -1;
}

std::vector<FakeEwi::Reply> FakeEwi::receive(const std::uint8_t* d, std::size_t size, double ms)
{
    std::vector<Reply> replies;
    // The size is tested first, so no byte past the end is read. The device byte d[2] is not
    // compared, so a request to any device is answered.
    if (size == 6 && d[0] == 0xF0 && d[1] == 0x7E && d[3] == 0x06 && d[4] == 0x01 && d[5] == 0xF7) {
        if (m_options.identity != Answer::Never)
            replies.push_back({ms + (m_options.identity == Answer::Late ? m_options.identityDelayMs : 0.0),
                               identityReply(m_options.identityReply)});
    } else if (size == 8 && d[0] == 0xF0 && d[1] == 0x47 && d[3] == 0x6D && (d[4] == 0x40 || d[4] == 0x42)
               && d[7] == 0xF7) {
        // 0x40 asks for bank 0 and 0x42 for bank 2. The reply is built now even when it is due
        // later, so a write arriving during the delay does not show in it.
        if (m_options.dump != Answer::Never)
            replies.push_back({ms + (m_options.dump == Answer::Late ? m_options.dumpDelayMs : 0.0),
                               bankReply(d[4] == 0x40 ? 0 : 2)});
    } else if (size == 3 && (d[0] & 0xF0) == 0xB0) {
        // The bank and index stay selected between messages: 99 = 2, 98 = 3, then 6 = 100 stores
        // 100 in bank2[3], and another 6 overwrites it. Other banks and indexes out of range are
        // ignored.
        if (d[1] == 99)
            m_bank = d[2];
        else if (d[1] == 98)
            m_index = d[2];
        else if (d[1] == 6) {
            if (m_bank == 0 && m_index >= 0 && m_index < 8)
                m_options.bank0[static_cast<std::size_t>(m_index)] = d[2];
            else if (m_bank == 2 && m_index >= 0 && m_index < 12)
                m_options.bank2[static_cast<std::size_t>(m_index)] = d[2];
        }
    }
    return replies;
}

std::string FakeEwi::hex(const std::uint8_t* data, std::size_t size)
{
    std::string text;
    // Room for a space, two digits and the closing zero.
    char byte[4];
    for (std::size_t i = 0; i < size; ++i) {
        std::snprintf(byte, sizeof byte, i == 0 ? "%02X" : " %02X", data[i]);
        text += byte;
    }
    return text;
}

bool FakeEwi::parseAnswer(const std::string& text, Answer& answer, double& delayMs)
{
    if (text == "now") {
        answer = Answer::Now;
        return true;
    }
    if (text == "never") {
        answer = Answer::Never;
        return true;
    }
    char* end = nullptr;
    const double ms = std::strtod(text.c_str(), &end);
    // Refuses empty text, trailing characters, negative numbers and, through the negated test,
    // NaN. The outputs are then left untouched.
    if (end == text.c_str() || *end != '\0' || !(ms >= 0.0))
        return false;
    answer = Answer::Late;
    delayMs = ms;
    return true;
}

} // namespace OMVELA::test
