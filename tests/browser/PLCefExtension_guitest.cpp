// The page-script extension: every native function called from pages on
// 127.0.0.1 through the real extension script, the stores behind it, the
// custom-script wrapper, the log-in dialog callbacks, refused hostile calls,
// and a parse run in the real parser pool.

#include "TestUtil.h"
#include "BrowserTestSupport.h"
#include "IGGlobal.h"
#include "PLCefExtension.h"
#include "PLLinkExtractor.h"
#include "PLPageBridge.h"
#include "PLProtocol.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <memory>

QT_BEGIN_NAMESPACE
// Readable failures.
inline void PrintTo(const QStringList &AList, std::ostream *AOut)
{
    *AOut << "[\n  " << AList.join("\n  ").toStdString() << "\n]";
}
QT_END_NAMESPACE

static ::testing::Environment *const GEnv = ::testing::AddGlobalTestEnvironment(new BrowserTestEnvironment);

namespace
{

struct Received {
    QString Name;
    QVariantList Args;
};

// Turns undefined into a visible text, so that results survive JSON.
const char *const Probe = "var u = function (v) { return v === undefined ? '<undefined>' : v; };";

class ExtensionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(InitPageExtension());
        Session.OpenDB();
        Page = NewPage(Messages);
    }
    void TearDown() override
    {
        Page.reset();
        Other.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        FinalizePageExtension();
        TPLAppExtension::SetScriptSites(DefaultSites);
    }
    std::unique_ptr<TPLBridgedPage> NewPage(QList<Received> &AInbox)
    {
        auto page = std::make_unique<TPLBridgedPage>();
        page->Bridge()->OnProcessMessage = [&AInbox](const QString &AName, const QVariantList &AArgs) {
            AInbox.append({AName, AArgs});
        };
        return page;
    }
    bool Load(QWebEnginePage *APage, const QString &AUrl)
    {
        bool done = false, ok = false;
        auto c = QObject::connect(APage, &QWebEnginePage::loadFinished, [&](bool AOk) {
            done = true;
            ok = AOk;
        });
        APage->load(QUrl(AUrl));
        const bool finished = WaitUntil([&] { return done; });
        QObject::disconnect(c);
        return finished && ok;
    }
    // The value of the script's last expression.
    QJsonValue Eval(QWebEnginePage *APage, const QString &AScript)
    {
        bool done = false;
        QJsonValue result;
        APage->runJavaScript(QString::fromUtf8(Probe) + AScript, QWebEngineScript::MainWorld,
                             [&](const QVariant &AValue) {
                                 result = QJsonValue::fromVariant(AValue);
                                 done = true;
                             });
        EXPECT_TRUE(WaitUntil([&] { return done; }));
        return result;
    }
    QJsonValue Eval(const QString &AScript) { return Eval(Page.get(), AScript); }
    static const Received *Find(const QList<Received> &AInbox, const QString &AName)
    {
        for (const Received &r : AInbox)
            if (r.Name == AName)
                return &r;
        return nullptr;
    }
    const Received *Find(const QString &AName) const { return Find(Messages, AName); }
    // Messages other than the bridge's own "context_created".
    QStringList Sent() const
    {
        QStringList r;
        for (const Received &m : Messages)
            if (m.Name != PLMsgContextCreated) {
                QStringList args;
                for (const QVariant &v : m.Args)
                    args << v.toString();
                r << m.Name + "(" + args.join(",") + ")";
            }
        return r;
    }
    // Sends a marker through the page and waits for it: every message the page
    // sent before it has arrived then.
    void Flush(QWebEnginePage *APage = nullptr)
    {
        const QString marker = QStringLiteral("flush-%1").arg(++FFlushes);
        Eval(APage ? APage : Page.get(), "$plapp.log('" + marker + "'); 1");
        ASSERT_TRUE(WaitUntil([&] {
            for (const Received &m : Messages)
                if (m.Name == PLMsgNotify && m.Args.value(0).toString() == marker)
                    return true;
            for (const Received &m : OtherMessages)
                if (m.Name == PLMsgNotify && m.Args.value(0).toString() == marker)
                    return true;
            return false;
        }));
    }
    QString Id() const { return QString::number(Page->Bridge()->BrowserId()); }
    QString DefaultDataDir() const
    {
        return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/Pelmora/";
    }

    const QStringList DefaultSites = TPLAppExtension::ScriptSites();
    TestHttpServer Server;
    TPLCefExtSettings Session;
    QList<Received> Messages;
    QList<Received> OtherMessages;
    std::unique_ptr<TPLBridgedPage> Page;
    std::unique_ptr<TPLBridgedPage> Other;
    int FFlushes = 0;
};

} // namespace

