#pragma once

#include <QHash>
#include <QIcon>
#include <QList>
#include <QPixmap>
#include <QString>

class QPainter;

// Same-sized pictures addressed by index, the way the lists and the preview
// draw their small icons.
class TImageList
{
public:
    explicit TImageList(int Size);
    virtual ~TImageList() = default;

    int Width() const { return FSize; }
    int Height() const { return FSize; }
    int Count() const { return int(FPixmaps.size()); }
    // Appends the icon rendered at the list's size; returns its index.
    int Add(const QIcon &Icon);
    QPixmap Pixmap(int Index) const;
    void Draw(QPainter &Canvas, int X, int Y, int Index) const;

private:
    int FSize;
    QList<QPixmap> FPixmaps;
};

// The desktop's 16-pixel file-type icons, filled on demand: one entry per
// extension, whatever its letter case, looked up once.
class TAlSysIcons : public TImageList
{
public:
    TAlSysIcons() : TAlSysIcons(16) {}
    // The index for an extension such as ".jpg" (a missing dot is added).
    int IconIndexForExt(const QString &AExt);

protected:
    explicit TAlSysIcons(int Size) : TImageList(Size) {}
    // The icon the desktop shows for files with the extension; looked up by
    // name only, never touching the disk.
    virtual QIcon LookUpIcon(const QString &AExt) const;

private:
    QHash<QString, int> FExtensions; // lower-case extension -> index
};

// The icon theme's own 16-pixel icons for file types: the type's MIME icon,
// else its generic one ("image-x-generic"). A type the theme in use has no
// icon for, or an unknown type, gets none, so that what is drawn tells the
// type.
class TAlMimeTypeIcons : public TImageList
{
public:
    TAlMimeTypeIcons() : TImageList(16) {}
    // The index for an extension such as ".png"; -1 when there is no icon.
    int IconIndexForExt(const QString &AExt);

private:
    QHash<QString, int> FLookedUp; // theme name + "/" + lower-case extension -> index or -1
};

// The same at 32 pixels, with a greyed rendering for disabled rows.
class TAlLargeSysIcons : public TAlSysIcons
{
public:
    TAlLargeSysIcons() : TAlSysIcons(32) {}
    // Draws the icon, then its disabled rendering over it.
    void DrawDisabled(QPainter &Canvas, int X, int Y, int Index) const;
};
