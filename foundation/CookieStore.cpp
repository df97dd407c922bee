/*
 * Keeps HTTP cookies for downloads: SetCookie parses a Set-Cookie value against its request URL
 * and settles name, value, domain, path, expiry and flags; GetCookies builds the Cookie header for
 * a URL; cookies with an expiry are also kept in a tab-separated file in a folder. All shared
 * state (FCookies, FDirty, FSaving, FLastWrite, FFolder) is guarded by FLock, and SaveChanges runs
 * after each change. SaveChanges writes at once, or leaves the write to a writer thread started on
 * first need, which waits until MinSaveIntervalMs after the last write. Flush and SetFolder wait
 * on FSaveDone for any running save, and the destructor stops the writer before a last Flush.
 */
#include "CookieStore.h"

#include "UrlHelpers.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUrl>
#include <algorithm>
#include <limits>

namespace
{

// Joined to the folder in FileName, LoadFileLocked and WriteWhileDirtyLocked, so each folder holds
// one cookie file.
const QLatin1String CookieFileName("cookies.txt");
// Lines with this prefix are HttpOnly cookies, not comments; LoadFileLocked tests for it before it
// skips other lines that start with '#'.
const QLatin1String HttpOnlyPrefix("#HttpOnly_");
// Latest expiry we keep; far enough for any real cookie, safe from overflow.
constexpr qint64 MaxExpiry = 253402300799; // 9999-12-31 23:59:59 UTC

// Qt's cookie jar knows the public suffixes; only its check is used.
class TSuffixCheck : public QNetworkCookieJar
{
public:
    // A name without a dot always counts as a public suffix. Otherwise a probe cookie for
    // ".domain" is checked by the jar's validateCookie against a URL on "x.domain"; any rejection,
    // or a URL that does not parse, counts as a public suffix. SetCookie then refuses the domain
    // or makes the cookie host-only.
    bool IsPublicSuffix(const QString &domain) const
    {
        if (!domain.contains(QLatin1Char('.')))
            return true;
        QNetworkCookie probe("probe", "1");
        probe.setDomain(QLatin1Char('.') + domain);
        const QUrl url(QStringLiteral("http://x.") + domain + QLatin1Char('/'));
        if (!url.isValid() || url.host().isEmpty())
            return true;
        return !validateCookie(probe, url);
    }
};

// The parts of a request URL that cookie matching needs; Valid stays false for non-http(s) or
// hostless URLs, and callers then do nothing.
struct TRequest {
    bool Valid = false;
    bool SecureScheme = false;
    QString Host; // lower-case
    QString Path; // as written, starts with "/"
};

// A leading '[' is taken as an IPv6 literal without parsing it; other hosts are addresses when
// QHostAddress accepts them. Addresses never domain-match a parent name.
bool IsIpHost(const QString &host)
{
    if (host.startsWith(QLatin1Char('[')))
        return true;
    QHostAddress a;
    return a.setAddress(host);
}

TRequest ParseRequestUrl(const QString &url)
{
    TRequest r;
    const QString u = CanonicalizeUrl(url);
    const int sep = u.indexOf(QLatin1String("://"));
    if (sep <= 0)
        return r;
    const QString scheme = u.left(sep).toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return r;
    int i = sep + 3;
    int end = u.size();
    for (int k = i; k < u.size(); ++k)
        if (u[k] == QLatin1Char('/') || u[k] == QLatin1Char('?') || u[k] == QLatin1Char('#')) {
            end = k;
            break;
        }
    QString host = u.mid(i, end - i);
    // lastIndexOf gives -1 when there is no '@', so mid(0) keeps the whole authority.
    host = host.mid(host.lastIndexOf(QLatin1Char('@')) + 1);
    const int colon = host.lastIndexOf(QLatin1Char(':'));
    // The ']' test keeps IPv6 colons: in "[::1]" the last colon comes before ']' and nothing is
    // cut, while "[::1]:80" loses ":80".
    if (colon >= 0 && colon > host.lastIndexOf(QLatin1Char(']')))
        host.truncate(colon);
    if (host.isEmpty())
        return r;
    QString path = u.mid(end);
    const int q = path.indexOf(QLatin1Char('?')), h = path.indexOf(QLatin1Char('#'));
    int cut = path.size();
    if (q >= 0)
        cut = q;
    if (h >= 0 && h < cut)
        cut = h;
    path.truncate(cut);
    if (!path.startsWith(QLatin1Char('/')))
        path.prepend(QLatin1Char('/'));
    r.Valid = true;
    r.SecureScheme = scheme == QLatin1String("https");
    r.Host = host.toLower();
    r.Path = path;
    return r;
}

// Host "a.b.com" matches domain "b.com": it is longer, ends with it, and the character at 7-5-1 =
// 1 is '.'. "xb.com" fails because that character is 'x'.
bool DomainMatch(const QString &host, const QString &domain)
{
    if (host == domain)
        return true;
    return host.size() > domain.size() && host.endsWith(domain) &&
           host[host.size() - domain.size() - 1] == QLatin1Char('.') && !IsIpHost(host);
}

bool PathMatch(const QString &requestPath, const QString &cookiePath)
{
    if (requestPath == cookiePath)
        return true;
    if (!requestPath.startsWith(cookiePath))
        return false;
    // Reached only when the cookie path is a strict prefix, so the index cookiePath.size() is
    // inside requestPath. "/docs" matches "/docs/a" but not "/docsx".
    return cookiePath.endsWith(QLatin1Char('/')) || requestPath[cookiePath.size()] == QLatin1Char('/');
}

// Cuts the request path before its last '/': "/a/b/c" gives "/a/b". A path whose only slash is the
// first character, such as "/a", gives "/".
QString DefaultPath(const QString &requestPath)
{
    if (!requestPath.startsWith(QLatin1Char('/')))
        return QStringLiteral("/");
    const int last = requestPath.lastIndexOf(QLatin1Char('/'));
    if (last <= 0)
        return QStringLiteral("/");
    return requestPath.left(last);
}

// Only spaces and tabs are trimmed; other characters stay, and HasControl rejects control
// characters later.
QString TrimWsp(const QString &s)
{
    int b = 0, e = s.size();
    while (b < e && (s[b] == QLatin1Char(' ') || s[b] == QLatin1Char('\t')))
        ++b;
    while (e > b && (s[e - 1] == QLatin1Char(' ') || s[e - 1] == QLatin1Char('\t')))
        --e;
    return s.mid(b, e - b);
}

// Control characters would break the cookie file and the Cookie header.
bool HasControl(const QString &s)
{
    for (QChar c : s)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return true;
    return false;
}

// Tab and the listed ASCII punctuation ranges split tokens. Letters, digits and ':' are not
// delimiters, so a time such as "10:18:14" stays one token.
bool IsDateDelimiter(char16_t c)
{
    return c == 0x09 || (c >= 0x20 && c <= 0x2F) || (c >= 0x3B && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
           (c >= 0x7B && c <= 0x7E);
}

bool IsDigit(QChar c)
{
    return c.unicode() >= '0' && c.unicode() <= '9';
}

// 1*2DIGIT at pos, then the end or a non-digit; the value in v.
bool ReadDigits(const QString &t, int &pos, int minDigits, int maxDigits, int &v)
{
    // Reads at most maxDigits digits and fails if fewer than minDigits were read or if another
    // digit follows, so "2021" read with at most 2 digits fails instead of giving 20. pos stays
    // after the digits even on failure, so callers reset it.
    int n = 0;
    v = 0;
    while (pos < t.size() && IsDigit(t[pos]) && n < maxDigits) {
        v = v * 10 + (t[pos].unicode() - '0');
        ++pos;
        ++n;
    }
    return n >= minDigits && (pos >= t.size() || !IsDigit(t[pos]));
}

// QSaveFile writes a temporary file, and only commit replaces the old file, so a failed or short
// write leaves the previous file as it was. The permissions allow the owner alone to read and
// write.
bool WriteCookieFile(const QString &fileName, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(fileName).absolutePath());
    QSaveFile f(fileName);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (f.write(data) != data.size())
        return false;
    return f.commit();
}

} // namespace

