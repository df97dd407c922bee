/*
 * A string-keyed table of values, guarded by one mutex, that is saved and loaded as UTF-8 text of
 * records of two lines each: a key line, then its value line, every line ending in CRLF.
 * ValueToText and TextToValue turn a value into one line of text and back; TStrIntDictionary does
 * so with decimal numbers. Saving copies the table under the lock and writes the copy outside it.
 * Loading clears the table and fills it through Add.
 */
#include "UrlTitles.h"
#include "GeneralHelpers.h"

#include "StrList.h"

#include <QBuffer>
#include <QFile>
#include <QMutexLocker>
#include <QSaveFile>
#include <QSet>

template <typename V> void TLineDictionary<V>::Add(const QString &Key, const V &Value)
{
    QMutexLocker lock(&FLock);
    // LoadFromBytes relies on this throw, so a file that repeats a key stops the load at that
    // record.
    if (FItems.contains(Key))
        throw EListError(QStringLiteral("Duplicates not allowed"));
    FItems.insert(Key, Value);
}

template <typename V> void TLineDictionary<V>::AddOrSetValue(const QString &Key, const V &Value)
{
    QMutexLocker lock(&FLock);
    FItems.insert(Key, Value);
}

template <typename V> bool TLineDictionary<V>::TryGetValue(const QString &Key, V &Value) const
{
    QMutexLocker lock(&FLock);
    const auto it = FItems.constFind(Key);
    if (it == FItems.constEnd())
        return false;
    Value = it.value();
    return true;
}

template <typename V> V TLineDictionary<V>::Value(const QString &Key, const V &Default) const
{
    QMutexLocker lock(&FLock);
    return FItems.value(Key, Default);
}

template <typename V> bool TLineDictionary<V>::ContainsKey(const QString &Key) const
{
    QMutexLocker lock(&FLock);
    return FItems.contains(Key);
}

template <typename V> void TLineDictionary<V>::Remove(const QString &Key)
{
    QMutexLocker lock(&FLock);
    FItems.remove(Key);
}

template <typename V> void TLineDictionary<V>::Clear()
{
    QMutexLocker lock(&FLock);
    FItems.clear();
}

template <typename V> int TLineDictionary<V>::Count() const
{
    QMutexLocker lock(&FLock);
    return int(FItems.size());
}

template <typename V> QStringList TLineDictionary<V>::Keys() const
{
    QMutexLocker lock(&FLock);
    return FItems.keys();
}

template <typename V> QList<QPair<QString, V>> TLineDictionary<V>::Pairs() const
{
    QMutexLocker lock(&FLock);
    QList<QPair<QString, V>> out;
    out.reserve(FItems.size());
    for (auto it = FItems.constBegin(); it != FItems.constEnd(); ++it)
        out.append({it.key(), it.value()});
    return out;
}

template <typename V> void TLineDictionary<V>::WriteText(TTextWriter &Out) const
{
    // A shared copy taken under the lock costs nothing; a worker that writes
    // meanwhile copies the table for itself.
    QHash<QString, V> items;
    {
        QMutexLocker lock(&FLock);
        items = FItems;
    }
    // Two keys that differ only in line breaks must not make a file that
    // cannot be loaded again: the first is written, the others are not. Keys
    // are unique, so only a key that loses a line break can meet another;
    // the keys of that form are the only ones kept track of.
    QSet<QString> merged;
    for (auto it = items.constBegin(); it != items.constEnd(); ++it) {
        const QString key = OneLineText(it.key());
        if (key != it.key())
            merged.insert(key);
    }
    QSet<QString> written;
    const QLatin1String crlf("\r\n");
    for (auto it = items.constBegin(); it != items.constEnd(); ++it) {
        const QString key = OneLineText(it.key());
        if (merged.contains(key)) {
            if (written.contains(key))
                continue;
            written.insert(key);
        }
        // Values are flattened to one line as well, so every record stays exactly two lines and
        // the file reads back in step.
        Out << key << crlf << OneLineText(ValueToText(it.value())) << crlf;
        Out.EndRecord();
    }
}

template <typename V> QByteArray TLineDictionary<V>::SaveToBytes() const
{
    QString text;
    TTextWriter writer(text);
    WriteText(writer);
    return text.toUtf8();
}

template <typename V> void TLineDictionary<V>::SaveToStream(QIODevice &AStream) const
{
    TTextWriter writer(AStream, seUtf8);
    WriteText(writer);
    writer.Flush();
}

template <typename V> void TLineDictionary<V>::SaveToFile(const QString &AFileName) const
{
    // Written in pieces into the new file, which replaces the old one only
    // once complete.
    QSaveFile file(AFileName);
    // A failed open, or an EFileError while writing, skips the commit, so the existing file is
    // left as it was and the same error reaches the caller.
    bool written = file.open(QIODevice::WriteOnly);
    if (written) {
        try {
            SaveToStream(file);
        } catch (const EFileError &) {
            written = false;
        }
    }
    if (!written || !file.commit())
        throw EFileError(QStringLiteral("Cannot create file \"%1\". %2").arg(AFileName, file.errorString()));
}

template <typename V> void TLineDictionary<V>::LoadFromBytes(const QByteArray &Bytes)
{
    QByteArrayView view(Bytes);
    // A leading UTF-8 byte order mark is skipped; it would otherwise become part of the first key.
    if (view.startsWith("\xEF\xBB\xBF"))
        view = view.sliced(3);
    const QString text = QString::fromUtf8(view);
    // Text after the first NUL character is ignored.
    qsizetype end = text.indexOf(QChar(0));
    if (end < 0)
        end = text.size();
    qsizetype p = 0;
    auto readLine = [&]() {
        qsizetype e = p;
        while (e < end && text[e] != '\r' && text[e] != '\n')
            ++e;
        QString line = text.mid(p, e - p);
        p = e;
        // One "\r", one "\n", or "\r\n" ends a line. For example, "a\r\nb\nc" gives key "a" with
        // value "b", then key "c".
        if (p < end && text[p] == '\r')
            ++p;
        if (p < end && text[p] == '\n')
            ++p;
        return line;
    };
    // If Add throws partway, the records read before the failing one stay in the table.
    Clear();
    while (p < end) {
        const QString key = readLine();
        // When the text ends after a key line, as with "c" above, readLine returns an empty value
        // for it.
        const QString value = readLine();
        Add(key, TextToValue(value));
    }
}

template <typename V> void TLineDictionary<V>::LoadFromStream(QIODevice &Stream)
{
    LoadFromBytes(Stream.readAll());
}

template <typename V> void TLineDictionary<V>::LoadFromFile(const QString &AFileName)
{
    QFile file(AFileName);
    if (!file.open(QIODevice::ReadOnly))
        throw EFileError(QStringLiteral("Cannot open file \"%1\". %2").arg(AFileName, file.errorString()));
    LoadFromStream(file);
}

// Only these two value types are instantiated, so the members of any other TLineDictionary<V>
// would fail to link.
template class TLineDictionary<QString>;
template class TLineDictionary<int32_t>;

QString TStrIntDictionary::ValueToText(const int32_t &Value) const
{
    return QString::number(Value);
}

int32_t TStrIntDictionary::TextToValue(const QString &Text) const
{
    bool ok = false;
    const int v = Text.toInt(&ok, 10);
    // Text that is not a decimal int, such as "", "12x" or a number out of range, is read as 0.
    return ok ? v : 0;
}
