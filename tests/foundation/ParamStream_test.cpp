/*
 * Exercises TParamStream, which stores named, typed parameters as a sequence of records and binds
 * them to program variables. Tests register variables with AddParam, AddEnumParam or
 * AddCustomParam, then save them with SaveToStream. They read them back with LoadFromStream, or
 * record by record with ReadParamInfo and the Read routines, while the Write routines produce
 * single records to compare byte for byte. Other cases cover registration rules, skipped groups,
 * the OnParamRead event, text decoding, narrow variables, damaged input, and which stream the
 * object holds after a call. Errors arrive as exceptions whose Message text is compared.
 */
#include "ParamStream.h"

#include "StrList.h"

#include <QBuffer>
#include <QRandomGenerator>
#include <gtest/gtest.h>

namespace
{

// Spaces only group fields for reading and are removed before the hex is decoded.
QByteArray Hex(const char *Text)
{
    return QByteArray::fromHex(QByteArray(Text).replace(' ', ""));
}

// Runs f with a fresh registry over a write buffer and returns the bytes.
template <typename F> QByteArray Written(F &&f)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    TParamStream ps(&buffer);
    f(ps);
    return buffer.data();
}

// Returns the message of the first Exception that f throws, or a fixed marker when none is thrown,
// so a missing error shows up as a plain mismatch.
template <typename F> QString ErrorOf(F &&f)
{
    try {
        f();
    } catch (const Exception &e) {
        return e.Message();
    }
    return QStringLiteral("<no error>");
}

// The bound variables of the tests.
struct TVars {
    int32_t Int = 0;
    bool Bool = false;
    uint8_t Byte = 0;
    QChar Char;
    QString Str;
    char Bin[3] = {0, 0, 0};
    TStrList List;
    int64_t Big = 0;

    void Register(TParamStream &ps)
    {
        ps.AddParam("Int", ptInteger, &Int);
        ps.AddParam("bool", ptBoolean, &Bool);
        ps.AddParam("Byte", ptByte, &Byte);
        ps.AddParam("Char", ptChar, &Char);
        ps.AddParam("Str", ptString, &Str);
        // The last argument gives Bin's size of three bytes; a longer binary record fails to load,
        // as the damaged-stream table shows.
        ps.AddParam("Bin", ptBinary, Bin, 0, 3);
        ps.AddParam("list", ptStrings, &List);
        ps.AddParam("Big", ptInt64, &Big);
        // A ptNone parameter has no variable and is saved as a label record.
        ps.AddParam("Label", ptNone, nullptr);
    }
};

// The stream object starts with no stream of its own and is handed the buffer only by
// LoadFromStream.
void Load(TVars &v, const QByteArray &Bytes)
{
    QByteArray data = Bytes;
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    TParamStream ps;
    v.Register(ps);
    ps.LoadFromStream(&buffer);
}

} // namespace

// Each case writes one record through a fresh stream. The toHex(' ') forms are compared rather
// than raw bytes, so a failure prints readable, spaced hex.
TEST(ParamStream, SingleRecordsByteExact)
{
    struct Case {
        std::function<void(TParamStream &)> Write;
        const char *Hex;
    };
    TStrList lines;
    lines.Add("x");
    lines.Add("y");
    TStrList empty;
    const char bin[3] = {1, 2, 3};
    const std::vector<Case> cases = {
        {[](TParamStream &p) { p.WriteInteger("A", 5); }, "02000000 4100 01000000 05000000"},
        {[](TParamStream &p) { p.WriteInteger("A", -2); }, "02000000 4100 01000000 feffffff"},
        {[](TParamStream &p) { p.WriteBoolean("B", true); }, "02000000 4200 02000000 01"},
        {[](TParamStream &p) { p.WriteByte("B", 200); }, "02000000 4200 03000000 c8"},
        {[](TParamStream &p) { p.WriteChar("C", QChar(0xE9)); }, "02000000 4300 04000000 e9"},
        {[](TParamStream &p) { p.WriteString("S", QString::fromUtf8("h\xC3\xA9")); },
         "02000000 5300 05000000 04000000 68c3a900"},
        {[](TParamStream &p) { p.WriteString("S", ""); }, "02000000 5300 05000000 00000000"},
        {[&](TParamStream &p) { p.WriteBinary("Bi", bin, 3); }, "03000000 426900 06000000 03000000 010203"},
        {[&](TParamStream &p) { p.WriteBinary("Bi", bin, 0); }, "03000000 426900 06000000 00000000"},
        {[&](TParamStream &p) { p.WriteStrings("L", &lines); },
         "02000000 4c00 07000000 07000000 780d0a790d0a00"},
        {[&](TParamStream &p) { p.WriteStrings("L", &empty); }, "02000000 4c00 07000000 00000000"},
        {[](TParamStream &p) { p.WriteInt64("I", -3); }, "02000000 4900 09000000 fdffffffffffffff"},
        {[](TParamStream &p) { p.WriteLabel("Lbl"); }, "04000000 4c626c00 00000000"},
    };
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(Written(cases[i].Write).toHex(' '), Hex(cases[i].Hex).toHex(' ')) << "case " << i;
}

