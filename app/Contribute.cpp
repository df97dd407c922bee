/*
 * Gathers a project's statistics and builds the payloads sent when a project is contributed to the
 * public gallery. GetProjectStatistics works out a file count, average long and short sides and
 * the kinds of files present. ProjectFileKindsText and ContributeMd5 turn those results into form
 * values. UploadFilesBody writes a multipart body split by UploadBoundary, so the request's
 * Content-Type must name the same boundary. GetProjectContent gives the exported project text with
 * user names and passwords removed from its start addresses.
 */
#include "Contribute.h"

#include "IGClasses.h"
#include "MimeTypes.h"
#include "PLException.h"
#include "ProjectImportExport.h"
#include "StrList.h"
#include "UrlHelpers.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <set>

bool IsMediaFile(const QString &FileName)
{
    // The MIME type is lowered first, so "Image/JPEG" counts as a picture as well.
    const QString Mime = MimeTable.Get(FileName).toLower();
    return Mime.startsWith(QLatin1String("image/")) || Mime.startsWith(QLatin1String("video/"));
}

namespace
{
// The text after the last "." of the file name part, as QFileInfo::suffix
// gives it.
QStringView SuffixOf(QStringView Path)
{
    // Walks back from the end and stops at the first '/', so a dot in a folder name never counts:
    // "a/b.tar.gz" gives "gz", and "v1.2/readme" gives nothing.
    for (qsizetype i = Path.size() - 1; i >= 0; --i) {
        if (Path[i] == QLatin1Char('.'))
            return Path.mid(i + 1);
        if (Path[i] == QLatin1Char('/'))
            break;
    }
    return {};
}
} // namespace

void GetProjectStatistics(TIGProject *Project, int32_t &Count, int32_t &AvgW, int32_t &AvgH,
                          TProjectFileKinds &Types)
{
    Count = 0;
    AvgW = 0;
    AvgH = 0;
    Types = {};
    TFileList *Files = Project ? Project->FileList() : nullptr;
    if (!Files)
        return;
    // A project has a handful of extensions among many thousands of files:
    // each spelling is lowered once.
    QSet<QStringView> Seen;
    std::set<QString> Extensions;
    int64_t LongSum = 0, ShortSum = 0;
    VisitFetchingAhead(Files->Items().begin(), Files->Items().end(), [&](const TStrItem &Item) {
        const QString &Name = Item.FString;
        const QStringView Suffix = SuffixOf(Name);
        if (!Seen.contains(Suffix)) {
            Seen.insert(Suffix);
            Extensions.insert(Suffix.toString().toLower());
        }
        const auto *Rec = static_cast<const TFileItemInfo *>(Item.FObject);
        // Sides are masked to 0..65535. A product of 0 or 1 (no record, a missing side, or 1x1)
        // means the sides are unknown.
        const int64_t W = Rec ? Rec->FWidth & 0xFFFF : 0;
        const int64_t H = Rec ? Rec->FHeight & 0xFFFF : 0;
        // A non-media file of unknown size is not counted, but its extension still adds to Types
        // below.
        if (W * H <= 1) {
            if (IsMediaFile(Name))
                ++Count;
            return;
        }
        ++Count;
        // Sides are sorted into long and short, so 1920x1080 and 1080x1920 both add 1920 and 1080.
        // Media files of unknown size add to Count but not to these sums, which lowers the
        // averages.
        LongSum += std::max(W, H);
        ShortSum += std::min(W, H);
    });
    // One counted file is an average too: its own sides.
    if (Count > 0) {
        // Rounded down to tens: a LongSum of 5000 over 3 files gives 1666, which becomes 1660.
        AvgW = int32_t(LongSum / Count / 10 * 10);
        AvgH = int32_t(ShortSum / Count / 10 * 10);
    }
    for (const QString &Ext : Extensions) {
        // The "x." prefix turns the bare extension into a file name that MimeTable can look up.
        const QString Mime = MimeTable.Get(QStringLiteral("x.") + Ext).toLower();
        if (Mime.startsWith(QLatin1String("image/")))
            Types |= pfkImage;
        else if (Mime.startsWith(QLatin1String("video/")))
            Types |= pfkVideo;
        else if (Mime.startsWith(QLatin1String("audio/")))
            Types |= pfkAudio;
        else
            Types |= pfkOther;
    }
}

