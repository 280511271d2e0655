// Every call of the C API that takes an entity handle, given handles that are
// not live entities of the caller's model: null, a foreign pointer, the
// entities of a destroyed context and of another live one, and an entity of
// the wrong kind. Each answers its failure (an error code, null, or 0.0 with
// the last error set) without reading the handle: under AddressSanitizer a
// read of the freed or foreign memory ends the test.
#include "objects_fixture.h"

#include "connections/connections.h"

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <unistd.h>

using namespace objtest;
using ctrltest::D;
using ctrltest::I;
using ctrltest::P;
using ctrltest::Rec;
using ctrltest::S;

namespace {

// The entities of one model: an object with an access, a controller and a
// connection, made through the C API in the context current when built.
struct Model {
    Root* object = nullptr;
    Root* controller = nullptr;
    Root* location = nullptr;
    Root* access = nullptr;
    Root* connection = nullptr;

    void build()
    {
        object = pherin_make_object(Rec({S("single-point"), D(1.0), D(440.0), D(2.0), D(1.0)}).a);
        controller = pherin_make_controller(Rec({S("dynamic"), I(2), D(-1.0), D(1.0), D(2.0)}).a);
        location = pherin_make_controller(Rec({S("constant"), I(1), D(1.0)}).a);
        access = object && location ? pherin_make_access(object, location, "normal") : nullptr;
        connection = access ? pherin_make_connection(Rec({S("force"), P(access), P(controller)}).a) : nullptr;
    }
    bool complete() const { return object && controller && location && access && connection; }
};

enum class Kind { object, controller, location, access, connection };

// One call: what it does with the handle under test (the other arguments
// valid), the kind of handle it expects and a kind it cannot take.
struct Call {
    const char* name;
    Kind wants, wrong;
    std::function<bool(Root* h)> fails;
    // The freeze calls ignore handles they cannot freeze, and the air-flow
    // question answers null for any other connection, as documented.
    bool ignoresOtherKinds = false;
    // A null handle is a documented choice here (no controller: the input's
    // own channel).
    bool nullIsValid = false;
};

class Handles : public ctrltest::Engine {
protected:
    void SetUp() override
    {
        Engine::SetUp();
        live.build();
        ASSERT_TRUE(live.complete()) << detail();
        // A model in a context destroyed since: its handles point at freed memory.
        Context* doomed = pherin_make_context();
        pherin_set_current_context(doomed);
        gone.build();
        ASSERT_TRUE(gone.complete());
        pherin_destroy_context(doomed);
        // A model in another context that lives on.
        other = pherin_make_context();
        pherin_set_current_context(other);
        elsewhere.build();
        ASSERT_TRUE(elsewhere.complete());
        pherin_set_current_context(ctx);
        std::memset(foreign, 0x5a, sizeof foreign);
        file = (std::filesystem::temp_directory_path() / ("pherin-handles-" + std::to_string(getpid()) + ".txt")).string();
        values = file + ".values";
        std::FILE* f = std::fopen(values.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("1 2\n", f); // the values the model holds
        std::fclose(f);
    }
    void TearDown() override
    {
        std::filesystem::remove(file);
        std::filesystem::remove(values);
        pherin_destroy_context(other);
        Engine::TearDown();
    }

    Root* of(const Model& m, Kind k) const
    {
        switch (k) {
        case Kind::object: return m.object;
        case Kind::controller: return m.controller;
        case Kind::location: return m.location;
        case Kind::access: return m.access;
        case Kind::connection: return m.connection;
        }
        return nullptr;
    }

    std::vector<Call> calls()
    {
        auto negative = [](int r) { return r < 0; };
        auto none = [](const void* p) { return p == nullptr; };
        // 0.0 is also a value; a failure sets the last error (or has no context to set it in).
        auto zero = [](double v) {
            Context* c = getCurrentContext();
            return v == 0.0 && (c == nullptr || c->lastError() != 0);
        };
        Root* o = live.object;
        Root* c = live.controller;
        Root* a = live.access;
        Root* loc = live.location;
        double oneByOne[1] = {1.0};
        const std::string path = file;
        return {
            {"pherin_set_value", Kind::controller, Kind::object, [=](Root* h) { return negative(pherin_set_value(h, 0, 1.0)); }},
            {"pherin_set_value_time", Kind::controller, Kind::access,
             [=](Root* h) { return negative(pherin_set_value_time(h, 0, 1.0, 0.01)); }},
            {"pherin_get_value", Kind::controller, Kind::connection, [=](Root* h) { return zero(pherin_get_value(h, 0)); }},
            {"pherin_set_breakpoint", Kind::controller, Kind::object,
             [=](Root* h) { return negative(pherin_set_breakpoint(Rec({P(h), D(0.0), D(1.0), D(2.0)}).a)); }},
            {"pherin_freeze", Kind::controller, Kind::access, [=](Root* h) { return negative(pherin_freeze(h)); },
             true},
            {"pherin_unfreeze", Kind::controller, Kind::access, [=](Root* h) { return negative(pherin_unfreeze(h)); },
             true},
            {"pherin_make_controller breakpoint", Kind::controller, Kind::object,
             [=](Root* h) { return none(pherin_make_controller(Rec({S("breakpoint"), I(1), P(h)}).a)); }},
            {"pherin_make_controller access-position", Kind::access, Kind::controller,
             [=](Root* h) { return none(pherin_make_controller(Rec({S("access-position"), I(1), P(h)}).a)); }},
            {"pherin_make_controller arithmetic", Kind::controller, Kind::access, [=, this](Root* h) {
                 return none(pherin_make_controller(Rec({S("arithmetic"), I(2), S("+"), P(h), P(c)}).a));
             }},
            {"pherin_make_object", Kind::controller, Kind::object, [=, this](Root* h) {
                 return none(pherin_make_object(Rec({S("single-point"), P(loc), P(h), P(c), P(c)}).a));
             }},
            {"pherin_make_access object", Kind::object, Kind::controller,
             [=](Root* h) { return none(pherin_make_access(h, loc, "normal")); }},
            {"pherin_make_access location", Kind::location, Kind::object,
             [=](Root* h) { return none(pherin_make_access(o, h, "normal")); }},
            {"pherin_make_point_output", Kind::access, Kind::connection,
             [=](Root* h) { return none(pherin_make_point_output(Rec({P(h), I(1)}).a)); }},
            {"pherin_make_point_input", Kind::location, Kind::object,
             [=](Root* h) { return none(pherin_make_point_input(Rec({I(0), P(h)}).a)); }, false, true},
            {"pherin_get_frequency", Kind::object, Kind::controller, [=](Root* h) { return zero(pherin_get_frequency(h, 0)); }},
            {"pherin_get_loss", Kind::object, Kind::access, [=](Root* h) { return zero(pherin_get_loss(h, 0)); }},
            {"pherin_set_frequency", Kind::object, Kind::controller,
             [=](Root* h) { return none(pherin_set_frequency(Rec({P(h), I(0), D(220.0)}).a)); }},
            {"pherin_set_loss", Kind::object, Kind::connection,
             [=](Root* h) { return none(pherin_set_loss(Rec({P(h), I(0), D(3.0)}).a)); }},
            {"pherin_set_amplitude", Kind::object, Kind::controller,
             [=](Root* h) { return none(pherin_set_amplitude(Rec({P(h), I(0), D(0.5)}).a)); }},
            {"pherin_attach_mode_controllers", Kind::object, Kind::controller, [=, this](Root* h) {
                 return negative(pherin_attach_mode_controllers(Rec({P(h), I(0), P(c), P(nullptr), P(nullptr)}).a));
             }},
            {"pherin_set_num_modes", Kind::object, Kind::controller, [=](Root* h) { return negative(pherin_set_num_modes(h, 1)); }},
            {"pherin_compute_modes", Kind::object, Kind::access, [=](Root* h) { return negative(pherin_compute_modes(h)); }},
            {"pherin_freeze_object", Kind::object, Kind::controller, [=](Root* h) { return negative(pherin_freeze_object(h)); }},
            {"pherin_unfreeze_object", Kind::object, Kind::controller, [=](Root* h) { return negative(pherin_unfreeze_object(h)); }},
            {"pherin_reset_objects_dynamics", Kind::object, Kind::connection,
             [=](Root* h) { return negative(pherin_reset_objects_dynamics(h)); }},
            {"pherin_set_access_displacement", Kind::access, Kind::object,
             [=](Root* h) { return negative(pherin_set_access_displacement(h, 0.1)); }},
            {"pherin_set_pitch", Kind::object, Kind::controller,
             [=](Root* h) { return none(pherin_set_pitch(Rec({P(h), S("MASS"), D(200.0)}).a)); }},
            {"pherin_set_compiled_access", Kind::object, Kind::access, [=, this](Root* h) {
                 return none(pherin_set_compiled_access(Rec({P(h), I(1), I(1), P(oneByOne)}).a));
             }},
            {"pherin_save_object", Kind::object, Kind::controller,
             [=](Root* h) { return negative(pherin_save_object(h, Rec({S(path.c_str())}).a)); }},
            {"pherin_make_connection access", Kind::access, Kind::controller,
             [=](Root* h) { return none(pherin_make_connection(Rec({S("force"), P(h), P(c)}).a)); }},
            {"pherin_make_connection controller", Kind::controller, Kind::object,
             [=](Root* h) { return none(pherin_make_connection(Rec({S("force"), P(a), P(h)}).a)); }},
            // A force connection has no air flow to answer.
            {"pherin_get_pointer", Kind::connection, Kind::object,
             [=](Root* h) { return none(pherin_get_pointer(Rec({S("bernoulli"), P(h)}).a)); }, true},
            {"pherin_get_info_scalar", Kind::object, Kind::controller,
             [=](Root* h) { return zero(pherin_get_info_scalar(Rec({S("num-modes"), P(h)}).a)); }},
            {"pherin_get_info", Kind::object, Kind::connection, [=, this](Root* h) {
                 char kind = 0;
                 double result = 0.0;
                 return negative(pherin_get_info(ctx, &kind, &result, 1, Rec({S("num-modes"), P(h)}).a));
             }},
            {"pherin_get_info_string", Kind::object, Kind::controller, [=, this](Root* h) {
                 char text[64] = "";
                 return negative(pherin_get_info_string("num-modes", h, text, int(sizeof text)));
             }},
            {"pherin_save_controller", Kind::controller, Kind::object,
             [=](Root* h) { return negative(pherin_save_controller(h, Rec({S(path.c_str()), I(0)}).a)); }},
            {"pherin_load_controller", Kind::controller, Kind::object,
             [=, this](Root* h) { return negative(pherin_load_controller(h, values.c_str())); }},
            {"pherin_set_info", Kind::object, Kind::controller,
             [=, this](Root* h) { return negative(pherin_set_info(ctx, Rec({S("num-modes"), P(h), I(1)}).a)); }},
            // Last: the right handle's connection is gone afterwards.
            {"pherin_destroy_connection", Kind::connection, Kind::access,
             [=](Root* h) { return negative(pherin_destroy_connection(h)); }},
        };
    }

    Model live, gone, elsewhere;
    Context* other = nullptr;
    alignas(16) unsigned char foreign[256];
    std::string file, values;
};
CTRL_PRECISIONS(Handles);

} // namespace

TEST_P(Handles, EveryCallRefusesWhatIsNoLiveEntityOfItsModel)
{
    for (const Call& call : calls()) {
        struct Given {
            const char* what;
            Root* handle;
            bool refused;
        };
        const Given handles[] = {
            {"null", nullptr, !call.nullIsValid},
            {"foreign pointer", reinterpret_cast<Root*>(foreign), true},
            {"of a destroyed context", of(gone, call.wants), true},
            {"of another context", of(elsewhere, call.wants), true},
            {"of the wrong kind", of(live, call.wrong), !call.ignoresOtherKinds},
            {"right", of(live, call.wants), false},
        };
        for (const Given& g : handles) {
            // A freed entity's address may since be a live entity's of this
            // model (the allocator reuses it): then it is a right handle.
            if (g.handle == of(gone, call.wants) && ctx->registry().reaches(g.handle))
                continue;
            ctx->clearLastError();
            const bool failed = call.fails(g.handle);
            if (g.refused) {
                EXPECT_TRUE(failed) << call.name << ", " << g.what;
                EXPECT_NE(lastError(), 0) << call.name << ", " << g.what;
            } else if (g.handle == of(live, call.wants) && !call.ignoresOtherKinds) {
                EXPECT_FALSE(failed) << call.name << ", " << g.what << ": " << detail();
            }
        }
    }
    // The model is whole: the refusals changed nothing of it.
    EXPECT_TRUE(ctx->registry().exists(live.object));
    EXPECT_TRUE(ctx->registry().exists(live.controller));
    EXPECT_EQ(pherin_get_value(live.controller, 1), 2.0);
}

// Dead handles without any current context: nothing to look them up in, so
// nothing is read; every call answers its failure.
TEST_P(Handles, WithoutACurrentContextNoCallReadsAHandle)
{
    const std::vector<Call> table = calls();
    pherin_set_current_context(nullptr);
    for (const Call& call : table)
        for (Root* h : {static_cast<Root*>(nullptr), reinterpret_cast<Root*>(foreign), of(gone, call.wants)})
            EXPECT_TRUE(call.fails(h)) << call.name;
    pherin_set_current_context(ctx);
}
