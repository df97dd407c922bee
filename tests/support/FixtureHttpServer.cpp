/*
 * A local HTTP and HTTPS server for tests, running on its own thread. TCore lives on that thread:
 * it accepts loopback connections, buffers each request until its headers and its Content-Length
 * body have arrived, records it, and picks a handler by exact path or else by the longest matching
 * prefix. The handler's TFixtureResponse is then written according to its behaviour: normal,
 * reset, stalled, trickled, chunked or compressed. The test thread's methods reach the core either
 * under its mutex (routes and records) or by a blocking call on the core's thread (listening,
 * closing, releasing). The file also builds compressed bodies, including tiny streams that decode
 * to huge runs of zeros.
 */
#include "FixtureHttpServer.h"

#include <vector>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QPointer>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <map>
#include <mutex>
#include <sys/socket.h>
#include <zlib.h>

namespace
{

// Used only when a response sets no Reason of its own; any status not listed gets the word
// "Status".
QByteArray ReasonOf(int AStatus)
{
    switch (AStatus) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 202:
        return "Accepted";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 307:
        return "Temporary Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 408:
        return "Request Timeout";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

// Compresses in a single deflate call with Z_FINISH, into a buffer sized from deflateBound plus
// slack. Window bits 31 give a gzip wrapper and 15 a zlib wrapper. Returns empty if initialisation
// fails.
QByteArray ZCompress(const QByteArray &AData, int AWindowBits)
{
    z_stream z{};
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, AWindowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return QByteArray();
    QByteArray out;
    out.resize(qsizetype(deflateBound(&z, uLong(AData.size())) + 32));
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(AData.constData()));
    z.avail_in = uInt(AData.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(qsizetype(z.total_out));
    deflateEnd(&z);
    return out;
}

// Picks the type from the file suffix, ignoring case ("a.JPG" gives image/jpeg). Unknown suffixes
// are sent as octet-stream.
QByteArray ContentTypeOf(const QString &AFile)
{
    const QString ext = QFileInfo(AFile).suffix().toLower();
    if (ext == QLatin1String("html") || ext == QLatin1String("htm"))
        return "text/html";
    if (ext == QLatin1String("jpg") || ext == QLatin1String("jpeg"))
        return "image/jpeg";
    if (ext == QLatin1String("png"))
        return "image/png";
    if (ext == QLatin1String("txt"))
        return "text/plain";
    return "application/octet-stream";
}

// Turning SO_LINGER on with a zero timeout makes the close send a TCP reset instead of an orderly
// FIN, so the client sees "connection reset". A socket with no descriptor is simply aborted.
void ResetSocket(QTcpSocket *ASocket)
{
    const qintptr fd = ASocket->socketDescriptor();
    if (fd >= 0) {
        linger l{1, 0};
        ::setsockopt(int(fd), SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    ASocket->abort();
}

} // namespace

// Returns the target up to the first '?': "/a?b=1" gives "/a".
QByteArray TFixtureRequest::Path() const
{
    const qsizetype q = Target.indexOf('?');
    return q < 0 ? Target : Target.left(q);
}

// Returns everything after the first '?': "/a?b=1" gives "b=1". A target without '?' gives an
// empty array.
QByteArray TFixtureRequest::Query() const
{
    const qsizetype q = Target.indexOf('?');
    return q < 0 ? QByteArray() : Target.mid(q + 1);
}

// Returns the first header whose name matches, ignoring case. A missing header and an empty one
// both give an empty array; HasHeader tells them apart.
QByteArray TFixtureRequest::Header(const QByteArray &AName) const
{
    for (const auto &h : Headers)
        if (h.first.compare(AName, Qt::CaseInsensitive) == 0)
            return h.second;
    return QByteArray();
}

bool TFixtureRequest::HasHeader(const QByteArray &AName) const
{
    for (const auto &h : Headers)
        if (h.first.compare(AName, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// Names come in arrival order with their original case, and duplicates are kept.
QList<QByteArray> TFixtureRequest::HeaderNames() const
{
    QList<QByteArray> names;
    for (const auto &h : Headers)
        names.append(h.first);
    return names;
}

// Content-Type is added through Header, so headers added later are written after it.
TFixtureResponse TFixtureResponse::Text(const QByteArray &ABody, int AStatus, const QByteArray &AContentType)
{
    TFixtureResponse r;
    r.Status = AStatus;
    r.Body = ABody;
    r.Header("Content-Type", AContentType);
    return r;
}

TFixtureResponse TFixtureResponse::Redirect(const QByteArray &ALocation, int AStatus)
{
    TFixtureResponse r;
    r.Status = AStatus;
    r.Header("Location", ALocation);
    r.Body = "moved";
    return r;
}

QByteArray TFixtureHttpServer::Gzip(const QByteArray &AData)
{
    return ZCompress(AData, 31);
}

QByteArray TFixtureHttpServer::Deflate(const QByteArray &AData)
{
    return ZCompress(AData, 15);
}

// A valid Brotli stream made of uncompressed meta-blocks (enough to make a
// client decode "br" without linking an encoder).
QByteArray TFixtureHttpServer::Brotli(const QByteArray &AData)
{
    QByteArray out;
    uint32_t bits = 0;
    int nbits = 0;
    // Between calls fewer than 8 bits stay pending, so at most 7 + 16 bits are ever held in the
    // 32-bit accumulator.
    const auto put = [&](uint32_t value, int count) {
        bits |= value << nbits;
        nbits += count;
        while (nbits >= 8) {
            out.append(char(bits & 0xFF));
            bits >>= 8;
            nbits -= 8;
        }
    };
    const auto flush = [&] {
        if (nbits > 0) {
            out.append(char(bits & 0xFF));
            bits = 0;
            nbits = 0;
        }
    };
    put(0, 1); // window bits 16
    qsizetype pos = 0;
    while (pos < AData.size()) {
        const qsizetype len = std::min<qsizetype>(65536, AData.size() - pos);
        put(0, 1); // not last
        put(0, 2); // four nibbles of length
        put(uint32_t(len - 1), 16);
        put(1, 1); // uncompressed
        // The raw bytes of an uncompressed meta-block must start on a byte boundary, so the
        // partial byte is padded out first.
        flush();
        out.append(AData.constData() + pos, len);
        pos += len;
    }
    put(1, 1); // last
    put(1, 1); // and empty
    flush();
    return out;
}

namespace
{

// Zero bytes compressed a piece at a time: the decoded form is never held.
QByteArray ZBomb(qint64 ASize, int AWindowBits)
{
    z_stream z{};
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, AWindowBits, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        return QByteArray();
    const QByteArray zeros(1024 * 1024, '\0');
    QByteArray out;
    char buffer[64 * 1024];
    qint64 left = ASize;
    int flush = Z_NO_FLUSH;
    do {
        const qint64 piece = std::min<qint64>(left, zeros.size());
        left -= piece;
        flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(zeros.constData()));
        z.avail_in = uInt(piece);
        do {
            z.next_out = reinterpret_cast<Bytef *>(buffer);
            z.avail_out = sizeof buffer;
            deflate(&z, flush);
            out.append(buffer, qsizetype(sizeof buffer - z.avail_out));
        } while (z.avail_out == 0);
    } while (flush != Z_FINISH);
    deflateEnd(&z);
    return out;
}

// Meta-blocks of 16 MiB each, every one a single copy at distance 1: about a
// dozen bytes per 16 MiB of zeros.
QByteArray BrotliBomb(qint64 ASize)
{
    QByteArray out;
    uint64_t bits = 0;
    int nbits = 0;
    const auto put = [&](uint64_t value, int count) {
        bits |= value << nbits;
        nbits += count;
        while (nbits >= 8) {
            out.append(char(bits & 0xFF));
            bits >>= 8;
            nbits -= 8;
        }
    };
    const uint32_t block = 1u << 24;
    put(0, 1); // window bits 16
    for (qint64 done = 0; done < ASize; done += block) {
        const bool first = done == 0;
        put(0, 1); // not last
        put(2, 2); // six nibbles of length
        put(block - 1, 24);
        put(0, 1); // compressed
        put(0, 3); // one block type each for literals, commands, distances
        put(0, 6); // no postfix bits, no direct distances
        put(0, 2); // literal context mode
        put(0, 2); // one prefix code each for literals and distances
        put(1, 2); // literals: a simple code of one symbol, the zero byte
        put(0, 2);
        put(0, 8);
        put(1, 2); // commands: one symbol, insert 0 or 1, copy code 23
        put(0, 2);
        // The first block has no earlier byte for a distance-1 copy to read. Its command therefore
        // inserts the one zero literal and copies block-1 bytes, while later blocks insert nothing
        // and copy the whole block. Both add up to exactly 16 MiB per block.
        put(first ? 399 : 391, 10);
        put(1, 2); // distances: one symbol, code 16
        put(0, 2);
        put(16, 6);
        // The one command: copy length extra bits (base 2118), the literal
        // (no bits), the distance's extra bit (0: distance 1).
        put((first ? block - 1 : block) - 2118, 24);
        put(0, 1);
    }
    put(1, 1); // last
    put(1, 1); // and empty
    if (nbits > 0)
        out.append(char(bits & 0xFF));
    return out;
}

} // namespace

// Encodings without a compressed form give an empty body.
QByteArray TFixtureHttpServer::Bomb(TFixtureResponse::TEncoding AEncoding, qint64 ASize)
{
    switch (AEncoding) {
    case TFixtureResponse::encGzip:
        return ZBomb(ASize, 31);
    case TFixtureResponse::encDeflate:
        return ZBomb(ASize, 15);
    case TFixtureResponse::encBrotli:
        return BrotliBomb(ASize);
    default:
        return QByteArray();
    }
}

// ---- The server's thread side ----

class TFixtureHttpServer::TCore : public QObject
{
public:
    // Buffer holds received bytes not yet consumed. Answered stops further parsing while a
    // response is pending or held. Serial numbers connections from 1, and each request carries it
    // so tests can see which requests shared a connection.
    struct TConnection {
        QByteArray Buffer;
        bool Tls = false;
        bool Answered = false;
        int Serial = 0;
    };
    int ConnectionSerial = 0;

    // Routes, Prefixes and Recorded are read on the server thread and changed from the test
    // thread, so they are accessed only under this lock. All other members are touched only on the
    // server thread.
    mutable std::mutex Lock; // guards the routes and the recorded requests
    std::map<QString, TFixtureHandler> Routes;
    std::map<QString, TFixtureHandler> Prefixes;
    QList<TFixtureRequest> Recorded;

    QThread Thread;
    QTcpServer *Plain = nullptr;
    QSslServer *Secure = nullptr;
    quint16 PlainPort = 0;
    quint16 SecurePort = 0;
    std::map<QTcpSocket *, TConnection> Connections;
    // QPointer entries become null once their socket is deleted, so Release skips sockets that are
    // already gone.
    QList<QPointer<QTcpSocket>> Held; // stalled or trickling connections
    QTemporaryDir CertDir;

    // Port 0 lets the system choose a free loopback port. The port is stored while the
    // constructor's blocking call is still running, so Port() is valid when the constructor
    // returns.
    void Listen()
    {
        Plain = new QTcpServer(this);
        Plain->listen(QHostAddress::LocalHost, 0);
        PlainPort = Plain->serverPort();
        QObject::connect(Plain, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = Plain->nextPendingConnection())
                Accept(s, false);
        });
    }

    bool ListenTls()
    {
        if (Secure)
            return true;
        const QString key = CertDir.filePath(QStringLiteral("key.pem"));
        const QString cert = CertDir.filePath(QStringLiteral("cert.pem"));
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"),
                      {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                       QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-keyout"), key,
                       QStringLiteral("-out"), cert, QStringLiteral("-days"), QStringLiteral("2"),
                       QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1")});
        if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0)
            return false;
        QFile kf(key), cf(cert);
        if (!kf.open(QIODevice::ReadOnly) || !cf.open(QIODevice::ReadOnly))
            return false;
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setPrivateKey(QSslKey(kf.readAll(), QSsl::Rsa));
        config.setLocalCertificate(QSslCertificate(cf.readAll()));
        config.setPeerVerifyMode(QSslSocket::VerifyNone);
        Secure = new QSslServer(this);
        Secure->setSslConfiguration(config);
        if (!Secure->listen(QHostAddress::LocalHost, 0))
            return false;
        SecurePort = Secure->serverPort();
        QObject::connect(Secure, &QTcpServer::pendingConnectionAvailable, this, [this] {
            while (QTcpSocket *s = Secure->nextPendingConnection())
                Accept(s, true);
        });
        return true;
    }

    // Data may already be waiting before readyRead is connected, and no signal will report it, so
    // it is read here at once.
    void Accept(QTcpSocket *S, bool ATls)
    {
        Connections[S].Tls = ATls;
        Connections[S].Serial = ++ConnectionSerial;
        QObject::connect(S, &QTcpSocket::readyRead, this, [this, S] { Read(S); });
        QObject::connect(S, &QTcpSocket::disconnected, this, [this, S] {
            Connections.erase(S);
            S->deleteLater();
        });
        if (S->bytesAvailable() > 0)
            Read(S);
    }

    // Until the blank line arrives nothing is parsed. A missing Content-Length reads as 0, so no
    // body is expected, and with a length the method keeps returning until the whole body is
    // buffered. Header lines without a colon, or starting with one, are skipped. The request is
    // recorded before routing. The handler is called after the lock is released, so it may itself
    // call Route or Requests.
    void Read(QTcpSocket *S)
    {
        auto it = Connections.find(S);
        if (it == Connections.end() || it->second.Answered)
            return;
        TConnection &c = it->second;
        c.Buffer += S->readAll();
        const qsizetype end = c.Buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        TFixtureRequest req;
        req.Tls = c.Tls;
        req.Connection = c.Serial;
        const QList<QByteArray> lines = c.Buffer.left(end).split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        req.Method = first.value(0);
        req.Target = first.value(1);
        req.Version = first.value(2);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon > 0)
                req.Headers.append(qMakePair(line.left(colon).trimmed(), line.mid(colon + 1).trimmed()));
        }
        const qint64 length = req.Header("Content-Length").toLongLong();
        if (c.Buffer.size() < end + 4 + length)
            return;
        req.Body = c.Buffer.mid(end + 4, length);
        c.Buffer.remove(0, end + 4 + length); // a kept-alive connection may hold the next request
        c.Answered = true;
        TFixtureHandler handler;
        {
            std::lock_guard<std::mutex> guard(Lock);
            Recorded.append(req);
            const QString path = QString::fromUtf8(req.Path());
            // An exact route wins. Otherwise the longest matching prefix wins: for "/a" and
            // "/a/b", the path "/a/b/c" goes to "/a/b". With neither, the answer is 404.
            auto r = Routes.find(path);
            if (r != Routes.end()) {
                handler = r->second;
            } else {
                qsizetype best = -1;
                for (const auto &p : Prefixes)
                    if (path.startsWith(p.first) && p.first.size() > best) {
                        best = p.first.size();
                        handler = p.second;
                    }
            }
        }
        TFixtureResponse resp;
        if (handler)
            resp = handler(req);
        else
            resp = TFixtureResponse::Text("not found", 404);
        Answer(S, resp, req.Method == "HEAD");
    }

    // A reset or a stall before the headers writes nothing. Content-Encoding comes before the
    // response's own headers. The length header is chosen in this order: chunked,
    // ContentLengthOverride, then the real body size unless NoContentLength is set. Only a normal
    // response with a length keeps the connection open. For HEAD the headers, length included,
    // describe the full body, and only the body itself is dropped.
    void Answer(QTcpSocket *S, TFixtureResponse R, bool AHeadOnly)
    {
        if (R.Behaviour == TFixtureResponse::bhReset) {
            ResetSocket(S);
            return;
        }
        if (R.Behaviour == TFixtureResponse::bhStallBeforeHeaders) {
            Held.append(S);
            return;
        }
        QByteArray body = R.Body;
        QByteArray head = "HTTP/1.1 " + QByteArray::number(R.Status) + ' ' +
                          (R.Reason.isEmpty() ? ReasonOf(R.Status) : R.Reason) + "\r\n";
        switch (R.Encoding) {
        case TFixtureResponse::encGzip:
            body = TFixtureHttpServer::Gzip(body);
            head += "Content-Encoding: gzip\r\n";
            break;
        case TFixtureResponse::encDeflate:
            body = TFixtureHttpServer::Deflate(body);
            head += "Content-Encoding: deflate\r\n";
            break;
        case TFixtureResponse::encBrotli:
            body = TFixtureHttpServer::Brotli(body);
            head += "Content-Encoding: br\r\n";
            break;
        default:
            break;
        }
        for (const auto &h : R.Headers)
            head += h.first + ": " + h.second + "\r\n";
        if (R.Chunked)
            head += "Transfer-Encoding: chunked\r\n";
        else if (R.ContentLengthOverride >= 0)
            head += "Content-Length: " + QByteArray::number(R.ContentLengthOverride) + "\r\n";
        else if (!R.NoContentLength)
            head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
        const bool keepAlive = R.KeepAlive && R.Behaviour == TFixtureResponse::bhNormal && !R.NoContentLength;
        head += keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
        S->write(head);
        if (R.Behaviour == TFixtureResponse::bhStallAfterHeaders) {
            S->flush();
            Held.append(S);
            return;
        }
        if (R.Behaviour == TFixtureResponse::bhResetAfterHeaders) {
            S->flush();
            // The headers are given up to a second to leave before the reset, so the client
            // receives them before the connection breaks.
            S->waitForBytesWritten(1000);
            ResetSocket(S);
            return;
        }
        if (AHeadOnly)
            body.clear();
        if (R.Chunked) {
            QByteArray chunked;
            // Bodies are cut into 1000-byte chunks with hex sizes: 2500 bytes give 3e8, 3e8, 1f4
            // and then the closing 0. A HEAD response sends only the closing chunk.
            for (qsizetype pos = 0; pos < body.size(); pos += 1000) {
                const QByteArray chunk = body.mid(pos, 1000);
                chunked += QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n";
            }
            chunked += "0\r\n\r\n";
            body = chunked;
        }
        if (R.Behaviour == TFixtureResponse::bhTrickle) {
            Held.append(S);
            Trickle(QPointer<QTcpSocket>(S), body, 0, R.TrickleBytes, R.TrickleIntervalMs);
            return;
        }
        S->write(body);
        // disconnectFromHost still sends the pending body before it closes.
        if (!keepAlive) {
            S->disconnectFromHost();
            return;
        }
        auto it = Connections.find(S);
        if (it == Connections.end())
            return;
        it->second.Answered = false;
        // Bytes of a pipelined request already in the buffer or the socket raise no new readyRead,
        // so the read is queued here. The QPointer drops it if the socket is deleted first.
        if (!it->second.Buffer.isEmpty() || S->bytesAvailable() > 0)
            QMetaObject::invokeMethod(
                this,
                [this, S = QPointer<QTcpSocket>(S)] {
                    if (S)
                        Read(S);
                },
                Qt::QueuedConnection);
    }

    void CloseIdle()
    {
        // Only connections with no request in progress and nothing buffered are closed.
        QList<QPointer<QTcpSocket>> idle; // closing one may drop it from the map at once
        for (auto &c : Connections)
            if (!c.second.Answered && c.second.Buffer.isEmpty())
                idle << QPointer<QTcpSocket>(c.first);
        for (auto &s : idle)
            if (s)
                s->disconnectFromHost();
    }

    // Writes ABytes every AInterval milliseconds by re-arming a single-shot timer, and closes the
    // connection after the last piece. It stops quietly once the socket is gone or no longer
    // connected, which is how Release ends a trickle.
    void Trickle(QPointer<QTcpSocket> S, QByteArray ABody, qsizetype APos, int ABytes, int AInterval)
    {
        if (!S || S->state() != QAbstractSocket::ConnectedState)
            return;
        if (APos >= ABody.size()) {
            S->disconnectFromHost();
            return;
        }
        S->write(ABody.mid(APos, ABytes));
        QTimer::singleShot(AInterval, this, [this, S, ABody, APos, ABytes, AInterval] {
            Trickle(S, ABody, APos + ABytes, ABytes, AInterval);
        });
    }

    void Release()
    {
        for (auto &s : Held)
            if (s)
                s->abort();
        Held.clear();
    }
};

// ---- The test-thread side ----

namespace
{
// On the core's own thread the call is direct; otherwise the caller waits until the core's thread
// has run it. That is why callers may capture locals by reference, as StartTls does with ok.
template <typename F> void RunOn(QObject *AObject, F AFn)
{
    if (QThread::currentThread() == AObject->thread())
        AFn();
    else
        QMetaObject::invokeMethod(AObject, AFn, Qt::BlockingQueuedConnection);
}
} // namespace

TFixtureHttpServer::TFixtureHttpServer() : FCore(std::make_unique<TCore>())
{
    // The thread is started and the core moved onto it before Listen runs there, so the listening
    // server is created as a child on the core's thread.
    FCore->Thread.start();
    FCore->moveToThread(&FCore->Thread);
    RunOn(FCore.get(), [this] { FCore->Listen(); });
}

TFixtureHttpServer::~TFixtureHttpServer()
{
    // Everything runs on the core's thread, because the sockets and servers belong to it and
    // moveToThread must be called from the object's current thread. Moving the core back lets the
    // unique_ptr destroy it after the thread has stopped.
    RunOn(FCore.get(), [this] {
        FCore->Release();
        // abort() makes the socket's disconnect handler erase it from the map.
        std::vector<QTcpSocket *> open;
        for (auto &c : FCore->Connections)
            open.push_back(c.first);
        for (QTcpSocket *s : open)
            s->abort();
        delete FCore->Plain;
        FCore->Plain = nullptr;
        delete FCore->Secure;
        FCore->Secure = nullptr;
        FCore->moveToThread(QCoreApplication::instance() ? QCoreApplication::instance()->thread() : nullptr);
    });
    FCore->Thread.quit();
    FCore->Thread.wait();
}

quint16 TFixtureHttpServer::Port() const
{
    return FCore->PlainPort;
}

QString TFixtureHttpServer::Url(const QString &APath) const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(Port()) + APath;
}

