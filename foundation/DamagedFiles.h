#pragma once

#include <QByteArray>
#include <QString>

// The program's own stored files (the project tree, the settings, the site
// passwords, the file lists) are written whole, each line ending in a line
// break. One that is found otherwise was cut short or overwritten by
// something else; it is kept aside before the program writes over it.

// Why the bytes of such a file look damaged, or "" when they do not: empty,
// NUL bytes inside, or the last line without its line break.
QString DamagedTextReason(const QByteArray &ABytes);

// As DamagedTextReason for the file on disk; a file that exists but cannot be
// read is damaged too. "" for a file that does not exist.
QString DamagedTextFileReason(const QString &APath);

// Keeps a damaged file: a copy as "<file>.bad" ("<file>.bad2", ...) beside it,
// or, when it cannot be read (so not copied), the file itself moved there.
// Returns where it was kept, or "" when neither worked.
QString KeepDamagedFileAside(const QString &APath);
