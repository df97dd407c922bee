/*
 * Runs delete, copy, move and rename operations on sets of files and folders. Execute resets the
 * state, lets Prepare turn the sources and destinations into jobs, and asks before a delete. It
 * then runs each job through Step (progress and cancel), ResolveCollision and DoDelete, DoCopy or
 * DoMove. Errors pile up in FErrors and are shown together at the end; the result is true only
 * with no error and no abort. A move first tries rename() and, when that cannot work, copies and
 * then deletes the source.
 */
#include "FileOp.h"

#include "GeneralHelpers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSaveFile>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// Function-local static created on first use; SetFileOpProgressFactory swaps what it holds.
TFileOpProgressFactory &ProgressFactory()
{
    static TFileOpProgressFactory Factory;
    return Factory;
}

QByteArray Native(const QString &Path)
{
    return QFile::encodeName(Path);
}

// lstat: a link is looked at, never its target.
bool EntryStat(const QString &Path, struct stat &St)
{
    return ::lstat(Native(Path).constData(), &St) == 0;
}

// lstat also succeeds for a symlink whose target is gone, so such a link counts as existing.
bool IsEntry(const QString &Path)
{
    struct stat St;
    return EntryStat(Path, St);
}

// A symlink to a folder is not a real folder here.
bool IsRealDir(const QString &Path)
{
    struct stat St;
    return EntryStat(Path, St) && S_ISDIR(St.st_mode);
}

QString ErrnoText(int Code)
{
    return QString::fromLocal8Bit(std::strerror(Code));
}

QString DisplayName(const QString &Path)
{
    return QDir::toNativeSeparators(Path);
}

// "name (2).ext", "name (3).ext", ... beside Path, the first that is free.
QString CollisionName(const QString &Path)
{
    const QFileInfo Info(Path);
    const QString Name = Info.fileName();
    // Dot > 0 keeps a leading-dot name whole: ".profile" becomes ".profile (2)", while
    // "report.tar.gz" becomes "report.tar (2).gz".
    const qsizetype Dot = Name.lastIndexOf(QLatin1Char('.'));
    const QString Base = Dot > 0 ? Name.left(Dot) : Name;
    const QString Ext = Dot > 0 ? Name.mid(Dot) : QString();
    for (int N = 2;; ++N) {
        const QString Candidate =
            Info.path() + QLatin1Char('/') + Base + QStringLiteral(" (%1)").arg(N) + Ext;
        if (!IsEntry(Candidate))
            return Candidate;
    }
}

// Only the last path component may hold wildcards. A pattern that matches nothing yields an empty
// list, so that source gives no job and no error.
QStringList ExpandWildcards(const QString &Source, bool FilesOnly)
{
    const QFileInfo Info(Source);
    const QString Name = Info.fileName();
    if (!Name.contains(QLatin1Char('*')) && !Name.contains(QLatin1Char('?')))
        return {Source};
    QDir::Filters Filters = QDir::Files | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot;
    if (!FilesOnly)
        Filters |= QDir::Dirs;
    QStringList Result;
    const QDir Folder(Info.path());
    // Hidden and system entries are included, so "*" also matches dot files; the matches are
    // sorted by name.
    for (const QString &Entry : Folder.entryList({Name}, Filters, QDir::Name))
        Result.append(Folder.filePath(Entry));
    return Result;
}

QStringList Children(const QString &Folder)
{
    return QDir(Folder).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

bool IsInside(const QString &Path, const QString &Folder)
{
    // A textual comparison of cleaned absolute paths; symlinks are not resolved. The appended "/"
    // keeps "/a/bc" from counting as inside "/a/b".
    const QString A = QDir::cleanPath(QFileInfo(Path).absoluteFilePath());
    const QString B = QDir::cleanPath(QFileInfo(Folder).absoluteFilePath());
    return A == B || A.startsWith(B + QLatin1Char('/'));
}

} // namespace

