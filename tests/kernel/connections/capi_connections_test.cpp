// The connection C API: the keyword table, the building rules with their
// refusals and texts, destruction, and the bookkeeping that must survive
// weights, states and splits of the model.
#include "connections_fixture.h"

#include "connections/ConnectionManager.h"
#include "connections/connections.h"
#include "core/Context.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace conntest;
using ctrltest::D;
using ctrltest::P;
using ctrltest::Rec;
using ctrltest::S;
using Arg = ctrltest::Arg;

namespace {

// Checks the connection C API by going through its entry points with argument records, as a script
// would, then looking behind them at the error state, the script record and the registry. Every
// test starts from two accesses on separate free masses and two constant controllers, set up anew.
// Connections made in a test belong to the context's bookkeeping, so tests that count or reuse
// accesses destroy what they make.
class ConnectionApi : public Connections {
protected:
    void SetUp() override
    {
        Connections::SetUp();
        // recorded() counts entries in this script, so recording is turned on before the first
        // make.
        ctx->script().enableRecording();
        a = accessOn(freeMass(1.0));
        b = accessOn(freeMass(2.0));
        // k serves as the applied value and w as the weight, so a weighted force comes to 2.0 ·
        // 0.5 = 1.0.
        k = constant({2.0});
        w = constant({0.5});
    }
    // Gives back the bare handle, null when the make is refused. The record is a named local, so
    // the argument array stays alive for the whole call.
    Root* make(std::vector<Arg> args)
    {
        Rec r(args);
        return pherin_make_connection(r.a);
    }
    // Counts successful makes only: a refused or failed one leaves no entry.
    int recorded() const { return ctx->script().count("pherin_make_connection"); }

    Access* a = nullptr;
    Access* b = nullptr;
    Controller* k = nullptr;
    Controller* w = nullptr;
};
CTRL_PRECISIONS(ConnectionApi);

} // namespace

TEST(ConnectionTable, KeepsItsOrderAndIds)
{
    const char* names[] = {"adhere", "bi-fingerboard", "bernouilli", "bernouilli-simple", "bow", "contact",
                           "felt", "flow", "flow-speed", "force", "hole", "hole-tap", "jet", "tap-hole",
                           "labium", "mono-fingerboard", "normalised-leaky-valve",
                           "normalised-non-stationary-valve", "normalised-valve", "pluck", "position", "reed",
                           "spring", "speed", "strike", "general-strike", "valve", "leaky-valve", "hooke",
                           "viscous-damping", "test"};
    // An id is not the row's position: row 1, bi-fingerboard, has id 3, while row 2 has id 1. The
    // ids 18, 19 and 26 belong to no row.
    const int ids[] = {0, 3, 1, 2, 4, 5, 7, 29, 30, 6, 9, 27, 10, 28, 8, 11, 12, 13, 14, 15, 16, 17, 22, 20, 21, 23, 24,
                       31, 32, 33, 25};
    // Ties both lists to the table's length, so the loop below stays within them and a kind added
    // without its name and id here does not compile.
    static_assert(std::size(names) == kConnectionKinds && std::size(ids) == kConnectionKinds);
    for (int i = 0; i < kConnectionKinds; ++i) {
        EXPECT_STREQ(pherin_make_connection_symbols[i].name, names[i]);
        EXPECT_EQ(pherin_make_connection_symbols[i].id, ids[i]) << names[i];
    }
    // Rows 0 and 21 are adhere and reed. For adhere, the keyword and one handle are required and
    // up to two more may follow, which is why it can be made below with one, two or three handles.
    EXPECT_STREQ(pherin_make_connection_symbols[0].signature, "sp..");
    EXPECT_STREQ(pherin_make_connection_symbols[21].signature, "sppdpp...");
}

