/*
 * Test doubles for the hex canvas. RecordingHost keeps the bytes in a plain QByteArray and counts
 * or stores each callback, so a test can check what the canvas asked of its host.
 * FixedMetricsCanvas lets the base class cache its drawing data and then overwrites the font
 * metrics, so pixel positions do not depend on the installed fonts. BeepCounter sends beeps to a
 * counter while it lives.
 */
#pragma once
// A host that keeps the bytes and records the canvas's events, and a canvas
// with fixed metrics (7-pixel columns, 15-pixel rows) so that positions in
// the tests are exact.
#include "hexview/HexBeep.h"
#include "hexview/HexEditCanvas.h"
#include "hexview/HexEditCanvasHost.h"

#include <QList>
#include <QPainter>

#include <algorithm>
#include <utility>

// A selection: its start and end offsets.
using Sel = std::pair<qint64, qint64>;

// The bytes 0, 1, 2 ... n - 1 (modulo 256).
inline QByteArray sequence(int n)
{
    QByteArray out;
    for (int i = 0; i < n; ++i)
        out.append(static_cast<char>(i));
    return out;
}

class RecordingHost : public HexEditCanvasHost {
public:
    QByteArray data;
    QString font;
    int selectionChanged = 0;
    int viewChanged = 0;
    int readOnlyAttempts = 0;
    qint64 scrollMaximum = -1;
    qint64 pageIncrement = -1;
    qint64 scrollPosition = -1;
    bool consumeMouseDown = false;

    // A negative offset gives nothing and a negative length counts as zero; QByteArray::mid cuts
    // any range that runs past the end.
    QByteArray GetData(qint64 length, qint64 offset) override
    {
        return offset < 0 ? QByteArray() : data.mid(offset, std::max<qint64>(0, length));
    }
    QString GetFont() override { return font; }
    qint64 GetTotalDataLength() override { return data.size(); }
    void InsertData(const QByteArray &bytes, qint64 offset) override { data.insert(offset, bytes); }
    void DeleteData(qint64 length, qint64 offset) override { data.remove(offset, length); }
    // Grows the data to offset + length before replacing, so a write that runs past the end
    // appends: with 5 bytes, offset 3 and length 4 resize to 7, then the 4 bytes are overwritten.
    void ReplaceData(const QByteArray &bytes, qint64 offset, qint64 length) override
    {
        if (offset + length > data.size())
            data.resize(offset + length);
        data.replace(offset, length, bytes);
    }
    // Counts the attempt and refuses it every time.
    bool ReadOnlyModificationAttempt() override
    {
        ++readOnlyAttempts;
        return false;
    }
    bool MouseDown(qint64, qint64) override { return consumeMouseDown; }
    void SelectionChanged() override { ++selectionChanged; }
    void ViewChanged() override { ++viewChanged; }
    void SetScrollMaximum(qint64 lines) override { scrollMaximum = lines; }
    void SetScrollPageIncrement(qint64 lines) override { pageIncrement = lines; }
    void SetScrollPosition(qint64 line) override { scrollPosition = line; }
    QList<qint64> wheelLines; // deltaY of each wheel event
    // Records the vertical delta and always reports the wheel as handled.
    bool MouseWheel(qint64, qint64, qint64, qint64 deltaY) override
    {
        wheelLines << deltaY;
        return true;
    }
};

class FixedMetricsCanvas : public HexEditCanvas {
public:
    using HexEditCanvas::HandleTyping;
    using HexEditCanvas::SanityChecks;

protected:
    // The base runs first so its other cached values stay; only the character width, row height
    // and baseline offset are then fixed.
    void CacheCommonData(QPainter &g) override
    {
        HexEditCanvas::CacheCommonData(g);
        mMWidth = 7;
        mXHeight = 15;
        mTextBaseOffset = 3;
    }
};

// Counts beeps while alive.
class BeepCounter {
public:
    BeepCounter()
    {
        // The handler captures this, so the destructor clears it before the counter goes away.
        hexview::SetBeepHandler([this] { ++count; });
    }
    ~BeepCounter() { hexview::SetBeepHandler({}); }
    int count = 0;
};
