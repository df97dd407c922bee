#include "FuskerLinks.h"
#include "GeneralHelpers.h"
#include "IGClasses.h"
#include "IGGlobal.h"
#include "IGUtils.h"
#include "PLCefExtensionSettings.h"

#include <QDebug>
#include <QFile>
#include <QSet>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <exception>

namespace
{

const QString ExtProcessed = QStringLiteral(".plp");
const QString ExtResume = QStringLiteral(".plr");
const QString ExtQueued = QStringLiteral(".plq");
const QString ExtTitles = QStringLiteral(".plt");
const QString ExtAutoNames = QStringLiteral(".pla");
const QString ExtDataStore = QStringLiteral(".db3");

const QString LoadingMessage = QStringLiteral("Loading queued links...");

// A JSON string whose characters below 32 and above 127 are \u escapes.
QString JsonString(const QString &Text)
{
    QString out = QStringLiteral("\"");
    for (const QChar c : Text) {
        const char16_t u = c.unicode();
        if (u == u'"' || u == u'\\') {
            out += QLatin1Char('\\');
            out += c;
        } else if (u < 32 || u > 127) {
            out += QStringLiteral("\\u%1").arg(uint(u), 4, 16, QLatin1Char('0'));
        } else {
            out += c;
        }
    }
    out += QLatin1Char('"');
    return out;
}

// Whether a start address can be fetched at all: http or https (an address
// without a scheme is taken as http, as the HTTP client does) with a host.
// Anything else would fail on every attempt, or never be tried.
bool IsUsableStartUrl(const QString &Url)
{
    QString url = StripFileLinkMark(Url).trimmed();
    const qsizetype sep = url.indexOf(QLatin1String("://"));
    if (sep < 0) {
        // "javascript:", "data:", "mailto:" and the like; "host:port/..." is kept.
        const qsizetype colon = url.indexOf(QLatin1Char(':'));
        if (colon > 0) {
            qsizetype end = colon + 1;
            while (end < url.size() && url[end].isDigit())
                ++end;
            const bool port =
                end > colon + 1 && (end == url.size() || url[end] == QLatin1Char('/') ||
                                    url[end] == QLatin1Char('?') || url[end] == QLatin1Char('#'));
            if (!port)
                return false;
        }
        url.prepend(QStringLiteral("http://"));
    }
    const QUrl u(url);
    const QString scheme = u.scheme().toLower();
    return u.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           !u.host().isEmpty();
}

// Raises the event, if any, with the same arguments.
template <typename Event, typename... Args> void Raise(const Event &E, Args &&...A)
{
    if (E)
        E(std::forward<Args>(A)...);
}

} // namespace

bool TIGProject::UsesPool() const
{
    const TIGPageParser parser = FSettings->PageParser();
    return GlobalLinkExtractor && (parser == ppChromium || parser == ppBoth);
}

void TIGProject::HookDownloadManager()
{
    if (!FDM || FHooked)
        return;
    FOnDMDone = FDM->OnDone;
    FDM->OnDone = [this](TDownloadItem *Item, const QString &Method) { ItemDownloaded(Item, Method); };
    FDM->OnDoneInThread = [this](TDownloadItem *Item, const QString &Method) { ParseHtmlPage(Item, Method); };
    FDM->OnGetCookies = [this](TDownloadItem *Item, QString &Cookies) { GetItemCookies(Item, Cookies); };
    FOnDMFailed = FDM->OnFailed;
    FDM->OnFailed = [this](TDownloadItem *Item, const QString &Method) { ItemFailed(Item, Method); };
    FOnDMMoreItemsNeeded = FDM->OnMoreItemsNeeded;
    FDM->OnMoreItemsNeeded = [this](TDownloadManager *Sender) { FeedDownloadManager(Sender); };
    FOnDMRedirect = FDM->OnRedirect;
    FDM->OnRedirect = [this](TDownloadItem *Item, QString &Dest, int32_t &NumRedirect, bool &Handled,
                             QString &Method) { ItemRedirected(Item, Dest, NumRedirect, Handled, Method); };
    FHooked = true;
}

