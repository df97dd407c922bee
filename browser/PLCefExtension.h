#pragma once

// The native side of the page-script extension "pl/ext". Page scripts reach it
// through the page bridge: the extension script ("extension.js", built into the
// program in the resource "EXTENSION") wraps each native function in a
// synchronous bridge call, and the answers come from here, in the program's
// main thread. The stores are opened here too.

#include "PLCefExtensionSettings.h"
#include "PLPageBridge.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonValue>
#include <QMap>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

// Dispatches a native function to the method registered under its name
// (letter case ignored). A method returns false when the arguments do not
// match; the script then gets no value.
class TPLCefCustomExtension : public IPLPageExtension
{
public:
    using TMethod = std::function<bool(TPLPageBridge &, const QJsonArray &, QJsonValue &)>;

    bool NativeCall(TPLPageBridge &ABridge, const QString &AName, const QJsonArray &AArgs,
                    QJsonValue &AResult) override;

protected:
    void AddMethod(const QString &AName, TMethod AMethod);

private:
    QHash<QString, TMethod> FMethods; // by lower-cased name
};

// A callback a page script gave to browserDialog. The function itself stays in
// the page; the program keeps which browser it belongs to.
struct TPLCallbackInfo {
    int FBrowserId = 0;
};

class TPLAppExtension : public TPLCefCustomExtension
{
public:
    static inline const QString ExtensionName = QStringLiteral("pl/ext");
    static inline const QString ResourceName = QStringLiteral("EXTENSION");
    static inline const QString ScriptFileName = QStringLiteral("extension.js");
    static inline const QString ResourcePassword = QStringLiteral("Kq7mZ2tLx");
    static inline const QString CustomScriptName = QStringLiteral("_custom_script_");

    // The stores "data.db3" and "scripts.db3" lie in ADataDir; empty means the
    // default per-user data folder (never the folder the user picked later).
    explicit TPLAppExtension(const QString &ADataDir = QString());
    ~TPLAppExtension() override;

    bool ProgramMessage(TPLPageBridge &ABridge, const QString &AName, const QVariantList &AArgs) override;

    // The session key AName followed by the browser's id.
    QString GetSessionVars(TPLPageBridge &ABridge, const QString &AName);
    void SetSessionVars(TPLPageBridge &ABridge, const QString &AName, const QString &AValue);
    // Sends "log_debug"; page scripts cannot call it.
    void logDebug(TPLPageBridge &ABridge, const QString &AStr);

    // Pages of these sites (scheme, host without "www." and port) may store
    // scripts that later run in other sites' pages. The maker's sites by default.
    static void SetScriptSites(const QStringList &AUrls);
    static QStringList ScriptSites();
    static bool IsScriptSite(const QString &AUrl);

    // A process-wide instance of its own, made on first call.
    static TPLAppExtension &GetInstance();

    // What went wrong with the stores when they were opened at start-up.
    QStringList StartupProblems() const { return FStartupProblems; }

    // The project data store in use ("" when none is open).
    QString ProjectDataFile() const { return FProjectDataFile; }
    int CallbackCount() const { return int(FCallbacks.size()); }

private:
    void Send(TPLPageBridge &ABridge, const QString &AName, const QVariantList &AArgs);
    void RunInPage(TPLPageBridge &ABridge, const QString &AScript);
    // The stores, opened on first use; a store that cannot be opened throws.
    TPLCefExtSettings &Session();
    TPLDictionaryDB &Data();
    TPLCefExtScripts &Scripts();
    // The running project's store as "project_info" names it; false when none.
    bool ProjectData();
    QString CustomScript();

    bool download(TPLPageBridge &, const QJsonArray &, QJsonValue &);
    bool appEventNotify(TPLPageBridge &, const QJsonArray &, QJsonValue &);
    bool browserDialog(TPLPageBridge &, const QJsonArray &, QJsonValue &);
    bool executeJavaScript(TPLPageBridge &, const QJsonArray &, QJsonValue &);
    bool fileContent(TPLPageBridge &, const QJsonArray &, QJsonValue &);
    bool fileExists(TPLPageBridge &, const QJsonArray &, QJsonValue &);
    bool fileUpdateNeeded(TPLPageBridge &, const QJsonArray &, QJsonValue &);
    bool fileUpdate(TPLPageBridge &, const QJsonArray &, QJsonValue &);
    bool getDomainWithoutSuffix(TPLPageBridge &, const QJsonArray &, QJsonValue &);
    bool sameDomains(TPLPageBridge &, const QJsonArray &, QJsonValue &);
    bool getGlobalVar(TPLPageBridge &, const QJsonArray &, QJsonValue &);
    bool setGlobalVar(TPLPageBridge &, const QJsonArray &, QJsonValue &);
    bool getSessionVar(TPLPageBridge &, const QJsonArray &, QJsonValue &);
    bool setSessionVar(TPLPageBridge &, const QJsonArray &, QJsonValue &);
    bool readData(TPLPageBridge &, const QJsonArray &, QJsonValue &);
    bool writeData(TPLPageBridge &, const QJsonArray &, QJsonValue &);
    bool readProjectData(TPLPageBridge &, const QJsonArray &, QJsonValue &);
    bool writeProjectData(TPLPageBridge &, const QJsonArray &, QJsonValue &);
    bool createProjectData(TPLPageBridge &, const QJsonArray &, QJsonValue &);
    bool getInfo(TPLPageBridge &, const QJsonArray &, QJsonValue &);
    bool isProcessRunning(TPLPageBridge &, const QJsonArray &, QJsonValue &);
    bool isProcessAborted(TPLPageBridge &, const QJsonArray &, QJsonValue &);

    QMap<QString, QString> FAppVars;
    std::unique_ptr<TPLCefExtSettings> FSettings;
    std::unique_ptr<TPLDictionaryDB> FData;
    std::unique_ptr<TPLDictionaryDB> FProjectData;
    std::unique_ptr<TPLCefExtScripts> FScripts;
    std::vector<TPLCallbackInfo> FCallbacks;
    QString FProjectDataFile;
    QStringList FStartupProblems;
    // By browser: the end its page reported since its last start. The same end
    // reported again would end the next page the pool gave the browser.
    QHash<int, QString> FReportedEnds;
    // The session file the store has open; the pool may replace the file.
    quint64 FSessionDevice = 0;
    quint64 FSessionInode = 0;
};

// The program's handler, made by InitPageExtension; none before.
extern TPLAppExtension *AppExtensionHandler;

// Reads "extension.js" from the resource, makes AppExtensionHandler and installs
// both in the page bridge, so that every page made afterwards gets the
// extension. Call once at start, after InitGlobals and before the first page.
// On an error it writes the debug log and leaves pages without the extension.
bool InitPageExtension();
// Removes the extension from the bridge and frees the handler.
void FinalizePageExtension();
