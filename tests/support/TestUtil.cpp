/*
 * Provides file helpers and readers of this process's memory figures from the Linux /proc/self
 * files.
 */
#include "TestUtil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace testutil
{
QByteArray ReadFileBytes(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

bool WriteFileBytes(const QString &path, const QByteArray &data)
{
    // A folder that cannot be made shows up as the open below failing.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // A short write counts as failure.
    return f.write(data) == data.size();
}

qint64 ProcessStatusKb(const QByteArray &AField)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(AField + ':'))
            return line.mid(AField.size() + 1).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

bool ResetPeakMemory()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    // This is true only when the one-byte write succeeds.
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}
} // namespace testutil