// Each token is tried in turn as a time (three 1–2 digit parts with colons), a day (1–2 digits), a
// month (its first three letters) and a year (2–4 digits). Each kind is taken once and the first
// fit wins, so a later number never overrides the day. Other tokens, such as weekday names or zone
// text, are ignored.
bool TCookieStore::ParseCookieDate(const QString &text, qint64 &secondsUtc)
{
    static const char *const months[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                         "jul", "aug", "sep", "oct", "nov", "dec"};
    bool foundTime = false, foundDay = false, foundMonth = false, foundYear = false;
    int hour = 0, minute = 0, second = 0, day = 0, month = 0, year = 0;
    int i = 0;
    while (i < text.size()) {
        while (i < text.size() && IsDateDelimiter(text[i].unicode()))
            ++i;
        const int start = i;
        while (i < text.size() && !IsDateDelimiter(text[i].unicode()))
            ++i;
        const QString token = text.mid(start, i - start);
        if (token.isEmpty())
            continue;
        int pos = 0, a, b, c;
        // The time needs both colons; if any part fails, pos is reset and the token is tried as a
        // day, month or year.
        if (!foundTime && ReadDigits(token, pos, 1, 2, a) && pos < token.size() &&
            token[pos] == QLatin1Char(':')) {
            ++pos;
            if (ReadDigits(token, pos, 1, 2, b) && pos < token.size() && token[pos] == QLatin1Char(':')) {
                ++pos;
                if (ReadDigits(token, pos, 1, 2, c)) {
                    foundTime = true;
                    hour = a;
                    minute = b;
                    second = c;
                    continue;
                }
            }
        }
        pos = 0;
        if (!foundDay && ReadDigits(token, pos, 1, 2, a)) {
            foundDay = true;
            day = a;
            continue;
        }
        // Only the first three letters are compared, so "June" and "jUNe" both give month 6.
        if (!foundMonth && token.size() >= 3) {
            const QString m = token.left(3).toLower();
            for (int k = 0; k < 12; ++k)
                if (m == QLatin1String(months[k])) {
                    foundMonth = true;
                    month = k + 1;
                    break;
                }
            if (foundMonth)
                continue;
        }
        pos = 0;
        if (!foundYear && ReadDigits(token, pos, 2, 4, a)) {
            foundYear = true;
            year = a;
            continue;
        }
    }
    if (!foundTime || !foundDay || !foundMonth || !foundYear)
        return false;
    // Two-digit years are mapped: 95 becomes 1995 and 05 becomes 2005. Three- and four-digit
    // values stay as they are.
    if (year >= 70 && year <= 99)
        year += 1900;
    else if (year >= 0 && year <= 69)
        year += 2000;
    // A bad field rejects the whole date, and QDate then rejects days the month lacks. SetCookie
    // ignores an Expires that fails here but keeps the cookie.
    if (day < 1 || day > 31 || year < 1601 || hour > 23 || minute > 59 || second > 59)
        return false;
    const QDate date(year, month, day);
    if (!date.isValid())
        return false;
    // Always read as UTC, whatever zone text the date carries.
    secondsUtc = QDateTime(date, QTime(hour, minute, second), Qt::UTC).toSecsSinceEpoch();
    return true;
}

