/*
 * Stores an expression as a tree of nodes tagged by a kind string and answers questions about it
 * before it is turned into something runnable. Nodes own their children through raw pointers: the
 * constructors and attach build the tree, transfer moves a child list between nodes, and the
 * destructor frees everything below. The queries for value type, required inputs and outputs, and
 * routine calls change nothing in the tree. Routine calls are decided by looking a node's kind up
 * in the keyword table, which the lexer also consults to recognise function names.
 */
#include "expression/ExpressionNode.h"

#include "core/Context.h"
#include "core/MessageManager.h"

#include <cstdio>

// The position of an entry is what isFunction returns, so the first one reads as "not found" and
// must be a name that needs no lookup. The entries must fill kKeywords: a shorter list would leave
// null names for isFunction to compare with.
const ExpressionNode::Keyword ExpressionNode::keywords[kKeywords] = {
    {"vector", false},
    {"number", false},
    {"string", false},
    {"in", false},
    {"vget", false},
    {"if", false},
    {"assign", false},
    {"statements", false},
    {"out", false},
    {"not", false},
    {"or", false},
    {"xor", false},
    {"and", false},
    {"different", false},
    {"equal", false},
    {"greater_than_or_equal", false},
    {"greater_than", false},
    {"less_than_or_equal", false},
    {"less_than", false},
    {"add", false},
    {"substract", false},
    {"divide", false},
    {"multiply", false},
    {"negate", false},
    {"inv", false},
    {"sign", false},
    {"min", false},
    {"max", false},
    // abs and sqrt are single instructions: they call nothing.
    {"abs", false},
    {"sqrt", false},
    {"exp", true},
    {"log", true},
    {"log10", true},
    {"sinh", true},
    {"cosh", true},
    {"tanh", true},
    {"sin", true},
    {"cos", true},
    {"tan", true},
    {"asin", true},
    {"acos", true},
    {"atan", true},
    {"power", true},
    {"atan2", true},
    {"floor", true},
    {"ceil", true},
    {"round", true},
    {"mod", true},
    {"rand", true},
    {"log2", true},
    {"exp2", true},
    {"factorial", true},
    {"hypot", true},
    {"send_message", true},
    {"send_foreign_message", true},
    {"get_info", true},
    {"get_value", false},
    {"set_value", true},
    {"set_value_time", true},
    {"reset_objects_dynamics", true},
    {"freeze_object", true},
    {"unfreeze_object", true},
    {"freeze", true},
    {"unfreeze", true},
    {"stop", true},
    {"midi_to_freq", true},
    {"freq_to_midi", true},
    {"set_loss", true},
    {"set_frequency", true},
    {"set_info", true},
    {"ttest", true},
};

ExpressionNode::ExpressionNode(std::string kind, std::string text) : kind_(std::move(kind)), text_(std::move(text)) {}

ExpressionNode::ExpressionNode(std::string kind) : kind_(std::move(kind)) {}

ExpressionNode::ExpressionNode(double value) : kind_("number"), value_(value) {}

ExpressionNode::ExpressionNode(std::string kind, ExpressionNode* child) : kind_(std::move(kind)) { attach(child); }

ExpressionNode::ExpressionNode(std::string kind, ExpressionNode* first, ExpressionNode* second)
    : kind_(std::move(kind))
{
    attach(first);
    attach(second);
}

ExpressionNode::~ExpressionNode()
{
    // Freed without recursion: a chain of operators makes a tree as deep as
    // it has terms, far deeper than a thread's stack could follow. Each node
    // is deleted once it holds no children.
    std::vector<ExpressionNode*> pending = std::move(children_);
    // A moved-from vector is only guaranteed to be valid, not empty, so it is cleared explicitly.
    children_.clear();
    while (!pending.empty()) {
        ExpressionNode* n = pending.back();
        pending.pop_back();
        // The children are queued before their parent goes, and its list is then emptied. The
        // nested destructor therefore finds nothing to do, and the call depth stays at one level
        // whatever the tree's height.
        pending.insert(pending.end(), n->children_.begin(), n->children_.end());
        n->children_.clear();
        delete n;
    }
}

// A null child is skipped, not stored, so the child lists hold no null pointers. It also shifts
// positions: with a null first and a valid second child, the second lands at index 0.
void ExpressionNode::attach(ExpressionNode* child)
{
    if (!child) return;
    child->attached_ = true;
    children_.push_back(child);
}

