#pragma once

#include <QDateTime>
#include <QList>
#include <QMutex>
#include <QNetworkCookie>
#include <QObject>
#include <QString>
#include <QUrl>

class QWebEngineProfile;
class QWebEngineSettings;

// A copy of the profile's cookies that download workers can read at any time;
// the engine's own cookie store answers only on the main thread.
class TPLCookieMirror
{
public:
    void Add(const QNetworkCookie &ACookie);
    void Remove(const QNetworkCookie &ACookie);
    void Clear();
    // "name=value" pairs that the engine would send to AUrl, joined by ";"
    // (values are never quoted: a quote would become part of the value).
    QString CookieText(const QUrl &AUrl) const;
    int Count() const;
    QList<QNetworkCookie> All() const;

    // The engine does not report the cookies its profile restores at start,
    // so the mirror keeps its own copy on disk. Loading replaces the cookies
    // with the saved ones (expired and malformed entries are dropped; a
    // missing or unreadable file gives none); saving writes every cookie that
    // has not expired, session cookies too, replacing the file atomically.
    void LoadFromFile(const QString &AFileName);
    bool SaveToFile(const QString &AFileName) const;

private:
    static bool SameCookie(const QNetworkCookie &A, const QNetworkCookie &B);
    mutable QMutex FLock; // guards FCookies: written on the main thread, read by workers
    QList<QNetworkCookie> FCookies;
};

// The browser engine as the program uses it: one named persistent profile shared
// by the parser browsers, the tabs and the log-in dialog.
class TPLBrowserEngine
{
public:
    static inline const QString ProfileName = QStringLiteral("Pelmora");

    // Adds the engine switches to QTWEBENGINE_CHROMIUM_FLAGS. Must run before the
    // engine starts (before the first profile or page exists).
    static void InitCommandLine();
    // The shared profile, made on first use (main thread only).
    static QWebEngineProfile *Profile();
    static bool HasProfile();
    // Frees the profile; the program calls it at the end, after freeing its
    // browsers and while the application object still exists.
    static void Finalize();
    static TPLCookieMirror &Cookies();
    // Where the cookie mirror is kept, beside the profile's own cookies.
    static QString CookieMirrorFile();

    // Options of the windowless parser browsers.
    static void ApplyParserSettings(QWebEngineSettings *ASettings);

    // Counts the live pages so that Finalize can free them first.
    static void PageCreated();
    static void PageDestroyed();
    static int LivePages();
};
