/*
 * Runs a pool of hidden web-engine browsers that load queued pages for a page script to parse, and
 * passes what the script reports to the pool's event callbacks. TPLLinkExtractor holds the queue
 * and the browsers. Parse queues a URL only once per run, and ProcessQueue gives the first queued
 * item to the first free browser. A browser frees itself when its script reports finish or abort,
 * when its load fails, or when its page timer fires; each of these calls ProcessQueue again.
 * TPLUrlRefererMap carries each queued page's referrer from Start to the request hook, which adds
 * it to the page's first request as a Referer header.
 */
#include "PLLinkExtractor.h"

#include "PLBrowserDialog.h"
#include "PLBrowserEngine.h"
#include "PLCefExtensionSettings.h"
#include "PLPageBridge.h"
#include "PLProtocol.h"

#include <QDateTime>
#include <QNetworkCookie>
#include <QUrl>
#include <QWebEngineCookieStore>
#include <QWebEngineDownloadRequest>
#include <QWebEngineLoadingInfo>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineView>

// ---------------------------------------------------------------- referrers

QString TPLUrlRefererMap::Key(const QString &AUrl)
{
    QUrl url(AUrl);
    url.setFragment(QString());
    if (url.path().isEmpty() && !url.host().isEmpty())
        url.setPath(QStringLiteral("/"));
    return url.toString(QUrl::FullyEncoded);
}

void TPLUrlRefererMap::Add(const QString &AUrl, const QString &ARef)
{
    QMutexLocker lock(&FLock);
    FMap.insert(Key(AUrl), ARef);
}

bool TPLUrlRefererMap::Take(const QString &AUrl, QString &ARef)
{
    // The key is built outside the lock; only the map itself is guarded.
    const QString key = Key(AUrl);
    QMutexLocker lock(&FLock);
    auto it = FMap.find(key);
    if (it == FMap.end())
        return false;
    ARef = it.value();
    // The entry is removed once it is used, so a later request to the same URL in the same page
    // goes out without this referrer.
    FMap.erase(it);
    return true;
}

void TPLUrlRefererMap::Clear()
{
    QMutexLocker lock(&FLock);
    FMap.clear();
}

int TPLUrlRefererMap::Count() const
{
    QMutexLocker lock(&FLock);
    return FMap.size();
}

// ---------------------------------------------------------------- browser page

class TPLParserPage : public TPLBridgedPage
{
public:
    // Close sets FBrowser to null, so console messages that arrive after the browser has closed
    // are dropped.
    explicit TPLParserPage(TPLChromium *ABrowser) : FBrowser(ABrowser)
    {
        // No one can answer a dialog of a browser that is never on screen, and a
        // modal box must not run inside the engine's callback: always answered at once.
        DialogsSuppressed = []() { return true; };
        AcceptAnyCertificate();
    }
    TPLChromium *FBrowser;

protected:
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel ALevel, const QString &AMessage, int ALine,
                                  const QString &ASource) override
    {
        if (FBrowser && FBrowser->FOwner->OnConsoleMessage)
            FBrowser->FOwner->OnConsoleMessage(FBrowser, int(ALevel), AMessage, ALine, ASource);
    }
};

