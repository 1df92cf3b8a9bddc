#pragma once
// The Mac OS Roman text encoding: one byte, one character. The single table
// that type codes, resource names, the CoreFoundation stand-in and the hex
// view's text pane share.
#include <QByteArray>
#include <QString>

#include <optional>

namespace macroman {

// The character of one byte (every byte has one).
char16_t toUnicode(unsigned char byte);
// The byte of one character; false when Mac Roman has no such character.
bool fromUnicode(char16_t ch, unsigned char &byte);

QString decode(const QByteArray &bytes);
// nullopt when some character has no Mac Roman byte.
std::optional<QByteArray> encode(const QString &text);

} // namespace macroman
