/*
 * Reads and writes named parameters as little-endian records on a QIODevice, and keeps a sorted
 * registry binding names to caller variables so a whole set can be saved or loaded in one call. A
 * record is a name length with its zero-terminated name, a 4-byte type, then a value that is
 * fixed-width or a 4-byte size and bytes. Reading is two-step: ReadParamInfo parses a header and
 * sets FAlreadyRead, then one Read call consumes the value and clears it, or the next
 * ReadParamInfo skips it. LoadFromStream drives that loop and stores known records into their
 * variables, converting between numeric types.
 */
#include "ParamStream.h"

#include "StrList.h"
#include "TextEncoding.h"

#include <QIODevice>
#include <QtEndian>
#include <cstring>

namespace
{

// Wraps a TParamInfo so it can hang on the registry list as an object; DeleteParam frees it.
class TParamInfoItem : public TObject
{
public:
    TParamInfo Info;
};

QString ReadError(const QString &Name)
{
    return QStringLiteral("Error reading param %1").arg(Name);
}

bool IsNumericType(TParamType T)
{
    // These five types all decode to an integer, so a record of one may fill a variable of
    // another.
    return T == ptInteger || T == ptBoolean || T == ptByte || T == ptChar || T == ptInt64;
}

} // namespace

QString ParamTypeName(TParamType AType)
{
    static const char *const Names[] = {"None",   "Integer", "Boolean", "Byte",   "Char",
                                        "String", "Binary",  "Strings", "Custom", "Int64"};
    // Names are indexed by the enum value; a value past ptInt64 prints as its number instead of
    // reading beyond the table.
    return AType <= ptInt64 ? QString::fromLatin1(Names[AType]) : QString::number(int(AType));
}

TParamStream::TParamStream(QIODevice *AStream) : FStream(AStream), FList(std::make_unique<TStrList>())
{
    // A sorted list set to dupError, so a second entry with an equal name is refused.
    FList->SetSorted(true);
    FList->SetDuplicates(dupError);
}

TParamStream::~TParamStream()
{
    ClearParams();
}

QIODevice &TParamStream::Dev() const
{
    // Every read and write goes through here, so an object without a stream throws EParamStream
    // instead of dereferencing null.
    if (!FStream)
        throw EParamStream(QStringLiteral("No stream to read or write parameters"));
    return *FStream;
}

// ---- Registry ----

int TParamStream::IndexOfParam(const QString &AName) const
{
    int index;
    // Find's match is checked again with exact comparison, so only an identical name counts.
    if (FList->Find(AName, index) && FList->Strings(index) == AName)
        return index;
    return -1;
}

int TParamStream::AddParam(const QString &AName, TParamType AType, void *AValue, int AGroup, int ASize)
{
    // An existing name returns its index and keeps its first binding; the new variable, type,
    // group and size are ignored.
    const int existing = IndexOfParam(AName);
    if (existing >= 0)
        return existing;
    // Only a label (ptNone) may be registered without a variable; every other type is dereferenced
    // when saving or loading.
    if (!AValue && AType != ptNone)
        throw EParamStream(QStringLiteral("No variable bound to parameter %1").arg(AName));
    auto *item = new TParamInfoItem;
    item->Info.ParamType = AType;
    item->Info.Value = AValue;
    // Size is kept only for binary parameters and never negative; it is the byte count saved and
    // the largest value accepted when loading.
    item->Info.Size = AType == ptBinary ? std::max(ASize, 0) : 0;
    item->Info.Group = AGroup;
    // Until AddObject succeeds the list does not own the item, so it is freed here if adding
    // throws.
    try {
        return FList->AddObject(AName, item);
    } catch (...) {
        delete item;
        throw;
    }
}

int TParamStream::AddSizedIntParam(const QString &AName, void *AValue, int AGroup, int VarSize)
{
    // Checked here as well as in AddParam so an existing parameter's VarSize is left unchanged.
    const int existing = IndexOfParam(AName);
    if (existing >= 0)
        return existing;
    const int index = AddParam(AName, ptInteger, AValue, AGroup, 0);
    // VarSize 1 or 2 makes save and load use an 8- or 16-bit variable; any other value means 32
    // bits.
    ParamInfo(index)->VarSize = VarSize;
    return index;
}