bool TFixtureHttpServer::StartTls()
{
    bool ok = false;
    RunOn(FCore.get(), [&] { ok = FCore->ListenTls(); });
    return ok;
}

quint16 TFixtureHttpServer::TlsPort() const
{
    return FCore->SecurePort;
}

QString TFixtureHttpServer::TlsUrl(const QString &APath) const
{
    // Meaningful only after StartTls has returned true; before that the port is 0.
    return QStringLiteral("https://127.0.0.1:%1").arg(TlsPort()) + APath;
}

void TFixtureHttpServer::Route(const QString &APath, TFixtureHandler AHandler)
{
    std::lock_guard<std::mutex> guard(FCore->Lock);
    // A second call for the same path replaces the handler, and the next request already uses the
    // new one.
    FCore->Routes[APath] = std::move(AHandler);
}

void TFixtureHttpServer::RoutePrefix(const QString &APrefix, TFixtureHandler AHandler)
{
    std::lock_guard<std::mutex> guard(FCore->Lock);
    FCore->Prefixes[APrefix] = std::move(AHandler);
}

// The percent-decoded path, minus the prefix, is cleaned against the folder. A result outside the
// folder, such as "../x", gets 403, and anything that is not a readable file, directories
// included, gets 404. Files are read whole, typed by their suffix.
void TFixtureHttpServer::ServeFolder(const QString &AUrlPrefix, const QString &AFolder)
{
    const QString root = QDir(AFolder).absolutePath();
    RoutePrefix(AUrlPrefix, [root, AUrlPrefix](const TFixtureRequest &ARequest) {
        const QString rel = QUrl::fromPercentEncoding(ARequest.Path()).mid(AUrlPrefix.size());
        const QString path = QDir::cleanPath(root + QLatin1Char('/') + rel);
        if (!path.startsWith(root + QLatin1Char('/')) && path != root)
            return TFixtureResponse::Text("forbidden", 403);
        QFile f(path);
        if (!QFileInfo(path).isFile() || !f.open(QIODevice::ReadOnly))
            return TFixtureResponse::Text("not found", 404);
        return TFixtureResponse::Text(f.readAll(), 200, ContentTypeOf(path));
    });
}

QList<TFixtureRequest> TFixtureHttpServer::Requests() const
{
    std::lock_guard<std::mutex> guard(FCore->Lock);
    // Returns a copy taken under the lock, in arrival order.
    return FCore->Recorded;
}

// Compares paths without their query, so "/a?x=1" counts for "/a".
int TFixtureHttpServer::RequestCount(const QByteArray &APath) const
{
    std::lock_guard<std::mutex> guard(FCore->Lock);
    int n = 0;
    for (const auto &r : FCore->Recorded)
        if (r.Path() == APath)
            ++n;
    return n;
}

void TFixtureHttpServer::ClearRequests()
{
    std::lock_guard<std::mutex> guard(FCore->Lock);
    FCore->Recorded.clear();
}

// Aborts stalled and trickling connections; their clients see the connection drop.
void TFixtureHttpServer::ReleaseStalled()
{
    RunOn(FCore.get(), [this] { FCore->Release(); });
}

void TFixtureHttpServer::CloseIdleConnections()
{
    RunOn(FCore.get(), [this] { FCore->CloseIdle(); });
}