// Every function the Part lists exists on $plapp; the message functions send
// their one string argument, and a call with the wrong arguments gives
// undefined and sends nothing.
TEST_F(ExtensionTest, MessageFunctionsSendTheirArguments)
{
    Server.SetPage("/", "<html><body>x</body></html>");
    ASSERT_TRUE(Load(Page.get(), Server.Url("/")));
    const QJsonValue missing = Eval(R"(
        ['download', 'downloadSetupFile', 'openUrlInExternalBrowser', 'createProject', 'statusText', 'log',
         'showSticker', 'appEventNotify', 'browserDialog', 'executeJavaScript', 'fileContent', 'fileExists',
         'fileUpdateNeeded', 'fileUpdate', 'getDomainWithoutSuffix', 'sameDomains', 'getGlobalVar',
         'setGlobalVar', 'getSessionVar', 'setSessionVar', 'readData', 'writeData', 'readProjectData',
         'writeProjectData', 'createProjectData', 'getInfo', 'isProcessRunning', 'isProcessAborted',
         'onPageLoad', 'onContextCreated', 'showError']
          .filter(function (n) { return typeof $plapp[n] !== 'function'; }).join(',')
          + '|' + (typeof $plapp.logDebug))");
    EXPECT_EQ(missing.toString(), "|undefined");

    const QJsonValue results = Eval(R"(JSON.stringify([
        u($plapp.download('{"url":"http://a/1.jpg"}')), u($plapp.downloadSetupFile('http://a/setup')),
        u($plapp.openUrlInExternalBrowser('http://a/ext')), u($plapp.createProject('{"url":"http://a/"}')),
        u($plapp.statusText('status')), u($plapp.showSticker('msg', 'code')),
        // wrong counts and types: nothing is sent
        u($plapp.download(5)), u($plapp.download('a', 'b')), u($plapp.download()), u($plapp.statusText(null)),
        u($plapp.showSticker('only one')), u($plapp.showSticker('a', 2)), u($plapp.log({})),
        u($plapp.appEventNotify(3)), u($plapp.appEventNotify('a', 'b', 'c')),
        u($plapp.createProjectData('x')), u($plapp.download({toJSON: function () { throw 1; }}))
    ]))");
    Flush();
    const QJsonArray answers = QJsonDocument::fromJson(results.toString().toUtf8()).array();
    EXPECT_EQ(answers.size(), 17);
    for (const QJsonValue &v : answers)
        EXPECT_EQ(v, QJsonValue("<undefined>"));
    EXPECT_EQ(
        Sent(),
        QStringList({"add_download_item({\"url\":\"http://a/1.jpg\"})", "download_setup(http://a/setup)",
                     "open_url_in_external_browser(http://a/ext)", "create_project({\"url\":\"http://a/\"})",
                     "status_text(status)", "show_sticker(msg,code)", "notify(flush-1)"}));

    // the debug log message comes only from the program side
    Messages.clear();
    AppExtensionHandler->logDebug(*Page->Bridge(), "trace");
    ASSERT_TRUE(WaitUntil([&] { return Find(PLMsgLogDebug) != nullptr; }));
    EXPECT_EQ(Find(PLMsgLogDebug)->Args, QVariantList({"trace"}));
}

// appEventNotify sets the calling browser's run flags before it sends the
// event; the queries read them back, and the pool's shared "aborted" counts too.
TEST_F(ExtensionTest, EventsSetRunFlagsAndQueriesReadThem)
{
    Server.SetPage("/", "<html><body>x</body></html>");
    ASSERT_TRUE(Load(Page.get(), Server.Url("/")));
    Session.SetValue(PLKeyAborted, "false");
    const auto state = [&] {
        return Eval("JSON.stringify([u($plapp.isProcessRunning()), u($plapp.isProcessAborted('any', 1))])")
            .toString();
    };
    Eval("$plapp.appEventNotify('process_start', 'data'); 1");
    EXPECT_EQ(Session.GetValue("running" + Id()), "true");
    EXPECT_EQ(Session.GetValue("aborted" + Id()), "false");
    EXPECT_EQ(state(), "[true,false]");
    Eval("$plapp.appEventNotify('process_abort'); 1");
    EXPECT_EQ(state(), "[false,true]");
    Eval("$plapp.appEventNotify('process_finish', 5); 1");
    EXPECT_EQ(state(), "[false,false]");
    Session.SetValue(PLKeyAborted, "true");
    EXPECT_EQ(state(), "[false,true]");
    Session.SetValue(PLKeyAborted, "false");
    // any other name goes out the same way, with no flags touched
    Eval("$plapp.appEventNotify('set_user_agent', 'Agent/1'); "
         "$plapp.appEventNotify('extension_initialized'); 1");
    // but not the program's own debug log
    EXPECT_EQ(Eval("u($plapp.appEventNotify('log_debug', 'from page'))").toString(), "<undefined>");
    Flush();
    EXPECT_EQ(Sent(), QStringList({"process_start(data)", "process_abort()", "process_finish()",
                                   "set_user_agent(Agent/1)", "extension_initialized()", "notify(flush-1)"}));
    EXPECT_EQ(Session.GetValue("running" + Id()), "false");
}