int TParamStream::AddCustomParam(const QString &AName, void *AValue, TCustomParamProc AReadProc,
                                 TCustomParamProc AWriteProc, int AGroup)
{
    const int existing = IndexOfParam(AName);
    if (existing >= 0)
        return existing;
    const int index = AddParam(AName, ptCustom, AValue, AGroup, 0);
    // Procs are attached only to a newly added parameter, for the same reason as VarSize above.
    ParamInfo(index)->ReadProc = std::move(AReadProc);
    ParamInfo(index)->WriteProc = std::move(AWriteProc);
    return index;
}

void TParamStream::DeleteParam(const QString &AName)
{
    // An unknown name is ignored.
    const int index = FList->IndexOf(AName);
    if (index >= 0)
        DeleteParam(index);
}

void TParamStream::DeleteParam(int Index)
{
    // The object is taken before the entry is removed, then freed, since the registry owns it.
    TObject *info = FList->Objects(Index);
    FList->Delete(Index);
    delete info;
}

void TParamStream::ClearParams()
{
    // Deleting from the end keeps the indexes of the remaining entries valid.
    for (int i = FList->Count() - 1; i >= 0; --i)
        DeleteParam(i);
}

int TParamStream::Count() const
{
    return FList->Count();
}

QString TParamStream::Params(int Index) const
{
    return FList->Strings(Index);
}

PParamInfo TParamStream::ParamInfo(int Index) const
{
    return &static_cast<TParamInfoItem *>(FList->Objects(Index))->Info;
}

bool TParamStream::Eof() const
{
    if (!FStream)
        return true;
    // Sequential devices have no size, so atEnd decides; others compare position with size.
    if (FStream->isSequential())
        return FStream->atEnd();
    return FStream->pos() >= FStream->size();
}

// ---- Writing ----

void TParamStream::WriteBytes(const void *Data, qint64 Size)
{
    // Zero or negative sizes write nothing; a short write throws so a partial record is reported.
    if (Size <= 0)
        return;
    if (Dev().write(static_cast<const char *>(Data), Size) != Size)
        throw EParamStream(QStringLiteral("Stream write error"));
}

void TParamStream::WriteInt32Raw(int32_t Value)
{
    // Numbers are stored little-endian whatever the host order.
    const int32_t le = qToLittleEndian(Value);
    WriteBytes(&le, 4);
}

void TParamStream::WriteHeader(const QString &AName, TParamType AType)
{
    const QByteArray name = EncodeAnsiText(AName);
    // The length counts the terminating zero: a name of 5 encoded bytes writes 6, then the 5 bytes
    // and a zero.
    WriteInt32Raw(int32_t(name.size() + 1));
    WriteBytes(name.constData(), name.size() + 1); // with the terminating zero
    WriteInt32Raw(int32_t(AType));
}

void TParamStream::WriteSizedBlock(const QByteArray &Bytes)
{
    // An empty value writes only a size of 0 with no terminator; a non-empty one counts its
    // trailing zero, so "abc" writes 4 then a, b, c and 0.
    if (Bytes.isEmpty()) {
        WriteInt32Raw(0);
        return;
    }
    WriteInt32Raw(int32_t(Bytes.size() + 1));
    WriteBytes(Bytes.constData(), Bytes.size() + 1);
}

void TParamStream::WriteInteger(const QString &AName, int32_t AValue)
{
    WriteHeader(AName, ptInteger);
    WriteInt32Raw(AValue);
}

void TParamStream::WriteInt64(const QString &AName, int64_t AValue)
{
    WriteHeader(AName, ptInt64);
    const int64_t le = qToLittleEndian(AValue);
    WriteBytes(&le, 8);
}

