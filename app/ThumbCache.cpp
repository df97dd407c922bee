#include "ThumbCache.h"

#include "GeneralHelpers.h"
#include "MyWalpaper.h"
#include "VideoThumbnail.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QStandardPaths>
#include <QThread>
#include <QUrl>
#include <QtEndian>

namespace
{

const QByteArray Magic = QByteArrayLiteral("PLTHUMBS");
constexpr qint64 HeaderSize = 16;
constexpr qint64 RecordHead = 12;  // next offset + name length
constexpr qint64 PictureHead = 12; // "JFIF", 0, three spare bytes, length
// Pictures that would need more than this decoded are refused, so that five
// workers never hold gigabytes at once.
constexpr qint64 MaxDecodedBytes = qint64(256) * 1024 * 1024;
// JPEG files up to this size are read whole before decoding.
constexpr qint64 MaxJpegInMemory = qint64(32) * 1024 * 1024;

bool ReadExact(QFile &F, char *Data, qint64 Size)
{
    return F.read(Data, Size) == Size;
}

bool ReadInt64(QFile &F, qint64 &Value)
{
    char B[8];
    if (!ReadExact(F, B, 8))
        return false;
    Value = qFromLittleEndian<qint64>(B);
    return true;
}

bool ReadInt32(QFile &F, qint32 &Value)
{
    char B[4];
    if (!ReadExact(F, B, 4))
        return false;
    Value = qFromLittleEndian<qint32>(B);
    return true;
}

QByteArray Int64Bytes(qint64 Value)
{
    QByteArray B(8, '\0');
    qToLittleEndian<qint64>(Value, B.data());
    return B;
}

QByteArray Int32Bytes(qint32 Value)
{
    QByteArray B(4, '\0');
    qToLittleEndian<qint32>(Value, B.data());
    return B;
}

QByteArray NameBytes(const QString &Name)
{
    QByteArray B(Name.size() * 2, '\0');
    for (qsizetype I = 0; I < Name.size(); ++I)
        qToLittleEndian<quint16>(Name.at(I).unicode(), B.data() + 2 * I);
    return B;
}

QString NameFromBytes(const QByteArray &B)
{
    QString Name(B.size() / 2, Qt::Uninitialized);
    for (qsizetype I = 0; I < Name.size(); ++I)
        Name[I] = QChar(qFromLittleEndian<quint16>(B.constData() + 2 * I));
    return Name;
}

// Reads the picture header at the current position; L is the JPEG length.
bool ReadPictureHeader(QFile &F, qint32 &L)
{
    char B[PictureHead];
    if (!ReadExact(F, B, PictureHead) || memcmp(B, "JFIF", 5) != 0)
        return false;
    L = qFromLittleEndian<qint32>(B + 8);
    return L >= 0;
}

// Every record must end where the next begins, inside the file, with its name
// and picture lengths adding up; anything else makes the file invalid.
bool RecordsValid(QFile &F)
{
    const qint64 Size = F.size();
    qint64 Pos = HeaderSize;
    while (Pos < Size) {
        qint64 Next = 0;
        qint32 N = 0, L = 0;
        if (Size - Pos < RecordHead + PictureHead || !F.seek(Pos) || !ReadInt64(F, Next) || !ReadInt32(F, N))
            return false;
        if (N < 0 || qint64(N) * 2 > Size - Pos - RecordHead - PictureHead)
            return false;
        if (!F.seek(Pos + RecordHead + qint64(N) * 2) || !ReadPictureHeader(F, L))
            return false;
        const qint64 End = Pos + RecordHead + qint64(N) * 2 + PictureHead + qint64(L);
        if (Next != End || Next > Size)
            return false;
        Pos = Next;
    }
    return true;
}

QByteArray EncodeJpeg(const QImage &Img)
{
    QByteArray Data;
    QBuffer Buffer(&Data);
    Buffer.open(QIODevice::WriteOnly);
    QImageWriter Writer(&Buffer, "jpeg");
    Writer.setQuality(90);
    if (!Writer.write(Img))
        return QByteArray();
    return Data;
}

} // namespace

struct TThumbCache::TWorker {
    QString FileName;
    int MaxW = 0;
    int MaxH = 0;
    // Written by the thread before it posts its end: the thumbnail and its
    // JPEG form, so that the main thread only appends the bytes to the file.
    QImage Result;
    QByteArray Jpeg;
    std::unique_ptr<QThread> Thread;
};

TThumbCache::TThumbCache() : ThumbMaker(MakeThumbnail) {}

TThumbCache::~TThumbCache()
{
    CloseCacheStream();
}

