/*
 * Binds named variables of fixed kinds to keys in an INI file found from a registry-style path,
 * and reads and writes them through QSettings. AddValue checks that each bound pointer matches its
 * kind and keeps entries in the order they were added. OpenKey maps the path to a maker, a product
 * and a group, and builds a fresh QSettings each time it is called. Read turns stored values back
 * into variables through the Stored helpers and returns the names it could not use. Write stores
 * integers and booleans as decimal text and 64-bit values as eight little-endian bytes, and makes
 * the user's file owner-only before and after the write.
 */
#include "RegistryStorage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QtEndian>

#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// True only when the variant holds the pointer type that Read and Write will take out with
// std::get for this kind; a mismatch would otherwise throw std::bad_variant_access there.
bool FitsKind(TValueType AType, const TBoundVariable &AValue)
{
    switch (AType) {
    case vtBool:
        return std::holds_alternative<bool *>(AValue);
    case vtInteger:
    case vtColor:
        return std::holds_alternative<int32_t *>(AValue);
    case vtCurrency:
        return std::holds_alternative<int64_t *>(AValue);
    case vtDate:
    case vtDateTime:
    case vtFloat:
    case vtTime:
        return std::holds_alternative<double *>(AValue);
    case vtExpandString:
    case vtString:
    case vtShortString:
        return std::holds_alternative<QString *>(AValue);
    }
    // Reached only for a value outside the enum's named members.
    return false;
}

// Takes decimal text, with surrounding spaces trimmed, or an integral variant, and fails for
// anything else or for a value outside the int32 range; for example " 3000000000 " parses but is
// rejected.
bool StoredInt32(const QVariant &AStored, int32_t &AResult)
{
    bool ok = false;
    qlonglong n = 0;
    switch (AStored.typeId()) {
    case QMetaType::QString:
        n = AStored.toString().trimmed().toLongLong(&ok);
        break;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        n = AStored.toLongLong(&ok);
        break;
    default:
        return false;
    }
    if (!ok || n < std::numeric_limits<int32_t>::min() || n > std::numeric_limits<int32_t>::max())
        return false;
    AResult = int32_t(n);
    return true;
}

// Only an eight-byte array counts, the form Bytes8 writes, so a number typed into the file as text
// is refused.
bool StoredBytes8(const QVariant &AStored, quint64 &AResult)
{
    if (AStored.typeId() != QMetaType::QByteArray)
        return false;
    const QByteArray bytes = AStored.toByteArray();
    if (bytes.size() != 8)
        return false;
    AResult = qFromLittleEndian<quint64>(bytes.constData());
    return true;
}

bool StoredText(const QVariant &AStored, QString &AResult)
{
    switch (AStored.typeId()) {
    case QMetaType::QString:
        AResult = AStored.toString();
        return true;
    case QMetaType::QStringList:
        // An unquoted text with commas, as a hand-edited file may hold it.
        AResult = AStored.toStringList().join(QLatin1Char(','));
        return true;
    // Numbers parsed from the file are taken as their decimal text.
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        AResult = AStored.toString();
        return true;
    default:
        return false;
    }
}

// Little-endian, so the stored bytes are the same on every host byte order.
QByteArray Bytes8(quint64 AValue)
{
    QByteArray bytes(8, '\0');
    qToLittleEndian<quint64>(AValue, bytes.data());
    return bytes;
}

// memcpy copies the bit pattern, so NaN, infinities and negative zero come back exactly through
// BitsDouble.
quint64 DoubleBits(double AValue)
{
    quint64 bits;
    std::memcpy(&bits, &AValue, sizeof bits);
    return bits;
}

double BitsDouble(quint64 ABits)
{
    double value;
    std::memcpy(&value, &ABits, sizeof value);
    return value;
}

