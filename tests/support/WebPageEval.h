#pragma once

// Runs a script in a web page and waits for its result, for the tests that
// drive real browser pages.

#include <QEventLoop>
#include <QPointer>
#include <QTimer>
#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <memory>
#include <utility>

// The script's value, or an invalid QVariant when the page gave no answer
// within AMs milliseconds. It waits in a real event loop, as the program does,
// so the page's input and objects freed later are handled as they are there.
inline QVariant EvalJs(QWebEnginePage *APage, const QString &AScript, int AMs = 10000)
{
    auto result = std::make_shared<std::pair<bool, QVariant>>(false, QVariant());
    QEventLoop loop;
    QPointer<QEventLoop> waiting(&loop);
    APage->runJavaScript(AScript, QWebEngineScript::MainWorld, [result, waiting](const QVariant &AValue) {
        result->first = true;
        result->second = AValue;
        if (waiting)
            waiting->quit();
    });
    if (!result->first) {
        QTimer::singleShot(AMs, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return result->second;
}