void TThumbCache::OpenCacheFile(const QString &FileName)
{
    CloseCacheStream();
    FFileName = FileName;
    OpenCacheStream();
}

void TThumbCache::CloseCacheFile()
{
    CloseCacheStream();
    FFileName.clear();
}

QFile *TThumbCache::OpenStreamOnce(bool &Invalid)
{
    Invalid = false;
    auto F = std::make_unique<QFile>(FFileName);
    if (!F->open(QIODevice::ReadWrite))
        return nullptr;
    const qint64 Size = F->size();
    if (Size == 0) {
        if (F->write(Magic + Int64Bytes(-1)) != HeaderSize)
            return nullptr;
    } else {
        QByteArray Head = F->read(8);
        qint64 Marker = 0;
        Invalid = Size < HeaderSize || Head != Magic || !ReadInt64(*F, Marker) || Marker != Size ||
                  !RecordsValid(*F);
        if (Invalid)
            return nullptr;
    }
    F->seek(F->size());
    FStream = std::move(F);
    return FStream.get();
}

QFile *TThumbCache::OpenCacheStream()
{
    if (FFileName.isEmpty())
        return nullptr;
    CreateFolderPath(QFileInfo(FFileName).path());
    bool Invalid = false;
    QFile *Stream = OpenStreamOnce(Invalid);
    if (!Stream && Invalid && QFile::remove(FFileName))
        Stream = OpenStreamOnce(Invalid);
    return Stream;
}

void TThumbCache::CloseCacheStream()
{
    StopThumbThreads();
    TrimMemCache(0);
    if (FStream) {
        const qint64 Size = FStream->size();
        if (FStream->seek(8))
            FStream->write(Int64Bytes(Size));
        FStream->seek(Size);
        FStream->close();
        FStream.reset();
    }
}

void TThumbCache::ReadThumbList()
{
    if (!FStream)
        return;
    QFile &F = *FStream;
    const qint64 Size = F.size();
    qint64 Pos = HeaderSize;
    while (Pos < Size) {
        qint64 Next = 0;
        qint32 N = 0;
        if (!F.seek(Pos) || !ReadInt64(F, Next) || !ReadInt32(F, N) || N < 0 || Next <= Pos)
            break;
        const QByteArray Name = F.read(qint64(N) * 2);
        if (Name.size() != qint64(N) * 2)
            break;
        if (OnThumbSetPos)
            OnThumbSetPos(this, NameFromBytes(Name), F.pos());
        Pos = Next;
    }
    F.seek(Size);
}

QImage TThumbCache::GetThumb(const QString &FileName, int MaxW, int MaxH)
{
    const QImage Found = LoadFromCacheFile(FileName);
    if (!Found.isNull())
        return Found;
    auto It = FQueue.find(FileName);
    if (It != FQueue.end()) {
        // A waiting request becomes the newest; a running one is left alone.
        if (!It->Running)
            It->Stamp = FCounter++;
    } else {
        TRequest R;
        R.MaxW = quint16(qBound(0, MaxW, 65535));
        R.MaxH = quint16(qBound(0, MaxH, 65535));
        R.Stamp = FCounter++;
        FQueue.insert(FileName, R);
    }
    ProcessThumbQueue();
    return QImage();
}

void TThumbCache::SetThumbsInMem(int Value)
{
    if (Value == FThumbsInMem)
        return;
    FThumbsInMem = Value;
    TrimMemCache(Value);
}

QImage TThumbCache::LoadFromCacheFile(const QString &FileName)
{
    const auto Mem = FIndexedMemCache.constFind(FileName);
    if (Mem != FIndexedMemCache.constEnd())
        return *Mem;
    qint64 Pos = -1;
    if (!FStream || !OnThumbGetPos || !OnThumbGetPos(this, FileName, Pos))
        return QImage();
    QFile &F = *FStream;
    const qint64 Saved = F.pos();
    QImage Img;
    qint32 L = 0;
    if (Pos >= HeaderSize && Pos <= F.size() - PictureHead && F.seek(Pos) && ReadPictureHeader(F, L) &&
        qint64(L) <= F.size() - F.pos()) {
        // A picture that does not decode counts as missing and is made again.
        Img = QImage::fromData(F.read(L));
    }
    F.seek(Saved);
    if (!Img.isNull())
        AddToMemCache(FileName, Img);
    return Img;
}

