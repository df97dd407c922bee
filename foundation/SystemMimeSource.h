#pragma once

#include <QString>

// What the system knows about file types beyond the program's own table.
// Tests install their own source.
class TSystemMimeSource
{
public:
    virtual ~TSystemMimeSource() = default;
    // The content type the system gives an extension (".mkv"); empty when unknown.
    virtual QString ContentType(const QString &AExt) = 0;
    // The broad kind of an extension ("video", "audio", ...); empty when unknown.
    virtual QString PerceivedType(const QString &AExt) = 0;
    // The extension, with its dot, the system gives a MIME type; empty when unknown.
    virtual QString Extension(const QString &AMimeType) = 0;
};

// The freedesktop.org MIME database through QMimeDatabase.
class TQtSystemMimeSource : public TSystemMimeSource
{
public:
    QString ContentType(const QString &AExt) override;
    QString PerceivedType(const QString &AExt) override;
    QString Extension(const QString &AMimeType) override;
};
