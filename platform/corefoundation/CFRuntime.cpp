#include "corefoundation/CFRuntime.h"

#include "corefoundation/CFString.h"
#include "framework/HashSeed.h"

#include <QHash>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace cfrt {
namespace {

struct ClassTable {
    std::mutex lock;
    std::vector<const char *> names{nullptr}; // id 0 is no type
};

ClassTable &classTable()
{
    static ClassTable table;
    return table;
}

// A CFEqual in progress on this thread: the pairs of collections and of
// costly leaves met so far with what is known of them, so values shared
// within a list are compared once and values that hold themselves end the
// walk. Comparisons that callbacks start inside it share the table.
enum class PairState : signed char { Comparing, Equal, Unequal };
using ObjectPair = std::pair<const Object *, const Object *>;
thread_local QHash<ObjectPair, PairState> *tComparing = nullptr;

// Leaves at least this costly to compare have their result remembered.
constexpr qsizetype kRememberedCompareCost = 64;

// Objects whose count fell to zero while another object was being freed on
// this thread; freed one after the other, so a deep tree never nests frees.
thread_local std::vector<Object *> *tFreeing = nullptr;

} // namespace

bool strictNullChecks()
{
    const char *value = std::getenv("TARVELO_CF_STRICT");
    return value && std::strcmp(value, "1") == 0;
}

void nullReached(const char *function)
{
    if (!strictNullChecks())
        return;
    std::fprintf(stderr, "%s: NULL reference (a crash on the real platform)\n", function);
    std::fflush(stderr);
    std::abort();
}

CFTypeID registerClass(const char *name)
{
    ClassTable &table = classTable();
    const std::lock_guard guard(table.lock);
    table.names.push_back(name);
    return table.names.size() - 1;
}

const char *className(CFTypeID typeID)
{
    ClassTable &table = classTable();
    const std::lock_guard guard(table.lock);
    return typeID < table.names.size() ? table.names[typeID] : nullptr;
}

CFHashCode Object::hash() const
{
    return qHash(reinterpret_cast<quintptr>(this), processHashSeed());
}

QString Object::description() const
{
    const char *name = className(typeID);
    return QStringLiteral("<%1 %2>")
        .arg(QString::fromLatin1(name ? name : "CFType"))
        .arg(QStringLiteral("0x") + QString::number(reinterpret_cast<quintptr>(this), 16));
}

namespace {

// Compares two values with the remembered pairs in `known`; collections are
// walked with an explicit stack, so nesting of any depth takes no stack.
class EqualityWalk {
public:
    explicit EqualityWalk(QHash<ObjectPair, PairState> &known) : mKnown(known) {}

    bool equal(CFTypeRef first, CFTypeRef second)
    {
        if (!pairEqual(first, second))
            return failed();
        while (!mOpen.empty()) {
            Frame &frame = mOpen.back();
            if (frame.next == frame.pairs.size()) {
                mKnown.insert(frame.pair, PairState::Equal);
                mOpen.pop_back();
                continue;
            }
            const RefPair next = frame.pairs[frame.next++];
            if (!pairEqual(next.first, next.second))
                return failed();
        }
        return true;
    }

private:
    struct Frame {
        ObjectPair pair;
        std::vector<RefPair> pairs;
        size_t next = 0;
    };

    // Settles a pair of leaves or a pair met before; opens a frame for a new
    // pair of collections. False when the pair is known to differ.
    bool pairEqual(CFTypeRef first, CFTypeRef second)
    {
        if (first == second)
            return true;
        if (!first || !second) {
            nullReached("CFEqual");
            return false;
        }
        const Object *a = object(first);
        const Object *b = object(second);
        if (a->typeID != b->typeID)
            return false;
        const bool collection = a->holdsValues();
        const bool remembered =
            collection || std::min(a->equalCost(), b->equalCost()) >= kRememberedCompareCost;
        if (remembered) {
            const auto found = mKnown.constFind({a, b});
            if (found != mKnown.cend()) // met before; if still open, it holds itself
                return found.value() != PairState::Unequal;
        }
        if (!collection) {
            const bool equal = a->equal(*b);
            if (remembered)
                mKnown.insert({a, b}, equal ? PairState::Equal : PairState::Unequal);
            return equal;
        }
        mKnown.insert({a, b}, PairState::Comparing);
        mOpen.push_back(Frame{{a, b}, {}, 0});
        if (!a->equalShape(*b, mOpen.back().pairs)) {
            // The frame stays open so failed() marks it.
            return false;
        }
        return true;
    }

    // A pair differs: so does every pair that is open around it.
    bool failed()
    {
        for (const Frame &frame : mOpen)
            mKnown.insert(frame.pair, PairState::Unequal);
        mOpen.clear();
        return false;
    }

    QHash<ObjectPair, PairState> &mKnown;
    std::vector<Frame> mOpen;
};

// Assembles descriptions with an explicit stack, stopping at the limits.
class DescriptionWalk {
public:
    QString describe(CFTypeRef root)
    {
        append(root);
        while (!mOpen.empty() && !mFull) {
            Frame &frame = mOpen.back();
            if (frame.next == frame.parts.size()) {
                mOpen.pop_back();
                continue;
            }
            const DescriptionPart part = frame.parts[frame.next++];
            appendText(part.text);
            if (part.value)
                append(part.value);
        }
        if (mFull)
            mText += QStringLiteral("...");
        return mText;
    }

private:
    struct Frame {
        std::vector<DescriptionPart> parts;
        size_t next = 0;
    };

