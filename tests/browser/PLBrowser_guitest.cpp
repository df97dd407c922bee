// The browser tab form against pages of the fixture server: the address box
// and its history, the page-load hook, new tabs, titles, the request hook and
// certificates.

#include "PLBrowser.h"

#include "BrowserTestSupport.h"
#include "FixtureHttpServer.h"
#include "IGGlobal.h"
#include "PLPageBridge.h"
#include "WebPageEval.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>
#include <QWebEngineScript>
#include <QWebEngineUrlRequestInfo>
#include <memory>

// Googletest takes ownership of the environment and runs its SetUp before the first test and its
// TearDown after the last, so the globals and engine switches are in place before any page of this
// file loads.
static ::testing::Environment *const GEnv = ::testing::AddGlobalTestEnvironment(new BrowserTestEnvironment);

namespace
{

// Messages a test reads: the page-load hook and the page action.
const char *const TestExtension = R"JS(
window.$plapp = { onPageLoad: function (kind) { __plext.send('page_load', String(kind), location.href); } };
window.$plparser = { doPageAction: function () { __plext.send('page_action', location.href); } };
)JS";

// Callers pass the rest of the head, its closing tag and the body: Html("</head><body>b</body>")
// gives "<html><head></head><body>b</body></html>", sent with status 200 as UTF-8 HTML.
TFixtureResponse Html(const QByteArray &ABody)
{
    return TFixtureResponse::Text("<html><head>" + ABody + "</html>", 200, "text/html; charset=utf-8");
}

// The centre of an element of the page, in the view's coordinates.
QPoint CentreOf(QWebEnginePage *APage, const QString &AId)
{
    // The script returns the element's centre in CSS pixels relative to the viewport; a left of 8
    // and a width of 884 give x = 450. The int casts truncate any fraction.
    const QVariantList v =
        EvalJs(APage,
               QStringLiteral("(function(){var r=document.getElementById('%1').getBoundingClientRect();"
                              "return [r.left + r.width / 2, r.top + r.height / 2];})()")
                   .arg(AId))
            .toList();
    // Anything but a two-element list, such as an id not on the page, gives QPoint(0, 0).
    return v.size() == 2 ? QPoint(int(v[0].toDouble()), int(v[1].toDouble())) : QPoint();
}

// One record per OnOpenNewTab call; Focus says whether the new tab was asked to take focus.
struct NewTab {
    QString Url;
    bool Focus;
};

