#pragma once

#include "PLException.h"

#include <QString>

struct sqlite3;
struct sqlite3_stmt;

// A database error: the message is SQLite's own text.
class EPLDatabaseError : public Exception
{
public:
    EPLDatabaseError(QString message, int code) : Exception(std::move(message)), FCode(code) {}
    // SQLite's primary result code (SQLITE_BUSY, SQLITE_NOTADB, ...).
    int Code() const noexcept { return FCode; }

private:
    int FCode;
};

// One name/value table in one SQLite (SQLCipher) database file. Several processes
// may use the same file at once: locking mode normal, busy timeout 10,000 ms,
// synchronous full. Names are lower-cased before every read and write. Not
// thread-safe: one store object is used by one thread.
class TPLDictionaryDB
{
public:
    TPLDictionaryDB(const QString &APath, const QString &ATableName);
    virtual ~TPLDictionaryDB();
    TPLDictionaryDB(const TPLDictionaryDB &) = delete;
    TPLDictionaryDB &operator=(const TPLDictionaryDB &) = delete;

    // Set before OpenDB; an empty password keeps the file unencrypted.
    const QString &Password() const { return FPassword; }
    void SetPassword(const QString &APassword) { FPassword = APassword; }

    const QString &DatabasePath() const { return FDatabasePath; }
    const QString &TableName() const { return FTableName; }
    bool IsOpen() const { return FConnection != nullptr; }

    // Opens the file (creating it), creates the table when missing and prepares
    // the statements. Throws EPLDatabaseError (locked past the busy timeout, wrong
    // password, not a database).
    void OpenDB();
    // As OpenDB, but a file that cannot be used (not a database with this
    // password, damaged, unreadable, cut to nothing) is moved aside (renamed to "<file>.bad",
    // "<file>.bad2", ...) and created anew. Returns where it was moved, or ""
    // when the file opened as it was. A file in use by another process is
    // left alone (EPLDatabaseError).
    QString OpenOrRecreateDB();
    // The value stored under the name, or an empty text. Throws EPLDatabaseError.
    QString GetValue(const QString &AName);
    // Stores the value under the name. A write that fails (for example still
    // locked after the busy timeout) throws EPLDatabaseError: it is never lost
    // silently.
    void SetValue(const QString &AName, const QString &AValue);
    void CloseDB();

protected:
    QString FTableName;
    sqlite3 *FConnection = nullptr;
    sqlite3_stmt *FInsertQuery = nullptr;
    sqlite3_stmt *FSelectQuery = nullptr;

private:
    [[noreturn]] void RaiseError(int rc, const QString &context = {});
    // PRAGMA quick_check on the open file says "ok".
    bool QuickCheckPassed();
    QString FDatabasePath;
    QString FPassword;
};

// The session store shared by the main process and the render processes:
// TempFolder + "pl_session.db3", table "settings", no password.
class TPLCefExtSettings : public TPLDictionaryDB
{
public:
    TPLCefExtSettings();
    // Deletes the store's file (the store must be closed).
    void DeleteFile();
    const QString &Path() const { return FPath; }

    bool Aborted() { return GetValue("aborted") == QLatin1String("true"); }
    void SetAborted(bool v) { SetValue("aborted", v ? "true" : "false"); }
    bool Running() { return GetValue("running") == QLatin1String("true"); }
    void SetRunning(bool v) { SetValue("running", v ? "true" : "false"); }
    bool HandleMultiPage() { return GetValue("handle-multi-page") == QLatin1String("true"); }
    void SetHandleMultiPage(bool v) { SetValue("handle-multi-page", v ? "true" : "false"); }

private:
    QString FPath;
};

// The store of page scripts with their dates, table "scripts".
class TPLCefExtScripts : public TPLDictionaryDB
{
public:
    explicit TPLCefExtScripts(const QString &APath);
    void Update(const QString &AName, const QString &AISODate, const QString &AContent);
    QString GetContent(const QString &AName) { return GetValue(AName); }
    QString GetISODate(const QString &AName) { return GetValue(AName + ".date"); }
    bool Exists(const QString &AName) { return !GetValue(AName + ".date").isEmpty(); }
};

// Store files, tables and passwords of the program.
extern const QString SessionStoreFileName; // "pl_session.db3" in TempFolder
extern const QString ScriptStoreFileName;  // "scripts.db3" in AppDataDir
extern const QString ScriptStorePassword;
extern const QString DataStoreFileName; // "data.db3" in AppDataDir
extern const QString DataStoreTable;
extern const QString DataStorePassword;

// What the user is told of a store that OpenOrRecreateDB set aside.
QString StoreSetAsideMessage(const QString &APath, const QString &AAside);

// Throws EPLDatabaseError when the linked SQLite library cannot encrypt (it is
// not SQLCipher), so keyed stores would be written in clear.
void CheckDatabaseCipher();
