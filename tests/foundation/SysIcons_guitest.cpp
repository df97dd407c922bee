#include "SysIcons.h"

#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

namespace
{

// Counts the look-ups that reach the desktop.
template <class TList> class CountingIcons : public TList
{
public:
    mutable QStringList Asked;

protected:
    QIcon LookUpIcon(const QString &ext) const override
    {
        Asked.append(ext);
        return TList::LookUpIcon(ext);
    }
};

TEST(SysIcons, OneIndexPerExtensionWhateverItsCase)
{
    CountingIcons<TAlSysIcons> icons;
    const int upper = icons.IconIndexForExt(".PNG");
    EXPECT_EQ(icons.IconIndexForExt(".png"), upper);
    EXPECT_EQ(icons.IconIndexForExt("png"), upper);
    EXPECT_EQ(icons.Asked, QStringList({".png"}));
    const int jpg = icons.IconIndexForExt(".jpg");
    EXPECT_NE(jpg, upper);
    EXPECT_EQ(icons.Count(), 2);
    EXPECT_EQ(icons.Asked.size(), 2);
    // Even without an icon theme every entry has a picture of the list's size.
    for (int i = 0; i < icons.Count(); ++i) {
        EXPECT_EQ(icons.Pixmap(i).size(), QSize(16, 16));
        EXPECT_FALSE(icons.Pixmap(i).toImage().allGray() &&
                     icons.Pixmap(i).toImage().pixelColor(8, 8).alpha() == 0);
    }
    EXPECT_TRUE(icons.Pixmap(5).isNull());
}

TEST(SysIcons, LargeListDrawsDisabledIcons)
{
    class RedIcons : public TAlLargeSysIcons
    {
    protected:
        QIcon LookUpIcon(const QString &) const override
        {
            QPixmap p(32, 32);
            p.fill(Qt::red);
            return QIcon(p);
        }
    } icons;
    const int i = icons.IconIndexForExt(".mp4");
    EXPECT_EQ(icons.Width(), 32);
    EXPECT_EQ(icons.Pixmap(i).size(), QSize(32, 32));
    QImage normal(40, 40, QImage::Format_ARGB32), disabled(40, 40, QImage::Format_ARGB32);
    normal.fill(Qt::white);
    disabled.fill(Qt::white);
    {
        QPainter p(&normal);
        icons.Draw(p, 4, 4, i);
        QPainter q(&disabled);
        icons.DrawDisabled(q, 4, 4, i);
    }
    EXPECT_EQ(normal.pixelColor(20, 20), QColor(Qt::red));
    EXPECT_NE(disabled.pixelColor(20, 20), QColor(Qt::red));
    EXPECT_EQ(disabled.pixelColor(1, 1), QColor(Qt::white));
}

} // namespace