// Each test gets its own server, tab widget and lists, so recorded tabs, messages and foreign
// addresses never carry over between tests.
class BrowserFormTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The page-load and page-action hooks of TestExtension are what send the page_load and
        // page_action messages the tests read; TearDown clears the script again.
        TPLPageBridge::SetExtensionScript(QString::fromUtf8(TestExtension));
        FSavedSites = MakerSiteUrls;
        MakerSiteUrls = {QStringLiteral("http://localhost:%1/").arg(Server.Port())};
        // Nothing may leave the machine.
        TfrmBrowser::OnRequest = [this](QWebEngineUrlRequestInfo &AInfo) {
            const QUrl u = AInfo.requestUrl();
            const QString host = u.host();
            if ((u.scheme() == QLatin1String("http") || u.scheme() == QLatin1String("https")) &&
                host != QLatin1String("127.0.0.1") && host != QLatin1String("localhost") &&
                !host.endsWith(QLatin1String(".localhost")))
                Foreign << u.toString();
        };
        // A shown, sized widget gives the views real geometry, which the mouse clicks at element
        // centres need.
        Tabs = std::make_unique<QTabWidget>();
        Tabs->resize(900, 700);
        Tabs->show();
    }
    void TearDown() override
    {
        // Destroying the tab widget deletes every sheet and form; the DeferredDelete pass then
        // runs the deleteLater calls they left, before the hooks and the site list are reset.
        Tabs.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        TfrmBrowser::OnRequest = nullptr;
        MakerSiteUrls = FSavedSites;
        TPLPageBridge::SetExtensionScript(QString());
        // Any request that left the machine fails the test, with all such addresses joined by
        // spaces.
        EXPECT_TRUE(Foreign.isEmpty()) << Foreign.join(' ').toStdString();
    }

    // The hooks are set before Start, so nothing the first load sends is missed; the form sits in
    // a margin-free sheet that becomes the current tab, titled "Loading...".
    TfrmBrowser *MakeForm(const QString &AUrl)
    {
        auto *sheet = new QWidget;
        auto *layout = new QVBoxLayout(sheet);
        layout->setContentsMargins(0, 0, 0, 0);
        auto *form = new TfrmBrowser(sheet, AUrl);
        layout->addWidget(form);
        form->OnOpenNewTab = [this](const QString &AUrl, bool AFocus) { NewTabs.append({AUrl, AFocus}); };
        form->Page()->Bridge()->OnProcessMessage = [this](const QString &AName, const QVariantList &AArgs) {
            // Stored as "name arg0 arg1": page_load with ("browser", U) gives "page_load browser
            // U", while page_action has one argument and so ends in a space.
            Messages << AName + QLatin1Char(' ') + AArgs.value(0).toString() + QLatin1Char(' ') +
                            AArgs.value(1).toString();
        };
        Tabs->setCurrentIndex(Tabs->addTab(sheet, QStringLiteral("Loading...")));
        form->Start();
        return form;
    }
    // A load counts as finished only when the page is at AUrl and the Start Download button is
    // enabled, waiting up to 15 seconds.
    bool WaitLoaded(TfrmBrowser *AForm, const QString &AUrl)
    {
        return WaitUntil(
            [&] { return AForm->Page()->url().toString() == AUrl && AForm->btnExec->isEnabled(); }, 15000);
    }
    void TypeAddress(TfrmBrowser *AForm, const QString &AText)
    {
        QLineEdit *edit = AForm->cbUrl->lineEdit();
        edit->setFocus();
        // Selecting all makes the typed text replace the address already in the box; Return then
        // submits it.
        edit->selectAll();
        QTest::keyClicks(edit, AText);
        QTest::keyClick(edit, Qt::Key_Return);
    }
    // Items in box order, so index 0 is the top of the history.
    QStringList History(TfrmBrowser *AForm) const
    {
        QStringList r;
        for (int i = 0; i < AForm->cbUrl->count(); ++i)
            r << AForm->cbUrl->itemText(i);
        return r;
    }
    // The space belongs to the prefix, so "page_load" never matches a longer name; "page_load
    // browser U" yields "browser U".
    QStringList MessagesNamed(const QString &AName) const
    {
        QStringList r;
        for (const QString &m : Messages)
            if (m.startsWith(AName + QLatin1Char(' ')))
                r << m.mid(AName.size() + 1);
        return r;
    }

    TFixtureHttpServer Server;
    std::unique_ptr<QTabWidget> Tabs;
    QList<NewTab> NewTabs;
    QStringList Messages;
    QStringList Foreign;
    // The site list from before SetUp, put back in TearDown.
    QStringList FSavedSites;
};

TEST(BrowserFormTextTest, TitlesAndStatusTextsAreCut)
{
    // At the limit the text is unchanged; one character over, it is cut to the limit and "..." is
    // added, so 31 characters become 33.
    EXPECT_EQ(PLShortTitle(QString(30, 'a'), 30), QString(30, 'a'));
    EXPECT_EQ(PLShortTitle(QString(31, 'a'), 30), QString(30, 'a') + "...");
    EXPECT_EQ(PLShortTitle(QString(121, 'b'), 120), QString(120, 'b') + "...");
}

