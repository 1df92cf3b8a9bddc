#pragma once
// A walk over the CF containers under a root with an explicit stack, so a
// list of any depth takes no stack. Each container's values are converted
// before the container is finished, a value that many places share is
// converted once, and a container met again inside itself is left to the
// converter to judge.
#include "corefoundation/CFArray.h"
#include "corefoundation/CFBase.h"
#include "corefoundation/CFDictionary.h"

#include <QHash>
#include <QSet>

#include <utility>
#include <vector>

namespace cfrt {

// Converter provides:
//   Result  the converted value; Items  the converted values of one container
//   (push_back, reserve); Keys  what a dictionary keeps beside them.
//   bool enter(CFTypeRef value, int depth)  first for every value met, the
//       root at depth 0; false ends the walk.
//   bool reuse(const Result &done, int depth)  a value converted before,
//       met again; false ends the walk.
//   bool leaf(CFTypeRef value, CFTypeID type, Result *out)  a value that is no
//       container (type 0 for NULL).
//   bool cycle(Result *out)  a container met inside itself.
//   bool dictionary(std::vector<CFTypeRef> &keys, std::vector<CFTypeRef> &values,
//       std::vector<CFTypeRef> *visit, Keys *kept)  what of a dictionary to visit.
//   Result finish(bool dictionary, Items &items, Keys &kept)
template <typename Converter> class ContainerWalk {
public:
    using Result = typename Converter::Result;

    explicit ContainerWalk(Converter &converter) : mConverter(converter) {}

    // The converted root in *result; false when the converter ended the walk.
    bool run(CFTypeRef root, Result *result)
    {
        bool opened = false;
        if (!visit(root, 0, result, &opened))
            return false;
        while (!mOpen.empty()) {
            Frame &frame = mOpen.back();
            if (frame.next == frame.values.size()) {
                Result done = mConverter.finish(frame.dictionary, frame.items, frame.kept);
                mOpenRefs.remove(frame.ref);
                mDone.insert(frame.ref, done);
                mOpen.pop_back();
                if (mOpen.empty()) {
                    *result = std::move(done);
                    return true;
                }
                mOpen.back().items.push_back(std::move(done));
                continue;
            }
            const CFTypeRef value = frame.values[frame.next++];
            Result item;
            // May open a frame for the value, above this one.
            if (!visit(value, int(mOpen.size()), &item, &opened))
                return false;
            if (!opened)
                mOpen.back().items.push_back(std::move(item));
        }
        return true;
    }

private:
    // A container whose values are being converted.
    struct Frame {
        CFTypeRef ref = nullptr;
        bool dictionary = false;
        std::vector<CFTypeRef> values;
        size_t next = 0;
        typename Converter::Items items;
        typename Converter::Keys kept;
    };

    // The result of `value` in *out when it is known at once; otherwise a new
    // frame for it (*opened). False when the converter ended the walk.
    bool visit(CFTypeRef value, int depth, Result *out, bool *opened)
    {
        *opened = false;
        if (!mConverter.enter(value, depth))
            return false;
        if (value)
            if (const auto done = mDone.constFind(value); done != mDone.cend()) {
                if (!mConverter.reuse(done.value(), depth))
                    return false;
                *out = done.value();
                return true;
            }
        const CFTypeID type = value ? CFGetTypeID(value) : 0;
        const bool dictionary = type == CFDictionaryGetTypeID();
        if (!dictionary && type != CFArrayGetTypeID()) {
            if (!mConverter.leaf(value, type, out))
                return false;
            if (value)
                mDone.insert(value, *out);
            return true;
        }
        if (mOpenRefs.contains(value))
            return mConverter.cycle(out);
        *opened = true;
        return open(value, dictionary);
    }

    bool open(CFTypeRef value, bool dictionary)
    {
        Frame frame;
        frame.ref = value;
        frame.dictionary = dictionary;
        if (dictionary) {
            const auto dict = static_cast<CFDictionaryRef>(value);
            const auto count = size_t(CFDictionaryGetCount(dict));
            std::vector<CFTypeRef> keys(count), values(count);
            CFDictionaryGetKeysAndValues(dict, keys.data(), values.data());
            if (!mConverter.dictionary(keys, values, &frame.values, &frame.kept))
                return false;
        } else {
            const auto array = static_cast<CFArrayRef>(value);
            const CFIndex count = CFArrayGetCount(array);
            frame.values.reserve(size_t(count));
            for (CFIndex i = 0; i < count; ++i)
                frame.values.push_back(CFArrayGetValueAtIndex(array, i));
        }
        frame.items.reserve(decltype(frame.items.size())(frame.values.size()));
        mOpenRefs.insert(value);
        mOpen.push_back(std::move(frame));
        return true;
    }

    Converter &mConverter;
    QHash<CFTypeRef, Result> mDone;
    QSet<CFTypeRef> mOpenRefs;
    std::vector<Frame> mOpen;
};

} // namespace cfrt
