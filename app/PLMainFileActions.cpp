// File actions of the main window: copying, deleting and opening the listed
// files, their addresses, the wallpaper, sharing, and a project's addresses,
// folder and gallery entry.

#include "ConfirmPicDelete.h"
#include "Contribute.h"
#include "DesktopRequests.h"
#include "FileOp.h"
#include "FullScreen.h"
#include "FuskerLinks.h"
#include "GeneralHelpers.h"
#include "IGGlobal.h"
#include "IGGlobalSettings.h"
#include "IGUtils.h"
#include "MimeTypes.h"
#include "OpenUrlsInBrowser.h"
#include "PLMain.h"
#include "StrList.h"
#include "UrlHelpers.h"
#include "ZTreeView.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>

namespace
{

// Counts the files whose bytes were copied, so that the files skipped
// without a dialog can be reported.
class TCountingFileOperator : public TFileOperator
{
public:
    // Incremented once for each file whose data copy succeeded, so the caller can compare it with
    // the number of sources.
    int Copied = 0;

protected:
    // The base copy is done first and counted only when it reports success; errors are left in
    // Error as the base sets them.
    bool CopyFileData(const QString &From, const QString &To, QString &Error) override
    {
        const bool Ok = TFileOperator::CopyFileData(From, To, Error);
        if (Ok)
            ++Copied;
        return Ok;
    }
};

// QFileInfo::exists follows links and is false for a broken one, so isSymLink also counts a
// dangling link as an entry still on disk.
bool EntryExists(const QString &Path)
{
    const QFileInfo Info(Path);
    return Info.exists() || Info.isSymLink();
}

// The MIME type comes from MimeTable by path and is lowered first, so "IMAGE/JPEG" also counts.
bool IsPictureFile(const QString &Path)
{
    return MimeTable.Get(Path).toLower().startsWith(QLatin1String("image/"));
}

} // namespace

