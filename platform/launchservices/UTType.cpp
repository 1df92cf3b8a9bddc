#include "UTType.h"

#include "UTTypeTable.h"
#include "framework/MacRoman.h"

#include <QString>

#include <unordered_map>
#include <unordered_set>

namespace {

using launchservices::TypeRecord;
using launchservices::typeTable;

const QString kDynamicPrefix = QStringLiteral("dyn.");
// Dynamic identifiers carry their tag in hex: "dyn.ext-<bytes>" for a name
// extension (UTF-8, lower case), "dyn.ostype-<8 digits>" for a type code.
const QString kDynamicExtension = QStringLiteral("dyn.ext-");
const QString kDynamicOSType = QStringLiteral("dyn.ostype-");

// FNV-1a over the UTF-16 units: identifiers and tags are short, and every
// file's examination asks these tables several times, where a keyed
// general-purpose hash costs more than the rest of the look-up.
struct ShortTextHash {
    size_t operator()(const QString &text) const noexcept
    {
        uint64_t h = 14695981039346656037ull;
        for (const QChar c : text) {
            h ^= c.unicode();
            h *= 1099511628211ull;
        }
        return size_t(h);
    }
};

using RecordIndex = std::unordered_map<QString, const TypeRecord *, ShortTextHash>;

const TypeRecord *lookUp(const RecordIndex &index, const QString &key)
{
    const auto it = index.find(key);
    return it == index.end() ? nullptr : it->second;
}

const TypeRecord *findRecord(const QString &uti)
{
    static const RecordIndex byIdentifier = [] {
        RecordIndex index;
        for (const TypeRecord &r : typeTable())
            index[r.identifier.toLower()] = &r; // a later row wins
        return index;
    }();
    return lookUp(byIdentifier, uti.toLower());
}

// The first row (in table order) carrying each tag of one class: what a scan
// of the table finds first, without the scan.
RecordIndex indexTags(const QStringList TypeRecord::*tags)
{
    RecordIndex index;
    for (const TypeRecord &r : typeTable())
        for (const QString &tag : r.*tags)
            index.emplace(tag, &r); // keeps the first row
    return index;
}

const TypeRecord *firstWithTag(const QStringList TypeRecord::*tags, const QString &tag)
{
    static const RecordIndex byExtension = indexTags(&TypeRecord::extensions);
    static const RecordIndex byTypeCode = indexTags(&TypeRecord::typeCodes);
    static const RecordIndex byMimeType = indexTags(&TypeRecord::mimeTypes);
    const RecordIndex &index = tags == &TypeRecord::extensions  ? byExtension
                               : tags == &TypeRecord::typeCodes ? byTypeCode
                                                                : byMimeType;
    return lookUp(index, tag);
}

constexpr int kMaxDepth = 16; // parent chains are followed this deep

// Every identifier a row conforms to through its parents (case-folded),
// followed exactly as far as a walk up the parents would go: each
// identifier met at depth kMaxDepth + 1 or less, rows expanded up to depth
// kMaxDepth. Built once, so a conformance question costs two look-ups
// instead of one per ancestor.
using Ancestors = std::unordered_set<QString, ShortTextHash>;

void collectAncestors(const TypeRecord &r, int depth, Ancestors &into)
{
    for (const QString &parent : r.parents) {
        into.insert(parent.toCaseFolded());
        if (depth + 1 > kMaxDepth)
            continue;
        if (const TypeRecord *p = findRecord(parent))
            collectAncestors(*p, depth + 1, into);
    }
}

const Ancestors &ancestorsOf(const TypeRecord &r)
{
    static const std::unordered_map<const TypeRecord *, Ancestors> all = [] {
        std::unordered_map<const TypeRecord *, Ancestors> table;
        for (const TypeRecord &row : typeTable())
            collectAncestors(row, 0, table[&row]);
        return table;
    }();
    static const Ancestors none;
    const auto it = all.find(&r);
    return it == all.end() ? none : it->second;
}

bool conforms(const QString &uti, const QString &target)
{
    if (uti.compare(target, Qt::CaseInsensitive) == 0)
        return true;
    const TypeRecord *r = findRecord(uti);
    return r && ancestorsOf(*r).count(target.toCaseFolded()) > 0;
}

// The four bytes of a type code text: Mac Roman where the character has a
// Mac Roman byte; otherwise the text is no type code.
bool typeCodeBytes(const QString &tag, QByteArray &bytes)
{
    const auto encoded = macroman::encode(tag);
    if (!encoded || encoded->size() != 4)
        return false;
    bytes = *encoded;
    return true;
}

QString dynamicTag(const QString &uti, const QString &tagClass)
{
    if (tagClass == kUTTagClassFilenameExtension && uti.startsWith(kDynamicExtension))
        return QString::fromUtf8(QByteArray::fromHex(uti.mid(kDynamicExtension.size()).toLatin1()));
    if (tagClass == kUTTagClassOSType && uti.startsWith(kDynamicOSType)) {
        const QByteArray bytes = QByteArray::fromHex(uti.mid(kDynamicOSType.size()).toLatin1());
        if (bytes.size() == 4)
            return macroman::decode(bytes);
    }
    return {};
}

} // namespace