TEST(ParamStream, SaveOrderIgnoresCaseAndRoundTrips)
{
    TVars v;
    v.Int = -7;
    v.Bool = true;
    v.Byte = 9;
    v.Char = QChar(0xE9);
    v.Str = QString::fromUtf8("Caf\xC3\xA9 \xE2\x82\xAC");
    v.Bin[0] = 'x';
    v.Bin[2] = 'z';
    v.List.SetText("one\r\ntwo\r\n");
    v.Big = 1LL << 40;
    const QByteArray bytes = Written([&](TParamStream &ps) {
        v.Register(ps);
        ps.SaveToStream();
    });

    // Records follow the names in alphabetical order, whatever the case.
    QStringList names;
    {
        QByteArray data = bytes;
        QBuffer buffer(&data);
        buffer.open(QIODevice::ReadOnly);
        TParamStream reader(&buffer);
        // ReadParamInfo moves on to the next record even when the current value was not read, so
        // this loop collects only the names.
        while (reader.ReadParamInfo())
            names << reader.ParamName();
    }
    EXPECT_EQ(names, QStringList({"Big", "Bin", "bool", "Byte", "Char", "Int", "Label", "list", "Str"}));

    TVars back;
    Load(back, bytes);
    EXPECT_EQ(back.Int, -7);
    EXPECT_TRUE(back.Bool);
    EXPECT_EQ(back.Byte, 9);
    EXPECT_EQ(back.Char, QChar(0xE9));
    EXPECT_EQ(back.Str, v.Str);
    EXPECT_EQ(QByteArray(back.Bin, 3), QByteArray("x\0z", 3));
    EXPECT_EQ(back.List.ToStringList(), QStringList({"one", "two"}));
    EXPECT_EQ(back.Big, 1LL << 40);
}

TEST(ParamStream, RegistrationRules)
{
    TParamStream ps;
    int32_t a = 0, b = 0;
    const int index = ps.AddParam("Name", ptInteger, &a);
    // Registering the same name and type again returns the existing index and keeps the first
    // variable, &a, not &b.
    EXPECT_EQ(ps.AddParam("Name", ptInteger, &b), index);
    EXPECT_EQ(ps.ParamInfo(index)->Value, &a);
    // Another letter case counts as the same name, and only an exact repeat is accepted: "NAME"
    // raises the string list's duplicate error and leaves a single entry.
    EXPECT_EQ(ErrorOf([&] { ps.AddParam("NAME", ptInteger, &b); }), "String list does not allow duplicates");
    EXPECT_EQ(ps.Count(), 1);
    ps.AddParam("Other", ptInteger, &b);
    // Deleting also matches the name without regard to case.
    ps.DeleteParam("name");
    EXPECT_EQ(ps.Count(), 1);
    EXPECT_EQ(ps.Params(0), "Other");
    ps.ClearParams();
    EXPECT_EQ(ps.Count(), 0);
}

