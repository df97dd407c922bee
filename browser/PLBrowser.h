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

// What a tab's page may ask of the user: a page's requests that open a dialog
// (a new project, the folder of its downloads) come one at a time. A request
// that comes while one of them is open is dropped and logged; a page that is
// refused MaxRefused times within RefusedWindowMs is told to stop: from then
// on its requests are only logged, until the user reloads it.
class TPLPageDialogGate
{
public:
    static constexpr int MaxRefused = 3;
    static constexpr qint64 RefusedWindowMs = 60000;
    // Lines logged for the requests of a stopped page; the rest are counted.
    static constexpr int LoggedIgnored = 10;

    TPLPageDialogGate();
    // Milliseconds on a steady clock (tests set their own).
    std::function<qint64()> Now;

    // Whether a request named AName from the page APage is taken now;
    // ANeedsDialog: it would open a dialog. A request not taken is logged.
    bool Admit(const QString &AName, const QString &APage, bool ANeedsDialog);
    // A refusal for another reason (logged by the caller); counts like the others.
    void Refuse(const QString &APage);
    void SetDialogOpen(bool AOpen) { FDialogOpen = AOpen; }
    bool DialogOpen() const { return FDialogOpen; }
    bool Stopped() const { return FStopped; }
    // Requests ignored since the page was stopped.
    int Ignored() const { return FIgnored; }
    // The user reloaded the page (or went elsewhere from the navigation bar).
    void Resume(const QString &APage);

private:
    bool FDialogOpen = false;
    bool FStopped = false;
    int FIgnored = 0;
    QList<qint64> FRefusedAt;
};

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
    // The dialogs the tab's pages ask for.
    TPLPageDialogGate &DialogGate() { return FDialogGate; }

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
    void UserReload();

    QString FUrl;
    bool FNavigateFromAddressBar = false;
    bool FLoading = false;
    bool FStarted = false;
    TPLTabView *FWB;
    TPLTabPage *FPage;
    std::unique_ptr<TInterceptor> FInterceptor;
    TPLPageDialogGate FDialogGate;
};

// Caption of a tab: the title, cut to ALength characters followed by "...".
QString PLShortTitle(const QString &ATitle, int ALength);