// Builds every file and project action, the Link toolbar button, the Files menu and the image
// list's context menu; the handlers and UpdateFileActions use these actions, so they exist only
// after this runs.
void TfrmPelmora::CreateFileActions()
{
    // Each action is stored through the reference into its member pointer and runs the given
    // handler.
    auto Make = [this](QAction *&A, const char *Name, const QString &Caption, std::function<void()> Fn) {
        A = NewAction(Name, Caption, std::move(Fn), false);
    };
    Make(actCopyTo, "actCopyTo", QStringLiteral("Copy To..."), [this] { actCopyToExecute(); });
    // Ctrl+C and the keys below act only where AddFileActionShortcuts scopes them, so they do not
    // take over copying in text fields.
    actCopyTo->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_C));
    Make(actDelete, "actDelete", QStringLiteral("&Delete"), [this] { actDeleteExecute(); });
    // Shift+Delete is the usual key for deleting for good.
    actDelete->setShortcuts({QKeySequence(Qt::Key_Delete), QKeySequence(Qt::SHIFT | Qt::Key_Delete)});
    Make(actShellOpen, "actShellOpen", QStringLiteral("&Open"), [this] { actShellOpenExecute(false); });
    actShellOpen->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O));
    Make(actShellEdit, "actShellEdit", QStringLiteral("&Edit"), [this] { actShellOpenExecute(true); });
    actShellEdit->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_E));
    Make(actCopyUrl, "actCopyUrl", QStringLiteral("Copy Image URL"), [this] { actCopyUrlExecute(false); });
    Make(actCopyPageUrl, "actCopyPageUrl", QStringLiteral("Copy Source Webpage URL"),
         [this] { actCopyUrlExecute(true); });
    Make(actOpenWebPage, "actOpenWebPage", QStringLiteral("Open Source Webpage..."),
         [this] { actOpenWebPageExecute(); });
    Make(actOpenPicFolder, "actOpenPicFolder", QStringLiteral("&Open Destination Folder..."),
         [this] { actOpenPicFolderExecute(); });
    Make(actSetWallpaperCenter, "actSetWallpaperCenter", QStringLiteral("Centered"),
         [this] { SetWallpaper(wsCenter); });
    Make(actSetWallpaperTile, "actSetWallpaperTile", QStringLiteral("Tile"),
         [this] { SetWallpaper(wsTile); });
    Make(actSetWallpaperStretch, "actSetWallpaperStretch", QStringLiteral("Stretch"),
         [this] { SetWallpaper(wsStretch); });
    Make(actShareImage, "actShareImage", QStringLiteral("Share Image"), [this] { actShareImageExecute(); });
    Make(actOpenInBrowser, "actOpenInBrowser", QStringLiteral("Open in Browser..."),
         [this] { actOpenInBrowserExecute(); });
    Make(actOpenProjectFolder, "actOpenProjectFolder", QStringLiteral("Open Destination Folder..."),
         [this] { actOpenProjectFolderExecute(); });
    Make(actContribute, "actContribute", QStringLiteral("Contribute..."), [this] { actContributeExecute(); });
    // The contribute command calls this hook, so the dialog can be swapped without touching
    // actContributeExecute.
    ShowContributeHook = [this](TIGProject *P) { return ShowContribute(P, this); };
    // No mail account is known on this desktop: the command stays in the menu, disabled.
    Make(actEMailFiles, "actEMailFiles", QStringLiteral("E-Mail Selected Files..."), [] {});
    AddFileActionShortcuts(lvImages);
    AddFileActionShortcuts(panPreview);

    // Actions without a scoped shortcut work from anywhere in the window.
    for (QAction *A : {actCopyUrl, actCopyPageUrl, actOpenWebPage, actOpenPicFolder, actSetWallpaperCenter,
                       actSetWallpaperTile, actSetWallpaperStretch, actShareImage, actOpenInBrowser,
                       actOpenProjectFolder, actContribute, actEMailFiles})
        addAction(A);

    // The three address commands form the menu that the Link toolbar button pops up.
    pmLink = new QMenu(this);
    pmLink->setObjectName(QStringLiteral("pmLink"));
    for (QAction *A : {actCopyUrl, actCopyPageUrl, actOpenWebPage})
        pmLink->addAction(A);
    // The button is added only when the second toolbar exists.
    if (ToolBar2) {
        auto *Link = new QToolButton(ToolBar2);
        Link->setObjectName(QStringLiteral("ToolButton15"));
        Link->setText(QStringLiteral("Link"));
        Link->setToolTip(QStringLiteral("Copy or open the file's addresses"));
        connect(Link, &QToolButton::clicked, this, [this, Link] { ToolButton15Click(Link); });
        ToolBar2->addWidget(Link);
    }

    // The menu bar's Files menu and the image list's context menu are filled from the same QAction
    // objects, so enabling one enables both.
    auto FillFileMenu = [this](QMenu *M) {
        for (QAction *A : {actShellOpen, actShellEdit, actOpenPicFolder})
            M->addAction(A);
        M->addSeparator();
        for (QAction *A : {actCopyTo, actDelete})
            M->addAction(A);
        M->addSeparator();
        for (QAction *A : {actCopyUrl, actCopyPageUrl, actOpenWebPage})
            M->addAction(A);
        M->addSeparator();
        QMenu *Wallpaper = M->addMenu(QStringLiteral("Set &Wallpaper"));
        for (QAction *A : {actSetWallpaperCenter, actSetWallpaperTile, actSetWallpaperStretch})
            Wallpaper->addAction(A);
        M->addAction(actShareImage);
        M->addAction(actEMailFiles);
    };
    miFiles = new QMenu(QStringLiteral("&Files"), this);
    miFiles->setObjectName(QStringLiteral("miFiles"));
    FillFileMenu(miFiles);
    // Files goes just before the Options menu when that menu is found, else at the end of the menu
    // bar.
    QMenu *Options = menuBar()->findChild<QMenu *>(QStringLiteral("miOptions"));
    if (Options)
        menuBar()->insertMenu(Options->menuAction(), miFiles);
    else
        menuBar()->addMenu(miFiles);

    pmImages = new QMenu(this);
    pmImages->setObjectName(QStringLiteral("pmImages"));
    FillFileMenu(pmImages);
    // The image list has an icon view and a report view, so each gets the same context menu, shown
    // at the click point in screen coordinates.
    for (QAbstractItemView *View : {static_cast<QAbstractItemView *>(lvImages->IconView()),
                                    static_cast<QAbstractItemView *>(lvImages->ReportView())}) {
        View->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(View, &QWidget::customContextMenuRequested, this, [this, View](const QPoint &Pos) {
            if (!FClosing)
                pmImages->popup(View->viewport()->mapToGlobal(Pos));
        });
    }

    // The project commands go both into the Projects menu and the projects context menu, each only
    // if present.
    if (QMenu *Projects = menuBar()->findChild<QMenu *>(QStringLiteral("miProjects"))) {
        Projects->addSeparator();
        for (QAction *A : {actOpenInBrowser, actOpenProjectFolder, actContribute})
            Projects->addAction(A);
    }
    if (pmProjects) {
        pmProjects->addSeparator();
        for (QAction *A : {actOpenInBrowser, actOpenProjectFolder, actContribute})
            pmProjects->addAction(A);
    }
}

