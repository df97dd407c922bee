/*
 * Checks TRegistryStorage, which binds named variables of typed kinds to an INI file that
 * QSettings places in the user's settings folder. The file is chosen by the maker and product
 * parts of a backslash key path, and deeper parts become groups. The fixture deletes that file
 * before and after each test. WriteIni imitates hand edits by giving each edit a later
 * modification time. The tests check that Read fills only the values it can parse and returns the
 * names it could not. They check that Write replaces only bound values, keeps the rest and leaves
 * the file readable by its owner only. They also check bad bindings and blocked paths, which raise
 * ERegistryException.
 */
#include "GeneralHelpers.h"
#include "RegistryStorage.h"
#include "TestUtil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sys/stat.h>

namespace
{

// Its maker and product parts select the same file as IniFileOf("Testmaker", "Kinds") in SetUp.
const QString TestKey = QStringLiteral("Software\\Testmaker\\Kinds");

// Only asks QSettings where the user-scope INI file of this maker and product lives.
QString IniFileOf(const QString &maker, const QString &product)
{
    return QSettings(QSettings::IniFormat, QSettings::UserScope, maker, product).fileName();
}

// One variable of every kind, with the storage bound to them in kind order.
struct TAllKinds {
    bool Bool = false;
    int64_t Currency = 0;
    double Date = 0, DateTime = 0, Float = 0, Time = 0;
    QString ExpandString, String, ShortString;
    int32_t Integer = 0, Color = 0;

    // The storage keeps the addresses, so this object must outlive every Read or Write of s.
    void Bind(TRegistryStorage &s)
    {
        s.AddValue("Bool", vtBool, &Bool);
        s.AddValue("Currency", vtCurrency, &Currency);
        s.AddValue("Date", vtDate, &Date);
        s.AddValue("DateTime", vtDateTime, &DateTime);
        s.AddValue("ExpandString", vtExpandString, &ExpandString);
        s.AddValue("Float", vtFloat, &Float);
        s.AddValue("Integer", vtInteger, &Integer);
        s.AddValue("String", vtString, &String);
        s.AddValue("ShortString", vtShortString, &ShortString);
        s.AddValue("Time", vtTime, &Time);
        s.AddValue("Color", vtColor, &Color);
    }
    // Compares all eleven fields, so one check covers a whole round trip.
    bool operator==(const TAllKinds &) const = default;
};

class RegistryStorageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FileName = IniFileOf("Testmaker", "Kinds");
        // Each test starts with no settings file, whatever an earlier run left behind.
        QFile::remove(FileName);
    }
    void TearDown() override { QFile::remove(FileName); }

    // Replaces the settings file as a user editing it would. Its time is moved
    // on so that a rewrite of the same size is never mistaken for the old file.
    void WriteIni(const QByteArray &text)
    {
        static int edits = 0;
        ASSERT_TRUE(testutil::WriteFileBytes(FileName, text));
        QFile file(FileName);
        // The file must be open for setFileTime to change its modification time.
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        file.setFileTime(QDateTime::currentDateTime().addSecs(++edits), QFileDevice::FileModificationTime);
    }
    QByteArray IniText() const { return testutil::ReadFileBytes(FileName); }

    QString FileName;
};

} // namespace

TEST_F(RegistryStorageTest, MissingKeyKeepsDefaultsAndWriteCreatesEveryValue)
{
    TAllKinds v;
    v.Integer = 7;
    v.String = "default";
    v.Bool = true;
    const TAllKinds defaults = v;
    TRegistryStorage storage(TestKey);
    v.Bind(storage);
    // An empty list means no bound value failed to parse; a missing file is not a failure.
    EXPECT_TRUE(storage.Read().isEmpty());
    EXPECT_EQ(v, defaults);
    EXPECT_FALSE(QFileInfo::exists(FileName)); // reading creates nothing

    storage.Write();
    QSettings ini(QSettings::IniFormat, QSettings::UserScope, "Testmaker", "Kinds");
    // Eleven keys, one for each bound kind, all created by a single Write.
    EXPECT_EQ(ini.allKeys().size(), 11);
    EXPECT_EQ(ini.value("Integer").toString(), "7");
    // Booleans are stored as the digits 1 or 0, not as words.
    EXPECT_EQ(ini.value("Bool").toString(), "1");
    EXPECT_EQ(ini.value("String").toString(), "default");
}

