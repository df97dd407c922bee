/*
 * Decides what happens to each finished download item of a project. ItemDownloaded runs with
 * Method "HEAD" to choose, from ItemContentType, whether the item is a page to parse, a wanted
 * file to save under a computed unique path, or something to drop, and runs again for the body to
 * save the file or queue the page's links. ParseHtmlPage fills the item's parsed-link list through
 * SimpleParserLink and the regex templates, and ItemDownloaded walks that list by link type. The
 * parser reads settings only through a TIGParserSnapshot, which RefreshParserSnapshot rebuilds
 * when its key changes and which is swapped under FParserLock. MayExist and NoteFileWritten keep a
 * per-folder cache of file names used to skip files already on disk.
 */
#include "GeneralHelpers.h"
#include "HtmlParser.h"
#include "IGClasses.h"
#include "IGUtils.h"
#include "MimeTypes.h"
#include "PathSafety.h"
#include "UrlHelpers.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <vector>

#include <dirent.h>

// What the simple page parser reads of the project on a download worker: an
// immutable copy made on the main thread, so that the settings dialog may
// change the project while pages are being parsed.
struct TIGParserSnapshot {
    // A compiled pattern and the template whose group references ReplaceRegexGroups fills from
    // each match.
    struct TRegexPair {
        QRegularExpression Pattern;
        QString Template;
    };

    // Settings text the snapshot was built from; RefreshParserSnapshot compares it to skip a
    // rebuild when nothing changed.
    QString Key;
    TIGPageParser PageParser = ppSimple;
    bool ProcessHttp = true;
    bool ProcessHttps = true;
    QStringList AllowedHosts; // lower case, without "www."
    std::vector<TRegexPair> Regex;

    bool IsInternal(const QString &Url) const
    {
        const QString host = UrlHostNoWww(Url).toLower();
        return !host.isEmpty() && AllowedHosts.contains(host);
    }
};

namespace
{

const QString HtmlType = QStringLiteral("text/html");
// Any link containing this text is dropped by LinkFromMatch.
const QString StandardsSiteFragment = QStringLiteral("www.w3.org");

// Replaces everything from the last dot on, or appends when there is no dot: "a.php" with ".png"
// gives "a.png".
QString ChangeFileExt(const QString &Name, const QString &Ext)
{
    const qsizetype dot = Name.lastIndexOf(QLatin1Char('.'));
    return (dot < 0 ? Name : Name.left(dot)) + Ext;
}

// Keeps only the text before the first C, and leaves S as it is when C is absent.
void CutAt(QString &S, QChar C)
{
    const qsizetype at = S.indexOf(C);
    if (at >= 0)
        S.truncate(at);
}

// One regex match turned into a link; empty when the match holds none.
QString LinkFromMatch(const TIGParserSnapshot &Snap, const QString &Template,
                      const QRegularExpressionMatch &Match, const QString &PageUrl)
{
    // Entities are decoded before any cut, so an "&amp;" in the match becomes a plain '&' for the
    // ampersand test below.
    QString s = DecodeHtmlEntities(ReplaceRegexGroups(Template, Match).trimmed());
    const QString lower = s.toLower();
    qsizetype p = lower.indexOf(QLatin1String("http://"));
    if (p < 0)
        p = lower.indexOf(QLatin1String("https://"));
    if (p > 0)
        s.remove(0, p);
    for (const QChar c :
         {QChar('#'), QChar('\r'), QChar('\n'), QChar('\t'), QChar('<'), QChar('>'), QChar('"'), QChar('\'')})
        CutAt(s, c);
    // An '&' with no '?' before it cannot start a query parameter, so the link ends there:
    // "a.jpg&x=1" gives "a.jpg", while "a.php?x=1&y=2" is kept whole.
    const qsizetype amp = s.indexOf(QLatin1Char('&'));
    if (amp >= 0) {
        const qsizetype question = s.indexOf(QLatin1Char('?'));
        if (question < 0 || amp < question)
            s.truncate(amp);
    }
    s = s.trimmed();
    // Only a dot, a slash, a backslash, a digit or a Latin letter may begin a link; anything else
    // empties it.
    if (!s.isEmpty()) {
        const QChar first = s.at(0).toLower();
        const bool fits = first == QLatin1Char('.') || first == QLatin1Char('/') ||
                          first == QLatin1Char('\\') ||
                          (first >= QLatin1Char('0') && first <= QLatin1Char('9')) ||
                          (first >= QLatin1Char('a') && first <= QLatin1Char('z'));
        if (!fits)
            s.clear();
    }
    // A link without any dot, an emptied one included, yields nothing.
    if (!s.contains(QLatin1Char('.')))
        return QString();
    // Absolute links are canonicalized; relative ones are joined to the page URL, and stay as they
    // are if CombineUrl fails.
    if (s.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
        s.startsWith(QLatin1String("https://"), Qt::CaseInsensitive)) {
        s = CanonicalizeUrl(s);
    } else {
        QString combined;
        if (CombineUrl(PageUrl, s, combined))
            s = combined;
    }
    // The result must use a scheme the project processes and must not point into the standards
    // site.
    const QString l = s.toLower();
    if (!IsHttpUrl(l, Snap.ProcessHttp, Snap.ProcessHttps) || l.contains(StandardsSiteFragment))
        return QString();
    return s;
}

// Limits are in KiB, and zero or less means no limit. The minimum is inclusive and the maximum
// exclusive, so MinSize 10 and MaxSize 100 accept 10240 to 102399 bytes.
bool InSizeLimits(int64_t Size, int32_t MinSize, int32_t MaxSize)
{
    bool ok = true;
    if (MinSize > 0)
        ok = Size >= int64_t(MinSize) * 1024;
    if (ok && MaxSize > 0)
        ok = Size < int64_t(MaxSize) * 1024;
    return ok;
}

} // namespace

