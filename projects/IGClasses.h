#pragma once

#include "DMClasses.h"
#include "LinkExtractorIntf.h"
#include "ParamStream.h"
#include "ResumeUrls.h"
#include "StrList.h"
#include "UrlTitles.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

class QIODevice;
class QTimer;
class TIGProject;
class TIGProjects;
class TLinkExtractor;
struct TIGParserSnapshot;

// Which parser handles the pages of a project.
enum TIGPageParser : uint8_t {
    ppSimple = 0,   // own tag scanner and regular expressions
    ppChromium = 1, // the parser-browser pool only
    ppBoth = 2,
};

// The parser-browser pool of the program; the project list makes it through
// the pool's factory and frees it. Null when no pool exists.
inline TPLLinkExtractorIntf *GlobalLinkExtractor = nullptr;

// How often a running project writes its state (project file, frontier and
// lists), so that a killed program resumes close to where it was.
inline int RunningStateSaveIntervalMs = 60 * 1000;

// Which filter list MatchFilters reads.
enum TIGFilterMode : uint8_t { fmExclude, fmRestrictive };

enum TIGProjectStatus : uint8_t {
    psStopped = 0,
    psQueued = 1,
    psStarted = 2,
    psFinished = 3,
};

using TIGProjectNotifyEvent = std::function<void(TIGProject *Sender)>;
// Index: position of the new file in the project's file list.
using TAddImageEvent = std::function<void(TIGProject *Sender, int Index)>;
// Shows the log-in browser; false cancels the run.
using TIGManualLoginEvent =
    std::function<bool(TIGProject *Sender, const QString &StartUrl, QString &ContinueUrl, QString &Referrer)>;
using TLoadProgressProc = std::function<void(int Percents, const QString &Msg)>;

// How one project crawls, what it accepts and how it names its files. Made
// without a project it is the content of a settings template.
class TIGProjectSettings
{
public:
    explicit TIGProjectSettings(TIGProject *AProject = nullptr);
    ~TIGProjectSettings();
    TIGProjectSettings(const TIGProjectSettings &) = delete;
    TIGProjectSettings &operator=(const TIGProjectSettings &) = delete;

    // Templates. Errors propagate (EFileError, EParamStream).
    void SaveToFile(const QString &FileName);
    void LoadFromFile(const QString &FileName);

    // Adds the five standard regex/template pairs to AList (the own RegexList
    // when none) unless it already holds something.
    void AddStandardParserRegex(TStrList *AList = nullptr);
    // Turns the legacy ImageFilter mask into wanted MIME types while none are set.
    void UpdateMimeFilters();

    TIGProject *Project() const { return FProject; }

