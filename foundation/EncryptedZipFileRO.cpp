/*
 * Reads ZIP archives and decrypts entries protected with the traditional PKWARE cipher. Open looks
 * for the end record in the file's last 22 + 65535 bytes, parses the central directory into
 * FHeaders and keeps the device. Read(index) seeks to the entry's local header and skips it. It
 * then decrypts through TDecryptStream when the entry is encrypted, inflates or takes stored data,
 * and checks the size and CRC-32. The field helpers read little-endian values and throw
 * EZipException on short or impossible reads. A failing Read or decryption puts the stream back
 * where it stood.
 */
#include "EncryptedZipFileRO.h"

#include "TextEncoding.h"

#include <QFile>
#include <QIODevice>
#include <algorithm>
#include <zlib.h>

namespace
{

const QString SReadError = QStringLiteral("Stream read error");
const QString SInvalidZip = QStringLiteral("Invalid zip file");

// Little-endian 16-bit field, the order ZIP uses for every number; the bytes are read unsigned so
// that 0xff does not sign-extend.
uint16_t Get16(const char *p)
{
    const auto *u = reinterpret_cast<const unsigned char *>(p);
    return uint16_t(u[0] | (u[1] << 8));
}

uint32_t Get32(const char *p)
{
    const auto *u = reinterpret_cast<const unsigned char *>(p);
    return uint32_t(u[0]) | (uint32_t(u[1]) << 8) | (uint32_t(u[2]) << 16) | (uint32_t(u[3]) << 24);
}

// Throws instead of returning a short read, so no caller ever parses a truncated record; on a
// sequential device only the length of what was read is checked.
QByteArray ReadExactly(QIODevice &stream, qint64 count)
{
    // Sizes come from the archive: what it does not hold is never allocated.
    if (count < 0 || (!stream.isSequential() && count > stream.size() - stream.pos()))
        throw EZipException(SReadError);
    QByteArray data = stream.read(count);
    if (data.size() != count)
        throw EZipException(SReadError);
    return data;
}

void SeekTo(QIODevice &stream, qint64 pos)
{
    // A position past the end is refused even though QIODevice::seek could accept it.
    if (pos < 0 || pos > stream.size() || !stream.seek(pos))
        throw EZipException(SReadError);
}

// One step of table-driven CRC-32 with zlib's table; the cipher's key update uses it too.
uint32_t CrcByte(uint32_t crc, uint8_t c)
{
    static const z_crc_t *table = get_crc_table();
    return uint32_t(table[(crc ^ c) & 0xff]) ^ (crc >> 8);
}

// Works on the three keys in place through K, so the owner's FKey advances with each byte it
// handles.
struct TZipKeys {
    uint32_t *K;
    void Update(uint8_t c)
    {
        K[0] = CrcByte(K[0], c);
        // Unsigned wraparound makes this multiplication modulo 2^32.
        K[1] = (K[1] + (K[0] & 0xff)) * 134775813u + 1;
        K[2] = CrcByte(K[2], uint8_t(K[1] >> 24));
    }
    uint8_t Decrypt(uint8_t c)
    {
        // Unsigned 32-bit product: two 16-bit values promoted to int overflow.
        const uint32_t temp = (K[2] & 0xffff) | 2;
        // The plain byte, not the cipher byte, is fed back into the keys, so bytes must be
        // decrypted strictly in order.
        const uint8_t plain = c ^ uint8_t((temp * (temp ^ 1u)) >> 8);
        Update(plain);
        return plain;
    }
};

QByteArray Inflate(const QByteArray &raw, uint32_t expectedSize, bool &ok)
{
    ok = false;
    z_stream zs{};
    // Negative window bits select raw deflate without a zlib header, which is the form ZIP entries
    // store.
    if (inflateInit2(&zs, -MAX_WBITS) != Z_OK)
        return {};
    QByteArray out;
    // The sizes come from the archive: grow as data really arrives.
    out.resize(std::min<qsizetype>(expectedSize ? expectedSize : 1, 1 << 20));
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(raw.constData()));
    zs.avail_in = uInt(raw.size());
    int rc = Z_OK;
    while (rc == Z_OK) {
        // Output full: the buffer doubles, capped one byte past the declared size. Example with 3
        // MiB declared: 1 MiB, then 2 MiB, then 3 MiB + 1; if even that extra byte fills, the
        // entry is larger than declared and the loop stops.
        if (zs.total_out == uLong(out.size())) {
            if (out.size() > qsizetype(expectedSize))
                break;
            out.resize(std::min<qsizetype>(out.size() * 2, qsizetype(expectedSize) + 1));
        }
        zs.next_out = reinterpret_cast<Bytef *>(out.data() + zs.total_out);
        zs.avail_out = uInt(out.size() - zs.total_out);
        rc = inflate(&zs, Z_NO_FLUSH);
        // No input left means the data ended before the deflate stream did; otherwise Z_BUF_ERROR
        // only means the output was full, which the next turn grows.
        if (rc == Z_BUF_ERROR && zs.avail_in == 0)
            break;
        if (rc == Z_BUF_ERROR)
            rc = Z_OK;
    }
    const bool ended = rc == Z_STREAM_END;
    out.resize(qsizetype(zs.total_out));
    inflateEnd(&zs);
    // Both the end of the stream and the exact declared size are needed.
    ok = ended && out.size() == qsizetype(expectedSize);
    return out;
}

} // namespace

