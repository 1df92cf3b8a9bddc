// The hex view's canvas: keys, and what typing does to the bytes.
#include "hexview/HexEditCanvas.h"

#include "forks/HexDigits.h"
#include "framework/MacRoman.h"
#include "hexview/HexBeep.h"

#include <QKeyEvent>

#include <algorithm>

using namespace HexEditCanvasStatics;

namespace {

// Passed as the length to UpdateByteRange after every typed edit: inserting or deleting shifts
// each later byte, so everything from the edit point on is redrawn.
constexpr qint64 kWholeRange = 2147483647; // "to the end" for UpdateByteRange

// Overwrite mode blanks bytes by replacing them with these zeros instead of deleting them, so the
// data keeps its length.
QByteArray zeros(qint64 count)
{
    return QByteArray(static_cast<qsizetype>(count), '\0');
}

} // namespace

// ---- keys -----------------------------------------------------------------

bool HexEditCanvas::event(QEvent *e)
{
    // The canvas takes Tab itself (its host moves between the panes); only
    // a Tab that nobody consumes moves the focus on.
    if (e->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(e);
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
            // keyPressEvent accepts or ignores the Tab; an ignored one falls through to
            // QWidget::event, which moves the focus on.
            keyPressEvent(key);
            if (key->isAccepted())
                return true;
        }
    }
    return QWidget::event(e);
}

void HexEditCanvas::keyPressEvent(QKeyEvent *e)
{
    const std::optional<QString> key = KeyTextForEvent(e->key(), e->text());
    // A key with no text form is ignored so that it can pass on to the parent widget.
    if (!key) {
        e->ignore();
        return;
    }
    if (Event_KeyDown(*key, e->modifiers()))
        e->accept();
    else
        e->ignore();
}

bool HexEditCanvas::Event_KeyDown(const QString &key, Qt::KeyboardModifiers mods)
{
    // The host gets the first chance at each key; a key it takes goes no further.
    if (host().KeyDown(key))
        return true;
    // Control-modified keys are declined so that they can propagate.
    if (mods & Qt::ControlModifier)
        return false;
    if (key.isEmpty())
        return false;
    const int c = key.at(0).unicode();
    // A Tab the host declined is not consumed here, so event() lets it move the focus.
    if (c == kKeyTab)
        return false;
    // The arrow codes are taken as one contiguous run from kKeyLeft to kKeyDown.
    if (c == kKeyHome || c == kKeyEnd || (c >= kKeyLeft && c <= kKeyDown)) {
        HandleKeyMovement(c, mods & Qt::ShiftModifier);
        return true;
    }
    const std::optional<QByteArray> bytes = macroman::encode(key);
    // Text that Mac Roman cannot hold is refused like any other bad key, but
    // a read-only canvas still reports the attempt to its host.
    const bool applied =
        (bytes || !mWriteable) && HandleTyping(bytes.value_or(QByteArray()), false);
    // A key that changed nothing beeps, but it is still reported as handled so that it does not
    // propagate.
    if (!applied)
        hexview::Beep();
    return true;
}

void HexEditCanvas::HandleKeyMovement(qint64 code, bool extend)
{
    if (mInsertionOn)
        PaintInsertion(nullptr, true);
    const SelectionState before{mSelStart, mSelLength, mSelDirection, mOnLowNibble};
    const qint64 all = total();
    if (!extend) {
        // A selection's old range is redrawn to clear its highlight; with none, an empty range at
        // 0 is passed with the flag false.
        const qint64 prevStart = mSelLength > 0 ? mSelStart : 0;
        const qint64 prevLength = mSelLength > 0 ? mSelLength : 0;
        const SelectionState after = MoveCaret(before, static_cast<int>(code), all, mBytesPerLine);
        mSelStart = after.start;
        mSelLength = after.length;
        mOnLowNibble = after.onLowNibble;
        UpdateByteRange(prevStart, prevLength, prevLength > 0);
        RevealByte(mSelStart);
        PaintInsertion(nullptr, false);
        return;
    }
    const SelectionState after =
        ExtendSelection(before, static_cast<int>(code), all, mBytesPerLine);
    mSelStart = after.start;
    mSelLength = after.length;
    mSelDirection = after.direction;
    mOnLowNibble = after.onLowNibble;
    // Scrolls to the end that moves: the start when the selection grows backwards, otherwise its
    // end.
    RevealByte(mSelDirection < 0 ? mSelStart : mSelStart + mSelLength);
    // Covers the old and the new highlight: before start 10 length 4, after start 8 length 6
    // redraws from 8 for 6 bytes, through 14.
    UpdateByteRange(std::min(after.start, before.start), std::max(after.length, before.length),
                    true);
}

bool HexEditCanvas::HandleTyping(const QByteArray &text, bool forceText)
{
    if (!mWriteable)
        return host().ReadOnlyModificationAttempt();
    // Only a single byte can be a control key; longer text gets -1 and is never taken for one.
    const int c = text.size() == 1 ? static_cast<unsigned char>(text.at(0)) : -1;
    // With forceText, these byte values are written literally instead of deleting.
    if (!forceText && (c == kKeyBackspace || c == kKeyDelete || c == kKeyHelp))
        return typeDeletionKey(c);
    if (forceText || TextIsFocus())
        return typeText(text);
    return typeHex(text);
}

