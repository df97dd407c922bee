// What every form of the program shows in its labels and buttons: a
// mnemonic is never drawn as a literal "&", and the words fit this desktop.

#include "About.h"
#include "ConfirmDeleteFolder.h"
#include "ConfirmPicDelete.h"
#include "Contribute.h"
#include "DropBasket.h"
#include "EditPassword.h"
#include "FilterSettings.h"
#include "FullScreen.h"
#include "JumpToFolder.h"
#include "LoadSaveTemplate.h"
#include "MainWindowFixture.h"
#include "MimeEditor.h"
#include "MimeTypeEdit.h"
#include "NewProjectWizard.h"
#include "OpenUrlsInBrowser.h"
#include "PLBrowserDialog.h"
#include "PLNewProjectSettings.h"
#include "PasswordList.h"
#include "ProgramSettingsDialog.h"
#include "ProjectSettings.h"
#include "QueueList.h"
#include "SelectMacroVarDialog.h"
#include "SelectProjectFolder.h"

#include <QAbstractButton>
#include <QAction>
#include <QGroupBox>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QTextDocument>

namespace
{

struct TFormCase {
    const char *Name;
    std::function<QWidget *(TfrmPelmora *Main)> Make;
};

// Every form the program opens, each made the way its caller makes it.
QList<TFormCase> Forms()
{
    static TIGProject Project;
    static QAction ShowBasket;
    return {
        {"frmPelmora", [](TfrmPelmora *Main) -> QWidget * { return Main; }},
        {"frmAbout", [](TfrmPelmora *Main) -> QWidget * { return new TfrmAbout(Main); }},
        {"frmConfirmDeleteFolder",
         [](TfrmPelmora *Main) -> QWidget * { return new TfrmConfirmDeleteFolder(Main); }},
        {"frmConfirmPicDelete",
         [](TfrmPelmora *Main) -> QWidget * { return new TfrmConfirmPicDelete(Main); }},
        {"frmContribute", [](TfrmPelmora *Main) -> QWidget * { return new TfrmContribute(&Project, Main); }},
        {"frmDropBasket", [](TfrmPelmora *) -> QWidget * { return new TfrmDropBasket(&ShowBasket); }},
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

class DialogTextsTest : public MainWindowTest
{
};

// A label draws its "&" as an underline only when it has a buddy to focus;
// without one the user reads a literal "&Default destination folder:".
TEST_F(DialogTextsTest, EveryMnemonicLabelHasABuddy)
{
    StartWindow();
    for (const TFormCase &Case : Forms()) {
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
    for (const TFormCase &Case : Forms()) {
        QWidget *Form = Case.Make(Window.get());
        ASSERT_TRUE(Form) << Case.Name;
        for (const QString &Text : Captions(Form))
            EXPECT_FALSE(Text.contains(QLatin1String("Recycle"), Qt::CaseInsensitive))
                << Case.Name << ": \"" << Text.toStdString() << "\"";
        if (Form != Window.get())
            delete Form;
    }
}

} // namespace