    bool ProcessHttp() const { return FProcessHttp; }
    void SetProcessHttp(bool Value) { FProcessHttp = Value; }
    bool ProcessHttps() const { return FProcessHttps; }
    void SetProcessHttps(bool Value) { FProcessHttps = Value; }
    QString IntLinksPath() const { return FIntLinksPath; }
    void SetIntLinksPath(const QString &Value) { FIntLinksPath = Value; }
    QString IntFileName() const { return FIntFileName; }
    void SetIntFileName(const QString &Value) { FIntFileName = Value; }
    QString ExtLinksPath() const { return FExtLinksPath; }
    void SetExtLinksPath(const QString &Value) { FExtLinksPath = Value; }
    QString ExtFileName() const { return FExtFileName; }
    void SetExtFileName(const QString &Value) { FExtFileName = Value; }
    int32_t ScanDepth() const { return FScanDepth; }
    void SetScanDepth(int32_t Value) { FScanDepth = Value; }
    int32_t ExtScanDepth() const { return FExtScanDepth; }
    void SetExtScanDepth(int32_t Value) { FExtScanDepth = Value; }
    bool NoUpperFolders() const { return FNoUpperFolders; }
    void SetNoUpperFolders(bool Value) { FNoUpperFolders = Value; }
    bool ExternalFiles() const { return FExternalFiles; }
    void SetExternalFiles(bool Value) { FExternalFiles = Value; }
    // True only with ExternalFiles and an external scan depth above 0.
    bool ExternalPages() const;
    void SetExternalPages(bool Value) { FExternalPages = Value; }
    // The stored flag, as the main-page rule reads it.
    bool StoredExternalPages() const { return FExternalPages; }
    bool FirstScanWebsite() const { return FFirstScanWebsite; }
    // Also puts the project's frontier media last (true) or first (false).
    void SetFirstScanWebsite(bool Value);
    bool ExternalIgnoreMainPages() const { return FExternalIgnoreMainPages; }
    void SetExternalIgnoreMainPages(bool Value) { FExternalIgnoreMainPages = Value; }
    bool IgnoreMainPage() const { return FIgnoreMainPage; }
    void SetIgnoreMainPage(bool Value) { FIgnoreMainPage = Value; }
    bool ScanImageLinks() const { return FScanImageLinks; }
    void SetScanImageLinks(bool Value) { FScanImageLinks = Value; }
    int32_t ImageFilter() const { return FImageFilter; }
    void SetImageFilter(int32_t Value) { FImageFilter = Value; }
    QString OtherExts() const { return FOtherExts; }
    void SetOtherExts(const QString &Value) { FOtherExts = Value; }
    int32_t MinSize() const { return FMinSize; }
    void SetMinSize(int32_t Value) { FMinSize = Value; }
    int32_t MaxSize() const { return FMaxSize; }
    void SetMaxSize(int32_t Value) { FMaxSize = Value; }
    int32_t MinWidth() const { return FMinWidth; }
    void SetMinWidth(int32_t Value) { FMinWidth = Value; }
    int32_t MinHeight() const { return FMinHeight; }
    void SetMinHeight(int32_t Value) { FMinHeight = Value; }
    bool IsRestrictiveFilters() const { return FIsRestrictiveFilters; }
    void SetIsRestrictiveFilters(bool Value) { FIsRestrictiveFilters = Value; }
    QString CustomScript() const { return FCustomScript; }
    void SetCustomScript(const QString &Value) { FCustomScript = Value; }
    TIGPageParser PageParser() const { return FPageParser; }
    void SetPageParser(TIGPageParser Value) { FPageParser = Value; }
    int32_t ChromiumInstances() const { return FChromiumInstances; }
    void SetChromiumInstances(int32_t Value) { FChromiumInstances = Value; }
    bool ChromiumStrictMode() const { return FChromiumStrictMode; }
    void SetChromiumStrictMode(bool Value) { FChromiumStrictMode = Value; }
    bool HandleMultiPage() const { return FHandleMultiPage; }
    void SetHandleMultiPage(bool Value) { FHandleMultiPage = Value; }

    // The lists are owned; callers change their content, never replace them.
    TStrList *MimeTypes() const { return FMimeTypes.get(); }
    TStrList *ExcludeFilters() const { return FExcludeFilters.get(); }
    TStrList *RestrictiveFilters() const { return FRestrictiveFilters.get(); }
    TStrList *HighPriorityFilters() const { return FHighPriorityFilters.get(); }
    TStrList *RegexList() const { return FRegexList.get(); }

    // The text of the default custom page script.
    static QString DefaultCustomScript();

private:
    friend class TIGProject;

    // Binds the settings keys to a registry; templates and project files
    // spell the main-page key differently.
    void RegisterParams(TParamStream &AParams, const QString &AIgnoreMainPageKey);
    // "PageParser" is stored as an int32 over the parser byte and the two
    // flags that follow it; these move it in and out of FPageParserRecord.
    void BeforeParamsSave();
    void BeforeParamsLoad();
    void AfterParamsLoad();