// One QAction can sit on several widgets; with WidgetWithChildrenShortcut its keys fire only while
// the focus is inside one of them.
void TfrmPelmora::AddFileActionShortcuts(QWidget *Widget)
{
    // These keys copy and delete text in edits, the address box and web
    // pages: they act on files only while the list or the preview has the focus.
    for (QAction *A : {actCopyTo, actDelete, actShellOpen, actShellEdit}) {
        A->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        Widget->addAction(A);
    }
}

// File commands need a project node with selected files; opening the folder also allows an archive
// node; wallpaper and sharing need an active image whose MIME type is an image; project commands
// need a nearest project.
void TfrmPelmora::UpdateFileActions()
{
    QTreeWidgetItem *Node = tvProjects->currentItem();
    const bool ProjectShown = IsProjectNode(Node);
    const int Selected = lvImages->SelectedCount();
    const bool Files = ProjectShown && Selected > 0;
    for (QAction *A :
         {actCopyTo, actDelete, actShellOpen, actShellEdit, actCopyUrl, actCopyPageUrl, actOpenWebPage})
        A->setEnabled(Files);
    const bool FilesOrArchive = (ProjectShown || IsArchiveNode(Node)) && Selected > 0;
    actOpenPicFolder->setEnabled(FilesOrArchive);
    const int Active = GetActiveListItem();
    const TItemInfo *Info = ItemInfo(Active);
    const bool Picture =
        FilesOrArchive && Info && Info->ItemType == itImage && IsPictureFile(FFileList->Strings(Active));
    for (QAction *A : {actSetWallpaperCenter, actSetWallpaperTile, actSetWallpaperStretch, actShareImage})
        A->setEnabled(Picture);
    actEMailFiles->setEnabled(false);
    TIGProject *P = GetNearestProject();
    actOpenInBrowser->setEnabled(P);
    actOpenProjectFolder->setEnabled(P);
    // Contributing needs a project not yet in the repository (id 0) that reports itself ready.
    actContribute->setEnabled(P && P->RepositoryId() == 0 && P->ReadyToContribute());
}

// With fewer than two selected, only the first selected row is used, if within the model; with
// more, every row is taken when the selection covers the whole list, otherwise each row is tested,
// which keeps the rows in ascending order.
QList<int> TfrmPelmora::TakenRows() const
{
    QList<int> Rows;
    const int Count = lvImages->Model()->Count();
    const int Selected = lvImages->SelectedCount();
    if (Selected < 2) {
        const int Row = lvImages->SelectedRows().value(0, -1);
        if (Row >= 0 && Row < Count)
            Rows << Row;
        return Rows;
    }
    const bool All = Selected >= Count;
    for (int Row = 0; Row < Count; ++Row)
        if (All || lvImages->IsRowSelected(Row))
            Rows << Row;
    return Rows;
}

