#pragma once

#include <QImage>
#include <QWidget>

class TImageList;

// The preview picture: shows a picture it does not own at a logical size,
// optionally shrunk to fit (never enlarged) and centred, from a resampled copy
// it keeps while the shown size changes by at most one pixel.
class TPropImage : public QWidget
{
    Q_OBJECT
public:
    explicit TPropImage(QWidget *Parent = nullptr);

    // Shows Value (the caller keeps owning it and keeps it alive while shown;
    // nullptr shows nothing) at the logical size W x H.
    void SetBitmap(const QImage *Value, int W, int H);
    // Forgets the resampled copy and makes it again.
    void Renew();
    const QImage *Bitmap() const { return FBitmap; }

    bool Stretch() const { return FStretch; }
    void SetStretch(bool Value);
    bool Center() const { return FCenter; }
    void SetCenter(bool Value);
    bool Proportional() const { return FProportional; }
    void SetProportional(bool Value);
    bool Transparent() const { return FTransparent; }
    void SetTransparent(bool Value);
    bool DrawIcon() const { return FDrawIcon; }
    void SetDrawIcon(bool Value);
    TImageList *Images() const { return FImages; }
    void SetImages(TImageList *Value);
    int ImageIndex() const { return FImageIndex; }
    void SetImageIndex(int Value);

    // Where the picture is drawn in the control (empty without a picture).
    QRect DestRect() const;
    // The resampled copy and whether painting uses it.
    const QImage &CachedBitmap() const { return FCashedBitmap; }
    bool UseCashed() const { return FUseCashed; }

protected:
    void paintEvent(QPaintEvent *Event) override;
    void resizeEvent(QResizeEvent *Event) override;

private:
    void SettingChanged();
    void UpdateCache();

    bool FStretch = false;
    bool FCenter = false;
    bool FTransparent = false;
    bool FDrawing = false;
    bool FProportional = false;
    const QImage *FBitmap = nullptr;
    QImage FCashedBitmap;
    bool FUseCashed = false;
    int FW = 0;
    int FH = 0;
    TImageList *FImages = nullptr;
    int FImageIndex = -1;
    bool FDrawIcon = false;
};
