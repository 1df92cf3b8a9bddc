// The hex view's canvas: the clipboard and the Edit menu.
#include "hexview/HexEditCanvas.h"

#include "forks/HexDigits.h"
#include "framework/MacRoman.h"
#include "framework/MenuDispatcher.h"
#include "hexview/HexBeep.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <algorithm>

using namespace HexEditCanvasStatics;

namespace {

// Mac Roman bytes of typed or pasted text; a character without a Mac Roman
// byte becomes "?" so that the rest of the text still arrives.
QByteArray toMacRoman(const QString &text)
{
    QByteArray out;
    out.reserve(text.size());
    for (const QChar ch : text) {
        unsigned char byte = '?';
        macroman::fromUnicode(ch.unicode(), byte);
        out.append(static_cast<char>(byte));
    }
    return out;
}

} // namespace

// ---- clipboard and Edit menu ------------------------------------------------

void HexEditCanvas::Event_EnableMenuItems()
{
    MenuDispatcher &d = MenuDispatcher::instance();
    d.enable(QStringLiteral("EditCopy"), true);
    if (mSelLength == 0) {
        d.enable(QStringLiteral("EditClear"), false);
        d.enable(QStringLiteral("EditCut"), false);
    }
    if (!mWriteable) {
        d.enable(QStringLiteral("EditPaste"), false);
        d.enable(QStringLiteral("EditClear"), false);
        d.enable(QStringLiteral("EditCut"), false);
    }
    if (mWriteable && mSelLength > 0) {
        d.enable(QStringLiteral("EditCut"), true);
        d.enable(QStringLiteral("EditClear"), true);
    }
    // Paste acts on a writeable view only (an empty clipboard beeps).
    if (mWriteable)
        d.enable(QStringLiteral("EditPaste"), true);
    d.enable(QStringLiteral("EditSelectAll"), true);
}

bool HexEditCanvas::_EditCopy_Action()
{
    doCopy();
    return true;
}

bool HexEditCanvas::_EditClear_Action()
{
    doClear();
    return true;
}

bool HexEditCanvas::_EditCut_Action()
{
    if (mSelLength > 0) {
        doCopy();
        doClear();
    } else {
        hexview::Beep();
    }
    return true;
}

bool HexEditCanvas::_EditPaste_Action()
{
    return doPaste();
}

bool HexEditCanvas::_EditSelectAll_Action()
{
    mSelStart = 0;
    mSelLength = total();
    mSelDirection = 0;
    host().SelectionChanged();
    doPaint(nullptr);
    return true;
}

void HexEditCanvas::doCopy()
{
    const qint64 length = mSelLength > 0 ? mSelLength : total();
    const qint64 offset = mSelLength > 0 ? mSelStart : 0;
    // The text follows the pane that the user sees focused: with the text
    // pane hidden, that is the hex pane.
    PutDataIntoClipboard(host().GetData(length, offset), TextIsFocus());
}

void HexEditCanvas::doClear()
{
    if (mSelLength <= 0) {
        hexview::Beep();
        return;
    }
    HandleTyping(QByteArray(1, static_cast<char>(kKeyDelete)), false);
}

bool HexEditCanvas::doPaste()
{
    const QMimeData *clip = QGuiApplication::clipboard()->mimeData();
    const std::optional<QByteArray> raw = clip ? HexData(*clip) : std::nullopt;
    QByteArray s;
    bool asText = false;
    if (raw) {
        // Private bytes are data, never keys: in the text pane they are
        // entered as text, so a lone 0x08 or 0x7F is inserted, not obeyed.
        s = *raw;
        if (TextIsFocus())
            asText = true;
        else
            s = DataToHex(s);
    } else {
        const QString text = clip ? clip->text() : QString();
        if (text.isEmpty()) {
            hexview::Beep();
            return false;
        }
        s = toMacRoman(text);
        if (TextIsFocus()) {
            asText = true;
        } else {
            asText = std::any_of(s.begin(), s.end(), [](char ch) {
                return !(ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' ||
                         hexdigit::isDigit(ch));
            });
        }
        if (asText)
            mTextIsFocus = mShowText;
    }
    if (!s.isEmpty() && !HandleTyping(s, asText))
        hexview::Beep();
    return true;
}