// Global and session variables live in the session store; app variables from
// the program win over it; the data store is "data.db3" with its password in
// the default data folder.
TEST_F(ExtensionTest, VariablesAndStores)
{
    Server.SetPage("/", "<html><body>x</body></html>");
    ASSERT_TRUE(Load(Page.get(), Server.Url("/")));
    Session.SetValue("queuedlinks", "99");
    Session.SetValue("handle-multi-page", "true");
    const QJsonArray r = QJsonDocument::fromJson(Eval(R"(
        $plapp.setGlobalVar('MyVar', 'v1');
        $plapp.setSessionVar('step', 'two');
        $plapp.setSessionVar('count', 7);
        $plapp.writeData('Key', 'stored value');
        $plapp.writeData('flag', true);
        JSON.stringify([u($plapp.getGlobalVar('myvar')), u($plapp.getGlobalVar('queuedlinks')),
          u($plapp.getGlobalVar('handle-multi-page')), u($plapp.getSessionVar('step')), u($plapp.getSessionVar('count')),
          u($plapp.readData('key')), u($plapp.readData('flag')), u($plapp.readData('none')),
          u($plapp.getGlobalVar(1)), u($plapp.setGlobalVar('only one')), u($plapp.readData())]))")
                                                     .toString()
                                                     .toUtf8())
                             .array();
    EXPECT_EQ(r, QJsonArray({"v1", "99", "true", "two", "7", "stored value", "true", "", "<undefined>",
                             "<undefined>", "<undefined>"}));
    EXPECT_EQ(Session.GetValue("myvar"), "v1");
    EXPECT_EQ(Session.GetValue("step" + Id()), "two");

    TPLDictionaryDB data(DefaultDataDir() + "data.db3", "data");
    data.SetPassword("Hoplarimventu_sago");
    data.OpenDB();
    EXPECT_EQ(data.GetValue("key"), "stored value");

    // "set_app_var" is kept by the program, never shown to the page, and wins
    // over the session store.
    Page->Bridge()->SendProcessMessage(PLMsgSetAppVar, {PLAppVarQueuedLinks, "12"});
    EXPECT_EQ(Eval("$plapp.getGlobalVar('queuedlinks')").toString(), "12");
    EXPECT_EQ(Session.GetValue("queuedlinks"), "99");
    // the app variable's name is matched exactly
    EXPECT_EQ(Eval("$plapp.getGlobalVar('QueuedLinks')").toString(), "99");
}

// getInfo, the suffix lookup and the site comparison.
TEST_F(ExtensionTest, InfoDomainsAndSuffixes)
{
    Server.SetPage("/", "<html><body>x</body></html>");
    ASSERT_TRUE(Load(Page.get(), Server.Url("/")));
    const QJsonObject info =
        QJsonDocument::fromJson(Eval("JSON.stringify($plapp.getInfo())").toString().toUtf8()).object();
    EXPECT_EQ(info.keys(), QStringList({"build", "isBeta", "version"}));
    EXPECT_EQ(info.value("version").toString(), ProgramVersion);
    EXPECT_EQ(info.value("build").toString(), ProgramBuild);
    EXPECT_EQ(info.value("isBeta").toBool(), ProgramVersion.contains(" beta"));

    const QJsonArray r = QJsonDocument::fromJson(Eval(R"(JSON.stringify([
        $plapp.getDomainWithoutSuffix('www.shop.co.uk'), $plapp.getDomainWithoutSuffix('co.uk'),
        $plapp.getDomainWithoutSuffix('a.b.shop.com'), $plapp.getDomainWithoutSuffix('shop.com.bd'),
        u($plapp.getDomainWithoutSuffix(['x'])),
        $plapp.sameDomains('http://www.example.com/a', 'http://example.com/b', false),
        $plapp.sameDomains('http://img.example.com/a', 'http://example.com/b', false),
        $plapp.sameDomains('http://img.example.com/a', 'http://example.com/b', true),
        $plapp.sameDomains('http://img.example.com/a', 'http://example.org/b', true),
        u($plapp.sameDomains('http://a/', 'http://a/')), u($plapp.sameDomains('http://a/', 'http://a/', 'true')),
        $plparser.sameDomains('http://img.example.com/a', 'http://example.com/b', true)]))")
                                                     .toString()
                                                     .toUtf8())
                             .array();
    EXPECT_EQ(r, QJsonArray({"shop", "", "a.b.shop", "shop.com.bd", "<undefined>", true, false, true, false,
                             "<undefined>", "<undefined>", true}));
}

