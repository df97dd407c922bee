#include "About.h"

#include "IGGlobal.h"
#include "ModalDriver.h"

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
        closedByClick = !dialog->isVisible();
    });
    ShowAbout();
    EXPECT_TRUE(closedByClick);

    WhenModalShown([](QWidget *dialog) { QTest::keyClick(dialog, Qt::Key_Return); });
    ShowAbout();
}

} // namespace
