// Exercises TPLDictionaryDB, a name/value store kept in one table of an SQLite or SQLCipher file,
// and the session and script stores built on it. Each test opens a store in a fresh folder under
// the home folder and writes through SetValue. It then checks the result through GetValue, or
// reads the file directly with RawQuery, the stock sqlite3 tool or the raw bytes. Failure paths
// are covered too: a closed store, a refused write, a lock held elsewhere, a wrong key and a
// damaged file. One test starts this same binary again as a child process that writes to the store
// the parent is writing to. The codec define comes before the sqlcipher header so that it declares
// sqlite3_key, which RawQuery uses.
#define SQLITE_HAS_CODEC 1
#include "GeneralHelpers.h"
#include "PLCefExtensionSettings.h"
#include "TestUtil.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <sqlcipher/sqlite3.h>

namespace
{

// Environment variable that hands the child process the store's path; the child test runs only
// when it is set, and skips otherwise.
const char *const ChildStoreVar = "PELMORA_TEST_CHILD_STORE";
// Each process writes this many rows under its own name prefix, so the shared store ends with
// twice as many rows from the two sides.
constexpr int WritesPerProcess = 150;

class DictionaryDB : public ::testing::Test
{
protected:
    // QTemporaryDir replaces the XXXXXX with a unique suffix and removes the folder with the
    // fixture, so no test sees another test's files.
    QTemporaryDir FDir{QDir::homePath() + "/db-XXXXXX"};
    QString PathOf(const QString &name) const { return FDir.filePath(name); }
};

// Runs one SQL statement on a raw connection; the first column of the first row.
QString RawQuery(const QString &path, const QString &sql, const QByteArray &key = {}, int *rcOut = nullptr)
{
    sqlite3 *db = nullptr;
    QString result;
    int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    // An empty key skips keying, so the file is opened as a plain SQLite database.
    if (rc == SQLITE_OK && !key.isEmpty())
        rc = sqlite3_key(db, key.constData(), key.size());
    sqlite3_stmt *st = nullptr;
    // Each step runs only if the one before it returned SQLITE_OK, so rc ends as the code of the
    // first failing step.
    if (rc == SQLITE_OK)
        rc = sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &st, nullptr);
    if (rc == SQLITE_OK) {
        // Only one step runs: a SELECT yields its first row, and a statement such as CREATE
        // TRIGGER runs to completion with SQLITE_DONE. Later rows are never read, and with no row
        // the result stays empty.
        rc = sqlite3_step(st);
        if (rc == SQLITE_ROW)
            result = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)));
        // A row and completion both count as success; any other code reaches rcOut unchanged.
        if (rc == SQLITE_ROW || rc == SQLITE_DONE)
            rc = SQLITE_OK;
    }
    // Cleanup runs on every path. sqlite3 accepts a null statement here, and a failed open still
    // leaves a handle that must be closed.
    sqlite3_finalize(st);
    sqlite3_close(db);
    if (rcOut)
        *rcOut = rc;
    return result;
}

} // namespace

TEST_F(DictionaryDB, LinkedLibraryEncrypts)
{
    EXPECT_NO_THROW(CheckDatabaseCipher());
}

TEST_F(DictionaryDB, NamesAreCaseInsensitiveAndOneRowPerName)
{
    TPLDictionaryDB db(PathOf("data.db3"), "data");
    // Constructing a store does not open it; IsOpen stays false until OpenDB.
    EXPECT_FALSE(db.IsOpen());
    db.OpenDB();
    // A name that was never stored reads as an empty string rather than raising.
    EXPECT_EQ(db.GetValue("never-stored"), "");
    db.SetValue("A", "1");
    EXPECT_EQ(db.GetValue("a"), "1");
    // Writing the same name in a different case replaces the value instead of adding a row; the
    // raw count below confirms one row.
    db.SetValue("a", "2");
    db.SetValue("Übername", "ümlaut ✓");
    EXPECT_EQ(db.GetValue("A"), "2");
    EXPECT_EQ(db.GetValue("übername"), "ümlaut ✓");
    // A null QString is stored and reads back as an empty string.
    db.SetValue("empty", QString());
    EXPECT_EQ(db.GetValue("empty"), "");
    db.CloseDB();
    // The file is read with a separate raw connection after CloseDB. Names come back lower case
    // even for "Ü", which SQLite's ASCII-only NOCASE would not fold, so the store must lower names
    // itself before writing.
    EXPECT_EQ(RawQuery(PathOf("data.db3"), "SELECT count(*) FROM data WHERE name='a'"), "1");
    EXPECT_EQ(RawQuery(PathOf("data.db3"), "SELECT name FROM data WHERE value='ümlaut ✓'"), "übername");
}

