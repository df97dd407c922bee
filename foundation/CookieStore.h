#pragma once

#include <QString>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// One stored cookie (RFC 6265 storage model).
struct TCookie {
    QString Name;
    QString Value;
    QString Domain; // lower-case, without a leading "."
    QString Path;
    qint64 Expiry = 0; // seconds since 1970 UTC; only meaningful when Persistent
    qint64 Creation = 0;
    qint64 LastAccess = 0;
    quint64 Order = 0; // ties of equal creation time keep their order
    bool Persistent = false;
    bool HostOnly = true;
    bool Secure = false;
    bool HttpOnly = false;
};

// Thread-safe cookie store shared by the download workers. Matching follows
// RFC 6265: host-only and domain cookies, path, Secure (https only), expiry
// and HttpOnly. Persistent cookies are kept in "cookies.txt" (Netscape cookie
// file lines, "#HttpOnly_" before HttpOnly domains) in the store's folder and
// are saved atomically after a change, at most once a second (a change
// within the second is written by the store's own writer when it is over)
// and at the end; session cookies live in memory.
class TCookieStore
{
public:
    // folder: where "cookies.txt" lives (read at once); empty keeps the
    // cookies in memory only.
    explicit TCookieStore(const QString &folder = QString());
    ~TCookieStore(); // saves what is not saved yet
    TCookieStore(const TCookieStore &) = delete;
    TCookieStore &operator=(const TCookieStore &) = delete;

    // Saves pending changes to the old file, then replaces the persistent
    // cookies by those of the new folder's file (session cookies stay).
    void SetFolder(const QString &folder);
    QString Folder() const;
    QString FileName() const; // empty without a folder

    // Stores one Set-Cookie value received for the URL. A cookie with the
    // HttpOnly attribute, or one that would replace an HttpOnly cookie, is
    // refused unless httpOnlyAllowed. True when the value was taken (also a
    // value that only deletes a cookie).
    bool SetCookie(const QString &url, const QString &setCookie, bool httpOnlyAllowed);

    // The Cookie header text for a request to the URL ("a=1; b=2"); empty
    // when nothing matches. HttpOnly cookies only with includeHttpOnly.
    QString GetCookies(const QString &url, bool includeHttpOnly);

    int Count();
    void Clear();

    // Writes the file now if anything changed; false when the write failed.
    bool Flush();
    // How often the file was written so far.
    int FileWrites() const;

    // The least time between two writes of the file.
    static constexpr int MinSaveIntervalMs = 1000;

    // The store's clock in seconds since 1970 UTC; tests replace it.
    std::function<qint64()> Clock;

    // Cookies with a name and value longer than this are ignored; per domain
    // and in total the least recently used cookies are evicted.
    static constexpr int MaxCookieSize = 4096;
    static constexpr int MaxCookiesPerDomain = 180;
    static constexpr int MaxCookies = 3000;

    // Parses an RFC 6265 cookie date ("Expires" attribute); false when it is
    // not a valid date.
    static bool ParseCookieDate(const QString &text, qint64 &secondsUtc);

private:
    qint64 Now() const;
    void RemoveExpiredLocked(qint64 now);
    void EvictLocked(const QString &domain);
    QByteArray SerializeLocked(qint64 now) const;
    void LoadFileLocked();
    void SaveChanges();
    bool WriteWhileDirtyLocked(std::unique_lock<std::mutex> &lock, bool untilClean = true);
    void WriterMain();

    mutable std::mutex FLock; // guards every field below
    std::condition_variable FSaveDone;
    std::vector<TCookie> FCookies;
    QString FFolder;
    quint64 FNextOrder = 0;
    bool FDirty = false;  // persistent cookies changed since the last write
    bool FSaving = false; // one thread writes the file at a time, without FLock held
    int FFileWrites = 0;
    std::chrono::steady_clock::time_point FLastWrite{};
    // Writes what changed within a second of the last write, once that second is over.
    std::thread FWriter;
    std::condition_variable FWriterWake;
    bool FStopWriter = false;
};

// The store that GetUrlCookies and SetUrlCookie use; its folder defaults to
// the per-user data folder (GenericDataLocation + "/Pelmora/") on first use.
TCookieStore &GlobalCookieStore();