// With an empty folder the store lives in memory only: nothing is loaded, and the write paths stop
// at the empty FFolder.
TCookieStore::TCookieStore(const QString &folder)
{
    if (!folder.isEmpty()) {
        std::unique_lock l(FLock);
        FFolder = folder;
        LoadFileLocked();
    }
}

// The stop flag is set under the lock, so the writer sees it when it wakes. The writer is joined
// first, and Flush then writes any change that is left on this thread.
TCookieStore::~TCookieStore()
{
    {
        std::unique_lock l(FLock);
        FStopWriter = true;
    }
    FWriterWake.notify_all();
    if (FWriter.joinable())
        FWriter.join();
    Flush();
}

int TCookieStore::FileWrites() const
{
    std::unique_lock l(FLock);
    return FFileWrites;
}

// Sleeps while there is nothing to write, a save runs or there is no folder. Otherwise it waits
// out MinSaveIntervalMs after FLastWrite and then writes once. Every wake goes back to the loop
// head, so spurious wakes and changes made during the wait are checked again.
void TCookieStore::WriterMain()
{
    std::unique_lock l(FLock);
    while (!FStopWriter) {
        if (!FDirty || FSaving || FFolder.isEmpty()) {
            FWriterWake.wait(l);
            continue;
        }
        const auto due = FLastWrite + std::chrono::milliseconds(MinSaveIntervalMs);
        if (std::chrono::steady_clock::now() < due) {
            FWriterWake.wait_until(l, due);
            continue;
        }
        FSaving = true;
        WriteWhileDirtyLocked(l, false);
    }
}

