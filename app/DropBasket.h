#pragma once

// The URL drop target shared by the main window and the drop basket, and the
// drop basket itself: a small floating window that stays above the others so
// that links can be dragged onto it from any web browser.

#include "PLForm.h"

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <functional>

class QAction;
class QFrame;
class QLabel;
class QMenu;
class QMimeData;
class QTimer;

// The link a drag carries: the first entry of "text/uri-list", else the first
// line of "text/x-moz-url", else the first anchor of "text/html", else plain
// text holding one http(s) URL. The title is the second line of
// "text/x-moz-url", else the anchor's text, else empty. Control characters are
// removed from both. False when the data holds no link.
bool ReadDroppedUrl(const QMimeData *Data, QString &Url, QString &Title);

// Whether a link may become a project or a download: http and https URLs and
// URLs without a scheme (which get "http://"). Url receives the usable form.
bool AcceptDroppedUrl(QString &Url);

// Takes link drops (copy, move and link) on the widget it watches and hands
// them on; the widget's own drops of other data are left alone.
class TUrlDropTarget : public QObject
{
    Q_OBJECT
public:
    // WebOnly: only links that may become projects are taken; other drags
    // (the widget's own, files) are left to the widget.
    explicit TUrlDropTarget(QWidget *Target, bool WebOnly = false);

    // A drag with a link entered or left the widget.
    std::function<void()> OnEnter;
    std::function<void()> OnLeave;
    // A link was dropped; the drop counts as taken whatever this does.
    std::function<void(const QString &Url, const QString &Title)> OnDrop;

    void SetEnabled(bool On);

protected:
    bool eventFilter(QObject *Watched, QEvent *Event) override;

private:
    bool ReadLink(const QMimeData *Data, QString &Url, QString &Title) const;

    QWidget *FTarget;
    bool FWebOnly;
    bool FEnabled = true;
};

// Where the basket goes when the user has not placed it: beside the main
// window's frame where the work area has room (right, left, above, below),
// else on the title and menu bars at their right end, clear of the title bar's
// buttons and of a centred title, right of the menus. Frame and Client
// are the window's outer and inner bounds on the screen; MenuBar the menu
// bar's strip and MenusEnd the screen x where its last menu ends.
QPoint DefaultBasketPlace(const QRect &Frame, const QRect &Client, const QRect &MenuBar, int MenusEnd,
                          const QRect &Area, const QSize &Basket);

class TfrmDropBasket : public TPLForm
{
    Q_OBJECT
public:
    // ShowAction: the main window's show/hide command, shown in the menu.
    explicit TfrmDropBasket(QAction *ShowAction);
    ~TfrmDropBasket() override;

    // What the basket asks of the main window.
    std::function<void(const QString &Url, const QString &Title)> OnDropUrl;
    std::function<void()> OnRestoreApp; // bring the main window forward
    std::function<void()> OnNewProject; // the main window's New command
    std::function<bool()> CanNewProject;

    // Places the basket at DBLeft/DBTop, brought back near the screen when
    // the stored place lies beyond it.
    void AdjustCoords();
    // From now on, until the user moves it, the basket keeps to its default
    // place beside Window, following it as it moves, resizes or maximises.
    void FollowWindow(QWidget *Window);
    // Whether the basket still is where FollowWindow put it.
    bool AtDefaultPlace() const;
    // The basket's alpha (0 to 255); 100 at rest.
    int AlphaBlendValue() const { return FAlpha; }
    void SetAlphaBlendValue(int Value);
    int AlphaStep() const { return FAlphaStep; }

    // Timer handlers: end of the drop flash, one fade step, the delayed
    // double click of the image.
    void Timer1Timer();
    void Timer2Timer();
    void Timer3Timer();

    QFrame *Panel1 = nullptr;
    QLabel *Image = nullptr;
    QMenu *PopupMenu1 = nullptr;
    QAction *New1 = nullptr, *ShowDropBasket1 = nullptr, *Mainwindow1 = nullptr;
    QTimer *Timer1 = nullptr, *Timer2 = nullptr, *Timer3 = nullptr;
    TUrlDropTarget *DropURLTarget = nullptr;

    // Neither Escape nor a close request hides the basket: only the main
    // window's command does, so that its check mark stays true.
    void reject() override {}

protected:
    bool eventFilter(QObject *Watched, QEvent *Event) override;
    void mouseDoubleClickEvent(QMouseEvent *Event) override;

private:
    void SetPanelColor(const QColor &Color);
    void StartFade(int Step);
    void DropURLTargetEnter();
    void DropURLTargetLeave();
    void DropURLTargetDrop(const QString &Url, const QString &Title);
    void Mainwindow1Click();
    void New1Click();
    void PlaceBesideWindow();

    bool FDragForm = false;
    QPoint LastPoint;
    bool FManualMove = false;
    QPoint FMoveStart;
    int FAlphaStep = 0;
    int FAlpha = 100;
    QPointer<QWidget> FFollowed;
    QTimer *FPlaceTimer = nullptr;
    QPoint FDefaultPos;
};
