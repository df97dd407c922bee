#include "MainWindowFixture.h"
#include "Screenshot.h"
#include "ThumbCache.h"

#include "FileListView.h"

#include <QAbstractItemView>
#include <QBuffer>
#include <QGuiApplication>
#include <QIcon>
#include <QItemSelectionModel>
#include <QMimeDatabase>
#include <QPainter>
#include <cstdlib>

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

// Pixels of A and B, of the same size, that differ by more than rounding.
int DifferentPixels(const QImage &A, const QImage &B)
{
    int Count = 0;
    for (int y = 0; y < A.height(); ++y)
        for (int x = 0; x < A.width(); ++x) {
            const QRgb P = A.pixel(x, y), Q = B.pixel(x, y);
            if (std::abs(qRed(P) - qRed(Q)) > 2 || std::abs(qGreen(P) - qGreen(Q)) > 2 ||
                std::abs(qBlue(P) - qBlue(Q)) > 2)
                ++Count;
        }
    return Count;
}

// Whether Cell is Plain with Icon drawn over it somewhere, and nothing else.
bool ShowsIconOver(const QImage &Cell, const QImage &Plain, const QImage &Icon)
{
    QRect Changed;
    for (int y = 0; y < Cell.height(); ++y)
        for (int x = 0; x < Cell.width(); ++x)
            if (Cell.pixel(x, y) != Plain.pixel(x, y))
                Changed |= QRect(x, y, 1, 1);
    if (Changed.isEmpty())
        return false;
    for (int y = Changed.bottom() - Icon.height() + 1; y <= Changed.top(); ++y)
        for (int x = Changed.right() - Icon.width() + 1; x <= Changed.left(); ++x) {
            QImage Expected = Plain.convertToFormat(QImage::Format_ARGB32_Premultiplied);
            QPainter P(&Expected);
            P.drawImage(x, y, Icon);
            P.end();
            if (DifferentPixels(Expected, Cell) == 0)
                return true;
        }
    return false;
}

// The badge on the thumbnail of any file but a JPEG is the icon theme's icon
// for the file's type (its own, else its kind's, such as "video-x-generic"),
// and nothing where the theme has none (as on a desktop that names no theme):
// never a blank page that every type shares.
TEST_F(FileListScreenshot, TypeBadgeTellsTheFileTypeOrIsNotDrawn)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    const QString Adwaita = QStringLiteral("/usr/share/icons/Adwaita");
    ASSERT_TRUE(QFileInfo::exists(Adwaita + "/index.theme"))
        << "the Adwaita icon theme is missing: run scripts/install-deps";
    ASSERT_TRUE(QIcon::themeSearchPaths().contains("/usr/share/icons"));
    TIGProject P;
    P.SetTitle("Types");
    P.StartUrls()->Add("http://127.0.0.1:1/");
    const QString Dest = FHome.filePath("downloads/Types");
    P.SetDestinationDir(Dest);
    P.Settings()->SetMinWidth(0);
    P.Settings()->SetMinHeight(0);
    // The JPEG gets no badge: its cell is what the others look like without one.
    const QStringList Names = {"a.jpg", "b.png", "c.gif", "d.mp4", "e.webm", "f.ogv"};
    for (const QString &Name : Names) {
        ASSERT_TRUE(WriteFileBytes(Dest + "/" + Name, "not read: the test makes the thumbnails"));
        P.FileList()->AddRec(Dest + "/" + Name, "http://127.0.0.1:1/" + Name, QString(), 0, 0, false);
    }
    P.SaveToFile(ProjectsDir + TIGProject::IndexToFileName(P.Index()));

    StartWindow();
    Window->resize(1000, 650);
    Window->ChangeViewStyle(2);
    TThumbCache *Cache = Window->ThumbCache();
    Cache->ThumbMaker = [](const QString &, int, int) {
        QImage Img(60, 40, QImage::Format_RGB888);
        Img.fill(QColor(0x30, 0x60, 0x90));
        return Img;
    };
    Window->tvProjects->setCurrentItem(NodeOf("Types"));
    ASSERT_TRUE(WaitFor(
        [&] {
            Window->lvImages->RepaintRows();
            QApplication::processEvents();
            for (const QString &Name : Names)
                if (Cache->GetThumb(Dest + "/" + Name, Window->ThumbW, Window->ThumbH).isNull())
                    return false;
            return !Cache->Busy();
        },
        20000));
    ASSERT_EQ(Window->lvImages->Model()->rowCount(), Names.size());
    ASSERT_TRUE(Window->FileList()->Strings(0).endsWith("/a.jpg"));
    // No cell selected: all are drawn alike but for their badges and names.
    Window->lvImages->Selection()->clear();

    const QString SavedTheme = QIcon::themeName();
    const struct {
        const char *Theme;
        bool HasTypeIcons;
    } Themes[] = {{"Adwaita", true}, {"hicolor", false}};
    for (const auto &T : Themes) {
        SCOPED_TRACE(T.Theme);
        QIcon::setThemeName(QString::fromLatin1(T.Theme));
        Window->lvImages->RepaintRows();
        QTest::qWait(200);
        QAbstractItemView *View = Window->lvImages->IconView();
        const QImage Shot = View->viewport()->grab().toImage();
        EXPECT_TRUE(screenshot::Save(Shot, QStringLiteral("file-list-type-badges-%1").arg(T.Theme)));
        // The picture part of each cell; the names below differ.
        const int LabelH = View->fontMetrics().height() + 6;
        auto PictureOf = [&](int Row) {
            const QRect Cell = View->visualRect(Window->lvImages->Model()->index(Row, 0));
            return Shot.copy(Cell.adjusted(0, 0, 0, -LabelH)).convertToFormat(QImage::Format_RGB32);
        };
        const QImage Plain = PictureOf(0);
        QStringList IconsShown;
        for (int Row = 1; Row < Names.size(); ++Row) {
            const QString Name = Window->FileList()->Strings(Row).section('/', -1);
            SCOPED_TRACE(Name.toStdString());
            const QImage Cell = PictureOf(Row);
            if (!T.HasTypeIcons) {
                EXPECT_EQ(DifferentPixels(Cell, Plain), 0);
                continue;
            }
            const QMimeType Mime = QMimeDatabase().mimeTypeForFile(Name, QMimeDatabase::MatchExtension);
            QString IconFile = Adwaita + "/16x16/mimetypes/" + Mime.iconName() + ".png";
            if (!QFileInfo::exists(IconFile))
                IconFile = Adwaita + "/16x16/mimetypes/" + Mime.genericIconName() + ".png";
            const QImage Icon(IconFile);
            ASSERT_FALSE(Icon.isNull()) << IconFile.toStdString();
            EXPECT_TRUE(ShowsIconOver(Cell, Plain, Icon)) << IconFile.toStdString();
            IconsShown << QFileInfo(IconFile).fileName();
        }
        if (T.HasTypeIcons) // pictures and videos are told apart
            EXPECT_EQ(IconsShown,
                      QStringList({"image-x-generic.png", "image-x-generic.png", "video-x-generic.png",
                                   "video-x-generic.png", "video-x-generic.png"}));
    }
    QIcon::setThemeName(SavedTheme);
}

