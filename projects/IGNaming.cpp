/*
 * Turns the project's folder and file-name templates into a path for a download item.
 * ExpandNameMacros replaces each {name} that ResolveNameMacro knows with a value taken from the
 * item's URL, referrer, content type, stored page titles or rename. TargetFolder and
 * TargetFileName pick the internal or external template, pass the result through MakeSafePath or
 * MakeSafeFileName, and keep the folder below the destination. {AutoNo} leaves a marker that
 * ApplyAutoNumber later turns into a counter per path, kept in FAutoFileNames.
 */
#include "GeneralHelpers.h"
#include "IGClasses.h"
#include "IGUtils.h"
#include "MimeTypes.h"
#include "PathSafety.h"
#include "UrlHelpers.h"

namespace
{

const QString AutoNoMarker = QStringLiteral("#AutoNo#");

// A folder path derived from the URL, with '/' turned into '\'.
QString UrlPathMacro(const QString &Url)
{
    QString path = UrlToFolderName(Url);
    path.replace(QLatin1Char('/'), QLatin1Char('\\'));
    return path;
}

// "photo.jpg" gives "jpg"; a name without a dot gives an empty string.
QString ExtWithoutDot(const QString &Name)
{
    const qsizetype dot = Name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : Name.mid(dot + 1);
}

// Looks the title up under the URL with its file-link mark stripped; an empty URL or a missing
// entry gives an empty string.
QString StoredTitle(TStrStrDictionary *Titles, const QString &Url)
{
    QString title;
    if (!Url.isEmpty() && Titles->TryGetValue(StripFileLinkMark(Url), title))
        return title;
    return QString();
}

} // namespace

// Macro names compare without case, and an unknown name returns false so the caller keeps the
// braces. The parameter name after "urlparam:" or "refurlparam:" is passed lowered, since the
// whole name is.
bool TIGProject::ResolveNameMacro(const QString &Name, TDownloadItem *Item, QString &Value)
{
    const QString name = Name.toLower();
    const QString url = Item->Url();
    if (name == QLatin1String("urlpath")) {
        Value = UrlPathMacro(url);
    } else if (name == QLatin1String("refurlpath")) {
        Value = UrlPathMacro(Item->Referer());
    } else if (name.startsWith(QLatin1String("urlparam:"))) {
        Value = UrlQueryValue(url, name.mid(9));
    } else if (name.startsWith(QLatin1String("refurlparam:"))) {
        Value = UrlQueryValue(Item->Referer(), name.mid(12));
    } else if (name == QLatin1String("domain")) {
        Value = UrlHostNoWww(url);
    } else if (name == QLatin1String("refdomain")) {
        Value = UrlHostNoWww(Item->Referer());
    } else if (name == QLatin1String("filetype")) {
        // "image/png" gives "image"; a type without '/' is used whole.
        QString mime;
        const QString ct = ItemContentType(Item, mime, false);
        const qsizetype slash = ct.indexOf(QLatin1Char('/'));
        Value = slash < 0 ? ct : ct.left(slash);
    } else if (name == QLatin1String("pagetitle") || name == QLatin1String("title")) {
        Value = StoredTitle(FUrlTitles.get(), Item->Referer());
        if (Value.isEmpty())
            Value = QStringLiteral("unknown");
    } else if (name == QLatin1String("filename")) {
        Value = StoredTitle(FUrlTitles.get(), url);
        if (Value.isEmpty())
            Value = Item->RenameTo();
        if (Value.isEmpty())
            Value = UrlToFileName(url, QStringLiteral("index.html"), false);
    } else if (name == QLatin1String("fileext")) {
        QString file = Item->RenameTo();
        if (file.isEmpty())
            file = UrlToFileName(url, QStringLiteral("index.html"), false);
        Value = ExtWithoutDot(file);
    } else if (name == QLatin1String("autono")) {
        Value = AutoNoMarker;
    } else {
        return false;
    }
    return true;
}

