/*
 * Tests the MIME type editor TfrmMimeEditor, its one-entry dialog, and EditMimeTypes and
 * EditMimeType, over a table the fixture sets up. SetUp replaces the global MimeTable with four
 * categories holding six extensions, saves it as mime.ini in the private data folder and keeps
 * those bytes in Before. TearDown loads the default table back. Tests read the two tree views one
 * column at a time and select rows by exact caption. They answer nested modal dialogs through
 * OnNextModal, passing the editor as the widget to skip, and TScriptedSeam records every message
 * box.
 */
#include "DialogTestSupport.h"
#include "MimeEditor.h"
#include "MimeTypeEdit.h"
#include "MimeTypes.h"
#include "TestUtil.h"

#include <QComboBox>
#include <QFileInfo>
#include <QInputDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

namespace
{

class MimeEditorTest : public DialogTest
{
protected:
    void SetUp() override
    {
        DialogTest::SetUp();
        // Each Add lands in the category added just before it, as the Images rows checked in the
        // first test show.
        MimeTable.Clear(true);
        MimeTable.AddCat("Images");
        MimeTable.Add(".jpg", "image/jpeg");
        MimeTable.Add(".jpeg", "image/jpeg");
        MimeTable.Add(".png", "image/png");
        MimeTable.AddCat("Audio");
        MimeTable.Add(".mp3", "audio/mpeg");
        MimeTable.AddCat("Video");
        MimeTable.Add(".mp4", "video/mp4");
        MimeTable.AddCat("Docs");
        MimeTable.Add(".pdf", "application/pdf");
        IniFile = AppDataDir + "mime.ini";
        // Saved before any test runs, so Before holds the unedited file. CancelChangesNothing
        // compares the file against these bytes.
        MimeTable.SaveToFile(IniFile);
        Before = testutil::ReadFileBytes(IniFile);
    }
    void TearDown() override
    {
        // Puts the default table back so a later test does not inherit this fixture's edited
        // global table.
        MimeTable.LoadDefault();
        DialogTest::TearDown();
    }
    // Returns the text of every top-level row in one column, in the order the view shows them.
    static QStringList Column(QTreeWidget *View, int Col = 0)
    {
        QStringList L;
        for (int i = 0; i < View->topLevelItemCount(); ++i)
            L << View->topLevelItem(i)->text(Col);
        return L;
    }
    // Needs an exact caption match. ASSERT_FALSE returns only from Select, so a missing caption
    // fails the test but does not stop it.
    static void Select(QTreeWidget *View, const QString &Caption)
    {
        const auto Found = View->findItems(Caption, Qt::MatchExactly);
        ASSERT_FALSE(Found.isEmpty()) << Caption.toStdString();
        View->setCurrentItem(Found.first());
    }
    // Fills the one-entry dialog when it opens.
    static void AnswerEntry(int Cat, const QString &Ext, const QString &Mime, QWidget *Parent)
    {
        // Cat is an index into the dialog's category combo, so it follows the current category
        // order. After the reorder in the first test, index 2 is Audio and index 0 is Images.
        // Parent is passed as the widget to skip, so it is never the one filled. Button1 is
        // clicked to accept the entry.
        OnNextModal(
            [=](QWidget *M) {
                EXPECT_EQ(M->windowTitle(), "Mime Type");
                Child<QComboBox>(M, "cbCat")->setCurrentIndex(Cat);
                Child<QLineEdit>(M, "edtExt")->setText(Ext);
                Child<QLineEdit>(M, "edtMime")->setText(Mime);
                Child<QPushButton>(M, "Button1")->click();
            },
            Parent);
    }

    QString IniFile;
    QByteArray Before;
};

} // namespace

