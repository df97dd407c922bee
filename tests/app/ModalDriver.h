#pragma once

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <functional>

// Runs Action on the next modal dialog as soon as it is on screen (the code
// under test is blocked in exec() meanwhile).
inline void WhenModalShown(std::function<void(QWidget *)> Action)
{
    auto *Timer = new QTimer;
    Timer->setInterval(5);
    QObject::connect(Timer, &QTimer::timeout, [Timer, Action] {
        QWidget *Dialog = QApplication::activeModalWidget();
        if (!Dialog || !Dialog->isVisible())
            return;
        Timer->stop();
        Timer->deleteLater();
        Action(Dialog);
    });
    Timer->start();
}
