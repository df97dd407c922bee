/*
 * Gathers the program's free-standing helpers: message boxes, path and file-name cleanup, work on
 * files and folders, string slicing and formatting, finding the number that differs between two
 * names, opening files and addresses on the desktop, settings lookup, size formatting, 24-bit
 * image resampling and reversible text scrambling. Each message box goes through ShowBox, which
 * passes a worker thread's request to the main thread and waits for the answer. Little state is
 * shared: the unit names used by the size formatters, guarded by a mutex and reloaded by
 * LoadUtilityStrings, and the counter that keeps PumpOneMessage from nesting. Most functions
 * report failure by returning false or an empty string; LoadHtmlResource and UnscrambleText throw
 * instead.
 */
#include "GeneralHelpers.h"

#include "PathSafety.h"
#include "PelmoraResources.h"
#include "TextEncoding.h"

#include <QCoreApplication>
#include <QDebug>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QMimeDatabase>
#include <QMutex>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSettings>
#include <QThread>
#include <QUrl>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// Base names that MakeUniqueFileName never leaves as they are: when the part of a name before its
// first dot equals one of these, in any case, "123" is appended to that part.
const char *const ReservedDeviceNames[23] = {"CON",  "PRN",  "AUX",  "CLOCK$", "NUL",  "COM1", "COM2", "COM3",
                                             "COM4", "COM5", "COM6", "COM7",   "COM8", "COM9", "LPT1", "LPT2",
                                             "LPT3", "LPT4", "LPT5", "LPT6",   "LPT7", "LPT8", "LPT9"};

