/*
 * Runs two widget helpers against real widgets. SetControlTreeEnabled enables or disables a
 * control, its descendants and label buddies, and gives disabled input fields the application's
 * Button colour as their Base. ForceRelayout makes layouts and hand-written resizeEvent placement
 * run again. The helpers in the anonymous namespace compare a widget's Active Base colour with the
 * application's Base and Button colours.
 */
#include "IGUtilsControls.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace
{

QColor BaseOf(QWidget *w)
{
    return w->palette().color(QPalette::Active, QPalette::Base);
}

QColor WindowColour()
{
    return QApplication::palette().color(QPalette::Active, QPalette::Base);
}

QColor ButtonFace()
{
    return QApplication::palette().color(QPalette::Active, QPalette::Button);
}

} // namespace

TEST(SetControlTreeEnabled, ContainerLabelAndFields)
{
    // The colour checks prove nothing if the style uses one colour for Base and Button, so the
    // test stops here.
    ASSERT_NE(WindowColour(), ButtonFace()) << "the style must tell the two colours apart";
    QWidget page;
    auto *group = new QGroupBox("Proxy", &page);
    auto *hostLabel = new QLabel("&Host", group);
    auto *host = new QLineEdit(group);
    hostLabel->setBuddy(host);
    auto *kind = new QComboBox(group);
    auto *list = new QListWidget(group);
    auto *port = new QSpinBox(group);
    auto *check = new QCheckBox("Auth", group);
    auto *tabs = new QTabWidget(group);
    // addTab reparents this page into the tab widget, so disabling the group must reach a
    // container nested two levels down.
    auto *tabPage = new QWidget;
    auto *tabEdit = new QLineEdit(tabPage);
    tabs->addTab(tabPage, "Page");
    // This field sits beside the group on the page and shows that changes stay inside the tree
    // that was passed.
    auto *outside = new QLineEdit(&page);

    // A label alone carries its buddy with it.
    auto *lonelyLabel = new QLabel("&User", &page);
    auto *user = new QLineEdit(&page);
    lonelyLabel->setBuddy(user);
    SetControlTreeEnabled(lonelyLabel, false);
    EXPECT_FALSE(lonelyLabel->isEnabled());
    EXPECT_FALSE(user->isEnabled());
    EXPECT_EQ(BaseOf(user), ButtonFace());
    EXPECT_TRUE(outside->isEnabled());

    SetControlTreeEnabled(group, false);
    for (QWidget *w : std::initializer_list<QWidget *>{group, hostLabel, host, kind, list, port, check, tabs,
                                                       tabPage, tabEdit})
        EXPECT_FALSE(w->isEnabled()) << w->metaObject()->className();
    // Colour is checked on the editable fields; the other widgets are checked for state only.
    for (QWidget *w : std::initializer_list<QWidget *>{host, kind, list, tabEdit})
        EXPECT_EQ(BaseOf(w), ButtonFace()) << w->metaObject()->className();
    EXPECT_TRUE(outside->isEnabled());
    EXPECT_EQ(BaseOf(outside), WindowColour());

    // Enabling again must also give the same fields back the application's Base colour.
    SetControlTreeEnabled(group, true);
    for (QWidget *w : std::initializer_list<QWidget *>{group, hostLabel, host, kind, list, port, check, tabs,
                                                       tabPage, tabEdit})
        EXPECT_TRUE(w->isEnabled()) << w->metaObject()->className();
    for (QWidget *w : std::initializer_list<QWidget *>{host, kind, list, tabEdit})
        EXPECT_EQ(BaseOf(w), WindowColour()) << w->metaObject()->className();

    // Buddies that point at each other end as well; no control does nothing.
    auto *a = new QLabel("a", &page);
    auto *b = new QLabel("b", &page);
    a->setBuddy(b);
    b->setBuddy(a);
    // Two labels that are each other's buddy must not recurse without end.
    SetControlTreeEnabled(a, false);
    EXPECT_FALSE(b->isEnabled());
    // A null control is accepted and ignored.
    SetControlTreeEnabled(nullptr, false);
}

namespace
{

class TManualLayoutWidget : public QWidget
{
public:
    // The child is placed by hand at half the width, and Placements counts resizeEvent calls so
    // the test can see that ForceRelayout caused exactly one.
    QPushButton *Child = new QPushButton("x", this);
    int Placements = 0;

protected:
    void resizeEvent(QResizeEvent *) override
    {
        ++Placements;
        Child->setGeometry(0, 0, width() / 2, 10);
    }
};

} // namespace

TEST(ForceRelayout, LayoutsAndManualPlacementRunAgain)
{
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *top = new QPushButton("top");
    auto *bottom = new QPushButton("bottom");
    layout->addWidget(top);
    layout->addWidget(bottom);
    window.resize(300, 200);
    window.show();
    // Lets the show and resize settle, so the layout has placed both buttons before they are
    // moved.
    QApplication::processEvents();

    // Moved by hand, the children are put back by the layout.
    top->setGeometry(5, 150, 10, 10);
    bottom->setGeometry(5, 160, 10, 10);
    ForceRelayout(&window);
    EXPECT_LT(top->geometry().top(), bottom->geometry().top());
    // A width over 200 in a 300-wide window shows that the layout set the size, not the 10 pixels
    // given by hand.
    EXPECT_GT(top->width(), 200);

    TManualLayoutWidget manual;
    manual.resize(200, 100);
    manual.show();
    QApplication::processEvents();
    manual.Child->setGeometry(0, 0, 5, 5);
    const int before = manual.Placements;
    ForceRelayout(&manual);
    // One more resizeEvent puts the child back at half of 200, which is 100.
    EXPECT_EQ(manual.Placements, before + 1);
    EXPECT_EQ(manual.Child->width(), 100);

    // A null widget is accepted and ignored.
    ForceRelayout(nullptr);
}