TEST_F(DictionaryDB, ValuesSurviveReopening)
{
    {
        TPLDictionaryDB db(PathOf("keep.db3"), "data");
        db.OpenDB();
        db.SetValue("key", "value");
    }
    TPLDictionaryDB db(PathOf("keep.db3"), "data");
    db.OpenDB();
    EXPECT_EQ(db.GetValue("KEY"), "value");
}

TEST_F(DictionaryDB, ClosedStoreRaisesInsteadOfLosingWrites)
{
    TPLDictionaryDB db(PathOf("closed.db3"), "data");
    // Before OpenDB, both writes and reads raise EPLDatabaseError instead of silently doing
    // nothing.
    EXPECT_THROW(db.SetValue("a", "1"), EPLDatabaseError);
    EXPECT_THROW(db.GetValue("a"), EPLDatabaseError);
    // A relative path is refused at OpenDB, and no file appears in the working folder.
    TPLDictionaryDB relative("pl_session.db3", "settings");
    EXPECT_THROW(relative.OpenDB(), EPLDatabaseError);
    EXPECT_FALSE(QFileInfo::exists("pl_session.db3"));
}

TEST_F(DictionaryDB, FailedWriteIsReported)
{
    const QString path = PathOf("refuse.db3");
    TPLDictionaryDB db(path, "data");
    db.OpenDB();
    int rc = -1;
    // The trigger is installed through a second raw connection while db stays open. From then on,
    // every insert into the table aborts with this message.
    RawQuery(path,
             "CREATE TRIGGER refuse BEFORE INSERT ON data BEGIN SELECT RAISE(ABORT, 'write refused'); END",
             {}, &rc);
    // Stops here if the trigger could not be installed, since the checks below would then prove
    // nothing.
    ASSERT_EQ(rc, SQLITE_OK);
    try {
        db.SetValue("a", "1");
        FAIL() << "a refused write looked successful";
    } catch (const EPLDatabaseError &e) {
        // The exception's message carries SQLite's own error text from the trigger.
        EXPECT_TRUE(e.Message().contains("write refused")) << e.what();
    }
    // The refused row is absent, and the store still answers reads after the failed write.
    EXPECT_EQ(db.GetValue("a"), "");
}

TEST_F(DictionaryDB, WriteWaitsForAnotherConnectionsLock)
{
    const QString path = PathOf("busy.db3");
    TPLDictionaryDB db(path, "data");
    db.OpenDB();
    sqlite3 *other = nullptr;
    // A second, unkeyed connection takes an exclusive lock and holds an uncommitted insert, so db
    // cannot write until it commits.
    ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE; INSERT INTO data VALUES ('x', 'y');", nullptr, nullptr,
                           nullptr),
              SQLITE_OK);
    // Commits from another thread after 400 ms, which releases the lock while SetValue is still
    // waiting.
    QThread *release = QThread::create([other] {
        QThread::msleep(400);
        sqlite3_exec(other, "COMMIT;", nullptr, nullptr, nullptr);
    });
    release->start();
    QElapsedTimer timer;
    timer.start();
    EXPECT_NO_THROW(db.SetValue("a", "1"));
    // SetValue must have blocked for about the lock's lifetime instead of failing with
    // SQLITE_BUSY; 300 rather than 400 leaves room for timer slack.
    EXPECT_GE(timer.elapsed(), 300);
    // Joined before sqlite3_close so that the thread no longer uses the other connection.
    release->wait();
    delete release;
    sqlite3_close(other);
    EXPECT_EQ(db.GetValue("a"), "1");
    // The other connection's committed row is visible through the store.
    EXPECT_EQ(db.GetValue("x"), "y");
}

TEST_F(DictionaryDB, PlainStoreIsReadableByTheStockTool)
{
    const QString path = PathOf("plain.db3");
    {
        TPLDictionaryDB db(path, "data");
        db.OpenDB();
        db.SetValue("Greeting", "hello");
    }
    // The explicit length of 16 keeps the header's trailing NUL in the comparison, which a plain C
    // string literal would drop.
    EXPECT_TRUE(testutil::ReadFileBytes(path).startsWith(QByteArray("SQLite format 3\0", 16)));
    const QString tool = QStandardPaths::findExecutable("sqlite3");
    // A missing sqlite3 tool is a failure, not a skip.
    if (tool.isEmpty())
        FAIL() << "no sqlite3 tool (installed by scripts/install-deps)";
    QProcess p;
    // The stock tool finds the name in lower case, as the store wrote it.
    p.start(tool, {path, "SELECT value FROM data WHERE name='greeting';"});
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(p.readAllStandardOutput().trimmed(), "hello");
}

