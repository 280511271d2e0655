// The program's JACK MIDI ports against tools/fake-ewi on a JACK server of
// the test's own (dummy driver, 48 kHz, 256 frames): the wind controller's
// exchange end to end, with the bytes the fake EWI received and the frames
// they arrived at (their spacing within 3 ms of the slots' 44.1 ms), the
// replies taken, late and missing answers, and an EWI that goes away.
#include <gtest/gtest.h>

#include "FakeEwiPorts.h"
#include "StandaloneTestSupport.h"
#include "standalone/EwiSender.h"
#include "standalone/MidiPorts.h"

using namespace OMVELA;
using namespace OMVELA::test;

namespace {

using Bytes = std::vector<std::uint8_t>;

using Received = FakeEwiReceived;

// tools/fake-ewi as a JACK client of its own name.
class FakeEwiProcess {
public:
    FakeEwiProcess(const TempDir& dir, const std::string& name, std::vector<std::string> options = {})
        : m_name(name), m_log(dir / (name + ".log")), m_out(dir / (name + ".out"))
    {
        std::vector<std::string> argv = {STRELO_FAKE_EWI, "--jack", "--name", name, "--log", m_log.string()};
        argv.insert(argv.end(), options.begin(), options.end());
        m_process = std::make_unique<Child>(argv, std::map<std::string, std::string>{}, m_out, dir / (name + ".err"));
        m_ready = waitFor([this] { return readFile(m_out).find("ready") != std::string::npos || !m_process->running(); },
                          10000)
                  && m_process->running();
    }
    ~FakeEwiProcess() { stop(); }
    void stop()
    {
        if (m_process) {
            m_process->signal(SIGTERM);
            m_process->wait(5000);
        }
    }
    bool ready() const { return m_ready; }
    std::string input() const { return m_name + ":midi_in"; }
    std::string output() const { return m_name + ":midi_out"; }
    // The messages it received, in order.
    std::vector<Received> received() const { return readFakeEwiLog(m_log); }

private:
    std::string m_name;
    fs::path m_log, m_out;
    std::unique_ptr<Child> m_process;
    bool m_ready = false;
};

// The program's side: its JACK ports, the exchange, its sender, and a
// device thread that takes each block's MIDI from the ports' collector.
struct ProgramSide {
    explicit ProgramSide(int rate, int block)
        : ports(makeJackMidiPorts()), sender(exchange, *ports),
          device(exchange, [this](juce::MidiBuffer& midi, int size) { collector.removeNextBlockOfMessages(midi, size); },
                 rate, block)
    {
        collector.reset(rate);
        ports->setCollector(&collector);
        exchange.onQueued = [this] { sender.poke(); };
        device.start();
    }
    ~ProgramSide()
    {
        device.stop();
        exchange.onQueued = nullptr;
    }
    bool connectTo(FakeEwiProcess& ewi)
    {
        ports->setInputEnabled(ewi.output(), true);
        if (!ports->outputNames().contains(ewi.input()))
            return false;
        if (!ports->setDefaultOutput(ewi.input()))
            return false;
        exchange.requestEwiIdentity();
        return exchange.ewiConnected();
    }
    bool valuesArrived(int index, int value)
    {
        return waitFor([&] { return exchange.ewiValue(index) == value && !exchange.replyAwaited(); }, 3000);
    }

    juce::MidiMessageCollector collector;
    NoticeCounter listener;
    EwiExchange exchange{&listener};
    std::unique_ptr<MidiPorts> ports;
    EwiSender sender;
    FakeDevice device;
};

// The received messages from the first whose text starts with `first`.
std::vector<Received> from(const std::vector<Received>& all, const std::string& first)
{
    for (std::size_t i = 0; i < all.size(); ++i)
        if (all[i].hex.rfind(first, 0) == 0)
            return {all.begin() + static_cast<std::ptrdiff_t>(i), all.end()};
    return {};
}

void expectSpacing(const std::vector<Received>& got, const std::vector<std::pair<std::string, double>>& expected,
                   int rate)
{
    ASSERT_GE(got.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(got[i].hex, expected[i].first) << "message " << i;
        const double ms = (got[i].frame - got[0].frame) * 1000.0 / rate;
        EXPECT_NEAR(ms, expected[i].second * 44.1, 3.0) << "message " << i << " " << expected[i].first;
    }
}

} // namespace