TEST_P(ConnectionApi, BuildsTheKindsByTheirRules)
{
    struct Case {
        std::vector<Arg> args;
        const char* cls;
        std::size_t accesses;
        Controller* weight;
    };
    // Keywords match in any letter case. Adhere tells its optional handles apart by class: with a
    // and w, the second is no access, so it becomes the weight and the connection keeps one
    // access.
    const Case cases[] = {
        {{S("ADHERE"), P(a), P(b), P(w)}, "AdhereConnection", 2, w},
        {{S("Adhere"), P(a), P(w)}, "AdhereConnection", 1, w},
        {{S("adhere"), P(a)}, "AdhereConnection", 1, nullptr},
        {{S("adhere"), P(a), P(b)}, "AdhereConnection", 2, nullptr},
        {{S("force"), P(a), P(k)}, "ForceConnection", 1, nullptr},
        {{S("FORCE"), P(a), P(k), P(w)}, "ForceConnection", 1, w},
        {{S("speed"), P(a), P(k), P(w)}, "SpeedConnection", 1, w},
    };
    int calls = 0;
    for (const Case& c : cases) {
        Root* r = make(c.args);
        ASSERT_NE(r, nullptr) << c.cls << " " << detail();
        EXPECT_EQ(lastError(), 0);
        auto* con = dynamic_cast<Connection*>(r);
        ASSERT_NE(con, nullptr);
        EXPECT_STREQ(con->getClassName(), c.cls);
        EXPECT_EQ(con->getAccesses().size(), c.accesses) << c.cls;
        EXPECT_EQ(con->getWeightController(), c.weight) << c.cls;
        EXPECT_EQ(recorded(), ++calls);
        // Frees the accesses before the next row uses them again.
        EXPECT_EQ(pherin_destroy_connection(r), 0);
    }
    // What the force connection applies: the force times its weight, as the
    // information keywords read it.
    auto* f = dynamic_cast<Connection*>(make({S("force"), P(a), P(k), P(w)}));
    auto* glue = dynamic_cast<Connection*>(make({S("adhere"), P(a), P(b)}));
    // Forces are worked out during a step, so one has to run before they are read.
    run(1);
    EXPECT_DOUBLE_EQ(f->getForce(), 1.0);
    auto info = [](std::vector<Arg> args) { return pherin_get_info_scalar(Rec(args).a); };
    EXPECT_DOUBLE_EQ(info({S("force"), P(f)}), 1.0);
    EXPECT_DOUBLE_EQ(info({S("connection"), P(glue), S("force-vertical")}), glue->getForce());
    // Keeps the comparison above from passing merely because both sides are zero: the force pushes
    // a, and the glue must pull b along.
    EXPECT_NE(glue->getForce(), 0.0);
    EXPECT_DOUBLE_EQ(info({S("connection"), P(glue), S("force-horizontal")}), 0.0);
    EXPECT_NEAR(info({S("connection"), P(glue), S("speed-vertical")}), 0.0, tol());
    // Two free masses: the self-influence is the sum of the two admittances.
    EXPECT_NEAR(info({S("admittance"), P(glue)}) / (a->computeAdmittance(a) + b->computeAdmittance(b)), 1.0, 1e-6);
}

TEST_P(ConnectionApi, RefusalsGiveTheirCodesAndTexts)
{
    // Leaves an address that was once a valid connection, for the rows that pass a dead handle.
    Root* dead = make({S("adhere"), P(a)});
    ASSERT_EQ(pherin_destroy_connection(dead), 0);
    struct Case {
        std::vector<Arg> args;
        int code;
        const char* text; // the last detail reported
    };
    // Three stages refuse: an unknown keyword gives -115; arguments that do not fit the signature,
    // being missing, surplus, of the wrong type, null or dead, give -29; handles that are alive
    // but of the wrong class, or the same access twice, pass coercion and give -1.
    const Case cases[] = {
        {{S("glue"), P(a)}, -115, "'glue'"},
        {{S("adhere"), P(k)}, -1, "Could not make connection adhere\n"},
        {{S("adhere"), P(a), P(a)}, -1, "Could not make connection adhere\n"},
        {{S("adhere"), P(nullptr)}, -29, "While creating a adhere connection\ncould not coerce arguments"},
        {{S("adhere"), P(dead)}, -29, "While creating a adhere connection"},
        {{S("adhere"), P(a), P(dead)}, -29, "While creating a adhere connection"},
        {{S("force"), P(a), P(b)}, -1, "Could not make connection force\n"},
        {{S("speed"), P(k), P(k)}, -1, "Could not make connection speed\n"},
        {{S("force"), P(a)}, -29, "While creating a force connection"},
        {{S("adhere")}, -29, "While creating a adhere connection"},
        {{S("speed"), P(a), P(k), P(w), P(w), P(w)}, -29, "While creating a speed connection"},
        {{S("force"), D(1.0), P(k)}, -29, "While creating a force connection"},
        {{S("strike"), P(a), D(1.0)}, -1, "Could not make connection strike\n"},
        {{S("valve"), P(a), D(0.0), P(b), P(k), P(k), P(k), P(k), P(k), P(k)}, -1, "Could not make connection valve\n"},
        {{S("pluck"), P(a), P(a)}, -29, "While creating a pluck connection"},
        {{S("position"), P(a), P(k)}, -1, "Could not make connection position\n"},
    };
    const std::size_t before = ctx->registry().connections().size();
    for (const Case& c : cases) {
        EXPECT_EQ(make(c.args), nullptr) << c.text;
        EXPECT_EQ(lastError(), c.code) << c.text;
        // Searching backwards from position 0 can match only there, so this compares a prefix and
        // a row may leave out the end of its text.
        EXPECT_EQ(std::string(detail()).rfind(c.text, 0), 0u) << detail();
    }
    EXPECT_EQ(ctx->registry().connections().size(), before);
    // The single entry is the make of the dead handle at the top.
    EXPECT_EQ(recorded(), 1);
    EXPECT_EQ(pherin_make_connection(nullptr), nullptr);
    EXPECT_EQ(lastError(), -80);
    EXPECT_EQ(detail(), "no arguments for function pherin_make_connection");
    // A dead handle at an open position is found before the coercion.
    make({S("adhere"), P(a), P(b), P(dead)});
    EXPECT_EQ(lastError(), -29);
}