TEST_F(RegistryStorageTest, EveryKindSurvivesWriteAndRead)
{
    TAllKinds written;
    written.Bool = true;
    written.Currency = -1234567890123LL; // -123456789.0123
    written.Date = 46000;
    written.DateTime = 46000.123456789012;
    written.ExpandString = "%HOME%/x and $HOME";
    written.Float = -1.0 / 3.0;
    written.Integer = std::numeric_limits<int32_t>::min();
    // Leading and trailing blanks, quotes, ';', '#', '=', '@', a backslash, a line break and
    // non-ASCII characters, all of which INI text treats specially, must come back unchanged.
    written.String = "  spaced, \"quoted\"; #hash =eq @at back\\slash\nsecond line \u00e9\u4e2d  ";
    written.ShortString = "short";
    written.Time = 0.75;
    written.Color = 0x00FF8040;
    {
        TRegistryStorage storage(TestKey);
        TAllKinds bound = written;
        bound.Bind(storage);
        storage.Write();
    }
    TAllKinds read;
    TRegistryStorage storage(TestKey);
    read.Bind(storage);
    EXPECT_TRUE(storage.Read().isEmpty());
    EXPECT_EQ(read, written);
    // Repeated so that a failure prints the string itself.
    EXPECT_EQ(read.String, written.String);
}

TEST_F(RegistryStorageTest, StoredFormIsReadableText)
{
    // Typed as a user would: plain decimal numbers, and a comma that must stay inside one string
    // rather than splitting it into a list.
    WriteIni("[General]\nBool=0\nInteger=-42\nColor=16777215\nString=plain text\n"
             "Mime=image/jpeg,image/gif\n");
    bool b = true;
    int32_t i = 0, c = 0;
    QString s, mime;
    TRegistryStorage storage(TestKey);
    storage.AddValue("Bool", vtBool, &b);
    storage.AddValue("Integer", vtInteger, &i);
    storage.AddValue("Color", vtColor, &c);
    storage.AddValue("String", vtString, &s);
    storage.AddValue("Mime", vtString, &mime);
    EXPECT_TRUE(storage.Read().isEmpty());
    EXPECT_FALSE(b);
    EXPECT_EQ(i, -42);
    EXPECT_EQ(c, 16777215);
    EXPECT_EQ(s, "plain text");
    EXPECT_EQ(mime, "image/jpeg,image/gif");

    // Booleans take any integer; written back they are 1 or 0.
    WriteIni("[General]\nBool=-5\n");
    // The same storage reads the edited file again.
    storage.Read();
    EXPECT_TRUE(b);
    storage.Write();
    EXPECT_TRUE(IniText().contains("Bool=1"));
}

TEST_F(RegistryStorageTest, ValueOfAnotherKindIsSkippedAndTheRestAreRead)
{
    struct TCase {
        TValueType Type;
        QByteArray Stored; // text after "Value="
    };
    // Each text cannot be read as its kind: too large for 32 bits, a fraction, empty, a byte-array
    // or invalid value where a number or text is expected, a word for a boolean, or byte data of
    // the wrong length.
    const TCase cases[] = {
        {vtInteger, "abc"},
        {vtInteger, "4294967296"}, // beyond 32 bits
        {vtInteger, "1.5"},
        {vtInteger, ""},
        {vtInteger, "@ByteArray(12345678)"},
        {vtColor, "red"},
        {vtBool, "yes"},
        {vtBool, "true"},
        {vtFloat, "1.5"},                 // not the 8 stored bytes
        {vtDateTime, "@ByteArray(1234)"}, // too short
        {vtCurrency, "100"},
        {vtString, "@ByteArray(abc)"},
        {vtShortString, "@Invalid()"},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Stored.constData());
        // The unreadable value sits between two good ones, to show that reading carries on past
        // it.
        WriteIni("[General]\nFirst=11\nValue=" + c.Stored + "\nLast=33\n");
        int32_t first = 1, last = 3;
        bool b = true;
        int32_t i = 2;
        int64_t cur = 2;
        double d = 2.5;
        QString s = "kept";
        TRegistryStorage storage(TestKey);
        storage.AddValue("First", vtInteger, &first);
        // Binds the variable that fits the case's kind; the others keep their starting values, so
        // every check below holds whichever was bound.
        switch (c.Type) {
        case vtBool:
            storage.AddValue("Value", c.Type, &b);
            break;
        case vtInteger:
        case vtColor:
            storage.AddValue("Value", c.Type, &i);
            break;
        case vtCurrency:
            storage.AddValue("Value", c.Type, &cur);
            break;
        case vtString:
        case vtShortString:
        case vtExpandString:
            storage.AddValue("Value", c.Type, &s);
            break;
        default:
            storage.AddValue("Value", c.Type, &d);
        }
        storage.AddValue("Last", vtInteger, &last);
        // Only the unreadable name is reported, and its variable is left as it was.
        EXPECT_EQ(storage.Read(), QStringList{"Value"});
        EXPECT_EQ(first, 11);
        EXPECT_EQ(last, 33);
        EXPECT_TRUE(b);
        EXPECT_EQ(i, 2);
        EXPECT_EQ(cur, 2);
        EXPECT_EQ(d, 2.5);
        EXPECT_EQ(s, "kept");
    }
}

