/*
 * Checks TEncryptedZipFile, a reader for zip archives with the traditional password encryption,
 * against archives made by the stock zip and 7z tools. A parameterized suite builds one archive
 * per tool setting and checks that an entry reads only with its exact password. Without one it
 * raises EZipNoPassword, and with a wrong one EZipInvalidPassword. Other tests run TDecryptStream
 * directly on an entry's raw bytes, to check that the input position is restored on every failure
 * and that a wrong password passing the check byte is still caught. Damaged and hand-built
 * archives with impossible sizes must raise the reader's own EZipException, and a script is read
 * back from a zip resource.
 */
#include "EncryptedZipFileRO.h"
#include "GeneralHelpers.h"
#include "IGUtils.h"
#include "TestUtil.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace
{

// Default password for every archive case; the umlaut case overrides it.
const QString Password = QStringLiteral("Sesam-Oeffne");
// The stock zip tool keys with the UTF-8 bytes of the password, as the reader does.
const QString UmlautPassword = QStringLiteral("Sesam-Öffne");
// Repeated text with non-ASCII bytes, long enough for deflate to shrink it, plus an end marker.
const QByteArray Content = QByteArray("Pictures and more pictures, grüße. ").repeated(40) + "end\n";

// One way of making an archive: which tool runs with which options, whether the result is
// encrypted, and the password that opens it.
struct TArchiveCase {
    const char *Name;
    const char *Tool;
    QStringList Arguments; // before the archive and the file names
    bool Encrypted;
    // The default member initializer takes the namespace-level Password, so only cases with
    // another password need to name one.
    QString Password = ::Password;
};

class EncryptedZip : public ::testing::TestWithParam<TArchiveCase>
{
protected:
    QTemporaryDir FDir{QDir::homePath() + "/zip-XXXXXX"};

    // Makes an archive of the given files (name -> content) with an external tool.
    QString MakeArchive(const TArchiveCase &c, const QList<QPair<QString, QByteArray>> &files)
    {
        // A missing tool yields an empty path, which every caller turns into a failure.
        const QString tool = QStandardPaths::findExecutable(c.Tool);
        if (tool.isEmpty())
            return {};
        // The archive is named after the case, with spaces replaced, so each parameter writes its
        // own file.
        const QString archive = FDir.filePath(QString(c.Name).replace(' ', '_') + ".zip");
        QStringList names;
        for (const auto &[name, data] : files) {
            // Files are written into the folder and passed by bare name, because the tool runs
            // there, so the entries are stored as "a.txt" and so on.
            testutil::WriteFileBytes(FDir.filePath(name), data);
            names << name;
        }
        QProcess p;
        p.setWorkingDirectory(FDir.path());
        // Order on the command line: the tool's options, then the archive, then the files to add.
        p.start(tool, c.Arguments + QStringList{archive} + names);
        // A timeout or a non-zero exit code also yields an empty path.
        if (!p.waitForFinished(30000) || p.exitCode() != 0)
            return {};
        return archive;
    }
};

// zip takes the password attached directly to -P, with no space between.
const QString ZipPw = "-P" + Password;

} // namespace

TEST_P(EncryptedZip, ReadsWithTheRightPasswordOnly)
{
    const TArchiveCase &c = GetParam();
    const QString archive = MakeArchive(c, {{"a.txt", Content}});
    if (archive.isEmpty())
        FAIL() << c.Tool << " could not make the archive (installed by scripts/install-deps)";

    TEncryptedZipFile zip(c.Password);
    zip.Open(archive);
    ASSERT_EQ(zip.FileCount(), 1);
    EXPECT_EQ(zip.FileName(0), "a.txt");
    // Only the "plain" case reports its entry as unencrypted.
    EXPECT_EQ(zip.FileInfo(0).IsEncrypted(), c.Encrypted);
    EXPECT_EQ(zip.Read("a.txt"), Content);

    // Besides a plainly wrong password and an empty one, the lower-cased password checks that case
    // matters. The "plain" archive must read with any of them.
    for (const QString &other : {QString("wrong"), c.Password.toLower(), QString()}) {
        zip.SetPassword(other);
        if (!c.Encrypted) {
            EXPECT_EQ(zip.Read(0), Content) << other.toStdString();
        } else if (other.isEmpty()) {
            try {
                zip.Read(0);
                FAIL() << "read without a password";
            } catch (const EZipNoPassword &e) {
                EXPECT_EQ(e.Message(), "no password");
            }
        } else {
            try {
                zip.Read(0);
                FAIL() << "read with the wrong password " << other.toStdString();
            } catch (const EZipInvalidPassword &e) {
                EXPECT_EQ(e.Message(), "invalid password");
            }
        }
    }
}

