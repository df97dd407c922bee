// The drop basket on its own: where it reappears, how it fades, the drop
// flash, its double clicks, and what a drag may carry.

#include "DropBasket.h"
#include "IGGlobalSettings.h"

#include <QAction>
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace
{

// Offering every drop action leaves the basket's own acceptance as the only thing the drag and
// drop events below test.
const Qt::DropActions AllDrops = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;

// The flash recolours the panel's Window palette role, so this one colour tells the resting face,
// the dark green of a hovering link and the lime of a drop apart.
QColor PanelColor(const TfrmDropBasket &Basket)
{
    return Basket.Panel1->palette().color(QPalette::Window);
}

// Builds one basket with recording callbacks; Form is declared after ShowAction, so it is
// destroyed first and never outlives the action handed to its constructor.
struct TBasket {
    QAction ShowAction{QStringLiteral("Drop Basket"), nullptr};
    std::unique_ptr<TfrmDropBasket> Form;
    QStringList Dropped;
    int Restores = 0;

    TBasket()
    {
        ShowAction.setCheckable(true);
        Form = std::make_unique<TfrmDropBasket>(&ShowAction);
        // A link and its title are joined with "|", so a drop without a title still leaves a
        // trailing bar, as in "javascript:alert(1)|".
        Form->OnDropUrl = [this](const QString &Url, const QString &Title) { Dropped << Url + "|" + Title; };
        Form->OnRestoreApp = [this] { ++Restores; };
    }
};

TEST(DropBasket, AdjustCoordsBringsAFarPlaceBackNearTheScreen)
{
    // Expected places are written relative to the primary screen, so the cases hold at any size;
    // on a 1920-pixel-wide screen a left of 1961 comes back to 1840 while 1960 stays.
    const QSize Screen = QGuiApplication::primaryScreen()->geometry().size();
    struct TCase {
        int Left, Top;
        QPoint Expected;
    };
    const TCase Cases[] = {
        {100, 50, {100, 50}},
        {Screen.width() + 41, 50, {Screen.width() - 80, 50}},
        {Screen.width() + 40, 50, {Screen.width() + 40, 50}}, // not more than its width beyond
        {100, Screen.height() + 500, {100, 40}},
        {Screen.width() * 3, Screen.height() * 3, {Screen.width() - 80, 40}},
    };
    // DBLeft and DBTop are globals read when a basket is built, so they are saved here and put
    // back after the loop for later tests.
    const int SavedLeft = DBLeft, SavedTop = DBTop;
    for (const TCase &C : Cases) {
        DBLeft = C.Left;
        DBTop = C.Top;
        // A fresh basket per case, because its place comes from the globals at construction.
        TBasket B;
        EXPECT_EQ(B.Form->size(), QSize(40, 40));
        EXPECT_EQ(B.Form->pos(), C.Expected) << C.Left << "," << C.Top;
    }
    DBLeft = SavedLeft;
    DBTop = SavedTop;
}

// With room on the right the basket sits 8 pixels past the frame (1200 + 8 = 1208); against the
// right edge it goes 8 pixels left of it (800 - 8 - 40 = 752); a frame as wide as the screen puts
// it centred, (1600 - 40) / 2 = 780, above the frame (100 - 8 - 40 = 52) or below it (900 + 8 =
// 908).
TEST(DropBasket, TheDefaultPlaceIsBesideTheWindowElseAtTheRightEndOfItsBars)
{
    // A 1600 x 1000 work area; frames with a 20-pixel title bar and a
    // 20-pixel menu bar under it.
    const QRect Area(0, 0, 1600, 1000);
    const QSize Basket(40, 40);
    const int Bar = 20;
    // The client area loses a 1-pixel border on the sides and bottom and the 20-pixel title bar on
    // top; the menu bar is the client's top 20 rows.
    const auto Client = [](const QRect &F) { return F.adjusted(1, Bar, -1, -1); };
    const auto Menu = [&](const QRect &F) {
        return QRect(Client(F).left(), Client(F).top(), Client(F).width(), 20);
    };
    const struct {
        const char *Name;
        QRect Area, Frame;
        int MenusEnd; // pixels from the frame's left
        QPoint Expected;
    } Cases[] = {
        {"room on the right", Area, QRect(400, 220, 800, 560), 250, {1208, 220}},
        {"against the right edge", Area, QRect(800, 100, 800, 560), 250, {752, 100}},
        {"as wide as the screen", Area, QRect(0, 100, 1600, 600), 250, {780, 52}},
        {"at the top, as wide as the screen", Area, QRect(0, 0, 1600, 900), 250, {780, 908}},
        {"filling the screen", Area, QRect(0, 0, 1600, 1000), 250, {1460, 0}},
        {"menus reaching past the middle", Area, QRect(0, 0, 1600, 1000), 1000, {1460, 0}},
        {"below a panel", QRect(0, 30, 1600, 970), QRect(0, 30, 1600, 970), 250, {1460, 30}},
        {"a second screen", QRect(1600, 0, 1280, 800), QRect(1600, 0, 1280, 800), 250, {2740, 0}},
    };
    // With nothing free around the frame the basket goes on its bars: at 1460 its right edge is 20
    // pixels short of the 80-pixel button zone ending at 1600, its 40 rows cover title and menu
    // bar exactly, and 2740 keeps the same distance from 2880 on the second screen.
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.Name);
        // The menus' end goes in as an absolute x, the frame's left plus MenusEnd.
        const QPoint At = DefaultBasketPlace(C.Frame, Client(C.Frame), Menu(C.Frame),
                                             C.Frame.left() + C.MenusEnd, C.Area, Basket);
        EXPECT_EQ(At, C.Expected);
        const QRect Placed(At, Basket);
        EXPECT_TRUE(C.Area.contains(Placed));
        // Beside the frame, or on its bars clear of the menus, of four title
        // bar buttons at either end and of the middle half, where a centred
        // title is written.
        if (Placed.intersects(C.Frame)) {
            EXPECT_GE(Placed.left(), C.Frame.left() + C.MenusEnd);
            EXPECT_FALSE(Placed.intersects(QRect(C.Frame.left(), C.Frame.top(), 4 * Bar, Bar)));
            EXPECT_FALSE(
                Placed.intersects(QRect(C.Frame.right() + 1 - 4 * Bar, C.Frame.top(), 4 * Bar, Bar)));
            EXPECT_FALSE(Placed.intersects(
                QRect(C.Frame.left() + C.Frame.width() / 4, C.Frame.top(), C.Frame.width() / 2, Bar)));
            EXPECT_LE(Placed.bottom(), Menu(C.Frame).bottom());
        }
    }
}

