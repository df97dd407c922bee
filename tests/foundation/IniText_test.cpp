/*
 * Tests TIniText, which holds INI text in memory. It is filled through SetText, LoadFromFile or
 * writes, queried by section and key, and written back by GetText, GetStrings or SaveToFile with
 * CRLF line ends.
 */
#include "IniText.h"

#include "TestUtil.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

TEST(IniText, ReadingKeepsFileOrderAndMergesRepeatedSections)
{
    TIniText ini;
    // The line before the first section is ignored, as are comments, blank lines and lines without
    // "=". Both CRLF and LF end a line. Names ignore case, and the repeated "[general]" joins the
    // first section under its first spelling. The value is split at the first "=", the spaces
    // around it are trimmed and the quotes are kept. The repeated key stays a separate entry, and
    // reads return the first one.
    ini.SetText("orphan=1\r\n"
                "[General]\r\n"
                "Title = \"My = Project\"\r\n"
                "; a comment\r\n"
                "\r\n"
                "[Scan]\n"
                "Depth=3\n"
                "[general]\n"
                "Path=a/b\n"
                "title=second\n"
                "not a pair\n");
    EXPECT_EQ(ini.ReadSections(), QStringList({"General", "Scan"}));
    EXPECT_EQ(ini.ReadString("GENERAL", "TITLE"), "\"My = Project\"");
    EXPECT_EQ(ini.ReadString("general", "path"), "a/b");
    EXPECT_EQ(ini.ReadSection("General"), QStringList({"Title", "Path", "title"}));
    EXPECT_EQ(ini.ReadSectionValues("General"),
              QStringList({"Title=\"My = Project\"", "Path=a/b", "title=second"}));
    EXPECT_EQ(ini.ReadString("General", "orphan", "none"), "none");
    EXPECT_TRUE(ini.SectionExists("scan"));
    EXPECT_FALSE(ini.SectionExists("Other"));
    EXPECT_TRUE(ini.ValueExists("Scan", "depth"));
    EXPECT_FALSE(ini.ValueExists("Scan", "Title"));
}

TEST(IniText, NumbersAndBooleans)
{
    TIniText ini;
    // Integers may be written as "0x10" or "$1f". Text that is not a number, or an empty value,
    // gives the default. For booleans, 0 is false and 7 is true.
    ini.SetText("[S]\nA=12\nB=-3\nC=x\nD=0x10\nE=$1f\nF=0\nG=7\nH=\n");
    struct Case {
        const char *Key;
        int Expected;
    };
    for (const Case &c : {Case{"A", 12}, Case{"B", -3}, Case{"C", 99}, Case{"D", 16}, Case{"E", 31},
                          Case{"H", 99}, Case{"Missing", 99}})
        EXPECT_EQ(ini.ReadInteger("S", c.Key, 99), c.Expected) << c.Key;
    EXPECT_FALSE(ini.ReadBool("S", "F", true));
    EXPECT_TRUE(ini.ReadBool("S", "G", false));
    EXPECT_TRUE(ini.ReadBool("S", "Missing", true));
}

TEST(IniText, WritingByteExact)
{
    TIniText ini;
    ini.WriteString("General", "Title", "\"x\"");
    ini.WriteString("General", "FormatVersion", "4.0");
    ini.WriteInteger("StartingAddresses", "Count", 2);
    ini.WriteBool("General", "RestoreSourceDirs", true);
    ini.WriteString("general", "title", "\"y\""); // replaces, keeps the written name
    ini.AppendValue("Exts", ".jpg", "image/jpeg");
    ini.AppendValue("Exts", ".jpg", "image/jpeg");
    // Sections appear in the order they were created, each followed by a blank line. True is
    // written as 1, and AppendValue keeps duplicate keys.
    EXPECT_EQ(ini.GetText(), "[General]\r\nTitle=\"y\"\r\nFormatVersion=4.0\r\nRestoreSourceDirs=1\r\n\r\n"
                             "[StartingAddresses]\r\nCount=2\r\n\r\n"
                             "[Exts]\r\n.jpg=image/jpeg\r\n.jpg=image/jpeg\r\n\r\n");

    ini.DeleteKey("General", "FORMATVERSION");
    ini.EraseSection("startingaddresses");
    EXPECT_EQ(ini.ReadSections(), QStringList({"General", "Exts"}));
    EXPECT_EQ(ini.ReadSection("General"), QStringList({"Title", "RestoreSourceDirs"}));

    // A line break inside a value cannot start a new line of its own.
    ini.WriteString("General", "Bad", "a\r\n[Injected]\nk=v");
    TIniText back(ini.GetStrings());
    EXPECT_EQ(back.ReadSections(), QStringList({"General", "Exts"}));
    // Each CR and LF becomes a space, so "a\r\n[" gives "a  [".
    EXPECT_EQ(back.ReadString("General", "Bad"), "a  [Injected] k=v");
}

TEST(IniText, Files)
{
    QTemporaryDir dir;
    const QString name = dir.filePath("p.plprj");
    TIniText ini;
    ini.WriteString(QString::fromUtf8("Caf\xC3\xA9"), "K", "V");
    ini.SaveToFile(name);
    EXPECT_EQ(testutil::ReadFileBytes(name), QByteArray("[Caf\xC3\xA9]\r\nK=V\r\n\r\n"));

    // The file is not valid UTF-8, yet it loads. The section lookup ignores case for non-ASCII
    // letters too.
    ASSERT_TRUE(testutil::WriteFileBytes(name, QByteArray("[Caf\xE9]\r\nK=\x80\r\n")));
    TIniText back;
    back.LoadFromFile(name);
    EXPECT_EQ(back.ReadString(QString::fromUtf8("caf\xC3\xA9"), "k"), QString::fromUtf8("\xE2\x82\xAC"));
    EXPECT_THROW(back.LoadFromFile(dir.filePath("missing")), EFileError);
}
