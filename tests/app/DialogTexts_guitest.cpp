// What every form of the program shows in its labels and buttons: a
// mnemonic is never drawn as a literal "&", the words fit this desktop, and
// text from outside is shown as the text it is.

#include "About.h"
#include "ConfirmDeleteFolder.h"
#include "ConfirmPicDelete.h"
#include "Contribute.h"
#include "CutTexts.h"
#include "DropBasket.h"
#include "EditPassword.h"
#include "FileOp.h"
#include "FileOpProgress.h"
#include "FilterSettings.h"
#include "FullScreen.h"
#include "JumpToFolder.h"
#include "LoadSaveTemplate.h"
#include "MainWindowFixture.h"
#include "MessageBoxes.h"
#include "MimeEditor.h"
#include "MimeTypeEdit.h"
#include "ModalDriver.h"
#include "NewProjectWizard.h"
#include "OpenUrlsInBrowser.h"
#include "PLBrowser.h"
#include "PLBrowserDialog.h"
#include "PLNewProjectSettings.h"
#include "PasswordList.h"
#include "PixelContrast.h"
#include "PreviewMedia.h"
#include "ProgramSettingsDialog.h"
#include "ProjectSettings.h"
#include "QueueList.h"
#include "SelectMacroVarDialog.h"
#include "SelectProjectFolder.h"
#include "StatusPanel.h"
#include "StrList.h"
#include "UrlHelpers.h"
#include "UserSeam.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QGroupBox>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QProgressDialog>
#include <QScopeGuard>
#include <QStackedWidget>
#include <QStyleOptionViewItem>
#include <QTabBar>
#include <QTableView>
#include <QTextDocument>
#include <QToolTip>
#include <QTreeWidget>
#include <sys/inotify.h>
#include <unistd.h>

