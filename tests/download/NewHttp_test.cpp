/*
 * Tests TNewHttp, the HTTP client under the download engine, against a local TFixtureHttpServer.
 * The static encoders and _PrepareRequest are checked with tables of input and expected wire text.
 * The other tests run Get and inspect what the fixture server recorded or what reached the
 * response stream. OnAfterRetrieveHeaders runs once the headers are in; there a test points
 * ResponseStream at its buffer, may set MaxBodyBytes, and can return false to decline the body.
 * The compression-bomb tests rerun this executable as a child with a capped address space and
 * judge it by its exit.
 */
#include "NewHttp.h"

#include "DMClasses.h"
#include "FixtureHttpServer.h"
#include "TestUtil.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <QProcess>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdio>

#include <functional>
#include <thread>

namespace
{

TEST(NewHttpEncodingTest, QueryText)
{
    // Unreserved characters and = & stay as they are, while others are percent-encoded from their
    // UTF-8 bytes, so é becomes %C3%A9. A % that starts a valid escape is kept; one that does not,
    // as in 100% or %zz, is itself encoded as %25.
    const std::vector<std::pair<QString, QString>> cases = {
        {QStringLiteral("a b+c"), QStringLiteral("a%20b%2Bc")},
        {QStringLiteral("x=1&y=2.3-4_5"), QStringLiteral("x=1&y=2.3-4_5")},
        {QStringLiteral("/?:@,;!~'()*"), QStringLiteral("%2F%3F%3A%40%2C%3B%21%7E%27%28%29%2A")},
        {QStringLiteral("caf\u00e9"), QStringLiteral("caf%C3%A9")},
        // An escape left in place on purpose (a reserved character) is not encoded twice.
        {QStringLiteral("q=%26%3D"), QStringLiteral("q=%26%3D")},
        {QStringLiteral("100%"), QStringLiteral("100%25")},
        {QStringLiteral("%zz"), QStringLiteral("%25zz")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TNewHttp::EncodeQueryText(c.first), c.second) << c.first.toStdString();
}

TEST(NewHttpEncodingTest, PathText)
{
    // In paths, /, the sub-delimiters, : and @ stay, as do existing escapes and a ?. Space, #, *,
    // +, <, > and control characters such as tab are encoded.
    const std::vector<std::pair<QString, QString>> cases = {
        {QStringLiteral("/a b/c#d*e+f<g>h"), QStringLiteral("/a%20b/c%23d%2Ae%2Bf%3Cg%3Eh")},
        {QStringLiteral("/%41/x?y"), QStringLiteral("/%41/x?y")},
        {QStringLiteral("/\u00e9t\u00e9"), QStringLiteral("/%C3%A9t%C3%A9")},
        {QStringLiteral("/tab\there"), QStringLiteral("/tab%09here")},
        {QStringLiteral("/a-b_c.d~e!f$g&h'i(j)k,l;m=n:o@p"),
         QStringLiteral("/a-b_c.d~e!f$g&h'i(j)k,l;m=n:o@p")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TNewHttp::EncodePathText(c.first), c.second) << c.first.toStdString();
}

TEST(NewHttpEncodingTest, WireUrl)
{
    TNewHttp client;
    // The wire URL drops the user info and the fragment, encodes the space in path and query,
    // turns the %41 escape into A and keeps the host's letter case.
    EXPECT_EQ(
        client._PrepareRequest(QStringLiteral("http://user:pw@Host.example:8080/p a/x.jpg?q=1 2&r=%41#frag")),
        QStringLiteral("http://Host.example:8080/p%20a/x.jpg?q=1%202&r=A"));
    // An empty path becomes /.
    EXPECT_EQ(client._PrepareRequest(QStringLiteral("https://h.example")),
              QStringLiteral("https://h.example/"));
    // Only http and https are accepted; any other scheme throws ENewHttpError before a request is
    // made.
    EXPECT_THROW(client._PrepareRequest(QStringLiteral("ftp://h.example/file")), ENewHttpError);
    EXPECT_THROW(client._PrepareRequest(QStringLiteral("file:///etc/passwd")), ENewHttpError);
}

class NewHttpTest : public ::testing::Test
{
protected:
    TFixtureHttpServer Server;
};

TEST_F(NewHttpTest, CredentialsInTheUrlAreSentAsBasicAuthentication)
{
    Server.Route("/auth", [](const TFixtureRequest &) { return TFixtureResponse::Text("ok"); });
    TNewHttp client;
    // Credentials in the URL must reach the server as a Basic Authorization header.
    client.Get(QStringLiteral("http://user:pw@127.0.0.1:%1/auth").arg(Server.Port()));
    EXPECT_EQ(client.ResponseCode(), 200);
    EXPECT_EQ(Server.Requests().value(0).Header("Authorization"), "Basic dXNlcjpwdw==");
}

TEST_F(NewHttpTest, HeaderValuesWithLineBreaksAreDropped)
{
    Server.Route("/h", [](const TFixtureRequest &) { return TFixtureResponse::Text("ok"); });
    TNewHttp client;
    // Both values carry CR or LF, which would start a new header line on the wire.
    client.Request.UserAgent = QStringLiteral("x\r\nX-Evil: 1");
    client.Request.Referer = QStringLiteral("http://r.example/\nX-Evil: 2");
    client.Get(Server.Url("/h"));
    EXPECT_EQ(client.ResponseCode(), 200);
    const TFixtureRequest r = Server.Requests().value(0);
    // The whole header is dropped, not only the part after the line break.
    EXPECT_FALSE(r.HasHeader("X-Evil"));
    EXPECT_FALSE(r.HasHeader("User-Agent"));
    EXPECT_FALSE(r.HasHeader("Referer"));

    // A clean value on the same client is sent, so dropping a header does not stick to the client.
    client.Request.UserAgent = QStringLiteral("Plain/1.0");
    client.Get(Server.Url("/h"));
    EXPECT_EQ(Server.Requests().value(1).Header("User-Agent"), "Plain/1.0");
}

TEST_F(NewHttpTest, HeadersHookCanDeclineTheBody)
{
    Server.Route("/stall", [](const TFixtureRequest &) {
        TFixtureResponse r = TFixtureResponse::Text(QByteArray(1000, 'x'));
        // The server sends the headers and then holds the body back, so Get would hang if it went
        // on to read it.
        r.Behaviour = TFixtureResponse::bhStallAfterHeaders;
        return r;
    });
    TNewHttp client;
    int calls = 0;
    client.OnAfterRetrieveHeaders = [&](TNewHttp *C) {
        ++calls;
        EXPECT_EQ(C->ContentLength(), 1000);
        // Declining the body must end Get without an exception, within 2 s, after one call of the
        // hook that already knows the length.
        return false;
    };
    QElapsedTimer timer;
    timer.start();
    EXPECT_NO_THROW(client.Get(Server.Url("/stall")));
    EXPECT_LT(timer.elapsed(), 2000);
    EXPECT_EQ(calls, 1);
    // Lets the held response go before the server shuts down.
    Server.ReleaseStalled();
}

// The library's transfer handle of a thread serves one request after another
// and keeps its options: credentials, a proxy and its log-in of one request
// must never go with the next one made on the same thread.
TEST_F(NewHttpTest, OptionsOfOneRequestDoNotGoWithTheNextOnTheSameThread)
{
    // An absolute URL as a route: a request for it arrives only when the client talks to this
    // server as to a proxy.
    const QString proxied = QStringLiteral("http://proxied.example/p");
    for (const char *path : {"/a", "/b", "/d", "/e", "/f"})
        Server.Route(path, [](const TFixtureRequest &) { return TFixtureResponse::Text("ok"); });
    Server.Route(proxied, [](const TFixtureRequest &) { return TFixtureResponse::Text("proxied"); });
    struct Step {
        const char *Name;
        std::function<void(TNewHttp &)> Setup;
        QString Url;
        QByteArray Target, Authorization, ProxyAuthorization;
    };
    const QString base = QStringLiteral("127.0.0.1:%1").arg(Server.Port());
    // The steps run in order on this thread, each with a fresh client. A step without Setup must
    // send neither header, even right after a step that set one.
    const std::vector<Step> steps = {
        {"credentials in the URL", nullptr, "http://user:pw@" + base + "/a", "/a", "Basic dXNlcjpwdw==", ""},
        {"no credentials", nullptr, Server.Url("/b"), "/b", "", ""},
        {"through a proxy with a log-in",
         [this](TNewHttp &C) {
             // The fixture server itself acts as the proxy, so the recorded target is the full URL
             // and Proxy-Authorization carries this log-in.
             C.Proxy.Kind = pkHttp;
             C.Proxy.Host = QStringLiteral("127.0.0.1");
             C.Proxy.Port = Server.Port();
             C.Proxy.Username = QStringLiteral("pu");
             C.Proxy.Password = QStringLiteral("pp");
             C.Proxy.Authentication = true;
         },
         proxied, proxied.toUtf8(), "", "Basic cHU6cHA="},
        {"direct again", nullptr, Server.Url("/d"), "/d", "", ""},
        {"the owner's log-in",
         [](TNewHttp &C) {
             C.Request.Username = QStringLiteral("u2");
             C.Request.Password = QStringLiteral("p2");
             C.Request.BasicAuthentication = true;
         },
         Server.Url("/e"), "/e", "Basic dTI6cDI=", ""},
        {"no log-in again", nullptr, Server.Url("/f"), "/f", "", ""},
    };
    // Each step makes one request, so the server's request i belongs to step i.
    for (size_t i = 0; i < steps.size(); ++i) {
        const Step &step = steps[i];
        TNewHttp client;
        if (step.Setup)
            step.Setup(client);
        ASSERT_NO_THROW(client.Get(step.Url)) << step.Name;
        const TFixtureRequest r = Server.Requests().value(qsizetype(i));
        EXPECT_EQ(r.Target, step.Target) << step.Name;
        EXPECT_EQ(r.Header("Authorization"), step.Authorization) << step.Name;
        EXPECT_EQ(r.Header("Proxy-Authorization"), step.ProxyAuthorization) << step.Name;
    }
}

// Requests keep the library's handles and buffers per thread; a request made
// from a hook of another on the same thread must get its own and leave the
// outer one's body whole.
TEST_F(NewHttpTest, RequestFromAHookOfAnotherOnTheSameThread)
{
    // Large, distinct bodies, so a mix-up between the two transfers' buffers shows as wrong bytes
    // or a wrong length.
    const QByteArray outerBody(700000, 'o'), innerBody(300000, 'i');
    Server.Route("/outer", [&](const TFixtureRequest &) { return TFixtureResponse::Text(outerBody); });
    Server.Route("/inner", [&](const TFixtureRequest &) { return TFixtureResponse::Text(innerBody); });
    QBuffer outerData, innerData;
    outerData.open(QIODevice::WriteOnly);
    innerData.open(QIODevice::WriteOnly);
    TNewHttp outer, inner;
    inner.OnAfterRetrieveHeaders = [&](TNewHttp *C) {
        C->ResponseStream = &innerData;
        return true;
    };
    // The inner Get runs to its end inside the outer's header hook, before any of the outer body
    // is written.
    outer.OnAfterRetrieveHeaders = [&](TNewHttp *C) {
        C->ResponseStream = &outerData;
        inner.Get(Server.Url("/inner"));
        return true;
    };
    outer.Get(Server.Url("/outer"));
    EXPECT_EQ(innerData.data(), innerBody);
    EXPECT_EQ(outerData.data(), outerBody);
    // And the thread's own handles still serve the next request.
    QBuffer again;
    again.open(QIODevice::WriteOnly);
    inner.OnAfterRetrieveHeaders = [&](TNewHttp *C) {
        C->ResponseStream = &again;
        return true;
    };
    // After the nested run, a plain request on this thread must still deliver its whole body.
    inner.Get(Server.Url("/inner"));
    EXPECT_EQ(again.data(), innerBody);
}

TEST_F(NewHttpTest, DisconnectFromAnotherThreadEndsAHangingRequest)
{
    // The server takes the request but never sends headers, so Get waits until something ends it.
    Server.Route("/silent", [](const TFixtureRequest &) {
        TFixtureResponse r;
        r.Behaviour = TFixtureResponse::bhStallBeforeHeaders;
        return r;
    });
    TNewHttp client;
    // Disconnect is called from another thread after 200 ms. Get must then throw ENewHttpError,
    // with the whole wait under 1500 ms.
    std::thread stopper([&] {
        QThread::msleep(200);
        client.Disconnect();
    });
    QElapsedTimer timer;
    timer.start();
    EXPECT_THROW(client.Get(Server.Url("/silent")), ENewHttpError);
    stopper.join();
    EXPECT_LT(timer.elapsed(), 1500);
    Server.ReleaseStalled();
}

TEST_F(NewHttpTest, RawByteCountOfAnEncodedBodyMatchesContentLength)
{
    QByteArray text;
    // 2000 copies of a 14-byte phrase, 28000 bytes that gzip shrinks a lot.
    for (int i = 0; i < 2000; ++i)
        text += "repeated text ";
    Server.Route("/gz", [text](const TFixtureRequest &) {
        TFixtureResponse r = TFixtureResponse::Text(text);
        r.Encoding = TFixtureResponse::encGzip;
        return r;
    });
    TNewHttp client;
    QBuffer body;
    body.open(QIODevice::WriteOnly);
    client.OnAfterRetrieveHeaders = [&](TNewHttp *C) {
        C->ResponseStream = &body;
        return true;
    };
    client.Get(Server.Url("/gz"));
    EXPECT_EQ(body.data(), text);
    // RawBytesReceived counts the bytes as they came over the wire, before decoding. It equals the
    // compressed Content-Length, while the stream gets the full decoded text.
    EXPECT_EQ(client.RawBytesReceived(), client.ContentLength());
    EXPECT_LT(client.ContentLength(), text.size());
}

// A compressed body is whole only when its stream ends properly: one cut off
// inside the stream fails, with or without a Content-Length that matches the
// bytes sent; whole ones (also raw "deflate") decode to the original.
TEST_F(NewHttpTest, CompressedBodyCutOffInsideItsStreamFails)
{
    QByteArray text;
    for (int i = 0; i < 3000; ++i)
        text += "line " + QByteArray::number(i * 7919 % 10007) + "\n";
    QByteArray rawDeflate = TFixtureHttpServer::Deflate(text);
    // Deflate returns the zlib format. Dropping its 2-byte header and 4-byte checksum trailer
    // leaves a raw deflate stream, which the client has to accept too.
    rawDeflate = rawDeflate.mid(2, rawDeflate.size() - 6); // without the zlib wrapper
    struct Case {
        const char *Name;
        QByteArray Encoding;
        QByteArray Body;
        bool NoLength;
        bool Whole;
    };
    const QByteArray gz = TFixtureHttpServer::Gzip(text), zl = TFixtureHttpServer::Deflate(text),
                     br = TFixtureHttpServer::Brotli(text);
    // The gzip case without its last 8 bytes loses the trailer holding the checksum and size.
    // "gzip garbage" is no gzip stream at all, and both must fail.
    const Case cases[] = {
        {"gzip whole", "gzip", gz, false, true},
        {"gzip half, length of the half", "gzip", gz.left(gz.size() / 2), false, false},
        {"gzip half, no length", "gzip", gz.left(gz.size() / 2), true, false},
        {"gzip without its trailer", "gzip", gz.left(gz.size() - 8), false, false},
        {"deflate whole", "deflate", zl, false, true},
        {"raw deflate whole", "deflate", rawDeflate, true, true},
        {"deflate half, no length", "deflate", zl.left(zl.size() / 2), true, false},
        {"br whole", "br", br, false, true},
        {"br half", "br", br.left(br.size() / 2), false, false},
        {"gzip garbage", "gzip", QByteArray(500, 'x'), false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        // /enc is routed again on each pass, so it serves the current case.
        Server.Route("/enc", [c](const TFixtureRequest &) {
            TFixtureResponse r = TFixtureResponse::Text(c.Body, 200, "image/jpeg");
            r.Header("Content-Encoding", c.Encoding);
            r.NoContentLength = c.NoLength;
            return r;
        });
        TNewHttp client;
        QBuffer body;
        body.open(QIODevice::WriteOnly);
        client.OnAfterRetrieveHeaders = [&](TNewHttp *C) {
            C->ResponseStream = &body;
            return true;
        };
        if (c.Whole) {
            EXPECT_NO_THROW(client.Get(Server.Url("/enc")));
            EXPECT_EQ(body.data(), text);
        } else {
            EXPECT_THROW(client.Get(Server.Url("/enc")), ENewHttpError);
        }
    }
}

// A decoded body passing the limit ends the request as soon as it does: a
// small compressed body that would decode to many megabytes is never
// decoded whole.
TEST_F(NewHttpTest, BodyPastItsLimitEndsTheRequest)
{
    // 64 MiB of zero bytes, which gzip packs into a small body.
    const QByteArray bomb = TFixtureHttpServer::Gzip(QByteArray(64 * 1024 * 1024, '\0'));
    Server.Route("/bomb", [bomb](const TFixtureRequest &) {
        TFixtureResponse r = TFixtureResponse::Text(bomb, 200, "image/jpeg");
        r.Header("Content-Encoding", "gzip");
        return r;
    });
    Server.Route("/small",
                 [](const TFixtureRequest &) { return TFixtureResponse::Text(QByteArray(1000, 'a')); });
    TNewHttp client;
    qint64 written = 0;
    QBuffer body;
    body.open(QIODevice::WriteOnly);
    client.OnAfterRetrieveHeaders = [&](TNewHttp *C) {
        C->ResponseStream = &body;
        // The limit is set in the hook on each request, before any of the body arrives.
        C->MaxBodyBytes = 100000;
        return true;
    };
    EXPECT_THROW(client.Get(Server.Url("/bomb")), ENewHttpError);
    EXPECT_TRUE(client.BodyTooLarge());
    written = body.size();
    // No more than the limit reaches the stream, so decoding stopped once it was passed, long
    // before 64 MiB.
    EXPECT_LE(written, 100000);
    // The same client is reused with the buffer emptied. BodyTooLarge must be cleared by a
    // following request that stays under the limit.
    body.buffer().clear();
    body.seek(0);
    EXPECT_NO_THROW(client.Get(Server.Url("/small")));
    EXPECT_FALSE(client.BodyTooLarge());
    EXPECT_EQ(body.data(), QByteArray(1000, 'a'));
}

// ---- Compression bombs ----

const char *const BombChildEnv = "PELMORA_BOMB_CHILD";

#if defined(__SANITIZE_ADDRESS__)
// Under the address sanitizer the memory bound below is looser and the child's address space is
// not capped.
constexpr bool UnderAddressSanitizer = true;
#else
constexpr bool UnderAddressSanitizer = false;
#endif

// Counts what is written and keeps none of it.
class TCountingDevice : public QIODevice
{
public:
    // Total bytes written.
    qint64 Count = 0;

protected:
    // Reading always fails; the device only takes writes.
    qint64 readData(char *, qint64) override { return -1; }
    // Every write is reported as complete, so the client sees no short write, yet nothing is kept.
    // The measured peak then holds only the client's own memory.
    qint64 writeData(const char *, qint64 ALen) override
    {
        Count += ALen;
        return ALen;
    }
};

// The child side of the next test: one bomb ("encoding:decoded size:limit"),
// fetched in this process, whose peak memory is what is measured.
TEST(NewHttpBombChild, Get)
{
    // The parent passes the case in the environment as encoding:size:limit. Without it, as in a
    // normal run of the suite, this test skips.
    const QList<QByteArray> args = qgetenv(BombChildEnv).split(':');
    if (args.size() != 3)
        GTEST_SKIP() << "run by DecodingStaysInBoundedMemory";
    const QByteArray encoding = args[0];
    const qint64 size = args[1].toLongLong(), limit = args[2].toLongLong();
    // Any encoding other than br and gzip becomes deflate.
    const TFixtureResponse::TEncoding kind = encoding == "br"     ? TFixtureResponse::encBrotli
                                             : encoding == "gzip" ? TFixtureResponse::encGzip
                                                                  : TFixtureResponse::encDeflate;
    const QByteArray bomb = TFixtureHttpServer::Bomb(kind, size);
    ASSERT_GT(bomb.size(), 0);
    // The compressed body must be under a 500th of its decoded size: for 1 GiB, under 2147483
    // bytes.
    ASSERT_LT(bomb.size(), size / 500);
    TFixtureHttpServer server;
    server.Route("/bomb", [&](const TFixtureRequest &) {
        TFixtureResponse r = TFixtureResponse::Text(bomb, 200, "image/jpeg");
        r.Header("Content-Encoding", encoding);
        return r;
    });
    TNewHttp client;
    TCountingDevice sink;
    sink.open(QIODevice::WriteOnly);
    client.OnAfterRetrieveHeaders = [&](TNewHttp *C) {
        C->ResponseStream = &sink;
        C->MaxBodyBytes = limit;
        return true;
    };
    // From here on only the peak counts.
    ASSERT_TRUE(testutil::ResetPeakMemory());
    // VmRSS right after the reset is the baseline, and VmHWM after the Get is the peak since the
    // reset. Their difference is what the request added.
    const qint64 before = testutil::ProcessStatusKb("VmRSS");
    // A limit of -1 means none. With a limit, Get must fail with BodyTooLarge and at most the
    // limit written; without one, every decoded byte must arrive.
    if (limit >= 0) {
        EXPECT_THROW(client.Get(server.Url("/bomb")), ENewHttpError);
        EXPECT_TRUE(client.BodyTooLarge());
        EXPECT_LE(sink.Count, limit);
    } else {
        EXPECT_NO_THROW(client.Get(server.Url("/bomb")));
        EXPECT_EQ(sink.Count, size);
    }
    const qint64 grown = testutil::ProcessStatusKb("VmHWM") - before;
    std::printf("peak grew by %lld KB\n", static_cast<long long>(grown));
    // The peak may grow by under 16 MiB, or under 64 MiB with the address sanitizer.
    EXPECT_LT(grown, (UnderAddressSanitizer ? 64 : 16) * 1024);
}

// A few KB of brotli, or a MB of gzip or deflate, that stand for gigabytes:
// decoding stops as soon as the limit is passed, and with no limit the body
// is decoded whole, yet memory grows by no more than a few steps. Each runs
// in a child whose address space is capped, so a regression fails there
// instead of taking the machine's memory.
TEST(NewHttpBombTest, DecodingStaysInBoundedMemory)
{
    // Inside a child this test does nothing, so a child never starts children of its own.
    if (qEnvironmentVariableIsSet(BombChildEnv))
        GTEST_SKIP() << "child process";
    constexpr qint64 MiB = 1024 * 1024, GiB = 1024 * MiB;
    struct Case {
        const char *Encoding;
        qint64 Size;
        qint64 Limit;
    };
    // br at 4 GiB, gzip and deflate at 1 GiB, each with a 1 MiB limit, and then br decoded whole
    // with no limit.
    const Case cases[] = {
        {"br", 4 * GiB, 1 * MiB},
        {"gzip", 1 * GiB, 1 * MiB},
        {"deflate", 1 * GiB, 1 * MiB},
        {"br", 1 * GiB, -1},
    };
    for (const Case &c : cases) {
        // The encoding:size:limit form the child splits on ':'.
        const QString arg =
            QStringLiteral("%1:%2:%3").arg(QLatin1String(c.Encoding)).arg(c.Size).arg(c.Limit);
        SCOPED_TRACE(arg.toStdString());
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(BombChildEnv), arg);
        child.setProcessEnvironment(env);
        // The child's output, its peak line included, appears in this process's output.
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        // The sanitizer reserves terabytes of address space up front.
        if (!UnderAddressSanitizer)
            child.setChildProcessModifier([] {
                // Caps the child's address space at 2^30 bytes, 1 GiB. A decoder that kept the
                // whole 1 GiB or 4 GiB body would then fail inside the child.
                const rlimit cap{rlim_t(1) << 30, rlim_t(1) << 30};
                setrlimit(RLIMIT_AS, &cap);
            });
        // Runs this same executable, filtered to the child test.
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=NewHttpBombChild.Get")});
        ASSERT_TRUE(child.waitForStarted());
        // Two minutes per case. A child still running then is killed, which the exit checks below
        // report.
        if (!child.waitForFinished(120000)) {
            child.kill();
            child.waitForFinished();
        }
        // A crash, a kill or a failed expectation in the child shows here as an abnormal exit or a
        // nonzero code.
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(child.exitCode(), 0);
    }
}

TEST_F(NewHttpTest, SetCookiesOfEveryAnswerAreCollected)
{
    Server.Route("/a", [](const TFixtureRequest &) {
        // The redirect answer carries two Set-Cookie headers and the final answer a third.
        return TFixtureResponse::Redirect("/b").Header("Set-Cookie", "one=1").Header("Set-Cookie", "two=2");
    });
    Server.Route("/b", [](const TFixtureRequest &) {
        return TFixtureResponse::Text("b").Header("Set-Cookie", "three=3");
    });
    TNewHttp client;
    QStringList atRedirect;
    // The redirect hook sees only the cookies of answers received so far.
    client.OnRedirect = [&](TNewHttp *C, QString &, int32_t &, bool &) { atRedirect = C->_SetCookies(); };
    client.Get(Server.Url("/a"));
    EXPECT_EQ(atRedirect, (QStringList{"one=1", "two=2"}));
    // After Get the list holds those of every answer in order, and Url is the final address.
    EXPECT_EQ(client._SetCookies(), (QStringList{"one=1", "two=2", "three=3"}));
    EXPECT_EQ(client.Url(), Server.Url("/b"));
}

TEST_F(NewHttpTest, FixtureServesAFolderAndNothingOutsideIt)
{
    QTemporaryDir dir;
    ASSERT_TRUE(testutil::WriteFileBytes(dir.path() + "/site/sub/page.html", "<p>page</p>"));
    // secret.txt lies next to the served folder, where a path escaping the folder would reach it.
    ASSERT_TRUE(testutil::WriteFileBytes(dir.path() + "/secret.txt", "secret"));
    Server.ServeFolder(QStringLiteral("/site/"), dir.path() + "/site");
    struct TCase {
        QString Path;
        int Status;
    };
    // %2e%2e is an encoded ".." segment. The fixture must answer 403 rather than resolve it out of
    // the folder.
    for (const TCase &c : std::vector<TCase>{{QStringLiteral("/site/sub/page.html"), 200},
                                             {QStringLiteral("/site/missing.html"), 404},
                                             {QStringLiteral("/site/%2e%2e/secret.txt"), 403}}) {
        TNewHttp client;
        QBuffer body;
        body.open(QIODevice::WriteOnly);
        client.OnAfterRetrieveHeaders = [&](TNewHttp *C) {
            C->ResponseStream = &body;
            return true;
        };
        // A status other than 200 makes Get throw ENewHttpError, yet ResponseCode still gives the
        // status.
        if (c.Status == 200)
            EXPECT_NO_THROW(client.Get(Server.Url(c.Path)));
        else
            EXPECT_THROW(client.Get(Server.Url(c.Path)), ENewHttpError);
        EXPECT_EQ(client.ResponseCode(), c.Status) << c.Path.toStdString();
        if (c.Status == 200)
            EXPECT_EQ(body.data(), "<p>page</p>");
        // In no case may the secret file's content reach the body.
        EXPECT_FALSE(body.data().contains("secret"));
    }
}

// Through the engine: the owner's log-in and the file time.
TEST_F(NewHttpTest, OwnerCredentialsAndLastModifiedTime)
{
    Server.Route("/dated.txt", [](const TFixtureRequest &) {
        // The saved file must end up with the time in this Last-Modified header.
        return TFixtureResponse::Text("dated").Header("Last-Modified", "Wed, 21 Oct 2015 07:28:00 GMT");
    });
    QTemporaryDir dir;
    TDownloadManager dm;
    // The manager asks OnGetPassword for the log-in, and the request has to carry it as Basic
    // Authorization.
    dm.OnGetPassword = [](TDownloadManager *, const QString &, QString &ALogin, QString &APassword) {
        ALogin = QStringLiteral("owner");
        APassword = QStringLiteral("secret");
    };
    auto item = std::make_unique<TDownloadItem>();
    item->SetUrl(Server.Url("/dated.txt"));
    item->SetLocalDir(dir.path());
    // Makes the saved file take the server's Last-Modified time.
    item->SetRestoreFileDateTime(true);
    TDownloadItem *it = dm.Items(dm.Add(std::move(item)));
    it->Start();
    QElapsedTimer timer;
    timer.start();
    // Polls for up to 5 s for dpDone and processes Qt events between checks.
    while (it->Phase() != dpDone && timer.elapsed() < 5000) {
        QCoreApplication::processEvents();
        QThread::msleep(2);
    }
    ASSERT_EQ(it->Phase(), dpDone);
    EXPECT_EQ(Server.Requests().value(0).Header("Authorization"), "Basic b3duZXI6c2VjcmV0");
    // Both times are compared in UTC, so the machine's time zone does not matter.
    EXPECT_EQ(QFileInfo(it->FileName()).lastModified().toUTC(),
              QDateTime(QDate(2015, 10, 21), QTime(7, 28), Qt::UTC));
    dm.DeleteAll();
    dm.WaitForDeletedItems();
}

} // namespace