// Deletes the children this node had before. The other node must not lie below this one, because
// it would be freed before its list is read; the node itself stays with its owner.
void ExpressionNode::transfer(ExpressionNode* other)
{
    // Without the self test, a node would delete its own children and then keep the dangling
    // pointers.
    if (!other || other == this) return;
    for (ExpressionNode* c : children_) delete c;
    children_ = std::move(other->children_);
    other->children_.clear();
}

// The text of strings and variables is not printed, only their kind. Called with depth 0, the root
// starts at the margin and its grandchildren are indented by four spaces.
void ExpressionNode::print(unsigned depth) const
{
    for (unsigned i = 0; i < depth; ++i) std::fputs("  ", stdout);
    std::fputs(kind_.c_str(), stdout);
    if (kind_ == "number") std::printf(" (%lf)", value_);
    std::fputc('\n', stdout);
    for (const ExpressionNode* c : children_) c->print(depth + 1);
}

char ExpressionNode::getType(bool singlePrecision, const Variables& variables) const
{
    // With a single index the node stands for a whole input, hence a pointer. With two it reads
    // one component and falls through to the number type.
    if ((kind_ == "in" || kind_ == "vget") && children_.size() == 1) return 'p';
    // Variables are tested before the text, because their name is kept in text_ and would
    // otherwise make them strings. A name absent from the map counts as a number.
    if (kind_ == "variable") {
        auto it = variables.find(text_);
        if (it != variables.end()) return it->second.second;
    } else if (!text_.empty()) {
        return 's';
    }
    return singlePrecision ? 'f' : 'd';
}

namespace {
// The literal first index of an indexing node, when it has one.
const ExpressionNode* literalFirstIndex(const ExpressionNode& n)
{
    // Only a plain number node counts. A computed index such as 1+2 gives null and adds nothing to
    // the highest index.
    if (n.children().empty()) return nullptr;
    const ExpressionNode* first = n.children()[0];
    return first->kind() == "number" ? first : nullptr;
}
} // namespace

void ExpressionNode::getHighestInIndex_sub(int& highest) const
{
    if (kind_ == "in" || kind_ == "vget") {
        if (const ExpressionNode* index = literalFirstIndex(*this)) {
            // vget counts from zero and in from one: vget(3) needs four inputs, in(3) needs three.
            const int extra = kind_ == "vget" ? 1 : 0;
            const double x = index->value();
            // Huge literals saturate rather than overflow the count.
            const double c = x + extra;
            // Compared as doubles so that the conversion to int happens only below the limit.
            // Fractions are cut: in(2.5) stores 2.
            if (double(highest) < c) highest = c >= 2147483647.0 ? 2147483647 : int(x) + extra;
        }
    }
    for (const ExpressionNode* c : children_) c->getHighestInIndex_sub(highest);
}

void ExpressionNode::getHighestOutIndex_sub(int& highest) const
{
    if (kind_ == "out") {
        if (const ExpressionNode* index = literalFirstIndex(*this)) {
            const double x = index->value();
            if (double(highest) < x) highest = x >= 2147483647.0 ? 2147483647 : int(x);
        }
    }
    for (const ExpressionNode* c : children_) c->getHighestOutIndex_sub(highest);
}

int ExpressionNode::getHighestInIndex() const
{
    // Starting from 0 means that a tree without literal indexes, or with negative ones, requires
    // no inputs.
    int highest = 0;
    getHighestInIndex_sub(highest);
    return highest;
}

int ExpressionNode::getHighestOutIndex() const
{
    int highest = 0;
    getHighestOutIndex_sub(highest);
    return highest;
}

bool ExpressionNode::willAffectFloatRegisters() const
{
    // Kinds outside the table, such as "variable", give 0 and are passed over; their children are
    // still searched.
    const int k = isFunction(kind_);
    if (k > 0 && keywords[k].callsRoutine) return true;
    for (const ExpressionNode* c : children_)
        if (c->willAffectFloatRegisters()) return true;
    return false;
}

int ExpressionNode::isFunction(const std::string& name)
{
    for (int i = 0; i < kKeywords; ++i)
        if (name == keywords[i].name) return i;
    return 0;
}

namespace Pherin {
void expressionStdErr(const char* text)
{
    if (Context* ctx = getCurrentContext()) ctx->messages().write(2, text);
    else ConsoleMgr.write(ConsoleManager::kStdErr, text);
}
} // namespace Pherin
