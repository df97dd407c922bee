#include "OpenUrlsInBrowser.h"

#include "ModalDriver.h"

#include <QDesktopServices>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QUrl>
#include <gtest/gtest.h>

// Catches what would go to the desktop's browser.
class UrlRecorder : public QObject
{
    Q_OBJECT
public:
    QStringList Opened;
public Q_SLOTS:
    void Open(const QUrl &url) { Opened.append(url.toString()); }
};

namespace
{

class OpenUrls : public testing::Test
{
protected:
    void SetUp() override
    {
        QDesktopServices::setUrlHandler("http", &Recorder, "Open");
        QDesktopServices::setUrlHandler("https", &Recorder, "Open");
    }
    void TearDown() override
    {
        QDesktopServices::unsetUrlHandler("http");
        QDesktopServices::unsetUrlHandler("https");
    }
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
    UrlRecorder Recorder;
};

TEST_F(OpenUrls, FirstThreeRowsComeChecked)
{
    const QStringList two = {"http://a.test/", "http://b.test/"};
    EXPECT_EQ(Run(two, {}, "btnOK"), QList<bool>({true, true}));
    EXPECT_EQ(Recorder.Opened, two);

    Recorder.Opened.clear();
    const QStringList five = {"http://1.test/", "http://2.test/", "https://3.test/", "http://4.test/",
                              "http://5.test/"};
    EXPECT_EQ(Run(five, {0, 4}, "btnOK"), QList<bool>({true, true, true, false, false}));
    EXPECT_EQ(Recorder.Opened, QStringList({"http://2.test/", "https://3.test/", "http://5.test/"}));
}

TEST_F(OpenUrls, CancelOpensNothing)
{
    Run({"http://a.test/", "http://b.test/"}, {}, "btnCancel");
    EXPECT_TRUE(Recorder.Opened.isEmpty());
}

} // namespace

#include "OpenUrlsInBrowser_guitest.moc"
