// Controller values to and from text files: the bytes written, the reading
// rules, and the C API's refusals.
#include "fixture.h"

#include "controllers/ActionController.h"
#include "controllers/DynamicEnvelopeController.h"
#include "../../support/FullDisk.h"

#include <clocale>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace ctrltest;

namespace {

// Binary mode keeps line ends as they are on disk, so the expected strings match byte for byte. A
// file that cannot be opened gives an empty string, not an error.
std::string slurp(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Replaces what the file held and writes "\r\n" unchanged. The stream closes when the function
// returns, so a load called next sees the whole text.
void spit(const std::filesystem::path& p, const std::string& text)
{
    std::ofstream out(p, std::ios::binary);
    out << text;
}

// The vector's length is the controller's current dimension, so comparing it with an expected list
// checks the dimension along with the values.
std::vector<double> valueOf(const Controller* c)
{
    std::vector<double> v;
    for (unsigned i = 0; i < c->getDimension(); ++i) v.push_back(c->component(i));
    return v;
}

} // namespace

class ControllerFiles : public Engine {
protected:
    void SetUp() override
    {
        Engine::SetUp();
        // The process id and the precision suffix keep runs at the same time out of each other's
        // folder.
        dir = std::filesystem::temp_directory_path() /
              ("pherin-ctrl-files-" + std::to_string(::getpid()) + (isDouble() ? "-d" : "-f"));
        std::filesystem::create_directories(dir);
    }
    void TearDown() override
    {
        std::filesystem::remove_all(dir);
        Engine::TearDown();
    }
    // The dimension is the length of the list, so named({0.0}) starts with one component and a
    // longer file has to grow it.
    Controller* named(std::vector<double> values, const char* name)
    {
        DoubleVector v(unsigned(values.size()));
        for (std::size_t i = 0; i < values.size(); ++i) v.set(int(i), values[i]);
        return new DynamicEnvelopeController(unsigned(values.size()), -1.0, &v, name);
    }
    // Puts the member path in front of the given arguments, so a test must set path first. The
    // record holds only a pointer to the path's characters; path must stay unchanged until the
    // call returns.
    int save(Controller* c, std::vector<Arg> rest)
    {
        std::vector<Arg> args{S(path.c_str())};
        args.insert(args.end(), rest.begin(), rest.end());
        Rec r(args);
        return pherin_save_controller(c, r.a);
    }
    std::filesystem::path dir;
    std::string path;
};
CTRL_PRECISIONS(ControllerFiles);

TEST_P(ControllerFiles, WritesTheHeaderAndValues)
{
    Controller* c = named({1.0, 0.5, 2.0}, "three");
    path = (dir / "one.txt").string();
    ASSERT_EQ(save(c, {I(0)}), 0) << detail();
    // The name line carries the text of getID(), so it is read from the controller and not assumed
    // to be "three". The values have one space in front, two between them and none at the end.
    EXPECT_EQ(slurp(path), std::string("%class: DynamicEnvelopeController\n%name: ") + c->getID() +
                               "\n%length: 3\n 1  0.5  2\n");

    Controller* four = named({1.0, 2.0, 3.0, 4.0}, "grid");
    // Two integers or two doubles in parentheses give rows and columns, and a table ends with an
    // extra blank line. 2.9 rows count as 2. Asking four values for 3 by 2 prints two full rows,
    // one empty row and then that blank line, hence the three line ends after "3  4".
    const struct {
        const char* what;
        std::vector<Arg> rest;
        std::string body;
    } cases[] = {
        {"table (ii)", {I(0), Open(), I(2), I(2), Close()}, " 1  2\n 3  4\n\n"},
        {"table (dd)", {D(0), Open(), D(2.9), D(2.0), Close()}, " 1  2\n 3  4\n\n"},
        {"shape then comment", {I(0), Open(), I(1), I(4), Close(), S("measured")}, "%measured\n 1  2  3  4\n\n"},
        {"comment third", {I(0), S("plain")}, "%plain\n 1  2  3  4\n"},
        {"mixed shape is no shape", {I(0), Open(), I(2), D(2.0), Close()}, " 1  2  3  4\n"},
        {"zero rows: one line", {I(0), Open(), I(0), I(2), Close()}, " 1  2  3  4\n"},
        {"table past the dimension", {I(0), Open(), I(3), I(2), Close()}, " 1  2\n 3  4\n\n\n"},
    };
    for (const auto& k : cases) {
        // All cases write the same file, so a save that appended to the old content would fail the
        // body comparison.
        path = (dir / "grid.txt").string();
        ASSERT_EQ(save(four, k.rest), 0) << k.what << ": " << detail();
        std::string body = slurp(path);
        const std::string head =
            std::string("%class: DynamicEnvelopeController\n%name: ") + four->getID() + "\n%length: 4\n";
        ASSERT_EQ(body.compare(0, head.size(), head), 0) << k.what;
        EXPECT_EQ(body.substr(head.size()), k.body) << k.what;
    }
    // Ten significant digits, in the C locale whatever the host set.
    const char* before = std::setlocale(LC_NUMERIC, nullptr);
    // The copy is needed because the next setlocale call may overwrite the string that the
    // returned pointer refers to.
    std::string saved = before ? before : "C";
    // If this locale is not installed, the call returns null and changes nothing; the test then
    // still runs, but in the locale that was already set.
    const bool comma = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    Controller* precise = named({3.14159265358979, -1e-12, 1234567890.0}, "pi");
    path = (dir / "pi.txt").string();
    ASSERT_EQ(save(precise, {I(0)}), 0);
    // The numeric locale belongs to the whole process, so it is put back before the checks.
    std::setlocale(LC_NUMERIC, saved.c_str());
    const std::string text = slurp(path);
    EXPECT_EQ(text.find(','), std::string::npos) << text << (comma ? " (de_DE)" : "");
    // Only double precision keeps all ten digits. The nearest float to pi prints as 3.141592741
    // and 1234567890 becomes 1234567936, so float runs check only for the missing comma.
    if (isDouble()) {
        EXPECT_NE(text.find(" 3.141592654  -1e-12  1234567890\n"), std::string::npos) << text;
    }
}

TEST_P(ControllerFiles, ReadsNumbersAfterTheHeaderLines)
{
    Controller* c = named({7.0, 8.0, 9.0}, "target");
    // Lines starting with % are skipped until the first number; after that, the first thing that
    // is not a number ends the reading without an error. The length line is not obeyed: the first
    // case declares 2 and still yields five values.
    const struct {
        const char* what;
        std::string text;
        std::vector<double> want;
    } cases[] = {
        {"five numbers", "%class: X\n%length: 2\n%any\n1 2 3\n4\n5\n", {1, 2, 3, 4, 5}},
        {"header only", "%class: X\n%name: y\n", {}},
        {"% after a number ends it", "1 2\n%later\n3\n", {1, 2}},
        {"text ends it", "1 2 x 3\n", {1, 2}},
        {"last number at the end of the file", "%h\n1.5  2.5", {1.5, 2.5}},
        {"windows line ends", "%h\r\n 1  2\r\n 3\r\n", {1, 2, 3}},
        {"empty file", "", {}},
    };
    // One controller takes every file in turn, so its dimension goes from 3 to 5, then to 0, then
    // to 2, and each load must replace both size and values.
    for (const auto& k : cases) {
        path = (dir / "in.txt").string();
        spit(path, k.text);
        ASSERT_EQ(pherin_load_controller(c, path.c_str()), 0) << k.what << ": " << detail();
        // Exact comparison works in both precisions because every expected value, such as 1.5, is
        // exact in a float.
        EXPECT_EQ(valueOf(c), k.want) << k.what;
    }
    // Round trip to the ten digits written.
    Controller* src = named({1.0 / 3.0, 2.718281828459045, -7.25e-8}, "src");
    path = (dir / "trip.txt").string();
    ASSERT_EQ(save(src, {I(0)}), 0);
    // Starts with one component, so the load must enlarge it to three.
    Controller* back = named({0.0}, "back");
    ASSERT_EQ(pherin_load_controller(back, path.c_str()), 0);
    ASSERT_EQ(back->getDimension(), 3u);
    // The tolerance is relative because the values differ widely in size. Rounding to ten
    // significant digits changes a value by at most 5e-10 of itself, which lies within 1e-9; float
    // precision needs the wider 1e-6.
    for (unsigned i = 0; i < 3; ++i)
        EXPECT_NEAR(back->component(i), src->component(i), std::fabs(src->component(i)) * (isDouble() ? 1e-9 : 1e-6));
}

TEST_P(ControllerFiles, LoadWakesListeners)
{
    Controller* table = named({1.0, 2.0}, "table");
    // The second index of in() picks the component, counted from 1, so the expression adds 1.0 and
    // 2.0 to get 3.0.
    Rec r{S("expression"), I(1), D(-1.0), S("in(1,1)+in(1,2)"), P(table)};
    auto* sum = static_cast<Controller*>(pherin_make_controller(r.a));
    ASSERT_NE(sum, nullptr) << detail();
    EXPECT_EQ(sum->component(0), 3.0);
    path = (dir / "two.txt").string();
    spit(path, "10 20\n");
    ASSERT_EQ(pherin_load_controller(table, path.c_str()), 0);
    // The sum is read after the engine has run, and must then be 10 + 20 without anyone touching
    // the expression itself.
    run(2);
    EXPECT_EQ(sum->component(0), 30.0);
}

TEST_P(ControllerFiles, RefusalsAndTheirTexts)
{
    Controller* c = named({1.0}, "one");
    path = (dir / "ok.txt").string();
    Rec good{S(path.c_str()), I(0)};
    EXPECT_EQ(pherin_save_controller(nullptr, good.a), -1);
    // The address of a local record stands for a pointer that is no engine object; it must be
    // refused as a dead handle.
    EXPECT_EQ(pherin_save_controller(reinterpret_cast<Pherin_Root*>(&good), good.a), -1);
    EXPECT_EQ(lastError(), -kErrDeadHandle);
    EXPECT_EQ(pherin_save_controller(c, nullptr), -80);
    EXPECT_STREQ(detail().c_str(), "expected at least a string in the arguments");
    // A first argument that is not a string gets the same code as no record at all.
    Rec noPath{I(3)};
    EXPECT_EQ(pherin_save_controller(c, noPath.a), -80);
    // Saving does not create the parent folders, so the open fails and the error text names the
    // full path.
    const std::string nowhere = (dir / "no" / "such" / "file").string();
    Rec missingDir{S(nowhere.c_str()), I(0)};
    EXPECT_EQ(pherin_save_controller(c, missingDir.a), -1);
    EXPECT_EQ(detail(), "could not open file " + nowhere);

    EXPECT_EQ(pherin_load_controller(nullptr, path.c_str()), -1);
    // The null handle is what gets reported, although no file has been written at this path
    // either.
    EXPECT_EQ(lastError(), -kErrDeadHandle);
    const std::string missing = (dir / "absent.txt").string();
    EXPECT_EQ(pherin_load_controller(c, missing.c_str()), -1);
    EXPECT_EQ(detail(), "could not open file " + missing + " for read");
    // A load that fails to open its file must leave the controller's old value in place.
    EXPECT_EQ(valueOf(c), std::vector<double>{1.0});
    EXPECT_EQ(pherin_load_controller(c, nullptr), -1);

    // A kind that cannot take another dimension keeps its own.
    Controller* table = named({1.0, 2.0}, "t");
    Rec r{S("expression"), I(1), D(-1.0), S("in(1,1)*2"), P(table)};
    auto* expr = static_cast<Controller*>(pherin_make_controller(r.a));
    ASSERT_NE(expr, nullptr);
    // Three numbers would need dimension 3, while the expression was made with 1.
    spit(path, "1 2 3\n");
    EXPECT_EQ(pherin_load_controller(expr, path.c_str()), -1);
    EXPECT_EQ(detail(), "cannot resize ExpressionController");
    EXPECT_EQ(expr->getDimension(), 1u);
}

TEST_P(ControllerFiles, AFullDiskIsReported)
{
    FullDisk disk;
    if (!disk.ok()) GTEST_SKIP() << "no scratch folder";
    // Each value takes 13 characters with its spaces, so the file would need about 26,000 bytes.
    std::vector<double> many(2000, 0.123456789);
    Controller* big = named(many, "big");
    path = (disk.dir() / "big.txt").string();
    disk.fill(true);
    // The result is kept and checked only after the disk is released, so a failed check cannot
    // leave the test with the disk still full.
    const int rc = save(big, {I(0)});
    disk.fill(false);
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(detail(), "could not write file " + path);
}