TEST(ParamStream, LoadingRules)
{
    // An empty stream loads nothing.
    TVars v;
    EXPECT_NO_THROW(Load(v, QByteArray()));

    // Unregistered records are passed over by their size; the event sees them all,
    // and a handler may read a legacy value itself.
    QByteArray bytes = Written([](TParamStream &p) {
        p.WriteString("Legacy", "old");
        p.WriteChar("Unknown", 'q');
        p.WriteInteger("int", 99); // stored with other letter case: unregistered
        p.WriteInteger("Int", 5);
        p.WriteLabel("");
        p.WriteInteger("Int", 6); // after the empty name: ignored
    });
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    TParamStream ps;
    v.Register(ps);
    QStringList seen;
    QString legacy;
    // The handler runs for each record read before the empty label, registered or not, and gets
    // its name and type; reading the Legacy value inside the handler consumes that value.
    ps.OnParamRead = [&](TParamStream *s, const QString &name, TParamType type) {
        seen << QStringLiteral("%1:%2").arg(name, ParamTypeName(type));
        if (name == "Legacy")
            legacy = s->ReadString();
    };
    ps.LoadFromStream(&buffer);
    EXPECT_EQ(v.Int, 5);
    EXPECT_EQ(legacy, "old");
    EXPECT_EQ(seen, QStringList({"Legacy:String", "Unknown:Char", "int:Integer", "Int:Integer"}));
    EXPECT_EQ(ps.Stream(), nullptr); // the stream in use before is back
}

TEST(ParamStream, SkippedGroups)
{
    int32_t a = 1, b = 2;
    TParamStream ps;
    // The fourth argument puts A in group 0 and B in group 200, and skip names group 200.
    ps.AddParam("A", ptInteger, &a, 0);
    ps.AddParam("B", ptInteger, &b, 200);
    TParamGroups skip;
    skip.set(200);
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    // Saving with skip leaves B's record out entirely, so only A's record is written.
    ps.SaveToStream(&out, skip);
    EXPECT_EQ(out.data(), Hex("02000000 4100 01000000 01000000"));

    QByteArray both = Written([](TParamStream &p) {
        p.WriteInteger("A", 10);
        p.WriteInteger("B", 20);
    });
    QBuffer in(&both);
    in.open(QIODevice::ReadOnly);
    int events = 0;
    ps.OnParamRead = [&](TParamStream *, const QString &, TParamType) { ++events; };
    // Loading with the same skip leaves b unchanged and raises the event once, for A only,
    // although both records are in the stream.
    ps.LoadFromStream(&in, skip);
    EXPECT_EQ(a, 10);
    EXPECT_EQ(b, 2);
    EXPECT_EQ(events, 1);
}

TEST(ParamStream, TextDecoding)
{
    // A string written by a legacy program in Windows-1252.
    TVars v;
    // These text bytes are not valid UTF-8, so they are read as Windows-1252 and give the expected
    // accented text.
    Load(v, Hex("04000000 53747200 05000000 05000000 636166e9 00"));
    EXPECT_EQ(v.Str, QString::fromUtf8("caf\xC3\xA9"));
    // Valid UTF-8 that happens to hold U+FFFD stays UTF-8.
    Load(v, Hex("04000000 53747200 05000000 04000000 efbfbd00"));
    EXPECT_EQ(v.Str, QString(QChar(0xFFFD)));
    // Empty texts: Size 0; reading it clears the list.
    v.List.Add("stale");
    Load(v, Hex("05000000 6c69737400 07000000 00000000"));
    EXPECT_EQ(v.List.Count(), 0);
}

TEST(ParamStream, EnumsAndNarrowVariables)
{
    enum class TColor : uint8_t { Red, Green, Blue };
    struct {
        TColor Color = TColor::Blue;
        uint8_t Guard = 0x5A;
    } packed;
    const QByteArray bytes = Written([&](TParamStream &ps) {
        // The enum variable is one byte, but its record is saved with a four-byte value.
        ps.AddEnumParam("Color", &packed.Color);
        ps.SaveToStream();
    });
    EXPECT_EQ(bytes, Hex("06000000 436f6c6f7200 01000000 02000000"));

    // Older files carry whatever followed the byte: only the low byte counts.
    packed.Color = TColor::Red;
    QByteArray data = Hex("06000000 436f6c6f7200 01000000 01ffff7f");
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    TParamStream ps;
    ps.AddEnumParam("Color", &packed.Color);
    // Only the low byte of the stored value goes into Color, so Guard, the byte after it in the
    // struct, keeps 0x5A.
    ps.LoadFromStream(&buffer);
    EXPECT_EQ(packed.Color, TColor::Green);
    EXPECT_EQ(packed.Guard, 0x5A);

    // A 1-byte record into a 32-bit variable and a 4-byte record into a byte.
    TVars v;
    v.Int = -1;
    // The Byte record widens into Int and replaces all of -1 with 7. The value 0x1234 into Byte
    // keeps only 0x34, and 0x100 into the bool keeps the low byte 0, which reads as false.
    Load(v, Written([](TParamStream &p) {
             p.WriteByte("Int", 7);
             p.WriteInteger("Byte", 0x1234);
             p.WriteInteger("bool", 0x100);
         }));
    EXPECT_EQ(v.Int, 7);
    EXPECT_EQ(v.Byte, 0x34);
    EXPECT_FALSE(v.Bool);
}

