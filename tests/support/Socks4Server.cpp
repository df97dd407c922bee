/*
 * Runs a SOCKS4/4A relay inside TCore, a QObject moved to its own QThread. Each client's request
 * is gathered from buffered bytes, recorded under Lock, and then served by an upstream socket to
 * the destination that relays bytes both ways. Requests copies the records from any thread. The
 * destructor runs on the core's thread to delete the server and abort the sockets, and hands the
 * core back before the thread stops.
 */
#include "Socks4Server.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QMetaObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <mutex>

class TSocks4Server::TCore : public QObject
{
public:
    QThread Thread;
    QTcpServer *Server = nullptr;
    quint16 Port = 0;
    mutable std::mutex Lock; // guards Recorded
    QList<TSocks4Request> Recorded;

    void Listen()
    {
        // With this as parent, the server belongs to the core's thread.
        Server = new QTcpServer(this);
        // Port 0 lets the system choose the port. If listen fails, Port stays 0.
        Server->listen(QHostAddress::LocalHost, 0);
        Port = Server->serverPort();
        QObject::connect(Server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = Server->nextPendingConnection())
                Accept(s);
        });
    }

    void Accept(QTcpSocket *AClient)
    {
        // buffer and done are shared, so they last across readyRead calls. Once done is set, this
        // handler ignores further reads, and the relay connected below takes over.
        auto buffer = std::make_shared<QByteArray>();
        auto done = std::make_shared<bool>(false);
        QObject::connect(AClient, &QTcpSocket::disconnected, AClient, &QObject::deleteLater);
        QObject::connect(AClient, &QTcpSocket::readyRead, this, [this, AClient, buffer, done] {
            if (*done)
                return;
            *buffer += AClient->readAll();
            const QByteArray &b = *buffer;
            // A request has four parts: a version byte, a command byte, a 2-byte port, a 4-byte
            // address, and a user id ended by a zero byte. That is nine bytes at least.
            if (b.size() < 9)
                return;
            const qsizetype userEnd = b.indexOf('\0', 8);
            if (userEnd < 0)
                return;
            TSocks4Request req;
            // The port is big-endian. For example, bytes 0x1F 0x90 give 8080.
            req.Port = quint16((uchar(b[2]) << 8) | uchar(b[3]));
            req.Address = (quint32(uchar(b[4])) << 24) | (quint32(uchar(b[5])) << 16) |
                          (quint32(uchar(b[6])) << 8) | quint32(uchar(b[7]));
            req.UserId = b.mid(8, userEnd - 8);
            qsizetype end = userEnd + 1;
            // An address of 0.0.0.x with x nonzero marks SOCKS4A, where a host name ended by a
            // zero byte follows the user id.
            if (req.Address > 0 && req.Address < 256) {
                const qsizetype hostEnd = b.indexOf('\0', end);
                if (hostEnd < 0)
                    return;
                req.HostName = b.mid(end, hostEnd - end);
                end = hostEnd + 1;
            }
            *done = true;
            {
                std::lock_guard<std::mutex> guard(Lock);
                Recorded.append(req);
            }
            // Bytes that arrived right after the request are kept and written upstream once it
            // connects.
            const QByteArray rest = b.mid(end);
            QHostAddress target =
                req.HostName.isEmpty()
                    ? QHostAddress(req.Address)
                    : (req.HostName == "localhost" ? QHostAddress::LocalHost
                                                   : QHostAddress(QString::fromLatin1(req.HostName)));
            auto *upstream = new QTcpSocket(this);
            // The client deletes itself on disconnect, so every handler checks the QPointer before
            // it uses the client.
            QPointer<QTcpSocket> client(AClient);
            QObject::connect(upstream, &QTcpSocket::connected, this, [client, upstream, rest] {
                if (!client)
                    return;
                // This eight-byte reply goes to the client once the upstream connection is made.
                client->write(QByteArray("\x00\x5A\x00\x00\x00\x00\x00\x00", 8));
                if (!rest.isEmpty())
                    upstream->write(rest);
            });
            QObject::connect(upstream, &QTcpSocket::errorOccurred, this, [client, upstream](auto) {
                // This failure reply is sent only when upstream never reached the connected state.
                if (client && upstream->state() != QAbstractSocket::ConnectedState) {
                    client->write(QByteArray("\x00\x5B\x00\x00\x00\x00\x00\x00", 8));
                    client->disconnectFromHost();
                }
            });
            QObject::connect(upstream, &QTcpSocket::readyRead, this, [client, upstream] {
                if (client)
                    client->write(upstream->readAll());
            });
            // upstream is the context object, so this relay stops when upstream is deleted.
            QObject::connect(AClient, &QTcpSocket::readyRead, upstream, [client, upstream] {
                if (client)
                    upstream->write(client->readAll());
            });
            QObject::connect(upstream, &QTcpSocket::disconnected, this, [client, upstream] {
                if (client)
                    client->disconnectFromHost();
                upstream->deleteLater();
            });
            QObject::connect(AClient, &QTcpSocket::disconnected, upstream,
                             [upstream] { upstream->disconnectFromHost(); });
            upstream->connectToHost(target, req.Port);
        });
    }
};

TSocks4Server::TSocks4Server() : FCore(std::make_unique<TCore>())
{
    // The thread is started before the core moves to it. The blocking call returns only after
    // Listen has run there, so Port is set when the constructor ends.
    FCore->Thread.start();
    FCore->moveToThread(&FCore->Thread);
    QMetaObject::invokeMethod(
        FCore.get(), [this] { FCore->Listen(); }, Qt::BlockingQueuedConnection);
}

TSocks4Server::~TSocks4Server()
{
    QMetaObject::invokeMethod(
        FCore.get(),
        [this] {
            delete FCore->Server;
            FCore->Server = nullptr;
            const auto sockets = FCore->findChildren<QTcpSocket *>();
            for (QTcpSocket *s : sockets)
                s->abort();
            // The core is handed back to the application's thread because FCore is deleted after
            // its own thread has stopped.
            FCore->moveToThread(QCoreApplication::instance() ? QCoreApplication::instance()->thread()
                                                             : nullptr);
        },
        Qt::BlockingQueuedConnection);
    FCore->Thread.quit();
    FCore->Thread.wait();
}

quint16 TSocks4Server::Port() const
{
    return FCore->Port;
}

QList<TSocks4Request> TSocks4Server::Requests() const
{
    // The lock is needed because records are appended on the core's thread while this copy may run
    // on another.
    std::lock_guard<std::mutex> guard(FCore->Lock);
    return FCore->Recorded;
}
