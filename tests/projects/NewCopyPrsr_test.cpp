#include "NewCopyPrsr.h"

#include <QBuffer>
#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace
{

// An input stream that remembers how many bytes each read asked for.
class TRecordingBuffer : public QBuffer
{
public:
    std::vector<qint64> Requests;

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        Requests.push_back(maxSize);
        return QBuffer::readData(data, maxSize);
    }
};

struct TStreams {
    QByteArray InData;
    QByteArray OutData;
    QBuffer In;
    QBuffer Out;
    explicit TStreams(const QByteArray &input) : InData(input)
    {
        In.setBuffer(&InData);
        In.open(QIODevice::ReadOnly);
        Out.setBuffer(&OutData);
        Out.open(QIODevice::WriteOnly);
    }
};

struct TTok {
    char Kind;
    std::string Text;
    bool operator==(const TTok &o) const { return Kind == o.Kind && Text == o.Text; }
};

// Every token up to and with the end.
std::vector<TTok> Collect(TCopyParser &p)
{
    std::vector<TTok> out;
    for (;;) {
        out.push_back({p.Token(), std::string(p.TokenBytes())});
        if (p.Token() == toEOF)
            break;
        p.NextToken();
    }
    return out;
}

std::vector<TTok> AllTokens(const QByteArray &input, int bufSize)
{
    TStreams s(input);
    TCopyParser p(&s.In, &s.Out, bufSize);
    return Collect(p);
}

// The same over the bytes in place (a byte array keeps a 0 after its bytes).
std::vector<TTok> AllTokensInPlace(const QByteArray &input)
{
    TCopyParser p(input.constData(), input.size(), nullptr);
    return Collect(p);
}

} // namespace

TEST(CopyParser, TokenKinds)
{
    const std::vector<TTok> expected = {{toSymbol, "ab_1"}, {'<', "<"}, {toSymbol, "x"}, {toEOF, ""}};
    EXPECT_EQ(AllTokens("ab_1<x", 1024), expected);

    const std::vector<TTok> digits = {{'1', "1"}, {'2', "2"}, {'3', "3"}, {toEOF, ""}};
    EXPECT_EQ(AllTokens("123", 1024), digits);

    // A byte of 128 or more is a token of its own; a symbol never takes one in.
    const std::vector<TTok> high = {{toSymbol, "caf"}, {'\xC3', "\xC3"}, {'\xA9', "\xA9"}, {toEOF, ""}};
    EXPECT_EQ(AllTokens("caf\xC3\xA9", 1024), high);

    // A 0 byte is a blank like any other control byte, never the end of the input.
    const std::vector<TTok> nul = {{toSymbol, "a"}, {toSymbol, "b"}, {'<', "<"}, {toEOF, ""}};
    EXPECT_EQ(AllTokens(QByteArray("a \0 b\0<", 7), 1024), nul);
    EXPECT_EQ(AllTokens(QByteArray("a \0\n b\0\n<", 9), 8), nul); // across window refills
    EXPECT_EQ(AllTokensInPlace(QByteArray("a \0 b\0<", 7)), nul);
}

// Every way of passing over the input takes a 0 byte as an ordinary one.
TEST(CopyParser, NulBytesAreOrdinaryWhenPassed)
{
    const QByteArray text("x\0y<a\0b>tail\0\nnext\0end", 22);
    {
        TStreams s(text);
        TCopyParser p(&s.In, &s.Out, 1024);
        EXPECT_EQ(p.CopyToToken('<'), QString::fromLatin1("\0y", 2));
        EXPECT_EQ(p.Token(), '<');
        EXPECT_EQ(p.SkipToToken('>'), QString::fromLatin1("a\0b", 3));
        EXPECT_EQ(p.Token(), '>');
    }
    {
        TStreams s(text);
        TCopyParser p(&s.In, &s.Out, 1024);
        p.CopyToEOF();
        EXPECT_EQ(s.OutData, text);
    }
    {
        TStreams s(text);
        TCopyParser p(&s.In, &s.Out, 20);
        EXPECT_EQ(p.SkipToEOL(), QString::fromLatin1("x\0y<a\0b>tail\0", 13));
        EXPECT_TRUE(p.TokenSymbolIs("next"));
    }
}

