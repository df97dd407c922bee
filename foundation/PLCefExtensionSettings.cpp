#define SQLITE_HAS_CODEC 1
#include "PLCefExtensionSettings.h"

#include "GeneralHelpers.h"

#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <sqlcipher/sqlite3.h>

const QString SessionStoreFileName = QStringLiteral("pl_session.db3");
const QString ScriptStoreFileName = QStringLiteral("scripts.db3");
const QString ScriptStorePassword = QStringLiteral("Qibrantosulem");
const QString DataStoreFileName = QStringLiteral("data.db3");
const QString DataStoreTable = QStringLiteral("data");
const QString DataStorePassword = QStringLiteral("Hoplarimventu_sago");

namespace
{

constexpr int BusyTimeoutMs = 10000;

// Runs one statement that returns no rows needed by the caller.
int Exec(sqlite3 *db, const char *sql)
{
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
}

// What stops a file from opening because of the file itself: not a
// database (or a wrong key), damaged, no permission to read or write it.
// A file that another process holds is in use, not unusable.
bool FileLooksUnusable(int rc)
{
    switch (rc & 0xff) {
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
    case SQLITE_READONLY:
    case SQLITE_IOERR:
    case SQLITE_AUTH:
    case SQLITE_FORMAT:
    case SQLITE_EMPTY:
        return true;
    default:
        return false;
    }
}

} // namespace

void CheckDatabaseCipher()
{
    // 0 unknown, 1 SQLCipher, 2 something else
    static std::atomic<int> state{0};
    if (state.load() == 1)
        return;
    if (state.load() == 0) {
        sqlite3 *db = nullptr;
        bool ok = false;
        if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) ==
            SQLITE_OK) {
            sqlite3_stmt *st = nullptr;
            if (sqlite3_prepare_v2(db, "PRAGMA cipher_version;", -1, &st, nullptr) == SQLITE_OK &&
                sqlite3_step(st) == SQLITE_ROW) {
                const auto *text = sqlite3_column_text(st, 0);
                ok = text && *text;
            }
            sqlite3_finalize(st);
        }
        sqlite3_close(db);
        state.store(ok ? 1 : 2);
    }
    if (state.load() != 1)
        throw EPLDatabaseError("The database library cannot encrypt (SQLCipher expected)", SQLITE_ERROR);
}

TPLDictionaryDB::TPLDictionaryDB(const QString &APath, const QString &ATableName)
    : FTableName(ATableName), FDatabasePath(APath)
{
}

TPLDictionaryDB::~TPLDictionaryDB()
{
    CloseDB();
}

void TPLDictionaryDB::RaiseError(int rc, const QString &context)
{
    QString msg =
        FConnection ? QString::fromUtf8(sqlite3_errmsg(FConnection)) : QString::fromUtf8(sqlite3_errstr(rc));
    if (msg.isEmpty())
        msg = QString::fromUtf8(sqlite3_errstr(rc));
    if (!context.isEmpty())
        msg = context + ": " + msg;
    throw EPLDatabaseError(msg, rc & 0xff);
}

