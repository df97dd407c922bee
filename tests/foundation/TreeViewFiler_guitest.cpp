#include "SplashScreen.h"
#include "SplashStatus.h"
#include "TestUtil.h"
#include "TreeViewFiler.h"
#include "ZTreeView.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QThread>
#include <QTreeWidget>
#include <gtest/gtest.h>

namespace
{

// The tree as indented captions, one line per node.
QStringList Shape(QTreeWidget &Tree)
{
    QStringList Lines;
    TTreeViewFiler Filer(&Tree);
    Filer.SaveToStrings(Lines);
    return Lines;
}

TEST(TreeViewFiler, SavesAndLoadsNestedNodes)
{
    QTreeWidget Tree;
    auto *A = new QTreeWidgetItem(QStringList{"A"});
    Tree.addTopLevelItem(A);
    auto *B = new QTreeWidgetItem(A, QStringList{"B"});
    new QTreeWidgetItem(B, QStringList{"C"});
    new QTreeWidgetItem(A, QStringList{"D"});
    Tree.addTopLevelItem(new QTreeWidgetItem(QStringList{"E"}));

    const QStringList Lines = Shape(Tree);
    EXPECT_EQ(Lines, (QStringList{"A", "\tB", "\t\tC", "\tD", "E"}));

    QTreeWidget Copy;
    TTreeViewFiler(&Copy).LoadFromStrings(Lines);
    EXPECT_EQ(Shape(Copy), Lines);
}

TEST(TreeViewFiler, LoadAttachesLinesByTheirTabs)
{
    const struct {
        const char *name;
        QStringList in;
        QString dropped; // text whose node OnLoadNode marks dropped
        QStringList expected;
    } cases[] = {
        {"deeper by three is a child", {"A", "\t\t\tX", "B"}, {}, {"A", "\tX", "B"}},
        {"dropped child: the next deeper line goes under its parent",
         {"A", "\tB", "\t\tC", "\tD"},
         "B",
         {"A", "\tC", "\tD"}},
        {"dropped first line: the next becomes top level", {"X", "\t\tA", "\tB"}, "X", {"A", "\tB"}},
        {"up several levels", {"A", "\tB", "\t\tC", "D"}, {}, {"A", "\tB", "\t\tC", "D"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QTreeWidget Tree;
        TTreeViewFiler Filer(&Tree);
        Filer.OnLoadNode = [&](QTreeWidgetItem *Node, const QString &Text) {
            if (Text == c.dropped)
                SetTreeNodeData(Node, TreeNodeDropped);
        };
        EXPECT_TRUE(Filer.LoadFromStrings(c.in));
        EXPECT_EQ(Shape(Tree), c.expected);
    }
}

TEST(TreeViewFiler, SaveHandlerReplacesLinesAndEmptyTreeWritesEmptyFile)
{
    QTemporaryDir Dir;
    const QString File = Dir.filePath("tree");
    QTreeWidget Tree;
    TTreeViewFiler Filer(&Tree);
    EXPECT_FALSE(Filer.SaveToFile(File));
    EXPECT_EQ(testutil::ReadFileBytes(File), QByteArray());

    auto *A = new QTreeWidgetItem(QStringList{"A"});
    Tree.addTopLevelItem(A);
    new QTreeWidgetItem(A, QStringList{"B"});
    Filer.OnSaveNode = [](QTreeWidgetItem *Node, QString &Text) {
        Text = QString(TreeNodeLevel(Node), '\t') + "/x/" + Node->text(0);
    };
    EXPECT_TRUE(Filer.SaveToFile(File));
    EXPECT_EQ(testutil::ReadFileBytes(File), QByteArray("/x/A\r\n\t/x/B\r\n"));

    // Loading adds to what is there.
    Filer.LoadFromFile(File);
    Filer.LoadFromFile(File);
    EXPECT_EQ(Tree.topLevelItemCount(), 3);
}

TEST(ZTreeView, RecursiveBoldCoversDescendants)
{
    TZTreeView Tree;
    auto *A = new QTreeWidgetItem(QStringList{"A"});
    Tree.addTopLevelItem(A);
    auto *B = new QTreeWidgetItem(A, QStringList{"B"});
    auto *C = new QTreeWidgetItem(B, QStringList{"C"});

    Tree.Bold(B);
    EXPECT_TRUE(Tree.IsBold(B));
    EXPECT_FALSE(Tree.IsBold(C));
    EXPECT_FALSE(Tree.IsBold(A));

    Tree.SetRecursive(true);
    EXPECT_TRUE(Tree.IsBold(A)); // a bold descendant counts
    Tree.ToggleBold(A);          // bold somewhere below: unbold all
    EXPECT_FALSE(B->font(0).bold());
    Tree.ToggleBold(A);
    EXPECT_TRUE(C->font(0).bold());
}

TEST(SplashScreen, StatusPumpsAtMostEvery50ms)
{
    {
        TfrmSplashScreen Splash;
        Splash.show();
        SetSplashStatus("first");
        EXPECT_EQ(Splash.lblStatus->text(), "first");
        EXPECT_EQ(Splash.PumpCount(), 1);
        QElapsedTimer Clock;
        Clock.start();
        for (int i = 0; i < 3; ++i)
            SetSplashStatus(QString("step %1").arg(i));
        // Judged only when the machine was quick enough to stay inside the 50 ms.
        if (Clock.elapsed() < 40)
            EXPECT_EQ(Splash.PumpCount(), 1);
        EXPECT_EQ(Splash.lblStatus->text(), "step 2");
        QThread::msleep(60);
        SetSplashStatus("later");
        EXPECT_EQ(Splash.PumpCount(), 2);
    }
    EXPECT_EQ(frmSplashScreen, nullptr);
    SetSplashStatus("no form: nothing happens");
}

} // namespace
