/*
 * Builds one browser tab: a toolbar with back, forward, home, refresh-or-stop and download buttons
 * and an editable address box, above a web view whose page reports user-started navigations, logs
 * console messages and runs a readiness statement when each document is created. A request hook
 * blocks one configured host, adds a header for the maker site's hosts, and passes the remaining
 * requests to an optional callback. Load signals drive the button states, the address history, the
 * title of the enclosing tab and new-tab requests, which are limited to http and https. A dialog
 * gate counts refused dialog requests over a sliding window and stops a page that asks too often.
 * Only UserReload, called on address-bar loads, Home and Reload, lifts that stop.
 */
#include "PLBrowser.h"

#include "IGGlobal.h"
#include "IGUtilsControls.h"
#include "PLProtocol.h"

#include <QComboBox>
#include <QContextMenuEvent>
#include <QDebug>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QStackedWidget>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>
#include <QWebEngineContextMenuRequest>
#include <QWebEngineHistory>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineUrlRequestInfo>

namespace
{
// A navigation of the kind a user starts counts as the user's only this long
// after the user's last input in the page.
constexpr int UserInputWindowMs = 1000;

bool IsWebUrl(const QUrl &AUrl)
{
    const QString scheme = AUrl.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}
} // namespace

// The result can be ALength + 3 characters long: with ALength 4, "abcdef" becomes "abcd...", while
// "abcd" comes back unchanged.
QString PLShortTitle(const QString &ATitle, int ALength)
{
    return ATitle.size() > ALength ? ATitle.left(ALength) + QStringLiteral("...") : ATitle;
}

// ---------------------------------------------------------------- TPLTabPage

TPLTabPage::TPLTabPage(QObject *AParent) : TPLBridgedPage(AParent)
{
    // The page script learns that a page is ready; a statement run when the
    // load starts would still meet the old document, so it is a script at
    // document creation.
    QWebEngineScript s;
    s.setName(QStringLiteral("plext-tab-load"));
    // The about:blank test keeps the statement from reporting the empty page that the engine shows
    // before or instead of a real document.
    s.setSourceCode(QStringLiteral("if (location.href !== 'about:blank') {") +
                    PLStatementTabDomContentLoaded + QStringLiteral("}"));
    s.setInjectionPoint(QWebEngineScript::DocumentCreation);
    // The main world shares globals with the page's own scripts, and the subframe switch keeps the
    // statement to the top document, so frames do not report readiness.
    s.setWorldId(QWebEngineScript::MainWorld);
    s.setRunsOnSubFrames(false);
    scripts().insert(s);
}

bool TPLTabPage::acceptNavigationRequest(const QUrl &AUrl, NavigationType AType, bool AIsMainFrame)
{
    // Only typed navigations count as the user's outright. Link clicks and form submits count only
    // within the input window: a click 300 ms after a mouse press in the view is the user's, while
    // a scripted click 5 s later is not. Reloads, history moves, redirects and other types are
    // never the user's, and the callback can veto any of them before the base class sees them.
    bool user = AType == NavigationTypeTyped;
    if (AType == NavigationTypeLinkClicked || AType == NavigationTypeFormSubmitted)
        user = FLastInput.isValid() && FLastInput.elapsed() < UserInputWindowMs;
    if (OnBeforeBrowse && !OnBeforeBrowse(AUrl, AIsMainFrame, user))
        return false;
    return TPLBridgedPage::acceptNavigationRequest(AUrl, AType, AIsMainFrame);
}

void TPLTabPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString &AMessage, int ALine,
                                          const QString &ASource)
{
    // The message level is ignored; each line is logged with the source and line number under the
    // MAIN prefix.
    DebugLog(QStringLiteral("MAIN %1:%2 - %3").arg(ASource).arg(ALine).arg(AMessage));
}

// ---------------------------------------------------------------- TPLTabView

