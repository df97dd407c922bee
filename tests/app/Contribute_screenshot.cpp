// The gallery dialog on a virtual X server, showing the fixture gallery's
// contribute page with the thumbnails of a project's pictures.

#include "Contribute.h"
#include "ContributeSite.h"
#include "MainWindowFixture.h"
#include "ModalDriver.h"
#include "Screenshot.h"
#include "WebPageEval.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineView>

namespace
{

TEST_F(MainWindowTest, GalleryDialogWithThumbnails)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(FHome.filePath("cache")));
    TFixtureHttpServer Server;
    MakerSiteUrls = {Server.Url("/"), QStringLiteral("http://localhost:1/maker/")};
    TContributeSite Site;
    Site.Serve(Server);

    TIGProject P;
    P.SetTitle("Beach Holiday");
    P.SetDestinationDir(FHome.filePath("downloads/Beach Holiday"));
    const QString FileName = ProjectsDir + TIGProject::IndexToFileName(P.Index());
    P.SaveToFile(FileName);
    const QColor Colours[] = {QColor(0x20, 0x90, 0xd0), QColor(0xe0, 0x80, 0x20), QColor(0x30, 0xa0, 0x40)};
    for (int i = 0; i < 3; ++i) {
        QImage Img(160, 120, QImage::Format_RGB32);
        Img.fill(Colours[i]);
        QByteArray Bytes;
        QBuffer Buf(&Bytes);
        Buf.open(QIODevice::WriteOnly);
        Img.save(&Buf, "PNG");
        const QString Path = P.DestinationDir() + QStringLiteral("/pic%1.png").arg(i + 1);
        ASSERT_TRUE(WriteFileBytes(Path, Bytes));
        P.FileList()->AddRec(Path, "http://127.0.0.1:1/" + QFileInfo(Path).fileName(), "", 0, 0, false);
    }
    P.SaveToFile(FileName);

    bool Painted = false, Saved = false;
    WhenModalShown([&](QWidget *W) {
        auto *Form = qobject_cast<TfrmContribute *>(W);
        if (Form) {
            const bool Filled = WaitFor(
                [&] {
                    return Form->ThumbList().size() == 3 && !Form->ThumbList().contains(QString()) &&
                           EvalJs(Form->Page(), "document.getElementById('preview_image_3').src")
                               .toString()
                               .startsWith("data:image/jpeg");
                },
                20000);
            EXPECT_TRUE(Filled);
            // The first slot's picture is on the screen.
            const QVariantList R =
                EvalJs(Form->Page(), "(function(){var r=document.getElementById("
                                     "'preview_image_1').getBoundingClientRect();"
                                     "return [r.left + r.width / 2, r.top + r.height / 2];})()")
                    .toList();
            const QPoint At =
                Form->WB->mapToGlobal(QPoint(int(R.value(0).toDouble()), int(R.value(1).toDouble())));
            QImage Shot;
            Painted = WaitFor(
                [&] {
                    Shot = screenshot::GrabScreen();
                    const QColor C = Shot.pixelColor(At);
                    for (const QColor &Colour : Colours)
                        if (std::abs(C.red() - Colour.red()) < 24 &&
                            std::abs(C.green() - Colour.green()) < 24 &&
                            std::abs(C.blue() - Colour.blue()) < 24)
                            return true;
                    return false;
                },
                20000);
            QTest::qWait(500);
            Shot = screenshot::GrabScreen();
            // Where the window really is (without a window manager its
            // geometry may still hold the place it asked for).
            Saved = screenshot::Save(Shot.copy(QRect(Form->mapToGlobal(QPoint(0, 0)), Form->size())),
                                     "contribute-dialog");
            EXPECT_EQ(Form->windowTitle(), "Gallery - Contribute");
        }
        W->close();
    });
    EXPECT_EQ(ShowContribute(&P), 0);
    EXPECT_TRUE(Painted);
    EXPECT_TRUE(Saved);
    qunsetenv("XDG_CACHE_HOME");
}

} // namespace
