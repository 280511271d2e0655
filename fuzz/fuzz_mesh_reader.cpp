// Arbitrary bytes as finite-element text (a mesh file, a node set, an element
// line, parameter, domain and material blocks) and as mesh records (make,
// transform and sweep calls built from the bytes). Reading either refuses the
// text or gives what it holds; no call crashes, reads past its data or
// leaves a mesh whose elements name nodes it does not have.

#include "core/Context.h"
#include "objects/Vector.h"
#include "physics/Elements.h"
#include "physics/Mesh.h"
#include "physics/Nodes.h"
#include "physics/Physical.h"
#include "pherin.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using namespace Pherin;

void check(bool ok)
{
    if (!ok)
        std::abort();
}

Context* engine()
{
    // Made on the first input and kept for the whole process; later inputs share it.
    static Context* ctx = [] {
        Context* c = pherin_make_context();
        pherin_set_message_level(0);
        return c;
    }();
    return ctx;
}

// A null or invalid mesh passes unchecked. In a valid one, every stored node index of every
// element must lie in 0..n-1.
void checkMesh(const Mesh* m)
{
    if (!m || !m->isValid())
        return;
    const int n = m->getNumNodes();
    for (int i = 0; i < m->getNumElements(); ++i) {
        const Element* e = m->element(i);
        check(e != nullptr);
        for (int k = 0; k < e->storedNodes(); ++k)
            check(e->indices[k] >= 0 && e->indices[k] < n);
    }
    // The text is thrown away; printing makes the output code walk the whole mesh.
    std::ostringstream out;
    out << *m;
}

// Bytes taken one after the other (zeros once they run out).
struct Bytes {
    // Borrowed from the caller, so the input must outlive this reader.
    const std::uint8_t* p;
    std::size_t n;
    std::size_t at = 0;
    std::uint8_t next() { return at < n ? p[at++] : 0; }
    double number()
    {
        // Eight bytes are taken, first byte highest. If the low three bits are not all zero, the
        // result is a multiple of 0.5 from -10 to 10: bits of 1 give (1 - 20) * 0.5 = -9.5.
        // Otherwise the bits are used as they are, so NaN and infinities can come out, and an
        // exhausted input gives 0.0.
        std::uint64_t bits = 0;
        for (int i = 0; i < 8; ++i)
            bits = bits << 8 | next();
        // Mostly small whole numbers and halves, now and then any double.
        if ((bits & 7) != 0)
            return double(int(bits % 41) - 20) * 0.5;
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }
};

