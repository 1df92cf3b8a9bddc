#include "browser/DelegatingTimer.h"

DelegatingTimer::DelegatingTimer(SimpleProc callback, QObject *parent)
    : QObject(parent), mCallback(std::move(callback)), mTimer(this)
{
    connect(&mTimer, &QTimer::timeout, this, &DelegatingTimer::Action);
}

void DelegatingTimer::setPeriod(int milliseconds)
{
    mTimer.setInterval(milliseconds);
    apply();
}

void DelegatingTimer::setEnabled(bool enabled)
{
    mEnabled = enabled;
    apply();
}

void DelegatingTimer::setMode(Mode mode)
{
    mMode = mode;
    apply();
}

// The timer runs while it is enabled and not off; changing any of the three
// settings restarts the period.
void DelegatingTimer::apply()
{
    if (!mEnabled || mMode == ModeOff) {
        mTimer.stop();
        return;
    }
    mTimer.setSingleShot(mMode == ModeSingle);
    mTimer.start();
}

void DelegatingTimer::Action()
{
    if (mMode == ModeSingle)
        mMode = ModeOff;
    if (mCallback)
        mCallback();
}