QMenu *TPLTabView::CreateContextMenu()
{
    QMenu *menu = createStandardContextMenu();
    const QWebEngineContextMenuRequest *request = lastContextMenuRequest();
    // The engine's own "open in new tab" would take the focus; ours does not.
    for (QWebEnginePage::WebAction a : {QWebEnginePage::ViewSource, QWebEnginePage::OpenLinkInNewTab})
        menu->removeAction(page()->action(a));
    // Print entries are found by their visible text, since no engine action is removed for them.
    for (QAction *a : menu->actions())
        if (a->text().contains(QLatin1String("Print"), Qt::CaseInsensitive))
            menu->removeAction(a);
    // The custom entry exists only when the click was on a link, and it is put first in the menu.
    if (request && request->linkUrl().isValid() && !request->linkUrl().isEmpty()) {
        const QString link = request->linkUrl().toString();
        QAction *open = new QAction(QStringLiteral("Open link in new tab"), menu);
        open->setObjectName(QStringLiteral("actOpenLinkInNewTab"));
        // The link is copied into the lambda, so the entry opens the address clicked even though
        // the view's request changes with the next menu.
        connect(open, &QAction::triggered, this, [this, link]() {
            if (OnOpenLinkInNewTab)
                OnOpenLinkInNewTab(link);
        });
        const QList<QAction *> actions = menu->actions();
        menu->insertAction(actions.isEmpty() ? nullptr : actions.first(), open);
    }
    // Removing entries can leave separators at the end, and those are dropped here.
    while (!menu->actions().isEmpty() && menu->actions().last()->isSeparator())
        menu->removeAction(menu->actions().last());
    return menu;
}

void TPLTabView::contextMenuEvent(QContextMenuEvent *AEvent)
{
    QMenu *menu = CreateContextMenu();
    // popup returns at once, so the menu deletes itself when it closes instead of being freed
    // here.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setObjectName(QStringLiteral("pmBrowser"));
    menu->popup(AEvent->globalPos());
}

// ---------------------------------------------------------------- request hook

class TfrmBrowser::TInterceptor : public QWebEngineUrlRequestInterceptor
{
public:
    void interceptRequest(QWebEngineUrlRequestInfo &AInfo) override
    {
        const QUrl url = AInfo.requestUrl();
        // The host is searched for anywhere in the fully encoded address, so a match in the path
        // or query blocks the request too. Blocked requests return before the header step and
        // never reach OnRequest.
        if (url.toString(QUrl::FullyEncoded).contains(OutsideServiceHost, Qt::CaseInsensitive)) {
            AInfo.block(true);
            return;
        }
        if (IsProductHost(url.host()))
            AInfo.setHttpHeader("X-User-Agent", (QStringLiteral("Pelmora/") + ProgramVersion).toUtf8());
        if (OnRequest)
            OnRequest(AInfo);
    }
};

// ---------------------------------------------------------------- TfrmBrowser

