#include "ArchiveExtractor.h"

#include "GeneralHelpers.h"
#include "PathSafety.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QStorageInfo>
#include <QTemporaryFile>
#include <algorithm>
#include <archive.h>
#include <archive_entry.h>
#include <cerrno>
#include <cstdio>
#include <memory>

namespace
{

// libarchive's own error numbers (not in its public header).
constexpr int ErrnoFileFormat = EILSEQ;
constexpr int ErrnoMisc = -1;

// The reader's error codes.
enum : int {
    rarNoMemory = 11,
    rarBadData = 12,
    rarBadArchive = 13,
    rarUnknownFormat = 14,
    rarOpenError = 15,
    rarCreateError = 16,
    rarCloseError = 17,
    rarReadError = 18,
    rarWriteError = 19,
    rarUnknown = 21,
};

struct TArchiveCloser {
    void operator()(archive *A) const { archive_read_free(A); }
};
using TArchivePtr = std::unique_ptr<archive, TArchiveCloser>;

TArchivePtr OpenReader(const QString &FileName, TArchiveType Type)
{
    TArchivePtr A(archive_read_new());
    if (!A)
        return A;
    if (Type == atZip) {
        archive_read_support_format_zip(A.get());
    } else {
        archive_read_support_format_rar(A.get());
        archive_read_support_format_rar5(A.get());
    }
    archive_read_open_filename(A.get(), QFile::encodeName(FileName).constData(), 64 * 1024);
    return A;
}

QString EntryName(archive_entry *E)
{
    if (const char *Utf8 = archive_entry_pathname_utf8(E))
        return QString::fromUtf8(Utf8);
    if (const char *Raw = archive_entry_pathname(E))
        return QString::fromLocal8Bit(Raw);
    return QString();
}

// A listed entry of the archive type: RAR folders are left out, and so are
// RAR entries that need a password.
bool IsListed(archive_entry *E, TArchiveType Type)
{
    if (Type != atRar)
        return true;
    return archive_entry_filetype(E) != AE_IFDIR && !archive_entry_is_encrypted(E);
}

// Only plain files without a password are ever written: a link or device
// entry is listed but never made, and a folder entry has nothing to show.
bool IsPlainFile(archive_entry *E)
{
    return archive_entry_filetype(E) == AE_IFREG && !archive_entry_hardlink(E) && !archive_entry_symlink(E) &&
           !archive_entry_is_encrypted(E);
}

int CodeOfErrno(int Errno)
{
    if (Errno == ENOMEM)
        return rarNoMemory;
    if (Errno == ENOENT || Errno == EACCES || Errno == EISDIR)
        return rarOpenError;
    if (Errno == ErrnoFileFormat)
        return rarBadArchive;
    if (Errno == ErrnoMisc)
        return rarBadData;
    return rarUnknown;
}

QString ArchiveError(archive *A)
{
    const char *Text = A ? archive_error_string(A) : nullptr;
    return Text ? QString::fromUtf8(Text) : QStringLiteral("Unknown error");
}

int64_t SystemFreeSpace(const QString &Folder)
{
    const QStorageInfo Info(Folder);
    return Info.isValid() ? Info.bytesAvailable() : -1;
}

} // namespace

QString RarErrorText(int ErrorCode, TRAROperation Operation)
{
    QString Text;
    switch (ErrorCode) {
    case 0:
        break;
    case 11:
        Text = QStringLiteral("No memory");
        break;
    case 12:
        Text = QStringLiteral("File corrupted");
        break;
    case 13:
        Text = QStringLiteral("Bad archive file");
        break;
    case 14:
        Text = QStringLiteral("Unknown format");
        break;
    case 15:
        Text = QStringLiteral("Volume error");
        break;
    case 16:
        Text = QStringLiteral("Error on create file");
        break;
    case 17:
        Text = QStringLiteral("Error on close");
        break;
    case 18:
        Text = QStringLiteral("Read error");
        break;
    case 19:
        Text = QStringLiteral("Write error");
        break;
    case 20:
        Text = QStringLiteral("Buffer too small");
        break;
    case 21:
        Text = QStringLiteral("Unknown error");
        break;
    default:
        Text = QStringLiteral("Unknown");
        break;
    }
    static const char *const Names[] = {"InitArchive", "ListFiles", "Extract", "Test"};
    return QStringLiteral("RAR ERROR: %1 (%2, %3)")
        .arg(Text)
        .arg(ErrorCode)
        .arg(QString::fromLatin1(Names[Operation]));
}