TEST(BrowserFormTextTest, ProductHostIsTheExactHostOrASubdomain)
{
    const QStringList saved = MakerSiteUrls;
    // The list is saved and put back at the end, since IsProductHost and StartPageUrl read this
    // global.
    MakerSiteUrls = {QStringLiteral("https://www.pelmora.example/")};
    const struct {
        const char *Host;
        bool Product;
    } cases[] = {
        {"www.pelmora.example", true}, {"pelmora.example", true},        {"cdn.pelmora.example", true},
        {"WWW.Pelmora.Example", true}, {"pelmora.example.", true},       {"pelmora.example.evil.test", false},
        {"notpelmora.example", false}, {"www.pelmora.example.x", false}, {"", false},
        {"evil.test", false},
    };
    // The cases accept the exact host, the bare domain, a subdomain, other letter case and a
    // trailing dot, and refuse lookalike prefixes, extra labels after the domain and the empty
    // host.
    for (const auto &c : cases)
        EXPECT_EQ(TfrmBrowser::IsProductHost(QString::fromLatin1(c.Host)), c.Product) << c.Host;
    // The start page is the first site address with "startpage/" appended.
    EXPECT_EQ(TfrmBrowser::StartPageUrl(), "https://www.pelmora.example/startpage/");
    MakerSiteUrls = saved;
}

// Requests for dialogs from a page: one at a time; refusals within a minute
// stop the page, older ones do not count; only the user's reload lifts it.
TEST(BrowserFormTextTest, PageDialogGateStopsAPageThatKeepsAsking)
{
    // The window is strictly under a minute: {0, 1000, 59999} stops, {0, 30000, 60000} does not,
    // since the third is 60000 ms after the first, and in {0, 70000, 80000, 90000} only the last
    // three, 20000 ms apart, count.
    const struct {
        const char *Name;
        QList<qint64> RefusedAt; // milliseconds
        bool Stopped;
    } Cases[] = {
        {"three within a minute", {0, 1000, 59999}, true},
        {"the first one a minute old", {0, 30000, 60000}, false},
        {"spread over two minutes", {0, 50000, 100000}, false},
        {"the last three within a minute", {0, 70000, 80000, 90000}, true},
        {"two only", {0, 1}, false},
    };
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.Name);
        TPLPageDialogGate Gate;
        qint64 Now = 0;
        // A clock the test sets by hand, so each refusal lands at the exact time in the table.
        Gate.Now = [&Now] { return Now; };
        // Nothing open: requests are taken and nothing is counted.
        for (int i = 0; i < 10; ++i)
            EXPECT_TRUE(Gate.Admit("create_project", "http://a/", true));
        // From here, requests that would open a dialog are refused and counted.
        Gate.SetDialogOpen(true);
        // What opens no dialog still comes in while one is open.
        EXPECT_TRUE(Gate.Admit("add_download_item", "http://a/", false));
        for (qint64 At : C.RefusedAt) {
            Now = At;
            EXPECT_FALSE(Gate.Admit("create_project", "http://a/", true));
        }
        EXPECT_EQ(Gate.Stopped(), C.Stopped);
        // With the dialog closed, a stopped gate still turns away both kinds of request and counts
        // each one, which gives the 2 ignored.
        Gate.SetDialogOpen(false);
        EXPECT_EQ(Gate.Admit("add_download_item", "http://a/", false), !C.Stopped);
        EXPECT_EQ(Gate.Admit("create_project", "http://a/", true), !C.Stopped);
        EXPECT_EQ(Gate.Ignored(), C.Stopped ? 2 : 0);
        // Resume lifts the stop and resets the ignored count to 0.
        Gate.Resume("http://a/");
        EXPECT_FALSE(Gate.Stopped());
        EXPECT_EQ(Gate.Ignored(), 0);
        EXPECT_TRUE(Gate.Admit("create_project", "http://a/", true));
        // Earlier refusals are forgotten: it takes three new ones again.
        Gate.SetDialogOpen(true);
        // Three direct refusals at the same clock reading stop the gate again, so the count
        // started over after Resume.
        Gate.Refuse("http://a/");
        Gate.Refuse("http://a/");
        EXPECT_FALSE(Gate.Stopped());
        Gate.Refuse("http://a/");
        EXPECT_TRUE(Gate.Stopped());
    }
}

