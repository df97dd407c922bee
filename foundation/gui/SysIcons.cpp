/*
 * Icon lists made of fixed-size square pixmaps, plus lookups that map a file extension to a list
 * index. TAlSysIcons caches one index per extension and always finds some icon, falling back to a
 * drawn page. TAlMimeTypeIcons caches per icon theme and extension, and gives -1 when the theme
 * has no icon for the type.
 */
#include "SysIcons.h"

#include <QApplication>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QPainter>
#include <QStyle>

namespace
{

// A plain page with a folded corner, for desktops without an icon theme.
QIcon GenericFileIcon(int Size)
{
    QPixmap Pix(Size, Size);
    Pix.fill(Qt::transparent);
    QPainter P(&Pix);
    P.setRenderHint(QPainter::Antialiasing);
    // With Size 16, M is 2 and Fold is 4, which gives the points (3,2), (9,2), (13,6), (13,14) and
    // (3,14): a page with its top-right corner cut off.
    const qreal M = Size / 8.0, Fold = Size / 4.0;
    const QPointF Page[] = {{M * 1.5, M},
                            {Size - M * 1.5 - Fold, M},
                            {Size - M * 1.5, M + Fold},
                            {Size - M * 1.5, Size - M},
                            {M * 1.5, Size - M}};
    P.setPen(QPen(QColor(0x60, 0x60, 0x60), 1));
    P.setBrush(Qt::white);
    P.drawPolygon(Page, 5);
    P.end();
    return QIcon(Pix);
}

// ".jpg" for "jpg", "*.JPG" or ".jpg".
QString NormalizedExt(const QString &AExt)
{
    // Only one leading "*" is removed. An empty extension stays empty and gets no dot.
    QString Ext = AExt.toLower();
    if (Ext.startsWith(QLatin1Char('*')))
        Ext.remove(0, 1);
    if (!Ext.isEmpty() && !Ext.startsWith(QLatin1Char('.')))
        Ext.prepend(QLatin1Char('.'));
    return Ext;
}

} // namespace

TImageList::TImageList(int Size) : FSize(Size) {}

int TImageList::Add(const QIcon &Icon)
{
    QPixmap Pix(FSize, FSize);
    Pix.fill(Qt::transparent);
    // The icon is drawn centred on a transparent square of the list's size. An icon that renders
    // nothing still adds an empty square and takes an index.
    const QPixmap Rendered = Icon.pixmap(QSize(FSize, FSize));
    if (!Rendered.isNull()) {
        QPainter P(&Pix);
        // The device-independent size keeps high-DPI pixmaps at their logical size. Bounding it
        // keeps them inside the square.
        const QSize S = Rendered.deviceIndependentSize().toSize().boundedTo(QSize(FSize, FSize));
        P.drawPixmap(QRect(QPoint((FSize - S.width()) / 2, (FSize - S.height()) / 2), S), Rendered);
    }
    FPixmaps.append(Pix);
    return int(FPixmaps.size()) - 1;
}

QPixmap TImageList::Pixmap(int Index) const
{
    // An out-of-range index yields a null pixmap, and Draw then paints nothing.
    return Index >= 0 && Index < FPixmaps.size() ? FPixmaps.at(Index) : QPixmap();
}

void TImageList::Draw(QPainter &Canvas, int X, int Y, int Index) const
{
    const QPixmap Pix = Pixmap(Index);
    if (!Pix.isNull())
        Canvas.drawPixmap(X, Y, Pix);
}

int TAlSysIcons::IconIndexForExt(const QString &AExt)
{
    const QString Ext = NormalizedExt(AExt);
    const auto Found = FExtensions.constFind(Ext);
    if (Found != FExtensions.constEnd())
        return *Found;
    // A new extension is looked up once and added. Its index stays cached for the life of the
    // list.
    const int Index = Add(LookUpIcon(Ext));
    FExtensions.insert(Ext, Index);
    return Index;
}

QIcon TAlSysIcons::LookUpIcon(const QString &AExt) const
{
    // A name in a folder that does not exist: the type comes from the name.
    const QFileInfo Info(QStringLiteral("/nonexistent-folder/file") + AExt);
    // The fallbacks come in order: the file icon provider, the theme icons for the type's MIME
    // name, the style's file icon when a widget application exists, and last the drawn page.
    QIcon Icon = QFileIconProvider().icon(Info);
    if (Icon.isNull()) {
        const QMimeType Mime = QMimeDatabase().mimeTypeForFile(Info, QMimeDatabase::MatchExtension);
        Icon = QIcon::fromTheme(Mime.iconName(), QIcon::fromTheme(Mime.genericIconName()));
    }
    if (Icon.isNull() && qobject_cast<QApplication *>(QCoreApplication::instance()))
        Icon = QApplication::style()->standardIcon(QStyle::SP_FileIcon);
    // An icon that cannot render at the list's size is replaced as well, so every extension maps
    // to a visible picture.
    if (Icon.isNull() || Icon.pixmap(QSize(Width(), Height())).isNull())
        Icon = GenericFileIcon(Width());
    return Icon;
}

int TAlMimeTypeIcons::IconIndexForExt(const QString &AExt)
{
    const QString Ext = NormalizedExt(AExt);
    // The desktop may change its theme while the program runs.
    const QString Key = QIcon::themeName() + QLatin1Char('/') + Ext;
    const auto Found = FLookedUp.constFind(Key);
    if (Found != FLookedUp.constEnd())
        return *Found;
    // A failure is cached as -1 too, so the same theme and extension are not looked up again.
    int Index = -1;
    const QMimeType Mime =
        QMimeDatabase().mimeTypeForFile(QStringLiteral("file") + Ext, QMimeDatabase::MatchExtension);
    // The database's default type means the extension matched nothing, and no icon is looked up
    // for it.
    if (Mime.isValid() && !Mime.isDefault()) {
        const QIcon Icon = QIcon::fromTheme(Mime.iconName(), QIcon::fromTheme(Mime.genericIconName()));
        if (!Icon.isNull() && !Icon.pixmap(QSize(Width(), Height())).isNull())
            Index = Add(Icon);
    }
    FLookedUp.insert(Key, Index);
    return Index;
}

void TAlLargeSysIcons::DrawDisabled(QPainter &Canvas, int X, int Y, int Index) const
{
    const QPixmap Pix = Pixmap(Index);
    if (Pix.isNull())
        return;
    Canvas.drawPixmap(X, Y, Pix);
    // The disabled-mode pixmap is painted over the normal one at the same place.
    Canvas.drawPixmap(X, Y, QIcon(Pix).pixmap(Pix.size(), QIcon::Disabled));
}
