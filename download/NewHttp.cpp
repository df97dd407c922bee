#include "NewHttp.h"

#include "UrlHelpers.h"

#include <QUrl>

#include <brotli/decode.h>
#include <curl/curl.h>
#include <zlib.h>

#include <algorithm>

#include <chrono>
#include <functional>
#include <vector>

namespace
{

void GlobalCurlInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

int64_t SteadyMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

constexpr long LargeReceiveBuffer = 256 * 1024;
// A piece of the body at least this large is written without being kept first.
constexpr size_t DirectWriteBytes = 64 * 1024;

// What every worker shares: name lookups and TLS sessions, so that a second
// connection to a host skips the lookup and resumes the TLS session. Live
// connections are not shared: the library does not allow one connection cache
// for concurrent threads, so each worker keeps its own (see TTransferKit).
// Made once and never freed: transfer kits of threads that end late still use it.
class TSharedCurlData
{
public:
    static CURLSH *Get()
    {
        static TSharedCurlData *data = new TSharedCurlData;
        return data->FShare;
    }

private:
    TSharedCurlData()
    {
        FShare = curl_share_init();
        if (!FShare)
            return;
        curl_share_setopt(FShare, CURLSHOPT_LOCKFUNC, Lock);
        curl_share_setopt(FShare, CURLSHOPT_UNLOCKFUNC, Unlock);
        curl_share_setopt(FShare, CURLSHOPT_USERDATA, this);
        curl_share_setopt(FShare, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(FShare, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
    static void Lock(CURL *, curl_lock_data AData, curl_lock_access, void *AUser)
    {
        static_cast<TSharedCurlData *>(AUser)->FLocks[size_t(AData) % CURL_LOCK_DATA_LAST].lock();
    }
    static void Unlock(CURL *, curl_lock_data AData, void *AUser)
    {
        static_cast<TSharedCurlData *>(AUser)->FLocks[size_t(AData) % CURL_LOCK_DATA_LAST].unlock();
    }

    CURLSH *FShare = nullptr;
    std::mutex FLocks[CURL_LOCK_DATA_LAST]; // one per kind of shared data
};

// What a request needs of the library, kept per thread and reused by every
// request made on it: the multi handle's wake-up pair, the transfer handle's
// buffers and the write buffer are made once per worker, not once per file.
// The multi handle's connection cache keeps the worker's connections open, so
// the worker's next request to the same host (and proxy) reuses one.
//
// The transfer handle keeps its options from one request to the next: the
// ones every request shares are set once, and of the others only what
// differs from the last request is set again.
struct TTransferKit {
    CURLM *Multi = nullptr;
    CURL *Easy = nullptr;
    std::vector<char> Pending;
    bool Busy = false;
    bool Prepared = false;    // the options every request shares are set
    long BufferSize = 0;      // the receive buffer size set (0: none yet)
    bool Credentials = false; // a user name and password are set
    QByteArray ProxyKey;      // what the proxy options are set for (empty: none yet)

    TTransferKit()
    {
        Multi = curl_multi_init();
        Easy = curl_easy_init();
        Pending.reserve(size_t(LargeReceiveBuffer) + CURL_MAX_WRITE_SIZE);
    }
    ~TTransferKit()
    {
        if (Easy)
            curl_easy_cleanup(Easy);
        if (Multi)
            curl_multi_cleanup(Multi);
    }
    TTransferKit(const TTransferKit &) = delete;
    TTransferKit &operator=(const TTransferKit &) = delete;
};

// The thread's kit for one request; a request started while another runs on
// the same thread (from one of its hooks) gets a kit of its own.
class TTransferLease
{
public:
    TTransferLease()
    {
        thread_local TTransferKit shared;
        if (!shared.Busy) {
            FShared = &shared;
            shared.Busy = true;
            FKit = &shared;
        } else {
            FOwn = std::make_unique<TTransferKit>();
            FKit = FOwn.get();
        }
        FKit->Pending.clear();
    }
    ~TTransferLease()
    {
        if (FShared)
            FShared->Busy = false;
    }
    TTransferLease(const TTransferLease &) = delete;
    TTransferLease &operator=(const TTransferLease &) = delete;
    TTransferKit *operator->() const { return FKit; }

private:
    TTransferKit *FKit = nullptr;
    TTransferKit *FShared = nullptr;
    std::unique_ptr<TTransferKit> FOwn;
};

bool IsHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

void AppendEscape(QByteArray &out, unsigned char b)
{
    static const char hex[] = "0123456789ABCDEF";
    out.append('%');
    out.append(hex[b >> 4]);
    out.append(hex[b & 15]);
}

// Decoded bodies are handed on in steps of this size: a small compressed
// stream can stand for gigabytes, and the receiver must be able to stop it
// before more than one step is in memory.
constexpr size_t DecodeStep = 64 * 1024;

// Undoes a body's Content-Encoding (gzip, deflate or br) and knows whether
// the encoded stream ended properly: a body cut off inside its compression
// is not whole, even when the connection ended cleanly.
class TBodyDecoder
{
public:
    enum TKind { bdGzip, bdDeflate, bdBrotli };
    enum TResult { drOk, drBroken, drStopped };
    // Takes one decoded step; false stops the decoding.
    using TSink = std::function<bool(const char *AData, size_t ALen)>;

    // The decoder for a Content-Encoding value; null for none or one we pass on as it is.
    static std::unique_ptr<TBodyDecoder> ForEncoding(const QByteArray &AEncoding)
    {
        const QByteArray e = AEncoding.trimmed().toLower();
        if (e == "gzip" || e == "x-gzip")
            return std::make_unique<TBodyDecoder>(bdGzip);
        if (e == "deflate")
            return std::make_unique<TBodyDecoder>(bdDeflate);
        if (e == "br")
            return std::make_unique<TBodyDecoder>(bdBrotli);
        return nullptr;
    }

    explicit TBodyDecoder(TKind AKind) : FKind(AKind), FOut(DecodeStep)
    {
        if (FKind == bdBrotli)
            FBrotli = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
        else
            FZlibReady = inflateInit2(&FZ, 15 + 32) == Z_OK; // zlib or gzip header
    }
    ~TBodyDecoder()
    {
        if (FBrotli)
            BrotliDecoderDestroyInstance(FBrotli);
        if (FZlibReady)
            inflateEnd(&FZ);
    }
    TBodyDecoder(const TBodyDecoder &) = delete;
    TBodyDecoder &operator=(const TBodyDecoder &) = delete;

    // Decodes AData and hands the result to ASink, at most DecodeStep bytes
    // at a time. Bytes after the stream's end are ignored.
    TResult Decode(const char *AData, size_t ALen, const TSink &ASink)
    {
        if (FEnded)
            return drOk;
        return FKind == bdBrotli ? DecodeBrotli(AData, ALen, ASink) : DecodeZlib(AData, ALen, ASink);
    }
    bool Ended() const { return FEnded; }

private:
    TResult DecodeZlib(const char *AData, size_t ALen, const TSink &ASink)
    {
        if (!FZlibReady)
            return drBroken;
        FZ.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(AData));
        FZ.avail_in = uInt(ALen);
        for (;;) {
            FZ.next_out = reinterpret_cast<Bytef *>(FOut.data());
            FZ.avail_out = uInt(DecodeStep);
            const int r = inflate(&FZ, Z_NO_FLUSH);
            const size_t produced = DecodeStep - FZ.avail_out;
            if (r == Z_DATA_ERROR && FKind == bdDeflate && !FRawTried && FZ.total_out == 0) {
                // "deflate" without the zlib wrapper, as some servers send it.
                FRawTried = true;
                inflateEnd(&FZ);
                FZ = z_stream{};
                FZlibReady = inflateInit2(&FZ, -15) == Z_OK;
                return DecodeZlib(AData, ALen, ASink);
            }
            if (r != Z_OK && r != Z_BUF_ERROR && r != Z_STREAM_END)
                return drBroken;
            if (produced > 0 && !ASink(FOut.data(), produced))
                return drStopped;
            if (r == Z_STREAM_END) {
                FEnded = true;
                return drOk;
            }
            if (r == Z_BUF_ERROR || (FZ.avail_in == 0 && produced < DecodeStep))
                return drOk; // everything taken; more input needed
        }
    }

    TResult DecodeBrotli(const char *AData, size_t ALen, const TSink &ASink)
    {
        if (!FBrotli)
            return drBroken;
        const uint8_t *in = reinterpret_cast<const uint8_t *>(AData);
        size_t availIn = ALen;
        for (;;) {
            uint8_t *out = reinterpret_cast<uint8_t *>(FOut.data());
            size_t availOut = DecodeStep;
            const BrotliDecoderResult r =
                BrotliDecoderDecompressStream(FBrotli, &availIn, &in, &availOut, &out, nullptr);
            if (r == BROTLI_DECODER_RESULT_ERROR)
                return drBroken;
            const size_t produced = DecodeStep - availOut;
            if (produced > 0 && !ASink(FOut.data(), produced))
                return drStopped;
            if (r == BROTLI_DECODER_RESULT_SUCCESS) {
                FEnded = true;
                return drOk;
            }
            if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT)
                return drOk;
        }
    }

    TKind FKind;
    std::vector<char> FOut; // one step of output, reused
    z_stream FZ{};
    bool FZlibReady = false;
    bool FRawTried = false;
    BrotliDecoderState *FBrotli = nullptr;
    bool FEnded = false;
};

} // namespace

// State of one curl transfer, reached from the C callbacks.
struct TNewHttp::TPerform {
    TNewHttp *Self = nullptr;
    CURL *Handle = nullptr;
    bool HeadersDone = false;
    bool AbortedByHook = false;   // the headers hook declined the body
    bool StopForRedirect = false; // a redirect answer: its body is not needed
    bool WorkBegun = false;
    bool WriteFailed = false;
    bool DecodeFailed = false;
    int64_t LastRaw = 0;
    int64_t BodyBytes = 0; // decoded
    std::unique_ptr<TBodyDecoder> Decoder;
    // Body bytes not yet written to PendingStream: the library hands over at
    // most 16 KB at a time, and a write per hand-over would cost a system call each.
    std::vector<char> *Pending = nullptr;
    QIODevice *PendingStream = nullptr;

