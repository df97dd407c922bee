#include "PLBrowserEngine.h"

#include "GeneralHelpers.h"
#include "IGGlobal.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>
#include <QSaveFile>
#include <QTimer>
#include <QUrl>
#include <QWebEngineCookieStore>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <algorithm>
#include <memory>

namespace
{
// Not freed at exit by itself: after the application object is gone that
// would crash. Finalize frees it.
QWebEngineProfile *GProfile = nullptr;
TPLCookieMirror GCookies;
int GLivePages = 0;
// Saves the mirror a second after a change, so a flood of cookies costs at
// most one write a second; Finalize writes what is left.
QTimer *GSaveTimer = nullptr;
bool GMirrorChanged = false;

const QString MirrorFileName = QStringLiteral("MirroredCookies.json");

void SaveMirror()
{
    if (!GMirrorChanged || !GProfile)
        return;
    GMirrorChanged = false;
    if (!GCookies.SaveToFile(TPLBrowserEngine::CookieMirrorFile())) {
        qWarning("The browser cookies could not be saved to %s",
                 qUtf8Printable(TPLBrowserEngine::CookieMirrorFile()));
        GMirrorChanged = true; // tried again after the next change or at the end
    }
}

void MirrorChanged()
{
    GMirrorChanged = true;
    if (GSaveTimer && !GSaveTimer->isActive())
        GSaveTimer->start();
}

// A cookie's domain as the engine reports it: a leading dot for a domain
// cookie, none for a host-only one.
bool DomainMatches(const QString &AHost, const QString &ADomain)
{
    if (ADomain.isEmpty())
        return false;
    if (!ADomain.startsWith(QLatin1Char('.')))
        return AHost.compare(ADomain, Qt::CaseInsensitive) == 0;
    const QString bare = ADomain.mid(1);
    if (AHost.compare(bare, Qt::CaseInsensitive) == 0)
        return true;
    return AHost.endsWith(ADomain, Qt::CaseInsensitive);
}

bool PathMatches(const QString &ARequestPath, const QString &ACookiePath)
{
    const QString cookiePath = ACookiePath.isEmpty() ? QStringLiteral("/") : ACookiePath;
    if (ARequestPath == cookiePath)
        return true;
    if (!ARequestPath.startsWith(cookiePath))
        return false;
    return cookiePath.endsWith(QLatin1Char('/')) || ARequestPath.at(cookiePath.size()) == QLatin1Char('/');
}
} // namespace

void TPLCookieMirror::Add(const QNetworkCookie &ACookie)
{
    QMutexLocker lock(&FLock);
    for (QNetworkCookie &c : FCookies)
        if (SameCookie(c, ACookie)) {
            c = ACookie;
            return;
        }
    FCookies.append(ACookie);
}

void TPLCookieMirror::Remove(const QNetworkCookie &ACookie)
{
    QMutexLocker lock(&FLock);
    FCookies.removeIf([&](const QNetworkCookie &c) { return SameCookie(c, ACookie); });
}

void TPLCookieMirror::Clear()
{
    QMutexLocker lock(&FLock);
    FCookies.clear();
}

int TPLCookieMirror::Count() const
{
    QMutexLocker lock(&FLock);
    return FCookies.size();
}

QList<QNetworkCookie> TPLCookieMirror::All() const
{
    QMutexLocker lock(&FLock);
    return FCookies;
}

bool TPLCookieMirror::SameCookie(const QNetworkCookie &A, const QNetworkCookie &B)
{
    return A.name() == B.name() && A.domain().compare(B.domain(), Qt::CaseInsensitive) == 0 &&
           A.path() == B.path();
}