bool TIGProject::Start()
{
    if (FStartUrls->Count() == 0 || FStarted || FStarting)
        return false;
    FStarting = true;
    if (FOwner && FOwner->StartedProject()) {
        SetStatus(psQueued);
        FStarting = false;
        return true;
    }
    try {
        FFileCount = FileList()->Count();
        FStarted = true;
        HookDownloadManager();

        DeleteWorkingFiles();
        FProcessedUrls->Clear();
        FFailedUrls->Clear();
        FResumeUrls->Clear();
        FResumeUrls->SetImagesAreFirst(!FSettings->FirstScanWebsite());
        FUrlTitles->Clear();
        FAutoFileNames->Clear();
        FWorkLinks->Clear();
        FAllowedPaths->Clear();

        // Files downloaded by earlier runs are not fetched again.
        TFileList *files = FileList();
        FProcessedUrls->SetSorted(false);
        for (int i = 0; i < files->Count(); ++i)
            AddNormalized(files->GetUrl(i), FProcessedUrls.get());
        FProcessedUrls->SetSorted(true);
    } catch (...) {
        // Nothing has begun yet: hand the manager back untouched.
        if (FStarted)
            Unhook();
        FStarted = false;
        FStarting = false;
        throw;
    }

    // From here on a failure must not leave the project running with nothing
    // queued, holding every other project in the queue.
    try {
        BeginRun();
        for (int i = 0; i < FStartUrls->Count(); ++i) {
            const QString address = (*FStartUrls)[i].trimmed();
            if (address.isEmpty())
                continue;
            TStrList expanded;
            int32_t count = 0;
            ExpandFuskerUrl(expanded, address, count, 1);
            if (expanded.Count() == 0)
                FWorkLinks->Add(address);
            else
                FWorkLinks->AddStrings(expanded);
        }
        for (int i = FWorkLinks->Count() - 1; i >= 0; --i)
            if (!IsUsableStartUrl(FWorkLinks->Strings(i)))
                FWorkLinks->Delete(i);
        if (FWorkLinks->Count() == 0) {
            // Nothing could ever be queued: the run ends now rather than wait
            // for items that never come, and the next project gets its turn.
            FStarting = false;
            HaltRun();
            ShowWarningBox(QStringLiteral("No start address of \"%1\" could be used.").arg(FTitle));
            return true;
        }

        if (FManualLogin && OnManualLogin) {
            if (FWorkLinks->Count() > 0) {
                QString continueUrl;
                QString referrer;
                if (!OnManualLogin(this, (*FWorkLinks)[0], continueUrl, referrer)) {
                    Stop();
                    FStarting = false;
                    return true;
                }
            }
            FManualLogged = true;
        }

        FillAllowedPaths();
        if (UsesPool())
            GlobalLinkExtractor->Settings().SetHandleMultiPage(FSettings->HandleMultiPage());

        const TIGPageParser parser = FSettings->PageParser();
        const int32_t depth = FSettings->ScanDepth();
        // A copy: handing links on may change the work links.
        const QStringList links = FWorkLinks->ToStringList();
        for (const QString &link : links) {
            if (parser == ppChromium && UsesPool())
                ParseInPool(link, QString(), depth, QString());
            else
                AddDownload(link, depth, QString());
        }
    } catch (...) {
        Stop();
        FStarting = false;
        throw;
    }
    FStarting = false;
    return true;
}

