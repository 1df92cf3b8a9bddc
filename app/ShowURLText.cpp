#include "app/ShowURLText.h"

#include "app/Application.h"

#include <QMouseEvent>
#include <QUrl>

ShowURLText::ShowURLText(QWidget *parent) : QLabel(parent)
{
    setCursor(Qt::PointingHandCursor);
}

QColor ShowURLText::TextColor() const
{
    return palette().color(QPalette::WindowText);
}

void ShowURLText::setTextColor(QRgb color)
{
    QPalette p = palette();
    p.setColor(QPalette::WindowText, QColor::fromRgb(color));
    setPalette(p);
}

void ShowURLText::setUnderline(bool on)
{
    QFont f = font();
    f.setUnderline(on);
    setFont(f);
}

bool ShowURLText::inside(const QPointF &pos) const
{
    // Strictly inside: the edges themselves do not count.
    return pos.x() > 0 && pos.x() < width() && pos.y() > 0 && pos.y() < height();
}

void ShowURLText::opening()
{
    setTextColor(LinkColor);
    setToolTip(mURL);
    emit Open();
}

void ShowURLText::showEvent(QShowEvent *event)
{
    // The label opens when its window first shows it, after its users have
    // set its address.
    if (!mOpened) {
        mOpened = true;
        opening();
    }
    QLabel::showEvent(event);
}

void ShowURLText::enterEvent(QEnterEvent *event)
{
    setUnderline(true);
    QLabel::enterEvent(event);
}

void ShowURLText::leaveEvent(QEvent *event)
{
    setUnderline(false);
    QLabel::leaveEvent(event);
}

void ShowURLText::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !inside(event->position())) {
        event->ignore();
        return;
    }
    mTracking = true;
    setTextColor(PressedColor);
    event->accept();
}

void ShowURLText::mouseMoveEvent(QMouseEvent *event)
{
    if (!mTracking) {
        QLabel::mouseMoveEvent(event);
        return;
    }
    const bool in = inside(event->position());
    setTextColor(in ? PressedColor : LinkColor);
    setUnderline(in);
}

void ShowURLText::mouseReleaseEvent(QMouseEvent *event)
{
    if (!mTracking || event->button() != Qt::LeftButton) {
        QLabel::mouseReleaseEvent(event);
        return;
    }
    mTracking = false;
    setTextColor(LinkColor);
    if (!inside(event->position()))
        return;
    emit Action();
    // Through the application's opener; its outcome is not looked at. Without
    // an application object (a label on its own) nothing opens.
    if (Application *app = Application::instance())
        app->ShowURL(QUrl(mURL));
}