// The list and details views draw a one-pixel line in the button-shadow
// colour along the top of a selected file that begins another folder than the
// row above. Unselected rows, the first row, a row of the same folder and a
// row appended while downloading get none.
TEST_F(FileListScreenshot, FolderSeparatorOnSelectedRows)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    MakeProjectFile("Folders", "http://127.0.0.1:1/");
    const QString Dest = FHome.filePath("downloads/Folders/");
    StartWindow();
    Window->resize(1000, 650);
    TIGProject *P = ProjectOf("Folders");
    ASSERT_NE(P, nullptr);
    // Rows, sorted: a/1, a/2, b/3, b/4, c/5, d/6; then e/7 appended.
    for (const char *Name : {"a/1.txt", "a/2.txt", "b/3.txt", "b/4.txt", "c/5.txt", "d/6.txt", "e/7.txt"}) {
        ASSERT_TRUE(WriteFileBytes(Dest + Name, "text"));
        if (QLatin1String(Name) != QLatin1String("e/7.txt"))
            P->FileList()->AddRec(Dest + Name, QString("http://127.0.0.1:1/") + Name, QString(), 0, 0, false);
    }
    struct {
        int Tag;
        const char *Shot;
    } Views[] = {{1, "file-list-details-separators"}, {0, "file-list-list-separators"}};
    for (const auto &V : Views) {
        SCOPED_TRACE(V.Shot);
        Window->ChangeViewStyle(V.Tag);
        Window->tvProjects->setCurrentItem(NodeOf("My Projects"));
        Window->tvProjects->setCurrentItem(NodeOf("Folders"));
        ASSERT_EQ(Window->FileList()->Count(), 6);
        ASSERT_TRUE(Window->AddImageToList(Dest + "e/7.txt", -1, 0, 0, false, true, false));
        Window->RefreshImageList();
        QAbstractItemView *View = Window->lvImages->CurrentView();
        View->setFocus();
        QItemSelectionModel *Sel = Window->lvImages->Selection();
        Sel->clearSelection();
        for (int Row : {0, 1, 2, 4, 6})
            Sel->select(Window->lvImages->Model()->index(Row, 0),
                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
        QTest::qWait(300);
        const QImage Shot = View->viewport()->grab().toImage();
        EXPECT_TRUE(screenshot::Save(screenshot::GrabWidget(Window.get()), V.Shot));
        const QRgb Shadow = View->palette().color(QPalette::Dark).rgb();
        // Top pixel of a row, away from its text.
        auto TopOf = [&](int Row) {
            const QRect R = View->visualRect(Window->lvImages->Model()->index(Row, 0));
            return Shot.pixel(R.right() - 4, R.top());
        };
        const struct {
            int Row;
            bool Line;
        } Rows[] = {
            {0, false}, // the first row
            {1, false}, // selected, the same folder as the row above
            {2, true},  // selected, b/ after a/
            {3, false}, // not selected
            {4, true},  // selected, c/ after b/
            {5, false}, // not selected, d/ after c/
            {6, false}, // selected, e/ after d/, but appended while downloading
        };
        for (const auto &R : Rows)
            EXPECT_EQ(TopOf(R.Row) == Shadow, R.Line)
                << "row " << R.Row << " " << std::hex << TopOf(R.Row) << " " << Shadow;
        // The line is one pixel high: the row's second pixel line is the row's own colour.
        const QRect R2 = View->visualRect(Window->lvImages->Model()->index(2, 0));
        EXPECT_NE(Shot.pixel(R2.right() - 4, R2.top() + 1), Shadow);
    }
}

} // namespace