    std::unique_ptr<TParamStream> FParamStream;
    TIGProject *FProject = nullptr;
    QString FIntLinksPath;
    QString FIntFileName;
    QString FExtLinksPath;
    QString FExtFileName;
    int32_t FScanDepth = 1;
    int32_t FExtScanDepth = 1;
    bool FNoUpperFolders = false;
    bool FExternalFiles = true;
    bool FExternalPages = false;
    bool FFirstScanWebsite = false;
    int32_t FImageFilter = 0;
    QString FOtherExts;
    std::unique_ptr<TStrList> FExcludeFilters;
    int32_t FMinSize = 15;
    int32_t FMaxSize = 0;
    int32_t FMinWidth = 100;
    int32_t FMinHeight = 100;
    bool FIsRestrictiveFilters = false;
    std::unique_ptr<TStrList> FRestrictiveFilters;
    std::unique_ptr<TStrList> FHighPriorityFilters;
    std::unique_ptr<TStrList> FRegexList;
    bool FExternalIgnoreMainPages = true;
    bool FIgnoreMainPage = false;
    bool FScanImageLinks = true;
    bool FProcessHttp = true;
    bool FProcessHttps = true;
    std::unique_ptr<TStrList> FMimeTypes;
    QString FCustomScript;
    int32_t FChromiumInstances = 3;
    TIGPageParser FPageParser = ppBoth;
    bool FChromiumStrictMode = true;
    bool FHandleMultiPage = false;
    int32_t FPageParserRecord = 0;
};

// One download project: its settings, state, crawl lists and downloaded files.
// Main thread only, except UrlTitles (locked) which page parsing on download
// workers writes.
class TIGProject
{
public:
    explicit TIGProject(TDownloadManager *DM = nullptr);
    virtual ~TIGProject();
    TIGProject(const TIGProject &) = delete;
    TIGProject &operator=(const TIGProject &) = delete;

    // Writes every registered key; clears Changed.
    virtual void SaveToStream(QIODevice &Stream);
    virtual void LoadFromStream(QIODevice &Stream);
    // Replaces the file atomically (the file list is saved first when loaded).
    // On failure raises EFileError and the project stays changed.
    void SaveToFile(const QString &FileName);
    // Loads a project file; a copy not named after its index is deleted once
    // the project has been saved under its proper name.
    void LoadFromFile(const QString &FileName);

    // Files beside the project file: BaseFileName + extension.
    QString WorkingFileName(const QString &Ext) const { return FBaseFileName + Ext; }
    void SaveResumeUrls();
    // While a run goes on: the project file and the working files as a stop
    // would leave them (what is being downloaded counts as still to do),
    // without touching the run. Failures are only logged.
    void SaveRunningState();
    void DeleteWorkingFiles();
    void LoadFileList();
    void SaveFileList();
    // Saves a changed file list, then frees it (not while the project runs)
    // on a background thread, FreeAfterMs from now.
    void SaveAndFreeFileList(int FreeAfterMs = 0);

    void Reset();
    void ResetSize();
    void ResetRepositoryId() { FRepositoryId = 0; }

    // The index as 8 upper-case hex digits (the project file's name).
    static QString IndexToFileName(int32_t AIndex);
    // Resolution of a stored destination against the default download folder.
    static QString ResolveDestinationDir(const QString &Stored, const QString &DefDir);
    static QString RelativeDestinationDir(const QString &Value, const QString &DefDir);

