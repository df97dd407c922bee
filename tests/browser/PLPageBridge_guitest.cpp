// The page bridge (asynchronous messages, the synchronous channel, messages to
// pages), the shared profile and the log-in dialog, against pages on 127.0.0.1.

#include "BrowserTestSupport.h"
#include "PLBrowserDialog.h"
#include "PLPageBridge.h"
#include "PLProtocol.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebEngineCookieStore>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <memory>

static ::testing::Environment *const GEnv = ::testing::AddGlobalTestEnvironment(new BrowserTestEnvironment);

namespace
{

// Answers "echo" with its arguments and "isProcessAborted" with a flag; counts
// the calls; leaves everything else unhandled.
class FakeExtension : public IPLPageExtension
{
public:
    bool Aborted = false;
    int Calls = 0;
    QStringList Consumed;
    bool NativeCall(TPLPageBridge &ABridge, const QString &AName, const QJsonArray &AArgs,
                    QJsonValue &AResult) override
    {
        ++Calls;
        if (AName == QLatin1String("echo")) {
            AResult = AArgs;
            return true;
        }
        if (AName == QLatin1String("isProcessAborted")) {
            AResult = Aborted;
            return true;
        }
        if (AName == QLatin1String("browserId")) {
            AResult = ABridge.BrowserId();
            return true;
        }
        if (AName == QLatin1String("origin")) {
            AResult = ABridge.CallOrigin().toString();
            return true;
        }
        if (AName == QLatin1String("post")) {
            ABridge.PostFromPage(QStringLiteral("posted-") + AArgs.at(0).toString(), {});
            return true;
        }
        if (AName == QLatin1String("nothing"))
            return true; // handled, no value
        return false;
    }
    bool ProgramMessage(TPLPageBridge &, const QString &AName, const QVariantList &AArgs) override
    {
        if (AName != PLMsgSetAppVar)
            return false;
        Consumed << AArgs.value(0).toString() + QLatin1Char('=') + AArgs.value(1).toString();
        return true;
    }
};

struct Received {
    QString Name;
    QVariantList Args;
    QUrl Origin;
};

class PageBridgeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        TPLPageBridge::SetExtension(&Extension);
        Page = std::make_unique<TPLBridgedPage>();
        Page->Bridge()->OnProcessMessage = [this](const QString &AName, const QVariantList &AArgs) {
            Messages.append({AName, AArgs, Page->Bridge()->MessageOrigin()});
        };
    }
    void TearDown() override
    {
        Page.reset();
        TPLPageBridge::SetExtension(nullptr);
    }
    const Received *Find(const QString &AName) const
    {
        for (const Received &r : Messages)
            if (r.Name == AName)
                return &r;
        return nullptr;
    }
    bool WaitFor(const QString &AName, int ATimeout = 10000)
    {
        return WaitUntil([&] { return Find(AName) != nullptr; }, ATimeout);
    }
    QStringList Names() const
    {
        QStringList n;
        for (const Received &r : Messages)
            n << r.Name;
        return n;
    }
    static QString Json(const QVariant &AValue)
    {
        return QJsonDocument::fromVariant(AValue).toJson(QJsonDocument::Compact);
    }

    TestHttpServer Server;
    FakeExtension Extension;
    std::unique_ptr<TPLBridgedPage> Page;
    QList<Received> Messages;
};

} // namespace

// The engine's cache lies in the default data folder even when the user chose
// another data folder before the first page was made.
TEST(BrowserEngine, CacheLiesInTheDefaultDataFolder)
{
    if (TPLBrowserEngine::HasProfile())
        GTEST_SKIP() << "the profile was made by an earlier test";
    QTemporaryDir chosen;
    const QString saved = AppDataDir;
    AppDataDir = chosen.path() + "/";
    QWebEngineProfile *profile = TPLBrowserEngine::Profile();
    AppDataDir = saved;
    EXPECT_EQ(QDir(profile->cachePath()).absolutePath(),
              QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/Pelmora/Cache")
                  .absolutePath());
    EXPECT_TRUE(QDir(chosen.path()).isEmpty());
}

