#include "ArchiveExtractor.h"

#include "GeneralHelpers.h"
#include "TestUtil.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QtEndian>
#include <archive.h>
#include <archive_entry.h>
#include <functional>
#include <gtest/gtest.h>
#include <zlib.h>

namespace
{

using testutil::ReadFileBytes;
using testutil::WriteFileBytes;

// ---- RAR archives written from the published formats (stored entries) ----

struct TRarEntry {
    QByteArray Name;
    QByteArray Data;
    bool Folder = false;
    bool Encrypted = false;
    // RAR 5: a redirection record of that type (1 symbolic link, 4 hard link) to Target.
    int Redirection = 0;
    QByteArray Target;
};

quint32 Crc(const QByteArray &B)
{
    return quint32(crc32(0, reinterpret_cast<const Bytef *>(B.constData()), uInt(B.size())));
}

void Put16(QByteArray &B, quint16 V)
{
    char C[2];
    qToLittleEndian(V, C);
    B.append(C, 2);
}
void Put32(QByteArray &B, quint32 V)
{
    char C[4];
    qToLittleEndian(V, C);
    B.append(C, 4);
}

// RAR 4: marker, archive header, one file header per entry, end block. The
// header CRC is the low half of the CRC32 of the header from its type on.
QByteArray Rar4(const QList<TRarEntry> &Entries)
{
    QByteArray Out("Rar!\x1a\x07\x00", 7);
    auto Block = [&Out](quint8 Type, quint16 Flags, const QByteArray &Rest, const QByteArray &Data = {}) {
        QByteArray H;
        H.append(char(Type));
        Put16(H, Flags);
        Put16(H, quint16(2 + H.size() + 2 + Rest.size()));
        H += Rest;
        Put16(Out, quint16(Crc(H) & 0xffff));
        Out += H;
        Out += Data;
    };
    Block(0x73, 0, QByteArray(6, '\0'));
    for (const TRarEntry &E : Entries) {
        QByteArray R;
        Put32(R, quint32(E.Data.size())); // packed
        Put32(R, quint32(E.Data.size())); // unpacked
        R.append(char(2));                // Windows
        Put32(R, Crc(E.Data));
        Put32(R, 0x5a210000); // DOS time
        R.append(char(20));   // version needed
        R.append(char(0x30)); // stored
        Put16(R, quint16(E.Name.size()));
        Put32(R, E.Folder ? 0x10 : 0x20);
        R += E.Name;
        quint16 Flags = 0x8000;
        if (E.Folder)
            Flags |= 0x00e0;
        if (E.Encrypted)
            Flags |= 0x0004;
        Block(0x74, Flags, R, E.Data);
    }
    Block(0x7b, 0x4000, {});
    return Out;
}

void PutVint(QByteArray &B, quint64 V)
{
    do {
        quint8 C = V & 0x7f;
        V >>= 7;
        if (V)
            C |= 0x80;
        B.append(char(C));
    } while (V);
}

// RAR 5: signature, main header, file headers, end header; each header is
// CRC32, size (vint) and the header fields.
QByteArray Rar5(const QList<TRarEntry> &Entries)
{
    QByteArray Out("Rar!\x1a\x07\x01\x00", 8);
    auto Header = [&Out](const QByteArray &Fields, const QByteArray &Data = {}) {
        QByteArray Size;
        PutVint(Size, quint64(Fields.size()));
        Put32(Out, Crc(Size + Fields));
        Out += Size + Fields;
        Out += Data;
    };
    QByteArray Main;
    PutVint(Main, 1);
    PutVint(Main, 0);
    PutVint(Main, 0);
    Header(Main);
    for (const TRarEntry &E : Entries) {
        QByteArray Extra;
        if (E.Redirection) {
            QByteArray Record;
            PutVint(Record, 5); // redirection
            PutVint(Record, quint64(E.Redirection));
            PutVint(Record, 0);
            PutVint(Record, quint64(E.Target.size()));
            Record += E.Target;
            PutVint(Extra, quint64(Record.size()));
            Extra += Record;
        }
        QByteArray F;
        PutVint(F, 2);                             // file header
        PutVint(F, Extra.isEmpty() ? 0x02 : 0x03); // has data area, extra area
        if (!Extra.isEmpty())
            PutVint(F, quint64(Extra.size()));
        PutVint(F, quint64(E.Data.size()));          // data size
        PutVint(F, (E.Folder ? 0x01 : 0x00) | 0x04); // folder, CRC present
        PutVint(F, quint64(E.Data.size()));          // unpacked size
        PutVint(F, E.Folder ? 0x10 : 0x20);          // attributes
        Put32(F, Crc(E.Data));
        PutVint(F, 0); // stored, version 0
        PutVint(F, 0); // Windows
        PutVint(F, quint64(E.Name.size()));
        F += E.Name + Extra;
        Header(F, E.Data);
    }
    QByteArray End;
    PutVint(End, 5);
    PutVint(End, 0);
    PutVint(End, 0);
    Header(End);
    return Out;
}

// ---- ZIP archives made by the zip tool, or by hand for hostile names ----

// A stored ZIP with the entries exactly as named (no tool would write
// "../../e"). Mode: the Unix mode in the external attributes.
QByteArray HandZip(const QList<std::tuple<QByteArray, QByteArray, quint32>> &Entries)
{
    QByteArray Out, Central;
    for (const auto &[Name, Data, Mode] : Entries) {
        const quint32 Offset = quint32(Out.size());
        const quint32 C = Crc(Data);
        Put32(Out, 0x04034b50);
        Put16(Out, 20);
        Put16(Out, 0);
        Put16(Out, 0);
        Put32(Out, 0);
        Put32(Out, C);
        Put32(Out, quint32(Data.size()));
        Put32(Out, quint32(Data.size()));
        Put16(Out, quint16(Name.size()));
        Put16(Out, 0);
        Out += Name + Data;
        Put32(Central, 0x02014b50);
        Put16(Central, 0x0314); // made on Unix
        Put16(Central, 20);
        Put16(Central, 0);
        Put16(Central, 0);
        Put32(Central, 0);
        Put32(Central, C);
        Put32(Central, quint32(Data.size()));
        Put32(Central, quint32(Data.size()));
        Put16(Central, quint16(Name.size()));
        Put16(Central, 0);
        Put16(Central, 0);
        Put16(Central, 0);
        Put16(Central, 0);
        Put32(Central, Mode << 16);
        Put32(Central, Offset);
        Central += Name;
    }
    const quint32 CentralAt = quint32(Out.size());
    Out += Central;
    Put32(Out, 0x06054b50);
    Put16(Out, 0);
    Put16(Out, 0);
    Put16(Out, quint16(Entries.size()));
    Put16(Out, quint16(Entries.size()));
    Put32(Out, quint32(Central.size()));
    Put32(Out, CentralAt);
    Put16(Out, 0);
    return Out;
}

// A ZIP written by libarchive with the entries exactly as named, duplicates
// included (no tool adds a second entry of a name).
bool LibarchiveZip(const QString &FileName, const QList<std::pair<QString, QByteArray>> &Entries)
{
    archive *A = archive_write_new();
    bool Ok = archive_write_set_format_zip(A) == ARCHIVE_OK &&
              archive_write_set_options(A, "zip:hdrcharset=UTF-8") == ARCHIVE_OK &&
              archive_write_open_filename(A, QFile::encodeName(FileName).constData()) == ARCHIVE_OK;
    for (const auto &[Name, Data] : Entries) {
        if (!Ok)
            break;
        archive_entry *E = archive_entry_new();
        archive_entry_set_pathname_utf8(E, Name.toUtf8().constData());
        archive_entry_set_filetype(E, AE_IFREG);
        archive_entry_set_perm(E, 0644);
        archive_entry_set_size(E, Data.size());
        Ok = archive_write_header(A, E) == ARCHIVE_OK &&
             archive_write_data(A, Data.constData(), size_t(Data.size())) == Data.size();
        archive_entry_free(E);
    }
    Ok = archive_write_close(A) == ARCHIVE_OK && Ok;
    archive_write_free(A);
    return Ok;
}

class ArchiveExtractorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Dir.isValid());
        X.SetTempDir(Dir.filePath("extract"));
    }
    QString Path(const QString &Name) const { return Dir.filePath(Name); }
    // Runs a tool in the work folder; the test fails when it is missing.
    void Run(const QString &Program, const QStringList &Args, const QString &WorkDir)
    {
        QProcess P;
        P.setWorkingDirectory(WorkDir);
        P.start(Program, Args);
        ASSERT_TRUE(P.waitForStarted()) << Program.toStdString() << " is not installed";
        ASSERT_TRUE(P.waitForFinished(60000));
        ASSERT_EQ(P.exitCode(), 0) << P.readAllStandardError().toStdString();
    }
    // Every entry below the test folder but the extraction folder.
    QStringList Outside() const
    {
        QStringList L;
        QDirIterator It(Dir.path(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        while (It.hasNext()) {
            const QString P = It.next();
            if (!P.startsWith(Dir.filePath("extract")))
                L << QDir(Dir.path()).relativeFilePath(P);
        }
        L.sort();
        return L;
    }
    QTemporaryDir Dir;
    TArchiveExtractor X;
};

TEST_F(ArchiveExtractorTest, ZipListsOnceFoldersIncludedAndExtractsFlat)
{
    ASSERT_TRUE(WriteFileBytes(Path("src/a/x.jpg"), "first"));
    ASSERT_TRUE(WriteFileBytes(Path("src/b/x.jpg"), "second"));
    ASSERT_TRUE(WriteFileBytes(Path("src/top.txt"), QByteArray(3000, 'z')));
    Run("zip", {"-r", "-q", "../Pack.ZIP", "a", "b", "top.txt"}, Path("src"));

    ASSERT_TRUE(X.OpenArchive(Path("Pack.ZIP"))) << X.ErrorMsg().toStdString();
    EXPECT_EQ(X.FileList(), QStringList({"a/", "a/x.jpg", "b/", "b/x.jpg", "top.txt"}));
    EXPECT_EQ(X.GetSize(4), 3000);
    // The same path again: the list is kept, not read twice.
    ASSERT_TRUE(X.OpenArchive(Path("Pack.ZIP")));
    EXPECT_EQ(X.FileList().size(), 5);

    const QString First = X.ExtractFile("a/x.jpg");
    EXPECT_EQ(First, X.TempDir() + "x.jpg");
    EXPECT_EQ(ReadFileBytes(First), "first");
    // The entry of the same name in another folder keeps the first one.
    const QString Second = X.ExtractFile(3);
    EXPECT_EQ(Second, X.TempDir() + "x (2).jpg");
    EXPECT_EQ(ReadFileBytes(First), "first");
    EXPECT_EQ(ReadFileBytes(Second), "second");
    EXPECT_EQ(QDir(X.TempDir()).entryList(QDir::Files | QDir::Hidden), QStringList({"x (2).jpg", "x.jpg"}));
    EXPECT_EQ(X.ExtractedFiles(), QStringList({Second, First}));
    // A folder entry has nothing to extract.
    EXPECT_EQ(X.EntryFileName(0), QString());
    EXPECT_TRUE(X.ExtractFile("a/").isEmpty());

    // Another archive's entry of a name already extracted takes that file over.
    Run("zip", {"-r", "-q", "../Other.zip", "b/x.jpg"}, Path("src"));
    ASSERT_TRUE(X.OpenArchive(Path("Other.zip"))) << X.ErrorMsg().toStdString();
    EXPECT_EQ(X.ExtractFile("b/x.jpg"), First);
    EXPECT_EQ(ReadFileBytes(First), "second");
    EXPECT_EQ(X.ExtractedFiles(), QStringList({Second, First}));

    X.DeleteExtractedFiles();
    EXPECT_FALSE(QFile::exists(First));
    EXPECT_TRUE(X.ExtractedFiles().isEmpty());
}

// Every entry gets a file of its own, named so that it is safe to show: the
// name loses control characters, direction marks and variation selectors, a
// name of dots alone (look-alike ones too) is not kept, and an entry whose
// name an earlier entry has is numbered. The list is named before anything
// is extracted, and an entry keeps its name whatever is extracted when. An
// entry extracted again replaces only its own file.
TEST_F(ArchiveExtractorTest, EveryEntryGetsAFileOfItsOwnWithAPlainName)
{
    const struct {
        QString Entry;
        QByteArray Data;
        QString File; // in the extraction folder
    } Cases[] = {
        {"a/x.jpg", "first", "x.jpg"},
        {"b/x.jpg", "second", "x (2).jpg"},
        {"x.jpg", "third", "x (3).jpg"},
        {"x.jpg", "fourth", "x (4).jpg"},
        {"line\nbreak.jpg", "line break", "linebreak.jpg"},
        {"line\r\nbreak.jpg", "carriage return", "linebreak (2).jpg"},
        {"esc\x1b[31mred\x1b[0m.jpg", "escape", "esc[31mred[0m.jpg"},
        {QString("photo") + QChar(0x202E) + "gpj.exe", "override", "photogpj.exe"},
        {QString("Ma") + QChar(0x200F) + QChar(0x2066) + "rks" + QChar(0x2069) + QChar(0x200E) + ".png" +
             QChar(0x0085),
         "marks", "Marks.png"},
        {"\x1b\x07", "nothing left", "unknown"},
        {QString("nul") + QChar(0x9B) + "name", "no extension", "nulname"},
        {"dir/nulname", "again without extension", "nulname (2)"},
        // Names that would read as "..": dots with variation selectors, and
        // ideographic full stops.
        {"..\uFE0F", "selector", "unknown (2)"},
        {"a/.\U000E0100.", "supplementary selector", "unknown (3)"},
        {"\u3002\u3002", "ideographic full stops", "unknown (4)"},
        {"\uFF61\uFF61", "halfwidth ideographic full stops", "unknown (5)"},
        {"cat\uFE0F.jpg", "selector in a name", "cat.jpg"},
    };
    QList<std::pair<QString, QByteArray>> Entries;
    for (const auto &C : Cases)
        Entries.append({C.Entry, C.Data});
    ASSERT_TRUE(LibarchiveZip(Path("names.zip"), Entries));
    ASSERT_TRUE(X.OpenArchive(Path("names.zip"))) << X.ErrorMsg().toStdString();
    ASSERT_EQ(X.FileList().size(), int(std::size(Cases)));
    for (int i = 0; i < int(std::size(Cases)); ++i)
        EXPECT_EQ(X.EntryFileName(i), Cases[i].File) << i;

    QStringList Expected;
    for (int i = 0; i < int(std::size(Cases)); ++i) {
        SCOPED_TRACE(i);
        // The list keeps the names as the archive has them.
        EXPECT_EQ(X.FileList().at(i), Cases[i].Entry);
        const QString Out = X.ExtractFile(i);
        EXPECT_EQ(Out, X.TempDir() + Cases[i].File) << X.ErrorMsg().toStdString();
        EXPECT_EQ(ReadFileBytes(Out), Cases[i].Data);
        Expected << Cases[i].File;
    }
    // Extracted again, in another order: each entry comes back to its own file.
    for (int i = int(std::size(Cases)) - 1; i >= 0; --i)
        EXPECT_EQ(X.ExtractFile(i), X.TempDir() + Cases[i].File) << i;
    for (const auto &C : Cases)
        EXPECT_EQ(ReadFileBytes(X.TempDir() + C.File), C.Data) << C.File.toStdString();
    Expected.sort();
    EXPECT_EQ(QDir(X.TempDir()).entryList(QDir::Files | QDir::Hidden, QDir::Name), Expected);
    EXPECT_EQ(X.ExtractedFiles().size(), Expected.size());
    // By name, the first entry of that name.
    EXPECT_EQ(X.ExtractFile("x.jpg"), X.TempDir() + "x (3).jpg");

    // Once the files are gone, each entry still comes back under its own name.
    X.DeleteExtractedFiles();
    EXPECT_EQ(X.ExtractFile(1), X.TempDir() + "x (2).jpg");
    EXPECT_EQ(ReadFileBytes(X.TempDir() + "x (2).jpg"), "second");
    EXPECT_FALSE(QFileInfo::exists(X.TempDir() + "x.jpg"));
}

// An archive from a site may hold tens of thousands of entries of one name:
// each still gets a name of its own, and naming them takes one pass instead
// of trying every number from 2 again for each entry (which held the window
// for minutes). A name that already carries a number is passed over.
TEST_F(ArchiveExtractorTest, ManyEntriesOfOneNameAreNumberedInOnePass)
{
    const int Count = 30000;
    QList<std::pair<QString, QByteArray>> Entries{{"x (3).jpg", "numbered"}};
    for (int i = 0; i < Count; ++i)
        Entries.append({"x.jpg", QByteArray()});
    ASSERT_TRUE(LibarchiveZip(Path("many.zip"), Entries));
    ASSERT_TRUE(X.OpenArchive(Path("many.zip"))) << X.ErrorMsg().toStdString();
    ASSERT_EQ(X.FileList().size(), Count + 1);
    EXPECT_EQ(X.EntryFileName(0), "x (3).jpg");
    EXPECT_EQ(X.EntryFileName(1), "x.jpg");
    EXPECT_EQ(X.EntryFileName(2), "x (2).jpg");
    EXPECT_EQ(X.EntryFileName(3), "x (4).jpg");
    EXPECT_EQ(X.EntryFileName(Count), QStringLiteral("x (%1).jpg").arg(Count + 1));
    QSet<QString> Names;
    for (int i = 0; i <= Count; ++i)
        Names.insert(X.EntryFileName(i));
    EXPECT_EQ(Names.size(), Count + 1);
}

TEST_F(ArchiveExtractorTest, SevenZipMadeZipAndUnknownExtensions)
{
    ASSERT_TRUE(WriteFileBytes(Path("src/p.png"), QByteArray(5000, 'p')));
    Run("7z", {"a", "-tzip", "-bd", "../seven.zip", "p.png"}, Path("src"));
    ASSERT_TRUE(X.OpenArchive(Path("seven.zip")));
    EXPECT_EQ(X.FileList(), QStringList({"p.png"}));
    EXPECT_EQ(ReadFileBytes(X.ExtractFile(0)), QByteArray(5000, 'p'));

    QFile::copy(Path("seven.zip"), Path("seven.7z"));
    EXPECT_FALSE(X.OpenArchive(Path("seven.7z")));
    ASSERT_TRUE(WriteFileBytes(Path("broken.zip"), "not an archive at all"));
    EXPECT_FALSE(X.OpenArchive(Path("broken.zip")));
    EXPECT_FALSE(X.OpenArchive(Path("missing.rar")));
    EXPECT_TRUE(X.ErrorMsg().startsWith("RAR ERROR: ")) << X.ErrorMsg().toStdString();
}

TEST_F(ArchiveExtractorTest, RarFourAndFiveListFilesButNotFolders)
{
    const QList<TRarEntry> Entries = {{"dir", {}, true, false},
                                      {"dir\\inner.jpg", "inner bytes", false, false},
                                      {"top.txt", "top", false, false}};
    QList<TRarEntry> Five = Entries;
    Five[1].Name = "dir/inner.jpg";
    ASSERT_TRUE(WriteFileBytes(Path("four.RAR"), Rar4(Entries)));
    ASSERT_TRUE(WriteFileBytes(Path("five.rar"), Rar5(Five)));

    ASSERT_TRUE(X.OpenArchive(Path("four.RAR"))) << X.ErrorMsg().toStdString();
    ASSERT_EQ(X.FileList().size(), 2) << X.FileList().join(",").toStdString();
    EXPECT_TRUE(X.FileList()[0].endsWith("inner.jpg"));
    EXPECT_EQ(X.FileList()[1], "top.txt");
    EXPECT_EQ(X.GetSize(0), 11);
    EXPECT_EQ(ReadFileBytes(X.ExtractFile(0)), "inner bytes");
    EXPECT_EQ(QFileInfo(X.ExtractFile(0)).fileName(), "inner.jpg");

    ASSERT_TRUE(X.OpenArchive(Path("five.rar"))) << X.ErrorMsg().toStdString();
    EXPECT_EQ(X.FileList(), QStringList({"dir/inner.jpg", "top.txt"}));
    EXPECT_EQ(ReadFileBytes(X.ExtractFile("top.txt")), "top");
}

TEST_F(ArchiveExtractorTest, EncryptedRarOpensNoEntry)
{
    ASSERT_TRUE(WriteFileBytes(Path("secret.rar"), Rar4({{"hidden.jpg", "xxxxxxxxxxxxxxxx", false, true}})));
    X.OpenArchive(Path("secret.rar"));
    EXPECT_TRUE(X.FileList().isEmpty());
    EXPECT_TRUE(X.ExtractFile("hidden.jpg").isEmpty());
    EXPECT_FALSE(QFile::exists(X.TempDir() + "hidden.jpg"));
}

TEST_F(ArchiveExtractorTest, RarErrorTexts)
{
    EXPECT_EQ(RarErrorText(12, roExtract), "RAR ERROR: File corrupted (12, Extract)");
    EXPECT_EQ(RarErrorText(0, roTest), "RAR ERROR:  (0, Test)");
    EXPECT_EQ(RarErrorText(21, roInitArchive), "RAR ERROR: Unknown error (21, InitArchive)");
    EXPECT_EQ(RarErrorText(99, roListFiles), "RAR ERROR: Unknown (99, ListFiles)");
}

TEST_F(ArchiveExtractorTest, HostileEntriesWriteNothingOutsideAndNoLink)
{
    // A link named like a later file, and a file already in the folder that
    // is a link to a file outside it.
    ASSERT_TRUE(WriteFileBytes(Path("victim.txt"), "keep me"));
    QDir().mkpath(X.TempDir());
    ASSERT_TRUE(QFile::link(Path("victim.txt"), X.TempDir() + "planted.txt"));
    const QByteArray Zip = HandZip({{"../../e", "dotdot", 0100644},
                                    {"/abs", "absolute", 0100644},
                                    {"a\\..\\..\\w", "backslashes", 0100644},
                                    {"..", "dots only", 0100644},
                                    {"evil", "../victim.txt", 0120777},
                                    {"sub/evil", "later file", 0100644},
                                    {"planted.txt", "new content", 0100644}});
    ASSERT_TRUE(WriteFileBytes(Path("hostile.zip"), Zip));
    ASSERT_TRUE(X.OpenArchive(Path("hostile.zip"))) << X.ErrorMsg().toStdString();
    ASSERT_EQ(X.FileList().size(), 7);
    const QStringList Before = Outside();

    for (int i = 0; i < X.FileList().size(); ++i) {
        const QString Out = X.ExtractFile(i);
        if (!Out.isEmpty())
            EXPECT_TRUE(Out.startsWith(X.TempDir())) << Out.toStdString();
    }
    EXPECT_EQ(Outside(), Before);
    EXPECT_EQ(ReadFileBytes(Path("victim.txt")), "keep me");
    EXPECT_EQ(ReadFileBytes(X.TempDir() + "e"), "dotdot");
    EXPECT_EQ(ReadFileBytes(X.TempDir() + "abs"), "absolute");
    EXPECT_EQ(ReadFileBytes(X.TempDir() + "w"), "backslashes");
    // The link entry made no link; the later file of its name, which it
    // takes as the list shows it, is a plain file.
    EXPECT_EQ(X.EntryFileName(5), "evil");
    const QFileInfo Evil(X.TempDir() + "evil");
    EXPECT_FALSE(Evil.isSymLink());
    EXPECT_EQ(ReadFileBytes(Evil.filePath()), "later file");
    EXPECT_FALSE(QFileInfo::exists(X.TempDir() + "evil (2)"));
    // The planted link was replaced, not written through.
    EXPECT_FALSE(QFileInfo(X.TempDir() + "planted.txt").isSymLink());
    EXPECT_EQ(ReadFileBytes(X.TempDir() + "planted.txt"), "new content");
    for (const QFileInfo &F :
         QDir(X.TempDir()).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System))
        EXPECT_FALSE(F.isSymLink()) << F.fileName().toStdString();
}

