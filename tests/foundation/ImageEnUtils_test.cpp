/*
 * Tests two QImage helpers. MakeThumbnailBitmap scales a source into an output image without
 * enlarging it and converts it to 24-bit RGB. AddBorder grows an image on every side with a solid
 * colour.
 */
#include "ImageEnUtils.h"

#include <QImage>
#include <gtest/gtest.h>

namespace
{

TEST(ImageEnUtils, ThumbnailIs24BitAndFitted)
{
    QImage src(640, 480, QImage::Format_ARGB32);
    src.fill(QColor(10, 200, 30));
    QImage thumb;
    // 640x480 in a 120x120 box scales by 120/640 = 0.1875, giving 120x90.
    MakeThumbnailBitmap(src, thumb, 120, 120, rfBicubic);
    EXPECT_EQ(thumb.size(), QSize(120, 90));
    EXPECT_EQ(thumb.format(), QImage::Format_RGB888);
    EXPECT_EQ(thumb.pixelColor(60, 45), QColor(10, 200, 30));
    // Never enlarged; an empty source gives an empty result.
    MakeThumbnailBitmap(src, thumb, 2000, 2000, rfBicubic);
    EXPECT_EQ(thumb.size(), QSize(640, 480));
    MakeThumbnailBitmap(QImage(), thumb, 100, 100, rfBicubic);
    EXPECT_TRUE(thumb.isNull());
}

TEST(ImageEnUtils, AddBorderSurroundsTheOldContent)
{
    QImage img(4, 3, QImage::Format_RGB888);
    img.fill(Qt::blue);
    // A border width of 1 adds one pixel on each side, so 4x3 becomes 6x5.
    AddBorder(img, QColor(0xC0, 0xC0, 0xC0), 1);
    ASSERT_EQ(img.size(), QSize(6, 5));
    const QColor silver(0xC0, 0xC0, 0xC0);
    for (int x = 0; x < 6; ++x) {
        EXPECT_EQ(img.pixelColor(x, 0), silver);
        EXPECT_EQ(img.pixelColor(x, 4), silver);
    }
    for (int y = 0; y < 5; ++y) {
        EXPECT_EQ(img.pixelColor(0, y), silver);
        EXPECT_EQ(img.pixelColor(5, y), silver);
    }
    for (int y = 1; y < 4; ++y)
        for (int x = 1; x < 5; ++x)
            EXPECT_EQ(img.pixelColor(x, y), QColor(Qt::blue));
}

} // namespace