// Characters that MakeSafeFileName replaces, both slash kinds included, so a name can never add a
// folder level. PathForbidden keeps the slash as a separator, and MakeSafePath never meets a
// backslash because it turns each one into a slash first.
const QString FileNameForbidden = QStringLiteral("\"*/:<>?\\|");
const QString PathForbidden = QStringLiteral("\"*:<>?|");
const QString DefaultAlphabet =
    QStringLiteral("01234567890ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
// Used by CapitalizeWords when no delimiters are given; digits count as delimiters, so a letter
// that follows a digit is raised too.
const QString DefaultWordDelimiters = QStringLiteral(" ,-./0123456789:;@\\_|");

// The size unit names; reloaded by LoadUtilityStrings while workers may format sizes.
QMutex UnitNamesLock;
QString UnitNames[4] = {QStringLiteral("B"), QStringLiteral("KB"), QStringLiteral("MB"),
                        QStringLiteral("GB")};

// Returns a copy taken under the lock, so a caller never sees a name while it is being replaced; i
// must be 0 to 3.
QString UnitName(int i)
{
    QMutexLocker lock(&UnitNamesLock);
    return UnitNames[i];
}

// Nonzero while PumpOneMessage is inside processEvents, on any thread.
std::atomic<int> PumpNesting{0};

// Trims spaces and control characters at both ends.
QString TrimControl(const QString &text)
{
    qsizetype b = 0, e = text.size();
    while (b < e && text[b].unicode() <= 0x20)
        ++b;
    while (e > b && text[e - 1].unicode() <= 0x20)
        --e;
    return text.mid(b, e - b);
}

// Deletes leading and trailing ch while at least two characters remain.
QString StripReplacement(QString s, QChar ch)
{
    // Always keeps at least one character: "___" becomes "_", so a name made only of replacement
    // characters never ends up empty.
    while (s.size() >= 2 && s.front() == ch)
        s.remove(0, 1);
    while (s.size() >= 2 && s.back() == ch)
        s.chop(1);
    return s;
}

// keepOffset is where the deletion starts inside each match, and deleteLen is how much is removed.
// The search starts again from the front after each removal, so "a___/b" with pattern "_/", offset
// 0 and length 1 shrinks step by step to "a/b". Each removal shortens the string, which is what
// ends the loop.
void DeleteAll(QString &s, const QString &pattern, qsizetype keepOffset, qsizetype deleteLen)
{
    // Deletes part of every occurrence of pattern until none is left.
    for (qsizetype p = s.indexOf(pattern); p >= 0; p = s.indexOf(pattern))
        s.remove(p + keepOffset, deleteLen);
}

// Any entry, a dangling symbolic link included, in one call.
bool ExistsAsEntry(const QString &path)
{
    struct stat st;
    return !path.isEmpty() && ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// Formats the integer placeholder(s) of counterFormat with n.
QString FormatCounter(const QString &counterFormat, int n)
{
    // Matches "%%" or one printf integer conversion with flags, width and precision. Each
    // conversion is rewritten to end in "d" and printed with n, so "%03u" with 7 gives "007".
    static const QRegularExpression spec(QStringLiteral("%%|%[-+ 0#]*[0-9]*(\\.[0-9]+)?[diu]"));
    QString out;
    qsizetype last = 0;
    bool placed = false;
    auto it = spec.globalMatch(counterFormat);
    while (it.hasNext()) {
        const auto m = it.next();
        out += counterFormat.mid(last, m.capturedStart() - last);
        if (m.captured() == QLatin1String("%%")) {
            out += QLatin1Char('%');
        } else {
            QString f = m.captured();
            f.chop(1);
            out += QString::asprintf((f + QLatin1Char('d')).toLatin1().constData(), n);
            placed = true;
        }
        last = m.capturedEnd();
    }
    out += counterFormat.mid(last);
    // When counterFormat holds no conversion, n is appended instead: " #" with 3 gives " #3".
    if (!placed)
        out += QString::number(n);
    return out;
}

// Formats a pattern with "%s", "%d", "%u", "%x", "%f", "%e", "%g", "%n" and "%%".
QString FormatPattern(const QString &pattern, const QVariantList &args)
{
    // The groups are: 1 the left-justify flag, 2 the width, 3 the precision, 4 the conversion.
    // Arguments are taken in order; a missing one becomes an empty QVariant and prints as an empty
    // string or 0.
    static const QRegularExpression spec(QStringLiteral("%(-?)([0-9]*)(?:\\.([0-9]+))?([sduixXfegn%])"));
    QString out;
    qsizetype last = 0;
    int next = 0;
    auto it = spec.globalMatch(pattern);
    while (it.hasNext()) {
        const auto m = it.next();
        out += pattern.mid(last, m.capturedStart() - last);
        last = m.capturedEnd();
        const QChar conv = m.captured(4).at(0);
        if (conv == QLatin1Char('%')) {
            out += QLatin1Char('%');
            continue;
        }
        const QVariant arg = next < args.size() ? args[next] : QVariant();
        ++next;
        const bool left = !m.captured(1).isEmpty();
        const int width = m.captured(2).toInt();
        const bool hasPrec = !m.captured(3).isEmpty();
        const int prec = m.captured(3).toInt();
        QString piece;
        switch (conv.unicode()) {
        case 's':
            piece = arg.toString();
            if (hasPrec)
                piece = piece.left(prec);
            break;
        case 'd':
        case 'i':
        case 'u':
            // Precision is a minimum count of characters, filled in by ZeroPad: "%.3d" with 7
            // gives "007".
            piece = QString::number(arg.toLongLong());
            if (hasPrec && piece.size() < prec)
                piece = ZeroPad(piece, prec);
            break;
        case 'x':
        case 'X':
            piece = QString::number(arg.toULongLong(), 16);
            if (conv == QLatin1Char('X'))
                piece = piece.toUpper();
            if (hasPrec)
                piece = ZeroPad(piece, prec);
            break;
        // 'n' prints with the locale's group separators forced on and two decimals unless a
        // precision is given: 1234.5 gives "1,234.50" in an English locale.
        case 'n': {
            QLocale loc;
            loc.setNumberOptions(loc.numberOptions() & ~QLocale::OmitGroupSeparator);
            piece = loc.toString(arg.toDouble(), 'f', hasPrec ? prec : 2);
            break;
        }
        // Only f, e and g reach this branch; they go to QString::number with a default precision
        // of six.
        default:
            piece = QString::number(arg.toDouble(), conv.toLatin1(), hasPrec ? prec : 6);
            break;
        }
        // Width pads with spaces, and pads on the right when "-" is given: "%-5s|" with "ab" gives
        // "ab   |". A piece longer than the width is never cut.
        if (piece.size() < width)
            piece = left ? piece.leftJustified(width) : piece.rightJustified(width);
        out += piece;
    }
    out += pattern.mid(last);
    return out;
}

// Returns the seam's answer. Without a seam the text goes to the log and the answer is false,
// which AskConfirmation passes on as a refusal.
bool ShowBox(TMsgBoxKind kind, const QString &caption, const QString &text)
{
    TUserSeam *seam = GetUserSeam();
    if (!seam) {
        qWarning().noquote() << caption + QLatin1String(": ") + text;
        return false;
    }
    // A box is a main-thread affair; a worker waits until it is answered.
    QCoreApplication *app = QCoreApplication::instance();
    // BlockingQueuedConnection runs the lambda on the application's thread and waits for it, so
    // result can be captured by reference. The thread check keeps the main thread from waiting on
    // itself.
    if (app && QThread::currentThread() != app->thread()) {
        bool result = false;
        QMetaObject::invokeMethod(
            app, [&] { result = seam->ShowMessage(kind, caption, text); }, Qt::BlockingQueuedConnection);
        return result;
    }
    return seam->ShowMessage(kind, caption, text);
}

} // namespace

// ---- Message boxes ----

void ShowErrorBox(const QString &text)
{
    ShowBox(TMsgBoxKind::mbError, QStringLiteral("Error"), text);
}

void ShowInfoBox(const QString &text)
{
    ShowBox(TMsgBoxKind::mbInformation, QStringLiteral("Information"), text);
}

void ShowInfoBoxFmt(const QString &pattern, const QVariantList &arguments)
{
    ShowInfoBox(FormatPattern(pattern, arguments));
}

void ShowWarningBox(const QString &text)
{
    ShowBox(TMsgBoxKind::mbWarning, QStringLiteral("Information"), text);
}

// Returns ShowBox's answer: the seam's result, or false when no seam is installed.
bool AskConfirmation(const QString &text)
{
    return ShowBox(TMsgBoxKind::mbConfirmation, QStringLiteral("Confirmation"), text);
}

// ---- Paths, files and folders ----

QString AddPathSlash(const QString &path)
{
    // An empty path stays empty, so joining it with a name keeps the name relative. Either slash
    // kind counts as a trailing slash.
    if (path.isEmpty() || path.endsWith(QLatin1Char('/')) || path.endsWith(QLatin1Char('\\')))
        return path;
    return path + QLatin1Char('/');
}

QString RemovePathSlash(const QString &path)
{
    // A lone "/" is kept, so the root never becomes empty.
    if (path.size() >= 2 && (path.endsWith(QLatin1Char('/')) || path.endsWith(QLatin1Char('\\'))))
        return path.left(path.size() - 1);
    return path;
}

static qsizetype LastDelimiter(const QString &path)
{
    // Gives -1 when the path has no separator, so mid(LastDelimiter + 1) yields the whole path.
    return std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
}

QString FileNameWithoutExt(const QString &path)
{
    const QString name = path.mid(LastDelimiter(path) + 1);
    // Only the last dot counts: "a.tar.gz" gives "a.tar", and ".profile" gives an empty name.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot >= 0 ? name.left(dot) : name;
}

// Returns path unchanged when nothing exists there. Otherwise it tries counter values 1, 2 and so
// on until a name is free, checking with lstat so that a dangling link also blocks a name. With
// counterFormat " (%d)", a taken "/d/a.txt" becomes "/d/a (1).txt".
QString MakeUniqueFileName(const QString &path, const QString &counterFormat)
{
    if (!ExistsAsEntry(path))
        return path;
    const qsizetype slash = LastDelimiter(path);
    // When the path has no separator, the folder is empty and the result stays relative.
    const QString folder = AddPathSlash(path.left(slash + 1));
    const QString fileName = path.mid(slash + 1);
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    const QString ext = dot >= 0 ? fileName.mid(dot) : QString();
    QString name = FileNameWithoutExt(path);
    const qsizetype firstDot = name.indexOf(QLatin1Char('.'));
    const QString base = firstDot >= 0 ? name.left(firstDot) : name;
    QString result = path;
    // Only the part before the first dot is compared: "con.tar.gz" gives name "con.tar" and base
    // "con", and becomes "con123.tar.gz". If that name is free it is returned without a counter.
    for (const char *device : ReservedDeviceNames) {
        if (base.compare(QLatin1String(device), Qt::CaseInsensitive) == 0) {
            if (firstDot >= 0)
                name.insert(firstDot, QLatin1String("123"));
            else
                name += QLatin1String("123");
            result = folder + name + ext;
            break;
        }
    }
    // The counter must fit into the file system's name limit: the stem gives
    // way, the extension and the counter stay. A long "extension" is part of the stem.
    QString stem = name;
    QString tail = ext;
    // An extension longer than 16 UTF-8 bytes joins the stem, so the counter goes at the very end
    // of the name.
    if (tail.toUtf8().size() > 16) {
        stem += tail;
        tail.clear();
    }
    for (int counter = 1; ExistsAsEntry(result); ++counter) {
        const QString suffix = FormatCounter(counterFormat, counter) + tail;
        // The stem gets the byte budget left over after the suffix's UTF-8 bytes, so a longer
        // counter leaves the stem less room.
        result = folder + FitNameBytes(stem, MaxNameBytes - int(suffix.toUtf8().size())) + suffix;
    }
    return result;
}

// Control characters and the characters in FileNameForbidden become replacement, replacements at
// the edges are dropped and runs shrink to one. For example "<a>>b?" with '_' becomes "_a__b_",
// then "a__b", then "a_b".
QString MakeSafeFileName(const QString &name, QChar replacement)
{
    QString s = name;
    for (QChar &c : s)
        if (c.unicode() < 0x20 || FileNameForbidden.contains(c))
            c = replacement;
    s = CollapseDoubleChar(StripReplacement(s, replacement), replacement);
    // "." and ".." would name the folder itself or its parent.
    if (!s.isEmpty() && IsDotsOnlyName(s))
        s = QString(replacement);
    return s;
}

// Unlike MakeSafeFileName, slashes stay as separators, and control characters inside the path are
// not replaced; only the ends are trimmed.
QString MakeSafePath(const QString &path, QChar replacement)
{
    QString s = path;
    s.replace(QLatin1Char('\\'), QLatin1Char('/'));
    for (QChar &c : s)
        if (PathForbidden.contains(c))
            c = replacement;
    s = TrimControl(StripReplacement(s, replacement));
    const QString slash = QStringLiteral("/");
    // The passes remove, in order, a replacement or space that touches a slash, a space before or
    // after a dot, and repeated slashes. For example "a_/ b" becomes "a/ b" and then "a/b".
    DeleteAll(s, QString(replacement) + slash, 0, 1);
    DeleteAll(s, QStringLiteral(" /"), 0, 1);
    DeleteAll(s, slash + replacement, 1, 1);
    DeleteAll(s, QStringLiteral("/ "), 1, 1);
    DeleteAll(s, QStringLiteral(" ."), 0, 1);
    DeleteAll(s, QStringLiteral(". "), 1, 1);
    DeleteAll(s, QStringLiteral("//"), 0, 1);

    // Never climb out of, or stay at, a folder through "." and "..".
    QStringList segments = s.split(QLatin1Char('/'));
    QStringList kept;
    for (qsizetype i = 0; i < segments.size(); ++i) {
        const QString &seg = segments[i];
        // An empty first or last segment stands for a leading or trailing slash, so it is kept.
        const bool edge = seg.isEmpty() && (i == 0 || i == segments.size() - 1);
        if (edge || !IsDotsOnlyName(seg))
            kept << seg;
    }
    QString result = kept.join(QLatin1Char('/'));
    // A path made only of dot segments under the root, such as "/..", would join to nothing; it
    // becomes "/" instead.
    if (result.isEmpty() && s.startsWith(QLatin1Char('/')))
        result = slash;
    DeleteAll(result, QStringLiteral("//"), 0, 1);
    return result;
}

bool FolderExists(const QString &path)
{
    // QFileInfo follows links, so a link to a folder counts as a folder.
    return !path.isEmpty() && QFileInfo(path).isDir();
}

// Creates the missing parents first, walking up by '/' only. A path that already exists, the root
// included, returns true at once.
bool CreateFolderPath(const QString &path)
{
    if (path.isEmpty())
        return false;
    const QString p = RemovePathSlash(path);
    if (p.isEmpty() || FolderExists(p))
        return true;
    // The test slash > 0 stops the walk at a top-level name such as "/a", whose parent is the
    // root.
    const qsizetype slash = p.lastIndexOf(QLatin1Char('/'));
    if (slash > 0) {
        const QString parent = p.left(slash);
        if (parent != p && !CreateFolderPath(parent))
            return false;
    }
    // Another thread may create the same folder at the same moment.
    QDir().mkdir(p);
    return FolderExists(p);
}

// Gives zero for a folder, a missing path or anything else that is not a regular file; a link to a
// file gives the size of its target.
qint64 FileSizeOf(const QString &path)
{
    const QFileInfo fi(path);
    return fi.isFile() ? fi.size() : 0;
}

// The match uses the name's extension only, never the contents, so the file need not exist. An
// unknown extension yields the default type, which gives an empty string.
QString FileTypeName(const QString &fileName)
{
    static const QMimeDatabase db;
    const QMimeType type = db.mimeTypeForFile(fileName, QMimeDatabase::MatchExtension);
    if (!type.isValid() || type.isDefault())
        return QString();
    return type.comment();
}

// Appends bare names, unsorted, to list instead of replacing it. "*.*" is widened to "*" so that
// names without a dot match too, and matching is case-sensitive. Returns false only when folder is
// empty or missing.
bool ListFolderFiles(const QString &folder, QStringList &list, const QString &mask, QDir::Filters filters)
{
    const QDir dir(folder);
    if (folder.isEmpty() || !dir.exists())
        return false;
    const QString m = (mask.isEmpty() || mask == QLatin1String("*.*")) ? QStringLiteral("*") : mask;
    list +=
        dir.entryList(QStringList{m}, filters | QDir::NoDotAndDotDot | QDir::CaseSensitive, QDir::Unsorted);
    return true;
}

// Stops at the first file that fails and leaves the files already copied. An existing target file
// is removed first because QFile::copy does not overwrite.
bool CopyFolderFiles(const QString &source, const QString &target, const QString &mask, QDir::Filters filters)
{
    QStringList names;
    if (!ListFolderFiles(source, names, mask, filters) || !CreateFolderPath(target))
        return false;
    const QString from = AddPathSlash(source);
    const QString to = AddPathSlash(target);
    for (const QString &name : names) {
        if (ExistsAsEntry(to + name))
            QFile::remove(to + name);
        if (!QFile::copy(from + name, to + name))
            return false;
    }
    return true;
}

// Recurses into real subfolders before removing files, and passes removeFolders down so each
// emptied subfolder is removed as well. Failures are ignored, and rmdir leaves in place a folder
// that still holds anything.
void ClearFolder(const QString &folder, bool removeFolders)
{
    if (folder.isEmpty())
        return;
    const QDir dir(folder);
    const QFileInfoList entries =
        dir.entryInfoList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QFileInfo &fi : entries) {
        // A link is removed itself; what it points to is not ours to clear.
        if (fi.isDir() && !fi.isSymLink())
            ClearFolder(fi.filePath(), removeFolders);
        else
            QFile::remove(fi.filePath());
    }
    if (removeFolders)
        QDir().rmdir(folder);
}

