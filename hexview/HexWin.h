#pragma once
// The data window: one block of bytes, read-only, in a hex view titled
// "Data for: <name>". Tab moves the focus between the hex and text panes;
// the window shows the application's menu bar and handles File > Close.
#include <QByteArray>
#include <QMainWindow>

#include <memory>

class HexBlockViewer;

class HexWin : public QMainWindow {
    Q_OBJECT
public:
    explicit HexWin(QWidget *parent = nullptr);

    HexBlockViewer *hexView() const { return mHexView; }

    bool hexView_KeyDown(HexBlockViewer *viewer, const QString &key);
    bool _FileClose_Action();

    // The only way in: shows the bytes under the display name.
    void ShowData(std::shared_ptr<QByteArray> data, const QString &name);
    void ShowData(const QByteArray &data, const QString &name);

protected:
    void closeEvent(QCloseEvent *e) override;

private:
    void Open();

    HexBlockViewer *mHexView = nullptr;
};