// An entry that is never extracted (a link, an entry that needs a password)
// holds no name: the archive's files are numbered among themselves, and the
// first file of a name has it. The list shows such an entry by its plain name.
TEST_F(ArchiveExtractorTest, EntriesNeverExtractedLeaveTheirNameToTheFiles)
{
    ASSERT_TRUE(WriteFileBytes(Path("src/b/x.jpg"), "first file"));
    ASSERT_TRUE(WriteFileBytes(Path("src/x.jpg"), "second file"));
    ASSERT_TRUE(WriteFileBytes(Path("src/c/x.jpg"), "secret"));
    QDir().mkpath(Path("src/a"));
    ASSERT_TRUE(QFile::link("../b/x.jpg", Path("src/a/x.jpg")));
    const QString Src = Path("src");
    const struct {
        const char *What;
        QString Archive;
        std::function<void()> Make;
    } Cases[] = {
        {"a symbolic link stored by zip", "link.zip",
         [&] {
             Run("zip", {"-q", "--symlinks", "../link.zip", "a/x.jpg", "b/x.jpg", "x.jpg"}, Src);
         }},
        {"an entry with a password", "password.zip",
         [&] {
             Run("zip", {"-q", "-P", "secret", "../password.zip", "c/x.jpg"}, Src);
             Run("zip", {"-q", "../password.zip", "b/x.jpg", "x.jpg"}, Src);
         }},
        {"a RAR 5 symbolic link", "link5.rar",
         [&] {
             ASSERT_TRUE(WriteFileBytes(Path("link5.rar"), Rar5({{"x.jpg", {}, false, false, 1, "b/x.jpg"},
                                                                 {"x.jpg", "first file"},
                                                                 {"x.jpg", "second file"}})));
         }},
        {"a RAR 5 hard link", "hard5.rar",
         [&] {
             ASSERT_TRUE(WriteFileBytes(Path("hard5.rar"), Rar5({{"x.jpg", {}, false, false, 4, "b/x.jpg"},
                                                                 {"x.jpg", "first file"},
                                                                 {"x.jpg", "second file"}})));
         }},
    };
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.What);
        C.Make();
        ASSERT_TRUE(X.OpenArchive(Path(C.Archive))) << X.ErrorMsg().toStdString();
        ASSERT_EQ(X.FileList().size(), 3) << X.FileList().join(",").toStdString();
        EXPECT_EQ(X.EntryFileName(0), "x.jpg");
        EXPECT_EQ(X.EntryFileName(1), "x.jpg");
        EXPECT_EQ(X.EntryFileName(2), "x (2).jpg");
        EXPECT_TRUE(X.ExtractFile(0).isEmpty());
        const QString First = X.ExtractFile(1);
        EXPECT_EQ(First, X.TempDir() + "x.jpg") << X.ErrorMsg().toStdString();
        EXPECT_EQ(ReadFileBytes(First), "first file");
        const QString Second = X.ExtractFile(2);
        EXPECT_EQ(Second, X.TempDir() + "x (2).jpg") << X.ErrorMsg().toStdString();
        EXPECT_EQ(ReadFileBytes(Second), "second file");
        // The entry never extracted still makes nothing, and takes no file over.
        EXPECT_TRUE(X.ExtractFile(0).isEmpty());
        EXPECT_EQ(ReadFileBytes(First), "first file");
        for (const QFileInfo &F :
             QDir(X.TempDir()).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System))
            EXPECT_FALSE(F.isSymLink()) << F.fileName().toStdString();
        X.ClearTempDir();
    }
}

