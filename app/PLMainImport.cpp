// Projects in and out of the main window: project files from the import
// folder and the command line, export and import through files and the
// clipboard, dropped links, the drop basket, and the window's own downloads
// (project links, project lists and setup files).

#include "DropBasket.h"
#include "GeneralHelpers.h"
#include "IGGlobal.h"
#include "IGGlobalSettings.h"
#include "IGUtils.h"
#include "NewProjectWizard.h"
#include "PLMain.h"
#include "ProjectImportExport.h"
#include "SingleInstance.h"
#include "StrList.h"
#include "TextEncoding.h"
#include "UrlHelpers.h"
#include "ZTreeView.h"

#include <QAction>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringTokenizer>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>
#include <climits>

namespace
{

const QString ProjectLinkAgent = QStringLiteral("Pelmora");
const QString SetupFileAgent = QStringLiteral("Pelmora Auto Update");
const QString ProjectFileFilter = QStringLiteral("Pelmora Projects (*.plprj *.plp);;All Files (*)");
const QString NewerVersionText =
    QStringLiteral("This project has been created with newer version of %1 and may not be downloaded "
                   "correctly.\r\nIt is recommended to download and use the latest version from %2.");
// What a newer text loses here: the keys this version does not know are skipped.
const QString UnknownSettingsLostText =
    QStringLiteral("Settings this version does not know were not imported.");

QString NewerVersionWarning()
{
    return NewerVersionText.arg(QStringLiteral("Pelmora"), MakerSiteUrls.value(0)) + QStringLiteral("\r\n") +
           UnknownSettingsLostText;
}

// Lists reached through lists are followed this many levels deep.
constexpr int MaxListDepth = 3;
// A project list holds at most this many links; one dropped list starts at
// most this many downloads in all, lists and project files at every level.
constexpr int MaxProjectListEntries = 10000;
constexpr int MaxListDownloads = 1000;
// Refused files named in a list's closing message; the rest are counted.
constexpr int ListRefusalsNamed = 10;
// A setup file behind more redirects than this is given up.
constexpr int MaxSetupRedirects = 5;

bool IsSetupItem(const TDownloadItem *Item)
{
    return Item->UserAgent() == SetupFileAgent;
}

// Setup files come only from the product's own site, over HTTPS.
bool IsUpdateHostUrl(const QString &Url)
{
    const QUrl U(Url, QUrl::StrictMode);
    const QUrl Site(MakerSiteUrls.value(0));
    return U.isValid() && U.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 &&
           U.userInfo().isEmpty() && !U.host().isEmpty() &&
           U.host().compare(Site.host(), Qt::CaseInsensitive) == 0 && U.port(443) == Site.port(443);
}

QString ProjectText(TIGProject *Project, const std::optional<QString> &TreePath)
{
    TStrList Lines;
    ExportProject(Project, Lines, TreePath);
    QString Text;
    for (int i = 0; i < Lines.Count(); ++i)
        Text += Lines[i] + QStringLiteral("\r\n");
    return Text;
}

// Builds the project from a text in any of the line-end conventions.
std::unique_ptr<TIGProject> ProjectFromText(const QString &Text, QString &Path, QString &Version)
{
    TStrList Lines;
    QString T = Text;
    T.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    T.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QStringList Parts = T.split(QLatin1Char('\n'));
    if (!Parts.isEmpty() && Parts.last().isEmpty())
        Parts.removeLast();
    for (const QString &Line : Parts)
        Lines.Add(Line);
    return ImportProject(Lines, Path, Version);
}

// Why a project file or a list above MaxProjectTextBytes is refused ("%1":
// the ceiling in MB), whether it was read or its download passed the ceiling.
const QString ProjectTooLargeText = QStringLiteral("The file is too large for a project (more than %1 MB).");
const QString ListTooLargeText = QStringLiteral("The list is too large (more than %1 MB).");

// The bytes of a project file or list; one above the ceiling is not read at
// all, and TooLarge says why.
QByteArray ReadProjectFile(const QString &FileName, const QString &TooLarge = ProjectTooLargeText)
{
    QFile File(FileName);
    if (!File.open(QIODevice::ReadOnly))
        throw EFileError(QStringLiteral("Cannot open file \"%1\". %2").arg(FileName, File.errorString()));
    if (File.size() > MaxProjectTextBytes)
        throw EProjectImport(TooLarge.arg(MaxProjectTextBytes / (1024 * 1024)));
    return File.read(MaxProjectTextBytes + 1);
}

// What the user reads of a failed import (called in a catch block): the
// program's own message, never a library's internal text.
QString ImportFailureText()
{
    try {
        throw;
    } catch (const Exception &E) {
        return E.Message();
    } catch (const std::bad_alloc &) {
        return QStringLiteral("There is not enough memory to read the project.");
    } catch (...) {
        return QStringLiteral("The project could not be read.");
    }
}

// A path from a file name, never a folder of the user's choice.
QString FailedName(const QString &FileName)
{
    QString Target = FileName + QStringLiteral(".failed");
    for (int n = 2; QFileInfo::exists(Target); ++n)
        Target = FileName + QStringLiteral(".%1.failed").arg(n);
    return Target;
}

// A window download's Data3: the list run it belongs to and its list depth.
intptr_t OwnItemTag(int ListRun, int Depth)
{
    return (intptr_t(ListRun) << 4) | Depth;
}
int TagDepth(intptr_t Tag)
{
    return int(Tag & 0xF);
}
int TagListRun(intptr_t Tag)
{
    return int(Tag >> 4);
}

bool IsListUrl(const QString &Url)
{
    return Url.section(QLatin1Char('?'), 0, 0)
        .section(QLatin1Char('#'), 0, 0)
        .endsWith(QLatin1String(".pllist"), Qt::CaseInsensitive);
}

bool IsQuietMarker(const QString &Referer)
{
    return Referer == QLatin1String("http://list") || Referer == QLatin1String("http://embedded-wb") ||
           Referer == QLatin1String("http://samples");
}

// How a list's link is named in its closing message.
QString LinkName(const QString &Link)
{
    const QString Name = IsHttpUrl(Link) ? UrlToFileName(Link, QStringLiteral("index.html")) : Link;
    return Name.size() > 80 ? Name.left(80) + QStringLiteral("...") : Name;
}

QString Counted(int N, const char *One, const char *Many)
{
    return QStringLiteral("%1 %2").arg(QLocale().toString(N), QLatin1String(N == 1 ? One : Many));
}

// A caption as it reads: case, blanks and invisible format characters aside.
QString CaptionKey(const QString &Caption)
{
    QString Key = Caption.toCaseFolded();
    Key.removeIf([](QChar c) { return c.isSpace() || c.category() == QChar::Other_Format; });
    return Key;
}

// The tree folder path of an imported project without the names of the
// tree's own nodes: a folder "{ Web Browser }" would pass for the browser,
// and where dropped projects go is the user's choice. Such a name is passed
// over like an empty one.
QString WithoutReservedFolders(const QString &Path)
{
    static const QStringList Reserved = {CaptionKey(QStringLiteral("{ Web Browser }")),
                                         CaptionKey(QStringLiteral("{ Drop Basket }")),
                                         CaptionKey(QStringLiteral("My Projects"))};
    QStringList Names;
    for (const QString &Name : Path.split(QLatin1Char('/')))
        if (!Reserved.contains(CaptionKey(Name)))
            Names << Name;
    return Names.join(QLatin1Char('/'));
}

// A tree folder as a path of captions below the root ("Sites/Deep Ones"),
// the root's own caption for the root.
QString TreeFolderPath(const QTreeWidgetItem *Folder)
{
    QStringList Names;
    for (const QTreeWidgetItem *Node = Folder; Node && Node->parent(); Node = Node->parent())
        Names.prepend(Node->text(0));
    if (Names.isEmpty() && Folder)
        return Folder->text(0);
    return Names.join(QLatin1Char('/'));
}

} // namespace