// When set, Clock replaces the wall clock for every expiry decision, in seconds since the epoch.
qint64 TCookieStore::Now() const
{
    return Clock ? Clock() : QDateTime::currentSecsSinceEpoch();
}

QString TCookieStore::Folder() const
{
    std::unique_lock l(FLock);
    return FFolder;
}

QString TCookieStore::FileName() const
{
    std::unique_lock l(FLock);
    return FFolder.isEmpty() ? QString() : QDir(FFolder).filePath(CookieFileName);
}

// Flush first saves pending changes to the old folder. The wait then covers a writer-thread save
// that could still be writing there while unlocked. The load replaces the persistent cookies with
// the new folder's file and keeps session cookies.
void TCookieStore::SetFolder(const QString &folder)
{
    Flush();
    std::unique_lock l(FLock);
    FSaveDone.wait(l, [this] { return !FSaving; });
    FFolder = folder;
    LoadFileLocked();
}

// Clears FDirty because the kept cookies now match the file. Each valid line has seven tab fields:
// domain, a subdomain flag, path, secure, expiry in seconds, name and value.
void TCookieStore::LoadFileLocked()
{
    FCookies.erase(
        std::remove_if(FCookies.begin(), FCookies.end(), [](const TCookie &c) { return c.Persistent; }),
        FCookies.end());
    FDirty = false;
    if (FFolder.isEmpty())
        return;
    QFile f(QDir(FFolder).filePath(CookieFileName));
    if (!f.open(QIODevice::ReadOnly))
        return;
    const qint64 now = Now();
    const QList<QByteArray> lines = f.readAll().split('\n');
    for (QByteArray raw : lines) {
        if (raw.endsWith('\r'))
            raw.chop(1);
        QString line = QString::fromUtf8(raw);
        bool httpOnly = false;
        if (line.startsWith(HttpOnlyPrefix)) {
            httpOnly = true;
            line.remove(0, HttpOnlyPrefix.size());
        } else if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) {
            continue;
        }
        const QStringList fields = line.split(QLatin1Char('\t'));
        if (fields.size() != 7)
            continue;
        TCookie c;
        // Only "TRUE" makes the cookie cover subdomains; any other text makes it host-only. A
        // leading dot on the domain is dropped.
        c.HostOnly = fields[1] != QLatin1String("TRUE");
        c.Domain = fields[0].toLower();
        if (c.Domain.startsWith(QLatin1Char('.')))
            c.Domain.remove(0, 1);
        c.Path = fields[2];
        c.Secure = fields[3] == QLatin1String("TRUE");
        bool ok = false;
        c.Expiry = fields[4].toLongLong(&ok);
        c.Name = fields[5];
        c.Value = fields[6];
        c.HttpOnly = httpOnly;
        c.Persistent = true;
        // Lines with a bad expiry number, an expiry already past, an empty domain or name, or a
        // path without a leading '/' are skipped silently.
        if (!ok || c.Expiry <= now || c.Domain.isEmpty() || c.Name.isEmpty() ||
            !c.Path.startsWith(QLatin1Char('/')))
            continue;
        // The file holds no creation or access times, so loaded cookies get now. Order follows
        // line order, and this keeps their written creation order for header sorting and eviction.
        c.Creation = c.LastAccess = now;
        c.Order = FNextOrder++;
        // a later line for the same cookie replaces the earlier one
        auto old = std::find_if(FCookies.begin(), FCookies.end(), [&](const TCookie &o) {
            return o.Name == c.Name && o.Domain == c.Domain && o.Path == c.Path;
        });
        if (old != FCookies.end())
            *old = c;
        else
            FCookies.push_back(c);
    }
}