// The engine cancels a request whose referrer breaks its referrer policy (a
// full cross-origin referrer, any referrer from https to http), and the policy
// cannot be set here; so such a referrer is cut as the engine would cut it.
static QString AllowedReferrer(const QUrl &ARef, const QUrl &ATarget)
{
    // Only http and https referrers are kept. Any other scheme, or an invalid URL, gives an empty
    // string, and the caller then sends no header.
    const QString scheme = ARef.scheme().toLower();
    if (!ARef.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return {};
    if (scheme == QLatin1String("https") && ATarget.scheme().toLower() != QLatin1String("https"))
        return {};
    QUrl ref = ARef.adjusted(QUrl::RemoveFragment | QUrl::RemoveUserInfo);
    const bool sameOrigin = scheme == ATarget.scheme().toLower() &&
                            ref.host().compare(ATarget.host(), Qt::CaseInsensitive) == 0 &&
                            ref.port(scheme == QLatin1String("https") ? 443 : 80) ==
                                ATarget.port(scheme == QLatin1String("https") ? 443 : 80);
    if (!sameOrigin)
        ref = ref.adjusted(QUrl::RemovePath | QUrl::RemoveQuery);
    if (ref.path().isEmpty())
        ref.setPath(QStringLiteral("/"));
    return ref.toString(QUrl::FullyEncoded);
}

class TPLChromium::TInterceptor : public QWebEngineUrlRequestInterceptor
{
public:
    explicit TInterceptor(TPLChromium *ABrowser) : FBrowser(ABrowser) {}
    // The block list is checked first. After it, the stored referrer is applied. The
    // OnBeforeResourceLoad callback runs last, so it sees the header and can still block the
    // request.
    void interceptRequest(QWebEngineUrlRequestInfo &AInfo) override
    {
        const QString url = AInfo.requestUrl().toString(QUrl::FullyEncoded);
        for (const QString &host : TPLLinkExtractor::BlockList())
            if (url.contains(host)) {
                AInfo.block(true);
                return;
            }
        QString ref;
        if (FBrowser->FOwner->Referers().Take(url, ref)) {
            ref = AllowedReferrer(QUrl(ref), AInfo.requestUrl());
            if (!ref.isEmpty())
                AInfo.setHttpHeader("Referer", ref.toUtf8());
        }
        if (FBrowser->FOwner->OnBeforeResourceLoad)
            FBrowser->FOwner->OnBeforeResourceLoad(FBrowser, AInfo);
    }

private:
    TPLChromium *FBrowser;
};

// ---------------------------------------------------------------- TPLChromium

TPLChromium::TPLChromium(TPLLinkExtractor *AOwner) : FOwner(AOwner), FInterceptor(new TInterceptor(this))
{
    // The 50 ms single-shot delay takes the dialog out of the bridge's message handler before
    // ShowBrowserDialog runs.
    FCallbackTimer.setInterval(50);
    FCallbackTimer.setSingleShot(true);
    connect(&FCallbackTimer, &QTimer::timeout, this, [this]() { CallbackTimer(); });
    FPageTimer.setSingleShot(true);
    connect(&FPageTimer, &QTimer::timeout, this, [this]() { PageTimedOut(); });
    FPendingTimer.setSingleShot(true);
    // If the stopped load never reports its end, the waiting page still starts after 2 seconds.
    FPendingTimer.setInterval(2000);
    connect(&FPendingTimer, &QTimer::timeout, this, [this]() { StartPendingLoad(); });

    FPage = new TPLParserPage(this);
    // Never on screen, but it gives the page a visible 800 x 800 viewport:
    // without a view, pages see a hidden 0 x 0 window and lazy content never loads.
    // It is shown with the first page (ShowOffScreen).
    FView = new QWebEngineView();
    FView->setAttribute(Qt::WA_DontShowOnScreen);
    FView->setPage(FPage);
    FView->resize(ViewSize, ViewSize);
    TPLBrowserEngine::ApplyParserSettings(FPage->settings());
    // The interceptor is owned by FInterceptor, not by the page, so Close takes it off the page
    // before the page is released.
    FPage->setUrlRequestInterceptor(FInterceptor.get());
    // The page goes after this browser; late messages find it gone.
    FPage->Bridge()->OnProcessMessage = [self = QPointer<TPLChromium>(this)](const QString &AName,
                                                                             const QVariantList &AArgs) {
        if (self)
            self->ProcessMessage(AName, AArgs);
    };
    // Only the start of a load is forwarded; load ends arrive through loadFinished.
    connect(FPage, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo &AInfo) {
        if (AInfo.status() == QWebEngineLoadingInfo::LoadStartedStatus)
            LoadStarted(AInfo.url().toString());
    });
    connect(FPage, &QWebEnginePage::loadFinished, this, [this](bool AOk) { LoadFinished(AOk); });
    connect(FPage, &QWebEnginePage::titleChanged, this, [this](const QString &ATitle) {
        FTitle = ATitle;
        if (FOwner->OnTitleChange)
            FOwner->OnTitleChange(this, FPage ? FPage->url().toString() : QString(), ATitle);
    });
    connect(FPage, &QWebEnginePage::newWindowRequested, this,
            [this](QWebEngineNewWindowRequest &ARequest) { NewWindowRequested(ARequest.requestedUrl()); });
}

TPLChromium::~TPLChromium()
{
    Close();
}