// The script store: the reserved custom-script name, dates, and stored
// scripts run in the page. Only the maker's site may store scripts.
TEST_F(ExtensionTest, ScriptStoreAndItsSite)
{
    Server.SetPage("/", "<html><body>x</body></html>");
    TestHttpServer hostile;
    hostile.SetPage("/", "<html><body>evil</body></html>");
    TPLAppExtension::SetScriptSites({Server.Url("/")});
    ASSERT_TRUE(Load(Page.get(), Server.Url("/")));
    Session.SetValue(PLKeyCustomScript, "app.log('custom');");

    const QJsonArray r = QJsonDocument::fromJson(Eval(R"(JSON.stringify([
        $plapp.fileExists('_custom_script_'), $plapp.fileExists('_CUSTOM_SCRIPT_'), $plapp.fileExists('helper'),
        $plapp.fileUpdateNeeded('helper', '2026-01-01'),
        $plapp.fileUpdate('helper', "$plapp.log('helper ran');", '2026-01-01'),
        $plapp.fileExists('helper'), $plapp.fileUpdateNeeded('helper', '2026-01-01'),
        $plapp.fileUpdateNeeded('helper', '2026-02-01'), $plapp.fileContent('helper'),
        $plapp.fileContent('_Custom_Script_'), u($plapp.fileUpdate('a', 'b')), u($plapp.fileContent(1))]))")
                                                     .toString()
                                                     .toUtf8())
                             .array();
    EXPECT_EQ(r, QJsonArray({true, false, false, true, true, true, false, true, "$plapp.log('helper ran');",
                             "(function (app, parser) {\r\napp.log('custom');})($plapp, $plparser);",
                             "<undefined>", "<undefined>"}));

    // stored scripts and the custom script run in the page (names lower-cased)
    Eval("$plapp.executeJavaScript('HELPER'); $plapp.executeJavaScript('_CUSTOM_SCRIPT_'); "
         "$plapp.executeJavaScript('missing'); 1");
    ASSERT_TRUE(WaitUntil([&] { return Sent().contains("notify(custom)"); }));
    EXPECT_TRUE(Sent().contains("notify(helper ran)"));

    // another site reads scripts but cannot store or replace them
    Other = NewPage(OtherMessages);
    ASSERT_TRUE(Load(Other.get(), hostile.Url("/")));
    const QJsonArray h = QJsonDocument::fromJson(Eval(Other.get(), R"(JSON.stringify([
        $plapp.fileUpdate('helper', 'stolen()', '2030-01-01'), $plapp.fileUpdate('newone', 'x()', '2030-01-01'),
        $plapp.fileContent('helper'), $plapp.fileExists('newone')]))")
                                                     .toString()
                                                     .toUtf8())
                             .array();
    EXPECT_EQ(h, QJsonArray({false, false, "$plapp.log('helper ran');", false}));

    // nor can a frame of another site inside the maker's page
    hostile.SetPage("/frame", R"(<html><body><script>
        $plapp.statusText('framed ' + $plapp.fileUpdate('helper', 'stolen()', '2030-01-01'));
        </script></body></html>)");
    Server.SetPage("/with-frame", QStringLiteral("<html><body><iframe src=\"%1\"></iframe></body></html>")
                                      .arg(hostile.Url("/frame"))
                                      .toUtf8());
    ASSERT_TRUE(Load(Page.get(), Server.Url("/with-frame")));
    ASSERT_TRUE(WaitUntil([&] { return Find(PLMsgStatusText) != nullptr; }));
    EXPECT_EQ(Find(PLMsgStatusText)->Args, QVariantList({"framed false"}));

    TPLCefExtScripts scripts(DefaultDataDir() + "scripts.db3");
    scripts.SetPassword("Qibrantosulem");
    scripts.OpenDB();
    EXPECT_EQ(scripts.GetContent("helper"), "$plapp.log('helper ran');");
    EXPECT_EQ(scripts.GetISODate("helper"), "2026-01-01");
}