namespace
{

// Builds every form of the program with the main window as parent and checks what the user reads
// on it: mnemonic labels have buddies, no caption speaks of "Recycle", link labels contrast with
// what lies behind them, list cells are not cut, the selected project's file count stands out, and
// outside text that looks like markup stays literal. Each test calls StartWindow first, makes
// forms through the lambdas of Forms and deletes every form but the main window after checking it.
// The fixture's project and action outlive the lambdas that capture them. Across the markup
// routes, TOpenWatch counts how often an image-tag picture is opened.
struct TFormCase {
    const char *Name;
    std::function<QWidget *(TfrmPelmora *Main)> Make;
};

// Every form the program opens, each made the way its caller makes it.
QList<TFormCase> Forms(TIGProject &Project, QAction &ShowBasket)
{
    // Lambdas rather than widgets, so each test makes fresh forms and owns them. The first entry
    // hands back the main window itself, which callers must never delete. The drop basket ignores
    // Main and gets no parent. frmDeleteTemplates appears twice, once with true and once with
    // false as its first argument.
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
    // findChildren is recursive, so captions of nested widgets count too. Unset tooltips add empty
    // strings and duplicates may occur; callers only search each entry.
    QStringList Texts{Form->windowTitle()};
    for (QLabel *L : Form->findChildren<QLabel *>())
        Texts << L->text() << L->toolTip();
    for (QAbstractButton *B : Form->findChildren<QAbstractButton *>())
        Texts << B->text() << B->toolTip();
    for (QGroupBox *G : Form->findChildren<QGroupBox *>())
        Texts << G->title();
    // An action adds three texts: its text, its tooltip and its status tip.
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
    // The form is grabbed once, so every label is measured against the same picture.
    const QImage Shot = Form->grab().toImage();
    for (QLabel *L : Form->findChildren<QLabel *>()) {
        // The key is the form name plus the label's address, because an address can be reused once
        // a form is deleted.
        const QString Key = QString::fromStdString(Name) + QLatin1Char('/') + QString::number(quintptr(L));
        // Hidden labels, labels with no "<a " anchor and labels already checked are skipped. A
        // rescan after a page change therefore only looks at newly shown links.
        if (!L->isVisible() || !L->text().contains(QLatin1String("<a ")) || Checked.contains(Key))
            continue;
        Checked.insert(Key);
        // The label's top-left corner is mapped into form coordinates, so Area indexes the form's
        // grab and not the label's own.
        const QRect Area(L->mapTo(Form, QPoint(0, 0)), L->size());
        const QColor Link = L->palette().color(QPalette::Link);
        // The background is taken from the colours counted inside the label's area of the shot, so
        // a label painted over a picture is judged against that picture.
        const QColor Back = pixels::Background(pixels::ColourCounts(Shot, Area));
        EXPECT_GE(pixels::Contrast(Link, Back), 4.5)
            << Name << ": " << L->objectName().toStdString() << " " << Link.name().toStdString() << " on "
            << Back.name().toStdString();
        // More than 5 pixels within 24 of the link colour must appear. Without them the palette
        // colour passes the contrast check while the text is painted in some other colour.
        EXPECT_GT(pixels::PixelsOfColour(Shot, Area, Link, 24), 5)
            << Name << ": " << L->objectName().toStdString();
    }
}

// Window, StartWindow, FHome, NodeOf, ProjectsDir and WaitFor come from MainWindowTest.
class DialogTextsTest : public MainWindowTest
{
protected:
    // What the sharing form and the drop basket are made for.
    TIGProject FProject;
    // The action handed to the drop basket; it lives as long as the test.
    QAction FShowBasket;
};

// A label draws its "&" as an underline only when it has a buddy to focus;
// without one the user reads a literal "&Default destination folder:".
TEST_F(DialogTextsTest, EveryMnemonicLabelHasABuddy)
{
    // The window has to exist before the lambdas are called, since they use Window.get() as
    // parent.
    StartWindow();
    for (const TFormCase &Case : Forms(FProject, FShowBasket)) {
        QWidget *Form = Case.Make(Window.get());
        ASSERT_TRUE(Form) << Case.Name;
        for (QLabel *L : Form->findChildren<QLabel *>()) {
            const QString Text = L->text();
            // Rich-text labels are skipped because their "&" is not a mnemonic. A label forced to
            // PlainText is checked even when its text looks like markup.
            if (Qt::mightBeRichText(Text) && L->textFormat() != Qt::PlainText)
                continue;
            // mnemonic() yields Alt plus a key only for a single "&" before a character. "&Default
            // destination folder:" gives Alt+D and needs a buddy, while "Save && close" gives
            // nothing and is skipped.
            if (QKeySequence::mnemonic(Text).isEmpty())
                continue;
            EXPECT_NE(L->buddy(), nullptr) << Case.Name << ": \"" << Text.toStdString() << "\"";
        }
        // Deleting each form stops made forms from piling up as children of the main window.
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
        // Case-insensitive, so "recycle bin" and "Recycled" both fail.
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
        // Showing the form and processing events lets layout and painting finish. Without this the
        // grab is blank and isVisible() is false for every label.
        Form->show();
        QApplication::processEvents();
        CheckVisibleLinks(Form, Case.Name, Checked);
        // The pages of a form one after the other.
        for (QStackedWidget *Pages : Form->findChildren<QStackedWidget *>())
            for (int i = 0; i < Pages->count(); ++i) {
                // Each page is brought to the front in turn, so links on pages hidden at first
                // become visible and are checked once.
                Pages->setCurrentIndex(i);
                QApplication::processEvents();
                CheckVisibleLinks(Form, Case.Name, Checked);
            }
        if (Form != Window.get())
            delete Form;
    }
    // The About box fills its texts as it opens.
    ProgramVersion = "4.0";
    // The hook must be registered before ShowAbout. Closing the dialog ends its modal loop so that
    // ShowAbout returns.
    WhenModalShown([&](QWidget *Dialog) {
        CheckVisibleLinks(Dialog, "frmAbout", Checked);
        Dialog->close();
    });
    ShowAbout(Window.get());
    // Guards against passing without checking anything: at least three link labels must have been
    // checked over all forms.
    EXPECT_GE(Checked.size(), 3); // the wizard's, the project settings' and the About box's
}

// The lists of the forms as they open: every item and column shows its whole
// text.
TEST_F(DialogTextsTest, EveryListTextIsShownInFull)
{
    StartWindow();
    for (const TFormCase &Case : Forms(FProject, FShowBasket)) {
        QWidget *Form = Case.Make(Window.get());
        // The main window is skipped here, which also keeps the delete at the end of the loop away
        // from it.
        if (Form == Window.get())
            continue;
        Form->show();
        QApplication::processEvents();
        for (QStackedWidget *Pages : Form->findChildren<QStackedWidget *>())
            for (int i = 0; i < Pages->count(); ++i) {
                Pages->setCurrentIndex(i);
                QApplication::processEvents();
                // Only visible views are checked, so each page's views are checked while that page
                // is current. CutTexts lists the texts that are drawn cut, so an empty list means
                // every text is whole.
                for (QAbstractItemView *View : Form->findChildren<QAbstractItemView *>())
                    if (View->isVisible())
                        EXPECT_EQ(celltexts::CutTexts(View), QStringList())
                            << Case.Name << ": " << View->objectName().toStdString();
            }
        // Checks the views of forms without pages; views on the last page shown are checked a
        // second time.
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
        // The project is saved before StartWindow so that the window finds it. The block ends P
        // before the window starts.
        TIGProject P;
        P.SetTitle("Gallery");
        // Port 1 is never served, so no download gets anywhere.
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
    // Fifteen file records give the count "(15)".
    ASSERT_EQ(Count, "(15)");
    QAbstractItemModel *Model = Tree->model();
    // Builds the model index from the root's top-level row and the node's row under the root,
    // because visualRect and the option reader need a model index and not an item.
    const QModelIndex Index =
        Model->index(Root->indexOfChild(Node), 0, Model->index(Tree->indexOfTopLevelItem(Root), 0));
    // The unselected pass makes the root current; the selected pass draws the count on the
    // highlight. qWait(50) gives the tree time to repaint before the grab.
    for (bool Selected : {false, true}) {
        Tree->setCurrentItem(Selected ? Node : Root);
        QTest::qWait(50);
        // Where the tree's delegate puts the count: after the caption.
        QStyleOptionViewItem Option;
        // Rebuilds the option the way the tree's delegate would: viewport state, cell rect and
        // icon size, then the model's data through TOptionReader, then the style's text rectangle.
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
        // The count sits 7 pixels after the caption's advance in the option's font and is as wide
        // as "(15)" in the non-bold font. With a text rect starting at 30 and a caption advance of
        // 60, the area starts at x = 97.
        const QRect Area(Text.left() + QFontMetrics(Option.font).horizontalAdvance(Option.text) + 7,
                         Option.rect.top(), QFontMetrics(Plain).horizontalAdvance(Count),
                         Option.rect.height());
        const QImage Shot = Tree->viewport()->grab().toImage();
        // More than 10 pixels of the count's area must stand out from their surroundings by a
        // contrast of at least 3.0, in both states.
        EXPECT_GT(pixels::PixelsStandingOut(Shot, Area, 3.0), 10) << (Selected ? "selected" : "not selected");
    }
}

// What a widget shows of a text it was given: Qt reads a tooltip, or a
// label's text in its automatic format, as rich text when it looks like markup.
struct TShown {
    // What names the part of the widget; Text is the raw text the widget was given.
    QString What, Text;
    Qt::TextFormat Format = Qt::AutoText;
    // What it must read as, when not the whole text given.
    QString Expected = QString();
};

QString Rendered(const TShown &S)
{
    // A text counts as rich only when its format is RichText, or AutoText with a markup-like text.
    // Every other format, Markdown included, is returned as it stands.
    const bool Rich = S.Format == Qt::RichText || (S.Format == Qt::AutoText && Qt::mightBeRichText(S.Text));
    if (!Rich)
        return S.Text;
    QTextDocument Doc;
    Doc.setHtml(S.Text);
    // Tags are dropped and entities decoded here. "&amp; &lt;i&gt;" shown as rich reads "& <i>",
    // which no longer contains the input, so the check fails.
    return Doc.toPlainText();
}

TShown LabelShown(const QString &What, const QLabel *L)
{
    // A missing label becomes "(no label)" in plain text, which contains no input and so fails
    // with a readable message.
    return {What, L ? L->text() : QStringLiteral("(no label)"), L ? L->textFormat() : Qt::PlainText};
}

// The tooltip a user gets when resting the mouse at Pos of W, as Qt shows it.
TShown HoverTip(const QString &What, QWidget *W, QPoint Pos)
{
    // A placeholder tip is shown first. A widget that answers the help event with no tip then
    // reads "(no tooltip)" instead of an earlier route's tip.
    QToolTip::showText(W->mapToGlobal(QPoint(0, 0)), QStringLiteral("(no tooltip)"), W);
    // The same ToolTip help event Qt sends on hover, with the local position and its global twin.
    QHelpEvent Event(QEvent::ToolTip, Pos, W->mapToGlobal(Pos));
    QApplication::sendEvent(W, &Event);
    QApplication::processEvents();
    const TShown Tip{What, QToolTip::text()};
    // Hiding the tip keeps the next call from reading this one.
    QToolTip::hideText();
    return Tip;
}

// Counts the times a file is opened (a rich text loads what an image tag
// names when it is laid out).
class TOpenWatch
{
public:
    // The descriptor is non-blocking so Take's read returns when no events are queued. If init
    // fails, FWatch is -1 and Watching() reports false.
    explicit TOpenWatch(const QString &Path)
        : FFd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)),
          FWatch(FFd >= 0 ? inotify_add_watch(FFd, QFile::encodeName(Path).constData(), IN_OPEN) : -1)
    {
    }
    ~TOpenWatch()
    {
        // Closing the descriptor also drops its watch.
        if (FFd >= 0)
            close(FFd);
    }
    // Copying is deleted, since two copies would close the same descriptor.
    TOpenWatch(const TOpenWatch &) = delete;
    TOpenWatch &operator=(const TOpenWatch &) = delete;
    bool Watching() const { return FWatch >= 0; }
    // The opens since the last call.
    int Take()
    {
        int Opens = 0;
        // Aligned for inotify_event so records can be read in place.
        alignas(inotify_event) char Buffer[4096];
        for (;;) {
            // A non-blocking read returns -1 once the queue is empty, which ends the drain.
            // Several reads may be needed when more than one buffer of events is waiting.
            const ssize_t N = read(FFd, Buffer, sizeof Buffer);
            if (N <= 0)
                return Opens;
            for (ssize_t At = 0; At < N;) {
                const auto *Event = reinterpret_cast<const inotify_event *>(Buffer + At);
                Opens += (Event->mask & IN_OPEN) ? 1 : 0;
                // Each record is a header followed by len bytes of name; for a watch on a file
                // itself len is 0.
                At += ssize_t(sizeof(inotify_event)) + Event->len;
            }
        }
    }

private:
    int FFd;
    int FWatch;
};