void TPLChromium::Close()
{
    // Close is idempotent, since both the pool and the destructor call it.
    if (FClosed)
        return;
    FClosed = true;
    FCallbackTimer.stop();
    FPageTimer.stop();
    FPendingTimer.stop();
    FLoadPending = false;
    // Deleted from the event loop: this may run inside the page's own callback.
    if (FView) {
        FView->hide();
        FView->deleteLater();
        FView = nullptr;
    }
    if (FPage) {
        // The page is disconnected before it is stopped, so the Stop below cannot reach
        // LoadFinished on a closed browser.
        disconnect(FPage, nullptr, this, nullptr);
        FPage->FBrowser = nullptr;
        FPage->setUrlRequestInterceptor(nullptr);
        FPage->triggerAction(QWebEnginePage::Stop);
        FPage->deleteLater();
        FPage = nullptr;
    }
}

// Locking fails only while a page is being parsed. A locked browser counts as Busy, so
// ProcessQueue hands it no page until Unlock.
bool TPLChromium::Lock()
{
    if (FBusy)
        return false;
    FLocked = true;
    return true;
}

// Returns whether the browser was locked; calling Unlock twice returns false the second time.
bool TPLChromium::Unlock()
{
    const bool was = FLocked;
    FLocked = false;
    return was;
}

int TPLChromium::No() const
{
    return FOwner->IndexOf(this);
}

int TPLChromium::BrowserId() const
{
    // Returns 0 once Close has dropped the page.
    return FPage ? FPage->Bridge()->BrowserId() : 0;
}

QWebEnginePage *TPLChromium::Page() const
{
    return FPage;
}

QString TPLChromium::GetSessionVars(const QString &AName)
{
    // Values are stored per browser under the name followed by the id: "state" for browser id 3 is
    // the key "state3".
    return FOwner->Settings().GetValue(AName + QString::number(BrowserId()));
}

void TPLChromium::SetSessionVars(const QString &AName, const QString &AValue)
{
    FOwner->Settings().SetValue(AName + QString::number(BrowserId()), AValue);
}

void TPLChromium::Start(const TPLParseQueueItem &AItem)
{
    FBusy = true;
    FParsing = true;
    FTag = AItem.ScanDepth;
    FBrowsePermission = true;
    FUrl = AItem.Url;
    // The referrer is stored under the page URL, and the interceptor uses it for the first request
    // to that URL.
    if (!AItem.Ref.isEmpty())
        FOwner->FReferers.Add(AItem.Url, AItem.Ref);
    // A time-out of 0 or less starts no timer, so such a page ends only through its script or a
    // failed load.
    if (FOwner->FPageTimeout > 0)
        FPageTimer.start(FOwner->FPageTimeout);
    // A load stopped by a time-out ends a little later. Loading the next page
    // before that would take the old load's end for the new page's, and the
    // engine reports no end of its own for the new one: its script would never run.
    if (FPage->isLoading()) {
        FPage->triggerAction(QWebEnginePage::Stop);
        FLoadPending = true;
        FPendingItem = AItem;
        FPendingTimer.start();
        return;
    }
    Navigate(AItem);
}

void TPLChromium::StartPendingLoad()
{
    FPendingTimer.stop();
    if (!FLoadPending)
        return;
    FLoadPending = false;
    if (FPage && FParsing)
        Navigate(FPendingItem);
}

void TPLChromium::Navigate(const TPLParseQueueItem &AItem)
{
    // The engine cannot take a page text above 2 MB; such a page is loaded from its address.
    constexpr qsizetype maxHtml = 2 * 1024 * 1024 - 4096;
    // The limit is counted in UTF-8 bytes (2,093,056). The page URL is passed as the base URL, so
    // relative links in the given text resolve against the page's address.
    if (!AItem.Html.isEmpty() && AItem.Html.toUtf8().size() < maxHtml)
        FPage->setHtml(AItem.Html, QUrl(AItem.Url));
    else
        FPage->load(QUrl(AItem.Url));
    ShowOffScreen();
}

void TPLChromium::ShowOffScreen()
{
    // The first load gives the page its rendering widget, which the view takes
    // in. When the view's window already exists at that moment, Qt makes the
    // window anew for the texture-drawn child and maps it, passing over
    // WA_DontShowOnScreen: the window manager would show an empty 800 x 800
    // window over the desktop. Shown only after that first load, the view's
    // window is made once, for the child it already has, and never mapped.
    if (FView && !FView->isVisible())
        FView->show();
}