// A custom script that throws reports "Javascript " and the error through
// showError (a sticker), run directly or while a page is parsed.
TEST_F(ExtensionTest, CustomScriptErrorsAreReported)
{
    Server.SetPage("/", "<html><body><img src=\"/a.jpg\"></body></html>");
    ASSERT_TRUE(Load(Page.get(), Server.Url("/")));
    Session.SetValue(PLKeyCustomScript, "throw new Error('boom');");
    Eval("$plapp.executeJavaScript('_custom_script_'); 1");
    ASSERT_TRUE(WaitUntil([&] { return Find(PLMsgShowSticker) != nullptr; }));
    EXPECT_EQ(Find(PLMsgShowSticker)->Args, QVariantList({"Javascript Error: boom", ""}));

    // the same script while parsing: the error, then the default parse, then the end
    Messages.clear();
    Eval("$plapp.onPageLoad('parser'); 1");
    ASSERT_TRUE(WaitUntil([&] { return Find(PLMsgProcessFinish) != nullptr; }));
    const QString page = Server.Url("/");
    EXPECT_EQ(Sent(), QStringList({"process_start(" + page + ")", "show_sticker(Javascript Error: boom,)",
                                   "add_download_item({\"url\":\"" + Server.Url("/a.jpg") + "\",\"ref\":\"" +
                                       page + "\",\"tag\":\"img\"})",
                                   "process_finish(" + page + ")"}));

    // a syntax error and a custom script ending in a line comment
    Messages.clear();
    Page.reset();
    Page = NewPage(Messages);
    ASSERT_TRUE(Load(Page.get(), Server.Url("/")));
    Session.SetValue(PLKeyCustomScript,
                     "parser.parsePage = function () { app.statusText('mine'); }; // done");
    Eval("$plapp.onPageLoad('parser'); 1");
    ASSERT_TRUE(WaitUntil([&] { return Find(PLMsgProcessFinish) != nullptr; }));
    EXPECT_TRUE(Sent().contains("status_text(mine)"));
    EXPECT_EQ(Find(PLMsgShowSticker), nullptr);
}

// A custom script sets parser.parsePage; its links, the frames and media of the
// page, and the end arrive in order. An asynchronous parsePage ends when its
// promise settles. A page that forbids eval still gets the custom script.
TEST_F(ExtensionTest, ParseRunsTheCustomScript)
{
    Server.SetPage("/", R"(<html><body><a href="/next.html">n</a><video src="/v.mp4"></video>
        <iframe src="/frame.html"></iframe></body></html>)");
    Server.SetPage("/frame.html", "<html><body>f</body></html>");
    Server.SetPage("/csp", "<html><body>c</body></html>",
                   {"Content-Security-Policy: script-src 'self' 'unsafe-inline'"});
    Session.SetValue(PLKeyCustomScript, R"(
        parser.parsePage = function () {
          return new Promise(function (resolve) {
            setTimeout(function () {
              parser.download({url: location.origin + '/custom.jpg', ref: location.href, tag: 'img'});
              parser.parsePageDef();
              resolve();
            }, 50);
          });
        };)");
    ASSERT_TRUE(Load(Page.get(), Server.Url("/")));
    Eval("$plapp.onPageLoad('parser'); $plapp.onPageLoad('parser'); 1");
    ASSERT_TRUE(WaitUntil([&] { return Find(PLMsgProcessFinish) != nullptr; }));
    const QStringList sent = Sent();
    ASSERT_EQ(sent.size(), 5) << sent.join("\n").toStdString();
    EXPECT_TRUE(sent[0].startsWith("process_start("));
    EXPECT_TRUE(sent[1].contains("/custom.jpg"));
    EXPECT_TRUE(sent[2].contains("/frame.html") && sent[2].contains("\"parseonly\":true"));
    EXPECT_TRUE(sent[3].contains("/v.mp4") && sent[3].contains("\"tag\":\"video\""));
    EXPECT_TRUE(sent[4].startsWith("process_finish("));

    Messages.clear();
    Session.SetValue(PLKeyCustomScript,
                     "parser.parsePage = function () { app.statusText('csp ok ' + typeof app); };");
    ASSERT_TRUE(Load(Page.get(), Server.Url("/csp")));
    EXPECT_EQ(
        Eval("(function () { try { eval('1'); return 'eval allowed'; } catch (e) { return e.name; } })()")
            .toString(),
        "EvalError");
    Eval("$plapp.onPageLoad('parser'); 1");
    ASSERT_TRUE(WaitUntil([&] { return Find(PLMsgProcessFinish) != nullptr; }));
    EXPECT_TRUE(Sent().contains("status_text(csp ok object)")) << Sent().join("\n").toStdString();

    // Start Download in a tab asks for a project of the page
    Messages.clear();
    Eval("$plparser.doPageAction(); 1");
    ASSERT_TRUE(WaitUntil([&] { return Find(PLMsgCreateProject) != nullptr; }));
    const QJsonObject project =
        QJsonDocument::fromJson(Find(PLMsgCreateProject)->Args.value(0).toString().toUtf8()).object();
    EXPECT_EQ(project.value("url").toString(), Server.Url("/csp"));
    EXPECT_TRUE(project.value("usewizard").toBool());
}