// An empty path means no active item or one that is not an image, and callers stop on it.
QString TfrmPelmora::ActiveFilePath() const
{
    const int Row = GetActiveListItem();
    const TItemInfo *Info = ItemInfo(Row);
    return Info && Info->ItemType == itImage ? FFileList->Strings(Row) : QString();
}

// The start folder is chosen from the last copy folder or the Pictures folder; a hook can replace
// the folder dialog, and an empty answer cancels.
void TfrmPelmora::actCopyToExecute()
{
    const QList<int> Rows = TakenRows();
    if (Rows.isEmpty())
        return;
    const QString StartDir =
        DialogStartFolder({LastCopyDir, SpecialFolder(QStandardPaths::PicturesLocation)});
    QString Dir;
    if (SelectCopyDirHook) {
        Dir = SelectCopyDirHook(StartDir);
    } else {
        Dir = QFileDialog::getExistingDirectory(this, QStringLiteral("Select destination folder"), StartDir);
    }
    if (Dir.isEmpty())
        return;
    FFileOperation = true;
    _OnStartProgress();
    LastCopyDir = Dir;
    TCountingFileOperator Op;
    Op.SetOperation(foCopy);
    // Name clashes are renamed, and neither confirmations nor error dialogs appear, so failures
    // are counted afterwards from Copied.
    Op.SetOptions(TFileOperFlags(flFilesOnly) | flNoConfirmation | flRenameOnCollision | flNoErrorUI);
    Op.SetWndHandle(this);
    QStringList Source;
    for (int i = 0; i < Rows.size(); ++i) {
        Source << FFileList->Strings(Rows[i]);
        // Progress here advances while the paths are gathered, not while files are copied.
        _OnProgress(i, int(Rows.size()));
    }
    Op.SetSource(Source);
    Op.SetDestination({LastCopyDir});
    Op.Execute();
    _OnStopProgress();
    FFileOperation = false;
    // With 5 sources and 3 copied, the box says "2 of 5 files could not be copied."
    const int Failed = int(Source.size()) - Op.Copied;
    if (Failed > 0)
        ShowErrorBox(QStringLiteral("%1 of %2 files could not be copied.")
                         .arg(QLocale().toString(Failed), QLocale().toString(Source.size())));
}

void TfrmPelmora::actDeleteExecute()
{
    const QList<int> Rows = TakenRows();
    if (Rows.isEmpty())
        return;
    // Holding Shift when the command runs deletes for good even when the recycle bin is the
    // setting.
    bool Recycle = DeleteFilesToRecycleBin && !(QGuiApplication::keyboardModifiers() & Qt::ShiftModifier);
    if (ConfirmDeleteImages) {
        const bool Go =
            Rows.size() == 1
                ? ConfirmDeleteFile(QFileInfo(FFileList->Strings(Rows.first())).fileName(), Recycle, this)
                : ConfirmDeleteFiles(int(Rows.size()), Recycle, this);
        if (!Go)
            return;
    }
    // The first deleted row is remembered so the selection can land near it afterwards.
    int Keep = Rows.first();
    FFileOperation = true;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    _OnStartProgress();
    HidePlayer();

    QStringList Source;
    for (int Row : Rows)
        Source << FFileList->Strings(Row);
    TFileOperator Op;
    Op.SetOperation(foDelete);
    const bool FullScreen = FullScreenShowing();
    // In full screen the file operation is owned by the full-screen window instead of the main
    // window.
    Op.SetWndHandle(FullScreen ? static_cast<QObject *>(frmFullScreen.get()) : this);
    TFileOperFlags Flags = TFileOperFlags(flFilesOnly) | flNoConfirmation | flNoErrorUI;
    if (Recycle)
        Flags |= flAllowUndo;
    Op.SetOptions(Flags);
    Op.SetSource(Source);
    Op.Execute();

    // Only the files that are really gone leave the list and the project.
    int Failed = 0;
    TFileList *ProjectFiles = FCurrentProject ? FCurrentProject->FileList() : nullptr;
    // Rows come in ascending order, so walking backward deletes from FFileList at higher indices
    // first and leaves the lower ones valid; Source[i] is the path of Rows[i].
    for (int i = int(Rows.size()) - 1; i >= 0; --i) {
        const QString Path = Source[i];
        // A file still on disk counts as failed and keeps its row and its project entry.
        if (EntryExists(Path)) {
            ++Failed;
            continue;
        }
        if (ProjectFiles) {
            const int Index = ProjectFiles->IndexOf(Path);
            if (Index >= 0)
                DeleteImageFromList(Index, FCurrentProject);
        }
        FListedFiles.remove(Path);
        FFileList->Delete(Rows[i]);
        _OnProgress(int(Rows.size()) - i, int(Rows.size()));
    }
    RefreshImageList();
    QApplication::restoreOverrideCursor();
    FFileOperation = false;

    // Keep is clamped to the last row: with 5 files and rows 3 and 4 deleted, Keep 3 becomes 2; an
    // empty list gives -1 and clears the selection.
    Keep = std::min(Keep, FFileList->Count() - 1);
    if (Keep < 0) {
        lvImages->Selection()->clear();
    } else {
        SelectImageItem(Keep);
    }
    lvImagesSelectItem();
    _OnStopProgress();
    UpdateNode(tvProjects->currentItem());
    UpdateFileCountInfo();
    // Full screen is left when no files remain to show.
    if (FullScreenShowing() && FFileList->Count() == 0)
        actFullscreen->trigger();
    if (Failed > 0)
        ShowErrorBox(QStringLiteral("%1 of %2 files could not be deleted.")
                         .arg(QLocale().toString(Failed), QLocale().toString(Source.size())));
}