// One dropped list and everything it leads to: what its downloads added and
// refused, said once when the last of them is done.
struct TProjectListRun {
    QString Name; // the dropped list's file name
    bool Quiet = false;
    int Open = 0;    // downloads and reads not yet done
    int Started = 0; // downloads the list started, at every level
    int Added = 0;
    int Newer = 0;
    int NotFetched = 0; // links past the download limit
    int TooDeep = 0;    // lists nested too deep to be read
    int Repeated = 0;
    QStringList Refused;     // "name: reason"
    QSet<QString> Fetched;   // lists and project files, each fetched once a run
    QString Shown;           // what the run last put on the status bar
    QString WaitLink;        // the link it waits to retry
    QSet<QString> ToldWaits; // links whose wait was told as a notice
};

// ---------------------------------------------------------------- set-up

void TfrmPelmora::CreateImportActions()
{
    auto Make = [this](QAction *&A, const char *Name, const QString &Caption, void (TfrmPelmora::*Slot)()) {
        A = NewAction(Name, Caption, [this, Slot] { (this->*Slot)(); });
    };
    Make(actNew, "actNew", QStringLiteral("&New..."), &TfrmPelmora::actNewExecute);
    actNew->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
    Make(actImportProject, "actImportProject", QStringLiteral("Import..."),
         &TfrmPelmora::actImportProjectExecute);
    Make(actImportFromClipboard, "actImportFromClipboard", QStringLiteral("Import from Clipboard"),
         &TfrmPelmora::actImportFromClipboardExecute);
    Make(actExportProject, "actExportProject", QStringLiteral("Export..."),
         &TfrmPelmora::actExportProjectExecute);
    Make(actExportToClipboard, "actExportToClipboard", QStringLiteral("Export to Clipboard"),
         &TfrmPelmora::actExportToClipboardExecute);
    Make(actShowDropBasket, "actShowDropBasket", QStringLiteral("Drop Basket"),
         &TfrmPelmora::actShowDropBasketExecute);
    actShowDropBasket->setCheckable(true);

    if (auto *FileMenu = menuBar()->findChild<QMenu *>(QStringLiteral("miFile"))) {
        QAction *Before = FileMenu->actions().value(0);
        FileMenu->insertAction(Before, actNew);
        FileMenu->insertSeparator(Before);
        for (QAction *A : {actImportProject, actImportFromClipboard, actExportProject, actExportToClipboard})
            FileMenu->insertAction(Before, A);
        FileMenu->insertSeparator(Before);
    }
    if (auto *OptionsMenu = menuBar()->findChild<QMenu *>(QStringLiteral("miOptions")))
        OptionsMenu->addAction(actShowDropBasket);
    if (pmProjects) {
        pmProjects->addSeparator();
        pmProjects->addAction(actExportProject);
        pmProjects->addAction(actExportToClipboard);
    }

    DropUrlTimer = new QTimer(this);
    DropUrlTimer->setObjectName(QStringLiteral("DropUrlTimer"));
    DropUrlTimer->setInterval(100);
    DropUrlTimer->setSingleShot(true);
    connect(DropUrlTimer, &QTimer::timeout, this, [this] {
        if (!FClosing)
            DropUrlTimerTimer();
    });
}

void TfrmPelmora::CreateDropBasket()
{
    frmDropBasket = new TfrmDropBasket(actShowDropBasket);
    frmDropBasket->OnDropUrl = [this](const QString &Url, const QString &Title) {
        if (!FClosing)
            DropURLTargetDrop(Url, Title);
    };
    frmDropBasket->OnRestoreApp = [this] {
        if (!FClosing)
            RestoreWindow();
    };
    frmDropBasket->CanNewProject = [this] { return !FClosing && actNew->isEnabled(); };
    frmDropBasket->OnNewProject = [this] { actNew->trigger(); };
    // Stored where the window's bounds put it by default, the basket was never
    // placed by the user: it keeps clear of the window's controls instead.
    if (DBLeft == FormLeft + FormWidth - 40 && DBTop == FormTop)
        frmDropBasket->FollowWindow(this);
}

