#pragma once

#include "StrList.h"
#include "SystemMimeSource.h"

#include <QString>
#include <memory>

// One extension of the table: its MIME type and the category it came with.
class TExtIndexItem : public TObject
{
public:
    QString Mime;
    int Cat = -1;
};

// Maps file extensions to MIME types and groups MIME types into named
// categories. Categories whose name begins with "*" are hidden (never saved).
// Main thread only.
class TMimeTypes
{
public:
    static constexpr const char *CacheCategory = "*Cache";
    static constexpr const char *HtmlCategory = "*HTML Pages";

    TMimeTypes();
    ~TMimeTypes();
    TMimeTypes(const TMimeTypes &) = delete;
    TMimeTypes &operator=(const TMimeTypes &) = delete;

    void Clear(bool ACreateHidden);
    void LoadDefault();
    int AddCat(const QString &ACat);
    // ACat -1 means the category added last. Returns the extension's index.
    int Add(const QString &AExt, const QString &AMime, int ACat = -1);

    // MIME type of a file name or of an extension (".jpg"); asks the system
    // for unknown extensions and keeps its answers in "*Cache".
    QString Get(const QString &AFileName);
    QString GetFromUrl(const QString &AURL);
    QString GetFromContentDisposition(const QString &AContentDisposition) const;
    QString GetExtension(const QString &AMimeType);
    // The type's extensions without dots, comma-separated, in the order added.
    QString GetMimeExts(const QString &AMime) const;
    QString MimeExts(const QString &AMime) const { return GetMimeExts(AMime); }

    // Raise EFileError when the file cannot be read or written.
    void LoadFromFile(const QString &AFileName);
    void SaveToFile(const QString &AFileName, bool ASkipHidden = true) const;

    QString GetCat(int Index) const;
    QString Cat(int Index) const { return GetCat(Index); }
    int CatCount() const;
    int GetMimeByCatCount(int ACat) const;
    int MimeByCatCount(int ACat) const { return GetMimeByCatCount(ACat); }
    QString GetMimeByCat(int ACat, int Index) const;
    QString MimeByCat(int ACat, int Index) const { return GetMimeByCat(ACat, Index); }
    QString Exts(int Index) const;
    int ExtCount() const;
    QString Mimes(int Index) const;
    int MimeCount() const;
    int LastCatIdx() const { return FLastCatIdx; }

    void SetSystemSource(std::unique_ptr<TSystemMimeSource> ASource);
    TSystemMimeSource *SystemSource() const { return FSystem.get(); }

private:
    TStrList *CatMimes(int ACat) const;

    TStrList FExtIndex;  // ".ext" -> TExtIndexItem (owned)
    TStrList FMimeIndex; // MIME type -> TStrList of extensions without dot (owned)
    TStrList FCats;      // category name -> sorted TStrList of MIME types (owned)
    int FLastCatIdx = -2;
    std::unique_ptr<TSystemMimeSource> FSystem;
};

// The program-wide table, filled with the built-in defaults at start.
TMimeTypes &GetMimeTable();
extern TMimeTypes &MimeTable;
