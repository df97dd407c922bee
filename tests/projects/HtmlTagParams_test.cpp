/*
 * Tests THtmlTagParams, which splits a tag's attribute text into lines of the form name=value or a
 * bare word, by checking it against ReferenceSplit, a slow split written step by step in this
 * test. Each input is read two ways on a fresh object: through Line alone, and through Attribute,
 * NameOf and Value before any Line call. Both results must equal the reference. The inputs are
 * random page-like attribute texts, random character soup, long tags with an odd piece at every
 * position, and a table of hand-checked examples.
 */
#include "HtmlParser.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace
{

bool IsBlank(char c)
{
    // Any byte up to space counts as blank, including tab, CR, LF and control bytes. The unsigned
    // cast keeps bytes above 127 from counting as blank.
    return static_cast<unsigned char>(c) <= 32;
}

std::string Trim(const std::string &s)
{
    size_t b = 0, e = s.size();
    while (b < e && IsBlank(s[b]))
        ++b;
    while (e > b && IsBlank(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

// The attribute splitting rules written out step by step, slowly and
// plainly, to hold the scanner's version against.
std::vector<std::string> ReferenceSplit(const std::string &tagText)
{
    const std::string text = Trim(tagText);
    std::string w;
    char open = 0;
    // A space is added after each closing quote, so a="1"b="2" becomes a="1" b="2" and the two
    // attributes become separate words.
    for (char c : text) {
        w += c;
        if (open) {
            if (c == open) {
                open = 0;
                w += ' ';
            }
        } else if (c == '"' || c == '\'') {
            open = c;
        }
    }
    std::vector<std::string> lines;
    for (;;) {
        size_t i = 0;
        while (i < w.size() && IsBlank(w[i]))
            ++i;
        w.erase(0, i);
        // Spaces beside '=' are dropped until none are left, so " = " becomes "=". Only the space
        // character is matched, which is why "a=\tb" keeps its tab.
        for (bool changed = true; changed;) {
            changed = false;
            for (size_t k; (k = w.find("= ")) != std::string::npos; changed = true)
                w.erase(k + 1, 1);
            for (size_t k; (k = w.find(" =")) != std::string::npos; changed = true)
                w.erase(k, 1);
        }
        if (w.empty())
            break;
        char quote = 0;
        size_t j = 0;
        // A word ends at the first space outside quotes. An unclosed quote runs the word to the
        // end of the text, which is how a="open b=c stays one line.
        for (; j < w.size(); ++j) {
            const char c = w[j];
            if (quote) {
                if (c == quote)
                    quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == ' ') {
                break;
            }
        }
        const std::string attr = w.substr(0, j);
        w.erase(0, j);
        const size_t eq = attr.find('=');
        if (eq == std::string::npos) {
            lines.push_back(attr);
            continue;
        }
        std::string value;
        // CR and LF are removed from the value before it is trimmed. A value that ends up empty
        // drops the whole attribute, so alt= yields no line.
        for (char c : attr.substr(eq + 1))
            if (c != '\r' && c != '\n')
                value += c;
        value = Trim(value);
        if (value.empty())
            continue;
        // This strips quotes only when the first and last characters match. A lone quote such as
        // a=" has size 1, so it becomes empty and the line is "a=".
        if ((value[0] == '"' || value[0] == '\'') && value.back() == value[0])
            value = value.size() >= 2 ? value.substr(1, value.size() - 2) : std::string();
        lines.push_back(attr.substr(0, eq + 1) + value);
    }
    return lines;
}

std::vector<std::string> Split(const std::string &text)
{
    THtmlTagParams params;
    params.Assign(text);
    std::vector<std::string> lines;
    for (int i = 0; i < params.Count(); ++i)
        lines.emplace_back(params.Line(i));
    return lines;
}

// The lines as names and values, read before any whole line is asked for
// (a plainly written tag is then read where it lies), joined again.
std::vector<std::string> SplitByAttribute(const std::string &text)
{
    THtmlTagParams params;
    params.Assign(text);
    std::vector<std::string> lines;
    std::vector<std::pair<QByteArray, std::string_view>> pairs;
    for (int i = 0; i < params.Count(); ++i) {
        std::string_view name, value;
        // A bare word has no name/value pair, so NameOf must also fail for it, and the whole line
        // is used instead.
        if (params.Attribute(i, name, value)) {
            lines.push_back(std::string(name) + "=" + std::string(value));
            std::string_view first;
            EXPECT_TRUE(params.NameOf(i, first));
            EXPECT_EQ(first, name);
            pairs.emplace_back(QByteArray(name.data(), qsizetype(name.size())).toUpper(), value);
            // Value finds the first line of that name, whatever its case.
            for (const auto &[upper, firstValue] : pairs) {
                // The pair just added is last in the list, so this search always finds a match, at
                // the earliest line with the same upper-cased name.
                if (upper == pairs.back().first) {
                    EXPECT_EQ(params.Value(name), firstValue);
                    break;
                }
            }
        } else {
            EXPECT_FALSE(params.NameOf(i, name));
            lines.emplace_back(params.Line(i));
        }
    }
    return lines;
}

void ExpectSplitAsReference(const std::string &text)
{
    const std::vector<std::string> reference = ReferenceSplit(text);
    // Split and SplitByAttribute each build their own THtmlTagParams, so reading by attribute is
    // never helped by earlier Line calls.
    ASSERT_EQ(Split(text), reference) << "tag text [" << text << "]";
    ASSERT_EQ(SplitByAttribute(text), reference) << "tag text [" << text << "]";
}

// Attribute texts as pages write them, now and then with one odd character.
std::string WrittenAttributes(std::mt19937 &rng)
{
    static const char *const names[] = {"href", "SRC", "alt", "data-x", "a", "checked"};
    static const char *const values[] = {"x.jpg", "/a/b?c=d", "", "it's", "a b", "say \"hi\"", "=", "a=b"};
    static const char *const blanks[] = {" ", " ", " ", "  ", "\t", "\n", " \r\n "};
    static const char odd[] = {'"', '\'', '=', ' ', '\t', '\r', '\n', '>', 'x'};
    std::string s;
    // Each text has zero to four attributes. A leading blank appears only one time in four, so
    // untrimmed starts are tested too.
    const int count = int(rng() % 5);
    for (int i = 0; i < count; ++i) {
        if (i > 0 || rng() % 4 == 0)
            s += blanks[rng() % std::size(blanks)];
        s += names[rng() % std::size(names)];
        const std::string value = values[rng() % std::size(values)];
        switch (rng() % 5) {
        case 0:
            break; // bare word
        case 1:
            s += "=" + value;
            break;
        case 2:
            s += "='" + value + "'";
            break;
        default:
            s += "=\"" + value + "\"";
            break;
        }
    }
    // One text in three gets a single odd character. Inserting at rng() % size places it before
    // some existing character, never after the last one.
    if (!s.empty() && rng() % 3 == 0)
        s.insert(rng() % s.size(), 1, odd[rng() % std::size(odd)]);
    return s;
}

} // namespace

TEST(HtmlTagParams, WrittenAttributesSplitAsTheRulesSay)
{
    // A fixed seed makes every run test the same 30000 texts.
    std::mt19937 rng(4711);
    for (int i = 0; i < 30000; ++i)
        ExpectSplitAsReference(WrittenAttributes(rng));
}

TEST(HtmlTagParams, RandomTextSplitsAsTheRulesSay)
{
    static const char alphabet[] = {'a', 'b', '=', '=', '"', '\'', ' ', ' ', ' ', '\t', '\r', '\n', '/'};
    std::mt19937 rng(815);
    for (int i = 0; i < 30000; ++i) {
        std::string s;
        // Texts are up to 15 characters long. '=' and space appear more than once in the alphabet,
        // so they are drawn more often.
        const int n = int(rng() % 16);
        for (int k = 0; k < n; ++k)
            s += alphabet[rng() % std::size(alphabet)];
        ExpectSplitAsReference(s);
    }
}

TEST(HtmlTagParams, OddCharactersAtEveryPosition)
{
    // Wherever a blank next to "=" or a line break falls in a long tag, it
    // is handled the same.
    for (const char *odd : {" =", "= ", " = ", "\r", "\n", "=\"a\"", " '"}) {
        // Raising k from 0 to 39 moves the odd piece one position at a time, once in an unquoted
        // value and once inside a quoted one.
        for (int k = 0; k < 40; ++k) {
            ExpectSplitAsReference("src=" + std::string(size_t(k), 'y') + odd +
                                   "z w=\"v\" title=\"a long enough value to fill blocks\"");
            ExpectSplitAsReference("alt=\"" + std::string(size_t(k), 'y') + odd +
                                   "z\" w=v title=\"a long enough value to fill blocks\"");
        }
    }
}

TEST(HtmlTagParams, Examples)
{
    struct TCase {
        const char *Text;
        std::vector<std::string> Lines;
    };
    // The alt case shows that blanks beside '=' are removed even inside quotes, giving "alt=x=y".
    const TCase cases[] = {
        {R"( href="/a b" title='x' checked )", {"href=/a b", "title=x", "checked"}},
        {R"(href = 'p.html' title=Go)", {"href=p.html", "title=Go"}},
        {R"(a="1"b="2")", {"a=1", "b=2"}},
        {R"(alt="x = y" src=i.jpg)", {"alt=x=y", "src=i.jpg"}},
        {"src=\"a\r\nb.jpg\" alt=", {"src=ab.jpg"}},
        {R"(a="open b=c)", {"a=\"open b=c"}},
        {"a=\tb\tc=d", {"a=b\tc=d"}},
    };
    for (const TCase &c : cases) {
        EXPECT_EQ(Split(c.Text), c.Lines) << c.Text;
        ExpectSplitAsReference(c.Text);
    }
}