    // Asks the owner about an undecided body stream (see OnBodyStream); a
    // decided one is no longer pending, and a declined body is dropped.
    TNewHttp::TBodyStreamAnswer ResolveBodyStream(TNewHttp::TBodyStreamAsk AAsk)
    {
        TNewHttp &c = *Self;
        TNewHttp::TBodyStreamAnswer answer = TNewHttp::tbsDeclined;
        if (c.OnBodyStream)
            answer = c.OnBodyStream(&c, AAsk);
        if (answer == TNewHttp::tbsPending)
            return answer;
        c.FBodyStreamPending = false;
        if (answer == TNewHttp::tbsGo && c.ResponseStream && AAsk != TNewHttp::tbsDiscard) {
            PendingStream = c.ResponseStream;
            return answer;
        }
        Pending->clear();
        PendingStream = nullptr;
        return answer; // declined, discarded, or nothing to write to: the data is dropped
    }

    // One piece of the (decoded) body: counted against the limit, then kept
    // for the stream. False ends the transfer.
    bool TakeBody(const char *AData, size_t ALen)
    {
        TNewHttp &c = *Self;
        if (c.FAbort)
            return false;
        BodyBytes += int64_t(ALen);
        if (c.MaxBodyBytes >= 0 && BodyBytes > c.MaxBodyBytes) {
            c.FBodyTooLarge = true;
            return false;
        }
        if (ALen == 0)
            return true;
        if (c.FBodyStreamPending) {
            // The whole body in one piece, before anything of it was kept:
            // asked as a whole body, it goes straight to the stream it gets.
            if (Pending->empty() && !Decoder && c.FContentLength >= 0 && BodyBytes == c.FContentLength) {
                if (ResolveBodyStream(TNewHttp::tbsWhole) == TNewHttp::tbsDeclined) {
                    // Refused when it was whole: the request ends as it would
                    // have, and the connection stays usable.
                    AbortedByHook = true;
                    return true;
                }
                if (!WriteDirect(AData, ALen)) {
                    WriteFailed = true;
                    return false;
                }
                return true;
            }
            // Undecided: the body waits in memory, up to one buffer's worth.
            Pending->insert(Pending->end(), AData, AData + ALen);
            const bool full = Pending->size() >= size_t(LargeReceiveBuffer);
            const TNewHttp::TBodyStreamAnswer answer =
                ResolveBodyStream(full ? TNewHttp::tbsOpen : TNewHttp::tbsPoll);
            if (answer == TNewHttp::tbsDeclined) {
                AbortedByHook = true;
                return false;
            }
            if (answer == TNewHttp::tbsGo && !Flush()) {
                WriteFailed = true;
                return false;
            }
        } else if (c.ResponseStream) {
            if (PendingStream != c.ResponseStream) {
                if (!Flush()) {
                    WriteFailed = true;
                    return false;
                }
                PendingStream = c.ResponseStream;
            }
            // A large piece is written as it is rather than copied first.
            if (Pending->empty() && ALen >= DirectWriteBytes) {
                if (!WriteDirect(AData, ALen)) {
                    WriteFailed = true;
                    return false;
                }
                return true;
            }
            Pending->insert(Pending->end(), AData, AData + ALen);
            if (Pending->size() >= size_t(LargeReceiveBuffer) && !Flush()) {
                WriteFailed = true;
                return false;
            }
        }
        return true;
    }