// Only persistent cookies that have not expired are written, so session cookies never reach the
// file.
QByteArray TCookieStore::SerializeLocked(qint64 now) const
{
    std::vector<const TCookie *> list;
    for (const TCookie &c : FCookies)
        if (c.Persistent && c.Expiry > now)
            list.push_back(&c);
    // creation order survives the file because lines are read back in order
    std::stable_sort(list.begin(), list.end(), [](const TCookie *a, const TCookie *b) {
        return a->Creation != b->Creation ? a->Creation < b->Creation : a->Order < b->Order;
    });
    QByteArray out("# Netscape HTTP Cookie File\n");
    for (const TCookie *c : list) {
        QString line;
        if (c->HttpOnly)
            line += HttpOnlyPrefix;
        // Host-only cookies are written without a dot and with FALSE, domain cookies with a dot
        // and TRUE, which is the form LoadFileLocked reads back.
        line += (c->HostOnly ? QString() : QStringLiteral(".")) + c->Domain + QLatin1Char('\t') +
                (c->HostOnly ? QLatin1String("FALSE") : QLatin1String("TRUE")) + QLatin1Char('\t') + c->Path +
                QLatin1Char('\t') + (c->Secure ? QLatin1String("TRUE") : QLatin1String("FALSE")) +
                QLatin1Char('\t') + QString::number(c->Expiry) + QLatin1Char('\t') + c->Name +
                QLatin1Char('\t') + c->Value + QLatin1Char('\n');
        out += line.toUtf8();
    }
    return out;
}

// The caller sets FSaving before the call. FDirty is cleared before serializing, so a change made
// while the lock is released during file I/O sets it again. With untilClean the loop repeats until
// no change is left; otherwise it writes once.
bool TCookieStore::WriteWhileDirtyLocked(std::unique_lock<std::mutex> &lock, bool untilClean)
{
    bool ok = true;
    while (FDirty && !FFolder.isEmpty()) {
        FDirty = false;
        const QByteArray data = SerializeLocked(Now());
        const QString file = QDir(FFolder).filePath(CookieFileName);
        // The interval runs from the start of each write. FFileWrites counts attempts, failed ones
        // too.
        FLastWrite = std::chrono::steady_clock::now();
        ++FFileWrites;
        lock.unlock();
        ok = WriteCookieFile(file, data);
        lock.lock();
        if (!ok) {
            FDirty = true; // the next change or Flush tries again
            break;
        }
        if (!untilClean)
            break;
    }
    // If the folder was cleared while unlocked, pending changes are dropped, because there is no
    // file to write them to.
    if (FFolder.isEmpty())
        FDirty = false;
    // Wakes Flush and SetFolder, which wait for FSaving to clear.
    FSaving = false;
    FSaveDone.notify_all();
    return ok;
}