TEST_F(BrowserFormTest, ToolbarAndStartDownload)
{
    Server.Route("/p", [](const TFixtureRequest &) { return Html("<title>P</title></head><body>p</body>"); });
    TfrmBrowser *form = MakeForm(Server.Url("/p"));
    // The page's title goes to the tab, not to the form, so its window title keeps the tab's first
    // text.
    EXPECT_EQ(form->windowTitle(), "Loading...");
    EXPECT_EQ(form->panBrowserNavToolbar->height(), 36);
    EXPECT_EQ(form->btnBack->toolTip(), "Go back");
    EXPECT_EQ(form->btnForward->toolTip(), "Go forward");
    EXPECT_EQ(form->btnHome->toolTip(), "Home");
    EXPECT_EQ(form->btnRefresh->toolTip(), "Refresh or Stop");
    EXPECT_EQ(form->btnExec->toolTip(), "Start Download");
    ASSERT_TRUE(WaitLoaded(form, Server.Url("/p")));
    // After a load the refresh button shows its refresh image.
    EXPECT_EQ(form->btnRefresh->property("image").toString(), "refresh");
    EXPECT_FALSE(form->btnBack->isEnabled());

    // A hovered link's address shows below the form, cut to 120 characters.
    Q_EMIT form->Page()->linkHovered(Server.Url("/") + QString(200, 'x'));
    EXPECT_EQ(QToolTip::text(), (Server.Url("/") + QString(200, 'x')).left(120) + "...");
    // An empty address clears the tip, so it does not stay for later checks.
    Q_EMIT form->Page()->linkHovered(QString());

    // Start Download runs the page action hook, which sends the page's address.
    form->btnExec->click();
    ASSERT_TRUE(WaitUntil([&] { return !MessagesNamed("page_action").isEmpty(); }));
    // trimmed removes the trailing space of a one-argument message.
    EXPECT_EQ(MessagesNamed("page_action").value(0).trimmed(), Server.Url("/p"));

    // Home is the product site's start page.
    Server.Route("/startpage/", [](const TFixtureRequest &) { return Html("</head><body>start</body>"); });
    form->btnHome->click();
    const QString start = TfrmBrowser::StartPageUrl();
    ASSERT_TRUE(WaitLoaded(form, start));
    EXPECT_TRUE(form->btnBack->isEnabled());
    form->btnBack->click();
    ASSERT_TRUE(WaitLoaded(form, Server.Url("/p")));
    EXPECT_TRUE(form->btnForward->isEnabled());
}

TEST_F(BrowserFormTest, AddressBoxHistory)
{
    // /r redirects to /a, so the box must record the address the load ended at, not the one typed.
    Server.Route("/r", [this](const TFixtureRequest &) {
        return TFixtureResponse::Redirect(Server.Url("/a").toUtf8());
    });
    Server.Route(
        "/a", [](const TFixtureRequest &) { return Html("</head><body><a id='l' href='/c'>c</a></body>"); });
    Server.Route("/b", [](const TFixtureRequest &) { return Html("</head><body>b</body>"); });
    Server.Route("/c", [](const TFixtureRequest &) { return Html("</head><body>c</body>"); });
    TfrmBrowser *form = MakeForm(QString());

    // After a redirect the final address heads the history.
    TypeAddress(form, Server.Url("/r"));
    ASSERT_TRUE(WaitLoaded(form, Server.Url("/a")));
    // The history is updated after the load, so the test waits for the item rather than reading it
    // at once.
    ASSERT_TRUE(WaitUntil([&] { return form->cbUrl->count() == 1; }));
    EXPECT_EQ(History(form), QStringList{Server.Url("/a")});

    TypeAddress(form, Server.Url("/b"));
    ASSERT_TRUE(WaitLoaded(form, Server.Url("/b")));
    ASSERT_TRUE(WaitUntil([&] { return form->cbUrl->count() == 2; }));
    EXPECT_EQ(History(form), (QStringList{Server.Url("/b"), Server.Url("/a")}));

    // The same address again moves to the top, without a second copy.
    TypeAddress(form, Server.Url("/a"));
    ASSERT_TRUE(WaitLoaded(form, Server.Url("/a")));
    // Going back to /a moves it to the front; the count stays 2.
    ASSERT_TRUE(WaitUntil([&] { return form->cbUrl->itemText(0) == Server.Url("/a"); }));
    EXPECT_EQ(History(form), (QStringList{Server.Url("/a"), Server.Url("/b")}));

    // A followed link adds nothing; the box shows where the page went.
    EvalJs(form->Page(), "document.getElementById('l').click()");
    ASSERT_TRUE(WaitLoaded(form, Server.Url("/c")));
    // The pause gives a late history change time to show.
    ServeEvents(200);
    EXPECT_EQ(History(form), (QStringList{Server.Url("/a"), Server.Url("/b")}));
    EXPECT_EQ(form->cbUrl->currentText(), Server.Url("/c"));

    // A choice from the list loads it and moves it up.
    form->cbUrl->activated(1);
    ASSERT_TRUE(WaitLoaded(form, Server.Url("/b")));
    ASSERT_TRUE(WaitUntil([&] { return form->cbUrl->itemText(0) == Server.Url("/b"); }));
    EXPECT_EQ(History(form), (QStringList{Server.Url("/b"), Server.Url("/a")}));
}