void TfrmPelmora::InitDropTargets()
{
    // Project links are downloaded into the import folder even when the
    // command line named no file.
    if (ImportDir.isEmpty())
        ImportCommandLineFiles(QStringList());
    // The window, and the project tree, which takes drops of its own nodes.
    for (QWidget *Target : {static_cast<QWidget *>(this), tvProjects->viewport()}) {
        auto *DropTarget = new TUrlDropTarget(Target, true);
        DropTarget->OnDrop = [this](const QString &Url, const QString &Title) {
            if (!FClosing)
                DropURLTargetDrop(Url, Title);
        };
        if (Target == this)
            DropURLTarget = DropTarget;
        else
            FTreeDropTarget = DropTarget;
    }
    actShowDropBasket->setChecked(ShowDropBasket);
    if (ShowDropBasket && frmDropBasket)
        frmDropBasket->show();
}

void TfrmPelmora::CloseDropTargets()
{
    if (DropUrlTimer)
        DropUrlTimer->stop();
    if (DropURLTarget)
        DropURLTarget->SetEnabled(false);
    if (FTreeDropTarget)
        FTreeDropTarget->SetEnabled(false);
    if (actShowDropBasket)
        ShowDropBasket = actShowDropBasket->isChecked();
    if (frmDropBasket) {
        frmDropBasket->hide();
        // A basket at its default place keeps the default values, so that it
        // finds its place beside the window again at the next start.
        if (!frmDropBasket->AtDefaultPlace()) {
            DBLeft = frmDropBasket->x();
            DBTop = frmDropBasket->y();
        }
        delete frmDropBasket;
        frmDropBasket = nullptr;
    }
}

void TfrmPelmora::UpdateImportActions()
{
    const bool HasProject = GetNearestProject() != nullptr;
    actExportProject->setEnabled(HasProject);
    actExportToClipboard->setEnabled(HasProject);
}

void TfrmPelmora::actShowDropBasketExecute()
{
    if (!frmDropBasket)
        return;
    if (actShowDropBasket->isChecked())
        frmDropBasket->show();
    else
        frmDropBasket->hide();
}

void TfrmPelmora::SetCommandsEnabled(bool Enabled)
{
    SetActionsSuspended(!Enabled);
    for (QAction *A : actions())
        A->setEnabled(Enabled);
    if (pmTray)
        pmTray->setEnabled(Enabled);
    if (Enabled)
        UpdateActions();
}

TIGProject *TfrmPelmora::RunWizard(const QString &Url, bool &StartNow, const QString &Title, bool StayOnTop,
                                   bool ShowDontUseWizard)
{
    // A second request while the wizard is open only brings it forward; the
    // user is told, so a dropped link is not lost without a word.
    if (frmNewProjectWizard) {
        RunNewProjectWizard(Url, StartNow, Title, StayOnTop, ShowDontUseWizard);
        SetStatus(1, QStringLiteral("The new-project wizard is open: \"%1\" was not used.").arg(Url));
        return nullptr;
    }
    SetCommandsEnabled(false);
    TIGProject *Project = nullptr;
    try {
        Project = RunNewProjectWizard(Url, StartNow, Title, StayOnTop, ShowDontUseWizard);
    } catch (...) {
        SetCommandsEnabled(true);
        throw;
    }
    SetCommandsEnabled(true);
    return Project;
}

void TfrmPelmora::actNewExecute()
{
    bool StartNow = true;
    if (TIGProject *Project = RunWizard(QString(), StartNow, QString(), !isVisible(), false))
        InsertProject(Project, nullptr, StartNow, true);
}

// ---------------------------------------------------------------- tree folders

QTreeWidgetItem *TfrmPelmora::GetDefDropFolderNode(const QString &APath)
{
    QString Path = APath;
    if (Path.isEmpty())
        Path = DefDropProjectFolder;
    if (Path.isEmpty())
        Path = QStringLiteral("{ Drop Basket }");
    QTreeWidgetItem *Node = FProjectRoot;
    for (const QString &Part : Path.split(QLatin1Char('/'))) {
        const QString Name = Part.trimmed();
        if (Name.isEmpty())
            continue;
        QTreeWidgetItem *Found = nullptr;
        for (int i = 0; i < Node->childCount() && !Found; ++i) {
            QTreeWidgetItem *Child = Node->child(i);
            // Only folders receive projects; a project of that name is passed over.
            if (IsFolderNode(Child) && Child->text(0).trimmed().compare(Name, Qt::CaseInsensitive) == 0)
                Found = Child;
        }
        if (!Found) {
            Found = new QTreeWidgetItem(QStringList{Name});
            Node->insertChild(0, Found);
            SetTreeNodeData(Found, ntFolder);
            Found->setFlags(Found->flags() | Qt::ItemIsEditable);
            Found->setIcon(0, MainImage(imgFolder));
            Found->setExpanded(true);
        }
        Node = Found;
    }
    return Node;
}

// ---------------------------------------------------------------- project files

void TfrmPelmora::ImportProjectFile(const QString &FileName, bool Quiet)
{
    ImportProjectFileAs(FileName, Quiet, 0);
}