TFileOpProgressFactory SetFileOpProgressFactory(TFileOpProgressFactory Factory)
{
    // The previous factory is returned so the caller can restore it.
    TFileOpProgressFactory Previous = std::move(ProgressFactory());
    ProgressFactory() = std::move(Factory);
    return Previous;
}

bool TFileOperator::Execute()
{
    // Every counter is reset, so one operator can run Execute more than once.
    FAborted = false;
    FErrors.clear();
    FDone = 0;
    FTotal = 0;
    FProgress.reset();

    QList<TJob> Jobs;
    if (Prepare(Jobs) && !Jobs.isEmpty()) {
        bool Go = true;
        // Only a delete asks first, naming a single item or giving the count, for example "these 3
        // items".
        if (FOperation == foDelete && !(FOptions & flNoConfirmation)) {
            const bool Undo = FOptions & flAllowUndo;
            QString Question;
            if (Jobs.size() == 1)
                Question = (Undo ? QStringLiteral("Are you sure you want to move \"%1\" to the trash?")
                                 : QStringLiteral("Are you sure you want to permanently delete \"%1\"?"))
                               .arg(DisplayName(Jobs.first().From));
            else
                Question =
                    (Undo ? QStringLiteral("Are you sure you want to move these %1 items to the trash?")
                          : QStringLiteral("Are you sure you want to permanently delete these %1 items?"))
                        .arg(QLocale().toString(Jobs.size()));
            Go = AskConfirmation(Question);
            if (!Go)
                FAborted = true;
        }
        if (Go) {
            FTotal = int(Jobs.size());
            // With flSilent or no factory, FProgress stays empty and Step can never cancel.
            if (!(FOptions & flSilent) && ProgressFactory())
                FProgress = ProgressFactory()(FProgressTitle, FWndHandle);
            for (TJob &Job : Jobs) {
                FCurrent = QFileInfo(Job.From).fileName();
                if (!Step(FCurrent))
                    break;
                bool Skip = false;
                // A refused collision skips the job without counting it in FDone. If it set
                // FAborted, the next Step ends the loop.
                if (FOperation != foDelete && !ResolveCollision(Job, Skip))
                    continue;
                if (!Skip) {
                    switch (FOperation) {
                    case foDelete:
                        DoDelete(Job.From);
                        break;
                    case foCopy:
                        DoCopy(Job);
                        break;
                    case foMove:
                    case foRename:
                        DoMove(Job);
                        break;
                    }
                }
                // Checked after the job so a cancel inside a copy stops here without counting that
                // job as done.
                if (FAborted)
                    break;
                ++FDone;
            }
            if (!FAborted)
                Step(QString());
            FProgress.reset();
        }
    }
    if (!FErrors.isEmpty() && !(FOptions & flNoErrorUI))
        ShowErrorBox(FErrors.join(QLatin1Char('\n')));
    return FErrors.isEmpty() && !FAborted;
}

bool TFileOperator::Prepare(QList<TJob> &Jobs)
{
    QStringList Sources;
    QStringList Targets;
    for (const QString &S : FSource)
        if (!S.isEmpty())
            Sources.append(S);
    for (const QString &D : FDestination)
        if (!D.isEmpty())
            Targets.append(D);

    const bool Paired = FOperation == foRename || (FOptions & flMultiDest);
    if (FOperation != foDelete) {
        if (Targets.isEmpty()) {
            Fail(QStringLiteral("No destination was given."));
            return false;
        }
        if (Paired && Targets.size() != Sources.size()) {
            Fail(QStringLiteral("The number of destinations does not match the number of sources."));
            return false;
        }
    }
    for (int I = 0; I < Sources.size(); ++I) {
        const QStringList Matches =
            Paired ? QStringList{Sources[I]} : ExpandWildcards(Sources[I], FOptions & flFilesOnly);
        for (const QString &From : Matches) {
            if (!IsEntry(From)) {
                Fail(QStringLiteral("Cannot find \"%1\".").arg(DisplayName(From)));
                continue;
            }
            TJob Job{From, QString()};
            if (FOperation != foDelete)
                Job.To = Paired ? Targets[I] : AddPathSlash(Targets.first()) + QFileInfo(From).fileName();
            // A folder may not go into its own subtree. The same path passes here and is handled
            // by ResolveCollision.
            if (!Job.To.isEmpty() && IsRealDir(From) && IsInside(Job.To, From) &&
                QDir::cleanPath(QFileInfo(Job.To).absoluteFilePath()) !=
                    QDir::cleanPath(QFileInfo(From).absoluteFilePath())) {
                Fail(QStringLiteral("Cannot put \"%1\" into itself.").arg(DisplayName(From)));
                continue;
            }
            Jobs.append(Job);
        }
    }
    // For unpaired jobs the target folder is checked, and possibly created, once; refusing to
    // create it aborts.
    if (FOperation != foDelete && !Paired && !Jobs.isEmpty() && !ConfirmFolder(Targets.first()))
        return false;
    return true;
}

