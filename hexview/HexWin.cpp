#include "hexview/HexWin.h"

#include "app/MenuBar1.h"
#include "framework/MenuDispatcher.h"
#include "hexview/HexBlockViewer.h"
#include "hexview/HexEditCanvas.h"

#include <QCloseEvent>
#include <QLayout>
#include <QMenuBar>

namespace {

// The layout's sizes are those of the content, below the window's own menu
// bar: the window grows by what its menu bar takes.
void resizeContent(QMainWindow *window, QSize content)
{
    window->resize(content);
    window->layout()->activate();
    window->resize(window->size() + content - window->centralWidget()->size());
}

} // namespace

HexWin::HexWin(QWidget *parent) : QMainWindow(parent)
{
    // The menu bar comes before the window's other properties.
    MenuBar1::instance().installOn(this);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Data for: ^0"));

    MenuDispatcher::instance().bind(this, QStringLiteral("FileClose"),
                                    [this] { return _FileClose_Action(); });

    mHexView = new HexBlockViewer(this);
    setCentralWidget(mHexView);
    resizeContent(this, QSize(560, 400));
    // The limits are the content's too, as the other windows' are: the menu
    // bar takes the height it needs at this width (it may wrap).
    QMenuBar *menus = menuBar();
    int bar = menus->isNativeMenuBar() ? 0 : menus->heightForWidth(560);
    if (bar < 0)
        bar = menus->sizeHint().height();
    setMinimumSize(64, 64 + bar);
    setMaximumSize(32000, 32000 + bar);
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
