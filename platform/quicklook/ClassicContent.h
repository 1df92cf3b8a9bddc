#pragma once
// What a text clipping or an internet location holds, for its preview: the
// clipping's text and the location's URL, taken from the resources with
// ID 256 in the file's AppleDouble companion or from the property list in
// its data fork (the form a current system, or a repair, writes).
#include <QByteArray>
#include <QString>

#include <optional>

namespace quicklook {

enum class ClassicKind { Other, TextClipping, InternetLocation };

// The kind of file a type identifier names.
ClassicKind classicKindOf(const QString &typeIdentifier);

// Resource forks longer than this are not loaded for a preview (the classic
// format cannot address more), nor data forks longer than this parsed as a
// property list (the property-list parser refuses more).
inline constexpr qint64 kMaxClassicForkBytes = 16 * 1024 * 1024;

struct ClassicText {
    QString text;
    bool truncated = false; // only the first maxBytes of the content were used
};

// The clipping's text: resource 'utf8', 'utxt' (UTF-16, big-endian unless a
// byte order mark says otherwise) or 'TEXT' (Mac Roman) with ID 256, the
// first of them that is not empty; else the same types from the data fork's
// "UTI-Data" or "OSType-Data" dictionaries ("public.utf16-plain-text" is in
// the writer's byte order, little-endian, unless a byte order mark says
// otherwise). The location's URL: resource
// 'url ' or else 'TEXT' with ID 256, else the data fork's "URL" string.
// dataFork is the whole data fork, or empty when it was not read. At most
// maxBytes of the chosen content are decoded. nullopt when the file holds
// none of these, or for another kind of file; nullopt too when the resource
// fork could not be read, and then `forkError` (when given) says why. A fork
// that is there but of no use (larger than kMaxClassicForkBytes, or
// damaged) is said so in `unusableFork` (when given), in the words the
// Resource Browser uses ("damaged resource fork (...)").
std::optional<ClassicText> classicText(const QByteArray &path, ClassicKind kind,
                                       const QByteArray &dataFork, qint64 maxBytes,
                                       QString *forkError = nullptr,
                                       QString *unusableFork = nullptr);

} // namespace quicklook