void TThumbCache::ProcessThumbQueue()
{
    if (!OnThumbMade)
        throw EThumbCacheError(QStringLiteral("Event handler OnThumbMade is not assigned."));
    if (FWorkingThreads >= FMaxThreads)
        return;
    auto Best = FQueue.end();
    for (auto It = FQueue.begin(); It != FQueue.end(); ++It)
        if (!It->Running && (Best == FQueue.end() || It->Stamp > Best->Stamp))
            Best = It;
    if (Best == FQueue.end())
        return;
    Best->Running = true;

    auto Worker = std::make_shared<TWorker>();
    Worker->FileName = Best.key();
    Worker->MaxW = Best->MaxW;
    Worker->MaxH = Best->MaxH;
    const quint64 Id = FNextWorkerId++;
    TWorker *W = Worker.get();
    Worker->Thread.reset(QThread::create([W, Id, Maker = ThumbMaker, Cache = this] {
        try {
            W->Result = Maker ? Maker(W->FileName, W->MaxW, W->MaxH) : QImage();
            if (!W->Result.isNull())
                W->Jpeg = EncodeJpeg(W->Result);
        } catch (...) {
            W->Result = QImage();
            W->Jpeg.clear();
        }
        // Runs on the main thread later; a closed cache no longer knows the id.
        QMetaObject::invokeMethod(
            Cache, [Cache, Id] { Cache->ThumbThreadDone(Id); }, Qt::QueuedConnection);
    }));
    FWorkers.insert(Id, Worker);
    ++FWorkingThreads;
    Worker->Thread->start();
}

void TThumbCache::ThumbThreadDone(quint64 Id)
{
    const auto Found = FWorkers.find(Id);
    if (Found == FWorkers.end())
        return;
    const std::shared_ptr<TWorker> Worker = *Found;
    FWorkers.erase(Found);
    Worker->Thread->wait();
    --FWorkingThreads;
    if (FStopping)
        return;
    const QImage Img = Worker->Result;
    if (!Img.isNull())
        SaveToCacheFile(Worker->FileName, Img, Worker->Jpeg);
    try {
        if (OnThumbMade)
            OnThumbMade(this, Worker->FileName, Img);
        FQueue.remove(Worker->FileName);
        ProcessThumbQueue();
    } catch (const std::exception &E) {
        FQueue.remove(Worker->FileName);
        qWarning() << "Thumbnail cache:" << E.what();
    }
}

bool TThumbCache::SaveToCacheFile(const QString &FileName, const QImage &Img, const QByteArray &Jpeg)
{
    if (!FStream)
        return false;
    QFile &F = *FStream;
    if (Jpeg.isEmpty())
        return false;
    const qint64 Start = F.size();
    const QByteArray Name = NameBytes(FileName);
    const qint64 PicturePos = Start + RecordHead + Name.size();
    const qint64 End = PicturePos + PictureHead + Jpeg.size();
    QByteArray Record;
    Record.reserve(End - Start);
    Record += Int64Bytes(End);
    Record += Int32Bytes(qint32(FileName.size()));
    Record += Name;
    Record += QByteArray("JFIF\0\0\0\0", 8);
    Record += Int32Bytes(qint32(Jpeg.size()));
    Record += Jpeg;
    if (!F.seek(Start) || F.write(Record) != Record.size()) {
        // A torn record would be caught at the next open; drop it now.
        F.resize(Start);
        F.seek(Start);
        return false;
    }
    if (OnThumbSetPos && OnThumbSetPos(this, FileName, PicturePos)) {
        AddToMemCache(FileName, Img);
        return true;
    }
    return false;
}

void TThumbCache::AddToMemCache(const QString &FileName, const QImage &Img)
{
    if (FIndexedMemCache.contains(FileName))
        return;
    FIndexedMemCache.insert(FileName, Img);
    FOrderedMemCache.append(FileName);
    TrimMemCache(FThumbsInMem);
}

void TThumbCache::TrimMemCache(int N)
{
    while (FOrderedMemCache.size() > qMax(N, 0)) {
        const QString Name = FOrderedMemCache.takeFirst();
        if (FIndexedMemCache.remove(Name) == 0)
            throw EThumbCacheError(QStringLiteral("Cannot find cached thumnail in the indexed list!"));
    }
}

void TThumbCache::StopThumbThreads()
{
    FStopping = true;
    FQueue.clear();
    // The workers never wait for the main thread, so a plain wait ends; their
    // results and posted ends are dropped. A worker waiting for a video helper
    // has it stopped, also one that starts its helper while we wait.
    for (const std::shared_ptr<TWorker> &W : std::as_const(FWorkers))
        while (!W->Thread->wait(20))
            CancelVideoFrames();
    FWorkers.clear();
    FWorkingThreads = 0;
    FStopping = false;
}