// Returns false if the page has already ended, so each page is ended once only. Every end raises
// FLoadCounter, which ProcessQueue compares against RecycleAfterPages.
bool TPLChromium::EndParse()
{
    if (!FBusy)
        return false;
    FBusy = false;
    FParsing = false;
    FPageTimer.stop();
    FPendingTimer.stop();
    FLoadPending = false;
    ++FLoadCounter;
    return true;
}

void TPLChromium::ReportAbort()
{
    if (FOwner->OnPageParseAbort)
        FOwner->OnPageParseAbort(this);
}

void TPLChromium::ProcessMessage(const QString &AName, const QVariantList &AArgs)
{
    if (FClosed)
        return;
    // A missing argument reads as an empty string, so short messages still parse.
    const auto arg = [&AArgs](int i) { return i < AArgs.size() ? AArgs.at(i).toString() : QString(); };
    TPLLinkExtractor *pool = FOwner;
    if (AName == PLMsgAddDownloadItem) {
        // After Abort, items the script adds are dropped.
        if (pool->FAborted || !pool->OnAddDownloadItem)
            return;
        TPLAddDownloadItemData item;
        if (!PLParseAddDownloadItem(arg(0), item))
            return;
        if (item.ParseOnly) {
            // A page script may not make the parser open local files or other schemes.
            const QString scheme = QUrl(item.Url).scheme().toLower();
            if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
                pool->Parse(item.Url, item.Ref, FTag, QString());
        } else
            pool->OnAddDownloadItem(this, item.Url, item.Ref, item.Tag, item.FileName, FTag,
                                    item.BypassFilters);
    } else if (AName == PLMsgShowSticker) {
        if (pool->OnShowSticker)
            pool->OnShowSticker(this, arg(0), arg(1));
    } else if (AName == PLMsgStatusText) {
        if (pool->OnStatusMessage)
            pool->OnStatusMessage(this, arg(0));
    } else if (AName == PLMsgProcessStart) {
        if (pool->OnPageParseStart)
            pool->OnPageParseStart(this);
    } else if (AName == PLMsgProcessAbort) {
        // A page already ended (by its time-out) reports nothing more: the run
        // would be reported done twice.
        if (!EndParse())
            return;
        // The next queued page starts before the abort is reported; on finish, OnPageParseEnd
        // comes first and then the queue moves on.
        pool->ProcessQueue();
        ReportAbort();
    } else if (AName == PLMsgProcessFinish) {
        if (!EndParse())
            return;
        if (pool->OnPageParseEnd)
            pool->OnPageParseEnd(this);
        pool->ProcessQueue();
    } else if (AName == PLMsgBrowserDialog) {
        // The reply is sent from CallbackTimer, carrying this id so the script can match it to its
        // request.
        FCallbackId = AArgs.isEmpty() ? 0 : AArgs.at(0).toInt();
        FCallbackUrl = arg(1);
        FCallbackTimer.start();
    } else if (AName == PLMsgContextCreated) {
        // Tells the page script whether it runs as a parser (queued page) or as a plain browser.
        if (FPage)
            FPage->Bridge()->RunStatement(
                PLCallStatement(PLFuncOnContextCreated, FParsing ? PLKindParser : PLKindBrowser));
    }
}

void TPLChromium::LoadStarted(const QString &AUrl)
{
    // Blank pages are not reported as page loads.
    if (AUrl != QLatin1String("about:blank") && FOwner->OnPageLoadStart)
        FOwner->OnPageLoadStart(this);
}

void TPLChromium::LoadFinished(bool AOk)
{
    if (FLoadPending) {
        // The end of the stopped previous page, good or bad: the waiting page goes now.
        StartPendingLoad();
        return;
    }
    if (!AOk) {
        // The page's script will never report: end the page here, or the run
        // would wait for it forever.
        if (FParsing && EndParse() && !FOwner->FAborted) {
            ReportAbort();
            FOwner->ProcessQueue();
        }
        return;
    }
    if (FOwner->OnPageLoadEnd)
        FOwner->OnPageLoadEnd(this);
    // Runs the script's page-load hook, telling it whether this page is being parsed.
    if (FPage)
        FPage->Bridge()->RunStatement(
            PLCallStatement(PLFuncOnPageLoad, FParsing ? PLKindParser : PLKindBrowser));
}

