#pragma once
// The `xattr` helper command over the fork store: prints and writes the
// "com.apple.FinderInfo" and "com.apple.ResourceFork" attributes a file
// keeps in its AppleDouble companion.
#include <QByteArray>
#include <QList>

#include <optional>

namespace xattrtool {

constexpr int kExitOk = 0;
constexpr int kExitAbsent = 1;  // the file has no such attribute
constexpr int kExitError = 2;   // bad usage, missing file, unreadable companion
constexpr int kExitPresent = 3; // -w -n: the attribute is there already, nothing written
constexpr int kExitBusy = 4;    // -w: another writer kept the folder locked, nothing written

// Runs the command with `arguments` (without the program name); what it
// prints goes to `out` and `err`. Returns the exit status.
int run(const QList<QByteArray> &arguments, QByteArray &out, QByteArray &err);

// Uppercase two-digit bytes separated by spaces, 16 per line, each line
// ending in a line feed.
QByteArray formatHex(const QByteArray &bytes);
// Hex digits, two per byte, whitespace anywhere ignored; nullopt for
// anything else.
std::optional<QByteArray> parseHex(const QByteArray &text);

} // namespace xattrtool
