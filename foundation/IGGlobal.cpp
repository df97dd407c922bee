#include "IGGlobal.h"

#include "GeneralHelpers.h"
#include "IGUtils.h"
#include "PLCefExtensionSettings.h"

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
        scripts.OpenOrRecreateDB();
    }
    {
        TPLCefExtSettings session;
        session.OpenOrRecreateDB();
    }
}

void DebugLog(const QString &text)
{
    (void)text;
}
