#include "PathSafety.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

namespace
{

QStringList SplitSegments(const QString &relative)
{
    QString s = relative;
    s.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return s.split(QLatin1Char('/'));
}

// Cuts a name to MaxNameBytes of UTF-8, keeping a short extension.
QString FitName(const QString &name)
{
    // No character takes more than three bytes of UTF-8 (a surrogate pair
    // takes four for two), so a short name needs no encoding to be measured.
    if (name.size() * 3 <= MaxNameBytes || name.toUtf8().size() <= MaxNameBytes)
        return name;
    QString stem = name;
    QString ext;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot > 0 && name.size() - dot <= 16) {
        stem = name.left(dot);
        ext = name.mid(dot);
    }
    return FitNameBytes(stem, MaxNameBytes - int(ext.toUtf8().size())) + ext;
}

} // namespace

QString FitNameBytes(const QString &stem, int budget)
{
    int bytes = 0;
    qsizetype keep = 0;
    while (keep < stem.size()) {
        const char16_t u = stem[keep].unicode();
        qsizetype step = 1;
        int len = u < 0x80 ? 1 : (u < 0x800 ? 2 : 3);
        if (QChar::isSurrogate(u)) {
            // Pairs and lone halves: as the encoder writes them.
            if (QChar::isHighSurrogate(u) && keep + 1 < stem.size() && stem[keep + 1].isLowSurrogate())
                step = 2;
            len = int(stem.mid(keep, step).toUtf8().size());
        }
        if (bytes + len > budget)
            break;
        bytes += len;
        keep += step;
    }
    return keep == stem.size() ? stem : stem.left(keep);
}

namespace
{

QString CleanSegment(const QString &segment)
{
    QString s = segment;
    s.replace(QChar(0), QLatin1Char('_'));
    return FitName(s);
}

QString CleanDefaultName(const QString &defaultName)
{
    const QStringList parts = SplitSegments(defaultName);
    const QString last = parts.isEmpty() ? QString() : parts.last();
    if (IsDotsOnlyName(last))
        return QStringLiteral("unknown");
    return CleanSegment(last);
}

QString WithSlash(const QString &baseDir)
{
    if (baseDir.isEmpty())
        return QString();
    QString b = QDir::cleanPath(baseDir);
    if (!b.endsWith(QLatin1Char('/')))
        b += QLatin1Char('/');
    return b;
}

QString Absolute(const QString &path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

} // namespace

bool IsInvisibleInName(char32_t u)
{
    // The variation selectors: Mongolian, standard and supplementary.
    return QChar::category(u) == QChar::Other_Format || (u >= 0x180B && u <= 0x180D) || u == 0x180F ||
           (u >= 0xFE00 && u <= 0xFE0F) || (u >= 0xE0100 && u <= 0xE01EF);
}

bool IsDotsOnlyName(const QString &segment)
{
    // Decoding again and again also catches "%252e%252e".
    QByteArray bytes = segment.toUtf8();
    for (int round = 0; round < 8; ++round) {
        const QByteArray decoded = QByteArray::fromPercentEncoding(bytes);
        if (decoded == bytes)
            break;
        bytes = decoded;
    }
    // Dots that only look like one (fullwidth, small, leaders, ellipsis,
    // ideographic), and characters that show nothing, make a name that reads
    // as "." or "..".
    const auto dotLike = [](char32_t u) {
        return u == '.' || u == 0xFF0E || u == 0xFE52 || (u >= 0x2024 && u <= 0x2026) || u == 0x3002 ||
               u == 0xFF61;
    };
    const QString text = QString::fromUtf8(bytes);
    for (qsizetype i = 0; i < text.size(); ++i) {
        // By code point: the tag characters and the supplementary variation
        // selectors are surrogate pairs.
        char32_t u = text[i].unicode();
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            u = QChar::surrogateToUcs4(text[i], text[i + 1]);
            ++i;
        }
        if (!dotLike(u) && !IsInvisibleInName(u))
            return false;
    }
    return true;
}

QString SafeRelativePath(const QString &relative)
{
    QStringList kept;
    for (const QString &segment : SplitSegments(relative))
        if (!IsDotsOnlyName(segment))
            kept << CleanSegment(segment);
    return kept.join(QLatin1Char('/'));
}

QString ConfinePath(const QString &baseDir, const QString &relative, const QString &defaultName)
{
    // A plain name (the usual case: every temporary name) has no folders to clean.
    if (!relative.contains(QLatin1Char('/')) && !relative.contains(QLatin1Char('\\')))
        return WithSlash(baseDir) +
               (IsDotsOnlyName(relative) ? CleanDefaultName(defaultName) : CleanSegment(relative));
    QStringList segments = SplitSegments(relative);
    const QString last = segments.isEmpty() ? QString() : segments.takeLast();
    QString folders = SafeRelativePath(segments.join(QLatin1Char('/')));
    if (!folders.isEmpty())
        folders += QLatin1Char('/');
    const QString name = IsDotsOnlyName(last) ? CleanDefaultName(defaultName) : CleanSegment(last);
    return WithSlash(baseDir) + folders + name;
}

QString ConfineFolder(const QString &baseDir, const QString &relative)
{
    QString folders = SafeRelativePath(relative);
    if (!folders.isEmpty())
        folders += QLatin1Char('/');
    return WithSlash(baseDir) + folders;
}

bool IsPathInside(const QString &baseDir, const QString &path)
{
    if (baseDir.isEmpty() || path.isEmpty())
        return false;
    const QString b = Absolute(baseDir);
    const QString p = Absolute(path);
    if (b == QLatin1String("/"))
        return true;
    return p == b || p.startsWith(b + QLatin1Char('/'));
}
