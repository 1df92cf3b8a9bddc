/*
 * Builds the one About window: four labels at fixed pixel positions in a fixed-size window, their
 * texts first set as templates and then completed by the three fillers. instance() keeps a guarded
 * pointer that empties itself when the window is deleted on close, so the next request builds a
 * fresh window.
 */
#include "app/AboutWin.h"

#include "app/Application.h"
#include "app/MenuBar1.h"
#include "app/ShowURLText.h"
#include "app/WindowTraits.h"
#include "framework/MenuDispatcher.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLabel>
#include <QPointer>

namespace {

// Cleared by QPointer once the window is deleted, which WA_DeleteOnClose does on close, so
// instance() then builds anew.
QPointer<AboutWin> gAboutWin;

// Every label: centred, single or multiple lines, the system font 12 pixels
// high. The layout's sizes are pixels, and so is its font size: on the
// screen it was drawn for a point was a pixel.
template <typename Label>
Label *makeLabel(QWidget *parent, const QString &text, const QRect &geometry, bool multiLine)
{
    auto *label = new Label(parent);
    label->setText(text);
    label->setGeometry(geometry);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    label->setWordWrap(multiLine);
    QFont font = label->font();
    font.setPixelSize(12);
    label->setFont(font);
    return label;
}

} // namespace

AboutWin *AboutWin::instance()
{
    if (!gAboutWin)
        gAboutWin = new AboutWin; // deletes itself when closed
    return gAboutWin;
}

void AboutWin::showAbout()
{
    windowtraits::show(instance());
}

AboutWin::AboutWin()
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowCloseButtonHint)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("About "));
    setFixedSize(244, 186);

    mStaticText1 = makeLabel<QLabel>(
        this, QStringLiteral("Copyright \u00A9 2026 Corvane.\nAll rights reserved."),
        QRect(20, 69, 204, 38), true);
    mVersTxt =
        makeLabel<QLabel>(this, QStringLiteral("^name^\nVersion "), QRect(20, 14, 204, 38), true);
    mBuiltTxt =
        makeLabel<QLabel>(this, QStringLiteral("Built with "), QRect(20, 118, 204, 20), false);
    const QString site = Application::WebSite().toString();
    mShowURLText1 = makeLabel<ShowURLText>(this, site, QRect(20, 157, 204, 20), false);
    mShowURLText1->setURL(site);

    // Each filler edits the text set just above, so the labels must exist first; "^name^\nVersion
    // " becomes "^name^\nVersion 1.0 (64 bit)", then the executable's name replaces "^name^".
    versTxt_Open();
    builtTxt_Open();
    Event_Open();

    MenuBar1::instance().installOn(this);
    // File > Close closes the window, and closing deletes it; the handler answers true like the
    // application's handlers.
    MenuDispatcher::instance().bind(this, QStringLiteral("FileClose"), [this] {
        close();
        return true;
    });
}

void AboutWin::versTxt_Open()
{
    mVersTxt->setText(mVersTxt->text() + Application::ShortVersion() + QStringLiteral(" (64 bit)"));
}

void AboutWin::builtTxt_Open()
{
    mBuiltTxt->setText(mBuiltTxt->text() + QStringLiteral("Qt " QT_VERSION_STR));
}

void AboutWin::Event_Open()
{
    // The executable's own name, whatever the bundle folder is called.
    const QString name = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    QString text = mVersTxt->text();
    const qsizetype at = text.indexOf(QStringLiteral("^name^"));
    // Only the first "^name^" is replaced; 6 is its length, and a text without it is left as it
    // is.
    if (at >= 0)
        text.replace(at, 6, name);
    mVersTxt->setText(text);
}
