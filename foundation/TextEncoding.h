#pragma once

#include <QByteArray>
#include <QString>

// Text that the program stores "in the ANSI code page" is written as UTF-8.
// When such text is read (or a web page arrives) and the bytes are not valid
// UTF-8, they were written by an older program or a legacy server and are
// decoded as Windows-1252 instead.

// True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF, no cut-off sequence).
bool IsValidUtf8(const QByteArray &bytes);

// Windows-1252 to text; the five unassigned bytes map to the C1 controls of the
// same value, as the usual decoders do.
QString DecodeWindows1252(const QByteArray &bytes);

// UTF-8 when the bytes are valid UTF-8 (a leading byte order mark is dropped),
// otherwise Windows-1252.
QString DecodeAnsiText(const QByteArray &bytes);

// The stored form of "ANSI" text: UTF-8 without a byte order mark.
QByteArray EncodeAnsiText(const QString &text);

// Reads a whole file with DecodeAnsiText; false when it cannot be read.
bool ReadAnsiTextFile(const QString &fileName, QString &text);
// Writes a whole file with EncodeAnsiText, replacing it atomically; false on failure.
bool WriteAnsiTextFile(const QString &fileName, const QString &text);
