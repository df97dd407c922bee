/*
 * Helpers used across the program: URL text handling (adding a scheme, taking bases, hosts and
 * folder-style names, normalising, and pulling a target address out of a wrapping one), version
 * strings split and compared part by part, file housekeeping on the folders from IGGlobal, picture
 * box fitting and reading from an encrypted zip resource. Programs to start or files to reveal are
 * queued under a mutex. The first one queued registers an exit handler that runs
 * RunQueuedPrograms, which empties the queue so each item runs once. RestartApplication queues the
 * program itself, then closes the main window through the closer from SetMainWindowCloser, or
 * quits.
 */
#include "IGUtils.h"

#include "EncryptedZipFileRO.h"
#include "GeneralHelpers.h"
#include "IGGlobal.h"
#include "PelmoraResources.h"
#include "TextEncoding.h"
#include "UrlHelpers.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QUrl>
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

namespace
{

bool StartsWithCI(const QString &text, QLatin1String prefix)
{
    return text.startsWith(prefix, Qt::CaseInsensitive);
}

// Splits at the delimiter and at control characters and spaces; a double quote
// at the start of an entry groups text up to the closing quote ("" is a quote).
QStringList SplitDelimited(const QString &text, QChar delimiter)
{
    QStringList result;
    const int n = text.size();
    int p = 0;
    // Blanks are code points 1 to 32; a NUL is not a blank and, at the start of an entry, ends the
    // whole split.
    auto skipBlanks = [&] {
        while (p < n && text[p].unicode() >= 1 && text[p].unicode() <= ' ')
            ++p;
    };
    skipBlanks();
    while (p < n && text[p].unicode() != 0) {
        QString entry;
        // A quote with no closing partner takes the rest of the text into the entry.
        if (text[p] == QLatin1Char('"')) {
            ++p;
            while (p < n) {
                if (text[p] == QLatin1Char('"')) {
                    if (p + 1 < n && text[p + 1] == QLatin1Char('"')) {
                        entry += QLatin1Char('"');
                        p += 2;
                        continue;
                    }
                    ++p;
                    break;
                }
                entry += text[p++];
            }
        } else {
            // An unquoted entry also stops at a space, so "a b" gives two entries; two delimiters
            // in a row give an empty entry.
            const int start = p;
            while (p < n && text[p].unicode() > ' ' && text[p] != delimiter)
                ++p;
            entry = text.mid(start, p - start);
        }
        result << entry;
        skipBlanks();
        // A delimiter as the very last character adds a final empty entry: the text a, "b""c" ,
        // split at commas gives a, b"c and an empty entry.
        if (p < n && text[p] == delimiter) {
            if (p + 1 >= n)
                result << QString();
            do
                ++p;
            while (p < n && text[p].unicode() >= 1 && text[p].unicode() <= ' ');
        }
    }
    return result;
}

QString UrlPathOf(const QString &url)
{
    QString scheme, host, user, password, path, extra, port;
    SplitUrl(url, scheme, host, user, password, path, extra, port);
    return path;
}

// Drops the file name of a path whose last "." follows its last "/".
QString CutFileName(const QString &path)
{
    // Without any "/" a name with a dot comes back empty: "x.jpg" gives "", while "/a.b/c" is kept
    // whole because its dot lies before the last slash.
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    if (path.lastIndexOf(QLatin1Char('.')) > slash)
        return path.left(slash + 1);
    return path;
}

// Show set: Program is a file to reveal in its folder; otherwise a program started with
// Parameters.
struct TExitAction {
    QString Program; // or the file to show
    QString Parameters;
    bool Show = false;
};

struct TRunAtExitQueue {
    std::mutex Lock; // guards Items and Registered
    std::vector<TExitAction> Items;
    bool Registered = false;
};

TRunAtExitQueue &RunAtExitQueue()
{
    // Never destroyed: it is read by an exit handler.
    static auto *queue = new TRunAtExitQueue;
    return *queue;
}

void QueueExitAction(TExitAction action)
{
    auto &queue = RunAtExitQueue();
    std::lock_guard<std::mutex> guard(queue.Lock);
    queue.Items.push_back(std::move(action));
    if (!queue.Registered) {
        queue.Registered = true;
        // The handler runs at normal process exit, after main returns or exit is called.
        std::atexit([] { RunQueuedPrograms(); });
    }
}

std::function<void()> &MainWindowCloser()
{
    static std::function<void()> closer;
    return closer;
}

} // namespace

QString EnsureUrlScheme(const QString &text)
{
    if (text.isEmpty() || StartsWithCI(text, QLatin1String("http://")) ||
        StartsWithCI(text, QLatin1String("https://")))
        return text;
    return QStringLiteral("http://") + text;
}