bool TIGProject::Resume(const TLoadProgressProc &LoadProgressProc)
{
    if (FStartUrls->Count() == 0 || FStarted || FStarting)
        return false;
    FStarting = true;
    if (FOwner && FOwner->StartedProject()) {
        SetStatus(psQueued);
        FStarting = false;
        return true;
    }
    const auto progress = [&LoadProgressProc](int Percents, const QString &Msg) {
        if (LoadProgressProc)
            LoadProgressProc(Percents, Msg);
    };

    bool result = true;
    try {
        progress(-1, QString());
        progress(1, LoadingMessage);
        if (QFile::exists(WorkingFileName(ExtProcessed))) {
            FProcessedUrls->SetSorted(false);
            FProcessedUrls->LoadFromFile(WorkingFileName(ExtProcessed));
            FProcessedUrls->SetSorted(true);
        }
        progress(2, LoadingMessage);
        FResumeUrls->SetImagesAreFirst(!FSettings->FirstScanWebsite());
        if (QFile::exists(WorkingFileName(ExtResume)))
            FResumeUrls->LoadFromFile(WorkingFileName(ExtResume));
        if (QFile::exists(WorkingFileName(ExtTitles)))
            FUrlTitles->LoadFromFile(WorkingFileName(ExtTitles));
        if (QFile::exists(WorkingFileName(ExtAutoNames)))
            FAutoFileNames->LoadFromFile(WorkingFileName(ExtAutoNames));
    } catch (...) {
        FStarting = false;
        throw;
    }

    if (FResumeUrls->Count() == 0) {
        FStarting = false;
        result = Start();
    } else {
        try {
            FFileCount = FileList()->Count();
        } catch (...) {
            FStarting = false;
            throw;
        }
        FStarted = true;
        HookDownloadManager();
        bool updating = false;
        try {
            BeginRun();
            if (FDM) {
                FDM->BeginUpdate();
                updating = true;
            }
            if (FWorkLinks->Count() == 0)
                FWorkLinks->AddStrings(*FStartUrls);

            FQueuedLinks->SetSorted(false);
            if (QFile::exists(WorkingFileName(ExtQueued)))
                FQueuedLinks->LoadFromFile(WorkingFileName(ExtQueued));
            if (FQueuedLinks->Count() == 0) {
                const int count = FResumeUrls->Count();
                for (int i = 0; i < count; ++i) {
                    AddNormalized((*FResumeUrls)[i], FQueuedLinks.get());
                    progress(i * 100 / count, LoadingMessage);
                }
            }
            FQueuedLinks->SetSorted(true);

            if (FResumeUrls->TopImagesCount() == 0) {
                const int count = FResumeUrls->Count();
                int media = 0;
                if (FResumeUrls->ImagesAreFirst()) {
                    for (int i = 0; i < count && FResumeUrls->GetIsImage(i); ++i) {
                        ++media;
                        progress(i * 100 / count, LoadingMessage);
                    }
                } else {
                    for (int i = count - 1; i >= 0 && FResumeUrls->GetIsImage(i); --i) {
                        ++media;
                        progress(100 - i * 100 / count, LoadingMessage);
                    }
                }
                FResumeUrls->SetTopImagesCount(media);
            }

            if (FManualLogin && !FManualLogged && OnManualLogin) {
                if (FWorkLinks->Count() > 0) {
                    QString continueUrl;
                    QString referrer;
                    if (!OnManualLogin(this, (*FWorkLinks)[0], continueUrl, referrer)) {
                        // The manager stops no item while it is being updated.
                        if (updating)
                            FDM->EndUpdate(true);
                        updating = false;
                        Stop();
                        FStarting = false;
                        return true;
                    }
                }
                FManualLogged = true;
            }
        } catch (...) {
            if (updating)
                FDM->EndUpdate(true);
            Stop();
            FStarting = false;
            throw;
        }
        // The manager's next request for items moves the frontier on.
        if (FDM)
            FDM->EndUpdate(true);
    }
    progress(101, QString());
    FStarting = false;
    return result;
}

void TIGProject::Stop()
{
    if (!FStarted) {
        if (FStatus == psQueued)
            SetStatus(psStopped);
        return;
    }
    if (FStopping)
        return;
    FStopping = true;
    bool saved = false;
    try {
        TakeBackUnfinished();
        if (FDM) {
            FDM->UndeleteAll();
            FDM->StopAll();
        }
        try {
            SaveToFile(ProjectsDir + IndexToFileName(FIndex));
            SaveResumeUrls();
            saved = true;
        } catch (const std::exception &e) {
            // The frontier stays in memory: a resume in this session goes on
            // from it.
            FChanged = true;
            ShowErrorBox(QString::fromUtf8(e.what()));
        }
        // The workers read the manager's page hook and cookie hook: they must
        // have ended before the hooks are taken away.
        if (FDM) {
            const int processedBefore = FProcessedUrls->Count();
            FDM->WaitForStoppedItems();
            // A download whose end was still on its way to this thread when the
            // unfinished ones were taken back has been finished meanwhile: it
            // leaves the saved frontier, so that a resume does not fetch it again.
            if (FProcessedUrls->Count() != processedBefore && DropProcessedFromResume() && saved) {
                try {
                    SaveToFile(ProjectsDir + IndexToFileName(FIndex));
                    SaveResumeUrls();
                } catch (const std::exception &e) {
                    FChanged = true;
                    ShowErrorBox(QString::fromUtf8(e.what()));
                }
            }
        }
        const QString unsaved = saved ? QString() : FResumeUrls->GetTextStr();
        HaltRun();
        if (!saved)
            FResumeUrls->SetTextStr(unsaved);
        if (FDM) {
            FDM->DeleteAll();
            FDM->WaitForDeletedItems();
        }
        if (saved) {
            FResumeUrls->Clear();
            FProcessedUrls->Clear();
            FUrlTitles->Clear();
            FAutoFileNames->Clear();
        }
    } catch (...) {
    }
    // Whatever failed above, the run is over.
    if (FStarted) {
        try {
            HaltRun();
        } catch (...) {
        }
    }
    FStopping = false;
}

