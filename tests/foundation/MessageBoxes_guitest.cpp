/*
 * Drives real QMessageBox dialogs. SetUp installs the box handlers and TearDown removes them with
 * SetUserSeam(nullptr). AnswerNextBox must be called before the function that opens a box: its
 * timer callbacks run inside the box's modal loop, record what the box shows and click a button,
 * which ends the modal call.
 */
#include "GeneralHelpers.h"
#include "MessageBoxes.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

namespace
{

struct TSeen {
    QString Title, Text;
    QMessageBox::Icon Icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons Buttons;
};

// Waits for the modal box the code under test opens, records what it shows
// and presses the given button, as a user would.
void AnswerNextBox(TSeen &seen, QMessageBox::StandardButton press)
{
    // The callback is held in a shared_ptr so it can reschedule a copy of itself. Capturing that
    // pointer forms a cycle, which is broken by assigning nullptr once a box has been answered.
    auto poll = std::make_shared<std::function<void()>>();
    *poll = [&seen, press, poll] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box) {
            // No modal box yet; tries again after 10 ms, still from within the event loop.
            QTimer::singleShot(10, *poll);
            return;
        }
        seen.Title = box->windowTitle();
        seen.Text = box->text();
        seen.Icon = box->icon();
        seen.Buttons = box->standardButtons();
        box->button(press)->click();
        *poll = nullptr; // the stored copy held itself; this running copy stays valid
    };
    // A zero delay runs the first poll only once the call under test has entered an event loop.
    QTimer::singleShot(0, *poll);
}

class MessageBoxes : public ::testing::Test
{
protected:
    void SetUp() override { InstallMessageBoxes(); }
    void TearDown() override { SetUserSeam(nullptr); }
};

TEST_F(MessageBoxes, ConfirmationAsksYesOrNo)
{
    TSeen seen;
    AnswerNextBox(seen, QMessageBox::Yes);
    EXPECT_TRUE(AskConfirmation("Delete the project?"));
    EXPECT_EQ(seen.Title, "Confirmation");
    EXPECT_EQ(seen.Text, "Delete the project?");
    EXPECT_EQ(seen.Icon, QMessageBox::Question);
    EXPECT_EQ(seen.Buttons, QMessageBox::Yes | QMessageBox::No);

    AnswerNextBox(seen, QMessageBox::No);
    EXPECT_FALSE(AskConfirmation("Delete the project?"));
}

TEST_F(MessageBoxes, ErrorInformationAndWarningBoxes)
{
    struct Case {
        std::function<void()> show;
        const char *title, *text;
        QMessageBox::Icon icon;
    } cases[] = {
        {[] { ShowErrorBox("Disk full"); }, "Error", "Disk full", QMessageBox::Critical},
        {[] { ShowInfoBox("Done"); }, "Information", "Done", QMessageBox::Information},
        {[] { ShowWarningBox("Careful"); }, "Information", "Careful", QMessageBox::Warning},
        {[] {
             // Printf-style format: %d takes 7 and %s takes the string.
             ShowInfoBoxFmt("%d files in %s", {7, QString("Cats")});
         },
         "Information", "7 files in Cats", QMessageBox::Information},
    };
    for (const Case &c : cases) {
        TSeen seen;
        AnswerNextBox(seen, QMessageBox::Ok);
        c.show();
        EXPECT_EQ(seen.Title, c.title);
        EXPECT_EQ(seen.Text, c.text);
        EXPECT_EQ(seen.Icon, c.icon);
        EXPECT_EQ(seen.Buttons, QMessageBox::Ok);
    }
}

} // namespace
