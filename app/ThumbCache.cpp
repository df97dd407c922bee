#include "ThumbCache.h"

#include "GeneralHelpers.h"
#include "IGUtils.h"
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
#include <QTimer>
#include <QUrl>
#include <QtEndian>
#include <chrono>

namespace
{

const QByteArray Magic(ThumbCacheMagic);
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

TThumbCache::TThumbCache() : ThumbMaker(MakeThumbnail)
{
    // Thumbnails arrive by the thousand a second: the main thread collects
    // them a few milliseconds after the first, all at once, rather than
    // waking for each.
    FCollectTimer.setSingleShot(true);
    FCollectTimer.setInterval(10);
    connect(&FCollectTimer, &QTimer::timeout, this, [this] { ThumbThreadDone(); });
}

TThumbCache::~TThumbCache()
{
    CloseCacheStream();
    {
        std::lock_guard<std::mutex> Lock(FLock);
        FQuit = true;
    }
    FWake.notify_all();
    for (const std::unique_ptr<QThread> &Thread : FThreads)
        Thread->wait();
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
    std::lock_guard<std::mutex> Lock(FLock);
    auto It = FQueue.find(FileName);
    if (It != FQueue.end()) {
        // A waiting request becomes the newest; a running one is left alone.
        if (!It->Running)
            FWaiting.splice(FWaiting.begin(), FWaiting, It->Waiting);
    } else {
        TRequest R;
        R.MaxW = quint16(qBound(0, MaxW, 65535));
        R.MaxH = quint16(qBound(0, MaxH, 65535));
        R.Maker = ThumbMaker;
        FWaiting.push_front(FileName);
        R.Waiting = FWaiting.begin();
        FQueue.insert(FileName, std::move(R));
    }
    if (!OnThumbMade)
        throw EThumbCacheError(QStringLiteral("Event handler OnThumbMade is not assigned."));
    ProcessThumbQueue();
    StartWorkers();
    return QImage();
}

void TThumbCache::DropWaiting(const std::function<bool(const QString &FileName)> &Wanted)
{
    std::lock_guard<std::mutex> Lock(FLock);
    for (auto It = FWaiting.begin(); It != FWaiting.end();) {
        if (Wanted(*It)) {
            ++It;
            continue;
        }
        FQueue.remove(*It);
        It = FWaiting.erase(It);
    }
}

void TThumbCache::StartWorkers()
{
    // Only the main thread starts workers; never more than may run at once.
    while (int(FThreads.size()) < FMaking) {
        FThreads.push_back(std::unique_ptr<QThread>(QThread::create([this] { WorkerLoop(); })));
        FThreads.back()->setObjectName(QStringLiteral("ThumbWorker"));
        FThreads.back()->start();
    }
}

void TThumbCache::SetMaxThreads(int Value)
{
    FMaxThreads = Value;
    std::lock_guard<std::mutex> Lock(FLock);
    FWorkerLimit = Value;
}

int TThumbCache::WorkingThreads() const
{
    std::lock_guard<std::mutex> Lock(FLock);
    return FWorkingThreads;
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

bool TThumbCache::ProcessThumbQueue()
{
    if (FMaking >= FWorkerLimit || FMaking + FCollecting + FMade.size() >= MaxHeldThumbs || FWaiting.empty())
        return false;
    const auto It = FQueue.find(FWaiting.front());
    FWaiting.pop_front();
    if (It == FQueue.end())
        return false;
    It->Running = true;
    TJob Job;
    Job.FileName = It.key();
    Job.MaxW = It->MaxW;
    Job.MaxH = It->MaxH;
    Job.Maker = std::move(It->Maker);
    Job.Generation = FGeneration;
    FHandedOut.push_back(std::move(Job));
    ++FMaking;
    ++FWorkingThreads;
    FWake.notify_one();
    return true;
}

void TThumbCache::WorkerLoop()
{
    std::unique_lock<std::mutex> Lock(FLock);
    for (;;) {
        FWake.wait(Lock, [this] { return FQuit || !FHandedOut.empty(); });
        if (FQuit)
            return;
        TJob Job = std::move(FHandedOut.front());
        FHandedOut.pop_front();
        Lock.unlock();

        TMade Made;
        Made.FileName = Job.FileName;
        Made.Generation = Job.Generation;
        try {
            Made.Img = Job.Maker ? Job.Maker(Job.FileName, Job.MaxW, Job.MaxH) : QImage();
            if (!Made.Img.isNull())
                Made.Jpeg = EncodeJpeg(Made.Img);
        } catch (...) {
            Made.Img = QImage();
            Made.Jpeg.clear();
        }

        Lock.lock();
        --FMaking;
        FIdle.notify_all();
        // A result for a cache closed meanwhile is dropped.
        if (Made.Generation != FGeneration)
            continue;
        FMade.append(std::move(Made));
        if (!FCollectPosted) {
            // One call collects whatever arrived until the main thread gets to it.
            FCollectPosted = true;
            QMetaObject::invokeMethod(
                this, [this] { FCollectTimer.start(); }, Qt::QueuedConnection);
        }
        // This worker is free again: it serves the newest waiting request.
        ProcessThumbQueue();
    }
}

void TThumbCache::ThumbThreadDone()
{
    QList<TMade> Made;
    {
        std::lock_guard<std::mutex> Lock(FLock);
        Made.swap(FMade);
        FCollectPosted = false;
        FWorkingThreads -= int(Made.size());
        if (FStopping || Made.isEmpty())
            return;
        // Until they are handed over these count as waiting too.
        FCollecting += int(Made.size());
    }
    const int Collected = int(Made.size());
    // Only this thread changes FGeneration, so it reads it without the lock.
    const quint64 Generation = FGeneration;
    SaveToCacheFile(Made);
    qsizetype Reported = 0;
    for (; Reported < Made.size(); ++Reported) {
        const TMade &M = Made[Reported];
        // A handler may have closed the cache: the rest belongs to it no more.
        if (M.Generation != Generation || FGeneration != Generation)
            break;
        try {
            if (M.PicturePos >= 0 && OnThumbSetPos && OnThumbSetPos(this, M.FileName, M.PicturePos))
                AddToMemCache(M.FileName, M.Img);
            if (OnThumbMade)
                OnThumbMade(this, M.FileName, M.Img);
        } catch (const std::exception &E) {
            qWarning() << "Thumbnail cache:" << E.what();
        }
    }
    // The requests end only now, so that a handler asking for one of them
    // again does not queue it anew.
    std::lock_guard<std::mutex> Lock(FLock);
    if (FGeneration == Generation)
        for (qsizetype I = 0; I < Reported; ++I)
            FQueue.remove(Made[I].FileName);
    // Workers that waited for this collection go on; what was collected is
    // released first, so that no more than the limit is held.
    Made.clear();
    FCollecting -= Collected;
    while (ProcessThumbQueue()) {
    }
    StartWorkers();
}

void TThumbCache::SaveToCacheFile(QList<TMade> &Made)
{
    if (!FStream)
        return;
    QFile &F = *FStream;
    const qint64 Start = F.size();
    QByteArray Records;
    for (TMade &M : Made) {
        if (M.Img.isNull() || M.Jpeg.isEmpty())
            continue;
        const qint64 RecordStart = Start + Records.size();
        const QByteArray Name = NameBytes(M.FileName);
        M.PicturePos = RecordStart + RecordHead + Name.size();
        const qint64 End = M.PicturePos + PictureHead + M.Jpeg.size();
        Records += Int64Bytes(End);
        Records += Int32Bytes(qint32(M.FileName.size()));
        Records += Name;
        Records += QByteArray("JFIF\0\0\0\0", 8);
        Records += Int32Bytes(qint32(M.Jpeg.size()));
        Records += M.Jpeg;
    }
    if (Records.isEmpty())
        return;
    if (!F.seek(Start) || F.write(Records) != Records.size()) {
        // A torn record would be caught at the next open; drop them now.
        F.resize(Start);
        F.seek(Start);
        for (TMade &M : Made)
            M.PicturePos = -1;
    }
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
    std::unique_lock<std::mutex> Lock(FLock);
    ++FGeneration;
    FQueue.clear();
    FWaiting.clear();
    FMaking -= int(FHandedOut.size());
    FHandedOut.clear();
    // The workers never wait for the main thread, so this wait ends; their
    // results are dropped. A worker waiting for a video helper has it
    // stopped, also one that starts its helper while we wait.
    while (FMaking > 0) {
        FIdle.wait_for(Lock, std::chrono::milliseconds(20));
        if (FMaking > 0) {
            Lock.unlock();
            CancelVideoFrames();
            Lock.lock();
        }
    }
    FMade.clear();
    FWorkingThreads = 0;
    Lock.unlock();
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