// A link, even one to a folder, is refused, so nothing outside the named tree is walked. The walk
// stops at the first child that returns false, and the folder itself is removed only after every
// child succeeded.
bool RemoveFolderTree(const QString &folder)
{
    const QFileInfo self(folder);
    if (folder.isEmpty() || self.isSymLink() || !self.isDir())
        return false;
    const QDir dir(folder);
    bool ok = true;
    const QFileInfoList entries =
        dir.entryInfoList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QFileInfo &fi : entries) {
        if (!ok)
            break;
        ok = RemoveFolderTree(fi.filePath());
    }
    return ok && QDir().rmdir(folder);
}

// Returns the program's own temporary folder under the user's cache location, with a trailing
// slash, or an empty string on any failure. The mutex keeps two threads from running through the
// check-and-create steps below at the same time.
QString TempFolder()
{
    static QMutex lock;
    QMutexLocker locker(&lock);
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (cache.isEmpty() || !QDir().mkpath(cache))
        return QString();
    const QString path = cache + QStringLiteral("/pelmora-tmp");
    const QByteArray native = QFile::encodeName(path);
    struct stat st {
    };
    if (::lstat(native.constData(), &st) == 0 && !S_ISDIR(st.st_mode)) {
        // Something else (a link, a file) took the name: it is not our folder.
        if (::unlink(native.constData()) != 0)
            return QString();
    }
    // Mode 0700 keeps other users out. EEXIST means an earlier call or another process already
    // made the folder.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return QString();
    // After creation the entry is checked again with lstat: it must now be a real folder owned by
    // the effective user, or the path is not used.
    if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return QString();
    // A folder with any other permission bits is set back to 0700.
    if ((st.st_mode & 0777) != 0700 && ::chmod(native.constData(), 0700) != 0)
        return QString();
    return AddPathSlash(path);
}