// Runs after each change. It writes on the caller's thread only when no save is running and the
// last write is at least MinSaveIntervalMs old; otherwise the writer thread takes the change. The
// writer is started on first need and never after the destructor has set FStopWriter.
void TCookieStore::SaveChanges()
{
    std::unique_lock l(FLock);
    if (!FDirty || FFolder.isEmpty())
        return;
    // Within a second of the last write (or while one runs) the writer
    // thread takes the change when the second is over: a flood of cookies
    // costs one write a second, not one per cookie.
    if (FSaving ||
        std::chrono::steady_clock::now() < FLastWrite + std::chrono::milliseconds(MinSaveIntervalMs)) {
        if (!FWriter.joinable() && !FStopWriter)
            FWriter = std::thread([this] { WriterMain(); });
        FWriterWake.notify_all();
        return;
    }
    FSaving = true;
    WriteWhileDirtyLocked(l, false);
    // Changes made while this write was unlocked leave FDirty set, and the writer picks them up
    // after the interval.
    FWriterWake.notify_all(); // changes made during the write are the writer's
}

// Waits for any running save so that two writes never overlap, then writes on the caller's thread.
// It returns false only when the file write failed; nothing to write, or no folder, gives true.
bool TCookieStore::Flush()
{
    std::unique_lock l(FLock);
    FSaveDone.wait(l, [this] { return !FSaving; });
    if (!FDirty || FFolder.isEmpty())
        return true;
    FSaving = true;
    return WriteWhileDirtyLocked(l);
}

// Session cookies are never removed here; only persistent ones past their expiry are removed.
void TCookieStore::RemoveExpiredLocked(qint64 now)
{
    // the file needs no write for this: expired lines are skipped when read
    FCookies.erase(std::remove_if(FCookies.begin(), FCookies.end(),
                                  [now](const TCookie &c) { return c.Persistent && c.Expiry <= now; }),
                   FCookies.end());
}

// First the cookies with exactly this Domain are held to MaxCookiesPerDomain, then the whole store
// to MaxCookies. Each victim is the least recently accessed cookie, with ties going to the lower
// Order. Removing a persistent cookie marks the file dirty.
void TCookieStore::EvictLocked(const QString &domain)
{
    auto evictOldest = [this](auto pred) {
        auto victim = FCookies.end();
        for (auto it = FCookies.begin(); it != FCookies.end(); ++it)
            if (pred(*it) && (victim == FCookies.end() || it->LastAccess < victim->LastAccess ||
                              (it->LastAccess == victim->LastAccess && it->Order < victim->Order)))
                victim = it;
        if (victim != FCookies.end()) {
            if (victim->Persistent)
                FDirty = true;
            FCookies.erase(victim);
        }
    };
    auto inDomain = [&domain](const TCookie &c) { return c.Domain == domain; };
    while (std::count_if(FCookies.begin(), FCookies.end(), inDomain) > MaxCookiesPerDomain)
        evictOldest(inDomain);
    while (FCookies.size() > size_t(MaxCookies))
        evictOldest([](const TCookie &) { return true; });
}

