/*
 * Tests TFileOperator's copy, move, rename and delete, to the trash or for good, on real files in
 * a temporary folder. A recording user seam stands in for message boxes, so tests can answer
 * questions and check what would have been shown. CancellingProgress replaces the progress window
 * through SetFileOpProgressFactory. CrossDeviceOperator overrides RenameEntry and CopyFileData to
 * force the copy-then-remove path of a move and to break that copy part way. ReadOnlySource
 * prepares a file that cannot be removed, to check that each failure is reported once and the file
 * stays.
 */
#include "FileOp.h"

#include "RecordingUserSeam.h"
#include "TestUtil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <unistd.h>

namespace
{

using testutil::ReadFileBytes;
using testutil::WriteFileBytes;

class FileOp : public testing::Test
{
protected:
    // Every test builds its files under Dir, so an invalid folder stops the test at once.
    void SetUp() override { ASSERT_TRUE(Dir.isValid()); }
    QString P(const QString &rel) const { return Dir.filePath(rel); }
    QString Make(const QString &rel, const QByteArray &data)
    {
        EXPECT_TRUE(WriteFileBytes(P(rel), data));
        return P(rel);
    }
    static bool Exists(const QString &path)
    {
        // QFileInfo::exists follows links and is false for a dangling one; isSymLink still counts
        // the link itself.
        return QFileInfo(path).exists() || QFileInfo(path).isSymLink();
    }
    // The trash is looked for under $XDG_DATA_HOME only, so these tests expect the run to set that
    // variable.
    static QString TrashDir() { return qEnvironmentVariable("XDG_DATA_HOME") + "/Trash"; }