// Each selected file that the current project lists adds its image or page address followed by
// CRLF; other files add nothing, and the clipboard is set even when the text is empty.
void TfrmPelmora::actCopyUrlExecute(bool PageUrls)
{
    const QList<int> Rows = TakenRows();
    if (Rows.isEmpty())
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    _OnStartProgress();
    QString Text;
    TFileList *Files = FCurrentProject ? FCurrentProject->FileList() : nullptr;
    for (int i = 0; i < Rows.size(); ++i) {
        const int Index = Files ? Files->IndexOf(FFileList->Strings(Rows[i])) : -1;
        if (Index >= 0)
            Text += (PageUrls ? Files->GetRef(Index) : Files->GetUrl(Index)) + QStringLiteral("\r\n");
        _OnProgress(i, int(Rows.size()));
    }
    QGuiApplication::clipboard()->setText(Text);
    _OnStopProgress();
    QApplication::restoreOverrideCursor();
}

// Full screen is left before the page is opened.
void TfrmPelmora::actOpenWebPageExecute()
{
    TFileList *Files = FCurrentProject ? FCurrentProject->FileList() : nullptr;
    const int Row = GetActiveListItem();
    const int Index = Files && Row >= 0 ? Files->IndexOf(FFileList->Strings(Row)) : -1;
    if (Index < 0)
        return;
    if (FullScreenShowing())
        actFullscreen->trigger();
    OpenUrl(Files->GetRef(Index));
}

// Shows the active file in its folder whatever its item type.
void TfrmPelmora::actOpenPicFolderExecute()
{
    const int Row = GetActiveListItem();
    if (Row < 0)
        return;
    ShowFileInFolder(FFileList->Strings(Row));
}

void TfrmPelmora::actShellOpenExecute(bool Edit)
{
    const QString Path = ActiveFilePath();
    if (Path.isEmpty())
        return;
    // Edit opens the file with a chosen program; otherwise it is opened with its default one.
    if (Edit)
        OpenFileWith(Path);
    else
        ShellOpenFile(QStringLiteral("open"), Path);
}

