#pragma once

// Runs a script in a web page and waits for its result, for the tests that
// drive real browser pages.

#include "TestUtil.h"

#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <memory>
#include <utility>

// The script's value, or an invalid QVariant when the page gave no answer
// within AMs milliseconds. Serves events while it waits.
inline QVariant EvalJs(QWebEnginePage *APage, const QString &AScript, int AMs = 10000)
{
    auto result = std::make_shared<std::pair<bool, QVariant>>(false, QVariant());
    APage->runJavaScript(AScript, QWebEngineScript::MainWorld, [result](const QVariant &AValue) {
        result->first = true;
        result->second = AValue;
    });
    testutil::WaitFor([&] { return result->first; }, AMs);
    return result->second;
}
