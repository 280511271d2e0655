/*
 * Builds, combines, cuts, sweeps, reads and writes meshes: a reference-counted node set and a list
 * of elements that name nodes by index. merge, duplicate and read make a new node set and list on
 * the side and exchange them for the old ones as the last step, so a failure before that leaves
 * the mesh as it was. The restricting constructors instead share the source's nodes, so indices
 * mean the same in both meshes. New elements reach a list through hand. The constructors enter the
 * mesh in its context's registry and the destructor takes it out.
 */
#include "physics/Mesh.h"

#include "core/Context.h"
#include "core/Errors.h"
#include "core/PherinManager.h"
#include "services/TemporaryFiles.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <istream>
#include <locale>
#include <numeric>
#include <ostream>
#include <sstream>
#include <unordered_map>

#include <unistd.h>

namespace Pherin {

namespace {

Context* contextOr(Context* c) { return c ? c : getCurrentContext(); }

using Point3 = std::array<double, 3>;

// Missing coordinates count as 0, so a mesh in one or two dimensions is handled as a flat one in
// space: (3, 4) becomes (3, 4, 0).
Point3 pointOf(const Nodes& nodes, int row)
{
    Point3 p{0.0, 0.0, 0.0};
    for (int a = 0; a < 3 && a < nodes.dimension(); ++a) p[std::size_t(a)] = nodes.coordinate(row, a);
    return p;
}

Point3 pointOf(const DoubleVector& v)
{
    Point3 p{0.0, 0.0, 0.0};
    for (unsigned a = 0; a < 3 && a < v.size(); ++a) p[a] = v.element(int(a));
    return p;
}

double dot(const Point3& a, const Point3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Point3 minus(const Point3& a, const Point3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Point3 cross(const Point3& a, const Point3& b)
{
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double norm(const Point3& a) { return std::sqrt(dot(a, a)); }

// A total, strict order on points: lexicographic, values that are not
// numbers after every number.
bool lexLess(const Point3& a, const Point3& b)
{
    for (std::size_t i = 0; i < 3; ++i) {
        const bool na = std::isnan(a[i]), nb = std::isnan(b[i]);
        // A number comes before a NaN, and two NaN tie and leave it to the next coordinate. With a
        // bare < the sorts that use this would lack the consistent order they need.
        if (na != nb) return nb;
        if (na) continue;
        if (a[i] < b[i]) return true;
        if (b[i] < a[i]) return false;
    }
    return false;
}

bool within(const Point3& a, const Point3& b, double tolerance)
{
    // A box test, not a distance: points apart by the full tolerance in all three coordinates
    // still match. The negated <= keeps a NaN from matching anything, itself included.
    for (std::size_t i = 0; i < 3; ++i)
        if (!(std::fabs(a[i] - b[i]) <= tolerance)) return false;
    return true;
}

// Points hashed by cells of a given size into a table of chains (one
// index a point): each point is found from its own and the neighbouring
// cells. The table is sized for the points expected once, so that a large
// sweep keeps to a few bytes a point.
class PointGrid {
public:
    explicit PointGrid(double cell, std::size_t expected = 0) : cell_(cell)
    {
        // A power of two, at least 64 and at least twice the points expected, so that mask_ can
        // pick a chain and chains stay short: 100 points give 256.
        std::size_t size = 64;
        while (size < 2 * expected) size *= 2;
        head_.assign(size, -1);
        mask_ = size - 1;
    }

    void insert(const Point3& p, int index)
    {
        // A point with an infinite or NaN coordinate has no cell. Left out here, it is not found
        // by near and stays on its own.
        if (!finite(p) || index < 0) return;
        if (std::size_t(index) >= next_.size()) next_.resize(std::size_t(index) + 1, -1);
        const std::size_t b = key(cellOf(p)) & mask_;
        // The new point goes in front of its chain. An index may be inserted only once: a second
        // time would overwrite its link and cut or loop a chain.
        next_[std::size_t(index)] = head_[b];
        head_[b] = index;
    }

    // Calls f(index) for every point inserted in the cells that points
    // within `tolerance` of p (per coordinate, tolerance below the cell
    // size) may lie in: p's own, and the neighbours across a near border
    // (and other points sharing their chains: f checks its distance).
    template <class F> void near(const Point3& p, double tolerance, F f) const
    {
        if (!finite(p)) return;
        const auto c = cellOf(p);
        long long lo[3], hi[3];
        for (std::size_t i = 0; i < 3; ++i) {
            // A neighbour is searched only if p lies within the tolerance of that border. With
            // cells of 2 and a tolerance of 0.5, p = 4.3 is 0.3 into cell 2: cell 1 is searched,
            // cell 3 is not.
            const double start = double(c[i]) * cell_, within = p[i] - start;
            lo[i] = within <= tolerance ? -1 : 0;
            hi[i] = cell_ - within <= tolerance ? 1 : 0;
        }
        std::size_t seen[27];
        int buckets = 0;
        for (long long dx = lo[0]; dx <= hi[0]; ++dx)
            for (long long dy = lo[1]; dy <= hi[1]; ++dy)
                for (long long dz = lo[2]; dz <= hi[2]; ++dz) {
                    const std::size_t b = key({c[0] + dx, c[1] + dy, c[2] + dz}) & mask_;
                    // Different cells may share a chain. Each chain is walked once, so f does not
                    // get the same point twice.
                    if (std::find(seen, seen + buckets, b) != seen + buckets) continue;
                    seen[buckets++] = b;
                    for (int i = head_[b]; i >= 0; i = next_[std::size_t(i)]) f(i);
                }
    }

private:
    using Cell = std::array<long long, 3>;
    static bool finite(const Point3& p) { return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]); }
    Cell cellOf(const Point3& p) const
    {
        Cell c{};
        for (std::size_t i = 0; i < 3; ++i) {
            const double x = std::floor(p[i] / cell_);
            // Converting a double beyond the range of long long is undefined, so far cells are cut
            // off at 4e18, which still leaves room for the +1 and -1 of near.
            c[i] = x > 4e18 ? (long long)4e18 : x < -4e18 ? -(long long)4e18 : (long long)x;
        }
        return c;
    }
    static std::size_t key(const Cell& c)
    {
        // splitmix64 over the three cell numbers.
        std::uint64_t h = 0x9e3779b97f4a7c15ull;
        // The table uses only the low bits of the result, so each number has to be mixed down into
        // them. Negative cells wrap to unsigned, which is well defined.
        for (long long x : c) {
            h ^= std::uint64_t(x) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
            h ^= h >> 30;
            h *= 0xbf58476d1ce4e5b9ull;
            h ^= h >> 27;
            h *= 0x94d049bb133111ebull;
            h ^= h >> 31;
        }
        return std::size_t(h);
    }
    double cell_;
    std::size_t mask_ = 0;
    std::vector<int> head_;
    std::vector<int> next_;
};

// Groups of indices that grow by joining. unite hangs the larger root under the smaller, so a
// group's root is its lowest index, whatever the order of the joins.
struct Disjoint {
    std::vector<int> parent;
    explicit Disjoint(std::size_t n) : parent(n) { std::iota(parent.begin(), parent.end(), 0); }
    int find(int i)
    {
        while (parent[std::size_t(i)] != i) {
            // Halves the path on the way up: with 7 under 5 and 5 under 2, a search from 7 leaves
            // 7 directly under 2, so later searches are shorter.
            parent[std::size_t(i)] = parent[std::size_t(parent[std::size_t(i)])];
            i = parent[std::size_t(i)];
        }
        return i;
    }
    void unite(int a, int b)
    {
        a = find(a);
        b = find(b);
        if (a != b) parent[std::size_t(std::max(a, b))] = std::min(a, b);
    }
};

// An element of the kind its type asks, on the given indices (null for a
// type without one).
Element* makeOfType(int type, int domain, const IntVector& indices)
{
    // Variants fall back to the plain class of their shape, 4 to 7 to Hexahedra and 8 to 10 to
    // Tetrahedron. The caller owns the result and has to release it or pass it to hand.
    switch (type) {
    case kElementPoint: return new Point(domain, indices);
    case kElementBeam: return new Beam(domain, indices);
    case kElementQuadrilateral: return new Quadrilateral(domain, indices);
    case 4: case 5: case 6: case 7: return new Hexahedra(domain, indices);
    case 8: case 9: case 10: return new Tetrahedron(domain, indices);
    default: return nullptr;
    }
}

// Appends an element the mesh builder made and lets go of the builder's
// reference.
void hand(Elements& list, Element* e)
{
    // The list has to hold the element before the builder lets go, or the last reference could go
    // first.
    list.push_back(e);
    releaseRoot(e);
}

} // namespace

const char* meshSectionKeyword(int type)
{
    // Point elements have the empty keyword: their section starts with a blank line, which read
    // takes for points again.
    switch (type) {
    case 2: return "Edges";
    case 3: return "Quadrilaterals";
    case 4: case 6: case 7: return "Hexahedra";
    case 8: case 9: case 10: return "Tetrahedra";
    default: return "";
    }
}

// ---------------------------------------------------------------- construction

void Mesh::enterList()
{
    // Without a context the mesh stays out of the registry, and the destructor skips the removal
    // in the same way.
    if (context_) {
        context_->registry().meshes().push_back(this);
        context_->registry().registerRoot(this);
    }
}

void Mesh::share(Nodes* nodes)
{
    // The reference taken here is the one that dropParts gives back.
    nodes_ = nodes;
    if (nodes_) nodes_->retain();
}

Mesh::Mesh() : Root() { enterList(); }

Mesh::Mesh(const Nodes& nodes, const Elements& elements) : Root()
{
    enterList();
    nodes_ = new Nodes(nodes);
    elements_ = new Elements(elements);
}

Mesh::Mesh(const Mesh& other) : Root()
{
    enterList();
    if (other.nodes_) nodes_ = new Nodes(*other.nodes_);
    if (other.elements_) elements_ = new Elements(*other.elements_);
}

Mesh::Mesh(int count, Mesh** meshes) : Root()
{
    enterList();
    // A negative count is taken as 0; merge then still makes an empty node set and an empty list.
    merge(unsigned(std::max(count, 0)), meshes);
}

Mesh::Mesh(int domain, const DoubleVector& position) : Root()
{
    enterList();
    nodes_ = new Nodes(context_, 1, int(position.size()));
    nodes_->setCoordinate(0, position);
    nodes_->setDomain(0, domain);
    elements_ = new Elements();
    hand(*elements_, new Point(domain, 0, 1.0));
}

Mesh::Mesh(const Mesh& source, Restriction r, const DoubleVector& a, const DoubleVector& b) : Root()
{
    enterList();
    // The nodes are shared, not copied: the source's indices stay valid here, and moving the nodes
    // of either mesh moves both. A later exchange of nodes_, as merge or duplicate does, parts
    // them.
    share(source.nodes_);
    elements_ = new Elements();
    if (r == kRestrictPlane) restrictPlane(source, a, b);
    else if (r == kRestrictLine) restrictLine(source, a, b);
    else if (Context* ctx = contextOr(context_)) ctx->errors().error(-1, "case not handled");
}

Mesh::Mesh(const Mesh& source, Restriction r, const IntVector& indices) : Root()
{
    enterList();
    share(source.nodes_);
    elements_ = new Elements();
    switch (r) {
    case kRestrictPoints: restrictPoints(indices); break;
    case kRestrictEdges: restrictEdges(source, indices); break;
    case kRestrictPlane: restrictPlane(source, indices); break;
    case kRestrictQuadrilaterals: restrictQuadrilaterals(source, indices); break;
    case kRestrictLine:
        if (Context* ctx = contextOr(context_)) ctx->errors().error(-1, "case not handled yet");
        break;
    default: break;
    }
}

void Mesh::dropParts()
{
    // The list belongs to this mesh alone and is deleted; the nodes may be shared, so only a
    // reference is released. Both pointers are cleared because operator= may leave them unset when
    // the other mesh has no parts.
    delete elements_;
    elements_ = nullptr;
    releaseRoot(nodes_);
    nodes_ = nullptr;
}

Mesh& Mesh::operator=(const Mesh& other)
{
    // Needed because dropParts would destroy the parts about to be copied. The context and the
    // place in the registry stay this mesh's own.
    if (this == &other) return *this;
    dropParts();
    if (other.nodes_) nodes_ = new Nodes(*other.nodes_);
    if (other.elements_) elements_ = new Elements(*other.elements_);
    return *this;
}

Mesh::~Mesh()
{
    dropParts();
    if (!context_) return;
    // Taken out of both the roots and the mesh list, or the registry would keep a pointer to a
    // dead mesh.
    context_->registry().unregisterRoot(this);
    auto& list = context_->registry().meshes();
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

// ---------------------------------------------------------------- simple operations

void Mesh::add(Element* element)
{
    if (!element) return;
    if (!elements_) elements_ = new Elements();
    // Unlike hand, this releases nothing: the caller still has its own reference to give up.
    elements_->push_back(element);
}

void Mesh::add(const DoubleMatrix& displacement)
{
    if (nodes_) nodes_->add(displacement);
}

// Nothing is exchanged here: the first listed element on the same nodes gets domain -1, and the
// one passed in is only compared.
void Mesh::replace(Element* element, int)
{
    if (!element || !elements_) return;
    const int n = element->getNumNodes();
    if (element->indices.size() < n) return;
    std::vector<int> key(element->indices.size() ? &element->indices[0] : nullptr,
                         element->indices.size() ? &element->indices[0] + n : nullptr);
    // Sorted, so the order of the nodes does not count: 7 3 5 matches 3 5 7. Of longer elements
    // only the first n nodes are compared.
    std::sort(key.begin(), key.end());
    for (Element* e : elements_->list()) {
        if (!e || e->indices.size() < n) continue;
        std::vector<int> k(&e->indices[0], &e->indices[0] + n);
        std::sort(k.begin(), k.end());
        if (k == key) {
            e->domain = -1;
            return;
        }
    }
}

void Mesh::coerce2D()
{
    if (elements_) elements_->coerce2D();
}

double Mesh::computeVolume() const
{
    double v = 0.0;
    if (!elements_ || !nodes_) return v;
    for (Element* e : elements_->list())
        if (e) v += e->computeVolume(*nodes_);
    return v;
}

int Mesh::getNumDegreesOfFreedom() const
{
    // The first element's dimension is used for each node, so in a mesh of several kinds the
    // answer depends on what comes first.
    if (!elements_ || elements_->size() == 0 || !(*elements_)[0]) return 0;
    return (*elements_)[0]->getNumDimensions() * getNumNodes();
}

bool Mesh::indicesInside(const IntVector& indices) const
{
    // Stops at the first bad index. The message counts nodes from 1, as the text form does, while
    // the indices here count from 0.
    for (int i = 0; i < indices.size(); ++i)
        if (indices[i] < 0 || indices[i] >= getNumNodes()) {
            if (Context* ctx = contextOr(context_))
                ctx->errors().error(86, "node %i is not in the mesh's %i nodes", indices[i] + 1, getNumNodes());
            return false;
        }
    return true;
}

// ---------------------------------------------------------------- merge

void Mesh::merge(unsigned count, Mesh** meshes)
{
    // Every node of every mesh as a point of three components.
    struct Source {
        const Mesh* mesh;
        int first; // the index of its first node among all
    };
    std::vector<Source> sources;
    std::vector<Point3> points;
    for (unsigned m = 0; m < count; ++m) {
        const Mesh* mesh = meshes ? meshes[m] : nullptr;
        if (!mesh || !mesh->nodes_) {
            // A mesh without nodes adds no points; its entry stays and is passed over when the
            // elements are made.
            sources.push_back({mesh, int(points.size())});
            continue;
        }
        // Node i of this mesh is point first + i among all: after a mesh of 4 nodes, node 2 of the
        // second is point 6.
        sources.push_back({mesh, int(points.size())});
        for (int i = 0; i < mesh->nodes_->count(); ++i) points.push_back(pointOf(*mesh->nodes_, i));
    }
    if (points.size() > std::size_t(INT_MAX)) {
        if (Context* ctx = contextOr(context_)) ctx->errors().error(79, "a merge of more than 2^31 nodes");
        return;
    }
    // Points within the tolerance per coordinate fuse (and, through them,
    // their neighbours).
    Disjoint groups(points.size());
    // Cells twice the tolerance keep a search to the point's own cell and, save at the exact
    // middle, at most one neighbour a direction.
    PointGrid grid(kMergeTolerance * 2.0, points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        // Searched before it is inserted, so each pair is met once and no point meets itself.
        grid.near(points[i], kMergeTolerance, [&](int j) {
            // Fusing chains on: with tolerance t, points at 0, 0.9 t and 1.8 t form one group
            // although the outer two are 1.8 t apart.
            if (within(points[i], points[std::size_t(j)], kMergeTolerance)) groups.unite(int(i), j);
        });
        grid.insert(points[i], int(i));
    }
    // Each group is represented by its lowest point; the representatives in
    // ascending order make the new node set.
    std::vector<int> representative(points.size(), -1);
    for (std::size_t i = 0; i < points.size(); ++i) {
        const int g = groups.find(int(i));
        int& r = representative[std::size_t(g)];
        if (r < 0 || lexLess(points[i], points[std::size_t(r)])) r = int(i);
    }
    std::vector<int> kept;
    for (std::size_t g = 0; g < points.size(); ++g)
        if (representative[g] >= 0) kept.push_back(int(g));
    std::sort(kept.begin(), kept.end(), [&](int a, int b) {
        const Point3& pa = points[std::size_t(representative[std::size_t(a)])];
        const Point3& pb = points[std::size_t(representative[std::size_t(b)])];
        if (lexLess(pa, pb)) return true;
        if (lexLess(pb, pa)) return false;
        // Representatives can tie, as equal points with a NaN do, since the grid leaves them
        // unfused. The group number then fixes the order.
        return a < b;
    });
    std::vector<int> indexOfGroup(points.size(), -1);
    for (std::size_t k = 0; k < kept.size(); ++k) indexOfGroup[std::size_t(kept[k])] = int(k);
    auto* nodes = new Nodes(context_, int(kept.size()), 3);
    for (std::size_t k = 0; k < kept.size(); ++k)
        nodes->setCoordinate(int(k), points[std::size_t(representative[std::size_t(kept[k])])].data());
    // Holds only because of the sort above.
    nodes->setSortState(true);

    auto* list = new Elements();
    for (const Source& s : sources) {
        if (!s.mesh || !s.mesh->elements_ || !s.mesh->nodes_) continue;
        const int N = s.mesh->nodes_->count();
        for (Element* e : s.mesh->elements_->list()) {
            if (!e) continue;
            const int n = e->getNumNodes();
            IntVector mapped(n);
            bool inside = e->indices.size() >= n;
            for (int k = 0; k < n && inside; ++k) {
                const int src = e->indices[k];
                inside = src >= 0 && src < N;
                // Two steps: the point's group, then the group's place among the sorted nodes. If
                // point 6 was fused into group 2 and that group sorted first, the new index is 0.
                if (inside) mapped[k] = indexOfGroup[std::size_t(groups.find(s.first + src))];
            }
            if (!inside) {
                // One index outside its mesh gives up the whole merge; the new parts are freed and
                // this mesh keeps its old ones.
                if (Context* ctx = contextOr(context_)) ctx->errors().error(32);
                delete list;
                releaseRoot(nodes);
                return;
            }
            // Marks the element's last node with its domain. A node that ends several elements
            // keeps the domain of the latest.
            if (n > 0) nodes->setDomain(mapped[n - 1], e->domain);
            Element* made = makeOfType(e->getType(), e->domain, mapped);
            if (!made) {
                if (Context* ctx = contextOr(context_)) ctx->errors().error(-1, "null element in mesh merge");
                continue;
            }
            made->rearrange(*nodes, kMergeTolerance);
            hand(*list, made);
        }
    }
    // Duplicates (one kind, one set of nodes) kept once, the first.
    std::vector<Element*> order(list->list());
    // Equal elements must stand side by side for the one pass below. The stable sort keeps the
    // first made in front, and that is the one kept.
    std::stable_sort(order.begin(), order.end(), &Element::less_than_ptr);
    std::vector<Element*> unique;
    for (Element* e : order)
        if (unique.empty() || !Element::equal_ptr(unique.back(), e)) unique.push_back(e);
    list->reorder(unique);
    // Dropped only now, so this mesh may itself be among those merged.
    dropParts();
    elements_ = list;
    nodes_ = nodes;
}

// ---------------------------------------------------------------- tetrahedra

void Mesh::convertElements(Element_Type from, Element_Type to)
{
    // Only a tetrahedron of type 8 or 9 on its way to ten nodes needs new nodes here, one for each
    // edge without a node at its middle. Other conversions go straight to the list below.
    if (elements_ && nodes_ && (from == 8 || from == 9) && to == kElementTetrahedron10) {
        const int N = nodes_->count();
        // The existing nodes in order, for the midpoints' search.
        std::vector<std::pair<Point3, int>> sorted;
        for (int i = 0; i < N; ++i) sorted.push_back({pointOf(*nodes_, i), i});
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const auto& a, const auto& b) { return lexLess(a.first, b.first); });
        const double eps = DoubleVector::epsilon;
        // Finds a node at p: a binary search for the first that is not below p, then a walk over
        // those within eps. The lowest node index wins; -1 means none.
        auto findPoint = [&](const Point3& p) {
            std::size_t lo = 0, hi = sorted.size();
            // The first sorted point not below p within the tolerance.
            while (lo < hi) {
                const std::size_t mid = (lo + hi) / 2;
                const Point3& q = sorted[mid].first;
                bool below = false;
                // Coordinates within eps count as equal and leave it to the next one, so a
                // rounding difference in x does not decide before y and z are seen.
                for (std::size_t i = 0; i < 3; ++i) {
                    if (q[i] < p[i] - eps) {
                        below = true;
                        break;
                    }
                    if (q[i] > p[i] + eps) break;
                }
                if (below) lo = mid + 1;
                else hi = mid;
            }
            int best = -1;
            for (std::size_t k = lo; k < sorted.size() && within(sorted[k].first, p, eps); ++k)
                if (best < 0 || sorted[k].second < best) best = sorted[k].second;
            return best;
        };
        struct Pair {
            int low, high, edge;
            Element* element;
        };
        // Edge k puts its middle node in slot 4 + k: the edge from 0 to 3 is number 3 and fills
        // slot 7.
        static constexpr int kEdges[6][2] = {{0, 1}, {1, 2}, {2, 0}, {0, 3}, {1, 3}, {2, 3}};
        std::vector<Pair> pairs;
        for (Element* e : elements_->list()) {
            if (!e || e->indices.size() < 4) continue;
            // Kept aside because the element's own list is about to be widened and rewritten.
            const IntVector corners(e->indices);
            e->indices.resize(10);
            for (int k = 0; k < 4; ++k) e->indices[k] = corners[k];
            for (int k = 4; k < 10; ++k) e->indices[k] = 0;
            for (int edge = 0; edge < 6; ++edge) {
                const int a = corners[kEdges[edge][0]], b = corners[kEdges[edge][1]];
                pairs.push_back({std::min(a, b), std::max(a, b), edge, e});
            }
        }
        // Brings the uses of one edge together, so that neighbours get the same middle node. Two
        // tetrahedra that share a face bring 12 pairs but only 9 edges.
        std::stable_sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) {
            return a.low != b.low ? a.low < b.low : a.high < b.high;
        });
        std::vector<Point3> made;
        int last = -1;
        for (std::size_t i = 0; i < pairs.size(); ++i) {
            const Pair& p = pairs[i];
            int index;
            if (i > 0 && pairs[i - 1].low == p.low && pairs[i - 1].high == p.high) {
                index = last;
            } else {
                const Point3 a = pointOf(*nodes_, p.low), b = pointOf(*nodes_, p.high);
                const Point3 mid{(a[0] + b[0]) * 0.5, (a[1] + b[1]) * 0.5, (a[2] + b[2]) * 0.5};
                index = findPoint(mid);
                if (index < 0) {
                    // New nodes are numbered after the N old ones, so the corner indices stay as
                    // they are.
                    index = N + int(made.size());
                    made.push_back(mid);
                }
            }
            p.element->indices[4 + p.edge] = index;
            last = index;
        }
        const int D = nodes_->dimension();
        auto* fresh = new Nodes(context_, N + int(made.size()), D);
        for (int i = 0; i < N; ++i) {
            DoubleVector row;
            nodes_->getRow(i, row);
            fresh->setCoordinate(i, row);
        }
        for (std::size_t m = 0; m < made.size(); ++m) {
            double row[3] = {made[m][0], made[m][1], made[m][2]};
            // The buffer covers D numbers even where D is above 3, with zeros in the rest.
            std::vector<double> full(std::size_t(std::max(D, 3)), 0.0);
            std::copy(row, row + 3, full.begin());
            fresh->setCoordinate(N + int(m), full.data());
        }
        // Released, not deleted, as a restricted mesh may share the old nodes.
        releaseRoot(nodes_);
        nodes_ = fresh;
    }
    if (elements_) elements_->convert(from, to, nodes_);
}