// Returns false for a bad URL, a pair without '=', an empty name, control characters, an oversized
// cookie, or a refused domain or HttpOnly flag. The pair is split at its first '=', so "a=b=c"
// gives name "a" and value "b=c".
bool TCookieStore::SetCookie(const QString &url, const QString &setCookie, bool httpOnlyAllowed)
{
    const TRequest req = ParseRequestUrl(url);
    if (!req.Valid)
        return false;
    const qint64 now = Now();

    const int semi = setCookie.indexOf(QLatin1Char(';'));
    const QString pair = semi >= 0 ? setCookie.left(semi) : setCookie;
    const int eq = pair.indexOf(QLatin1Char('='));
    if (eq < 0)
        return false;
    TCookie c;
    c.Name = TrimWsp(pair.left(eq));
    c.Value = TrimWsp(pair.mid(eq + 1));
    if (c.Name.isEmpty() || HasControl(c.Name) || HasControl(c.Value) ||
        c.Name.size() + c.Value.size() > MaxCookieSize)
        return false;

    // A later copy of an attribute overrides an earlier one, and unknown attributes are ignored.
    bool hasMaxAge = false, hasExpires = false;
    qint64 maxAgeExpiry = 0, expiresAt = 0;
    QString domainAttr, pathAttr;
    bool hasDomain = false;
    const QStringList attrs = semi >= 0 ? setCookie.mid(semi + 1).split(QLatin1Char(';')) : QStringList();
    for (const QString &attr : attrs) {
        const int aeq = attr.indexOf(QLatin1Char('='));
        const QString name = TrimWsp(aeq >= 0 ? attr.left(aeq) : attr).toLower();
        const QString value = aeq >= 0 ? TrimWsp(attr.mid(aeq + 1)) : QString();
        if (name == QLatin1String("expires")) {
            qint64 t;
            if (ParseCookieDate(value, t)) {
                hasExpires = true;
                expiresAt = t;
            }
        } else if (name == QLatin1String("max-age")) {
            // Accepts only an optional leading '-' followed by digits; "+5", "5s" and a lone "-"
            // are ignored.
            bool valid = !value.isEmpty() && (IsDigit(value[0]) || value[0] == QLatin1Char('-'));
            for (int k = 1; valid && k < value.size(); ++k)
                valid = IsDigit(value[k]);
            if (valid && value != QLatin1String("-")) {
                bool ok = false;
                qint64 delta = value.toLongLong(&ok);
                if (!ok) // more digits than fit: as far as possible in that direction
                    delta = value.startsWith(QLatin1Char('-')) ? -1 : MaxExpiry;
                hasMaxAge = true;
                // Zero or negative gives the lowest qint64, which counts as already expired.
                // Comparing delta with MaxExpiry - now avoids overflowing now + delta: with now
                // 1000 and delta 60 the expiry is 1060.
                maxAgeExpiry = delta <= 0 ? std::numeric_limits<qint64>::min()
                                          : (delta >= MaxExpiry - now ? MaxExpiry : now + delta);
            }
        } else if (name == QLatin1String("domain")) {
            if (!value.isEmpty()) {
                // ".a.com" and "a.com" mean the same; an empty Domain value is ignored, and the
                // cookie stays host-only.
                domainAttr = value.startsWith(QLatin1Char('.')) ? value.mid(1).toLower() : value.toLower();
                hasDomain = true;
            }
        } else if (name == QLatin1String("path")) {
            // A Path without a leading '/' clears any earlier Path, so the default path applies.
            pathAttr = value.startsWith(QLatin1Char('/')) ? value : QString();
        } else if (name == QLatin1String("secure")) {
            c.Secure = true;
        } else if (name == QLatin1String("httponly")) {
            c.HttpOnly = true;
        }
    }

    // Max-Age wins over Expires whatever their order in the header.
    if (hasMaxAge) {
        c.Persistent = true;
        c.Expiry = maxAgeExpiry;
    } else if (hasExpires) {
        c.Persistent = true;
        c.Expiry = qMin(expiresAt, MaxExpiry);
    }

    // an address has no parent domains: its cookies are host-only
    if (hasDomain && IsIpHost(req.Host)) {
        if (domainAttr != req.Host)
            return false;
        hasDomain = false;
    }
    if (hasDomain && !domainAttr.isEmpty()) {
        if (HasControl(domainAttr))
            return false;
        // A public-suffix Domain is accepted only when it is the request host itself, and then as
        // host-only, so one site cannot set a cookie for a whole suffix.
        if (TSuffixCheck().IsPublicSuffix(domainAttr)) {
            if (domainAttr != req.Host)
                return false;
            hasDomain = false;
        }
    }
    if (hasDomain && !domainAttr.isEmpty()) {
        if (!DomainMatch(req.Host, domainAttr))
            return false;
        c.HostOnly = false;
        c.Domain = domainAttr;
    } else {
        c.HostOnly = true;
        c.Domain = req.Host;
    }
    // Without a Path, a request to "/dir/file" gives the path "/dir".
    c.Path = pathAttr.isEmpty() ? DefaultPath(req.Path) : pathAttr;
    if (HasControl(c.Path))
        return false;
    if (c.HttpOnly && !httpOnlyAllowed)
        return false;

    {
        // A cookie with the same name, domain and path is replaced but keeps its Creation and
        // Order, so its place in the header stays. A caller without HttpOnly rights cannot
        // overwrite an HttpOnly cookie.
        std::unique_lock l(FLock);
        c.Creation = c.LastAccess = now;
        c.Order = FNextOrder++;
        auto old = std::find_if(FCookies.begin(), FCookies.end(), [&](const TCookie &o) {
            return o.Name == c.Name && o.Domain == c.Domain && o.Path == c.Path;
        });
        if (old != FCookies.end()) {
            if (old->HttpOnly && !httpOnlyAllowed)
                return false;
            c.Creation = old->Creation;
            c.Order = old->Order;
            if (old->Persistent)
                FDirty = true;
            FCookies.erase(old);
        }
        // A cookie that is already expired is not added, so sending one deletes the earlier copy.
        if (!c.Persistent || c.Expiry > now) {
            FCookies.push_back(c);
            if (c.Persistent)
                FDirty = true;
            EvictLocked(c.Domain);
        }
    }
    // Called outside the block because SaveChanges locks FLock itself, and std::mutex is not
    // recursive.
    SaveChanges();
    return true;
}

