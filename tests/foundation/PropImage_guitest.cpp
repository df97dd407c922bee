/*
 * Checks how TPropImage places a picture, scales it and paints it. Solid makes one-colour test
 * pictures. Shot grabs what the widget painted. Each test sets the control's size and options
 * first, then hands over the bitmap with the size it is to be shown at. The first test compares
 * DestRect with the sampled pixels. The second checks when the cached scaled copy is kept or
 * remade. The third checks the overlay icon drawn in the top-right corner.
 */
#include "PropImage.h"
#include "SysIcons.h"

#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

namespace
{

// An opaque one-colour picture, so any pixel sampled inside the drawn picture must equal c
// exactly.
QImage Solid(int w, int h, QColor c)
{
    QImage img(w, h, QImage::Format_RGB888);
    img.fill(c);
    return img;
}

// Renders the widget into an image, giving the pixels painting produced for its current size and
// settings.
QImage Shot(TPropImage &control)
{
    return control.grab().toImage();
}

TEST(PropImage, DestinationRectangle)
{
    const QImage big = Solid(400, 300, Qt::red); // shown at 4000 x 3000
    const QImage small = Solid(100, 50, Qt::red);
    // In a 400 x 400 control, 4000 x 3000 fitted proportionally is 400 x 300, centred at y = (400
    // - 300) / 2 = 50. The 100 x 50 picture keeps its size, at ((400 - 100) / 2, (400 - 50) / 2) =
    // (150, 175). Unproportional 800 x 600 centred starts at (-200, -100).
    const struct {
        const char *name;
        const QImage *bitmap;
        int w, h;
        bool proportional, center, stretch;
        QRect expected;
    } cases[] = {
        {"proportional, centred", &big, 4000, 3000, true, true, false, QRect(0, 50, 400, 300)},
        {"proportional, top left", &big, 4000, 3000, true, false, false, QRect(0, 0, 400, 300)},
        {"tall picture", &big, 3000, 4000, true, true, false, QRect(50, 0, 300, 400)},
        {"never enlarged", &small, 100, 50, true, true, false, QRect(150, 175, 100, 50)},
        {"unproportional, centred: cut by the edges", &big, 800, 600, false, true, false,
         QRect(-200, -100, 800, 600)},
        {"unproportional from the corner", &big, 800, 600, false, false, false, QRect(0, 0, 800, 600)},
        {"stretched", &small, 100, 50, true, true, true, QRect(0, 0, 400, 400)},
        {"no picture", nullptr, 0, 0, true, true, false, QRect()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TPropImage control;
        control.resize(400, 400);
        control.show();
        control.SetProportional(c.proportional);
        control.SetCenter(c.center);
        control.SetStretch(c.stretch);
        control.SetBitmap(c.bitmap, c.w, c.h);
        EXPECT_EQ(control.DestRect(), c.expected);
        // What is painted: the picture inside the rectangle, the control's
        // colour around it.
        const QImage shot = Shot(control);
        // Only the part of the rectangle inside the control is painted, so the centre sample uses
        // the clipped rectangle; with no picture it is empty and no picture pixel is checked.
        const QRect visible = c.expected & control.rect();
        const QColor back = control.palette().color(control.backgroundRole());
        if (!visible.isEmpty())
            EXPECT_EQ(shot.pixelColor(visible.center()), QColor(Qt::red));
        // Any of these points outside the picture must show the background; for example (200, 2)
        // lies above a centred picture that starts at y = 50.
        for (const QPoint p : {QPoint(0, 0), QPoint(399, 399), QPoint(0, 399), QPoint(200, 2)})
            if (!visible.contains(p))
                EXPECT_EQ(shot.pixelColor(p), back) << p.x() << "," << p.y();
    }
}

TEST(PropImage, CachedCopyIsKeptWithinOnePixel)
{
    const QImage picture = Solid(800, 600, Qt::blue);
    // 800 x 600 in 400 x 400 scales to 400 x 300. At 402 wide it would be 402 x 301.5, expected as
    // 402 x 302; at 401 or 399 the size is within one pixel of the cache.
    const struct {
        const char *name;
        QSize grownTo;
        QSize cache;
    } cases[] = {
        {"one pixel more keeps the copy", QSize(401, 401), QSize(400, 300)},
        {"two pixels more resamples", QSize(402, 402), QSize(402, 302)},
        {"one pixel less keeps the copy", QSize(399, 399), QSize(400, 300)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TPropImage control;
        control.resize(400, 400);
        control.show();
        control.SetProportional(true);
        control.SetCenter(true);
        control.SetBitmap(&picture, 800, 600);
        ASSERT_TRUE(control.UseCashed());
        ASSERT_EQ(control.CachedBitmap().size(), QSize(400, 300));
        // The buffer's address tells whether the same copy was kept or a new one made.
        const uchar *before = control.CachedBitmap().constBits();
        control.resize(c.grownTo);
        control.show();
        EXPECT_EQ(control.CachedBitmap().size(), c.cache);
        if (c.cache == QSize(400, 300))
            EXPECT_EQ(control.CachedBitmap().constBits(), before);
        EXPECT_EQ(Shot(control).pixelColor(control.DestRect().center()), QColor(Qt::blue));
    }
    // A picture shown at its own size is painted directly.
    TPropImage control;
    // 900 x 700 is larger than the 800 x 600 picture, which is never enlarged, so it is drawn at
    // its own size without a copy.
    control.resize(900, 700);
    control.show();
    control.SetBitmap(&picture, 800, 600);
    EXPECT_FALSE(control.UseCashed());
    EXPECT_TRUE(control.CachedBitmap().isNull());
}

// Gives a green 16 x 16 icon for every name, so the overlay can be told apart from the red
// picture.
class OneColourIcons : public TAlSysIcons
{
protected:
    QIcon LookUpIcon(const QString &) const override
    {
        QPixmap p(16, 16);
        p.fill(Qt::green);
        return QIcon(p);
    }
};

TEST(PropImage, OverlayIconInTheTopRightCorner)
{
    const QImage picture = Solid(400, 400, Qt::red);
    OneColourIcons icons;
    const int index = icons.IconIndexForExt(".jpg");
    TPropImage control;
    control.resize(200, 200);
    control.show();
    control.SetBitmap(&picture, 400, 400);
    control.SetProportional(true);
    control.SetImages(&icons);
    control.SetImageIndex(index);
    // The 16 px icon sits 5 px from the top and right of the 200 x 200 control, so its centre is
    // (187, 13); it stays red until icon drawing is switched on.
    EXPECT_EQ(Shot(control).pixelColor(200 - 16 - 5 + 8, 5 + 8), QColor(Qt::red));
    control.SetDrawIcon(true);
    EXPECT_EQ(Shot(control).pixelColor(200 - 16 - 5 + 8, 5 + 8), QColor(Qt::green));
    // Two pixels left of the icon's left edge still shows the picture.
    EXPECT_EQ(Shot(control).pixelColor(200 - 16 - 5 - 2, 5 + 8), QColor(Qt::red));
}

} // namespace