// Imports one project file; within a list run nothing is shown, the outcome
// goes to the run. True when the project was added.
bool TfrmPelmora::ImportProjectFileAs(const QString &FileName, bool Quiet, int ListRun)
{
    const std::shared_ptr<TProjectListRun> Run = FListRuns.value(ListRun);
    const QString Name = QFileInfo(FileName).fileName();
    std::unique_ptr<TIGProject> Project;
    QString Path, Version;
    try {
        const QByteArray Bytes = ReadProjectFile(FileName);
        Project = ProjectFromText(DecodeTextBytes(Bytes, seAnsi), Path, Version);
    } catch (...) {
        // The file stays beside the others, set aside so that it is not read again.
        const QString Failed = FailedName(FileName);
        QFile::rename(FileName, Failed);
        const QString Message = QStringLiteral("%1: %2").arg(Name, ImportFailureText());
        if (Run)
            Run->Refused << Message;
        else if (Quiet)
            TellOwnOutcome(Name, Message, true);
        else
            ShowErrorBox(Message);
        return false;
    }
    // Only now that the project exists is the file let go.
    QFile::setPermissions(FileName, QFile::permissions(FileName) | QFileDevice::WriteOwner);
    QFile::remove(FileName);

    // A quiet import shows no box, but what came of it is still told, in one
    // message as a list's outcome is.
    QString NewerLine;
    if (IsOlderVersion(ProjectTextFormatVersion, Version)) {
        if (Run)
            ++Run->Newer;
        else if (Quiet)
            NewerLine = QStringLiteral("%1: made by a newer version (project format %2). %3")
                            .arg(Name, Version, UnknownSettingsLostText);
        else
            ShowWarningBox(NewerVersionWarning());
    }
    const auto Tell = [&](const QString &Outcome, bool Warning) {
        const QString Text = NewerLine.isEmpty() ? Outcome : Outcome + QLatin1Char('\n') + NewerLine;
        TellOwnOutcome(Name, Text, Warning || !NewerLine.isEmpty());
    };
    const int32_t Id = Project->RepositoryId();
    TIGProject *Listed = Id > 0 ? FProjects->GetItemByRepositoryId(Id) : nullptr;
    if (Id == 0 || (Id > 0 && !Listed)) {
        QTreeWidgetItem *Node = InsertProject(
            Project.release(), GetDefDropFolderNode(WithoutReservedFolders(Path)), false, !Quiet);
        for (QTreeWidgetItem *Up = Node ? Node->parent() : nullptr; Up; Up = Up->parent())
            Up->setExpanded(true);
        if (Run)
            ++Run->Added;
        // A new project the tree does not select (a quiet import, or one
        // while a project runs) is named, and where it went.
        else if (Node && tvProjects->currentItem() != Node)
            Tell(QStringLiteral("Project file \"%1\": \"%2\" added to \"%3\".")
                     .arg(Name, Node->text(0), TreeFolderPath(Node->parent())),
                 false);
        return true;
    }
    // Already listed (or an id no project may carry): dropped.
    const QString AlreadyListed = QStringLiteral("This project is already in the list.");
    if (Run) {
        Run->Refused << QStringLiteral("%1: %2").arg(Name, AlreadyListed);
    } else if (!Quiet) {
        ShowWarningBox(AlreadyListed);
        if (Listed && Listed->Data())
            tvProjects->setCurrentItem(static_cast<QTreeWidgetItem *>(Listed->Data()));
    } else {
        Tell(QStringLiteral("%1: %2").arg(Name, AlreadyListed), true);
    }
    return false;
}

void TfrmPelmora::ImportWaitingProjectFiles()
{
    if (ImportDir.isEmpty())
        return;
    const QStringList Names =
        QDir(ImportDir).entryList({QStringLiteral("*.plprj")}, QDir::Files | QDir::Hidden, QDir::Name);
    bool Quiet = false;
    for (const QString &Name : Names) {
        if (FClosing)
            return;
        ImportProjectFile(ImportDir + Name, Quiet);
        Quiet = true;
    }
    // Lists named on the command line are read as dropped ones.
    const QStringList Lists =
        QDir(ImportDir).entryList({QStringLiteral("*.pllist")}, QDir::Files | QDir::Hidden, QDir::Name);
    for (const QString &Name : Lists) {
        if (FClosing)
            return;
        const int Run = StartListRun(Name, QString());
        ++FListRuns.value(Run)->Open;
        ReadProjectList(ImportDir + Name, QString(), 0, Run);
        ListRunStepDone(Run);
    }
}

// ---------------------------------------------------------------- export and import commands

QString TfrmPelmora::ExportFileNameOf(const QString &Title)
{
    QString Name =
        ReplaceCharIn(MakeSafeFileName(Title, QLatin1Char(' ')), QLatin1Char('.'), QLatin1Char('-'));
    return CollapseDoubleChar(Name, QLatin1Char(' ')).trimmed();
}

QString TfrmPelmora::TreePathOf(TIGProject *Project) const
{
    QStringList Names;
    for (auto *Node = static_cast<QTreeWidgetItem *>(Project->Data()); Node; Node = Node->parent())
        if (IsFolderNode(Node))
            Names.prepend(Node->text(0));
    return Names.join(QLatin1Char('/'));
}

QString TfrmPelmora::ExportText(TIGProject *Project) const
{
    std::optional<QString> TreePath;
    if (Project->Data())
        TreePath = TreePathOf(Project);
    return ProjectText(Project, TreePath);
}

// Export and import dialogs open where the last one left off, else in the
// user's documents, never in the program's working folder.
QString TfrmPelmora::ProjectFileFolder() const
{
    if (!FProjectFileFolder.isEmpty() && QFileInfo(FProjectFileFolder).isDir())
        return FProjectFileFolder;
    const QString Documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return QFileInfo(Documents).isDir() ? Documents : QDir::homePath();
}

void TfrmPelmora::actExportProjectExecute()
{
    TIGProject *P = GetNearestProject();
    if (!P)
        return;
    QFileDialog SaveDialog(this, QString(), ProjectFileFolder(), ProjectFileFilter);
    SaveDialog.setObjectName(QStringLiteral("SaveDialog"));
    SaveDialog.setOption(QFileDialog::DontUseNativeDialog);
    SaveDialog.setAcceptMode(QFileDialog::AcceptSave);
    SaveDialog.setFileMode(QFileDialog::AnyFile);
    SaveDialog.setDefaultSuffix(QStringLiteral("plprj"));
    SaveDialog.selectFile(ExportFileNameOf(P->Title()));
    if (SaveDialog.exec() != QDialog::Accepted || SaveDialog.selectedFiles().isEmpty())
        return;
    const QString FileName = SaveDialog.selectedFiles().first();
    FProjectFileFolder = QFileInfo(FileName).absolutePath();
    const QByteArray Bytes = ExportText(P).toUtf8();
    QSaveFile File(FileName);
    if (!File.open(QIODevice::WriteOnly) || File.write(Bytes) != Bytes.size() || !File.commit())
        ShowErrorBox(QStringLiteral("Cannot create file \"%1\". %2").arg(FileName, File.errorString()));
}

