/*
 * Turns stored text bytes into strings and back. Bytes that are strictly valid UTF-8 are read as
 * UTF-8, and anything else goes through a Windows-1252 table. IsValidUtf8 is the gate inside
 * DecodeAnsiText, which ReadAnsiTextFile calls once it has read the whole file. Writing always
 * produces UTF-8 through QSaveFile, so the target file only changes once every byte has been
 * written and committed.
 */
#include "TextEncoding.h"

#include <QFile>
#include <QSaveFile>
#include <cstdint>
#include <cstring>

namespace
{

// Windows-1252 for the bytes 0x80 to 0xFF.
const char16_t Cp1252High[128] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152,
    0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122,
    0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178, 0x00A0, 0x00A1, 0x00A2, 0x00A3, 0x00A4, 0x00A5, 0x00A6,
    0x00A7, 0x00A8, 0x00A9, 0x00AA, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x00AF, 0x00B0, 0x00B1, 0x00B2, 0x00B3,
    0x00B4, 0x00B5, 0x00B6, 0x00B7, 0x00B8, 0x00B9, 0x00BA, 0x00BB, 0x00BC, 0x00BD, 0x00BE, 0x00BF, 0x00C0,
    0x00C1, 0x00C2, 0x00C3, 0x00C4, 0x00C5, 0x00C6, 0x00C7, 0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD,
    0x00CE, 0x00CF, 0x00D0, 0x00D1, 0x00D2, 0x00D3, 0x00D4, 0x00D5, 0x00D6, 0x00D7, 0x00D8, 0x00D9, 0x00DA,
    0x00DB, 0x00DC, 0x00DD, 0x00DE, 0x00DF, 0x00E0, 0x00E1, 0x00E2, 0x00E3, 0x00E4, 0x00E5, 0x00E6, 0x00E7,
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF, 0x00F0, 0x00F1, 0x00F2, 0x00F3, 0x00F4,
    0x00F5, 0x00F6, 0x00F7, 0x00F8, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x00FD, 0x00FE, 0x00FF};

} // namespace

bool IsValidUtf8(const QByteArray &bytes)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.constData());
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    while (i < n) {
        // Eight ASCII bytes at a time through the long plain stretches.
        uint64_t word;
        // The mask tests the top bit of all eight bytes at once, and memcpy avoids an unaligned
        // load. A word holding any non-ASCII byte falls through to the byte-by-byte checks.
        if (n - i >= 8 && (std::memcpy(&word, p + i, 8), (word & 0x8080808080808080ull) == 0)) {
            i += 8;
            continue;
        }
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int extra;
        char32_t cp;
        // The lead ranges leave out 0xC0, 0xC1 and 0xF5 upward, so two-byte overlongs and leads
        // past U+10FFFF fail on the first byte.
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false; // stray continuation byte, overlong lead or beyond U+10FFFF
        }
        // There must be more than extra bytes left. For example, n=2 and i=1 with lead 0xE2 gives
        // 1 <= 2, and the cut-off sequence fails.
        if (n - i <= extra)
            return false;
        for (int k = 1; k <= extra; ++k) {
            const unsigned char cc = p[i + k];
            if ((cc & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Three- and four-byte overlongs and surrogates only show after assembly. For example, E0
        // 80 80 assembles to 0, which is below 0x800.
        if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

QString DecodeWindows1252(const QByteArray &bytes)
{
    // Each byte maps to exactly one UTF-16 code unit, so the output length equals the input
    // length.
    QString out(bytes.size(), Qt::Uninitialized);
    QChar *d = out.data();
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        d[i] = c < 0x80 ? QChar(c) : QChar(Cp1252High[c - 0x80]);
    }
    return out;
}

QString DecodeAnsiText(const QByteArray &bytes)
{
    // Validity is checked before the BOM. Invalid bytes that start with EF BB BF therefore keep
    // those three bytes as Windows-1252 characters.
    if (!IsValidUtf8(bytes))
        return DecodeWindows1252(bytes);
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(bytes.constData() + 3, bytes.size() - 3);
    return QString::fromUtf8(bytes);
}

QByteArray EncodeAnsiText(const QString &text)
{
    return text.toUtf8();
}

bool ReadAnsiTextFile(const QString &fileName, QString &text)
{
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray data = f.readAll();
    if (f.error() != QFileDevice::NoError)
        return false;
    text = DecodeAnsiText(data);
    return true;
}

bool WriteAnsiTextFile(const QString &fileName, const QString &text)
{
    QSaveFile f(fileName);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    const QByteArray data = EncodeAnsiText(text);
    if (f.write(data) != data.size()) {
        f.cancelWriting();
        return false;
    }
    return f.commit();
}