// Hands out the current snapshot under the lock; a caller's copy stays alive even if
// RefreshParserSnapshot replaces it meanwhile.
std::shared_ptr<const TIGParserSnapshot> TIGProject::ParserSnapshot()
{
    std::lock_guard<std::mutex> guard(FParserLock);
    return FParserSnapshot;
}

void TIGProject::RefreshParserSnapshot()
{
    const TIGProjectSettings &settings = *FSettings;
    // The key joins the parser kind, both scheme flags, the allowed paths and the regex list, so
    // equal text means the snapshot already matches and no pattern is compiled again.
    QString key = QString::number(int(settings.PageParser())) +
                  QLatin1Char(settings.ProcessHttp() ? '1' : '0') +
                  QLatin1Char(settings.ProcessHttps() ? '1' : '0') + QLatin1Char('\n') +
                  FAllowedPaths->GetTextStr() + QLatin1Char('\n') + settings.RegexList()->GetTextStr();
    {
        std::lock_guard<std::mutex> guard(FParserLock);
        if (FParserSnapshot && FParserSnapshot->Key == key)
            return;
    }
    // The new snapshot is built outside the lock, so readers never wait on regex compilation, and
    // it is published in one assignment at the end.
    auto snap = std::make_shared<TIGParserSnapshot>();
    snap->PageParser = settings.PageParser();
    snap->ProcessHttp = settings.ProcessHttp();
    snap->ProcessHttps = settings.ProcessHttps();
    // Allowed paths become distinct hosts; entries without a host are left out.
    for (int i = 0; i < FAllowedPaths->Count(); ++i) {
        const QString host = UrlHostNoWww(FAllowedPaths->Strings(i)).toLower();
        if (!host.isEmpty() && !snap->AllowedHosts.contains(host))
            snap->AllowedHosts << host;
    }
    const TStrList &regex = *settings.RegexList();
    // The regex list alternates pattern and template. A trailing pattern without a template is
    // ignored, and an invalid pattern is reported and skipped together with its template.
    for (int i = 0; i + 1 < regex.Count(); i += 2) {
        QRegularExpression re(regex[i], QRegularExpression::CaseInsensitiveOption |
                                            QRegularExpression::MultilineOption);
        if (!re.isValid()) {
            ReportBadRegex(regex[i], re.errorString());
            continue;
        }
        re.optimize();
        snap->Regex.push_back({re, regex[i + 1]});
    }
    snap->Key = std::move(key);
    std::lock_guard<std::mutex> guard(FParserLock);
    FParserSnapshot = std::move(snap);
}