QString ProjectFileKindsText(TProjectFileKinds Types)
{
    QStringList Parts;
    if (Types & pfkImage)
        Parts << QStringLiteral("images");
    if (Types & pfkVideo)
        Parts << QStringLiteral("video");
    if (Types & pfkAudio)
        Parts << QStringLiteral("audio");
    if (Types & pfkOther)
        Parts << QStringLiteral("other");
    return Parts.join(QLatin1Char(','));
}

// 27 dashes followed by digits. UploadImages repeats this value in its Content-Type header.
const QByteArray UploadBoundary = QByteArray(27, '-') + "123456789";

QByteArray UploadFilesBody(const QStringList &Names, const QStringList &Values, const QStringList &FileNames,
                           const QStringList &FileValues)
{
    if (Names.size() != Values.size())
        throw Exception(QStringLiteral("UploadFilesHttpPost: Names and Values must have the same length."));
    if (FileNames.size() != FileValues.size())
        throw Exception(
            QStringLiteral("UploadFilesHttpPost: FileNames and FileValues must have the same length."));
    const QByteArray CrLf = "\r\n";
    QByteArray Body;
    for (int i = 0; i < Names.size(); ++i) {
        Body += "--" + UploadBoundary + CrLf;
        Body += "Content-Disposition: form-data; name=\"" + Names[i].toLocal8Bit() + "\"" + CrLf;
        Body += CrLf;
        Body += Values[i].toLocal8Bit() + CrLf;
    }
    for (int i = 0; i < FileNames.size(); ++i) {
        const QString Path = FileValues[i];
        // An empty path still gets a part, with the type application/octet-stream and no content.
        const QString Mime = Path.isEmpty() ? QString() : MimeTable.Get(Path);
        Body += "--" + UploadBoundary + CrLf;
        // The 1-based index is padded to three digits, so the second file "/tmp/x.jpg" goes out as
        // "002-x.jpg" and equal names stay apart.
        Body += "Content-Disposition: form-data; name=\"" + FileNames[i].toLocal8Bit() + "\"; filename=\"" +
                QStringLiteral("%1").arg(i + 1, 3, 10, QLatin1Char('0')).toLocal8Bit() + "-" +
                QFileInfo(Path).fileName().toLocal8Bit() + "\"" + CrLf;
        Body += "Content-Type: " +
                (Mime.isEmpty() ? QByteArray("application/octet-stream") : Mime.toLocal8Bit()) + CrLf;
        Body += "Content-Transfer-Encoding: binary" + CrLf;
        Body += CrLf;
        if (!Path.isEmpty()) {
            QFile File(Path);
            // A file that cannot be opened leaves the part empty and raises no error.
            if (File.open(QIODevice::ReadOnly))
                Body += File.readAll();
        }
        Body += CrLf;
    }
    // The closing delimiter carries a trailing "--".
    Body += "--" + UploadBoundary + "--" + CrLf;
    return Body;
}

int32_t ContributeMd5(const QString &AvgW, const QString &AvgH, int32_t FileCount)
{
    bool Ok = false;
    const int32_t W = AvgW.toInt(&Ok);
    // If either average fails to parse (an empty string included), the product is 0 and becomes 77
    // below. For example, "1660" and "940" with 3 files give 1560400 x 3 = 4681200.
    const int32_t H = Ok ? AvgH.toInt(&Ok) : 0;
    // Unsigned arithmetic wraps like the 32-bit signed product the site expects.
    uint32_t P = uint32_t(Ok ? W : 0) * uint32_t(Ok ? H : 0);
    if (P == 0)
        P = 77;
    return int32_t(P * uint32_t(FileCount));
}

int64_t ContributeTotalSizeMiB(int64_t Bytes)
{
    // 1048576 is 2^20, so 3,000,000 bytes give 2.
    return Bytes / 1048576;
}

QString GetProjectContent(TIGProject *Project)
{
    TStrList Lines;
    ExportProject(Project, Lines);
    QStringList Text;
    for (int i = 0; i < Lines.Count(); ++i)
        Text << Lines.Strings(i);
    QString Content = Text.join(QStringLiteral("\r\n"));
    // The export keeps what the user typed; the public copy drops credentials.
    for (int i = 0; i < Project->StartUrls()->Count(); ++i) {
        const QString Url = Project->StartUrls()->Strings(i);
        const QString Clean = StripUrlCredentials(Url);
        if (Clean == Url)
            continue;
        auto Inner = [](const QString &V) { return EncodeIniValue(V).mid(1).chopped(1); };
        Content.replace(Inner(Url), Inner(Clean));
        Content.replace(Url, Clean);
    }
    return Content.trimmed();
}
