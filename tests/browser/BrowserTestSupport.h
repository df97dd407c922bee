#pragma once

// Helpers of the browser tests: pages served on 127.0.0.1, a wait loop, and
// the engine set-up for the program.

#include "IGGlobal.h"
#include "PLBrowserEngine.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QMap>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>
#include <optional>

struct TestRequest {
    QString Path;                         // without the query
    QMap<QByteArray, QByteArray> Headers; // names lower-cased
    QByteArray Header(const QByteArray &AName) const { return Headers.value(AName.toLower()); }
};

// Pages for the browsers on 127.0.0.1, served on the test's own thread. The
// browsers may still hold connections when a test ends; they are simply
// dropped with the server. Answers forbid caching, so a page asked for twice
// is fetched twice.
class TestHttpServer : public QTcpServer
{
public:
    TestHttpServer()
    {
        connect(this, &QTcpServer::newConnection, this, [this]() {
            while (QTcpSocket *s = nextPendingConnection())
                Serve(s);
        });
        listen(QHostAddress::LocalHost, 0);
    }

    QString Url(const QString &APath) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(serverPort()).arg(APath);
    }
    // AExtraHeaders are "Name: value" lines.
    void SetPage(const QString &APath, const QByteArray &ABody, QList<QByteArray> AExtraHeaders = {})
    {
        FPages[APath] = {ABody, std::move(AExtraHeaders)};
    }
    int CountFor(const QString &APath) const
    {
        int n = 0;
        for (const TestRequest &r : FRequests)
            n += r.Path == APath ? 1 : 0;
        return n;
    }
    std::optional<TestRequest> First(const QString &APath) const
    {
        for (const TestRequest &r : FRequests)
            if (r.Path == APath)
                return r;
        return std::nullopt;
    }
    void ClearRequests() { FRequests.clear(); }

private:
    struct Page {
        QByteArray Body;
        QList<QByteArray> ExtraHeaders;
    };

    void Serve(QTcpSocket *ASocket)
    {
        auto buffer = std::make_shared<QByteArray>();
        connect(ASocket, &QTcpSocket::disconnected, ASocket, &QObject::deleteLater);
        connect(ASocket, &QTcpSocket::readyRead, ASocket, [this, ASocket, buffer]() {
            buffer->append(ASocket->readAll());
            const int end = buffer->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            const QList<QByteArray> lines = buffer->left(end).split('\n');
            buffer->remove(0, end + 4);
            TestRequest r;
            const QString target = QString::fromUtf8(lines.value(0).trimmed().split(' ').value(1));
            r.Path = target.left(target.indexOf(QLatin1Char('?')));
            for (int i = 1; i < lines.size(); ++i) {
                const int c = lines[i].indexOf(':');
                if (c > 0)
                    r.Headers.insert(lines[i].left(c).trimmed().toLower(), lines[i].mid(c + 1).trimmed());
            }
            FRequests.append(r);
            QByteArray head;
            QByteArray body;
            const auto page = FPages.constFind(r.Path);
            if (page != FPages.constEnd()) {
                body = page->Body;
                head = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n";
                for (const QByteArray &h : page->ExtraHeaders)
                    head += h + "\r\n";
            } else {
                body = "<html><body>not found</body></html>";
                head = "HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\n";
            }
            head += "Cache-Control: no-store\r\nContent-Length: " + QByteArray::number(body.size()) +
                    "\r\nConnection: close\r\n\r\n";
            ASocket->write(head + body);
            ASocket->disconnectFromHost();
        });
    }
    QMap<QString, Page> FPages;
    QList<TestRequest> FRequests;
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