void TPLCookieMirror::LoadFromFile(const QString &AFileName)
{
    QList<QNetworkCookie> loaded;
    QFile f(AFileName);
    if (f.open(QIODevice::ReadOnly)) {
        const QJsonArray items = QJsonDocument::fromJson(f.readAll()).object().value("cookies").toArray();
        const QDateTime now = QDateTime::currentDateTimeUtc();
        for (const QJsonValue &v : items) {
            const QJsonObject o = v.toObject();
            // Names and values are bytes; one Latin-1 character holds each.
            const QByteArray name = o.value("name").toString().toLatin1();
            const QString domain = o.value("domain").toString();
            if (name.isEmpty() || domain.isEmpty())
                continue;
            QNetworkCookie c(name, o.value("value").toString().toLatin1());
            c.setDomain(domain);
            c.setPath(o.value("path").toString());
            c.setSecure(o.value("secure").toBool());
            c.setHttpOnly(o.value("httpOnly").toBool());
            if (o.contains("expires")) {
                const QDateTime expires =
                    QDateTime::fromMSecsSinceEpoch(qint64(o.value("expires").toDouble()), Qt::UTC);
                if (expires <= now)
                    continue;
                c.setExpirationDate(expires);
            }
            loaded.append(c);
        }
    }
    QMutexLocker lock(&FLock);
    FCookies = loaded;
}

bool TPLCookieMirror::SaveToFile(const QString &AFileName) const
{
    QList<QNetworkCookie> cookies;
    {
        QMutexLocker lock(&FLock);
        cookies = FCookies;
    }
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QJsonArray items;
    for (const QNetworkCookie &c : cookies) {
        QJsonObject o;
        if (c.expirationDate().isValid()) {
            if (c.expirationDate() <= now)
                continue;
            o.insert("expires", double(c.expirationDate().toMSecsSinceEpoch()));
        }
        o.insert("name", QString::fromLatin1(c.name()));
        o.insert("value", QString::fromLatin1(c.value()));
        o.insert("domain", c.domain());
        o.insert("path", c.path());
        o.insert("secure", c.isSecure());
        o.insert("httpOnly", c.isHttpOnly());
        items.append(o);
    }
    const QByteArray data = QJsonDocument(QJsonObject{{"cookies", items}}).toJson(QJsonDocument::Compact);
    QSaveFile f(AFileName);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    // Log-ins live in it: only the user may read it.
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (f.write(data) != data.size())
        return false;
    return f.commit();
}

QString TPLCookieMirror::CookieText(const QUrl &AUrl) const
{
    const QString host = AUrl.host();
    if (host.isEmpty())
        return {};
    const bool secure = AUrl.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    QString path = AUrl.path();
    if (path.isEmpty())
        path = QStringLiteral("/");
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QList<QNetworkCookie> hits;
    {
        QMutexLocker lock(&FLock);
        for (const QNetworkCookie &c : FCookies) {
            if (c.isSecure() && !secure)
                continue;
            if (c.expirationDate().isValid() && c.expirationDate() <= now)
                continue;
            if (!DomainMatches(host, c.domain()) || !PathMatches(path, c.path()))
                continue;
            hits.append(c);
        }
    }
    // Longer paths first, as a browser sends them.
    std::stable_sort(hits.begin(), hits.end(), [](const QNetworkCookie &a, const QNetworkCookie &b) {
        return a.path().size() > b.path().size();
    });
    QStringList pairs;
    for (const QNetworkCookie &c : hits)
        pairs << QString::fromUtf8(c.name()) + QLatin1Char('=') + QString::fromUtf8(c.value());
    return pairs.join(QLatin1Char(';'));
}

void TPLBrowserEngine::InitCommandLine()
{
    static const char *const switches[] = {
        // Web security and certificate checks stay on: they are process-wide,
        // and the user types passwords into the tabs and the log-in dialog.
        "--mute-audio",
        // Nothing may talk to any host the user did not ask for.
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-domain-reliability",
        "--disable-breakpad",
        "--disable-sync",
        "--no-pings",
    };
    QStringList flags = QString::fromLocal8Bit(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS"))
                            .split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const char *s : switches)
        if (!flags.contains(QLatin1String(s)))
            flags << QLatin1String(s);
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.join(QLatin1Char(' ')).toLocal8Bit());
}

