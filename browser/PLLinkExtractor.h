#pragma once

#include "LinkExtractorIntf.h"

#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QWebEngineUrlRequestInterceptor>
#include <functional>
#include <memory>

class QWebEngineDownloadRequest;
class QWebEnginePage;
class QWebEngineUrlRequestInfo;
class QWebEngineView;
class TPLBridgedPage;
class TPLLinkExtractor;
class TPLParserPage;

struct TPLParseQueueItem {
    QString Url;
    QString Ref;
    QString Html;
    int ScanDepth = 0;
};

using TPLParseQueue = QList<TPLParseQueueItem>;

// For each page handed to a browser, the referrer of its first request. Filled
// on the main thread, read and emptied by the request hook.
class TPLUrlRefererMap
{
public:
    void Add(const QString &AUrl, const QString &ARef);
    // Gives the referrer for AUrl once and forgets it.
    bool Take(const QString &AUrl, QString &ARef);
    void Clear();
    int Count() const;
    static QString Key(const QString &AUrl);

private:
    mutable QMutex FLock; // guards FMap
    QMap<QString, QString> FMap;
};

// One windowless parser browser of the pool.
class TPLChromium : public QObject
{
    Q_OBJECT
public:
    static constexpr int ViewSize = 800;

    explicit TPLChromium(TPLLinkExtractor *AOwner);
    ~TPLChromium() override;

    bool Busy() const { return FLocked || FBusy; }
    bool Parsing() const { return FParsing; }
    bool Lock();
    bool Unlock();
    const QString &Url() const { return FUrl; }
    const QString &Title() const { return FTitle; }
    int LoadCounter() const { return FLoadCounter; }
    int Tag() const { return FTag; }
    int No() const;
    int BrowserId() const;
    QWebEnginePage *Page() const;

    QString GetSessionVars(const QString &AName);
    void SetSessionVars(const QString &AName, const QString &AValue);

private:
    friend class TPLLinkExtractor;
    friend class TPLParserPage;
    class TInterceptor;

    void Start(const TPLParseQueueItem &AItem);
    void Navigate(const TPLParseQueueItem &AItem);
    void ShowOffScreen();
    void StartPendingLoad();
    bool EndParse();
    // Closes the page now; the object goes later (it may be inside its own handler).
    void Close();
    void ProcessMessage(const QString &AName, const QVariantList &AArgs);
    void LoadStarted(const QString &AUrl);
    void LoadFinished(bool AOk);
    void PageTimedOut();
    void CallbackTimer();
    void NewWindowRequested(const QUrl &AUrl);
    void ReportAbort();

    TPLLinkExtractor *FOwner;
    bool FBusy = false;
    bool FLocked = false;
    bool FParsing = false;
    bool FBrowsePermission = false;
    QString FUrl;
    QString FTitle;
    QString FCallbackUrl;
    QTimer FCallbackTimer;
    int FCallbackId = 0;
    int FLoadCounter = 0;
    int FTag = 0;
    bool FClosed = false;
    QTimer FPageTimer;
    // A page handed out while the stopped previous one still winds down waits
    // for that load's end.
    bool FLoadPending = false;
    TPLParseQueueItem FPendingItem;
    QTimer FPendingTimer;
    std::unique_ptr<TInterceptor> FInterceptor;
    TPLParserPage *FPage = nullptr;
    QWebEngineView *FView = nullptr;
};

class TPLLinkExtractor : public TPLLinkExtractorIntf
{
public:
    TPLLinkExtractor();
    ~TPLLinkExtractor() override;

    TPLCefExtSettings &Settings() override { return *FSettings; }
    const TPLParseQueue &Queue() const { return FQueue; }
    TPLUrlRefererMap &Referers() { return FReferers; }

    TPLChromium *AddBrowser(int ACount) override;
    void ClearBrowsers() override;
    int BrowserCount() const override { return FBrowsers.size(); }
    TPLChromium *Browsers(int AIndex) const;
    int IndexOf(const TPLChromium *ABrowser) const
    {
        return FBrowsers.indexOf(const_cast<TPLChromium *>(ABrowser));
    }
    QString BrowserUrl(const TPLChromium *ABrowser) const override;
    bool Busy() const override;
    int QueueCount() const override { return int(FQueue.size()); }
    bool Aborted() const { return FAborted; }

    void Run() override;
    bool Parse(const QString &AUrl, const QString &ARef, int AScanDepth, const QString &ASourceHtml) override;
    void Abort() override;
    void Finish() override;
    QString GetCookies(const QString &AUrl) override;
    bool SetCookies(const QString &AUrl, const QStringList &ACookies) override;
    void SetAppQueuedLinks(int ACount) override;
    void DebugMessage(const QString &AMsg) override;

    TPLChromium *SetActiveBrowserIndex(int AIndex);
    TPLChromium *ActiveBrowser() const { return Browsers(FActiveBrowserIndex); }

    // A page whose script reports neither end within this time is ended as
    // aborted, so that a run can always complete.
    int PageTimeout() const { return FPageTimeout; }
    void SetPageTimeout(int AMilliseconds) { FPageTimeout = AMilliseconds; }

    // Requests whose URL contains one of these are cancelled.
    static const QStringList &BlockList();
    static constexpr int RecycleAfterPages = 20;

    // Engine notifications of every browser, with the browser as Sender.
    std::function<void(TPLChromium *, int ALevel, const QString &AMessage, int ALine, const QString &ASource)>
        OnConsoleMessage;
    // May block the request (AInfo.block(true)).
    std::function<void(TPLChromium *, QWebEngineUrlRequestInfo &AInfo)> OnBeforeResourceLoad;
    // A download the page started; not accepted here, it is cancelled.
    std::function<void(TPLChromium *, QWebEngineDownloadRequest *ARequest)> OnBeforeDownload;

private:
    friend class TPLChromium;
    bool ProcessQueue();
    void SendAppMessage(const QString &AName, const QVariantList &AArgs);
    void SetSessionValue(const QString &AKey, const QString &AValue);
    void DownloadRequested(QWebEngineDownloadRequest *ARequest);

    QList<TPLChromium *> FBrowsers;
    int FActiveBrowserIndex = -1;
    std::unique_ptr<TPLCefExtSettings> FSettings;
    TPLParseQueue FQueue;
    TPLUrlRefererMap FReferers;
    bool FAborted = false;
    QSet<QString> FRequestUrl; // lower-cased: the list ignores case
    int FPageTimeout = 120000;
    QMetaObject::Connection FDownloadConnection;
};

// Makes CreateLinkExtractor give this pool (called by the program at start).
void InstallLinkExtractorFactory();