// The user's settings hold log-ins (the proxy's user and password): the file
// is made the user's alone before anything is written to it. QSettings writes
// a new file beside it and gives it the mode of the one it replaces, so a
// missing file is made first, empty and owner-only, and a wider one (left by
// an older version or by hand) is narrowed.
void MakeOwnerOnly(const QString &AFileName)
{
    QDir().mkpath(QFileInfo(AFileName).absolutePath());
    const QByteArray path = QFile::encodeName(AFileName);
    // O_EXCL makes this fail when the file already exists, so an existing file is never truncated;
    // only a new file gets mode 0600.
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
        return;
    }
    struct stat st;
    // Only a regular file with group or other bits set is changed; 0644 becomes 0600. Failures of
    // stat and chmod are ignored.
    if (::stat(path.constData(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) != 0)
        ::chmod(path.constData(), st.st_mode & 0700);
}

} // namespace

TRegistryStorage::TRegistryStorage(const QString &ARegPath, TRegRoot ARegKey)
    : FRegPath(ARegPath), FRegKey(ARegKey)
{
}

TRegistryStorage::~TRegistryStorage()
{
    ClearValues();
}

int TRegistryStorage::AddValue(const QString &AName, TValueType AType, TBoundVariable AValue)
{
    // Every alternative is a pointer, so the same visitor checks for null whichever one is held.
    const bool isNull = std::visit([](auto *p) { return p == nullptr; }, AValue);
    if (isNull || !FitsKind(AType, AValue))
        throw ERegistryException(
            QStringLiteral("The variable bound to \"%1\" does not fit its kind").arg(AName));
    // A duplicate name is refused with -1 and the first binding stays.
    if (IndexOf(AName) >= 0)
        return -1;
    FList.push_back({AName, AType, AValue});
    return int(FList.size()) - 1;
}

int TRegistryStorage::IndexOf(const QString &AName) const
{
    for (size_t i = 0; i < FList.size(); ++i)
        if (FList[i].Name == AName)
            return int(i);
    return -1;
}

void TRegistryStorage::DeleteValue(const QString &AName)
{
    const int index = IndexOf(AName);
    if (index >= 0)
        FList.erase(FList.begin() + index);
}

void TRegistryStorage::DeleteValue(int Index)
{
    if (Index < 0 || Index >= Count())
        throw ERegistryException(QStringLiteral("List index out of bounds (%1)").arg(Index));
    FList.erase(FList.begin() + Index);
}

void TRegistryStorage::ClearValues()
{
    while (!FList.empty())
        FList.pop_back();
}

QString TRegistryStorage::FileName() const
{
    // An unusable path gives an empty name.
    const std::unique_ptr<QSettings> settings = OpenKey();
    return settings ? settings->fileName() : QString();
}

std::unique_ptr<QSettings> TRegistryStorage::OpenKey() const
{
    // Either separator is accepted. A leading "Software" is dropped, the next segment is the
    // maker, the one after is the product (the maker again when absent), and the rest becomes a
    // group: "Software\M\P\G1\G2" gives maker M, product P, group "G1/G2".
    QString path = FRegPath;
    path.replace(QLatin1Char('/'), QLatin1Char('\\'));
    QStringList parts = path.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    if (!parts.isEmpty() && parts.first().compare(QLatin1String("Software"), Qt::CaseInsensitive) == 0)
        parts.removeFirst();
    if (parts.isEmpty())
        return nullptr;
    const QString maker = parts.takeFirst();
    const QString product = parts.isEmpty() ? maker : parts.takeFirst();
    // Every root other than the current user's gives the system scope.
    const auto scope = FRegKey == TRegRoot::HKEY_CURRENT_USER ? QSettings::UserScope : QSettings::SystemScope;
    auto settings = std::make_unique<QSettings>(QSettings::IniFormat, scope, maker, product);
    if (!parts.isEmpty())
        settings->beginGroup(parts.join(QLatin1Char('/')));
    return settings;
}

