#pragma once

#include <QString>
#include <string_view>

// Resolves the links of one page against its base address, with the results
// of CombineUrl. The base is taken apart once, when it is set; the common
// links (absolute http and https URLs, "//host/..." links, root-relative and
// plain relative paths of ordinary ASCII characters without "." or ".."
// segments) are then built in one pass, and every other link goes through
// CombineUrl itself.
class TUrlResolver
{
public:
    TUrlResolver() = default;
    explicit TUrlResolver(const QString &BaseUrl) { SetBaseUrl(BaseUrl); }

    void SetBaseUrl(const QString &BaseUrl);
    const QString &BaseUrl() const { return FBaseUrl; }

    // CombineUrl(BaseUrl(), Link, Result).
    bool Resolve(const QString &Link, QString &Result) const;

    // The fast path alone, for a link given as page bytes. True when it
    // applies: Result is then CombineUrl(BaseUrl(), Link) cut at its first
    // "#", always an http or https URL, and Canonical is CanonicalizeUrl of
    // Result (the same text unless it holds an entity). False leaves both
    // alone: use CombineUrl.
    bool ResolveFast(std::string_view Link, QString &Result, QString &Canonical) const;

    // Whether the link (page bytes) names a scheme such as "mailto:" or
    // "javascript:": then neither CombineUrl nor the link as written gives
    // an http or https URL. False for http, https, ftp, ws and wss.
    static bool HasOtherScheme(std::string_view Link);

private:
    struct TPrefix {
        QString Text;
        bool Amp = false; // holds a "&"
    };

    template <typename TChar>
    bool Fast(const TChar *Link, qsizetype Size, bool KeepFragment, QString &Result, bool &Amp) const;

    QString FBaseUrl;
    bool FBaseSet = false;
    // Set when relative links can take the fast path: the base is an http or
    // https URL. Each prefix is what CombineUrl puts before the link's own text.
    bool FBaseOk = false;
    bool FHttps = false;
    TPrefix FRoot;       // "http://host" for "/path"
    TPrefix FDir;        // "http://host/dir/" for "name"
    TPrefix FPath;       // "http://host/dir/page" for "?query"
    TPrefix FBaseNoFrag; // the base itself without its fragment, for "#name"
};