TEST_F(BrowserFormTest, PageLoadHookRunsForEveryMainDocumentButBlank)
{
    Server.Route("/f", [](const TFixtureRequest &) { return Html("</head><body>frame</body>"); });
    Server.Route("/one", [](const TFixtureRequest &) {
        // Neither the /f frame nor the blank frame may send page_load; only the main document
        // does.
        return Html("</head><body><iframe src='/f'></iframe><iframe src='about:blank'></iframe></body>");
    });
    Server.Route("/two", [](const TFixtureRequest &) { return Html("</head><body>two</body>"); });
    TfrmBrowser *form = MakeForm(Server.Url("/one"));
    ASSERT_TRUE(WaitUntil([&] { return MessagesNamed("page_load").size() == 1; }));
    TypeAddress(form, Server.Url("/two"));
    ASSERT_TRUE(WaitUntil([&] { return MessagesNamed("page_load").size() == 2; }));
    TypeAddress(form, "about:blank");
    ASSERT_TRUE(WaitLoaded(form, "about:blank"));
    // Time for a page_load from about:blank to arrive, so its absence is shown.
    ServeEvents(500);
    EXPECT_EQ(MessagesNamed("page_load"),
              (QStringList{"browser " + Server.Url("/one"), "browser " + Server.Url("/two")}));
}

TEST_F(BrowserFormTest, LinksAndPopupsOpenNewTabs)
{
    Server.Route("/n", [](const TFixtureRequest &) {
        return Html("<style>a{display:block;height:40px}</style></head><body>"
                    "<a id='blank' target='_blank' href='/t1'>blank</a>"
                    "<a id='mid' href='/t3'>middle</a>"
                    "<a id='ctx' href='/t4'>context</a></body>");
    });
    TfrmBrowser *form = MakeForm(Server.Url("/n"));
    ASSERT_TRUE(WaitLoaded(form, Server.Url("/n")));

    // A target="_blank" link asks for a tab that takes focus.
    EvalJs(form->Page(), "document.getElementById('blank').click()");
    ASSERT_TRUE(WaitUntil([&] { return NewTabs.size() == 1; }));
    EXPECT_EQ(NewTabs[0].Url, Server.Url("/t1"));
    EXPECT_TRUE(NewTabs[0].Focus);

    EvalJs(form->Page(), "window.open('/t2')");
    ASSERT_TRUE(WaitUntil([&] { return NewTabs.size() == 2; }));
    EXPECT_EQ(NewTabs[1].Url, Server.Url("/t2"));
    EXPECT_TRUE(NewTabs[1].Focus);

    // Pages never open anything but web pages in tabs.
    EvalJs(form->Page(), "window.open('file:///etc/passwd')");
    ServeEvents(300);
    EXPECT_EQ(NewTabs.size(), 2);

    // The focus proxy is the widget that takes the view's mouse input.
    QWidget *input = form->GetWB()->focusProxy();
    ASSERT_TRUE(input);
    // A middle click opens the link in a tab without focus.
    QTest::mouseClick(input, Qt::MiddleButton, {}, CentreOf(form->Page(), "mid"));
    ASSERT_TRUE(WaitUntil([&] { return NewTabs.size() == 3; }));
    EXPECT_EQ(NewTabs[2].Url, Server.Url("/t3"));
    EXPECT_FALSE(NewTabs[2].Focus);

    // The context menu of a link: no View Source, "Open link in new tab"
    // opening a tab without focus, no separator at the end.
    const QPoint at = CentreOf(form->Page(), "ctx");
    QTest::mousePress(input, Qt::RightButton, {}, at);
    QTest::mouseRelease(input, Qt::RightButton, {}, at);
    QMenu *menu = nullptr;
    ASSERT_TRUE(WaitUntil([&] {
        // The menu is looked for both as the active popup and as a child named "pmBrowser".
        menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu)
            menu = form->GetWB()->findChild<QMenu *>("pmBrowser");
        return menu != nullptr;
    }));
    QAction *open = nullptr;
    for (QAction *a : menu->actions()) {
        EXPECT_NE(a, form->Page()->action(QWebEnginePage::ViewSource));
        EXPECT_FALSE(a->text().contains("Print", Qt::CaseInsensitive));
        if (a->text() == "Open link in new tab")
            open = a;
    }
    ASSERT_TRUE(open);
    EXPECT_FALSE(menu->actions().last()->isSeparator());
    // Triggering the action does not close the menu, so it is closed here.
    open->trigger();
    menu->close();
    ASSERT_TRUE(WaitUntil([&] { return NewTabs.size() == 4; }));
    EXPECT_EQ(NewTabs[3].Url, Server.Url("/t4"));
    EXPECT_FALSE(NewTabs[3].Focus);
    // The page itself stayed where it was.
    EXPECT_EQ(form->Page()->url().toString(), Server.Url("/n"));
}

