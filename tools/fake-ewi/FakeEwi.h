#pragma once
// A stand-in for an EWI wind controller's MIDI side, for tests: it answers
// the universal identity request and the dump requests of its parameter
// banks 0 and 2 (at once, late or never, as told), and takes parameter
// writes (NRPN 99 = bank, 98 = index, 6 = value on any channel) into its
// banks. No JUCE and no MIDI ports here: the tool fake-ewi puts it on JACK or
// the ALSA sequencer, the tests call it in-process.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace OMVELA::test {

class FakeEwi {
public:
    enum class Answer { Now, Late, Never };
    enum class IdentityReply { Normal, Short, Long, Wrong };

    struct Options {
        Answer identity = Answer::Now;
        double identityDelayMs = 300.0; // when late
        Answer dump = Answer::Now;
        double dumpDelayMs = 300.0;
        IdentityReply identityReply = IdentityReply::Normal;
        // Bank 0 has 8 values, bank 2 has 12 (index 6 is one the program never reads).
        std::array<std::uint8_t, 8> bank0{{70, 71, 72, 73, 9, 0, 0, 0}};
        std::array<std::uint8_t, 12> bank2{{2, 1, 60, 127, 11, 5, 0, 124, 0, 3, 4, 0}};
    };
    struct Reply {
        double dueMs;
        std::vector<std::uint8_t> bytes;
    };

    FakeEwi() : FakeEwi(Options{}) {}
    explicit FakeEwi(const Options& options);

    // One message received at `ms`: the replies it causes, each with its due time.
    std::vector<Reply> receive(const std::uint8_t* data, std::size_t size, double ms);

    int value(int bank, int index) const;
    const Options& options() const { return m_options; }

    static std::vector<std::uint8_t> identityReply(IdentityReply kind);
    std::vector<std::uint8_t> bankReply(int bank) const;
    // "F0 7E 7F 06 01 F7" style text of a message.
    static std::string hex(const std::uint8_t* data, std::size_t size);
    // Parses "now", "never" or a delay in ms; false on anything else.
    static bool parseAnswer(const std::string& text, Answer& answer, double& delayMs);

private:
    Options m_options;
    int m_bank = -1;  // NRPN number MSB
    int m_index = -1; // NRPN number LSB
};

} // namespace OMVELA::test
