#pragma once
// A property list as plain values, independent of the CF object layer, so
// the byte-level codecs can be tested and fuzzed on their own. Nodes are
// immutable and shared: a binary list that refers to one object from many
// places yields one node, never an exponential copy.
#include <QByteArray>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace plist {

// Limits that keep hostile input from exhausting the stack or memory.
// A shared container counts at every place it appears: a tree's depth is its
// longest path, and readers and writers count every reference they follow
// (each shared container's own references once).
inline constexpr qsizetype kMaxInputBytes = 16 * 1024 * 1024;
inline constexpr int kMaxDepth = 512;
inline constexpr uint64_t kMaxObjects = 1u << 20;

// Memory a property list may take, as the tree the readers make and the
// objects made from it together, for an input of a given size. Objects that
// a result shares count once; objects copied to every place that refers to
// them (mutable results) count at each, so a small file that refers to one
// large object many times fails instead of expanding without bound. Each
// part is charged what it takes in memory (kObjectCost and the others, below
// the node; a string's characters take two bytes each).
inline constexpr uint64_t kMemoryFloor = 64 * 1024 * 1024;
inline constexpr uint64_t kMemoryPerInputByte = 8;
inline uint64_t memoryBudget(uint64_t inputBytes)
{
    return kMemoryFloor + kMemoryPerInputByte * inputBytes;
}

// What a parse has taken of its budget: one account for the whole parse.
// The readers charge each node when they make it, before its bytes are
// copied, so objects that overlap in the input or one object reached under
// many names cannot take more than the budget; the objects made from the
// tree afterwards are charged to the same account, and so get only what the
// tree left.
class MemoryBudget {
public:
    explicit MemoryBudget(uint64_t limit) : mLimit(limit) {}

    // False, from now on, once the total passes the limit.
    bool charge(uint64_t bytes)
    {
        mUsed = bytes > mLimit - std::min(mUsed, mLimit) ? mLimit + 1 : mUsed + bytes;
        return mUsed <= mLimit;
    }
    uint64_t remaining() const { return mUsed >= mLimit ? 0 : mLimit - mUsed; }
    uint64_t used() const { return mUsed; }

private:
    uint64_t mLimit;
    uint64_t mUsed = 0;
};

// The message of a parse refused for its budget.
inline constexpr char kOverBudget[] = "property list too large to hold in memory";

struct Node;
using NodePtr = std::shared_ptr<const Node>;
using DictEntry = std::pair<QString, NodePtr>;

enum class Kind { Boolean, Integer, Real, Date, Data, String, Array, Dictionary };

struct Node {
    Node() = default;
    Node(const Node &) = default;
    Node &operator=(const Node &) = default;
    // Frees the containers below one by one, so a tree of any depth is
    // freed without deep recursion.
    ~Node();

    Kind kind = Kind::Boolean;
    bool boolean = false;
    int64_t integer = 0;
    // Real: the value. Date: seconds since 2001-01-01 00:00:00 UTC.
    double real = 0;
    // A real kept as a 32-bit float, so it is written back in that width.
    bool singlePrecision = false;
    QByteArray data;
    QString string; // may hold NUL characters
    std::vector<NodePtr> array;
    std::vector<DictEntry> dictionary; // in the order of the source
    // Levels below this node on its longest path: 0 for a scalar or an empty
    // container. Set by the factories.
    int height = 0;

    static NodePtr makeBoolean(bool value);
    static NodePtr makeInteger(int64_t value);
    static NodePtr makeReal(double value, bool singlePrecision = false);
    static NodePtr makeDate(double absoluteTime);
    static NodePtr makeData(QByteArray bytes);
    static NodePtr makeString(QString text);
    static NodePtr makeArray(std::vector<NodePtr> items);
    static NodePtr makeDictionary(std::vector<DictEntry> entries);
};

// What each part of a tree takes in memory, the allocator's header of each
// allocation included: a node with its shared_ptr control block; a slot of
// an array, twice its size while the vector grows by doubling; a dictionary
// entry's slot, likewise, and the header of its key's characters (the
// characters themselves are charged as they are read).
inline constexpr uint64_t kAllocationOverhead = 16;
inline constexpr uint64_t kObjectCost = sizeof(Node) + 2 * sizeof(long) + kAllocationOverhead;
inline constexpr uint64_t kSlotCost = 2 * sizeof(NodePtr);
inline constexpr uint64_t kEntryCost = 2 * sizeof(DictEntry) + 16 + kAllocationOverhead;

// Whether `node` may stand `depth` levels below a root (the root is level 0)
// without any path growing deeper than kMaxDepth.
inline bool fitsAtDepth(const Node &node, int depth)
{
    return depth <= kMaxDepth && node.height <= kMaxDepth - depth;
}

// Structural equality: reals and dates compare by value (NaN equals NaN),
// dictionaries by key set regardless of order. Shared sub-trees are compared
// once.
bool deepEqual(const NodePtr &a, const NodePtr &b);

// The memory the tree's distinct nodes take, counted as memoryBudget counts
// it: what a copy of the tree that shares what the tree shares would take.
uint64_t sharedSize(const NodePtr &root);

} // namespace plist
