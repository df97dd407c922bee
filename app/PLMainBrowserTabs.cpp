// The main window's web browser: the strip of browser tabs, the sticker, and
// what the page scripts of the tabs ask of the window.

#include "PLMain.h"

#include "DMClasses.h"
#include "GeneralHelpers.h"
#include "IGGlobal.h"
#include "IGGlobalSettings.h"
#include "IGUtils.h"
#include "PLBrowser.h"
#include "PLBrowserDialog.h"
#include "PLCefExtension.h"
#include "PLLinkExtractor.h"
#include "PLNewProjectSettings.h"
#include "PLProtocol.h"
#include "UrlHelpers.h"
#include "ZTreeView.h"

#include <QDebug>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWebEngineScript>
#include <utility>

namespace
{
// The longest user agent a page may set, in characters; a longer value is ignored and the current
// one stays.
constexpr int MaxUserAgentLength = 512;
// Page downloads that may wait for the folder being asked.
constexpr int MaxHeldPageDownloads = 1000;

// The page of a tab has a dialog open while this lives.
class TPageDialogScope
{
public:
    // Opens the tab's dialog gate for as long as this object lives, so the gate closes again on
    // every way out of the scope, early returns included.
    explicit TPageDialogScope(TfrmBrowser *AForm) : FForm(AForm)
    {
        if (FForm)
            FForm->DialogGate().SetDialogOpen(true);
    }
    ~TPageDialogScope()
    {
        if (FForm)
            FForm->DialogGate().SetDialogOpen(false);
    }
    // A copy would close the gate twice, the first time while the dialog is still shown.
    TPageDialogScope(const TPageDialogScope &) = delete;
    TPageDialogScope &operator=(const TPageDialogScope &) = delete;

private:
    // Guarded so that a tab closed while its dialog is shown leaves the destructor nothing to
    // reset: the pointer is then null.
    QPointer<TfrmBrowser> FForm;
};

// The tab's current address as text, used as the key for the dialog gate and in log lines; AForm
// and its page must exist.
QString PageOf(TfrmBrowser *AForm)
{
    return AForm->Page()->url().toString();
}

// Scheme, host and port: the page a sticker came from.
QString OriginOf(const QUrl &AUrl)
{
    if (!AUrl.isValid() || AUrl.host().isEmpty())
        return {};
    const QString scheme = AUrl.scheme().toLower();
    return scheme + QStringLiteral("://") + AUrl.host().toLower() + QLatin1Char(':') +
           QString::number(AUrl.port(scheme == QLatin1String("https") ? 443 : 80));
}

// Over MaxUserAgentLength characters, or any C0 control character or DEL, refuses the whole value,
// so no CR or LF can reach a request header. An empty value passes.
bool IsUsableUserAgent(const QString &AValue)
{
    if (AValue.size() > MaxUserAgentLength)
        return false;
    for (QChar c : AValue)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
    return true;
}

// A tree folder path that a page names ("Pics/Cats"): each folder name made
// safe like a file name from the web, and never one of the tree's own nodes.
QString SafePageFolderPath(const QString &APath)
{
    // Reserved names are compared without case and given a leading underscore, so "my projects"
    // becomes "_my projects". Empty segments are skipped: "//Pics//Cats/" gives "Pics/Cats". A
    // segment that is empty after cleaning is dropped, and the whole result may be empty.
    static const QStringList Reserved = {QStringLiteral("{ Web Browser }"), QStringLiteral("My Projects")};
    QStringList Parts;
    for (const QString &Part : APath.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        QString Name = MakeSafeFileName(Part.trimmed(), QLatin1Char('_')).trimmed().left(255);
        if (Name.isEmpty())
            continue;
        for (const QString &R : Reserved)
            if (Name.compare(R, Qt::CaseInsensitive) == 0)
                Name = QLatin1Char('_') + Name;
        Parts << Name;
    }
    return Parts.join(QLatin1Char('/'));
}

// The integer of a request field within [AMin, AMax] (or exactly AAlso).
bool InRange(int AValue, int AMin, int AMax, int AAlso = -1)
{
    // AAlso below zero means there is no extra value. For example, InRange(0, 1, 3) is false, and
    // InRange(2147483647, 1, 9999, 2147483647) is true.
    return (AValue >= AMin && AValue <= AMax) || (AAlso >= 0 && AValue == AAlso);
}
} // namespace