// Each tick of Timer2 moves the alpha by 30 and clamps: in from 100 gives 130 to 250 and then 255,
// out from 255 gives 225 to 105 and then 100.
TEST(DropBasket, AToolWindowThatFadesInAndOutInThirtyStepsOfAlpha)
{
    TBasket B;
    TfrmDropBasket &F = *B.Form;
    EXPECT_EQ(F.windowTitle(), "Drop Basket");
    EXPECT_EQ(F.parentWidget(), nullptr);
    EXPECT_TRUE(F.windowFlags().testFlag(Qt::Tool));
    EXPECT_TRUE(F.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(F.windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_EQ(F.Panel1->toolTip(), "Drag and drop links from browser here");
    EXPECT_EQ(F.Image->toolTip(), "Pelmora\nDrag and drop links from browser here");
    EXPECT_EQ(F.Timer2->interval(), 30);
    F.show();
    // Only the main window's command hides it.
    QTest::keyClick(&F, Qt::Key_Escape);
    F.close();
    EXPECT_TRUE(F.isVisible());
    // At rest the alpha is 100 of 255, a window opacity of about 0.39.
    EXPECT_EQ(F.AlphaBlendValue(), 100);
    EXPECT_NEAR(F.windowOpacity(), 100 / 255.0, 0.01);

    QEvent Enter(QEvent::Enter);
    // Entering the panel starts the fade in; leaving the image starts the fade out below, so
    // either child serves for both.
    QApplication::sendEvent(F.Panel1, &Enter);
    EXPECT_TRUE(F.Timer2->isActive());
    // Stopping the timer makes each step value depend only on the manual ticks.
    F.Timer2->stop(); // the ticks are driven by hand
    QList<int> Steps;
    for (int i = 0; i < 6; ++i) {
        F.Timer2Timer();
        Steps << F.AlphaBlendValue();
    }
    EXPECT_EQ(Steps, (QList<int>{130, 160, 190, 220, 250, 255}));
    EXPECT_NEAR(F.windowOpacity(), 1.0, 0.01);

    QEvent Leave(QEvent::Leave);
    QApplication::sendEvent(F.Image, &Leave);
    F.Timer2->stop();
    Steps.clear();
    for (int i = 0; i < 6; ++i) {
        // The timer is restarted before each tick, so the final check shows the tick that reaches
        // 100 stops it itself.
        F.Timer2->start();
        F.Timer2Timer();
        Steps << F.AlphaBlendValue();
    }
    EXPECT_EQ(Steps, (QList<int>{225, 195, 165, 135, 105, 100}));
    EXPECT_FALSE(F.Timer2->isActive());

    // Left to its timer, a fade in ends at 255 and stops.
    QApplication::sendEvent(F.Image, &Enter);
    // About six 30 ms ticks finish the fade, well inside two seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !F.Timer2->isActive(); }, 2000));
    EXPECT_EQ(F.AlphaBlendValue(), 255);
}

TEST(DropBasket, ADropFlashesLimeForAMomentWhateverBecomesOfTheLink)
{
    TBasket B;
    TfrmDropBasket &F = *B.Form;
    F.show();
    const QColor Face = PanelColor(F);

    // The uri-list holds a script address that AcceptDroppedUrl refuses; the drag is still
    // accepted and the callback gets the link as read with an empty title, so the flash does not
    // depend on what becomes of the link.
    QMimeData Data;
    Data.setData("text/uri-list", "javascript:alert(1)\r\n");
    QDragEnterEvent Enter(QPoint(20, 20), AllDrops, &Data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&F, &Enter);
    EXPECT_TRUE(Enter.isAccepted());
    EXPECT_EQ(PanelColor(F), QColor(0x00, 0x80, 0x00));
    // A link entering also sets the alpha step to +30, starting the fade in.
    EXPECT_EQ(F.AlphaStep(), 30);

    QDropEvent Drop(QPointF(20, 20), AllDrops, &Data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&F, &Drop);
    EXPECT_TRUE(Drop.isAccepted());
    EXPECT_EQ(B.Dropped, QStringList{"javascript:alert(1)|"});
    EXPECT_EQ(PanelColor(F), QColor(0x00, 0xff, 0x00));
    // Lime holds for Timer1's 150 ms: still lime after 60 ms, back to the face within a second,
    // and the timer then stops.
    EXPECT_EQ(F.Timer1->interval(), 150);
    QTest::qWait(60);
    EXPECT_EQ(PanelColor(F), QColor(0x00, 0xff, 0x00));
    ASSERT_TRUE(QTest::qWaitFor([&] { return PanelColor(F) == Face; }, 1000));
    EXPECT_FALSE(F.Timer1->isActive());

    // A drag without a link is not taken; leaving restores the colour and fades out.
    QMimeData Nothing;
    Nothing.setData("application/octet-stream", "x");
    QDragEnterEvent Other(QPoint(20, 20), AllDrops, &Nothing, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&F, &Other);
    EXPECT_FALSE(Other.isAccepted());
    // The earlier link drag is entered again so the leave has a hover to undo; AlphaStep -30 means
    // the fade out has begun.
    QApplication::sendEvent(&F, &Enter);
    QDragLeaveEvent Leave;
    QApplication::sendEvent(&F, &Leave);
    EXPECT_EQ(PanelColor(F), Face);
    EXPECT_EQ(F.AlphaStep(), -30);
}

TEST(DropBasket, DoubleClicksBringTheMainWindowAndTheImageWaits)
{
    TBasket B;
    TfrmDropBasket &F = *B.Form;
    F.show();
    // A double click on the panel asks for the main window at once; one on the image starts Timer3
    // and asks only when its 150 ms run out, which is why Restores is still 1 right after it.
    QTest::mouseDClick(F.Panel1, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return B.Restores == 1; }, 1000));

    QTest::mouseDClick(F.Image, Qt::LeftButton);
    EXPECT_TRUE(F.Timer3->isActive());
    EXPECT_EQ(F.Timer3->interval(), 150);
    EXPECT_EQ(B.Restores, 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return B.Restores == 2; }, 1000));
    EXPECT_FALSE(F.Timer3->isActive());

    // Dragging the image moves the basket with the mouse.
    F.move(200, 200);
    QTest::mousePress(F.Image, Qt::LeftButton, {}, QPoint(10, 10));
    QMouseEvent Move(QEvent::MouseMove, QPointF(10, 10), QPointF(310, 260), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(F.Image, &Move);
    // Pressed at (10, 10) in the image and moved to (310, 260) on the screen, the basket lands at
    // (295, 245): the press point and a further 5 pixels on each axis come off the mouse position.
    EXPECT_EQ(F.pos(), QPoint(310 - 10 - 5, 260 - 10 - 5));
    QTest::mouseRelease(F.Image, Qt::LeftButton, {}, QPoint(10, 10));

    // The menu: New (off while the main window cannot make projects), the
    // show item of the main window, and "Main window" as its default.
    EXPECT_EQ(F.New1->text(), "&New project...");
    EXPECT_EQ(F.New1->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_N));
    EXPECT_EQ(F.New1->statusTip(), "Create a new project...");
    // The action handed to the constructor is the third of the four menu entries.
    EXPECT_EQ(F.PopupMenu1->actions().size(), 4);
    EXPECT_EQ(F.PopupMenu1->actions()[2], &B.ShowAction);
    EXPECT_EQ(F.PopupMenu1->defaultAction(), F.Mainwindow1);
    EXPECT_EQ(F.Mainwindow1->text(), "&Main window");
}

