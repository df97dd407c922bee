/*
 * Loads pictures and reads their sizes through QImageReader, fits a picture's size into a box and
 * scales it to 24-bit RGB, and sets the desktop wallpaper by running the desktop's own
 * command-line tools. ResampleBitmap takes its target size from FitImageSize, so the fitting rules
 * decide both results. SetDesktopWallpaper picks a desktop from XDG_CURRENT_DESKTOP, makes the
 * file name absolute (and a file URI for the GNOME family) and hands each setting to RunTool.
 * RunTool waits for the tool and throws EWallpaperError on failure unless the caller asks for a
 * success flag. Xfce goes through SetXfceWallpaper, which first asks xfconf-query which backdrop
 * properties exist.
 */
#include "MyWalpaper.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QThread>
#include <QUrl>
#include <climits>
#include <cmath>

QImage LoadImageBitmap(const QString &FileName, bool ByContent)
{
    QImageReader Reader(FileName);
    Reader.setDecideFormatFromContent(ByContent);
    // The limit is in megabytes and caps what Qt may allocate for decoding, so a picture whose
    // decoded size is beyond it fails to read.
    Reader.setAllocationLimit(PreviewAllocationLimitMB);
    QImage Image = Reader.read();
    // A null image is how QImageReader reports every failure; errorString carries the reason into
    // the exception text.
    if (Image.isNull())
        throw EImageError(
            QStringLiteral("Cannot load the picture \"%1\": %2").arg(FileName, Reader.errorString()));
    return Image;
}

void GetImageFileSize(const QString &FileName, int &W, int &H)
{
    // 0 x 0 is kept only for a path that is not a regular file (missing, or a directory); from
    // here on any failure leaves -1 x -1.
    W = 0;
    H = 0;
    if (!QFileInfo(FileName).isFile())
        return;
    W = -1;
    H = -1;
    QFile File(FileName);
    bool Opened = false;
    // The open is tried up to three times back to back, with no pause between tries.
    for (int Attempt = 0; Attempt < 3 && !Opened; ++Attempt)
        Opened = File.open(QIODevice::ReadOnly);
    if (!Opened)
        return;
    // Reading through the opened QFile and by content means the file's extension plays no part;
    // canRead fails when no image plugin recognizes the data.
    QImageReader Reader(&File);
    Reader.setDecideFormatFromContent(true);
    if (!Reader.canRead())
        return;
    // An invalid size, for a format that cannot report its size this way, keeps -1 x -1.
    const QSize Size = Reader.size();
    if (Size.isValid()) {
        W = Size.width();
        H = Size.height();
    }
}

void FitImageSize(int W, int H, int &BoxW, int &BoxH)
{
    // Each ratio says how many times the picture side exceeds the box side; a box side below 1
    // gives 0, so that side never wins the max. Example: 400 x 300 into 200 x 200 gives Rx 2, Ry
    // 1.5, R 2, result 200 x 150.
    const double Rx = BoxW < 1 ? 0.0 : double(W) / BoxW;
    const double Ry = BoxH < 1 ? 0.0 : double(H) / BoxH;
    const double R = std::max(Rx, Ry);
    // No box to fit into, or no picture to fit.
    if (!(R > 0.0)) {
        BoxW = 0;
        BoxH = 0;
        return;
    }
    // A side whose box side is below 1 is not bounded by the box, so Side / R may pass the int
    // range; it is clamped to INT_MAX before converting.
    const auto Scaled = [R](int Side) {
        const double V = std::nearbyint(double(Side) / R);
        return V >= double(INT_MAX) ? INT_MAX : int(V);
    };
    BoxW = Scaled(W);
    BoxH = Scaled(H);
    // The picture is never enlarged: 100 x 50 into 400 x 400 gives R 0.25 and 400 x 200, which is
    // bigger, so the result is 100 x 50.
    if (W < BoxW || H < BoxH) {
        BoxW = W;
        BoxH = H;
    }
}

