/*
 * Checks in a real widget setting that the installed file operation progress window is a
 * window-modal QProgressDialog owned by the operation's window, and that its Cancel button stops a
 * delete of 20 files part way. A zero-delay timer queued before Execute fires only once the dialog
 * processes events. It finds the dialog, records its title, modality and parent, and clicks
 * Cancel.
 */
#include "FileOp.h"
#include "FileOpProgress.h"

#include "RecordingUserSeam.h"
#include "TestUtil.h"

#include <QApplication>
#include <QFileInfo>
#include <QProgressDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

namespace
{

TEST(FileOpProgress, CancelInTheWindowStopsTheOperation)
{
    QTemporaryDir dir;
    QStringList files;
    for (int i = 0; i < 20; ++i) {
        files.append(dir.filePath(QString("f%1.jpg").arg(i)));
        ASSERT_TRUE(testutil::WriteFileBytes(files.last(), "data"));
    }
    // Installs the real progress window as the factory; the nullptr at the end removes it again
    // for later tests.
    InstallFileOpProgressWindow();
    TRecordingUserSeam seam;
    QWidget owner;
    owner.show();

    QString title;
    Qt::WindowModality modality = Qt::NonModal;
    QWidget *parent = nullptr;
    QTimer::singleShot(0, [&] {
        auto *dialog = owner.findChild<QProgressDialog *>("FileOpProgress");
        ASSERT_NE(dialog, nullptr);
        title = dialog->windowTitle();
        modality = dialog->windowModality();
        parent = dialog->parentWidget();
        auto *cancel = dialog->findChild<QPushButton *>();
        ASSERT_NE(cancel, nullptr);
        QTest::mouseClick(cancel, Qt::LeftButton);
    });

    TFileOperator op;
    op.SetOperation(foDelete);
    op.SetOptions(flNoConfirmation);
    op.SetProgressTitle("Deleting");
    op.SetWndHandle(&owner);
    op.SetSource(files);
    EXPECT_FALSE(op.Execute());
    EXPECT_TRUE(op.Aborted());
    EXPECT_EQ(title, "Deleting");
    EXPECT_EQ(modality, Qt::WindowModal);
    EXPECT_EQ(parent, &owner);
    int left = 0;
    for (const QString &f : files)
        left += QFileInfo::exists(f) ? 1 : 0;
    // Cancel came before the last file, so at least one file is still there.
    EXPECT_GT(left, 0);
    // The window is gone once Execute returns.
    EXPECT_EQ(owner.findChild<QProgressDialog *>(), nullptr);
    SetFileOpProgressFactory(nullptr);
}

} // namespace
