/*
 * Beep calls the handler stored by SetBeepHandler when one is set, otherwise the system beep.
 */
#include "hexview/HexBeep.h"

#include <QApplication>

namespace hexview {
namespace {

std::function<void()> &handler()
{
    static std::function<void()> h;
    return h;
}

} // namespace

void Beep()
{
    if (handler())
        handler()();
    else
        QApplication::beep();
}

void SetBeepHandler(std::function<void()> h)
{
    handler() = std::move(h);
}

} // namespace hexview