    QTemporaryDir Dir;
    // The seam answers yes to every question unless a test sets Answer.
    TRecordingUserSeam Seam{true};
};

TEST_F(FileOp, DefaultsAndCopyIntoAMissingFolder)
{
    TFileOperator op;
    // By default, deleting goes to the trash, new folders are made without asking, and the
    // operation is a copy.
    EXPECT_EQ(op.Options(), TFileOperFlags(flAllowUndo) | flNoConfirmMkDir);
    EXPECT_EQ(op.Operation(), foCopy);
    op.SetSource({Make("a.jpg", "A"), Make("sub/b.txt", "B")});
    // The destination does not exist yet and is made without a question. Sources land flat in it,
    // so sub/b.txt becomes new/deeper/b.txt.
    op.SetDestination({P("new/deeper")});
    EXPECT_TRUE(op.Execute());
    EXPECT_FALSE(op.Aborted());
    EXPECT_EQ(ReadFileBytes(P("new/deeper/a.jpg")), "A");
    EXPECT_EQ(ReadFileBytes(P("new/deeper/b.txt")), "B");
    EXPECT_TRUE(Exists(P("a.jpg")));
    EXPECT_TRUE(Seam.Shown.isEmpty()); // no question for the new folder
}

TEST_F(FileOp, OperationsOverRealFiles)
{
    struct TCase {
        const char *name;
        std::function<void(TFileOperator &)> setUp;
        bool result;
        std::function<void()> check;
    };
    // The cases run in order in one shared folder, so later cases use files that earlier ones
    // left. The second copies src/x.jpg again, and "rename" uses r/a.txt kept by the failed
    // rename.
    const TCase cases[] = {
        {"copy with rename on collision keeps both",
         [&](TFileOperator &op) {
             Make("src/x.jpg", "new");
             Make("dst/x.jpg", "old");
             op.SetSource({P("src/x.jpg")});
             op.SetDestination({P("dst")});
             // On a collision, the existing file stays, and the new copy gets " (2)" before its
             // extension.
             op.SetOptions(op.Options() | flRenameOnCollision);
         },
         true,
         [&] {
             EXPECT_EQ(ReadFileBytes(P("dst/x.jpg")), "old");
             EXPECT_EQ(ReadFileBytes(P("dst/x (2).jpg")), "new");
         }},
        {"a third copy gets (3)",
         [&](TFileOperator &op) {
             op.SetSource({P("src/x.jpg")});
             op.SetDestination({P("dst")});
             op.SetOptions(op.Options() | flRenameOnCollision);
         },
         true, [&] { EXPECT_EQ(ReadFileBytes(P("dst/x (3).jpg")), "new"); }},
        {"permanent delete skips an empty source line",
         [&](TFileOperator &op) {
             op.SetOperation(foDelete);
             // An empty entry in the source list is skipped without counting as an error.
             op.SetSource({Make("d/one", "1"), "", Make("d/two", "2")});
             op.SetOptions(flNoConfirmation);
         },
         true,
         [&] {
             EXPECT_FALSE(Exists(P("d/one")));
             EXPECT_FALSE(Exists(P("d/two")));
         }},
        {"move within one file system",
         [&](TFileOperator &op) {
             op.SetOperation(foMove);
             Make("m/folder/inner.txt", "in");
             // A folder in the source list moves whole, with its contents.
             op.SetSource({Make("m/pic.png", "png"), P("m/folder")});
             op.SetDestination({P("moved")});
         },
         true,
         [&] {
             EXPECT_EQ(ReadFileBytes(P("moved/pic.png")), "png");
             EXPECT_EQ(ReadFileBytes(P("moved/folder/inner.txt")), "in");
             EXPECT_FALSE(Exists(P("m/pic.png")));
             EXPECT_FALSE(Exists(P("m/folder")));
         }},
        {"rename to a name that is taken fails",
         [&](TFileOperator &op) {
             op.SetOperation(foRename);
             op.SetSource({Make("r/a.txt", "a")});
             op.SetDestination({Make("r/b.txt", "b")});
             // flNoErrorUI keeps the failure off the seam; the operation still returns false.
             op.SetOptions(flNoErrorUI);
         },
         false,
         [&] {
             EXPECT_EQ(ReadFileBytes(P("r/a.txt")), "a");
             EXPECT_EQ(ReadFileBytes(P("r/b.txt")), "b");
         }},
        {"rename",
         [&](TFileOperator &op) {
             op.SetOperation(foRename);
             op.SetSource({P("r/a.txt")});
             op.SetDestination({P("r/c.txt")});
         },
         true, [&] { EXPECT_EQ(ReadFileBytes(P("r/c.txt")), "a"); }},
        {"wildcard with files only leaves folders",
         [&](TFileOperator &op) {
             Make("w/1.jpg", "1");
             Make("w/2.jpg", "2");
             Make("w/3.png", "3");
             Make("w/dir.jpg/keep", "k");
             op.SetOperation(foDelete);
             op.SetSource({P("w/*.jpg")});
             // flFilesOnly leaves the folder "dir.jpg" alone even though its name matches the
             // pattern.
             op.SetOptions(flNoConfirmation | flFilesOnly);
         },
         true,
         [&] {
             EXPECT_FALSE(Exists(P("w/1.jpg")));
             EXPECT_FALSE(Exists(P("w/2.jpg")));
             EXPECT_TRUE(Exists(P("w/3.png")));
             EXPECT_TRUE(Exists(P("w/dir.jpg/keep")));
         }},
        {"copying a folder into itself is refused",
         [&](TFileOperator &op) {
             Make("self/f", "f");
             op.SetSource({P("self")});
             op.SetDestination({P("self/inner")});
             // The destination lies inside the source, so the copy is refused before anything is
             // written.
             op.SetOptions(flNoConfirmMkDir | flNoErrorUI);
         },
         false, [&] { EXPECT_FALSE(Exists(P("self/inner/self"))); }},
        {"a missing source is reported",
         [&](TFileOperator &op) {
             op.SetOperation(foDelete);
             op.SetSource({P("never-there")});
             op.SetOptions(flNoConfirmation | flNoErrorUI);
         },
         false, [] {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TFileOperator op;
        c.setUp(op);
        EXPECT_EQ(op.Execute(), c.result);
        EXPECT_FALSE(op.Aborted());
        c.check();
    }
    // flNoErrorUI kept every failure quiet.
    EXPECT_TRUE(Seam.Shown.isEmpty());
}

TEST_F(FileOp, TrashKeepsFilesWithTheirInfo)
{
    // The process id in the name keeps runs apart in a trash that outlives the temporary folder.
    const QString name = QStringLiteral("trash-me-%1.jpg").arg(QCoreApplication::applicationPid());
    TFileOperator op;
    op.SetOperation(foDelete);
    op.SetSource({Make(name, "bytes")});
    op.SetOptions(op.Options() | flNoConfirmation);
    EXPECT_TRUE(op.Execute());
    EXPECT_FALSE(Exists(P(name)));
    // The freedesktop trash layout: the file goes to files/, with a matching .trashinfo under
    // info/.
    EXPECT_EQ(ReadFileBytes(TrashDir() + "/files/" + name), "bytes");
    const QString info = QString::fromUtf8(ReadFileBytes(TrashDir() + "/info/" + name + ".trashinfo"));
    EXPECT_TRUE(info.startsWith("[Trash Info]")) << info.toStdString();
    EXPECT_TRUE(info.contains("Path=")) << info.toStdString();
    // The trash is outside the temporary folder, so the test removes its own entries.
    QFile::remove(TrashDir() + "/files/" + name);
    QFile::remove(TrashDir() + "/info/" + name + ".trashinfo");
}

TEST_F(FileOp, DeleteAsksFirstAndNoKeepsTheFiles)
{
    // The seam answers no, so the whole delete is given up and marked aborted.
    Seam.Answer = false;
    TFileOperator op;
    op.SetOperation(foDelete);
    op.SetSource({Make("k1", "1"), Make("k2", "2")});
    EXPECT_FALSE(op.Execute());
    EXPECT_TRUE(op.Aborted());
    ASSERT_EQ(Seam.Shown.size(), 1);
    EXPECT_EQ(Seam.Shown[0].Kind, TMsgBoxKind::mbConfirmation);
    // One question for the whole list, with the item count in its text.
    EXPECT_EQ(Seam.Shown[0].Text, "Are you sure you want to move these 2 items to the trash?");
    EXPECT_TRUE(Exists(P("k1")));
    EXPECT_TRUE(Exists(P("k2")));
}

TEST_F(FileOp, ReplacingAsksAndNoSkips)
{
    Make("s/f.txt", "new");
    Make("t/f.txt", "old");
    // Answering no to the replace question skips that file, yet Execute still reports success.
    Seam.Answer = false;
    TFileOperator op;
    op.SetSource({P("s/f.txt")});
    op.SetDestination({P("t")});
    EXPECT_TRUE(op.Execute());
    EXPECT_EQ(ReadFileBytes(P("t/f.txt")), "old");
    ASSERT_EQ(Seam.Shown.size(), 1);
    // With flNoConfirmation, the file is replaced without a question, so Shown stays at one entry.
    op.SetOptions(op.Options() | flNoConfirmation);
    EXPECT_TRUE(op.Execute());
    EXPECT_EQ(ReadFileBytes(P("t/f.txt")), "new");
    EXPECT_EQ(Seam.Shown.size(), 1);
}

TEST_F(FileOp, LinksAreHandledAsLinks)
{
    const QString outside = Make("outside/precious.txt", "keep");
    Make("tree/file.txt", "x");
    // A file link and a folder link inside the tree, both pointing outside it.
    ASSERT_TRUE(QFile::link(outside, P("tree/link.txt")));
    ASSERT_TRUE(QFile::link(P("outside"), P("tree/linkdir")));

    TFileOperator copy;
    copy.SetSource({P("tree")});
    copy.SetDestination({P("copy")});
    EXPECT_TRUE(copy.Execute());
    // The copy reproduces the link as a link with the same target, not as a copy of the file it
    // points to.
    EXPECT_TRUE(QFileInfo(P("copy/tree/link.txt")).isSymLink());
    EXPECT_EQ(QFileInfo(P("copy/tree/link.txt")).symLinkTarget(), outside);

    TFileOperator del;
    del.SetOperation(foDelete);
    del.SetSource({P("tree"), P("copy")});
    del.SetOptions(flNoConfirmation);
    // Deleting removes the links themselves; the files they point to outside the tree stay.
    EXPECT_TRUE(del.Execute());
    EXPECT_FALSE(Exists(P("tree")));
    EXPECT_EQ(ReadFileBytes(outside), "keep");
}

// A progress window whose user presses Cancel after the given number of steps.
class CancellingProgress : public TFileOpProgress
{
public:
    explicit CancellingProgress(int after, QStringList *texts) : FAfter(after), FTexts(texts) {}
    // Returning false means Cancel. With after = 1, the first call passes and the second cancels.
    bool Update(const QString &Text, int, int) override
    {
        FTexts->append(Text);
        // Records the text of each call, which is what the test checks afterwards.
        return FTexts->size() <= FAfter;
    }
    int FAfter;
    QStringList *FTexts;
};

TEST_F(FileOp, CancelledProgressSetsAborted)
{
    QStringList texts;
    QString title;
    // SetFileOpProgressFactory returns the previous factory, which the test puts back at the end.
    auto previous = SetFileOpProgressFactory([&](const QString &t, QObject *) {
        title = t;
        return std::make_unique<CancellingProgress>(1, &texts);
    });
    TFileOperator op;
    op.SetOperation(foDelete);
    op.SetProgressTitle("Deleting files");
    op.SetSource({Make("c/1", "1"), Make("c/2", "2"), Make("c/3", "3")});
    op.SetOptions(flNoConfirmation);
    EXPECT_FALSE(op.Execute());
    EXPECT_TRUE(op.Aborted());
    EXPECT_EQ(title, "Deleting files");
    EXPECT_EQ(texts.first(), "1");
    // Trace: Update("1") returns true and c/1 is deleted; the second call returns false, so c/2
    // and c/3 stay.
    EXPECT_FALSE(Exists(P("c/1")));
    EXPECT_TRUE(Exists(P("c/2")));
    EXPECT_TRUE(Exists(P("c/3")));

    // flSilent shows no window at all.
    texts.clear();
    // With flSilent the factory is not used at all, so no texts are recorded.
    op.SetOptions(flNoConfirmation | flSilent);
    op.SetSource({P("c/2"), P("c/3")});
    EXPECT_TRUE(op.Execute());
    EXPECT_TRUE(texts.isEmpty());
    SetFileOpProgressFactory(previous);
}

// Moves as if source and target lay on two file systems; the copy can be
// made to break off half-way.
class CrossDeviceOperator : public TFileOperator
{
public:
    bool BreakCopy = false;
    int Copies = 0;

protected:
    // Every rename reports a cross-device failure, which sends each move through a copy followed
    // by a removal.
    bool RenameEntry(const QString &, const QString &, bool &CrossDevice, QString &Error) override
    {
        CrossDevice = true;
        Error = "Invalid cross-device link";
        return false;
    }
    // Counts the files copied. With BreakCopy, it writes only the first 3 bytes and reports a full
    // disk.
    bool CopyFileData(const QString &From, const QString &To, QString &Error) override
    {
        ++Copies;
        if (!BreakCopy)
            return TFileOperator::CopyFileData(From, To, Error);
        QFile out(To);
        if (out.open(QIODevice::WriteOnly))
            out.write(ReadFileBytes(From).left(3));
        Error = "No space left on device";
        return false;
    }
};

TEST_F(FileOp, CrossDeviceMoveRemovesTheSourceOnlyAfterACompleteCopy)
{
    const QByteArray data(300000, 'z');
    {
        CrossDeviceOperator op;
        op.SetOperation(foMove);
        Make("x/folder/a.txt", "a");
        op.SetSource({Make("x/big.bin", data), P("x/folder")});
        op.SetDestination({P("y")});
        EXPECT_TRUE(op.Execute());
        // The move copies file by file: big.bin and folder/a.txt make two copies.
        EXPECT_EQ(op.Copies, 2);
        EXPECT_EQ(ReadFileBytes(P("y/big.bin")), data);
        EXPECT_EQ(ReadFileBytes(P("y/folder/a.txt")), "a");
        EXPECT_FALSE(Exists(P("x/big.bin")));
        EXPECT_FALSE(Exists(P("x/folder")));
    }
    {
        CrossDeviceOperator op;
        op.BreakCopy = true;
        op.SetOperation(foMove);
        op.SetSource({Make("x/second.bin", data)});
        op.SetDestination({P("y")});
        EXPECT_FALSE(op.Execute());
        EXPECT_FALSE(op.Aborted());
        // The broken copy leaves the source whole, and one error box shows the copy's error text.
        EXPECT_EQ(ReadFileBytes(P("x/second.bin")), data);
        ASSERT_EQ(Seam.Shown.size(), 1);
        EXPECT_EQ(Seam.Shown[0].Kind, TMsgBoxKind::mbError);
        EXPECT_TRUE(Seam.Shown[0].Text.contains("No space left on device"))
            << Seam.Shown[0].Text.toStdString();
    }
}

TEST_F(FileOp, CancelInTheMiddleOfACopyKeepsTheSourceAndLeavesNoPart)
{
    // The file is large enough that copying it takes more than three progress updates, so the
    // fourth Update cancels inside the copy.
    const QByteArray data(5 * 1024 * 1024 + 17, 'q');
    QStringList texts;
    auto previous = SetFileOpProgressFactory(
        [&](const QString &, QObject *) { return std::make_unique<CancellingProgress>(3, &texts); });
    CrossDeviceOperator op;
    op.SetOperation(foMove);
    op.SetSource({Make("big/movie.bin", data)});
    op.SetDestination({P("target")});
    EXPECT_FALSE(op.Execute());
    EXPECT_TRUE(op.Aborted());
    EXPECT_EQ(ReadFileBytes(P("big/movie.bin")), data);
    // The target folder holds nothing afterwards, hidden files included, so no partial copy is
    // left.
    EXPECT_TRUE(
        QDir(P("target")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
    // A cancel is reported only through Aborted; no error box is shown.
    EXPECT_TRUE(Seam.Shown.isEmpty()); // a cancel is no error
    SetFileOpProgressFactory(previous);
}

// A real second file system where the machine has one: /dev/shm is a tmpfs.
TEST_F(FileOp, MoveBetweenFileSystems)
{
    // The test needs /dev/shm and fails without it.
    QTemporaryDir shm("/dev/shm/pelmora-fileop-XXXXXX");
    ASSERT_TRUE(shm.isValid()) << "/dev/shm is needed";
    const QByteArray data(200000, 'm');
    ASSERT_TRUE(WriteFileBytes(shm.filePath("album/one.jpg"), data));
    // A relative link; after the move it must point to the moved file.
    ASSERT_TRUE(QFile::link("one.jpg", shm.filePath("album/link.jpg")));
    TFileOperator op;
    op.SetOperation(foMove);
    op.SetSource({shm.filePath("album")});
    op.SetDestination({P("home")});
    EXPECT_TRUE(op.Execute());
    EXPECT_EQ(ReadFileBytes(P("home/album/one.jpg")), data);
    EXPECT_TRUE(QFileInfo(P("home/album/link.jpg")).isSymLink());
    EXPECT_EQ(QFileInfo(P("home/album/link.jpg")).symLinkTarget(), P("home/album/one.jpg"));
    EXPECT_FALSE(QFileInfo::exists(shm.filePath("album")));
}

// A source that cannot be removed: an immutable file for root, a file in a
// read-only folder for anyone else.
class ReadOnlySource : public FileOp
{
protected:
    void SetUp() override
    {
        FileOp::SetUp();
        File = Make("ro/locked.jpg", "locked");
        // Root ignores permission bits, so the immutable attribute is used instead; chattr is
        // needed for that.
        if (geteuid() == 0) {
            ASSERT_EQ(QProcess::execute("chattr", {"+i", File}), 0) << "chattr (e2fsprogs) is needed";
            Immutable = true;
        } else {
            // Owner read and execute but no write, so entries in the folder cannot be removed.
            QFile::setPermissions(P("ro"), QFile::ReadOwner | QFile::ExeOwner);
        }
    }
    void TearDown() override
    {
        if (Immutable)
            QProcess::execute("chattr", {"-i", File});
        // Clears the attribute and gives back write access, so the temporary folder can be
        // removed.
        QFile::setPermissions(P("ro"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    QString File;
    bool Immutable = false;
};

TEST_F(ReadOnlySource, FailuresAreReportedAndTheFileStays)
{
    const struct {
        const char *name;
        TFileOperation operation;
        TFileOperFlags options;
    } cases[] = {
        {"delete for good", foDelete, flNoConfirmation},
        {"trash refuses: no fallback to deleting", foDelete, TFileOperFlags(flAllowUndo) | flNoConfirmation},
        {"move", foMove, flNoConfirmation},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Seam.Shown.clear();
        TFileOperator op;
        op.SetOperation(c.operation);
        op.SetOptions(c.options);
        op.SetSource({File});
        op.SetDestination({P("elsewhere")});
        EXPECT_FALSE(op.Execute());
        EXPECT_EQ(ReadFileBytes(File), "locked");
        // Exactly one error box, naming the file.
        ASSERT_EQ(Seam.Shown.size(), 1);
        EXPECT_EQ(Seam.Shown[0].Kind, TMsgBoxKind::mbError);
        EXPECT_TRUE(Seam.Shown[0].Text.contains("locked.jpg")) << Seam.Shown[0].Text.toStdString();
        // Quiet with flNoErrorUI, still false.
        op.SetOptions(c.options | flNoErrorUI);
        EXPECT_FALSE(op.Execute());
        EXPECT_EQ(Seam.Shown.size(), 1);
    }
}

} // namespace