// ---------------------------------------------------------------- text

std::ostream& operator<<(std::ostream& out, const Mesh& mesh)
{
    // The classic locale keeps decimal commas and digit grouping out of the text, which read
    // parses in that same locale. The stream's own locale is put back at the end.
    const std::locale before = out.imbue(std::locale::classic());
    const int D = mesh.nodes_ ? mesh.nodes_->dimension() : 0;
    out << "MeshVersionFormatted 1\n";
    out << "Dimension " << D << "\n";
    out << "Vertices\n";
    out << mesh.getNumNodes() << "\n";
    if (mesh.nodes_) out << *mesh.nodes_;
    if (mesh.elements_) {
        std::vector<int> types;
        for (Element* e : mesh.elements_->list())
            if (e && std::find(types.begin(), types.end(), int(e->getType())) == types.end())
                types.push_back(int(e->getType()));
        // One section a type, in the order the types first appear: edge, quadrilateral, edge is
        // written as a section of 2 edges and one of 1 quadrilateral. Read back, the elements come
        // in that order.
        for (int type : types) {
            int n = 0;
            for (Element* e : mesh.elements_->list()) n += e && int(e->getType()) == type;
            out << meshSectionKeyword(type) << "\n" << n << "\n";
            for (Element* e : mesh.elements_->list())
                if (e && int(e->getType()) == type) out << *e;
        }
    }
    out << "End\n";
    out.imbue(before);
    return out;
}

