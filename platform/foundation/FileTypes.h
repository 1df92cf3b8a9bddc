#pragma once
// What Foundation tells about a file's type: its HFS type code (Finder info
// bytes 0-3) and its uniform type identifier, worked out as the platform
// does: a known name extension first, then a known type code, then a
// dynamic identifier for an unknown extension or type code, and otherwise
// "public.folder", "public.unix-executable" (any execute bit) or
// "public.data".
#include <QByteArray>
#include <QString>

#include <cstdint>

namespace foundation {

// The type code of the file's Finder info; 0 when it has none.
uint32_t hfsTypeCodeOfFile(const QByteArray &path);
// The four characters of a type code (Mac Roman), without quotes.
QString typeCodeText(uint32_t code);
// The file's type identifier; empty when there is no such file.
QString typeIdentifierOfFile(const QByteArray &path);
// The name extension of a path's last component: after its last ".", not
// for a leading or trailing dot. Empty when none.
QByteArray nameExtension(const QByteArray &path);

} // namespace foundation

// The type code in single quotes ("'TEXT'", Mac Roman characters), or "''"
// when the file has none.
QString NSHFSTypeOfFile(const QString &path);