bool IsHttpUrl(const QString &text, bool allowHttp, bool allowHttps)
{
    return (allowHttp && StartsWithCI(text, QLatin1String("http://"))) ||
           (allowHttps && StartsWithCI(text, QLatin1String("https://")));
}

QString UrlBase(const QString &url)
{
    QString u = url;
    const int q = u.indexOf(QLatin1Char('?'));
    if (q >= 0)
        u.truncate(q);
    const int slash = u.lastIndexOf(QLatin1Char('/'));
    const int scheme = u.indexOf(QLatin1String("://"));
    if (slash < 0 || (scheme >= 0 && slash == scheme + 2))
        return u;
    return u.left(slash + 1);
}

QString UrlHostPath(const QString &url)
{
    if (!IsHttpUrl(url))
        return url;
    QString scheme, host, user, password, path, extra, port;
    SplitUrl(url, scheme, host, user, password, path, extra, port);
    return host + CutFileName(path);
}

QString UrlHostWithoutWww(const QString &url)
{
    const QUrl u(url, QUrl::StrictMode);
    if (!u.isValid() || u.isRelative() || u.host().isEmpty())
        return QString();
    // The browser engine reports internationalised hosts in their ASCII form.
    QString host = u.host(QUrl::FullyEncoded);
    if (host.startsWith(QLatin1String("www.")))
        host.remove(0, 4);
    return host;
}

QString UrlToFolderName(const QString &url)
{
    if (url.isEmpty())
        return QString();
    // The folder part of the path without its final slash; an empty one becomes "/" before
    // MakeSafePath with '_'.
    QString path = CutFileName(UrlPathOf(url));
    if (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    if (path.isEmpty())
        path = QStringLiteral("/");
    return MakeSafePath(path, QLatin1Char('_'));
}

QString ProjectNameFromUrl(const QString &url)
{
    const QString u = EnsureUrlScheme(url);
    QString folder = UrlToFolderName(u);
    if (!folder.isEmpty()) {
        while (folder.endsWith(QLatin1Char('/')) || folder.endsWith(QLatin1Char('\\')))
            folder.chop(1);
        const int sep = std::max(folder.lastIndexOf(QLatin1Char('/')), folder.lastIndexOf(QLatin1Char('\\')));
        QString name = folder.mid(sep + 1).trimmed();
        if (!name.isEmpty()) {
            // Underscores, dots and hyphens become spaces before CollapseDoubleChar and
            // CapitalizeWords: a last folder "summer_trip-2020" is "summer trip 2020" at that
            // point.
            for (QChar &c : name)
                if (c == QLatin1Char('_') || c == QLatin1Char('.') || c == QLatin1Char('-'))
                    c = QLatin1Char(' ');
            name = CollapseDoubleChar(name, QLatin1Char(' ')).trimmed();
            return CapitalizeWords(name);
        }
    }
    QString scheme, host, user, password, path, extra, port;
    SplitUrl(u, scheme, host, user, password, path, extra, port);
    host = host.toLower();
    if (host.startsWith(QLatin1String("www.")))
        host.remove(0, 4);
    return CapitalizeWords(host, QStringLiteral("-"));
}

QString ExtractEmbeddedUrl(const QString &url)
{
    const QString u = UnescapeUrl(url);
    const QString l = u.toLower();
    const int at = l.indexOf(QLatin1String("http://"), 7);
    if (at >= 0) {
        QString result = u.mid(at);
        if (!result.contains(QLatin1Char('?'))) {
            const int amp = result.indexOf(QLatin1Char('&'));
            if (amp >= 0)
                result.truncate(amp);
        }
        const int star = result.indexOf(QLatin1Char('*'));
        if (star >= 0)
            result.truncate(star);
        return result;
    }
    const int q = u.indexOf(QLatin1Char('?'));
    if (q < 0)
        return QString();
    for (const QString &entry : SplitDelimited(u.mid(q + 1), QLatin1Char('&'))) {
        const int eq = entry.indexOf(QLatin1Char('='));
        const QString decoded = Base64DecodeLenient(eq >= 0 ? entry.mid(eq + 1) : entry);
        if (decoded.contains(QLatin1String("http://")))
            return decoded;
        if (decoded.contains(QLatin1String("http%3a%2f%2f"), Qt::CaseInsensitive))
            return UnescapeUrl(decoded);
    }
    return QString();
}

QString StripFileLinkMark(const QString &url)
{
    if (url.endsWith(QLatin1Char('*')))
        return url.left(url.size() - 1);
    return url;
}

QString NormalizeUrl(const QString &url)
{
    if (url.isEmpty())
        return url;
    QString result = StripUrlCredentials(StripFileLinkMark(url));
    if (QStringView(result).mid(7, 4) == QLatin1String("www."))
        result.remove(7, 4);
    if (result.endsWith(QLatin1Char('/')))
        result.chop(1);
    return result;
}

bool IsProjectFile(const QString &url)
{
    const QString ext = QFileInfo(UrlToFileName(url, QStringLiteral("index.html"), false)).suffix().toLower();
    return ext == QLatin1String("plprj") || ext == QLatin1String("pllist");
}

QString Base64DecodeLenient(const QString &text)
{
    QByteArray clean;
    clean.reserve(text.size());
    for (const QChar c : text) {
        const ushort u = c.unicode();
        // Characters outside the standard Base64 alphabet, such as spaces, line breaks and '-' or
        // '_', are dropped before decoding.
        if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '+' ||
            u == '/' || u == '=')
            clean.append(char(u));
    }
    const auto decoded = QByteArray::fromBase64Encoding(clean, QByteArray::AbortOnBase64DecodingErrors);
    // Any decoding error gives an empty string rather than partial text.
    if (!decoded)
        return QString();
    return DecodeAnsiText(*decoded);
}

