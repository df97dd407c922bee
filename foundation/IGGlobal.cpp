/*
 * Holds the process-wide strings and the start-up steps that fill them. InitGlobals sets the data
 * folder and the version parts, takes a stored theme name, and opens or rebuilds the script and
 * session stores. For each store it had to set aside, it queues one message, and
 * TakeStartupStoreProblems hands these out once. UseLocalMakerSites may replace MakerSiteUrls,
 * which MakerSiteAddress reads.
 */
#include "IGGlobal.h"

#include "GeneralHelpers.h"
#include "IGUtils.h"
#include "PLCefExtensionSettings.h"

#include <QUrl>
#include <utility>

#ifdef __GLIBC__
#include <malloc.h>
#endif

const QString DefaultStyleName = QStringLiteral("Smokey Quartz Kamri");

QString AppDataDir;
QString NewAppDataDir;
QString FileVersion;
QString ProgramVersion;
QString ProgramBuild;
QString AppTitle;
QString SupportUrl;
QString ExeFileName;
QString TemplatesDir;
QString ProjectsDir;
QString PasswordListFileName;
QString ImportDir;
QString StyleName = DefaultStyleName;

namespace
{
QStringList StartupStoreProblems;
}

void InitProcessMemory()
{
#ifdef __GLIBC__
    mallopt(M_MXFAST, 0);
#endif
}

void InitGlobals()
{
    AppDataDir = SpecialFolder(QStandardPaths::GenericDataLocation) + QStringLiteral("Pelmora/");
    CreateFolderPath(AppDataDir);

    FileVersion = ExeFileVersion();
    SplitVersionString(FileVersion, ProgramVersion, ProgramBuild);

    const QString style =
        ReadRegText(QStringLiteral("Software\\Corvane\\Pelmora"), QStringLiteral("StyleName"));
    if (!style.isEmpty())
        StyleName = style;

    // Every browser process may open these at once; their files and tables
    // must exist before the first one starts.
    {
        TPLCefExtScripts scripts(AppDataDir + ScriptStoreFileName);
        scripts.SetPassword(ScriptStorePassword);
        // A non-empty result means the store was set aside and made anew; it goes with the store's
        // path to StoreSetAsideMessage.
        const QString aside = scripts.OpenOrRecreateDB();
        // The page scripts it held are gone until the pages store them again.
        if (!aside.isEmpty())
            StartupStoreProblems << StoreSetAsideMessage(scripts.DatabasePath(), aside);
    }
    {
        TPLCefExtSettings session;
        session.OpenOrRecreateDB();
    }
}

QStringList TakeStartupStoreProblems()
{
    return std::exchange(StartupStoreProblems, QStringList());
}

bool UseLocalMakerSites(const QString &AList)
{
    const QStringList sites = AList.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (sites.isEmpty())
        return false;
    for (const QString &site : sites) {
        const QUrl url(site, QUrl::StrictMode);
        const QString host = url.host().toLower();
        if (!url.isValid() || url.scheme() != QLatin1String("http") || !url.userInfo().isEmpty() ||
            (host != QLatin1String("127.0.0.1") && host != QLatin1String("localhost") &&
             host != QLatin1String("::1")))
            return false;
    }
    MakerSiteUrls = sites;
    return true;
}

QString MakerSiteAddress(const QString &Path)
{
    QString site = MakerSiteUrls.value(0);
    while (site.endsWith(QLatin1Char('/')))
        site.chop(1);
    qsizetype from = 0;
    while (from < Path.size() && Path[from] == QLatin1Char('/'))
        ++from;
    return site + QLatin1Char('/') + Path.mid(from);
}

void DebugLog(const QString &text)
{
    (void)text;
}
