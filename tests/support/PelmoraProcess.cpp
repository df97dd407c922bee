/*
 * Sets up the surroundings a started program sees. TPrivateProfile repoints HOME and the XDG
 * variables at folders inside a temporary directory. It remembers each old value, or that the
 * variable was unset, so the destructor can put things back. TPelmoraProcess owns a fixture server
 * whose catch-all route answers every request with one small page. Start hands that server's
 * addresses, or the ones given to SetMakerSites, to the child through PELMORA_MAKER_SITES, so
 * SetMakerSites only affects starts made after it.
 */
#include "PelmoraProcess.h"

#include "FixtureHttpServer.h"
#include "TestUtil.h"

#include <QDir>
#include <QFile>

namespace
{
// Each row is a variable name and its subfolder; the empty subfolder makes HOME the temporary root
// itself.
const char *const ProfileVariables[][2] = {
    {"HOME", ""},
    {"XDG_DATA_HOME", "data"},
    {"XDG_CONFIG_HOME", "config"},
    {"XDG_CACHE_HOME", "cache"},
    {"XDG_RUNTIME_DIR", "runtime"},
};
} // namespace

TPrivateProfile::TPrivateProfile()
{
    // Without the temporary folder nothing is changed, and the destructor finds both lists empty.
    if (!FRoot.isValid())
        return;
    for (const auto &variable : ProfileVariables) {
        const QByteArray name(variable[0]);
        if (qEnvironmentVariableIsSet(name.constData()))
            FSaved.append({name, qgetenv(name.constData())});
        else
            FUnset.append(name);
        const QString path = Path(QString::fromLatin1(variable[1]));
        QDir().mkpath(path);
        // Mode 0700, which the XDG spec requires for the runtime folder; it is applied to every
        // folder.
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv(name.constData(), QFile::encodeName(path));
    }
    QDir().mkpath(Path(QStringLiteral("Downloads")));
    QDir().mkpath(Path(QStringLiteral("Documents")));
}

TPrivateProfile::~TPrivateProfile()
{
    for (const auto &[name, value] : FSaved)
        qputenv(name.constData(), value);
    for (const QByteArray &name : FUnset)
        qunsetenv(name.constData());
}

QString TPrivateProfile::Path(const QString &ARelative) const
{
    return ARelative.isEmpty() ? FRoot.path() : FRoot.filePath(ARelative);
}

TPelmoraProcess::TPelmoraProcess() : FMakerServer(std::make_unique<TFixtureHttpServer>())
{
    // The prefix "/" matches every path.
    FMakerServer->RoutePrefix(QStringLiteral("/"), [](const TFixtureRequest &) {
        return TFixtureResponse::Text("<html><head><title>Pelmora</title></head><body>Pelmora</body></html>",
                                      200, "text/html; charset=utf-8");
    });
    FMakerSites = {FMakerServer->Url(QStringLiteral("/")), FMakerServer->Url(QStringLiteral("/maker/"))};
}

TPelmoraProcess::~TPelmoraProcess()
{
    if (IsRunning())
        Kill();
}

QString TPelmoraProcess::ProgramPath()
{
    return QStringLiteral(PELMORA_BUILD_DIR "/app/pelmora");
}

void TPelmoraProcess::SetMakerSites(const QStringList &ASites)
{
    // Destroys the own server, so MakerServer returns nullptr from now on.
    FMakerServer.reset();
    FMakerSites = ASites;
}

bool TPelmoraProcess::Start(const QStringList &AArguments)
{
    FProcess.setProgram(ProgramPath());
    FProcess.setArguments(AArguments);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The child receives the addresses as one space-separated value.
    environment.insert(QStringLiteral("PELMORA_MAKER_SITES"), FMakerSites.join(QLatin1Char(' ')));
    FProcess.setProcessEnvironment(environment);
    FProcess.setProcessChannelMode(QProcess::ForwardedChannels);
    FProcess.start();
    // False when the program has not started within 30 seconds.
    return FProcess.waitForStarted(30000);
}

bool TPelmoraProcess::WaitFinished(int AMs)
{
    return testutil::WaitFor([this] { return FProcess.state() == QProcess::NotRunning; }, AMs);
}

bool TPelmoraProcess::IsRunning() const
{
    return FProcess.state() != QProcess::NotRunning;
}

void TPelmoraProcess::Kill()
{
    FProcess.kill();
    // Waits up to 30 seconds so the child is gone before returning.
    FProcess.waitForFinished(30000);
}
