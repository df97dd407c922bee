#pragma once

#include "PLException.h"

#include <QImage>
#include <QString>

// Picture loading, sizes, fitting, resampling and the desktop wallpaper.

enum TWallpaperStyle { wsCenter, wsTile, wsStretch };

// Both filters give Qt's smooth (bilinear-class) transformation; callers say
// what they would prefer so that the choice stays visible where it is made.
enum TResampleFilter { rfBilinear, rfBicubic };

class EImageError : public Exception
{
public:
    using Exception::Exception;
};

class EWallpaperError : public Exception
{
public:
    using Exception::Exception;
};

// Loads the first picture of the file. ByContent recognises the format from the
// data; otherwise the extension decides and an unknown one is tried by content.
// Raises EImageError when the file cannot be read as a picture.
QImage LoadImageBitmap(const QString &FileName, bool ByContent);

// The picture's size from its header only: 0 x 0 for a missing file, -1 x -1
// for a file that cannot be opened or is not a picture.
void GetImageFileSize(const QString &FileName, int &W, int &H);

// The largest size with the picture's aspect ratio that fits the box (BoxW and
// BoxH are in-out), never larger than the picture. A box side below 1 does not
// limit; a box with both sides below 1, or an empty picture, gives 0 x 0.
void FitImageSize(int W, int H, int &BoxW, int &BoxH);

// Dest becomes a 24-bit copy of Source fitted into the box.
void ResampleBitmap(const QImage &Source, QImage &Dest, int BoxW, int BoxH, TResampleFilter Filter);

// Sets the picture as the wallpaper of the running desktop (chosen by
// XDG_CURRENT_DESKTOP). Raises EWallpaperError when the desktop is not one we
// know or its tool fails.
void SetDesktopWallpaper(const QString &FileName, TWallpaperStyle Style);

// The reader limit for pictures shown in full (the preview, the wallpaper):
// large photographs load, absurd headers still fail.
constexpr int PreviewAllocationLimitMB = 1024;
