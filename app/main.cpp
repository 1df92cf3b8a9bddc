#include <QApplication>
#include <QMainWindow>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("textClipping and webloc Tarvelo"));
    window.resize(700, 400);
    window.show();
    return app.exec();
}
