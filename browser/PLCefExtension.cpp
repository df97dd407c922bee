/*
 * Answers the native functions of the page-script extension. TPLCefCustomExtension looks up a
 * lower-cased name in its method table and calls the bound handler; TPLAppExtension fills that
 * table in its constructor with message senders and its own members. Each handler checks argument
 * types first and returns false on a mismatch, and store exceptions are caught in NativeCall and
 * end the call the same way. State shared between calls lives in the handler: three stores opened
 * lazily (the session store is reopened when its file is replaced), program-set app variables,
 * browserDialog callbacks kept by position, and the last run end each browser reported.
 * InitPageExtension must run before pages exist; it reads the extension script, builds a fresh
 * handler and installs both in the page bridge, and FinalizePageExtension undoes that.
 */
#include "PLCefExtension.h"

#include "GeneralHelpers.h"
#include "IGGlobal.h"
#include "IGUtils.h"
#include "PLProtocol.h"
#include "PublicSuffixList.h"
#include "UrlHelpers.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QPointer>
#include <QRegularExpression>
#include <QUrl>
#include <algorithm>
#include <sys/stat.h>

// Raw view of the handler that GHandler owns; null before InitPageExtension succeeds and after
// FinalizePageExtension.
TPLAppExtension *AppExtensionHandler = nullptr;

namespace
{

// Owns the installed handler; resetting it frees the handler and its stores.
std::unique_ptr<TPLAppExtension> GHandler;

// Function-local static, so the list starts as MakerSiteUrls on first use and is then replaced
// whole by SetScriptSites.
QStringList &ScriptSiteList()
{
    static QStringList sites = MakerSiteUrls;
    return sites;
}

// An index past the end gives false rather than reading a missing element.
bool IsStr(const QJsonArray &AArgs, int AIndex)
{
    return AIndex < AArgs.size() && AArgs.at(AIndex).isString();
}

// Exactly one argument, and it is a string: the shape most native functions accept.
bool OneString(const QJsonArray &AArgs)
{
    return AArgs.size() == 1 && IsStr(AArgs, 0);
}

// A value as page script would write it as text; objects and null give "".
QString StringValue(const QJsonValue &AValue)
{
    // Numbers use the shortest text that reads back to the same double, so 3 gives "3" and 0.1
    // gives "0.1".
    switch (AValue.type()) {
    case QJsonValue::String:
        return AValue.toString();
    case QJsonValue::Bool:
        return PLBoolText(AValue.toBool());
    case QJsonValue::Double:
        return QString::number(AValue.toDouble(), 'g', QLocale::FloatingPointShortest);
    default:
        return QString();
    }
}

// On failure, for example when the file does not exist, returns false and leaves ADevice and
// AInode untouched.
bool StatFile(const QString &APath, quint64 &ADevice, quint64 &AInode)
{
    struct stat st;
    if (::stat(QFile::encodeName(APath).constData(), &st) != 0)
        return false;
    ADevice = quint64(st.st_dev);
    AInode = quint64(st.st_ino);
    return true;
}

// Keys only the program writes: the custom script, the project's store, and
// the run flags (shared and per browser).
bool IsReservedSessionKey(const QString &AKey)
{
    // Compiled once; case is folded before matching, so "Running" and "ABORTED3" are reserved,
    // while the anchors leave "running_x" and "custom_script2" free.
    static const QRegularExpression reserved(
        QStringLiteral("^(custom_script|project_info|aborted|running|(aborted|running)[0-9]+)$"));
    return reserved.match(AKey.toLower()).hasMatch();
}

// A custom script that ends in a line comment must not swallow the wrapper's end.
QString TerminatedScript(const QString &AScript)
{
    // Last line break of either kind, or -1 when there is none, which makes mid() the whole
    // script. Example: "a();\nb(); // end" has the last line "b(); // end", which contains "//",
    // so "\r\n" is appended.
    const int lastBreak =
        std::max(AScript.lastIndexOf(QLatin1Char('\n')), AScript.lastIndexOf(QLatin1Char('\r')));
    if (AScript.mid(lastBreak + 1).contains(QLatin1String("//")))
        return AScript + QLatin1String("\r\n");
    return AScript;
}

// Scheme, host and port of a URL, as IsScriptSite compares them.
struct TSite {
    QString Scheme, Host;
    int Port = -1;
};

TSite SiteOf(const QString &AUrl)
{
    const QUrl url(AUrl);
    TSite s;
    s.Scheme = url.scheme().toLower();
    s.Host = url.host().toLower();
    if (s.Host.startsWith(QLatin1String("www.")))
        s.Host = s.Host.mid(4);
    s.Port = url.port(s.Scheme == QLatin1String("https") ? 443 : 80);
    return s;
}

} // namespace