TArchiveExtractor::TArchiveExtractor()
{
    const QString Temp = TempFolder();
    if (!Temp.isEmpty())
        FTempDir = Temp + QStringLiteral("Pelmora/ExtractedFiles/");
    FreeSpace = SystemFreeSpace;
}

void TArchiveExtractor::SetTempDir(const QString &Value)
{
    FTempDir = AddPathSlash(Value);
}

void TArchiveExtractor::SetError(int RarCode, TRAROperation Operation, const QString &ZipText)
{
    FErrorMsg = FArchiveType == atRar ? RarErrorText(RarCode, Operation) : ZipText;
}

bool TArchiveExtractor::OpenArchive(const QString &FileName)
{
    if (!FFileName.isEmpty() && FileName == FFileName)
        return true;
    FFileName = FileName;
    FFileList.clear();
    FSizes.clear();
    FPlainFiles.clear();
    FEntryFileNames.clear();
    const QString Ext = QFileInfo(FileName).suffix().toLower();
    if (Ext == QLatin1String("zip"))
        FArchiveType = atZip;
    else if (Ext == QLatin1String("rar"))
        FArchiveType = atRar;
    else {
        FFileName.clear();
        return false;
    }
    if (!ListEntries(roListFiles)) {
        // A failed archive is not the open one: the next attempt tries again.
        FFileName.clear();
        FFileList.clear();
        FSizes.clear();
        FPlainFiles.clear();
        return false;
    }
    NameEntries();
    return true;
}

bool TArchiveExtractor::ListEntries(TRAROperation Operation)
{
    TArchivePtr A = OpenReader(FFileName, FArchiveType);
    if (!A) {
        SetError(rarNoMemory, roInitArchive, QStringLiteral("Out of memory"));
        return false;
    }
    archive_entry *E = nullptr;
    bool First = true;
    for (;;) {
        const int R = archive_read_next_header(A.get(), &E);
        if (R == ARCHIVE_EOF)
            return true;
        if (R < ARCHIVE_WARN) {
            // The first header tells a file that is no archive of the kind.
            const int Errno = archive_errno(A.get());
            const int Code = First && Errno == ErrnoFileFormat ? rarUnknownFormat : CodeOfErrno(Errno);
            SetError(Code, First ? roInitArchive : Operation, ArchiveError(A.get()));
            // Entries read before a damaged one stay listed.
            return !First;
        }
        First = false;
        if (!IsListed(E, FArchiveType))
            continue;
        FFileList << EntryName(E);
        FSizes << (archive_entry_size_is_set(E) ? archive_entry_size(E) : 0);
        FPlainFiles << IsPlainFile(E);
    }
}

int64_t TArchiveExtractor::GetSize(int Index) const
{
    return Index >= 0 && Index < FSizes.size() ? FSizes.at(Index) : 0;
}

QString TArchiveExtractor::ExtractFile(const QString &EntryName)
{
    const qsizetype Index = FFileList.indexOf(EntryName);
    if (Index < 0) {
        FEntryTooLarge = false;
        SetError(rarBadData, roExtract,
                 QStringLiteral("Cannot find \"%1\" in the archive").arg(StripControlChars(EntryName)));
        return QString();
    }
    return ExtractFile(int(Index));
}

int64_t TArchiveExtractor::PreviewCeiling() const
{
    const int64_t Free = FreeSpace ? FreeSpace(FTempDir) : -1;
    return Free >= 0 ? std::min(MaxPreviewSize, (Free + KeptSize()) / 4) : MaxPreviewSize;
}

int64_t TArchiveExtractor::KeptSize(const QString &Except) const
{
    int64_t Sum = 0;
    for (const QString &F : FKeptOrder)
        if (F != Except)
            Sum += std::max<int64_t>(0, QFileInfo(F).size());
    return Sum;
}

void TArchiveExtractor::Forget(const QString &File)
{
    FKeptOrder.removeAll(File);
    FExtractedFiles.removeAll(File);
}