// Script sends before the channel is up and sends after it arrive in order,
// after "context_created" of the main frame.
TEST_F(PageBridgeTest, MessagesFromThePageArriveInOrderAfterContextCreated)
{
    Server.SetPage("/", R"(<html><head><script>
        __plext.send('first', 'a', 1, true);
        __plext.send('second');
        setTimeout(function () { __plext.send('third', 'late'); }, 200);
        </script></head><body>x</body></html>)");
    Page->load(QUrl(Server.Url("/")));
    ASSERT_TRUE(WaitFor("third"));
    EXPECT_EQ(Names(), QStringList({"context_created", "first", "second", "third"}));
    EXPECT_EQ(Messages[1].Args, QVariantList({"a", 1, true}));
    EXPECT_TRUE(Messages[2].Args.isEmpty());
    EXPECT_EQ(Messages[3].Args, QVariantList({"late"}));
}

// "log_debug" comes only from the program: a page or a frame that sends it
// directly is not heard.
TEST_F(PageBridgeTest, PagesCannotWriteTheDebugLog)
{
    const QByteArray sender = R"(<script>
        __plext.send('log_debug', 'from ' + location.pathname);
        __plext.send('after', location.pathname);
        </script>)";
    Server.SetPage("/frame", "<html><body>" + sender + "</body></html>");
    Server.SetPage("/", "<html><body>" + sender + "<iframe src=\"/frame\"></iframe></body></html>");
    Page->load(QUrl(Server.Url("/")));
    ASSERT_TRUE(WaitUntil([&] { return Names().count("after") == 2; }));
    ServeEvents(100);
    EXPECT_FALSE(Names().contains(PLMsgLogDebug));
    Page->Bridge()->PostFromPage(PLMsgLogDebug, {"from the program"});
    ASSERT_TRUE(WaitFor(PLMsgLogDebug));
}

// The synchronous channel returns values in the main frame and in subframes
// (same origin and cross origin), and gives undefined where it is not answered.
TEST_F(PageBridgeTest, SynchronousCallsReturnValuesInEveryFrame)
{
    const QByteArray probe = R"(<script>
        var r = {
          echo: __plext.call('echo', 'x', 5, false),
          aborted: __plext.call('isProcessAborted'),
          id: __plext.call('browserId'),
          origin: __plext.call('origin'),
          nothing: __plext.call('nothing'),
          unknown: __plext.call('noSuchFunction'),
          main: __plext.isMainFrame
        };
        __plext.send('result-' + (location.hash || '#main').substring(1), JSON.stringify(r, function (k, v) { return v === undefined ? 'undefined' : v; }));
        </script>)";
    Server.SetPage("/frame", "<html><body>" + probe + "</body></html>");
    const QString crossOrigin = QStringLiteral("http://localhost:%1/frame#cross").arg(Server.serverPort());
    Server.SetPage("/", "<html><body>" + probe + "<iframe src=\"/frame#same\"></iframe><iframe src=\"" +
                            crossOrigin.toUtf8() + "\"></iframe></body></html>");
    Extension.Aborted = true;
    Page->load(QUrl(Server.Url("/")));
    ASSERT_TRUE(
        WaitUntil([&] { return Find("result-main") && Find("result-same") && Find("result-cross"); }));
    const QString id = QString::number(Page->Bridge()->BrowserId());
    for (const char *frame : {"result-main", "result-same", "result-cross"}) {
        SCOPED_TRACE(frame);
        const QJsonObject r =
            QJsonDocument::fromJson(Find(frame)->Args.value(0).toString().toUtf8()).object();
        EXPECT_EQ(r.value("echo").toArray(), QJsonArray({"x", 5, false}));
        EXPECT_EQ(r.value("aborted"), QJsonValue(true));
        EXPECT_EQ(QString::number(r.value("id").toInt()), id);
        const bool cross = QLatin1String(frame) == QLatin1String("result-cross");
        EXPECT_EQ(QUrl(r.value("origin").toString()).host(), cross ? "localhost" : "127.0.0.1");
        EXPECT_EQ(r.value("nothing").toString(), "undefined");
        EXPECT_EQ(r.value("unknown").toString(), "undefined");
        EXPECT_EQ(r.value("main").toBool(), QLatin1String(frame) == QLatin1String("result-main"));
    }
}

