/*
 * Builds the call statements the program runs in pages, and turns JSON texts from page scripts
 * into typed request structures. Each parser first requires a JSON object. It then reads each
 * field through helpers that treat a value of the wrong type as missing, so a bad field falls back
 * to a default instead of failing the whole request.
 */
#include "PLProtocol.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>

QString PLCallStatement(const QString &AFunction, const QString &AArgument)
{
    // The argument is placed between quotes without escaping; ($plapp.onPageLoad, parser) gives
    // $plapp.onPageLoad("parser");
    return AFunction + QStringLiteral("(\"") + AArgument + QStringLiteral("\");");
}

static bool ParseObject(const QString &AJson, QJsonObject &AObject)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(AJson.toUtf8(), &error);
    // Both syntax errors and valid JSON that is not an object, such as an array or a number, give
    // false and leave AObject untouched.
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return false;
    AObject = doc.object();
    return true;
}

// A value of the wrong type counts as missing.
static QString Str(const QJsonObject &AObject, const char *AKey)
{
    const QJsonValue v = AObject.value(QLatin1String(AKey));
    return v.isString() ? v.toString() : QString();
}

// Only a real JSON boolean counts; 1 or "true" give ADefault.
static bool Bool(const QJsonObject &AObject, const char *AKey, bool ADefault = false)
{
    const QJsonValue v = AObject.value(QLatin1String(AKey));
    return v.isBool() ? v.toBool() : ADefault;
}

// A non-number gives 0. Numbers are clamped to the int range and then truncated toward zero: 3e10
// gives 2147483647 and -2.7 gives -2.
static int Int(const QJsonObject &AObject, const char *AKey)
{
    const QJsonValue v = AObject.value(QLatin1String(AKey));
    if (!v.isDouble())
        return 0;
    const double d = v.toDouble();
    if (d >= 2147483647.0)
        return 2147483647;
    // Written as -2147483647 - 1 so that no literal is out of the int range.
    if (d <= -2147483648.0)
        return -2147483647 - 1;
    return static_cast<int>(d);
}

bool PLParseAddDownloadItem(const QString &AJson, TPLAddDownloadItemData &AData)
{
    QJsonObject o;
    if (!ParseObject(AJson, o))
        return false;
    // On success every field is overwritten; on failure AData keeps its old values.
    AData.ParseOnly = Bool(o, "parseonly");
    AData.Url = Str(o, "url");
    AData.Ref = Str(o, "ref");
    AData.Tag = Str(o, "tag");
    AData.FileName = Str(o, "filename");
    AData.BypassFilters = Bool(o, "bypassfilters");
    return true;
}

bool PLParseBrowserDialogRequest(const QString &AJson, TPLBrowserDialogRequest &ARequest)
{
    QJsonObject o;
    if (!ParseObject(AJson, o))
        return false;
    ARequest.Url = Str(o, "url");
    // Absent flags default to true, matching the struct's initialisers.
    ARequest.ShowToolbar = Bool(o, "showToolbar", true);
    ARequest.Resizeable = Bool(o, "resizeable", true);
    return true;
}

bool PLParseCreateProjectRequest(const QString &AJson, TPLCreateProjectRequest &ARequest)
{
    QJsonObject o;
    if (!ParseObject(AJson, o))
        return false;
    // Reset first so that fields absent from this text keep no values from an earlier request.
    ARequest = TPLCreateProjectRequest();
    // Lists every key given, including keys whose values are null or of a type no field accepts.
    ARequest.Present = o.keys();
    for (auto it = o.constBegin(); it != o.constEnd(); ++it) {
        const QJsonValue &v = it.value();
        TPLCreateProjectRequest::TJsonType t = TPLCreateProjectRequest::jtOther;
        if (v.isBool())
            t = TPLCreateProjectRequest::jtBool;
        else if (v.isDouble())
            t = v.toDouble() == std::floor(v.toDouble()) && std::abs(v.toDouble()) < 9007199254740992.0
                    ? TPLCreateProjectRequest::jtInt
                    : TPLCreateProjectRequest::jtNumber;
        else if (v.isString())
            t = TPLCreateProjectRequest::jtString;
        else if (v.isArray())
            t = TPLCreateProjectRequest::jtList;
        // The type is recorded for every key, so Has(key, type) can tell a given but wrongly typed
        // value from an absent one.
        ARequest.Types.insert(it.key(), t);
    }
    ARequest.UseWizard = Bool(o, "usewizard");
    // url may be one string or an array, and non-string entries are skipped: ["a", 1, "b"] gives
    // Urls a and b.
    const QJsonValue url = o.value(QLatin1String("url"));
    if (url.isString()) {
        ARequest.Urls << url.toString();
    } else if (url.isArray()) {
        for (const QJsonValue &v : url.toArray())
            if (v.isString())
                ARequest.Urls << v.toString();
    }
    ARequest.Title = Str(o, "title");
    ARequest.Mime = Str(o, "mime");
    // Integer fields go through Int, so 12.9 becomes 12 and a string becomes 0.
    ARequest.ScanDepth = Int(o, "scandepth");
    ARequest.ScanWithinFolder = Bool(o, "scanwithinfolder");
    ARequest.ScanImageLinks = Bool(o, "scanimagelinks");
    ARequest.ExternalFiles = Bool(o, "externalfiles");
    ARequest.ExternalPages = Bool(o, "externalpages");
    ARequest.ExternalScanDepth = Int(o, "externalscandepth");
    ARequest.Http = Bool(o, "http");
    ARequest.Https = Bool(o, "https");
    ARequest.ParserInstances = Int(o, "parserinstances");
    ARequest.FileName = Str(o, "filename");
    ARequest.Folder = Str(o, "folder");
    ARequest.ExtFileName = Str(o, "extfilename");
    ARequest.ExtFolder = Str(o, "extfolder");
    ARequest.ExcludeFilters = Str(o, "excludefilters");
    ARequest.MinSize = Int(o, "minsize");
    ARequest.MaxSize = Int(o, "maxsize");
    ARequest.MinWidth = Int(o, "minwidth");
    ARequest.MinHeight = Int(o, "minheight");
    ARequest.ProjectFolder = Str(o, "projectfolder");
    return true;
}
