#pragma once

// A small HTTP/1.1 server for tests, on its own thread, listening on
// 127.0.0.1 with a port the system chooses. It records every request (line
// and headers in order) and answers through handlers: any status, redirects,
// Set-Cookie, gzip/deflate/br bodies, chunked bodies, a Content-Length longer
// than the body, headers then silence, a reset, a slow trickle. A second
// listener speaks TLS with a self-signed certificate made at start. Folders
// can be served as static sites.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <functional>
#include <memory>

struct TFixtureRequest {
    QByteArray Method;
    QByteArray Target; // as sent: path and query
    QByteArray Version;
    QList<QPair<QByteArray, QByteArray>> Headers; // in the order received
    QByteArray Body;
    bool Tls = false;
    int Connection = 0; // serial number of the connection it came on (from 1)

    QByteArray Path() const;  // Target without the query
    QByteArray Query() const; // after "?", empty when none
    // The first value of a header (any letter case); empty when absent.
    QByteArray Header(const QByteArray &AName) const;
    bool HasHeader(const QByteArray &AName) const;
    QList<QByteArray> HeaderNames() const;
};

struct TFixtureResponse {
    enum TEncoding { encNone, encGzip, encDeflate, encBrotli };
    enum TBehaviour {
        bhNormal,
        bhStallBeforeHeaders, // read the request, then say nothing
        bhStallAfterHeaders,  // send the headers, then nothing
        bhResetAfterHeaders,  // send the headers, then reset the connection
        bhReset,              // reset the connection at once
        bhTrickle,            // send the body slowly
    };

    int Status = 200;
    QByteArray Reason; // default from the status
    QList<QPair<QByteArray, QByteArray>> Headers;
    QByteArray Body;
    TEncoding Encoding = encNone; // the body is encoded and Content-Encoding set
    bool Chunked = false;
    bool NoContentLength = false;      // the end of the body is the end of the connection
    qint64 ContentLengthOverride = -1; // announce this length (send only Body)
    TBehaviour Behaviour = bhNormal;
    int TrickleBytes = 16;
    int TrickleIntervalMs = 20;
    // Keep the connection open for the next request (normal answers only).
    bool KeepAlive = false;

    TFixtureResponse &Header(const QByteArray &AName, const QByteArray &AValue)
    {
        Headers.append(qMakePair(AName, AValue));
        return *this;
    }
    static TFixtureResponse Text(const QByteArray &ABody, int AStatus = 200,
                                 const QByteArray &AContentType = "text/html");
    static TFixtureResponse Redirect(const QByteArray &ALocation, int AStatus = 302);
};

using TFixtureHandler = std::function<TFixtureResponse(const TFixtureRequest &)>;

class TFixtureHttpServer
{
public:
    TFixtureHttpServer();
    ~TFixtureHttpServer();
    TFixtureHttpServer(const TFixtureHttpServer &) = delete;
    TFixtureHttpServer &operator=(const TFixtureHttpServer &) = delete;

    quint16 Port() const;
    // "http://127.0.0.1:<port>" + APath
    QString Url(const QString &APath = QString()) const;

    // Starts the TLS listener (certificate made with openssl); false when it cannot.
    bool StartTls();
    quint16 TlsPort() const;
    QString TlsUrl(const QString &APath = QString()) const;

    // A handler for one path (without the query). Later routes replace earlier ones.
    void Route(const QString &APath, TFixtureHandler AHandler);
    // A handler for every path that starts with APrefix (longest prefix wins after exact routes).
    void RoutePrefix(const QString &APrefix, TFixtureHandler AHandler);
    // Serves the files below AFolder under the URL prefix (e.g. "/site/").
    void ServeFolder(const QString &AUrlPrefix, const QString &AFolder);

    QList<TFixtureRequest> Requests() const;
    int RequestCount(const QByteArray &APath) const;
    void ClearRequests();
    // Closes every connection that stalls or trickles.
    void ReleaseStalled();
    // Closes every kept-alive connection that waits for its next request.
    void CloseIdleConnections();

    // Encoders the server uses, for tests that need the same bytes.
    static QByteArray Gzip(const QByteArray &AData);
    static QByteArray Deflate(const QByteArray &AData);
    static QByteArray Brotli(const QByteArray &AData);
    // A small body in AEncoding that decodes to ASize zero bytes (Brotli:
    // rounded up to a multiple of 16 MiB); the decoded form is never held.
    static QByteArray Bomb(TFixtureResponse::TEncoding AEncoding, qint64 ASize);

    class TCore;

private:
    std::unique_ptr<TCore> FCore;
};
