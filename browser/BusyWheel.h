#pragma once
// The indeterminate progress wheel shown while a run goes on. It spins only
// while visible and takes the focus on a click (not by Tab), so the user
// can press the cancel keys on it.
#include <QTimer>
#include <QWidget>

#include <functional>

class BusyWheel final : public QWidget {
    Q_OBJECT
public:
    explicit BusyWheel(QWidget *parent = nullptr);

    // Key handler; its answer is ignored: the key always goes on.
    std::function<bool(QKeyEvent *)> keyDown;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QTimer mSpin;
    int mStep = 0;
};
