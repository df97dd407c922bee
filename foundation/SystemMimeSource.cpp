/*
 * Answers extension and MIME type lookups from the shared MIME database by file-name suffix alone,
 * never by file contents. Each call builds its own QMimeDatabase, and anything unmatched gives an
 * empty string.
 */
#include "SystemMimeSource.h"

#include <QMimeDatabase>

QString TQtSystemMimeSource::ContentType(const QString &AExt)
{
    if (AExt.size() < 2 || !AExt.startsWith('.'))
        return {};
    QMimeDatabase db;
    // The stem only makes a file name, so that the suffix alone decides the match.
    const QMimeType type = db.mimeTypeForFile("x" + AExt, QMimeDatabase::MatchExtension);
    if (!type.isValid() || type.isDefault())
        return {};
    return type.name();
}

QString TQtSystemMimeSource::PerceivedType(const QString &)
{
    // The MIME database already answers ContentType for every extension it knows.
    return {};
}

QString TQtSystemMimeSource::Extension(const QString &AMimeType)
{
    QMimeDatabase db;
    const QMimeType type = db.mimeTypeForName(AMimeType);
    if (!type.isValid() || type.preferredSuffix().isEmpty())
        return {};
    return "." + type.preferredSuffix();
}