void ResampleBitmap(const QImage &Source, QImage &Dest, int BoxW, int BoxH, TResampleFilter Filter)
{
    (void)Filter;
    // Fitting comes first, so a null Source (0 x 0) falls into the 0 x 0 case and Dest becomes a
    // null image.
    FitImageSize(Source.width(), Source.height(), BoxW, BoxH);
    if (Source.isNull() || BoxW < 1 || BoxH < 1) {
        Dest = QImage();
        return;
    }
    // Scaling is skipped when the fitted size equals the source size; IgnoreAspectRatio is used
    // because FitImageSize already kept the ratio, up to rounding.
    QImage Result = Source.size() == QSize(BoxW, BoxH)
                        ? Source
                        : Source.scaled(BoxW, BoxH, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // RGB888 has no alpha channel, so every result has the same 24-bit layout.
    Dest = Result.convertToFormat(QImage::Format_RGB888);
}

namespace
{

const char *const UnsupportedDesktop = "Setting the desktop wallpaper is not supported on this desktop.";

enum class TDesktopKind { dkUnknown, dkGnome, dkCinnamon, dkMate, dkKde, dkXfce };

TDesktopKind CurrentDesktop()
{
    // The variable may hold several names separated by colons; they are compared lower-cased in
    // order and the first known one wins, so "ubuntu:GNOME" gives dkGnome through its second
    // entry.
    const QStringList Names = qEnvironmentVariable("XDG_CURRENT_DESKTOP").toLower().split(QLatin1Char(':'));
    for (const QString &Name : Names) {
        const QString N = Name.trimmed();
        if (N == QLatin1String("gnome") || N == QLatin1String("unity") ||
            N.startsWith(QLatin1String("budgie")))
            return TDesktopKind::dkGnome;
        if (N == QLatin1String("x-cinnamon") || N == QLatin1String("cinnamon"))
            return TDesktopKind::dkCinnamon;
        if (N == QLatin1String("mate"))
            return TDesktopKind::dkMate;
        if (N == QLatin1String("kde"))
            return TDesktopKind::dkKde;
        if (N == QLatin1String("xfce"))
            return TDesktopKind::dkXfce;
    }
    return TDesktopKind::dkUnknown;
}

// Runs one desktop tool and returns its standard output; raises when the tool
// is missing or fails (unless Tolerant, which only reports success).
QString RunTool(const QString &Program, const QStringList &Arguments, bool *Ok = nullptr)
{
    // A missing tool with Ok given yields false and an empty text instead of an exception.
    const QString Path = QStandardPaths::findExecutable(Program);
    if (Path.isEmpty()) {
        if (Ok) {
            *Ok = false;
            return QString();
        }
        throw EWallpaperError(
            QStringLiteral("Cannot set the desktop wallpaper: %1 was not found.").arg(Program));
    }
    QProcess Process;
    Process.setProcessChannelMode(QProcess::SeparateChannels);
    Process.start(Path, Arguments);
    // Up to 10 s to start and 20 s to finish; a tool still running after that is killed and counts
    // as failed.
    const bool Finished = Process.waitForStarted(10000) && Process.waitForFinished(20000);
    const bool Success = Finished && Process.exitStatus() == QProcess::NormalExit && Process.exitCode() == 0;
    if (!Finished)
        Process.kill();
    if (Ok) {
        *Ok = Success;
    } else if (!Success) {
        // Standard error is read only for the message; when it is empty the text ends with a plain
        // full stop.
        const QString Err = QString::fromLocal8Bit(Process.readAllStandardError()).trimmed();
        throw EWallpaperError(
            QStringLiteral("Cannot set the desktop wallpaper: %1 failed%2")
                .arg(Program, Err.isEmpty() ? QStringLiteral(".") : QStringLiteral(": ") + Err));
    }
    // Output is returned even when a failure was reported through Ok.
    return QString::fromLocal8Bit(Process.readAllStandardOutput());
}

void SetXfceWallpaper(const QString &FileName, TWallpaperStyle Style)
{
    static const char *const Channel = "xfce4-desktop";
    // Xfce's image styles: 1 centred, 2 tiled, 3 stretched.
    const QString StyleValue = QString::number(Style == wsCenter ? 1 : Style == wsTile ? 2 : 3);
    // Lists every property of the channel, one per line; each one ending in "/last-image" names
    // one backdrop that already exists.
    const QStringList Properties =
        RunTool(QStringLiteral("xfconf-query"),
                {QStringLiteral("-c"), QLatin1String(Channel), QStringLiteral("-l")})
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QStringList Images;
    for (const QString &P : Properties)
        if (P.trimmed().endsWith(QLatin1String("/last-image")))
            Images.append(P.trimmed());
    if (Images.isEmpty()) {
        // A desktop that never had a backdrop set: make the first monitor's.
        const QString Base = QStringLiteral("/backdrop/screen0/monitor0/workspace0/");
        // -n creates the property and -t gives its type, both needed because on this path the
        // properties do not exist yet.
        RunTool(QStringLiteral("xfconf-query"),
                {QStringLiteral("-c"), QLatin1String(Channel), QStringLiteral("-p"),
                 Base + QStringLiteral("last-image"), QStringLiteral("-n"), QStringLiteral("-t"),
                 QStringLiteral("string"), QStringLiteral("-s"), FileName});
        RunTool(QStringLiteral("xfconf-query"),
                {QStringLiteral("-c"), QLatin1String(Channel), QStringLiteral("-p"),
                 Base + QStringLiteral("image-style"), QStringLiteral("-n"), QStringLiteral("-t"),
                 QStringLiteral("int"), QStringLiteral("-s"), StyleValue});
        return;
    }
    for (const QString &Image : Images) {
        // Base is the property path without its final "last-image":
        // "/backdrop/screen0/monitor0/workspace0/last-image" gives
        // "/backdrop/screen0/monitor0/workspace0/", and image-style is set beside it.
        const QString Base = Image.left(Image.size() - int(qstrlen("last-image")));
        // last-image exists already, so it is set without -n; image-style may not, so it gets -n
        // and a type.
        RunTool(QStringLiteral("xfconf-query"),
                {QStringLiteral("-c"), QLatin1String(Channel), QStringLiteral("-p"), Image,
                 QStringLiteral("-s"), FileName});
        RunTool(QStringLiteral("xfconf-query"),
                {QStringLiteral("-c"), QLatin1String(Channel), QStringLiteral("-p"),
                 Base + QStringLiteral("image-style"), QStringLiteral("-n"), QStringLiteral("-t"),
                 QStringLiteral("int"), QStringLiteral("-s"), StyleValue});
    }
}

} // namespace

void SetDesktopWallpaper(const QString &FileName, TWallpaperStyle Style)
{
    const TDesktopKind Kind = CurrentDesktop();
    // An unknown desktop is refused before any tool runs.
    if (Kind == TDesktopKind::dkUnknown)
        throw EWallpaperError(QString::fromLatin1(UnsupportedDesktop));
    // The name is made absolute first; the GNOME and Cinnamon keys take it as a percent-encoded
    // file URI, MATE, KDE and Xfce as a plain path.
    const QString Path = QFileInfo(FileName).absoluteFilePath();
    const QString Uri = QUrl::fromLocalFile(Path).toString(QUrl::FullyEncoded);
    // The GNOME family's picture options for centre, tile and stretch.
    const QString Options = QLatin1String(Style == wsCenter ? "centered"
                                          : Style == wsTile ? "wallpaper"
                                                            : "stretched");
    const QString GSettings = QStringLiteral("gsettings");
    const QString Set = QStringLiteral("set");
    switch (Kind) {
    case TDesktopKind::dkGnome: {
        const QString Schema = QStringLiteral("org.gnome.desktop.background");
        RunTool(GSettings, {Set, Schema, QStringLiteral("picture-uri"), Uri});
        // Older GNOME releases have no dark-style key; that is no failure.
        bool Ok = false;
        RunTool(GSettings, {Set, Schema, QStringLiteral("picture-uri-dark"), Uri}, &Ok);
        RunTool(GSettings, {Set, Schema, QStringLiteral("picture-options"), Options});
        break;
    }
    case TDesktopKind::dkCinnamon: {
        const QString Schema = QStringLiteral("org.cinnamon.desktop.background");
        RunTool(GSettings, {Set, Schema, QStringLiteral("picture-uri"), Uri});
        RunTool(GSettings, {Set, Schema, QStringLiteral("picture-options"), Options});
        break;
    }
    case TDesktopKind::dkMate: {
        const QString Schema = QStringLiteral("org.mate.background");
        RunTool(GSettings, {Set, Schema, QStringLiteral("picture-filename"), Path});
        RunTool(GSettings, {Set, Schema, QStringLiteral("picture-options"), Options});
        break;
    }
    case TDesktopKind::dkKde:
        // Only the path is passed here, so Style has no effect on this desktop.
        RunTool(QStringLiteral("plasma-apply-wallpaperimage"), {Path});
        break;
    case TDesktopKind::dkXfce:
        SetXfceWallpaper(Path, Style);
        break;
    // Unknown desktops threw above; this case keeps the switch covering every value.
    case TDesktopKind::dkUnknown:
        break;
    }
}