QSize ThumbnailReaderSize(const QSize &Full, int MaxW, int MaxH)
{
    QSize S = Full;
    if (qint64(MaxW) * MaxH <= 0)
        return S;
    for (int I = 0; I < 3; ++I) {
        const QSize Half(S.width() / 2, S.height() / 2);
        if (MaxW >= Half.width() || MaxH >= Half.height())
            break;
        S = Half;
    }
    return S;
}

QImage GetShellThumbnail(const QString &FileName, int MaxW)
{
    const QFileInfo Info(FileName);
    if (!Info.isFile())
        return QImage();
    const QByteArray Uri = QUrl::fromLocalFile(Info.absoluteFilePath()).toEncoded();
    const QString Hash = QString::fromLatin1(QCryptographicHash::hash(Uri, QCryptographicHash::Md5).toHex());
    const QString Root = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
                         QStringLiteral("/thumbnails/");
    const QString MTime = QString::number(Info.lastModified().toSecsSinceEpoch());
    const QStringList Sizes = MaxW > 128 ? QStringList{QStringLiteral("large"), QStringLiteral("normal")}
                                         : QStringList{QStringLiteral("normal"), QStringLiteral("large")};
    QImage Img;
    for (const QString &Size : Sizes) {
        QImageReader Reader(Root + Size + QLatin1Char('/') + Hash + QStringLiteral(".png"), "png");
        Img = Reader.read();
        if (!Img.isNull() && Img.text(QStringLiteral("Thumb::MTime")) == MTime)
            break;
        Img = QImage();
    }
    if (Img.isNull()) {
        // Nothing cached: a video's frame is made by our own helper process,
        // and kept in the desktop's cache for the next lookup and for others.
        if (!IsVideoFile(FileName))
            return QImage();
        Img = MakeVideoFrame(FileName, std::max(MaxW, 256));
        if (Img.isNull())
            return QImage();
        SaveDesktopThumbnails(FileName, Img);
    }
    if (MaxW > 0 && (Img.width() > MaxW || Img.height() > MaxW)) {
        QImage Fitted;
        ResampleBitmap(Img, Fitted, MaxW, MaxW, rfBicubic);
        return Fitted;
    }
    return Img.convertToFormat(QImage::Format_RGB888);
}

QImage LoadThumbnailImage(const QString &FileName, int MaxW, int MaxH)
{
    QFile File(FileName);
    if (!File.open(QIODevice::ReadOnly))
        return GetShellThumbnail(FileName, MaxW);
    QImageReader Reader(&File);
    Reader.setDecideFormatFromContent(true);
    if (!Reader.canRead())
        return GetShellThumbnail(FileName, MaxW);
    const QSize Full = Reader.size();
    QSize Decoded = Full;
    // A JPEG is decoded from memory: the decoder then sees the whole file at
    // once and takes its fast path, which a file read in small blocks keeps
    // missing. Most of a thumbnail's time goes into that decoding.
    QByteArray Data;
    QBuffer Buffer(&Data);
    std::unique_ptr<QImageReader> FromMemory;
    if (Full.isValid() && Reader.format() == "jpeg") {
        Decoded = ThumbnailReaderSize(Full, MaxW, MaxH);
        if (File.size() <= MaxJpegInMemory && File.seek(0)) {
            Data = File.readAll();
            Buffer.open(QIODevice::ReadOnly);
            FromMemory = std::make_unique<QImageReader>(&Buffer, "jpeg");
        }
    }
    QImageReader &Using = FromMemory ? *FromMemory : Reader;
    Using.setAllocationLimit(int(MaxDecodedBytes / (1024 * 1024)));
    if (Decoded != Full)
        Using.setScaledSize(Decoded);
    if (Decoded.isValid() && qint64(Decoded.width()) * Decoded.height() * 4 > MaxDecodedBytes)
        return QImage();
    const QImage Img = Using.read();
    if (Img.isNull() || (Img.width() == 0 && Img.height() == 0))
        return QImage();
    return Img;
}

QImage MakeThumbnail(const QString &FileName, int MaxW, int MaxH)
{
    const QImage Img = LoadThumbnailImage(FileName, MaxW, MaxH);
    if (Img.isNull())
        return QImage();
    if ((MaxW > 0 || MaxH > 0) && (MaxW < Img.width() || MaxH < Img.height())) {
        QImage Fitted;
        ResampleBitmap(Img, Fitted, MaxW, MaxH, rfBicubic);
        return Fitted;
    }
    return Img.convertToFormat(QImage::Format_RGB888);
}
