/*
 * Builds the immutable nodes of a property-list tree and provides operations over whole trees. The
 * factories set each container's height from its children. Teardown, sharedSize and deepEqual all
 * avoid recursion over containers, and each handles a node reached from many places once. The
 * destructor moves sole-owned children onto a local stack, so freeing a deep tree never recurses.
 * sharedSize walks distinct nodes with an explicit stack and a seen set. deepEqual runs a Comparer
 * that remembers container and large-leaf pairs already found equal, so shared sub-trees are not
 * compared again.
 */
#include "corefoundation/PlistNode.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

namespace plist {

namespace {

std::shared_ptr<Node> make(Kind kind)
{
    auto node = std::make_shared<Node>();
    node->kind = kind;
    return node;
}

// Strings and data shorter than 64 units are compared afresh wherever they meet; from 64 on, an
// equal pair is remembered like a container.
constexpr qsizetype kRememberedSize = 64;

bool sameReal(double a, double b)
{
    return a == b || (std::isnan(a) && std::isnan(b));
}

class Comparer {
public:
    bool equal(const Node *a, const Node *b)
    {
        if (a == b)
            return true;
        if (!a || !b || a->kind != b->kind)
            return false;
        switch (a->kind) {
        case Kind::Boolean:
            return a->boolean == b->boolean;
        case Kind::Integer:
            return a->integer == b->integer;
        case Kind::Real:
        case Kind::Date:
            return sameReal(a->real, b->real);
        case Kind::Data:
        case Kind::String:
        case Kind::Array:
        case Kind::Dictionary:
            break;
        }
        // Containers and large leaves are compared once however many places
        // share them; any difference ends the whole comparison.
        const bool large = std::max(a->data.size(), a->string.size()) >= kRememberedSize;
        const bool remembered = large || a->kind == Kind::Array || a->kind == Kind::Dictionary;
        // Only pairs found equal are stored, because a false result ends the whole comparison. The
        // pair is ordered, so (a, b) and (b, a) are separate entries.
        if (remembered && mEqual.count({a, b}))
            return true;
        bool result = false;
        if (a->kind == Kind::Data)
            result = a->data == b->data;
        else if (a->kind == Kind::String)
            result = a->string == b->string;
        else
            result = a->kind == Kind::Array ? equalArrays(*a, *b) : equalDicts(*a, *b);
        if (!remembered)
            return result;
        if (result)
            mEqual.insert({a, b});
        return result;
    }

private:
    bool equalArrays(const Node &a, const Node &b)
    {
        if (a.array.size() != b.array.size())
            return false;
        for (size_t i = 0; i < a.array.size(); ++i)
            if (!equal(a.array[i].get(), b.array[i].get()))
                return false;
        return true;
    }

    bool equalDicts(const Node &a, const Node &b)
    {
        // Later duplicates of a key win, as when the list is turned into a
        // dictionary object.
        QHash<QString, const Node *> left, right;
        // QHash::insert replaces an existing key, so {a: 1, a: 2} compares equal to {a: 2}.
        for (const auto &[key, value] : a.dictionary)
            left.insert(key, value.get());
        for (const auto &[key, value] : b.dictionary)
            right.insert(key, value.get());
        if (left.size() != right.size())
            return false;
        for (auto it = left.cbegin(); it != left.cend(); ++it) {
            const auto other = right.constFind(it.key());
            if (other == right.cend() || !equal(it.value(), other.value()))
                return false;
        }
        return true;
    }