bool TFileOperator::Step(const QString &Name)
{
    if (FAborted)
        return false;
    // Update returning false counts as a cancel. flSimpleProgress shows no name.
    if (FProgress && !FProgress->Update((FOptions & flSimpleProgress) ? QString() : Name, FDone, FTotal))
        FAborted = true;
    return !FAborted;
}

bool TFileOperator::ConfirmFolder(const QString &Folder)
{
    if (IsRealDir(Folder))
        return true;
    if (IsEntry(Folder)) {
        Fail(QStringLiteral("\"%1\" is not a folder.").arg(DisplayName(Folder)));
        return false;
    }
    // A missing folder is created with its missing parents; declining the question aborts the
    // whole operation, not just one job.
    if (!(FOptions & (flNoConfirmMkDir | flNoConfirmation)) &&
        !AskConfirmation(QStringLiteral("The folder \"%1\" does not exist. Do you want to create it?")
                             .arg(DisplayName(Folder)))) {
        FAborted = true;
        return false;
    }
    if (!QDir().mkpath(Folder)) {
        Fail(QStringLiteral("Cannot create the folder \"%1\".").arg(DisplayName(Folder)));
        return false;
    }
    return true;
}

bool TFileOperator::ResolveCollision(TJob &Job, bool &Skip)
{
    const QString ParentFolder = QFileInfo(Job.To).path();
    if (!ConfirmFolder(ParentFolder))
        return false;
    if (!IsEntry(Job.To))
        return true;
    const bool Same = QDir::cleanPath(QFileInfo(Job.To).absoluteFilePath()) ==
                      QDir::cleanPath(QFileInfo(Job.From).absoluteFilePath());
    // With flRenameOnCollision nothing is overwritten: a copy gets a "name (N)" target, and a move
    // onto itself is skipped.
    if (FOptions & flRenameOnCollision) {
        // Moving or renaming something onto itself leaves it where it is.
        if (Same && FOperation != foCopy)
            Skip = true;
        else
            Job.To = CollisionName(Job.To);
        return true;
    }
    if (Same) {
        if (FOperation == foCopy) {
            Fail(QStringLiteral("Cannot copy \"%1\" onto itself.").arg(DisplayName(Job.From)));
            return false;
        }
        Skip = true;
        return true;
    }
    // Renaming never overwrites an existing entry.
    if (FOperation == foRename) {
        Fail(QStringLiteral("Cannot rename \"%1\": \"%2\" already exists.")
                 .arg(DisplayName(Job.From), DisplayName(Job.To)));
        return false;
    }
    // A file cannot replace a folder and a folder cannot replace a file.
    if (IsRealDir(Job.To) != IsRealDir(Job.From)) {
        Fail(QStringLiteral("Cannot replace \"%1\" with \"%2\".")
                 .arg(DisplayName(Job.To), DisplayName(Job.From)));
        return false;
    }
    // Declining to replace skips the job without recording an error.
    if (!(FOptions & flNoConfirmation) &&
        !AskConfirmation(
            QStringLiteral("\"%1\" already exists. Do you want to replace it?").arg(DisplayName(Job.To))))
        Skip = true;
    return true;
}

