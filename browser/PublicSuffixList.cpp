#include "PublicSuffixList.h"

#include "GeneralHelpers.h"

#include <QSet>
#include <QStringList>

namespace
{

// Entries lower-cased, as the list is searched ignoring case. Built once;
// read-only afterwards, so threads may share it.
QSet<QString> LoadPublicSuffixes()
{
    QSet<QString> entries;
    const QStringList lines = LoadHtmlResource(QStringLiteral("PSL")).split(QLatin1String("\r\n"));
    // LoadHtmlResource ends the text with a line break; the empty text after it is
    // no line of the list.
    for (int i = 0; i + 1 < lines.size(); ++i)
        if (!lines[i].startsWith(QLatin1String("//")))
            entries.insert(lines[i].toLower());
    return entries;
}

const QSet<QString> &PublicSuffixes()
{
    // A failed load throws out of the initialiser and is tried again next time.
    static const QSet<QString> entries = LoadPublicSuffixes();
    return entries;
}

QString AsciiLower(const QString &AText)
{
    QString r = AText;
    for (QChar &c : r)
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            c = QChar(c.unicode() + 32);
    return r;
}

} // namespace

QString GetDomainWithoutSuffix(const QString &AHost)
{
    const QSet<QString> &suffixes = PublicSuffixes();
    QStringList labels = AsciiLower(AHost).split(QLatin1Char('.'));
    if (labels.size() >= 2 && labels.first() == QLatin1String("www"))
        labels.removeFirst();
    QStringList result;
    while (!labels.isEmpty()) {
        if (suffixes.contains(labels.join(QLatin1Char('.')).toLower()))
            break;
        result.append(labels.takeFirst());
    }
    return result.join(QLatin1Char('.'));
}
