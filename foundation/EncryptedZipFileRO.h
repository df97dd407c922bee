#pragma once

#include "PLException.h"

#include <QByteArray>
#include <QString>
#include <QVector>
#include <cstdint>
#include <memory>

class QIODevice;

class EZipException : public Exception
{
public:
    using Exception::Exception;
};
class EZipPasswordException : public EZipException
{
public:
    using EZipException::EZipException;
};
class EZipNoPassword : public EZipPasswordException
{
public:
    EZipNoPassword() : EZipPasswordException("no password") {}
};
class EZipInvalidPassword : public EZipPasswordException
{
public:
    EZipInvalidPassword() : EZipPasswordException("invalid password") {}
};

// One entry of the archive's central directory.
struct TZipHeader {
    QString FileName;
    uint16_t Flag = 0;
    uint16_t CompressionMethod = 0;
    uint16_t ModifiedTime = 0;
    uint16_t ModifiedDate = 0;
    uint32_t CRC32 = 0;
    uint32_t CompressedSize = 0;
    uint32_t UncompressedSize = 0;
    uint32_t LocalHeaderOffset = 0;

    bool IsEncrypted() const { return Flag & 0x0001; }
    bool HasDataDescriptor() const { return Flag & 0x0008; }
};

// One entry's data decrypted with the traditional PKWARE cipher. The source
// stream stands at the entry's data; on any error it is put back there.
class TDecryptStream
{
public:
    // Throws EZipNoPassword, EZipInvalidPassword or EZipException.
    TDecryptStream(QIODevice &AStream, const QString &APassword, const TZipHeader &ZipHeader);
    // The decrypted (still compressed) entry data.
    const QByteArray &Data() const { return FData; }

private:
    uint32_t FKey[3];
    QString FPassword;
    QByteArray FData;
};

// Read-only ZIP archive (stored and deflated entries) that decrypts entries
// protected by the traditional PKWARE encryption with its password.
class TEncryptedZipFile
{
public:
    explicit TEncryptedZipFile(const QString &APassword = {});
    ~TEncryptedZipFile();
    TEncryptedZipFile(const TEncryptedZipFile &) = delete;
    TEncryptedZipFile &operator=(const TEncryptedZipFile &) = delete;

    const QString &Password() const { return FPassword; }
    void SetPassword(const QString &APassword) { FPassword = APassword; }

    // Reads the directory of an archive in a seekable device (not owned, must
    // outlive the archive) or a file. Throws EZipException.
    void Open(QIODevice *AStream);
    void Open(const QString &AFileName);
    void Close();

    int FileCount() const { return FHeaders.size(); }
    const TZipHeader &FileInfo(int index) const { return FHeaders.at(index); }
    QString FileName(int index) const { return FHeaders.at(index).FileName; }
    int IndexOf(const QString &AFileName) const;

    // The entry's uncompressed bytes. The data's CRC-32 is checked. On failure
    // the stream is left where it stood before the call.
    QByteArray Read(int index);
    QByteArray Read(const QString &AFileName);

private:
    QString FPassword;
    QIODevice *FStream = nullptr;
    std::unique_ptr<QIODevice> FOwnedStream;
    QVector<TZipHeader> FHeaders;
};