// Titles, file names, addresses and server reasons that look like markup
// reach the user as the text they are on every route to the screen, and
// nothing they name is loaded. Project titles, addresses and reasons may hold
// "/"; file and folder names may not.
TEST_F(DialogTextsTest, TextFromOutsideIsShownAsText)
{
    // The image tags name a small picture whose every opening is seen (a
    // name holds no "/": its picture is looked for in the working folder).
    const QString Watched = FHome.filePath("watched.png");
    // Titles[0] names the picture by full path. Names[0] names it bare, so the working folder is
    // set to FHome for it to resolve.
    ASSERT_TRUE(previewmedia::MakePicture(Watched, 2, 2, "PNG"));
    const QString SavedFolder = QDir::currentPath();
    QDir::setCurrent(FHome.path());
    // The guard restores the working folder even when an ASSERT returns early.
    const auto RestoreFolder = qScopeGuard([&] { QDir::setCurrent(SavedFolder); });
    // An image tag, real tags with a bare "&", and entities that would decode into different text.
    const QStringList Titles = {"Pics <img src=" + Watched + ">", "<b>bold</b> & co", "&amp; &lt;i&gt;"};
    // Each both a picture and a folder beside it.
    const QStringList Names = {"Pics <img src=watched.png>", "<b>bold<b>", "&amp; &lt;i&gt;"};
    TOpenWatch Watch(Watched);
    ASSERT_TRUE(Watch.Watching());
    // Both forms of the tag must load the picture in a rich QLabel. A zero count later then means
    // nothing was loaded, not that the watch is blind.
    for (const QString &Control : {Titles[0], Names[0]}) {
        // The watch sees what a rich text loads.
        QLabel Rich(Control);
        Rich.grab();
        // Take also drains these opens, so the routes start from zero.
        ASSERT_GE(Watch.Take(), 1) << Control.toStdString();
    }

    // The trailing "/" lets Dest + Name form a path.
    const QString Dest = FHome.filePath("downloads/Files/");
    for (const QString &Name : Names) {
        // Each name becomes a folder holding in.jpg, with a .jpg of the same name beside it: six
        // files in all.
        ASSERT_TRUE(QDir().mkpath(Dest + Name));
        ASSERT_TRUE(previewmedia::MakePicture(Dest + Name + ".jpg", 64, 48));
        ASSERT_TRUE(previewmedia::MakePicture(Dest + Name + "/in.jpg", 64, 48));
    }
    {
        TIGProject P;
        P.SetTitle("Files");
        P.StartUrls()->Add("http://127.0.0.1:1/");
        P.SetDestinationDir(Dest);
        P.Settings()->SetIntLinksPath("{UrlPath}");
        for (const QString &Name : Names) {
            P.FileList()->AddRec(Dest + Name + ".jpg", "http://127.0.0.1:1/x.jpg", QString(), 0, 0, false);
            P.FileList()->AddRec(Dest + Name + "/in.jpg", "http://127.0.0.1:1/y.jpg", QString(), 0, 0, false);
        }
        P.SaveToFile(ProjectsDir + TIGProject::IndexToFileName(P.Index()));
    }
    // One project per title, so the tree has a node captioned by each title.
    for (const QString &Title : Titles)
        MakeProjectFile(Title, "http://127.0.0.1:1/");
    TFixtureHttpServer Server;
    for (int i = 0; i < Titles.size(); ++i)
        Server.Route(QStringLiteral("/page%1").arg(i), [Title = Titles[i]](const TFixtureRequest &) {
            return TFixtureResponse::Text("<html><head><title>" + Title.toHtmlEscaped().toUtf8() +
                                              "</title></head><body>page</body></html>",
                                          200, "text/html; charset=utf-8");
        });
    // Lists that never answer keep their download rows.
    Server.RoutePrefix("/lists/", [](const TFixtureRequest &) {
        TFixtureResponse R;
        // Never answering keeps the download unfinished, so its row stays in the list.
        R.Behaviour = TFixtureResponse::bhStallBeforeHeaders;
        return R;
    });
    StartWindow();
    Window->resize(900, 700);
    // Where a tooltip is optional, a missing tip adds nothing instead of a failing placeholder.
    const auto TipIfAny = [](const QString &What, QWidget *W, QPoint Pos) {
        const TShown Tip = HoverTip(What, W, Pos);
        return Tip.Text == QLatin1String("(no tooltip)") ? QList<TShown>() : QList<TShown>{Tip};
    };

    struct TRoute {
        const char *Name;
        // Picks Names or Titles as the texts given to this route.
        bool FileName; // given a file name rather than a title
        std::function<QList<TShown>(const QString &Text)> Show;
    };
    // Linear search of the window's file list; -1 when the path is absent.
    const auto FileRow = [this](const QString &Path) {
        for (int Row = 0; Row < Window->FileList()->Count(); ++Row)
            if (Window->FileList()->Strings(Row) == Path)
                return Row;
        return -1;
    };
    const auto ShowFile = [&](const QString &Path) {
        // The "Files" node is selected each time so the list holds that project's files. After the
        // image is selected the preview timer must stop, so that the preview and info line are up
        // to date.
        Window->tvProjects->setCurrentItem(NodeOf("Files"));
        QApplication::processEvents();
        const int Row = FileRow(Path);
        EXPECT_GE(Row, 0) << Path.toStdString();
        Window->SelectImageItem(Row);
        QTest::qWait(1);
        EXPECT_TRUE(WaitFor([this] { return !Window->PreviewTimer->isActive(); }));
        return Row;
    };
    const TRoute Routes[] = {
        {"project tree", false,
         [&](const QString &Title) -> QList<TShown> {
             QTreeWidgetItem *Node = NodeOf(Title);
             if (!Node)
                 return {{"caption", "(no node)"}};
             Window->tvProjects->scrollToItem(Node);
             const QPoint At = Window->tvProjects->visualItemRect(Node).center();
             return {{"caption", Node->text(0), Qt::PlainText},
                     HoverTip("tooltip", Window->tvProjects->viewport(), At)};
         }},
        {"file list", true,
         [&](const QString &Name) -> QList<TShown> {
             const int Row = ShowFile(Dest + Name + ".jpg");
             QAbstractItemView *View = Window->lvImages->CurrentView();
             const QModelIndex Index = View->model()->index(Row, 0);
             View->scrollTo(Index);
             return {{"caption", Index.data().toString(), Qt::PlainText},
                     HoverTip("tooltip", View->viewport(), View->visualRect(Index).center())};
         }},
        {"preview info line", true,
         [&](const QString &Name) -> QList<TShown> {
             ShowFile(Dest + Name + ".jpg");
             QLabel *Info = Window->panImgInfo;
             return {{"text", Info->text(), Info->textFormat()},
                     HoverTip("tooltip", Info, Info->rect().center())};
         }},
        {"current folder", true,
         [&](const QString &Name) -> QList<TShown> {
             ShowFile(Dest + Name + "/in.jpg");
             QLabel *Folder = Window->lblCurrentFolder;
             EXPECT_TRUE(Folder->isVisible());
             return {LabelShown("text", Folder), HoverTip("tooltip", Folder, Folder->rect().center())};
         }},
        {"browser tab", false,
         [&](const QString &Title) -> QList<TShown> {
             // The page index is the title's position in Titles, matching the routes set up on the
             // server.
             Window->CreateBrowserPage(Server.Url(QStringLiteral("/page%1").arg(Titles.indexOf(Title))),
                                       true);
             QTabWidget *Tabs = Window->BrowserTabs();
             const int Tab = Tabs->currentIndex();
             // Long titles are cut by PLShortTitle, so the cut title is what is expected. The wait
             // allows 15 s for the page to load.
             const QString Short = PLShortTitle(Title, TfrmBrowser::TitleLength);
             // The tab doubles "&" so it is not taken as a mnemonic; undoing that turns
             // "<b>bold</b> && co" back into "<b>bold</b> & co".
             EXPECT_TRUE(WaitFor([&] { return Tabs->tabText(Tab).replace("&&", "&") == Short; }, 15000))
                 << Tabs->tabText(Tab).toStdString();
             QTabBar *Bar = Tabs->tabBar();
             // The tab draws its text as a caption with "&&" for "&".
             return {{"caption", Tabs->tabText(Tab).replace("&&", "&"), Qt::PlainText, Short},
                     HoverTip("tooltip", Bar, Bar->tabRect(Tab).center())};
         }},
        {"browser link", false,
         [&](const QString &Address) -> QList<TShown> {
             TfrmBrowser *Form = Window->BrowserForm(Window->BrowserTabs()->currentIndex());
             // The signal is emitted as the page would on hover, and the tooltip it raises is
             // read.
             Q_EMIT Form->Page()->linkHovered(Address);
             QApplication::processEvents();
             const TShown Tip{"status tooltip", QToolTip::text()};
             QToolTip::hideText();
             return {Tip};
         }},
        {"download row", false,
         [&](const QString &Title) -> QList<TShown> {
             // The title is percent-encoded into the query. The row shows the query decoded, hence
             // DecodeQueryEscapes as the expected text.
             const QString Url = Server.Url("/lists/l.pllist?title=") + QUrl::toPercentEncoding(Title);
             Window->DownloadProject(Url, QString());
             QTreeWidget *Rows = Window->lvDownloadItems;
             QTreeWidgetItem *Row = nullptr;
             // WaitFor's result is not checked; a missing row is caught just below.
             WaitFor([&] {
                 for (int i = 0; i < Rows->topLevelItemCount() && !Row; ++i)
                     if (Rows->topLevelItem(i)->text(0).startsWith(Server.Url("/lists/")))
                         Row = Rows->topLevelItem(i);
                 return Row != nullptr;
             });
             if (!Row)
                 return {{"caption", "(no row)"}};
             // The address as the row shows it: its query decoded.
             QList<TShown> Shown{{"caption", Row->text(0), Qt::PlainText, DecodeQueryEscapes(Url)}};
             Rows->scrollToItem(Row);
             Shown << TipIfAny("tooltip", Rows->viewport(), Rows->visualItemRect(Row).center());
             // Rows stay in the list because the server stalls. Clearing the caption keeps the
             // next title's search from finding this row again.
             Row->setText(0, QString()); // not found again for the next text
             return Shown;
         }},
        {"queued link", false,
         [&](const QString &Address) -> QList<TShown> {
             TIGProject Project;
             Project.ResumeUrls()->AddUrl(Address, Address, 0, false);
             ShowQueueList(&Project);
             // Declared after Project, so the guard unbinds and closes the list before Project is
             // destroyed.
             const auto Unbind = qScopeGuard([] {
                 SetQueueListProject(nullptr);
                 frmQueueList->close();
             });
             QTableView *List = frmQueueList->LV;
             QApplication::processEvents();
             QList<TShown> Shown;
             // The queue holds one address, so row 0 is its row.
             for (int Column : {0, 2}) {
                 const QModelIndex Cell = List->model()->index(0, Column);
                 Shown << TShown{"cell", Cell.data().toString(), Qt::PlainText};
                 Shown << TipIfAny("tooltip", List->viewport(), List->visualRect(Cell).center());
             }
             return Shown;
         }},
        {"message box", false,
         [&](const QString &Reason) -> QList<TShown> {
             TMessageBoxSeam Seam;
             // The message-box seam is swapped in and the previous one restored after the box has
             // been handled.
             TUserSeam *Saved = SetUserSeam(&Seam);
             QList<TShown> Shown;
             WhenModalShown([&](QWidget *Dialog) {
                 auto *Box = qobject_cast<QMessageBox *>(Dialog);
                 Shown << TShown{"text", Box ? Box->text() : "(no box)",
                                 Box ? Box->textFormat() : Qt::PlainText};
                 // QMessageBox's own label is read as well, since that is what draws the text.
                 Shown << LabelShown("label", Dialog->findChild<QLabel *>("qt_msgbox_label"));
                 Dialog->close();
             });
             // The reason follows an address, as a server's error message would.
             ShowErrorBox(QStringLiteral("http://127.0.0.1:1/x: %1").arg(Reason));
             SetUserSeam(Saved);
             return Shown;
         }},
        {"delete question", true,
         [&](const QString &Name) -> QList<TShown> {
             QList<TShown> Shown;
             WhenModalShown([&](QWidget *Dialog) {
                 Shown << LabelShown("question", Dialog->findChild<QLabel *>("Label1"));
                 Dialog->close();
             });
             // Trash and the arguments Path and Index below are passed by reference.
             bool Trash = true;
             ConfirmDeleteFile(Name, Trash, Window.get());
             return Shown;
         }},
        {"jump to folder", true,
         [&](const QString &Name) -> QList<TShown> {
             TStrList Files;
             Files.Add(Dest + Name + "/in.jpg");
             QList<TShown> Shown;
             WhenModalShown([&](QWidget *Dialog) {
                 Shown << LabelShown("path", Dialog->findChild<QLabel *>("lblPath"));
                 Dialog->close();
             });
             QString Path = Name;
             int Index = -1;
             ShowJumpToFolder(Files, Path, Index, Dest, Window.get());
             return Shown;
         }},
        {"file operation progress", true,
         [&](const QString &Name) -> QList<TShown> {
             // Nulls the factory, lets InstallFileOpProgressWindow set its own, then reads that
             // back while restoring the original. The global ends as it was, and Factory makes
             // progress windows.
             const TFileOpProgressFactory Original = SetFileOpProgressFactory(nullptr);
             InstallFileOpProgressWindow();
             const TFileOpProgressFactory Factory = SetFileOpProgressFactory(Original);
             auto Progress = Factory("Copying", Window.get());
             QList<TShown> Shown;
             // Updates up to 10 times, 100 ms apart, until the dialog is visible with a label
             // holding the file name.
             for (int Done = 0; Done < 10 && Shown.isEmpty(); ++Done) {
                 Progress->Update(Name + ".jpg", Done, 10);
                 QTest::qWait(100);
                 auto *Dialog = Window->findChild<QProgressDialog *>("FileOpProgress");
                 if (Dialog && Dialog->isVisible())
                     for (QLabel *L : Dialog->findChildren<QLabel *>())
                         if (L->text() == Name + ".jpg")
                             Shown << LabelShown("label", L);
             }
             // If the label never appears, "(not shown)" fails the check.
             return Shown.isEmpty() ? QList<TShown>{{"label", "(not shown)"}} : Shown;
         }},
        {"balloon on the status bar", false,
         [&](const QString &Title) -> QList<TShown> {
             Window->ShowBalloon(Title, QStringLiteral("\"%1\" is completed.").arg(Title));
             auto *Panel = Window->findChild<TStatusPanel *>("SBPanel1");
             return QList<TShown>{{"text", Panel->text(), Panel->textFormat()}} +
                    TipIfAny("tooltip", Panel, Panel->rect().center());
         }},
    };
    // Every route is run with every text of its kind.
    for (const TRoute &Route : Routes)
        for (const QString &Text : Route.FileName ? Names : Titles) {
            SCOPED_TRACE(std::string(Route.Name) + ": " + Text.toStdString());
            const QList<TShown> Shown = Route.Show(Text);
            // A route that returns nothing would otherwise pass without checking anything.
            ASSERT_FALSE(Shown.isEmpty());
            for (const TShown &S : Shown)
                EXPECT_TRUE(Rendered(S).contains(S.Expected.isEmpty() ? Text : S.Expected))
                    << S.What.toStdString() << " reads \"" << Rendered(S).toStdString() << "\" from \""
                    << S.Text.toStdString() << "\"";
            // Take drains the opens of this route, so each route and text is judged on its own.
            EXPECT_EQ(Watch.Take(), 0) << "the picture of an image tag was loaded";
        }
}

} // namespace
