// What every form of the program shows in its labels and buttons: a
// mnemonic is never drawn as a literal "&", and the words fit this desktop.

#include "About.h"
#include "ConfirmDeleteFolder.h"
#include "ConfirmPicDelete.h"
#include "Contribute.h"
#include "CutTexts.h"
#include "DropBasket.h"
#include "EditPassword.h"
#include "FilterSettings.h"
#include "FullScreen.h"
#include "JumpToFolder.h"
#include "LoadSaveTemplate.h"
#include "MainWindowFixture.h"
#include "MimeEditor.h"
#include "MimeTypeEdit.h"
#include "ModalDriver.h"
#include "NewProjectWizard.h"
#include "OpenUrlsInBrowser.h"
#include "PLBrowserDialog.h"
#include "PLNewProjectSettings.h"
#include "PasswordList.h"
#include "PixelContrast.h"
#include "ProgramSettingsDialog.h"
#include "ProjectSettings.h"
#include "QueueList.h"
#include "SelectMacroVarDialog.h"
#include "SelectProjectFolder.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QGroupBox>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QStackedWidget>
#include <QStyleOptionViewItem>
#include <QTextDocument>
#include <QTreeWidget>

namespace
{

struct TFormCase {
    const char *Name;
    std::function<QWidget *(TfrmPelmora *Main)> Make;
};

// Every form the program opens, each made the way its caller makes it.
QList<TFormCase> Forms(TIGProject &Project, QAction &ShowBasket)
{
    return {
        {"frmPelmora", [](TfrmPelmora *Main) -> QWidget * { return Main; }},
        {"frmAbout", [](TfrmPelmora *Main) -> QWidget * { return new TfrmAbout(Main); }},
        {"frmConfirmDeleteFolder",
         [](TfrmPelmora *Main) -> QWidget * { return new TfrmConfirmDeleteFolder(Main); }},
        {"frmConfirmPicDelete",
         [](TfrmPelmora *Main) -> QWidget * { return new TfrmConfirmPicDelete(Main); }},
        {"frmContribute",
         [&Project](TfrmPelmora *Main) -> QWidget * { return new TfrmContribute(&Project, Main); }},
        {"frmDropBasket",
         [&ShowBasket](TfrmPelmora *) -> QWidget * { return new TfrmDropBasket(&ShowBasket); }},
        {"frmFilterSettings", [](TfrmPelmora *Main) -> QWidget * { return new TfrmFilterSettings(Main); }},
        {"frmFullScreen", [](TfrmPelmora *Main) -> QWidget * { return new TfrmFullScreen(Main); }},
        {"frmJumpToFolder", [](TfrmPelmora *Main) -> QWidget * { return new TfrmJumpToFolder(Main); }},
        {"frmOpenUrlsInBrowser",
         [](TfrmPelmora *Main) -> QWidget * { return new TfrmOpenUrlsInBrowser(Main); }},
        {"frmQueueList", [](TfrmPelmora *Main) -> QWidget * { return new TfrmQueueList(Main); }},
        {"frmBrowserDialog", [](TfrmPelmora *Main) -> QWidget * { return new TfrmBrowserDialog(Main); }},
        {"frmEditPassword", [](TfrmPelmora *Main) -> QWidget * { return new TfrmEditPassword(Main); }},
        {"frmDeleteTemplates (save)",
         [](TfrmPelmora *Main) -> QWidget * { return new TfrmDeleteTemplates(true, nullptr, Main); }},
        {"frmDeleteTemplates (load)",
         [](TfrmPelmora *Main) -> QWidget * { return new TfrmDeleteTemplates(false, nullptr, Main); }},
        {"frmMimeEditor", [](TfrmPelmora *Main) -> QWidget * { return new TfrmMimeEditor(Main); }},
        {"frmMimeTypeEdit", [](TfrmPelmora *Main) -> QWidget * { return new TfrmMimeTypeEdit(Main); }},
        {"frmNewProjectWizard",
         [](TfrmPelmora *Main) -> QWidget * { return new TfrmNewProjectWizard(Main); }},
        {"frmNewProjectSettings",
         [](TfrmPelmora *Main) -> QWidget * { return new TfrmNewProjectSettings(Main); }},
        {"frmPasswordList", [](TfrmPelmora *Main) -> QWidget * { return new TfrmPasswordList(Main); }},
        {"frmProgramSettings", [](TfrmPelmora *Main) -> QWidget * { return new TfrmProgramSettings(Main); }},
        {"frmProjectSettings", [](TfrmPelmora *Main) -> QWidget * { return new TfrmProjectSettings(Main); }},
        {"frmSelectMacroVarDialog",
         [](TfrmPelmora *Main) -> QWidget * { return new TfrmSelectMacroVarDialog(Main); }},
        {"frmSelectProjectFolder",
         [](TfrmPelmora *Main) -> QWidget * { return new TfrmSelectProjectFolder(Main); }},
    };
}

// Every caption a user can read on the form: labels, buttons, group titles,
// actions and menus, the title bar.
QStringList Captions(QWidget *Form)
{
    QStringList Texts{Form->windowTitle()};
    for (QLabel *L : Form->findChildren<QLabel *>())
        Texts << L->text() << L->toolTip();
    for (QAbstractButton *B : Form->findChildren<QAbstractButton *>())
        Texts << B->text() << B->toolTip();
    for (QGroupBox *G : Form->findChildren<QGroupBox *>())
        Texts << G->title();
    for (QAction *A : Form->findChildren<QAction *>())
        Texts << A->text() << A->toolTip() << A->statusTip();
    for (QMenu *M : Form->findChildren<QMenu *>())
        Texts << M->title();
    return Texts;
}

// Every link label of Form that is on screen now: its link colour stands out
// from what is painted behind it, and the link is drawn in that colour.
// Labels are known by form and address: a deleted form's label address can
// come back for the next form's label.
void CheckVisibleLinks(QWidget *Form, const std::string &Name, QSet<QString> &Checked)
{
    const QImage Shot = Form->grab().toImage();
    for (QLabel *L : Form->findChildren<QLabel *>()) {
        const QString Key = QString::fromStdString(Name) + QLatin1Char('/') + QString::number(quintptr(L));
        if (!L->isVisible() || !L->text().contains(QLatin1String("<a ")) || Checked.contains(Key))
            continue;
        Checked.insert(Key);
        const QRect Area(L->mapTo(Form, QPoint(0, 0)), L->size());
        const QColor Link = L->palette().color(QPalette::Link);
        const QColor Back = pixels::Background(pixels::ColourCounts(Shot, Area));
        EXPECT_GE(pixels::Contrast(Link, Back), 4.5)
            << Name << ": " << L->objectName().toStdString() << " " << Link.name().toStdString() << " on "
            << Back.name().toStdString();
        EXPECT_GT(pixels::PixelsOfColour(Shot, Area, Link, 24), 5)
            << Name << ": " << L->objectName().toStdString();
    }
}

class DialogTextsTest : public MainWindowTest
{
protected:
    // What the sharing form and the drop basket are made for.
    TIGProject FProject;
    QAction FShowBasket;
};

// A label draws its "&" as an underline only when it has a buddy to focus;
// without one the user reads a literal "&Default destination folder:".
TEST_F(DialogTextsTest, EveryMnemonicLabelHasABuddy)
{
    StartWindow();
    for (const TFormCase &Case : Forms(FProject, FShowBasket)) {
        QWidget *Form = Case.Make(Window.get());
        ASSERT_TRUE(Form) << Case.Name;
        for (QLabel *L : Form->findChildren<QLabel *>()) {
            const QString Text = L->text();
            if (Qt::mightBeRichText(Text) && L->textFormat() != Qt::PlainText)
                continue;
            if (QKeySequence::mnemonic(Text).isEmpty())
                continue;
            EXPECT_NE(L->buddy(), nullptr) << Case.Name << ": \"" << Text.toStdString() << "\"";
        }
        if (Form != Window.get())
            delete Form;
    }
}

// The deleted files go to the desktop's trash, and the forms say so.
TEST_F(DialogTextsTest, TheTrashIsCalledTheTrash)
{
    StartWindow();
    for (const TFormCase &Case : Forms(FProject, FShowBasket)) {
        QWidget *Form = Case.Make(Window.get());
        ASSERT_TRUE(Form) << Case.Name;
        for (const QString &Text : Captions(Form))
            EXPECT_FALSE(Text.contains(QLatin1String("Recycle"), Qt::CaseInsensitive))
                << Case.Name << ": \"" << Text.toStdString() << "\"";
        if (Form != Window.get())
            delete Form;
    }
}

// Links are read on whatever their label sits on: the form's background or a
// picture.
TEST_F(DialogTextsTest, EveryLinkIsReadableOnItsBackground)
{
    StartWindow();
    QSet<QString> Checked;
    for (const TFormCase &Case : Forms(FProject, FShowBasket)) {
        QWidget *Form = Case.Make(Window.get());
        Form->show();
        QApplication::processEvents();
        CheckVisibleLinks(Form, Case.Name, Checked);
        // The pages of a form one after the other.
        for (QStackedWidget *Pages : Form->findChildren<QStackedWidget *>())
            for (int i = 0; i < Pages->count(); ++i) {
                Pages->setCurrentIndex(i);
                QApplication::processEvents();
                CheckVisibleLinks(Form, Case.Name, Checked);
            }
        if (Form != Window.get())
            delete Form;
    }
    // The About box fills its texts as it opens.
    ProgramVersion = "4.0";
    WhenModalShown([&](QWidget *Dialog) {
        CheckVisibleLinks(Dialog, "frmAbout", Checked);
        Dialog->close();
    });
    ShowAbout(Window.get());
    EXPECT_GE(Checked.size(), 3); // the wizard's, the project settings' and the About box's
}

// The lists of the forms as they open: every item and column shows its whole
// text.
TEST_F(DialogTextsTest, EveryListTextIsShownInFull)
{
    StartWindow();
    for (const TFormCase &Case : Forms(FProject, FShowBasket)) {
        QWidget *Form = Case.Make(Window.get());
        if (Form == Window.get())
            continue;
        Form->show();
        QApplication::processEvents();
        for (QStackedWidget *Pages : Form->findChildren<QStackedWidget *>())
            for (int i = 0; i < Pages->count(); ++i) {
                Pages->setCurrentIndex(i);
                QApplication::processEvents();
                for (QAbstractItemView *View : Form->findChildren<QAbstractItemView *>())
                    if (View->isVisible())
                        EXPECT_EQ(celltexts::CutTexts(View), QStringList())
                            << Case.Name << ": " << View->objectName().toStdString();
            }
        for (QAbstractItemView *View : Form->findChildren<QAbstractItemView *>())
            if (View->isVisible())
                EXPECT_EQ(celltexts::CutTexts(View), QStringList())
                    << Case.Name << ": " << View->objectName().toStdString();
        delete Form;
    }
}

// The file count after a project's caption is drawn in the link colour; on
// the selected node it must still read on the highlight.
TEST_F(DialogTextsTest, TheProjectCountReadsOnTheSelectedNode)
{
    {
        TIGProject P;
        P.SetTitle("Gallery");
        P.StartUrls()->Add("http://127.0.0.1:1/");
        P.SetDestinationDir(FHome.filePath("downloads/Gallery"));
        for (int i = 0; i < 15; ++i)
            P.FileList()->AddRec(FHome.filePath(QString("downloads/Gallery/%1.jpg").arg(i)), "u", QString(),
                                 0, 0, false);
        P.SaveToFile(ProjectsDir + TIGProject::IndexToFileName(P.Index()));
    }
    StartWindow();
    QTreeWidget *Tree = Window->tvProjects;
    QTreeWidgetItem *Root = NodeOf("My Projects");
    QTreeWidgetItem *Node = NodeOf("Gallery");
    ASSERT_TRUE(Root && Node);
    const QString Count = ProjectCountText(Node).trimmed();
    ASSERT_EQ(Count, "(15)");
    QAbstractItemModel *Model = Tree->model();
    const QModelIndex Index =
        Model->index(Root->indexOfChild(Node), 0, Model->index(Tree->indexOfTopLevelItem(Root), 0));
    for (bool Selected : {false, true}) {
        Tree->setCurrentItem(Selected ? Node : Root);
        QTest::qWait(50);
        // Where the tree's delegate puts the count: after the caption.
        QStyleOptionViewItem Option;
        Option.initFrom(Tree->viewport());
        Option.widget = Tree;
        Option.rect = Tree->visualRect(Index);
        Option.decorationSize =
            Tree->iconSize().isValid()
                ? Tree->iconSize()
                : QSize(1, 1) * Tree->style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, Tree);
        celltexts::TOptionReader().initStyleOption(&Option, Index);
        const QRect Text = Tree->style()->subElementRect(QStyle::SE_ItemViewItemText, &Option, Tree);
        QFont Plain = Option.font;
        Plain.setBold(false);
        const QRect Area(Text.left() + QFontMetrics(Option.font).horizontalAdvance(Option.text) + 7,
                         Option.rect.top(), QFontMetrics(Plain).horizontalAdvance(Count),
                         Option.rect.height());
        const QImage Shot = Tree->viewport()->grab().toImage();
        EXPECT_GT(pixels::PixelsStandingOut(Shot, Area, 3.0), 10) << (Selected ? "selected" : "not selected");
    }
}

} // namespace
