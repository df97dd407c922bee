#pragma once

#include "UrlResolver.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class TCopyParser;
class TLinkExtractor;

// Tag: the tag name upper-cased ("/" in front for an end tag, "REFRESH" for a
// META refresh). TagParams: the attribute lines of a start tag, none for an
// end tag; valid only during the call.
using THtmlTagEvent = std::function<void(const QString &Tag, const QStringList *TagParams)>;
using TLinkEvent = std::function<void(TLinkExtractor *Sender, const QString &Link, const QString &Tag,
                                      const QString &AnchorText, const QString &ImgSrc)>;

// The attribute list of one tag, in page bytes: one line per attribute in the
// order written, "name=value" with the value unquoted, or the bare word.
class THtmlTagParams
{
public:
    // Takes the text between the tag name and ">"; it is split when a line
    // is first asked for (most tags of a page are never looked into). The
    // text must stay while the lines may be asked for: the scanner hands a
    // view of its window, read only while the tag is reported.
    void Assign(std::string_view Text)
    {
        FRaw = Text;
        FSplit = false;
    }

    int Count() const
    {
        Split();
        return int(FItems.size());
    }
    std::string_view Line(int Index) const;
    // The text before the line's first "="; false for a bare word.
    bool NameOf(int Index, std::string_view &Name) const;
    // The text before the line's first "=" and the text after it; false for
    // a bare word. Cheaper than Line: a plainly written tag is read in place.
    bool Attribute(int Index, std::string_view &Name, std::string_view &Value) const;
    // The value of the first line whose name is Name, ignoring ASCII case.
    std::string_view Value(std::string_view Name) const;
    QStringList ToStringList() const;
    // Lines looked at by Line, NameOf and Value since the object was made:
    // shows that reading a tag costs in proportion to its length.
    uint64_t LinesRead() const { return FLinesRead; }

private:
    // A line in FBase: its name from Start, its value from Value (right
    // after the "=" once the lines are joined in FText).
    struct TItem {
        uint32_t Start;
        uint32_t Length; // of the whole line, name, "=" and value
        int32_t Eq;      // offset of the first "=" in the line, -1 for a bare word
        uint32_t Value;
    };
    void Split() const;
    // Copies lines read in place into FText, one after the other.
    void JoinLines() const;
    bool SplitPlain(std::string_view Text) const;
    // Adds the attribute [Attr, End) with its first "=" at Eq (none for a
    // bare word), the line breaks of its value dropped.
    void AddLine(char *&Out, const char *Attr, const char *Eq, const char *End) const;

    std::string_view FRaw;
    mutable bool FSplit = true;
    // FRaw (its lines read in place, names and values apart) or FText.
    mutable std::string_view FBase;
    mutable bool FInPlace = false;
    mutable std::string FText;
    mutable std::vector<TItem> FItems;
    mutable std::string FWork;
    mutable uint64_t FLinesRead = 0;
};

// Walks an HTML page once, reports every tag with its attributes, and
// collects the title, the text of the anchor closed last and a META refresh
// target. It knows tags, quoted values, comments and SCRIPT elements only.
class THtmlParser
{
public:
    THtmlParser();
    ~THtmlParser();
    THtmlParser(const THtmlParser &) = delete;
    THtmlParser &operator=(const THtmlParser &) = delete;

    // Scans the lines of HtmlSource.
    bool Parse();
    // False for an empty text (nothing is reported).
    bool Parse(const QString &Html);
    // The page as it arrived; texts are decoded as UTF-8, else Windows-1252.
    bool Parse(const QByteArray &Html);

    const QString &Title() const { return FTitle; }
    const QString &AnchorText() const { return FAnchorText; }
    const QString &RedirectUrl() const { return FRedirectUrl; }
    QStringList &HtmlSource() { return FHtmlSource; }
    // Asked every few tags; true ends the parse early (Parse then answers false).
    std::function<bool()> Stopped;
    void SetHtmlSource(const QStringList &Value) { FHtmlSource = Value; }
    // The page is scanned where it lies, whatever its size: the buffer size
    // is kept for the callers that set it and no longer limits a line.
    int32_t BufferSize() const { return FBufferSize; }
    void SetBufferSize(int32_t Value) { FBufferSize = Value; }

    THtmlTagEvent OnHtmlTag;

private:
    friend class TLinkExtractor;
    // The tags the scan and the extractor look out for.
    enum TTagKind : uint8_t { tkOther, tkA, tkEndA, tkTitle, tkEndTitle, tkMeta, tkRefresh, tkBase, tkImg };
    static TTagKind KindOf(std::string_view Tag);