TEST_F(ArchiveExtractorTest, BombIsCutOffAtTheFreeSpace)
{
    ASSERT_TRUE(WriteFileBytes(Path("src/zeros.bin"), QByteArray(4608 * 1024, '\0')));
    Run("zip", {"-q", "-9", "../bomb.zip", "zeros.bin"}, Path("src"));
    ASSERT_TRUE(X.OpenArchive(Path("bomb.zip")));
    // Pretend the disk has only a little more than the reserve left: below
    // the preview ceiling (5 MB here), the reserve cuts it off.
    X.FreeSpace = [](const QString &) { return int64_t(20 * 1024 * 1024); };
    EXPECT_TRUE(X.ExtractFile(0).isEmpty());
    EXPECT_EQ(X.ErrorMsg(), "Cannot extract file");
    EXPECT_FALSE(X.EntryTooLarge());
    EXPECT_EQ(QDir(X.TempDir()).entryList(QDir::Files | QDir::Hidden), QStringList());

    // Enough room: the same entry comes out whole.
    X.FreeSpace = [](const QString &) { return int64_t(1) << 40; };
    EXPECT_EQ(QFileInfo(X.ExtractFile(0)).size(), 4608 * 1024);
}

// An entry that declares its true, huge size is not extracted for a preview
// when it is above 512 MB or a quarter of the free space.
TEST_F(ArchiveExtractorTest, EntriesAboveThePreviewCeilingAreNotExtracted)
{
    ASSERT_TRUE(WriteFileBytes(Path("src/zeros.bin"), QByteArray(8 * 1024 * 1024, '\0')));
    Run("zip", {"-q", "-9", "../zeros.zip", "zeros.bin"}, Path("src"));
    // A few bytes that claim 1 GiB, in the local and the central header.
    QByteArray Huge = HandZip({{"huge.bin", "0123456789", 0100644}});
    const qsizetype Central = Huge.indexOf(QByteArray("PK\x01\x02", 4));
    ASSERT_GT(Central, 0);
    qToLittleEndian<quint32>(1u << 30, Huge.data() + Central + 24);
    qToLittleEndian<quint32>(1u << 30, Huge.data() + 22);
    ASSERT_TRUE(WriteFileBytes(Path("huge.zip"), Huge));

    const int64_t MB = 1024 * 1024;
    const struct {
        const char *Archive;
        int64_t Free;
        bool Extracted;
        const char *Limit;
    } Cases[] = {
        {"huge.zip", int64_t(1) << 40, false, "512.0 MB"}, // the fixed ceiling
        {"zeros.zip", 24 * MB, false, "6.0 MB"},           // a quarter of the free space
        {"zeros.zip", 40 * MB, true, nullptr},
    };
    for (const auto &C : Cases) {
        SCOPED_TRACE(std::string(C.Archive) + " " + std::to_string(C.Free));
        X.ClearTempDir();
        ASSERT_TRUE(X.OpenArchive(Path(C.Archive)));
        X.FreeSpace = [&C](const QString &) { return C.Free; };
        const QString Out = X.ExtractFile(0);
        EXPECT_EQ(!Out.isEmpty(), C.Extracted) << X.ErrorMsg().toStdString();
        EXPECT_EQ(X.EntryTooLarge(), !C.Extracted);
        if (C.Extracted)
            continue;
        EXPECT_TRUE(X.ErrorMsg().contains("too large to be extracted for the preview"))
            << X.ErrorMsg().toStdString();
        EXPECT_TRUE(X.ErrorMsg().contains(C.Limit)) << X.ErrorMsg().toStdString();
        EXPECT_EQ(QDir(X.TempDir()).entryList(QDir::Files | QDir::Hidden), QStringList());
    }
}