void TPLDictionaryDB::OpenDB()
{
    CloseDB();
    CheckDatabaseCipher();
    // An empty folder (no private temporary folder) must not put the store
    // into whatever the current directory is.
    if (QFileInfo(FDatabasePath).isRelative())
        throw EPLDatabaseError("unable to open database file: " + FDatabasePath, SQLITE_CANTOPEN);
    const QByteArray path = QFile::encodeName(FDatabasePath);
    int rc = sqlite3_open_v2(path.constData(), &FConnection,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    try {
        if (rc != SQLITE_OK)
            RaiseError(rc, FDatabasePath);
        sqlite3_extended_result_codes(FConnection, 0);
        if (!FPassword.isEmpty()) {
            const QByteArray key = FPassword.toUtf8();
            rc = sqlite3_key(FConnection, key.constData(), key.size());
            if (rc != SQLITE_OK)
                RaiseError(rc);
        }
        sqlite3_busy_timeout(FConnection, BusyTimeoutMs);
        // The first statement that reads the file also tells a wrong key or a
        // file that is not a database.
        if ((rc = Exec(FConnection, "PRAGMA locking_mode=NORMAL;")) != SQLITE_OK ||
            (rc = Exec(FConnection, "PRAGMA synchronous=FULL;")) != SQLITE_OK)
            RaiseError(rc);
        const QByteArray table = FTableName.toUtf8();
        const QByteArray create =
            "CREATE TABLE IF NOT EXISTS " + table + " (name text primary key not null, value text not null);";
        if ((rc = Exec(FConnection, create.constData())) != SQLITE_OK)
            RaiseError(rc);
        const QByteArray insert =
            "INSERT OR REPLACE INTO " + table + " (name, value) VALUES (:name, :value);";
        if ((rc = sqlite3_prepare_v2(FConnection, insert.constData(), -1, &FInsertQuery, nullptr)) !=
            SQLITE_OK)
            RaiseError(rc);
        const QByteArray select = "SELECT value FROM " + table + " WHERE name=:name;";
        if ((rc = sqlite3_prepare_v2(FConnection, select.constData(), -1, &FSelectQuery, nullptr)) !=
            SQLITE_OK)
            RaiseError(rc);
    } catch (...) {
        CloseDB();
        throw;
    }
}

QString StoreSetAsideMessage(const QString &APath, const QString &AAside)
{
    return QStringLiteral("The store \"%1\" could not be opened; it was set aside as \"%2\" and a new one "
                          "was made.")
        .arg(APath, AAside);
}

QString TPLDictionaryDB::OpenOrRecreateDB()
{
    // A store that was cut to nothing would open as a new, empty one.
    const QFileInfo info(FDatabasePath);
    if (!info.exists() || info.size() > 0 || info.isRelative()) {
        try {
            OpenDB();
            // Every page read once: a file cut short or damaged further in
            // opens without a word and fails only when that part is used.
            if (QuickCheckPassed())
                return QString();
            CloseDB();
        } catch (const EPLDatabaseError &e) {
            if (!FileLooksUnusable(e.Code()) || info.isRelative() || !QFileInfo::exists(FDatabasePath))
                throw;
        }
    }
    // Kept for inspection (or for the user to restore), never deleted: a file
    // that only could not be read may still hold everything.
    QString aside = FDatabasePath + ".bad";
    for (int n = 2; QFileInfo::exists(aside); ++n)
        aside = FDatabasePath + ".bad" + QString::number(n);
    if (!QFile::rename(FDatabasePath, aside))
        throw EPLDatabaseError(
            QStringLiteral("Cannot set aside the unusable database file: ") + FDatabasePath, SQLITE_CANTOPEN);
    for (const char *suffix : {"-journal", "-wal", "-shm"})
        if (QFileInfo::exists(FDatabasePath + suffix))
            QFile::rename(FDatabasePath + suffix, aside + suffix);
    OpenDB();
    return aside;
}

bool TPLDictionaryDB::QuickCheckPassed()
{
    sqlite3_stmt *st = nullptr;
    bool ok = false;
    if (sqlite3_prepare_v2(FConnection, "PRAGMA quick_check;", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW) {
        const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(st, 0));
        ok = text && qstrcmp(text, "ok") == 0;
    }
    sqlite3_finalize(st);
    return ok;
}

QString TPLDictionaryDB::GetValue(const QString &AName)
{
    if (!FSelectQuery)
        throw EPLDatabaseError("Database is not open: " + FDatabasePath, SQLITE_MISUSE);
    const QByteArray name = AName.toLower().toUtf8();
    sqlite3_reset(FSelectQuery);
    sqlite3_bind_text(FSelectQuery, 1, name.constData(), name.size(), SQLITE_TRANSIENT);
    const int rc = sqlite3_step(FSelectQuery);
    QString result;
    if (rc == SQLITE_ROW) {
        const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(FSelectQuery, 0));
        result = QString::fromUtf8(text, sqlite3_column_bytes(FSelectQuery, 0));
    }
    // Resetting ends the read transaction, so other processes can write.
    sqlite3_reset(FSelectQuery);
    sqlite3_clear_bindings(FSelectQuery);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        RaiseError(rc);
    return result;
}

void TPLDictionaryDB::SetValue(const QString &AName, const QString &AValue)
{
    if (!FInsertQuery)
        throw EPLDatabaseError("Database is not open: " + FDatabasePath, SQLITE_MISUSE);
    const QByteArray name = AName.toLower().toUtf8();
    const QByteArray value = AValue.toUtf8();
    sqlite3_reset(FInsertQuery);
    sqlite3_bind_text(FInsertQuery, 1, name.constData(), name.size(), SQLITE_TRANSIENT);
    // A null QString would bind NULL and break the not-null constraint.
    sqlite3_bind_text(FInsertQuery, 2, value.constData() ? value.constData() : "", value.size(),
                      SQLITE_TRANSIENT);
    const int rc = sqlite3_step(FInsertQuery);
    sqlite3_reset(FInsertQuery);
    sqlite3_clear_bindings(FInsertQuery);
    if (rc != SQLITE_DONE)
        RaiseError(rc, "DB ERROR");
}

void TPLDictionaryDB::CloseDB()
{
    if (FInsertQuery) {
        sqlite3_finalize(FInsertQuery);
        FInsertQuery = nullptr;
    }
    if (FSelectQuery) {
        sqlite3_finalize(FSelectQuery);
        FSelectQuery = nullptr;
    }
    if (FConnection) {
        sqlite3_close_v2(FConnection);
        FConnection = nullptr;
    }
}

TPLCefExtSettings::TPLCefExtSettings()
    : TPLDictionaryDB(TempFolder() + SessionStoreFileName, QStringLiteral("settings")),
      FPath(TempFolder() + SessionStoreFileName)
{
}

void TPLCefExtSettings::DeleteFile()
{
    if (QFileInfo::exists(FPath))
        QFile::remove(FPath);
}

TPLCefExtScripts::TPLCefExtScripts(const QString &APath) : TPLDictionaryDB(APath, QStringLiteral("scripts"))
{
}

void TPLCefExtScripts::Update(const QString &AName, const QString &AISODate, const QString &AContent)
{
    SetValue(AName, AContent);
    SetValue(AName + ".date", AISODate);
}