// Clicks on the sticker.
class TClickFilter : public QObject
{
public:
    // Calls AClick on each left button release it sees.
    TClickFilter(QObject *AParent, std::function<void()> AClick) : QObject(AParent), FClick(std::move(AClick))
    {
    }
    bool eventFilter(QObject *, QEvent *AEvent) override
    {
        if (AEvent->type() == QEvent::MouseButtonRelease &&
            static_cast<QMouseEvent *>(AEvent)->button() == Qt::LeftButton)
            FClick();
        // Never consumes the event, so the watched widget still gets the release.
        return false;
    }

private:
    std::function<void()> FClick;
};

// Tab strip events: middle clicks on tabs and resizes of the strip.
class TBrowserTabsFilter : public QObject
{
public:
    explicit TBrowserTabsFilter(TfrmPelmora *AWindow, QTabWidget *ATabs)
        : QObject(ATabs), FWindow(AWindow), FTabs(ATabs)
    {
    }
    bool eventFilter(QObject *AWatched, QEvent *AEvent) override
    {
        // Once the window is closing, every event passes through untouched.
        if (FWindow->Closing())
            return false;
        // A middle press on the strip closes the tab under the cursor. The press is consumed even
        // over an empty part of the strip, so the tab bar never handles a middle press itself.
        if (AWatched == FTabs->tabBar() && AEvent->type() == QEvent::MouseButtonPress) {
            auto *e = static_cast<QMouseEvent *>(AEvent);
            if (e->button() == Qt::MiddleButton) {
                const int index = FTabs->tabBar()->tabAt(e->position().toPoint());
                if (index >= 0)
                    FWindow->CloseBrowserPage(index);
                return true;
            }
        } else if (AWatched == FTabs && AEvent->type() == QEvent::Resize) {
            // The "no tabs" label is placed by hand inside the tab widget, so it is centred again
            // on each resize.
            if (FWindow->panNoTabs) {
                QLabel *l = FWindow->panNoTabs;
                l->adjustSize();
                l->move((FTabs->width() - l->width()) / 2, (FTabs->height() - l->height()) / 2);
            }
        }
        return false;
    }

private:
    // Not owned: the filter is parented to the tab widget and goes with it.
    TfrmPelmora *FWindow;
    QTabWidget *FTabs;
};

// ---------------------------------------------------------------- start-up

void TfrmPelmora::InitBrowserTabs()
{
    // A single-shot 50 ms timer. The browser dialog that a page requests is shown from its
    // timeout, outside the engine's message callback.
    FCallbackTimer = new QTimer(this);
    FCallbackTimer->setObjectName(QStringLiteral("FCallbackTimer"));
    FCallbackTimer->setInterval(50);
    FCallbackTimer->setSingleShot(true);
    connect(FCallbackTimer, &QTimer::timeout, this, [this] {
        if (!FClosing)
            OnCallbackTimer();
    });
    // With no folder set, the first page download of the session asks for one.
    FPageDownloadDir.clear();
}