void TfrmPelmora::actExportToClipboardExecute()
{
    TIGProject *P = GetNearestProject();
    if (!P)
        return;
    QGuiApplication::clipboard()->setText(ExportText(P));
    ShowInfoBox(QStringLiteral("Project has been copied to clipboard."));
}

void TfrmPelmora::actImportProjectExecute()
{
    QFileDialog OpenDialog(this, QStringLiteral("Import Project"), ProjectFileFolder(), ProjectFileFilter);
    OpenDialog.setObjectName(QStringLiteral("OpenDialog"));
    OpenDialog.setOption(QFileDialog::DontUseNativeDialog);
    OpenDialog.setAcceptMode(QFileDialog::AcceptOpen);
    OpenDialog.setFileMode(QFileDialog::ExistingFile);
    OpenDialog.setDefaultSuffix(QStringLiteral("plprj"));
    if (OpenDialog.exec() != QDialog::Accepted || OpenDialog.selectedFiles().isEmpty())
        return;
    const QString FileName = OpenDialog.selectedFiles().first();
    FProjectFileFolder = QFileInfo(FileName).absolutePath();
    QString Path, Version;
    std::unique_ptr<TIGProject> Project;
    try {
        Project = ProjectFromText(DecodeTextBytes(ReadProjectFile(FileName), seAnsi), Path, Version);
    } catch (...) {
        ShowErrorBox(QStringLiteral("%1: %2").arg(QFileInfo(FileName).fileName(), ImportFailureText()));
        return;
    }
    InsertImportedProject(std::move(Project), Version);
}

void TfrmPelmora::actImportFromClipboardExecute()
{
    QString Path, Version;
    std::unique_ptr<TIGProject> Project;
    try {
        const QString Text = QGuiApplication::clipboard()->text();
        // Refused before it is split into lines, which would take several times its size.
        CheckProjectTextLength(Text.size());
        Project = ProjectFromText(Text, Path, Version);
    } catch (const EProjectNoData &) {
    } catch (...) {
        // A text that holds a project the import refuses says why, as a file does.
        ShowWarningBox(QStringLiteral("Clipboard: %1").arg(ImportFailureText()));
        return;
    }
    if (!Project || Project->StartUrls()->Count() == 0) {
        ShowWarningBox(QStringLiteral("Clipboard does not contain project data."));
        return;
    }
    InsertImportedProject(std::move(Project), Version);
}

void TfrmPelmora::InsertImportedProject(std::unique_ptr<TIGProject> Project, const QString &Version)
{
    if (IsOlderVersion(ProjectTextFormatVersion, Version))
        ShowWarningBox(NewerVersionWarning());
    const int32_t Id = Project->RepositoryId();
    if (Id == 0 || (Id > 0 && !FProjects->GetItemByRepositoryId(Id))) {
        QTreeWidgetItem *Node = InsertProject(Project.release(), nullptr, false, true);
        if (Node && tvProjects->currentItem() != Node)
            tvProjects->setCurrentItem(Node);
        return;
    }
    ShowWarningBox(QStringLiteral("That project is already in the list."));
}

// ---------------------------------------------------------------- dropped links

void TfrmPelmora::DropURLTargetDrop(const QString &AUrl, const QString &ATitle)
{
    QString Url = AUrl;
    // Only web addresses make projects; anything else is ignored.
    if (!AcceptDroppedUrl(Url))
        return;
    FNewProjectTitle = ATitle;
    FNewProjectUrl = Url;
    if (IsProjectFile(Url)) {
        DownloadProject(Url, QStringLiteral("drag-n-drop"));
        return;
    }
    FNewProjectTitleFromUrl =
        FNewProjectTitle.isEmpty() || FNewProjectTitle == UrlToFileName(Url, QStringLiteral("index.html"));
    if (FNewProjectTitleFromUrl)
        FNewProjectTitle = ProjectNameFromUrl(Url);
    DropUrlTimer->start();
}

void TfrmPelmora::DropUrlTimerTimer()
{
    DropUrlTimer->stop();
    // A link's text is the page's: it shows in the tree and names the folder.
    QString Title = StripControlChars(FNewProjectTitle);
    while (!Title.isEmpty() && (Title.front().isSpace() || Title.front() == QLatin1Char('.')))
        Title.remove(0, 1);
    while (!Title.isEmpty() && (Title.back().isSpace() || Title.back() == QLatin1Char('.')))
        Title.chop(1);
    bool StartNow = StartDroppedProjectsImmediately;
    if (UseWizardWhenDropUrl) {
        if (TIGProject *Project = RunWizard(EnsureUrlScheme(FNewProjectUrl), StartNow, Title, true, true))
            InsertProject(Project, GetDefDropFolderNode(QString()), StartNow, true);
        return;
    }

    QString Url = EnsureUrlScheme(FNewProjectUrl);
    QString User, Password;
    UrlCredentials(Url, User, Password);
    Url = StripUrlCredentials(Url);
    if (!User.isEmpty() && !Password.isEmpty())
        SetSitePassword(Url, User, Password);

    auto Project = std::make_unique<TIGProject>();
    Project->StartUrls()->Add(Url);
    const QString Dest = AddPathSlash(DefDestDir);
    if (Title.isEmpty())
        Project->SetTitle(StripControlChars(Url));
    else
        Project->SetTitle(Title);
    if (!Title.isEmpty() && !FNewProjectTitleFromUrl) {
        Project->SetDestinationDir(
            CreateSubfolders ? Dest + MakeSafeFileName(Title, QLatin1Char('_')) + QLatin1Char('/') : Dest);
    } else {
        // A link without a title of its own gets a folder named after it in any case.
        Project->SetDestinationDir(Dest + MakeSafeFileName(ProjectNameFromUrl(Url), QLatin1Char('_')) +
                                   QLatin1Char('/'));
    }
    TIGProjectSettings *S = Project->Settings();
    S->SetScanDepth(INT_MAX);
    if (!LastUsedTemplate.isEmpty() && QFileInfo::exists(TemplatesDir + LastUsedTemplate)) {
        try {
            S->LoadFromFile(TemplatesDir + LastUsedTemplate);
        } catch (const std::exception &E) {
            ShowErrorBox(QString::fromUtf8(E.what()));
        }
    }
    if (int64_t(MinSize) + MaxSize + MinWidth + MinHeight >= 0) {
        S->SetMinSize(MinSize);
        S->SetMaxSize(MaxSize);
        S->SetMinWidth(MinWidth);
        S->SetMinHeight(MinHeight);
    }
    InsertProject(Project.release(), GetDefDropFolderNode(QString()), StartNow, true);
}

