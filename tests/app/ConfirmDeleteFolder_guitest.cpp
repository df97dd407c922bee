/*
 * Tests the folder-delete confirmation dialog by registering a WhenModalShown callback that runs
 * while ConfirmDeleteFolders shows the dialog. The callback finds widgets by object name, records
 * their state, clicks the files box and then Yes or Cancel. The test then checks the return value
 * and both in/out flags. The last test builds the form directly to check its designed defaults.
 */
#include "ConfirmDeleteFolder.h"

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

TEST(ConfirmDeleteFolder, UncheckingFilesDisablesTheRecycleBoxWithoutChangingIt)
{
    bool deleteFiles = true, recycle = false;
    // Each recorded value starts opposite to what is expected, so the checks fail if the callback
    // never runs.
    bool enabledBefore = false, enabledAfter = true, checkedAfter = true;
    QString caption, question, filesText;
    WhenModalShown([&](QWidget *dialog) {
        caption = dialog->windowTitle();
        question = dialog->findChild<QLabel *>("Label1")->text();
        auto *files = dialog->findChild<QCheckBox *>("cbDeletePics");
        auto *bin = dialog->findChild<QCheckBox *>("cbToRecycleBin");
        filesText = files->text();
        enabledBefore = bin->isEnabled();
        ClickBox(files);
        enabledAfter = bin->isEnabled();
        checkedAfter = bin->isChecked();
        QTest::mouseClick(dialog->findChild<QPushButton *>("btnYes"), Qt::LeftButton);
    });
    // Yes returns true and writes back the dialog's flags: files now unchecked, recycle still
    // false.
    EXPECT_TRUE(ConfirmDeleteFolders(deleteFiles, recycle));
    EXPECT_EQ(caption, "Confirm");
    EXPECT_EQ(question, "Are you sure you want to delete selected folders and projects?");
    EXPECT_EQ(filesText, "Delete Downloaded &Files");
    EXPECT_TRUE(enabledBefore);
    EXPECT_FALSE(enabledAfter);
    EXPECT_FALSE(checkedAfter);
    EXPECT_FALSE(deleteFiles);
    EXPECT_FALSE(recycle);
}

TEST(ConfirmDeleteFolder, CancelChangesNothing)
{
    // With deleteFiles false, the recycle box opens disabled but still reflects recycle true.
    bool deleteFiles = false, recycle = true;
    bool binEnabled = true, binChecked = false;
    WhenModalShown([&](QWidget *dialog) {
        auto *bin = dialog->findChild<QCheckBox *>("cbToRecycleBin");
        binEnabled = bin->isEnabled();
        binChecked = bin->isChecked();
        ClickBox(dialog->findChild<QCheckBox *>("cbDeletePics"));
        QTest::mouseClick(dialog->findChild<QPushButton *>("btnCancel"), Qt::LeftButton);
    });
    // Cancel returns false and leaves both flags as passed, even after the files box was clicked.
    EXPECT_FALSE(ConfirmDeleteFolders(deleteFiles, recycle));
    EXPECT_FALSE(binEnabled);
    EXPECT_TRUE(binChecked);
    EXPECT_FALSE(deleteFiles);
    EXPECT_TRUE(recycle);
}

TEST(ConfirmDeleteFolder, FormLooksAsDesigned)
{
    TfrmConfirmDeleteFolder form;
    EXPECT_EQ(form.size(), QSize(412, 153));
    EXPECT_TRUE(form.cbToRecycleBin->isChecked());
    EXPECT_FALSE(form.cbToRecycleBin->isEnabled());
    EXPECT_EQ(form.cbToRecycleBin->text(), "Delete to the Trash");
}

} // namespace