    bool Changed() const { return FChanged; }
    void SetChanged(bool Value) { FChanged = Value; }
    void MarkChanged() { FChanged = true; }
    int32_t FileCount() const;
    bool IsFileListLoaded() const { return FFileList != nullptr; }
    QDateTime StartTime() const { return FStartTime; }
    int64_t TotalSize() const { return FTotalPageSize + FTotalFileSize; }
    int64_t TotalCount() const { return int64_t(FTotalPageCount) + FTotalFileCount; }
    int64_t TotalFileSize() const { return FTotalFileSize; }
    int32_t TotalFileCount() const { return FTotalFileCount; }
    int64_t TotalPageSize() const { return FTotalPageSize; }
    int32_t TotalPageCount() const { return FTotalPageCount; }
    // Files the size limits turned away since the current or last run began.
    int32_t SmallerThanMinCount() const { return FSmallerThanMin; }
    int32_t LargerThanMaxCount() const { return FLargerThanMax; }
    TIGProjectSettings *Settings() const { return FSettings.get(); }
    TStrList *StartUrls() const { return FStartUrls.get(); }
    QString Title() const { return FTitle; }
    void SetTitle(const QString &Value) { FTitle = Value; }
    // Ends with "/"; a relative stored value is resolved against DefDestDir.
    QString DestinationDir();
    void SetDestinationDir(const QString &Value);
    // The stored form (relative values keep their leading backslash).
    QString StoredDestinationDir() const { return FDestinationDir; }
    TStrList *FailedUrls() const { return FFailedUrls.get(); }
    TStrList *ProcessedUrls() const { return FProcessedUrls.get(); }
    TResumeUrls *ResumeUrls() const { return FResumeUrls.get(); }
    TStrStrDictionary *UrlTitles() const { return FUrlTitles.get(); }
    TStrIntDictionary *AutoFileNames() const { return FAutoFileNames.get(); }
    TStrList *WorkLinks() const { return FWorkLinks.get(); }
    TStrList *AllowedPaths() const { return FAllowedPaths.get(); }
    // Loaded on first use.
    TFileList *FileList();
    // The paths of the file list, from memory when it is loaded, else read
    // from its working file without keeping it. Read errors propagate.
    QStringList ListedFiles();
    QString LastSelectedFile() const { return FLastSelectedFile; }
    void SetLastSelectedFile(const QString &Value) { FLastSelectedFile = Value; }
    TDownloadManager *DownloadManager() const { return FDM; }
    void SetDownloadManager(TDownloadManager *Value) { FDM = Value; }
    // The normalized URLs put into the frontier during the run.
    TStrList *QueuedLinks() const { return FQueuedLinks.get(); }
    // Links still to do: the manager's items (whoever made them), the
    // frontier and the pages waiting in the parser pool's queue.
    int QueuedLinksCount() const;
    bool Started() const { return FStarted; }
    bool ManualLogin() const { return FManualLogin; }
    void SetManualLogin(bool Value) { FManualLogin = Value; }
    TIGProjects *Owner() const { return FOwner; }
    void SetOwner(TIGProjects *Value) { FOwner = Value; }
    void *Data() const { return FData; }
    void SetData(void *Value) { FData = Value; }
    int32_t Index() const { return FIndex; }
    TIGProjectStatus Status() const { return FStatus; }
    void SetStatus(TIGProjectStatus Value);
    // A stopped run can be resumed from the working files.
    bool CanRestart() const;
    QString BaseFileName() const { return FBaseFileName; }
    int32_t RepositoryId() const { return FRepositoryId; }
    // Only the first ID sticks (until ResetRepositoryId).
    void SetRepositoryId(int32_t Value);
    bool ReadyToContribute() const { return FReadyToContribute; }
    void SetReadyToContribute(bool Value) { FReadyToContribute = Value; }
    // What the window last said of a run (its message, and the details of
    // its tooltip); kept in the project file until the next run.
    QString RunMessage() const { return FRunMessage; }
    QString RunDetails() const { return FRunDetails; }
    void SetRunMessage(const QString &Message, const QString &Details);

