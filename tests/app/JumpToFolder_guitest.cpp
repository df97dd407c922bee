/*
 * Tests the folder-jump helpers. NextPathSegment splits a path into segments. BuildFolderTree
 * turns the folders of a file list under a root into a tree whose nodes carry file indexes.
 * ShowJumpToFolder is the modal dialog built on that tree. The dialog tests register a
 * WhenModalShown callback before each call, so the callback drives the dialog while it is open.
 * The stored size in JFFWidth/JFFHeight carries from the first dialog in ChoosingAFolder to the
 * second, so those two halves must run in that order.
 */
#include "JumpToFolder.h"

#include "IGGlobalSettings.h"
#include "ModalDriver.h"
#include "StrList.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>
#include <memory>

namespace
{

// Indexes the tree tests expect are positions in this list, in the order the paths are given.
std::unique_ptr<TLiteFileList> Files(const QStringList &paths)
{
    auto list = std::make_unique<TLiteFileList>();
    for (const QString &p : paths)
        list->Add(p);
    return list;
}

// The tree as text: one line per node, two spaces per level, "text=index".
QStringList Dump(QTreeWidget *tree)
{
    QStringList lines;
    // Held in a std::function so the lambda can call itself for each child.
    std::function<void(QTreeWidgetItem *, int)> walk = [&](QTreeWidgetItem *node, int level) {
        lines.append(QString(level * 2, ' ') + node->text(0) + "=" + node->data(0, Qt::UserRole).toString());
        for (int i = 0; i < node->childCount(); ++i)
            walk(node->child(i), level + 1);
    };
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        walk(tree->topLevelItem(i), 0);
    return lines;
}

// Each case starts at pos and expects the segment and the position after it. For example,
// "/a/bc/d" from 3 gives "bc" and moves to 6, one past the closing slash, and "a//b" from 2 skips
// the empty segment. "x" from 0 or from -4 gives "x" and ends at 2, one past the end of the
// string.
TEST(JumpToFolder, NextPathSegment)
{
    const struct {
        QString s;
        int pos;
        QString segment;
        int after;
    } cases[] = {
        {"/a/bc/d", 1, "a", 3}, {"/a/bc/d", 3, "bc", 6}, {"/a/bc/d", 6, "d", 8}, {"/a/bc/d", 8, "", 8},
        {"a//b", 2, "b", 5},    {"x", 0, "x", 2},        {"x", -4, "x", 2},      {"", 1, "", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.s.toStdString() << " at " << c.pos);
        int pos = c.pos;
        EXPECT_EQ(NextPathSegment(c.s, pos), c.segment);
        // The end position is asserted only when a segment came back.
        if (!c.segment.isEmpty())
            EXPECT_EQ(pos, c.after);
    }
}

TEST(JumpToFolder, TreeOfTheFileFolders)
{
    const auto files = Files({
        "/r/top.jpg",          // 0: right in the root, no node
        "/r/Sub/x.jpg",        // 1
        "/r/sub/y.jpg",        // 2: differs only in case: its own node
        "/r/sub/deep/z.jpg",   // 3
        "/r/sub/w.jpg",        // 4: the folder's first file stays 2
        "/rx/sibling.jpg",     // 5: "/rx" is not under "/r"
        "/r/only/inner/k.jpg", // 6: "only" has no file of its own
    });
    QTreeWidget tree;
    // The expected dump shows a folder with no file of its own taking the index of the first file
    // beneath it, as only and inner both show 6. top.jpg, right in the root, adds no node. The
    // current path ends with a slash yet still selects "deep".
    BuildFolderTree(*files, &tree, "/r", "/r/sub/deep/");
    EXPECT_EQ(Dump(&tree), QStringList({"only=6", "  inner=6", "rx=5", "Sub=1", "sub=2", "  deep=3"}));
    ASSERT_NE(tree.currentItem(), nullptr);
    EXPECT_EQ(tree.currentItem()->text(0), "deep");
}

TEST(JumpToFolder, NothingToJumpToGivesFalseWithoutADialog)
{
    bool shown = false;
    WhenModalShown([&](QWidget *dialog) {
        shown = true;
        dialog->close();
    });
    QString path = "/r/";
    // An index that no result would produce, so the test can tell that it was left untouched.
    int index = -7;
    // Both files sit in the root itself, so there is no folder node to jump to.
    EXPECT_FALSE(ShowJumpToFolder(*Files({"/r/a.jpg", "/r/b.jpg"}), path, index, "/r/"));
    // Gives a dialog that should not have appeared time to reach the watcher.
    QTest::qWait(30);
    EXPECT_FALSE(shown);
    EXPECT_EQ(index, -7);
    EXPECT_EQ(path, "/r/");
    // Cancel the leftover watcher with a throwaway dialog.
    QDialog dummy;
    // The timer rejects the throwaway dialog if the watcher does not close it first, so exec
    // always returns.
    QTimer::singleShot(100, &dummy, &QDialog::reject);
    dummy.exec();
}

TEST(JumpToFolder, ChoosingAFolder)
{
    const auto files = Files({"/r/a/1.jpg", "/r/a/b/2.jpg", "/r/c/3.jpg"});
    // Starting from zero means the 400 x 420 checked later can only come from the resize in the
    // callback.
    JFFWidth = 0;
    JFFHeight = 0;
    QString title, label;
    bool stayedOpen = false;
    WhenModalShown([&](QWidget *dialog) {
        title = dialog->windowTitle();
        auto *tree = dialog->findChild<QTreeWidget *>("TreeView1");
        auto *ok = dialog->findChild<QPushButton *>("btnOK");
        // OK with nothing selected keeps the dialog.
        tree->setCurrentItem(nullptr);
        QTest::mouseClick(ok, Qt::LeftButton);
        stayedOpen = dialog->isVisible();
        // The first top-level node is "a" and its first child is "b". The label reads "a/b",
        // relative to the root, and index 1 is "/r/a/b/2.jpg", the first file in that folder.
        tree->setCurrentItem(tree->topLevelItem(0)->child(0));
        label = dialog->findChild<QLabel *>("lblPath")->text();
        dialog->resize(400, 420);
        QTest::mouseClick(ok, Qt::LeftButton);
    });
    QString path = "/r/c";
    int index = -1;
    // On OK the path comes back relative to the root "/r", not as the absolute "/r/c" passed in.
    EXPECT_TRUE(ShowJumpToFolder(*files, path, index, "/r"));
    EXPECT_EQ(title, "Select Folder");
    EXPECT_TRUE(stayedOpen);
    EXPECT_EQ(label, "a/b");
    EXPECT_EQ(path, "a/b");
    EXPECT_EQ(index, 1);
    EXPECT_EQ(JFFWidth, 400);
    EXPECT_EQ(JFFHeight, 420);

    // The remembered size comes back; the given path is preselected; Cancel.
    QSize size;
    QString preselected;
    WhenModalShown([&](QWidget *dialog) {
        size = dialog->size();
        preselected = dialog->findChild<QLabel *>("lblPath")->text();
        QTest::mouseClick(dialog->findChild<QPushButton *>("btnCancel"), Qt::LeftButton);
    });
    // Both the path and the root end with a slash here, and "c" is still preselected.
    path = "/r/c/";
    index = -1;
    // Cancel returns false and leaves the index at -1.
    EXPECT_FALSE(ShowJumpToFolder(*files, path, index, "/r/"));
    EXPECT_EQ(size, QSize(400, 420));
    EXPECT_EQ(preselected, "c");
    EXPECT_EQ(index, -1);
}

} // namespace
