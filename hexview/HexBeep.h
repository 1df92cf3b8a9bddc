#pragma once
// The system beep of the hex view, replaceable so that tests can count it.
#include <functional>

namespace hexview {

void Beep();
// An empty handler restores QApplication::beep.
void SetBeepHandler(std::function<void()> handler);

} // namespace hexview