// Returns the lowered type that decides the item's fate, and sets Mime to the type guessed from
// the name (the rename target if there is one, else the URL). The server's type, cut at ';', is
// returned only when the name gives no type, or when the server says text/html for an item without
// a rename. With ApplyName set, a page-like URL that gets retyped also gets a rename carrying the
// new type's extension.
QString TIGProject::ItemContentType(TDownloadItem *Item, QString &Mime, bool ApplyName)
{
    QString ct;
    if (TNewHttp *http = Item->HTTPClient())
        ct = http->ContentType();
    ct = ct.section(QLatin1Char(';'), 0, 0).trimmed().toLower();
    TMimeTypes &mimes = MimeTable;
    const QString url = Item->Url();
    const QString renameTo = Item->RenameTo();
    if (!renameTo.isEmpty()) {
        Mime = mimes.Get(renameTo);
    } else {
        Mime = mimes.GetFromUrl(url);
        // A page-like name (none at all, or a script such as ".php") that the
        // server answers with another known type is a file of that type. A
        // script sending text (XHTML, plain text) stays a page unless that
        // type is wanted.
        if (Mime == HtmlType && !ct.isEmpty() && ct != HtmlType) {
            // Getting the default "x" back is taken to mean a URL without a file name of its own.
            const bool nameless = UrlToFileName(url, QStringLiteral("x"), false) == QLatin1String("x");
            const QString ext = mimes.GetExtension(ct);
            const bool text = ct.startsWith(QLatin1String("text/")) || ct.contains(QLatin1String("xml"));
            if (nameless || (!ext.isEmpty() && (!text || FSettings->MimeTypes()->IndexOf(ct) >= 0))) {
                Mime = ct;
                if (ApplyName) {
                    QString name;
                    // A nameless URL takes its name from the fallback form of UrlToFileName, or
                    // "unknown", plus the type's extension; a named one only swaps its extension.
                    if (nameless) {
                        name = UrlToFileName(url, QString(), true);
                        if (name.isEmpty() || IsDotsOnlyName(name))
                            name = QStringLiteral("unknown");
                        name += ext;
                    } else {
                        name = ChangeFileExt(UrlToFileName(url, QStringLiteral("index.html"), false), ext);
                    }
                    Item->SetRenameTo(name);
                }
            }
        }
    }
    // Example: a URL whose name maps to a non-page type but that the server sends as text/html
    // stays text/html, and so is treated as a page, unless the item has a rename.
    if (!Mime.isEmpty() && (ct.isEmpty() || ct != HtmlType || !renameTo.isEmpty()))
        ct = Mime;
    return ct.toLower();
}

namespace
{
// "/a/b" gives "/a" and "b", "/b" gives "/" and "b", and "b" gives "." and "b".
void SplitFolderAndName(const QString &APath, QString &AFolder, QString &AName)
{
    const qsizetype slash = APath.lastIndexOf(QLatin1Char('/'));
    AFolder = slash > 0 ? APath.left(slash) : QString(slash == 0 ? QStringLiteral("/") : QStringLiteral("."));
    AName = APath.mid(slash + 1);
}
} // namespace

// Lists a folder once, on its first query, and answers later queries from that cached set; a
// folder that cannot be opened is cached as empty. Files that appear afterwards are known only
// through NoteFileWritten, so ItemDownloaded confirms a hit with QFileInfo.
bool TIGProject::MayExist(const QString &Path)
{
    QString folder, name;
    SplitFolderAndName(Path, folder, name);
    auto it = FFolderNames.find(folder);
    if (it == FFolderNames.end()) {
        std::unordered_set<QString> names;
        if (DIR *dir = ::opendir(QFile::encodeName(folder).constData())) {
            while (const dirent *entry = ::readdir(dir))
                names.insert(QFile::decodeName(entry->d_name));
            ::closedir(dir);
        }
        it = FFolderNames.emplace(folder, std::move(names)).first;
    }
    return it->second.count(name) > 0;
}

// The name is added only to a folder already cached, because an uncached folder is read fresh on
// its first query. FWrittenThisRun keeps the full path for the same-size check in ItemDownloaded.
void TIGProject::NoteFileWritten(const QString &Path)
{
    QString folder, name;
    SplitFolderAndName(Path, folder, name);
    const auto it = FFolderNames.find(folder);
    if (it != FFolderNames.end())
        it->second.insert(name);
    FWrittenThisRun.insert(Path);
}

// Meant for sizes InSizeLimits rejected: any size not under the minimum is counted as over the
// maximum.
void TIGProject::CountTurnedAway(int64_t Size)
{
    if (FSettings->MinSize() > 0 && Size < int64_t(FSettings->MinSize()) * 1024)
        ++FSmallerThanMin;
    else
        ++FLargerThanMax;
}

