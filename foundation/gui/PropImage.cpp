/*
 * Previews a borrowed image that can be stretched, shrunk to fit or centred, with an optional list
 * icon at the top right. DestRect computes the target rectangle from the flags. UpdateCache keeps
 * a bilinear copy at that size whenever it differs from the image. Every setting change, resize
 * and Renew recomputes the cache before repainting.
 */
#include "PropImage.h"

#include "GeneralHelpers.h"
#include "SysIcons.h"

#include <QPaintEvent>
#include <QPainter>
#include <QRegion>
#include <cmath>

TPropImage::TPropImage(QWidget *Parent) : QWidget(Parent)
{
    resize(105, 105);
    // paintEvent fills every pixel itself, so Qt can skip erasing the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TPropImage::SetBitmap(const QImage *Value, int W, int H)
{
    FBitmap = Value;
    FW = W;
    FH = H;
    Renew();
}

void TPropImage::Renew()
{
    // The cache is emptied first, so UpdateCache cannot reuse it under the one-pixel tolerance.
    FCashedBitmap = QImage();
    FUseCashed = false;
    UpdateCache();
    update();
}

QRect TPropImage::DestRect() const
{
    if (!FBitmap || FBitmap->isNull())
        return QRect();
    if (FStretch)
        return rect();
    int W = FW, H = FH;
    // Shrinking happens only when the control is smaller than the logical size. A 400x200 picture
    // in a 100x100 control gives S = max(2, 4) = 4, so it is drawn at 100x50.
    if (FProportional && (width() < FW || height() < FH) && width() > 0 && height() > 0) {
        const double S = std::max(double(FH) / height(), double(FW) / width());
        W = int(std::nearbyint(FW / S));
        H = int(std::nearbyint(FH / S));
    }
    if (FCenter)
        return QRect((width() - W) / 2, (height() - H) / 2, W, H);
    return QRect(0, 0, W, H);
}

void TPropImage::UpdateCache()
{
    const QRect R = DestRect();
    if (!FBitmap || FBitmap->isNull() || R.isEmpty())
        return;
    // At the image's own size it is drawn directly and the copy is dropped.
    if (R.size() == FBitmap->size()) {
        FUseCashed = false;
        FCashedBitmap = QImage();
        return;
    }
    FUseCashed = true;
    // A copy within one pixel of the target in each direction is reused rather than resampled
    // again.
    if (!FCashedBitmap.isNull() && std::abs(FCashedBitmap.width() - R.width()) <= 1 &&
        std::abs(FCashedBitmap.height() - R.height()) <= 1)
        return;
    // The copy has 24-bit RGB and no alpha channel.
    FCashedBitmap = QImage(R.size(), QImage::Format_RGB888);
    ResampleBilinear24(*FBitmap, FCashedBitmap);
}

void TPropImage::resizeEvent(QResizeEvent *Event)
{
    QWidget::resizeEvent(Event);
    UpdateCache();
    update();
}

void TPropImage::paintEvent(QPaintEvent *)
{
    FDrawing = true;
    QPainter P(this);
    const QRect R = DestRect();
    const QColor Back = palette().color(backgroundRole());
    if (R.isEmpty()) {
        P.fillRect(rect(), Back);
    } else {
        // Only the bands around the picture: no flicker under it.
        for (const QRect &Band : QRegion(rect()).subtracted(QRegion(R)))
            P.fillRect(Band, Back);
        const QImage &Source = FUseCashed ? FCashedBitmap : *FBitmap;
        // Before a transparent or alpha image is drawn, the background goes under it so its
        // see-through parts show the background.
        if (FTransparent || Source.hasAlphaChannel())
            P.fillRect(R, Back);
        P.drawImage(R.topLeft(), Source);
    }
    if (FDrawIcon && FImages && FImageIndex >= 0)
        FImages->Draw(P, width() - FImages->Width() - 5, 5, FImageIndex);
    FDrawing = false;
}

void TPropImage::SettingChanged()
{
    UpdateCache();
    update();
}

void TPropImage::SetStretch(bool Value)
{
    if (FStretch != Value) {
        FStretch = Value;
        SettingChanged();
    }
}

void TPropImage::SetCenter(bool Value)
{
    if (FCenter != Value) {
        FCenter = Value;
        SettingChanged();
    }
}

void TPropImage::SetProportional(bool Value)
{
    if (FProportional != Value) {
        FProportional = Value;
        SettingChanged();
    }
}

void TPropImage::SetTransparent(bool Value)
{
    if (FTransparent != Value) {
        FTransparent = Value;
        SettingChanged();
    }
}

void TPropImage::SetDrawIcon(bool Value)
{
    if (FDrawIcon != Value) {
        FDrawIcon = Value;
        // The icon does not affect where the picture goes, so only a repaint is needed and the
        // cache stays.
        update();
    }
}

void TPropImage::SetImages(TImageList *Value)
{
    FImages = Value;
    update();
}

void TPropImage::SetImageIndex(int Value)
{
    FImageIndex = Value;
    update();
}