QWebEngineProfile *TPLBrowserEngine::Profile()
{
    if (GProfile)
        return GProfile;
    InitCommandLine();
    GProfile = new QWebEngineProfile(ProfileName);
    // The default data folder, not the one the user may have chosen: the
    // chosen one is read from the settings only after the engine starts.
    const QString cache =
        SpecialFolder(QStandardPaths::GenericDataLocation) + QStringLiteral("Pelmora/Cache");
    QDir().mkpath(cache);
    GProfile->setCachePath(cache);
    GProfile->setPersistentCookiesPolicy(QWebEngineProfile::ForcePersistentCookies);
    QWebEngineSettings *s = GProfile->settings();
    s->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
    s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, true);

    QWebEngineCookieStore *store = GProfile->cookieStore();
    QDir().mkpath(GProfile->persistentStoragePath());
    GCookies.LoadFromFile(CookieMirrorFile());
    GMirrorChanged = false;
    GSaveTimer = new QTimer;
    GSaveTimer->setSingleShot(true);
    GSaveTimer->setInterval(1000);
    QObject::connect(GSaveTimer, &QTimer::timeout, &SaveMirror);
    QObject::connect(store, &QWebEngineCookieStore::cookieAdded, [](const QNetworkCookie &c) {
        GCookies.Add(c);
        MirrorChanged();
    });
    QObject::connect(store, &QWebEngineCookieStore::cookieRemoved, [](const QNetworkCookie &c) {
        GCookies.Remove(c);
        MirrorChanged();
    });
    store->loadAllCookies();
    // The engine writes its own cookie database now and then, and what it had
    // not written when the program ended is lost: a log-in of the last
    // minutes would be gone from the pages while the downloads still send it.
    // The saved copy holds every cookie the engine reported, so it is handed
    // back to the engine; the cookies it still has are only replaced by
    // themselves.
    for (QNetworkCookie Cookie : GCookies.All()) {
        QString Host = Cookie.domain();
        const bool HostOnly = !Host.startsWith(QLatin1Char('.'));
        if (!HostOnly)
            Host.remove(0, 1);
        QUrl Origin;
        Origin.setScheme(Cookie.isSecure() ? QStringLiteral("https") : QStringLiteral("http"));
        Origin.setHost(Host);
        Origin.setPath(Cookie.path().isEmpty() ? QStringLiteral("/") : Cookie.path());
        if (!Origin.isValid())
            continue;
        // A cookie of the host alone carries no domain of its own.
        if (HostOnly)
            Cookie.setDomain(QString());
        store->setCookie(Cookie, Origin);
    }
    return GProfile;
}

bool TPLBrowserEngine::HasProfile()
{
    return GProfile != nullptr;
}

void TPLBrowserEngine::Finalize()
{
    if (!GProfile)
        return;
    // Browsers are freed with deleteLater; let them go before their profile.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (GLivePages > 0)
        qWarning("Browser profile freed while %d page(s) still exist", GLivePages);
    SaveMirror();
    delete GSaveTimer;
    GSaveTimer = nullptr;
    delete GProfile;
    GProfile = nullptr;
    GCookies.Clear();
}

TPLCookieMirror &TPLBrowserEngine::Cookies()
{
    return GCookies;
}

QString TPLBrowserEngine::CookieMirrorFile()
{
    return GProfile ? GProfile->persistentStoragePath() + QLatin1Char('/') + MirrorFileName : QString();
}

void TPLBrowserEngine::ApplyParserSettings(QWebEngineSettings *ASettings)
{
    if (!ASettings)
        return;
    ASettings->setAttribute(QWebEngineSettings::JavascriptEnabled, true);
    ASettings->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
    ASettings->setAttribute(QWebEngineSettings::JavascriptCanPaste, false);
    ASettings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    ASettings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    ASettings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    ASettings->setAttribute(QWebEngineSettings::AutoLoadImages, false);
    ASettings->setAttribute(QWebEngineSettings::LinksIncludedInFocusChain, false);
    ASettings->setAttribute(QWebEngineSettings::WebGLEnabled, false);
    ASettings->setAttribute(QWebEngineSettings::Accelerated2dCanvasEnabled, false);
    ASettings->setAttribute(QWebEngineSettings::LocalStorageEnabled, true);
    // Popups must reach the page's new-window request to be reported as links.
    ASettings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, true);
}

void TPLBrowserEngine::PageCreated()
{
    ++GLivePages;
}
void TPLBrowserEngine::PageDestroyed()
{
    --GLivePages;
}
int TPLBrowserEngine::LivePages()
{
    return GLivePages;
}
