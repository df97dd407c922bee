#include "TestUtil.h"
#include "TextEncoding.h"

#include <QFile>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace
{

TEST(TextEncoding, Utf8ValidityTable)
{
    struct Case {
        QByteArray bytes;
        bool valid;
    } cases[] = {
        {"", true},
        {"plain ascii", true},
        {"caf\xC3\xA9", true},
        {"\xE2\x82\xAC", true},      // euro sign
        {"\xF0\x9F\x98\x80", true},  // U+1F600
        {"\xF4\x8F\xBF\xBF", true},  // U+10FFFF
        {"caf\xE9", false},          // Windows-1252 e acute
        {"\x80", false},             // stray continuation byte
        {"\xC0\xAF", false},         // overlong "/"
        {"\xE0\x80\xAF", false},     // overlong "/"
        {"\xF0\x80\x80\xAF", false}, // overlong "/"
        {"\xED\xA0\x80", false},     // surrogate
        {"\xF4\x90\x80\x80", false}, // above U+10FFFF
        {"\xF5\x80\x80\x80", false},
        {"\xE2\x82", false}, // cut off at the end
        {"\xC3", false},
        {"\xC3\x28", false}, // continuation missing
        {"\xFF\xFE", false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(IsValidUtf8(c.bytes), c.valid) << c.bytes.toHex().constData();
        // Qt's own decoder agrees on every case.
        QStringDecoder dec(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString ignored = dec(c.bytes);
        EXPECT_EQ(!dec.hasError(), c.valid) << c.bytes.toHex().constData();
    }
}

TEST(TextEncoding, Windows1252Table)
{
    struct Case {
        unsigned char byte;
        char16_t ch;
    } cases[] = {{0x41, u'A'},   {0x80, 0x20AC}, {0x81, 0x0081}, {0x85, 0x2026}, {0x8A, 0x0160},
                 {0x8D, 0x008D}, {0x92, 0x2019}, {0x96, 0x2013}, {0x99, 0x2122}, {0x9F, 0x0178},
                 {0xA0, 0x00A0}, {0xE9, 0x00E9}, {0xFF, 0x00FF}, {0x00, 0x0000}};
    for (const Case &c : cases) {
        const QString s = DecodeWindows1252(QByteArray(1, char(c.byte)));
        ASSERT_EQ(s.size(), 1);
        EXPECT_EQ(s[0].unicode(), c.ch) << int(c.byte);
    }
    // Every byte decodes to exactly one character, in order.
    QByteArray all;
    for (int i = 0; i < 256; ++i)
        all += char(i);
    const QString decoded = DecodeWindows1252(all);
    ASSERT_EQ(decoded.size(), 256);
    for (int i = 0xA0; i < 256; ++i)
        EXPECT_EQ(decoded[i].unicode(), i);
}

TEST(TextEncoding, DecodeFallsBackOnlyOnRealErrors)
{
    EXPECT_EQ(DecodeAnsiText("caf\xC3\xA9"), QString::fromUtf8("café"));
    EXPECT_EQ(DecodeAnsiText("caf\xE9"), QString::fromUtf8("café"));
    EXPECT_EQ(DecodeAnsiText("\x93quoted\x94 \x80 5"), QString::fromUtf8("“quoted” € 5"));
    // One bad byte anywhere means the whole text is Windows-1252.
    EXPECT_EQ(DecodeAnsiText("\xC3\xA9 and \xE9"), QString::fromUtf8("Ã© and é"));
    EXPECT_EQ(DecodeAnsiText("\xEF\xBB\xBFhello"), "hello");
    EXPECT_EQ(DecodeAnsiText(""), "");
    EXPECT_EQ(EncodeAnsiText(QString::fromUtf8("café €")), QByteArray("caf\xC3\xA9 \xE2\x82\xAC"));
}

TEST(TextEncoding, FilesRoundTrip)
{
    QTemporaryDir tmp;
    const QString name = tmp.path() + "/mime.ini";
    const QString text = QString::fromUtf8("[Images]\r\nname=Bilder äöü €\r\n");
    ASSERT_TRUE(WriteAnsiTextFile(name, text));
    EXPECT_EQ(testutil::ReadFileBytes(name), text.toUtf8()); // no byte order mark
    QString back;
    ASSERT_TRUE(ReadAnsiTextFile(name, back));
    EXPECT_EQ(back, text);

    ASSERT_TRUE(testutil::WriteFileBytes(name, "name=Gr\xFC\xDF"));
    ASSERT_TRUE(ReadAnsiTextFile(name, back));
    EXPECT_EQ(back, QString::fromUtf8("name=Grüß"));

    EXPECT_FALSE(ReadAnsiTextFile(tmp.path() + "/missing", back));
    EXPECT_FALSE(WriteAnsiTextFile(tmp.path() + "/no/such/folder/x", text));
}

} // namespace