TfrmBrowser::TfrmBrowser(QWidget *AOwner, const QString &AUrl)
    : QWidget(AOwner), FUrl(AUrl), FInterceptor(new TInterceptor)
{
    setObjectName(QStringLiteral("frmBrowser"));
    setWindowTitle(QStringLiteral("Loading..."));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    panBrowserNavToolbar = new QWidget(this);
    panBrowserNavToolbar->setObjectName(QStringLiteral("panBrowserNavToolbar"));
    panBrowserNavToolbar->setFixedHeight(36);
    auto *bar = new QHBoxLayout(panBrowserNavToolbar);
    bar->setContentsMargins(1, 1, 4, 1);
    ToolBar3 = new QToolBar(panBrowserNavToolbar);
    ToolBar3->setObjectName(QStringLiteral("ToolBar3"));
    ToolBar3->setIconSize(QSize(24, 24));
    // Each button stores its image name in the "image" property; RefreshOrStop reads that property
    // to choose between stopping and reloading.
    auto makeButton = [this](QToolButton *&AButton, const char *AName, const QString &AHint,
                             const QString &AImage, void (TfrmBrowser::*ASlot)()) {
        AButton = new QToolButton(ToolBar3);
        AButton->setObjectName(QString::fromLatin1(AName));
        AButton->setToolTip(AHint);
        AButton->setFixedSize(34, 34);
        AButton->setAutoRaise(true);
        AButton->setProperty("image", AImage);
        connect(AButton, &QToolButton::clicked, this, ASlot);
        ToolBar3->addWidget(AButton);
    };
    makeButton(btnBack, "btnBack", QStringLiteral("Go back"), ToolbarImageBack, &TfrmBrowser::GoBack);
    makeButton(btnForward, "btnForward", QStringLiteral("Go forward"), QStringLiteral("forward"),
               &TfrmBrowser::GoForward);
    makeButton(btnHome, "btnHome", QStringLiteral("Home"), QStringLiteral("home"), &TfrmBrowser::GoHome);
    makeButton(btnRefresh, "btnRefresh", QStringLiteral("Refresh or Stop"), ToolbarImageRefresh,
               &TfrmBrowser::RefreshOrStop);
    makeButton(btnExec, "btnExec", QStringLiteral("Start Download"), QStringLiteral("download"),
               &TfrmBrowser::StartDownload);
    QStyle *st = style();
    btnBack->setIcon(st->standardIcon(QStyle::SP_ArrowBack));
    btnForward->setIcon(st->standardIcon(QStyle::SP_ArrowForward));
    btnHome->setIcon(st->standardIcon(QStyle::SP_DirHomeIcon));
    btnRefresh->setIcon(st->standardIcon(QStyle::SP_BrowserReload));
    btnExec->setIcon(st->standardIcon(QStyle::SP_ArrowDown));
    // Both history buttons start disabled; LoadingStateChanged turns them on once the page's Back
    // and Forward actions allow it.
    btnBack->setEnabled(false);
    btnForward->setEnabled(false);
    bar->addWidget(ToolBar3);

    cbUrl = new QComboBox(panBrowserNavToolbar);
    cbUrl->setObjectName(QStringLiteral("cbUrl"));
    cbUrl->setEditable(true);
    // The box never adds typed text on its own: LoadFinished adds an address after an address-bar
    // load ends, with no copy left further down the list.
    cbUrl->setInsertPolicy(QComboBox::NoInsert);
    cbUrl->setCompleter(nullptr);
    cbUrl->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The keyboard's keys go to the box, which hands them to its edit line
    // without passing the edit line's filters: Enter is watched on both.
    cbUrl->installEventFilter(this);
    cbUrl->lineEdit()->installEventFilter(this);
    connect(cbUrl, &QComboBox::activated, this, [this](int AIndex) {
        // A choice from the list; Enter in the box is taken before the box sees it.
        UserReload();
        // Setting the flag makes LoadFinished record this address in the box's list.
        FNavigateFromAddressBar = true;
        FPage->load(QUrl::fromUserInput(cbUrl->itemText(AIndex)));
    });
    bar->addWidget(cbUrl, 1);
    layout->addWidget(panBrowserNavToolbar);

    FWB = new TPLTabView(this);
    FWB->setObjectName(QStringLiteral("WB"));
    FPage = new TPLTabPage(FWB);
    FWB->setPage(FPage);
    // The hook is owned by FInterceptor; the destructor detaches it from the page before that
    // member is destroyed.
    FPage->setUrlRequestInterceptor(FInterceptor.get());
    FWB->installEventFilter(this);
    layout->addWidget(FWB, 1);

    FWB->OnOpenLinkInNewTab = [this](const QString &AUrl) { OpenNewTab(AUrl, false); };
    connect(FPage, &QWebEnginePage::loadStarted, this, [this]() {
        FLoading = true;
        LoadingStateChanged();
    });
    // The success flag is ignored, so the history and address text are updated after failed loads
    // too.
    connect(FPage, &QWebEnginePage::loadFinished, this, [this](bool) {
        FLoading = false;
        LoadingStateChanged();
        LoadFinished();
    });
    // The Reload entry of the page's context menu.
    connect(FPage->action(QWebEnginePage::Reload), &QAction::triggered, this, [this]() { UserReload(); });
    // History can change without a load, so the button states follow the actions themselves.
    for (QWebEnginePage::WebAction a : {QWebEnginePage::Back, QWebEnginePage::Forward})
        connect(FPage->action(a), &QAction::changed, this, [this]() { LoadingStateChanged(); });
    connect(FPage, &QWebEnginePage::urlChanged, this, [this](const QUrl &AUrl) {
        cbUrl->setEditText(AUrl.toString());
        LoadingStateChanged();
    });
    connect(FPage, &QWebEnginePage::titleChanged, this,
            [this](const QString &ATitle) { TitleChanged(ATitle); });
    connect(FPage, &QWebEnginePage::linkHovered, this, [this](const QString &AUrl) { StatusMessage(AUrl); });
    connect(FPage, &QWebEnginePage::newWindowRequested, this,
            [this](QWebEngineNewWindowRequest &ARequest) { NewWindowRequested(ARequest); });
}