TEST(CopyParser, CopiesBlanksAndTokensAsAsked)
{
    TStreams s("  \t first second <third>");
    TCopyParser p(&s.In, &s.Out, 1024);
    // The constructor copies the leading blanks, not the first token.
    EXPECT_EQ(s.OutData, QByteArray("  \t "));
    EXPECT_EQ(p.TokenString(), "first");
    EXPECT_EQ(p.NextToken(), toSymbol);
    EXPECT_EQ(s.OutData, QByteArray("  \t  second"));
    EXPECT_EQ(p.SkipToken(false), '<');
    EXPECT_EQ(s.OutData, QByteArray("  \t  second"));
    p.CopyTokenToOutput();
    EXPECT_EQ(s.OutData, QByteArray("  \t  second<"));
    EXPECT_EQ(p.SkipToken(true), toSymbol);
    EXPECT_EQ(p.SourcePos(), 18);
    EXPECT_TRUE(p.TokenSymbolIs("THIRD"));
    EXPECT_FALSE(p.TokenSymbolIs("thir"));
    // Without an output stream nothing is written and nothing fails.
    p.SetOutputStream(nullptr);
    EXPECT_EQ(p.NextToken(), '>');
    EXPECT_EQ(s.OutData, QByteArray("  \t  second<"));
}

TEST(CopyParser, SkipAndCopyToToken)
{
    {
        TStreams s("<a href=\"x\">more");
        TCopyParser p(&s.In, &s.Out, 1024);
        EXPECT_EQ(p.SkipToken(false), toSymbol);
        EXPECT_EQ(p.SkipToToken('>'), " href=\"x\"");
        EXPECT_EQ(p.Token(), '>');
        EXPECT_EQ(s.OutData, QByteArray());
        EXPECT_EQ(p.NextToken(), toSymbol);
        EXPECT_EQ(p.TokenString(), "more");
    }
    {
        TStreams s("a b, c d; e");
        TCopyParser p(&s.In, &s.Out, 1024);
        EXPECT_EQ(p.CopyToToken(';'), " b, c d");
        EXPECT_EQ(p.Token(), ';');
        EXPECT_EQ(s.OutData, QByteArray(" b, c d;"));
        // A symbol kind is found token by token, not as a byte.
        EXPECT_EQ(p.SkipToToken(toSymbol), " ");
        EXPECT_EQ(p.TokenString(), "e");
        // Up to the end when the kind never comes.
        EXPECT_EQ(p.CopyToToken('#'), "");
        EXPECT_EQ(p.Token(), toEOF);
    }
    {
        // "5" inside the symbol x5 is no token of kind "5".
        TStreams s("< x5 5");
        TCopyParser p(&s.In, &s.Out, 1024);
        EXPECT_EQ(p.SkipToToken('5'), " x5 ");
        EXPECT_EQ(p.Token(), '5');
    }
}

TEST(CopyParser, LengthEolAndEofOperations)
{
    {
        TStreams s("ab cd\r\n  next");
        TCopyParser p(&s.In, &s.Out, 1024);
        EXPECT_EQ(p.CopyToEOL(), "ab cd");
        EXPECT_EQ(p.TokenString(), "next");
        EXPECT_EQ(p.SourceLine(), 2);
        EXPECT_EQ(s.OutData, QByteArray("ab cd\r\n  next"));
    }
    {
        TStreams s("ab cd\nnext line");
        TCopyParser p(&s.In, &s.Out, 1024);
        EXPECT_EQ(p.SkipToEOL(), "ab cd");
        // The token read afterwards is copied in both members.
        EXPECT_EQ(s.OutData, QByteArray("\nnext"));
    }
    {
        TStreams s("abcdef");
        TCopyParser p(&s.In, &s.Out, 1024);
        EXPECT_EQ(p.CopyTo(4), "abcd");
        EXPECT_EQ(p.Token(), toSymbol);
        EXPECT_EQ(p.SkipTo(10), "ef");
        EXPECT_EQ(s.OutData, QByteArray("abcd"));
        EXPECT_EQ(p.NextToken(), toEOF);
    }
    {
        TStreams s("x y\nz");
        TCopyParser p(&s.In, &s.Out, 1024);
        EXPECT_EQ(p.CopyToEOF(), "x y\nz");
        EXPECT_EQ(p.Token(), toEOF);
        EXPECT_EQ(p.SourceLine(), 2);
        EXPECT_EQ(s.OutData, QByteArray("x y\nz"));
    }
    {
        // Text is handed out as UTF-8, else Windows-1252.
        TStreams s("caf\xC3\xA9 na\xEFve");
        TCopyParser p(&s.In, &s.Out, 1024);
        EXPECT_EQ(p.SkipTo(5), QString::fromUtf8("caf\xC3\xA9"));
        EXPECT_EQ(p.SkipToEOF(), QString::fromUtf8(" na\xC3\xAFve"));
    }
}