// Six cases: deflated and stored entries from each tool, a non-ASCII password, and an unencrypted
// archive. The name generator replaces spaces, since gtest parameter names allow only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Archives, EncryptedZip,
    ::testing::Values(
        TArchiveCase{"zip deflated", "zip", {"-q", "-X", ZipPw}, true},
        TArchiveCase{"zip stored", "zip", {"-q", "-X", "-0", ZipPw}, true},
        TArchiveCase{"7z deflated", "7z", {"a", "-tzip", "-mem=ZipCrypto", "-p" + Password}, true},
        TArchiveCase{"7z stored", "7z", {"a", "-tzip", "-mem=ZipCrypto", "-mx=0", "-p" + Password}, true},
        TArchiveCase{"zip umlaut password", "zip", {"-q", "-X", "-P" + UmlautPassword}, true, UmlautPassword},
        TArchiveCase{"plain", "zip", {"-q", "-X"}, false}),
    [](const auto &info) { return QString(info.param.Name).replace(' ', '_').toStdString(); });

TEST_F(EncryptedZip, StreamStandsWhereItStoodAfterAFailedRead)
{
    const QString archive =
        MakeArchive({"pos", "zip", {"-q", "-X", ZipPw}, true}, {{"a.txt", Content}, {"b.txt", "second"}});
    if (archive.isEmpty())
        FAIL() << "zip could not make the archive (installed by scripts/install-deps)";
    QFile file(archive);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    TEncryptedZipFile zip("wrong");
    // Open is given the caller's already open device, so the reader must leave that device's
    // position as it found it.
    zip.Open(&file);
    ASSERT_EQ(zip.FileCount(), 2);
    // Position 7 is set by the caller; each failed read below must put it back there.
    file.seek(7);
    EXPECT_THROW(zip.Read("b.txt"), EZipInvalidPassword);
    EXPECT_EQ(file.pos(), 7);
    zip.SetPassword(QString());
    EXPECT_THROW(zip.Read("a.txt"), EZipNoPassword);
    EXPECT_EQ(file.pos(), 7);
    // A name not in the archive raises the base EZipException.
    EXPECT_THROW(zip.Read("missing.txt"), EZipException);
    zip.SetPassword(Password);
    // Once the right password is set, both entries read in either order after the failures.
    EXPECT_EQ(zip.Read("b.txt"), "second");
    EXPECT_EQ(zip.Read("a.txt"), Content);
}