QString ReplaceRegexGroups(const QString &templ, const QRegularExpressionMatch &match)
{
    QString result = templ;
    // Without a match the group limit is -1, so no placeholder qualifies and the template comes
    // back unchanged.
    const int groups = match.hasMatch() ? match.regularExpression().captureCount() : -1;
    int p = 0;
    while (p < result.size()) {
        if (result[p] != QLatin1Char('{')) {
            ++p;
            continue;
        }
        const int close = result.indexOf(QLatin1Char('}'), p + 1);
        // A brace that is never closed leaves the rest as it is.
        if (close < 0)
            break;
        const QStringView inner = QStringView(result).mid(p + 1, close - p - 1);
        // A placeholder is "{$", one or more ASCII digits and "}", naming a group no higher than
        // the capture count; "{$}" and "{$x}" stay as plain text.
        bool isPlaceholder = inner.size() >= 2 && inner[0] == QLatin1Char('$');
        int n = -1;
        for (int i = 1; isPlaceholder && i < inner.size(); ++i)
            isPlaceholder = inner[i].isDigit() && inner[i].unicode() < 128;
        if (isPlaceholder) {
            bool ok = false;
            n = inner.mid(1).toInt(&ok);
            isPlaceholder = ok && n >= 0 && n <= groups;
        }
        if (isPlaceholder) {
            const QString text = match.captured(n);
            result.replace(p, close - p + 1, text);
            // Scanning resumes after the inserted text, so captured text that looks like "{$1}" is
            // never expanded. Example: "img/{$1}.jpg" with group 1 capturing "42" gives
            // "img/42.jpg".
            p += text.size();
        } else {
            p = close + 1;
        }
    }
    return result;
}

bool SplitVersionString(const QString &version, QString &head, QString &build)
{
    const int dot = version.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return false;
    build = version.mid(dot + 1);
    head = version.left(dot);
    if (head.size() > 3 && head.endsWith(QLatin1String(".0")))
        head.chop(2);
    return true;
}

namespace
{

int TakeVersionPart(QString &text)
{
    if (text.isEmpty())
        return 0;
    int end = text.indexOf(QLatin1Char('.'));
    // A part ends at the next dot; when there is none or the text starts with one, at the next
    // space; else at the end.
    if (end < 1)
        end = text.indexOf(QLatin1Char(' '));
    if (end < 0)
        end = text.size();
    int value = 0;
    // A part starting with "beta" counts -1, below a missing or zero part; other non-numeric parts
    // count 0.
    if (text.toLower().startsWith(QLatin1String("beta"))) {
        value = -1;
    } else {
        bool ok = false;
        const QString digits = text.left(end);
        value = digits.toInt(&ok);
        // A number too large to read is larger than any version we know.
        if (!ok)
            value = !digits.isEmpty() && std::all_of(digits.begin(), digits.end(),
                                                     [](QChar c) { return c >= u'0' && c <= u'9'; })
                        ? INT_MAX
                        : 0;
    }
    text.remove(0, std::min<qsizetype>(end + 1, text.size()));
    return value;
}

} // namespace