TEST(CopyParser, IdentifiersNumbersAndChecks)
{
    {
        TStreams s("Form1.Button_2.Caption = 7");
        TCopyParser p(&s.In, &s.Out, 1024);
        EXPECT_EQ(p.TokenComponentIdent(), "Form1.Button_2.Caption");
        EXPECT_EQ(p.NextToken(), '=');
        EXPECT_EQ(p.NextToken(), '7');
        EXPECT_EQ(p.TokenInt(), 7);
        EXPECT_DOUBLE_EQ(p.TokenFloat(), 7.0);
        EXPECT_THROW(p.CheckTokenSymbol("x"), EParserError);
    }
    {
        TStreams s("\n\nForm1.2");
        TCopyParser p(&s.In, &s.Out, 1024);
        try {
            p.TokenComponentIdent();
            FAIL() << "no error";
        } catch (const EParserError &e) {
            EXPECT_EQ(e.Message(), "Identifier expected on line 3");
        }
    }
    TStreams s("<");
    TCopyParser p(&s.In, &s.Out, 1024);
    EXPECT_NO_THROW(p.CheckToken('<'));
    const struct {
        char Kind;
        const char *Message;
    } cases[] = {
        {toSymbol, "Identifier expected on line 1"}, {toString, "String expected on line 1"},
        {toInteger, "Number expected on line 1"},    {toFloat, "Number expected on line 1"},
        {'>', "''>'' expected on line 1"},
    };
    for (const auto &c : cases) {
        try {
            p.CheckToken(c.Kind);
            ADD_FAILURE() << c.Message;
        } catch (const EParserError &e) {
            EXPECT_EQ(e.Message(), c.Message);
        }
    }
    try {
        p.CheckTokenSymbol("begin");
        ADD_FAILURE();
    } catch (const EParserError &e) {
        EXPECT_EQ(e.Message(), "begin expected on line 1");
    }
    EXPECT_THROW(p.TokenInt(), Exception);
}

TEST(CopyParser, LineTooLong)
{
    TStreams s(QByteArray(40, 'a'));
    try {
        TCopyParser p(&s.In, &s.Out, 16);
        FAIL() << "no error";
    } catch (const EParserError &e) {
        EXPECT_EQ(e.Message(), "Line too long on line 1");
    }

    // Buffers too small to hold any line fail cleanly.
    for (int size : {-1, 0, 1, 2}) {
        TStreams tiny("ab\ncd\n");
        EXPECT_THROW(TCopyParser(&tiny.In, &tiny.Out, size), EParserError) << size;
    }

    // The error carries the line reached; the parser stays safe to use.
    TStreams t("a\nb\n" + QByteArray(40, 'c'));
    TCopyParser p(&t.In, &t.Out, 16);
    EXPECT_EQ(p.NextToken(), toSymbol);
    try {
        while (p.NextToken() != toEOF) {
        }
        FAIL() << "no error";
    } catch (const EParserError &e) {
        EXPECT_EQ(e.Message(), "Line too long on line 3");
    }
    // Where it stands afterwards is not defined, but it never runs wild.
    int calls = 0;
    for (; calls < 100; ++calls) {
        try {
            if (p.NextToken() == toEOF)
                break;
        } catch (const EParserError &) {
        }
    }
    EXPECT_LT(calls, 100);
}

TEST(CopyParser, WindowIsCutAfterAnEarlierLineFeed)
{
    // A line feed in the buffer's last byte is not the cut: the window ends
    // after the line feed at index 3, so the second read only tops up 4 bytes.
    QByteArray input = "abc\n" + QByteArray(11, 'd') + "\n" + QByteArray(10, 'e');
    TRecordingBuffer in;
    in.setData(input);
    in.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    {
        TCopyParser p(&in, nullptr, 16);
        while (p.NextToken() != toEOF) {
        }
        EXPECT_EQ(p.SourceLine(), 3);
    }
    ASSERT_GE(in.Requests.size(), 2u);
    EXPECT_EQ(in.Requests[0], 16);
    EXPECT_EQ(in.Requests[1], 4);
}

TEST(CopyParser, DestroyLeavesStreamAtCurrentToken)
{
    QByteArray data = "one two three";
    QBuffer in(&data);
    in.open(QIODevice::ReadOnly);
    {
        TCopyParser p(&in, nullptr, 1024);
        p.NextToken();
        EXPECT_EQ(p.SourcePos(), 4);
    }
    EXPECT_EQ(in.pos(), 4);
    EXPECT_EQ(in.readAll(), QByteArray("two three"));
}

