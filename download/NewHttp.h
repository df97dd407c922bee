#pragma once

// The HTTP client of one download attempt, on libcurl: a GET with our own
// redirect loop, the request headers in our order, a program-made Cookie
// header, every Set-Cookie value collected, a hook after the final response
// headers that can open the body stream or end the request, and our own
// percent-encoding of paths and queries.

#include "IGThrottler.h"
#include "PLException.h"

#include <QByteArray>
#include <QDateTime>
#include <QIODevice>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

enum TWorkMode : uint8_t { wmRead, wmWrite };

// A failed request: a transport error (Code 0) or an answer that is not
// followed and not 2xx (Code = the HTTP status).
class ENewHttpError : public Exception
{
public:
    ENewHttpError(QString AMessage, int ACode) : Exception(std::move(AMessage)), Code(ACode) {}
    int Code;
};

struct TNewHttpRequest {
    QString Accept;
    QString UserAgent;
    QString Referer;
    QString Connection;
    QString AcceptLanguage;
    QString AcceptEncoding;
    QString Username;
    QString Password;
    bool BasicAuthentication = false;
};

enum TNewHttpProxyKind : uint8_t { pkDirect, pkHttp, pkSocks4, pkSocks4A, pkSocks5 };

struct TNewHttpProxy {
    TNewHttpProxyKind Kind = pkDirect;
    QString Host;
    int Port = 0;
    QString Username;
    QString Password;
    bool Authentication = false; // send the user name (and password)
};

class TNewHttp
{
public:
    TNewHttp();
    ~TNewHttp();
    TNewHttp(const TNewHttp &) = delete;
    TNewHttp &operator=(const TNewHttp &) = delete;

    TNewHttpRequest Request;
    TNewHttpProxy Proxy;
    QString Cookie; // the Cookie header of the next request; a redirect hook may change it
    bool HandleRedirects = true;
    int RedirectMaximum = 15;
    bool AllowCookies = true;
    // When set (by the headers hook), the body is written here.
    QIODevice *ResponseStream = nullptr;
    // A decoded body longer than this ends the request ("File too large",
    // BodyTooLarge); -1 for no limit. Set on the request's own thread.
    int64_t MaxBodyBytes = -1;

    // After the final response headers; false ends the request without reading the body.
    std::function<bool(TNewHttp *Sender)> OnAfterRetrieveHeaders;
    // The headers hook may leave the body's stream undecided (SetBodyStreamPending):
    // the body is then kept in memory and this hook asked whether it is decided.
    // With tbsPoll it only looks; with tbsOpen it waits for the decision and
    // sets ResponseStream; with tbsDiscard it waits and opens nothing;
    // tbsWhole is tbsOpen once the whole body has arrived (the owner may then
    // set a stream without waiting for its decision). It answers tbsPending
    // (undecided, polling only), tbsGo (write to ResponseStream) or
    // tbsDeclined (end the request without an error).
    enum TBodyStreamAsk { tbsPoll, tbsOpen, tbsDiscard, tbsWhole };
    enum TBodyStreamAnswer { tbsPending, tbsGo, tbsDeclined };
    std::function<TBodyStreamAnswer(TNewHttp *Sender, TBodyStreamAsk AAsk)> OnBodyStream;
    void SetBodyStreamPending(bool AValue) { FBodyStreamPending = AValue; }
    // A redirect answer: Handled true follows it (to Dest, which the hook may change).
    std::function<void(TNewHttp *Sender, QString &Dest, int32_t &NumRedirect, bool &Handled)> OnRedirect;
    std::function<void(TNewHttp *Sender, TWorkMode AWorkMode, int64_t AWorkCountMax)> OnWorkBegin;
    // Every received block; AWorkCount = raw body bytes received so far.
    std::function<void(TNewHttp *Sender, TWorkMode AWorkMode, int64_t AWorkCount)> OnWork;
    std::function<void(TNewHttp *Sender, TWorkMode AWorkMode)> OnWorkEnd;
    // A deadline of the request's own thread (steady clock, ms; 0 for none):
    // a wait for the network ends by then and OnDue runs once, on that thread.
    int64_t DueMs = 0;
    std::function<void(TNewHttp *Sender)> OnDue;
    std::function<void(TNewHttp *Sender)> OnConnected;
    std::function<void(TNewHttp *Sender)> OnDisconnected;