void TParamStream::WriteBoolean(const QString &AName, bool AValue)
{
    WriteHeader(AName, ptBoolean);
    const uint8_t b = AValue ? 1 : 0;
    WriteBytes(&b, 1);
}

void TParamStream::WriteChar(const QString &AName, QChar AValue)
{
    WriteHeader(AName, ptChar);
    // Only the low byte is stored, so a character above U+00FF loses its high byte.
    const uint8_t b = uint8_t(AValue.unicode() & 0xFF);
    WriteBytes(&b, 1);
}

void TParamStream::WriteByte(const QString &AName, uint8_t AValue)
{
    WriteHeader(AName, ptByte);
    WriteBytes(&AValue, 1);
}

void TParamStream::WriteString(const QString &AName, const QString &AValue)
{
    WriteHeader(AName, ptString);
    WriteSizedBlock(AValue.toUtf8());
}

void TParamStream::WriteBinary(const QString &AName, const void *AValue, int Size)
{
    WriteHeader(AName, ptBinary);
    // Binary values carry their size with no terminator; a negative size is written as 0 and no
    // bytes follow.
    WriteInt32Raw(std::max(Size, 0));
    if (Size > 0)
        WriteBytes(AValue, Size);
}

void TParamStream::WriteStrings(const QString &AName, const TStrList *AValue)
{
    WriteHeader(AName, ptStrings);
    // A null list is saved as an empty block, the same as an empty list.
    WriteSizedBlock(AValue ? EncodeAnsiText(AValue->GetTextStr()) : QByteArray());
}

void TParamStream::WriteLabel(const QString &AName)
{
    // A label is a header alone, with no value bytes.
    WriteHeader(AName, ptNone);
}

void TParamStream::SaveToStream(QIODevice *Stream, const TParamGroups &Skip)
{
    // A given stream replaces FStream and stays set after the call; null keeps the current one.
    if (Stream)
        FStream = Stream;
    for (int i = 0; i < FList->Count(); ++i) {
        const QString name = FList->Strings(i);
        const TParamInfo &info = *ParamInfo(i);
        // Only groups 0 to 255 can be skipped through the bitset; groups outside that range are
        // always written.
        if (info.Group >= 0 && info.Group < 256 && Skip.test(size_t(info.Group)))
            continue;
        switch (info.ParamType) {
        case ptNone:
            WriteLabel(name);
            break;
        case ptInteger: {
            int32_t v = 0;
            // 8- and 16-bit variables are widened unsigned, so an 8-bit 0xFF is written as 255.
            if (info.VarSize == 1)
                v = *static_cast<const uint8_t *>(info.Value);
            else if (info.VarSize == 2)
                v = *static_cast<const uint16_t *>(info.Value);
            else
                std::memcpy(&v, info.Value, 4);
            WriteInteger(name, v);
            break;
        }
        case ptBoolean:
            WriteBoolean(name, *static_cast<const bool *>(info.Value));
            break;
        case ptByte:
            WriteByte(name, *static_cast<const uint8_t *>(info.Value));
            break;
        case ptChar:
            WriteChar(name, *static_cast<const QChar *>(info.Value));
            break;
        case ptString:
            WriteString(name, *static_cast<const QString *>(info.Value));
            break;
        case ptBinary:
            WriteBinary(name, info.Value, info.Size);
            break;
        case ptStrings:
            WriteStrings(name, static_cast<const TStrList *>(info.Value));
            break;
        case ptCustom:
            // The write procedure appends any value bytes after the header; no size is recorded,
            // so such a record cannot be skipped when reading.
            WriteHeader(name, ptCustom);
            if (info.WriteProc)
                info.WriteProc(this, info.Value);
            break;
        case ptInt64:
            WriteInt64(name, *static_cast<const int64_t *>(info.Value));
            break;
        }
    }
}

// ---- Reading ----

qint64 TParamStream::Remaining() const
{
    if (!FStream)
        return 0;
    // For sequential devices only the bytes available now count, which can be fewer than what is
    // still to come.
    if (FStream->isSequential())
        return FStream->bytesAvailable();
    return std::max<qint64>(0, FStream->size() - FStream->pos());
}

