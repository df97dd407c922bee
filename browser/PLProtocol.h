#pragma once

// Names, keys and statements shared by the program and the page scripts.

#include <QMap>
#include <QString>
#include <QStringList>

// Messages from a page to the program.
inline const QString PLMsgAddDownloadItem = QStringLiteral("add_download_item");
inline const QString PLMsgShowSticker = QStringLiteral("show_sticker");
inline const QString PLMsgStatusText = QStringLiteral("status_text");
inline const QString PLMsgProcessStart = QStringLiteral("process_start");
inline const QString PLMsgProcessAbort = QStringLiteral("process_abort");
inline const QString PLMsgProcessFinish = QStringLiteral("process_finish");
inline const QString PLMsgSetUserAgent = QStringLiteral("set_user_agent");
inline const QString PLMsgExtensionInitialized = QStringLiteral("extension_initialized");
inline const QString PLMsgBrowserDialog = QStringLiteral("browser_dialog");
inline const QString PLMsgDownloadSetup = QStringLiteral("download_setup");
inline const QString PLMsgOpenUrlInExternalBrowser = QStringLiteral("open_url_in_external_browser");
inline const QString PLMsgCreateProject = QStringLiteral("create_project");
inline const QString PLMsgContextCreated = QStringLiteral("context_created");
inline const QString PLMsgNotify = QStringLiteral("notify");
inline const QString PLMsgLogDebug = QStringLiteral("log_debug");

// Messages from the program to a page ("browser_dialog" goes both ways).
inline const QString PLMsgSetAppVar = QStringLiteral("set_app_var");
inline const QString PLAppVarQueuedLinks = QStringLiteral("queuedlinks");

// Keys of the session store.
inline const QString PLKeyAborted = QStringLiteral("aborted");
inline const QString PLKeyRunning = QStringLiteral("running");
inline const QString PLKeyDebug = QStringLiteral("debug");
inline const QString PLKeyHandleMultiPage = QStringLiteral("handle-multi-page");
inline const QString PLKeyCustomScript = QStringLiteral("custom_script");
inline const QString PLKeyProjectInfo = QStringLiteral("project_info");

inline const QString PLBoolText(bool AValue)
{
    return AValue ? QStringLiteral("true") : QStringLiteral("false");
}

// Statements the program runs in a page's main frame.
inline const QString PLKindParser = QStringLiteral("parser");
inline const QString PLKindBrowser = QStringLiteral("browser");
inline const QString PLFuncOnPageLoad = QStringLiteral("$plapp.onPageLoad");
inline const QString PLFuncOnContextCreated = QStringLiteral("$plapp.onContextCreated");
inline const QString PLStatementTabDomContentLoaded = QStringLiteral(
    "window.addEventListener(\"DOMContentLoaded\", (event) => {    $plapp.onPageLoad(\"browser\");});");
inline const QString PLStatementDoPageAction = QStringLiteral("$plparser.doPageAction();");

// `AFunction("AArgument");` - the argument is one of the fixed words above.
QString PLCallStatement(const QString &AFunction, const QString &AArgument);

// "add_download_item" as a parser browser reads it; missing keys give false or "".
struct TPLAddDownloadItemData {
    bool ParseOnly = false;
    QString Url;
    QString Ref;
    QString Tag;
    QString FileName;
    bool BypassFilters = false;
};
// False when the text is not a JSON object.
bool PLParseAddDownloadItem(const QString &AJson, TPLAddDownloadItemData &AData);

// [1] of "browser_dialog" as a browser tab reads it.
struct TPLBrowserDialogRequest {
    QString Url;
    bool ShowToolbar = true;
    bool Resizeable = true;
};
bool PLParseBrowserDialogRequest(const QString &AJson, TPLBrowserDialogRequest &ARequest);

// "create_project" as a browser tab reads it. Keys the script left out are
// listed as absent in Present so the reader keeps its own defaults for them.
struct TPLCreateProjectRequest {
    QStringList Present;
    bool UseWizard = false;
    QStringList Urls;
    QString Title;
    QString Mime;
    int ScanDepth = 0;
    bool ScanWithinFolder = false;
    bool ScanImageLinks = false;
    bool ExternalFiles = false;
    bool ExternalPages = false;
    int ExternalScanDepth = 0;
    bool Http = false;
    bool Https = false;
    int ParserInstances = 0;
    QString FileName;
    QString Folder;
    QString ExtFileName;
    QString ExtFolder;
    QString ExcludeFilters;
    int MinSize = 0;
    int MaxSize = 0;
    int MinWidth = 0;
    int MinHeight = 0;
    QString ProjectFolder;
    bool Has(const QString &AKey) const { return Present.contains(AKey); }
    // Present with that type; an integer is a whole JSON number.
    enum TJsonType { jtNone, jtBool, jtInt, jtNumber, jtString, jtList, jtOther };
    QMap<QString, TJsonType> Types;
    bool Has(const QString &AKey, TJsonType AType) const
    {
        const TJsonType t = Types.value(AKey, jtNone);
        return t == AType || (AType == jtNumber && t == jtInt);
    }
};
bool PLParseCreateProjectRequest(const QString &AJson, TPLCreateProjectRequest &ARequest);
