#include "Contribute.h"

#include "IGClasses.h"
#include "MimeTypes.h"
#include "StrList.h"

#include <QFileInfo>
#include <set>

bool IsMediaFile(const QString &FileName)
{
    const QString Mime = MimeTable.Get(FileName).toLower();
    return Mime.startsWith(QLatin1String("image/")) || Mime.startsWith(QLatin1String("video/"));
}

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
    std::set<QString> Extensions;
    int64_t LongSum = 0, ShortSum = 0;
    for (int i = 0; i < Files->Count(); ++i) {
        const QString Name = Files->Strings(i);
        Extensions.insert(QFileInfo(Name).suffix().toLower());
        const int64_t W = Files->GetWidth(i) & 0xFFFF;
        const int64_t H = Files->GetHeight(i) & 0xFFFF;
        if (W * H <= 1) {
            if (IsMediaFile(Name))
                ++Count;
            continue;
        }
        ++Count;
        LongSum += std::max(W, H);
        ShortSum += std::min(W, H);
    }
    // One counted file is an average too: its own sides.
    if (Count > 0) {
        AvgW = int32_t(LongSum / Count / 10 * 10);
        AvgH = int32_t(ShortSum / Count / 10 * 10);
    }
    for (const QString &Ext : Extensions) {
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