// ---------------------------------------------------------------- the window's own downloads

void TfrmPelmora::DownloadProject(const QString &Url, const QString &Referer)
{
    DownloadProjectLink(Url, Referer, 0);
}

void TfrmPelmora::DownloadProjectLink(const QString &AUrl, const QString &Marker, int ListDepth, int ListRun)
{
    if (FClosing)
        return;
    std::shared_ptr<TProjectListRun> Run = FListRuns.value(ListRun);
    if (ListRun && !Run)
        return;
    QString Url = AUrl;
    if (!AcceptDroppedUrl(Url)) {
        if (Run)
            Run->Refused << QStringLiteral("%1: not a web address").arg(LinkName(AUrl));
        return;
    }
    const bool IsList = IsListUrl(Url);
    const QString Key = NormalizeUrl(Url);
    if (IsList) {
        // A list that names itself, or lists naming each other, end here.
        if (ListDepth > MaxListDepth) {
            if (Run)
                ++Run->TooDeep;
            return;
        }
        if (Run && Run->Fetched.contains(Key))
            return;
    } else if (Run && Run->Fetched.contains(Key)) {
        ++Run->Repeated;
        return;
    }
    if (Run && Run->Started >= MaxListDownloads) {
        ++Run->NotFetched;
        return;
    }
    QString Referer = Marker;
    if (!Referer.isEmpty() && !Referer.contains(QLatin1String("http://")))
        Referer.prepend(QStringLiteral("http://"));
    const bool NewRun = !Run && IsList;
    if (NewRun) {
        ListRun = StartListRun(UrlToFileName(Url, QStringLiteral("index.html")), Referer);
        Run = FListRuns.value(ListRun);
    }
    auto Item = std::make_unique<TDownloadItem>();
    Item->SetUrl(Url);
    Item->SetLocalDir(ImportDir);
    Item->SetData2(this);
    Item->SetData3(OwnItemTag(ListRun, ListDepth));
    Item->SetReferer(Referer);
    // Nothing larger is read: the download ends once it passes that.
    Item->SetMaxBytes(MaxProjectTextBytes);
    if (!StartOwnDownload(std::move(Item), ProjectLinkAgent)) {
        if (NewRun)
            FListRuns.remove(ListRun);
        else if (Run)
            ++Run->Repeated;
        // The user's own request meets the same link still on its way.
        if (!Run || NewRun) {
            const QString Name = UrlToFileName(Url, QStringLiteral("index.html"));
            TellOwnOutcome(Name, QStringLiteral("%1: it is being downloaded already.").arg(Name), false);
        }
        return;
    }
    if (Run) {
        ++Run->Open;
        if (!NewRun)
            ++Run->Started;
        Run->Fetched.insert(Key);
    }
}

int TfrmPelmora::StartListRun(const QString &Name, const QString &Referer)
{
    auto Run = std::make_shared<TProjectListRun>();
    Run->Name = Name;
    Run->Quiet = IsQuietMarker(Referer);
    FListRuns.insert(++FLastListRun, Run);
    return FLastListRun;
}

// Reads a downloaded (or given) list and fetches its links; a list too large
// to be one is refused unread.
void TfrmPelmora::ReadProjectList(const QString &FileName, const QString &Marker, int ListDepth, int ListRun)
{
    const std::shared_ptr<TProjectListRun> Run = FListRuns.value(ListRun);
    const QString Name = QFileInfo(FileName).fileName();
    QStringList Links;
    QString Refusal;
    try {
        QString Text = DecodeTextBytes(ReadProjectFile(FileName, ListTooLargeText), seAnsi);
        Text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
        for (const QStringView Line : QStringTokenizer(Text, QLatin1Char('\n'))) {
            const QString Link = Line.trimmed().toString();
            if (Link.isEmpty())
                continue;
            if (Links.size() == MaxProjectListEntries)
                throw EProjectImport(QStringLiteral("The list holds more than %1 links.")
                                         .arg(QLocale().toString(MaxProjectListEntries)));
            Links << Link;
        }
    } catch (...) {
        Refusal = ImportFailureText();
    }
    QFile::remove(FileName);
    if (!Refusal.isEmpty()) {
        const QString Message = QStringLiteral("%1: %2").arg(Name, Refusal);
        if (Run)
            Run->Refused << Message;
        else
            TellOwnOutcome(Name, Message, true);
        return;
    }
    for (const QString &Link : std::as_const(Links)) {
        if (FClosing)
            return;
        DownloadProjectLink(Link, Marker, ListDepth + 1, ListRun);
    }
}

void TfrmPelmora::DownloadSetupFile(const QString &Url)
{
    DownloadSetupFileAt(Url, 0);
}

