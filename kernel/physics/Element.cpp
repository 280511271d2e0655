/*
 * Holds the parts that element kinds share: index storage, text form, ordering and assembly,
 * together with the counted element list and the small point and beam kinds. The shared code asks
 * the virtual methods for node count, unknowns per node and edges, so a kind supplies its layout
 * and the base does the index work. Stored node indices count from 0, and only the text form
 * shifts them by one. A list takes a reference when an element is pushed and gives it back through
 * releaseRoot when the element is dropped or the list dies.
 */
#include "physics/Elements.h"

#include "core/Context.h"
#include "core/Errors.h"
#include "objects/SparseMatrix.h"
#include "physics/Nodes.h"

#include <algorithm>
#include <istream>
#include <ostream>
#include <vector>

namespace Pherin {

void releaseRoot(Root* r)
{
    if (r && r->release() <= 0) delete r;
}

// ---------------------------------------------------------------- Element

Element::Element() : Root() {}

Element::Element(int count) : Root(), indices(std::max(count, 0)) { indices.zero(); }

Element::Element(int count, int d) : Root(), domain(d), indices(std::max(count, 0)) { indices.zero(); }

Element::Element(int d, const IntVector& list) : Root(), domain(d), indices(list) {}

// The Root base starts afresh, so a copy does not inherit the references held on the original.
Element::Element(const Element& other) : Root(), domain(other.domain), indices(other.indices) {}

Element& Element::operator=(const Element& other)
{
    if (this == &other) return *this;
    domain = other.domain;
    indices = other.indices;
    return *this;
}

void Element::keepFirst(int n)
{
    const int had = indices.size();
    indices.resize(unsigned(n));
    // The old size was read before the resize so that just the added tail is zeroed: 2 indices
    // grown to 4 keep both and gain two zeros.
    for (int i = had; i < n; ++i) indices[i] = 0;
}

void Element::corner(const Nodes& nodes, int k, double out[3]) const
{
    const int row = indices[k];
    // Axes the node set does not have read as 0, so a flat mesh still gives three coordinates.
    for (int a = 0; a < 3; ++a) out[a] = a < nodes.dimension() ? nodes.coordinate(row, a) : 0.0;
}

void Element::write(std::ostream& out) const
{
    for (int i = 0; i < indices.size(); ++i) out << indices[i] + 1 << ' ';
    out << domain << '\n';
}

std::ostream& operator<<(std::ostream& out, const Element& e)
{
    e.write(out);
    return out;
}

std::istream& operator>>(std::istream& in, Element& e)
{
    const int n = e.getNumNodes();
    IntVector read(n);
    read.zero();
    for (int i = 0; i < n; ++i) {
        int k = 0;
        in >> k;
        // A number that cannot be parsed reads as 0 and is stored as -1, and the element is
        // overwritten even then, so callers must check the stream.
        read[i] = k - 1;
    }
    int d = 0;
    in >> d;
    e.indices = read;
    e.domain = d;
    return in;
}

void Element::computeClosestDistance(const Nodes&, DoubleVector&, double&, DoubleVector&, double&, double&) const
{
    Context* ctx = context_ ? context_ : getCurrentContext();
    if (ctx) ctx->errors().error(-1, "this element is yet uncapable of computing it's closest distance");
}

int Element::getIndex(int node) const
{
    for (int i = 0; i < indices.size(); ++i)
        if (indices[i] == node) return i;
    return -1;
}

bool Element::isAdjacent(int a, int b) const
{
    const int i = getIndex(a), j = getIndex(b);
    // isContiguous takes local positions, so both lookups must succeed before it is asked.
    return i >= 0 && j >= 0 && isContiguous(i, j);
}

int Element::compare(const Element& other) const
{
    if (getType() != other.getType()) return -1;
    IntVector a(indices), b(other.indices);
    a.sort();
    b.sort();
    return a.compare(b);
}

namespace {
// Kind first, then the sorted first node-count indices: a strict order.
int orderOf(const Element* a, const Element* b)
{
    // Sorting makes corner order irrelevant: quadrilaterals 0 1 2 3 and 2 3 0 1 come out equal.
    // Indices stored past the node count are ignored, unlike in compare.
    if (a->getType() != b->getType()) return a->getType() < b->getType() ? -1 : 1;
    const int n = a->getNumNodes();
    std::vector<int> x, y;
    for (int i = 0; i < n && i < a->indices.size(); ++i) x.push_back(a->indices[i]);
    for (int i = 0; i < n && i < b->indices.size(); ++i) y.push_back(b->indices[i]);
    std::sort(x.begin(), x.end());
    std::sort(y.begin(), y.end());
    return x < y ? -1 : y < x ? 1 : 0;
}
} // namespace

bool Element::less_than_ptr(const Element* a, const Element* b)
{
    // Two nulls give false, as a strict order for sorting requires.
    if (!b) return a != nullptr;
    if (!a) return false;
    return orderOf(a, b) < 0;
}

bool Element::equal_ptr(const Element* a, const Element* b)
{
    if (a == b) return true;
    return a && b && orderOf(a, b) == 0;
}

void Element::addGlobal(SparseMatrix& global, const DoubleMatrix& local) const
{
    const int n = getNumNodes(), m = getNumDegreesOfFreedom();
    if (n <= 0 || indices.size() < n || int(local.getRows()) < m || int(local.getColumns()) < m) return;
    for (int i = 0; i < m; ++i) {
        // Component-major unpacking: with 4 nodes, local row 9 is node 9 % 4 = 1, component 9 / 4
        // = 2.
        const int row = getDegreeOfFreedom(indices[i % n], i / n);
        for (int j = 0; j < m; ++j) {
            const int column = getDegreeOfFreedom(indices[j % n], j / n);
            // Both (i, j) and (j, i) are visited, and the test keeps the one in the upper
            // triangle. A column not below a nonnegative row is nonnegative too.
            if (row <= column && row >= 0)
                global.add(unsigned(row), unsigned(column), local.element(unsigned(i), unsigned(j)));
        }
    }
}

// ---------------------------------------------------------------- Elements

Elements::Elements(const Elements& other) : list_(other.list_)
{
    for (Element* e : list_)
        if (e) e->retain();
}

Elements::~Elements()
{
    for (Element* e : list_) releaseRoot(e);
}

void Elements::push_back(Element* e)
{
    if (!e) return;
    e->retain();
    list_.push_back(e);
}

void Elements::reorder(std::vector<Element*> kept)
{
    // Sorted copies allow a binary search by pointer. From {A, B, C} with kept {C, A}, B alone is
    // released; kept entries are not retained again, so they must come from this list.
    std::vector<Element*> dropped(list_);
    std::vector<Element*> keptSorted(kept);
    std::sort(dropped.begin(), dropped.end());
    std::sort(keptSorted.begin(), keptSorted.end());
    for (Element* e : dropped)
        if (!std::binary_search(keptSorted.begin(), keptSorted.end(), e)) releaseRoot(e);
    list_ = std::move(kept);
}

// ---------------------------------------------------------------- Point, Beam

Point::Point(int d, const IntVector& list) : Element(d, list) { keepFirst(1); }

Point::Point(int d, int node, double m) : Element(1, d), mass(m) { indices[0] = node; }

void Point::computeMass(SparseMatrix& M, const Nodes&, const Domains& domains, const DoubleVector&) const
{
    const int dof = getDegreeOfFreedom(indices[0], 0);
    // The sign test comes before the unsigned conversion, which would turn -1 into a huge index.
    if (dof >= 0) M.add(unsigned(dof), unsigned(dof), domains.getPhysical(domain, kPhysDensity) * mass);
}

Beam::Beam() : Element(2, 0) {}

Beam::Beam(int d, const IntVector& list) : Element(d, list) { keepFirst(2); }

} // namespace Pherin
