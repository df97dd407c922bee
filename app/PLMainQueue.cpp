// The queue of projects: start, resume and stop commands, the free-space
// guard, and the window's handlers of the project events.

#include "Contribute.h"
#include "GeneralHelpers.h"
#include "IGGlobal.h"
#include "IGGlobalSettings.h"
#include "MimeTypes.h"
#include "MyWalpaper.h"
#include "PLMain.h"
#include "WindowHelpers.h"
#include "ZTreeView.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QProgressBar>
#include <QStorageInfo>
#include <QTimer>
#include <QTreeWidget>

TFreeSpaceFunc FreeDiskSpace = SystemFreeDiskSpace;

bool SystemFreeDiskSpace(const QString &Path, qint64 &FreeBytes, QString &Root, QString &Error)
{
    // A destination that does not exist yet is measured on its nearest
    // existing parent, or every new project would be stopped as it starts.
    QString Existing = QDir::cleanPath(Path);
    while (!Existing.isEmpty() && !QFileInfo::exists(Existing)) {
        const QString Parent = QFileInfo(Existing).path();
        if (Parent == Existing)
            break;
        Existing = Parent;
    }
    const QStorageInfo Storage(Existing.isEmpty() ? QStringLiteral("/") : Existing);
    Root = AddPathSlash(Storage.rootPath());
    if (!Storage.isValid() || !Storage.isReady()) {
        Error = QStringLiteral("The file system cannot be read");
        return false;
    }
    FreeBytes = Storage.bytesAvailable();
    return true;
}

namespace
{

bool IsPictureFile(const QString &FileName)
{
    return MimeTable.Get(FileName).startsWith(QLatin1String("image/"), Qt::CaseInsensitive);
}

// The disk that holds Path, as the free-space guard names it.
QString DiskOf(const QString &Path)
{
    qint64 FreeBytes = 0;
    QString Root, Error;
    FreeDiskSpace(Path, FreeBytes, Root, Error);
    return Root;
}

} // namespace

// ---------------------------------------------------------------- the queue

TIGProject *TfrmPelmora::StartNextProject()
{
    if (FClosing || !FProjects)
        return nullptr;
    TIGProject *Started = nullptr;
    QList<QTreeWidgetItem *> Nodes;
    ForEachNode([&Nodes](QTreeWidgetItem *Node) { Nodes << Node; });
    for (QTreeWidgetItem *Node : Nodes) {
        TIGProject *P = GetProjectFromNode(Node);
        if (!P || P->Status() != psQueued)
            continue;
        if (!CheckDiskFreeSpace(P, false))
            continue;
        if (P->CanRestart())
            P->Resume([this](int Percents, const QString &) {
                LoadPB->setVisible(Percents < 100);
                LoadPB->setValue(Percents);
            });
        else
            P->Start();
        LoadPB->hide();
        Started = P;
        break;
    }
    if (Started && AutoSelectStartedProjects && Started->Data() != FPopupNode)
        tvProjects->setCurrentItem(static_cast<QTreeWidgetItem *>(Started->Data()));
    return Started;
}

bool TfrmPelmora::CheckDiskFreeSpace(TIGProject *Project, bool StopAll)
{
    qint64 FreeBytes = 0;
    QString Root, Error, Message;
    bool Result = false;
    if (!FreeDiskSpace(Project->DestinationDir(), FreeBytes, Root, Error)) {
        Message = QStringLiteral("%1 (%2)").arg(Error, Root);
    } else {
        Result = FreeBytes / 1048576 > qint64(MinDiskFreeSpace);
        if (!Result)
            Message = QStringLiteral("There is less than %1 MB free space on disk %2.")
                          .arg(QLocale().toString(MinDiskFreeSpace), Root);
    }
    if (!Result) {
        QList<TIGProject *> Stopping;
        // A project that writes to another disk has nothing to fear from this one.
        if (StopAll)
            for (TIGProject *P : ProjectsToRun())
                if (P == Project || DiskOf(P->DestinationDir()) == Root)
                    Stopping << P;
        if (!Stopping.contains(Project))
            Stopping << Project;
        StopProjectsFor(Stopping, Message);
        ShowBalloon(Project->Title(), Message, true);
    }
    return Result;
}

QList<TIGProject *> TfrmPelmora::ProjectsToRun() const
{
    QList<TIGProject *> Found;
    for (int i = 0; FProjects && i < FProjects->Count(); ++i) {
        TIGProject *P = FProjects->GetItems(i);
        if (P->Status() == psQueued || P->Status() == psStarted)
            Found << P;
    }
    return Found;
}