TEST_F(DictionaryDB, KeyedStoreIsEncryptedAndOpensOnlyWithItsPassword)
{
    const QString path = PathOf("secret.db3");
    {
        TPLDictionaryDB db(path, "data");
        // A password set before OpenDB keys the file, so it is written encrypted.
        db.SetPassword("Hoplarimventu_sago");
        db.OpenDB();
        db.SetValue("secret", "plain-text-marker");
    }
    const QByteArray bytes = testutil::ReadFileBytes(path);
    ASSERT_FALSE(bytes.isEmpty());
    // Neither the plain SQLite header, the stored value nor the schema text may appear anywhere in
    // the file.
    EXPECT_FALSE(bytes.startsWith("SQLite format 3"));
    EXPECT_FALSE(bytes.contains("plain-text-marker"));
    EXPECT_FALSE(bytes.contains("CREATE TABLE"));

    // An empty password and a wrong one must both make OpenDB raise and leave the store closed.
    for (const QString &password : {QString(), QStringLiteral("wrong")}) {
        TPLDictionaryDB db(path, "data");
        db.SetPassword(password);
        EXPECT_THROW(db.OpenDB(), EPLDatabaseError) << password.toStdString();
        EXPECT_FALSE(db.IsOpen());
    }
    const QString tool = QStandardPaths::findExecutable("sqlite3");
    // The tool is optional here. When it is present, it must exit with an error and must not print
    // the value.
    if (!tool.isEmpty()) {
        QProcess p;
        p.start(tool, {path, "SELECT value FROM data;"});
        ASSERT_TRUE(p.waitForFinished(10000));
        EXPECT_FALSE(p.readAllStandardOutput().contains("plain-text-marker"));
        EXPECT_NE(p.exitCode(), 0);
    }
    TPLDictionaryDB db(path, "data");
    db.SetPassword("Hoplarimventu_sago");
    db.OpenDB();
    EXPECT_EQ(db.GetValue("SECRET"), "plain-text-marker");
}

TEST_F(DictionaryDB, UnusableFileIsMovedAsideAndRecreated)
{
    const QString path = PathOf("broken.db3");
    // Two hundred copies of a 27-byte sentence make 5400 bytes that are no SQLite file.
    const QByteArray garbage = QByteArray("this is no database at all ").repeated(200);
    ASSERT_TRUE(testutil::WriteFileBytes(path, garbage));
    {
        TPLDictionaryDB db(path, "data");
        // Plain OpenDB raises on the damaged file and leaves it where it is.
        EXPECT_THROW(db.OpenDB(), EPLDatabaseError);
    }
    TPLDictionaryDB db(path, "data");
    // OpenOrRecreateDB moves the damaged file to path + ".bad" and starts an empty store in its
    // place.
    ASSERT_NO_THROW(db.OpenOrRecreateDB());
    db.SetValue("a", "1");
    EXPECT_EQ(db.GetValue("a"), "1");
    EXPECT_EQ(testutil::ReadFileBytes(path + ".bad"), garbage);

    // A second damaged file does not overwrite the first one kept aside.
    db.CloseDB();
    // With ".bad" already taken, the next damaged file must go to ".bad2".
    ASSERT_TRUE(testutil::WriteFileBytes(path, "junk"));
    TPLDictionaryDB again(path, "data");
    ASSERT_NO_THROW(again.OpenOrRecreateDB());
    EXPECT_EQ(testutil::ReadFileBytes(path + ".bad"), garbage);
    EXPECT_EQ(testutil::ReadFileBytes(path + ".bad2"), "junk");
}

TEST_F(DictionaryDB, SessionStoreFlags)
{
    TPLCefExtSettings session;
    // The session store sits in TempFolder under a fixed file name, and its DatabasePath is the
    // same path.
    EXPECT_EQ(session.Path(), TempFolder() + "pl_session.db3");
    EXPECT_EQ(session.DatabasePath(), session.Path());
    EXPECT_FALSE(session.Path().startsWith("/tmp/pelmora-tmp"));
    session.OpenDB();
    session.SetAborted(true);
    session.SetRunning(false);
    session.SetHandleMultiPage(true);
    EXPECT_TRUE(session.Aborted());
    EXPECT_FALSE(session.Running());
    EXPECT_TRUE(session.HandleMultiPage());
    // Flags are stored as the texts "true" and "false" under names such as "running".
    EXPECT_EQ(session.GetValue("running"), "false");

    // Only the exact text "true" counts.
    for (const char *key : {"aborted", "running", "handle-multi-page"}) {
        // Every spelling other than the exact text "true" reads as false, including other cases,
        // "1", "yes" and a leading space.
        for (const char *text : {"TRUE", "True", "1", "yes", " true"}) {
            session.SetValue(key, text);
            const bool value = QString(key) == "aborted"   ? session.Aborted()
                               : QString(key) == "running" ? session.Running()
                                                           : session.HandleMultiPage();
            EXPECT_FALSE(value) << key << "=" << text;
        }
    }
    session.CloseDB();
    EXPECT_TRUE(QFileInfo::exists(session.Path()));
    // DeleteFile removes the closed file, and a second call on the missing file does not raise.
    session.DeleteFile();
    EXPECT_FALSE(QFileInfo::exists(session.Path()));
    EXPECT_NO_THROW(session.DeleteFile());
}