TEST_P(ConnectionApi, AFailedMakeLeavesNothingOfWhatItBuilt)
{
    // A failure reported after the connection is built (here staged by the
    // build hook): the caller gets null, and the connection, its weight
    // action, its influence listener and its access records are gone.
    static Connection* built = nullptr;
    // The hook captures nothing, which works because built is static. Its error 108 is not what
    // the caller sees last: the make reports -1 over it.
    connectionBuiltHook = [](Connection* c) {
        built = c;
        c->getContext()->errors().error(108);
    };
    const std::size_t connections = ctx->registry().connections().size();
    const std::size_t controllers = ctx->registry().controllers().size();
    struct Case {
        std::vector<Arg> args;
        const char* text;
    };
    const Case cases[] = {
        {{S("adhere"), P(a), P(b), P(w)}, "Could not make connection adhere\n"},
        {{S("speed"), P(a), P(k), P(w)}, "Could not make connection speed\n"},
        {{S("force"), P(b), P(k)}, "Could not make connection force\n"},
    };
    for (const Case& c : cases) {
        // Reset each round, so a non-null value proves the hook ran for this row.
        built = nullptr;
        EXPECT_EQ(make(c.args), nullptr) << c.text;
        ASSERT_NE(built, nullptr) << c.text;
        // The connection is already gone, so its address may only be looked up here, not
        // dereferenced.
        EXPECT_FALSE(ctx->registry().exists(built)) << c.text;
        EXPECT_EQ(lastError(), -1) << c.text;
        EXPECT_EQ(detail(), c.text);
    }
    // Left in place, the hook would make the glue below fail too.
    connectionBuiltHook = nullptr;
    EXPECT_EQ(ctx->registry().connections().size(), connections);
    EXPECT_EQ(ctx->registry().controllers().size(), controllers);
    EXPECT_EQ(recorded(), 0);
    EXPECT_EQ(ctx->connections().getNumActiveConnections(), 0);
    // The accesses are free again: a glue made now serves them directly and
    // holds the first mass.
    a->getObject()->getSpeed()->set(0, 1.0);
    Root* glue = make({S("adhere"), P(a)});
    ASSERT_NE(glue, nullptr);
    EXPECT_EQ(static_cast<Connection*>(glue)->getAccesses()[0], a);
    run(3);
    EXPECT_NEAR(a->getSpeed(), 0.0, tol());
    // Nothing remains of the failed glue or of the failed force on b, either of which could have
    // pushed it.
    EXPECT_EQ(b->getAllForces(), 0.0);
}

TEST_P(ConnectionApi, DestroyChecksItsHandle)
{
    Root* c = make({S("adhere"), P(a), P(b), P(w)});
    ASSERT_NE(c, nullptr);
    // Fetched now because the connection cannot be asked once it is destroyed.
    Controller* action = static_cast<Connection*>(c)->getWeightAction();
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(pherin_destroy_connection(k), -1);
    EXPECT_EQ(detail(), "not a connection given as input");
    EXPECT_EQ(pherin_destroy_connection(c), 0);
    // The handle is looked up before use, so a second destroy is refused with a different text
    // from that for a live object of another class.
    EXPECT_EQ(pherin_destroy_connection(c), -1);
    EXPECT_EQ(detail(), "unknonwn pointer");
    EXPECT_EQ(ctx->script().count("pherin_destroy_connection"), 1);
    // The weight action went with its connection: a weight change afterwards
    // calls nothing that is gone.
    EXPECT_FALSE(ctx->registry().exists(action));
    ctx->clearLastError();
    // Takes the weight from 0.5 to zero and then to 0.7, the changes a leftover weight action
    // would respond to.
    w->changeBreakpoint(0u, 0.0);
    run(3);
    w->changeBreakpoint(0u, 0.7);
    run(3);
    EXPECT_EQ(ctx->connections().activeUnknown().size(), 0u);
}