// The preview ceiling holds for every kept extraction together: on a disk
// whose free space shrinks with what is written, twenty entries of 6 MB each
// (the main window keeps up to twenty) take at most a quarter of what was free.
// The oldest extractions make way; the newest is always whole.
TEST_F(ArchiveExtractorTest, KeptExtractionsTogetherStayWithinTheCeiling)
{
    const int64_t MB = 1024 * 1024;
    QStringList Names;
    for (int i = 0; i < 20; ++i) {
        const QString Name = QStringLiteral("e%1.bin").arg(i, 2, 10, QLatin1Char('0'));
        ASSERT_TRUE(WriteFileBytes(Path("src/" + Name), QByteArray(6 * MB, char('a' + i))));
        Names << Name;
    }
    Run("zip", QStringList{"-q", "-9", "../many.zip"} + Names, Path("src"));
    const struct {
        const char *What;
        int64_t Disk;
        int64_t Limit;
    } Cases[] = {
        {"a quarter of the free space", 64 * MB, 16 * MB},
        {"the fixed ceiling", int64_t(8) << 30, 512 * MB},
    };
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.What);
        X.ClearTempDir();
        const auto Used = [this] {
            int64_t Sum = 0;
            for (const QFileInfo &F : QDir(X.TempDir()).entryInfoList(QDir::Files | QDir::Hidden))
                Sum += F.size();
            return Sum;
        };
        X.FreeSpace = [&C, &Used](const QString &) { return C.Disk - Used(); };
        ASSERT_TRUE(X.OpenArchive(Path("many.zip")));
        for (int i = 0; i < 20; ++i) {
            const QString Out = X.ExtractFile(i);
            ASSERT_FALSE(Out.isEmpty()) << i << ": " << X.ErrorMsg().toStdString();
            EXPECT_EQ(QFileInfo(Out).size(), 6 * MB) << i;
            EXPECT_LE(Used(), C.Limit) << i;
            EXPECT_EQ(X.KeptSize(), Used()) << i;
        }
        // Only files that are still on disk are listed as extracted.
        for (const QString &F : X.ExtractedFiles())
            EXPECT_TRUE(QFileInfo::exists(F)) << F.toStdString();
        EXPECT_EQ(X.ExtractedFiles().size(), int(std::min<int64_t>(20, C.Limit / (6 * MB))));
    }
}