void TfrmPelmora::DownloadSetupFileAt(const QString &Url, int Redirects)
{
    // Only the product's own site may hand the program an update.
    if (FClosing || Redirects > MaxSetupRedirects || !IsUpdateHostUrl(Url))
        return;
    const QString Temp = TempFolder();
    if (Temp.isEmpty())
        return;
    auto Item = std::make_unique<TDownloadItem>();
    Item->SetUrl(Url);
    Item->SetLocalDir(Temp);
    Item->SetData2(this);
    Item->SetData3(Redirects);
    Item->SetReferer(QString());
    Item->SetUnlimited(true);
    StartOwnDownload(std::move(Item), SetupFileAgent);
}

bool TfrmPelmora::StartOwnDownload(std::unique_ptr<TDownloadItem> AItem, const QString &UserAgent)
{
    // The user's own request does not wait for a running project's queue.
    AItem->SetPriority(true);
    TDownloadItem *Mine = AItem.get();
    const int Index = DM->Add(std::move(AItem));
    TDownloadItem *Item = Index >= 0 ? DM->Items(Index) : nullptr;
    // The same URL already listed is not fetched twice.
    if (Item != Mine)
        return false;
    // The manager gives every item its own agent; the window's downloads name themselves.
    Item->SetUserAgent(UserAgent);
    Item->Start();
    return true;
}

void TfrmPelmora::RedirectOwnDownload(TDownloadItem *Item, const QString &Dest)
{
    if (Item->Data2() == this && IsSetupItem(Item))
        DownloadSetupFileAt(Dest, int(Item->Data3()) + 1);
}

void TfrmPelmora::FinishOwnDownload(TDownloadItem *Item)
{
    const bool Setup = IsSetupItem(Item);
    const QString FileName = Item->FileName();
    const QString Url = Item->Url();
    const QString Referer = Item->Referer();
    const QString RenameTo = Item->RenameTo();
    const int Depth = TagDepth(Item->Data3());
    const int ListRun = Setup ? 0 : TagListRun(Item->Data3());
    // Its run hears of it below, not when the manager frees it.
    if (!Setup)
        Item->SetData3(OwnItemTag(0, Depth));
    Item->Del();
    // Boxes and imports run outside the manager's event.
    QTimer::singleShot(0, this, [=, this] {
        if (FClosing)
            return;
        if (Setup) {
            FinishSetupFile(FileName, Url);
            return;
        }
        const QString Ext = QFileInfo(FileName).suffix().toLower();
        if (Ext == QLatin1String("plprj")) {
            ImportProjectFileAs(FileName, IsQuietMarker(Referer), ListRun);
        } else if (Ext == QLatin1String("pllist")) {
            ReadProjectList(FileName, Referer, Depth, ListRun);
        } else if (const auto Run = FListRuns.value(ListRun)) {
            // What a list names must be a project or a list.
            Run->Refused << QStringLiteral("%1: not a project file").arg(QFileInfo(FileName).fileName());
            QFile::remove(FileName);
        } else {
            ShowBalloon(RenameTo.isEmpty() ? UrlToFileName(Url, QStringLiteral("index.html")) : RenameTo,
                        QStringLiteral("File has been downloaded successfully"));
        }
        if (ListRun)
            ListRunStepDone(ListRun);
    });
}

void TfrmPelmora::OwnDownloadFailed(TDownloadItem *Item)
{
    if (Item->TooLarge()) {
        OwnDownloadTooLarge(Item);
        return;
    }
    const QString Reason = DownloadFailureReason(Item);
    const QString Failed = Reason == QLatin1String("the download failed")
                               ? Reason
                               : QStringLiteral("the download failed (%1)").arg(Reason);
    // A file of its own (not a list's, not a setup file) is told here; a full
    // disk has been told by the free-space guard.
    if (!IsSetupItem(Item) && !Item->DiskFull() && !FListRuns.value(TagListRun(Item->Data3()))) {
        TellOwnDownloadRefused(Item, Failed[0].toUpper() + Failed.mid(1) + QLatin1Char('.'));
        return;
    }
    ListRunDownloadEnded(Item, Failed);
}

// A download of the window's own that brought nothing, told with its name:
// a page's download as its success would be (a page may queue many, so no
// box), a dropped link on the status bar for the quiet sources, else in a box.
void TfrmPelmora::TellOwnDownloadRefused(TDownloadItem *Item, const QString &Refusal)
{
    const QString Name = Item->RenameTo().isEmpty() ? UrlToFileName(Item->Url(), QStringLiteral("index.html"))
                                                    : Item->RenameTo();
    const QString Message = QStringLiteral("%1: %2").arg(Name, Refusal);
    const bool Quiet = IsQuietMarker(Item->Referer());
    const bool PageDownload = Item->UserAgent() != ProjectLinkAgent;
    // Boxes are shown outside the manager's event.
    QTimer::singleShot(0, this, [this, Name, Refusal, Message, Quiet, PageDownload] {
        if (FClosing)
            return;
        if (PageDownload)
            ShowBalloon(Name, Refusal, true);
        else if (Quiet)
            TellOwnOutcome(Name, Message, true);
        else
            ShowErrorBox(Message);
    });
}

// A list or project file whose download passed the ceiling: refused as the
// reader refuses a file that large, in its run's message or on its own.
void TfrmPelmora::OwnDownloadTooLarge(TDownloadItem *Item)
{
    const QString Name = Item->RenameTo().isEmpty() ? UrlToFileName(Item->Url(), QStringLiteral("index.html"))
                                                    : Item->RenameTo();
    const bool List = Name.endsWith(QLatin1String(".pllist"), Qt::CaseInsensitive);
    const QString Refusal =
        (List ? ListTooLargeText : ProjectTooLargeText).arg(MaxProjectTextBytes / (1024 * 1024));
    if (FListRuns.value(TagListRun(Item->Data3()))) {
        ListRunDownloadEnded(Item, Refusal);
        return;
    }
    TellOwnDownloadRefused(Item, Refusal);
}

// A download of a list run that ended without being done or failing (a
// redirect, a stop): the run goes on without it.
void TfrmPelmora::OwnDownloadGone(TDownloadItem *Item)
{
    ListRunDownloadEnded(Item, QStringLiteral("the download did not complete"));
}

