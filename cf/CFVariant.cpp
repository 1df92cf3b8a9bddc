/*
 * Converts a CoreFoundation value tree to QVariant: cfrt::ContainerWalk drives the traversal and
 * calls the Converter's callbacks. Leaves take their wrapper's VariantValue, arrays become lists,
 * dictionaries become Dictionary, and a cycle gives an empty QVariant.
 */
#include "cf/CFVariant.h"

#include "cf/CFType.h"
#include "corefoundation/ContainerWalk.h"
#include "framework/Dictionary.h"

#include <vector>

namespace cfvariant {

namespace {

class Converter {
public:
    QVariant convert(CFTypeRef root)
    {
        QVariant result;
        cfrt::ContainerWalk<Converter>(*this).run(root, &result);
        return result;
    }

private:
    friend class cfrt::ContainerWalk<Converter>;
    using Result = QVariant;
    using Items = QVariantList; // a dictionary's keys and values alternate
    struct Keys {};

    static bool enter(CFTypeRef, int) { return true; }
    static bool reuse(const QVariant &, int) { return true; }

    static bool cycle(QVariant *out)
    {
        *out = QVariant();
        return true;
    }

    static bool leaf(CFTypeRef value, CFTypeID, QVariant *out)
    {
        *out = CFType::NewObject(value, false, 0)->VariantValue();
        return true;
    }

    static bool dictionary(std::vector<CFTypeRef> &keys, std::vector<CFTypeRef> &values,
                           std::vector<CFTypeRef> *visit, Keys *)
    {
        // Keys and values are queued interleaved, so in finish items[0] is the first key and
        // items[1] its value.
        visit->reserve(2 * keys.size());
        for (size_t i = 0; i < keys.size(); ++i) {
            visit->push_back(keys[i]);
            visit->push_back(values[i]);
        }
        return true;
    }

    static QVariant finish(bool dictionary, QVariantList &items, Keys &)
    {
        if (!dictionary)
            return QVariant(std::move(items));
        Dictionary dict;
        // The i + 1 bound drops an unpaired last item: four items set pairs (0,1) and (2,3).
        for (qsizetype i = 0; i + 1 < items.size(); i += 2)
            dict.setValue(items[i], items[i + 1]);
        return QVariant::fromValue(dict);
    }
};

} // namespace

QVariant of(CFTypeRef value)
{
    return Converter().convert(value);
}

} // namespace cfvariant
