// A host saving the state a hundred times a second on a thread of its own
// while comments of live MIDI configurations and of the harmonisation are
// typed on the message thread (growing to 100 kB and shrinking again, in
// several scripts): clean under ThreadSanitizer, and every saved state
// restores, each comment in it one of the texts typed (as the chunk format
// keeps it: its first 248 bytes, cut between characters).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Sound/SoundManager.h"
#include "TestEnvironment.h"
#include "utils/Serializable.h"

namespace OMVELA {
namespace {

using Testing::FreshDataFolder;

// The text a saved chunk keeps of a comment.
std::string asSaved(const std::string& text)
{
    size_t n = text.size();
    if (n > (size_t) Serializable::kMaxTextLength) {
        n = Serializable::kMaxTextLength;
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
            --n;
    }
    return text.substr(0, n);
}

TEST(CommentThreads, StatesSavedWhileCommentsAreTypedAllRestore)
{
    FreshDataFolder folder;
    ASSERT_TRUE(folder.ok());
    auto p = Testing::makeProcessor(44100.0, 512);
    LiveManager& live = p->soundManager().liveMode();
    Testing::reporter().take();

    // What is typed: one character more at each step, then fewer, up to 100 kB.
    const std::string pieces[] = {"a", "\xc3\xa9", "\xe2\x99\xad", "\xf0\x9f\x8e\xba", " "};
    std::string full;
    for (size_t i = 0; full.size() < 100 * 1024; ++i)
        full += pieces[i % std::size(pieces)];
    std::vector<std::string> typed{""};
    for (size_t n = 0; n <= full.size();) {
        typed.push_back(full.substr(0, n));
        size_t step = n < 600 ? 1 : 4096; // every character while it fits a chunk
        n += step;
        while (n < full.size() && (static_cast<unsigned char>(full[n]) & 0xC0) == 0x80)
            ++n;
    }
    for (size_t k = typed.size(); k-- > 1;)
        typed.push_back(typed[k - 1]);
    std::set<std::string> possible;
    for (const auto& t : typed)
        possible.insert(asSaved(t));

    for (int kind = 0; kind < 3; ++kind)
        live.liveMidiManager().setComment(0, kind, typed[0]);
    live.kit().setHarmonizationComments(typed[0]);

    constexpr int kSaves = 40;
    std::vector<juce::MemoryBlock> states(kSaves);
    std::atomic<bool> done{false};
    std::thread host([&] {
        for (int i = 0; i < kSaves; ++i) {
            p->getStateInformation(states[(size_t) i]);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        done = true;
    });
    size_t step = 0;
    while (!done.load()) {
        const std::string& text = typed[step % typed.size()];
        const int kind = static_cast<int>(step % 3); // the pairs of the kit's one instrument
        live.liveMidiManager().setComment(0, kind, text);
        live.kit().setHarmonizationComments(text);
        // The page reads what it shows back.
        EXPECT_EQ(live.liveMidiManager().getComment(0, kind), text);
        ++step;
    }
    host.join();
    EXPECT_GT(step, (size_t) kSaves); // typing went on during the saves

    auto restored = Testing::makeProcessor(44100.0, 512);
    for (int i = 0; i < kSaves; ++i) {
        SCOPED_TRACE(i);
        ASSERT_GT(states[(size_t) i].getSize(), 0u);
        restored->setStateInformation(states[(size_t) i].getData(), (int) states[(size_t) i].getSize());
        EXPECT_TRUE(Testing::reporter().take().empty());
        LiveManager& back = restored->soundManager().liveMode();
        for (int kind = 0; kind < 3; ++kind)
            EXPECT_EQ(possible.count(back.liveMidiManager().getComment(0, kind)), 1u) << kind;
        EXPECT_EQ(possible.count(back.kit().getHarmonizationComments()), 1u);
    }
}

} // namespace
} // namespace OMVELA
