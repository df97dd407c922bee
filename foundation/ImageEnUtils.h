#pragma once

#include "MyWalpaper.h"

#include <QColor>
#include <QImage>

// Small preview pictures (the gallery's thumbnails) and their border.

// Same rule as FitImageSize.
void FitThumbnailSize(int W, int H, int &BoxW, int &BoxH);

// Dest becomes a 24-bit picture of Source fitted into the box.
void MakeThumbnailBitmap(const QImage &Source, QImage &Dest, int BoxW, int BoxH, TResampleFilter Filter);

// Enlarges the picture by Width pixels on every side, the new band filled with
// Color and the old content in the middle.
void AddBorder(QImage &Bitmap, const QColor &Color, int Width);
