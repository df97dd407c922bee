/*
 * Decides which links found on pages a running project follows, records them and hands them to the
 * download manager one at a time. AcceptLink and MatchFilters test each link; AddFoundLink and
 * QueueLink then put the survivors into the frontier (FResumeUrls) and their normalized form into
 * FQueuedLinks. FeedDownloadManager later takes them out of both, so a URL is in at most one of
 * the frontier, the manager or FProcessedUrls while the checks agree. HandleFrameOrRedirect
 * follows frames and refresh pages outside these tests, with a hop limit per chain. The helpers at
 * the top keep their caches per thread because the page parser calls them on download workers.
 */
#include "GeneralHelpers.h"
#include "IGClasses.h"
#include "IGGlobal.h"
#include "IGUtils.h"
#include "MimeTypes.h"
#include "UrlHelpers.h"

#include <QCoreApplication>
#include <QDebug>
#include <QHash>
#include <QMutex>
#include <QRegularExpression>
#include <QSet>

#include <limits>
#include <vector>

namespace
{

// Shared by every thread that can meet a bad pattern; held only while the set is read and changed.
QMutex BadRegexLock; // guards BadRegexReported
QSet<QString> BadRegexReported;

// Compiled filter patterns; filters are few and matched for every link.
const QRegularExpression &CachedFilterRegex(const QString &Pattern)
{
    // Per thread, so no lock is needed; past 256 patterns the whole cache is dropped. Invalid
    // patterns are cached as well, and the caller checks isValid. The returned reference is used
    // before this thread calls again, since a later insert or clear can invalidate it.
    thread_local QHash<QString, QRegularExpression> cache;
    auto it = cache.find(Pattern);
    if (it == cache.end()) {
        if (cache.size() > 256)
            cache.clear();
        QRegularExpression re(Pattern, QRegularExpression::CaseInsensitiveOption);
        re.optimize();
        it = cache.insert(Pattern, re);
    }
    return it.value();
}

bool IsMainPage(const QString &Url)
{
    static const QRegularExpression re(
        QStringLiteral(R"re(https?://[^/$]+/?((index|main|tour|default)(.\w+)?)?(\?[^$]+)?$)re"),
        QRegularExpression::CaseInsensitiveOption);
    return re.match(Url).hasMatch();
}

// A folder name where the site root counts as empty.
QString FolderKey(const QString &Url)
{
    // Upper-casing makes the folder comparisons below case-insensitive.
    QString folder = UrlToFolderName(Url).toUpper();
    if (folder == QLatin1String("/"))
        folder.clear();
    return folder;
}

bool UnderAllowedFolder(const QString &Url, const TStrList &AllowedPaths)
{
    const QString folder = FolderKey(Url);
    for (int i = 0; i < AllowedPaths.Count(); ++i) {
        const QString path = AllowedPaths[i];
        if (!IsSameSite(path, Url))
            continue;
        const QString start = FolderKey(path);
        if ((!start.isEmpty() && folder.contains(start)) || start == folder)
            return true;
    }
    return false;
}

// The host as the site comparison sees it.
QString SiteHost(const QString &Url)
{
    return UrlHostNoWww(Url).toLower();
}

QString HostNoWww(QString Host)
{
    if (Host.startsWith(QLatin1String("www."), Qt::CaseInsensitive))
        Host.remove(0, 4);
    return Host.toLower();
}

// A maker site is its scheme, host and port: the same host on another port is
// an ordinary site (a local test server, another program of the user's).
bool IsMakerSite(const QString &Scheme, const QString &Host, const QString &Port)
{
    struct TSite {
        QString Scheme, Host, Port;
    };
    // Parsed again only when the list changes.
    thread_local QStringList urls;
    thread_local std::vector<TSite> sites;
    // The whole list is compared on every call. Entries without a host are left out, so they never
    // match.
    if (urls != MakerSiteUrls) {
        urls = MakerSiteUrls;
        sites.clear();
        for (const QString &url : urls) {
            TSite site;
            QString user, password, path, extra;
            SplitUrl(url, site.Scheme, site.Host, user, password, path, extra, site.Port);
            site.Host = HostNoWww(site.Host);
            if (!site.Host.isEmpty())
                sites.push_back(std::move(site));
        }
    }
    for (const TSite &site : sites)
        if (site.Host == Host && site.Port == Port && site.Scheme.compare(Scheme, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// Hosts of the allowed paths, parsed again only when the list changes: every
// found link asks several times whether it is internal.
const QStringList &AllowedHosts(const TStrList &Paths)
{
    thread_local QStringList paths;
    thread_local QStringList hosts;
    // The cache is rebuilt when the count or any entry differs, in the same order.
    bool same = paths.size() == Paths.Count();
    for (int i = 0; same && i < Paths.Count(); ++i)
        same = paths[i] == Paths[i];
    if (!same) {
        paths.clear();
        hosts.clear();
        for (int i = 0; i < Paths.Count(); ++i) {
            paths << Paths[i];
            hosts << SiteHost(Paths[i]);
        }
    }
    return hosts;
}

bool IsInternalHost(const QString &Host, const TStrList &AllowedPaths)
{
    return !Host.isEmpty() && AllowedHosts(AllowedPaths).contains(Host);
}

bool FindIn(TStrList *List, const QString &S, int &Index)
{
    // Sorted lists are searched with Find, others scanned with IndexOf; Index is set either way.
    if (List->Sorted())
        return List->Find(S, Index);
    Index = List->IndexOf(S);
    return Index >= 0;
}

} // namespace

void TIGProject::ReportBadRegex(const QString &Pattern, const QString &Error)
{
    {
        // The pattern is marked under the lock before the message is built, so two threads meeting
        // it at once report it once.
        QMutexLocker lock(&BadRegexLock);
        if (BadRegexReported.contains(Pattern))
            return;
        BadRegexReported.insert(Pattern);
    }
    const QString text = QStringLiteral("The regular expression \"%1\" is not valid: %2").arg(Pattern, Error);
    // Posted: the pattern may fail on a download worker or inside the
    // manager's tick, where nothing may wait for the user.
    if (QCoreApplication *app = QCoreApplication::instance())
        QMetaObject::invokeMethod(
            app, [text] { ShowErrorBox(text); }, Qt::QueuedConnection);
}

bool TIGProject::IsListed(const QString &Url, TStrList *List, int &Index)
{
    if (Url.isEmpty() || !List)
        return false;
    if (FindIn(List, NormalizeUrl(Url), Index))
        return true;
    QString s = StripUrlCredentials(StripFileLinkMark(Url)).toLower();
    if (FindIn(List, s, Index))
        return true;
    if (s.endsWith(QLatin1Char('/'))) {
        s.chop(1);
        if (FindIn(List, s, Index))
            return true;
    }
    if (QStringView(s).mid(7, 4) == QLatin1String("www.")) {
        s.remove(7, 4);
        if (FindIn(List, s, Index))
            return true;
    }
    return false;
}

bool TIGProject::IsListed(const QString &Url, TStrList *List)
{
    int index = 0;
    return IsListed(Url, List, index);
}

void TIGProject::AddNormalized(const QString &Url, TStrList *List)
{
    List->Add(NormalizeUrl(Url));
}

bool TIGProject::IsInternalUrl(const QString &Url) const
{
    return IsInternalHost(SiteHost(Url), *FAllowedPaths);
}

void TIGProject::FillAllowedPaths()
{
    // Filled only while empty: once set, later additions to FWorkLinks (frames, redirect targets)
    // do not extend it.
    if (FAllowedPaths->Count() > 0)
        return;
    for (int i = 0; i < FWorkLinks->Count(); ++i)
        FAllowedPaths->Add(UrlBase(FWorkLinks->Strings(i)));
}

bool TIGProject::IsUnderStartFolder(const QString &Url)
{
    FillAllowedPaths();
    return UnderAllowedFolder(Url, *FAllowedPaths);
}

bool TIGProject::MatchFilters(const QString &Url, TIGFilterMode Mode)
{
    TStrList *list = Mode == fmExclude ? FSettings->ExcludeFilters() : FSettings->RestrictiveFilters();
    const QString regexMark = QStringLiteral(":regex:");
    for (int i = 0; i < list->Count(); ++i) {
        const QString entry = list->Strings(i);
        if (entry.startsWith(regexMark)) {
            const QString pattern = entry.mid(7).trimmed();
            const QRegularExpression &re = CachedFilterRegex(pattern);
            if (!re.isValid()) {
                ReportBadRegex(pattern, re.errorString());
                continue;
            }
            if (re.match(Url).hasMatch())
                return true;
        } else if (!entry.isEmpty() && Url.contains(entry, Qt::CaseInsensitive)) {
            return true;
        }
    }
    // Restrictive mode reads only its list; exclude mode also turns away main pages: external ones
    // when both ExternalIgnoreMainPages and the stored ExternalPages flag are set, internal ones
    // when IgnoreMainPage is.
    if (Mode != fmExclude)
        return false;
    if (!IsInternalUrl(Url)) {
        if (FSettings->ExternalIgnoreMainPages() && FSettings->StoredExternalPages())
            return IsMainPage(Url);
    } else if (FSettings->IgnoreMainPage()) {
        return IsMainPage(Url);
    }
    return false;
}

bool TIGProject::AcceptLink(const QString &Link, const QString &Referer, bool &IsFile)
{
    if (Link.isEmpty())
        return false;
    // Set from the "*" mark first, so the early returns before the MIME lookup leave the mark's
    // answer.
    IsFile = Link.endsWith(QLatin1Char('*'));
    QString link = StripFileLinkMark(Link);
    QString scheme, host, user, password, path, extra, port; // credentials do not change the site
    SplitUrl(link, scheme, host, user, password, path, extra, port);
    host = HostNoWww(host);
    if (IsMakerSite(scheme, host, port))
        return false;
    link = StripUrlCredentials(link);
    if (!IsHttpUrl(link, FSettings->ProcessHttp(), FSettings->ProcessHttps()))
        return false;
    // Credentials are already stripped here, so a link with and without a user name counts as the
    // same entry.
    if (IsListed(link, FProcessedUrls.get()) || IsListed(link, FQueuedLinks.get()))
        return false;
    const QString mime = MimeTable.GetFromUrl(link);
    // From here a link is a file only when its name's MIME type is among the wanted types; the "*"
    // mark alone no longer counts.
    IsFile = !mime.isEmpty() && FSettings->MimeTypes()->IndexOf(mime) >= 0;
    if (IsInternalHost(host, *FAllowedPaths)) {
        // With NoUpperFolders, internal pages outside the start folders are refused, while
        // internal files pass from anywhere on the site.
        if (FSettings->NoUpperFolders() && !IsFile && !IsUnderStartFolder(link))
            return false;
    } else {
        if (!FSettings->ExternalFiles())
            return false;
        if (!IsFile) {
            const bool sameSite = IsSameSite(link, Referer);
            // An external page passes without ExternalPages only when it is on the referer's site;
            // with ExternalPages it also passes when the referer is internal.
            if (!FSettings->ExternalPages() ? !sameSite : !(IsInternalUrl(Referer) || sameSite))
                return false;
        }
    }
    // A URL the manager already holds is not taken a second time.
    if (FDM && FDM->IndexByUrl(link) >= 0)
        return false;
    return !MatchFilters(link, fmExclude);
}

void TIGProject::AddFoundLink(const QString &Link, const QString &Referer, int32_t Depth, bool BypassFilters,
                              const QString &Title)
{
    if (!FStarted || Link.isEmpty())
        return;
    bool isFile = Link.endsWith(QLatin1Char('*'));
    // With BypassFilters no test runs and isFile keeps the answer of the "*" mark.
    if (!BypassFilters && !AcceptLink(Link, Referer, isFile))
        return;
    // The minimum int32 passes unchanged, as subtracting one would overflow; any other depth loses
    // one level per hop.
    int32_t d = Depth == std::numeric_limits<int32_t>::min() ? Depth : Depth - 1;
    if (!IsInternalUrl(Link) && IsInternalUrl(Referer))
        d = FSettings->ExtScanDepth();
    // A file found at the last level (Depth 1 gives d 0) is still queued, at depth 1; a page there
    // is dropped.
    if (isFile && d == 0)
        d = 1;
    if (d > 0 || d == -1 || isFile)
        QueueLink(Link, d, Referer, Title);
}

void TIGProject::QueueLink(const QString &Link, int32_t Depth, const QString &Referer, const QString &Title)
{
    if (!FStarted || Link.isEmpty())
        return;
    if (!Title.isEmpty()) {
        // Titles are kept under the URL without its file mark, and the first title given wins.
        const QString key = StripFileLinkMark(Link);
        if (!FUrlTitles->ContainsKey(key))
            FUrlTitles->AddOrSetValue(key, Title);
    }
    FResumeUrls->AddUrl(Link, Referer, Depth, true);
    // Recorded normalized so that AcceptLink and IsListed reject the same link when it is found
    // again.
    AddNormalized(Link, FQueuedLinks.get());
}

bool TIGProject::ShouldParsePage(const QString &Url, int32_t Depth)
{
    const bool internal = IsInternalUrl(Url);
    if (!internal && !FSettings->ExternalPages())
        return false;
    if (!(Depth > 0 || Depth == -1))
        return false;
    if (internal && FSettings->NoUpperFolders() && !UnderAllowedFolder(Url, *FAllowedPaths))
        return false;
    // A page that matches no restrictive filter is still parsed when it is one of the work links
    // (compared ignoring case), so the start pages are always read.
    if (FSettings->IsRestrictiveFilters() && !MatchFilters(Url, fmRestrictive)) {
        bool isWorkLink = false;
        for (int i = 0; i < FWorkLinks->Count() && !isWorkLink; ++i)
            isWorkLink = FWorkLinks->Strings(i).compare(Url, Qt::CaseInsensitive) == 0;
        if (!isWorkLink)
            return false;
    }
    return true;
}

void TIGProject::FeedDownloadManager(TDownloadManager *Sender)
{
    // Nothing is fed while the run is still starting.
    if (FStarting)
        return;
    // Entries are taken from the front; empty and excluded ones are discarded, and the first
    // usable one becomes a download and ends the loop, so each call adds at most one item.
    while (FResumeUrls->Count() > 0 && !FStopping) {
        QString url = FResumeUrls->Strings(0);
        QString referer;
        int32_t depth = 0;
        if (!url.isEmpty()) {
            url = StripFileLinkMark(url);
            referer = FResumeUrls->GetReferer(0);
            depth = FResumeUrls->GetScanDepth(0);
            int index = 0;
            // Removed from FQueuedLinks as it leaves the frontier; from now on AcceptLink finds it
            // through the manager instead.
            if (FindIn(FQueuedLinks.get(), NormalizeUrl(url), index))
                FQueuedLinks->Delete(index);
        }
        FResumeUrls->Delete(0);
        // The exclude filters are tested again at this point, so a filter added after the link was
        // queued still applies.
        if (!url.isEmpty() && !MatchFilters(url, fmExclude)) {
            AddDownload(url, depth, referer);
            break;
        }
    }
    NotifyChange();
    // Chains to the handler the manager had before the project hooked it.
    if (FOnDMMoreItemsNeeded)
        FOnDMMoreItemsNeeded(Sender);
}

void TIGProject::AddDownload(const QString &Url, int32_t Depth, const QString &Referer)
{
    if (Url.isEmpty() || !FStarted || !FDM)
        return;
    auto item = std::make_unique<TDownloadItem>();
    TDownloadItem *made = item.get();
    item->SetUrl(Url);
    item->SetLocalDir(DestinationDir());
    item->SetRenameTo(QString());
    // Data2 marks the item as this project's (DropItem checks it) and Data3 carries the scan
    // depth.
    item->SetData2(this);
    item->SetData3(Depth);
    item->SetReferer(StripUrlCredentials(Referer));
    item->SetRestoreFileDateTime(true);
    // The manager takes ownership and may return the position of an item it already held for this
    // URL.
    const int index = FDM->Add(std::move(item));
    // An item the manager already held for this URL is not ours to restart.
    if (index >= 0 && index < FDM->Count() && FDM->Items(index) == made)
        made->Start();
    NotifyChange();
}

void TIGProject::DropItem(TDownloadItem *Item, bool MarkProcessed)
{
    // Items of other projects or without an owner are left alone.
    if (!Item || Item->Data2() != this)
        return;
    // Stored normalized, so AcceptLink refuses the URL for the rest of the run.
    if (MarkProcessed)
        AddNormalized(Item->Url(), FProcessedUrls.get());
    Item->Del();
    NotifyChange();
}

void TIGProject::HandleExtractedLink(TPLChromium *Sender, const QString &AUrl, const QString &ARef,
                                     const QString &ATag, const QString &AFileName, int AScanDepth,
                                     bool ABypassFilters)
{
    Q_UNUSED(Sender);
    const QString tag = ATag.toLower();
    QString link = AUrl;
    int depth = AScanDepth;
    // An image source gets the "*" mark and so passes as a file while it is tested. For a linked
    // image at depth 1 with ScanImageLinks set, depth 0 becomes -1 in AddFoundLink's decrement,
    // which queues the target where depth 1 would give 0 and drop a page.
    if (tag == QLatin1String("img")) {
        link += QLatin1Char('*');
    } else if (tag == QLatin1String("a:img") && AScanDepth == 1 && FSettings->ScanImageLinks()) {
        depth = 0;
    }
    AddFoundLink(link, ARef, depth, ABypassFilters, MakeSafeFileName(AFileName, QLatin1Char(' ')));
    NotifyChange();
    // Fed after every link, so downloads begin while the page is still being parsed.
    FeedDownloadManager(FDM);
}

bool TIGProject::HandleFrameOrRedirect(const QString &Link, const QString &PageUrl, bool IsFrame,
                                       int32_t Depth)
{
    // Both sides go through PrepareLink so that they compare in the same form as the work links
    // below.
    const QString ref = PrepareLink(StripUrlCredentials(PageUrl));
    const QString l = PrepareLink(Link);
    // No acceptance test runs here, so a page refreshing to itself (or to a
    // page already done) would be fetched again and again.
    const auto alreadyKnown = [&] {
        return NormalizeUrl(l).compare(NormalizeUrl(ref), Qt::CaseInsensitive) == 0 ||
               IsListed(l, FProcessedUrls.get()) || IsListed(l, FQueuedLinks.get());
    };
    // A chain of refresh pages or frames that never reaches an ordinary page
    // (each hop a new address) would be followed for ever: it ends here.
    const int hops = FChainHops.value(NormalizeUrl(ref), 0) + 1;
    const auto chainTooLong = [&] {
        if (hops <= MaxChainHops)
            return false;
        // Still counted: the page may come in as an ordinary link as well
        // (a frame's address is one), and what it leads to stays in the chain.
        FChainHops.insert(NormalizeUrl(l), hops);
        qWarning().noquote() << QStringLiteral(
                                    "Not following %1 from %2: more than %3 refresh or frame pages in a row")
                                    .arg(l, ref)
                                    .arg(MaxChainHops);
        return true;
    };
    // A frame is taken only from an internal page, over an allowed scheme and when not yet a work
    // link; it becomes a work link at the full scan depth. True means the link was dealt with,
    // false leaves it to the caller.
    if (IsFrame) {
        if (!IsHttpUrl(Link, FSettings->ProcessHttp(), FSettings->ProcessHttps()) ||
            !IsInternalUrl(PageUrl) || l.isEmpty() || FWorkLinks->IndexOf(l) >= 0)
            return false;
        if (chainTooLong())
            return true;
        FChainHops.insert(NormalizeUrl(l), hops);
        FWorkLinks->Add(l);
        if (!alreadyKnown())
            QueueLink(l, FSettings->ScanDepth(), ref, QString());
        return true;
    }
    // A redirect counts only when the page itself is a work link: the target takes its place there
    // and is queued at the page's depth.
    for (int i = 0; i < FWorkLinks->Count(); ++i) {
        if (PrepareLink(StripUrlCredentials(FWorkLinks->Strings(i))).compare(ref, Qt::CaseInsensitive) != 0)
            continue;
        if (!l.isEmpty() && chainTooLong())
            return true;
        FWorkLinks->Delete(i);
        // An empty target (a mailto link, say) just removes the page from the work links.
        if (l.isEmpty())
            return true;
        FChainHops.insert(NormalizeUrl(l), hops);
        FWorkLinks->Add(l);
        if (!alreadyKnown())
            QueueLink(l, Depth, ref, QString());
        return true;
    }
    return false;
}

QString TIGProject::PrepareLink(const QString &Link)
{
    if (Link.isEmpty() || Link.startsWith(QLatin1String("mailto:"), Qt::CaseInsensitive))
        return QString();
    QString s = Link;
    if (!s.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) &&
        !s.startsWith(QLatin1String("https://"), Qt::CaseInsensitive))
        s.prepend(QLatin1String("http://"));
    const qsizetype hash = s.indexOf(QLatin1Char('#'));
    if (hash >= 0)
        s.truncate(hash);
    return s;
}