void TParamStream::ReadBytes(void *Data, qint64 Size)
{
    if (Size <= 0)
        return;
    // Checking against Remaining first refuses a size that runs past the end without trying to
    // read it; the error names the parameter being read.
    if (Size > Remaining() || Dev().read(static_cast<char *>(Data), Size) != Size)
        throw EParamStream(ReadError(FParamName));
}

bool TParamStream::ReadParamInfo()
{
    // FHeaderError tells LoadFromStream whether false means a bad record or a clean end; FBadName
    // holds the name to report.
    FHeaderError = false;
    FBadName.clear();
    try {
        // A value the caller left unread is skipped first so the next header starts in the right
        // place; a failure there is reported under that parameter's name.
        if (FAlreadyRead) {
            FBadName = FParamName;
            SkipParamReading();
            FBadName.clear();
        }
        if (Eof())
            return false;
        int32_t nameSize = 0;
        ReadBytes(&nameSize, 4);
        nameSize = qFromLittleEndian(nameSize);
        // The length is bounded before anything is allocated, so a damaged length cannot ask for a
        // huge buffer.
        if (nameSize < 0 || nameSize > MaxNameSize || nameSize > Remaining()) {
            FHeaderError = true;
            return false;
        }
        QByteArray nameBytes(nameSize, '\0');
        ReadBytes(nameBytes.data(), nameSize);
        // The name ends at the first zero; any later bytes are dropped.
        const qsizetype zero = nameBytes.indexOf('\0');
        if (zero >= 0)
            nameBytes.truncate(zero);
        const QString name = DecodeAnsiText(nameBytes);
        FBadName = name;
        int32_t type = 0;
        ReadBytes(&type, 4);
        // Only the low byte of the type counts; a value past ptInt64 marks a damaged header.
        const uint8_t t = uint8_t(qFromLittleEndian(type) & 0xFF);
        if (t > ptInt64) {
            FHeaderError = true;
            return false;
        }
        int32_t size = 0;
        // Only these types carry a 4-byte size after the type; it becomes FParamSize, the count of
        // value bytes including any terminator.
        if (t == ptString || t == ptBinary || t == ptStrings) {
            ReadBytes(&size, 4);
            size = qFromLittleEndian(size);
            // Sizes come from the file: never trust one beyond the data.
            if (size < 0 || size > Remaining()) {
                FHeaderError = true;
                return false;
            }
        }
        // State changes only once the whole header is valid.
        FParamName = name;
        FParamType = TParamType(t);
        FParamSize = size;
        FAlreadyRead = true;
        return true;
    } catch (const EParamStream &) {
        // A read failure inside the header becomes a false result with FHeaderError set.
        FHeaderError = true;
        return false;
    }
}

void TParamStream::SkipParamReading()
{
    if (!FAlreadyRead)
        return;
    // Skip lengths follow the write layout: 4 for integers, 1 for booleans, bytes and chars, 8 for
    // Int64, the stored size for sized types, nothing for labels.
    qint64 skip = 0;
    switch (FParamType) {
    case ptInteger:
        skip = 4;
        break;
    case ptBoolean:
    case ptByte:
    case ptChar:
        skip = 1;
        break;
    case ptString:
    case ptBinary:
    case ptStrings:
        skip = FParamSize;
        break;
    case ptInt64:
        skip = 8;
        break;
    case ptNone:
        break;
    case ptCustom:
        // It carries no size; what follows cannot be found.
        throw EParamStream(ReadError(FParamName));
    }
    if (skip > Remaining())
        throw EParamStream(ReadError(FParamName));
    if (skip > 0) {
        // Sequential devices cannot seek, so the bytes are skipped by reading past them.
        if (FStream->isSequential()) {
            if (FStream->skip(skip) != skip)
                throw EParamStream(ReadError(FParamName));
        } else if (!FStream->seek(FStream->pos() + skip)) {
            throw EParamStream(ReadError(FParamName));
        }
    }
    FAlreadyRead = false;
}