// Where a message comes from, as the program learns it: the page itself, frames
// of its own and of another site, and frames of opaque origin (sandboxed,
// data:), which belong to no site: their origin is empty, never the page's.
TEST_F(PageBridgeTest, MessagesCarryTheOriginOfTheFrameThatSentThem)
{
    const QByteArray probe =
        "var t = (location.hash || '#main').substring(1);"
        "__plext.send('sent-' + t); __plext.call('post', t);"
        "window.prompt('\\u0001plext\\u0001' + JSON.stringify({k: 'post', n: 'raw-' + t, a: []}), '');";
    Server.SetPage("/frame", "<html><body><script>" + probe + "</script></body></html>");
    const QString cross = QStringLiteral("http://localhost:%1/frame#cross").arg(Server.serverPort());
    const QString data =
        "data:text/html," +
        QString::fromUtf8(QUrl::toPercentEncoding("<script>location.hash = 'data';" + probe + "</script>"));
    Server.SetPage("/",
                   "<html><body><script>" + probe + "</script><iframe src=\"/frame#same\"></iframe>" +
                       "<iframe src=\"" + cross.toUtf8() + "\"></iframe>" +
                       "<iframe sandbox=\"allow-scripts allow-modals\" src=\"/frame#sandboxed\"></iframe>" +
                       "<iframe src=\"" + data.toUtf8() + "\"></iframe></body></html>");
    Page->load(QUrl(Server.Url("/")));
    const struct {
        const char *Frame;
        QString Origin;
    } Cases[] = {
        {"main", Server.Url("/")},
        {"same", QStringLiteral("http://127.0.0.1:%1/").arg(Server.serverPort())},
        {"cross", QStringLiteral("http://localhost:%1/").arg(Server.serverPort())},
        {"sandboxed", QString()},
        {"data", QString()},
    };
    for (const auto &C : Cases) {
        for (const char *Way : {"sent-", "posted-", "raw-"}) {
            const QString Name = QLatin1String(Way) + QLatin1String(C.Frame);
            SCOPED_TRACE(Name.toStdString());
            ASSERT_TRUE(WaitFor(Name));
            EXPECT_EQ(Find(Name)->Origin.toString().toStdString(), C.Origin.toStdString());
        }
    }
}

// A frame sandboxed without "allow-modals" cannot use the synchronous channel:
// its calls give undefined instead of hanging or failing the page.
TEST_F(PageBridgeTest, SandboxedFrameWithoutModalsGetsUndefined)
{
    Server.SetPage("/frame", R"(<html><body><script>
        var v = __plext.call('echo', 'x');
        parent.postMessage('sandboxed:' + (v === undefined ? 'undefined' : JSON.stringify(v)), '*');
        </script></body></html>)");
    Server.SetPage("/", R"(<html><body><script>
        window.addEventListener('message', function (e) { __plext.send('frame', String(e.data)); });
        </script><iframe sandbox="allow-scripts" src="/frame"></iframe></body></html>)");
    Page->load(QUrl(Server.Url("/")));
    ASSERT_TRUE(WaitFor("frame"));
    EXPECT_EQ(Find("frame")->Args.value(0).toString(), "sandboxed:undefined");
}

// Messages from the program wait until the page is connected, then reach the
// main frame and, relayed, its subframes; a message the extension consumes
// ("set_app_var") never reaches the page.
TEST_F(PageBridgeTest, MessagesToThePageReachEveryFrame)
{
    const QByteArray listener = R"(<script>
        __plext.onMessage(function (name, args) {
          __plext.send('got', (__plext.isMainFrame ? 'main' : 'sub'), name, JSON.stringify(args));
        });
        if (!__plext.isMainFrame) __plext.send('subframe-up');
        </script>)";
    Server.SetPage("/frame", "<html><body>" + listener + "</body></html>");
    Server.SetPage("/",
                   "<html><head>" + listener + "</head><body><iframe src=\"/frame\"></iframe></body></html>");
    Page->Bridge()->SendProcessMessage(PLMsgBrowserDialog, {3, true});
    Page->Bridge()->SendProcessMessage(PLMsgSetAppVar, {PLAppVarQueuedLinks, "12"});
    Page->load(QUrl(Server.Url("/")));
    ASSERT_TRUE(WaitUntil([&] { return Find("got") && Find("subframe-up"); }));
    EXPECT_EQ(Find("got")->Args, QVariantList({"main", "browser_dialog", "[3,true]"}));
    EXPECT_EQ(Extension.Consumed, QStringList({"queuedlinks=12"}));

    // Once connected, messages go straight to the page and its frames.
    Messages.clear();
    Page->Bridge()->SendProcessMessage(PLMsgBrowserDialog, {4, false});
    ASSERT_TRUE(WaitUntil([&] { return Names().count("got") == 2; }));
    QStringList got;
    for (const Received &r : Messages)
        if (r.Name == "got")
            got << r.Args.value(0).toString() + " " + r.Args.value(1).toString() + " " +
                       r.Args.value(2).toString();
    got.sort();
    EXPECT_EQ(got, QStringList({"main browser_dialog [4,false]", "sub browser_dialog [4,false]"}));
}