void TIGProject::ItemDownloaded(TDownloadItem *Item, const QString &Method)
{
    // The download manager's own handler runs first; an exception from it is shown with the item's
    // URL and does not stop the project's handling.
    if (FOnDMDone) {
        try {
            FOnDMDone(Item, Method);
        } catch (...) {
            ShowErrorBox(Item ? Item->Url() : QString());
        }
    }
    // Items with another Data2 belong to another owner and are left alone.
    if (!Item || Item->Data2() != this)
        return;

    QString mime;
    const QString ct = ItemContentType(Item, mime, true);
    const QString url = Item->Url();
    const int32_t depth = int32_t(Item->Data3());
    const TIGPageParser parser = FSettings->PageParser();
    const bool isPage = ct == HtmlType;
    // A page is never a wanted file, even when text/html is in the MIME list.
    const bool wanted = !isPage && !ct.isEmpty() && FSettings->MimeTypes()->IndexOf(ct) >= 0;

    // HEAD answer: the item is kept as a page or as a wanted file, or dropped, before any body is
    // fetched.
    if (Method == QLatin1String("HEAD")) {
        if (!isPage && !wanted) {
            DropItem(Item, true);
            return;
        }
        if (isPage) {
            if (!ShouldParsePage(url, depth)) {
                DropItem(Item, true);
                return;
            }
            // A page is read into memory for parsing. In Chromium strict mode the page also goes
            // to the pool, and with ppChromium alone the item itself is dropped.
            RefreshParserSnapshot();
            Item->SetDownloadStreamType(dsMemory);
            if ((parser == ppChromium || parser == ppBoth) && FSettings->ChromiumStrictMode()) {
                if (parser == ppChromium)
                    DropItem(Item, false);
                ParseInPool(url, Item->Referer(), depth, QString());
            }
            return;
        }

        // The length is -1 without an HTTP client, and the size checks below are skipped for zero
        // or -1.
        const int64_t size = Item->HTTPClient() ? Item->HTTPClient()->ContentLength() : -1;
        const QString folder = TargetFolder(Item);
        // ConfinePath keeps the path under the folder before any "#AutoNo#" marker is numbered.
        const QString path = ApplyAutoNumber(ConfinePath(folder, TargetFileName(Item)));
        const QFileInfo target(path);
        Item->SetRenameTo(target.fileName());
        // The unique name must be chosen in the folder the file goes to, not
        // in the destination's top folder.
        Item->SetLocalDir(target.path());

        bool ok = true;
        if (size > 0) {
            ok = InSizeLimits(size, FSettings->MinSize(), FSettings->MaxSize());
            if (!ok)
                CountTurnedAway(size);
            // A file this run wrote belongs to another URL, whatever its size:
            // this one gets a name of its own when it is moved into place.
            if (ok && MayExist(path) && FWrittenThisRun.count(path) == 0 && target.isFile() &&
                target.size() == size) {
                // MayExist is asked first, so the disk is checked only for names the cached
                // listing holds. A match drops the item without downloading it.
                ok = false;
                TFileList *files = FileList();
                // The file is listed and its URL marked processed only when the list does not yet
                // hold the path.
                if (files->IndexOf(path) < 0) {
                    AddNormalized(url, FProcessedUrls.get());
                    // Listed, but marked as not written by the project:
                    // whoever put it there, it is never deleted or moved.
                    const int index = files->AddRec(path, url, Item->Referer(), 0, 0, false, true, size);
                    if (OnAddImage)
                        OnAddImage(this, index);
                }
            }
        }
        if (!ok) {
            DropItem(Item, true);
            return;
        }
        // Without a length (or with a false one) the body is measured as it comes.
        Item->SetMaxFileSize(FSettings->MaxSize() > 0 ? int64_t(FSettings->MaxSize()) * 1024 - 1 : -1);
        // When the name's type differs from the returned one, the subtype becomes the extension if
        // the table maps it back: "image/png" gives ".png" when MimeTable.Get(".png") is
        // "image/png".
        if (mime != ct) {
            const QString ext = QLatin1Char('.') + ct.mid(ct.lastIndexOf(QLatin1Char('/')) + 1);
            if (MimeTable.Get(ext) == ct)
                Item->SetRenameTo(
                    ChangeFileExt(UrlToFileName(url, QStringLiteral("index.html"), false), ext));
        }
        return;
    }

    // Only wanted files reach the body with a file stream (pages go to
    // memory): a name from the templates whose type is not wanted, or is a
    // page's ("{PageTitle}" giving "notes.txt"), keeps the file a file.
    if (Item->DownloadStreamType() == dsFile) {
        // Body phase: the file is checked against the limits by its real size, since the HEAD
        // length may be missing or wrong.
        const QString fileName = Item->FileName();
        const int64_t size = Item->WrittenFileSize() >= 0 ? Item->WrittenFileSize() : FileSizeOf(fileName);
        if (InSizeLimits(size, FSettings->MinSize(), FSettings->MaxSize())) {
            // The file keeps its downloaded name but moves into LocalDir, which the HEAD phase set
            // to the folder of the chosen path.
            const QString target = AddPathSlash(Item->LocalDir()) + QFileInfo(fileName).fileName();
            if (!fileName.isEmpty() && Item->MoveFileTo(target)) {
                NoteFileWritten(Item->FileName());
                AddNormalized(url, FProcessedUrls.get());
                const int index =
                    FileList()->AddRec(Item->FileName(), url, Item->Referer(), 0, 0, true, false, size);
                FTotalFileSize += size;
                FTotalFileCount += 1;
                if (OnAddImage)
                    OnAddImage(this, index);
            }
        } else {
            // A file outside the limits is counted and deleted.
            CountTurnedAway(size);
            if (!fileName.isEmpty())
                QFile::remove(fileName);
        }
    } else if (isPage) {
        // A page counts toward the page totals by the size of its memory stream.
        ++FTotalPageCount;
        if (QIODevice *stream = Item->DownloadStream())
            FTotalPageSize += stream->size();
        // The Chromium parser gets the decoded text; an empty body hands it an empty string.
        if (parser == ppChromium) {
            const QByteArray bytes = Item->MemoryData();
            ParseInPool(url, Item->Referer(), depth,
                        bytes.isEmpty() ? QString() : DecodeTextBytes(bytes, seAnsi));
        } else {
            // Type numbers come from SimpleParserLink and ParseHtmlPage: 1 image, 2 same-site link
            // around an image, 3 frame, 4 redirect, 0 anything else. Most links use the page URL
            // without credentials as referrer.
            TParsedLinks &links = Item->ParsedLinks();
            links.SetMode(plmExtract);
            const QString ref = StripUrlCredentials(url);
            for (int i = 0; i < links.Count(); ++i) {
                const QString link = links.GetLinks(i);
                switch (links.GetLinkType(i)) {
                case 1:
                    // Image links are queued with a '*' appended, at the page's depth.
                    AddFoundLink(link + QLatin1Char('*'), ref, depth, false, QString());
                    break;
                case 2:
                    // A link around an image on a depth-1 page is queued at depth 0 when
                    // ScanImageLinks is on; otherwise it keeps the page's depth.
                    AddFoundLink(link, ref, depth == 1 && FSettings->ScanImageLinks() ? 0 : depth, false,
                                 QString());
                    break;
                case 3:
                    // Frames start again from the full scan depth.
                    HandleFrameOrRedirect(link, url, true, FSettings->ScanDepth());
                    break;
                case 4:
                    // A redirect that HandleFrameOrRedirect does not take is queued with the
                    // unstripped page URL as referrer.
                    if (!HandleFrameOrRedirect(link, url, false, depth))
                        AddFoundLink(link, url, depth, false, QString());
                    break;
                default:
                    AddFoundLink(link, ref, depth, false, QString());
                    break;
                }
            }
        }
    }
    // Each body path ends here; the flag is true only for the simple and combined parsers.
    DropItem(Item, parser == ppSimple || parser == ppBoth);
}