TfrmBrowser::~TfrmBrowser()
{
    // The page goes first, while its request hook still exists.
    FPage->setUrlRequestInterceptor(nullptr);
    // Members such as FInterceptor are destroyed after this body, so the page is detached and its
    // signals are cut first. The view, which is the page's parent, is deleted here while the form
    // is still whole.
    disconnect(FPage, nullptr, this, nullptr);
    delete FWB;
}

void TfrmBrowser::showEvent(QShowEvent *AEvent)
{
    QWidget::showEvent(AEvent);
    // Runs on every show; FStarted keeps the first load to a single one.
    Start();
}

void TfrmBrowser::Start()
{
    if (FStarted)
        return;
    FStarted = true;
    // With no start address the page stays blank until the user navigates.
    if (!FUrl.isEmpty())
        FPage->load(QUrl::fromUserInput(FUrl));
}

bool TfrmBrowser::eventFilter(QObject *AWatched, QEvent *AEvent)
{
    // Enter is taken here and never reaches the box, so the box does not act on it a second time.
    if ((AWatched == cbUrl || AWatched == cbUrl->lineEdit()) && AEvent->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(AEvent)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            cbUrl->lineEdit()->selectAll();
            NavigateFromAddressBar(cbUrl->currentText());
            return true;
        }
    }
    // The engine's input widget appears inside the view once a page shows.
    if (AWatched == FWB && AEvent->type() == QEvent::ChildAdded) {
        // Widgets added to the view later get the same filter, so presses inside the rendered page
        // also count as user input.
        if (auto *child = qobject_cast<QWidget *>(static_cast<QChildEvent *>(AEvent)->child()))
            child->installEventFilter(this);
    } else if (AWatched != cbUrl && AWatched != cbUrl->lineEdit() &&
               (AEvent->type() == QEvent::MouseButtonPress || AEvent->type() == QEvent::KeyPress)) {
        FPage->UserInput();
    }
    return QWidget::eventFilter(AWatched, AEvent);
}

void TfrmBrowser::NavigateFromAddressBar(const QString &AText)
{
    // Blank input does nothing. fromUserInput turns text such as "example.org" into an http
    // address.
    const QString text = AText.trimmed();
    if (text.isEmpty())
        return;
    UserReload();
    FNavigateFromAddressBar = true;
    FPage->load(QUrl::fromUserInput(text));
}

void TfrmBrowser::GoBack()
{
    FPage->triggerAction(QWebEnginePage::Back);
}

void TfrmBrowser::GoForward()
{
    FPage->triggerAction(QWebEnginePage::Forward);
}

void TfrmBrowser::GoHome()
{
    // No history flag is set here, so the start page is not added to the address list.
    UserReload();
    FPage->load(QUrl(StartPageUrl()));
}

