#pragma once

#include "PLException.h"

#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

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
// A fixed set of worker threads, owned and joined by the cache, makes the
// thumbnails: each takes the newest waiting request, makes the QImage and its
// JPEG bytes, and hands both back. The main thread collects what arrived in
// one go: it appends the records to the file, which it alone writes, and
// raises the events. At most MaxHeldThumbs thumbnails are made and not yet
// collected: past that the workers wait for the main thread, however long it
// is held up. File names compare case-sensitively.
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
    // Forgets the waiting requests for which Wanted answers false (rows that
    // left the screen); requests a worker has taken are made all the same.
    // Wanted runs with the workers' lock held: it must not call the cache.
    void DropWaiting(const std::function<bool(const QString &FileName)> &Wanted);

    // Thumbnails made or being made that have not yet been handed to the
    // owner.
    static constexpr int MaxHeldThumbs = 256;

    // A request is being made, or made and not yet handed to the owner.
    bool Busy() const { return WorkingThreads() > 0; }
    int ThumbsInMem() const { return FThumbsInMem; }
    void SetThumbsInMem(int Value);
    int MaxThreads() const { return FMaxThreads; }
    void SetMaxThreads(int Value);
    bool Stopping() const { return FStopping; }
    QString FileName() const { return FFileName; }
    int WorkingThreads() const;

    TThumbMadeEvent OnThumbMade;
    TThumbSetCachePosEvent OnThumbSetPos;
    TThumbGetCachePosEvent OnThumbGetPos;
    // The routine the workers run (MakeThumbnail); a request keeps the one
    // set when it was queued.
    TThumbMaker ThumbMaker;

protected:
    virtual QFile *OpenCacheStream();
    QFile *GetCacheStream() const { return FStream.get(); }

private:
    struct TRequest {
        quint16 MaxW = 0;
        quint16 MaxH = 0;
        bool Running = false;
        // Its place among the waiting requests (while not running).
        std::list<QString>::iterator Waiting;
        TThumbMaker Maker;
    };
    struct TJob {
        QString FileName;
        int MaxW = 0;
        int MaxH = 0;
        TThumbMaker Maker;
        quint64 Generation = 0;
    };
    struct TMade {
        QString FileName;
        QImage Img;
        QByteArray Jpeg;
        quint64 Generation = 0;
        qint64 PicturePos = -1;
    };

    void CloseCacheStream();
    void StopThumbThreads();
    // Hands the newest waiting request to a worker when one is free and the
    // limit allows; true when it did. FLock held.
    bool ProcessThumbQueue();
    // Starts the threads the handed-out requests need; FLock held.
    void StartWorkers();
    void WorkerLoop();
    // On the main thread: everything the workers have made since the last call.
    void ThumbThreadDone();
    QImage LoadFromCacheFile(const QString &FileName);
    // Appends the records of thumbnails the workers already encoded, in one
    // write, and notes each picture's position.
    void SaveToCacheFile(QList<TMade> &Made);
    void AddToMemCache(const QString &FileName, const QImage &Img);
    void TrimMemCache(int N);
    QFile *OpenStreamOnce(bool &Invalid);

    QString FFileName;
    std::unique_ptr<QFile> FStream;
    int FMaxThreads = 5;
    QList<QString> FOrderedMemCache;
    QHash<QString, QImage> FIndexedMemCache;
    int FThumbsInMem = 200;
    bool FStopping = false;
    std::vector<std::unique_ptr<QThread>> FThreads; // the workers, started as needed
    QTimer FCollectTimer;

    // FLock guards everything below it, shared by the main thread and the workers.
    mutable std::mutex FLock;
    std::condition_variable FWake; // a job was handed out, or the workers must end
    std::condition_variable FIdle; // a worker finished a job
    QHash<QString, TRequest> FQueue;
    std::list<QString> FWaiting; // waiting requests, the newest first
    std::deque<TJob> FHandedOut; // given to the workers, not yet taken by one
    int FMaking = 0;             // handed out or being made
    int FWorkingThreads = 0;     // handed out, being made or made and not yet collected
    int FWorkerLimit = 5;        // FMaxThreads, for the workers
    QList<TMade> FMade;
    int FCollecting = 0; // taken from FMade by the main thread, not yet handed over
    bool FCollectPosted = false;
    quint64 FGeneration = 0; // rises at every stop; older results are dropped
    bool FQuit = false;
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
