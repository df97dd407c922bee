/*
 * Builds gallery thumbnails: the source size is fitted into a box, the picture is scaled onto a
 * white 24-bit canvas of that size, and AddBorder can frame a picture in one colour.
 */
#include "ImageEnUtils.h"

#include <QPainter>

void FitThumbnailSize(int W, int H, int &BoxW, int &BoxH)
{
    FitImageSize(W, H, BoxW, BoxH);
}

void MakeThumbnailBitmap(const QImage &Source, QImage &Dest, int BoxW, int BoxH, TResampleFilter Filter)
{
    (void)Filter;
    // Fitting runs before the checks, so a null source or a box fitted to zero leaves Dest empty
    // rather than blank.
    FitThumbnailSize(Source.width(), Source.height(), BoxW, BoxH);
    if (Source.isNull() || BoxW < 1 || BoxH < 1) {
        Dest = QImage();
        return;
    }
    QImage Result(BoxW, BoxH, QImage::Format_RGB888);
    Result.fill(Qt::white);
    QPainter Painter(&Result);
    Painter.setRenderHint(QPainter::SmoothPixmapTransform);
    Painter.drawImage(QRect(0, 0, BoxW, BoxH), Source);
    Painter.end();
    Dest = Result;
}

void AddBorder(QImage &Bitmap, const QColor &Color, int Width)
{
    if (Bitmap.isNull() || Width <= 0)
        return;
    QImage Result(Bitmap.width() + 2 * Width, Bitmap.height() + 2 * Width, QImage::Format_RGB888);
    Result.fill(Color);
    QPainter Painter(&Result);
    Painter.drawImage(Width, Width, Bitmap);
    Painter.end();
    Bitmap = Result;
}