void TfrmBrowser::RefreshOrStop()
{
    // The property mirrors FLoading as set by LoadingStateChanged, so the button stops a running
    // load and reloads otherwise.
    if (btnRefresh->property("image").toString() == ToolbarImageStop) {
        FPage->triggerAction(QWebEnginePage::Stop);
    } else {
        UserReload();
        FPage->triggerAction(QWebEnginePage::Reload);
    }
}

void TfrmBrowser::UserReload()
{
    // Only the user lifts a stop: a page that reloads itself stays stopped.
    FDialogGate.Resume(FPage->url().toString());
}

TPLPageDialogGate::TPLPageDialogGate()
{
    Now = []() {
        // The clock is static, so all gates share one monotonic clock, started on first use. Now
        // is a member and can be swapped for a different clock.
        static QElapsedTimer clock;
        if (!clock.isValid())
            clock.start();
        return clock.elapsed();
    };
}

bool TPLPageDialogGate::Admit(const QString &AName, const QString &APage, bool ANeedsDialog)
{
    // While stopped, every request is refused. FIgnored counts them, but only the first
    // LoggedIgnored of them are logged.
    if (FStopped) {
        if (++FIgnored <= LoggedIgnored)
            qWarning().noquote() << QStringLiteral(
                                        "Page request \"%1\" from %2 ignored: the page was told to stop")
                                        .arg(AName, APage);
        return false;
    }
    // Requests that need no dialog pass whenever the page is not stopped; those that need one pass
    // only while no dialog of the page is open.
    if (!ANeedsDialog || !FDialogOpen)
        return true;
    qWarning().noquote() << QStringLiteral(
                                "Page request \"%1\" from %2 dropped: a dialog of the page is open")
                                .arg(AName, APage);
    Refuse(APage);
    return false;
}

void TPLPageDialogGate::Refuse(const QString &APage)
{
    if (FStopped)
        return;
    // Sliding window: a time is dropped once it is RefusedWindowMs old or older. With a window of
    // 1000 and a limit of 3, refusals at 0, 400 and 900 stop the page, while a refusal at 1000
    // drops the one at 0 and leaves 2.
    const qint64 now = Now();
    FRefusedAt.append(now);
    while (!FRefusedAt.isEmpty() && now - FRefusedAt.first() >= RefusedWindowMs)
        FRefusedAt.removeFirst();
    if (FRefusedAt.size() < MaxRefused)
        return;
    FStopped = true;
    // FIgnored starts at zero here, so the count in Resume's message covers only this stop.
    FIgnored = 0;
    FRefusedAt.clear();
    qWarning().noquote() << QStringLiteral("Page %1 keeps asking for dialogs: its requests are ignored until "
                                           "it is reloaded")
                                .arg(APage);
}

void TPLPageDialogGate::Resume(const QString &APage)
{
    // The refusal history is cleared even when the page is not stopped, so every user reload also
    // resets the count toward a stop.
    FRefusedAt.clear();
    if (!FStopped)
        return;
    qWarning().noquote() << QStringLiteral("Page %1 reloaded: its requests are taken again (%2 were ignored)")
                                .arg(APage)
                                .arg(FIgnored);
    FStopped = false;
    FIgnored = 0;
}

void TfrmBrowser::StartDownload()
{
    // The statement runs through the page's bridge; the button is disabled while a load runs.
    FPage->Bridge()->RunStatement(PLStatementDoPageAction);
}

void TfrmBrowser::LoadingStateChanged()
{
    btnBack->setEnabled(FPage->action(QWebEnginePage::Back)->isEnabled());
    btnForward->setEnabled(FPage->action(QWebEnginePage::Forward)->isEnabled());
    btnExec->setEnabled(!FLoading);
    const QString image = FLoading ? ToolbarImageStop : ToolbarImageRefresh;
    // The icon is rebuilt only when the state flips, not on every history or address change.
    if (btnRefresh->property("image").toString() != image) {
        btnRefresh->setProperty("image", image);
        btnRefresh->setIcon(
            style()->standardIcon(FLoading ? QStyle::SP_BrowserStop : QStyle::SP_BrowserReload));
    }
}

