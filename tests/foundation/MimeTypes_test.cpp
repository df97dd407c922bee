/*
 * Tests TMimeTypes, which maps file extensions to MIME types grouped into named categories.
 * Extensions missing from the table go to a replaceable system source, which TFakeSource imitates
 * with fixed answers. TTable builds a table that owns a fake source, loads the default list and
 * keeps a pointer so tests can read the source's counter.
 */
#include "MimeTypes.h"

#include "TestUtil.h"

#include <QHash>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace
{

// A system MIME source with fixed answers that counts its questions.
class TFakeSource : public TSystemMimeSource
{
public:
    // Fixed answers. ".a/../b" is an extension that must be refused once it could become part of a
    // file name.
    QHash<QString, QString> Types{{".mkv", "video/x-matroska"}};
    QHash<QString, QString> Perceived{{".xyz", "video"}};
    QHash<QString, QString> Extensions{{"image/jpeg", ".jpg"}, {"text/odd", ".a/../b"}};
    // Counts ContentType calls only, to show which lookups reach the system.
    int Asked = 0;

    QString ContentType(const QString &AExt) override
    {
        ++Asked;
        return Types.value(AExt);
    }
    QString PerceivedType(const QString &AExt) override { return Perceived.value(AExt); }
    QString Extension(const QString &AMimeType) override { return Extensions.value(AMimeType); }
};

struct TTable {
    TMimeTypes Table;
    TFakeSource *Source;
    TTable()
    {
        // The raw pointer is taken before ownership moves to the table; it stays valid as long as
        // Table lives.
        auto source = std::make_unique<TFakeSource>();
        Source = source.get();
        Table.SetSystemSource(std::move(source));
        Table.LoadDefault();
    }
};

} // namespace