QString TCookieStore::GetCookies(const QString &url, bool includeHttpOnly)
{
    {
        // Every download asks, mostly of a store without a single cookie.
        std::unique_lock l(FLock);
        if (FCookies.empty())
            return QString();
    }
    const TRequest req = ParseRequestUrl(url);
    if (!req.Valid)
        return QString();
    const qint64 now = Now();
    QString header;
    {
        std::unique_lock l(FLock);
        std::vector<TCookie *> hits;
        for (TCookie &c : FCookies) {
            if (c.Persistent && c.Expiry <= now)
                continue;
            // Host-only cookies need the exact host; domain cookies use DomainMatch.
            if (c.HostOnly ? req.Host != c.Domain : !DomainMatch(req.Host, c.Domain))
                continue;
            if (!PathMatch(req.Path, c.Path) || (c.Secure && !req.SecureScheme) ||
                (c.HttpOnly && !includeHttpOnly))
                continue;
            hits.push_back(&c);
        }
        // Longer paths come first; equal lengths keep creation order, using Order for the same
        // second.
        std::stable_sort(hits.begin(), hits.end(), [](const TCookie *a, const TCookie *b) {
            if (a->Path.size() != b->Path.size())
                return a->Path.size() > b->Path.size();
            return a->Creation != b->Creation ? a->Creation < b->Creation : a->Order < b->Order;
        });
        for (TCookie *c : hits) {
            // Sending a cookie refreshes LastAccess, which decides what EvictLocked removes first.
            c->LastAccess = now;
            if (!header.isEmpty())
                header += QLatin1String("; ");
            header += c->Name + QLatin1Char('=') + c->Value;
        }
    }
    return header;
}

// Expired persistent cookies are dropped before counting, without marking the file dirty; session
// cookies are counted too.
int TCookieStore::Count()
{
    std::unique_lock l(FLock);
    RemoveExpiredLocked(Now());
    return int(FCookies.size());
}

void TCookieStore::Clear()
{
    {
        std::unique_lock l(FLock);
        // The file is rewritten only if persistent cookies existed; it then holds just the header
        // line.
        if (std::any_of(FCookies.begin(), FCookies.end(), [](const TCookie &c) { return c.Persistent; }))
            FDirty = true;
        FCookies.clear();
    }
    SaveChanges();
}

TCookieStore &GlobalCookieStore()
{
    // One store for the whole process, created on the first call, since C++ initializes
    // function-local statics once and thread-safely; its folder is a fixed subfolder of the
    // generic data location.
    static TCookieStore store(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                              QStringLiteral("/Pelmora/"));
    return store;
}