// Unfinished downloads, whoever made them, and the pages the parser pool still
// held go back into the frontier unless their URL was processed.
bool TIGProject::DropProcessedFromResume()
{
    bool dropped = false;
    for (int i = FResumeUrls->Count() - 1; i >= 0; --i) {
        const QString url = FResumeUrls->Strings(i);
        if (!url.isEmpty() && IsListed(StripFileLinkMark(url), FProcessedUrls.get())) {
            FResumeUrls->Delete(i);
            dropped = true;
        }
    }
    return dropped;
}

// The pages the parser pool holds, in the order they were handed to it.
std::vector<TIGProject::TPoolPage> TIGProject::SortedPoolPages() const
{
    std::vector<TPoolPage> pages;
    pages.reserve(size_t(FPoolPages.size()));
    for (const TPoolPage &page : std::as_const(FPoolPages))
        pages.push_back(page);
    std::sort(pages.begin(), pages.end(),
              [](const TPoolPage &A, const TPoolPage &B) { return A.Seq < B.Seq; });
    return pages;
}

// Adds to Frontier the unfinished downloads, newest first, and then Pages; a
// URL already processed or already added is skipped. Each is also counted as
// queued.
void TIGProject::AddUnfinishedTo(TResumeUrls &Frontier, const std::vector<TPoolPage> &Pages)
{
    QSet<QString> taken;
    const auto takeBack = [&](const QString &Url, const QString &Referer, int32_t Depth) {
        if (Url.isEmpty() || IsListed(Url, FProcessedUrls.get()))
            return;
        const QString key = NormalizeUrl(Url);
        if (taken.contains(key))
            return;
        taken.insert(key);
        Frontier.AddUrl(Url, Referer, Depth, true);
        if (!IsListed(Url, FQueuedLinks.get()))
            AddNormalized(Url, FQueuedLinks.get());
    };
    if (FDM) {
        for (int i = FDM->Count() - 1; i >= 0; --i) {
            TDownloadItem *item = FDM->Items(i);
            if (item->Phase() != dpDone)
                takeBack(item->Url(), item->Referer(), int32_t(item->Data3()));
        }
    }
    for (const TPoolPage &page : Pages)
        takeBack(page.Url, page.Referer, page.Depth);
}

void TIGProject::TakeBackUnfinished()
{
    const std::vector<TPoolPage> pages = SortedPoolPages();
    if (GlobalLinkExtractor)
        GlobalLinkExtractor->Abort();
    FPoolPages.clear();
    AddUnfinishedTo(*FResumeUrls, pages);
}

void TIGProject::BeginRun()
{
    FFolderNames.clear(); // read afresh: the disk may have changed between runs
    FWrittenThisRun.clear();
    FChainHops.clear();
    FSmallerThanMin = 0;
    FLargerThanMax = 0;
    // A killed or failed run may have left its temporary files behind.
    const QString dest = DestinationDir();
    if (!dest.isEmpty())
        TDownloadManager::RemoveTempFiles(dest);
    StartChromiumParser();
    FChanged = true;
    if (FOwner)
        FOwner->FStartedProject = this;
    FStartTime = QDateTime::currentDateTime();
    if (!FStateSaveTimer) {
        FStateSaveTimer = std::make_unique<QTimer>();
        QObject::connect(FStateSaveTimer.get(), &QTimer::timeout, [this] { SaveRunningState(); });
    }
    FStateSaveTimer->start(RunningStateSaveIntervalMs);
    Raise(OnStart, this);
    SetStatus(psStarted);
}