TEST_F(BrowserFormTest, LongTitleIsCutOnTheTabWithTheWholeTitleAsHint)
{
    // 31 characters, one over the tab's limit of 30.
    const QByteArray title = "0123456789012345678901234567890"; // 31 characters
    Server.Route("/t",
                 [title](const TFixtureRequest &) { return Html("<title>" + title + "</title></head>"); });
    TfrmBrowser *form = MakeForm(Server.Url("/t"));
    ASSERT_TRUE(WaitUntil([&] { return Tabs->tabToolTip(0) == QString::fromUtf8(title); }));
    // The tab shows the first 30 characters and "...", while its tip holds the whole title.
    EXPECT_EQ(Tabs->tabText(0), QString::fromUtf8(title.left(30)) + "...");
    EXPECT_EQ(form->windowTitle(), "Loading...");
}

TEST_F(BrowserFormTest, ProductHeaderGoesOnlyToTheProductHostAndTheOutsideServiceIsCut)
{
    Server.Route("/img.png",
                 [](const TFixtureRequest &) { return TFixtureResponse::Text("x", 200, "image/png"); });
    const QString product = QStringLiteral("http://localhost:%1").arg(Server.Port());
    Server.Route("/h", [product](const TFixtureRequest &) {
        return Html("</head><body><img src='" + product.toUtf8() +
                    "/img.png?p'>"
                    "<img src='/img.png?o'>"
                    "<img src='/img.png?u=www.google-analytics.com'></body>");
    });
    TfrmBrowser *form = MakeForm(Server.Url("/h"));
    ASSERT_TRUE(WaitLoaded(form, Server.Url("/h")));
    // Only the two allowed images are awaited; the pause after it shows the third never comes.
    ASSERT_TRUE(WaitUntil([&] { return Server.RequestCount("/img.png") >= 2; }));
    ServeEvents(300);
    int productRequests = 0, otherRequests = 0;
    for (const TFixtureRequest &r : Server.Requests()) {
        if (r.Path() != "/img.png" && r.Path() != "/h")
            continue;
        EXPECT_FALSE(r.Query().contains("google-analytics")) << r.Target.constData();
        if (r.Header("Host").startsWith("localhost")) {
            ++productRequests;
            // Requests to the product host carry X-User-Agent with the program's name and version.
            EXPECT_EQ(r.Header("X-User-Agent"), "Pelmora/" + ProgramVersion.toUtf8());
        } else {
            ++otherRequests;
            EXPECT_FALSE(r.HasHeader("X-User-Agent")) << r.Target.constData();
        }
    }
    // The ?p image is the one product request; the page /h and the ?o image make the two others,
    // so the analytics image never reached the server.
    EXPECT_EQ(productRequests, 1);
    EXPECT_EQ(otherRequests, 2);
}