TEST(ParamStream, ReadRoutinesCheckTheRecordType)
{
    QByteArray bytes = Written([](TParamStream &p) {
        p.WriteString("S", "x");
        p.WriteChar("C", 'a');
        p.WriteInteger("I", 1);
    });
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    TParamStream ps(&buffer);
    ASSERT_TRUE(ps.ReadParamInfo());
    EXPECT_EQ(ps.ParamSize(), 2);
    // Reading with the wrong routine raises an error that names both the requested type and the
    // stored type.
    EXPECT_EQ(ErrorOf([&] { ps.ReadInteger(); }),
              "Invalid parameter type (Integer). Current parameter type is String.");
    // An unread ptChar is passed over by exactly its one byte.
    ASSERT_TRUE(ps.ReadParamInfo());
    EXPECT_EQ(ps.ParamName(), "C");
    ASSERT_TRUE(ps.ReadParamInfo());
    EXPECT_EQ(ps.ParamName(), "I");
    EXPECT_EQ(ps.ReadInteger(), 1);
    // After the last record, Eof is true and ReadParamInfo returns false rather than raising.
    EXPECT_TRUE(ps.Eof());
    EXPECT_FALSE(ps.ReadParamInfo());
}

TEST(ParamStream, DamagedStreamsGiveClearErrors)
{
    struct Case {
        const char *What;
        QByteArray Bytes;
        QString Message;
    };
    const QByteArray goodInt = Hex("04000000 496e7400 01000000 2a000000"); // Int = 42
    // Each damaged tail follows a good Int record. Damage in a record's name is reported with the
    // stream position; other damage is reported with the name of the record being read, including
    // records that are not registered.
    const std::vector<Case> cases = {
        {"negative name size", Hex("ffffffff 41"), "Invalid parameter record at position 4"},
        {"oversized name size", Hex("02040000 41"), "Invalid parameter record at position 4"},
        {"name cut off", Hex("05000000 4142"), "Invalid parameter record at position 4"},
        {"size field cut off", Hex("04000000 53747200 05000000 0200"), "Error reading param Str"},
        {"type cut off", Hex("04000000 53747200 0500"), "Error reading param Str"},
        {"unknown type", Hex("04000000 53747200 c8000000"), "Error reading param Str"},
        {"integer cut off", Hex("04000000 496e7400 01000000 2a00"), "Error reading param Int"},
        {"string size beyond the data", Hex("04000000 53747200 05000000 ffffff7f 41"),
         "Error reading param Str"},
        {"negative string size", Hex("04000000 53747200 05000000 feffffff"), "Error reading param Str"},
        {"binary larger than its variable", Hex("04000000 42696e00 06000000 04000000 01020304"),
         "Error reading param Bin"},
        {"text where a number is bound", Hex("04000000 496e7400 05000000 02000000 3100"),
         "Error reading param Int"},
        {"unregistered custom record", Hex("02000000 5800 08000000 01020304"), "Error reading param X"},
        {"unregistered string cut off", Hex("02000000 5800 05000000 08000000 4142"), "Error reading param X"},
    };
    for (const Case &c : cases) {
        TVars v;
        const QString message = ErrorOf([&] { Load(v, goodInt + c.Bytes); });
        QString expected = c.Message;
        // Positions in the table count from the start of the tail. The good prefix is 16 bytes, so
        // "position 4" is expected as "position 20".
        if (expected.startsWith("Invalid parameter record at position")) {
            const int pos = expected.section(' ', -1).toInt() + int(goodInt.size());
            expected = QStringLiteral("Invalid parameter record at position %1").arg(pos);
        }
        EXPECT_EQ(message, expected) << c.What;
        EXPECT_EQ(v.Int, 42) << c.What; // what was read before stays
    }

    // A smaller binary record fills the front of the buffer.
    TVars v;
    Load(v, Hex("04000000 42696e00 06000000 02000000 0102"));
    EXPECT_EQ(QByteArray(v.Bin, 3), Hex("010200"));
}

