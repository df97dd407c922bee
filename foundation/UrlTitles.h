#pragma once

#include <QHash>
#include <QList>
#include <QMutex>
#include <QPair>
#include <QString>
#include <QStringList>
#include <cstdint>

class QIODevice;
class TTextWriter;

// String-keyed dictionaries (exact, case-sensitive keys) with a line-file
// form: UTF-8 without byte-order mark, two lines per pair (key, value), each
// ended by CR LF. Every operation takes the dictionary's own lock, so a
// download worker may write one while the main thread reads and writes it;
// enumeration goes through snapshots.
template <typename V> class TLineDictionary
{
public:
    TLineDictionary() = default;
    virtual ~TLineDictionary() = default;
    TLineDictionary(const TLineDictionary &) = delete;
    TLineDictionary &operator=(const TLineDictionary &) = delete;

    // Raises EListError "Duplicates not allowed" when Key is present.
    void Add(const QString &Key, const V &Value);
    void AddOrSetValue(const QString &Key, const V &Value);
    bool TryGetValue(const QString &Key, V &Value) const;
    V Value(const QString &Key, const V &Default = V()) const;
    bool ContainsKey(const QString &Key) const;
    void Remove(const QString &Key);
    void Clear();
    int Count() const;
    QStringList Keys() const;
    QList<QPair<QString, V>> Pairs() const;

    // A missing or unreadable file raises EFileError.
    void LoadFromFile(const QString &AFileName);
    // Reads from the stream's position to its end.
    void LoadFromStream(QIODevice &Stream);
    // Replaces the file atomically; raises EFileError on failure.
    void SaveToFile(const QString &AFileName) const;
    void SaveToStream(QIODevice &AStream) const;

    QByteArray SaveToBytes() const;
    // The line-file text, pair by pair.
    void WriteText(TTextWriter &Out) const;
    void LoadFromBytes(const QByteArray &Bytes);

protected:
    virtual QString ValueToText(const V &Value) const = 0;
    virtual V TextToValue(const QString &Text) const = 0;

private:
    mutable QMutex FLock; // guards FItems for the length of one call
    QHash<QString, V> FItems;
};

class TStrStrDictionary : public TLineDictionary<QString>
{
protected:
    QString ValueToText(const QString &Value) const override { return Value; }
    QString TextToValue(const QString &Text) const override { return Text; }
};

class TStrIntDictionary : public TLineDictionary<int32_t>
{
protected:
    QString ValueToText(const int32_t &Value) const override;
    int32_t TextToValue(const QString &Text) const override;
};

extern template class TLineDictionary<QString>;
extern template class TLineDictionary<int32_t>;