    // A compressed body that stopped before its stream's end.
    bool BodyCutOff() const { return Decoder && !Decoder->Ended() && Self->FRawBytes.load() > 0; }

    // Writes AData to the decided stream; nothing may be kept before it.
    bool WriteDirect(const char *AData, size_t ALen)
    {
        if (!PendingStream)
            return true; // nothing to write to: the data is dropped
        return PendingStream->write(AData, qint64(ALen)) == qint64(ALen);
    }

    bool Flush()
    {
        if (!Pending || Pending->empty())
            return true;
        const qint64 n = qint64(Pending->size());
        const bool ok = PendingStream && PendingStream->write(Pending->data(), n) == n;
        Pending->clear();
        return ok;
    }
};

TNewHttp::TNewHttp()
{
    GlobalCurlInit();
}

TNewHttp::~TNewHttp() = default;

void TNewHttp::SetIntercept(std::unique_ptr<TIGThrottler> AIntercept)
{
    FIntercept = std::move(AIntercept);
    if (FIntercept)
        FIntercept->Aborted = [this] { return FAbort.load(); };
}

QString TNewHttp::ResponseHeader(const QByteArray &AName) const
{
    for (auto it = FHeaders.crbegin(); it != FHeaders.crend(); ++it)
        if (it->first.compare(AName, Qt::CaseInsensitive) == 0)
            return QString::fromLatin1(it->second);
    return QString();
}

QDateTime TNewHttp::LastModified() const
{
    const QByteArray text = ResponseHeader("Last-Modified").toLatin1();
    if (text.isEmpty())
        return QDateTime();
    const time_t t = curl_getdate(text.constData(), nullptr);
    if (t <= 0)
        return QDateTime();
    // In UTC: a local time would look up the time zone for every file.
    return QDateTime::fromSecsSinceEpoch(qint64(t), Qt::UTC);
}

void TNewHttp::Disconnect()
{
    FAbort = true;
    std::lock_guard<std::mutex> guard(FMultiLock);
    if (FMulti)
        curl_multi_wakeup(static_cast<CURLM *>(FMulti));
}

QString TNewHttp::EncodeQueryText(const QString &S)
{
    const QByteArray in = S.toUtf8();
    QByteArray out;
    out.reserve(in.size() * 3);
    for (qsizetype i = 0; i < in.size(); ++i) {
        const unsigned char b = static_cast<unsigned char>(in[i]);
        // An escape that is still there was kept on purpose (a reserved
        // character): encoding its "%" again would change the request.
        if (b == '%' && i + 2 < in.size() + 0 && IsHexDigit(in[i + 1]) && IsHexDigit(in[i + 2])) {
            out.append(in.constData() + i, 3);
            i += 2;
            continue;
        }
        if (b == '&' || b == '-' || b == '.' || b == '=' || b == '_' || (b >= '0' && b <= '9') ||
            (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z'))
            out.append(char(b));
        else
            AppendEscape(out, b);
    }
    return QString::fromLatin1(out);
}

QString TNewHttp::EncodePathText(const QString &S)
{
    const QByteArray in = S.toUtf8();
    QByteArray out;
    out.reserve(in.size() * 3);
    for (const char c : in) {
        const unsigned char b = static_cast<unsigned char>(c);
        if (b < 0x20 || b >= 0x80 || b == ' ' || b == '#' || b == '*' || b == '+' || b == '<' || b == '>')
            AppendEscape(out, b);
        else
            out.append(c);
    }
    return QString::fromLatin1(out);
}

QString TNewHttp::_PrepareRequest(const QString &AUrl)
{
    QString url = DecodeQueryEscapes(AUrl);
    const qsizetype hash = url.indexOf(QLatin1Char('#'));
    if (hash >= 0)
        url.truncate(hash);

    QString scheme;
    QString rest = url;
    const qsizetype sep = url.indexOf(QLatin1String("://"));
    if (sep > 0) {
        scheme = url.left(sep).toLower();
        rest = url.mid(sep + 3);
    } else {
        scheme = FPrevScheme.isEmpty() ? QStringLiteral("http") : FPrevScheme;
    }
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        throw ENewHttpError(QStringLiteral("Unknown Protocol: ") + scheme, 0);
    FPrevScheme = scheme;

    qsizetype pathStart = rest.size();
    for (qsizetype i = 0; i < rest.size(); ++i) {
        const QChar c = rest[i];
        if (c == QLatin1Char('/') || c == QLatin1Char('?')) {
            pathStart = i;
            break;
        }
    }
    QString authority = rest.left(pathStart);
    QString pathAndQuery = rest.mid(pathStart);

    FRequestUser.clear();
    FRequestPassword.clear();
    const qsizetype at = authority.lastIndexOf(QLatin1Char('@'));
    if (at >= 0) {
        const QString userInfo = authority.left(at);
        authority = authority.mid(at + 1);
        const qsizetype colon = userInfo.indexOf(QLatin1Char(':'));
        FRequestUser = QUrl::fromPercentEncoding(userInfo.left(colon < 0 ? userInfo.size() : colon).toUtf8());
        if (colon >= 0)
            FRequestPassword = QUrl::fromPercentEncoding(userInfo.mid(colon + 1).toUtf8());
    }
    if (authority.isEmpty())
        throw ENewHttpError(QStringLiteral("Invalid URL: ") + AUrl, 0);

    QString path = pathAndQuery;
    QString query;
    const qsizetype q = pathAndQuery.indexOf(QLatin1Char('?'));
    if (q >= 0) {
        path = pathAndQuery.left(q);
        query = pathAndQuery.mid(q + 1);
    }
    if (path.isEmpty())
        path = QStringLiteral("/");
    QString wire = scheme + QLatin1String("://") + authority + EncodePathText(path);
    if (q >= 0)
        wire += QLatin1Char('?') + EncodeQueryText(query);
    return wire;
}

void TNewHttp::Get(const QString &AUrl)
{
    QString url = AUrl;
    int32_t redirects = 0;
    for (;;) {
        FUrl = url;
        const QString wire = _PrepareRequest(url);
        TPerform p;
        p.Self = this;
        PerformOne(wire, p);
        if (p.AbortedByHook)
            return;
        const int code = FResponseCode.load();
        if (p.StopForRedirect) {
            QString location = ResponseHeader("Location").trimmed();
            QString dest;
            if (!CombineUrl(url, location, dest))
                dest = location;
            if (redirects >= RedirectMaximum)
                throw ENewHttpError(QStringLiteral("Maximum number of redirects exceeded"), code);
            int32_t num = redirects + 1;
            bool follow = true;
            if (OnRedirect)
                OnRedirect(this, dest, num, follow);
            if (!follow)
                throw ENewHttpError(QStringLiteral("HTTP/1.1 ") + QString::number(code) + QLatin1Char(' ') +
                                        FResponseText,
                                    code);
            if (FAbort)
                throw ENewHttpError(QStringLiteral("Disconnected."), code);
            url = dest;
            redirects = num;
            continue;
        }
        if (code / 100 != 2)
            throw ENewHttpError(
                QStringLiteral("HTTP/1.1 ") + QString::number(code) + QLatin1Char(' ') + FResponseText, code);
        return;
    }
}

void TNewHttp::PerformOne(const QString &AWireUrl, TPerform &P)
{
    FResponseCode = 0;
    FResponseText.clear();
    FHeaders.clear();
    FContentLength = -1;
    FRawBytes = 0;
    FBodyTooLarge = false;
    if (FAbort)
        throw ENewHttpError(QStringLiteral("Disconnected."), 0);

    const TTransferLease kit;
    CURL *h = kit->Easy;
    if (!h || !kit->Multi)
        throw ENewHttpError(QStringLiteral("Out of memory"), 0);
    P.Handle = h;
    P.Pending = &kit->Pending;
    curl_slist *headers = nullptr;
    const auto addHeader = [&headers](const char *name, const QString &value) {
        // A line break in a value would start a header of its own.
        if (value.isEmpty() || value.contains(QLatin1Char('\r')) || value.contains(QLatin1Char('\n')))
            return;
        const QByteArray line = QByteArray(name) + ": " + value.toUtf8();
        headers = curl_slist_append(headers, line.constData());
    };
    addHeader("Accept", Request.Accept);
    addHeader("User-Agent", Request.UserAgent);
    addHeader("Referer", Request.Referer);
    addHeader("Connection", Request.Connection);
    addHeader("Accept-Language", Request.AcceptLanguage);
    addHeader("Accept-Encoding", Request.AcceptEncoding);
    addHeader("Cookie", Cookie);
    if (Request.Accept.isEmpty())
        headers = curl_slist_append(headers, "Accept:"); // no default of the library

    if (!kit->Prepared) {
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(h, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
        if (CURLSH *share = TSharedCurlData::Get())
            curl_easy_setopt(h, CURLOPT_SHARE, share);
        // Bodies are decoded here, not by the library, which takes a compressed
        // stream that stops without its end for a whole one. Our own
        // Accept-Encoding header is the one sent.
        curl_easy_setopt(h, CURLOPT_HTTP_CONTENT_DECODING, 0L);
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
        curl_easy_setopt(h, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_0));
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, HeaderCallback);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, WriteCallback);
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, ProgressCallback);
        curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, PrereqCallback);
        kit->Prepared = true;
    }
    const QByteArray wire = AWireUrl.toUtf8();
    curl_easy_setopt(h, CURLOPT_URL, wire.constData());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &P);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &P);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &P);
    curl_easy_setopt(h, CURLOPT_PREREQDATA, &P);
    // A throttled client reads in small steps; any other reads and writes in
    // large ones, so that a picture costs a few system calls, not dozens.
    const int bufferSize = FReceiveBufferSize.load();
    const long wantBuffer = bufferSize > 0 ? std::max(bufferSize, 1024) : LargeReceiveBuffer;
    if (kit->BufferSize != wantBuffer) {
        curl_easy_setopt(h, CURLOPT_BUFFERSIZE, wantBuffer);
        kit->BufferSize = wantBuffer;
    }

    QByteArray user, password;
    if (!FRequestUser.isEmpty()) {
        user = FRequestUser.toUtf8();
        password = FRequestPassword.toUtf8();
    } else if (!Request.Username.isEmpty()) {
        user = Request.Username.toUtf8();
        password = Request.Password.toUtf8();
    }
    if (!user.isEmpty() && (Request.BasicAuthentication || !FRequestUser.isEmpty())) {
        curl_easy_setopt(h, CURLOPT_HTTPAUTH, long(CURLAUTH_BASIC));
        curl_easy_setopt(h, CURLOPT_USERNAME, user.constData());
        curl_easy_setopt(h, CURLOPT_PASSWORD, password.constData());
        kit->Credentials = true;
    } else if (kit->Credentials) {
        // The last request's credentials never go with this one.
        curl_easy_setopt(h, CURLOPT_USERNAME, nullptr);
        curl_easy_setopt(h, CURLOPT_PASSWORD, nullptr);
        kit->Credentials = false;
    }

    QByteArray proxyUrl, proxyUser, proxyPassword;
    const bool direct = Proxy.Kind == pkDirect || Proxy.Host.isEmpty();
    if (!direct) {
        const char *prefix = "http://";
        switch (Proxy.Kind) {
        case pkSocks4:
            prefix = "socks4://";
            break;
        case pkSocks4A:
            prefix = "socks4a://";
            break;
        case pkSocks5:
            prefix = "socks5h://";
            break;
        default:
            break;
        }
        QString host = Proxy.Host;
        if (host.contains(QLatin1Char(':')) && !host.startsWith(QLatin1Char('[')))
            host = QLatin1Char('[') + host + QLatin1Char(']');
        proxyUrl = QByteArray(prefix) + host.toUtf8() + ':' + QByteArray::number(Proxy.Port);
        if (Proxy.Authentication && !Proxy.Username.isEmpty()) {
            proxyUser = Proxy.Username.toUtf8();
            proxyPassword = Proxy.Password.toUtf8();
        }
    }
    // What the proxy options stand for, to set them only when it changes.
    QByteArray proxyKey = direct ? QByteArray("-") : proxyUrl;
    if (!proxyUser.isEmpty())
        proxyKey += '\n' + proxyUser + '\n' + proxyPassword;
    if (proxyKey != kit->ProxyKey) {
        if (direct) {
            // Never the environment's proxy.
            curl_easy_setopt(h, CURLOPT_PROXY, "");
            curl_easy_setopt(h, CURLOPT_NOPROXY, nullptr);
        } else {
            curl_easy_setopt(h, CURLOPT_PROXY, proxyUrl.constData());
            curl_easy_setopt(h, CURLOPT_NOPROXY, "");
        }
        if (!proxyUser.isEmpty()) {
            curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, proxyUser.constData());
            curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, proxyPassword.constData());
            curl_easy_setopt(h, CURLOPT_PROXYAUTH, long(CURLAUTH_BASIC));
        } else {
            curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, nullptr);
            curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, nullptr);
        }
        kit->ProxyKey = proxyKey;
    }

    CURLM *multi = kit->Multi;
    curl_multi_add_handle(multi, h);
    {
        std::lock_guard<std::mutex> guard(FMultiLock);
        FMulti = multi;
    }
    CURLcode result = CURLE_OK;
    bool finished = false;
    int running = 1;
    while (!FAbort) {
        curl_multi_perform(multi, &running);
        int left = 0;
        while (CURLMsg *msg = curl_multi_info_read(multi, &left)) {
            if (msg->msg == CURLMSG_DONE) {
                result = msg->data.result;
                finished = true;
            }
        }
        if (finished || !running)
            break;
        int waitMs = 1000;
        if (DueMs > 0) {
            const int64_t left = DueMs - SteadyMs();
            if (left <= 0) {
                DueMs = 0;
                if (OnDue)
                    OnDue(this);
                continue;
            }
            waitMs = int(std::min<int64_t>(left, waitMs));
        }
        curl_multi_poll(multi, nullptr, 0, waitMs, nullptr);
    }
    {
        std::lock_guard<std::mutex> guard(FMultiLock);
        FMulti = nullptr;
    }
    // An undecided body is decided now: written when the body is whole and
    // wanted; after a failure it only waits, so that nothing is opened.
    if (FBodyStreamPending) {
        const bool whole = !FAbort && finished && result == CURLE_OK && !P.BodyCutOff();
        if (P.ResolveBodyStream(whole ? tbsWhole : tbsDiscard) == tbsDeclined && whole)
            P.AbortedByHook = true;
    }
    // What is still buffered goes to the stream before anyone looks at it.
    if (!P.Flush() && result == CURLE_OK) {
        P.WriteFailed = true;
        result = CURLE_WRITE_ERROR;
    }
    long code = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
    if (code > 0)
        FResponseCode = int(code);
    const QString curlMessage = QString::fromUtf8(curl_easy_strerror(result));
    curl_multi_remove_handle(multi, h);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(headers);

    if (FConnected.exchange(false) && OnDisconnected)
        OnDisconnected(this);
    if (P.WorkBegun && OnWorkEnd)
        OnWorkEnd(this, wmRead);

    if (P.AbortedByHook || P.StopForRedirect)
        return;
    if (FBodyTooLarge)
        throw ENewHttpError(QStringLiteral("File too large"), FResponseCode.load());
    if (P.DecodeFailed)
        throw ENewHttpError(QStringLiteral("Error while decoding the content"), FResponseCode.load());
    if (FAbort)
        throw ENewHttpError(QStringLiteral("Disconnected."), FResponseCode.load());
    if (!finished)
        throw ENewHttpError(QStringLiteral("Connection closed"), FResponseCode.load());
    if (result != CURLE_OK)
        throw ENewHttpError(curlMessage, FResponseCode.load());
    // The library checks the length too; this also holds when it did not.
    if (FResponseCode.load() / 100 == 2 &&
        ((FContentLength >= 0 && FRawBytes.load() < FContentLength) || P.BodyCutOff()))
        throw ENewHttpError(QStringLiteral("Connection closed gracefully."), FResponseCode.load());
}

