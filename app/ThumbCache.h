#pragma once

#include "PLException.h"

#include <QHash>
#include <QImage>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class QFile;
class QThread;
class TThumbCache;

// Img is null when no thumbnail could be made; it is only valid for the call.
using TThumbMadeEvent = std::function<void(TThumbCache *Sender, const QString &FileName, const QImage &Img)>;
// True when the owner knows the file and stored the position.
using TThumbSetCachePosEvent = std::function<bool(TThumbCache *Sender, const QString &FileName, qint64 Pos)>;
// True when a position is known; Pos receives it.
using TThumbGetCachePosEvent = std::function<bool(TThumbCache *Sender, const QString &FileName, qint64 &Pos)>;
// What a worker runs for one file.
using TThumbMaker = std::function<QImage(const QString &FileName, int MaxW, int MaxH)>;

class EThumbCacheError : public Exception
{
public:
    using Exception::Exception;
};

// Thumbnails at three levels: a memory cache of the most recently added ones,
// one ".thumbs" file per project holding every thumbnail made so far, and a
// few workers that make the missing ones, newest request first.
//
// The ".thumbs" file (little-endian): "PLTHUMBS", an int64 that is the file's
// size at its last clean close (-1 before the first), then records: int64
// offset of the next record, int32 N, N UTF-16 units of the file name, the
// picture header "JFIF", a zero byte, three spare bytes, int32 L, and L bytes
// of JPEG. The owner keeps, per file, the offset of its picture header.
//
// Everything runs on the main thread except the workers, which make a QImage
// and its JPEG bytes; the main thread only appends those to the file, which
// it alone writes. The cache owns and joins the workers. File names compare case-sensitively.
class TThumbCache : public QObject
{
    Q_OBJECT
public:
    TThumbCache();
    ~TThumbCache() override;

    void OpenCacheFile(const QString &FileName);
    void CloseCacheFile();
    // Reports every record of the open file, in file order, through OnThumbSetPos.
    void ReadThumbList();
    // The thumbnail at once when it is in memory or in the file; otherwise a
    // request is queued, a null image returned and OnThumbMade follows.
    QImage GetThumb(const QString &FileName, int MaxW, int MaxH);

    bool Busy() const { return FWorkingThreads > 0; }
    int ThumbsInMem() const { return FThumbsInMem; }
    void SetThumbsInMem(int Value);
    int MaxThreads() const { return FMaxThreads; }
    void SetMaxThreads(int Value) { FMaxThreads = Value; }
    bool Stopping() const { return FStopping; }
    QString FileName() const { return FFileName; }
    int WorkingThreads() const { return FWorkingThreads; }

    TThumbMadeEvent OnThumbMade;
    TThumbSetCachePosEvent OnThumbSetPos;
    TThumbGetCachePosEvent OnThumbGetPos;
    // The routine the workers run (MakeThumbnail); read when a worker starts.
    TThumbMaker ThumbMaker;

protected:
    virtual QFile *OpenCacheStream();
    QFile *GetCacheStream() const { return FStream.get(); }

private:
    struct TRequest {
        quint16 MaxW = 0;
        quint16 MaxH = 0;
        quint32 Stamp = 0;
        bool Running = false;
    };
    struct TWorker;

    void CloseCacheStream();
    void StopThumbThreads();
    void ProcessThumbQueue();
    void ThumbThreadDone(quint64 Id);
    QImage LoadFromCacheFile(const QString &FileName);
    // Appends the record of a thumbnail the worker already encoded.
    bool SaveToCacheFile(const QString &FileName, const QImage &Img, const QByteArray &Jpeg);
    void AddToMemCache(const QString &FileName, const QImage &Img);
    void TrimMemCache(int N);
    QFile *OpenStreamOnce(bool &Invalid);

    QString FFileName;
    std::unique_ptr<QFile> FStream;
    QMap<QString, TRequest> FQueue;
    int FWorkingThreads = 0;
    int FMaxThreads = 5;
    QList<QString> FOrderedMemCache;
    QHash<QString, QImage> FIndexedMemCache;
    int FThumbsInMem = 200;
    quint32 FCounter = 1;
    bool FStopping = false;
    QHash<quint64, std::shared_ptr<TWorker>> FWorkers;
    quint64 FNextWorkerId = 1;
};

// A 24-bit thumbnail of the file fitted into MaxW x MaxH, or a null image.
// Safe on any thread.
QImage MakeThumbnail(const QString &FileName, int MaxW, int MaxH);
// The file's picture decoded at the strongest JPEG reduction (down to 1/8) at
// which it still exceeds the box in both directions; null when it cannot be
// read or would need more than 256 MB decoded. Files the reader does not know
// go to GetShellThumbnail.
QImage LoadThumbnailImage(const QString &FileName, int MaxW, int MaxH);
// The size a picture of Full size is decoded at for the box (the halving rule
// above); Full itself when MaxW or MaxH is 0.
QSize ThumbnailReaderSize(const QSize &Full, int MaxW, int MaxH);
// The desktop's cached thumbnail (~/.cache/thumbnails) of the file when it is
// current, else for a video a frame made by our helper process (and stored in
// that cache), fitted into MaxW x MaxW. Never runs an outside thumbnailer.
QImage GetShellThumbnail(const QString &FileName, int MaxW);
