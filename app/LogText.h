#pragma once
// Text of a log line: every line of the change log must be one line, and
// must say which bytes the message held. File names may hold anything.
#include <QByteArray>

namespace logtext {

// The message as readable, unambiguous UTF-8 text on one line. Ordinary
// text, non-ASCII UTF-8 included, is unchanged. Escaped: "\" as "\\", line
// feed, carriage return and tab as "\n", "\r", "\t", every other control
// character (C0, DEL, C1, and the Unicode line and paragraph separators) and
// every byte that is not part of valid UTF-8 as "\xNN" per byte (upper-case
// hexadecimal). So a file name can never start a forged line of its own.
QByteArray escaped(const QByteArray &message);

} // namespace logtext