// With a selection, overwrite zeroes it and keeps it, while insert deletes it and leaves the caret
// at its start. Without one, Backspace acts on the byte before the caret and Delete on the byte at
// it. Help inserts a zero byte and leaves the caret before it.
bool HexEditCanvas::typeDeletionKey(int key)
{
    if (mSelLength > 0) {
        if (key == kKeyHelp)
            return false;
        if (mOverwriteMode) {
            host().ReplaceData(zeros(mSelLength), mSelStart, mSelLength);
        } else {
            host().DeleteData(mSelLength, mSelStart);
            mSelLength = 0;
        }
    } else if (key == kKeyBackspace) {
        // Backspace at offset 0 has nothing before it, and Delete at the end has nothing after it;
        // both fail and beep.
        if (mSelStart <= 0)
            return false;
        if (mOverwriteMode)
            host().ReplaceData(zeros(1), mSelStart - 1, 1);
        else
            host().DeleteData(1, mSelStart - 1);
        --mSelStart;
    } else if (key == kKeyDelete) {
        if (total() <= mSelStart)
            return false;
        if (mOverwriteMode) {
            host().ReplaceData(zeros(1), mSelStart, 1);
            ++mSelStart;
        } else {
            host().DeleteData(1, mSelStart);
        }
    } else { // Help: insert one zero byte before the caret
        if (mOverwriteMode)
            return false;
        host().InsertData(zeros(1), mSelStart);
    }
    RevealByte(mSelStart);
    UpdateByteRange(mSelStart, kWholeRange, true);
    // After any deletion, the next hex digit starts a new byte.
    mOnLowNibble = false;
    return true;
}

bool HexEditCanvas::typeText(const QByteArray &text)
{
    const qint64 n = text.size();
    if (!mOverwriteMode) {
        if (mSelLength > 0)
            host().ReplaceData(text, mSelStart, mSelLength);
        else
            host().InsertData(text, mSelStart);
    } else {
        // Overwriting a selection first zeroes all of it, then writes the text from its start.
        // With 4 bytes selected, typing "A" leaves 'A' followed by three zeros, and the caret
        // moves one byte on.
        if (mSelLength > 0)
            host().ReplaceData(zeros(mSelLength), mSelStart, mSelLength);
        host().ReplaceData(text, mSelStart, n);
    }
    mOnLowNibble = false;
    mSelLength = 0;
    RevealByte(mSelStart);
    UpdateByteRange(mSelStart, kWholeRange, true);
    mSelStart += n;
    RevealByte(mSelStart);
    // Records where typing left the caret, so that hexBytesTyped can tell whether the next digit
    // continues this byte.
    mLastInsertion = mSelStart;
    return true;
}

std::optional<QByteArray> HexEditCanvas::hexBytesTyped(const QByteArray &text, bool *singleDigit)
{
    *singleDigit = false;
    if (text.isEmpty())
        return std::nullopt;
    if (text.size() == 1) {
        const int c = static_cast<unsigned char>(text.at(0));
        if (!hexdigit::isDigit(c))
            return std::nullopt;
        // A digit typed after the caret moved begins a new byte.
        if (mLastInsertion != mSelStart)
            mOnLowNibble = false;
        const int v = hexdigit::value(c);
        *singleDigit = true;
        // A first digit becomes the high nibble and the second is returned as is, to be added: "4"
        // writes 0x40, then "2" gives 0x02, and 0x40 + 0x02 = 0x42.
        return QByteArray(1, static_cast<char>(mOnLowNibble ? v : v * 16));
    }
    const QByteArray bytes = ConvertTextToBinary(text);
    // Text that converts to no bytes is refused like a non-digit.
    if (bytes.isEmpty())
        return std::nullopt;
    mOnLowNibble = false;
    return bytes;
}

void HexEditCanvas::completeByteBeforeCaret(int lowNibble)
{
    const QByteArray prev = host().GetData(1, mSelStart - 1);
    // A byte that cannot be read counts as 0.
    const int high = prev.isEmpty() ? 0 : static_cast<unsigned char>(prev.at(0));
    const int value = (high + lowNibble) & 0xFF;
    host().ReplaceData(QByteArray(1, static_cast<char>(value)), mSelStart - 1, 1);
}

bool HexEditCanvas::typeHex(const QByteArray &text)
{
    bool singleDigit = false;
    const std::optional<QByteArray> typed = hexBytesTyped(text, &singleDigit);
    if (!typed)
        return false;
    QByteArray bytes = *typed;
    if (mSelLength > 0) {
        if (mOverwriteMode) {
            host().ReplaceData(zeros(mSelLength), mSelStart, mSelLength);
            host().ReplaceData(bytes, mSelStart, bytes.size());
        } else {
            host().ReplaceData(bytes, mSelStart, mSelLength);
        }
    } else if (mOnLowNibble && bytes.size() == 1) {
        completeByteBeforeCaret(static_cast<unsigned char>(bytes.at(0)));
        bytes.clear();
        singleDigit = false;
    } else if (mOverwriteMode) {
        host().ReplaceData(bytes, mSelStart, bytes.size());
    } else {
        host().InsertData(bytes, mSelStart);
    }
    // The low nibble is pending only after a lone first digit; completing a byte or pasting
    // several clears it.
    mOnLowNibble = singleDigit && bytes.size() == 1;
    mSelLength = 0;
    RevealByte(mSelStart);
    const qint64 caretBefore = mSelStart;
    mSelStart += bytes.size();
    RevealByte(mSelStart);
    UpdateByteRange(caretBefore, kWholeRange, true);
    mLastInsertion = mSelStart;
    return true;
}