// The keys start from the cipher's fixed initial values; the password bytes, in ANSI encoding, are
// mixed in before any data.
TDecryptStream::TDecryptStream(QIODevice &AStream, const QString &APassword, const TZipHeader &ZipHeader)
    : FKey{0x12345678u, 0x23456789u, 0x34567890u}, FPassword(APassword)
{
    if (APassword.isEmpty())
        throw EZipNoPassword();
    const qint64 start = AStream.pos();
    try {
        TZipKeys keys{FKey};
        for (const char c : EncodeAnsiText(APassword))
            keys.Update(uint8_t(c));
        // Each encrypted entry starts with a 12-byte encryption header that CompressedSize
        // includes.
        if (ZipHeader.CompressedSize < 12)
            throw EZipException(SReadError);
        QByteArray header = ReadExactly(AStream, 12);
        for (char &c : header)
            c = char(keys.Decrypt(uint8_t(c)));
        // The last decrypted header byte is the check byte. About 1 in 256 wrong passwords still
        // pass here, and Read's CRC check catches those.
        const auto check = uint8_t(header[11]);
        bool matches = check == uint8_t(ZipHeader.CRC32 >> 24);
        // Writers that stream the data do not know the CRC yet and use the time.
        if (!matches && ZipHeader.HasDataDescriptor())
            matches = check == uint8_t(ZipHeader.ModifiedTime >> 8);
        if (!matches)
            throw EZipInvalidPassword();
        // The rest of the entry: its compressed size minus the 12 header bytes.
        FData = ReadExactly(AStream, qint64(ZipHeader.CompressedSize) - 12);
        for (char &c : FData)
            c = char(keys.Decrypt(uint8_t(c)));
    } catch (...) {
        AStream.seek(start);
        throw;
    }
}

TEncryptedZipFile::TEncryptedZipFile(const QString &APassword) : FPassword(APassword) {}

TEncryptedZipFile::~TEncryptedZipFile() = default;

void TEncryptedZipFile::Open(const QString &AFileName)
{
    // Close first releases any archive opened before. The device pointer is taken before ownership
    // moves into FOwnedStream.
    Close();
    auto file = std::make_unique<QFile>(AFileName);
    if (!file->open(QIODevice::ReadOnly))
        throw EZipException(QStringLiteral("Cannot open file \"%1\"").arg(AFileName));
    QIODevice *device = file.get();
    FOwnedStream = std::move(file);
    try {
        Open(device);
    } catch (...) {
        FOwnedStream.reset();
        throw;
    }
}

