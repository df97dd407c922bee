/*
 * Checks the image helpers and the desktop wallpaper setter against tables of inputs and expected
 * results. FitImageSize, GetImageFileSize, LoadImageBitmap and ResampleBitmap run on pictures that
 * the ImageFiles fixture writes into a temporary folder. SetDesktopWallpaper runs against fake
 * gsettings, xfconf-query and plasma-apply-wallpaperimage scripts that the Wallpaper fixture puts
 * first on PATH. Each script appends its own name and arguments to a log, so a test can compare
 * the exact calls made for a given XDG_CURRENT_DESKTOP value. The environment that SetUp changes
 * is put back in TearDown.
 */
#include "MyWalpaper.h"

#include "TestUtil.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>

namespace
{

TEST(FitImageSize, FitsIntoTheBoxWithoutEnlarging)
{
    // Each row gives the picture size, the box, and the size FitImageSize must leave in the box
    // variables. The picture is scaled by the smaller of the two box ratios, so 4000x3000 into
    // 1920x1080 uses 1080/3000 = 0.36 and gives 1440x1080. A zero box side counts as unbounded, so
    // 400x300 into 0x100 gives 400*100/300 = 133.33, kept as 133. Results are truncated, so
    // 10x1000 into 1000x10 gives 10*10/1000 = 0.1, kept as 0.
    const struct {
        int w, h, boxW, boxH, expectW, expectH;
    } cases[] = {
        {4000, 3000, 1920, 1080, 1440, 1080},
        {800, 600, 1920, 1080, 800, 600},
        {400, 300, 0, 100, 133, 100},
        {400, 300, 100, 0, 100, 75},
        {3000, 4000, 160, 120, 90, 120},
        // no box at all, or no picture: nothing to divide by
        {400, 300, 0, 0, 0, 0},
        {400, 300, -5, 0, 0, 0},
        {0, 0, 100, 100, 0, 0},
        // enlarging in one direction only still keeps the picture's own size
        {100, 10, 50, 1000, 50, 5},
        {10, 1000, 1000, 10, 0, 10},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " in " << c.boxW << "x" << c.boxH);
        // FitImageSize takes the box through these references and overwrites them with the fitted
        // size, so the row's values are copied first.
        int bw = c.boxW, bh = c.boxH;
        FitImageSize(c.w, c.h, bw, bh);
        EXPECT_EQ(bw, c.expectW);
        EXPECT_EQ(bh, c.expectH);
    }
}

// Writes test pictures and raw files into a temporary folder that goes away with the fixture.
class ImageFiles : public testing::Test
{
protected:
    // Saves a solid picture in the given format under the given name; the format need not match
    // the extension, so a PNG can be named .jpg.
    QString Make(const QString &name, int w, int h, const char *format)
    {
        QImage img(w, h, QImage::Format_RGB32);
        img.fill(Qt::darkCyan);
        const QString path = Dir.filePath(name);
        EXPECT_TRUE(img.save(path, format));
        return path;
    }
    // Writes arbitrary bytes, for files that are not pictures at all.
    QString Write(const QString &name, const QByteArray &data)
    {
        const QString path = Dir.filePath(name);
        EXPECT_TRUE(testutil::WriteFileBytes(path, data));
        return path;
    }
    QTemporaryDir Dir;
};