void TfrmPelmora::StopProjectsFor(const QList<TIGProject *> &Stopping, const QString &Reason)
{
    TIGProject *Running = FProjects ? FProjects->StartedProject() : nullptr;
    for (TIGProject *P : Stopping) {
        FStopReasons.insert(P->Index(), Reason);
        if (P == Running)
            continue;
        // A queued project stops without an event: its message is written here.
        if (P->Status() == psQueued)
            P->Stop();
        P->SetRunMessage(QStringLiteral("\"%1\" is stopped. %2").arg(P->Title(), Reason), QString());
        UpdateNode(static_cast<QTreeWidgetItem *>(P->Data()));
    }
    // The running one last, as Stop All does; its stop event writes its message.
    if (Running && Stopping.contains(Running))
        Running->Stop();
    UpdateProjectStatus();
}

void TfrmPelmora::DiskFullReached(const QString &FileName, bool Own)
{
    // Told once, however many downloads meet the full disk together.
    if (FDiskFullPending || FClosing)
        return;
    FDiskFullPending = true;
    // Outside the download manager's event: stopping waits for its workers.
    QTimer::singleShot(0, this, [this, FileName, Own] {
        FDiskFullPending = false;
        if (FClosing)
            return;
        TIGProject *Running = FProjects ? FProjects->StartedProject() : nullptr;
        // A project's download after its project stopped: the guard has told the user.
        if (!Running && !Own)
            return;
        const QFileInfo File(FileName);
        QString Root = DiskOf(File.path());
        if (Root.isEmpty())
            Root = AddPathSlash(File.path());
        // The partial file is gone by now and its space free again: the
        // message says what happened, not how much is free.
        const QString Message =
            QStringLiteral("The file \"%1\" did not fit on disk %2 (%3 MB must stay free).")
                .arg(File.fileName(), Root, QLocale().toString(MinDiskFreeSpace));
        // Only the projects that write to that disk stop; the running one,
        // when the file was its own, whatever disk its destination names.
        QList<TIGProject *> Stopping = ProjectsToRun();
        Stopping.removeIf(
            [&](TIGProject *P) { return (Own || P != Running) && DiskOf(P->DestinationDir()) != Root; });
        StopProjectsFor(Stopping, Message);
        ShowBalloon(Running && Stopping.contains(Running) ? Running->Title() : AppTitle, Message, true);
    });
}

void TfrmPelmora::StartProjectCommand(TIGProject *Project)
{
    const bool CouldResume = !FProjects->StartedProject() && Project->CanRestart();
    if (!CheckDiskFreeSpace(Project, false))
        return;
    if (CouldResume) {
        if (AskConfirmation(
                QStringLiteral("It's possible to resume this half downloaded project.\r\nAre you sure you "
                               "want to restart it?\r\n")))
            Project->Start();
    } else {
        Project->Start();
    }
}

void TfrmPelmora::actStartExecute()
{
    FSettings->UpdateSettings();
    UpdateActions();
    if (FPopupNode && actResume->isEnabled()) {
        actResumeExecute();
        return;
    }
    QTreeWidgetItem *Node = GetNearestNode();
    if (IsProjectNode(Node)) {
        StartProjectCommand(GetProjectFromNode(Node));
        UpdateNode(Node);
    }
    FPopupNode = nullptr;
}

void TfrmPelmora::actResumeExecute()
{
    TWaitCursor Wait;
    QTreeWidgetItem *Node = GetNearestNode();
    if (TIGProject *P = GetProjectFromNode(Node)) {
        if (CheckDiskFreeSpace(P, false)) {
            if (P->CanRestart())
                P->Resume([this](int Percents, const QString &) {
                    LoadPB->setVisible(Percents < 100);
                    LoadPB->setValue(Percents);
                });
            else
                P->Start();
            LoadPB->hide();
        }
        UpdateNode(Node);
    }
    FPopupNode = nullptr;
}

void TfrmPelmora::actStopExecute()
{
    TWaitCursor Wait;
    StopSelectedProjects();
    FPopupNode = nullptr;
}

void TfrmPelmora::tmStartTimer()
{
    tmStart->stop();
    ShowPlayerOnce();
    StartNextProject();
    if (SpeedLimitWarning && MaxDownloadSpeed > 0) {
        SpeedLimitWarning = false;
        ShowInfoBox(
            QStringLiteral("The maximum download speed is limited to %1 KB/s. You can change connection "
                           "settings in the program preferences or by clicking on a corresponding area of "
                           "the statusbar.")
                .arg(QLocale().toString(MaxDownloadSpeed)));
    }
    ImportWaitingProjectFiles();
    BGTimer->start();
}

// ---------------------------------------------------------------- project events

QString CountText(qint64 Count, const QString &Noun)
{
    return QLocale().toString(Count) + QLatin1Char(' ') + (Count == 1 ? Noun : Noun + QLatin1Char('s'));
}