bool IsOlderVersion(const QString &a, const QString &b)
{
    QString restA = a, restB = b;
    // A part missing on one side counts 0, so "1.2" and "1.2.0" are equal and neither is older;
    // "1.2 beta" is older than "1.2", its third part being -1 against 0.
    while (!restA.isEmpty() || !restB.isEmpty()) {
        const int va = TakeVersionPart(restA);
        const int vb = TakeVersionPart(restB);
        if (va != vb)
            return va < vb;
    }
    return false;
}

double DateTimeDiffSeconds(const QDateTime &a, const QDateTime &b)
{
    return std::abs(double(a.msecsTo(b))) / 1000.0;
}

void OpenDocument(const QString &fileOrUrl)
{
    // Web and mail addresses go to the browser; anything else goes to the shell's "open" action.
    if (IsHttpUrl(fileOrUrl) || StartsWithCI(fileOrUrl, QLatin1String("mailto:")))
        OpenInBrowser(fileOrUrl);
    else
        ShellOpenFile(QStringLiteral("open"), fileOrUrl);
}

void ImportCommandLineFiles(const QStringList &arguments)
{
    const QString temp = TempFolder();
    // Without the private temporary folder there is no safe place to import from.
    if (temp.isEmpty())
        return;
    ImportDir = temp + QStringLiteral("Pelmora/import/");
    // Index 0 is the program itself; only existing regular files are copied, replacing any earlier
    // copy, so of two arguments with the same file name the later wins. ImportDir is set even when
    // nothing is copied.
    for (int i = 1; i < arguments.size(); ++i) {
        const QFileInfo source(arguments[i]);
        if (!source.isFile())
            continue;
        CreateFolderPath(ImportDir);
        const QString target = ImportDir + source.fileName();
        QFile::remove(target);
        QFile::copy(source.absoluteFilePath(), target);
    }
}

void ImportCommandLineFiles()
{
    ImportCommandLineFiles(QCoreApplication::arguments());
}

void BackupProjects()
{
    if (ProjectsDir.isEmpty() || AppDataDir.isEmpty())
        return;
    const QString target = AppDataDir + QStringLiteral("Projects.backup/");
    CreateFolderPath(target);
    const QDir source(ProjectsDir);
    // Only files directly inside ProjectsDir are copied, each replacing its old backup; backups of
    // files removed since then stay.
    for (const QString &name : source.entryList(QDir::Files)) {
        QFile::remove(target + name);
        QFile::copy(source.filePath(name), target + name);
    }
}

void DeleteThumbCaches(const QString &folder)
{
    if (folder.isEmpty())
        return;
    // The folder may be the user's own, holding other programs' ".thumbs"
    // files: only what this program wrote there goes.
    static const QRegularExpression ownName(QStringLiteral("^[0-9A-F]{8}\\.thumbs$"));
    const QByteArray magic(ThumbCacheMagic);
    const QDir dir(folder);
    for (const QFileInfo &info :
         dir.entryInfoList({QStringLiteral("*.thumbs")}, QDir::Files | QDir::Hidden)) {
        // Symbolic links are skipped; a file must be named exactly eight uppercase hex digits plus
        // ".thumbs" and begin with ThumbCacheMagic to be removed.
        if (info.isSymLink() || !ownName.match(info.fileName()).hasMatch())
            continue;
        QFile file(info.filePath());
        if (!file.open(QIODevice::ReadOnly) || file.read(magic.size()) != magic)
            continue;
        file.close();
        QFile::remove(info.filePath());
    }
}

void ListTemplateFiles(QStringList &list, const QString &host, bool exclusive)
{
    list.clear();
    if (TemplatesDir.isEmpty())
        return;
    // A name holding "@" and a host is a template for that host; the host is lower-cased but file
    // names are matched as they are.
    const QString hostMark = QLatin1Char('@') + host.toLower();
    const QDir dir(TemplatesDir);
    for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Unsorted)) {
        const bool hasAt = name.contains(QLatin1Char('@'));
        // With no host, exclusive keeps only names without "@", otherwise every file; with a host,
        // names holding "@host", plus names without "@" when not exclusive. Bare names come back
        // in the folder's own order.
        const bool wanted =
            host.isEmpty() ? (!exclusive || !hasAt) : (name.contains(hostMark) || (!exclusive && !hasAt));
        if (wanted)
            list << name;
    }
}

void QueueRunAtExit(const QString &program, const QString &parameters)
{
    if (!program.isEmpty())
        QueueExitAction({program, parameters, false});
}

void QueueShowInFolderAtExit(const QString &fileName)
{
    if (!fileName.isEmpty())
        QueueExitAction({QFileInfo(fileName).absoluteFilePath(), QString(), true});
}