void TfrmPelmora::CreateBrowserTabs()
{
    // The sticker sits above the right-hand part.
    auto *panRight = new QWidget;
    panRight->setObjectName(QStringLiteral("panRightPart"));
    // It takes the notebook's place in the splitter, stretch included.
    panRight->setSizePolicy(nbRightPart->sizePolicy());
    // The notebook leaves the splitter here and is put back below the sticker further down.
    splRight->replaceWidget(splRight->indexOf(nbRightPart), panRight);
    auto *RightLayout = new QVBoxLayout(panRight);
    RightLayout->setContentsMargins(0, 0, 0, 0);
    RightLayout->setSpacing(0);
    panSticker = new QWidget(panRight);
    panSticker->setObjectName(QStringLiteral("panSticker"));
    panSticker->setAutoFillBackground(true);
    QPalette Pal = panSticker->palette();
    Pal.setColor(QPalette::Window, QColor(0xff, 0xf4, 0xb0));
    Pal.setColor(QPalette::WindowText, Qt::black);
    panSticker->setPalette(Pal);
    auto *StickerLayout = new QHBoxLayout(panSticker);
    StickerLayout->setContentsMargins(8, 4, 4, 4);
    lblSticker = new QLabel(panSticker);
    lblSticker->setObjectName(QStringLiteral("lblSticker"));
    lblSticker->setWordWrap(true);
    // Plain text, so the page's sticker text is shown as written and never rendered as markup or
    // links.
    lblSticker->setTextFormat(Qt::PlainText);
    // The same filter is installed on the label and on the panel, so a click on either counts.
    auto *Click = new TClickFilter(panSticker, [this] {
        if (!FClosing)
            panStickerClick();
    });
    FEventFilters << Click;
    lblSticker->installEventFilter(Click);
    panSticker->installEventFilter(Click);
    btnCloseSticker = new QToolButton(panSticker);
    btnCloseSticker->setObjectName(QStringLiteral("btnCloseSticker"));
    btnCloseSticker->setAutoRaise(true);
    btnCloseSticker->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
    connect(btnCloseSticker, &QToolButton::clicked, this, [this] {
        if (!FClosing)
            panSticker->hide();
    });
    StickerLayout->addWidget(lblSticker, 1);
    StickerLayout->addWidget(btnCloseSticker, 0, Qt::AlignTop);
    // Hidden until a page asks for a sticker with non-empty text.
    panSticker->hide();
    RightLayout->addWidget(panSticker);
    // Stretch 1 keeps the sticker at its own height and gives the notebook the rest.
    RightLayout->addWidget(nbRightPart, 1);
    // Changing the notebook's parent hid it, so it is shown again here.
    nbRightPart->show();

    pgBrowsers->setDocumentMode(true);
    pgBrowsers->setUsesScrollButtons(true);
    // Titles are never elided; the scroll buttons move the strip instead.
    pgBrowsers->setElideMode(Qt::ElideNone);
    pgBrowsers->tabBar()->setSelectionBehaviorOnRemove(QTabBar::SelectRightTab);
    pgBrowsers->setStyleSheet(QStringLiteral("QTabBar::tab { height: 26px; }"));
    auto *Corner = new QWidget(pgBrowsers);
    auto *CornerLayout = new QHBoxLayout(Corner);
    CornerLayout->setContentsMargins(0, 2, 2, 0);
    CornerLayout->setSpacing(0);
    btnAddBrowserPage = new QToolButton(Corner);
    btnAddBrowserPage->setObjectName(QStringLiteral("btnAddBrowserPage"));
    btnAddBrowserPage->setText(QStringLiteral("+"));
    btnAddBrowserPage->setToolTip(QStringLiteral("New tab"));
    btnAddBrowserPage->setAutoRaise(true);
    btnCloseCurrentBrowserPage = new QToolButton(Corner);
    btnCloseCurrentBrowserPage->setObjectName(QStringLiteral("btnCloseCurrentBrowserPage"));
    btnCloseCurrentBrowserPage->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
    btnCloseCurrentBrowserPage->setToolTip(QStringLiteral("Close tab"));
    btnCloseCurrentBrowserPage->setAutoRaise(true);
    CornerLayout->addWidget(btnAddBrowserPage);
    CornerLayout->addWidget(btnCloseCurrentBrowserPage);
    pgBrowsers->setCornerWidget(Corner, Qt::TopRightCorner);
    connect(btnAddBrowserPage, &QToolButton::clicked, this, [this] {
        if (FClosing)
            return;
        // Hidden first, so the label never covers the tab that is about to appear.
        panNoTabs->hide();
        CreateBrowserPage(TfrmBrowser::StartPageUrl(), true);
    });
    connect(btnCloseCurrentBrowserPage, &QToolButton::clicked, this, [this] {
        if (!FClosing)
            CloseBrowserPage(-1);
    });
    // A child of the tab widget, not a tab. The filter centres it on resize, and CloseBrowserPage
    // shows it when the last tab goes.
    panNoTabs = new QLabel(QStringLiteral("No tabs to show"), pgBrowsers);
    panNoTabs->setObjectName(QStringLiteral("panNoTabs"));
    panNoTabs->hide();
    auto *Filter = new TBrowserTabsFilter(this, pgBrowsers);
    FEventFilters << Filter;
    pgBrowsers->installEventFilter(Filter);
    // A single filter watches both the tab widget, for resizes, and its tab bar, for middle
    // clicks.
    pgBrowsers->tabBar()->installEventFilter(Filter);
    connect(pgBrowsers, &QTabWidget::currentChanged, this, [this] {
        if (!FClosing)
            pgBrowsersChange();
    });

    // The window always starts with one focused tab on the start page.
    CreateBrowserPage(TfrmBrowser::StartPageUrl(), true);
}

// ---------------------------------------------------------------- tabs