// The picture is resampled to the screen size (1024x768 when no screen is known) and saved as a
// BMP in the app data folder, replacing the last one; a failed save throws, and any Exception here
// is shown in a box.
void TfrmPelmora::SetWallpaper(TWallpaperStyle Style)
{
    const QString Path = ActiveFilePath();
    if (Path.isEmpty())
        return;
    try {
        const QImage Picture = LoadImageBitmap(Path, false);
        const QSize Screen = screen() ? screen()->size() : QSize(1024, 768);
        QImage Fitted;
        ResampleBitmap(Picture, Fitted, Screen.width(), Screen.height(), rfBilinear);
        const QString Target = AddPathSlash(AppDataDir) + QStringLiteral("Pelmora Wallpaper.bmp");
        QFile::remove(Target);
        if (!Fitted.save(Target, "BMP"))
            throw EImageError(QStringLiteral("Cannot write \"%1\".").arg(Target));
        SetDesktopWallpaper(Target, Style);
    } catch (const Exception &E) {
        ShowErrorBox(E.Message());
    }
}

void TfrmPelmora::actShareImageExecute()
{
    TFileList *Files = FCurrentProject ? FCurrentProject->FileList() : nullptr;
    const int Row = GetActiveListItem();
    const int Index = Files && Row >= 0 ? Files->IndexOf(FFileList->Strings(Row)) : -1;
    if (Index < 0)
        return;
    const QString Url = Files->GetUrl(Index);
    // The title is the URL's file name without its last extension, with its words capitalized.
    QString Title = UrlToFileName(Url, QStringLiteral("index.html"));
    const int Dot = int(Title.lastIndexOf(QLatin1Char('.')));
    if (Dot >= 0)
        Title.truncate(Dot);
    Title = CapitalizeWords(Title);
    // Only the scheme and host of the first maker site address are kept; the address and title are
    // sent as Base64 of their UTF-8 bytes.
    const QUrl Site(MakerSiteUrls.value(0));
    const QString Base = Site.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment)
                             .toString(QUrl::FullyEncoded);
    OpenDocument(Base + QStringLiteral("/share?url=") + QString::fromLatin1(Url.toUtf8().toBase64()) +
                 QStringLiteral("&title=") + QString::fromLatin1(Title.toUtf8().toBase64()));
}

// Each start address is expanded; one that expands to nothing is used as it stands, and any
// expansion error aborts the whole command after showing it.
void TfrmPelmora::actOpenInBrowserExecute()
{
    TIGProject *P = GetNearestProject();
    if (!P)
        return;
    QStringList Urls;
    for (int i = 0; i < P->StartUrls()->Count(); ++i) {
        const QString Address = P->StartUrls()->Strings(i);
        TStrList Expanded;
        int32_t Count = 0;
        try {
            ExpandFuskerUrl(Expanded, Address, Count, 1);
        } catch (const Exception &E) {
            ShowErrorBox(E.Message());
            return;
        }
        if (Expanded.Count() == 0)
            Urls << Address;
        for (int j = 0; j < Expanded.Count(); ++j)
            Urls << Expanded.Strings(j);
    }
    // One address is opened directly; several go to a dialog that opens the ones checked.
    if (Urls.size() == 1)
        OpenUrl(Urls.first());
    else if (!Urls.isEmpty())
        OpenCheckedUrlsInBrowser(Urls, this);
}

void TfrmPelmora::actOpenProjectFolderExecute()
{
    if (TIGProject *P = GetNearestProject())
        OpenDocument(P->DestinationDir());
}

// The enabling conditions are checked again, since the action may be triggered without
// UpdateFileActions having run; a nonzero id from the dialog is stored and the project saved.
void TfrmPelmora::actContributeExecute()
{
    if (FClosing)
        return;
    TIGProject *P = GetNearestProject();
    if (!P || P->RepositoryId() != 0 || !P->ReadyToContribute() || !ShowContributeHook)
        return;
    const int32_t Id = ShowContributeHook(P);
    if (Id != 0) {
        P->SetRepositoryId(Id);
        SaveProjects(P);
    }
}

// The menu opens just below the button's bottom-left corner.
void TfrmPelmora::ToolButton15Click(QWidget *Button)
{
    if (FClosing || !Button)
        return;
    pmLink->popup(Button->mapToGlobal(QPoint(0, Button->height() - 1)));
}

// The panel triggers contributing only when the action is enabled, so the same conditions apply.
void TfrmPelmora::panContributeClick()
{
    if (!FClosing && actContribute->isEnabled())
        actContribute->trigger();
}