    // ---- Crawl control ----
    // A run from the start addresses. False when there are none or the project
    // runs or starts already; true also when it was only queued behind the
    // running project.
    bool Start();
    // Continues a stopped run from the working files (Progress receives a
    // percentage and a message); a run without frontier starts afresh.
    bool Resume(const TLoadProgressProc &LoadProgressProc);
    // Saves the crawl state to the working files and ends the run; a queued
    // project goes back to stopped.
    void Stop();
    void BeginRun();
    // Counts a file that InSizeLimits turned away, by the limit it missed.
    void CountTurnedAway(int64_t Size);
    void StartChromiumParser();
    void FinishRun();
    void HaltRun();
    void Unhook();
    // The manager's OnFailed, OnRedirect and OnGetCookies (the last on the worker).
    void ItemFailed(TDownloadItem *Item, const QString &Method);
    void ItemRedirected(TDownloadItem *Item, QString &Dest, int32_t &NumRedirect, bool &Handled,
                        QString &Method);
    void GetItemCookies(TDownloadItem *Item, QString &Cookies);
    // The parser pool's OnDone and OnPageParseEnd.
    void ParserDone();
    void PageParseEnded(TPLChromium *Browser);
    // A parser browser's title change (Url: its main frame's address); the
    // program wires it where it knows the concrete pool.
    void PageTitleChanged(TPLChromium *Browser, const QString &Url, const QString &Title);
    // Hands a page to the parser pool (GlobalLinkExtractor->Parse) and keeps it
    // until the pool has parsed or dropped it, so that Stop can put it back
    // into the frontier. Every page of a run goes to the pool through here.
    bool ParseInPool(const QString &Url, const QString &Referer, int32_t Depth, const QString &Html);
    // The text of the session key "project_info".
    QString ProjectInfoJson() const;

    // Raises OnChange; finishes the run when nothing is queued and the parser pool is idle.
    void NotifyChange();

    // ---- Link acceptance and feeding the download manager ----
    // IsFile: in, ignored (the "*" mark decides); out, whether the link's name
    // has a wanted type.
    bool AcceptLink(const QString &Link, const QString &Referer, bool &IsFile);
    void AddFoundLink(const QString &Link, const QString &Referer, int32_t Depth, bool BypassFilters,
                      const QString &Title);
    void QueueLink(const QString &Link, int32_t Depth, const QString &Referer, const QString &Title);
    bool MatchFilters(const QString &Url, TIGFilterMode Mode);
    bool IsInternalUrl(const QString &Url) const;
    void FillAllowedPaths();
    bool IsUnderStartFolder(const QString &Url);
    bool ShouldParsePage(const QString &Url, int32_t Depth);
    // Looks the URL up under its normalized form and three fallbacks.
    static bool IsListed(const QString &Url, TStrList *List, int &Index);
    static bool IsListed(const QString &Url, TStrList *List);
    static void AddNormalized(const QString &Url, TStrList *List);
    // The manager's OnMoreItemsNeeded while the project runs.
    void FeedDownloadManager(TDownloadManager *Sender);
    void AddDownload(const QString &Url, int32_t Depth, const QString &Referer);
    void DropItem(TDownloadItem *Item, bool MarkProcessed);
    // The parser pool's OnAddDownloadItem.
    void HandleExtractedLink(TPLChromium *Sender, const QString &AUrl, const QString &ARef,
                             const QString &ATag, const QString &AFileName, int AScanDepth,
                             bool ABypassFilters);
    bool HandleFrameOrRedirect(const QString &Link, const QString &PageUrl, bool IsFrame, int32_t Depth);

    // ---- File naming ----
    QString ExpandNameMacros(const QString &Template, TDownloadItem *Item);
    // False when Name is no macro.
    bool ResolveNameMacro(const QString &Name, TDownloadItem *Item, QString &Value);
    QString TargetFolder(TDownloadItem *Item);
    QString TargetFileName(TDownloadItem *Item);
    QString ApplyAutoNumber(const QString &Path);

    // ---- Downloaded items ----
    // The manager's OnDone while the project runs (main thread).
    void ItemDownloaded(TDownloadItem *Item, const QString &Method);
    // The manager's OnDoneInThread: the simple page parser, on the worker.
    void ParseHtmlPage(TDownloadItem *Item, const QString &Method);
    // Empty for mailto links; "http://" added when there is no scheme; cut at "#".
    static QString PrepareLink(const QString &Link);