TEST(MimeTypes, LookupByName)
{
    TTable t;
    // The extension follows the last dot of the file name, compared without case. A dot in a
    // folder name does not count, and a name ending in "." has no type.
    const std::vector<std::pair<QString, QString>> cases = {
        {"photo.JPG", "image/jpeg"},
        {".jpg", "image/jpeg"},
        {".JPEG", "image/jpeg"},
        {"/a/b/movie.final.mpeg", "video/mpeg"},
        {"index.PHP", "text/html"},
        {"noext", ""},
        {"file.", ""},
        {".", ""},
        {"", ""},
        {"/some.dir/file", ""},
        {"archive.7z", "application/x-7z-compressed"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(t.Table.Get(c.first), c.second) << c.first.toStdString();
}

TEST(MimeTypes, SystemAnswersAreCachedButMissesAreNot)
{
    TTable t;
    // The first lookup asks the source. The answer is cached in category 0, so "other.MKV" is
    // found without asking again.
    EXPECT_EQ(t.Table.Get("clip.mkv"), "video/x-matroska");
    EXPECT_EQ(t.Source->Asked, 1);
    EXPECT_EQ(t.Table.Get("other.MKV"), "video/x-matroska");
    EXPECT_EQ(t.Source->Asked, 1);
    EXPECT_EQ(t.Table.GetMimeByCatCount(0), 1);
    EXPECT_EQ(t.Table.GetMimeByCat(0, 0), "video/x-matroska");

    // No content type, but the perceived type "video" gives "video/x-xyz". The count of 4 is 1 for
    // mkv, 1 for xyz and 1 for each unknown lookup, so misses are asked again every time.
    EXPECT_EQ(t.Table.Get("a.xyz"), "video/x-xyz");
    EXPECT_EQ(t.Table.GetMimeExts("video/x-xyz"), "xyz");

    EXPECT_EQ(t.Table.Get("a.unknown"), "");
    EXPECT_EQ(t.Table.Get("b.unknown"), "");
    EXPECT_EQ(t.Source->Asked, 4);
}

TEST(MimeTypes, DefaultTableShape)
{
    TTable t;
    TMimeTypes &m = t.Table;
    ASSERT_EQ(m.CatCount(), 7);
    QStringList cats;
    for (int i = 0; i < m.CatCount(); ++i)
        cats << m.GetCat(i);
    EXPECT_EQ(cats,
              QStringList({"*Cache", "*HTML Pages", "Images", "Audio", "Video", "Archives", "Documents"}));
    EXPECT_EQ(m.GetMimeByCatCount(0), 0);
    EXPECT_EQ(m.GetMimeExts("text/html"), "htm,html,asp,aspx,php,php5,pl,jsp,cfm");
    EXPECT_EQ(m.GetMimeExts("video/mpeg"), "mpg,mp2,mp2v,mpv2,mpa,mpe,mpeg");
    EXPECT_EQ(m.GetMimeExts("video/mp4"), "mp4,m4v,mpg4,mpeg4,divx,xvid");
    EXPECT_EQ(m.GetMimeExts("image/none"), "");
    QStringList images;
    for (int i = 0; i < m.GetMimeByCatCount(2); ++i)
        images << m.GetMimeByCat(2, i);
    EXPECT_EQ(images, QStringList({"image/bmp", "image/gif", "image/jpeg", "image/png", "image/tiff",
                                   "image/webp", "image/x-icon"}));
    // Adding the per-category extension counts must give the total.
    EXPECT_EQ(m.ExtCount(), 9 + 12 + 9 + 21 + 3 + 4);
    EXPECT_EQ(m.Exts(0), ".7z");

    // An extension added again keeps its first type.
    m.Add(".jpg", "image/other", 2);
    EXPECT_EQ(m.Get("x.jpg"), "image/jpeg");
    EXPECT_EQ(m.GetMimeExts("image/other"), "jpg");
}

TEST(MimeTypes, ExtensionOfAType)
{
    TTable t;
    // A system answer is used first. Otherwise "image/" types fall back to "." plus the subtype,
    // and other types, or text without a slash, give empty. Answers containing "/" or ".." are
    // refused, whether they come from the system or the subtype.
    EXPECT_EQ(t.Table.GetExtension("image/jpeg"), ".jpg");
    EXPECT_EQ(t.Table.GetExtension("image/abc"), ".abc");
    EXPECT_EQ(t.Table.GetExtension("application/x-abc"), "");
    EXPECT_EQ(t.Table.GetExtension("noslash"), "");
    // Nothing that could leave a folder once it is part of a file name.
    EXPECT_EQ(t.Table.GetExtension("text/odd"), "");
    EXPECT_EQ(t.Table.GetExtension("image/../../x"), "");
}

TEST(MimeTypes, UrlsAndContentDisposition)
{
    TTable t;
    // The query is ignored, and a URL with no file name counts as an HTML page. Only a quoted
    // filename is taken from Content-Disposition.
    EXPECT_EQ(t.Table.GetFromUrl("http://e.com/a/pic.JPG?size=2"), "image/jpeg");
    EXPECT_EQ(t.Table.GetFromUrl("http://e.com/"), "text/html");
    EXPECT_EQ(t.Table.GetFromContentDisposition("attachment; filename=\"a b.zip\"; size=3"), "a b.zip");
    EXPECT_EQ(t.Table.GetFromContentDisposition("attachment; filename=plain.zip"), "");
}

TEST(MimeTypes, MimeIniSaveAndLoad)
{
    TTable t;
    QTemporaryDir dir;
    const QString name = dir.filePath("mime.ini");
    // The cached mkv entry must not appear, since the saved file must match the reference byte for
    // byte.
    t.Table.Get("x.mkv"); // cached: never saved
    t.Table.SaveToFile(name, true);
    const QByteArray expected = testutil::ReadFileBytes(PELMORA_TEST_DATA "/mime_default.ini");
    ASSERT_FALSE(expected.isEmpty());
    EXPECT_EQ(testutil::ReadFileBytes(name), expected);

    TMimeTypes back;
    back.SetSystemSource(std::make_unique<TFakeSource>());
    back.LoadFromFile(name);
    ASSERT_EQ(back.CatCount(), 7);
    EXPECT_EQ(back.GetCat(0), "*Cache");
    EXPECT_EQ(back.GetCat(1), "*HTML Pages");
    EXPECT_EQ(back.GetCat(2), "Images");
    EXPECT_EQ(back.GetCat(6), "Documents");
    for (const char *file :
         {"a.png", "a.dib", "a.jpe", "a.rmi", "a.f4v", "a.xvid", "a.rar", "a.docx", "a.htm"})
        EXPECT_EQ(back.Get(file), t.Table.Get(file)) << file;
    EXPECT_EQ(back.GetMimeExts("video/mpeg"), "mpg,mp2,mp2v,mpv2,mpa,mpe,mpeg");

    // Sections in file order, hidden ones included; a repeated section joins the first.
    ASSERT_TRUE(testutil::WriteFileBytes(name,
                                         "[Zeta]\r\n.z=x/z\r\n[*Secret]\r\n.s=x/s\r\n[zeta]\r\n.y=x/y\r\n"
                                         "; comment\r\n"));
    back.LoadFromFile(name);
    ASSERT_EQ(back.CatCount(), 4);
    EXPECT_EQ(back.GetCat(2), "Zeta");
    EXPECT_EQ(back.GetCat(3), "*Secret");
    EXPECT_EQ(back.GetMimeByCatCount(2), 2);
    EXPECT_EQ(back.Get("a.y"), "x/y");
    EXPECT_EQ(back.Get("a.htm"), "text/html");

    EXPECT_THROW(back.LoadFromFile(dir.filePath("missing.ini")), EFileError);
}

TEST(MimeTypes, ProgramWideTableAndSystemDatabase)
{
    EXPECT_EQ(MimeTable.Get("a.png"), "image/png");
    EXPECT_EQ(&MimeTable, &GetMimeTable());

    // Queries Qt's MIME database directly. A missing database fails the test rather than skipping
    // it.
    TQtSystemMimeSource db;
    EXPECT_EQ(db.ContentType(".unknownextension"), "");
    EXPECT_EQ(db.ContentType(""), "");
    if (db.ContentType(".png").isEmpty())
        FAIL() << "no MIME database on this machine (installed by scripts/install-deps)";
    EXPECT_EQ(db.ContentType(".mkv"), "video/x-matroska");
    EXPECT_EQ(db.Extension("image/png"), ".png");
    EXPECT_EQ(db.Extension("image/abc"), "");
}