TEST_F(DictionaryDB, ScriptStore)
{
    // This constructor fixes the table name to "scripts"; only the path is passed.
    TPLCefExtScripts scripts(PathOf("scripts.db3"));
    EXPECT_EQ(scripts.TableName(), "scripts");
    scripts.SetPassword("Qibrantosulem");
    scripts.OpenDB();
    EXPECT_FALSE(scripts.Exists("Gallery"));
    // Update stores a date and a content under one name, and Exists, GetContent and GetISODate all
    // look the name up without regard to case.
    scripts.Update("Gallery", "2024-05-01T10:00:00Z", "console.log(1);");
    EXPECT_TRUE(scripts.Exists("gallery"));
    EXPECT_EQ(scripts.GetContent("GALLERY"), "console.log(1);");
    EXPECT_EQ(scripts.GetISODate("gallery"), "2024-05-01T10:00:00Z");
    // An entry written with SetValue alone has text but no date. Exists is false for it, while
    // GetContent still returns its text.
    scripts.SetValue("nodate", "x");
    EXPECT_FALSE(scripts.Exists("nodate"));
    EXPECT_EQ(scripts.GetContent("nodate"), "x");
}

// Started by the two-process test as the second process.
TEST(DictionaryDBChild, WritesStore)
{
    // Without the variable, this test is skipped, so a normal run of the suite passes over it.
    const QByteArray path = qgetenv(ChildStoreVar);
    if (path.isEmpty())
        GTEST_SKIP() << "only runs as the second process of TwoProcessesWriteOneStore";
    TPLDictionaryDB db(QString::fromUtf8(path), "settings");
    db.OpenDB();
    // The marker is written only after the child's store is open, so the parent's writes overlap
    // the child's.
    testutil::WriteFileBytes(QString::fromUtf8(path) + ".ready", "1");
    for (int i = 0; i < WritesPerProcess; ++i) {
        db.SetValue(QStringLiteral("child%1").arg(i), QString::number(i));
        // Each write is read back at once, so a lost write fails inside the child.
        ASSERT_EQ(db.GetValue(QStringLiteral("child%1").arg(i)), QString::number(i));
    }
}

TEST_F(DictionaryDB, TwoProcessesWriteOneStore)
{
    const QString path = PathOf("shared.db3");
    TPLDictionaryDB db(path, "settings");
    db.OpenDB();

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(ChildStoreVar, path);
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // Runs this same test binary again, filtered down to the child test alone.
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=DictionaryDBChild.WritesStore"});
    ASSERT_TRUE(child.waitForStarted(10000));
    QElapsedTimer wait;
    wait.start();
    // Waits up to 10 s for the marker, and stops waiting early if the child has already exited.
    while (!QFileInfo::exists(path + ".ready") && wait.elapsed() < 10000 &&
           child.state() == QProcess::Running)
        QThread::msleep(5);
    for (int i = 0; i < WritesPerProcess; ++i) {
        // Every parent write must succeed while the child process holds locks on the same file.
        ASSERT_NO_THROW(db.SetValue(QStringLiteral("parent%1").arg(i), QString::number(i)));
        EXPECT_EQ(db.GetValue(QStringLiteral("parent%1").arg(i)), QString::number(i));
    }
    ASSERT_TRUE(child.waitForFinished(60000));
    const QByteArray output = child.readAll();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0) << output.constData();
    // The gtest summary line shows the child really ran its test instead of skipping it.
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.constData();
    // In the end, all rows from both processes are visible through the parent's store.
    for (int i = 0; i < WritesPerProcess; ++i) {
        EXPECT_EQ(db.GetValue(QStringLiteral("child%1").arg(i)), QString::number(i));
        EXPECT_EQ(db.GetValue(QStringLiteral("parent%1").arg(i)), QString::number(i));
    }
}