// A page that builds its own channel client cannot reach more than the two
// entry points, and cannot break the bridge by deleting its object.
TEST_F(PageBridgeTest, PageCannotDeleteTheBridgeObject)
{
    Server.SetPage("/", R"(<html><body><script>
        setTimeout(function () {
          try {
            new QWebChannel(qt.webChannelTransport, function (ch) {
              var o = ch.objects.plbridge;
              if (o && o.deleteLater) o.deleteLater();
              __plext.send('tried', typeof o);
            });
          } catch (e) { __plext.send('tried', 'no channel class: ' + e); }
        }, 100);
        </script></body></html>)");
    Page->load(QUrl(Server.Url("/")));
    ASSERT_TRUE(WaitFor("tried"));
    ServeEvents(200);
    Messages.clear();
    Page->runJavaScript("__plext.send('after', __plext.call('echo', 1)[0]);");
    ASSERT_TRUE(WaitFor("after"));
    EXPECT_EQ(Find("after")->Args.value(0).toInt(), 1);
}

// A web page cannot open a local file: not in a frame, not by reading it, not
// by sending its browser there.
TEST_F(PageBridgeTest, WebPagesCannotOpenLocalFiles)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("secret.html");
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("<html><body><script>__plext.send('local file ran');</script></body></html>");
    f.close();
    const QByteArray local = QUrl::fromLocalFile(file).toEncoded();
    QByteArray page = R"(<html><body><iframe src="LOCAL"></iframe><script>
        var x = new XMLHttpRequest();
        try { x.open('GET', 'LOCAL', false); x.send(); __plext.send('xhr', String(x.responseText)); }
        catch (e) { __plext.send('xhr', 'refused'); }
        fetch('LOCAL').then(function (r) { return r.text(); }).then(function (t) { __plext.send('fetch', t); },
                                                                   function () { __plext.send('fetch', 'refused'); });
        setTimeout(function () { __plext.send('leaving'); location.href = 'LOCAL'; }, 200);
        </script></body></html>)";
    Server.SetPage("/", page.replace("LOCAL", local));
    Page->load(QUrl(Server.Url("/")));
    ASSERT_TRUE(WaitFor("leaving"));
    ASSERT_TRUE(WaitFor("fetch"));
    ServeEvents(700);
    EXPECT_EQ(Find("local file ran"), nullptr);
    EXPECT_FALSE(Find("xhr")->Args.value(0).toString().contains("local file ran"));
    EXPECT_FALSE(Find("fetch")->Args.value(0).toString().contains("local file ran"));
    EXPECT_EQ(Page->url(), QUrl(Server.Url("/")));
    // The program itself still opens one.
    Page->load(QUrl::fromLocalFile(file));
    ASSERT_TRUE(WaitFor("local file ran"));
}

// Ordinary dialogs of a page are suppressed while the owner says so: the
// script goes on at once with the negative answer.
TEST_F(PageBridgeTest, SuppressedDialogsAnswerAtOnce)
{
    Page->DialogsSuppressed = [] { return true; };
    Server.SetPage("/", R"(<html><body><script>
        alert('x');
        __plext.send('answers', String(confirm('y')), String(prompt('z', 'default')));
        </script></body></html>)");
    Page->load(QUrl(Server.Url("/")));
    ASSERT_TRUE(WaitFor("answers"));
    EXPECT_EQ(Find("answers")->Args, QVariantList({"false", "null"}));
}

