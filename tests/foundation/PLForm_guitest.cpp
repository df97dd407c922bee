/*
 * Shows a frameless 200x100 TPLForm at points inside and outside the primary screen's available
 * area and checks where its frame ends up. A form that would cross an edge is moved back until it
 * touches that edge. Showing it again after hide leaves it where it was moved.
 */
#include "PLForm.h"

#include <QGuiApplication>
#include <QScreen>
#include <gtest/gtest.h>

namespace
{

TEST(PLForm, KeepsDialogsInsideTheAvailableArea)
{
    const QRect Area = QGuiApplication::primaryScreen()->availableGeometry();
    // Area.right() and Area.bottom() lie one pixel inside the far edges, so the expected corners
    // are built from width and height instead: a 200-wide form ends flush at left + width.
    const struct {
        const char *name;
        QPoint pos;
        QPoint expected;
    } cases[] = {
        {"beyond the right edge", QPoint(Area.right() - 50, Area.top() + 10),
         QPoint(Area.left() + Area.width() - 200, Area.top() + 10)},
        {"negative top", QPoint(Area.left() + 10, Area.top() - 300), QPoint(Area.left() + 10, Area.top())},
        {"beyond the bottom", QPoint(Area.left() + 5, Area.bottom() - 20),
         QPoint(Area.left() + 5, Area.top() + Area.height() - 100)},
        {"already inside", QPoint(Area.left() + 20, Area.top() + 30),
         QPoint(Area.left() + 20, Area.top() + 30)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TPLForm Form(nullptr, Qt::FramelessWindowHint);
        Form.resize(200, 100);
        Form.move(c.pos);
        Form.show();
        EXPECT_EQ(Form.frameGeometry().topLeft(), c.expected);
        // The rule applies once, when the form is first shown.
        Form.hide();
        Form.move(c.pos);
        Form.show();
        EXPECT_EQ(Form.frameGeometry().topLeft(), c.pos);
    }
}

} // namespace