QStringList QueuedAtExit()
{
    auto &queue = RunAtExitQueue();
    std::lock_guard<std::mutex> guard(queue.Lock);
    QStringList out;
    for (const TExitAction &item : queue.Items)
        out << (item.Show ? QStringLiteral("show ") + item.Program
                          : QStringLiteral("run %1 %2").arg(item.Program, item.Parameters).trimmed());
    return out;
}

void RunQueuedPrograms()
{
    auto &queue = RunAtExitQueue();
    std::vector<TExitAction> items;
    {
        std::lock_guard<std::mutex> guard(queue.Lock);
        // Taken under the lock and run outside it, leaving the queue empty, so a second call does
        // not start these items again.
        items.swap(queue.Items);
    }
    for (const TExitAction &item : items) {
        // A failure on one item is swallowed so the rest still start.
        try {
            if (!item.Show) {
                // Only a program is started; a document is never opened by its type.
                QProcess::startDetached(item.Program, QProcess::splitCommand(item.Parameters));
                continue;
            }
            // The file manager selects the file; without one, or on a bus that
            // does not answer (dbus-send would wait for its greeting for good),
            // the folder opens. The names travel as arguments, never as shell text.
            QString uri = QString::fromUtf8(QUrl::fromLocalFile(item.Program).toEncoded());
            // dbus-send separates array elements at commas, so a comma in the path is escaped to
            // keep it one element.
            uri.replace(QLatin1Char(','), QLatin1String("%2C"));
            QProcess::startDetached(
                QStringLiteral("/bin/sh"),
                {QStringLiteral("-c"),
                 QStringLiteral("timeout 8 dbus-send --session --print-reply --reply-timeout=5000 "
                                "--dest=org.freedesktop.FileManager1 /org/freedesktop/FileManager1 "
                                "org.freedesktop.FileManager1.ShowItems \"array:string:$1\" string: "
                                ">/dev/null 2>&1 || xdg-open \"$2\" >/dev/null 2>&1"),
                 QStringLiteral("sh"), uri, QFileInfo(item.Program).absolutePath()});
        } catch (...) {
        }
    }
}

void SetMainWindowCloser(std::function<void()> closer)
{
    MainWindowCloser() = std::move(closer);
}

void RestartApplication()
{
    // The new copy starts only from the exit handler, once this process ends normally.
    QueueRunAtExit(QCoreApplication::applicationFilePath(), QStringLiteral("/waitmutex"));
    if (MainWindowCloser())
        MainWindowCloser()();
    else
        QCoreApplication::quit();
}

QString ReadZipResourceText(const QString &resourceName, const QString &fileName, const QString &password)
{
    PelmoraInitResources();
    QFile resource(QStringLiteral(":/") + resourceName);
    // A missing resource raises EResNotFound naming it; the chosen file is read with the given
    // password and decoded as UTF-8.
    if (!resource.open(QIODevice::ReadOnly))
        throw EResNotFound(QStringLiteral("Resource %1 not found").arg(resourceName));
    TEncryptedZipFile zip(password);
    zip.Open(&resource);
    return QString::fromUtf8(zip.Read(fileName));
}

void FitSizeInBox(int width, int height, int &boxWidth, int &boxHeight, bool fill, bool allowEnlarge)
{
    // A box side of zero or less gives ratio 0, so that side does not limit the result in either
    // mode.
    const double rw = boxWidth > 0 ? double(width) / boxWidth : 0.0;
    const double rh = boxHeight > 0 ? double(height) / boxHeight : 0.0;
    double r;
    // Without fill the larger ratio fits the picture inside the box; with fill the smaller covers
    // it. Example: 800x600 in 400x400 gives 400x300 without fill (ratio 2), 533x400 with fill
    // (ratio 1.5).
    if (!fill)
        r = std::max(rw, rh);
    else if (rw == 0.0)
        r = rh;
    else if (rh == 0.0)
        r = rw;
    else
        r = std::min(rw, rh);
    // An empty picture or an empty box has no size to scale to.
    if (!(r > 0.0)) {
        boxWidth = 0;
        boxHeight = 0;
        return;
    }
    const auto scaled = [r](int side) {
        const double v = std::nearbyint(double(side) / r);
        return v >= double(INT_MAX) ? INT_MAX : v <= double(INT_MIN) ? INT_MIN : int(v);
    };
    boxWidth = scaled(width);
    boxHeight = scaled(height);
    // Undone only when both sides grew: 100x50 in a 400x400 box would become 400x200 and comes
    // back as 100x50.
    if (!allowEnlarge && boxWidth > width && boxHeight > height) {
        boxWidth = width;
        boxHeight = height;
    }
}