TEST_F(RegistryStorageTest, MissingValueLeavesOnlyItsVariable)
{
    WriteIni("[General]\nA=1\nC=3\n");
    int32_t a = -1, b = -1, c = -1;
    TRegistryStorage storage(TestKey);
    storage.AddValue("A", vtInteger, &a);
    storage.AddValue("B", vtInteger, &b);
    storage.AddValue("C", vtInteger, &c);
    EXPECT_TRUE(storage.Read().isEmpty());
    EXPECT_EQ(a, 1);
    // B is absent from the file, so it keeps -1 and is not reported.
    EXPECT_EQ(b, -1);
    EXPECT_EQ(c, 3);
}

TEST_F(RegistryStorageTest, SecondBindingOfANameIsRefusedOtherCaseIsSeparate)
{
    WriteIni("[General]\nName=1\nname=2\n");
    int32_t first = 0, second = 0, lower = 0;
    TRegistryStorage storage(TestKey);
    EXPECT_EQ(storage.AddValue("Name", vtInteger, &first), 0);
    // A second binding of the same name gets -1 and is not added; names are case-sensitive, so
    // "name" becomes index 1.
    EXPECT_EQ(storage.AddValue("Name", vtInteger, &second), -1);
    EXPECT_EQ(storage.AddValue("name", vtInteger, &lower), 1);
    EXPECT_EQ(storage.Count(), 2);
    storage.Read();
    EXPECT_EQ(first, 1);
    // The refused variable is never filled.
    EXPECT_EQ(second, 0);
    EXPECT_EQ(lower, 2);
}

TEST_F(RegistryStorageTest, ShortStringsAreCutTo255)
{
    const QString long300 = QString(300, QChar(0x00e9));
    // Each é is two UTF-8 bytes, so 300 of them are 600 bytes.
    WriteIni("[General]\nShort=" + long300.toUtf8() + "\nLong=" + long300.toUtf8() + "\n");
    QString shortValue, longValue;
    TRegistryStorage storage(TestKey);
    storage.AddValue("Short", vtShortString, &shortValue);
    storage.AddValue("Long", vtString, &longValue);
    storage.Read();
    // The cut counts characters, not bytes: 255 é, not 255 bytes.
    EXPECT_EQ(shortValue, long300.left(255));
    EXPECT_EQ(longValue, long300);

    shortValue = QString(400, 'x');
    storage.Write();
    // The cut applies on writing too: 400 x are stored as 255.
    EXPECT_EQ(QSettings(FileName, QSettings::IniFormat).value("Short").toString(), QString(255, 'x'));
}

TEST_F(RegistryStorageTest, DeletedValueIsNeitherReadNorWrittenButStays)
{
    WriteIni("[General]\nA=1\nB=2\nC=3\n");
    int32_t a = 0, b = 0, c = 0;
    TRegistryStorage storage(TestKey);
    storage.AddValue("A", vtInteger, &a);
    storage.AddValue("B", vtInteger, &b);
    storage.AddValue("C", vtInteger, &c);
    storage.DeleteValue(QStringLiteral("B"));
    storage.DeleteValue(QStringLiteral("missing"));
    // After B is removed, index 0 is A, leaving only C.
    storage.DeleteValue(0); // "A"
    EXPECT_EQ(storage.Count(), 1);
    EXPECT_EQ(storage.Names(0), "C");
    // An index beyond the bindings throws; an unknown name was ignored above.
    EXPECT_THROW(storage.DeleteValue(5), ERegistryException);
    storage.Read();
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 0);
    EXPECT_EQ(c, 3);

    a = b = c = 9;
    storage.Write();
    QSettings ini(FileName, QSettings::IniFormat);
    EXPECT_EQ(ini.value("A").toString(), "1");
    EXPECT_EQ(ini.value("B").toString(), "2");
    // Unbound A and B keep their old values in the file; only C is written.
    EXPECT_EQ(ini.value("C").toString(), "9");

    storage.ClearValues();
    EXPECT_EQ(storage.Count(), 0);
}

