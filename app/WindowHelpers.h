#pragma once

// Small helpers the main window's files share.

#include <QApplication>
#include <QEvent>
#include <QObject>
#include <functional>

// The hourglass cursor for the life of the object.
struct TWaitCursor {
    TWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~TWaitCursor() { QApplication::restoreOverrideCursor(); }
};

// Runs Fn for every event of Target (true eats the event); goes with Target.
class TEventHook : public QObject
{
public:
    TEventHook(QObject *Target, std::function<bool(QEvent *)> Fn) : QObject(Target), FFn(std::move(Fn))
    {
        Target->installEventFilter(this);
    }
    bool eventFilter(QObject *, QEvent *Event) override { return FFn(Event); }

private:
    std::function<bool(QEvent *)> FFn;
};