void TFileOperator::Fail(const QString &Text)
{
    FErrors.append(Text);
}

bool TFileOperator::DoDelete(const QString &Path)
{
    QString Error;
    // With flAllowUndo a failed move to the trash leaves the entry where it was, and only an error
    // is recorded.
    if (FOptions & flAllowUndo) {
        // Never falls back to deleting for good: the file stays.
        if (TrashEntry(Path, Error))
            return true;
        Fail(QStringLiteral("Cannot move \"%1\" to the trash: %2").arg(DisplayName(Path), Error));
        return false;
    }
    if (RemoveTree(Path, Error))
        return true;
    Fail(QStringLiteral("Cannot delete \"%1\": %2").arg(DisplayName(Path), Error));
    return false;
}

// Depth-first; lstat means links are unlinked, never followed. After a failing child the remaining
// children are still tried, and Error holds the last failure.
bool TFileOperator::RemoveTree(const QString &Path, QString &Error)
{
    struct stat St;
    if (!EntryStat(Path, St)) {
        Error = ErrnoText(errno);
        return false;
    }
    if (S_ISDIR(St.st_mode)) {
        bool Ok = true;
        for (const QString &Child : Children(Path))
            Ok = RemoveTree(Path + QLatin1Char('/') + Child, Error) && Ok;
        if (!Ok)
            return false;
        if (::rmdir(Native(Path).constData()) != 0) {
            Error = ErrnoText(errno);
            return false;
        }
        return true;
    }
    if (::unlink(Native(Path).constData()) != 0) {
        Error = ErrnoText(errno);
        return false;
    }
    return true;
}

bool TFileOperator::CopyTree(const QString &From, const QString &To, QString &Error)
{
    struct stat St;
    if (!EntryStat(From, St)) {
        Error = ErrnoText(errno);
        return false;
    }
    if (S_ISLNK(St.st_mode)) {
        // readlink does not add a terminating NUL, so the buffer is cut to the returned length. An
        // existing non-folder at To is unlinked first because symlink() fails on an existing name.
        QByteArray Target(4096, '\0');
        const ssize_t Len = ::readlink(Native(From).constData(), Target.data(), Target.size());
        if (Len < 0) {
            Error = ErrnoText(errno);
            return false;
        }
        Target.truncate(Len);
        if (IsEntry(To) && !IsRealDir(To))
            ::unlink(Native(To).constData());
        if (::symlink(Target.constData(), Native(To).constData()) != 0) {
            Error = ErrnoText(errno);
            return false;
        }
        return true;
    }
    if (S_ISDIR(St.st_mode)) {
        // An existing folder at To is merged into; a new one gets the source's permission bits.
        if (!IsRealDir(To) && ::mkdir(Native(To).constData(), St.st_mode & 07777) != 0) {
            Error = ErrnoText(errno);
            return false;
        }
        for (const QString &Child : Children(From)) {
            // Step between children lets a cancel stop a large tree.
            if (!Step(FCurrent))
                return false;
            if (!CopyTree(From + QLatin1Char('/') + Child, To + QLatin1Char('/') + Child, Error))
                return false;
        }
        return true;
    }
    // Devices, pipes and sockets are refused.
    if (!S_ISREG(St.st_mode)) {
        Error = QStringLiteral("\"%1\" is not a regular file.").arg(DisplayName(From));
        return false;
    }
    return CopyFileData(From, To, Error);
}