void TIGProject::SaveRunningState()
{
    if (!FStarted || FStarting || FStopping)
        return;
    // The frontier as Stop would leave it: the items being downloaded and the
    // pages the parser pool holds are still to do. They are written as if
    // added to it; the frontier, which may be big, is not copied.
    TResumeUrls unfinished;
    unfinished.SetImagesAreFirst(FResumeUrls->ImagesAreFirst());
    AddUnfinishedTo(unfinished, SortedPoolPages());
    try {
        SaveToFile(ProjectsDir + IndexToFileName(FIndex));
        SaveWorkingFiles(*FResumeUrls, &unfinished);
    } catch (const std::exception &e) {
        // Tried again at the next interval; a stop reports its own failure.
        FChanged = true;
        qWarning().noquote() << QString::fromUtf8(e.what());
    }
}

QString TIGProject::ProjectInfoJson() const
{
    return QStringLiteral("{\"data_file\":%1,\"id\":%2}")
        .arg(JsonString(WorkingFileName(ExtDataStore)), JsonString(IndexToFileName(FIndex)));
}

void TIGProject::StartChromiumParser()
{
    if (!UsesPool())
        return;
    TPLLinkExtractorIntf *pool = GlobalLinkExtractor;
    pool->ClearBrowsers();
    FPoolPages.clear();
    pool->AddBrowser(FSettings->ChromiumInstances());
    pool->Settings().SetValue(QStringLiteral("custom_script"), FSettings->CustomScript());
    pool->Settings().SetValue(QStringLiteral("project_info"), ProjectInfoJson());
    WirePool();
    FPoolWired = true;
    pool->Run();
}

void TIGProject::WirePool()
{
    TPLLinkExtractorIntf *pool = GlobalLinkExtractor;
    pool->OnAddDownloadItem = [this](TPLChromium *Sender, const QString &AUrl, const QString &ARef,
                                     const QString &ATag, const QString &AFileName, int AScanDepth,
                                     bool ABypassFilters) {
        HandleExtractedLink(Sender, AUrl, ARef, ATag, AFileName, AScanDepth, ABypassFilters);
    };
    pool->OnDone = [this](QObject *) { ParserDone(); };
    pool->OnPageLoadStart = [this](TPLChromium *Sender) { Raise(OnPageLoadStart, Sender); };
    pool->OnPageLoadEnd = [this](TPLChromium *Sender) { Raise(OnPageLoadEnd, Sender); };
    pool->OnPageParseStart = [this](TPLChromium *Sender) { Raise(OnPageParseStart, Sender); };
    pool->OnPageParseAbort = [this](TPLChromium *Sender) {
        if (GlobalLinkExtractor)
            ForgetPoolPage(GlobalLinkExtractor->BrowserUrl(Sender));
        Raise(OnPageParseAbort, Sender);
    };
    pool->OnPageParseEnd = [this](TPLChromium *Sender) { PageParseEnded(Sender); };
    pool->OnStatusMessage = [this](QObject *Sender, const QString &Msg) {
        Raise(OnStatusMessage, Sender, Msg);
    };
    pool->OnShowSticker = [this](TPLChromium *Sender, const QString &Msg, const QString &Code) {
        Raise(OnShowSticker, Sender, Msg, Code);
    };
    pool->OnTitleChange = [this](TPLChromium *Sender, const QString &Url, const QString &Title) {
        PageTitleChanged(Sender, Url, Title);
    };
}

bool TIGProject::ParseInPool(const QString &Url, const QString &Referer, int32_t Depth, const QString &Html)
{
    if (!GlobalLinkExtractor || Url.isEmpty())
        return false;
    const QString key = Url.toLower();
    if (!FPoolPages.contains(key))
        FPoolPages.insert(key, TPoolPage{Url, Referer, Depth, ++FPoolPageSeq});
    return GlobalLinkExtractor->Parse(Url, Referer, Depth, Html);
}

void TIGProject::ForgetPoolPage(const QString &Url)
{
    if (!Url.isEmpty())
        FPoolPages.remove(Url.toLower());
}

void TIGProject::ParserDone()
{
    NotifyChange();
    if (FDM)
        FeedDownloadManager(FDM);
}

void TIGProject::PageParseEnded(TPLChromium *Browser)
{
    const QString url = GlobalLinkExtractor ? GlobalLinkExtractor->BrowserUrl(Browser) : QString();
    if (!url.isEmpty()) {
        AddNormalized(url, FProcessedUrls.get());
        ForgetPoolPage(url);
    }
    Raise(OnPageParseEnd, Browser);
}

void TIGProject::PageTitleChanged(TPLChromium *Browser, const QString &Url, const QString &Title)
{
    if (Browser && !Url.isEmpty())
        FUrlTitles->AddOrSetValue(Url, Title);
}

