/*
 * Sends the beep through a replaceable function held in a function-local static, or to
 * QApplication::beep when none is set.
 */
#include "SystemBeep.h"

#include <QApplication>

namespace
{
TBeepFunc &BeepFunc()
{
    static TBeepFunc Func;
    return Func;
}
} // namespace

void SystemBeep()
{
    if (BeepFunc())
        BeepFunc()();
    else
        QApplication::beep();
}

TBeepFunc SetBeepFunc(TBeepFunc Func)
{
    TBeepFunc Previous = std::move(BeepFunc());
    BeepFunc() = std::move(Func);
    return Previous;
}
