/*
 * Drives the About dialog through WhenModalShown, whose callback runs while ShowAbout's dialog is
 * up, reads its labels and closes it so ShowAbout returns. The tests check the labels and closing
 * by Escape, a click and Return, and how a click on the website link reports a desktop opener's
 * failure.
 */
#include "About.h"

#include "FakeOpener.h"
#include "IGGlobal.h"
#include "ModalDriver.h"
#include "RecordingUserSeam.h"

#include <QLabel>
#include <QTest>
#include <gtest/gtest.h>

namespace
{

TEST(About, ShowsVersionYearAndLinkAndClosesOnKeysAndClick)
{
    ProgramVersion = "4.0";
    ProgramBuild = "321";
    QString version, year, link;
    QSize size;
    // The texts are copied out here, as the dialog is gone once ShowAbout returns; Escape ends
    // this showing.
    WhenModalShown([&](QWidget *dialog) {
        size = dialog->size();
        version = dialog->findChild<QLabel *>("lblAppVersion")->text();
        year = dialog->findChild<QLabel *>("lblYear")->text();
        link = dialog->findChild<QLabel *>("lblWebsiteLink")->text();
        QTest::keyClick(dialog, Qt::Key_Escape);
    });
    ShowAbout();
    EXPECT_EQ(size, QSize(400, 250));
    EXPECT_EQ(version, "v4.0\n(build 321)");
    EXPECT_TRUE(year.contains("2021")) << year.toStdString();
    EXPECT_TRUE(link.contains(">Website<")) << link.toStdString();
    EXPECT_TRUE(link.contains(MakerSiteUrls.first())) << link.toStdString();

    bool closedByClick = false;
    WhenModalShown([&](QWidget *dialog) {
        QTest::mouseClick(dialog->findChild<QLabel *>("Label1"), Qt::LeftButton);
        // Read right after the click, so the click must hide the dialog at once.
        closedByClick = !dialog->isVisible();
    });
    ShowAbout();
    EXPECT_TRUE(closedByClick);

    // No check follows: the test only ends if Return closes the dialog.
    WhenModalShown([](QWidget *dialog) { QTest::keyClick(dialog, Qt::Key_Return); });
    ShowAbout();
}

TEST(About, TheWebsiteLinkTellsWhenTheDesktopCannotOpenIt)
{
    const QStringList SavedSites = MakerSiteUrls;
    MakerSiteUrls = {"http://127.0.0.1:1/maker"};
    // Exit 3 makes the fake opener fail with that text, exit 0 succeed; MakerSiteUrls is a global,
    // saved above and restored after the loop.
    for (const int Exit : {3, 0}) {
        SCOPED_TRACE(Exit);
        TRecordingUserSeam Seam;
        TFakeOpener Opener(Exit, Exit ? "no method available for opening 'http://127.0.0.1:1/maker'" : "");
        bool Called = false;
        WhenModalShown([&](QWidget *Dialog) {
            auto *Link = Dialog->findChild<QLabel *>("lblWebsiteLink");
            // The word "Website" sits in the middle of its centred label.
            QTest::mouseClick(Link, Qt::LeftButton, {}, Link->rect().center());
            // The opener may be called after the click returns, hence the wait.
            Called = Opener.WaitForCalls(1);
            QTest::keyClick(Dialog, Qt::Key_Escape);
        });
        ShowAbout();
        ASSERT_TRUE(Called);
        EXPECT_EQ(Opener.Calls(), QStringList{"http://127.0.0.1:1/maker"});
        if (Exit == 0) {
            // On success no message may appear, so the test first waits for a late one.
            QTest::qWait(200);
            EXPECT_TRUE(Seam.Shown.isEmpty()) << Seam.Shown.value(0).Text.toStdString();
            continue;
        }
        // The error message also arrives later, naming the URL and prefixing the opener's output
        // with "xdg-open: ".
        ASSERT_TRUE(testutil::WaitFor([&] { return !Seam.Shown.isEmpty(); }));
        EXPECT_EQ(Seam.Shown[0].Kind, TMsgBoxKind::mbError);
        EXPECT_EQ(Seam.Shown[0].Text, "The desktop could not open \"http://127.0.0.1:1/maker\": xdg-open: no "
                                      "method available for opening 'http://127.0.0.1:1/maker'");
    }
    MakerSiteUrls = SavedSites;
}

} // namespace