TEST_F(RegistryStorageTest, WriteReplacesBoundValuesAndKeepsOthers)
{
    WriteIni("[General]\nStyleName=Dark\nA=1\n");
    int32_t a = 5;
    TRegistryStorage storage(TestKey);
    storage.AddValue("A", vtInteger, &a);
    storage.Write();
    QSettings ini(FileName, QSettings::IniFormat);
    EXPECT_EQ(ini.value("A").toString(), "5");
    // An unbound key in the file survives the rewrite.
    EXPECT_EQ(ini.value("StyleName").toString(), "Dark");
}

TEST_F(RegistryStorageTest, VariableMustFitTheKind)
{
    int32_t i = 0;
    double d = 0;
    TRegistryStorage storage(TestKey);
    // Each pointer must fit its kind: bool for booleans, a 64-bit integer for currency, a QString
    // for text. A null pointer is refused too.
    EXPECT_THROW(storage.AddValue("A", vtBool, &i), ERegistryException);
    EXPECT_THROW(storage.AddValue("A", vtCurrency, &d), ERegistryException);
    EXPECT_THROW(storage.AddValue("A", vtString, &d), ERegistryException);
    EXPECT_THROW(storage.AddValue("A", vtInteger, static_cast<int32_t *>(nullptr)), ERegistryException);
    // A refused binding adds nothing.
    EXPECT_EQ(storage.Count(), 0);
    // Colours share the 32-bit integer type with integers.
    EXPECT_EQ(storage.AddValue("A", vtColor, &i), 0);
}

// A settings file damaged by hand or by a crash: what can be parsed is read,
// and writing replaces it without reporting an error that did not happen.
TEST_F(RegistryStorageTest, DamagedFileIsReadAsFarAsPossibleAndWrittenAnew)
{
    // Control and invalid UTF-8 bytes, a line with no key, a line with no '=', and a section
    // header with no closing bracket.
    const QByteArray damaged = "[General]\nFirst=11\n\x01\x02\xff garbage [[[\n=\nno equals sign\n"
                               "Last=33\n[broken section\nOther=1\n";
    WriteIni(damaged);
    int32_t first = 1, last = 3, added = 5;
    TRegistryStorage storage(TestKey);
    storage.AddValue("First", vtInteger, &first);
    storage.AddValue("Last", vtInteger, &last);
    // The garbage lines are not bound names, so nothing is reported.
    EXPECT_TRUE(storage.Read().isEmpty());
    EXPECT_EQ(first, 11);
    EXPECT_EQ(last, 33);

    // Written over without a read before it, as the theme choice is.
    WriteIni(damaged);
    TRegistryStorage writer(TestKey);
    writer.AddValue("Added", vtInteger, &added);
    // Write must not throw, although the file it replaces could not be fully parsed.
    EXPECT_NO_THROW(writer.Write());
    storage.AddValue("Added", vtInteger, &added);
    first = last = added = 0;
    // Reading the rewritten file gives back the old good values together with the new one.
    EXPECT_TRUE(storage.Read().isEmpty());
    EXPECT_EQ(first, 11);
    EXPECT_EQ(last, 33);
    EXPECT_EQ(added, 5);
}

