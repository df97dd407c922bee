#include "SysIcons.h"

#include <QFileInfo>
#include <QHash>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <cstdlib>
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

// Equal but for the rounding of semi-transparent pixels.
bool SamePicture(const QImage &a, const QImage &b)
{
    const QImage x = a.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage y = b.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (x.size() != y.size())
        return false;
    for (int j = 0; j < x.height(); ++j)
        for (int i = 0; i < x.width(); ++i) {
            const QRgb p = x.pixel(i, j), q = y.pixel(i, j);
            if (std::abs(qRed(p) - qRed(q)) > 2 || std::abs(qGreen(p) - qGreen(q)) > 2 ||
                std::abs(qBlue(p) - qBlue(q)) > 2 || std::abs(qAlpha(p) - qAlpha(q)) > 2)
                return false;
        }
    return true;
}

// The thumbnails' type badges: the icon theme's icon for the type, its own
// before its kind's; none for a type the theme has no icon for, or for an
// unknown type, whichever theme was asked before.
TEST(MimeTypeIcons, TheThemesIconForTheTypeOrNone)
{
    const QString Adwaita = QStringLiteral("/usr/share/icons/Adwaita");
    ASSERT_TRUE(QFileInfo::exists(Adwaita + "/index.theme"))
        << "the Adwaita icon theme is missing: run scripts/install-deps";
    const QStringList SavedPaths = QIcon::themeSearchPaths();
    const QString SavedTheme = QIcon::themeName();
    QIcon::setThemeSearchPaths(SavedPaths + QStringList{QStringLiteral("/usr/share/icons")});
    const struct {
        const char *Theme;
        const char *Ext;
        const char *Icon; // in the theme's 16x16/mimetypes; none: no icon
    } Cases[] = {
        {"Adwaita", ".png", "image-x-generic"},
        {"Adwaita", "GIF", "image-x-generic"},
        {"Adwaita", ".mp4", "video-x-generic"},
        {"Adwaita", ".webm", "video-x-generic"},
        {"Adwaita", ".ogv", "video-x-generic"},
        {"Adwaita", ".html", "text-html"},
        {"Adwaita", ".zip", "package-x-generic"},
        {"Adwaita", ".qqqz", nullptr},
        {"Adwaita", "", nullptr},
        {"hicolor", ".png", nullptr},
        {"hicolor", ".mp4", nullptr},
        {"Adwaita", ".PNG", "image-x-generic"},
    };
    TAlMimeTypeIcons icons;
    QHash<QString, int> indexOf;
    for (const auto &c : Cases) {
        SCOPED_TRACE(std::string(c.Theme) + " " + c.Ext);
        QIcon::setThemeName(QString::fromLatin1(c.Theme));
        const int index = icons.IconIndexForExt(QString::fromLatin1(c.Ext));
        if (!c.Icon) {
            EXPECT_EQ(index, -1);
            continue;
        }
        ASSERT_GE(index, 0);
        const QImage expected(Adwaita + "/16x16/mimetypes/" + c.Icon + ".png");
        ASSERT_FALSE(expected.isNull());
        EXPECT_TRUE(SamePicture(icons.Pixmap(index).toImage(), expected));
        // One entry per type and theme, whatever the extension's case.
        const QString key = QString::fromLatin1(c.Theme) + QString::fromLatin1(c.Ext).toLower().remove('.');
        EXPECT_EQ(indexOf.value(key, index), index);
        indexOf.insert(key, index);
    }
    QIcon::setThemeName(SavedTheme);
    QIcon::setThemeSearchPaths(SavedPaths);
}

} // namespace