    std::set<std::pair<const Node *, const Node *>> mEqual;
};

// Saturates instead of overflowing: a child of height 3 gives 4, but a child at INT_MAX stays at
// INT_MAX.
int heightAbove(int childHeight)
{
    return childHeight == std::numeric_limits<int>::max() ? childHeight : childHeight + 1;
}

} // namespace

Node::~Node()
{
    // Children that only this node holds are emptied before they go, so
    // each release below frees one node, never a whole chain.
    // Out of memory for that list, the children left go with their
    // parent, each released in turn: deeper, but a destructor never raises.
    std::vector<NodePtr> pending;
    // If push_back throws, the children not yet moved stay in the node, and the clear() below
    // releases them through ordinary recursive destruction.
    const auto takeChildren = [&pending](Node &node) noexcept {
        try {
            for (NodePtr &item : node.array) {
                if (item)
                    pending.push_back(std::move(item));
            }
            for (DictEntry &entry : node.dictionary) {
                if (entry.second)
                    pending.push_back(std::move(entry.second));
            }
        } catch (...) {
        }
        node.array.clear();
        node.dictionary.clear();
    };
    takeChildren(*this);
    while (!pending.empty()) {
        // A child still held elsewhere is only released here; its other owners keep it and its
        // sub-tree alive.
        NodePtr next = std::move(pending.back());
        pending.pop_back();
        // Nodes are created non-const (make_shared<Node>), so a node that
        // nobody else holds may be emptied here.
        if (next && next.use_count() == 1)
            takeChildren(const_cast<Node &>(*next));
    }
}

NodePtr Node::makeBoolean(bool value)
{
    // Every Boolean node is one of these two shared statics, so two calls with true return the
    // same pointer.
    static const NodePtr yes = [] {
        auto n = make(Kind::Boolean);
        n->boolean = true;
        return n;
    }();
    static const NodePtr no = make(Kind::Boolean);
    return value ? yes : no;
}

NodePtr Node::makeInteger(int64_t value)
{
    auto n = make(Kind::Integer);
    n->integer = value;
    return n;
}

NodePtr Node::makeReal(double value, bool single)
{
    auto n = make(Kind::Real);
    n->real = value;
    n->singlePrecision = single;
    return n;
}

NodePtr Node::makeDate(double absoluteTime)
{
    auto n = make(Kind::Date);
    n->real = absoluteTime;
    return n;
}

NodePtr Node::makeData(QByteArray bytes)
{
    auto n = make(Kind::Data);
    n->data = std::move(bytes);
    return n;
}

NodePtr Node::makeString(QString text)
{
    auto n = make(Kind::String);
    n->string = std::move(text);
    return n;
}

NodePtr Node::makeArray(std::vector<NodePtr> items)
{
    auto n = make(Kind::Array);
    n->array = std::move(items);
    // Height is the largest child height plus one, with null children skipped. An array holding a
    // scalar (height 0) and an array of one scalar (height 1) gets height 2.
    for (const NodePtr &item : n->array)
        if (item)
            n->height = std::max(n->height, heightAbove(item->height));
    return n;
}

NodePtr Node::makeDictionary(std::vector<DictEntry> entries)
{
    auto n = make(Kind::Dictionary);
    n->dictionary = std::move(entries);
    for (const DictEntry &entry : n->dictionary)
        if (entry.second)
            n->height = std::max(n->height, heightAbove(entry.second->height));
    return n;
}

// Each distinct node costs kObjectCost, plus its data bytes, plus 2 bytes per UTF-16 character,
// plus kSlotCost per array slot. Each dictionary entry adds kEntryCost and 2 bytes per key
// character. A lone string "abc" comes to kObjectCost + 6.
uint64_t sharedSize(const NodePtr &root)
{
    uint64_t size = 0;
    QSet<const Node *> seen;
    std::vector<const Node *> pending;
    if (root)
        pending.push_back(root.get());
    while (!pending.empty()) {
        const Node *node = pending.back();
        pending.pop_back();
        // A node referred to from several places is pushed once per reference but counted only the
        // first time, so a shared dictionary's entries count once.
        if (seen.contains(node))
            continue;
        seen.insert(node);
        size += kObjectCost + uint64_t(node->data.size()) + 2 * uint64_t(node->string.size()) +
                kSlotCost * node->array.size();
        for (const NodePtr &item : node->array)
            if (item)
                pending.push_back(item.get());
        for (const DictEntry &entry : node->dictionary) {
            size += kEntryCost + 2 * uint64_t(entry.first.size());
            if (entry.second)
                pending.push_back(entry.second.get());
        }
    }
    return size;
}

bool deepEqual(const NodePtr &a, const NodePtr &b)
{
    // A fresh Comparer per call keeps the remembered pointer pairs from outliving the trees they
    // point into.
    Comparer comparer;
    return comparer.equal(a.get(), b.get());
}

} // namespace plist