TEST(JackMidi, TheExchangeRunsEndToEndWithItsBytesOnTime)
{
    JackServer server;
    STRELO_NEEDS_JACK(server);
    TempDir dir("strelo-jack-midi");
    FakeEwiProcess ewi(dir, "ewi");
    ASSERT_TRUE(ewi.ready());
    ProgramSide program(server.rate(), server.period());
    // The fake's ports are listed, never the program's own.
    EXPECT_TRUE(program.ports->inputNames().contains(ewi.output()));
    for (const auto& name : program.ports->outputNames())
        EXPECT_FALSE(name.startsWith(kJackClientName)) << name;
    ASSERT_TRUE(program.connectTo(ewi));

    // The identity request, then both dump requests at once; the banks come back.
    ASSERT_TRUE(program.valuesArrived(14, 4));
    EXPECT_EQ(program.exchange.ewiValue(0), 70);
    // (The fake writes its log every 10 ms.)
    ASSERT_TRUE(waitFor([&] { return ewi.received().size() >= 3; }, 2000));
    auto got = ewi.received();
    EXPECT_EQ(got[0].hex, "F0 7E 7F 06 01 F7");
    EXPECT_EQ(got[1].hex, "F0 47 7F 6D 40 00 00 F7");
    EXPECT_EQ(got[2].hex, "F0 47 7F 6D 42 00 00 F7");
    EXPECT_EQ(got[1].frame, got[2].frame);

    // A slider write, then a combo write ("Ch.3").
    program.exchange.writeEwiParameter(0, 1, 33);
    program.exchange.requestEwiBank(0);
    ASSERT_TRUE(program.valuesArrived(1, 33));
    ASSERT_TRUE(waitFor([&] { return from(ewi.received(), "B0 63 00").size() >= 4; }, 2000));
    expectSpacing(from(ewi.received(), "B0 63 00"),
                  {{"B0 63 00", 0}, {"B0 62 01", 1}, {"B0 06 21", 2}, {"F0 47 7F 6D 40 00 00 F7", 5}}, server.rate());
    program.exchange.writeEwiParameter(2, 0, 2);
    program.exchange.requestEwiBank(1);
    ASSERT_TRUE(program.valuesArrived(5, 2));
    ASSERT_TRUE(waitFor([&] { return from(ewi.received(), "B0 63 02").size() >= 4; }, 2000));
    expectSpacing(from(ewi.received(), "B0 63 02"),
                  {{"B0 63 02", 0}, {"B0 62 00", 1}, {"B0 06 02", 2}, {"F0 47 7F 6D 42 00 00 F7", 5}}, server.rate());

    // Two writes before one flush.
    const std::size_t before = ewi.received().size();
    program.device.pause(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    program.exchange.writeEwiParameter(0, 2, 5);
    program.exchange.requestEwiBank(0);
    program.exchange.writeEwiParameter(2, 1, 3);
    program.exchange.requestEwiBank(1);
    program.device.pause(false);
    // Both banks' replies are read, though bank 2's comes 220 ms after bank 0's.
    ASSERT_TRUE(program.valuesArrived(6, 3));
    EXPECT_EQ(program.exchange.ewiValue(2), 5);
    ASSERT_TRUE(waitFor([&] { return ewi.received().size() >= before + 8; }, 3000));
    const auto all = ewi.received();
    expectSpacing({all.begin() + static_cast<std::ptrdiff_t>(before), all.end()},
                  {{"B0 63 00", 0}, {"B0 62 02", 1}, {"B0 06 05", 2}, {"B0 63 02", 4},
                   {"F0 47 7F 6D 40 00 00 F7", 5}, {"B0 62 01", 5}, {"B0 06 03", 6}, {"F0 47 7F 6D 42 00 00 F7", 10}},
                  server.rate());
    EXPECT_EQ(program.exchange.droppedMessages(), 0);
}

TEST(JackMidi, LateAnswersConnectMissingOnesDoNot)
{
    const struct {
        std::vector<std::string> options;
        bool connects;
    } cases[] = {
        {{"--identity", "600"}, true},
        {{"--identity", "never"}, false},
        {{"--identity-reply", "short"}, false},
        {{"--identity-reply", "wrong"}, false},
        {{"--identity-reply", "long"}, true},
        {{"--dump", "never"}, true}, // connected, though no bank comes
    };
    JackServer server;
    STRELO_NEEDS_JACK(server);
    TempDir dir("strelo-jack-midi");
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options[0] + " " + c.options[1]);
        FakeEwiProcess ewi(dir, "ewi" + std::to_string(n++), c.options);
        ASSERT_TRUE(ewi.ready());
        ProgramSide program(server.rate(), server.period());
        EXPECT_EQ(program.connectTo(ewi), c.connects);
        if (c.options[0] == "--dump") {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            EXPECT_EQ(program.exchange.ewiValue(0), 64); // still the initial value
        }
    }
}