TEST_F(BrowserFormTest, OnlyTheUsersNavigationsCountAsTheUsers)
{
    QList<std::pair<QString, bool>> seen;
    Server.Route("/g", [](const TFixtureRequest &) {
        return Html("<style>a{display:block;height:40px}</style></head><body>"
                    "<a id='l' href='/x.pllist'>list</a></body>");
    });
    TfrmBrowser *form = MakeForm(Server.Url("/g"));
    // Main-frame navigations are recorded with whether the user made them; returning false for
    // .pllist and .plprj refuses them.
    form->Page()->OnBeforeBrowse = [&](const QUrl &AUrl, bool AMain, bool AUser) {
        if (AMain)
            seen.append({AUrl.path(), AUser});
        return !AUrl.path().endsWith(".pllist") && !AUrl.path().endsWith(".plprj");
    };
    ASSERT_TRUE(WaitLoaded(form, Server.Url("/g")));
    // Drops the navigation to /g itself.
    seen.clear();
    // A navigation by script is not the user's.
    EvalJs(form->Page(), "location.href = '/y.plprj'");
    ASSERT_TRUE(WaitUntil([&] { return !seen.isEmpty(); }));
    EXPECT_EQ(seen.value(0), std::make_pair(QString("/y.plprj"), false));
    // A view that has just loaded may not take input yet: a click that leads
    // nowhere is made again.
    for (int tries = 0; tries < 10 && seen.size() < 2; ++tries) {
        // A click at the link's centre; when the view is not ready yet, the next try clicks again.
        QTest::mouseClick(form->GetWB()->focusProxy(), Qt::LeftButton, {}, CentreOf(form->Page(), "l"));
        WaitUntil([&] { return seen.size() >= 2; }, 1000);
    }
    ASSERT_TRUE(WaitUntil([&] { return seen.size() == 2; }));
    // A real click is the user's navigation.
    EXPECT_EQ(seen.value(1), std::make_pair(QString("/x.pllist"), true));
    ServeEvents(300);
    // Both refused navigations left the page at /g and never reached the server.
    EXPECT_EQ(form->Page()->url().toString(), Server.Url("/g"));
    EXPECT_EQ(Server.RequestCount("/x.pllist") + Server.RequestCount("/y.plprj"), 0);
}

TEST_F(BrowserFormTest, InvalidCertificateGivesTheErrorPageInATabButNotInAParserBrowser)
{
    // The TLS side presents a certificate the browser does not accept.
    ASSERT_TRUE(Server.StartTls());
    Server.Route("/s", [](const TFixtureRequest &) { return Html("</head><body>secret-body</body>"); });
    TfrmBrowser *form = MakeForm(Server.TlsUrl("/s"));
    bool finished = false, ok = true;
    QObject::connect(form->Page(), &QWebEnginePage::loadFinished, [&](bool AOk) {
        finished = true;
        ok = AOk;
    });
    ASSERT_TRUE(WaitUntil([&] { return finished; }, 15000));
    EXPECT_FALSE(ok);
    EXPECT_FALSE(
        EvalJs(form->Page(), "document.documentElement.innerText").toString().contains("secret-body"));
    // The refusal comes before any request is sent, so the server never sees /s.
    EXPECT_EQ(Server.RequestCount("/s"), 0);

    // The windowless parser browsers accept it, per page.
    auto parser = std::make_unique<TPLBridgedPage>();
    // The acceptance is for this page only, so the tab form above still refuses.
    parser->AcceptAnyCertificate();
    bool parsed = false;
    QObject::connect(parser.get(), &QWebEnginePage::loadFinished, [&](bool AOk) { parsed = AOk; });
    parser->load(QUrl(Server.TlsUrl("/s")));
    ASSERT_TRUE(WaitUntil([&] { return parsed; }, 15000));
    EXPECT_TRUE(EvalJs(parser.get(), "document.body.innerText").toString().contains("secret-body"));
    // The page is freed inside the test, before TearDown runs.
    parser.reset();
}

} // namespace
