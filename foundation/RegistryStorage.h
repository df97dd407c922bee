#pragma once

// Program variables bound by address to the values of one settings key, read
// and written all at once. The key "Software\<Maker>\<Product>[\Sub]" under
// HKEY_CURRENT_USER is the user's INI file of <Maker>/<Product> (QSettings,
// IniFormat, UserScope); a sub key is a group in it. Integers and booleans
// are stored as decimal text, the 8-byte kinds as their little-endian bytes.

#include "GeneralHelpers.h"
#include "PLException.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

class QSettings;

class ERegistryException : public Exception
{
public:
    using Exception::Exception;
};

enum TValueType : uint8_t {
    vtBool,         // bool
    vtCurrency,     // int64_t: fixed point, the amount x 10000
    vtDate,         // double: days since 1899-12-30, fraction = time of day
    vtDateTime,     // double
    vtExpandString, // QString (environment references are kept as written)
    vtFloat,        // double
    vtInteger,      // int32_t
    vtString,       // QString
    vtShortString,  // QString of at most 255 characters
    vtTime,         // double
    vtColor         // int32_t
};

// The address of a bound variable; its type must fit the entry's TValueType.
using TBoundVariable = std::variant<bool *, int32_t *, int64_t *, double *, QString *>;

class TRegistryStorage
{
public:
    // Short strings keep at most this many characters.
    static constexpr int ShortStringLength = 255;

    explicit TRegistryStorage(const QString &ARegPath, TRegRoot ARegKey = TRegRoot::HKEY_CURRENT_USER);
    ~TRegistryStorage();
    TRegistryStorage(const TRegistryStorage &) = delete;
    TRegistryStorage &operator=(const TRegistryStorage &) = delete;

    // -1 when an entry of exactly that name exists (the first binding stays);
    // otherwise the index of the new entry. Raises ERegistryException when the
    // variable is null or does not fit the kind.
    int AddValue(const QString &AName, TValueType AType, TBoundVariable AValue);
    // The entry is neither read nor written any more; the stored value stays.
    void DeleteValue(const QString &AName);
    void DeleteValue(int Index);
    void ClearValues();

    int Count() const { return int(FList.size()); }
    int IndexOf(const QString &AName) const;
    QString Names(int Index) const { return FList.at(size_t(Index)).Name; }
    TValueType Types(int Index) const { return FList.at(size_t(Index)).Type; }
    TBoundVariable Variables(int Index) const { return FList.at(size_t(Index)).Value; }

    // Reads every bound value that is stored, in binding order. A value that
    // is missing leaves its variable alone; a value of another kind or one
    // that cannot be read is skipped with the variable kept, and the rest are
    // still read. Returns the names of the skipped values.
    QStringList Read();
    // Writes every bound variable, in binding order. Raises ERegistryException
    // when the settings cannot be written.
    void Write();

    // The settings file that holds the key ("" when the path names none).
    QString FileName() const;

    QString RegPath() const { return FRegPath; }
    void SetRegPath(const QString &AValue) { FRegPath = AValue; }
    TRegRoot RegKey() const { return FRegKey; }
    void SetRegKey(TRegRoot AValue) { FRegKey = AValue; }

private:
    struct TEntry {
        QString Name;
        TValueType Type;
        TBoundVariable Value;
    };

    // The settings file positioned at the key; null when the path names none.
    std::unique_ptr<QSettings> OpenKey() const;

    std::vector<TEntry> FList;
    QString FRegPath;
    TRegRoot FRegKey;
};