TEST(ParamStream, PreviousStreamIsPutBackAfterAnError)
{
    QBuffer mine;
    mine.open(QIODevice::WriteOnly);
    TParamStream ps(&mine);
    int32_t x = 0;
    ps.AddParam("X", ptInteger, &x);
    QByteArray bad = Hex("02000000 5800 01000000 01");
    QBuffer other(&bad);
    other.open(QIODevice::ReadOnly);
    // The failing load uses other, yet it must still end with mine as the current stream.
    EXPECT_THROW(ps.LoadFromStream(&other), EParamStream);
    EXPECT_EQ(ps.Stream(), &mine);
    // Saving to a given stream keeps it in use.
    QBuffer target;
    target.open(QIODevice::WriteOnly);
    ps.SaveToStream(&target);
    EXPECT_EQ(ps.Stream(), &target);
}

TEST(ParamStream, CustomParameters)
{
    QStringList value = {"a", "b"};
    // Stores only the list's length, as four bytes; the callbacks receive the stream and the bound
    // variable as void*.
    auto write = [](TParamStream *s, void *v) {
        const auto *list = static_cast<QStringList *>(v);
        const int32_t n = int32_t(list->size());
        s->WriteBytes(&n, 4);
    };
    // Reads the length back and rebuilds a list of that many "?" entries, so loaded values differ
    // visibly from the originals.
    auto read = [](TParamStream *s, void *v) {
        int32_t n = 0;
        s->ReadBytes(&n, 4);
        *static_cast<QStringList *>(v) = QStringList(n, "?");
    };
    const QByteArray bytes = Written([&](TParamStream &ps) {
        ps.AddCustomParam("Cu", &value, read, write);
        ps.SaveToStream();
    });
    EXPECT_EQ(bytes, Hex("03000000 437500 08000000 02000000"));
    QStringList back;
    // A Z record after the custom one checks that loading goes on past it; Z is unregistered and
    // passed over.
    QByteArray data = bytes + Written([](TParamStream &p) { p.WriteInteger("Z", 1); });
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    TParamStream ps;
    ps.AddCustomParam("Cu", &back, read, write);
    ps.LoadFromStream(&buffer);
    EXPECT_EQ(back, QStringList({"?", "?"}));
}

TEST(ParamStream, RandomDamageNeverCrashes)
{
    TVars v;
    v.Str = "some text";
    v.List.SetText("a\r\nb\r\n");
    const QByteArray good = Written([&](TParamStream &ps) {
        v.Register(ps);
        ps.SaveToStream();
    });
    // The fixed seed makes every run try the same 3000 damaged streams.
    QRandomGenerator rng(42);
    for (int round = 0; round < 3000; ++round) {
        QByteArray bytes = good;
        // Each round makes one to four edits, each one overwriting, cutting or inserting a byte at
        // a random position.
        const int edits = 1 + int(rng.bounded(4));
        for (int e = 0; e < edits; ++e) {
            const int pos = int(rng.bounded(bytes.size()));
            switch (rng.bounded(3)) {
            case 0:
                bytes[pos] = char(rng.bounded(256));
                break;
            case 1:
                bytes.truncate(pos);
                break;
            default:
                bytes.insert(pos, char(rng.bounded(256)));
                break;
            }
            // The next position needs a nonzero bound, so the edits stop once everything has been
            // cut away.
            if (bytes.isEmpty())
                break;
        }
        TVars target;
        // Only EParamStream is expected; any other exception, or a crash, fails the test.
        try {
            Load(target, bytes);
        } catch (const EParamStream &) {
        }
    }
    SUCCEED();
}