bool TFileOperator::CopyFileData(const QString &From, const QString &To, QString &Error)
{
    QFile In(From);
    if (!In.open(QIODevice::ReadOnly)) {
        Error = In.errorString();
        return false;
    }
    // The target is replaced only once the whole copy is there.
    QSaveFile Out(To);
    // Without the direct-write fallback QSaveFile never writes into the target itself, so a failed
    // copy leaves any old file intact.
    Out.setDirectWriteFallback(false);
    if (!Out.open(QIODevice::WriteOnly)) {
        Error = Out.errorString();
        return false;
    }
    QByteArray Buffer;
    while (!In.atEnd()) {
        // 1 MiB chunks, with a Step after each so that a cancel or progress update can happen
        // during a long file.
        Buffer = In.read(1 << 20);
        if (Buffer.isEmpty() && In.error() != QFileDevice::NoError) {
            Error = In.errorString();
            Out.cancelWriting();
            return false;
        }
        if (Out.write(Buffer) != Buffer.size()) {
            Error = Out.errorString();
            Out.cancelWriting();
            return false;
        }
        if (!Step(FCurrent)) {
            Out.cancelWriting();
            return false;
        }
    }
    if (!Out.commit()) {
        Error = Out.errorString();
        return false;
    }
    // The size is compared once more after commit. Failures to copy the permissions or the
    // modification time below are ignored.
    if (QFileInfo(To).size() != In.size()) {
        Error = QStringLiteral("The copy is incomplete.");
        QFile::remove(To);
        return false;
    }
    QFile::setPermissions(To, In.permissions());
    QFile Stamp(To);
    if (Stamp.open(QIODevice::ReadWrite))
        Stamp.setFileTime(In.fileTime(QFileDevice::FileModificationTime), QFileDevice::FileModificationTime);
    return true;
}

bool TFileOperator::RenameEntry(const QString &From, const QString &To, bool &CrossDevice, QString &Error)
{
    CrossDevice = false;
    // CrossDevice tells DoMove to fall back to copying. EXDEV comes from another file system;
    // ENOTEMPTY and EEXIST come from a folder onto an existing one.
    if (::rename(Native(From).constData(), Native(To).constData()) == 0)
        return true;
    const int Code = errno;
    // Another file system, or a folder merged into an existing one: copy.
    if (Code == EXDEV || Code == ENOTEMPTY || Code == EEXIST)
        CrossDevice = true;
    Error = ErrnoText(Code);
    return false;
}

bool TFileOperator::TrashEntry(const QString &Path, QString &Error)
{
    QFile File(Path);
    if (File.moveToTrash())
        return true;
    Error = File.errorString();
    return false;
}

bool TFileOperator::DoCopy(const TJob &Job)
{
    // Only a folder that the copy itself created is removed after a failure. A failed file copy
    // leaves nothing, since QSaveFile cancels.
    const bool Existed = IsEntry(Job.To);
    QString Error;
    if (CopyTree(Job.From, Job.To, Error))
        return true;
    if (!Existed && IsRealDir(Job.To)) {
        QString Ignored;
        RemoveTree(Job.To, Ignored);
    }
    // After a cancel no error is added, and Execute returns false through FAborted.
    if (!FAborted)
        Fail(QStringLiteral("Cannot copy \"%1\": %2").arg(DisplayName(Job.From), Error));
    return false;
}

bool TFileOperator::DoMove(const TJob &Job)
{
    bool CrossDevice = false;
    QString Error;
    if (RenameEntry(Job.From, Job.To, CrossDevice, Error))
        return true;
    const QString Verb = FOperation == foRename ? QStringLiteral("rename") : QStringLiteral("move");
    if (!CrossDevice) {
        Fail(QStringLiteral("Cannot %1 \"%2\": %3").arg(Verb, DisplayName(Job.From), Error));
        return false;
    }
    // The source goes only after every byte has reached the target (each
    // file's size is checked as it is copied).
    const bool Existed = IsEntry(Job.To);
    if (!CopyTree(Job.From, Job.To, Error)) {
        if (!Existed) {
            QString Ignored;
            if (IsRealDir(Job.To))
                RemoveTree(Job.To, Ignored);
        }
        if (!FAborted)
            Fail(QStringLiteral("Cannot %1 \"%2\": %3").arg(Verb, DisplayName(Job.From), Error));
        return false;
    }
    // The source is removed only after the whole tree copied. If removal fails, both copies remain
    // and the error says so.
    if (!RemoveTree(Job.From, Error)) {
        Fail(QStringLiteral("\"%1\" was copied but cannot be removed: %2").arg(DisplayName(Job.From), Error));
        return false;
    }
    return true;
}
