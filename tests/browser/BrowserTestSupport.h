#pragma once

// Helpers of the browser tests: a small page server on 127.0.0.1 that records
// the requests it gets, a wait loop, and the engine set-up for the program.

#include "IGGlobal.h"
#include "PLBrowserEngine.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QMap>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

struct TestRequest {
    QString Path;
    QMap<QByteArray, QByteArray> Headers; // names lower-cased
};

class TestHttpServer : public QTcpServer
{
public:
    struct Page {
        QByteArray Body;
        QByteArray Type = "text/html; charset=utf-8";
        QList<QByteArray> ExtraHeaders;
    };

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
    void SetPage(const QString &APath, const QByteArray &ABody, QList<QByteArray> AExtraHeaders = {})
    {
        Page p;
        p.Body = ABody;
        p.ExtraHeaders = std::move(AExtraHeaders);
        FPages[APath] = p;
    }
    QList<TestRequest> Requests;
    int CountFor(const QString &APath) const
    {
        int n = 0;
        for (const TestRequest &r : Requests)
            n += r.Path == APath ? 1 : 0;
        return n;
    }
    const TestRequest *First(const QString &APath) const
    {
        for (const TestRequest &r : Requests)
            if (r.Path == APath)
                return &r;
        return nullptr;
    }

private:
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
            const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
            r.Path = QString::fromUtf8(first.value(1));
            for (int i = 1; i < lines.size(); ++i) {
                const int c = lines[i].indexOf(':');
                if (c > 0)
                    r.Headers.insert(lines[i].left(c).trimmed().toLower(), lines[i].mid(c + 1).trimmed());
            }
            Requests.append(r);
            QString path = r.Path;
            const int q = path.indexOf(QLatin1Char('?'));
            if (q >= 0 && !FPages.contains(path))
                path = path.left(q);
            QByteArray head;
            QByteArray body;
            if (FPages.contains(path)) {
                const Page &p = FPages[path];
                body = p.Body;
                head = "HTTP/1.1 200 OK\r\nContent-Type: " + p.Type + "\r\n";
                for (const QByteArray &h : p.ExtraHeaders)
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