TEST(JackMidi, AnEwiThatGoesAwayLeavesThePortsWorking)
{
    JackServer server;
    STRELO_NEEDS_JACK(server);
    TempDir dir("strelo-jack-midi");
    auto ewi = std::make_unique<FakeEwiProcess>(dir, "ewi");
    ASSERT_TRUE(ewi->ready());
    ProgramSide program(server.rate(), server.period());
    program.ports->setInputEnabled(ewi->output(), true);
    ASSERT_TRUE(program.ports->setDefaultOutput(ewi->input()));
    ewi.reset(); // gone before it was asked
    ASSERT_TRUE(waitFor([&] { return !program.ports->outputNames().contains("ewi:midi_in"); }, 3000));
    program.exchange.requestEwiIdentity();
    EXPECT_FALSE(program.exchange.ewiConnected());
    // It comes back under the same name: the enabled input and the default output are taken again.
    FakeEwiProcess again(dir, "ewi");
    ASSERT_TRUE(again.ready());
    ASSERT_TRUE(waitFor([&] { return program.ports->outputNames().contains("ewi:midi_in"); }, 3000));
    juce::MessageManager::getInstance()->runDispatchLoopUntil(200); // the ports reconnect on the message thread
    program.exchange.requestEwiIdentity();
    EXPECT_TRUE(program.exchange.ewiConnected());
}

TEST(JackMidi, LoopbackPortsAreNoDevices)
{
    for (const char* name : {"Midi Through:Midi Through Port-0", "a2j:Midi Through [14] (capture): Midi Through Port-0",
                             "system:midi through"})
        EXPECT_TRUE(MidiPorts::isLoopback(name)) << name;
    for (const char* name : {"fake-ewi:midi_in", "a2j:EWI-USB [20] (playback): EWI-USB MIDI 1"})
        EXPECT_FALSE(MidiPorts::isLoopback(name)) << name;
}

TEST(JackMidi, WithoutAServerThereAreNoPortsAndNothingFails)
{
    EnvGuard env{{"JACK_DEFAULT_SERVER", "strelo-no-server-" + std::to_string(::getpid())}};
    auto ports = makeJackMidiPorts();
    EXPECT_TRUE(ports->inputNames().isEmpty());
    EXPECT_TRUE(ports->outputNames().isEmpty());
    EXPECT_FALSE(ports->setDefaultOutput("ewi:midi_in"));
    ports->setInputEnabled("keys:out", true);
    EXPECT_TRUE(ports->isInputEnabled("keys:out")); // kept for when it appears
    ports->send(juce::MidiMessage::noteOn(1, 60, (juce::uint8) 100), juce::Time::getMillisecondCounterHiRes());
}
