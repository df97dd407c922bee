#pragma once

#include <functional>

// The system beep with which dialogs refuse an input. Tests install their
// own function to count the beeps.
using TBeepFunc = std::function<void()>;

void SystemBeep();
// Installs the function (an empty one restores QApplication::beep) and
// returns the previous one.
TBeepFunc SetBeepFunc(TBeepFunc Func);
