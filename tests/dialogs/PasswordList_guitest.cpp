/*
 * Drives the password list dialog through its form and fields, and checks what it shows and what
 * it writes back. The fixture keeps a three-column table of site, user and scrambled password. Add
 * fills the table, LoadFrom hands it to the form and SaveTo writes the form's rows back, so
 * comparing Rows taken before and after shows whether a round trip changed anything. Shown
 * flattens the list widget into "site|user|password" strings and appends " red" when a row's first
 * column is drawn red. Each modal edit dialog is answered by a lambda queued with OnNextModal
 * before the click that opens it.
 */
#include "DialogTestSupport.h"
#include "EditPassword.h"
#include "PasswordList.h"
#include "PixelContrast.h"

#include <QCheckBox>
#include <QHeaderView>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

namespace
{

class PasswordListTest : public DialogTest
{
protected:
    // The table has three columns, and Add fills them in order: 0 is the site, 1 the user and 2
    // the stored password.
    PasswordListTest() : Table(3) {}
    void Add(const QString &Site, const QString &User, const QString &Stored)
    {
        // Table.Add returns the new row's index, and that index is used for each of the three
        // columns.
        const int N = Table.Add(Site);
        Table.SetItems(0, N, Site);
        Table.SetItems(1, N, User);
        Table.SetItems(2, N, Stored);
    }
    // Gives one string per row, as GetCommaItem renders it, so comparing two results checks every
    // column and the row order.
    QStringList Rows() const
    {
        QStringList L;
        for (int i = 0; i < Table.Count(); ++i)
            L << Table.GetCommaItem(i);
        return L;
    }
    static QStringList Shown(const TfrmPasswordList &Form)
    {
        QStringList L;
        for (int i = 0; i < Form.lvPasswords->topLevelItemCount(); ++i) {
            const QTreeWidgetItem *R = Form.lvPasswords->topLevelItem(i);
            // Column 2 is read as displayed, so the tests expect the plain password there rather
            // than the scrambled form.
            L << R->text(0) + "|" + R->text(1) + "|" + R->text(2) +
                     (R->foreground(0).color() == Qt::red ? " red" : "");
        }
        return L;
    }
    TMultiStringList Table;
};

} // namespace

TEST_F(PasswordListTest, StartAddressHostsComeFirstAndUnfilledRowsAreDropped)
{
    // The stored password is scrambled with PasswordScrambleKey, and the list is expected to show
    // it as "pw".
    Add("known.test", "ann", ScrambleText("pw", PasswordScrambleKey));
    const QStringList Before = Rows();
    const QStringList Urls{"http://first.test/a", "http://known.test/b", "https://second.test/"};
    TfrmPasswordList Form;
    Form.LoadFrom(Table);
    // The hosts of the start URLs go above the loaded rows as empty red rows, while known.test is
    // not listed a second time.
    Form.AddStartUrlHosts(Urls);
    EXPECT_EQ(Shown(Form), QStringList({"first.test|| red", "second.test|| red", "known.test|ann|pw"}));
    Form.cbShowPasswords->setChecked(true);
    EXPECT_FALSE(Form.lvPasswords->isColumnHidden(2));
    Form.cbShowPasswords->setChecked(false);
    EXPECT_TRUE(Form.lvPasswords->isColumnHidden(2));
    // The red host rows have no user or password and are dropped, so the saved table equals
    // Before.
    Form.SaveTo(Table);
    EXPECT_EQ(Rows(), Before);
}

TEST_F(PasswordListTest, AddRefusesADuplicateInAnyLetterCase)
{
    // The stored site is mixed case and the typed one is upper case, so the duplicate check must
    // ignore letter case.
    Add("Known.test", "ann", ScrambleText("pw", PasswordScrambleKey));
    TfrmPasswordList Form;
    Form.LoadFrom(Table);
    Form.show();
    TScriptedSeam Seam;
    TBeepCounter Beeps;
    OnNextModal([](QWidget *M) {
        EXPECT_EQ(M->windowTitle(), "Edit Password");
        Child<QLineEdit>(M, "edtWebsite")->setText("KNOWN.TEST");
        Child<QLineEdit>(M, "edtUsername")->setText("bob");
        auto *Ok = Child<QPushButton>(M, "Button1");
        Ok->click(); // the password is missing: a beep, still open
        EXPECT_TRUE(M->isVisible());
        Child<QLineEdit>(M, "edtPassword")->setText("x");
        Ok->click();
    });
    Form.btnAdd->click();
    // The single beep comes from the first OK, which had no password; the duplicate is reported as
    // a message through the seam.
    EXPECT_EQ(Beeps.Count, 1);
    EXPECT_EQ(Seam.Shown, QStringList({"Duplicate entry: KNOWN.TEST"}));
    EXPECT_EQ(Form.lvPasswords->topLevelItemCount(), 1);
    // After the refusal, the list still has only the old row, and that row is the current one.
    EXPECT_EQ(Form.lvPasswords->currentItem(), Form.lvPasswords->topLevelItem(0));

    OnNextModal([](QWidget *M) {
        Child<QLineEdit>(M, "edtWebsite")->setText("new.test");
        Child<QLineEdit>(M, "edtUsername")->setText("bob");
        Child<QLineEdit>(M, "edtPassword")->setText("s3");
        Child<QPushButton>(M, "Button1")->click();
    });
    Form.btnAdd->click();
    Form.SaveTo(Table);
    ASSERT_EQ(Table.Count(), 2);
    EXPECT_EQ(Table.GetItems(0, 1), "new.test");
    // The new row is stored at index 1, and its password is stored scrambled.
    EXPECT_EQ(UnscrambleText(Table.GetItems(2, 1), PasswordScrambleKey), "s3");
}