// The settings hold log-ins (the proxy's user and password): the file is
// the user's alone after every write, whether it is new or was left readable
// by others, and no other file of its folder holds what was written.
TEST_F(RegistryStorageTest, TheUsersSettingsFileIsOwnerOnly)
{
    // The permission bits in octal, "" for no file.
    const auto ModeOf = [](const QString &file) {
        // Mode bits as an octal string, so "600" means read and write for the owner only.
        struct stat st;
        if (::stat(QFile::encodeName(file).constData(), &st) != 0)
            return QString();
        return QString::number(st.st_mode & 07777, 8);
    };
    // As most desktops start programs: new files readable by everybody.
    struct TMask {
        mode_t Old;
        ~TMask() { ::umask(Old); }
    } mask{::umask(022)};
    const struct {
        const char *What;
        int Mode; // of the file before the write; -1: no file
    } cases[] = {
        {"a new file", -1},
        {"a file readable by all", 0644},
        {"a file writable by all", 0666},
        {"a file already owner-only", 0600},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.What);
        QFile::remove(FileName);
        if (c.Mode >= 0) {
            WriteIni("[General]\nOther=kept\n");
            // Gives the file the case's permissions before Write replaces it.
            ASSERT_EQ(::chmod(QFile::encodeName(FileName).constData(), mode_t(c.Mode)), 0);
        }
        // The password differs in each case, so a match can only come from this case's write.
        QString user = QStringLiteral("proxyuser"), password = QStringLiteral("s3cret-%1").arg(c.Mode);
        TRegistryStorage storage(TestKey);
        storage.AddValue("SocksUserID", vtShortString, &user);
        storage.AddValue("SocksPassword", vtShortString, &password);
        storage.Write();
        EXPECT_EQ(ModeOf(FileName), "600");
        EXPECT_TRUE(IniText().contains(password.toUtf8()));
        if (c.Mode >= 0)
            EXPECT_TRUE(IniText().contains("Other=kept"));
        // Written again: still the user's alone.
        password += QStringLiteral("-again");
        storage.Write();
        EXPECT_EQ(ModeOf(FileName), "600");
        // Any temporary or backup file left in the folder must not hold the password.
        for (const QFileInfo &f :
             QDir(QFileInfo(FileName).path()).entryInfoList(QDir::Files | QDir::Hidden)) {
            if (f.filePath() == FileName)
                continue;
            EXPECT_FALSE(testutil::ReadFileBytes(f.filePath()).contains("s3cret"))
                << f.fileName().toStdString();
        }
    }
}

TEST(RegistryStorage, WriteFailureIsReported)
{
    // The maker's folder is taken by a file, so the settings file cannot be made.
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    // A regular file where the maker's folder should be makes creating the settings file fail.
    ASSERT_TRUE(testutil::WriteFileBytes(config + "/Blockedmaker", "not a folder"));
    int32_t a = 1;
    TRegistryStorage storage("Software\\Blockedmaker\\Product");
    storage.AddValue("A", vtInteger, &a);
    // Reading from a path that cannot exist is not an error.
    EXPECT_TRUE(storage.Read().isEmpty());
    try {
        storage.Write();
        FAIL() << "no error";
    } catch (const ERegistryException &e) {
        // The error names the settings file that could not be written.
        EXPECT_TRUE(e.Message().contains("Blockedmaker/Product.ini")) << e.Message().toStdString();
    }
    // Removed so later runs and other tests can make this folder.
    QFile::remove(config + "/Blockedmaker");

    // A key with no maker or product part has no file to write to, though reading it still returns
    // no errors.
    TRegistryStorage nowhere("Software");
    EXPECT_THROW(nowhere.Write(), ERegistryException);
    EXPECT_TRUE(nowhere.Read().isEmpty());
}

TEST(RegistryStorage, KeyPathNamesTheFileAndGroup)
{
    const QString file = IniFileOf("Corvane", "Pelmora");
    QString text = "theme", sub = "inner";
    {
        TRegistryStorage storage("Software\\Corvane\\Pelmora");
        EXPECT_EQ(storage.RegPath(), "Software\\Corvane\\Pelmora");
        // Every key counts as the current user's.
        EXPECT_EQ(storage.RegKey(), TRegRoot::HKEY_CURRENT_USER);
        storage.AddValue("StyleName", vtString, &text);
        storage.Write();
        // The parts below the product go into the same file as nested groups.
        TRegistryStorage nested("Software\\Corvane\\Pelmora\\Sub\\Deeper");
        nested.AddValue("Value", vtString, &sub);
        nested.Write();
    }
    // The program's own settings helper sees the same values.
    EXPECT_EQ(ReadRegText("Software\\Corvane\\Pelmora", "StyleName"), "theme");
    EXPECT_EQ(ReadRegText("Software\\Corvane\\Pelmora\\Sub\\Deeper", "Value"), "inner");
    // In the product's file, the deeper parts appear as the group path Sub/Deeper.
    EXPECT_EQ(QSettings(file, QSettings::IniFormat).value("Sub/Deeper/Value").toString(), "inner");
    QFile::remove(file);
}