size_t TNewHttp::HeaderCallback(char *data, size_t size, size_t count, void *user)
{
    auto &p = *static_cast<TPerform *>(user);
    TNewHttp &c = *p.Self;
    const size_t n = size * count;
    if (c.FAbort)
        return 0;
    // Looked at in place: only a header's name and value are copied.
    const QByteArrayView line = QByteArrayView(data, qsizetype(n)).trimmed();
    if (line.startsWith("HTTP/")) {
        // A new answer (also after an interim 1xx one).
        c.FHeaders.clear();
        c.FContentLength = -1;
        const qsizetype sp1 = line.indexOf(' ');
        const qsizetype sp2 = sp1 >= 0 ? line.indexOf(' ', sp1 + 1) : -1;
        c.FResponseCode = sp1 < 0 ? 0 : line.sliced(sp1 + 1, (sp2 < 0 ? line.size() : sp2) - sp1 - 1).toInt();
        c.FResponseText = sp2 > 0 ? QString::fromLatin1(line.sliced(sp2 + 1)) : QString();
        return n;
    }
    const int code = c.FResponseCode.load();
    if (!line.isEmpty()) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0) {
            const QByteArrayView name = line.first(colon).trimmed();
            const QByteArrayView value = line.sliced(colon + 1).trimmed();
            c.FHeaders.append(qMakePair(name.toByteArray(), value.toByteArray()));
            if (name.compare("Content-Length", Qt::CaseInsensitive) == 0) {
                bool ok = false;
                const qint64 len = value.toLongLong(&ok);
                c.FContentLength = ok && len >= 0 ? len : -1;
            } else if (name.compare("Set-Cookie", Qt::CaseInsensitive) == 0 && c.AllowCookies &&
                       code >= 200) {
                c.FSetCookies.append(QString::fromUtf8(value));
            }
        }
        return n;
    }
    // End of one header block.
    if (code < 200)
        return n;
    if (code / 100 == 3 && c.HandleRedirects && !c.ResponseHeader("Location").isEmpty()) {
        p.StopForRedirect = true;
        return 0;
    }
    p.HeadersDone = true;
    p.Decoder = TBodyDecoder::ForEncoding(c.ResponseHeader("Content-Encoding").toLatin1());
    if (c.OnAfterRetrieveHeaders && !c.OnAfterRetrieveHeaders(&c)) {
        p.AbortedByHook = true;
        return 0;
    }
    if (c.FAbort)
        return 0;
    p.WorkBegun = true;
    if (c.OnWorkBegin)
        c.OnWorkBegin(&c, wmRead, c.FContentLength);
    return n;
}

