// The new-project wizard's first page on a virtual X server, opened with
// Ctrl+N from the main window.

#include "MainWindowFixture.h"
#include "ModalDriver.h"
#include "NewProjectWizard.h"
#include "Screenshot.h"

#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace
{

QRgb ScreenAt(const QImage &Screen, QWidget *W, const QPoint &Local)
{
    return Screen.pixel(W->mapToGlobal(Local)) & 0xffffff;
}

TEST_F(MainWindowTest, NewProjectWizardFirstPage)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    StartWindow();
    ASSERT_TRUE(WaitFor([&] { return !Window->tmStart->isActive(); }));
    QApplication::clipboard()->clear();
    bool Shown = false;
    // The action runs while the key click below is still blocked in the wizard's exec(). An ASSERT
    // inside it returns only from the lambda, so Shown stays false and the check after the click
    // fails.
    WhenModalShown([&](QWidget *W) {
        auto *Wizard = qobject_cast<TfrmNewProjectWizard *>(W);
        ASSERT_NE(Wizard, nullptr);
        Shown = true;
        EXPECT_EQ(Wizard->windowTitle(), "New Project Wizard");
        EXPECT_EQ(Wizard->lblStepName->text(), "New Project Wizard");
        EXPECT_EQ(Wizard->edtStartUrl->placeholderText(), "https://");
        EXPECT_TRUE(Wizard->edtStartUrl->text().isEmpty());
        EXPECT_FALSE(Wizard->btnBack->isEnabled());
        EXPECT_FALSE(Wizard->btnNext->isEnabled());
        EXPECT_FALSE(Wizard->btnFinish->isEnabled());
        EXPECT_FALSE(Wizard->edtUserName->isEnabled());
        EXPECT_FALSE(Wizard->cbUseWizardWhenDropUrl->isVisible());
        // Gives the wizard time to paint before the screen is grabbed.
        QTest::qWait(300);
        const QImage Shot = screenshot::GrabScreen();
        EXPECT_TRUE(screenshot::Save(Shot.copy(Wizard->frameGeometry()), "new-project-wizard"));
        // The picture panel's gradient runs from blue at the top to light
        // blue at the bottom; the address box is painted as an empty edit.
        auto *Picture = Wizard->findChild<QLabel *>("imgWizard");
        ASSERT_NE(Picture, nullptr);
        // ScreenAt maps widget-local points to global ones, because the grabbed image is in screen
        // coordinates.
        const QRgb Top = ScreenAt(Shot, Picture, {Picture->width() / 2, 1});
        const QRgb Bottom = ScreenAt(Shot, Picture, {Picture->width() / 2, Picture->height() - 2});
        // Adds up the per-channel distances and allows a total under 30. For example, a top pixel
        // of 0x326ee0 gives 2+2+0 = 4 and passes.
        EXPECT_LT(qAbs(qRed(Top) - 0x30) + qAbs(qGreen(Top) - 0x70) + qAbs(qBlue(Top) - 0xe0), 30)
            << std::hex << Top;
        EXPECT_LT(qAbs(qRed(Bottom) - 0xa0) + qAbs(qGreen(Bottom) - 0xc8) + qAbs(qBlue(Bottom) - 0xff), 30)
            << std::hex << Bottom;
        // Near white at the edit's centre means the box was painted without text.
        const QRgb Edit = ScreenAt(Shot, Wizard->edtStartUrl, Wizard->edtStartUrl->rect().center());
        EXPECT_GT(qGray(Edit), 200) << std::hex << Edit;
        // Cancel ends exec() and returns control to the key click. The project count checked below
        // shows the wizard created nothing.
        Wizard->btnCancel->click();
    });
    QTest::keyClick(Window.get(), Qt::Key_N, Qt::ControlModifier);
    EXPECT_TRUE(Shown);
    EXPECT_EQ(Window->Projects()->Count(), 0);
    CloseWindow();
}

} // namespace
