// Link extraction speed: a generated 10 MB page with tens of thousands of
// links and a saved gallery page of about 1 MB with about 8,000 links.
// Usage: HtmlParserBench [page.html ...]
#include "HtmlParser.h"
#include "TextEncoding.h"
#include "UrlHelpers.h"
#include "UrlResolver.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>
#include <time.h>
#include <vector>

namespace
{

// Passed to TLinkExtractor::SetTags for the "project table" and "decode + lines + extract" rounds;
// the "default table" round sets no tags and keeps the extractor's own table.
const QStringList ProjectTags = {"A HREF",     "AREA HREF", "BODY BACKGROUND", "FRAME SRC",
                                 "IFRAME SRC", "IMG SRC",   "TD BACKGROUND",   "TH BACKGROUND",
                                 "INPUT SRC",  "LINK HREF", "EMBED SRC"};

QByteArray GeneratedPage(qsizetype targetSize)
{
    // A fixed seed makes the same page on every run, so figures from different runs are measured
    // on identical input.
    std::mt19937 rng(12345);
    const char *const words[] = {"alpha", "beta",  "gamma", "delta", "photo",
                                 "album", "night", "river", "city"};
    auto word = [&] { return words[rng() % 9]; };
    QByteArray page = "<!DOCTYPE html>\n<html><head><title>Generated page</title>\n"
                      "<link rel=stylesheet href=\"/css/site.css\">\n"
                      "<script>var a = 1; if (a < 2) { document.write('<b>x</b>'); }</script>\n"
                      "</head><body>\n";
    int n = 0;
    // The size is checked only before each block, so the page overshoots the target by at most one
    // block plus the closing tags.
    while (page.size() < targetSize) {
        ++n;
        // Six kinds of block in about equal shares: plain text with an entity, an album link
        // holding an image, an outside link with an entity in its query, a comment hiding a link,
        // a cell background with a mailto link, and an iframe with an embed.
        switch (rng() % 6) {
        case 0:
            page += QByteArray("<p class=\"text\">") + word() + " " + word() + " &amp; " + word() + " " +
                    word() + " " + word() + ".</p>\n";
            break;
        case 1:
            page += "<div class=\"item\"><a href=\"/album/" + QByteArray::number(n) + "/" + word() +
                    ".html\" title=\"" + word() + "\"><img src=\"//img.example.com/t/" +
                    QByteArray::number(n % 500) + "/" + QByteArray::number(n) + ".jpg\" alt=\"" + word() +
                    "\" width=120></a></div>\n";
            break;
        case 2:
            page += "<li><a href='https://other.example.org/" + QByteArray(word()) +
                    "?id=" + QByteArray::number(n) + "&amp;p=2#c'>" + word() + " " + word() + "</a></li>\n";
            break;
        case 3:
            page += "<!-- block " + QByteArray::number(n) + " <a href=\"/hidden\"> -->\n";
            break;
        case 4:
            page += "<td background=\"/bg/" + QByteArray::number(n % 40) + ".gif\"><span>" + word() +
                    "</span></td><a href=\"mailto:x@example.com\">mail</a>\n";
            break;
        default:
            page += "<iframe src=\"/frame/" + QByteArray::number(n) +
                    ".html\"></iframe><embed src=\"/media/" + QByteArray::number(n) + ".swf\">\n";
            break;
        }
    }
    page += "</body></html>\n";
    return page;
}

// Seconds starts at 1e9 so that the first round always replaces it.
struct TResult {
    double Seconds = 1e9;
    qint64 Links = 0;
};

// CPU time of this thread: the figure is per core, and other programs on a
// busy machine do not count against it.
double ThreadSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Keeps the fastest round and the link count of that same round; with zero rounds the result stays
// at 1e9 seconds and 0 links.
TResult Measure(int rounds, const std::function<qint64()> &run)
{
    TResult best;
    for (int i = 0; i < rounds; ++i) {
        const double start = ThreadSeconds();
        const qint64 links = run();
        const double s = ThreadSeconds() - start;
        if (s < best.Seconds)
            best = {s, links};
    }
    return best;
}

void Print(const char *what, qsizetype bytes, const TResult &r)
{
    // For example, a 10,000,000-byte page read in 0.05 s prints 200.0 MB/s, and 40,000 links in
    // that time print 800000 links/s.
    std::printf("  %-34s %9.1f MB/s %12.0f links/s  (%lld links, %.2f ms)\n", what,
                double(bytes) / 1e6 / r.Seconds, double(r.Links) / r.Seconds, static_cast<long long>(r.Links),
                r.Seconds * 1000);
}

void Bench(const QString &name, const QByteArray &page)
{
    // The 10 MB generated page gets 5 rounds, and the gallery page of about 1 MB gets 20.
    const int rounds = page.size() > 4'000'000 ? 5 : 20;
    std::printf("%s: %.2f MB\n", qPrintable(name), double(page.size()) / 1e6);
    const QString base = QStringLiteral("https://www.example.com/gallery/page/3");

    auto extract = [&](const QStringList *tags) {
        // Page and base are captured by reference and the tag pointer by value; each round builds
        // a new extractor, so no state carries over from one round to the next.
        return [&page, &base, tags]() -> qint64 {
            TLinkExtractor x;
            if (tags)
                x.SetTags(*tags);
            x.SetBaseUrl(base);
            qint64 links = 0;
            x.OnLink = [&links](TLinkExtractor *, const QString &, const QString &, const QString &,
                                const QString &) { ++links; };
            // With a null list, links are counted only through OnLink.
            x.Extract(nullptr, page);
            return links;
        };
    };
    Print("extract, default table", page.size(), Measure(rounds, extract(nullptr)));
    Print("extract, project table", page.size(), Measure(rounds, extract(&ProjectTags)));
    Print("decode + lines + extract", page.size(), Measure(rounds, [&]() -> qint64 {
              TLinkExtractor x;
              x.SetTags(ProjectTags);
              x.SetBaseUrl(base);
              qint64 links = 0;
              x.OnLink = [&links](TLinkExtractor *, const QString &, const QString &, const QString &,
                                  const QString &) { ++links; };
              // Here the bytes are decoded and split into lines first, inside the timed round, and
              // the extractor reads HtmlSource instead of raw bytes; the buffer is sized to the
              // page plus 1024.
              x.HtmlSource() = DecodeAnsiText(page).split(u'\n');
              x.SetBufferSize(int32_t(page.size() + 1024));
              x.Extract();
              return links;
          }));
    // Collected once, untimed, with the default table, so the next two rounds time URL work alone
    // on exactly these links.
    QStringList resolved;
    {
        TLinkExtractor x;
        x.SetBaseUrl(base);
        x.Extract(&resolved, page);
    }
    Print("URL routines alone (same links)", page.size(), Measure(rounds, [&]() -> qint64 {
              qint64 n = 0;
              for (const QString &l : resolved) {
                  QString r;
                  CombineUrl(base, l, r);
                  // Counts the links whose canonical form is not empty.
                  n += CanonicalizeUrl(r).size() > 0;
              }
              return n;
          }));
    std::vector<QByteArray> written;
    for (const QString &l : resolved)
        written.push_back(l.toUtf8());
    Print(
        "page resolver (same links)", page.size(), Measure(rounds, [&]() -> qint64 {
            const TUrlResolver resolver(base);
            qint64 n = 0;
            for (const QByteArray &l : written) {
                QString r, canonical;
                // The fast path runs first; when it returns false, the link goes through the same
                // CombineUrl and CanonicalizeUrl as in the round above.
                if (!resolver.ResolveFast(std::string_view(l.constData(), size_t(l.size())), r, canonical)) {
                    CombineUrl(base, QString::fromUtf8(l), r);
                    canonical = CanonicalizeUrl(r);
                }
                n += canonical.size() > 0;
            }
            return n;
        }));
    // Returns 0, so this row's links/s column reads 0.
    Print("scanner, no handler", page.size(), Measure(rounds, [&]() -> qint64 {
              THtmlParser p;
              p.Parse(page);
              return 0;
          }));
    // Counts OnHtmlTag calls, so the links column of this row holds tags.
    Print("scanner + OnHtmlTag lists (tags/s)", page.size(), Measure(rounds, [&]() -> qint64 {
              THtmlParser p;
              qint64 tags = 0;
              p.OnHtmlTag = [&tags](const QString &, const QStringList *) { ++tags; };
              p.Parse(page);
              return tags;
          }));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList files = app.arguments().mid(1);
    // The default page is looked for in the data folder beside this source file, resolved from the
    // path it was compiled from.
    if (files.isEmpty())
        files << QFileInfo(QStringLiteral(__FILE__)).absolutePath() + "/data/gallery.html";

    // The generated page runs first; an unreadable file stops with exit code 1 after the earlier
    // results have been printed.
    Bench(QStringLiteral("generated page"), GeneratedPage(10 * 1000 * 1000));
    for (const QString &f : files) {
        QFile file(f);
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "cannot read %s\n", qPrintable(f));
            return 1;
        }
        Bench(QFileInfo(f).fileName(), file.readAll());
    }
    return 0;
}
