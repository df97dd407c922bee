#pragma once

#include <QFlags>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

enum TFileOperation { foCopy, foDelete, foMove, foRename };

// Each flag keeps the bit value the shell's file operation gives it.
enum TFileOperFlag : unsigned {
    flMultiDest = 0x1,         // one destination path per source
    flConfirmMouse = 0x2,      // no meaning here
    flSilent = 0x4,            // no progress window
    flRenameOnCollision = 0x8, // "name (2).ext" instead of replacing
    flNoConfirmation = 0x10,   // answer Yes to every question
    flAllowUndo = 0x40,        // deletions go to the desktop trash
    flFilesOnly = 0x80,        // a wildcard source matches files only
    flSimpleProgress = 0x100,  // the progress window shows no file names
    flNoConfirmMkDir = 0x200,  // create a missing target folder without asking
    flNoErrorUI = 0x400,       // no error summary at the end
};
using TFileOperFlags = QFlags<TFileOperFlag>;
Q_DECLARE_OPERATORS_FOR_FLAGS(TFileOperFlags)

// The progress window of one Execute. The program installs a window-based one
// (foundation/gui/FileOpProgress.h); without a factory there is no window.
class TFileOpProgress
{
public:
    virtual ~TFileOpProgress() = default;
    // Shows the step (Done of Total items, Text the item's name or empty) and
    // serves pending events; false once the user has cancelled.
    virtual bool Update(const QString &Text, int Done, int Total) = 0;
};
using TFileOpProgressFactory =
    std::function<std::unique_ptr<TFileOpProgress>(const QString &Title, QObject *OwnerWindow)>;
// Installs the factory and returns the previous one.
TFileOpProgressFactory SetFileOpProgressFactory(TFileOpProgressFactory Factory);

// Copies, moves, renames or deletes a list of files and folders.
//
// Copy and move put every source into the folder Destination[0] (made when
// missing), or with flMultiDest each source to the path at its position in
// Destination; rename always takes the path at the same position. A source
// whose name holds "*" or "?" stands for the matching entries of its folder.
// Symbolic links are copied, moved and deleted as links, never followed. A
// move across file systems copies, checks the sizes and only then removes the
// source. With flAllowUndo a deletion that the trash refuses leaves the file
// where it is. Questions and the closing error summary go to the user seam.
class TFileOperator
{
public:
    TFileOperator() = default;
    virtual ~TFileOperator() = default;

    // True when everything asked was done; Aborted tells whether the user
    // cancelled the progress window or declined a question.
    bool Execute();

    bool Aborted() const { return FAborted; }
    TFileOperation Operation() const { return FOperation; }
    void SetOperation(TFileOperation Value) { FOperation = Value; }
    TFileOperFlags Options() const { return FOptions; }
    void SetOptions(TFileOperFlags Value) { FOptions = Value; }
    QString ProgressTitle() const { return FProgressTitle; }
    void SetProgressTitle(const QString &Value) { FProgressTitle = Value; }
    QStringList Source() const { return FSource; }
    void SetSource(const QStringList &Value) { FSource = Value; }
    QStringList Destination() const { return FDestination; }
    void SetDestination(const QStringList &Value) { FDestination = Value; }
    // The window the progress window is modal to (not owned).
    QObject *WndHandle() const { return FWndHandle; }
    void SetWndHandle(QObject *Value) { FWndHandle = Value; }

protected:
    // The file-system steps, one entry each (a link is an entry, never its
    // target). They return false with Error set when the step failed.
    // Renames within one file system; CrossDevice tells the caller to copy.
    virtual bool RenameEntry(const QString &From, const QString &To, bool &CrossDevice, QString &Error);
    // Copies one regular file's bytes; To is replaced.
    virtual bool CopyFileData(const QString &From, const QString &To, QString &Error);
    virtual bool TrashEntry(const QString &Path, QString &Error);

private:
    struct TJob {
        QString From;
        QString To;
    };
    bool Prepare(QList<TJob> &Jobs);
    bool Step(const QString &Name);
    bool ConfirmFolder(const QString &Folder);
    bool ResolveCollision(TJob &Job, bool &Skip);
    void Fail(const QString &Text);
    bool DoDelete(const QString &Path);
    bool RemoveTree(const QString &Path, QString &Error);
    bool CopyTree(const QString &From, const QString &To, QString &Error);
    bool DoCopy(const TJob &Job);
    bool DoMove(const TJob &Job);

    bool FAborted = false;
    TFileOperation FOperation = foCopy;
    TFileOperFlags FOptions = TFileOperFlags(flAllowUndo) | flNoConfirmMkDir;
    QString FProgressTitle;
    QStringList FSource;
    QStringList FDestination;
    QObject *FWndHandle = nullptr;

    // State of one Execute.
    std::unique_ptr<TFileOpProgress> FProgress;
    QStringList FErrors;
    int FDone = 0;
    int FTotal = 0;
    QString FCurrent;
};
