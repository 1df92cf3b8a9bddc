#pragma once
// A label that looks and acts like a web link: blue, underlined while the
// mouse is over it, red while pressed, and opening its address when a click
// ends inside it.
#include <QColor>
#include <QLabel>
#include <QString>

class ShowURLText : public QLabel {
    Q_OBJECT
public:
    static constexpr QRgb LinkColor = 0x0000C0;
    static constexpr QRgb PressedColor = 0xC00000;

    explicit ShowURLText(QWidget *parent = nullptr);

    // The address a click opens; the tooltip shows it.
    QString URL() const { return mURL; }
    void setURL(const QString &url) { mURL = url; }

    QColor TextColor() const;
    bool Underline() const { return font().underline(); }

signals:
    // A click ended inside the label; raised before the address opens.
    void Action();
    // The label has finished its own opening.
    void Open();

protected:
    void showEvent(QShowEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void opening();
    bool inside(const QPointF &pos) const;
    void setTextColor(QRgb color);
    void setUnderline(bool on);

    QString mURL;
    bool mOpened = false;
    // The label took the press and follows the mouse until the release.
    bool mTracking = false;
};