void TArchiveExtractor::NameEntries()
{
    FEntryFileNames.clear();
    QSet<QString> Taken;
    // For each name met more than once, the number its next entry tries
    // first: an archive of many entries of one name is named in one pass.
    QHash<QString, int> NextNumber;
    for (qsizetype Index = 0; Index < FFileList.size(); ++Index) {
        const QString &Entry = FFileList.at(Index);
        // The name part only ("/" and "\" both end a folder name), shown by
        // the list, the preview and the file manager: without controls and
        // direction marks. A folder has none.
        const qsizetype Cut =
            std::max(Entry.lastIndexOf(QLatin1Char('/')), Entry.lastIndexOf(QLatin1Char('\\')));
        if (!Entry.isEmpty() && Cut == Entry.size() - 1) {
            FEntryFileNames << QString();
            continue;
        }
        const QString Root = QStringLiteral("/");
        QString Name = ConfinePath(Root, StripControlChars(Entry.mid(Cut + 1))).mid(Root.size());
        // An entry that is never extracted leaves its name to the files.
        if (!FPlainFiles.value(Index)) {
            FEntryFileNames << Name;
            continue;
        }
        if (Taken.contains(Name)) {
            // An earlier entry has the name: this one becomes "name (2).ext", "name (3).ext"...
            const qsizetype Dot = Name.lastIndexOf(QLatin1Char('.'));
            const bool KeepExt = Dot > 0 && Name.size() - Dot <= 16;
            const QString Stem = KeepExt ? Name.left(Dot) : Name;
            const QString Ext = KeepExt ? Name.mid(Dot) : QString();
            int &N = NextNumber[Name];
            N = std::max(N, 2);
            QString Numbered;
            do {
                const QString Suffix = QStringLiteral(" (%1)").arg(N++) + Ext;
                Numbered = FitNameBytes(Stem, MaxNameBytes - int(Suffix.toUtf8().size())) + Suffix;
            } while (Taken.contains(Numbered));
            Name = Numbered;
        }
        Taken.insert(Name);
        FEntryFileNames << Name;
    }
}

QString TArchiveExtractor::EntryFileName(int Index) const
{
    return FEntryFileNames.value(Index);
}

QString TArchiveExtractor::TargetOf(int Index) const
{
    const QString Name = EntryFileName(Index);
    return Name.isEmpty() || !FPlainFiles.value(Index) ? QString() : ConfinePath(FTempDir, Name);
}

int64_t TArchiveExtractor::MakeRoom(int64_t &Kept, int64_t Needed, int64_t Budget, const QString &Except)
{
    int64_t Freed = 0;
    while (Kept + Needed > Budget) {
        const auto Oldest = std::find_if(FKeptOrder.cbegin(), FKeptOrder.cend(),
                                         [&Except](const QString &F) { return F != Except; });
        if (Oldest == FKeptOrder.cend())
            return -1;
        const QString File = *Oldest;
        const int64_t Size = std::max<int64_t>(0, QFileInfo(File).size());
        if (!QFile::remove(File) && QFileInfo::exists(File))
            return -1;
        Forget(File);
        Kept -= Size;
        Freed += Size;
    }
    return Freed;
}