// A list run's download that brought nothing: said once in the run's
// outcome, and the run goes on.
void TfrmPelmora::ListRunDownloadEnded(TDownloadItem *Item, const QString &Reason)
{
    if (IsSetupItem(Item))
        return;
    const int ListRun = TagListRun(Item->Data3());
    const auto Run = FListRuns.value(ListRun);
    if (!Run)
        return;
    Item->SetData3(OwnItemTag(0, TagDepth(Item->Data3())));
    Run->Refused << QStringLiteral("%1: %2").arg(LinkName(Item->Url()), Reason);
    ListRunStepDone(ListRun);
}

void TfrmPelmora::ListRunStepDone(int ListRun)
{
    const auto Run = FListRuns.value(ListRun);
    if (!Run || --Run->Open > 0)
        return;
    // Told outside the manager's events and the import that ended it.
    QTimer::singleShot(0, this, [this, ListRun] { FinishListRun(ListRun); });
}

// The one message of a list: what was added, and what was refused and why.
void TfrmPelmora::FinishListRun(int ListRun)
{
    const std::shared_ptr<TProjectListRun> Run = FListRuns.take(ListRun);
    if (!Run || FClosing)
        return;
    QStringList Lines;
    Lines << QStringLiteral("Project list \"%1\": %2 added.")
                 .arg(Run->Name, Counted(Run->Added, "project", "projects"));
    if (Run->Newer > 0)
        Lines << QStringLiteral("%1 made by a newer version of Pelmora: %2")
                     .arg(Counted(Run->Newer, "project was", "projects were"), UnknownSettingsLostText);
    if (!Run->Refused.isEmpty()) {
        Lines
            << QStringLiteral("%1 refused:").arg(Counted(int(Run->Refused.size()), "file was", "files were"));
        for (int i = 0; i < Run->Refused.size() && i < ListRefusalsNamed; ++i)
            Lines << Run->Refused[i];
        if (Run->Refused.size() > ListRefusalsNamed)
            Lines << QStringLiteral("and %1 more.").arg(Run->Refused.size() - ListRefusalsNamed);
    }
    if (Run->NotFetched > 0)
        Lines << QStringLiteral("%1 not fetched: one list starts at most %2 downloads.")
                     .arg(Counted(Run->NotFetched, "link was", "links were"))
                     .arg(QLocale().toString(MaxListDownloads));
    if (Run->TooDeep > 0)
        Lines << QStringLiteral("%1 not read: lists are followed %2 levels deep.")
                     .arg(Counted(Run->TooDeep, "list was", "lists were"))
                     .arg(MaxListDepth);
    if (Run->Repeated > 0)
        Lines << QStringLiteral("%1 fetched once.")
                     .arg(Counted(Run->Repeated, "repeated link was", "repeated links were"));
    // A waiting list's countdown does not outlast the list.
    if (!Run->Shown.isEmpty() && Status(1) == Run->Shown)
        ShowOwnStatus(QString());
    const bool Refused = !Run->Refused.isEmpty() || Run->NotFetched > 0 || Run->TooDeep > 0;
    if (Refused && !Run->Quiet)
        ShowWarningBox(Lines.join(QStringLiteral("\r\n")));
    else
        TellOwnOutcome(Run->Name, Lines.join(QLatin1Char('\n')), Refused);
}

// A list whose downloads wait for another attempt says what it waits for:
// on the status bar, counting down, while no project speaks there; else once
// a link as a notice.
void TfrmPelmora::ShowListRunWaits()
{
    if (FListRuns.isEmpty() || FClosing)
        return;
    QHash<int, TDownloadItem *> Waiting;
    for (int i = 0; i < DM->Count(); ++i) {
        TDownloadItem *Item = DM->Items(i);
        if (Item->Data2() != this || Item->Deleted() || Item->Phase() != dpWait || IsSetupItem(Item))
            continue;
        const int ListRun = TagListRun(Item->Data3());
        if (FListRuns.contains(ListRun) && !Waiting.contains(ListRun))
            Waiting.insert(ListRun, Item);
    }
    const bool Held = ProjectHoldsStatus();
    for (auto It = FListRuns.cbegin(); It != FListRuns.cend(); ++It) {
        TProjectListRun &Run = *It.value();
        TDownloadItem *Item = Waiting.value(It.key());
        if (!Item) {
            // Its wait is over: the link is being fetched again.
            if (!Run.WaitLink.isEmpty() && Status(1) == Run.Shown) {
                Run.Shown = QStringLiteral("%1: trying %2 again").arg(Run.Name, Run.WaitLink);
                ShowOwnStatus(Run.Shown);
            }
            Run.WaitLink.clear();
            continue;
        }
        Run.WaitLink = LinkName(Item->Url());
        const QString Text =
            QStringLiteral("%1: waiting to retry %2 (in %3 s)")
                .arg(Run.Name, Run.WaitLink, QLocale().toString(Item->SecondsToNextAttempt()));
        if (!Held) {
            if (Status(1) != Text) {
                Run.Shown = Text;
                ShowOwnStatus(Text);
            }
        } else if (!Run.ToldWaits.contains(Item->Url())) {
            Run.ToldWaits.insert(Item->Url());
            TellOwnOutcome(Run.Name, Text, false, false);
        }
    }
}

void TfrmPelmora::FinishSetupFile(const QString &FileName, const QString &Url)
{
    // A redirect followed on the way (while a project runs) must not lead
    // elsewhere than the product's own site.
    if (!IsUpdateHostUrl(Url)) {
        QFile::remove(FileName);
        return;
    }
    const QString Name = QFileInfo(FileName).fileName();
    if (!AskConfirmation(
            QStringLiteral("%1 has been downloaded. Pelmora will close and show it in its folder so "
                           "that you can install the update. Continue?")
                .arg(Name))) {
        QFile::remove(FileName);
        return;
    }
    // The file is only shown, never opened or started: an installer made for
    // another system could be run by whatever handles its type.
    QueueShowInFolderAtExit(FileName);
    PostCloseApp(this);
}