bool UTTypeConformsTo(const QString &uti, const QString &conformsTo)
{
    if (uti.isEmpty() || conformsTo.isEmpty())
        return false;
    if (UTTypeIsDynamic(uti))
        return uti.compare(conformsTo, Qt::CaseInsensitive) == 0 ||
               conforms(QStringLiteral("public.data"), conformsTo);
    return conforms(uti, conformsTo);
}

QString UTTypeCopyPreferredTagWithClass(const QString &uti, const QString &tagClass)
{
    if (UTTypeIsDynamic(uti))
        return dynamicTag(uti, tagClass);
    const TypeRecord *r = findRecord(uti);
    if (!r)
        return {};
    const QStringList *tags = nullptr;
    if (tagClass == kUTTagClassFilenameExtension)
        tags = &r->extensions;
    else if (tagClass == kUTTagClassOSType)
        tags = &r->typeCodes;
    else if (tagClass == kUTTagClassMIMEType)
        tags = &r->mimeTypes;
    return tags && !tags->isEmpty() ? tags->first() : QString();
}

QString UTTypeCreatePreferredIdentifierForTag(const QString &tagClass, const QString &tag,
                                              const QString &conformingTo)
{
    if (tag.isEmpty())
        return {};
    auto fits = [&](const TypeRecord &r) {
        return conformingTo.isEmpty() || conforms(r.identifier, conformingTo);
    };
    // The first row with the tag, and the one every lookup without a
    // conformance condition wants (file types ask that for every file).
    auto first = [&](const QStringList TypeRecord::*tags,
                     const QString &key) -> const TypeRecord * {
        if (conformingTo.isEmpty())
            return firstWithTag(tags, key);
        for (const TypeRecord &r : typeTable())
            if ((r.*tags).contains(key) && fits(r))
                return &r;
        return nullptr;
    };
    if (tagClass == kUTTagClassFilenameExtension) {
        const QString ext = tag.toLower();
        if (const TypeRecord *r = first(&TypeRecord::extensions, ext))
            return r->identifier;
        return kDynamicExtension + QString::fromLatin1(ext.toUtf8().toHex());
    }
    if (tagClass == kUTTagClassOSType) {
        QByteArray bytes;
        if (!typeCodeBytes(tag, bytes))
            return {};
        if (const TypeRecord *r = first(&TypeRecord::typeCodes, tag))
            return r->identifier;
        return kDynamicOSType + QString::fromLatin1(bytes.toHex());
    }
    if (tagClass == kUTTagClassMIMEType) {
        const QString mime = tag.toLower();
        if (const TypeRecord *r = first(&TypeRecord::mimeTypes, mime))
            return r->identifier;
    }
    return {};
}

QString UTTypeCopyDescription(const QString &uti)
{
    const TypeRecord *r = UTTypeIsDynamic(uti) ? nullptr : findRecord(uti);
    return r ? r->kind : QStringLiteral("Document");
}

bool UTTypeIsDeclared(const QString &uti)
{
    return findRecord(uti) != nullptr;
}

bool UTTypeIsDynamic(const QString &uti)
{
    return uti.startsWith(kDynamicPrefix, Qt::CaseInsensitive);
}

namespace launchservices {

void buildTables()
{
    if (const TypeRecord *r = findRecord(QStringLiteral("public.data")))
        ancestorsOf(*r);
    for (const QStringList TypeRecord::*tags :
         {&TypeRecord::extensions, &TypeRecord::typeCodes, &TypeRecord::mimeTypes})
        firstWithTag(tags, QString());
}

} // namespace launchservices
