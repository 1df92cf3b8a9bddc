#include "UTType.h"

#include "UTTypeTable.h"
#include "framework/MacRoman.h"

#include <QHash>

namespace {

using launchservices::TypeRecord;
using launchservices::typeTable;

const QString kDynamicPrefix = QStringLiteral("dyn.");
// Dynamic identifiers carry their tag in hex: "dyn.ext-<bytes>" for a name
// extension (UTF-8, lower case), "dyn.ostype-<8 digits>" for a type code.
const QString kDynamicExtension = QStringLiteral("dyn.ext-");
const QString kDynamicOSType = QStringLiteral("dyn.ostype-");

const TypeRecord *findRecord(const QString &uti)
{
    static const QHash<QString, const TypeRecord *> byIdentifier = [] {
        QHash<QString, const TypeRecord *> index;
        for (const TypeRecord &r : typeTable())
            index.insert(r.identifier.toLower(), &r);
        return index;
    }();
    return byIdentifier.value(uti.toLower(), nullptr);
}

// The first row (in table order) carrying each tag of one class: what a scan
// of the table finds first, without the scan.
using TagIndex = QHash<QString, const TypeRecord *>;

TagIndex indexTags(const QStringList TypeRecord::*tags)
{
    TagIndex index;
    for (const TypeRecord &r : typeTable())
        for (const QString &tag : r.*tags)
            if (!index.contains(tag))
                index.insert(tag, &r);
    return index;
}

const TypeRecord *firstWithTag(const QStringList TypeRecord::*tags, const QString &tag)
{
    static const TagIndex byExtension = indexTags(&TypeRecord::extensions);
    static const TagIndex byTypeCode = indexTags(&TypeRecord::typeCodes);
    static const TagIndex byMimeType = indexTags(&TypeRecord::mimeTypes);
    const TagIndex &index = tags == &TypeRecord::extensions  ? byExtension
                            : tags == &TypeRecord::typeCodes ? byTypeCode
                                                             : byMimeType;
    return index.value(tag, nullptr);
}

bool conforms(const QString &uti, const QString &target, int depth)
{
    if (uti.compare(target, Qt::CaseInsensitive) == 0)
        return true;
    if (depth > 16)
        return false;
    const TypeRecord *r = findRecord(uti);
    if (!r)
        return false;
    for (const QString &parent : r->parents)
        if (conforms(parent, target, depth + 1))
            return true;
    return false;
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
               conforms(QStringLiteral("public.data"), conformsTo, 0);
    return conforms(uti, conformsTo, 0);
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
        return conformingTo.isEmpty() || conforms(r.identifier, conformingTo, 0);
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
