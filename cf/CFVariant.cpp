#include "cf/CFVariant.h"

#include "cf/CFType.h"
#include "framework/Dictionary.h"

#include <QHash>
#include <QSet>

#include <vector>

namespace cfvariant {

namespace {

class Converter {
public:
    QVariant convert(CFTypeRef root)
    {
        QVariant result;
        if (visit(root, &result))
            return result;
        for (;;) {
            Frame &frame = mOpen.back();
            if (frame.next == frame.values.size()) {
                const QVariant done = finish(frame);
                mOpenRefs.remove(frame.ref);
                mDone.insert(frame.ref, done);
                mOpen.pop_back();
                if (mOpen.empty())
                    return done;
                mOpen.back().items.append(done);
                continue;
            }
            const CFTypeRef value = frame.values[frame.next++];
            QVariant item;
            // May open a frame for the value, above this one.
            if (visit(value, &item))
                mOpen.back().items.append(item);
        }
    }

private:
    // A container whose values are being converted; a dictionary's keys
    // and values alternate.
    struct Frame {
        CFTypeRef ref = nullptr;
        bool dictionary = false;
        std::vector<CFTypeRef> values;
        size_t next = 0;
        QVariantList items;
    };

    // The Variant of value in *out when it is known at once (true);
    // otherwise a new frame for it (false).
    bool visit(CFTypeRef value, QVariant *out)
    {
        if (const auto done = mDone.constFind(value); value && done != mDone.cend()) {
            *out = done.value();
            return true;
        }
        const CFTypeID type = value ? CFGetTypeID(value) : 0;
        const bool array = type == CFArrayGetTypeID();
        if (!array && type != CFDictionaryGetTypeID()) {
            *out = CFType::NewObject(value, false, 0)->VariantValue();
            if (value)
                mDone.insert(value, *out);
            return true;
        }
        if (mOpenRefs.contains(value)) {
            *out = QVariant();
            return true;
        }
        open(value, !array);
        return false;
    }

    void open(CFTypeRef value, bool dictionary)
    {
        Frame frame;
        frame.ref = value;
        frame.dictionary = dictionary;
        if (dictionary) {
            const auto dict = static_cast<CFDictionaryRef>(value);
            const CFIndex count = CFDictionaryGetCount(dict);
            std::vector<const void *> keys(count), values(count);
            CFDictionaryGetKeysAndValues(dict, keys.data(), values.data());
            frame.values.reserve(2 * size_t(count));
            for (CFIndex i = 0; i < count; ++i) {
                frame.values.push_back(keys[i]);
                frame.values.push_back(values[i]);
            }
        } else {
            const auto array = static_cast<CFArrayRef>(value);
            const CFIndex count = CFArrayGetCount(array);
            frame.values.reserve(size_t(count));
            for (CFIndex i = 0; i < count; ++i)
                frame.values.push_back(CFArrayGetValueAtIndex(array, i));
        }
        frame.items.reserve(qsizetype(frame.values.size()));
        mOpenRefs.insert(value);
        mOpen.push_back(std::move(frame));
    }

    static QVariant finish(Frame &frame)
    {
        if (!frame.dictionary)
            return QVariant(std::move(frame.items));
        Dictionary dict;
        for (qsizetype i = 0; i + 1 < frame.items.size(); i += 2)
            dict.setValue(frame.items[i], frame.items[i + 1]);
        return QVariant::fromValue(dict);
    }

    QHash<CFTypeRef, QVariant> mDone;
    QSet<CFTypeRef> mOpenRefs;
    std::vector<Frame> mOpen;
};

} // namespace

QVariant of(CFTypeRef value)
{
    return Converter().convert(value);
}

} // namespace cfvariant