void TPLChromium::PageTimedOut()
{
    // EndParse stops this timer, but a time-out already queued can still arrive; the FBusy check
    // drops it.
    if (!FBusy)
        return;
    if (FPage)
        FPage->triggerAction(QWebEnginePage::Stop);
    // The page is ended even after Abort, so the browser becomes free; only the report and the
    // queue step are skipped.
    EndParse();
    if (FOwner->FAborted)
        return;
    ReportAbort();
    FOwner->ProcessQueue();
}

void TPLChromium::NewWindowRequested(const QUrl &AUrl)
{
    // The request is never accepted, so the popup never opens.
    if (!FParsing || FOwner->FAborted || !FOwner->OnAddDownloadItem)
        return;
    // The popup URL is passed to OnAddDownloadItem with the opening page as its referrer and the
    // tag "newwindow", and filters are not bypassed.
    const QString opener = FPage ? FPage->url().toString() : QString();
    FOwner->OnAddDownloadItem(this, AUrl.toString(), opener, QStringLiteral("newwindow"), QString(), FTag,
                              false);
}

void TPLChromium::CallbackTimer()
{
    FCallbackTimer.stop();
    // The id is copied before the dialog opens, so the reply answers this request even if another
    // dialog message changes FCallbackId meanwhile.
    const int id = FCallbackId;
    QPointer<TPLChromium> self(this);
    const bool result = ShowBrowserDialog(FCallbackUrl, true, true);
    // The pool may have dropped this browser while the dialog was open.
    if (!self || FClosed || !FPage)
        return;
    FPage->Bridge()->SendProcessMessage(PLMsgBrowserDialog, {id, result});
}

// ---------------------------------------------------------------- the pool

TPLLinkExtractor::TPLLinkExtractor() : FSettings(std::make_unique<TPLCefExtSettings>())
{
    // The settings store is deleted and created again for every new pool, so session values never
    // carry over from a previous run.
    FSettings->DeleteFile();
    FSettings->OpenOrRecreateDB();
    SetSessionValue(PLKeyAborted, PLBoolText(false));
    SetSessionValue(PLKeyRunning, PLBoolText(false));
    SetSessionValue(PLKeyDebug, PLBoolText(false));
    // Downloads from every page of the shared profile arrive here; DownloadRequested keeps only
    // those from this pool's pages.
    FDownloadConnection =
        connect(TPLBrowserEngine::Profile(), &QWebEngineProfile::downloadRequested, this,
                [this](QWebEngineDownloadRequest *ARequest) { DownloadRequested(ARequest); });
}

TPLLinkExtractor::~TPLLinkExtractor()
{
    disconnect(FDownloadConnection);
    FActiveBrowserIndex = -1;
    // Whoever assigned the events may already be gone at program end.
    OnPageParseAbort = nullptr;
    OnDone = nullptr;
    ClearBrowsers();
    FSettings->CloseDB();
}

const QStringList &TPLLinkExtractor::BlockList()
{
    // Built on first use and shared by all pools.
    static const QStringList list = {
        QStringLiteral("doubleclick.net"),       QStringLiteral("google-analytics.com"),
        QStringLiteral("googlesyndication.com"), QStringLiteral("googletagmanager.com"),
        QStringLiteral("scorecardresearch.com"),
    };
    return list;
}

void TPLLinkExtractor::SetSessionValue(const QString &AKey, const QString &AValue)
{
    // A failed write is reported through DebugMessage and does not reach the caller.
    try {
        FSettings->SetValue(AKey, AValue);
    } catch (const Exception &e) {
        DebugMessage(e.Message());
    }
}

// Returns the last browser made, or nullptr when ACount is 0 or less.
TPLChromium *TPLLinkExtractor::AddBrowser(int ACount)
{
    TPLChromium *last = nullptr;
    for (int i = 0; i < ACount; ++i) {
        last = new TPLChromium(this);
        FBrowsers.append(last);
    }
    return last;
}

void TPLLinkExtractor::ClearBrowsers()
{
    // The list is emptied before any handler runs, so a handler called from ReportAbort sees an
    // empty pool.
    const QList<TPLChromium *> browsers = std::move(FBrowsers);
    FBrowsers.clear();
    FActiveBrowserIndex = -1;
    for (TPLChromium *b : browsers) {
        // Only a browser that is parsing reports an abort; idle browsers are closed without a
        // report.
        if (b->FBusy)
            b->ReportAbort();
        b->Close();
        b->deleteLater();
    }
}