TEST_F(ArchiveExtractorTest, EntryLargerThanDeclaredIsRefused)
{
    // The local header claims 4 bytes; libarchive reads by the central
    // directory, which claims the same; the stored data are longer.
    QByteArray Zip = HandZip({{"liar.txt", "0123456789", 0100644}});
    // Patch both size fields of the central record to 4.
    const qsizetype Central = Zip.indexOf(QByteArray("PK\x01\x02", 4));
    ASSERT_GT(Central, 0);
    qToLittleEndian<quint32>(4, Zip.data() + Central + 20);
    qToLittleEndian<quint32>(4, Zip.data() + Central + 24);
    qToLittleEndian<quint32>(4, Zip.data() + 18);
    qToLittleEndian<quint32>(4, Zip.data() + 22);
    ASSERT_TRUE(WriteFileBytes(Path("liar.zip"), Zip));
    ASSERT_TRUE(X.OpenArchive(Path("liar.zip")));
    const QString Out = X.ExtractFile(0);
    EXPECT_TRUE(Out.isEmpty() || QFileInfo(Out).size() <= 4) << Out.toStdString();
}

TEST_F(ArchiveExtractorTest, ClearTempDirEmptiesOnlyItsOwnFolder)
{
    // The extraction folder lies beside the import folder, never around it.
    TArchiveExtractor Default;
    EXPECT_TRUE(Default.TempDir().endsWith("/Pelmora/ExtractedFiles/")) << Default.TempDir().toStdString();
    const QString Import = QFileInfo(Default.TempDir() + "../import/").absolutePath() + "/";
    ASSERT_TRUE(WriteFileBytes(Import + "waiting.plp", "project"));
    ASSERT_TRUE(WriteFileBytes(Path("src/one.jpg"), "1"));
    Run("zip", {"-q", "../one.zip", "one.jpg"}, Path("src"));
    ASSERT_TRUE(Default.OpenArchive(Path("one.zip")));
    for (int i = 0; i < 21; ++i) {
        ASSERT_FALSE(Default.ExtractFile(0).isEmpty());
        if (i == 20)
            Default.ClearTempDir();
    }
    EXPECT_FALSE(QFileInfo::exists(Default.TempDir()));
    EXPECT_EQ(ReadFileBytes(Import + "waiting.plp"), "project");
    QFile::remove(Import + "waiting.plp");
}

} // namespace
