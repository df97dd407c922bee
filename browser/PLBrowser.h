#pragma once

// The form inside each tab of the main window's web browser: a navigation bar
// with the address box over one browser. Page loads are hooked so that the
// page script learns when a page is ready; links and popups that want a new
// window become new tabs of the owner.

#include "PLPageBridge.h"

#include <QElapsedTimer>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>
#include <QWidget>
#include <functional>
#include <memory>

class QComboBox;
class QMenu;
class QToolBar;
class QToolButton;
class QWebEngineNewWindowRequest;

// AUrl to open in a new tab; whether the new tab takes the focus.
using TPLBrowserOpenNewTab = std::function<void(const QString &AUrl, bool AFocusTab)>;

// The page of a tab. OnBeforeBrowse may cancel a navigation (false); it is
// told whether the user started it (a link clicked, an address typed or a
// form sent by the user), as opposed to a script or a redirect.
class TPLTabPage : public TPLBridgedPage
{
    Q_OBJECT
public:
    explicit TPLTabPage(QObject *AParent = nullptr);
    std::function<bool(const QUrl &AUrl, bool AIsMainFrame, bool AUserInitiated)> OnBeforeBrowse;
    // The last user input (mouse press or key) in the page's view.
    void UserInput() { FLastInput.start(); }

protected:
    bool acceptNavigationRequest(const QUrl &AUrl, NavigationType AType, bool AIsMainFrame) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel ALevel, const QString &AMessage, int ALine,
                                  const QString &ASource) override;

private:
    QElapsedTimer FLastInput;
};

// The view of a tab, with the program's context menu.
class TPLTabView : public QWebEngineView
{
    Q_OBJECT
public:
    using QWebEngineView::QWebEngineView;
    // The engine's standard menu for the last context-menu request, without
    // View Source and printing, with "Open link in new tab" on links.
    QMenu *CreateContextMenu();
    std::function<void(const QString &AUrl)> OnOpenLinkInNewTab;

protected:
    void contextMenuEvent(QContextMenuEvent *AEvent) override;
};

class TfrmBrowser : public QWidget
{
    Q_OBJECT
public:
    static inline const QString ToolbarImageBack = QStringLiteral("back");
    static inline const QString ToolbarImageRefresh = QStringLiteral("refresh");
    static inline const QString ToolbarImageStop = QStringLiteral("stop");
    static constexpr int TitleLength = 30;
    static constexpr int StatusLength = 120;
    static constexpr int StatusTimeout = 3000;
    // Requests whose address holds this are cancelled.
    static inline const QString OutsideServiceHost = QStringLiteral("google-analytics.com");

    // CreateBrowserForm: a form owned by AOwner that opens AUrl once shown.
    TfrmBrowser(QWidget *AOwner, const QString &AUrl);
    ~TfrmBrowser() override;

    QWidget *panBrowserNavToolbar;
    QToolBar *ToolBar3;
    QToolButton *btnBack;
    QToolButton *btnForward;
    QToolButton *btnHome;
    QToolButton *btnRefresh;
    QToolButton *btnExec;
    QComboBox *cbUrl;

    // Starts loading the first address (also done when the form is first shown).
    void Start();
    TPLTabView *GetWB() const { return FWB; }
    TPLTabPage *Page() const { return FPage; }
    const QString &Url() const { return FUrl; }

    TPLBrowserOpenNewTab OnOpenNewTab;

    // The product site's start page.
    static QString StartPageUrl();
    // True for the product site's host (without "www.") and its subdomains.
    static bool IsProductHost(const QString &AHost);
    // Every request of every tab passes here after the form's own checks
    // (tests make sure that nothing leaves the machine).
    static inline std::function<void(QWebEngineUrlRequestInfo &)> OnRequest;

    // The navigation bar's actions.
    void GoBack();
    void GoForward();
    void GoHome();
    void RefreshOrStop();
    void StartDownload();
    void NavigateFromAddressBar(const QString &AText);

protected:
    void showEvent(QShowEvent *AEvent) override;
    bool eventFilter(QObject *AWatched, QEvent *AEvent) override;

private:
    class TInterceptor;
    void LoadingStateChanged();
    void LoadFinished();
    void TitleChanged(const QString &ATitle);
    void StatusMessage(const QString &AText);
    void NewWindowRequested(QWebEngineNewWindowRequest &ARequest);
    void OpenNewTab(const QString &AUrl, bool AFocus);

    QString FUrl;
    bool FNavigateFromAddressBar = false;
    bool FLoading = false;
    bool FStarted = false;
    TPLTabView *FWB;
    TPLTabPage *FPage;
    std::unique_ptr<TInterceptor> FInterceptor;
};

// Caption of a tab: the title, cut to ALength characters followed by "...".
QString PLShortTitle(const QString &ATitle, int ALength);