// After the edits, Ok and Save must write the file in the dialog's category order, byte for byte
// equal to mime_edited.ini.
TEST_F(MimeEditorTest, EditsAndOkWriteTheTableInTheDialogsOrder)
{
    TScriptedSeam Seam;
    TfrmMimeEditor Form;
    Form.Load();
    Form.show();
    EXPECT_EQ(Column(Form.lvCats), QStringList({"Images", "Audio", "Video", "Docs"}));
    EXPECT_FALSE(Form.btnAddMime->isEnabled());
    Select(Form.lvCats, "Images");
    // A type with two extensions gives two rows.
    EXPECT_EQ(Column(Form.lvMimes), QStringList({".jpeg", ".jpg", ".png"}));
    EXPECT_EQ(Column(Form.lvMimes, 1), QStringList({"image/jpeg", "image/jpeg", "image/png"}));

    // Down on the second of four makes it the third; Up on the first does nothing.
    Select(Form.lvCats, "Audio");
    // Audio is second of four. Down moves it to third, the selection follows it, and the type list
    // shows its .mp3.
    Form.btnCatDown->click();
    EXPECT_EQ(Column(Form.lvCats), QStringList({"Images", "Video", "Audio", "Docs"}));
    EXPECT_EQ(Form.lvCats->currentItem()->text(0), "Audio");
    EXPECT_EQ(Column(Form.lvMimes), QStringList({".mp3"}));
    Select(Form.lvCats, "Images");
    // Up on the first category and Down on the last leave the order unchanged, as the next check
    // confirms.
    Form.btnCatUp->click();
    Select(Form.lvCats, "Docs");
    Form.btnCatDown->click();
    EXPECT_EQ(Column(Form.lvCats), QStringList({"Images", "Video", "Audio", "Docs"}));

    // A duplicate extension is refused, whatever category holds it.
    Select(Form.lvCats, "Audio");
    // ".JPG" is refused because Images already holds ".jpg". The message shows the extension
    // lowercased, so case is folded before the duplicate check.
    AnswerEntry(2, ".JPG", "audio/x", &Form);
    Form.btnAddMime->click();
    EXPECT_EQ(Seam.Shown, QStringList({"Extension \".jpg\" already exists."}));
    // Added to another category: the shown list stays.
    AnswerEntry(0, ".WEBP", "image/webp", &Form);
    Form.btnAddMime->click();
    EXPECT_EQ(Column(Form.lvMimes), QStringList({".mp3"}));
    // Added to the shown one: a selected row.
    AnswerEntry(2, ".ogg", "audio/ogg", &Form);
    Form.btnAddMime->click();
    EXPECT_EQ(Column(Form.lvMimes), QStringList({".mp3", ".ogg"}));
    EXPECT_EQ(Form.lvMimes->currentItem()->text(0), ".ogg");
    // The types' Remove takes the selected extension out.
    EXPECT_TRUE(Form.btnRemoveMime->isEnabled());
    Form.btnRemoveMime->click();
    EXPECT_EQ(Column(Form.lvMimes), QStringList({".mp3"}));

    Form.btnOk->click();
    ASSERT_EQ(Form.result(), QDialog::Accepted);
    // Save is called only after the dialog was accepted. It is what puts the edits into MimeTable
    // and the file.
    Form.Save();
    EXPECT_EQ(testutil::ReadFileBytes(IniFile),
              testutil::ReadFileBytes(PELMORA_TEST_DATA "/mime_edited.ini"));
    EXPECT_EQ(MimeTable.Get(".webp"), "image/webp");
    EXPECT_EQ(MimeTable.Cat(MimeTable.CatCount() - 1), "Docs");
}

TEST_F(MimeEditorTest, CancelChangesNothing)
{
    // Runs the whole editor through EditMimeTypes, which returns false when it is cancelled.
    OnNextModal([](QWidget *M) {
        auto *Cats = Child<QTreeWidget>(M, "lvCats");
        // Created inside the callback, so it records only the questions asked while the editor is
        // open. It has no scripted answers, so the removal question gets Yes and the count drops
        // from four to three.
        TScriptedSeam Seam;
        Cats->setCurrentItem(Cats->topLevelItem(0));
        Child<QPushButton>(M, "btnRemoveCat")->click();
        EXPECT_EQ(Seam.Shown,
                  QStringList({"Are you sure you want to remove the Images category and all its contents?"}));
        EXPECT_EQ(Cats->topLevelItemCount(), 3);
        Child<QPushButton>(M, "btnCancel")->click();
    });
    EXPECT_FALSE(EditMimeTypes());
    // Cancel must undo even a confirmed removal: the file keeps its saved bytes and the table
    // still holds Images and .png.
    EXPECT_EQ(testutil::ReadFileBytes(IniFile), Before);
    EXPECT_EQ(MimeTable.Cat(2), "Images");
    EXPECT_EQ(MimeTable.Get(".png"), "image/png");
}

TEST_F(MimeEditorTest, CategoriesByInputBoxAndEntryChecks)
{
    TfrmMimeEditor Form;
    Form.Load();
    Form.show();
    // The category name is asked through a QInputDialog. The editor is skipped so the callback
    // gets that box and not the form.
    OnNextModal(
        [](QWidget *M) {
            auto *Box = qobject_cast<QInputDialog *>(M);
            ASSERT_NE(Box, nullptr);
            EXPECT_EQ(Box->windowTitle(), "Add Category");
            EXPECT_EQ(Box->labelText(), "Name");
            Box->setTextValue("Fonts");
            Box->accept();
        },
        &Form);
    Form.btnAddCat->click();
    // A new category is appended at the end and becomes the current row.
    EXPECT_EQ(Column(Form.lvCats).last(), "Fonts");
    EXPECT_EQ(Form.lvCats->currentItem()->text(0), "Fonts");
    OnNextModal(
        [](QWidget *M) {
            auto *Box = qobject_cast<QInputDialog *>(M);
            ASSERT_NE(Box, nullptr);
            EXPECT_EQ(Box->windowTitle(), "Edit Category");
            // Edit opens the box with the current name already filled in.
            EXPECT_EQ(Box->textValue(), "Fonts");
            Box->setTextValue("Type Faces");
            Box->accept();
        },
        &Form);
    Form.btnEditCat->click();
    EXPECT_EQ(Column(Form.lvCats).last(), "Type Faces");

    // Typed without its dot, an extension gets one.
    int Cat = 1;
    QString Ext = "TTF ", Mime = "font/ttf";
    OnNextModal([](QWidget *M) {
        // Index 4 is the fifth category, "Type Faces", since this test made no reorder.
        Child<QComboBox>(M, "cbCat")->setCurrentIndex(4);
        Child<QPushButton>(M, "Button1")->click();
        // If OK was refused, Button2 closes the dialog so EditMimeType returns and the test does
        // not wait on it.
        if (M->isVisible())
            Child<QPushButton>(M, "Button2")->click();
    });
    ASSERT_TRUE(EditMimeType(Form.lvCats, Cat, Ext, Mime, &Form));
    EXPECT_EQ(Cat, 4);
    // "TTF " comes back trimmed, lowercased and given its leading dot.
    EXPECT_EQ(Ext, ".ttf");
    EXPECT_EQ(Mime, "font/ttf");
}

