#pragma once
// The events that the hex canvas raises to its host. The canvas holds no
// bytes: it asks the host for them and hands every change to it. An event
// the host does not override answers the empty value (nothing, 0, false).
#include <QByteArray>
#include <QString>

class HexEditCanvasHost {
public:
    virtual ~HexEditCanvasHost() = default;

    virtual void DeleteData(qint64 /*length*/, qint64 /*offset*/) {}
    virtual QByteArray GetData(qint64 /*length*/, qint64 /*offset*/) { return {}; }
    virtual QString GetFont() { return {}; }
    virtual qint64 GetFontSize() { return 0; }
    virtual qint64 GetTotalDataLength() { return 0; }
    virtual void InsertData(const QByteArray & /*bytes*/, qint64 /*offset*/) {}
    virtual bool KeyDown(const QString & /*key*/) { return false; }
    virtual bool ReadOnlyModificationAttempt() { return false; }
    virtual bool MouseDown(qint64 /*x*/, qint64 /*y*/) { return false; }
    virtual void MouseEnter() {}
    virtual void Open() {}
    virtual void ReplaceData(const QByteArray & /*bytes*/, qint64 /*offset*/, qint64 /*length*/) {}
    virtual void SelectionChanged() {}
    virtual void SetScrollMaximum(qint64 /*lines*/) {}
    virtual void SetScrollPageIncrement(qint64 /*lines*/) {}
    virtual void SetScrollPosition(qint64 /*line*/) {}
    virtual void ViewChanged() {}

    // Framework events of the canvas that its host handles as a container.
    virtual void MouseMove(qint64 /*x*/, qint64 /*y*/) {}
    virtual void MouseExit() {}
    // deltaY in display lines, positive downwards; true when consumed.
    virtual bool MouseWheel(qint64 /*x*/, qint64 /*y*/, qint64 /*deltaX*/, qint64 /*deltaY*/)
    {
        return false;
    }
};