TEST_F(EncryptedZip, DecryptStreamRestoresThePositionOnEveryError)
{
    const QString archive = MakeArchive(
        {"direct", "7z", {"a", "-tzip", "-mem=ZipCrypto", "-p" + Password}, true}, {{"a.txt", Content}});
    if (archive.isEmpty())
        FAIL() << "7z could not make the archive (installed by scripts/install-deps)";
    TEncryptedZipFile zip(Password);
    zip.Open(archive);
    const TZipHeader header = zip.FileInfo(0);
    // With no data descriptor, the sizes in the local header are final, so the entry's data can be
    // cut out by offset.
    ASSERT_FALSE(header.HasDataDescriptor());
    const QByteArray bytes = testutil::ReadFileBytes(archive);
    // A local header is 30 fixed bytes followed by the name; 7z writes no extra field here, which
    // the next assertion confirms.
    const int dataStart = 30 + 5; // local header + "a.txt", no extra field from 7z
    ASSERT_EQ(bytes.mid(30, 5), "a.txt");
    const QByteArray entry = bytes.mid(dataStart, header.CompressedSize);

    // Where the buffer stands after a failed decryption, or -1 when it did not fail.
    const auto positionAfterFailure = [&](const QByteArray &data, const QString &password) -> qint64 {
        // The six-byte prefix makes the entry start at a non-zero position, so restoring means
        // ending at 6, not at 0.
        QByteArray copy = "prefix" + data;
        QBuffer buffer(&copy);
        buffer.open(QIODevice::ReadOnly);
        buffer.seek(6);
        try {
            // The TDecryptStream constructor does the decryption and raises on failure, so getting
            // past it means success.
            TDecryptStream stream(buffer, password, header);
            return -1;
        } catch (const EZipException &) {
        }
        return buffer.pos();
    };
    // The archive's encryption header is random, so any one wrong password
    // passes the one-byte check once in 256 runs; only the rejected ones count.
    int rejected = 0;
    for (const char *wrong :
         {"wrong", "wrong1", "wrong2", "wrong3", "wrong4", "wrong5", "wrong6", "wrong7"}) {
        const qint64 pos = positionAfterFailure(entry, wrong);
        if (pos < 0)
            continue;
        EXPECT_EQ(pos, 6) << wrong;
        ++rejected;
    }
    EXPECT_GT(rejected, 0);
    // An empty password, an entry cut to half its size and one cut to 5 bytes, shorter than the
    // 12-byte encryption header, must all restore the position.
    EXPECT_EQ(positionAfterFailure(entry, QString()), 6);
    EXPECT_EQ(positionAfterFailure(entry.left(header.CompressedSize / 2), Password), 6);
    EXPECT_EQ(positionAfterFailure(entry.left(5), Password), 6);

    QByteArray copy = entry;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    TDecryptStream stream(buffer, Password, header);
    // The decrypted data is 12 bytes shorter than the stored entry, because the encryption header
    // is stripped.
    EXPECT_EQ(stream.Data().size(), int(header.CompressedSize) - 12);
}

// One wrong password in 256 passes the check byte; the CRC of the data still
// rejects it instead of handing back noise.
TEST_F(EncryptedZip, WrongPasswordPassingTheCheckByteIsStillRejected)
{
    const QString archive = MakeArchive(
        {"collide", "7z", {"a", "-tzip", "-mem=ZipCrypto", "-p" + Password}, true}, {{"a.txt", Content}});
    if (archive.isEmpty())
        FAIL() << "7z could not make the archive (installed by scripts/install-deps)";
    // No password is needed to open the archive and read its headers.
    TEncryptedZipFile zip;
    zip.Open(archive);
    const QByteArray bytes = testutil::ReadFileBytes(archive);
    const TZipHeader header = zip.FileInfo(0);
    // Same offset as above: the 30-byte local header plus the 5-byte name.
    const QByteArray entry = bytes.mid(35, header.CompressedSize);
    QString colliding;
    // Each guess passes the check byte with a chance of one in 256, so a passing guess turns up
    // after a few hundred tries on average, far within the 100000 limit.
    for (int i = 0; i < 100000 && colliding.isEmpty(); ++i) {
        const QString candidate = QStringLiteral("guess%1").arg(i);
        QByteArray copy = entry;
        QBuffer buffer(&copy);
        buffer.open(QIODevice::ReadOnly);
        try {
            // The constructor only checks the byte, so it accepts the colliding guess; the full
            // read below must reject it.
            TDecryptStream stream(buffer, candidate, header);
            colliding = candidate;
        } catch (const EZipInvalidPassword &) {
        }
    }
    ASSERT_FALSE(colliding.isEmpty());
    zip.SetPassword(colliding);
    EXPECT_THROW(zip.Read(0), EZipInvalidPassword);
}