    // The tag name upper-cased, with "/" in front for an end tag; valid
    // until the next call.
    std::string_view UpperName(bool EndTag, std::string_view Name);
    void ReadTag(TCopyParser &Parser, std::string_view Name);
    // Tag: upper-cased.
    void HtmlTag(std::string_view Tag, const THtmlTagParams *TagParams);

    QStringList FHtmlSource;
    int32_t FBufferSize = 10240;
    qsizetype FTextAnchor = -1;
    QString FTitle;
    std::string *FStringStream = nullptr; // the text since FTextAnchor's tag, while one is open
    TCopyParser *FParser = nullptr;       // the scan running
    QString FRedirectUrl;
    QString FAnchorText;
    THtmlTagParams FParams;
    char FShortName[32];
    std::string FLongName;
    std::string FPassed;     // a tag's bytes when they cross the scan's window
    std::string FNormalized; // work space for title and anchor texts
    // The link extractor reading the tags, on the bytes, before OnHtmlTag.
    TLinkExtractor *FExtractor = nullptr;
};

// Finds the links of a page: every listed attribute of every listed tag,
// resolved against the page (or its BASE) address, http and https only.
class TLinkExtractor
{
public:
    TLinkExtractor();
    ~TLinkExtractor();
    TLinkExtractor(const TLinkExtractor &) = delete;
    TLinkExtractor &operator=(const TLinkExtractor &) = delete;

    // Scans HtmlSource; each reported link is also added to Links when given.
    bool Extract(QStringList *Links = nullptr);
    // Scans the page bytes instead of HtmlSource.
    bool Extract(QStringList *Links, const QByteArray &Html);

    QStringList &HtmlSource() { return FHtmlParser->HtmlSource(); }
    // One line per tag: the tag name, then the attribute names.
    QStringList &Tags() { return FTags; }
    void SetTags(const QStringList &Value) { FTags = Value; }
    const QString &BaseUrl() const { return FBaseUrl; }
    void SetBaseUrl(const QString &Value) { FBaseUrl = Value; }
    int32_t BufferSize() const { return FBufferSize; }
    void SetBufferSize(int32_t Value) { FBufferSize = Value; }
    const QString &Title() const { return FHtmlParser->Title(); }
    const QString &RedirectUrl() const { return FHtmlParser->RedirectUrl(); }
    // Asked every few tags; true ends the scan early (Extract then answers false).
    void SetStopped(std::function<bool()> AStopped) { FHtmlParser->Stopped = std::move(AStopped); }
    // Whatever the owner keeps with the extractor (the project: its item).
    void *Tag() const { return FTag; }
    void SetTag(void *Value) { FTag = Value; }
    // Attribute lines read so far (see THtmlTagParams::LinesRead).
    uint64_t AttributeLinesRead() const { return FHtmlParser->FParams.LinesRead(); }

    TLinkEvent OnLink;

private:
    friend class THtmlParser;
    struct TParsedAttr {
        std::string Name;
        QString TagText; // "A HREF"
    };
    struct TParsedTag {
        std::string Name;
        std::vector<TParsedAttr> Attrs;
    };

    template <typename TScan> bool Run(QStringList *Links, TScan Scan);
    void BuildParsedTags();
    const TParsedTag *FindTag(std::string_view Name) const;
    // Index in Tag.Attrs of the first entry named Name (ASCII case ignored), or -1.
    static int FindAttr(const TParsedTag &Tag, std::string_view Name);
    void HtmlTag(std::string_view Tag, THtmlParser::TTagKind Kind, const THtmlTagParams *TagParams);
    // Canonical: CanonicalizeUrl of Link when already known, else null.
    void ReportLink(const QString &Link, const QString &TagText, const QString &AnchorText,
                    const QString &ImgSrc, const QString &Canonical);

    std::unique_ptr<THtmlParser> FHtmlParser;
    QStringList *FLinks = nullptr;
    QStringList FTags;
    std::vector<TParsedTag> FParsedTags;
    // By first byte of a tag name: its range in FParsedTags.
    std::array<std::pair<uint32_t, uint32_t>, 256> FTagIndex{};
    QString FBaseUrl;
    QString FBaseUrl2;
    // Resolves against FBaseUrl2; set again whenever that changes.
    TUrlResolver FResolver;
    int32_t FBufferSize = 10240;
    QString FSaveAnchorLink;
    QString FSaveTagName;
    bool FSaveAnchorHref = false; // FSaveTagName is "A HREF"
    QString FImgSrc;
    QString FSaveAnchorCanonical;
    // Per listed attribute of the tag being read: the value of the first
    // line of that name.
    struct TFirstValue {
        std::string_view Value;
        bool Found = false;
    };
    std::vector<TFirstValue> FFirstValues;
    std::vector<int> FLineAttrs; // per attribute line of that tag: its listed attribute, or -1
    void *FTag = nullptr;
};
