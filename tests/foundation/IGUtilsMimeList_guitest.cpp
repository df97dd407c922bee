#include "IGUtilsMimeList.h"
#include "MimeTypes.h"

#include <QApplication>
#include <QScrollBar>
#include <QTreeWidget>
#include <gtest/gtest.h>

namespace
{

QStringList TopCaptions(QTreeWidget &view)
{
    QStringList captions;
    for (int i = 0; i < view.topLevelItemCount(); ++i)
        captions << view.topLevelItem(i)->text(0);
    return captions;
}

QTreeWidgetItem *MimeRow(QTreeWidget &view, const QString &mime)
{
    const auto found = view.findItems(mime, Qt::MatchExactly | Qt::MatchRecursive, 1);
    return found.isEmpty() ? nullptr : found.first();
}

class MimeListView : public testing::Test
{
protected:
    void SetUp() override { MimeTable.LoadDefault(); }
    void TearDown() override { MimeTable.LoadDefault(); }
};

} // namespace

TEST_F(MimeListView, RowsByCategoryWithHiddenOnesLeftOutOrShown)
{
    QTreeWidget view;
    const QIcon catIcon(QPixmap(8, 8)), typeIcon(QPixmap(4, 4));
    FillMimeListView(&view, true, catIcon, typeIcon);
    EXPECT_EQ(TopCaptions(view), QStringList({"Images", "Audio", "Video", "Archives", "Documents"}));
    QTreeWidgetItem *mpeg = MimeRow(view, "video/mpeg");
    ASSERT_NE(mpeg, nullptr);
    EXPECT_EQ(mpeg->text(0), "mpg, mp2, mp2v, mpv2, mpa, mpe, mpeg");
    EXPECT_EQ(mpeg->parent()->text(0), "Video");
    EXPECT_FALSE(mpeg->icon(0).isNull());
    // Types of a category appear in sorted order.
    QTreeWidgetItem *images = view.topLevelItem(0);
    QStringList types;
    for (int i = 0; i < images->childCount(); ++i)
        types << images->child(i)->text(1);
    EXPECT_EQ(types, QStringList({"image/bmp", "image/gif", "image/jpeg", "image/png", "image/tiff",
                                  "image/webp", "image/x-icon"}));

    // Filling again replaces the rows; "*HTML Pages" is shown without its star,
    // "*Cache" (index 0) never.
    MimeTable.Get("x.pelmoratest"); // whatever the system says, it goes to "*Cache" at most
    FillMimeListView(&view, false);
    EXPECT_EQ(TopCaptions(view),
              QStringList({"HTML Pages", "Images", "Audio", "Video", "Archives", "Documents"}));
    EXPECT_EQ(view.topLevelItem(0)->child(0)->text(0), "htm, html, asp, aspx, php, php5, pl, jsp, cfm");

    FillMimeListView(nullptr, true); // no view: nothing
}

TEST_F(MimeListView, CheckingAndReadingBack)
{
    QTreeWidget view;
    FillMimeListView(&view, true);
    view.topLevelItem(1)->setCheckState(0, Qt::Checked); // a category row carries no type
    SetCheckedMimeTypesText(&view, "video/mp4,IMAGE/JPEG,\"no/such type\"");
    QStringList checked{"stale"};
    GetMimeListViewChecked(&view, checked);
    EXPECT_EQ(checked, QStringList({"image/jpeg", "video/mp4"}));
    EXPECT_EQ(view.topLevelItem(1)->checkState(0), Qt::Unchecked);

    // The user's own ticks are read the same way; a new list unticks the rest.
    MimeRow(view, "text/plain")->setCheckState(0, Qt::Checked);
    view.topLevelItem(0)->setCheckState(0, Qt::Checked);
    GetMimeListViewChecked(&view, checked);
    EXPECT_EQ(checked, QStringList({"image/jpeg", "video/mp4", "text/plain"}));
    CheckMimeListViewTypes(&view, {"audio/ogg"});
    GetMimeListViewChecked(&view, checked);
    EXPECT_EQ(checked, QStringList({"audio/ogg"}));
    SetCheckedMimeTypesText(&view, "");
    GetMimeListViewChecked(&view, checked);
    EXPECT_TRUE(checked.isEmpty());
}

TEST_F(MimeListView, ScrollBringsTheCheckedCategoryToTheTop)
{
    QTreeWidget view;
    FillMimeListView(&view, true);
    view.resize(300, 120);
    view.show();
    QApplication::processEvents();
    ASSERT_GT(view.verticalScrollBar()->maximum(), 0) << "the view must be able to scroll";

    // Nothing checked: nothing moves.
    ScrollMimeListViewToChecked(&view);
    EXPECT_EQ(view.verticalScrollBar()->value(), 0);

    CheckMimeListViewTypes(&view, {"application/pdf", "audio/ogg"});
    ScrollMimeListViewToChecked(&view);
    QApplication::processEvents();
    EXPECT_EQ(view.itemAt(5, 2), view.topLevelItem(1)); // "Audio" at the top

    // A checked type of the first category leaves the view where it is.
    view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum());
    const int bottom = view.verticalScrollBar()->value();
    CheckMimeListViewTypes(&view, {"image/png", "text/plain"});
    ScrollMimeListViewToChecked(&view);
    EXPECT_EQ(view.verticalScrollBar()->value(), bottom);
}