QString SpecialFolder(QStandardPaths::StandardLocation folderId)
{
    // An unknown or unavailable location stays an empty string, since AddPathSlash leaves empty
    // paths alone.
    return AddPathSlash(QStandardPaths::writableLocation(folderId));
}

// Accepts %NAME%, ${NAME} and $NAME, and exactly one of the three groups is filled per match. A
// variable that is set, even to an empty value, is substituted. An unset one is left as written,
// so "${NOPE}/x" stays "${NOPE}/x".
QString ExpandEnvVars(const QString &text)
{
    static const QRegularExpression ref(QStringLiteral(
        "%([A-Za-z_][A-Za-z0-9_]*)%|\\$\\{([A-Za-z_][A-Za-z0-9_]*)\\}|\\$([A-Za-z_][A-Za-z0-9_]*)"));
    QString out;
    qsizetype last = 0;
    auto it = ref.globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        out += text.mid(last, m.capturedStart() - last);
        last = m.capturedEnd();
        QString name = m.captured(1);
        if (name.isEmpty())
            name = m.captured(2);
        if (name.isEmpty())
            name = m.captured(3);
        const QByteArray key = name.toLocal8Bit();
        if (qEnvironmentVariableIsSet(key.constData()))
            out += qEnvironmentVariable(key.constData());
        else
            out += m.captured();
    }
    out += text.mid(last);
    return out;
}

QString SystemErrorText(int code)
{
    // qt_error_string turns a system error code into text; CR-LF pairs are dropped so the text
    // fits on one line.
    QString text = qt_error_string(code);
    text.remove(QLatin1String("\r\n"));
    return text;
}

QString ExeFileVersion()
{
    return QStringLiteral(PELMORA_VERSION);
}

void SetFileDateTime(const QString &fileName, const QDateTime &dateTime)
{
    if (!dateTime.isValid() || fileName.isEmpty())
        return;
    // Both times in one call on the name; a missing file is left missing.
    const qint64 ms = dateTime.toMSecsSinceEpoch();
    timespec times[2];
    // Both ms / 1000 and ms % 1000 truncate toward zero, so times before 1970 need a borrow. For
    // example -1500 ms gives -1 s and -500000000 ns, which is corrected to -2 s and 500000000 ns.
    times[0].tv_sec = time_t(ms / 1000);
    times[0].tv_nsec = long(ms % 1000) * 1000000L;
    if (times[0].tv_nsec < 0) {
        times[0].tv_sec -= 1;
        times[0].tv_nsec += 1000000000L;
    }
    // Access time and modification time are set alike. Flags 0 means a link's target is changed,
    // and a failure is ignored.
    times[1] = times[0];
    ::utimensat(AT_FDCWD, QFile::encodeName(fileName).constData(), times, 0);
}

// Reads a UTF-8 resource, rewrites every line break as CR-LF and always ends the text with one:
// "a\nb" gives "a\r\nb\r\n", and "a\n" gives "a\r\n". An empty or unknown name throws
// EResNotFound; an empty resource gives an empty string.
QString LoadHtmlResource(const QString &name)
{
    PelmoraInitResources();
    QFile f(QStringLiteral(":/") + name);
    if (name.isEmpty() || !f.open(QIODevice::ReadOnly))
        throw EResNotFound(QStringLiteral("Resource %1 not found").arg(name));
    const QString text = QString::fromUtf8(f.readAll());
    if (text.isEmpty())
        return QString();
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\r|\n"));
    QStringList lines = text.split(lineBreak);
    if (lines.last().isEmpty())
        lines.removeLast();
    return lines.join(QLatin1String("\r\n")) + QLatin1String("\r\n");
}

// ---- Strings ----

QString StripControlChars(QString text)
{
    // Removes C0 controls, DEL, the C1 range and whatever IsInvisibleInName reports.
    const auto stripped = [](char32_t u) {
        return u < 0x20 || (u >= 0x7F && u <= 0x9F) || IsInvisibleInName(u);
    };
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size();) {
        char32_t u = text[i].unicode();
        qsizetype n = 1;
        // Beyond the first plane too: the tag characters, the supplementary
        // variation selectors.
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            u = QChar::surrogateToUcs4(text[i], text[i + 1]);
            n = 2;
        }
        // A surrogate pair is kept or dropped as a whole; a lone surrogate is judged by the value
        // of its own unit.
        if (!stripped(u))
            out.append(text.constData() + i, n);
        i += n;
    }
    return out;
}