TPLChromium *TPLLinkExtractor::Browsers(int AIndex) const
{
    // Returns nullptr for an index out of range, including the -1 of no active browser.
    return AIndex >= 0 && AIndex < FBrowsers.size() ? FBrowsers.at(AIndex) : nullptr;
}

QString TPLLinkExtractor::BrowserUrl(const TPLChromium *ABrowser) const
{
    return ABrowser ? ABrowser->Url() : QString();
}

bool TPLLinkExtractor::Busy() const
{
    // A locked browser that is not parsing does not make the pool busy, because FBusy is read
    // here, not Busy().
    if (!FQueue.isEmpty())
        return true;
    for (const TPLChromium *b : FBrowsers)
        if (b->FBusy)
            return true;
    return false;
}

void TPLLinkExtractor::Run()
{
    // Emptying the set of requested URLs lets a new run parse addresses that an earlier run
    // already parsed.
    FRequestUrl.clear();
    FReferers.Clear();
    SetSessionValue(PLKeyRunning, PLBoolText(true));
    SetSessionValue(PLKeyAborted, PLBoolText(false));
}

bool TPLLinkExtractor::Parse(const QString &AUrl, const QString &ARef, int AScanDepth,
                             const QString &ASourceHtml)
{
    // A Parse call after Abort clears the abort, so the pool starts handing out pages again.
    if (FAborted) {
        FAborted = false;
        SetSessionValue(PLKeyAborted, PLBoolText(false));
    }
    const QString key = AUrl.toLower();
    if (FRequestUrl.contains(key))
        return false;
    FRequestUrl.insert(key);
    FQueue.append({AUrl, ARef, ASourceHtml, AScanDepth});
    // Returns false for a duplicate URL, and also when no browser is free; in that case the item
    // stays queued for the next page end.
    return ProcessQueue();
}

bool TPLLinkExtractor::ProcessQueue()
{
    // While aborted, no page starts and OnDone is not called.
    if (FAborted)
        return false;
    // OnDone fires every time the queue is found empty while no browser is parsing, not only once.
    if (FQueue.isEmpty()) {
        bool anyBusy = false;
        for (const TPLChromium *b : FBrowsers)
            anyBusy = anyBusy || b->FBusy;
        if (!anyBusy && OnDone)
            OnDone(this);
        return true;
    }
    // Replace worn browsers; the new ones go to the end and are not looked at here.
    const int count = FBrowsers.size();
    int i = 0;
    for (int seen = 0; seen < count; ++seen) {
        TPLChromium *b = FBrowsers.at(i);
        if (b->FLoadCounter >= RecycleAfterPages) {
            FBrowsers.removeAt(i);
            if (FActiveBrowserIndex >= FBrowsers.size())
                FActiveBrowserIndex = -1;
            b->Close();
            b->deleteLater();
            AddBrowser(1);
        } else {
            ++i;
        }
    }
    // The first browser that is neither parsing nor locked gets the page.
    TPLChromium *free = nullptr;
    for (TPLChromium *b : FBrowsers)
        if (!b->Busy()) {
            free = b;
            break;
        }
    if (!free)
        return false;
    // Each call starts one page at most; each page end calls ProcessQueue again to start the next.
    const TPLParseQueueItem item = FQueue.takeFirst();
    free->Start(item);
    return true;
}

void TPLLinkExtractor::Abort()
{
    FQueue.clear();
    FAborted = true;
    SetSessionValue(PLKeyAborted, PLBoolText(true));
    // The copy keeps the loops steady if a handler changes the pool.
    const QList<TPLChromium *> browsers = FBrowsers;
    for (TPLChromium *b : browsers)
        if (b->FPage)
            b->FPage->triggerAction(QWebEnginePage::Stop);
    for (TPLChromium *b : browsers)
        b->ReportAbort();
}

void TPLLinkExtractor::Finish()
{
    SetSessionValue(PLKeyRunning, PLBoolText(false));
    SetSessionValue(PLKeyAborted, PLBoolText(false));
}

QString TPLLinkExtractor::GetCookies(const QString &AUrl)
{
    return TPLBrowserEngine::Cookies().CookieText(QUrl(AUrl));
}