TEST(DropBasket, DraggedDataGivesTheLinkAndItsTitle)
{
    struct TCase {
        const char *Name;
        std::function<void(QMimeData &)> Fill;
        QString Url, Title;
        bool Found;
    };
    // Builds text/x-moz-url data as raw UTF-16 in the machine's byte order, the URL and the title
    // on separate lines.
    const auto Moz = [](const QString &Text) {
        return QByteArray(reinterpret_cast<const char *>(Text.utf16()), Text.size() * qsizetype(2));
    };
    const TCase Cases[] = {
        {"uri-list first entry",
         [](QMimeData &D) { D.setData("text/uri-list", "#c\r\nhttp://a/1\r\nhttp://b/2\r\n"); }, "http://a/1",
         "", true},
        {"uri-list with moz title",
         [&](QMimeData &D) {
             // With both types the URL comes from the uri-list and the title from the second line
             // of the moz data.
             D.setData("text/uri-list", "http://a/1\r\n");
             D.setData("text/x-moz-url", Moz("http://a/1\nTitle One"));
         },
         "http://a/1", "Title One", true},
        {"moz with a byte-order mark",
         [&](QMimeData &D) { D.setData("text/x-moz-url", Moz(QChar(0xfeff) + QString("http://m/\r\nT"))); },
         "http://m/", "T", true},
        {"html anchor",
         [](QMimeData &D) {
             // The anchor's entity is decoded in the URL, and its inner markup is stripped from
             // the title.
             D.setHtml("<meta charset='utf-8'><a href=\"http://h/x?a=1&amp;b=2\">The <i>X</i></a>");
         },
         "http://h/x?a=1&b=2", "The X", true},
        {"html title under uri-list",
         [](QMimeData &D) {
             // The uri-list wins for the URL even when the HTML points elsewhere; the HTML still
             // gives the title.
             D.setData("text/uri-list", "http://u/\r\n");
             D.setHtml("<a href='http://other/'>Anchor</a>");
         },
         "http://u/", "Anchor", true},
        {"plain url", [](QMimeData &D) { D.setText("  https://p/q  "); }, "https://p/q", "", true},
        {"plain words", [](QMimeData &D) { D.setText("see https://p/q"); }, "", "", false},
        {"nothing", [](QMimeData &D) { D.setData("image/png", "x"); }, "", "", false},
    };
    for (const TCase &C : Cases) {
        QMimeData Data;
        C.Fill(Data);
        QString Url, Title;
        // A case that finds nothing must also leave Url and Title empty.
        EXPECT_EQ(ReadDroppedUrl(&Data, Url, Title), C.Found) << C.Name;
        EXPECT_EQ(Url, C.Url) << C.Name;
        EXPECT_EQ(Title, C.Title) << C.Name;
    }
}