// ---------------------------------------------------------------- dispatching

bool TPLCefCustomExtension::NativeCall(TPLPageBridge &ABridge, const QString &AName, const QJsonArray &AArgs,
                                       QJsonValue &AResult)
{
    // AddMethod stores names lower-cased, so the lookup folds case too; an unknown name returns
    // false, the same as a rejected call.
    const auto it = FMethods.constFind(AName.toLower());
    if (it == FMethods.constEnd())
        return false;
    // Store errors end the call with no value, as a failed native call does.
    try {
        return it.value()(ABridge, AArgs, AResult);
    } catch (const std::exception &e) {
        DebugLog(QStringLiteral("Page extension %1: %2").arg(AName, QString::fromUtf8(e.what())));
        // Any value a method wrote before throwing is discarded, so the script gets nothing.
        AResult = QJsonValue::Undefined;
        return false;
    }
}

void TPLCefCustomExtension::AddMethod(const QString &AName, TMethod AMethod)
{
    // insert replaces an earlier method whose name differs only in case, so the later registration
    // wins.
    FMethods.insert(AName.toLower(), std::move(AMethod));
}

// ---------------------------------------------------------------- the handler

TPLAppExtension::TPLAppExtension(const QString &ADataDir)
{
    QString dir = ADataDir.isEmpty()
                      ? SpecialFolder(QStandardPaths::GenericDataLocation) + QStringLiteral("Pelmora/")
                      : ADataDir;
    // The trailing slash lets the store file names be appended directly.
    if (!dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    // Creates the folder and any missing parents before the stores are placed in it.
    QDir().mkpath(dir);
    FScripts = std::make_unique<TPLCefExtScripts>(dir + ScriptStoreFileName);
    FScripts->SetPassword(ScriptStorePassword);
    FData = std::make_unique<TPLDictionaryDB>(dir + DataStoreFileName, DataStoreTable);
    FData->SetPassword(DataStorePassword);
    // Made here but opened only by Session, which also reopens it when the session file is
    // replaced.
    FSettings = std::make_unique<TPLCefExtSettings>();
    // Opened now. A file that cannot be used is set aside and made anew, and
    // the user hears of it; a store that still fails is tried again when used.
    for (TPLDictionaryDB *store : {static_cast<TPLDictionaryDB *>(FScripts.get()), FData.get()}) {
        try {
            // A non-empty result names where an unusable file was moved; the user's message is
            // built from it.
            const QString aside = store->OpenOrRecreateDB();
            if (!aside.isEmpty())
                FStartupProblems << StoreSetAsideMessage(store->DatabasePath(), aside);
        } catch (const std::exception &e) {
            DebugLog(QString::fromUtf8(e.what()));
            FStartupProblems << QString::fromUtf8(e.what());
        }
    }

    using namespace std::placeholders;
    // Binds a member function to this so it fits TMethod.
    const auto add = [this](const char *AName, bool (TPLAppExtension::*AMethod)(
                                                   TPLPageBridge &, const QJsonArray &, QJsonValue &)) {
        AddMethod(QString::fromLatin1(AName), std::bind(AMethod, this, _1, _2, _3));
    };
    // Functions that send their one string argument as a message.
    const QList<std::pair<const char *, QString>> senders{
        {"download", PLMsgAddDownloadItem},
        {"downloadSetupFile", PLMsgDownloadSetup},
        {"openUrlInExternalBrowser", PLMsgOpenUrlInExternalBrowser},
        {"createProject", PLMsgCreateProject},
        {"statusText", PLMsgStatusText},
        {"log", PLMsgNotify}};
    // Each sender rejects anything but one string argument and posts that string under its message
    // name.
    for (const auto &s : senders) {
        // Copied out because the lambda outlives the constructor's local list.
        const QString message = s.second;
        AddMethod(QString::fromLatin1(s.first),
                  [this, message](TPLPageBridge &ABridge, const QJsonArray &AArgs, QJsonValue &) {
                      if (!OneString(AArgs))
                          return false;
                      Send(ABridge, message, {AArgs.at(0).toString()});
                      return true;
                  });
    }
    // showSticker takes exactly two strings and posts both in order.
    AddMethod(QStringLiteral("showSticker"),
              [this](TPLPageBridge &ABridge, const QJsonArray &AArgs, QJsonValue &) {
                  if (AArgs.size() != 2 || !IsStr(AArgs, 0) || !IsStr(AArgs, 1))
                      return false;
                  Send(ABridge, PLMsgShowSticker, {AArgs.at(0).toString(), AArgs.at(1).toString()});
                  return true;
              });
    // Each of these binds the script name to the member of the same name.
    add("appEventNotify", &TPLAppExtension::appEventNotify);
    add("browserDialog", &TPLAppExtension::browserDialog);
    add("executeJavaScript", &TPLAppExtension::executeJavaScript);
    add("fileContent", &TPLAppExtension::fileContent);
    add("fileExists", &TPLAppExtension::fileExists);
    add("fileUpdateNeeded", &TPLAppExtension::fileUpdateNeeded);
    add("fileUpdate", &TPLAppExtension::fileUpdate);
    add("getDomainWithoutSuffix", &TPLAppExtension::getDomainWithoutSuffix);
    add("sameDomains", &TPLAppExtension::sameDomains);
    add("getGlobalVar", &TPLAppExtension::getGlobalVar);
    add("setGlobalVar", &TPLAppExtension::setGlobalVar);
    add("getSessionVar", &TPLAppExtension::getSessionVar);
    add("setSessionVar", &TPLAppExtension::setSessionVar);
    add("readData", &TPLAppExtension::readData);
    add("writeData", &TPLAppExtension::writeData);
    add("readProjectData", &TPLAppExtension::readProjectData);
    add("writeProjectData", &TPLAppExtension::writeProjectData);
    add("createProjectData", &TPLAppExtension::createProjectData);
    add("getInfo", &TPLAppExtension::getInfo);
    add("isProcessRunning", &TPLAppExtension::isProcessRunning);
    add("isProcessAborted", &TPLAppExtension::isProcessAborted);
}

TPLAppExtension::~TPLAppExtension() = default;

TPLAppExtension &TPLAppExtension::GetInstance()
{
    // Function-local static, built with the default data folder on the first call and kept until
    // the program exits.
    static TPLAppExtension instance;
    return instance;
}

void TPLAppExtension::SetScriptSites(const QStringList &AUrls)
{
    // Replaces the whole list; later IsScriptSite calls compare against it.
    ScriptSiteList() = AUrls;
}

QStringList TPLAppExtension::ScriptSites()
{
    return ScriptSiteList();
}

bool TPLAppExtension::IsScriptSite(const QString &AUrl)
{
    const TSite page = SiteOf(AUrl);
    // A URL with no host never matches, even when a listed site has no host either.
    if (page.Host.isEmpty())
        return false;
    // Each listed URL is reparsed on every call; scheme, host and port must all match, so http and
    // https on one host are different sites.
    for (const QString &site : ScriptSiteList()) {
        const TSite s = SiteOf(site);
        if (s.Scheme == page.Scheme && s.Host == page.Host && s.Port == page.Port)
            return true;
    }
    return false;
}

void TPLAppExtension::Send(TPLPageBridge &ABridge, const QString &AName, const QVariantList &AArgs)
{
    ABridge.PostFromPage(AName, AArgs);
}

void TPLAppExtension::RunInPage(TPLPageBridge &ABridge, const QString &AScript)
{
    // Not from inside the engine's dialog callback that carries the call.
    QPointer<TPLPageBridge> bridge(&ABridge);
    // Queued, so the statement runs after the current native call has returned; the QPointer makes
    // it do nothing if the bridge was deleted in the meantime.
    QMetaObject::invokeMethod(
        &ABridge,
        [bridge, AScript]() {
            if (bridge)
                bridge->RunStatement(AScript);
        },
        Qt::QueuedConnection);
}

TPLCefExtSettings &TPLAppExtension::Session()
{
    // The pool deletes and recreates the session file once per run; a handle on
    // the old file would read and write a file nobody else sees.
    quint64 device = 0, inode = 0;
    // Stats the path on every call, so a replaced file is noticed on the next access.
    const bool exists = StatFile(FSettings->Path(), device, inode);
    // Closes when the file is gone or its device or inode differ from those recorded at open:
    // deleting and recreating the file gives a new inode under the same path.
    if (FSettings->IsOpen() && (!exists || device != FSessionDevice || inode != FSessionInode))
        FSettings->CloseDB();
    if (!FSettings->IsOpen()) {
        // A failed open throws to the caller, which NativeCall turns into a call with no value.
        FSettings->OpenDB();
        // Records the identity of the file just opened for the next comparison.
        StatFile(FSettings->Path(), FSessionDevice, FSessionInode);
    }
    return *FSettings;
}

TPLDictionaryDB &TPLAppExtension::Data()
{
    // Also retries a store that failed at start-up, on each use until it opens.
    if (!FData->IsOpen())
        FData->OpenDB();
    return *FData;
}

TPLCefExtScripts &TPLAppExtension::Scripts()
{
    if (!FScripts->IsOpen())
        FScripts->OpenDB();
    return *FScripts;
}

bool TPLAppExtension::ProjectData()
{
    // project_info holds a JSON object whose "data_file" names the project's store.
    const QString info = Session().GetValue(PLKeyProjectInfo);
    if (!info.isEmpty()) {
        const QJsonDocument doc = QJsonDocument::fromJson(info.toUtf8());
        const QString file = doc.object().value(QLatin1String("data_file")).toString();
        // Always the running project's own store: a later run names another one.
        if (!file.isEmpty() && file != FProjectDataFile) {
            // The old store is dropped before the new path is checked, so a refused path leaves no
            // store open and the method returns false.
            FProjectData.reset();
            FProjectDataFile.clear();
            // Only absolute paths ending in ".db3" (any case) are opened; "proj.db3" or
            // "C:/p/x.txt" is refused.
            if (!QDir::isAbsolutePath(file) || !file.endsWith(QLatin1String(".db3"), Qt::CaseInsensitive))
                return false;
            auto store = std::make_unique<TPLDictionaryDB>(file, DataStoreTable);
            // If OpenDB throws, FProjectData stays empty and FProjectDataFile stays cleared, so
            // the next call tries the same file again.
            store->OpenDB();
            FProjectData = std::move(store);
            FProjectDataFile = file;
        }
    }
    // Without project_info, a store opened by an earlier call stays in use.
    return FProjectData && FProjectData->IsOpen();
}

QString TPLAppExtension::CustomScript()
{
    return TerminatedScript(Session().GetValue(PLKeyCustomScript));
}

QString TPLAppExtension::GetSessionVars(TPLPageBridge &ABridge, const QString &AName)
{
    // The id is appended in decimal: the name "step" from browser 3 reads the key "step3".
    return Session().GetValue(AName + QString::number(ABridge.BrowserId()));
}

void TPLAppExtension::SetSessionVars(TPLPageBridge &ABridge, const QString &AName, const QString &AValue)
{
    Session().SetValue(AName + QString::number(ABridge.BrowserId()), AValue);
}

void TPLAppExtension::logDebug(TPLPageBridge &ABridge, const QString &AStr)
{
    Send(ABridge, PLMsgLogDebug, {AStr});
}

bool TPLAppExtension::ProgramMessage(TPLPageBridge &ABridge, const QString &AName, const QVariantList &AArgs)
{
    // App variables are set only by program messages; getGlobalVar reads them before the session
    // store.
    if (AName == PLMsgSetAppVar) {
        FAppVars.insert(AArgs.value(0).toString(), AArgs.value(1).toString());
        return true;
    }
    if (AName == PLMsgBrowserDialog) {
        // A reply for a callback this browser never gave is dropped here; the
        // page script calls the callback of a reply that passes.
        bool ok = false;
        // Returning true drops the message and false lets it pass on. Example: with three
        // callbacks, index 3, -1 or a non-number is dropped, and so is index 1 when browser 5 gave
        // it and this is browser 2.
        const int index = AArgs.value(0).toInt(&ok);
        if (!ok || index < 0 || index >= int(FCallbacks.size()) ||
            FCallbacks[size_t(index)].FBrowserId != ABridge.BrowserId())
            return true;
        return false;
    }
    // Any other message is left to other handlers.
    return false;
}

// ---------------------------------------------------------------- script-callable methods

bool TPLAppExtension::appEventNotify(TPLPageBridge &ABridge, const QJsonArray &AArgs, QJsonValue &)
{
    if (AArgs.size() < 1 || AArgs.size() > 2 || !IsStr(AArgs, 0))
        return false;
    const QString event = AArgs.at(0).toString();
    // An event pages may not send is swallowed with success, so the script sees no failure.
    if (!TPLPageBridge::FromPageAllowed(event))
        return true;
    // A missing or non-string second argument is sent as "".
    const QString data = IsStr(AArgs, 1) ? AArgs.at(1).toString() : QString();
    const bool start = event == PLMsgProcessStart, finish = event == PLMsgProcessFinish,
               abort = event == PLMsgProcessAbort;
    if (finish || abort) {
        // A repeated end is ignored, and a start clears the record. Example: finish, finish sends
        // one finish; start, finish, start, finish sends both finishes; finish then abort sends
        // both, since they differ.
        if (FReportedEnds.value(ABridge.BrowserId()) == event)
            return true;
        FReportedEnds.insert(ABridge.BrowserId(), event);
    } else if (start) {
        FReportedEnds.remove(ABridge.BrowserId());
    }
    if (start || finish || abort) {
        // The message goes even when the store fails: the pool must learn that the page ended.
        try {
            // Start gives running true and aborted false; finish gives both false; abort gives
            // aborted true and running false.
            SetSessionVars(ABridge, PLKeyAborted, PLBoolText(abort));
            SetSessionVars(ABridge, PLKeyRunning, PLBoolText(start));
        } catch (const std::exception &e) {
            DebugLog(QString::fromUtf8(e.what()));
        }
    }
    Send(ABridge, event, {data});
    return true;
}

bool TPLAppExtension::browserDialog(TPLPageBridge &ABridge, const QJsonArray &AArgs, QJsonValue &AResult)
{
    // The function argument stays in the page and arrives here as null.
    if (AArgs.size() != 2 || !IsStr(AArgs, 0) || !AArgs.at(1).isNull())
        return false;
    // Callbacks are only ever appended, so each index stays valid for the handler's life and marks
    // one call.
    TPLCallbackInfo info;
    info.FBrowserId = ABridge.BrowserId();
    FCallbacks.push_back(info);
    const int index = int(FCallbacks.size()) - 1;
    Send(ABridge, PLMsgBrowserDialog, {index, AArgs.at(0).toString()});
    // The index returned to the script is the same one the dialog message carries and
    // ProgramMessage later checks.
    AResult = index;
    return true;
}

bool TPLAppExtension::executeJavaScript(TPLPageBridge &ABridge, const QJsonArray &AArgs, QJsonValue &)
{
    if (!OneString(AArgs))
        return false;
    // Lower-cased before the lookup; an unknown name still reports success and runs nothing.
    const QString name = AArgs.at(0).toString().toLower();
    if (name == CustomScriptName) {
        // The custom script runs inside a function given $plapp and $plparser, with errors passed
        // to showError; the sourceURL line gives it a name in the debugger.
        RunInPage(ABridge,
                  QStringLiteral("(function (app, parser) {try {") + CustomScript() +
                      QStringLiteral("} catch (e) { $plapp.showError(\"Javascript \" + e.toString()); }"
                                     "})($plapp, $plparser);\n//# sourceURL=custom_script.js"));
    } else if (Scripts().Exists(name)) {
        RunInPage(ABridge, Scripts().GetContent(name));
    }
    return true;
}

bool TPLAppExtension::fileContent(TPLPageBridge &, const QJsonArray &AArgs, QJsonValue &AResult)
{
    if (!OneString(AArgs))
        return false;
    const QString name = AArgs.at(0).toString();
    // Only the comparison with CustomScriptName folds case; the store gets the name as given.
    if (name.toLower() != CustomScriptName)
        AResult = Scripts().GetContent(name);
    else
        AResult = QStringLiteral("(function (app, parser) {\r\n") + CustomScript() +
                  QStringLiteral("})($plapp, $plparser);");
    return true;
}

bool TPLAppExtension::fileExists(TPLPageBridge &, const QJsonArray &AArgs, QJsonValue &AResult)
{
    if (!OneString(AArgs))
        return false;
    const QString name = AArgs.at(0).toString();
    // The comparison with CustomScriptName is case-sensitive here, unlike in executeJavaScript.
    AResult = name == CustomScriptName || Scripts().Exists(name);
    return true;
}

bool TPLAppExtension::fileUpdateNeeded(TPLPageBridge &, const QJsonArray &AArgs, QJsonValue &AResult)
{
    if (AArgs.size() != 2 || !IsStr(AArgs, 0) || !IsStr(AArgs, 1))
        return false;
    // Compares the dates as text, so any difference, not only a newer date, asks for an update.
    AResult = Scripts().GetISODate(AArgs.at(0).toString()) != AArgs.at(1).toString();
    return true;
}

bool TPLAppExtension::fileUpdate(TPLPageBridge &ABridge, const QJsonArray &AArgs, QJsonValue &AResult)
{
    if (AArgs.size() != 3 || !IsStr(AArgs, 0) || !IsStr(AArgs, 1) || !IsStr(AArgs, 2))
        return false;
    // Stored scripts run in every site's pages: only the maker's pages supply
    // them, and a frame of another site or of no known site inside such a page
    // does not.
    if (!IsScriptSite(ABridge.CallOrigin().toString()) || !ABridge.Page() ||
        !IsScriptSite(ABridge.Page()->url().toString())) {
        // A refusal is a normal answer (false), not a failed call.
        AResult = false;
        return true;
    }
    try {
        // Script arguments are name, date, content; Update takes them as name, content, date.
        Scripts().Update(AArgs.at(0).toString(), AArgs.at(2).toString(), AArgs.at(1).toString());
        AResult = true;
    } catch (const std::exception &e) {
        DebugLog(QString::fromUtf8(e.what()));
        AResult = false;
    }
    return true;
}

bool TPLAppExtension::getDomainWithoutSuffix(TPLPageBridge &, const QJsonArray &AArgs, QJsonValue &AResult)
{
    if (!OneString(AArgs))
        return false;
    try {
        AResult = GetDomainWithoutSuffix(AArgs.at(0).toString());
    } catch (const std::exception &) {
        // A lookup that throws gives "" rather than a failed call.
        AResult = QString();
    }
    return true;
}

bool TPLAppExtension::sameDomains(TPLPageBridge &, const QJsonArray &AArgs, QJsonValue &AResult)
{
    if (AArgs.size() != 3 || !IsStr(AArgs, 0) || !IsStr(AArgs, 1) || !AArgs.at(2).isBool())
        return false;
    AResult = IsSameSite(AArgs.at(0).toString(), AArgs.at(1).toString(), AArgs.at(2).toBool());
    return true;
}

bool TPLAppExtension::getGlobalVar(TPLPageBridge &, const QJsonArray &AArgs, QJsonValue &AResult)
{
    if (!OneString(AArgs))
        return false;
    const QString name = AArgs.at(0).toString();
    const auto it = FAppVars.constFind(name);
    // An app variable set by the program hides a session value of the same name.
    AResult = it != FAppVars.constEnd() ? it.value() : Session().GetValue(name);
    return true;
}

bool TPLAppExtension::setGlobalVar(TPLPageBridge &, const QJsonArray &AArgs, QJsonValue &)
{
    if (AArgs.size() != 2 || !IsStr(AArgs, 0))
        return false;
    const QString name = AArgs.at(0).toString();
    // Reserved keys are refused whatever their case.
    if (IsReservedSessionKey(name))
        return false;
    // Non-string values are stored as text; objects, arrays and null become "".
    Session().SetValue(name, StringValue(AArgs.at(1)));
    return true;
}

bool TPLAppExtension::getSessionVar(TPLPageBridge &ABridge, const QJsonArray &AArgs, QJsonValue &AResult)
{
    if (!OneString(AArgs))
        return false;
    AResult = GetSessionVars(ABridge, AArgs.at(0).toString());
    return true;
}

bool TPLAppExtension::setSessionVar(TPLPageBridge &ABridge, const QJsonArray &AArgs, QJsonValue &)
{
    if (AArgs.size() != 2 || !IsStr(AArgs, 0))
        return false;
    const QString name = AArgs.at(0).toString();
    // A browser may set its own run flags, never another browser's ("aborted1" + id 2).
    const QString lower = name.toLower();
    // The check runs on the key as it will be stored, the name with the id appended.
    if (lower != PLKeyAborted && lower != PLKeyRunning &&
        IsReservedSessionKey(name + QString::number(ABridge.BrowserId())))
        return false;
    SetSessionVars(ABridge, name, StringValue(AArgs.at(1)));
    return true;
}

bool TPLAppExtension::readData(TPLPageBridge &, const QJsonArray &AArgs, QJsonValue &AResult)
{
    if (!OneString(AArgs))
        return false;
    // Unlike session keys, data keys get no browser id, so every browser shares them.
    AResult = Data().GetValue(AArgs.at(0).toString());
    return true;
}

bool TPLAppExtension::writeData(TPLPageBridge &, const QJsonArray &AArgs, QJsonValue &)
{
    if (AArgs.size() != 2 || !IsStr(AArgs, 0))
        return false;
    Data().SetValue(AArgs.at(0).toString(), StringValue(AArgs.at(1)));
    return true;
}

bool TPLAppExtension::readProjectData(TPLPageBridge &, const QJsonArray &AArgs, QJsonValue &AResult)
{
    // With no open project store the call fails and the script gets no value.
    if (!OneString(AArgs) || !ProjectData())
        return false;
    AResult = FProjectData->GetValue(AArgs.at(0).toString());
    return true;
}

bool TPLAppExtension::writeProjectData(TPLPageBridge &, const QJsonArray &AArgs, QJsonValue &)
{
    if (AArgs.size() != 2 || !IsStr(AArgs, 0) || !ProjectData())
        return false;
    FProjectData->SetValue(AArgs.at(0).toString(), StringValue(AArgs.at(1)));
    return true;
}

bool TPLAppExtension::createProjectData(TPLPageBridge &, const QJsonArray &AArgs, QJsonValue &)
{
    if (!AArgs.isEmpty())
        return false;
    // Opens or switches the project store as project_info names it; success is reported even when
    // none opens.
    ProjectData();
    return true;
}

bool TPLAppExtension::getInfo(TPLPageBridge &, const QJsonArray &, QJsonValue &AResult)
{
    QJsonObject info;
    info.insert(QLatin1String("version"), ProgramVersion);
    info.insert(QLatin1String("build"), ProgramBuild);
    // True when the version text contains " beta", with the leading space.
    info.insert(QLatin1String("isBeta"), ProgramVersion.contains(QLatin1String(" beta")));
    AResult = info;
    return true;
}

bool TPLAppExtension::isProcessRunning(TPLPageBridge &ABridge, const QJsonArray &, QJsonValue &AResult)
{
    // Only the exact text "true" counts; a missing key means not running.
    AResult = GetSessionVars(ABridge, PLKeyRunning) == QLatin1String("true");
    return true;
}

bool TPLAppExtension::isProcessAborted(TPLPageBridge &ABridge, const QJsonArray &, QJsonValue &AResult)
{
    // Aborted when either this browser's own flag or the shared key without an id is "true".
    AResult = GetSessionVars(ABridge, PLKeyAborted) == QLatin1String("true") ||
              Session().GetValue(PLKeyAborted) == QLatin1String("true");
    return true;
}

// ---------------------------------------------------------------- start-up

bool InitPageExtension()
{
    try {
        const QString script =
            ReadZipResourceText(TPLAppExtension::ResourceName, TPLAppExtension::ScriptFileName,
                                TPLAppExtension::ResourcePassword);
        // An empty script counts as failure and leaves any handler already installed in place.
        if (script.isEmpty())
            return false;
        // The new handler is built before the old one is removed, so a constructor that throws
        // leaves the current setup untouched.
        auto handler = std::make_unique<TPLAppExtension>();
        FinalizePageExtension();
        GHandler = std::move(handler);
        AppExtensionHandler = GHandler.get();
        TPLPageBridge::SetExtension(AppExtensionHandler);
        TPLPageBridge::SetExtensionScript(script);
        return true;
    } catch (const std::exception &e) {
        DebugLog(QStringLiteral("GlobalCEFApp_OnWebKitInitialized EXCEPTION: ") +
                 QString::fromUtf8(e.what()));
        return false;
    }
}

void FinalizePageExtension()
{
    // Clears the bridge only when it still holds this handler; the script is cleared either way.
    if (TPLPageBridge::Extension() == AppExtensionHandler)
        TPLPageBridge::SetExtension(nullptr);
    TPLPageBridge::SetExtensionScript(QString());
    AppExtensionHandler = nullptr;
    // Freed last, once the bridge no longer points at it.
    GHandler.reset();
}