void TParamStream::CheckType(TParamType Expected) const
{
    // The type is checked before FAlreadyRead, so asking for the wrong type reports both type
    // names.
    if (FParamType != Expected) {
        throw EParamStream(QStringLiteral("Invalid parameter type (%1). Current parameter type is %2.")
                               .arg(ParamTypeName(Expected), ParamTypeName(FParamType)));
    }
    if (!FAlreadyRead)
        throw EParamStream(ReadError(FParamName));
}

int32_t TParamStream::ReadInteger()
{
    CheckType(ptInteger);
    int32_t v = 0;
    ReadBytes(&v, 4);
    // Each successful value read clears FAlreadyRead so ReadParamInfo does not skip the value a
    // second time.
    FAlreadyRead = false;
    return qFromLittleEndian(v);
}

int64_t TParamStream::ReadInt64()
{
    CheckType(ptInt64);
    int64_t v = 0;
    ReadBytes(&v, 8);
    FAlreadyRead = false;
    return qFromLittleEndian(v);
}

bool TParamStream::ReadBoolean()
{
    CheckType(ptBoolean);
    uint8_t b = 0;
    ReadBytes(&b, 1);
    FAlreadyRead = false;
    return b != 0;
}

QChar TParamStream::ReadChar()
{
    CheckType(ptChar);
    uint8_t b = 0;
    ReadBytes(&b, 1);
    FAlreadyRead = false;
    // The stored byte maps to a character from U+0000 to U+00FF.
    return QChar(ushort(b));
}

uint8_t TParamStream::ReadByte()
{
    CheckType(ptByte);
    uint8_t b = 0;
    ReadBytes(&b, 1);
    FAlreadyRead = false;
    return b;
}

QByteArray TParamStream::ReadValueBytes()
{
    QByteArray bytes;
    // A size of 0 reads nothing; otherwise the trailing zero and anything after it are cut off.
    if (FParamSize > 0) {
        if (FParamSize > Remaining())
            throw EParamStream(ReadError(FParamName));
        bytes.resize(FParamSize);
        ReadBytes(bytes.data(), FParamSize);
        const qsizetype zero = bytes.indexOf('\0');
        if (zero >= 0)
            bytes.truncate(zero);
    }
    FAlreadyRead = false;
    return bytes;
}

QString TParamStream::ReadString()
{
    CheckType(ptString);
    return DecodeAnsiText(ReadValueBytes());
}

void TParamStream::ReadStrings(TStrList *AValue)
{
    CheckType(ptStrings);
    const QString text = DecodeAnsiText(ReadValueBytes());
    if (AValue)
        AValue->SetTextStr(text);
}

void TParamStream::ReadBinary(void *AValue, int BufferSize)
{
    CheckType(ptBinary);
    // A value larger than the caller's buffer is refused before reading; a smaller one fills only
    // its first FParamSize bytes.
    if (FParamSize > BufferSize)
        throw EParamStream(ReadError(FParamName));
    ReadBytes(AValue, FParamSize);
    FAlreadyRead = false;
}

// Stores a number read from a record of any numeric type into a variable of
// the registered type, at that variable's width.
static void StoreNumber(const TParamInfo &Info, int64_t Value)
{
    switch (Info.ParamType) {
    case ptInteger:
        // Narrow variables keep the low byte or word: an integer record of 300 stored into an
        // 8-bit variable gives 44.
        if (Info.VarSize == 1) {
            *static_cast<uint8_t *>(Info.Value) = uint8_t(Value & 0xFF);
        } else if (Info.VarSize == 2) {
            *static_cast<uint16_t *>(Info.Value) = uint16_t(Value & 0xFFFF);
        } else {
            // The low 32 bits are kept, so an Int64 record of 0x100000001 stores 1.
            const int32_t v = int32_t(uint32_t(uint64_t(Value) & 0xFFFFFFFFu));
            std::memcpy(Info.Value, &v, 4);
        }
        break;
    case ptBoolean:
        *static_cast<bool *>(Info.Value) = (Value & 0xFF) != 0;
        break;
    case ptByte:
        *static_cast<uint8_t *>(Info.Value) = uint8_t(Value & 0xFF);
        break;
    case ptChar:
        *static_cast<QChar *>(Info.Value) = QChar(ushort(Value & 0xFFFF));
        break;
    case ptInt64:
        *static_cast<int64_t *>(Info.Value) = Value;
        break;
    default:
        break;
    }
}