QString SpeedText(double BytesPerSecond)
{
    return QLocale().toString(BytesPerSecond / 1024.0, 'f', 0) + QStringLiteral(" KB/s");
}

namespace
{

// "1 file was" / "3 files were".
QString CountWas(qint64 Count, const QString &Noun)
{
    return CountText(Count, Noun) + (Count == 1 ? QStringLiteral(" was") : QStringLiteral(" were"));
}

} // namespace

QString TfrmPelmora::ProgressText(TIGProject *Project) const
{
    const QLocale L;
    QString Text =
        QStringLiteral("Links processed: %1 / queued: %2 / total downloaded: %3")
            .arg(L.toString(Project->ProcessedUrls()->Count()), L.toString(Project->QueuedLinksCount()),
                 FormatByteSize(Project->TotalFileSize()));
    // Files found on disk arrive in the list without adding bytes.
    if (FFilesFoundOnDisk > 0)
        Text += QStringLiteral(" / already on disk: ") + CountText(FFilesFoundOnDisk, QStringLiteral("file"));
    return Text;
}

QString TfrmPelmora::RunSummary(TIGProject *Project) const
{
    QString Text;
    if (FFilesFoundOnDisk > 0)
        Text += QLatin1Char(' ') + CountWas(FFilesFoundOnDisk, QStringLiteral("file")) +
                QStringLiteral(" already on disk.");
    if (Project->SmallerThanMinCount() > 0)
        Text += QLatin1Char(' ') + CountWas(Project->SmallerThanMinCount(), QStringLiteral("file")) +
                QStringLiteral(" smaller than the project's minimum size.");
    if (Project->LargerThanMaxCount() > 0)
        Text += QLatin1Char(' ') + CountWas(Project->LargerThanMaxCount(), QStringLiteral("file")) +
                QStringLiteral(" larger than the project's maximum size.");
    if (FPicturesTurnedAway > 0)
        Text += QLatin1Char(' ') + CountWas(FPicturesTurnedAway, QStringLiteral("picture")) +
                QStringLiteral(" smaller than the project's minimum width or height.");
    return Text + FailedLinksText();
}

QString TfrmPelmora::FailedLinksText() const
{
    if (FFailedLinkCount == 0)
        return QString();
    return QLatin1Char(' ') + CountText(FFailedLinkCount, QStringLiteral("link")) +
           QStringLiteral(" could not be downloaded.");
}

QString TfrmPelmora::FailedLinksDetails() const
{
    QStringList Lines;
    for (const auto &[Url, Reason] : FFailedLinks)
        Lines << QStringLiteral("%1: %2").arg(Url, Reason);
    if (FFailedLinkCount > FFailedLinks.size())
        Lines
            << QStringLiteral("and %1 more").arg(QLocale().toString(FFailedLinkCount - FFailedLinks.size()));
    return Lines.join(QLatin1Char('\n'));
}

void TfrmPelmora::ProjectAddImage(TIGProject *Sender, int Index)
{
    if (FClosing)
        return;
    TFileList *Files = Sender->FileList();
    if (!Files || Index < 0 || Index >= Files->Count())
        return;
    const QString Name = Files->Strings(Index);
    // A file found on disk may be the user's: it is listed or not, never removed.
    const bool Found = Files->GetIsFound(Index);
    const bool Picture = IsPictureFile(Name);
    int Width = 0, Height = 0;
    if (Picture)
        GetImageFileSize(Name, Width, Height);
    Files->SetWidth(Index, Width);
    Files->SetHeight(Index, Height);
    TIGProjectSettings *S = Sender->Settings();
    if (Picture && (S->MinWidth() > 0 || S->MinHeight() > 0)) {
        const bool WidthOk = S->MinWidth() <= 0 || Width >= S->MinWidth() || Width == -1;
        const bool HeightOk = S->MinHeight() <= 0 || Height >= S->MinHeight() || Height == -1;
        if (!WidthOk || !HeightOk) {
            Files->Delete(Index);
            if (!Found)
                QFile::remove(Name);
            ++FPicturesTurnedAway;
            return;
        }
    }
    // Files found already on disk join the list too, but were not downloaded.
    if (Found)
        ++FFilesFoundOnDisk;
    else
        ++FFilesDownloaded;
    FileListAddImage(Sender, Index);
    UpdateNode(static_cast<QTreeWidgetItem *>(Sender->Data()));
    UpdateProjectStatus();
}

void TfrmPelmora::ProjectChange(TIGProject *Sender)
{
    if (FClosing || Sender != FProjects->StartedProject())
        return;
    UpdateProjectStatus();
}

