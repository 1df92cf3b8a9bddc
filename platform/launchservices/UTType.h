#pragma once
// Uniform type identifiers: a fixed table of known types with their parents,
// name extensions, classic type codes, MIME types and kind texts.
//
// Identifiers compare without regard to letter case, as the platform's do.
// A tag that no known type has yields a dynamic identifier ("dyn.") that
// carries the tag, conforms to "public.data" and gives the tag back as its
// preferred tag.
#include <QString>

// Tag classes.
inline const QString kUTTagClassFilenameExtension = QStringLiteral("public.filename-extension");
inline const QString kUTTagClassOSType = QStringLiteral("com.apple.ostype");
inline const QString kUTTagClassMIMEType = QStringLiteral("public.mime-type");

// True when uti is conformsTo or one of its ancestors.
bool UTTypeConformsTo(const QString &uti, const QString &conformsTo);
// The first tag of the class that the type declares; empty when none. A
// classic type code is its four characters (Mac Roman), without quotes.
QString UTTypeCopyPreferredTagWithClass(const QString &uti, const QString &tagClass);
// The first known type with this tag that conforms to conformingTo (any
// type when empty); a dynamic identifier when there is none. Extensions
// match without regard to letter case; type codes match exactly.
QString UTTypeCreatePreferredIdentifierForTag(const QString &tagClass, const QString &tag,
                                              const QString &conformingTo = QString());
// The kind text shown for files of the type ("Text Clipping"); "Document"
// for a type the table does not describe.
QString UTTypeCopyDescription(const QString &uti);
// True when the table declares the type (dynamic identifiers are not).
bool UTTypeIsDeclared(const QString &uti);
bool UTTypeIsDynamic(const QString &uti);

namespace launchservices {
// Builds every table the calls above read (each is otherwise built by the
// first call that needs it), so that a thread that must not run out of
// memory part-way never builds one.
void buildTables();
} // namespace launchservices