bool TPLLinkExtractor::SetCookies(const QString &AUrl, const QStringList &ACookies)
{
    const QUrl url(AUrl);
    if (ACookies.isEmpty() || !url.isValid())
        return false;
    // Only the last string of ACookies is read. Its first ";" part is name=value; a part without
    // "=" is taken as a name with no value.
    const QStringList items = ACookies.last().split(QLatin1Char(';'));
    QNetworkCookie cookie;
    const QString first = items.first();
    const int eq = first.indexOf(QLatin1Char('='));
    cookie.setName((eq < 0 ? first : first.left(eq)).toUtf8());
    if (eq >= 0)
        cookie.setValue(first.mid(eq + 1).toUtf8());
    QDateTime expires, maxAge;
    for (int i = 1; i < items.size(); ++i) {
        const QString item = items.at(i);
        const int p = item.indexOf(QLatin1Char('='));
        const QString name = (p < 0 ? item : item.left(p)).trimmed().toLower();
        const QString value = p < 0 ? QString() : item.mid(p + 1);
        if (name == QLatin1String("domain")) {
            cookie.setDomain(value);
        } else if (name == QLatin1String("path")) {
            cookie.setPath(value);
        } else if (name == QLatin1String("httponly")) {
            cookie.setHttpOnly(true);
        } else if (name == QLatin1String("secure")) {
            cookie.setSecure(true);
        } else if (name == QLatin1String("expires")) {
            const QList<QNetworkCookie> parsed =
                QNetworkCookie::parseCookies("x=y; expires=" + value.trimmed().toUtf8());
            if (!parsed.isEmpty() && parsed.first().expirationDate().isValid())
                expires = parsed.first().expirationDate();
        } else if (name == QLatin1String("max-age")) {
            bool ok = false;
            const qint64 seconds = value.trimmed().toLongLong(&ok);
            // A max-age that is not a number gives a fixed 2592000 seconds from now.
            maxAge = QDateTime::currentDateTimeUtc().addSecs(ok ? seconds : 2592000);
        }
    }
    // When both Expires and Max-Age are given, the earlier of the two times is kept.
    if (expires.isValid() && maxAge.isValid())
        cookie.setExpirationDate(qMin(expires, maxAge));
    else if (expires.isValid() || maxAge.isValid())
        cookie.setExpirationDate(expires.isValid() ? expires : maxAge);
    // Text such as "=v" gives an empty name, and no cookie is set.
    if (cookie.name().isEmpty())
        return false;
    // The engine drops a cookie without restriction that is not secure.
    if (cookie.isSecure())
        cookie.setSameSitePolicy(QNetworkCookie::SameSite::None);
    TPLBrowserEngine::Profile()->cookieStore()->setCookie(cookie, url);
    return true;
}

void TPLLinkExtractor::SendAppMessage(const QString &AName, const QVariantList &AArgs)
{
    // Sends the message to every browser that still has a page; closed browsers are skipped.
    for (TPLChromium *b : FBrowsers)
        if (b->FPage)
            b->FPage->Bridge()->SendProcessMessage(AName, AArgs);
}

void TPLLinkExtractor::SetAppQueuedLinks(int ACount)
{
    // The count goes to page scripts as text, for example "42".
    SendAppMessage(PLMsgSetAppVar, {PLAppVarQueuedLinks, QString::number(ACount)});
}

void TPLLinkExtractor::DebugMessage(const QString &AMsg)
{
    if (OnDebugMessage)
        OnDebugMessage(this, AMsg);
}

TPLChromium *TPLLinkExtractor::SetActiveBrowserIndex(int AIndex)
{
    // An index out of range makes no browser active, and ActiveBrowser then returns nullptr.
    FActiveBrowserIndex = (AIndex >= 0 && AIndex < FBrowsers.size()) ? AIndex : -1;
    return ActiveBrowser();
}

void TPLLinkExtractor::DownloadRequested(QWebEngineDownloadRequest *ARequest)
{
    // A download from a page outside this pool gets no callback here.
    for (TPLChromium *b : FBrowsers)
        if (b->FPage && ARequest->page() == b->FPage) {
            if (OnBeforeDownload)
                OnBeforeDownload(b, ARequest);
            return;
        }
}

void InstallLinkExtractorFactory()
{
    // Each call of the factory makes a new pool with its own freshly created settings store.
    LinkExtractorFactory() = []() -> std::unique_ptr<TPLLinkExtractorIntf> {
        return std::make_unique<TPLLinkExtractor>();
    };
}
