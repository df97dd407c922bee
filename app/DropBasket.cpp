#include "DropBasket.h"

#include "IGGlobalSettings.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFrame>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPainter>
#include <QRegularExpression>
#include <QScreen>
#include <QTextDocumentFragment>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

namespace
{

const QString BasketHint = QStringLiteral("Drag and drop links from browser here");

QString WithoutControls(QString Text)
{
    Text.removeIf([](QChar C) { return C.unicode() < 0x20 || (C.unicode() >= 0x7f && C.unicode() < 0xa0); });
    return Text.trimmed();
}

QString FirstUriListEntry(const QByteArray &Bytes)
{
    // A uri-list holds one URI per line, with '#' lines as comments; only the first real entry is
    // kept, and trimmed() also drops the '\r' of CRLF lines.
    for (const QString &Line : QString::fromUtf8(Bytes).split(QLatin1Char('\n'))) {
        const QString Entry = Line.trimmed();
        if (!Entry.isEmpty() && !Entry.startsWith(QLatin1Char('#')))
            return Entry;
    }
    return {};
}

// "text/x-moz-url" is UTF-16 in the machine's byte order: URL, line feed, title.
QStringList MozUrlLines(const QByteArray &Bytes)
{
    // Half the byte count in UTF-16 units, so an odd trailing byte is ignored.
    QString Text =
        QString::fromUtf16(reinterpret_cast<const char16_t *>(Bytes.constData()), Bytes.size() / 2);
    if (Text.startsWith(QChar(0xfeff)))
        Text.remove(0, 1);
    // The data may end in a NUL; everything from the first NUL on is cut, and CRs are removed so
    // "url\r\ntitle" splits into exactly two lines.
    const qsizetype Nul = Text.indexOf(QChar(0));
    if (Nul >= 0)
        Text.truncate(Nul);
    Text.remove(QLatin1Char('\r'));
    return Text.split(QLatin1Char('\n'));
}

QString HtmlToText(const QString &Html)
{
    // Qt's HTML parser resolves tags and entities; simplified() collapses runs of whitespace into
    // single spaces.
    return QTextDocumentFragment::fromHtml(Html).toPlainText().simplified();
}

// Character references of an attribute value ("&amp;", "&#38;", "&#x26;").
QString DecodeEntities(const QString &Value)
{
    // Decimal references of up to 7 digits, hexadecimal ones of up to 6, or a name made only of
    // letters.
    static const QRegularExpression Reference(
        QStringLiteral("&(#[0-9]{1,7}|#[xX][0-9a-fA-F]{1,6}|[a-zA-Z]+);"));
    QString Out;
    qsizetype At = 0;
    for (auto It = Reference.globalMatch(Value); It.hasNext();) {
        const QRegularExpressionMatch M = It.next();
        // Text between references is copied unchanged.
        Out += Value.mid(At, M.capturedStart() - At);
        At = M.capturedEnd();
        const QString Name = M.captured(1);
        char32_t Code = 0;
        // "#x26" and "#38" both give 0x26, '&'; the check ignores case, so "#X26" works too.
        if (Name.startsWith(QLatin1String("#x"), Qt::CaseInsensitive))
            Code = Name.mid(2).toUInt(nullptr, 16);
        else if (Name.startsWith(QLatin1Char('#')))
            Code = Name.mid(1).toUInt();
        else if (Name == QLatin1String("amp"))
            Code = '&';
        else if (Name == QLatin1String("lt"))
            Code = '<';
        else if (Name == QLatin1String("gt"))
            Code = '>';
        else if (Name == QLatin1String("quot"))
            Code = '"';
        else if (Name == QLatin1String("apos"))
            Code = '\'';
        // An unknown name such as "nbsp" leaves Code 0, and a number that is zero or above
        // 0x10ffff is out of range: either way the reference is kept as written.
        if (Code > 0 && Code <= 0x10ffff)
            Out += QString::fromUcs4(&Code, 1);
        else
            Out += M.captured(0);
    }
    // The text after the last reference.
    return Out + Value.mid(At);
}

// The first anchor of an HTML fragment: its address and its text.
bool FirstAnchor(const QString &Html, QString &Url, QString &Title)
{
    // The href may be in double quotes, single quotes or bare (groups 1–3); group 4 takes the
    // anchor's text lazily, up to the first closing tag. Only the first anchor is matched.
    static const QRegularExpression Anchor(
        QStringLiteral("<a\\b[^>]*?\\bhref\\s*=\\s*(?:\"([^\"]*)\"|'([^']*)'|([^\\s>]+))[^>]*>(.*?)</a\\s*>"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch M = Anchor.match(Html);
    if (!M.hasMatch())
        return false;
    // An empty quoted href leaves all three groups empty, so Url comes out empty and the caller
    // moves on to its next source.
    QString Href = M.captured(1);
    if (Href.isEmpty())
        Href = M.captured(2);
    if (Href.isEmpty())
        Href = M.captured(3);
    Url = DecodeEntities(Href);
    Title = HtmlToText(M.captured(4));
    return true;
}

// A 32×32 picture: a trapezoid body, a half-circle handle (angles are in sixteenths of a degree,
// so 180 * 16 is a half turn) and three slats. The label scales it to its size.
QPixmap BasketPicture()
{
    QPixmap Pix(32, 32);
    Pix.fill(Qt::transparent);
    QPainter P(&Pix);
    P.setRenderHint(QPainter::Antialiasing);
    P.setPen(QPen(QColor(0x80, 0x50, 0x20), 2));
    P.setBrush(QColor(0xd8, 0xa0, 0x50));
    const QPointF Body[] = {{4, 13}, {28, 13}, {24, 28}, {8, 28}};
    P.drawPolygon(Body, 4);
    P.setBrush(Qt::NoBrush);
    P.drawArc(QRectF(8, 3, 16, 20), 0, 180 * 16);
    for (int X : {11, 16, 21})
        P.drawLine(QPointF(X, 15), QPointF(X, 26));
    return Pix;
}

} // namespace

// Address sources in order: the uri-list, then text/x-moz-url, then the first HTML anchor, then a
// text that is one http(s) address. The title comes from the moz title, else the anchor's text,
// whichever source gave the address.
bool ReadDroppedUrl(const QMimeData *Data, QString &Url, QString &Title)
{
    Url.clear();
    Title.clear();
    if (!Data)
        return false;
    QString MozTitle, AnchorUrl, AnchorTitle;
    QString MozUrl;
    // The moz and anchor data are read up front so that their titles are there even when the
    // uri-list supplies the address.
    if (Data->hasFormat(QStringLiteral("text/x-moz-url"))) {
        const QStringList Lines = MozUrlLines(Data->data(QStringLiteral("text/x-moz-url")));
        MozUrl = Lines.value(0);
        MozTitle = Lines.value(1);
    }
    if (Data->hasHtml())
        FirstAnchor(Data->html(), AnchorUrl, AnchorTitle);
    if (Data->hasFormat(QStringLiteral("text/uri-list")))
        Url = FirstUriListEntry(Data->data(QStringLiteral("text/uri-list")));
    if (WithoutControls(Url).isEmpty())
        Url = MozUrl;
    if (WithoutControls(Url).isEmpty())
        Url = AnchorUrl;
    if (WithoutControls(Url).isEmpty() && Data->hasText()) {
        const QString Text = Data->text().trimmed();
        static const QRegularExpression OneHttpUrl(QStringLiteral("^https?://\\S+$"),
                                                   QRegularExpression::CaseInsensitiveOption);
        if (OneHttpUrl.match(Text).hasMatch())
            Url = Text;
    }
    Url = WithoutControls(Url);
    Title = WithoutControls(!MozTitle.trimmed().isEmpty() ? MozTitle : AnchorTitle);
    return !Url.isEmpty();
}

bool AcceptDroppedUrl(QString &Url)
{
    QString U = WithoutControls(Url);
    if (U.isEmpty())
        return false;
    // The scheme pattern also matches a host name with dots, so "example.com:8080/path" matches
    // with Name "example.com".
    static const QRegularExpression Scheme(QStringLiteral("^([A-Za-z][A-Za-z0-9+.\\-]*):(.*)$"),
                                           QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression Port(QStringLiteral("^[0-9]+([/?#].*)?$"),
                                         QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch M = Scheme.match(U);
    if (M.hasMatch()) {
        const QString Name = M.captured(1).toLower();
        if (Name == QLatin1String("http") || Name == QLatin1String("https")) {
            Url = U;
            return true;
        }
        // "host:8080/path" has no scheme, only a port.
        if (!Port.match(M.captured(2)).hasMatch())
            return false;
    }
    if (U.startsWith(QLatin1String("//")))
        U.remove(0, 2);
    Url = QStringLiteral("http://") + U;
    return true;
}

// Title bar buttons seldom take more than four places at one end; a fifth
// leaves a gap before the title's own end.
constexpr int TitleBarButtonsRoom = 5;

// Tries right of the frame, then left, then centred above, then centred below; each spot must fit
// inside Area on its own axis and is clamped on the other. QRect's right() is left + width − 1,
// hence the +1s.
QPoint DefaultBasketPlace(const QRect &Frame, const QRect &Client, const QRect &MenuBar, int MenusEnd,
                          const QRect &Area, const QSize &Basket)
{
    const int Gap = 8;
    const int W = Basket.width(), H = Basket.height();
    const auto FitsX = [&](int X) { return X >= Area.left() && X + W <= Area.left() + Area.width(); };
    const auto FitsY = [&](int Y) { return Y >= Area.top() && Y + H <= Area.top() + Area.height(); };
    // The max() keeps the upper bound of std::clamp from falling below the lower one when the
    // basket is taller or wider than Area.
    const auto ClampY = [&](int Y) {
        return std::clamp(Y, Area.top(), std::max(Area.top(), Area.bottom() + 1 - H));
    };
    const auto ClampX = [&](int X) {
        return std::clamp(X, Area.left(), std::max(Area.left(), Area.right() + 1 - W));
    };
    // Outside the frame nothing of the window is covered, whatever the
    // window manager puts in its title bar.
    if (FitsX(Frame.right() + 1 + Gap))
        return {Frame.right() + 1 + Gap, ClampY(Frame.top())};
    if (FitsX(Frame.left() - Gap - W))
        return {Frame.left() - Gap - W, ClampY(Frame.top())};
    const int Middle = Frame.left() + (Frame.width() - W) / 2;
    if (FitsY(Frame.top() - Gap - H))
        return {ClampX(Middle), Frame.top() - Gap - H};
    if (FitsY(Frame.bottom() + 1 + Gap))
        return {ClampX(Middle), Frame.bottom() + 1 + Gap};
    // The window fills the screen. Its title bar holds the window manager's
    // buttons at an end and the title, often centred, between them; the menu
    // bar below it has its menus at the left. So the basket goes on both bars
    // at their right end, short of room for a few title bar buttons, each
    // about as wide as the bar is high.
    const int TitleBar = std::max(0, Client.top() - Frame.top());
    // For a 1920-wide full-screen frame whose client starts 30 pixels down, a 40-wide basket gets
    // X = 1920 − 40 − 5·30 = 1730, unless the menus reach past 1722, in which case it is centred.
    int X = Frame.right() + 1 - W - TitleBarButtonsRoom * TitleBar;
    if (X < MenusEnd + Gap)
        X = Middle;
    const int BandTop = Frame.top();
    const int BandBottom = MenuBar.isValid() ? MenuBar.bottom() + 1 : Client.top();
    // Centred vertically in the band from the frame's top to the bottom of the menu bar (or the
    // client's top): a band 60 high gives Y = 0 + (60 − 40) / 2 = 10.
    const int Y = BandTop + std::max(0, (BandBottom - BandTop - H) / 2);
    return {ClampX(X), ClampY(Y)};
}

// ---------------------------------------------------------------- drop target

TUrlDropTarget::TUrlDropTarget(QWidget *Target, bool WebOnly)
    : QObject(Target), FTarget(Target), FWebOnly(WebOnly)
{
    // Parented to Target, so the filter goes when the widget does.
    setObjectName(QStringLiteral("DropURLTarget"));
    Target->setAcceptDrops(true);
    Target->installEventFilter(this);
}

bool TUrlDropTarget::ReadLink(const QMimeData *Data, QString &Url, QString &Title) const
{
    if (!ReadDroppedUrl(Data, Url, Title))
        return false;
    QString Usable = Url;
    return !FWebOnly || AcceptDroppedUrl(Usable);
}

void TUrlDropTarget::SetEnabled(bool On)
{
    FEnabled = On;
    // While disabled, the widget refuses drops and the filter passes every event on.
    FTarget->setAcceptDrops(On);
}

bool TUrlDropTarget::eventFilter(QObject *Watched, QEvent *Event)
{
    if (Watched != FTarget || !FEnabled)
        return QObject::eventFilter(Watched, Event);
    // Copy is chosen whenever it is offered, otherwise the proposed move or link. With none of the
    // three offered, the event is left unaccepted and false is returned.
    const auto Accept = [](QDropEvent *E) {
        // Copy, move and link drops all hand the link over as a copy.
        if (E->possibleActions() & (Qt::CopyAction | Qt::MoveAction | Qt::LinkAction)) {
            if (E->possibleActions() & Qt::CopyAction)
                E->setDropAction(Qt::CopyAction);
            else
                E->acceptProposedAction();
            E->accept();
            return true;
        }
        return false;
    };
    QString Url, Title;
    switch (Event->type()) {
    // Accepting the enter is what lets the widget receive the later move and drop events; a link
    // that cannot be read is refused here.
    case QEvent::DragEnter: {
        auto *E = static_cast<QDragEnterEvent *>(Event);
        if (!ReadLink(E->mimeData(), Url, Title) || !Accept(E))
            return false;
        if (OnEnter)
            OnEnter();
        return true;
    }
    case QEvent::DragMove: {
        auto *E = static_cast<QDragMoveEvent *>(Event);
        return ReadLink(E->mimeData(), Url, Title) && Accept(E);
    }
    // OnLeave runs even after an entry that was refused, and the event still reaches the widget.
    case QEvent::DragLeave:
        if (OnLeave)
            OnLeave();
        return false;
    case QEvent::Drop: {
        auto *E = static_cast<QDropEvent *>(Event);
        // The data is read again at the drop, and OnDrop runs only when it still gives a usable
        // link.
        if (!ReadLink(E->mimeData(), Url, Title) || !Accept(E))
            return false;
        if (OnDrop)
            OnDrop(Url, Title);
        return true;
    }
    default:
        return QObject::eventFilter(Watched, Event);
    }
}

// ---------------------------------------------------------------- drop basket

TfrmDropBasket::TfrmDropBasket(QAction *ShowAction)
    : TPLForm(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    // No owner window: the basket stays while the main window is minimised.
    setObjectName(QStringLiteral("frmDropBasket"));
    setWindowTitle(QStringLiteral("Drop Basket"));
    // Showing the basket does not take focus from the window the user is in.
    setAttribute(Qt::WA_ShowWithoutActivating);
    // A fixed 40×40 square.
    setFixedSize(40, 40);

    auto *Layout = new QVBoxLayout(this);
    Layout->setContentsMargins(0, 0, 0, 0);
    Panel1 = new QFrame(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Panel1->setLineWidth(2);
    Panel1->setToolTip(BasketHint);
    Panel1->setAutoFillBackground(true);
    Layout->addWidget(Panel1);
    auto *PanelLayout = new QVBoxLayout(Panel1);
    PanelLayout->setContentsMargins(2, 2, 2, 2);
    Image = new QLabel(Panel1);
    Image->setObjectName(QStringLiteral("Image"));
    Image->setAlignment(Qt::AlignCenter);
    Image->setPixmap(BasketPicture());
    Image->setScaledContents(true);
    Image->setCursor(Qt::SizeAllCursor);
    Image->setToolTip(QStringLiteral("Pelmora\n") + BasketHint);
    Image->setContextMenuPolicy(Qt::DefaultContextMenu);
    PanelLayout->addWidget(Image);
    SetPanelColor(QApplication::palette().color(QPalette::Button));

    DropURLTarget = new TUrlDropTarget(this);
    DropURLTarget->OnEnter = [this] { DropURLTargetEnter(); };
    DropURLTarget->OnLeave = [this] { DropURLTargetLeave(); };
    DropURLTarget->OnDrop = [this](const QString &Url, const QString &Title) {
        DropURLTargetDrop(Url, Title);
    };

    // Timer1 ends the drop flash after 150 ms, Timer2 steps the fade every 30 ms, and Timer3
    // delays the restore after a double click on the image by 150 ms. Timers 1 and 3 stop
    // themselves on their first timeout.
    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(150);
    connect(Timer1, &QTimer::timeout, this, &TfrmDropBasket::Timer1Timer);
    Timer2 = new QTimer(this);
    Timer2->setObjectName(QStringLiteral("Timer2"));
    Timer2->setInterval(30);
    connect(Timer2, &QTimer::timeout, this, &TfrmDropBasket::Timer2Timer);
    Timer3 = new QTimer(this);
    Timer3->setObjectName(QStringLiteral("Timer3"));
    Timer3->setInterval(150);
    connect(Timer3, &QTimer::timeout, this, &TfrmDropBasket::Timer3Timer);

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    New1 = new QAction(QStringLiteral("&New project..."), this);
    New1->setObjectName(QStringLiteral("New1"));
    New1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
    New1->setStatusTip(QStringLiteral("Create a new project..."));
    New1->setToolTip(QStringLiteral("Create a new project..."));
    connect(New1, &QAction::triggered, this, &TfrmDropBasket::New1Click);
    addAction(New1);
    PopupMenu1->addAction(New1);
    PopupMenu1->addSeparator()->setObjectName(QStringLiteral("N1"));
    ShowDropBasket1 = ShowAction;
    if (ShowDropBasket1)
        PopupMenu1->addAction(ShowDropBasket1);
    Mainwindow1 = new QAction(QStringLiteral("&Main window"), this);
    Mainwindow1->setObjectName(QStringLiteral("Mainwindow1"));
    connect(Mainwindow1, &QAction::triggered, this, &TfrmDropBasket::Mainwindow1Click);
    PopupMenu1->addAction(Mainwindow1);
    PopupMenu1->setDefaultAction(Mainwindow1);
    // The New item's state is asked for again each time the menu opens; with no CanNewProject
    // callback it stays disabled.
    connect(PopupMenu1, &QMenu::aboutToShow, this,
            [this] { New1->setEnabled(CanNewProject && CanNewProject()); });
    New1->setEnabled(false);

    // The panel and image are filtered for hover fades, moving, double clicks and the menu.
    for (QWidget *W : {static_cast<QWidget *>(Panel1), static_cast<QWidget *>(Image)})
        W->installEventFilter(this);

    FAlphaStep = 0;
    FDragForm = false;
    // The basket starts at opacity 100 of 255, the resting level the fades return to.
    SetAlphaBlendValue(100);
    AdjustCoords();
}

TfrmDropBasket::~TfrmDropBasket()
{
    if (FFollowed)
        FFollowed->removeEventFilter(this);
    DropURLTarget->SetEnabled(false);
}

void TfrmDropBasket::AdjustCoords()
{
    QScreen *Screen = QGuiApplication::primaryScreen();
    const QSize S = Screen ? Screen->geometry().size() : QSize(0, 0);
    int X = DBLeft;
    // A DBLeft more than one basket width past the primary screen's right edge is pulled in: 2000
    // on a 1920 screen with width 40 gives 1840. A DBTop past the bottom edge gives a Y of one
    // basket height.
    if (X - width() > S.width())
        X = S.width() - 2 * width();
    int Y = DBTop;
    if (Y - height() > S.height())
        Y = height();
    move(X, Y);
}

void TfrmDropBasket::FollowWindow(QWidget *Window)
{
    if (FFollowed)
        FFollowed->removeEventFilter(this);
    FFollowed = Window;
    // The current position becomes the default spot; automatic placement only happens while the
    // basket stays on it.
    FDefaultPos = pos();
    if (!FPlaceTimer) {
        // Moves and resizes come in bursts; the frame is placed after them.
        FPlaceTimer = new QTimer(this);
        FPlaceTimer->setSingleShot(true);
        FPlaceTimer->setInterval(50);
        connect(FPlaceTimer, &QTimer::timeout, this, &TfrmDropBasket::PlaceBesideWindow);
    }
    if (Window) {
        Window->installEventFilter(this);
        // Placement runs shortly after following starts; a null Window stops following without
        // placing.
        FPlaceTimer->start();
    }
}

bool TfrmDropBasket::AtDefaultPlace() const
{
    // Once the user moves the basket off its default spot, it is no longer placed automatically.
    return FFollowed && pos() == FDefaultPos;
}

void TfrmDropBasket::PlaceBesideWindow()
{
    QWidget *Window = FFollowed;
    if (!Window || !AtDefaultPlace())
        return;
    // A hidden or minimised window has no place to keep to.
    if (!Window->isVisible() || Window->isMinimized())
        return;
    QScreen *Screen = Window->screen() ? Window->screen() : QGuiApplication::primaryScreen();
    if (!Screen)
        return;
    QRect MenuBar;
    // Without a visible menu bar, the menus are taken to end at the window's left edge.
    int MenusEnd = Window->geometry().left();
    if (auto *Main = qobject_cast<QMainWindow *>(Window);
        Main && Main->menuWidget() && Main->menuWidget()->isVisible()) {
        QWidget *Bar = Main->menuWidget();
        MenuBar = QRect(Bar->mapToGlobal(QPoint(0, 0)), Bar->size());
        MenusEnd = MenuBar.left();
        // The menus end at the right edge of the rightmost visible action, in screen coordinates.
        if (auto *Menus = qobject_cast<QMenuBar *>(Bar))
            for (QAction *A : Menus->actions())
                if (A->isVisible() && !Menus->actionGeometry(A).isEmpty())
                    MenusEnd = std::max(MenusEnd, MenuBar.left() + Menus->actionGeometry(A).right() + 1);
    }
    const QPoint To = DefaultBasketPlace(Window->frameGeometry(), Window->geometry(), MenuBar, MenusEnd,
                                         Screen->availableGeometry(), size());
    move(To);
    // The new spot becomes the default, so the next move of the window places the basket again.
    FDefaultPos = pos();
}

void TfrmDropBasket::SetAlphaBlendValue(int Value)
{
    // Opacity 0–255 is mapped to Qt's 0.0–1.0.
    FAlpha = std::clamp(Value, 0, 255);
    setWindowOpacity(FAlpha / 255.0);
}

void TfrmDropBasket::SetPanelColor(const QColor &Color)
{
    QPalette Pal = Panel1->palette();
    Pal.setColor(QPalette::Window, Color);
    Panel1->setPalette(Pal);
}

void TfrmDropBasket::StartFade(int Step)
{
    FAlphaStep = Step;
    Timer2->start();
}

void TfrmDropBasket::Timer1Timer()
{
    Timer1->stop();
    SetPanelColor(QApplication::palette().color(QPalette::Button));
}

void TfrmDropBasket::Timer2Timer()
{
    // Steps of +30 from 100 go 130, 160, 190, 220, 250, then 280 ends the fade at 255. Steps of
    // −30 from 255 go 225 … 105, then 75 ends it at 100.
    const int A = FAlpha + FAlphaStep;
    if (A > 100 && A < 255) {
        SetAlphaBlendValue(A);
        return;
    }
    Timer2->stop();
    SetAlphaBlendValue(A >= 255 ? 255 : 100);
}

void TfrmDropBasket::Timer3Timer()
{
    Timer3->stop();
    if (OnRestoreApp)
        OnRestoreApp();
}

void TfrmDropBasket::DropURLTargetEnter()
{
    // Green while a readable link is over the basket, fading it in.
    SetPanelColor(QColor(0x00, 0x80, 0x00));
    StartFade(+30);
}

void TfrmDropBasket::DropURLTargetLeave()
{
    SetPanelColor(QApplication::palette().color(QPalette::Button));
    StartFade(-30);
}

void TfrmDropBasket::DropURLTargetDrop(const QString &Url, const QString &Title)
{
    // The flash shows that the basket took the drop, whatever becomes of it.
    SetPanelColor(QColor(0x00, 0xff, 0x00));
    // The button colour comes back 150 ms later through Timer1Timer.
    Timer1->start();
    if (OnDropUrl)
        OnDropUrl(Url, Title);
}

void TfrmDropBasket::Mainwindow1Click()
{
    // Deferred through the event loop, so the restore runs after the current event or menu has
    // finished.
    QTimer::singleShot(0, this, [this] {
        if (OnRestoreApp)
            OnRestoreApp();
    });
}

void TfrmDropBasket::New1Click()
{
    // Checked again here, as the state set when the menu opened may be stale or the shortcut may
    // have triggered it.
    if (CanNewProject && !CanNewProject())
        return;
    if (OnRestoreApp)
        OnRestoreApp();
    if (OnNewProject)
        OnNewProject();
}

void TfrmDropBasket::mouseDoubleClickEvent(QMouseEvent *Event)
{
    Mainwindow1Click();
    Event->accept();
}

bool TfrmDropBasket::eventFilter(QObject *Watched, QEvent *Event)
{
    // The followed window's geometry and state changes only restart the placement timer; the
    // events still go on to the base filter.
    if (Watched == FFollowed && FFollowed) {
        switch (Event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::WindowStateChange:
            if (AtDefaultPlace())
                FPlaceTimer->start();
            break;
        default:
            break;
        }
        return TPLForm::eventFilter(Watched, Event);
    }
    const bool OnImage = Watched == Image;
    if (!OnImage && Watched != Panel1)
        return TPLForm::eventFilter(Watched, Event);
    switch (Event->type()) {
    case QEvent::Enter:
        StartFade(+30);
        break;
    case QEvent::Leave:
        StartFade(-30);
        break;
    case QEvent::MouseButtonDblClick:
        // A double click on the image restores the app after Timer3's delay, one on the panel
        // right away; either way the event is consumed.
        if (OnImage)
            Timer3->start();
        else
            Mainwindow1Click();
        return true;
    case QEvent::MouseButtonPress: {
        auto *E = static_cast<QMouseEvent *>(Event);
        if (E->button() != Qt::LeftButton)
            break;
        // Pressing the image starts a drag by hand from the pressed point. The panel tries the
        // window system's move first and falls back to moving by hand.
        if (OnImage) {
            FDragForm = true;
            LastPoint = E->position().toPoint();
        } else if (!windowHandle() || !windowHandle()->startSystemMove()) {
            // The panel works as a title bar; without the system's move, by hand.
            FManualMove = true;
            FMoveStart = E->globalPosition().toPoint() - pos();
        }
        return true;
    }
    case QEvent::MouseMove: {
        auto *E = static_cast<QMouseEvent *>(Event);
        const QPoint P = E->globalPosition().toPoint();
        // Keeps the pressed point of the image under the cursor, less a fixed 5 pixels on each
        // axis.
        if (OnImage && FDragForm)
            move(P.x() - LastPoint.x() - 5, P.y() - LastPoint.y() - 5);
        else if (!OnImage && FManualMove)
            move(P - FMoveStart);
        break;
    }
    case QEvent::MouseButtonRelease:
        // A release ends both kinds of moving.
        FDragForm = false;
        FManualMove = false;
        break;
    case QEvent::ContextMenu:
        // Only the image opens the menu, at the cursor.
        if (OnImage) {
            PopupMenu1->popup(static_cast<QContextMenuEvent *>(Event)->globalPos());
            return true;
        }
        break;
    default:
        break;
    }
    return TPLForm::eventFilter(Watched, Event);
}