// Makes up to eight calls, building for each a format string and its values side by side. Meshes
// from earlier make calls are kept in the vector, so later calls can take them as arguments.
void records(Bytes& b, std::vector<Pherin_Root*>& meshes)
{
    static const char* const kinds[] = {"add", "copy", "edge", "hexahedra", "quadrilateral", "restrict-point",
                                        "restrict-edge", "restrict-plane", "restrict-line", "restrict-quadrilateral",
                                        "single-point", "tetrahedron"};
    static const char* const moves[] = {"translation", "rotation", "homothety", "reflection", "helix"};
    // The bytes are tested only between calls; a call begun with the last byte is completed with
    // zeros.
    for (int call = 0; call < 8 && b.at < b.n; ++call) {
        // 0 makes a mesh, 1 transforms one, 2 duplicates one.
        const int what = b.next() % 3;
        std::string format = "s";
        // The first value belongs to the leading "s"; both branches below fill it in.
        std::vector<_Pherin_Value> values(1);
        auto handle = [&] {
            format += 'p';
            _Pherin_Value v{};
            // With no mesh made yet the handle is null, and no byte is spent on choosing one.
            v._ptr = meshes.empty() ? nullptr : meshes[b.next() % meshes.size()];
            values.push_back(v);
        };
        // Brackets go into the format only, so the values stay one per letter: a length of 2 adds
        // "(dd)" and two values.
        auto list = [&](int length) {
            format += '(';
            for (int i = 0; i < length; ++i) {
                format += 'd';
                _Pherin_Value v{};
                v._double = b.number();
                values.push_back(v);
            }
            format += ')';
        };
        // Declared out here because the arguments hold a pointer into it, which must stay good
        // until the call below has returned.
        std::vector<double> matrix;
        if (what == 0) {
            const char* kind = kinds[b.next() % (sizeof kinds / sizeof *kinds)];
            values[0]._string = const_cast<char*>(kind);
            if (!std::strcmp(kind, "edge") || !std::strcmp(kind, "hexahedra") || !std::strcmp(kind, "quadrilateral") ||
                !std::strcmp(kind, "tetrahedron")) {
                // Up to 9 rows of 4 columns. Either count may be 0, which leaves the matrix empty.
                const int rows = b.next() % 10, columns = b.next() % 5;
                for (int i = 0; i < rows * columns; ++i)
                    matrix.push_back(b.number());
                format += "iim";
                _Pherin_Value r{}, c{}, m{};
                r._int = rows;
                c._int = columns;
                // Taken after the last push_back, since growing the vector may move its storage.
                m._ptr = matrix.data();
                values.push_back(r);
                values.push_back(c);
                values.push_back(m);
            } else if (!std::strcmp(kind, "single-point")) {
                list(b.next() % 4);
            } else if (!std::strcmp(kind, "add")) {
                format += '(';
                // Zero to three handles, and the same mesh may be named more than once.
                const int n = b.next() % 4;
                for (int i = 0; i < n; ++i) {
                    format += 'p';
                    _Pherin_Value v{};
                    v._ptr = meshes.empty() ? nullptr : meshes[b.next() % meshes.size()];
                    values.push_back(v);
                }
                format += ')';
            } else {
                handle();
                list(b.next() % 5);
                if (b.next() & 1)
                    list(b.next() % 4);
            }
        } else {
            values[0]._string = const_cast<char*>(moves[b.next() % 5]);
            handle();
            if (what == 2) {
                format += 'i';
                _Pherin_Value c{};
                // A count from -1 to 2, so negative and zero counts are tried too.
                c._int = int(b.next() % 4) - 1;
                values.push_back(c);
            }
            list(b.next() % 4);
            if (b.next() & 1)
                list(b.next() % 4);
            if (b.next() & 1) {
                format += 'd';
                _Pherin_Value x{};
                x._double = b.number();
                values.push_back(x);
            }
        }
        // A format that yields no arguments drops this call, and the loop goes on with the bytes
        // that follow.
        _Pherin_Arguments* args = pherin_alloc_arguments(format.c_str());
        if (!args)
            continue;
        // Relies on the format having one letter, brackets aside, for each value.
        for (std::size_t i = 0; i < values.size(); ++i)
            args->data[i] = values[i];
        Pherin_Root* r = what == 0 ? pherin_make_mesh(args) : what == 1 ? pherin_transform(args) : pherin_duplicate(args);
        pherin_free_arguments(args);
        // Only made meshes join the pool; results of transform and duplicate calls are checked and
        // not reused.
        if (what == 0 && r)
            meshes.push_back(r);
        if (r)
            checkMesh(static_cast<Mesh*>(static_cast<Root*>(r)));
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Context* ctx = engine();
    // The make, transform and duplicate calls are given no context, so the current one is set
    // before each input.
    pherin_set_current_context(ctx);
    if (size == 0)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    // The first byte picks the reader and the rest is its input. Remainders 0 to 5 read text; 6
    // and 7 both go to the mesh records.
    switch (data[0] % 8) {
    case 0: {
        auto* m = new Mesh();
        std::istringstream in(text);
        m->read(in);
        checkMesh(m);
        break;
    }
    case 1: {
        Nodes n(ctx, 4, 3);
        std::istringstream in(text);
        in >> n;
        break;
    }
    case 2: {
        Tetrahedron t;
        std::istringstream in(text);
        in >> t;
        break;
    }
    case 3: {
        Physical p;
        std::istringstream in(text);
        in >> p;
        break;
    }
    case 4: {
        Domains d;
        std::istringstream in(text);
        in >> d;
        break;
    }
    case 5: {
        Material m;
        std::istringstream in(text);
        in >> m;
        break;
    }
    default: {
        Bytes b{data + 1, size - 1};
        std::vector<Pherin_Root*> meshes;
        records(b, meshes);
        break;
    }
    }
    // Runs after every case, as the context is shared with the next input. The mesh pointers
    // gathered above are out of scope by then.
    pherin_clear(ctx);
    return 0;
}