// The editor's Add with what a user types into the one-entry dialog: a name
// without its dot is taken with one, anything else the boxes cannot take is
// refused with a message saying what the box needs, its box focused.
TEST_F(MimeEditorTest, TheEntryDialogAddsTheDotAndSaysWhatItsBoxesNeed)
{
    const QString ExtNeeded = "Type an extension such as \".png\": a dot and a name without spaces, dots, "
                              "commas, slashes or \"=\".";
    const QString MimeNeeded =
        "Type a MIME type such as \"image/png\": a type and a subtype joined by \"/\", without spaces.";
    // Told empty means the entry must be taken. Otherwise Told is the one message expected, and
    // Box names the edit that must have focus afterwards.
    const struct {
        QString Ext, Mime;
        QString Told;    // empty: taken
        const char *Box; // focused after the refusal
        QString Row;     // the extension the list shows once taken
    } Cases[] = {
        {"wav", "audio/wav", "", nullptr, ".wav"},
        {" .FLAC ", "audio/flac", "", nullptr, ".flac"},
        {"", "audio/x", ExtNeeded, "edtExt", ""},
        {".", "audio/x", ExtNeeded, "edtExt", ""},
        {"tar.gz", "audio/x", ExtNeeded, "edtExt", ""},
        {"a b", "audio/x", ExtNeeded, "edtExt", ""},
        {"a=b", "audio/x", ExtNeeded, "edtExt", ""},
        {"a,b", "audio/x", ExtNeeded, "edtExt", ""},
        {"a/b", "audio/x", ExtNeeded, "edtExt", ""},
        {"opus", "", MimeNeeded, "edtMime", ""},
        {"opus", "audio", MimeNeeded, "edtMime", ""},
        {"opus", "audio/", MimeNeeded, "edtMime", ""},
        {"opus", "/opus", MimeNeeded, "edtMime", ""},
        {"opus", "audio/x/opus", MimeNeeded, "edtMime", ""},
        {"opus", "audio/ogg opus", MimeNeeded, "edtMime", ""},
    };
    TfrmMimeEditor Form;
    Form.Load();
    Form.show();
    Select(Form.lvCats, "Audio");
    for (const auto &Case : Cases) {
        SCOPED_TRACE((Case.Ext + " " + Case.Mime).toStdString());
        // A fresh seam for each case, so Shown holds only this case's messages.
        TScriptedSeam Seam;
        bool StillOpen = false;
        QWidget *Focused = nullptr, *Expected = nullptr;
        // The callback captures the case's locals by reference. They stay alive because
        // btnAddMime->click returns only after the dialog has closed.
        OnNextModal(
            [&](QWidget *M) {
                Child<QLineEdit>(M, "edtExt")->setText(Case.Ext);
                Child<QLineEdit>(M, "edtMime")->setText(Case.Mime);
                Child<QPushButton>(M, "Button1")->click();
                // Visibility is read right after Button1 to tell a refusal, and focus is read
                // before Button2 closes the dialog and moves it.
                StillOpen = M->isVisible();
                Focused = QApplication::focusWidget();
                if (Case.Box)
                    Expected = Child<QLineEdit>(M, Case.Box);
                if (StillOpen)
                    Child<QPushButton>(M, "Button2")->click();
            },
            &Form);
        Form.btnAddMime->click();
        // A taken entry closes the dialog, shows no message and adds a row. Later cases can then
        // add to the same list.
        if (Case.Told.isEmpty()) {
            EXPECT_FALSE(StillOpen);
            EXPECT_TRUE(Seam.Shown.isEmpty()) << Seam.Shown.join('|').toStdString();
            EXPECT_TRUE(Column(Form.lvMimes).contains(Case.Row))
                << Column(Form.lvMimes).join('|').toStdString();
            continue;
        }
        EXPECT_TRUE(StillOpen);
        EXPECT_EQ(Seam.Shown, QStringList{Case.Told});
        EXPECT_EQ(Focused, Expected);
    }
    // Only "wav" and " .FLAC " were taken, so after all cases Audio lists them sorted with its
    // .mp3, and every refused case added nothing.
    EXPECT_EQ(Column(Form.lvMimes), QStringList({".flac", ".mp3", ".wav"}));
}
