// A fresh engine context for the finite-element tests, its standard-output
// text collected, and small makers of nodes, elements and vectors.
#pragma once

#include "core/Context.h"
#include "core/Errors.h"
#include "core/MessageManager.h"
#include "objects/Vector.h"
#include "physics/Elements.h"
#include "physics/Mesh.h"
#include "physics/Nodes.h"
#include "pherin.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace phystest {

using namespace Pherin;

// Gives each test its own engine context and gathers the engine's standard output in a string. The
// redirector is a plain function that cannot carry a fixture, so this pointer leads it to the
// running test's text. SetUp sets it and TearDown clears it, so only one fixture can collect at a
// time.
inline std::string* g_text = nullptr;
inline void collect(const char* t)
{
    if (g_text) *g_text += t;
}

class Physics : public testing::Test {
protected:
    void SetUp() override
    {
        ctx = pherin_make_context();
        g_text = &text;
        ConsoleMgr.setStdOutRedirector(&collect);
    }
    void TearDown() override
    {
        // The redirector is removed before the pointer is cleared and the context destroyed, so
        // output from the teardown is not collected.
        ConsoleMgr.setStdOutRedirector(nullptr);
        g_text = nullptr;
        pherin_destroy_context(ctx);
    }
    int lastError() const { return ctx->lastError(); }
    std::string detail() const { return ctx->errors().detail(); }
    std::string errText() const { return ctx->messages().capturedStdErr(); }
    Context* ctx = nullptr;
    std::string text;
};

inline DoubleVector vec(std::initializer_list<double> v)
{
    DoubleVector d(unsigned(v.size()));
    int i = 0;
    for (double x : v) d.set(i++, x);
    return d;
}

inline IntVector ints(std::initializer_list<int> v)
{
    IntVector d(int(v.size()));
    int i = 0;
    for (int x : v) d[i++] = x;
    return d;
}

// A node set of the given rows of three coordinates.
inline Nodes* nodesOf(Context* ctx, const std::vector<std::vector<double>>& rows)
{
    // The first row sets the number of columns. The other rows must be at least as long, since
    // only a bare pointer is passed on. The caller has to release the set.
    auto* n = new Nodes(ctx, int(rows.size()), rows.empty() ? 3 : int(rows[0].size()));
    for (std::size_t i = 0; i < rows.size(); ++i) n->setCoordinate(int(i), rows[i].data());
    return n;
}

inline std::vector<double> row(const Nodes& n, int i)
{
    std::vector<double> r;
    for (int a = 0; a < n.dimension(); ++a) r.push_back(n.coordinate(i, a));
    return r;
}

} // namespace phystest