// Each '{' restarts the macro at its own position, so in "{a{Domain}}" only "{Domain}" is replaced
// and the outer braces stay; an unknown or unclosed macro is copied as written. Example:
// "{Domain}/{x}" gives the URL's host followed by "/{x}".
QString TIGProject::ExpandNameMacros(const QString &Template, TDownloadItem *Item)
{
    QString result;
    result.reserve(Template.size() + 32);
    qsizetype mark = -1; // position of the open "{" in result
    for (const QChar c : Template) {
        if (c == QLatin1Char('{')) {
            mark = result.size();
            result += c;
        } else if (c == QLatin1Char('}') && mark >= 0) {
            QString value;
            if (ResolveNameMacro(result.mid(mark + 1), Item, value)) {
                result.truncate(mark);
                result += value; // never scanned again
            } else {
                result += c;
            }
            mark = -1;
        } else {
            result += c;
        }
    }
    return result;
}

// Internal URLs use IntLinksPath and others ExtLinksPath; after unusable characters become '-',
// doubled '/' and '-' are collapsed.
QString TIGProject::TargetFolder(TDownloadItem *Item)
{
    const bool internal = IsInternalUrl(Item->Url());
    const QString templ = internal ? FSettings->IntLinksPath() : FSettings->ExtLinksPath();
    QString relative = MakeSafePath(ExpandNameMacros(templ, Item), QLatin1Char('-'));
    relative = CollapseDoubleChar(CollapseDoubleChar(relative, QLatin1Char('/')), QLatin1Char('-'));
    // URL paths, titles and query values come from outside: whatever they
    // hold, the folder stays below the destination.
    return ConfineFolder(AddPathSlash(DestinationDir()), relative);
}

// When the template gives nothing usable, the name falls back to the cleaned plain name and then
// to "unknown". A templated name whose extension the MIME table does not recognise gets the plain
// name's extension, so a title-based name keeps the downloaded file's type.
QString TIGProject::TargetFileName(TDownloadItem *Item)
{
    const QString plain = ExpandNameMacros(QStringLiteral("{FileName}"), Item);
    const bool internal = IsInternalUrl(Item->Url());
    const QString templ = internal ? FSettings->IntFileName() : FSettings->ExtFileName();
    // The usual template is the plain name itself: no second expansion.
    const QString expanded = templ.compare(QLatin1String("{FileName}"), Qt::CaseInsensitive) == 0
                                 ? plain
                                 : ExpandNameMacros(templ, Item);
    QString name = CollapseDoubleChar(MakeSafeFileName(expanded, QLatin1Char('-')), QLatin1Char('-'));
    if (name.isEmpty() || IsDotsOnlyName(name))
        name = MakeSafeFileName(plain, QLatin1Char('-'));
    if (name.isEmpty() || IsDotsOnlyName(name))
        name = QStringLiteral("unknown");
    TMimeTypes &mimes = MimeTable;
    if (name != plain && mimes.GetExtension(mimes.Get(name)).isEmpty())
        name += mimes.GetExtension(mimes.Get(plain));
    return name;
}

// Only the first marker is numbered, and the counter is kept per path without the marker. Example:
// "/d/pic#AutoNo#.jpg" has the key "/d/pic.jpg" and gives "/d/pic001.jpg" and then
// "/d/pic002.jpg"; "%.3d" pads to at least three digits, so the 1000th is "pic1000.jpg".
QString TIGProject::ApplyAutoNumber(const QString &Path)
{
    const qsizetype at = Path.indexOf(AutoNoMarker);
    if (at < 0)
        return Path;
    QString key = Path;
    key.remove(at, AutoNoMarker.size());
    int32_t number = 0;
    FAutoFileNames->TryGetValue(key, number);
    ++number;
    FAutoFileNames->AddOrSetValue(key, number);
    QString result = key;
    result.insert(at, QString::asprintf("%.3d", number));
    return result;
}
