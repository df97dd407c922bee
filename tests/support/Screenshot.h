#pragma once

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QRect>
#include <QScreen>
#include <QString>
#include <QWidget>

// Helpers of the screenshot tests (tests/<folder>/<Name>_screenshot.cpp). They
// run on a virtual X server with the xcb platform and keep their pictures as
// PNG files in build/screenshots/.
namespace screenshot
{

inline QString Folder()
{
    return QStringLiteral(PELMORA_SCREENSHOT_DIR);
}

// Saves the picture as Folder()/<AName>.png; false on failure. A test run a
// second time on another desktop (with a window manager) names its pictures
// with the prefix in PELMORA_SCREENSHOT_PREFIX.
inline bool Save(const QImage &AImage, const QString &AName)
{
    const QString Prefix = qEnvironmentVariable("PELMORA_SCREENSHOT_PREFIX");
    return !AImage.isNull() && QDir().mkpath(Folder()) &&
           AImage.save(Folder() + QLatin1Char('/') + Prefix + AName + QStringLiteral(".png"), "PNG");
}

// The whole virtual screen, with the windows of every program on it (such as
// the real program started by the test).
inline QImage GrabScreen()
{
    QScreen *screen = QGuiApplication::primaryScreen();
    return screen ? screen->grabWindow(0).toImage() : QImage();
}

// One widget of this test program as it is painted.
inline QImage GrabWidget(QWidget *AWidget)
{
    return AWidget ? AWidget->grab().toImage() : QImage();
}

// False for an empty picture and for one of a single colour (a bare screen).
inline bool ShowsSomething(const QImage &AImage)
{
    if (AImage.isNull())
        return false;
    const QRgb first = AImage.pixel(0, 0);
    for (int y = 0; y < AImage.height(); y += 4)
        for (int x = 0; x < AImage.width(); x += 4)
            if (AImage.pixel(x, y) != first)
                return true;
    return false;
}

// The part of a screen picture that holds windows: everything that differs
// from the bare screen's colour (taken at the bottom-right corner).
inline QImage CropToWindows(const QImage &AImage)
{
    if (AImage.isNull())
        return AImage;
    const QRgb bare = AImage.pixel(AImage.width() - 1, AImage.height() - 1);
    QRect used;
    for (int y = 0; y < AImage.height(); ++y)
        for (int x = 0; x < AImage.width(); ++x)
            if (AImage.pixel(x, y) != bare)
                used |= QRect(x, y, 1, 1);
    return used.isEmpty() ? AImage : AImage.copy(used);
}

} // namespace screenshot
