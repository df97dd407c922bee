/*
 * Checks text files that should end in a line break and, when one looks damaged, keeps a copy of
 * it, or the file itself, aside under the first free ".bad" name beside it.
 */
#include "DamagedFiles.h"

#include <QFile>
#include <QFileInfo>

QString DamagedTextReason(const QByteArray &ABytes)
{
    if (ABytes.isEmpty())
        return QStringLiteral("the file is empty");
    if (ABytes.contains('\0'))
        return QStringLiteral("the file holds binary data");
    if (!ABytes.endsWith('\n'))
        return QStringLiteral("the file is cut short");
    return QString();
}

QString DamagedTextFileReason(const QString &APath)
{
    if (!QFileInfo::exists(APath))
        return QString();
    QFile File(APath);
    if (!File.open(QIODevice::ReadOnly))
        return QStringLiteral("the file cannot be read: %1").arg(File.errorString());
    return DamagedTextReason(File.readAll());
}

QString KeepDamagedFileAside(const QString &APath)
{
    QString Aside = APath + QStringLiteral(".bad");
    // With "x.bad" taken, the next names tried are "x.bad2", then "x.bad3", and so on; "x.bad1" is
    // never used.
    for (int n = 2; QFileInfo::exists(Aside); ++n)
        Aside = APath + QStringLiteral(".bad") + QString::number(n);
    if (QFile::copy(APath, Aside) || QFile::rename(APath, Aside))
        return Aside;
    return QString();
}
