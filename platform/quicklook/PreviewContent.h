#pragma once
// What the preview panel shows for one file, read with a byte limit and
// never by running another program.
#include "quicklook/PreviewImage.h"

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

#include <atomic>

namespace quicklook {

struct PreviewContent {
    enum class Kind { Text, Image, Info };
    Kind kind = Kind::Info;
    QString text;           // the text, or the info lines (name, kind, size)
    QImage image;           // for Kind::Image
    bool truncated = false; // only the first maxBytes were read
};

// Characters of one line that the preview lays out at most. Laying out an
// unbroken line costs the square of its length; lines broken at this length
// cost in proportion to the text's length alone.
inline constexpr qsizetype kMaxPreviewLineChars = 1000;

// Lines the preview lays out at most. Each line is a block of the text
// document, about 125 bytes and 2 us of layout however short it is: the
// lines shown are capped as the bytes read are.
inline constexpr qsizetype kMaxPreviewLines = 65536;

// The text as the preview window shows it: the content's text with every
// line longer than kMaxPreviewLineChars broken into lines of that length
// (never inside a surrogate pair), up to kMaxPreviewLines lines, and, when
// the content was cut at the read limit or there, a last line that says
// so.
QString previewText(const PreviewContent &content);

// The info content shown in place of a preview when the file (or its
// companion) could not be read, with the reason when one is known.
PreviewContent unreadablePreview(const QString &reason = QString());

// The write point (forks/WritePoints.h) reached when the item has been
// looked at and found a regular file, before it is opened for reading.
inline constexpr char kPreviewLookedAtPoint[] = "preview looked at";

// Previews the item at path: a text clipping is its text and an internet
// location its URL (ClassicContent.h); a regular file that decodes as an
// image (PreviewImage.h) is that image, scaled to fit imageArea; one of a
// text type or whose bytes are UTF-8 text is text; anything else (folders,
// devices, links, missing items, other data, images refused for their
// shape) is its name, kind and size, and the reason of a refusal. The item
// is looked at through an O_PATH descriptor and only a regular file is
// opened and read, through that descriptor. An item that is there but
// could not be looked at or read, its resource fork included, is
// unreadablePreview() with the system's reason, never what was read of it.
// Reads at most maxBytes, but for the whole resource fork or property list
// of a clipping or location, which are bounded by kMaxClassicForkBytes;
// shows at most maxBytes of content. Once `cancelled` is set, the work
// stops soon and what it returns is of no use.
PreviewContent loadPreview(const QByteArray &path, qint64 maxBytes,
                           QSize imageArea = kPreviewImageArea,
                           const std::atomic<bool> *cancelled = nullptr);

} // namespace quicklook