QString OneLineText(QString text, bool noTab)
{
    // Each CR, LF and NUL, and each tab when noTab is set, becomes one space, so "a\r\nb" turns
    // into "a  b" with two spaces.
    const auto breaks = [noTab](QChar c) {
        return c == '\r' || c == '\n' || c.unicode() == 0 || (noTab && c == '\t');
    };
    // Most texts have nothing to replace: they stay shared, not copied.
    const QChar *data = text.constData();
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n && !breaks(data[i]))
        ++i;
    if (i == n)
        return text;
    // Only here is the shared buffer detached for writing, starting from the first character to
    // replace.
    QChar *out = text.data();
    for (; i < n; ++i) {
        if (breaks(out[i]))
            out[i] = ' ';
    }
    return text;
}

QString ZeroPad(const QString &text, int width)
{
    // Never shortens: a text already at or over width is returned as it is.
    if (text.size() >= width)
        return text;
    return QString(width - text.size(), QLatin1Char('0')) + text;
}

QString ReplaceCharIn(const QString &text, QChar from, QChar to)
{
    QString s = text;
    s.replace(from, to);
    return s;
}

QString RandomText(int length, const QString &alphabet)
{
    // An empty alphabet falls back to DefaultAlphabet; a length of zero or less gives an empty
    // string.
    const QString &abc = alphabet.isEmpty() ? DefaultAlphabet : alphabet;
    QString out;
    out.reserve(std::max(length, 0));
    // The global generator is seeded once from the system and is thread-safe.
    QRandomGenerator *gen = QRandomGenerator::global();
    for (int i = 0; i < length; ++i)
        out += abc[gen->bounded(int(abc.size()))];
    return out;
}

int CommonRunLength(const QString &a, const QString &b, bool fromEnd)
{
    // Counts equal characters from the start, or from the end when fromEnd is set, up to the
    // shorter length: "abcx" and "abdx" give 2 from the start, or 1 from the end.
    const qsizetype n = std::min(a.size(), b.size());
    qsizetype i = 0;
    if (fromEnd) {
        while (i < n && a[a.size() - 1 - i] == b[b.size() - 1 - i])
            ++i;
    } else {
        while (i < n && a[i] == b[i])
            ++i;
    }
    return int(i);
}

// Returns the text before the first delimiter. With remove, that text is cut from source but the
// delimiter stays, so "key=val" with "=" returns "key" and leaves "=val". A missing or empty
// delimiter, or one at position 0, returns empty and leaves source as it was.
QString TakeUntil(QString &source, const QString &delimiter, bool remove)
{
    const qsizetype p = delimiter.isEmpty() ? -1 : source.indexOf(delimiter);
    if (p < 1)
        return QString();
    const QString result = source.left(p);
    if (remove)
        source.remove(0, p);
    return result;
}

// Only raises case, never lowers it. The first character and each character after a delimiter are
// uppercased, so "ab-cd" gives "Ab-Cd".
QString CapitalizeWords(const QString &text, const QString &delimiters)
{
    const QString &delims = delimiters.isEmpty() ? DefaultWordDelimiters : delimiters;
    QString s = text;
    bool flag = true;
    for (qsizetype i = 0; i + 1 < s.size(); ++i) {
        if (flag) {
            s[i] = s[i].toUpper();
            flag = false;
        } else if (delims.contains(s[i])) {
            flag = true;
        }
    }
    return s;
}

// Consumes text up to and including start, even when stop is missing; what remains still holds the
// result and stop. "x[ab]y" with "[" and "]" returns "ab" and leaves "ab]y". An empty result can
// also mean that stop was absent or came right after start.
QString TextBetween(const QString &start, const QString &stop, QString &text)
{
    const qsizetype p = text.indexOf(start);
    if (p < 0)
        return QString();
    text.remove(0, p + start.size());
    const qsizetype q = stop.isEmpty() ? -1 : text.indexOf(stop);
    if (q <= 0)
        return QString();
    return text.left(q);
}

// Trims spaces and controls, then ch, then spaces again: " - a - " with '-' gives "a".
QString TrimCharFrom(const QString &text, QChar ch)
{
    QString s = TrimControl(text);
    qsizetype b = 0, e = s.size();
    while (b < e && s[b] == ch)
        ++b;
    while (e > b && s[e - 1] == ch)
        --e;
    return TrimControl(s.mid(b, e - b));
}

// Shortens each run of ch to one character, so "a__b" with '_' gives "a_b"; other characters are
// untouched.
QString CollapseDoubleChar(const QString &text, QChar ch)
{
    QString s;
    s.reserve(text.size());
    for (const QChar c : text)
        if (!(c == ch && !s.isEmpty() && s.back() == ch))
            s += c;
    return s;
}

// Reads the decimal number left between the differing parts of two names. Dashes and underscores
// at the ends are dropped, so "_12-" gives 12 and "-5" gives 5, never a negative number. An empty
// run counts as 0, and anything unreadable, overflow included, gives the sentinel 2147483647.
static int ParseRangeNumber(QString s)
{
    qsizetype b = 0, e = s.size();
    while (b < e && (s[b] == QLatin1Char('-') || s[b] == QLatin1Char('_')))
        s[b++] = QLatin1Char(' ');
    while (e > b && (s[e - 1] == QLatin1Char('-') || s[e - 1] == QLatin1Char('_')))
        s[--e] = QLatin1Char(' ');
    s = TrimControl(s);
    if (s.isEmpty())
        s = QStringLiteral("0");
    bool ok = false;
    const int v = s.toInt(&ok, 10);
    return ok ? v : 2147483647;
}

// Cuts the common start and end off both names and parses what differs. Unless keepDigits is set,
// the cut backs off over digits so a number is not split: "img9.png" and "img10.png" leave "9" and
// "10", while "a12" and "a15" share "a1" but the cut backs up to "a", giving 12 and 15. Returns
// true when both parse.
bool FindNumberRange(const QString &a, const QString &b, int &first, int &second, bool caseSensitive,
                     bool keepDigits)
{
    QString x = caseSensitive ? a : a.toLower();
    QString y = caseSensitive ? b : b.toLower();
    int n = CommonRunLength(x, y, false);
    if (!keepDigits)
        while (n > 0 && x[n - 1].isDigit())
            --n;
    x.remove(0, n);
    y.remove(0, n);
    int m = CommonRunLength(x, y, true);
    if (!keepDigits)
        while (m > 0 && x[x.size() - m].isDigit())
            --m;
    x.chop(m);
    y.chop(m);
    first = ParseRangeNumber(x);
    second = ParseRangeNumber(y);
    return first != 2147483647 && second != 2147483647;
}