// A byte is found wherever it stands: right at hand, further than the first
// block looked at, in the window's last bytes, or nowhere.
TEST(CopyParser, ByteSearchAtEveryDistance)
{
    for (int before = 0; before < 40; ++before) {
        for (int after = 0; after < 20; ++after) {
            const QByteArray input = "<" + QByteArray(before, '.') + ">" + QByteArray(after, '.');
            std::string spare;
            TCopyParser p(input.constData(), input.size(), nullptr);
            EXPECT_EQ(p.SkipToTokenView('>', spare), std::string(size_t(before), '.'))
                << before << " " << after;
            EXPECT_EQ(p.Token(), '>');
            EXPECT_EQ(p.SourcePos(), before + 1);
            p.CopyToTokenBytes('>', nullptr);
            EXPECT_EQ(p.Token(), toEOF) << before << " " << after;
            EXPECT_EQ(p.TokenBytes(), "");
        }
    }
}

// Whatever the window size, tokens, copied text and line numbers are the same.
TEST(CopyParser, RefillsAreInvisible)
{
    std::mt19937 rng(7);
    const char alphabet[] = "ab_Z9 <>/\"'=-!\n\t\r\xC3\xA9.";
    for (int round = 0; round < 300; ++round) {
        QByteArray input;
        const int len = int(rng() % 400);
        int lineLen = 0;
        for (int i = 0; i < len; ++i) {
            char c = alphabet[rng() % (sizeof(alphabet) - 1)];
            if (lineLen > 20)
                c = '\n';
            lineLen = c == '\n' ? 0 : lineLen + 1;
            input += c;
        }
        const auto reference = AllTokens(input, 4096);
        EXPECT_EQ(AllTokensInPlace(input), reference) << input.toStdString();
        {
            // In place, with the passed text copied out and positions kept.
            TStreams a(input);
            QByteArray copied;
            QBuffer out(&copied);
            out.open(QIODevice::WriteOnly);
            TCopyParser pa(&a.In, &a.Out, 4096), pb(input.constData(), input.size(), &out);
            while (pa.Token() != toEOF) {
                EXPECT_EQ(pa.SourcePos(), pb.SourcePos());
                EXPECT_EQ(pa.CopyToToken('>'), pb.CopyToToken('>'));
                pa.NextToken();
                pb.NextToken();
            }
            EXPECT_EQ(pb.Token(), toEOF);
            EXPECT_EQ(a.OutData, copied);
            EXPECT_EQ(pa.SourceLine(), pb.SourceLine());
        }
        for (int size : {24, 25, 31, 64}) {
            EXPECT_EQ(AllTokens(input, size), reference) << input.toStdString() << " size " << size;
            TStreams a(input), b(input);
            TCopyParser pa(&a.In, &a.Out, size), pb(&b.In, &b.Out, 4096);
            while (pa.Token() != toEOF) {
                pa.CopyToTokenBytes('>', nullptr);
                pa.NextToken();
            }
            while (pb.Token() != toEOF) {
                pb.CopyToTokenBytes('>', nullptr);
                pb.NextToken();
            }
            EXPECT_EQ(a.OutData, b.OutData);
            EXPECT_EQ(pa.SourceLine(), pb.SourceLine());
        }
    }
}

// Line numbers over long runs: whole blocks of line feeds (every byte counter
// full), bytes next to '\n' in value, and lengths around the block sizes.
TEST(CopyParser, LineNumbersOverLongRuns)
{
    std::mt19937 rng(99);
    const char near[] = {'\n', '\x0B', '\x09', '\x8A', '\x0A', 'a', '\xFF', '\x01'};
    for (const int size : {0, 1, 15, 16, 17, 4079, 4080, 4081, 8193, 20000}) {
        for (int fill = 0; fill < 3; ++fill) {
            QByteArray input;
            int lineLength = 0;
            for (int i = 0; i < size; ++i) {
                char c = fill == 0 ? '\n' : fill == 1 ? (i % 2 ? '\n' : 'x') : near[rng() % sizeof(near)];
                if (lineLength > 40)
                    c = '\n';
                lineLength = c == '\n' ? 0 : lineLength + 1;
                input += c;
            }
            const int expected = 1 + int(input.count('\n'));
            for (const int window : {size + 16, 128}) {
                TStreams s(input);
                TCopyParser p(&s.In, nullptr, window);
                while (p.NextToken() != toEOF) {
                }
                EXPECT_EQ(p.SourceLine(), expected)
                    << "size " << size << " fill " << fill << " window " << window;
            }
        }
    }
}