void TParamStream::ReadParamValue(const TParamInfo &Info)
{
    const TParamType recordType = FParamType;
    // A record whose type does not fit the bound variable is refused rather
    // than written over it.
    const bool numeric = IsNumericType(recordType) && IsNumericType(Info.ParamType);
    if (!numeric && recordType != Info.ParamType)
        throw EParamStream(ReadError(FParamName));
    // The record's type picks the reader and StoreNumber writes at the variable's type: a Byte
    // record of 7 bound to an Int64 variable stores 7.
    switch (recordType) {
    case ptNone:
        // A label has no value; clearing the flag marks it consumed.
        FAlreadyRead = false;
        break;
    case ptInteger:
        StoreNumber(Info, ReadInteger());
        break;
    case ptBoolean:
        StoreNumber(Info, ReadBoolean() ? 1 : 0);
        break;
    case ptByte:
        StoreNumber(Info, ReadByte());
        break;
    case ptChar:
        StoreNumber(Info, ReadChar().unicode());
        break;
    case ptInt64:
        StoreNumber(Info, ReadInt64());
        break;
    case ptString:
        *static_cast<QString *>(Info.Value) = ReadString();
        break;
    case ptStrings:
        ReadStrings(static_cast<TStrList *>(Info.Value));
        break;
    case ptBinary:
        ReadBinary(Info.Value, Info.Size);
        break;
    case ptCustom:
        if (!Info.ReadProc)
            throw EParamStream(ReadError(FParamName));
        // The flag is cleared before the procedure runs, since it reads the value itself and the
        // next header is parsed from where it stops.
        FAlreadyRead = false;
        Info.ReadProc(this, Info.Value);
        break;
    }
}

void TParamStream::LoadFromStream(QIODevice *Stream, const TParamGroups &Skip)
{
    QIODevice *previous = FStream;
    if (Stream)
        FStream = Stream;
    // A stream passed for this call is used only during it; the guard puts the previous one back
    // even when reading throws.
    struct Restore {
        TParamStream *Self;
        QIODevice *Previous;
        bool Active;
        ~Restore()
        {
            if (Active)
                Self->FStream = Previous;
        }
    } restore{this, previous, Stream != nullptr};

    // Any header pending from earlier reads is dropped, so reading starts at a header.
    FAlreadyRead = false;
    while (!Eof()) {
        if (!ReadParamInfo()) {
            // A clean end stops the loop; a bad header throws with its name when one was read,
            // else with the stream position.
            if (!FHeaderError)
                break;
            if (!FBadName.isEmpty())
                throw EParamStream(ReadError(FBadName));
            throw EParamStream(QStringLiteral("Invalid parameter record at position %1").arg(FStream->pos()));
        }
        // An empty name ends the parameter list, whatever bytes follow.
        if (FParamName.isEmpty())
            break;
        const int index = IndexOfParam(FParamName);
        if (index >= 0) {
            const TParamInfo &info = *ParamInfo(index);
            // A skipped group leaves the value unread for the next ReadParamInfo to skip, and its
            // record does not reach OnParamRead.
            if (info.Group >= 0 && info.Group < 256 && Skip.test(size_t(info.Group)))
                continue;
            try {
                ReadParamValue(info);
            } catch (const EParamStream &) {
                // Any error while reading a value is reported under the parameter's name.
                throw EParamStream(ReadError(FParamName));
            }
        }
        // Called for unregistered names too; for those FAlreadyRead is still set, so the handler
        // may read the value itself.
        if (OnParamRead)
            OnParamRead(this, FParamName, FParamType);
    }
}