    TAddImageEvent OnAddImage;
    TIGProjectNotifyEvent OnChange;
    TIGProjectNotifyEvent OnDone;
    TIGProjectNotifyEvent OnStart;
    TIGProjectNotifyEvent OnStop;
    TIGProjectNotifyEvent OnChangeStatus;
    TIGManualLoginEvent OnManualLogin;
    TPLTextMessageEvent OnStatusMessage;
    // Sender: the parser browser.
    TPLBrowserNotifyEvent OnPageParseEnd;
    TPLBrowserNotifyEvent OnPageParseStart;
    TPLBrowserNotifyEvent OnPageParseAbort;
    TPLBrowserNotifyEvent OnPageLoadEnd;
    TPLBrowserNotifyEvent OnPageLoadStart;
    TPLShowStickerEvent OnShowSticker;

private:
    void RegisterParams();
    void ConvertLegacyFileList(TStrList &Names, TStrList &Urls);
    void SaveWorkingList(const TStrList &List, const QString &FileName) const;
    // Added: entries written as if added to Frontier (see TResumeUrls::WriteTextWith).
    void SaveWorkingFiles(const TResumeUrls &Frontier, const TResumeUrls *Added = nullptr);
    std::unique_ptr<QTimer> FStateSaveTimer; // runs while the project does

    TIGProjects *FOwner = nullptr;
    std::unique_ptr<TIGProjectSettings> FSettings;
    QString FTitle;
    std::unique_ptr<TParamStream> FParamStream;
    std::unique_ptr<TStrList> FFailedUrls;
    std::unique_ptr<TStrList> FProcessedUrls;
    std::unique_ptr<TResumeUrls> FResumeUrls;
    std::unique_ptr<TStrStrDictionary> FUrlTitles;
    std::unique_ptr<TStrIntDictionary> FAutoFileNames;
    QString FDestinationDir;
    TDownloadManager *FDM = nullptr;
    TDMMMethodEvent FOnDMDone;
    TDMMMethodEvent FOnDMFailed;
    TDMManagerNotifyEvent FOnDMMoreItemsNeeded;
    TDMRedirectEvent FOnDMRedirect;
    bool FStarted = false;
    std::unique_ptr<TStrList> FStartUrls;
    int32_t FIndex = 0;
    void *FData = nullptr;
    TIGProjectStatus FStatus = psStopped;
    bool FStopping = false;
    std::unique_ptr<TStrList> FQueuedLinks;
    std::unique_ptr<TStrList> FWorkLinks;
    std::unique_ptr<TStrList> FAllowedPaths;
    bool FManualLogin = false;
    bool FStarting = false;
    bool FManualLogged = false;
    QString FBaseFileName;
    QString FLastSelectedFile;
    QDateTime FStartTime;
    int64_t FTotalFileSize = 0;
    int32_t FTotalFileCount = 0;
    int64_t FTotalPageSize = 0;
    int32_t FTotalPageCount = 0;
    int32_t FSmallerThanMin = 0;
    int32_t FLargerThanMax = 0;
    bool FChanged = true;
    std::unique_ptr<TFileList> FFileList;
    int32_t FFileCount = 0;
    int32_t FRepositoryId = 0;
    bool FReadyToContribute = false;
    QString FRunMessage;
    QString FRunDetails;
    int32_t FSaveQueuedLinks = 0;
    int32_t FStatusRecord = 0;

    friend struct TIGCrawlTestAccess; // tests put the project into its running state