TfrmBrowser *TfrmPelmora::BrowserForm(int Index) const
{
    // Null when there is no tab widget, when the index is out of range (-1 included, as with no
    // tabs) or when the sheet has no form as a direct child.
    QWidget *Sheet = pgBrowsers ? pgBrowsers->widget(Index) : nullptr;
    return Sheet ? Sheet->findChild<TfrmBrowser *>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

QWebEngineView *TfrmPelmora::GetCurrentWB() const
{
    TfrmBrowser *Form = pgBrowsers ? BrowserForm(pgBrowsers->currentIndex()) : nullptr;
    return Form ? Form->GetWB() : nullptr;
}

void TfrmPelmora::CreateBrowserPage(const QString &AUrl, bool AFocusTab)
{
    if (FClosing)
        return;
    // An empty address opens the start page.
    const QString Url = AUrl.isEmpty() ? TfrmBrowser::StartPageUrl() : AUrl;
    auto *Sheet = new QWidget;
    Sheet->setObjectName(QStringLiteral("BrowserSheet"));
    auto *SheetLayout = new QVBoxLayout(Sheet);
    SheetLayout->setContentsMargins(0, 0, 0, 0);
    auto *Form = new TfrmBrowser(Sheet, Url);
    SheetLayout->addWidget(Form);
    // The bridge can call back after the tab is closed; the guarded pointer is null by then, and
    // the message is dropped.
    const QPointer<TfrmBrowser> Guard(Form);
    Form->Page()->Bridge()->OnProcessMessage = [this, Guard](const QString &Name, const QVariantList &Args) {
        if (Guard && !FClosing)
            WB_OnProcessMessageReceived(Guard, Name, Args);
    };
    // The window's answer decides whether the navigation goes on; see WB_OnBeforeBrowse.
    Form->Page()->OnBeforeBrowse = [this](const QUrl &Url, bool MainFrame, bool User) {
        return WB_OnBeforeBrowse(Url, MainFrame, User);
    };
    // Tabs that a page opens go through this same path, so they get the same handlers.
    Form->OnOpenNewTab = [this](const QString &Url, bool Focus) { CreateBrowserPage(Url, Focus); };
    // Background tabs load too.
    Form->Start();

    panNoTabs->hide();
    // Updates stay off while the new tab is made current and, for a background tab, switched back,
    // so nothing flashes.
    pgBrowsers->setUpdatesEnabled(false);
    const int Old = pgBrowsers->currentIndex();
    const int Index = pgBrowsers->addTab(Sheet, QStringLiteral("Loading..."));
    // For example, with tab 2 active and the new tab at index 5, a background open selects 5 and
    // then 2 again. With no tabs before, Old is -1, so the new tab stays current even unfocused.
    pgBrowsers->setCurrentIndex(Index);
    if (!AFocusTab && Old >= 0)
        pgBrowsers->setCurrentIndex(Old);
    pgBrowsers->setUpdatesEnabled(true);
}

void TfrmPelmora::CloseBrowserPage(int Index)
{
    // An index of -1 means the current tab. An index at or past the end does nothing.
    const int Count = pgBrowsers->count();
    if (Count == 0)
        return;
    const int Active = pgBrowsers->currentIndex();
    if (Index < 0)
        Index = Active;
    if (Index >= Count)
        return;
    pgBrowsers->setUpdatesEnabled(false);
    // The rightmost active tab hands over to its left neighbour, any other
    // active tab to its right one; closing another tab keeps the active one.
    int NewActive = Active;
    // For example, with 4 tabs and tab 3 active, closing 3 makes 2 active. With tab 1 active,
    // closing 1 keeps index 1, which is now the former right neighbour. With tab 2 active, closing
    // 0 makes 1 active, which is the same tab. Closing the last tab gives -1, and no tab is
    // selected.
    if (Index == Active)
        NewActive = Index == Count - 1 ? Index - 1 : Index;
    else if (Index < Active)
        NewActive = Active - 1;
    // Taken before removal, because removing the tab does not delete its page.
    QWidget *Sheet = pgBrowsers->widget(Index);
    {
        // Signals are blocked, so removing the tab and choosing the next one raise no
        // currentChanged. pgBrowsersChange is called by hand below, and only when the closed tab
        // was the active one.
        const QSignalBlocker Block(pgBrowsers);
        pgBrowsers->removeTab(Index);
        if (NewActive >= 0)
            pgBrowsers->setCurrentIndex(NewActive);
    }
    // Not now: this may run inside one of the page's own handlers.
    Sheet->hide();
    Sheet->deleteLater();
    // Count is the number of tabs before the close, so 1 means the strip is now empty.
    if (Count == 1) {
        panNoTabs->adjustSize();
        panNoTabs->move((pgBrowsers->width() - panNoTabs->width()) / 2,
                        (pgBrowsers->height() - panNoTabs->height()) / 2);
        panNoTabs->show();
        // Raised so the label stays above the empty tab widget's own children.
        panNoTabs->raise();
    }
    pgBrowsers->setUpdatesEnabled(true);
    if (Index == Active)
        pgBrowsersChange();
}

void TfrmPelmora::pgBrowsersChange()
{
    // Gives keyboard focus to the page of the tab now shown, if there is one.
    if (QWebEngineView *WB = GetCurrentWB())
        WB->setFocus();
}

void TfrmPelmora::OpenUrl(const QString &AUrl)
{
    if (AUrl.isEmpty() || FClosing)
        return;
    // A set hook takes over the whole request; the tree and the tabs are left alone.
    if (OpenUrlHook) {
        OpenUrlHook(AUrl);
        return;
    }
    // Selects the browser node in the tree and shows its page, then opens the address in a new
    // focused tab.
    tvProjects->setCurrentItem(FBrowserNode);
    ShowBrowserPage();
    CreateBrowserPage(AUrl, true);
}

// ---------------------------------------------------------------- sticker

void TfrmPelmora::LinkExtShowSticker(TPLChromium *Sender, const QString &Text, const QString &Code)
{
    // The cast picks the QObject overload, which works out the sender's page itself.
    LinkExtShowSticker(static_cast<QObject *>(Sender), Text, Code);
}

void TfrmPelmora::LinkExtShowSticker(QObject *Sender, const QString &Text, const QString &Code)
{
    if (FClosing)
        return;
    // The code may run only in a page of the site that asked for it.
    QUrl From;
    // The origin comes from the sender's own page. Any other sender gives an empty origin, and
    // then a click never runs the code.
    if (auto *Form = qobject_cast<TfrmBrowser *>(Sender))
        From = Form->Page()->url();
    else if (auto *Browser = qobject_cast<TPLChromium *>(Sender); Browser && Browser->Page())
        From = Browser->Page()->url();
    FStickerOrigin = OriginOf(From);
    lblSticker->setText(Text);
    // Empty text hides the sticker, but the code and origin are still replaced.
    panSticker->setVisible(!Text.isEmpty());
    FStickerCode = Code;
    // The hand cursor shows only when a click would run code.
    panSticker->setCursor(Code.isEmpty() ? Qt::ArrowCursor : Qt::PointingHandCursor);
    lblSticker->setCursor(panSticker->cursor());
}

void TfrmPelmora::panStickerClick()
{
    QWebEngineView *WB = GetCurrentWB();
    // Nothing runs without code, without a current tab or without a known origin.
    if (FStickerCode.isEmpty() || !WB || FStickerOrigin.isEmpty())
        return;
    if (OriginOf(WB->page()->url()) != FStickerOrigin)
        return;
    // Runs in the page's own script world, where the page's scripts live.
    WB->page()->runJavaScript(FStickerCode, QWebEngineScript::MainWorld);
}

// ---------------------------------------------------------------- page messages

void TfrmPelmora::WB_OnProcessMessageReceived(TfrmBrowser *Form, const QString &Name,
                                              const QVariantList &Args)
{
    // Messages that change the program's own settings or start another
    // program are taken from the maker's pages only, as stored scripts are: the
    // tab's page and the frame that sent the message both of its sites. A
    // frame of opaque or unknown origin is of no site.
    if (Name == PLMsgSetUserAgent || Name == PLMsgOpenUrlInExternalBrowser || Name == PLMsgDownloadSetup) {
        // The frame that sent the message; it may differ from the tab's top page.
        const QUrl Origin = Form->Page()->Bridge()->MessageOrigin();
        const QUrl Page = Form->Page()->url();
        const bool PageOk = TPLAppExtension::IsScriptSite(Page.toString());
        if (!PageOk || !TPLAppExtension::IsScriptSite(Origin.toString())) {
            // The log names the first check that failed: the tab's page, else the frame.
            const QString From = !PageOk            ? Page.toString()
                                 : Origin.isEmpty() ? QStringLiteral("a frame of no known origin")
                                                    : Origin.toString();
            DebugLog(
                QStringLiteral("Page message \"%1\" refused: %2 is not the maker's site").arg(Name, From));
            return;
        }
    }
    // A missing argument reads as an empty string.
    const QString Arg0 = Args.value(0).toString();
    if (Name == PLMsgSetUserAgent) {
        // It goes into every request header of every download, and is saved.
        if (IsUsableUserAgent(Arg0))
            UserAgent = Arg0;
    } else if (Name == PLMsgAddDownloadItem) {
        PageAddDownloadItem(Form, Arg0);
    } else if (Name == PLMsgDownloadSetup) {
        DownloadSetupFile(Arg0);
    } else if (Name == PLMsgOpenUrlInExternalBrowser) {
        // Only http and https addresses go to the external browser; any other scheme is ignored.
        const QString Scheme = QUrl(Arg0).scheme().toLower();
        if (Scheme == QLatin1String("http") || Scheme == QLatin1String("https"))
            OpenInBrowser(Arg0);
    } else if (Name == PLMsgCreateProject) {
        PageCreateProject(Form, Arg0);
    } else if (Name == PLMsgShowSticker) {
        // The second argument is the code that a click on the sticker runs.
        LinkExtShowSticker(Form, Arg0, Args.value(1).toString());
    } else if (Name == PLMsgBrowserDialog) {
        // Shown from the timer, never inside the engine; a later request
        // replaces one still waiting, but none comes while it is shown.
        if (!Form->DialogGate().Admit(Name, PageOf(Form), true))
            return;
        // There is one set of fields for the whole window, so a later request overwrites one still
        // waiting. Restarting the timer pushes its timeout back another 50 ms.
        FCallbackId = Args.value(0).toInt();
        FCallbackData = Args.value(1).toString();
        FCallbackBrowser = Form->Page();
        FCallbackForm = Form;
        FCallbackTimer->start();
    } else if (Name == PLMsgLogDebug) {
        DebugLog(Arg0);
    }
}

void TfrmPelmora::OnCallbackTimer()
{
    // The timer is stopped explicitly because this runs from its timeout.
    FCallbackTimer->stop();
    TPLBrowserDialogRequest Request;
    // A request that does not parse is dropped, and the page gets no reply.
    if (!PLParseBrowserDialogRequest(FCallbackData, Request))
        return;
    bool Result;
    {
        // The page's gate is marked open while the dialog is shown and closed when the scope ends,
        // before the reply goes out.
        TPageDialogScope Scope(FCallbackForm);
        Result = ShowBrowserDialog(Request.Url, Request.ShowToolbar, Request.Resizeable);
    }
    // The reply carries the request's id, so the page can match it. It is sent only while
    // FCallbackBrowser is set and the window is not closing.
    if (FCallbackBrowser && !FClosing)
        FCallbackBrowser->Bridge()->SendProcessMessage(PLMsgBrowserDialog, {FCallbackId, Result});
}

bool TfrmPelmora::WB_OnBeforeBrowse(const QUrl &Url, bool MainFrame, bool UserInitiated)
{
    // Anything that is not a project file loads as usual.
    if (!IsProjectFile(Url.toString()))
        return true;
    // Only what the user asked for is imported; a script cannot import projects quietly.
    if (MainFrame && UserInitiated && !FClosing)
        DownloadProject(Url.toString(), QStringLiteral("embedded-wb"));
    // A project file is never loaded into the tab, whether or not it is imported.
    return false;
}

void TfrmPelmora::PageAddDownloadItem(TfrmBrowser *Form, const QString &Json)
{
    // Without a folder the first page download asks for one; the others that
    // come meanwhile wait for it rather than asking again.
    const bool Asks = FPageDownloadDir.isEmpty() && !FPageFolderAsked;
    if (!Form->DialogGate().Admit(PLMsgAddDownloadItem, PageOf(Form), Asks))
        return;
    TPLAddDownloadItemData Data;
    if (!PLParseAddDownloadItem(Json, Data)) {
        DebugLog(QStringLiteral("Page message \"%1\" malformed").arg(PLMsgAddDownloadItem));
        return;
    }
    // A project file that the window fetched would be imported, not kept: a
    // page imports nothing without the user.
    const QString RenameTo = MakeSafeFileName(Data.FileName, QLatin1Char('_'));
    const QString RenameExt = QFileInfo(RenameTo).suffix().toLower();
    if (IsProjectFile(Data.Url) || RenameExt == QLatin1String("plprj") ||
        RenameExt == QLatin1String("pllist")) {
        // Said, so that what the page meant is not lost without a word; a
        // page that keeps asking is told of once in a while.
        if (!FPageProjectRefusalTold.isValid() || FPageProjectRefusalTold.hasExpired(PageRefusalPauseMs)) {
            FPageProjectRefusalTold.start();
            const QString Name =
                RenameTo.isEmpty() ? UrlToFileName(Data.Url, QStringLiteral("index.html")) : RenameTo;
            TellOwnOutcome(Name,
                           QStringLiteral("%1: not opened. A page cannot add projects by itself; click "
                                          "the link to open it.")
                               .arg(Name),
                           true, false);
        }
        return;
    }
    QString Ref = Data.Ref;
    // CR and LF are removed because the referer goes into a request header.
    Ref.remove(QLatin1Char('\r'));
    Ref.remove(QLatin1Char('\n'));
    if (!FPageDownloadDir.isEmpty()) {
        StartPageDownload(Data.Url, RenameTo, Ref);
        return;
    }
    // The folder dialog from an earlier request is still open: its exec runs the event loop, which
    // brings new messages in here.
    if (FPageFolderAsked) {
        if (FHeldPageDownloads.size() >= MaxHeldPageDownloads) {
            qWarning().noquote() << QStringLiteral(
                                        "Page request \"%1\" from %2 dropped: too many downloads wait "
                                        "for their folder")
                                        .arg(PLMsgAddDownloadItem, PageOf(Form));
            // Once MaxHeldPageDownloads requests wait, each further one is dropped and the page is
            // refused at the gate.
            Form->DialogGate().Refuse(PageOf(Form));
            return;
        }
        FHeldPageDownloads.append({Data.Url, RenameTo, Ref});
        return;
    }
    // Set before the dialog runs, so requests that arrive during exec are held instead of asking
    // again.
    FPageFolderAsked = true;
    QString Folder;
    {
        TPageDialogScope Scope(Form);
        QFileDialog Dlg(this, QStringLiteral("Select destination folder"), DialogStartFolder({DefDestDir}));
        Dlg.setObjectName(QStringLiteral("FolderDlg"));
        Dlg.setFileMode(QFileDialog::Directory);
        Dlg.setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
        if (Dlg.exec() == QDialog::Accepted && !Dlg.selectedFiles().isEmpty())
            Folder = Dlg.selectedFiles().first();
    }
    FPageFolderAsked = false;
    // Takes the held list and leaves it empty for the next time a folder is asked.
    const QList<QStringList> Held = std::exchange(FHeldPageDownloads, {});
    if (Folder.isEmpty() || FClosing) {
        if (!Held.isEmpty())
            qWarning().noquote()
                << QStringLiteral("%1 page downloads dropped: no folder was chosen").arg(Held.size() + 1);
        return;
    }
    // Kept for the rest of the session, so later page downloads start at once without asking.
    FPageDownloadDir = AddPathSlash(Folder);
    // This request starts first, then the held ones in the order they came.
    StartPageDownload(Data.Url, RenameTo, Ref);
    for (const QStringList &H : Held)
        StartPageDownload(H.value(0), H.value(1), H.value(2));
}

void TfrmPelmora::StartPageDownload(const QString &Url, const QString &RenameTo, const QString &Ref)
{
    auto Item = std::make_unique<TDownloadItem>();
    Item->SetUrl(Url);
    Item->SetLocalDir(FPageDownloadDir);
    // A bare file name: the page chooses no folder.
    Item->SetRenameTo(RenameTo);
    Item->SetData2(this);
    Item->SetReferer(Ref);
    // No priority: a page may ask for thousands, and the manager shares the
    // connections between them and a running project's files.
    const int Index = DM->Add(std::move(Item));
    if (Index >= 0)
        DM->Items(Index)->Start();
}

void TfrmPelmora::PageCreateProject(TfrmBrowser *Form, const QString &Json)
{
    // Any dialog opened below is one the gate has admitted for this page.
    if (!Form->DialogGate().Admit(PLMsgCreateProject, PageOf(Form), true))
        return;
    TPLCreateProjectRequest R;
    // A malformed request is the page's fault: logged, never a box the page
    // could raise at will.
    if (!PLParseCreateProjectRequest(Json, R)) {
        DebugLog(QStringLiteral("Page message \"%1\" malformed").arg(PLMsgCreateProject));
        return;
    }
    // The first address is the project's start, and it must not be empty.
    const QString Url = R.Urls.value(0);
    if (Url.isEmpty()) {
        DebugLog(QStringLiteral("Page message \"%1\": URL is empty.").arg(PLMsgCreateProject));
        return;
    }
    R.ProjectFolder = SafePageFolderPath(R.ProjectFolder);
    QString Title = StripControlChars(R.Title);
    bool StartNow = true;
    // The page's gate stays marked open until the function returns, through the wizard or the
    // settings dialog.
    TPageDialogScope Scope(Form);
    if (R.UseWizard) {
        TIGProject *Made = RunWizard(Url, StartNow, Title, false, false);
        if (!Made || FClosing)
            return;
        // A folder node is used only when the request carries "projectfolder" as a string;
        // otherwise the project goes in with no folder node.
        const bool HasFolder = R.Has(QStringLiteral("projectfolder"), TPLCreateProjectRequest::jtString);
        InsertProject(Made, HasFolder ? GetDefDropFolderNode(R.ProjectFolder) : nullptr, StartNow, false);
        return;
    }
    if (Title.isEmpty())
        Title = ProjectNameFromUrl(Url);
    // The window's actions are suspended only while the settings dialog is open.
    SetActionsSuspended(true);
    const bool Ok = EditNewProjectSettings(Title, StartNow);
    SetActionsSuspended(false);
    if (!Ok || FClosing)
        return;
    if (Title.trimmed().isEmpty())
        Title = ProjectNameFromUrl(Url);

    // Owned here until InsertProject takes it through release.
    auto P = std::make_unique<TIGProject>();
    TIGProjectSettings *S = P->Settings();
    P->SetTitle(StripControlChars(Title));
    for (const QString &U : R.Urls)
        P->StartUrls()->Add(U);
    // A field counts only when the request has it with the expected JSON type; otherwise the
    // project's default stays.
    auto HasInt = [&R](const char *Key) { return R.Has(QLatin1String(Key), TPLCreateProjectRequest::jtInt); };
    auto HasBool = [&R](const char *Key) {
        return R.Has(QLatin1String(Key), TPLCreateProjectRequest::jtBool);
    };
    auto HasStr = [&R](const char *Key) {
        return R.Has(QLatin1String(Key), TPLCreateProjectRequest::jtString);
    };
    if (HasStr("mime"))
        S->MimeTypes()->SetCommaText(R.Mime);
    // Numbers outside what the settings dialog allows count as absent.
    if (HasInt("scandepth") && InRange(R.ScanDepth, 1, 9999, 2147483647))
        S->SetScanDepth(R.ScanDepth);
    if (HasBool("scanwithinfolder"))
        S->SetNoUpperFolders(R.ScanWithinFolder);
    if (HasBool("scanimagelinks"))
        S->SetScanImageLinks(R.ScanImageLinks);
    if (HasBool("externalfiles"))
        S->SetExternalFiles(R.ExternalFiles);
    if (HasBool("externalpages"))
        S->SetExternalPages(R.ExternalPages);
    if (HasInt("externalscandepth") && InRange(R.ExternalScanDepth, 1, 3))
        S->SetExtScanDepth(R.ExternalScanDepth);
    if (HasBool("http"))
        S->SetProcessHttp(R.Http);
    if (HasBool("https"))
        S->SetProcessHttps(R.Https);
    if (HasInt("parserinstances") && InRange(R.ParserInstances, 1, 10))
        S->SetChromiumInstances(R.ParserInstances);
    // The Chromium parser is set for every project that a page creates, whatever the request
    // holds.
    S->SetPageParser(ppChromium);
    if (HasStr("filename"))
        S->SetIntFileName(R.FileName);
    if (HasStr("folder"))
        S->SetIntLinksPath(R.Folder);
    if (HasStr("extfilename"))
        S->SetExtFileName(R.ExtFileName);
    if (HasStr("extfolder"))
        S->SetExtLinksPath(R.ExtFolder);
    if (HasStr("excludefilters"))
        S->ExcludeFilters()->SetCommaText(R.ExcludeFilters);
    if (HasInt("minsize"))
        S->SetMinSize(R.MinSize);
    if (HasInt("maxsize"))
        S->SetMaxSize(R.MaxSize);
    if (HasInt("minwidth"))
        S->SetMinWidth(R.MinWidth);
    if (HasInt("minheight"))
        S->SetMinHeight(R.MinHeight);
    // Unsafe characters become spaces. A title that cleans to nothing or to "." takes its name
    // from the start address instead.
    QString Folder = MakeSafeFileName(Title, QLatin1Char(' ')).trimmed();
    if (Folder.isEmpty() || Folder == QLatin1String("."))
        Folder = MakeSafeFileName(ProjectNameFromUrl(Url), QLatin1Char(' ')).trimmed();
    // Each project gets its own folder under the default destination, ending in a slash.
    P->SetDestinationDir(AddPathSlash(DefDestDir) + Folder + QLatin1Char('/'));
    QTreeWidgetItem *Node = HasStr("projectfolder") ? GetDefDropFolderNode(R.ProjectFolder) : nullptr;
    InsertProject(P.release(), Node, StartNow, false);
}