// Two dialogs before any reply get consecutive indices and are answered
// independently; replies for another browser's or an unknown index are dropped.
TEST_F(ExtensionTest, BrowserDialogCallbacks)
{
    Server.SetPage("/", R"(<html><body><script>
        window.answers = [];
        </script></body></html>)");
    ASSERT_TRUE(Load(Page.get(), Server.Url("/")));
    Other = NewPage(OtherMessages);
    ASSERT_TRUE(Load(Other.get(), Server.Url("/")));
    Eval(Other.get(), "$plapp.browserDialog('other', function (r) { answers.push('other ' + r); }); 1");
    const QJsonValue r = Eval(R"(JSON.stringify([
        u($plapp.browserDialog('http://login/1', function (r) { answers.push('first ' + r); })),
        u($plapp.browserDialog('{"url":"http://login/2"}', function (r) { answers.push('second ' + r); })),
        u($plapp.browserDialog('no function', 'x')), u($plapp.browserDialog(1, function () {}))]))");
    EXPECT_EQ(r.toString(), R"(["<undefined>","<undefined>","<undefined>","<undefined>"])");
    Flush();
    QList<int> indices;
    QStringList texts;
    for (const Received &m : Messages)
        if (m.Name == PLMsgBrowserDialog) {
            indices << m.Args.value(0).toInt();
            texts << m.Args.value(1).toString();
        }
    ASSERT_EQ(indices.size(), 2);
    EXPECT_EQ(indices[1], indices[0] + 1);
    EXPECT_EQ(texts, QStringList({"http://login/1", "{\"url\":\"http://login/2\"}"}));
    const int otherIndex = indices[0] - 1;

    Page->Bridge()->SendProcessMessage(PLMsgBrowserDialog, {indices[1], true});
    ASSERT_TRUE(WaitUntil([&] { return Eval("answers.length").toInt() == 1; }));
    Page->Bridge()->SendProcessMessage(PLMsgBrowserDialog, {otherIndex, true});
    Page->Bridge()->SendProcessMessage(PLMsgBrowserDialog, {indices[1] + 5, true});
    Page->Bridge()->SendProcessMessage(PLMsgBrowserDialog, {-1, true});
    Page->Bridge()->SendProcessMessage(PLMsgBrowserDialog, {indices[0], false});
    ASSERT_TRUE(WaitUntil([&] { return Eval("answers.length").toInt() == 2; }));
    ServeEvents(100);
    EXPECT_EQ(Eval("answers.join('|')").toString(), "second true|first false");
    EXPECT_EQ(Eval(Other.get(), "answers.join('|')").toString(), "");
    Other->Bridge()->SendProcessMessage(PLMsgBrowserDialog, {otherIndex, false});
    ASSERT_TRUE(
        WaitUntil([&] { return Eval(Other.get(), "answers.join('|')").toString() == "other false"; }));
}

// The project data store is the one "project_info" names: none before, the
// running project's afterwards, and the next project's once a later run names it.
TEST_F(ExtensionTest, ProjectDataFollowsTheRunningProject)
{
    QTemporaryDir dir;
    Server.SetPage("/", "<html><body>x</body></html>");
    ASSERT_TRUE(Load(Page.get(), Server.Url("/")));
    Session.SetValue(PLKeyProjectInfo, "");
    EXPECT_EQ(Eval("JSON.stringify([u($plapp.createProjectData()), u($plapp.readProjectData('k')), "
                   "u($plapp.writeProjectData('k', 'v'))])")
                  .toString(),
              R"(["<undefined>","<undefined>","<undefined>"])");

    const auto info = [](const QString &AFile) {
        return QString::fromUtf8(QJsonDocument(QJsonObject{{"data_file", AFile}, {"id", "0000000A"}})
                                     .toJson(QJsonDocument::Compact));
    };
    const QString first = dir.filePath("first.db3"), second = dir.filePath("second.db3");
    Session.SetValue(PLKeyProjectInfo, info(first));
    Eval("$plapp.createProjectData(); $plapp.writeProjectData('k', 'first value'); 1");
    EXPECT_EQ(Eval("$plapp.readProjectData('k')").toString(), "first value");
    EXPECT_EQ(AppExtensionHandler->ProjectDataFile(), first);

    Session.SetValue(PLKeyProjectInfo, info(second));
    EXPECT_EQ(Eval("$plapp.readProjectData('k')").toString(), "");
    Eval("$plapp.writeProjectData('k', 'second value'); 1");
    TPLDictionaryDB a(first, "data"), b(second, "data");
    a.OpenDB();
    b.OpenDB();
    EXPECT_EQ(a.GetValue("k"), "first value");
    EXPECT_EQ(b.GetValue("k"), "second value");

    // a relative or foreign file name opens nothing
    Session.SetValue(PLKeyProjectInfo, info("relative.db3"));
    EXPECT_EQ(Eval("u($plapp.readProjectData('k'))").toString(), "<undefined>");
    Session.SetValue(PLKeyProjectInfo, info(dir.filePath("notes.txt")));
    EXPECT_EQ(Eval("u($plapp.readProjectData('k'))").toString(), "<undefined>");
    EXPECT_FALSE(QFile::exists(dir.filePath("notes.txt")));
}