void TEncryptedZipFile::Open(QIODevice *AStream)
{
    FHeaders.clear();
    FStream = nullptr;
    // The directory sits at the end, so the device must allow seeking.
    if (!AStream || !AStream->isOpen() || AStream->isSequential())
        throw EZipException(SInvalidZip);
    QIODevice &s = *AStream;
    const qint64 size = s.size();
    // The end record is 22 bytes plus a comment of at most 65535 bytes. Example: a 100-byte file
    // is read whole, and the search starts at offset 78 and goes backward.
    const qint64 tailSize = std::min<qint64>(size, 22 + 65535);
    if (tailSize < 22)
        throw EZipException(SInvalidZip);
    SeekTo(s, size - tailSize);
    const QByteArray tail = ReadExactly(s, tailSize);
    qint64 eocd = -1;
    for (qint64 i = tailSize - 22; i >= 0; --i) {
        if (Get32(tail.constData() + i) == 0x06054b50u) {
            eocd = i;
            break;
        }
    }
    if (eocd < 0)
        throw EZipException(SInvalidZip);
    const char *e = tail.constData() + eocd;
    // Entry count, directory size and directory offset from the end record; the sum below is taken
    // in qint64 so it cannot wrap.
    const int count = Get16(e + 10);
    const uint32_t dirSize = Get32(e + 12);
    const uint32_t dirOffset = Get32(e + 16);
    if (qint64(dirOffset) + dirSize > size)
        throw EZipException(SInvalidZip);
    SeekTo(s, dirOffset);
    const QByteArray dir = ReadExactly(s, dirSize);
    qsizetype p = 0;
    // Headers are collected locally. A throw part way leaves the archive closed, since FHeaders
    // and FStream were cleared above.
    QVector<TZipHeader> headers;
    for (int i = 0; i < count; ++i) {
        // Each directory record has a 46-byte fixed part before its name, extra field and comment.
        if (p + 46 > dir.size() || Get32(dir.constData() + p) != 0x02014b50u)
            throw EZipException(SInvalidZip);
        const char *c = dir.constData() + p;
        TZipHeader h;
        h.Flag = Get16(c + 8);
        h.CompressionMethod = Get16(c + 10);
        h.ModifiedTime = Get16(c + 12);
        h.ModifiedDate = Get16(c + 14);
        h.CRC32 = Get32(c + 16);
        h.CompressedSize = Get32(c + 20);
        h.UncompressedSize = Get32(c + 24);
        const int nameLen = Get16(c + 28), extraLen = Get16(c + 30), commentLen = Get16(c + 32);
        h.LocalHeaderOffset = Get32(c + 42);
        if (p + 46 + nameLen + extraLen + commentLen > dir.size())
            throw EZipException(SInvalidZip);
        const QByteArray name = dir.mid(p + 46, nameLen);
        // Flag bit 0x0800 marks UTF-8 names; other names are decoded as ANSI text.
        h.FileName = (h.Flag & 0x0800) ? QString::fromUtf8(name) : DecodeAnsiText(name);
        headers.append(h);
        p += 46 + nameLen + extraLen + commentLen;
    }
    FHeaders = std::move(headers);
    FStream = AStream;
}

void TEncryptedZipFile::Close()
{
    FHeaders.clear();
    FStream = nullptr;
    FOwnedStream.reset();
}

int TEncryptedZipFile::IndexOf(const QString &AFileName) const
{
    for (int i = 0; i < FHeaders.size(); ++i)
        if (FHeaders[i].FileName == AFileName)
            return i;
    return -1;
}

QByteArray TEncryptedZipFile::Read(const QString &AFileName)
{
    const int index = IndexOf(AFileName);
    if (index < 0)
        throw EZipException(QStringLiteral("File \"%1\" not found in the archive").arg(AFileName));
    return Read(index);
}

QByteArray TEncryptedZipFile::Read(int index)
{
    if (!FStream)
        throw EZipException(SInvalidZip);
    if (index < 0 || index >= FHeaders.size())
        throw EZipException(QStringLiteral("List index out of bounds (%1)").arg(index));
    const TZipHeader &h = FHeaders[index];
    QIODevice &s = *FStream;
    const qint64 before = s.pos();
    try {
        SeekTo(s, h.LocalHeaderOffset);
        // The local header's name and extra lengths (offsets 26 and 28) can differ from the
        // directory's, so the data offset is computed from them.
        const QByteArray local = ReadExactly(s, 30);
        if (Get32(local.constData()) != 0x04034b50u)
            throw EZipException(SInvalidZip);
        SeekTo(s, qint64(h.LocalHeaderOffset) + 30 + Get16(local.constData() + 26) +
                      Get16(local.constData() + 28));
        const bool encrypted = h.IsEncrypted();
        // Strong encryption and AES are other ciphers than this reader knows.
        if (encrypted && ((h.Flag & 0x0040) || h.CompressionMethod == 99))
            throw EZipException(QStringLiteral("Unsupported encryption"));
        QByteArray raw;
        if (encrypted)
            raw = TDecryptStream(s, FPassword, h).Data();
        else
            raw = ReadExactly(s, h.CompressedSize);
        QByteArray data;
        bool ok = false;
        if (h.CompressionMethod == 0) {
            data = std::move(raw);
            // Stored data is taken as it is, but its length must equal the declared uncompressed
            // size.
            ok = data.size() == qsizetype(h.UncompressedSize);
        } else if (h.CompressionMethod == 8) {
            data = Inflate(raw, h.UncompressedSize, ok);
        } else {
            throw EZipException(QStringLiteral("Unsupported compression method %1").arg(h.CompressionMethod));
        }
        // The CRC is computed over the final uncompressed bytes, so it also catches a wrong
        // password that passed the check byte.
        ok = ok && uint32_t(crc32(0L, reinterpret_cast<const Bytef *>(data.constData()),
                                  uInt(data.size()))) == h.CRC32;
        // With a wrong password that passed the one-byte check the data is noise.
        if (!ok) {
            if (encrypted)
                throw EZipInvalidPassword();
            throw EZipException(QStringLiteral("Zip entry \"%1\" is damaged").arg(h.FileName));
        }
        return data;
    } catch (...) {
        // Restores the position the stream had before the call, whatever step failed.
        s.seek(before);
        throw;
    }
}