TEST_F(PasswordListTest, EditRemoveClearAndCancel)
{
    Add("a.test", "ann", ScrambleText("pw", PasswordScrambleKey));
    Add("b.test", "bob", ""); // no password: dropped on OK
    Add("c.test", "cid", ScrambleText("pc", PasswordScrambleKey));
    const QStringList Before = Rows();

    // Cancel after edits leaves the table as it was.
    OnNextModal([](QWidget *M) {
        auto *List = Child<QTreeWidget>(M, "lvPasswords");
        TScriptedSeam Seam;
        List->setCurrentItem(List->topLevelItem(0));
        Child<QPushButton>(M, "btnRemove")->click();
        // After removing the first row, Button2 leaves the list empty; none of this may reach the
        // table once the dialog is cancelled.
        Child<QPushButton>(M, "Button2")->click();
        EXPECT_EQ(List->topLevelItemCount(), 0);
        Child<QPushButton>(M, "Button1")->click();
    });
    EditPasswords(Table);
    EXPECT_EQ(Rows(), Before);

    // OK: an edited row takes its new values, the row without password goes.
    OnNextModal([](QWidget *M) {
        auto *List = Child<QTreeWidget>(M, "lvPasswords");
        // Row 1 is b.test, which has no password, so it is drawn red.
        EXPECT_EQ(List->topLevelItem(1)->foreground(0).color(), QColor(Qt::red));
        List->setCurrentItem(List->topLevelItem(2));
        // This handler is queued from inside the list dialog's handler, with M passed along, for
        // the edit dialog that btnEdit opens.
        OnNextModal(
            [](QWidget *E) {
                // When an existing row is edited, its website cannot be changed.
                EXPECT_FALSE(Child<QLineEdit>(E, "edtWebsite")->isEnabled());
                Child<QLineEdit>(E, "edtPassword")->setText("new");
                Child<QPushButton>(E, "Button1")->click();
            },
            M);
        Child<QPushButton>(M, "btnEdit")->click();
        Child<QPushButton>(M, "btnOK")->click();
    });
    EditPasswords(Table);
    // b.test has no password and is dropped, which moves c.test to index 1.
    ASSERT_EQ(Table.Count(), 2);
    EXPECT_EQ(Table.GetItems(0, 0), "a.test");
    EXPECT_EQ(Table.GetItems(0, 1), "c.test");
    EXPECT_EQ(UnscrambleText(Table.GetItems(2, 1), PasswordScrambleKey), "new");
}

TEST_F(PasswordListTest, UnreadableStoredPasswordSurvivesOk)
{
    // "12x45" cannot be unscrambled, so the list shows UnreadableText and SaveTo must write the
    // original string back unchanged.
    Add("odd.test", "ann", "12x45");
    Add("fine.test", "bob", ScrambleText("pw", PasswordScrambleKey));
    const QStringList Before = Rows();
    TfrmPasswordList Form;
    Form.LoadFrom(Table);
    EXPECT_EQ(Shown(Form).value(0), "odd.test|ann|" + TfrmPasswordList::UnreadableText);
    Form.SaveTo(Table);
    EXPECT_EQ(Rows(), Before);
}

namespace
{

// The pixels of a cell that stand out from the cell's own background clearly
// enough to be read.
int ReadablePixels(QTreeWidget *List, QTreeWidgetItem *Row, int Column)
{
    // The cell is where the row's rectangle meets the column's vertical strip in a screenshot of
    // the viewport.
    const QImage Shot = List->viewport()->grab().toImage();
    const QRect Cell = List->visualItemRect(Row).intersected(
        QRect(List->header()->sectionViewportPosition(Column), 0, List->header()->sectionSize(Column),
              List->viewport()->height()));
    // The 3-pixel inset keeps grid lines and borders out of the count, and 3.0 is the contrast a
    // pixel needs to count as standing out.
    return pixels::PixelsStandingOut(Shot, Cell.adjusted(3, 3, -3, -3), 3.0);
}

} // namespace

// The row just added is the selected one: its texts must show at once, not
// only after the selection moves away.
TEST_F(PasswordListTest, ANewRowIsReadableWhileSelected)
{
    Add("known.test", "ann", ScrambleText("pw", PasswordScrambleKey));
    TfrmPasswordList Form;
    Form.LoadFrom(Table);
    Form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&Form));
    OnNextModal([](QWidget *M) {
        Child<QLineEdit>(M, "edtWebsite")->setText("new.test");
        Child<QLineEdit>(M, "edtUsername")->setText("bob");
        Child<QLineEdit>(M, "edtPassword")->setText("s3");
        Child<QPushButton>(M, "Button1")->click();
    });
    Form.btnAdd->click();
    // The short wait lets the list repaint the new row before it is grabbed.
    QTest::qWait(50);
    QTreeWidgetItem *Row = Form.lvPasswords->topLevelItem(1);
    ASSERT_TRUE(Row);
    ASSERT_TRUE(Row->isSelected());
    // Only the site and user columns are checked.
    for (int Column = 0; Column < 2; ++Column)
        EXPECT_GT(ReadablePixels(Form.lvPasswords, Row, Column), 10) << Column;
    // The same row once the selection has moved on, for comparison.
    Form.lvPasswords->setCurrentItem(Form.lvPasswords->topLevelItem(0));
    for (int Column = 0; Column < 2; ++Column)
        EXPECT_GT(ReadablePixels(Form.lvPasswords, Row, Column), 10) << Column;
}
