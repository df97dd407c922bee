#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>

enum TArchiveType { atNone, atZip, atRar };
enum TRAROperation { roInitArchive, roListFiles, roExtract, roTest };

// "RAR ERROR: %s (%d, %s)" for a reader error code and the operation.
QString RarErrorText(int ErrorCode, TRAROperation Operation);

// Lists the entries of one ZIP or RAR archive at a time and extracts single
// entries, flat, into its own folder.
//
// Entry names come from the archive and are never trusted: only the name
// part (after the last "/" or "\") is used, without control characters,
// direction marks and variation selectors, confined to the folder; entries of
// one archive that share a name are numbered in list order ("x.jpg",
// "x (2).jpg"), the names the list shows too, among the entries that are
// ever extracted (a link or an entry that needs a password holds no name);
// an entry extracted again, or another archive's entry of the same name,
// replaces the earlier file; only
// regular files are written, never links or devices; an existing file of the
// name is replaced by a new file (never written through); an entry that
// declares a size above the preview ceiling is not extracted at all; an
// entry that outgrows its declared size, the ceiling or the free space is cut
// off and refused; and the ceiling holds for all kept extractions together,
// the oldest being deleted to make room for a new one.
// Encrypted entries are refused, and a multi-volume RAR is read as far as its
// first volume.
class TArchiveExtractor
{
public:
    TArchiveExtractor();

    bool OpenArchive(const QString &FileName);
    // The path of the extracted file, or empty (ErrorMsg tells why). By
    // name, the first listed entry of that name.
    QString ExtractFile(const QString &EntryName);
    QString ExtractFile(int Index);
    // The name the listed entry Index is shown and extracted under; empty
    // for a folder. An entry that is never extracted is shown under its
    // plain name, which it does not hold.
    QString EntryFileName(int Index) const;
    // The uncompressed size of an entry.
    int64_t GetSize(int Index) const;
    // Deletes every file extracted so far (failures ignored).
    void DeleteExtractedFiles();
    // Empties the extraction folder (files and subfolders, the folder itself
    // too); it holds nothing but extracted entries.
    void ClearTempDir();

    const QStringList &FileList() const { return FFileList; }
    const QStringList &ExtractedFiles() const { return FExtractedFiles; }
    QString FileName() const { return FFileName; }
    QString ErrorMsg() const { return FErrorMsg; }
    TArchiveType ArchiveType() const { return FArchiveType; }
    QString TempDir() const { return FTempDir; }
    void SetTempDir(const QString &Value);

    // Free bytes where the extraction folder lies; tests replace it.
    std::function<int64_t(const QString &Folder)> FreeSpace;

    // Entries are extracted to be previewed: together they take at most this
    // (512 MB, or a quarter of the free space when that is less, the space
    // the kept extractions take counting as free).
    static constexpr int64_t MaxPreviewSize = int64_t(512) * 1024 * 1024;
    int64_t PreviewCeiling() const;
    // The bytes the kept extractions take, but for the file Except.
    int64_t KeptSize(const QString &Except = QString()) const;
    // The last extraction was refused because the entry is above the ceiling.
    bool EntryTooLarge() const { return FEntryTooLarge; }

private:
    bool ListEntries(TRAROperation Operation);
    // Deletes the oldest extractions (never Except) until Needed more bytes
    // fit beside the Kept ones within Budget; answers the bytes freed, or -1
    // when they cannot fit.
    int64_t MakeRoom(int64_t &Kept, int64_t Needed, int64_t Budget, const QString &Except);
    void Forget(const QString &File);
    // The file names of the listed entries, numbered where they meet.
    void NameEntries();
    // Where the listed entry Index goes: its file name in the folder.
    QString TargetOf(int Index) const;
    void SetError(int RarCode, TRAROperation Operation, const QString &ZipText);

    QStringList FFileList;
    QList<int64_t> FSizes;
    QList<bool> FPlainFiles; // the listed entries that can be extracted
    QStringList FEntryFileNames;
    QStringList FExtractedFiles; // sorted, no duplicates
    QStringList FKeptOrder;      // the same files, oldest extraction first
    TArchiveType FArchiveType = atNone;
    QString FTempDir;
    QString FFileName;
    QString FErrorMsg;
    bool FEntryTooLarge = false;
};