void TfrmBrowser::LoadFinished()
{
    const QString url = FPage->url().toString();
    // Empty and about:blank results leave the address box and its list untouched.
    if (url.isEmpty() || url == QLatin1String("about:blank"))
        return;
    cbUrl->setEditText(url);
    if (!FNavigateFromAddressBar)
        return;
    FNavigateFromAddressBar = false;
    // The new entry goes first and the search starts after it, so the older copy of the same
    // address is removed. As each insert does this, the list keeps one entry per address.
    cbUrl->insertItem(0, url);
    cbUrl->setCurrentIndex(0);
    for (int i = 1; i < cbUrl->count(); ++i)
        if (cbUrl->itemText(i) == url) {
            cbUrl->removeItem(i);
            break;
        }
}

void TfrmBrowser::TitleChanged(const QString &ATitle)
{
    // The tab whose page holds this form.
    for (QWidget *sheet = this; sheet && sheet->parentWidget(); sheet = sheet->parentWidget()) {
        // The loop looks for the widget that is a page of a QTabWidget, that is, a child of that
        // tab widget's QStackedWidget. If none is found the title is dropped.
        auto *tabs = sheet->parentWidget()->parentWidget()
                         ? qobject_cast<QTabWidget *>(sheet->parentWidget()->parentWidget())
                         : nullptr;
        if (!tabs || !qobject_cast<QStackedWidget *>(sheet->parentWidget()))
            continue;
        const int index = tabs->indexOf(sheet);
        if (index < 0)
            continue;
        tabs->setTabText(index,
                         PLShortTitle(ATitle, TitleLength).replace(QLatin1Char('&'), QStringLiteral("&&")));
        tabs->setTabToolTip(index, PlainToolTip(ATitle));
        return;
    }
}

void TfrmBrowser::StatusMessage(const QString &AText)
{
    // An empty text arrives when the pointer leaves a link, and it hides the tip.
    if (AText.isEmpty()) {
        QToolTip::hideText();
        return;
    }
    // The tip sits 17 pixels below the form's bottom-left corner, in screen coordinates.
    const QPoint topLeft = mapToGlobal(QPoint(0, height() + 17));
    QToolTip::showText(topLeft, PlainToolTip(PLShortTitle(AText, StatusLength)), this, QRect(),
                       StatusTimeout);
}

void TfrmBrowser::NewWindowRequested(QWebEngineNewWindowRequest &ARequest)
{
    // The engine's own window is never opened: not taking the request drops it.
    OpenNewTab(ARequest.requestedUrl().toString(),
               ARequest.destination() != QWebEngineNewWindowRequest::InNewBackgroundTab);
}

void TfrmBrowser::OpenNewTab(const QString &AUrl, bool AFocus)
{
    // A page may open web pages in new tabs, nothing else (a local file would
    // run with the extension).
    if (!IsWebUrl(QUrl(AUrl)))
        return;
    if (OnOpenNewTab)
        OnOpenNewTab(AUrl, AFocus);
}

QString TfrmBrowser::StartPageUrl()
{
    return MakerSiteAddress(QStringLiteral("startpage/"));
}

bool TfrmBrowser::IsProductHost(const QString &AHost)
{
    QString product = QUrl(MakerSiteUrls.value(0)).host().toLower();
    if (product.startsWith(QLatin1String("www.")))
        product = product.mid(4);
    QString host = AHost.toLower();
    if (host.endsWith(QLatin1Char('.')))
        host.chop(1);
    if (product.isEmpty() || host.isEmpty())
        return false;
    return host == product || host.endsWith(QLatin1Char('.') + product);
}
