#include "MainWindowFixture.h"
#include "Screenshot.h"
#include "ThumbCache.h"

#include <QBuffer>
#include <QGuiApplication>

namespace
{

QByteArray Picture(int W, int H, QColor A, QColor B, const char *Format)
{
    QImage Img(W, H, QImage::Format_RGB32);
    Img.fill(A);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            if ((x / 20 + y / 20) % 2)
                Img.setPixelColor(x, y, B);
    QByteArray Bytes;
    QBuffer Buf(&Bytes);
    Buf.open(QIODevice::WriteOnly);
    Img.save(&Buf, Format);
    return Bytes;
}

bool HasColor(const QImage &Img, QRgb Color)
{
    for (int y = 0; y < Img.height(); ++y)
        for (int x = 0; x < Img.width(); ++x)
            if ((Img.pixel(x, y) & 0xffffff) == (Color & 0xffffff))
                return true;
    return false;
}

class FileListScreenshot : public MainWindowTest
{
};

// The thumbnail view of a project: pictures drawn as thumbnails, a file
// without a thumbnail as its type icon, the favourite and new marks.
TEST_F(FileListScreenshot, ThumbnailViewOfAProject)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    TIGProject P;
    P.SetTitle("Gallery");
    P.StartUrls()->Add("http://127.0.0.1:1/");
    const QString Dest = FHome.filePath("downloads/Gallery");
    P.SetDestinationDir(Dest);
    P.Settings()->SetMinWidth(0);
    P.Settings()->SetMinHeight(0);
    P.SaveToFile(ProjectsDir + TIGProject::IndexToFileName(P.Index()));
    struct {
        const char *Name;
        QByteArray Bytes;
        bool New, Fav;
    } Files[] = {
        {"beach.jpg", Picture(400, 300, QColor(0x20, 0x80, 0xd0), QColor(0xf0, 0xe0, 0xa0), "JPG"), true,
         false},
        {"forest.png", Picture(300, 400, QColor(0x20, 0x70, 0x30), QColor(0x90, 0xc0, 0x60), "PNG"), false,
         true},
        {"sunset.jpg", Picture(640, 360, QColor(0xe0, 0x60, 0x20), QColor(0x60, 0x20, 0x60), "JPG"), true,
         true},
        {"readme.txt", QByteArray("just text"), false, false},
    };
    for (const auto &F : Files) {
        ASSERT_TRUE(WriteFileBytes(Dest + "/" + F.Name, F.Bytes));
        const int i = P.FileList()->AddRec(Dest + "/" + F.Name, QString("http://127.0.0.1:1/") + F.Name,
                                           QString(), 0, 0, F.New);
        P.FileList()->SetIsFav(i, F.Fav);
    }
    P.SaveToFile(ProjectsDir + TIGProject::IndexToFileName(P.Index()));

    StartWindow();
    Window->resize(1000, 650);
    Window->ChangeViewStyle(2);
    Window->tvProjects->setCurrentItem(NodeOf("Gallery"));
    // The thumbnails are made by the cache's workers, then painted.
    ASSERT_TRUE(WaitFor(
        [&] {
            Window->lvImages->RepaintRows();
            QApplication::processEvents();
            return Window->ThumbCache() && !Window->ThumbCache()->Busy() &&
                   !Window->ThumbCache()->GetThumb(Dest + "/forest.png", 126, 110).isNull();
        },
        20000));
    Window->lvImages->RepaintRows();
    QTest::qWait(300);
    const QImage Shot = screenshot::GrabWidget(Window.get());
    ASSERT_TRUE(screenshot::ShowsSomething(Shot));
    EXPECT_TRUE(screenshot::Save(Shot, "file-list-thumbnails"));
    const QImage List = screenshot::GrabWidget(Window->lvImages);
    // The favourite star and the new mark are on the cells.
    EXPECT_TRUE(HasColor(List, qRgb(0xff, 0xc8, 0x20)));
    EXPECT_TRUE(HasColor(List, qRgb(0x30, 0xc0, 0x30)));
    // The forest picture's green made it into a thumbnail.
    EXPECT_TRUE(HasColor(List, qRgb(0x20, 0x70, 0x30)));
}

} // namespace