TIGProject *TfrmPelmora::StatusProject() const
{
    if (TIGProject *Selected = GetProjectFromNode(tvProjects->currentItem()))
        return Selected;
    return FProjects ? FProjects->StartedProject() : nullptr;
}

void TfrmPelmora::UpdateProjectStatus()
{
    if (FClosing)
        return;
    TIGProject *P = StatusProject();
    if (P && P == FProjects->StartedProject()) {
        SetStatus(1, ProgressText(P));
        SetStatus(2, FSpeedText);
    } else if (P && P->Status() == psQueued) {
        SetStatus(1, QStringLiteral("\"%1\" is queued.").arg(P->Title()));
        SetStatus(2, QString());
    } else if (P) {
        SetStatus(1, P->RunMessage());
        SetStatusDetails(1, P->RunDetails());
        SetStatus(2, QString());
    } else {
        // A notice of the window's own (projects that could not be loaded, a
        // message of the tray's stand-in) stays until a project is spoken of.
        if (FProjectStatusShown)
            SetStatus(1, QString());
        SetStatus(2, QString());
    }
    FProjectStatusShown = P != nullptr;
}

void TfrmPelmora::SaveProjectsAfterRun(TIGProject *Project)
{
    if (Project != FCurrentProject && Project->IsFileListLoaded()) {
        try {
            Project->SaveAndFreeFileList();
        } catch (const std::exception &E) {
            ShowErrorBox(QString::fromUtf8(E.what()));
        }
    }
    SaveProjects(Project);
    RemoveIdleDownloadRows();
    UpdateNode(static_cast<QTreeWidgetItem *>(Project->Data()));
}

void TfrmPelmora::ProjectDone(TIGProject *Sender)
{
    if (FClosing)
        return;
    FCompletedProject = Sender;
    CalcReadyToContribute(Sender);
    const QString Message = QStringLiteral("\"%1\" is completed. Downloaded %2.")
                                .arg(Sender->Title(), CountText(FFilesDownloaded, QStringLiteral("file"))) +
                            RunSummary(Sender);
    Sender->SetRunMessage(Message, FailedLinksDetails());
    FSpeedText.clear();
    UpdateProjectStatus();
    SaveProjectsAfterRun(Sender);
    if (NotifyProjectCompleted)
        ShowBalloon(Sender->Title(), Message);
    StartNextProject();
}

void TfrmPelmora::ProjectStop(TIGProject *Sender)
{
    if (FClosing)
        return;
    // Why the guard stopped it comes first: the rest may not fit the panel.
    QString Reason = FStopReasons.value(Sender->Index());
    if (!Reason.isEmpty())
        Reason += QLatin1Char(' ');
    Sender->SetRunMessage(
        QStringLiteral("\"%1\" is stopped. %2Downloaded %3.")
                .arg(Sender->Title(), Reason, CountText(FFilesDownloaded, QStringLiteral("file"))) +
            RunSummary(Sender),
        FailedLinksDetails());
    FSpeedText.clear();
    UpdateProjectStatus();
    SaveProjectsAfterRun(Sender);
    // The stopped project still clears the download manager after this
    // event: the next one starts once that is done, or it would lose its
    // first downloads.
    QTimer::singleShot(0, this, [this] { StartNextProject(); });
}

void TfrmPelmora::ProjectStart(TIGProject *Sender)
{
    FFilesDownloaded = 0;
    FFilesFoundOnDisk = 0;
    FPicturesTurnedAway = 0;
    Sender->SetRunMessage(QString(), QString());
    FStopReasons.remove(Sender->Index());
    FFailedLinks.clear();
    FFailedLinkCount = 0;
    FSpeedText.clear();
    FSpeed.Reset(Sender->TotalSize());
    CreateFolderPath(Sender->DestinationDir());
    UpdateProjectStatus();
}

void TfrmPelmora::CalcReadyToContribute(TIGProject *Project)
{
    bool Ready = Project->ReadyToContribute() || (Project->RepositoryId() == 0 && Project->FileCount() > 0);
    Project->SetReadyToContribute(Ready);
    if (!Ready)
        return;
    // More than five files make the project ready whatever its statistics
    // say: a big project's files are not walked for nothing.
    Project->FileList();
    if (Project->FileCount() > 5)
        return;
    int32_t Media = 0, AvgW = 0, AvgH = 0;
    TProjectFileKinds Types;
    GetProjectStatistics(Project, Media, AvgW, AvgH, Types);
    Ready = (Types & pfkImage) && (Media > 50 || (Media > 20 && AvgW > 1600));
    if (!Ready)
        Ready = Project->FileCount() > 5;
    Project->SetReadyToContribute(Ready);
}
