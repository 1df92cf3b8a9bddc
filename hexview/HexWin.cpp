#include "hexview/HexWin.h"

#include "hexview/EditMenuStandIn.h"
#include "hexview/HexBlockViewer.h"
#include "hexview/HexEditCanvas.h"

#include <QAction>
#include <QCloseEvent>
#include <QMenuBar>

HexWin::HexWin(QWidget *parent) : QMainWindow(parent)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Data for: ^0"));
    resize(560, 400);
    setMinimumSize(64, 64);
    setMaximumSize(32000, 32000);

    QMenu *fileMenu = menuBar()->addMenu(tr("&File"));
    QAction *closeItem = fileMenu->addAction(tr("Close"));
    closeItem->setObjectName(QStringLiteral("FileClose"));
    closeItem->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));
    connect(closeItem, &QAction::triggered, this, [this] { _FileClose_Action(); });
    mEditMenu = new EditMenuStandIn(this, menuBar()->addMenu(tr("&Edit")));

    mHexView = new HexBlockViewer(this);
    setCentralWidget(mHexView);
    mHexView->KeyDown = [this](const QString &key) { return hexView_KeyDown(mHexView, key); };
    Open();
}

void HexWin::Open()
{
    mHexView->SetFocus();
}

bool HexWin::hexView_KeyDown(HexBlockViewer *viewer, const QString &key)
{
    if (!key.isEmpty() && key.at(0).unicode() == 9) {
        HexEditCanvas *canvas = viewer->hexCanvas();
        canvas->SetFocusOnText(!canvas->TextIsFocus());
        return true;
    }
    return false;
}

bool HexWin::_FileClose_Action()
{
    close();
    return false;
}

void HexWin::ShowData(std::shared_ptr<QByteArray> data, const QString &name)
{
    QString title = windowTitle();
    const qsizetype at = title.indexOf(QLatin1String("^0"));
    if (at >= 0)
        title.replace(at, 2, name);
    setWindowTitle(title);
    mHexView->ShowData(std::move(data), false, false);
    show();
    raise();
    activateWindow();
}

void HexWin::ShowData(const QByteArray &data, const QString &name)
{
    ShowData(std::make_shared<QByteArray>(data), name);
}

void HexWin::closeEvent(QCloseEvent *e)
{
    mHexView->Close();
    QMainWindow::closeEvent(e);
}