void TIGProject::NotifyChange()
{
    Raise(OnChange, this);
    const int n = QueuedLinksCount();
    const bool poolBusy = GlobalLinkExtractor && GlobalLinkExtractor->Busy();
    // Links handed on while starting or stopping are not counted yet.
    if (n == 0 && !poolBusy) {
        if (!FStarting && !FStopping)
            FinishRun();
    } else if (n != FSaveQueuedLinks) {
        FSaveQueuedLinks = n;
        if (GlobalLinkExtractor)
            GlobalLinkExtractor->SetAppQueuedLinks(n);
    }
}

void TIGProject::FinishRun()
{
    if (!FStarted)
        return;
    Unhook();
    // Whatever parser this run used, the page scripts learn that no project
    // runs any more (an earlier stopped run may have left "running" set).
    if (GlobalLinkExtractor)
        GlobalLinkExtractor->Finish();
    FStarted = false;
    SetStatus(psFinished);
    DeleteWorkingFiles();
    Raise(OnDone, this);
}

void TIGProject::HaltRun()
{
    if (!FStarted)
        return;
    Unhook();
    FStarted = false;
    Raise(OnStop, this);
    for (int i = FResumeUrls->Count() - 1; i >= 0; --i) {
        if (FWorkLinks->IndexOf((*FResumeUrls)[i]) >= 0)
            FResumeUrls->Delete(i);
    }
    SetStatus(psStopped);
}

void TIGProject::Unhook()
{
    if (FStateSaveTimer)
        FStateSaveTimer->stop();
    if (FOwner && FOwner->FStartedProject == this)
        FOwner->FStartedProject = nullptr;
    if (FDM && FHooked) {
        FDM->OnDone = FOnDMDone;
        FDM->OnFailed = FOnDMFailed;
        FDM->OnMoreItemsNeeded = FOnDMMoreItemsNeeded;
        FDM->OnRedirect = FOnDMRedirect;
        FDM->OnDoneInThread = nullptr;
        FDM->OnGetCookies = nullptr;
        FOnDMDone = nullptr;
        FOnDMFailed = nullptr;
        FOnDMMoreItemsNeeded = nullptr;
        FOnDMRedirect = nullptr;
    }
    FHooked = false;
    FQueuedLinks->Clear();
    FUrlTitles->Clear();
    FAutoFileNames->Clear();
    if (FResumeUrls->Count() == 0) {
        FProcessedUrls->Clear();
        FFailedUrls->Clear();
    }
    if (FPoolWired && GlobalLinkExtractor) {
        TPLLinkExtractorIntf *pool = GlobalLinkExtractor;
        pool->ClearBrowsers();
        // The pool outlives this project: it must not call into it any more.
        pool->OnAddDownloadItem = nullptr;
        pool->OnDone = nullptr;
        pool->OnPageLoadStart = nullptr;
        pool->OnPageLoadEnd = nullptr;
        pool->OnPageParseStart = nullptr;
        pool->OnPageParseAbort = nullptr;
        pool->OnPageParseEnd = nullptr;
        pool->OnStatusMessage = nullptr;
        pool->OnShowSticker = nullptr;
        pool->OnTitleChange = nullptr;
    }
    FPoolWired = false;
    FPoolPages.clear();
}

void TIGProject::ItemFailed(TDownloadItem *Item, const QString &Method)
{
    // The item is dropped even when the window's handler fails: a failed
    // item left in the manager would keep the run from ever finishing.
    std::exception_ptr failure;
    if (FOnDMFailed) {
        try {
            FOnDMFailed(Item, Method);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    FFailedUrls->Add(Item->Url());
    DropItem(Item, true);
    if (failure)
        std::rethrow_exception(failure);
}

void TIGProject::ItemRedirected(TDownloadItem *Item, QString &Dest, int32_t &NumRedirect, bool &Handled,
                                QString &Method)
{
    Q_UNUSED(NumRedirect);
    Q_UNUSED(Method);
    QString title;
    if (FUrlTitles->TryGetValue(Item->Url(), title) && !FUrlTitles->ContainsKey(Dest))
        FUrlTitles->AddOrSetValue(Dest, title);
    Handled = false;
}

void TIGProject::GetItemCookies(TDownloadItem *Item, QString &Cookies)
{
    if (UsesPool())
        Cookies = GlobalLinkExtractor->GetCookies(Item->Url());
}
