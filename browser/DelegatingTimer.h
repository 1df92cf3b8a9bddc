#pragma once
// A timer that calls a delegate on each tick. It is made off; its owner sets
// the period, enabled state and mode afterwards. The timer stops (and never
// calls its delegate again) when it is destroyed with its owner.
#include <QObject>
#include <QTimer>

#include <functional>

class DelegatingTimer final : public QObject {
    Q_OBJECT
public:
    using SimpleProc = std::function<void()>;
    // The framework's run modes: off, one shot, repeating.
    enum Mode { ModeOff = 0, ModeSingle = 1, ModeMultiple = 2 };

    explicit DelegatingTimer(SimpleProc callback, QObject *parent = nullptr);

    int Period() const { return mTimer.interval(); }
    void setPeriod(int milliseconds);
    bool Enabled() const { return mEnabled; }
    void setEnabled(bool enabled);
    Mode mode() const { return mMode; }
    void setMode(Mode mode);
    // Runs while enabled and not off.
    bool isRunning() const { return mTimer.isActive(); }

private:
    void Action();
    void apply();

    SimpleProc mCallback;
    QTimer mTimer;
    Mode mMode = ModeOff;
    bool mEnabled = true;
};