// Fills the item's parsed-link list from a page held in memory, and reads settings only through
// the snapshot, so the project may change while it runs. Links come from the tag extractor via
// SimpleParserLink, then from a meta redirect, the regex templates, and URLs embedded in the links
// found so far.
void TIGProject::ParseHtmlPage(TDownloadItem *Item, const QString &Method)
{
    Q_UNUSED(Method);
    if (!Item || Item->Data2() != this)
        return;
    const std::shared_ptr<const TIGParserSnapshot> snap = ParserSnapshot();
    if (!snap || (snap->PageParser != ppSimple && snap->PageParser != ppBoth))
        return;
    QIODevice *stream = Item->DownloadStream();
    if (!stream || stream->size() <= 0)
        return;
    const QByteArray bytes = Item->MemoryData();
    if (bytes.isEmpty())
        return;
    const QString url = Item->Url();
    const QString text = DecodeTextBytes(bytes, seAnsi);
    TParsedLinks &links = Item->ParsedLinks();

    TLinkExtractor extractor;
    extractor.SetTags(
        {QStringLiteral("A HREF"), QStringLiteral("AREA HREF"), QStringLiteral("BODY BACKGROUND"),
         QStringLiteral("FRAME SRC"), QStringLiteral("IFRAME SRC"), QStringLiteral("IMG SRC"),
         QStringLiteral("TD BACKGROUND"), QStringLiteral("TH BACKGROUND"), QStringLiteral("INPUT SRC"),
         QStringLiteral("LINK HREF"), QStringLiteral("EMBED SRC")});
    extractor.SetTag(Item);
    // The extractor polls this to give up on an item that was stopped or deleted.
    extractor.SetStopped([Item] { return Item->Stopped() || Item->Deleted(); });
    extractor.SetBaseUrl(url);
    // The buffer fits the text plus 1024, capped at the int32 maximum.
    extractor.SetBufferSize(int32_t(std::min<qsizetype>(text.size() + 1024, 0x7FFFFFFF)));
    extractor.OnLink = [this](TLinkExtractor *Sender, const QString &Link, const QString &Tag,
                              const QString &AnchorText, const QString &ImgSrc) {
        SimpleParserLink(Sender, Link, Tag, AnchorText, ImgSrc);
    };
    // A UTF-16 byte order mark in either order makes the extractor read the decoded text as UTF-8;
    // any other page goes in as raw bytes.
    const bool utf16 = bytes.size() >= 2 && ((uchar(bytes[0]) == 0xFF && uchar(bytes[1]) == 0xFE) ||
                                             (uchar(bytes[0]) == 0xFE && uchar(bytes[1]) == 0xFF));
    // A failed extraction of a running item still goes on to the title, regex and embedded links.
    if (!extractor.Extract(nullptr, utf16 ? text.toUtf8() : bytes) && (Item->Stopped() || Item->Deleted()))
        return; // stopped: the page is not reported as done

    // Stored titles feed the {PageTitle} and {FileName} name macros.
    if (!extractor.Title().isEmpty())
        FUrlTitles->AddOrSetValue(url, extractor.Title());
    if (!extractor.RedirectUrl().isEmpty()) {
        const QString target = PrepareLink(extractor.RedirectUrl());
        if (!target.isEmpty())
            links.Add(target, 4);
    }

    // Regex templates run over the whole decoded text, not only over tags.
    for (const TIGParserSnapshot::TRegexPair &pair : snap->Regex) {
        QRegularExpressionMatchIterator it = pair.Pattern.globalMatch(text);
        while (it.hasNext()) {
            const QString link = LinkFromMatch(*snap, pair.Template, it.next(), url);
            if (!link.isEmpty())
                links.Add(link, 0);
        }
    }

    // Embedded URLs are gathered first and added after the loop, because adding them inside it
    // would change the list being walked.
    QStringList hidden;
    for (const TParsedLinks::TEntry &entry : links.List()) {
        const QString embedded = ExtractEmbeddedUrl(entry.Text);
        if (!embedded.isEmpty())
            hidden << embedded;
    }
    for (const QString &link : hidden)
        links.Add(link, 0);
}