    // Performs the GET; raises ENewHttpError on failure.
    void Get(const QString &AUrl);

    int ResponseCode() const { return FResponseCode.load(); }
    QString ResponseText() const { return FResponseText; }
    // The last value of a header of the final answer; empty when absent.
    QString ResponseHeader(const QByteArray &AName) const;
    const QList<QPair<QByteArray, QByteArray>> &ResponseHeaders() const { return FHeaders; }
    int64_t ContentLength() const { return FContentLength; } // -1 when unknown
    QString ContentType() const { return ResponseHeader("Content-Type"); }
    QDateTime LastModified() const;      // invalid when absent
    QString Url() const { return FUrl; } // the URL of the last request
    const QStringList &_SetCookies() const { return FSetCookies; }
    void ClearSetCookies() { FSetCookies.clear(); }
    // Raw body bytes of the current answer as received (before any decoding).
    int64_t RawBytesReceived() const { return FRawBytes.load(); }
    // The last request ended because its body passed MaxBodyBytes.
    bool BodyTooLarge() const { return FBodyTooLarge; }

    // Thread-safe: ends the request at once (also while resolving or connecting).
    void Disconnect();
    bool Connected() const { return FConnected.load(); }
    bool DisconnectRequested() const { return FAbort.load(); }

    // The throttler of this client; null when not throttled.
    TIGThrottler *Intercept() const { return FIntercept.get(); }
    void SetIntercept(std::unique_ptr<TIGThrottler> AIntercept);
    // 0 keeps libcurl's receive buffer size.
    void SetReceiveBufferSize(int ASize) { FReceiveBufferSize.store(ASize); }
    int ReceiveBufferSize() const { return FReceiveBufferSize.load(); }

    // Id of the item whose attempt uses this client; 0 once the attempt is over.
    std::atomic<int32_t> Tag{0};

    // Percent-encoding of a query and of a path (UTF-8 bytes).
    static QString EncodeQueryText(const QString &S);
    static QString EncodePathText(const QString &S);
    // Builds the URL that goes on the wire; a user name in AUrl becomes the
    // request's credentials. Raises ENewHttpError for other schemes.
    QString _PrepareRequest(const QString &AUrl);

private:
    struct TPerform;
    static size_t HeaderCallback(char *AData, size_t ASize, size_t ACount, void *AUser);
    static size_t WriteCallback(char *AData, size_t ASize, size_t ACount, void *AUser);
    static int ProgressCallback(void *AUser, int64_t, int64_t, int64_t, int64_t);
    static int PrereqCallback(void *AUser, char *, char *, int, int);

    void PerformOne(const QString &AWireUrl, TPerform &P);

    QString FUrl;
    QString FResponseText;
    std::atomic<int> FResponseCode{0};
    QList<QPair<QByteArray, QByteArray>> FHeaders;
    int64_t FContentLength = -1;
    QStringList FSetCookies;
    std::atomic<int64_t> FRawBytes{0};
    bool FBodyTooLarge = false;
    std::atomic<bool> FAbort{false};
    std::atomic<bool> FConnected{false};
    std::unique_ptr<TIGThrottler> FIntercept;
    std::atomic<int> FReceiveBufferSize{0};
    bool FBodyStreamPending = false; // worker only: see OnBodyStream
    QString FPrevScheme;
    QString FRequestUser; // credentials found in the URL
    QString FRequestPassword;

    std::mutex FMultiLock; // guards FMulti against Disconnect from other threads
    void *FMulti = nullptr;
};