    // The item's content type as the crawl believes it (the name's type
    // usually wins over the server's); Mime receives the name's type. With
    // ApplyName a nameless URL gets a name from the server's type.
    QString ItemContentType(TDownloadItem *Item, QString &Mime, bool ApplyName);
    // The names in the folders a run writes to, read once per folder and run
    // and kept up to date with the files the run puts there: the check for an
    // existing file at every header then asks the disk only about names that
    // are there. A file another program adds meanwhile is missed and the
    // download gets a free name beside it.
    bool MayExist(const QString &Path);
    void NoteFileWritten(const QString &Path);
    std::unordered_map<QString, std::unordered_set<QString>> FFolderNames;
    std::unordered_set<QString> FWrittenThisRun; // paths of the files this run put in place
    // Pages reached through refresh or frame hops in this run (normalized
    // URL -> hops since the last ordinary page); a chain ends after MaxChainHops.
    static constexpr int MaxChainHops = 10;
    QHash<QString, int> FChainHops;
    // Tells the user once per pattern, from any thread, without waiting.
    static void ReportBadRegex(const QString &Pattern, const QString &Error);
    void SimpleParserLink(TLinkExtractor *Sender, const QString &Link, const QString &Tag,
                          const QString &AnchorText, const QString &ImgSrc);
    // What the page parser reads on the workers, rebuilt on the main thread when
    // the settings change; FParserLock guards only the pointer.
    std::shared_ptr<const TIGParserSnapshot> ParserSnapshot();
    void RefreshParserSnapshot();
    mutable std::mutex FParserLock;
    std::shared_ptr<const TIGParserSnapshot> FParserSnapshot;

    // Crawl control: pages handed to the parser pool and not yet ended, by
    // lower-cased URL; whether the manager's events are ours.
    struct TPoolPage {
        QString Url;
        QString Referer;
        int32_t Depth = 0;
        quint64 Seq = 0;
    };
    QHash<QString, TPoolPage> FPoolPages;
    quint64 FPoolPageSeq = 0;
    bool FHooked = false;
    bool FPoolWired = false;
    bool UsesPool() const;
    void HookDownloadManager();
    void WirePool();
    void ForgetPoolPage(const QString &Url);
    std::vector<TPoolPage> SortedPoolPages() const;
    void AddUnfinishedTo(TResumeUrls &Frontier, const std::vector<TPoolPage> &Pages);
    void TakeBackUnfinished();
    // Removes from the frontier what was finished after it was taken back; true when any went.
    bool DropProcessedFromResume();
};

// All projects of the program, in the order they were added; owns them.
class TIGProjects
{
public:
    // Makes GlobalLinkExtractor through the installed factory when there is none.
    TIGProjects();
    ~TIGProjects();
    TIGProjects(const TIGProjects &) = delete;
    TIGProjects &operator=(const TIGProjects &) = delete;

    int Count() const { return int(FList.size()); }
    TIGProject *StartedProject() const { return FStartedProject; }

    int CreateNewProject(TDownloadManager *DM);
    // Takes ownership of a project not yet listed; returns its position.
    int Add(TIGProject *Project);
    // Stops a run of the project first.
    void Delete(int Index);
    void DeleteAll();
    TIGProject *GetItems(int Index) const { return FList.at(size_t(Index)).get(); }
    TIGProject *operator[](int Index) const { return GetItems(Index); }
    int IndexOf(const TIGProject *Project) const;
    // By the number in the project's file name; none when no project has it.
    TIGProject *GetItemByIndex(int32_t Index) const;
    // 0 finds the first project without an ID.
    TIGProject *GetItemByRepositoryId(int32_t RepositoryId) const;
    // Those of Paths (files of Project's) that another project lists. Only the
    // projects whose destination folder could hold them are asked: the same
    // folder as Project's destination (or as the folder of a path outside
    // it), one inside it or one around it. A list that cannot be read counts
    // as listing every one of Paths below its project's destination.
    QSet<QString> ListedByOthers(TIGProject *Project, const QStringList &Paths) const;

private:
    friend class TIGProject; // sets FStartedProject when a run begins and ends
    std::vector<std::unique_ptr<TIGProject>> FList;
    TIGProject *FStartedProject = nullptr;
};

// Frees the parser pool made by the project list. The program calls it at
// shutdown before the browser engine goes; later calls do nothing.
void FreeGlobalLinkExtractor();
