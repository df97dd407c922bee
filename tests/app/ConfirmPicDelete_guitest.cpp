#include "ConfirmPicDelete.h"

#include "ModalDriver.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace
{

// A click on the box itself (the widget is wider than box and text).
void ClickBox(QCheckBox *box)
{
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
}

struct Seen {
    QString caption, question;
    bool boxChecked = false;
};

// Answers the confirmation: sets the box, then presses the named button.
void Answer(Seen &seen, bool setBox, const char *button)
{
    WhenModalShown([&seen, setBox, button](QWidget *dialog) {
        seen.caption = dialog->windowTitle();
        seen.question = dialog->findChild<QLabel *>("Label1")->text();
        auto *box = dialog->findChild<QCheckBox *>("cbToRecycleBin");
        seen.boxChecked = box->isChecked();
        if (box->isChecked() != setBox)
            ClickBox(box);
        QTest::mouseClick(dialog->findChild<QPushButton *>(button), Qt::LeftButton);
    });
}

TEST(ConfirmPicDelete, OneFileAndCancelKeepsTheRecycleValue)
{
    bool recycle = true;
    Seen seen;
    Answer(seen, false, "btnCancel");
    EXPECT_FALSE(ConfirmDeleteFile("cat.jpg", recycle));
    EXPECT_EQ(seen.caption, "Confirm");
    EXPECT_EQ(seen.question, "Are you sure you want to delete 'cat.jpg' file?");
    EXPECT_TRUE(seen.boxChecked);
    EXPECT_TRUE(recycle);
}

TEST(ConfirmPicDelete, SeveralFilesAndYesTakesTheBox)
{
    bool recycle = false;
    Seen seen;
    Answer(seen, true, "btnYes");
    EXPECT_TRUE(ConfirmDeleteFiles(7, recycle));
    EXPECT_EQ(seen.question, "Are you sure you want to delete 7 selected files?");
    EXPECT_FALSE(seen.boxChecked);
    EXPECT_TRUE(recycle);

    Answer(seen, false, "btnYes");
    EXPECT_TRUE(ConfirmDeleteFiles(2, recycle));
    EXPECT_FALSE(recycle);
}

TEST(ConfirmPicDelete, FormLooksAsDesigned)
{
    TfrmConfirmPicDelete form;
    EXPECT_EQ(form.cbToRecycleBin->text(), "Delete to the Trash");
    EXPECT_TRUE(form.cbToRecycleBin->isChecked());
    EXPECT_EQ(form.btnYes->text(), "&Yes");
    EXPECT_TRUE(form.btnYes->isDefault());
    EXPECT_EQ(form.btnCancel->text(), "Cancel");
    EXPECT_EQ(form.size(), QSize(412, 121));
}

} // namespace