int Mesh::save(const char* path) const
{
    Context* ctx = context_ ? context_ : getCurrentContext();
    std::ofstream out;
    // Without a path the stream stays closed, so the write fails and ends in the error below.
    if (path && *path) out.open(path, std::ios::out | std::ios::trunc);
    if (out) {
        out << *this;
        // Flushed here so that a late write error shows up in the test that follows.
        out.flush();
    }
    if (!out) {
        if (ctx) return ctx->errors().error(42, "cannot write the mesh file %s", path ? path : "(none)");
        return -42;
    }
    return 0;
}

std::istream& operator>>(std::istream& in, Mesh& mesh)
{
    // read leaves the mesh untouched on failure, so only the stream's state tells.
    if (!mesh.read(in)) in.setstate(std::ios::failbit);
    return in;
}

namespace {
// The next line without its line end (a carriage return before it too).
bool nextLine(std::istream& in, std::string& line)
{
    if (!std::getline(in, line)) return false;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

std::string trimmed(const std::string& s)
{
    const auto b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return "";
    const auto e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

// A whole count on a line of its own.
bool countOn(const std::string& line, long long& n)
{
    std::istringstream s(line);
    s.imbue(std::locale::classic());
    std::string rest;
    // The whole line has to be the number: 12 passes, 12 x and 1.5 do not. A number too large for
    // long long fails as well.
    return (s >> n) && !(s >> rest) && n >= 0;
}

// Longest lists a mesh text may ask for.
constexpr long long kMaxTextNodes = 1LL << 26;
// 67108864, like the limit for nodes: it fits an int and is tested before the list is filled.
constexpr long long kMaxTextElements = 1LL << 26;
} // namespace

// Parses the header and the vertices, then sections until End. Text that stops before End, or has
// a bad line, is refused as a whole.
bool Mesh::read(std::istream& in)
{
    std::string line;
    auto fail = [&] { return false; };
    if (!nextLine(in, line) || trimmed(line) != "MeshVersionFormatted 1") return fail();
    if (!nextLine(in, line)) return fail();
    int D = 0;
    {
        std::istringstream s(line);
        s.imbue(std::locale::classic());
        std::string word;
        if (!(s >> word >> D) || word != "Dimension" || D < 1 || D > 3) return fail();
    }
    long long N = 0;
    if (!nextLine(in, line) || trimmed(line) != "Vertices") return fail();
    if (!nextLine(in, line) || !countOn(line, N) || N > kMaxTextNodes) return fail();
    auto* nodes = new Nodes(context_, int(N), D);
    auto* list = new Elements();
    // From here on a failure has the new parts to free; before this point there was nothing to
    // undo.
    auto abandon = [&] {
        delete list;
        releaseRoot(nodes);
        return false;
    };
    std::vector<double> row(static_cast<std::size_t>(D));
    for (long long i = 0; i < N; ++i) {
        if (!nextLine(in, line)) return abandon();
        std::istringstream s(line);
        s.imbue(std::locale::classic());
        for (int a = 0; a < D; ++a)
            if (!(s >> row[std::size_t(a)])) return abandon();
        int domain = 0;
        if (!(s >> domain)) return abandon();
        nodes->setCoordinate(int(i), row.data());
        nodes->setDomain(int(i), domain);
    }
    for (;;) {
        if (!nextLine(in, line)) return abandon();
        const std::string keyword = trimmed(line);
        if (keyword == "End") break;
        int type;
        if (keyword == "Edges") type = kElementBeam;
        else if (keyword == "Quadrilaterals") type = kElementQuadrilateral;
        else if (keyword == "Hexahedra") type = kElementHexahedra;
        else if (keyword == "Tetrahedra") type = kElementTetrahedron;
        else if (keyword.empty()) type = kElementPoint;
        else return abandon();
        long long count = 0;
        if (!nextLine(in, line) || !countOn(line, count) || count > kMaxTextElements) return abandon();
        for (long long k = 0; k < count; ++k) {
            if (!nextLine(in, line)) return abandon();
            std::istringstream s(line);
            s.imbue(std::locale::classic());
            std::vector<long long> numbers;
            long long x = 0;
            while (s >> x) numbers.push_back(x);
            // Not at the end means that something other than a whole number stopped the loop.
            if (!s.eof() || numbers.size() < 2) return abandon();
            const int n = int(numbers.size()) - 1;
            // Made only to ask how many nodes the type takes, and released at once.
            Element* probe = makeOfType(type, 0, IntVector(0));
            const int wanted = probe ? probe->getNumNodes() : 0;
            releaseRoot(probe);
            // Ten-node tetrahedra carry their edge midpoints too.
            if (n != wanted && !(type == kElementTetrahedron && n == 10)) return abandon();
            IntVector indices(n);
            for (int j = 0; j < n; ++j) {
                if (numbers[std::size_t(j)] < 1 || numbers[std::size_t(j)] > N) return abandon();
                indices[j] = int(numbers[std::size_t(j)] - 1);
            }
            const long long domain = numbers.back();
            if (domain < INT_MIN || domain > INT_MAX) return abandon();
            Element* e = makeOfType(type, int(domain), indices);
            // A ten-node list is set whole, past the count the type itself asks for.
            if (n > wanted) e->indices = indices;
            hand(*list, e);
        }
    }
    dropParts();
    nodes_ = nodes;
    elements_ = list;
    return true;
}

void Mesh::load(const char* path)
{
    Context* ctx = contextOr(context_);
    // Opened as binary, so line ends arrive unchanged and nextLine deals with the carriage return.
    std::ifstream in(path ? path : "", std::ios::binary);
    if (!in) {
        if (ctx) ctx->errors().error(-1, "could not read mesh from file '%s'", path ? path : "");
        return;
    }
    if (!read(in) && ctx) ctx->errors().error(-1, "problem reading mesh from file '%s'", path ? path : "");
}

// Writes the mesh to a new temporary file and returns its name, or an empty string on failure.
// After success the file stays, and whoever asked for it has to remove it.
std::string Mesh::view() const
{
    Context* ctx = contextOr(context_);
    std::string name;
    const int fd = makeTemporaryFile("view", ".mesh", name);
    std::FILE* f = fd >= 0 ? ::fdopen(fd, "w") : nullptr;
    if (!f) {
        // Saved first, since close and remove may change errno.
        const int cause = errno;
        if (fd >= 0) {
            ::close(fd);
            std::remove(name.c_str());
        }
        if (ctx) ctx->errors().error(-1, "Could not create the temporary view file: %s", std::strerror(cause));
        return "";
    }
    std::ostringstream text;
    text << *this;
    const std::string s = text.str();
    const bool written = std::fwrite(s.data(), 1, s.size(), f) == s.size();
    // fclose stands first so that the file is closed even after a short write, and its result
    // catches errors of the buffered rest.
    if (std::fclose(f) != 0 || !written) {
        if (ctx) ctx->errors().error(-1, "Could not write temporary file %s", name.c_str());
        std::remove(name.c_str());
        return "";
    }
    return name;
}

// ---------------------------------------------------------------- transformations

void Mesh::transform(Transformation t, const DoubleVector& v, const DoubleVector& c, double value)
{
    if (nodes_) nodes_->transform(t, v, c, value);
}

// Sweeps the mesh into the next dimension: each of count steps joins an element's image to the one
// before, so points become beams, beams quadrilaterals and quadrilaterals hexahedra. The swept
// elements replace the old ones.
void Mesh::duplicate(Transformation t, unsigned count, const DoubleVector& v, const DoubleVector& c, double value)
{
    Context* ctx = contextOr(context_);
    if ((v.size() != 0 && v.size() != 3) || (c.size() != 0 && c.size() != 3)) {
        if (ctx) ctx->errors().error(85, "Pherin expects vectors of dimension 3 for geometrical transformations");
        return;
    }
    if (!elements_ || elements_->size() == 0 || !nodes_) {
        if (ctx) ctx->errors().error(-1, "NO ELEMENTS !!!\n");
        return;
    }
    if (nodes_->dimension() < 1) {
        // Nodes without coordinates have nowhere to be moved to.
        if (ctx) ctx->errors().error(85, "Pherin expects nodes with coordinates for geometrical transformations");
        return;
    }
    // Checked for the whole list before any work, so one element of another kind refuses the sweep
    // with nothing changed.
    for (Element* e : elements_->list()) {
        const int type = e ? int(e->getType()) : 0;
        if (type != kElementPoint && type != kElementBeam && type != kElementQuadrilateral) {
            if (ctx)
                ctx->errors().error(-1, "pherin currently uncapable of converting the current element to the next "
                                        "dimension");
            return;
        }
    }
    const Point3 V = pointOf(v), C = pointOf(c);
    // The axis needs length 1, while V keeps its length because a helix advances by it. A zero V
    // stays zero.
    Point3 u = V;
    if (t == kRotation || t == kReflection || t == kHelix) {
        const double n = norm(V);
        if (n != 0.0)
            for (double& x : u) x /= n;
    }
    const int N = nodes_->count(), D = nodes_->dimension();
    std::vector<int> used;
    for (Element* e : elements_->list())
        for (int k = 0; k < e->getNumNodes() && k < e->indices.size(); ++k)
            if (e->indices[k] >= 0 && e->indices[k] < N) used.push_back(e->indices[k]);
    // Sorted and made unique so that each node gets one set of images, however many elements use
    // it.
    std::sort(used.begin(), used.end());
    used.erase(std::unique(used.begin(), used.end()), used.end());
    // Counted as double, since 1000000 nodes in 3000 steps make 3000000000 points, past what an
    // int can hold.
    const double total = double(N) + double(used.size()) * double(count);
    const double elementsAfter = double(elements_->size()) * double(count);
    if (total > double(INT_MAX) || elementsAfter > double(INT_MAX)) {
        if (ctx) ctx->errors().error(79, "a sweep of %u steps would make more than 2^31 nodes or elements", count);
        return;
    }
    // The point list: the nodes, then their images in creation order (D
    // numbers a point).
    const std::size_t Dz = std::size_t(D);
    std::vector<double> points(std::size_t(N) * Dz);
    for (int i = 0; i < N; ++i)
        for (int a = 0; a < D; ++a) points[std::size_t(i) * Dz + std::size_t(a)] = nodes_->coordinate(i, a);
    std::vector<std::vector<int>> copies(static_cast<std::size_t>(N));
    // copies[p][k] is the index of node p after k steps, and entry 0 is p itself. The elements are
    // put together from this table.
    for (int i = 0; i < N; ++i) copies[std::size_t(i)] = {i};
    // A full turn comes back to its start: with four quarter turns step 4 lands on step 0, and
    // reusing those nodes closes the ring. Other transformations get a new node for each step.
    const bool reuse = t == kRotation || (t == kHelix && norm(V) == 0.0);
    const double eps = DoubleVector::epsilon;
    // Images a rotation brings back onto points of the list are found among
    // them (the first in index order).
    PointGrid grid(1e-12, reuse ? std::size_t(total) : 0);
    auto threeOf = [&](std::size_t i) {
        Point3 q{0.0, 0.0, 0.0};
        for (std::size_t a = 0; a < 3 && a < Dz; ++a) q[a] = points[i * Dz + a];
        return q;
    };
    auto equalTo = [&](std::size_t i, const Point3& q) {
        for (std::size_t a = 0; a < Dz; ++a)
            if (!(std::fabs(points[i * Dz + a] - (a < 3 ? q[a] : 0.0)) <= eps)) return false;
        return true;
    };
    if (reuse)
        for (int i = 0; i < N; ++i) grid.insert(threeOf(std::size_t(i)), i);
    for (int p : used) {
        const Point3 x = threeOf(std::size_t(p));
        copies[std::size_t(p)].reserve(std::size_t(count) + 1);
        for (unsigned k = 1; k <= count; ++k) {
            Point3 q{0.0, 0.0, 0.0};
            // Each image is made from the original point with k whole steps, not from the image
            // before, so rounding does not pile up.
            const double K = double(k);
            switch (t) {
            case kTranslation:
                for (std::size_t i = 0; i < 3; ++i) q[i] = x[i] + K * V[i];
                break;
            case kRotation: {
                const Point3 y = minus(x, C);
                double out[3];
                rotateAbout(u.data(), K * value, y.data(), out);
                for (std::size_t i = 0; i < 3; ++i) q[i] = C[i] + out[i];
                break;
            }
            case kHomothety: {
                // With value 2 the distance from C grows 2, 4 and 8 times in three steps.
                const double f = std::pow(value, K);
                for (std::size_t i = 0; i < 3; ++i) q[i] = C[i] + f * (x[i] - C[i]);
                break;
            }
            case kReflection:
                if (k % 2 == 1) {
                    // Twice the height above the plane through C: 3 along u with C at 1 gives f =
                    // 4 and lands at -1. Even steps bring the point back.
                    const double f = 2.0 * dot(minus(x, C), u);
                    for (std::size_t i = 0; i < 3; ++i) q[i] = x[i] - f * u[i];
                } else {
                    q = x;
                }
                break;
            case kHelix: {
                Point3 y;
                // The advance lies along the axis, so turning after it does not change it.
                for (std::size_t i = 0; i < 3; ++i) y[i] = x[i] + K * V[i] - C[i];
                double out[3];
                rotateAbout(u.data(), K * value, y.data(), out);
                for (std::size_t i = 0; i < 3; ++i) q[i] = C[i] + out[i];
                break;
            }
            default: q = x; break;
            }
            int index = -1;
            if (reuse) {
                grid.near(q, eps, [&](int j) {
                    // near also offers points that merely share a chain, in no fixed order, so the
                    // match is tested and the lowest index taken.
                    if ((index < 0 || j < index) && equalTo(std::size_t(j), q)) index = j;
                });
            }
            if (index < 0) {
                index = int(points.size() / Dz);
                for (std::size_t a = 0; a < Dz; ++a) points.push_back(a < 3 ? q[a] : 0.0);
                // Images enter the grid as well, so later images can land on them.
                if (reuse) grid.insert(q, index);
            }
            copies[std::size_t(p)].push_back(index);
        }
    }
    const int pointCount = int(points.size() / Dz);
    auto* nodes = new Nodes(context_, pointCount, D);
    for (int i = 0; i < pointCount; ++i) nodes->setCoordinate(i, &points[std::size_t(i) * Dz]);
    auto* list = new Elements();
    // An error that already stood must not stop the sweep, so its code is kept to tell it from one
    // that rearrange reports.
    const int before = ctx ? ctx->lastError() : 0;
    for (Element* e : elements_->list()) {
        const int h = e->getNumNodes();
        for (unsigned step = 1; step <= count; ++step) {
            IntVector idx(2 * h);
            for (int j = 0; j < h; ++j) {
                // The near layer first, then the far one. A beam on nodes 0 and 1, the only two,
                // swept twice has copies 0, 2, 3 and 1, 4, 5: step 1 takes 0 1 2 4, step 2 takes 2
                // 4 3 5. For hexahedra this puts one face in corners 0 to 3 and the other in 4 to
                // 7.
                const auto& cp = copies[std::size_t(e->indices[j])];
                idx[j] = cp[step - 1];
                idx[j + h] = cp[step];
            }
            for (int j = 0; j < 2 * h; ++j) nodes->setDomain(idx[j], e->domain);
            Element* made = nullptr;
            switch (e->getType()) {
            case kElementPoint: made = new Beam(e->domain, idx); break;
            case kElementBeam: made = new Quadrilateral(e->domain, idx); break;
            default: made = new Hexahedra(e->domain, idx); break;
            }
            made->rearrange(*nodes);
            // A new error, such as a brick without volume, gives up the sweep before the old parts
            // are dropped.
            if (ctx && ctx->lastError() != 0 && ctx->lastError() != before) {
                releaseRoot(made);
                delete list;
                releaseRoot(nodes);
                return;
            }
            hand(*list, made);
        }
    }
    dropParts();
    elements_ = list;
    nodes_ = nodes;
}

void Mesh::computeClosestDistance(const DoubleVector&, double&, DoubleVector&, double&, double&, unsigned&) const {}

void Mesh::computeClosestDistanceField(Mesh& master, DoubleVector& distances, DoubleMatrix& closestPoints,
                                       std::vector<unsigned>& elementOfNode, DoubleMatrix& localCoordinates,
                                       Mesh** linkMesh)
{
    if (!master.elements_ || master.elements_->size() == 0) {
        if (Context* ctx = contextOr(context_)) ctx->errors().error(-1, "empty master mesh");
        return;
    }
    const int n = getNumNodes();
    distances.resize(unsigned(n), true);
    closestPoints.resize(unsigned(n), 3, true);
    localCoordinates.resize(unsigned(n), 2, true);
    elementOfNode.resize(std::size_t(n), 0u);
    // Node 2i is node i of this mesh and 2i + 1 its closest point, so each link joins such a pair.
    Nodes linkNodes(context_, 2 * n, 3);
    Elements links;
    for (int i = 0; i < n; ++i) {
        DoubleVector P(3u), Q(3u);
        for (int a = 0; a < 3; ++a) P.set(a, a < nodes_->dimension() ? nodes_->coordinate(i, a) : 0.0);
        double d = 1e30, u = 0.0, w = 0.0;
        unsigned e = 0;
        master.computeClosestDistance(P, d, Q, u, w, e);
        // A distance still at its start value means that no closest point was found, and the node
        // gets no link.
        if (!(d < 1e30)) continue;
        distances.set(i, d);
        for (unsigned a = 0; a < 3; ++a) closestPoints.set(unsigned(i), a, Q.element(int(a)));
        elementOfNode[std::size_t(i)] = e;
        localCoordinates.set(unsigned(i), 0, u);
        localCoordinates.set(unsigned(i), 1, w);
        linkNodes.setCoordinate(2 * i, P);
        linkNodes.setCoordinate(2 * i + 1, Q);
        IntVector pair(2);
        pair[0] = 2 * i;
        pair[1] = 2 * i + 1;
        // The link's domain carries the sign of the distance: 1 from 0 upwards, 0 below.
        auto* beam = new Beam(d >= 0.0 ? 1 : 0, pair);
        beam->rearrange(linkNodes);
        hand(links, beam);
    }
    // The new mesh copies the local node set, which ends with this method; the caller owns the
    // mesh.
    if (linkMesh) *linkMesh = new Mesh(linkNodes, links);
}

// ---------------------------------------------------------------- restrictions

void Mesh::restrictPoints(const IntVector& indices)
{
    // All indices are checked before the first point is made, so a bad one leaves the restriction
    // empty.
    if (!nodes_ || !indicesInside(indices)) return;
    for (int i = 0; i < indices.size(); ++i)
        hand(*elements_, new Point(nodes_->getDomain(indices[i]), indices[i], 0.0));
}

void Mesh::restrictEdges(const Mesh& source, const IntVector& indices)
{
    Context* ctx = contextOr(context_);
    const int m = indices.size();
    if (m < 2) {
        if (ctx) ctx->errors().error(1);
        return;
    }
    if (!nodes_ || !indicesInside(indices)) return;
    // A first pass over the whole chain makes sure that each step joins two nodes adjacent in some
    // source element. Only then are beams made, so a broken chain gives none.
    for (int k = 1; k < m; ++k) {
        bool joined = false;
        if (source.elements_)
            for (Element* e : source.elements_->list())
                if (e && e->isAdjacent(indices[k - 1], indices[k])) {
                    joined = true;
                    break;
                }
        if (!joined) {
            if (ctx) ctx->errors().error(99);
            return;
        }
    }
    // m nodes give m - 1 beams: 4 7 9 becomes 4 to 7 and 7 to 9.
    for (int k = 1; k < m; ++k) {
        IntVector pair(2);
        pair[0] = indices[k - 1];
        pair[1] = indices[k];
        hand(*elements_, new Beam(nodes_->getDomain(indices[k - 1]), pair));
    }
}

void Mesh::restrictPlane(const Mesh& source, const DoubleVector& normal, const DoubleVector& point)
{
    if (!nodes_ || !source.elements_) return;
    DoubleVector lo, hi;
    nodes_->findMinMax(lo, hi);
    const Point3 a = pointOf(normal), b = pointOf(point);
    Point3 span{0.0, 0.0, 0.0};
    for (unsigned i = 0; i < 3 && i < lo.size(); ++i) span[i] = hi.element(int(i)) - lo.element(int(i));
    // The product tested below is distance times the length of a, so the limit scales with that
    // length too. A mesh with diagonal 10 and a normal of length 2 gives 2e-5, a distance of 1e-5.
    // A zero normal makes the limit 0, and the strict < then finds nothing.
    const double tau = norm(span) * norm(a) * 1e-6;
    for (Element* e : source.elements_->list()) {
        if (!e) continue;
        std::vector<int> on;
        for (int k = 0; k < e->getNumNodes() && k < e->indices.size() && on.size() < 4; ++k) {
            const int node = e->indices[k];
            if (node < 0 || node >= nodes_->count()) continue;
            if (std::fabs(dot(minus(pointOf(*nodes_, node), b), a)) < tau) on.push_back(node);
        }
        auto list = [&](std::size_t n) {
            IntVector v(static_cast<int>(n));
            for (std::size_t i = 0; i < n; ++i) v[int(i)] = on[i];
            return v;
        };
        Element* made = nullptr;
        // Four nodes on the plane make a face and two an edge; one or three are added as single
        // points.
        if (on.size() == 4) {
            made = new Quadrilateral(nodes_->getDomain(on[0]), list(4));
        } else if (on.size() == 2) {
            made = new Beam(nodes_->getDomain(on[0]), list(2));
        } else {
            for (int node : on) {
                auto* p = new Point(nodes_->getDomain(node), node, 0.0);
                p->rearrange(*nodes_);
                hand(*elements_, p);
            }
            continue;
        }
        made->rearrange(*nodes_);
        hand(*elements_, made);
    }
}

void Mesh::restrictPlane(const Mesh& source, const IntVector& indices)
{
    if (!nodes_) return;
    if (indices.size() < 3) {
        if (Context* ctx = contextOr(context_))
            ctx->errors().error(86, "a plane through nodes needs three of them (%i given)", indices.size());
        return;
    }
    if (!indicesInside(indices)) return;
    const Point3 x0 = pointOf(*nodes_, indices[0]), x1 = pointOf(*nodes_, indices[1]),
                 x2 = pointOf(*nodes_, indices[2]);
    // Normal to the first three nodes: (0, 0, 0), (1, 0, 0) and (0, 1, 0) give (0, 0, 1). Three on
    // one line give a zero normal, and so no elements. Further nodes are only checked for range.
    const Point3 n = cross(minus(x1, x0), minus(x2, x0));
    DoubleVector normal(3u), point(3u);
    for (int i = 0; i < 3; ++i) {
        normal.set(i, n[std::size_t(i)]);
        point.set(i, x0[std::size_t(i)]);
    }
    restrictPlane(source, normal, point);
}

void Mesh::restrictLine(const Mesh& source, const DoubleVector& direction, const DoubleVector& point)
{
    if (!nodes_ || !source.elements_) return;
    const Point3 a = pointOf(direction), b = pointOf(point);
    for (Element* e : source.elements_->list()) {
        if (!e) continue;
        std::vector<int> on;
        for (int k = 0; k < e->getNumNodes() && k < e->indices.size() && on.size() < 2; ++k) {
            const int node = e->indices[k];
            if (node < 0 || node >= nodes_->count()) continue;
            // The length of the cross product is the distance from the line times the length of a.
            // The limit is absolute and does not grow with the mesh as in restrictPlane, so only
            // nodes practically on the line pass.
            if (norm(cross(minus(pointOf(*nodes_, node), b), a)) < 1e-20) on.push_back(node);
        }
        // An element that touches the line at one node gives nothing, unlike in restrictPlane.
        if (on.size() != 2) continue;
        IntVector pair(2);
        pair[0] = on[0];
        pair[1] = on[1];
        auto* beam = new Beam(nodes_->getDomain(on[0]), pair);
        beam->rearrange(*nodes_);
        hand(*elements_, beam);
    }
}

void Mesh::restrictQuadrilaterals(const Mesh& source, const IntVector& indices)
{
    Context* ctx = contextOr(context_);
    const int m = indices.size();
    if (m == 0) {
        if (ctx) ctx->errors().error(-1, "No nodes given to form a quadrilateral");
        return;
    }
    if (m % 4 != 0) {
        if (ctx) ctx->errors().error(-1, "The number of nodes (%i) given is not a multiple of 4", m);
        return;
    }
    if (!nodes_ || !indicesInside(indices)) return;
    for (int g = 0; g + 3 < m; g += 4) {
        bool found = false;
        if (source.elements_)
            for (Element* e : source.elements_->list()) {
                if (!e) continue;
                bool all = true;
                // All four nodes must belong to one and the same element; nodes spread over
                // several do not count as a face.
                for (int k = 0; k < 4 && all; ++k) all = e->isIncluded(indices[g + k]);
                if (all) {
                    found = true;
                    break;
                }
            }
        // A group without such an element is passed over in silence; the error at the end comes
        // only if no group gave a quadrilateral.
        if (!found) continue;
        IntVector four(4);
        for (int k = 0; k < 4; ++k) four[k] = indices[g + k];
        auto* q = new Quadrilateral(nodes_->getDomain(indices[g]), four);
        q->rearrange(*nodes_);
        hand(*elements_, q);
    }
    if (elements_->size() == 0 && ctx) ctx->errors().error(-1, "none of the given nodes form a quadrilateral");
}

} // namespace Pherin