QStringList TRegistryStorage::Read()
{
    QStringList skipped;
    const std::unique_ptr<QSettings> settings = OpenKey();
    if (!settings)
        return skipped;
    for (const TEntry &entry : FList) {
        // A name absent from the file leaves its variable untouched and is not reported.
        if (!settings->contains(entry.Name))
            continue;
        const QVariant stored = settings->value(entry.Name);
        bool ok = false;
        switch (entry.Type) {
        case vtBool: {
            int32_t n = 0;
            ok = StoredInt32(stored, n);
            // A true or false value that is not an integer counts as 1 or 0.
            if (!ok && stored.typeId() == QMetaType::Bool) {
                n = stored.toBool() ? 1 : 0;
                ok = true;
            }
            if (ok)
                *std::get<bool *>(entry.Value) = n != 0;
            break;
        }
        case vtInteger:
        case vtColor: {
            int32_t n = 0;
            ok = StoredInt32(stored, n);
            if (ok)
                *std::get<int32_t *>(entry.Value) = n;
            break;
        }
        case vtCurrency: {
            quint64 bits = 0;
            ok = StoredBytes8(stored, bits);
            // The bits are taken as signed, so the whole int64 range comes back.
            if (ok)
                *std::get<int64_t *>(entry.Value) = int64_t(bits);
            break;
        }
        case vtDate:
        case vtDateTime:
        case vtFloat:
        case vtTime: {
            quint64 bits = 0;
            ok = StoredBytes8(stored, bits);
            if (ok)
                *std::get<double *>(entry.Value) = BitsDouble(bits);
            break;
        }
        case vtExpandString:
        case vtString:
        case vtShortString: {
            QString text;
            ok = StoredText(stored, text);
            if (ok)
                *std::get<QString *>(entry.Value) =
                    entry.Type == vtShortString ? text.left(ShortStringLength) : text;
            break;
        }
        }
        // A value that cannot be used leaves its variable as it was and is reported by name.
        if (!ok)
            skipped.append(entry.Name);
    }
    return skipped;
}

void TRegistryStorage::Write()
{
    const std::unique_ptr<QSettings> settings = OpenKey();
    if (!settings)
        throw ERegistryException(QStringLiteral("Failed to create key %1").arg(FRegPath));
    // Checked before anything changes, so a read-only file raises before the file's mode or any
    // value is touched.
    if (!settings->isWritable())
        throw ERegistryException(
            QStringLiteral("Failed to write the settings file %1").arg(settings->fileName()));
    const bool usersOwn = FRegKey == TRegRoot::HKEY_CURRENT_USER;
    // Only the file in the user's scope is narrowed.
    if (usersOwn)
        MakeOwnerOnly(settings->fileName());
    for (const TEntry &entry : FList) {
        QVariant value;
        switch (entry.Type) {
        case vtBool:
            // Written as "1" or "0" so that StoredInt32 reads it back.
            value = QString::number(*std::get<bool *>(entry.Value) ? 1 : 0);
            break;
        case vtInteger:
        case vtColor:
            value = QString::number(*std::get<int32_t *>(entry.Value));
            break;
        case vtCurrency:
            value = Bytes8(quint64(*std::get<int64_t *>(entry.Value)));
            break;
        case vtDate:
        case vtDateTime:
        case vtFloat:
        case vtTime:
            value = Bytes8(DoubleBits(*std::get<double *>(entry.Value)));
            break;
        case vtExpandString:
        case vtString:
            value = *std::get<QString *>(entry.Value);
            break;
        case vtShortString:
            value = std::get<QString *>(entry.Value)->left(ShortStringLength);
            break;
        }
        settings->setValue(entry.Name, value);
    }
    settings->sync();
    // Called again after sync so the file as written also ends up owner-only.
    if (usersOwn)
        MakeOwnerOnly(settings->fileName());
    // A format error only tells that the old file held lines it could not
    // parse; the values have been written over it all the same.
    if (settings->status() == QSettings::AccessError)
        throw ERegistryException(
            QStringLiteral("Failed to write the settings file %1").arg(settings->fileName()));
}