// ParseRangeNumber without a copy for what sorting meets almost always: an
// empty run or plain ASCII digits are read here, and a run holding a letter
// can never be a number. Anything else takes the general way.
static int RangeNumberOfView(QStringView s)
{
    qsizetype b = 0, e = s.size();
    while (b < e && (s[b] == QLatin1Char('-') || s[b] == QLatin1Char('_')))
        ++b;
    while (e > b && (s[e - 1] == QLatin1Char('-') || s[e - 1] == QLatin1Char('_')))
        --e;
    while (b < e && s[b].unicode() <= 0x20)
        ++b;
    while (e > b && s[e - 1].unicode() <= 0x20)
        --e;
    if (b == e)
        return 0;
    qint64 value = 0;
    bool plain = true;
    bool letter = false;
    for (qsizetype i = b; i < e; ++i) {
        const char16_t c = s[i].unicode();
        if (c >= u'0' && c <= u'9') {
            // Accumulation stops once the value passes the int range, so a long run of digits
            // cannot overflow qint64 and maps to the sentinel.
            if (value <= 2147483647)
                value = value * 10 + (c - u'0');
        } else {
            plain = false;
            if (s[i].isLetter()) {
                letter = true;
                break;
            }
        }
    }
    if (plain)
        return value >= 2147483647 ? 2147483647 : int(value);
    if (letter)
        return 2147483647;
    return ParseRangeNumber(s.toString());
}

// Works like FindNumberRange with case-sensitive comparison and keepDigits false, but on views,
// without copies. known is the number of leading units the caller already knows to be equal;
// comparison starts there without checking them.
bool FindNumberRangeView(QStringView a, QStringView b, int &first, int &second, qsizetype known)
{
    const qsizetype common = std::min(a.size(), b.size());
    qsizetype n = known;
    // Four units at a time over the long equal starts of paths.
    while (n + 4 <= common && std::memcmp(a.data() + n, b.data() + n, 8) == 0)
        n += 4;
    while (n < common && a[n] == b[n])
        ++n;
    while (n > 0 && a[n - 1].isDigit())
        --n;
    const QStringView x = a.mid(n);
    const QStringView y = b.mid(n);
    const qsizetype tail = std::min(x.size(), y.size());
    qsizetype m = 0;
    while (m < tail && x[x.size() - 1 - m] == y[y.size() - 1 - m])
        ++m;
    while (m > 0 && x[x.size() - m].isDigit())
        --m;
    first = RangeNumberOfView(x.chopped(m));
    second = RangeNumberOfView(y.chopped(m));
    return first != 2147483647 && second != 2147483647;
}

// ---- Shell, registry and messages ----

QString DialogStartFolder(const QStringList &candidates)
{
    // Walks each absolute candidate up to its nearest existing folder, so "/a/b/c.txt" with only
    // "/a" present gives "/a". A candidate that climbs all the way to the root is skipped, and
    // when no candidate is usable the home folder is returned.
    for (const QString &candidate : candidates) {
        // A relative name would be taken against the working directory.
        if (candidate.isEmpty() || QDir::isRelativePath(candidate))
            continue;
        QString folder = QDir::cleanPath(candidate);
        while (!QFileInfo(folder).isDir() && folder != QLatin1String("/"))
            folder = QFileInfo(folder).absolutePath();
        // A folder gone with all its parents is no hint of where the user was.
        if (folder != QLatin1String("/"))
            return folder;
    }
    return QDir::homePath();
}

namespace
{

// What the desktop could not open, told from the event loop, never from
// inside a process's own signal.
void TellNotOpened(const QString &shown, const QString &why)
{
    // Queued on the application object, the box appears only once control is back in the event
    // loop, after the QProcess handler has returned.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [shown, why] {
            ShowErrorBox(QStringLiteral("The desktop could not open \"%1\": %2").arg(shown, why));
        },
        Qt::QueuedConnection);
}

// How long the opener takes at most to find a program and hand the file or
// address over to it.
constexpr int OpenerHandOverMs = 2000;

} // namespace

// Starts xdg-open and returns at once. Success is never reported, and any failure reaches the user
// later through TellNotOpened. The process deletes itself when it finishes or fails to start.
void OpenOnDesktop(const QUrl &target)
{
    const QString shown = target.isLocalFile() ? target.toLocalFile() : target.toDisplayString();
    // No parent: an opener still waiting on its program when we quit is left
    // running, not killed with us.
    auto *opener = new QProcess;
    opener->setProgram(QStringLiteral("xdg-open"));
    // A local target is passed as a plain path and anything else as a fully encoded address.
    opener->setArguments({target.isLocalFile() ? target.toLocalFile() : target.toString(QUrl::FullyEncoded)});
    // Input is empty and output is discarded; only standard error is read, for the failure text.
    opener->setStandardInputFile(QProcess::nullDevice());
    opener->setStandardOutputFile(QProcess::nullDevice());
    auto said = std::make_shared<QByteArray>();
    QObject::connect(opener, &QProcess::readyReadStandardError, opener, [opener, said] {
        // Only the last words matter; a program the opener waits on may talk a lot.
        said->append(opener->readAllStandardError());
        // Keeps only the last 4096 bytes that have been said.
        if (said->size() > 4096)
            said->remove(0, said->size() - 4096);
    });
    QElapsedTimer running;
    running.start();
    // xdg-open finds the program, starts it and, on some desktops, waits for
    // it or even becomes it (exec): its status is then the program's, which
    // may end badly long after it showed the file. So a failure is told only
    // when the opener could not hand the file over: it ended with an error
    // within the hand-over time, or it said so itself at any time (its own
    // error lines begin with "xdg-open:"). Ending badly later, with no word
    // of its own, is the started program's business.
    QObject::connect(opener, &QProcess::finished, opener,
                     [opener, said, shown, running](int code, QProcess::ExitStatus status) {
                         said->append(opener->readAllStandardError());
                         opener->deleteLater();
                         if (status == QProcess::NormalExit && code == 0)
                             return;
                         const QStringList lines =
                             QString::fromLocal8Bit(*said).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
                         QString own;
                         for (const QString &line : lines)
                             if (line.trimmed().startsWith(QLatin1String("xdg-open:")))
                                 own = line.trimmed();
                         // Past the hand-over time, only the opener's own "xdg-open:" line is
                         // reported; when there are several, the last one wins.
                         if (running.elapsed() >= OpenerHandOverMs) {
                             if (!own.isEmpty())
                                 TellNotOpened(shown, own);
                             return;
                         }
                         // Within the hand-over time, the last line of standard error is shown, or
                         // else the exit status. Ending with code 4 after half a second with no
                         // output reports "the opener ended with status 4.".
                         const QString last = lines.isEmpty() ? QString() : lines.last().trimmed();
                         if (!last.isEmpty())
                             TellNotOpened(shown, last);
                         else if (status == QProcess::NormalExit)
                             TellNotOpened(shown,
                                           QStringLiteral("the opener ended with status %1.").arg(code));
                         else
                             TellNotOpened(shown, QStringLiteral("the opener crashed."));
                     });
    QObject::connect(opener, &QProcess::errorOccurred, opener, [opener, shown](QProcess::ProcessError error) {
        // Only a failed start is handled here. In that case finished is never emitted, so this
        // handler deletes the process itself.
        if (error != QProcess::FailedToStart)
            return;
        opener->deleteLater();
        TellNotOpened(shown, QStringLiteral("no desktop opener (xdg-open) could be started."));
    });
    opener->start();
}