TEST(DropBasket, OnlyWebAddressesAreAccepted)
{
    struct TCase {
        QString In;
        QString Out; // empty: refused
    };
    // Only http and https survive, in any letter case and kept as typed; a bare host, host:port or
    // "//" address gains "http:"; CR, LF and DEL are removed; any other scheme, an empty string or
    // whitespace alone is refused.
    const TCase Cases[] = {
        {"http://a/b", "http://a/b"},
        {"HTTPS://a/b", "HTTPS://a/b"},
        {"example.com/x", "http://example.com/x"},
        {"localhost:8080/x", "http://localhost:8080/x"},
        {"//cdn.example/x", "http://cdn.example/x"},
        {"http://a/\r\nb\x7f", "http://a/b"},
        {"javascript:alert(1)", ""},
        {"JavaScript:alert(1)", ""},
        {"file:///etc/passwd", ""},
        {"ftp://a/b", ""},
        {"data:text/html,x", ""},
        {"about:blank", ""},
        {"", ""},
        {" \r\n", ""},
    };
    for (const TCase &C : Cases) {
        // AcceptDroppedUrl rewrites its argument in place, so each case works on a copy.
        QString Url = C.In;
        EXPECT_EQ(AcceptDroppedUrl(Url), !C.Out.isEmpty()) << C.In.toStdString();
        // Only an accepted address is compared; what a refused call leaves in Url is not tested.
        if (!C.Out.isEmpty())
            EXPECT_EQ(Url, C.Out) << C.In.toStdString();
    }
}

} // namespace
