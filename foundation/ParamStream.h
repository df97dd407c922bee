#pragma once

#include "PLException.h"

#include <QByteArray>
#include <QString>
#include <bitset>
#include <cstdint>
#include <functional>
#include <memory>
#include <type_traits>
#include <vector>

class QIODevice;
class TStrList;
class TParamStream;

// Stored as a 32-bit value in records; readers use the low byte.
enum TParamType : uint8_t {
    ptNone = 0,
    ptInteger = 1,
    ptBoolean = 2,
    ptByte = 3,
    ptChar = 4,
    ptString = 5,
    ptBinary = 6,
    ptStrings = 7,
    ptCustom = 8,
    ptInt64 = 9,
};

// "None", "Integer", ... as error messages show them.
QString ParamTypeName(TParamType AType);

class EParamStream : public Exception
{
public:
    using Exception::Exception;
};

using TCustomParamProc = std::function<void(TParamStream *Stream, void *AValue)>;
using TParamReadEvent = std::function<void(TParamStream *Stream, const QString &Name, TParamType PType)>;
using TParamGroups = std::bitset<256>;

// Bound variables by type: ptInteger int32_t (or an enum through
// AddEnumParam), ptBoolean bool, ptByte uint8_t, ptChar QChar, ptString
// QString, ptBinary a buffer of Size bytes, ptStrings a TStrList (the list
// itself), ptInt64 int64_t.
struct TParamInfo {
    TParamType ParamType = ptNone;
    void *Value = nullptr;
    int32_t Size = 0;
    int32_t Group = 0;
    TCustomParamProc ReadProc;
    TCustomParamProc WriteProc;
    // Width in bytes of the variable behind a ptInteger binding (1, 2 or 4);
    // smaller enums are written as int32 and get the low bytes back.
    int32_t VarSize = 4;
};
using PParamInfo = TParamInfo *;

// Registry of named, typed parameters bound to variables, written to and read
// from a stream of self-describing records. One thread at a time.
class TParamStream
{
public:
    static constexpr int MaxNameSize = 1025; // 1024 bytes and the zero byte

    explicit TParamStream(QIODevice *AStream = nullptr);
    ~TParamStream();
    TParamStream(const TParamStream &) = delete;
    TParamStream &operator=(const TParamStream &) = delete;

    int AddParam(const QString &AName, TParamType AType, void *AValue, int AGroup = 0, int ASize = 0);
    // An enum stored as a 32-bit integer.
    template <typename E> int AddEnumParam(const QString &AName, E *AValue, int AGroup = 0)
    {
        static_assert(std::is_enum_v<E> && (sizeof(E) == 1 || sizeof(E) == 2 || sizeof(E) == 4));
        return AddSizedIntParam(AName, AValue, AGroup, sizeof(E));
    }
    int AddCustomParam(const QString &AName, void *AValue, TCustomParamProc AReadProc,
                       TCustomParamProc AWriteProc, int AGroup = 0);
    void DeleteParam(const QString &AName);
    void DeleteParam(int Index);
    void ClearParams();

    // Stream, when given, becomes the stream in use.
    void SaveToStream(QIODevice *Stream = nullptr, const TParamGroups &Skip = {});
    // Stream, when given, is used for this call only. Raises EParamStream
    // when a record is damaged; values read before keep their new values.
    void LoadFromStream(QIODevice *Stream = nullptr, const TParamGroups &Skip = {});

    bool ReadParamInfo();
    void SkipParamReading();

    int32_t ReadInteger();
    int64_t ReadInt64();
    bool ReadBoolean();
    QChar ReadChar();
    uint8_t ReadByte();
    QString ReadString();
    // Reads the value into a buffer of BufferSize bytes (the stored size must fit).
    void ReadBinary(void *AValue, int BufferSize);
    void ReadStrings(TStrList *AValue);

    void WriteInteger(const QString &AName, int32_t AValue);
    void WriteInt64(const QString &AName, int64_t AValue);
    void WriteBoolean(const QString &AName, bool AValue);
    void WriteChar(const QString &AName, QChar AValue);
    void WriteByte(const QString &AName, uint8_t AValue);
    void WriteString(const QString &AName, const QString &AValue);
    void WriteBinary(const QString &AName, const void *AValue, int Size);
    void WriteStrings(const QString &AName, const TStrList *AValue);
    void WriteLabel(const QString &AName);
    // For custom write procedures: raw bytes at the current position.
    void WriteBytes(const void *Data, qint64 Size);
    void ReadBytes(void *Data, qint64 Size);

    QIODevice *Stream() const { return FStream; }
    void SetStream(QIODevice *Value) { FStream = Value; }
    bool Eof() const;
    QString ParamName() const { return FParamName; }
    TParamType ParamType() const { return FParamType; }
    int32_t ParamSize() const { return FParamSize; }
    int Count() const;
    QString Params(int Index) const;
    PParamInfo ParamInfo(int Index) const;
    int IndexOfParam(const QString &AName) const;

    TParamReadEvent OnParamRead;

private:
    int AddSizedIntParam(const QString &AName, void *AValue, int AGroup, int VarSize);
    void CheckType(TParamType Expected) const;
    void WriteHeader(const QString &AName, TParamType AType);
    void WriteInt32Raw(int32_t Value);
    void WriteSizedBlock(const QByteArray &Bytes);
    QByteArray ReadValueBytes();
    void ReadParamValue(const TParamInfo &Info);
    QIODevice &Dev() const;
    qint64 Remaining() const;

    QIODevice *FStream = nullptr;
    QString FParamName;
    TParamType FParamType = ptNone;
    int32_t FParamSize = 0;
    bool FAlreadyRead = false;
    bool FHeaderError = false;       // the last header was damaged, not just missing
    QString FBadName;                // name of a damaged header, when it could be read
    std::unique_ptr<TStrList> FList; // names; each item owns its TParamInfo
};