TEST_F(EncryptedZip, MixedArchiveAndDamagedArchives)
{
    // The archive first gets one plain entry; the second zip run adds an encrypted entry to the
    // same file.
    const QString archive = MakeArchive({"mixed", "zip", {"-q", "-X"}, false}, {{"plain.txt", "open text"}});
    if (archive.isEmpty())
        FAIL() << "zip could not make the archive (installed by scripts/install-deps)";
    QProcess p;
    p.setWorkingDirectory(FDir.path());
    testutil::WriteFileBytes(FDir.filePath("secret.txt"), Content);
    p.start("zip", {"-q", "-X", ZipPw, archive, "secret.txt"});
    ASSERT_TRUE(p.waitForFinished(30000));

    // "x" is the wrong password for the encrypted entry but does not matter for the plain one.
    TEncryptedZipFile zip("x");
    zip.Open(archive);
    ASSERT_EQ(zip.FileCount(), 2);
    EXPECT_FALSE(zip.FileInfo(zip.IndexOf("plain.txt")).IsEncrypted());
    EXPECT_TRUE(zip.FileInfo(zip.IndexOf("secret.txt")).IsEncrypted());
    EXPECT_EQ(zip.Read("plain.txt"), "open text");
    EXPECT_THROW(zip.Read("secret.txt"), EZipInvalidPassword);
    EXPECT_EQ(zip.IndexOf("nothing"), -1);

    // A damaged plain entry is an error, not wrong content.
    QByteArray bytes = testutil::ReadFileBytes(archive);
    // The short plain entry is expected to be stored as is, so its text appears in the archive.
    // Changing 'o' to 'O' keeps the length but breaks the CRC.
    const int at = bytes.indexOf("open text");
    ASSERT_GT(at, 0);
    bytes[at] = 'O';
    const QString damaged = FDir.filePath("damaged.zip");
    testutil::WriteFileBytes(damaged, bytes);
    TEncryptedZipFile other;
    other.Open(damaged);
    EXPECT_THROW(other.Read("plain.txt"), EZipException);

    // An empty file, a bare signature, repeated junk, and the archive cut 10 bytes short into its
    // end record: Open must raise for each of them.
    for (const QByteArray &junk : {QByteArray(), QByteArray("PK"), QByteArray("not an archive").repeated(10),
                                   bytes.left(bytes.size() - 10)}) {
        testutil::WriteFileBytes(damaged, junk);
        TEncryptedZipFile z;
        EXPECT_THROW(z.Open(damaged), EZipException) << junk.size();
    }
    TEncryptedZipFile missing;
    // A path that does not exist raises at Open, not at a later read.
    EXPECT_THROW(missing.Open(FDir.filePath("nowhere.zip")), EZipException);
}

// A tiny archive whose one entry declares sizes far beyond the archive's
// own bytes: the reader refuses it with its own error before it allocates
// anything of that size.
QByteArray ArchiveDeclaring(uint16_t AFlag, uint16_t AMethod, uint32_t ACompressed, uint32_t AUncompressed)
{
    // Little-endian writers for the 16-bit and 32-bit header fields.
    const auto le16 = [](QByteArray &b, uint16_t v) { b.append(char(v & 0xFF)).append(char(v >> 8)); };
    const auto le32 = [&](QByteArray &b, uint32_t v) {
        le16(b, uint16_t(v & 0xFFFF));
        le16(b, uint16_t(v >> 16));
    };
    QByteArray local;
    // Local file header: signature, version 20, flag, method, time and date, CRC, the two sizes, a
    // 1-byte name and no extra field.
    le32(local, 0x04034b50u);
    le16(local, 20);
    le16(local, AFlag);
    le16(local, AMethod);
    le32(local, 0); // time and date
    // Fixed CRC, which the data does not need to match because every read must fail before any
    // check of it.
    le32(local, 0x12345678u);
    le32(local, ACompressed);
    le32(local, AUncompressed);
    le16(local, 1);
    le16(local, 0);
    local += "a";
    // Thirteen bytes of data follow the name, so the "just past the end" case, which declares 14,
    // asks for one byte more than exists.
    local += QByteArray(13, 'x');
    QByteArray central;
    // Central directory header with the same flag, method, CRC and sizes. The zeros are the extra,
    // comment, disk and attribute fields, and the local header offset is 0.
    le32(central, 0x02014b50u);
    le16(central, 20);
    le16(central, 20);
    le16(central, AFlag);
    le16(central, AMethod);
    le32(central, 0);
    le32(central, 0x12345678u);
    le32(central, ACompressed);
    le32(central, AUncompressed);
    le16(central, 1);
    le16(central, 0);
    le16(central, 0);
    le16(central, 0);
    le16(central, 0);
    le32(central, 0);
    le32(central, 0); // local header offset
    central += "a";
    QByteArray end;
    // End record: disk numbers 0, one entry on this disk and one in all, then the directory's size
    // and its offset, which is local.size() because the directory directly follows the local part.
    le32(end, 0x06054b50u);
    le32(end, 0);
    le16(end, 1);
    le16(end, 1);
    le32(end, uint32_t(central.size()));
    le32(end, uint32_t(local.size()));
    le16(end, 0);
    return local + central + end;
}