QString TArchiveExtractor::ExtractFile(int Index)
{
    FEntryTooLarge = false;
    if (Index < 0 || Index >= FFileList.size())
        return QString();
    if (FTempDir.isEmpty() || !CreateFolderPath(FTempDir) || FArchiveType == atNone || FFileName.isEmpty())
        return QString();
    // Entry names are shown in messages: without controls and direction marks.
    const QString EntryName = StripControlChars(FFileList.at(Index));
    TArchivePtr A = OpenReader(FFileName, FArchiveType);
    if (!A) {
        SetError(rarNoMemory, roExtract, QStringLiteral("Out of memory"));
        return QString();
    }
    // An archive may hold several entries of one name: the entry is found by
    // its place among the listed ones.
    archive_entry *E = nullptr;
    for (int Listed = -1; Listed < Index;) {
        const int R = archive_read_next_header(A.get(), &E);
        if (R == ARCHIVE_EOF) {
            SetError(rarBadData, roExtract,
                     QStringLiteral("Cannot find \"%1\" in the archive").arg(EntryName));
            return QString();
        }
        if (R < ARCHIVE_WARN) {
            SetError(CodeOfErrno(archive_errno(A.get())), roExtract, ArchiveError(A.get()));
            return QString();
        }
        if (IsListed(E, FArchiveType))
            ++Listed;
    }
    if (::EntryName(E) != FFileList.at(Index)) {
        SetError(rarBadData, roExtract, QStringLiteral("Cannot find \"%1\" in the archive").arg(EntryName));
        return QString();
    }
    if (archive_entry_filetype(E) != AE_IFREG || archive_entry_hardlink(E) || archive_entry_symlink(E)) {
        SetError(rarCreateError, roExtract, QStringLiteral("\"%1\" is not a file").arg(EntryName));
        return QString();
    }
    if (archive_entry_is_encrypted(E)) {
        SetError(rarUnknown, roExtract, QStringLiteral("\"%1\" needs a password").arg(EntryName));
        return QString();
    }

    const QString Target = TargetOf(Index);
    if (!IsPathInside(FTempDir, Target)) {
        SetError(rarCreateError, roExtract, QStringLiteral("Cannot extract file"));
        return QString();
    }

    const int64_t Declared = archive_entry_size_is_set(E) ? archive_entry_size(E) : -1;
    const int64_t Free = FreeSpace ? FreeSpace(FTempDir) : -1;
    // A little room is always left on the disk.
    int64_t Room = Free >= 0 ? std::max<int64_t>(0, Free - 16 * 1024 * 1024) : -1;
    // The ceiling is for everything kept: what the earlier extractions take
    // counts as free, and they make way for the new one, oldest first. A file
    // of the same name is replaced, so it does not count.
    int64_t Kept = KeptSize(Target);
    const int64_t Ceiling = Free >= 0 ? std::min(MaxPreviewSize, (Free + Kept) / 4) : MaxPreviewSize;
    const auto Fit = [&](int64_t Size) {
        const int64_t Freed = MakeRoom(Kept, Size, Ceiling, Target);
        if (Freed > 0 && Room >= 0)
            Room += Freed;
        return Freed >= 0;
    };
    const auto TooLarge = [&](int64_t Size) {
        FEntryTooLarge = true;
        SetError(rarWriteError, roExtract,
                 QStringLiteral("\"%1\" is too large to be extracted for the preview (%2; the limit is %3).")
                     .arg(EntryName, FormatByteSize(Size), FormatByteSize(Ceiling)));
    };
    if (Declared > Ceiling || (Declared > 0 && !Fit(Declared))) {
        TooLarge(Declared);
        return QString();
    }

    QTemporaryFile Tmp(FTempDir + QStringLiteral(".extract-XXXXXX"));
    if (!Tmp.open()) {
        SetError(rarCreateError, roExtract, Tmp.errorString());
        return QString();
    }
    int64_t Written = 0;
    QByteArray Buffer(64 * 1024, Qt::Uninitialized);
    for (;;) {
        const la_ssize_t N = archive_read_data(A.get(), Buffer.data(), size_t(Buffer.size()));
        if (N == 0)
            break;
        if (N < 0) {
            SetError(archive_errno(A.get()) == ENOMEM ? rarNoMemory : rarBadData, roExtract,
                     ArchiveError(A.get()));
            return QString();
        }
        Written += N;
        if (Written > Ceiling || !Fit(Written)) {
            TooLarge(Written);
            return QString();
        }
        // An entry larger than it claims, or than the disk can take, is a
        // decompression bomb or a broken archive: it is not kept.
        if ((Declared >= 0 && Written > Declared) || (Room >= 0 && Written > Room)) {
            SetError(rarWriteError, roExtract, QStringLiteral("Cannot extract file"));
            return QString();
        }
        if (Tmp.write(Buffer.constData(), N) != N) {
            SetError(rarWriteError, roExtract, Tmp.errorString());
            return QString();
        }
    }
    if (!Tmp.flush()) {
        SetError(rarWriteError, roExtract, Tmp.errorString());
        return QString();
    }
    Tmp.close();
    // The new file takes the name: whatever had it (an older entry, a link)
    // is replaced, never written through.
    if (std::rename(QFile::encodeName(Tmp.fileName()).constData(), QFile::encodeName(Target).constData()) !=
        0) {
        SetError(rarCloseError, roExtract, SystemErrorText(errno));
        return QString();
    }
    Tmp.setAutoRemove(false);
    QFile::setPermissions(Target, QFile::ReadOwner | QFile::WriteOwner);
    const auto At = std::lower_bound(FExtractedFiles.begin(), FExtractedFiles.end(), Target);
    if (At == FExtractedFiles.end() || *At != Target)
        FExtractedFiles.insert(At, Target);
    FKeptOrder.removeAll(Target);
    FKeptOrder.append(Target);
    return Target;
}

void TArchiveExtractor::DeleteExtractedFiles()
{
    for (const QString &F : std::as_const(FExtractedFiles))
        QFile::remove(F);
    FExtractedFiles.clear();
    FKeptOrder.clear();
}

void TArchiveExtractor::ClearTempDir()
{
    if (!FTempDir.isEmpty())
        QDir(FTempDir).removeRecursively();
    FExtractedFiles.clear();
    FKeptOrder.clear();
}
