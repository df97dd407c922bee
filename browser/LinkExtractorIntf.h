#pragma once

// The parser-browser pool as the crawl sees it: Qt Core only, so that the
// projects library can use it without the browser engine, and tests can put a
// fake in its place.

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class TPLChromium;
class TPLCefExtSettings;

// Sender is the parser browser that found the link.
using TPLAddDownloadItemEvent =
    std::function<void(TPLChromium *Sender, const QString &AUrl, const QString &ARef, const QString &ATag,
                       const QString &AFileName, int AScanDepth, bool ABypassFilters)>;
using TPLShowStickerEvent = std::function<void(TPLChromium *Sender, const QString &Msg, const QString &Code)>;
// Sender is a parser browser, or the pool for its debug messages.
using TPLTextMessageEvent = std::function<void(QObject *Sender, const QString &Msg)>;
using TPLBrowserNotifyEvent = std::function<void(TPLChromium *Sender)>;
using TPLPoolNotifyEvent = std::function<void(QObject *Sender)>;
// AUrl is the address of the browser's main frame when the title came.
using TPLTitleChangeEvent =
    std::function<void(TPLChromium *Sender, const QString &AUrl, const QString &ATitle)>;

class TPLLinkExtractorIntf : public QObject
{
public:
    ~TPLLinkExtractorIntf() override = default;

    // The session store shared with the page scripts ("custom_script",
    // "project_info", "handle-multi-page" are written by the project).
    virtual TPLCefExtSettings &Settings() = 0;

    virtual TPLChromium *AddBrowser(int ACount) = 0;
    virtual void ClearBrowsers() = 0;
    virtual int BrowserCount() const = 0;
    // The page a browser was given last (its URL as handed to Parse).
    virtual QString BrowserUrl(const TPLChromium *ABrowser) const = 0;
    virtual bool Busy() const = 0;
    // Pages handed to Parse that wait for a free browser.
    virtual int QueueCount() const = 0;

    virtual void Run() = 0;
    virtual bool Parse(const QString &AUrl, const QString &ARef, int AScanDepth,
                       const QString &ASourceHtml) = 0;
    virtual void Abort() = 0;
    virtual void Finish() = 0;
    // Thread-safe: called by download workers; answers at once.
    virtual QString GetCookies(const QString &AUrl) = 0;
    virtual bool SetCookies(const QString &AUrl, const QStringList &ACookies) = 0;
    virtual void SetAppQueuedLinks(int ACount) = 0;
    virtual void DebugMessage(const QString &AMsg) = 0;

    TPLPoolNotifyEvent OnDone;
    TPLTextMessageEvent OnDebugMessage;
    TPLAddDownloadItemEvent OnAddDownloadItem;
    TPLTextMessageEvent OnStatusMessage;
    TPLBrowserNotifyEvent OnPageLoadStart;
    TPLBrowserNotifyEvent OnPageLoadEnd;
    TPLBrowserNotifyEvent OnPageParseStart;
    TPLBrowserNotifyEvent OnPageParseEnd;
    TPLBrowserNotifyEvent OnPageParseAbort;
    TPLShowStickerEvent OnShowSticker;
    TPLTitleChangeEvent OnTitleChange;
};

// The program installs the real pool's maker at start; the projects module
// makes its GlobalLinkExtractor with it.
using TPLLinkExtractorFactory = std::function<std::unique_ptr<TPLLinkExtractorIntf>()>;

inline TPLLinkExtractorFactory &LinkExtractorFactory()
{
    static TPLLinkExtractorFactory factory;
    return factory;
}

// None when no maker is installed.
inline std::unique_ptr<TPLLinkExtractorIntf> CreateLinkExtractor()
{
    return LinkExtractorFactory() ? LinkExtractorFactory()() : nullptr;
}