size_t TNewHttp::WriteCallback(char *data, size_t size, size_t count, void *user)
{
    auto &p = *static_cast<TPerform *>(user);
    TNewHttp &c = *p.Self;
    const size_t n = size * count;
    if (c.FAbort)
        return 0;
    if (p.Decoder && n > 0) {
        const TBodyDecoder::TResult r = p.Decoder->Decode(
            data, n, [&p](const char *AData, size_t ALen) { return p.TakeBody(AData, ALen); });
        if (r == TBodyDecoder::drBroken)
            p.DecodeFailed = true;
        if (r != TBodyDecoder::drOk)
            return 0;
    } else if (!p.TakeBody(data, n)) {
        return 0;
    }
    curl_off_t raw = 0;
    curl_easy_getinfo(p.Handle, CURLINFO_SIZE_DOWNLOAD_T, &raw);
    c.FRawBytes = int64_t(raw);
    if (c.Intercept() && raw > p.LastRaw)
        c.Intercept()->Receive(int64_t(raw) - p.LastRaw);
    p.LastRaw = int64_t(raw);
    if (c.OnWork)
        c.OnWork(&c, wmRead, int64_t(raw));
    return c.FAbort ? 0 : n;
}

int TNewHttp::ProgressCallback(void *user, int64_t, int64_t, int64_t, int64_t)
{
    auto &p = *static_cast<TPerform *>(user);
    return p.Self->DisconnectRequested() ? 1 : 0;
}

int TNewHttp::PrereqCallback(void *user, char *, char *, int, int)
{
    auto &p = *static_cast<TPerform *>(user);
    TNewHttp &c = *p.Self;
    if (!c.FConnected.exchange(true) && c.OnConnected)
        c.OnConnected(&c);
    return c.FAbort ? CURL_PREREQFUNC_ABORT : CURL_PREREQFUNC_OK;
}