// The extension script given to the bridge runs in new pages after the
// bootstrap, so it can build its objects on __plext.
TEST_F(PageBridgeTest, ExtensionScriptRunsAfterTheBootstrap)
{
    TPLPageBridge::SetExtensionScript(
        "window.$plapp = { onPageLoad: function (kind) { __plext.send('loaded', kind); } };");
    auto page = std::make_unique<TPLBridgedPage>();
    TPLPageBridge::SetExtensionScript(QString());
    page->Bridge()->OnProcessMessage = [this](const QString &AName, const QVariantList &AArgs) {
        Messages.append({AName, AArgs});
    };
    Server.SetPage("/", "<html><body>x</body></html>");
    QObject::connect(page.get(), &QWebEnginePage::loadFinished, page.get(), [&page](bool) {
        page->Bridge()->RunStatement(PLCallStatement(PLFuncOnPageLoad, PLKindBrowser));
    });
    page->load(QUrl(Server.Url("/")));
    ASSERT_TRUE(WaitFor("loaded"));
    EXPECT_EQ(Find("loaded")->Args, QVariantList({"browser"}));
}

// Every page uses the one named profile; its cookies reach the mirror that
// download workers read, HttpOnly ones included, and go away when removed.
TEST_F(PageBridgeTest, ProfileCookiesReachTheMirror)
{
    EXPECT_EQ(Page->profile(), TPLBrowserEngine::Profile());
    EXPECT_EQ(TPLBrowserEngine::Profile()->storageName(), TPLBrowserEngine::ProfileName);
    EXPECT_FALSE(TPLBrowserEngine::Profile()->isOffTheRecord());
    EXPECT_TRUE(TPLBrowserEngine::Profile()->cachePath().startsWith(AppDataDir + "Cache"));
    EXPECT_TRUE(Page->isAudioMuted());
    Server.SetPage("/login", "<html><body>ok</body></html>",
                   {"Set-Cookie: sid=a b\"c; Path=/; HttpOnly", "Set-Cookie: theme=dark; Path=/login"});
    Page->load(QUrl(Server.Url("/login")));
    const QUrl url(Server.Url("/login/next"));
    ASSERT_TRUE(WaitUntil([&] {
        const QString text = TPLBrowserEngine::Cookies().CookieText(url);
        return text.contains("sid") && text.contains("theme");
    }));
    EXPECT_EQ(TPLBrowserEngine::Cookies().CookieText(url), "theme=dark;sid=a b\"c");
    EXPECT_EQ(TPLBrowserEngine::Cookies().CookieText(QUrl(Server.Url("/other"))), "sid=a b\"c");
    TPLBrowserEngine::Profile()->cookieStore()->deleteAllCookies();
    ASSERT_TRUE(WaitUntil([&] { return TPLBrowserEngine::Cookies().CookieText(url).isEmpty(); }));
}

// ---------------------------------------------------------------- log-in dialog

namespace
{
// Runs AAction on the modal dialog as soon as it is up.
void WhenDialogShows(std::function<void(TfrmBrowserDialog *)> AAction)
{
    auto *timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, AAction]() {
        if (auto *d = qobject_cast<TfrmBrowserDialog *>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            AAction(d);
        }
    });
    timer->start();
}
} // namespace

TEST(BrowserDialog, TextsSizeAndLayout)
{
    TfrmBrowserDialog d;
    EXPECT_EQ(d.Label2->text(), "&Address (URL):");
    EXPECT_EQ(d.Label2->buddy(), d.edtUrl);
    EXPECT_EQ(d.edtUrl->text(), "about:blank");
    EXPECT_EQ(d.btnGo->text(), "GO");
    EXPECT_EQ(d.btnContinue->text(), "Continue Downloading (log in, then click this button)");
    EXPECT_EQ(d.btnCancel->text(), "Cancel");
    EXPECT_EQ(d.cbBlockPopup->text(), "&Block Popup Windows");
    EXPECT_TRUE(d.cbBlockPopup->isChecked());
    EXPECT_EQ(d.size(), QSize(825, 722));
    d.show();
    // The button bar sits above the address bar, the browser below both.
    EXPECT_LT(d.Panel1->geometry().top(), d.Panel2->geometry().top());
    EXPECT_LT(d.Panel2->geometry().top(), d.Chromium->geometry().top());
    EXPECT_EQ(d.Chromium->page()->profile(), TPLBrowserEngine::Profile());
}

