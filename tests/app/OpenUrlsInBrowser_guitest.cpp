/*
 * Drives the dialog of OpenCheckedUrlsInBrowser through the fixture. Run sets its answer before
 * the call; inside the dialog's loop that answer records each row's check mark, flips the rows in
 * toggle and presses the named button. Opened then waits for the fake opener's calls and sorts
 * them, since they end in no fixed order. The tests check which rows start checked, that exactly
 * the checked rows are opened, and that Cancel opens none.
 */
#include "OpenUrlsInBrowser.h"

#include "FakeOpener.h"
#include "ModalDriver.h"

#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QUrl>
#include <gtest/gtest.h>

namespace
{

class OpenUrls : public testing::Test
{
protected:
    // Shows the list, records the check marks, applies Toggle and presses button.
    QList<bool> Run(const QStringList &urls, QList<int> toggle, const char *button)
    {
        QList<bool> checked;
        WhenModalShown([&](QWidget *dialog) {
            EXPECT_EQ(dialog->windowTitle(), "Open Links in Browser");
            auto *list = dialog->findChild<QListWidget *>("ListView1");
            for (int i = 0; i < list->count(); ++i)
                checked.append(list->item(i)->checkState() == Qt::Checked);
            for (int row : toggle) {
                QListWidgetItem *item = list->item(row);
                item->setCheckState(item->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
            }
            QTest::mouseClick(dialog->findChild<QPushButton *>(button), Qt::LeftButton);
        });
        OpenCheckedUrlsInBrowser(urls);
        return checked;
    }
    // What goes to the desktop: each opener call in its own order of ending.
    QStringList Opened(int Count)
    {
        EXPECT_TRUE(Opener.WaitForCalls(Count));
        QStringList Calls = Opener.Calls();
        Calls.sort();
        return Calls;
    }
    TFakeOpener Opener;
};

TEST_F(OpenUrls, FirstThreeRowsComeChecked)
{
    const QStringList two = {"http://a.test/", "http://b.test/"};
    EXPECT_EQ(Run(two, {}, "btnOK"), QList<bool>({true, true}));
    EXPECT_EQ(Opened(2), two);
}

TEST_F(OpenUrls, OnlyTheCheckedRowsAreOpened)
{
    const QStringList five = {"http://1.test/", "http://2.test/", "https://3.test/", "http://4.test/",
                              "http://5.test/"};
    EXPECT_EQ(Run(five, {0, 4}, "btnOK"), QList<bool>({true, true, true, false, false}));
    EXPECT_EQ(Opened(3), QStringList({"http://2.test/", "http://5.test/", "https://3.test/"}));
}

TEST_F(OpenUrls, CancelOpensNothing)
{
    Run({"http://a.test/", "http://b.test/"}, {}, "btnCancel");
    QTest::qWait(300);
    EXPECT_TRUE(Opener.Calls().isEmpty());
}

} // namespace