// Sorts one link from the extractor into the types ItemDownloaded reads. An image tag gives 1; an
// anchor around an image, when the link is internal and on the same site as the image, gives 2;
// anything else gives 0. A FRAME SRC link is added both as 3 and, at the end, as 0.
void TIGProject::SimpleParserLink(TLinkExtractor *Sender, const QString &Link, const QString &Tag,
                                  const QString &AnchorText, const QString &ImgSrc)
{
    Q_UNUSED(AnchorText);
    // The extractor's tag is the download item that ParseHtmlPage set on it.
    auto *item = static_cast<TDownloadItem *>(Sender ? Sender->Tag() : nullptr);
    if (!item)
        return;
    const QString tag = Tag.toUpper();
    TParsedLinks &links = item->ParsedLinks();
    if (tag == QLatin1String("FRAME SRC"))
        links.Add(Link, 3);
    if (tag.startsWith(QLatin1String("IMG"))) {
        links.Add(Link, 1);
        return;
    }
    if (tag.startsWith(QLatin1String("A ")) && !ImgSrc.isEmpty()) {
        const std::shared_ptr<const TIGParserSnapshot> snap = ParserSnapshot();
        if (snap && snap->IsInternal(Link) && IsSameSite(Link, ImgSrc, true)) {
            links.Add(Link, 2);
            return;
        }
    }
    links.Add(Link, 0);
}