// Accepts only absolute http, https and mailto addresses and tells the user why any other address
// is refused. True means the address was handed to the desktop opener, not that it opened.
bool OpenInBrowser(const QString &url)
{
    const QUrl u(url);
    const QString scheme = u.scheme().toLower();
    if (!u.isValid() || u.isRelative()) {
        ShowErrorBox(
            QStringLiteral("The desktop could not open \"%1\": it is not a valid address.").arg(url));
        return false;
    }
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https") &&
        scheme != QLatin1String("mailto")) {
        ShowErrorBox(
            QStringLiteral("The desktop could not open \"%1\": only web and mail addresses are opened.")
                .arg(url));
        return false;
    }
    OpenOnDesktop(u);
    return true;
}

// The verb is ignored and the desktop chooses the program. Existence is checked with lstat, so a
// dangling link passes here and its failure is reported later by the opener's handler.
bool ShellOpenFile(const QString & /*verb*/, const QString &fileName)
{
    if (fileName.isEmpty()) {
        ShowErrorBox(QStringLiteral("The desktop could not open \"\": no file or folder was named."));
        return false;
    }
    if (!ExistsAsEntry(fileName)) {
        ShowErrorBox(QStringLiteral("The desktop could not open \"%1\": it does not exist.").arg(fileName));
        return false;
    }
    OpenOnDesktop(QUrl::fromLocalFile(QFileInfo(fileName).absoluteFilePath()));
    return true;
}

// Maps a registry-style key under the program's own key to its per-user INI settings: the rest of
// the key path becomes the settings group, and valueName the key within that group. Any other
// root, a key outside the fixed prefix in own, or a missing value gives an empty string.
QString ReadRegText(const QString &keyPath, const QString &valueName, TRegRoot rootKey)
{
    if (rootKey != TRegRoot::HKEY_CURRENT_USER)
        return QString();
    QString key = keyPath;
    key.replace(QLatin1Char('/'), QLatin1Char('\\'));
    while (key.startsWith(QLatin1Char('\\')))
        key.remove(0, 1);
    while (key.endsWith(QLatin1Char('\\')))
        key.chop(1);
    const QString own = QStringLiteral("Software\\Corvane\\Pelmora");
    // The match ignores case, and the prefix must end the key or be followed by a backslash, so a
    // longer name that merely starts with the prefix is rejected.
    if (!key.startsWith(own, Qt::CaseInsensitive) ||
        (key.size() > own.size() && key[own.size()] != QLatin1Char('\\')))
        return QString();
    QString group = key.mid(own.size() + 1);
    group.replace(QLatin1Char('\\'), QLatin1Char('/'));
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Corvane"),
                       QStringLiteral("Pelmora"));
    const QString name = group.isEmpty() ? valueName : group + QLatin1Char('/') + valueName;
    return settings.value(name).toString();
}