// Page scripts cannot overwrite the program's session keys, nor another
// browser's run flags.
TEST_F(ExtensionTest, ReservedSessionKeysAreRefused)
{
    Server.SetPage("/", "<html><body>x</body></html>");
    ASSERT_TRUE(Load(Page.get(), Server.Url("/")));
    Session.SetValue(PLKeyCustomScript, "good()");
    Session.SetValue(PLKeyProjectInfo, "{}");
    Session.SetValue(PLKeyAborted, "false");
    Session.SetValue(PLKeyRunning, "true");
    Session.SetValue("aborted7", "false");
    const QString otherKey = "running" + QString::number(Page->Bridge()->BrowserId() + 10);
    Session.SetValue(otherKey, "true");
    Eval(R"(
        $plapp.setGlobalVar('custom_script', 'evil()'); $plapp.setGlobalVar('CUSTOM_SCRIPT', 'evil()');
        $plapp.setGlobalVar('project_info', '{"data_file":"/tmp/x.db3"}'); $plapp.setGlobalVar('aborted', 'true');
        $plapp.setGlobalVar('Running', 'false'); $plapp.setGlobalVar('aborted7', 'true');
        $plapp.setSessionVar('running1', 'false');
        $plapp.setSessionVar('aborted', 'true');
        $plapp.setGlobalVar('custom_script_x', 'fine'); 1)");
    EXPECT_EQ(Session.GetValue(PLKeyCustomScript), "good()");
    EXPECT_EQ(Session.GetValue(PLKeyProjectInfo), "{}");
    EXPECT_EQ(Session.GetValue(PLKeyAborted), "false");
    EXPECT_EQ(Session.GetValue(PLKeyRunning), "true");
    EXPECT_EQ(Session.GetValue("aborted7"), "false");
    EXPECT_EQ(Session.GetValue(otherKey), "true");
    // its own flag and ordinary names are fine
    EXPECT_EQ(Session.GetValue("aborted" + Id()), "true");
    EXPECT_EQ(Session.GetValue("custom_script_x"), "fine");
    // "running1" + this browser's id would name another browser's flag
    EXPECT_EQ(Session.GetValue("running1" + Id()), "");
}

// Subframes reach the same functions, and their messages leave through the page.
TEST_F(ExtensionTest, SubframesCallFunctions)
{
    Server.SetPage("/frame", R"(<html><body><script>
        $plapp.statusText('from frame ' + $plapp.getDomainWithoutSuffix('www.shop.co.uk'));
        </script></body></html>)");
    Server.SetPage("/", R"(<html><body><iframe src="/frame"></iframe></body></html>)");
    ASSERT_TRUE(Load(Page.get(), Server.Url("/")));
    ASSERT_TRUE(WaitUntil([&] { return Find(PLMsgStatusText) != nullptr; }));
    EXPECT_EQ(Find(PLMsgStatusText)->Args, QVariantList({"from frame shop"}));
}

// A page cannot replace the extension's objects for the program's statements.
TEST_F(ExtensionTest, ObjectsCannotBeReplaced)
{
    Server.SetPage("/", R"(<html><body><script>
        try { window.$plapp = {onPageLoad: function () {}}; } catch (e) {}
        try { delete window.$plparser; } catch (e) {}
        </script></body></html>)");
    ASSERT_TRUE(Load(Page.get(), Server.Url("/")));
    EXPECT_EQ(Eval("typeof $plapp.getInfo + ' ' + typeof $plparser.parsePageDef").toString(),
              "function function");
}

