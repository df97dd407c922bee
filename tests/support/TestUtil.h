#pragma once
#include <QByteArray>
#include <QString>

// Small helpers shared by the tests.
namespace testutil {
// Reads a whole file; an empty array when it cannot be read.
QByteArray ReadFileBytes(const QString &path);
// Writes a whole file, creating its folder; false on failure.
bool WriteFileBytes(const QString &path, const QByteArray &data);
} // namespace testutil