    void appendText(QStringView text)
    {
        if (mFull)
            return;
        const qsizetype room = kDescriptionLimit - mText.size();
        if (text.size() > room) {
            mText += text.left(room);
            mFull = true;
            return;
        }
        mText += text;
    }

    void append(CFTypeRef value)
    {
        if (mFull)
            return;
        if (++mValues > kDescribedValuesLimit) {
            appendText(u"...");
            return;
        }
        Frame frame;
        if (object(value)->descriptionParts(frame.parts)) {
            mOpen.push_back(std::move(frame));
            return;
        }
        appendText(object(value)->description());
    }

    QString mText;
    std::vector<Frame> mOpen;
    uint64_t mValues = 0;
    bool mFull = false;
};

} // namespace

QString describe(CFTypeRef ref)
{
    return ref ? DescriptionWalk().describe(ref) : QString();
}

} // namespace cfrt

CFTypeRef CFRetain(CFTypeRef cf)
{
    if (!cf)
        cfrt::nullReached("CFRetain");
    if (cf && !cfrt::object(cf)->immortal)
        const_cast<cfrt::Object *>(cfrt::object(cf))
            ->retainCount.fetch_add(1, std::memory_order_relaxed);
    return cf;
}

void CFRelease(CFTypeRef cf)
{
    if (!cf)
        cfrt::nullReached("CFRelease");
    if (!cf || cfrt::object(cf)->immortal)
        return;
    auto *obj = const_cast<cfrt::Object *>(cfrt::object(cf));
    // acq_rel: the thread that frees sees every write made before the other
    // threads' releases.
    if (obj->retainCount.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    // Out of memory for the list of objects to free, an object is freed at
    // once (what it holds is released in turn, deeper): a release never
    // raises.
    if (cfrt::tFreeing) {
        try {
            cfrt::tFreeing->push_back(obj); // freed by the loop below, further up
            return;
        } catch (...) {
        }
        std::vector<cfrt::Object *> *outer = cfrt::tFreeing;
        cfrt::tFreeing = nullptr;
        delete obj;
        cfrt::tFreeing = outer;
        return;
    }
    std::vector<cfrt::Object *> freeing;
    try {
        freeing.push_back(obj);
    } catch (...) {
        delete obj;
        return;
    }
    cfrt::tFreeing = &freeing;
    while (!freeing.empty()) {
        cfrt::Object *next = freeing.back();
        freeing.pop_back();
        delete next;
    }
    cfrt::tFreeing = nullptr;
}

CFIndex CFGetRetainCount(CFTypeRef cf)
{
    if (!cf)
        return 0;
    if (cfrt::object(cf)->immortal)
        return kCFImmortalRetainCount;
    return cfrt::object(cf)->retainCount.load(std::memory_order_relaxed);
}

CFTypeID CFGetTypeID(CFTypeRef cf)
{
    if (!cf)
        cfrt::nullReached("CFGetTypeID");
    return cf ? cfrt::object(cf)->typeID : 0;
}

CFStringRef CFCopyTypeIDDescription(CFTypeID typeID)
{
    const char *name = cfrt::className(typeID);
    return name ? cfrt::createString(QString::fromLatin1(name)) : nullptr;
}

Boolean CFEqual(CFTypeRef cf1, CFTypeRef cf2)
{
    if (!cf1 || !cf2) {
        cfrt::nullReached("CFEqual");
        return false;
    }
    if (cf1 == cf2)
        return true;
    const cfrt::Object *a = cfrt::object(cf1);
    const cfrt::Object *b = cfrt::object(cf2);
    if (a->typeID != b->typeID)
        return false;
    if (!a->holdsValues() && !cfrt::tComparing)
        return a->equal(*b);
    if (cfrt::tComparing)
        return cfrt::EqualityWalk(*cfrt::tComparing).equal(cf1, cf2);
    QHash<cfrt::ObjectPair, cfrt::PairState> known;
    cfrt::tComparing = &known;
    const bool equal = cfrt::EqualityWalk(known).equal(cf1, cf2);
    cfrt::tComparing = nullptr;
    return equal;
}

bool cfrt::Object::equalByShape(const Object &other) const
{
    std::vector<RefPair> pairs;
    if (!equalShape(other, pairs))
        return false;
    for (const auto &[a, b] : pairs)
        if (!CFEqual(a, b))
            return false;
    return true;
}

CFHashCode CFHash(CFTypeRef cf)
{
    if (!cf)
        cfrt::nullReached("CFHash");
    return cf ? cfrt::object(cf)->hash() : 0;
}

CFStringRef CFCopyDescription(CFTypeRef cf)
{
    if (!cf)
        return nullptr;
    return cfrt::createString(cfrt::describe(cf));
}

void CFShow(CFTypeRef obj)
{
    const QByteArray text = obj ? cfrt::describe(obj).toUtf8() : QByteArrayLiteral("(null)");
    std::fprintf(stderr, "%s\n", text.constData());
}

// The null object.
namespace {

struct Null : cfrt::Object {
    using Object::Object;
    CFHashCode hash() const override { return 0; }
    QString description() const override { return QStringLiteral("<null>"); }
};

} // namespace

CFTypeID CFNullGetTypeID()
{
    static const CFTypeID id = cfrt::registerClass("CFNull");
    return id;
}

const CFNullRef kCFNull = cfrt::toRef<CFNullRef>(cfrt::makeImmortal(new Null(CFNullGetTypeID())));
