#pragma once

// Helpers of the browser tests: pages served on 127.0.0.1, a wait loop, and
// the engine set-up for the program.

#include "IGGlobal.h"
#include "PLBrowserEngine.h"

#include "FixtureHttpServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>
#include <optional>

// Pages for the browsers on the shared fixture server; every answer forbids
// caching so that a page asked for twice is fetched twice.
class TestHttpServer
{
public:
    QString Url(const QString &APath) const { return FServer.Url(APath); }
    quint16 serverPort() const { return FServer.Port(); }
    // AExtraHeaders are "Name: value" lines.
    void SetPage(const QString &APath, const QByteArray &ABody, QList<QByteArray> AExtraHeaders = {})
    {
        FServer.Route(APath, [ABody, AExtraHeaders](const TFixtureRequest &) {
            TFixtureResponse r = TFixtureResponse::Text(ABody, 200, "text/html; charset=utf-8");
            r.Header("Cache-Control", "no-store");
            for (const QByteArray &h : AExtraHeaders) {
                const int c = h.indexOf(':');
                r.Header(h.left(c).trimmed(), h.mid(c + 1).trimmed());
            }
            return r;
        });
    }
    // Requests for APath (without the query).
    int CountFor(const QString &APath) const { return FServer.RequestCount(APath.toUtf8()); }
    std::optional<TFixtureRequest> First(const QString &APath) const
    {
        for (const TFixtureRequest &r : FServer.Requests())
            if (r.Path() == APath.toUtf8())
                return r;
        return std::nullopt;
    }
    void ClearRequests() { FServer.ClearRequests(); }

private:
    TFixtureHttpServer FServer;
};

// Serves events until APredicate holds or the time is up.
inline bool WaitUntil(const std::function<bool()> &APredicate, int ATimeoutMs = 10000)
{
    QElapsedTimer t;
    t.start();
    // A real event loop, so that objects freed with deleteLater go as in the program.
    QEventLoop loop;
    while (!APredicate()) {
        if (t.elapsed() > ATimeoutMs)
            return false;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// Serves events for a while (to show that something does NOT happen).
inline void ServeEvents(int AMilliseconds)
{
    WaitUntil([] { return false; }, AMilliseconds);
}

// Globals and the engine's switches before the first page; the profile is freed
// while the application still exists.
class BrowserTestEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        InitGlobals();
        TPLBrowserEngine::InitCommandLine();
    }
    void TearDown() override { TPLBrowserEngine::Finalize(); }
};