TEST_F(ImageFiles, GetImageFileSizeReadsTheHeaderOrReportsWhy)
{
    // Unreadable contents give -1x-1, while a path that cannot be opened as a file, whether
    // missing or a folder, gives 0x0.
    const struct {
        const char *name;
        QString path;
        int w, h;
    } cases[] = {
        {"jpeg", Make("a.jpg", 640, 480, "JPEG"), 640, 480},
        {"png named .jpg", Make("b.jpg", 33, 17, "PNG"), 33, 17},
        {"bmp", Make("c.bmp", 5, 7, "BMP"), 5, 7},
        {"text file", Write("notes.txt", "just some words\n"), -1, -1},
        {"empty file", Write("empty.jpg", QByteArray()), -1, -1},
        {"truncated jpeg header", Write("cut.jpg", QByteArray::fromHex("ffd8ffe0")), -1, -1},
        {"missing file", Dir.filePath("nothing-here.jpg"), 0, 0},
        {"a folder", Dir.path(), 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Both outputs start at 99, so a case that expects 0 or -1 proves GetImageFileSize wrote
        // each of them.
        int w = 99, h = 99;
        GetImageFileSize(c.path, w, h);
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
    }
}

TEST_F(ImageFiles, LoadImageBitmapRaisesOnWhatIsNoPicture)
{
    const QString png = Make("shot.png", 12, 9, "PNG");
    // The extension is misleading; by content it still loads.
    const QString renamed = Dir.filePath("shot.dat");
    ASSERT_TRUE(QFile::copy(png, renamed));
    EXPECT_EQ(LoadImageBitmap(renamed, true).size(), QSize(12, 9));
    EXPECT_EQ(LoadImageBitmap(png, false).size(), QSize(12, 9));
    // Text saved under a .png name and a path that does not exist both raise EImageError,
    // whichever second argument is passed.
    EXPECT_THROW(LoadImageBitmap(Write("x.png", "not a picture"), false), EImageError);
    EXPECT_THROW(LoadImageBitmap(Dir.filePath("gone.png"), true), EImageError);
}

TEST(ResampleBitmap, Gives24BitPictureFittedIntoTheBox)
{
    QImage src(400, 300, QImage::Format_ARGB32);
    src.fill(Qt::red);
    QImage dest;
    // A 400x300 source fitted into 100x100 uses the ratio 100/400 = 0.25 and gives 100x75. The
    // result loses its alpha channel as 24-bit RGB, and a single colour passes the filter
    // unchanged.
    ResampleBitmap(src, dest, 100, 100, rfBicubic);
    EXPECT_EQ(dest.size(), QSize(100, 75));
    EXPECT_EQ(dest.format(), QImage::Format_RGB888);
    EXPECT_EQ(dest.pixelColor(50, 40), QColor(Qt::red));
    // A box larger than the picture keeps its size.
    ResampleBitmap(src, dest, 1000, 1000, rfBilinear);
    EXPECT_EQ(dest.size(), QSize(400, 300));
}

// Fake desktop tools first on PATH record how they were called.
class Wallpaper : public testing::Test
{
protected:
    // Builds a bin folder of fake tools and puts it ahead of the old PATH, so SetDesktopWallpaper
    // runs these scripts instead of any installed desktop tools.
    void SetUp() override
    {
        ASSERT_TRUE(Dir.isValid());
        Log = Dir.filePath("calls.log");
        const QString bin = Dir.filePath("bin");
        QDir().mkpath(bin);
        // The arguments are "set schema key value", so $3 is the key; with FAIL_DARK set, only the
        // picture-uri-dark call exits with status 1.
        Script(bin + "/gsettings",
               "if [ \"$3\" = picture-uri-dark ] && [ -n \"$FAIL_DARK\" ]; then exit 1; fi\n");
        // Called as "-c xfce4-desktop -l", $3 is "-l". The listing names two monitors with a
        // last-image property and one unrelated color-style property, and the expected calls touch
        // only those two monitors.
        Script(bin + "/xfconf-query", "if [ \"$3\" = -l ]; then\n"
                                      "  echo /backdrop/screen0/monitorVirtual1/workspace0/color-style\n"
                                      "  echo /backdrop/screen0/monitorVirtual1/workspace0/last-image\n"
                                      "  echo /backdrop/screen0/monitorHDMI/workspace0/last-image\n"
                                      "fi\n");
        Script(bin + "/plasma-apply-wallpaperimage", "");
        // Both variables are saved before they change, so TearDown can restore them for later
        // tests in the same process.
        OldPath = qgetenv("PATH");
        OldDesktop = qgetenv("XDG_CURRENT_DESKTOP");
        qputenv("PATH", bin.toLocal8Bit() + ":" + OldPath);
        // The space in the name checks that the path reaches each tool as one argument and is
        // percent-encoded in file URIs.
        Picture = Dir.filePath("My Wallpaper.bmp");
    }
    void TearDown() override
    {
        // FAIL_DARK is cleared here too, because GnomeWithoutDarkKeyStillSucceeds sets it and the
        // next test would otherwise see a failing dark key.
        qputenv("PATH", OldPath);
        qputenv("XDG_CURRENT_DESKTOP", OldDesktop);
        qunsetenv("FAIL_DARK");
    }
    void Script(const QString &path, const QByteArray &tail)
    {
        // Each script first logs "name args" to the log, then runs its tail, then exits with
        // status 0; a tail that calls exit itself ends the script before that.
        const QByteArray body =
            "#!/bin/sh\necho \"$(basename \"$0\") $*\" >> '" + Log.toLocal8Bit() + "'\n" + tail + "exit 0\n";
        ASSERT_TRUE(testutil::WriteFileBytes(path, body));
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    QStringList Calls()
    {
        const QStringList lines =
            QString::fromUtf8(testutil::ReadFileBytes(Log)).split('\n', Qt::SkipEmptyParts);
        // Removing the log after reading means each call of Calls sees only the tool runs since
        // the previous call.
        QFile::remove(Log);
        return lines;
    }

    QTemporaryDir Dir;
    QString Log, Picture;
    QByteArray OldPath, OldDesktop;
};

TEST_F(Wallpaper, EachDesktopGetsItsToolsArguments)
{
    // GNOME and Cinnamon keys take a fully encoded file URI, while MATE, KDE and XFCE get the
    // plain path.
    const QString uri = QUrl::fromLocalFile(Picture).toString(QUrl::FullyEncoded);
    const QString gnome = "gsettings set org.gnome.desktop.background ";
    const QString xfce = "xfconf-query -c xfce4-desktop ";
    const QString mon1 = "/backdrop/screen0/monitorVirtual1/workspace0/";
    const QString mon2 = "/backdrop/screen0/monitorHDMI/workspace0/";
    // XDG_CURRENT_DESKTOP may be a colon-separated list such as "ubuntu:GNOME", and each GNOME
    // variant sets both the light and the dark URI. XFCE first lists its properties, then sets the
    // image and its style for each monitor found, with centre, tile and stretch stored as 1, 2 and
    // 3.
    const struct {
        const char *desktop;
        TWallpaperStyle style;
        QStringList calls;
    } cases[] = {
        {"GNOME",
         wsCenter,
         {gnome + "picture-uri " + uri, gnome + "picture-uri-dark " + uri,
          gnome + "picture-options centered"}},
        {"ubuntu:GNOME",
         wsTile,
         {gnome + "picture-uri " + uri, gnome + "picture-uri-dark " + uri,
          gnome + "picture-options wallpaper"}},
        {"Budgie:GNOME",
         wsStretch,
         {gnome + "picture-uri " + uri, gnome + "picture-uri-dark " + uri,
          gnome + "picture-options stretched"}},
        {"X-Cinnamon",
         wsStretch,
         {"gsettings set org.cinnamon.desktop.background picture-uri " + uri,
          "gsettings set org.cinnamon.desktop.background picture-options stretched"}},
        {"MATE",
         wsTile,
         {"gsettings set org.mate.background picture-filename " + Picture,
          "gsettings set org.mate.background picture-options wallpaper"}},
        {"KDE", wsCenter, {"plasma-apply-wallpaperimage " + Picture}},
        {"XFCE",
         wsCenter,
         {xfce + "-l", xfce + "-p " + mon1 + "last-image -s " + Picture,
          xfce + "-p " + mon1 + "image-style -n -t int -s 1",
          xfce + "-p " + mon2 + "last-image -s " + Picture,
          xfce + "-p " + mon2 + "image-style -n -t int -s 1"}},
        {"XFCE",
         wsTile,
         {xfce + "-l", xfce + "-p " + mon1 + "last-image -s " + Picture,
          xfce + "-p " + mon1 + "image-style -n -t int -s 2",
          xfce + "-p " + mon2 + "last-image -s " + Picture,
          xfce + "-p " + mon2 + "image-style -n -t int -s 2"}},
        {"XFCE",
         wsStretch,
         {xfce + "-l", xfce + "-p " + mon1 + "last-image -s " + Picture,
          xfce + "-p " + mon1 + "image-style -n -t int -s 3",
          xfce + "-p " + mon2 + "last-image -s " + Picture,
          xfce + "-p " + mon2 + "image-style -n -t int -s 3"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.desktop << " style " << int(c.style));
        qputenv("XDG_CURRENT_DESKTOP", c.desktop);
        EXPECT_NO_THROW(SetDesktopWallpaper(Picture, c.style));
        EXPECT_EQ(Calls(), c.calls);
    }
}

TEST_F(Wallpaper, GnomeWithoutDarkKeyStillSucceeds)
{
    qputenv("XDG_CURRENT_DESKTOP", "GNOME");
    // The dark key fails here, yet the call must succeed and the other two calls still run, which
    // gives three lines in the log.
    qputenv("FAIL_DARK", "1");
    EXPECT_NO_THROW(SetDesktopWallpaper(Picture, wsStretch));
    EXPECT_EQ(Calls().size(), 3);
}

TEST_F(Wallpaper, UnknownDesktopIsRefusedPlainly)
{
    // An empty value and desktops with no matching tool all raise EWallpaperError with one fixed
    // message.
    for (const char *desktop : {"", "LXQt", "sway"}) {
        SCOPED_TRACE(desktop);
        qputenv("XDG_CURRENT_DESKTOP", desktop);
        try {
            SetDesktopWallpaper(Picture, wsCenter);
            ADD_FAILURE() << "no error raised";
        } catch (const EWallpaperError &e) {
            EXPECT_EQ(e.Message(), "Setting the desktop wallpaper is not supported on this desktop.");
        }
        // No tool may be started before the desktop is refused.
        EXPECT_TRUE(Calls().isEmpty());
    }
}

TEST_F(Wallpaper, AFailingToolRaises)
{
    qputenv("XDG_CURRENT_DESKTOP", "MATE");
    // Replaces the fake gsettings with one that writes to stderr and exits with status 1, so the
    // MATE call fails at its first tool.
    Script(Dir.filePath("bin/gsettings"), "echo 'No such schema' >&2\nexit 1\n");
    EXPECT_THROW(SetDesktopWallpaper(Picture, wsCenter), EWallpaperError);
}

} // namespace