bool FindInSortedList(const QString &text, const QStringList &list, int &index,
                      Qt::CaseSensitivity caseSensitivity)
{
    // Binary search, so list must be sorted by the same comparison. On a miss, index is where text
    // would be inserted.
    int lo = 0, hi = int(list.size()) - 1;
    while (lo <= hi) {
        const int mid = lo + (hi - lo) / 2;
        const int c = QString::compare(list[mid], text, caseSensitivity);
        if (c == 0) {
            index = mid;
            return true;
        }
        if (c < 0)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    index = lo;
    // A case-sensitive miss still accepts an entry that differs only in case, at the insertion
    // point or next to it. "beta" in ["Apple", "Beta"] ends with lo 2, then finds "Beta" at 1 and
    // returns true with index 1.
    if (caseSensitivity == Qt::CaseSensitive) {
        for (const int i : {lo, lo + 1, lo - 1}) {
            if (i >= 0 && i < list.size() && QString::compare(list[i], text, Qt::CaseInsensitive) == 0) {
                index = i;
                return true;
            }
        }
    }
    return false;
}

void DefaultMailAccount(QString & /*displayName*/, QString & /*address*/) {}

// Handles pending events once, unless a pump is already running on any thread; this also stops an
// event handler from pumping recursively. The counter is restored when processEvents throws.
void PumpOneMessage()
{
    if (PumpNesting.load() != 0)
        return;
    ++PumpNesting;
    try {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    } catch (...) {
        --PumpNesting;
        throw;
    }
    --PumpNesting;
}

void LoadUtilityStrings()
{
    // Holds the lock for all four assignments, so UnitName never mixes old and new names.
    QMutexLocker lock(&UnitNamesLock);
    UnitNames[0] = QCoreApplication::translate("GeneralHelpers", "B");
    UnitNames[1] = QCoreApplication::translate("GeneralHelpers", "KB");
    UnitNames[2] = QCoreApplication::translate("GeneralHelpers", "MB");
    UnitNames[3] = QCoreApplication::translate("GeneralHelpers", "GB");
}

// ---- Sizes and pictures ----

QString FormatByteSize(qint64 bytes)
{
    // Picks the largest unit the size reaches and prints one decimal: 1536 gives "1.5 KB" and 1023
    // gives "1023.0 B". Negative sizes stay in bytes.
    constexpr qint64 KB = 1024, MB = KB * 1024, GB = MB * 1024;
    int unit = 0;
    double divisor = 1;
    if (bytes >= GB) {
        unit = 3;
        divisor = double(GB);
    } else if (bytes >= MB) {
        unit = 2;
        divisor = double(MB);
    } else if (bytes >= KB) {
        unit = 1;
        divisor = double(KB);
    }
    // Passing through float rounds the value to about seven significant digits before printing.
    const float quotient = float(double(bytes) / divisor);
    return QString::asprintf("%1.1f ", double(quotient)) + UnitName(unit);
}

QString FormatKiloBytes(qint64 bytes)
{
    // Any size from 1 to 1023 shows as 1 KB, so a small file never reads as 0; zero stays 0 KB.
    if (bytes > 0 && bytes < 1024)
        bytes = 1024;
    QLocale loc;
    // Group separators are forced on and decimals dropped: 10485760 bytes give "10,240 KB" in an
    // English locale.
    loc.setNumberOptions(loc.numberOptions() & ~QLocale::OmitGroupSeparator);
    return loc.toString(double(bytes) / 1024.0, 'f', 0) + QLatin1Char(' ') + UnitName(1);
}

// Scales source into target's existing size with bilinear filtering in 15-bit fixed point. Nothing
// happens unless both images are non-null and target is a 24-bit image. When the formats differ,
// source is first converted to target's format.
void ResampleBilinear24(const QImage &source, QImage &target)
{
    auto is24 = [](QImage::Format f) { return f == QImage::Format_RGB888 || f == QImage::Format_BGR888; };
    if (source.isNull() || target.isNull() || !is24(target.format()))
        return;
    const QImage src = source.format() == target.format() ? source : source.convertToFormat(target.format());
    const int sw = src.width(), sh = src.height();
    const int tw = target.width(), th = target.height();
    // The step per target pixel, in source pixels times 32768, spreads the first to last source
    // column over the target width. With sw 3 and tw 4 the step is 16384, so columns 0, 0.5, 1 and
    // 1.5 are sampled.
    const qint64 xstep = (qint64(sw - 1) * 32768) / tw;
    const qint64 ystep = (qint64(sh - 1) * 32768) / th;
    qint64 sy = 0;
    for (int y = 0; y < th; ++y, sy += ystep) {
        const int top = std::min(int(sy >> 15), sh - 1);
        const int bottom = std::min(top + 1, sh - 1);
        // fy is the weight of the lower row and iy the weight of the upper row; together they make
        // 32768.
        const int fy = int(sy & 32767), iy = 32768 - fy;
        const uchar *rowT = src.constScanLine(top);
        const uchar *rowB = src.constScanLine(bottom);
        uchar *out = target.scanLine(y);
        qint64 sx = 0;
        for (int x = 0; x < tw; ++x, sx += xstep) {
            const int c = std::min(int(sx >> 15), sw - 1);
            // A one-pixel-wide source has no right neighbour: reuse the left one.
            const int r = std::min(c + 1, sw - 1);
            const int fx = int(sx & 32767);
            // The four corner weights add up to 32768, so the shift by 15 below yields their
            // weighted average.
            const int wtr = (fx * iy) >> 15, wtl = iy - wtr;
            const int wbr = (fx * fy) >> 15, wbl = fy - wbr;
            for (int ch = 0; ch < 3; ++ch) {
                out[3 * x + ch] = uchar((rowT[3 * c + ch] * wtl + rowT[3 * r + ch] * wtr +
                                         rowB[3 * c + ch] * wbl + rowB[3 * r + ch] * wbr) >>
                                        15);
            }
        }
    }
}

// ---- Password scrambling ----

QString ScrambleText(const QString &text, int key)
{
    // Cut to 255 bytes without splitting a character.
    QByteArray bytes = EncodeAnsiText(text);
    // Steps back over UTF-8 continuation bytes so the cut lands on a character's first byte, which
    // is dropped together with the rest.
    if (bytes.size() > 255) {
        qsizetype cut = 255;
        while (cut > 0 && (uchar(bytes[cut]) & 0xC0) == 0x80)
            --cut;
        bytes.truncate(cut);
    }
    const int len = int(bytes.size());
    unsigned char block[256] = {};
    QByteArray filler;
    // The block past the text's own bytes is filled with repeats of the text, doubled until at
    // least 10 bytes, or with the digits of a millisecond clock when the text is empty. An empty
    // text therefore still yields groups that vary.
    if (len > 0) {
        filler = bytes;
        while (filler.size() < 10)
            filler += filler;
    } else {
        const auto ticks = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count();
        filler = QByteArray::number(qint64(ticks));
    }
    filler.truncate(255);
    std::copy(filler.cbegin(), filler.cend(), block + 1);
    // Byte 0 holds the length, which UnscrambleText reads back first.
    block[0] = uchar(len);
    // Enough 16-bit words to hold the length byte and the text, and at least five: 3 bytes give 5
    // groups, 20 bytes give 11.
    const int groups = std::max(5, ((len + 1 + 1) / 2 * 2) / 2);
    QString out;
    out.reserve(groups * 5);
    // Each word, low byte first, is added to key and written as a decimal number padded with zeros
    // to five digits.
    for (int i = 0; i < groups; ++i)
        out += ZeroPad(QString::number(key + block[2 * i] + 256 * block[2 * i + 1]), 5);
    return out;
}

QString UnscrambleText(const QString &text, int key)
{
    unsigned char block[256] = {};
    // Starts as 35 spaces with length 35, so an empty text gives 35 spaces, which TrimControl
    // reduces to nothing.
    block[0] = 35;
    std::fill(block + 1, block + 36, uchar(' '));
    // The block has room for 128 words; a longer text cannot come from ScrambleText.
    for (qsizetype pos = 0, word = 0; pos < text.size() && word < 128; pos += 5, ++word) {
        const QString group = text.mid(pos, 5);
        bool ok = false;
        const int value = group.toInt(&ok, 10);
        // A group that is not a decimal number throws EConvertError.
        if (!ok)
            throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(group));
        // Undoes the key and keeps 16 bits, splitting the word back into its low and high bytes.
        const unsigned w = unsigned(value - key) & 0xFFFF;
        block[2 * word] = uchar(w & 0xFF);
        block[2 * word + 1] = uchar(w >> 8);
    }
    // The first byte read back is the length, and only that many bytes after it are decoded.
    const QByteArray bytes(reinterpret_cast<const char *>(block + 1), block[0]);
    return TrimControl(DecodeAnsiText(bytes));
}