// Only the Continue button gives true.
TEST(BrowserDialog, ResultIsTrueOnlyForContinue)
{
    TestHttpServer server;
    server.SetPage("/login", "<html><head><title>Log in here</title></head><body>form</body></html>");
    struct Case {
        const char *Name;
        std::function<void(TfrmBrowserDialog *)> Close;
        bool Expected;
    };
    const Case cases[] = {
        {"continue", [](TfrmBrowserDialog *d) { d->btnContinue->click(); }, true},
        {"cancel", [](TfrmBrowserDialog *d) { d->btnCancel->click(); }, false},
        {"close box", [](TfrmBrowserDialog *d) { d->close(); }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        QString caption, address;
        WhenDialogShows([&](TfrmBrowserDialog *d) {
            WaitUntil([&] { return d->windowTitle() == "Log in here"; });
            caption = d->windowTitle();
            address = d->edtUrl->text();
            c.Close(d);
        });
        EXPECT_EQ(ShowBrowserDialog(server.Url("/login"), true, true), c.Expected);
        EXPECT_EQ(caption, "Log in here");
        EXPECT_EQ(address, server.Url("/login"));
    }
}

// Without the toolbar there is no Continue button: closing is the only way
// out and gives false. Without resizing the size is fixed and there is no
// status bar.
TEST(BrowserDialog, WithoutToolbarOrResizing)
{
    bool toolbarShown = true, statusShown = true;
    QSize minSize, maxSize;
    WhenDialogShows([&](TfrmBrowserDialog *d) {
        toolbarShown = d->Panel1->isVisible() || d->Panel2->isVisible() || d->btnContinue->isVisible();
        statusShown = d->SB->isVisible();
        minSize = d->minimumSize();
        maxSize = d->maximumSize();
        d->close();
    });
    EXPECT_FALSE(ShowBrowserDialog("about:blank", false, false));
    EXPECT_FALSE(toolbarShown);
    EXPECT_FALSE(statusShown);
    EXPECT_EQ(minSize, QSize(825, 722));
    EXPECT_EQ(maxSize, QSize(825, 722));
}

// Only web pages open in the dialog: other addresses give false without it.
TEST(BrowserDialog, OnlyWebAddressesOpen)
{
    int shown = 0;
    QTimer closer;
    closer.setInterval(20);
    QObject::connect(&closer, &QTimer::timeout, [&]() {
        if (auto *d = qobject_cast<TfrmBrowserDialog *>(QApplication::activeModalWidget())) {
            ++shown;
            d->btnContinue->click();
        }
    });
    closer.start();
    for (const char *url : {"file:///etc/hostname", "/etc/hostname", "javascript:alert(1)",
                            "data:text/html,<b>x</b>", "ftp://127.0.0.1/x"}) {
        SCOPED_TRACE(url);
        EXPECT_FALSE(ShowBrowserDialog(QString::fromUtf8(url), true, true));
    }
    EXPECT_EQ(shown, 0);
    TestHttpServer server;
    server.SetPage("/login", "<html><body>form</body></html>");
    EXPECT_TRUE(ShowBrowserDialog(server.Url("/login"), true, true));
    EXPECT_EQ(shown, 1);
}

// A popup stays blocked while "Block Popup Windows" is checked and opens as a
// window of its own when it is not.
TEST(BrowserDialog, PopupRules)
{
    TestHttpServer server;
    server.SetPage("/popup", "<html><body>popup</body></html>");
    server.SetPage("/", "<html><body><script>window.open('/popup', '_blank');</script></body></html>");
    for (bool block : {true, false}) {
        SCOPED_TRACE(block ? "blocked" : "allowed");
        server.ClearRequests();
        TfrmBrowserDialog d;
        d.cbBlockPopup->setChecked(block);
        d.FUrl = server.Url("/");
        d.show();
        ASSERT_TRUE(WaitUntil([&] { return server.CountFor("/") == 1; }));
        if (block) {
            ServeEvents(700);
            EXPECT_TRUE(d.Popups().isEmpty());
            EXPECT_EQ(server.CountFor("/popup"), 0);
        } else {
            ASSERT_TRUE(WaitUntil([&] { return server.CountFor("/popup") == 1; }));
            ASSERT_EQ(d.Popups().size(), 1);
            EXPECT_TRUE(d.Popups().first()->isVisible());
        }
    }
}