TEST(EncryptedZipDeclaredSizes, SizesBeyondTheArchiveAreTheReadersOwnError)
{
    struct Case {
        const char *Name;
        uint16_t Flag;
        uint16_t Method;
        uint32_t Compressed;
        uint32_t Uncompressed;
    };
    // Three cases declare sizes near 4 GiB for a stored, a deflated and an encrypted entry; the
    // last one declares just one byte too many.
    const Case cases[] = {
        {"stored", 0, 0, 0xFFFFFFF0u, 0xFFFFFFF0u},
        {"deflated", 0, 8, 0xFFFFFFF0u, 0xFFFFFFF0u},
        {"encrypted", 1, 0, 0xFFFFFFF0u, 0xFFFFFFF0u},
        {"just past the end", 0, 0, 14, 14},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        QByteArray bytes = ArchiveDeclaring(c.Flag, c.Method, c.Compressed, c.Uncompressed);
        // The whole archive stays under 120 bytes, so every declared size is far beyond what
        // exists.
        ASSERT_LT(bytes.size(), 120);
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        TEncryptedZipFile zip(QStringLiteral("pw"));
        zip.Open(&buffer);
        ASSERT_EQ(zip.FileCount(), 1);
        try {
            zip.Read(0);
            ADD_FAILURE() << "read";
        } catch (const EZipException &) {
        } catch (const std::exception &e) {
            ADD_FAILURE() << "not the reader's own error: " << e.what();
        }
    }
}

// The script's source is read from the resource folder three levels above PELMORA_TEST_DATA and
// must match the resource's text exactly.
TEST(ZipResource, ExtensionScriptIsReadBack)
{
    const QByteArray source = testutil::ReadFileBytes(
        QDir::cleanPath(QStringLiteral(PELMORA_TEST_DATA) + "/../../../resources/extension/extension.js"));
    ASSERT_FALSE(source.isEmpty());
    EXPECT_EQ(ReadZipResourceText("EXTENSION", "extension.js", "Kq7mZ2tLx"), QString::fromUtf8(source));
    // A lower-cased password is wrong, an empty one is no password, a missing entry is
    // EZipException, and a missing resource is EResNotFound.
    EXPECT_THROW(ReadZipResourceText("EXTENSION", "extension.js", "kq7mz2tlx"), EZipInvalidPassword);
    EXPECT_THROW(ReadZipResourceText("EXTENSION", "extension.js", ""), EZipNoPassword);
    EXPECT_THROW(ReadZipResourceText("EXTENSION", "other.js", "Kq7mZ2tLx"), EZipException);
    EXPECT_THROW(ReadZipResourceText("NO_SUCH_RESOURCE", "extension.js", "Kq7mZ2tLx"), EResNotFound);
}
