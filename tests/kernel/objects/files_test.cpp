// Modal data files: the text written, read back to the same modes, the
// header notice, and files that are cut short, corrupt or hostile.
#include "objects_fixture.h"

#include "../capi/ConsoleCapture.h"
#include "objects/objects.h"

#include <clocale>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

using namespace objtest;
using ctrltest::Rec;
using ctrltest::S;

namespace {

// Gives each test a temporary directory of its own, so a file name can be reused from one
// precision or test to the next without one run reading what another wrote. The helpers open files
// in binary mode, which keeps line ends and odd bytes exactly as the test states them.
class ModalFiles : public Engine {
protected:
    void SetUp() override
    {
        Engine::SetUp();
        std::string pattern = (std::filesystem::temp_directory_path() / "pherin-modal-XXXXXX").string();
        // mkdtemp overwrites the trailing X characters in place, so it needs a writable string,
        // and the real name is known only after the call. That is why dir is assigned last.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override
    {
        std::error_code ec;
        // The error_code overload does not throw on a failed removal, so the engine's own TearDown
        // still runs.
        std::filesystem::remove_all(dir, ec);
        Engine::TearDown();
    }
    std::string path(const char* name) const { return (dir / name).string(); }
    std::string write(const char* name, const std::string& text) const
    {
        // The stream is a temporary, destroyed at the end of this statement. The text is therefore
        // flushed and the file closed before the path is handed to a reader.
        std::ofstream(path(name), std::ios::binary) << text;
        return path(name);
    }
    static std::string read(const std::string& p)
    {
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        // A file that cannot be opened yields an empty string, so a missing file shows up as a
        // failed comparison in the caller.
        s << in.rdbuf();
        return s.str();
    }
    std::filesystem::path dir;
};

// The exact bytes expected for two modes at one point. Frequencies and losses carry 8 decimals,
// while shapes are right-aligned so that 1 and 0.5 end in the same column. A change of spacing in
// the writer breaks the comparison even if the numbers still read back.
const char* const kSaved = "@ geometry info: un_point @\n\n"
                           "Modal_data_for_Pherin_object:\n\n"
                           "number_of_modes: 2\n"
                           "number_of_points: 1\n"
                           "\n"
                           "freq0_Hz:  100.00000000    abs0_1/s:  1.50000000\n"
                           "freq1_Hz:  200.50000000    abs1_1/s:  2.00000000\n"
                           "mode0:\n"
                           "                   1\n"
                           "mode1:\n"
                           "                 0.5\n";

} // namespace

// Checks the format twice: a small object against fixed text, then a 3 by 3 one with values that
// do not terminate in decimal. The small object uses 100, 200.5, 1.5 and 0.5, which float, double
// and the text all hold exactly, so it can be compared without a tolerance.
TEST_P(ModalFiles, SavedTextAndReadBack)
{
    SinglePoint* o = singlePoint({100.0, 200.5}, {1.5, 2.0}, {1.0, 0.5});
    const std::string file = path("point.txt");
    ASSERT_EQ(pherin_save_object(o, Rec({S(file.c_str())}).a), 0);
    EXPECT_EQ(read(file), kSaved);

    // The capture has to be in place before the file is read, since the notice is printed during
    // the read.
    k2test::ConsoleCapture console;
    pherin_set_message_level(1 | 8 | 16);
    auto* back = static_cast<SimpleObject*>(pherin_create_from_file(file.c_str()));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(lastError(), 0);
    const std::string notice = "unknown header in modal analysis file";
    const std::string& out = k2test::ConsoleCapture::out();
    ASSERT_NE(out.find(notice), std::string::npos);
    // The second search starts one character after the first hit, so finding nothing there proves
    // the notice was printed a single time.
    EXPECT_EQ(out.find(notice, out.find(notice) + 1), std::string::npos); // once
    ASSERT_EQ(back->getNumModes(), 2u);
    ASSERT_EQ(back->getNumPoints(), 1u);
    EXPECT_DOUBLE_EQ(back->getFrequency(1), 200.5);
    EXPECT_DOUBLE_EQ(back->getLoss(0), 1.5);
    EXPECT_DOUBLE_EQ(back->getModeShape(1, 0), 0.5);

    // A larger object keeps frequencies to 8 decimals and shapes to 15 digits.
    std::vector<Controller*> shapes;
    // One controller per mode, each holding the shape at three points: mode 1 gets sqrt(3), -1/4
    // and 1e-7. The tiny third value would lose its digits if shapes were written with fixed
    // decimals instead of significant digits.
    for (int m = 0; m < 3; ++m) shapes.push_back(constant({std::sqrt(2.0 + m), -1.0 / (3.0 + m), 1e-7 * m}));
    auto* plate = new MultiplePoints(constant({3.0}), constant({110.123456789, 220.0, 333.333333333}),
                                     constant({0.1, 0.2, 0.3}), shapes);
    const std::string file2 = path("plate.txt");
    ASSERT_EQ(pherin_save_object(plate, Rec({S(file2.c_str())}).a), 0);
    auto* again = static_cast<SimpleObject*>(pherin_create_from_file(file2.c_str()));
    ASSERT_NE(again, nullptr);
    ASSERT_EQ(again->getNumModes(), 3u);
    ASSERT_EQ(again->getNumPoints(), 3u);
    for (unsigned m = 0; m < 3; ++m) {
        // In double the limit is the text's: 110.123456789 is written as 110.12345679, off by
        // 1e-9. In single precision the limit is the float itself, whose steps near 333 are about
        // 3e-5.
        EXPECT_NEAR(again->getFrequency(m), plate->getFrequency(m), isDouble() ? 1e-8 : 1e-4);
        for (unsigned p = 0; p < 3; ++p)
            EXPECT_NEAR(again->getModeShape(m, p), plate->getModeShape(m, p),
                        (isDouble() ? 1e-14 : 1e-7) * std::fabs(plate->getModeShape(m, p)));
    }
    // Both ring alike.
    EXPECT_NEAR(again->getPositionCoefficients()->element(2), plate->getPositionCoefficients()->element(2),
                1e-6 * std::fabs(plate->getPositionCoefficients()->element(2)));
}

TEST_P(ModalFiles, WritingFailuresAreReported)
{
    SinglePoint* o = singlePoint({100.0}, {1.0}, {1.0});
    // The directory does not exist, so opening fails; the code must come back both as the result
    // and as the last error.
    EXPECT_EQ(pherin_save_object(o, Rec({S((dir / "missing" / "x.txt").c_str())}).a), -42);
    EXPECT_EQ(lastError(), -42);
    // Opening /dev/full succeeds and the failure comes only when data is written out, so this
    // covers a full disk. The device does not exist on every system, hence the guard.
    if (std::filesystem::exists("/dev/full")) {
        EXPECT_EQ(pherin_save_object(o, Rec({S("/dev/full")}).a), -42);
    }
    // A missing argument list and an entity of the wrong kind share the code -80; only the detail
    // text tells them apart.
    EXPECT_EQ(pherin_save_object(o, nullptr), -80);
    EXPECT_STREQ(detail().c_str(), "expected at least a string in the arguments");
    EXPECT_EQ(pherin_save_object(constant({1.0}), Rec({S(path("c.txt").c_str())}).a), -80);
    EXPECT_STREQ(detail().c_str(), "expected an object");
    EXPECT_EQ(pherin_create_from_file(path("absent.txt").c_str()), nullptr);
    EXPECT_EQ(lastError(), -39);
    const std::string quoted = std::string("'").append(path("absent.txt")).append("'");
    EXPECT_EQ(detail(), quoted);
}

// Runs a table of texts through the reader. Files refused at the header or the counts give no
// object. Once the counts are accepted an object is answered even if later numbers are missing or
// unusable, with -20 as the error.
TEST_P(ModalFiles, DamagedFilesGiveClearErrors)
{
    // The sound file the first cases are built from. Its last shape value, mode 1 at point 1, is
    // 4, which shows that every earlier number was taken in its right place.
    const std::string body = "Modal_data_for_Pherin_object:\n\nnumber_of_modes: 2\nnumber_of_points: 2\n\n"
                             "freq0_Hz: 100 abs0_1/s: 1\nfreq1_Hz: 200 abs1_1/s: 2\n"
                             "mode0:\n1\n2\nmode1:\n3\n4\n";
    struct Case {
        const char* what;
        std::string text;
        int code;          // last error after the read
        bool object;       // an object is answered
        unsigned modes;    // its number of modes
        double shape11;    // shape of mode 1 at point 1
    };
    std::string crlf;
    // Turns each line feed into a CR LF pair and copies other characters unchanged.
    for (char c : body) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    std::string longWord(5000, 'x');
    // The literal is split because a hex escape takes every hex digit that follows, and E is one.
    // It also contains zero bytes, so the table builds the string from sizeof less the terminator.
    static const char kBytes[] = "\x7f" "ELF\x02\x01\x01\0\0\0\xff\xfe\x03\x3e";
    // Labels are taken by position, not by spelling: "f 100 a 1" serves as well as the full names.
    // In "cut in the shapes" the value 3 is read for mode 1 and the absent one is expected to be
    // 0.
    const Case cases[] = {
        {"plain", body, 0, true, 2, 4.0},
        {"CRLF", crlf, 0, true, 2, 4.0},
        {"header", "@ geometry info: plate @\n\n" + body, 0, true, 2, 4.0},
        {"header without its end", "@ geometry info: plate\n" + body, -64, false, 0, 0.0},
        {"header without a word", "@ geometry info:", -64, false, 0, 0.0},
        {"long labels", longWord + " " + longWord + " 1 " + longWord + " 1\n" + longWord + " 5 " + longWord +
                            " 1\n" + longWord + "\n7\n", 0, true, 1, 0.0},
        {"negative count", "M: n: -3 p: 2\n", -20, false, 0, 0.0},
        {"huge count", "M: n: 2147483647 p: 2147483647\nfreq 1 abs 1\n", -20, false, 0, 0.0},
        {"more than the file holds", "M: n: 100000 p: 1\nfreq 1 abs 1\n", -20, false, 0, 0.0},
        {"cut in the frequencies", "M: n: 2 p: 1\nfreq 100 abs 1\n", -20, true, 2, 0.0},
        {"cut in the shapes", "M: n: 2 p: 2\nf 100 a 1\nf 200 a 2\nmode0:\n1\n2\nmode1:\n3\n", -20, true, 2, 0.0},
        {"not numbers", "M: n: 2 p: 2\nf nan a inf\nf 200 a -inf\nm0:\n1e999\n2\nm1:\n3\n-nan\n", -20, true, 2, 0.0},
        {"negative frequency", "M: n: 1 p: 1\nf -5 a 1\nm0:\n1\n", 0, true, 1, 0.0},
        // Files that hold no modal data at all answer no object.
        {"empty", "", -20, false, 0, 0.0},
        {"a password file", "root:x:0:0:root:/root:/bin/bash\ndaemon:x:1:1:daemon:/usr/sbin:/usr/sbin/nologin\n", -20,
         false, 0, 0.0},
        {"bytes", std::string(kBytes, sizeof kBytes - 1), -20, false, 0, 0.0},
        {"words without counts", "Modal_data_for_Pherin_object:\n\nnumber_of_modes: two\n", -20, false, 0, 0.0},
    };
    for (const Case& c : cases) {
        // Clears the previous case's error, which a successful read would otherwise appear to have
        // caused.
        pherin_error_clear();
        const std::string file = write("damaged.txt", c.text);
        auto* o = static_cast<SimpleObject*>(pherin_create_from_file(file.c_str()));
        EXPECT_EQ(lastError(), c.code) << c.what << ": " << detail();
        ASSERT_EQ(o != nullptr, c.object) << c.what;
        if (!o) continue;
        EXPECT_EQ(o->getNumModes(), c.modes) << c.what;
        // The shape is compared only for 2 modes at 2 points, so shape11 has no effect in the
        // other cases.
        if (c.modes == 2 && o->getNumPoints() == 2) {
            EXPECT_EQ(o->getModeShape(1, 1), c.shape11) << c.what;
        }
        // Whatever the text held, such as nan, inf, 1e999 or -5, the object must end up with
        // finite modes and no negative frequency.
        for (unsigned m = 0; m < o->getNumModes(); ++m) {
            EXPECT_TRUE(std::isfinite(o->getFrequency(m))) << c.what;
            EXPECT_TRUE(std::isfinite(o->getLoss(m))) << c.what;
            EXPECT_GE(o->getFrequency(m), 0.0) << c.what;
        }
        // Finite modes do not by themselves prove finite filter coefficients, so these are checked
        // too.
        for (Vector* v : {o->getPositionCoefficients(), o->getSpeedCoefficients()})
            for (unsigned m = 0; m < v->size(); ++m) {
                EXPECT_TRUE(std::isfinite(v->element(int(m)))) << c.what;
            }
    }
}

TEST_P(ModalFiles, NumbersIgnoreTheHostLocale)
{
    const char* comma = nullptr;
    // setlocale returns null for a locale that is not installed and otherwise switches to it. The
    // first that succeeds stays active through the save and the read below, where a locale-bound
    // writer would produce 100,25000000.
    for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8", "de_DE", "fr_FR", "ru_RU.UTF-8"})
        if (std::setlocale(LC_NUMERIC, name)) {
            comma = name;
            break;
        }
    if (!comma) GTEST_SKIP() << "no locale with a decimal comma on this machine";
    SinglePoint* o = singlePoint({100.25}, {1.5}, {0.5});
    const std::string file = path("comma.txt");
    ASSERT_EQ(pherin_save_object(o, Rec({S(file.c_str())}).a), 0);
    auto* back = static_cast<SimpleObject*>(pherin_create_from_file(file.c_str()));
    // The locale is process-wide, so it is restored before the checks below, one of which can
    // leave the test early.
    std::setlocale(LC_NUMERIC, "C");
    EXPECT_NE(read(file).find("100.25000000"), std::string::npos);
    ASSERT_NE(back, nullptr);
    EXPECT_DOUBLE_EQ(back->getFrequency(0), 100.25);
}

CTRL_PRECISIONS(ModalFiles);

// The oscillator and the two-mass objects read their own files back with the
// modes they saved; with no parameters behind them, their pitch stays put.
TEST_P(ModalFiles, PointObjectsReadTheirOwnFiles)
{
    // Pairs each object with a function that builds the same class from an open file, so one loop
    // can serve three constructors.
    const std::vector<std::pair<SimpleObject*, std::function<SimpleObject*(std::FILE*)>>> kinds = {
        {new HarmonicOscillator(constant({0.01}), constant({4000.0}), constant({0.0}), constant({1.0})),
         [](std::FILE* f) { return new HarmonicOscillator(f); }},
        {new MonoTwoMass(constant({0.01}), constant({0.1}), constant({4000.0}), constant({0.0}), constant({1.0})),
         [](std::FILE* f) { return new MonoTwoMass(f); }},
        {new BiTwoMass(constant({0.01}), constant({0.1}), constant({4000.0}), constant({900.0}), constant({0.0}),
                       constant({0.0}), constant({1.0}), constant({1.0})),
         [](std::FILE* f) { return new BiTwoMass(f); }},
    };
    // Here read names the pair's function and hides the fixture's helper of that name.
    for (const auto& [object, read] : kinds) {
        const std::string file = path((std::string(object->getClassName()) + ".txt").c_str());
        ASSERT_EQ(pherin_save_object(object, Rec({S(file.c_str())}).a), 0) << object->getClassName();
        std::FILE* f = std::fopen(file.c_str(), "r");
        ASSERT_NE(f, nullptr);
        // A reader that found the header's opening '@' hands the rest over.
        ASSERT_EQ(std::fgetc(f), '@');
        SimpleObject* back = read(f);
        std::fclose(f);
        ASSERT_EQ(back->getNumModes(), object->getNumModes()) << object->getClassName();
        for (unsigned m = 0; m < object->getNumModes(); ++m) {
            EXPECT_NEAR(back->getFrequency(m), object->getFrequency(m), 1e-6 * object->getFrequency(m));
            for (unsigned p = 0; p < object->getNumPoints(); ++p)
                EXPECT_NEAR(back->getModeShape(m, p), object->getModeShape(m, p), 1e-6);
        }
        // An object may have no modes, and then there is no mode 0 to ask.
        const double before = back->getNumModes() ? back->getFrequency(0) : 0.0;
        back->adjustPitch(440.0, kPhysMass);
        back->adjustPitch(440.0, kPhysSmallMass);
        // (a two-mass reed has no pitch parameter at all)
        if (std::string(object->getClassName()) != "MonoTwoMass") {
            EXPECT_EQ(lastError(), -21) << object->getClassName();
        }
        // Without this, the error of one kind could satisfy the check of the next. The single
        // sample run afterwards gives a postponed pitch change the chance to show before the
        // frequency is compared.
        ctx->clearLastError();
        run(1);
        if (back->getNumModes()) {
            EXPECT_EQ(back->getFrequency(0), before);
        }
    }
}
