#pragma once
// Text of a log line: every line of the change log must be one line, and
// must say which bytes the message held. File names may hold anything.
#include <QByteArray>

#include <initializer_list>

namespace logtext {

// The message as readable, unambiguous UTF-8 text on one line. Ordinary
// text, non-ASCII UTF-8 included, is unchanged. Escaped: "\" as "\\", line
// feed, carriage return and tab as "\n", "\r", "\t", every other control
// character (C0, DEL, C1, and the Unicode line and paragraph separators),
// every direction mark and embedding (U+061C, U+200E/F, U+202A-202E,
// U+2066-2069) and every byte that is not part of valid UTF-8 as "\xNN" per
// byte (upper-case hexadecimal). So a file name can never start a forged
// line of its own, nor make one read in another order.
QByteArray escaped(const QByteArray &message);

// Outside text (a file name, a path) as a log line quotes it: escaped as
// above, a single quote inside it as "\'", between single quotes. So a name
// can never close its quotes early and make what follows it read as the
// program's own words.
QByteArray quoted(const QByteArray &name);

// The line for format: each "%1" to "%9" stands for quoted(names[N-1]); the
// rest of format is escaped. A "%" followed by anything else is kept.
QByteArray formatted(const QByteArray &format, std::initializer_list<QByteArray> names);

} // namespace logtext
