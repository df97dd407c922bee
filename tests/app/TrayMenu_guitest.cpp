// The tray icon's menu: its items run the window's own actions.

#include "DropBasket.h"
#include "MainWindowFixture.h"
#include "TrayIcon.h"

#include <QAction>
#include <QMenu>

namespace
{

// TMenuTray keeps the menu the window hands to SetContextMenu, so the test can walk its actions.
// Its other overrides do nothing, so no notification area is needed.
class TMenuTray : public TTrayIcon
{
public:
    using TTrayIcon::TTrayIcon;
    void SetToolTip(const QString &) override {}
    void SetContextMenu(QMenu *AMenu) override { Menu = AMenu; }
    void Show() override {}
    void ShowMessage(const QString &, const QString &, bool, int) override {}
    QMenu *Menu = nullptr;
};

// SetUp installs a factory that records each tray it creates in Tray. TearDown restores
// CreateSystemTrayIcon after the base teardown, so later tests get the system icon again.
class TrayMenuTest : public MainWindowTest
{
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        TrayIconFactory = [this](const QIcon &, QObject *Parent) -> TTrayIcon * {
            Tray = new TMenuTray(Parent);
            return Tray;
        };
    }
    void TearDown() override
    {
        MainWindowTest::TearDown();
        TrayIconFactory = CreateSystemTrayIcon;
    }
    TMenuTray *Tray = nullptr;
};

TEST_F(TrayMenuTest, ItemsShowTheBasketAndFollowTheWindowsActions)
{
    StartWindow();
    // The test stops here if the window never called the factory or never handed the tray a menu.
    ASSERT_TRUE(Tray && Tray->Menu);
    QStringList Captions;
    // Separators are skipped, so only the captions are compared, in menu order.
    for (QAction *A : Tray->Menu->actions())
        if (!A->isSeparator())
            Captions << A->text();
    EXPECT_EQ(Captions, QStringList({"&New Project...", "Show &Drop Basket", "&Main Window", "&Exit"}));

    // The item is found by object name first, falling back to its caption.
    QAction *Basket = Tray->Menu->findChild<QAction *>("miTrayShowDropBasket");
    if (!Basket)
        for (QAction *A : Tray->Menu->actions())
            if (A->text() == "Show &Drop Basket")
                Basket = A;
    ASSERT_TRUE(Basket);
    ASSERT_TRUE(Window->DropBasket());
    const bool Shown = Window->DropBasket()->isVisible();
    // Before the trigger, the check mark must match the basket's current visibility; one trigger
    // must then flip the basket, the window's action and the tray item together.
    EXPECT_EQ(Basket->isChecked(), Shown);
    Basket->trigger();
    EXPECT_EQ(Window->DropBasket()->isVisible(), !Shown);
    EXPECT_EQ(Window->actShowDropBasket->isChecked(), !Shown);
    EXPECT_EQ(Basket->isChecked(), !Shown);
    // The window's own item keeps the tray's in step.
    Window->actShowDropBasket->trigger();
    EXPECT_EQ(Window->DropBasket()->isVisible(), Shown);
    EXPECT_EQ(Basket->isChecked(), Shown);

    QAction *New = nullptr;
    for (QAction *A : Tray->Menu->actions())
        if (A->text() == "&New Project...")
            New = A;
    ASSERT_TRUE(New);
    EXPECT_EQ(New->isEnabled(), Window->actNew->isEnabled());
    // Flipping the window's action, for example from enabled to disabled, must carry over to the
    // tray item straight away.
    Window->actNew->setEnabled(!Window->actNew->isEnabled());
    EXPECT_EQ(New->isEnabled(), Window->actNew->isEnabled());
    CloseWindow();
}

} // namespace
