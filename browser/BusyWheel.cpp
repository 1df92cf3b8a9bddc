/*
 * Draws a wheel of twelve spokes whose darkest spoke moves one place on each 80 ms tick of the
 * timer. The timer starts in showEvent and stops in hideEvent. Key presses go to keyDown first,
 * then to QWidget.
 */
#include "browser/BusyWheel.h"

#include <QKeyEvent>
#include <QPainter>

namespace {
constexpr int kSpokes = 12;
}

BusyWheel::BusyWheel(QWidget *parent) : QWidget(parent)
{
    setFocusPolicy(Qt::ClickFocus);
    mSpin.setInterval(80);
    connect(&mSpin, &QTimer::timeout, this, [this] {
        mStep = (mStep + 1) % kSpokes;
        update();
    });
}

void BusyWheel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal side = qMin(width(), height());
    p.translate(width() / 2.0, height() / 2.0);
    QColor colour = palette().color(QPalette::WindowText);
    for (int i = 0; i < kSpokes; ++i) {
        // The spoke at the current step is darkest; the trail fades out.
        const int age = (mStep - i + kSpokes) % kSpokes;
        // Alpha falls with age: with mStep 3, spoke 5 has age (3 - 5 + 12) % 12 = 10, so alpha is
        // 1 - 10/12, about 0.17.
        colour.setAlphaF(1.0 - age / static_cast<qreal>(kSpokes));
        p.setPen(QPen(colour, side / 10.0, Qt::SolidLine, Qt::RoundCap));
        // Spokes run from a quarter to 0.45 of the shorter side out from the centre, so they fit
        // inside the widget.
        p.drawLine(QPointF(0, -side * 0.25), QPointF(0, -side * 0.45));
        p.rotate(360.0 / kSpokes);
    }
}

void BusyWheel::showEvent(QShowEvent *event)
{
    mSpin.start();
    QWidget::showEvent(event);
}

void BusyWheel::hideEvent(QHideEvent *event)
{
    mSpin.stop();
    QWidget::hideEvent(event);
}

void BusyWheel::keyPressEvent(QKeyEvent *event)
{
    if (keyDown)
        keyDown(event);
    QWidget::keyPressEvent(event);
}
