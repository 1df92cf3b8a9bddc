// Opens a data window over sample bytes, selects a few of them and saves a
// picture of the window: hexview-screenshot OUTPUT.png
#include "hexview/HexBlockViewer.h"
#include "hexview/HexEditCanvas.h"
#include "hexview/HexWin.h"

#include <QApplication>
#include <QPixmap>
#include <QPointer>
#include <QTimer>

#include <cstdio>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.png\n", argv[0]);
        return 2;
    }
    QByteArray sample("Tarvelo hex view\r\nclassic Mac OS bytes: \xA5\xA9\xD2\xD3 ");
    for (int b = 0; b < 256; ++b)
        sample.append(static_cast<char>(b));
    sample.append(QByteArray(600, '\x2A'));

    QPointer<HexWin> win = new HexWin;
    win->ShowData(sample, QStringLiteral("TEXT #256"));
    win->hexView()->SetSelection(20, 40);
    win->hexView()->hexCanvas()->SetFocusOnText(false);

    int status = 1;
    QTimer::singleShot(300, [&] {
        if (win && win->grab().save(QString::fromLocal8Bit(argv[1])))
            status = 0;
        app.quit();
    });
    app.exec();
    delete win;
    return status;
}