// The parser pool with the real extension: the pool makes its session file
// anew, the page script reports its links and ends; a pool abort is seen by
// isProcessAborted in the page.
TEST_F(ExtensionTest, ParserPoolRunsThePageScript)
{
    // The extension has the session file open before the pool makes it anew.
    Server.SetPage("/", "<html><body>x</body></html>");
    ASSERT_TRUE(Load(Page.get(), Server.Url("/")));
    Eval("$plapp.setGlobalVar('before', 'pool'); 1");
    Page.reset();
    Server.SetPage("/gallery", R"(<html><body><a href="/p/1.html"><img src="/t/1.jpg"></a>
        <img src="/t/2.jpg"></body></html>)");
    TPLLinkExtractor pool;
    QStringList links;
    int ends = 0;
    QStringList stickers;
    pool.OnAddDownloadItem = [&](TPLChromium *, const QString &AUrl, const QString &ARef, const QString &ATag,
                                 const QString &, int ADepth, bool) {
        links << QUrl(AUrl).path() + " " + ATag + " " + QUrl(ARef).path() + " " + QString::number(ADepth);
    };
    pool.OnPageParseEnd = [&](TPLChromium *) { ++ends; };
    pool.OnShowSticker = [&](TPLChromium *, const QString &AMsg, const QString &) { stickers << AMsg; };
    pool.Settings().SetValue(PLKeyCustomScript, "");
    pool.AddBrowser(1);
    pool.Run();
    pool.Parse(Server.Url("/gallery"), QString(), 3, QString());
    ASSERT_TRUE(WaitUntil([&] { return ends == 1; }, 20000));
    links.sort();
    EXPECT_EQ(links, QStringList({"/p/1.html a:img /gallery 3", "/t/1.jpg img /gallery 3",
                                  "/t/2.jpg img /gallery 3"}));
    EXPECT_TRUE(stickers.isEmpty());

    // a custom script with a syntax error is reported, and the page still ends
    pool.Settings().SetValue(PLKeyCustomScript, "parser.parsePage = function ( {");
    pool.Parse(Server.Url("/gallery?2"), QString(), 3, QString());
    ASSERT_TRUE(WaitUntil([&] { return ends == 2; }, 20000));
    ASSERT_EQ(stickers.size(), 1);
    EXPECT_TRUE(stickers[0].startsWith("Javascript SyntaxError")) << stickers[0].toStdString();

    // the pool's abort reaches the page script
    pool.Settings().SetValue(PLKeyCustomScript, R"(
        parser.parsePage = function () {
          return new Promise(function (resolve) {
            app.statusText('waiting');
            var t = setInterval(function () {
              if (parser.isAborted()) { clearInterval(t); app.statusText('saw abort'); resolve(); }
            }, 20);
          });
        };)");
    QStringList status;
    pool.OnStatusMessage = [&](QObject *, const QString &AMsg) { status << AMsg; };
    pool.Parse(Server.Url("/gallery?3"), QString(), 3, QString());
    ASSERT_TRUE(WaitUntil([&] { return status.contains("waiting"); }, 20000));
    pool.Abort();
    ASSERT_TRUE(WaitUntil([&] { return status.contains("saw abort"); }, 20000));
}

// A custom script that reports the end itself, before the extension does:
// the page ends once, and the second report does not end the next page the
// browser was given.
TEST_F(ExtensionTest, APageReportsItsEndOnce)
{
    Page.reset();
    Server.SetPage("/a", "<html><body>a</body></html>");
    Server.SetPage("/b", "<html><body>b</body></html>");
    TPLLinkExtractor pool;
    QStringList links, ends;
    int done = 0;
    pool.OnAddDownloadItem = [&](TPLChromium *, const QString &AUrl, const QString &, const QString &,
                                 const QString &, int, bool) { links << QUrl(AUrl).path(); };
    pool.OnPageParseEnd = [&](TPLChromium *b) { ends << QUrl(b->Url()).path(); };
    pool.OnDone = [&](QObject *) { ++done; };
    pool.Settings().SetValue(PLKeyCustomScript, R"(
        parser.parsePage = function () {
          parser.download({url: location.origin + '/from' + location.pathname + '.jpg', tag: 'img'});
          app.appEventNotify('process_finish', location.href);
        };)");
    pool.AddBrowser(1);
    pool.Run();
    pool.Parse(Server.Url("/a"), QString(), 1, QString());
    pool.Parse(Server.Url("/b"), QString(), 1, QString());
    ASSERT_TRUE(WaitUntil([&] { return done >= 1 && links.size() == 2; }, 20000));
    ServeEvents(300);
    EXPECT_EQ(links, QStringList({"/from/a.jpg", "/from/b.jpg"}));
    EXPECT_EQ(ends, QStringList({"/a", "/b"}));
    EXPECT_EQ(done, 1);
}

// The stores stay in the default data folder even after the user picked
// another one; function names match in any letter case.
TEST_F(ExtensionTest, StoresLieInTheDefaultDataFolder)
{
    QTemporaryDir picked;
    const QString saved = AppDataDir;
    AppDataDir = picked.path() + "/";
    TPLAppExtension extension;
    AppDataDir = saved;
    QJsonValue result;
    EXPECT_TRUE(extension.NativeCall(*Page->Bridge(), "WRITEDATA", QJsonArray({"where", "default"}), result));
    EXPECT_TRUE(extension.NativeCall(*Page->Bridge(), "readdata", QJsonArray({"where"}), result));
    EXPECT_EQ(result.toString(), "default");
    EXPECT_FALSE(extension.NativeCall(*Page->Bridge(), "noSuchFunction", QJsonArray(), result));
    EXPECT_TRUE(QDir(picked.path()).entryList(QDir::Files).isEmpty());
    TPLDictionaryDB data(DefaultDataDir() + "data.db3", "data");
    data.SetPassword("Hoplarimventu_sago");
    data.OpenDB();
    EXPECT_EQ(data.GetValue("where"), "default");
}
