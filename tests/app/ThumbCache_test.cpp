/*
 * Tests a thumbnail cache that keeps generated thumbnails in a single append-only ".thumbs" file,
 * in a memory cache, and in a pool of worker threads that make missing ones. Each test wires a
 * TThumbCache to an Owner whose callbacks record the file positions the cache reports and the
 * thumbnails it delivers. For picture-header offsets the owner plays the part of the file list:
 * OnThumbSetPos stores them and OnThumbGetPos hands them back. Gate blocks the workers so that
 * tests can hold them and inspect queue order and concurrency. HandMadeFile writes the on-disk
 * layout byte by byte so that readers can be fed exact or damaged files.
 */
#include "ThumbCache.h"

#include "TestUtil.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>
#include <QtEndian>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace
{

using testutil::ReadFileBytes;
using testutil::WaitFor;
using testutil::WriteFileBytes;

// Encodes a single-colour picture in memory at quality 90, so the cached copies decode to about
// the same colour that the tests check.
QByteArray Jpeg(int w, int h, QColor color)
{
    QImage img(w, h, QImage::Format_RGB888);
    img.fill(color);
    QByteArray data;
    QBuffer buf(&data);
    buf.open(QIODevice::WriteOnly);
    QImageWriter writer(&buf, "jpeg");
    writer.setQuality(90);
    EXPECT_TRUE(writer.write(img));
    return data;
}

// Fixed-width little-endian encoders for the 8-byte offsets and 4-byte lengths of the file layout.
QByteArray Le64(qint64 v)
{
    QByteArray b(8, '\0');
    qToLittleEndian<qint64>(v, b.data());
    return b;
}

QByteArray Le32(qint32 v)
{
    QByteArray b(4, '\0');
    qToLittleEndian<qint32>(v, b.data());
    return b;
}

// A ".thumbs" file built by hand; Pictures holds the picture-header offsets.
struct HandMadeFile {
    // Every file opens with the 8-byte magic and an 8-byte marker; -1 marks a file that is open or
    // was never closed cleanly.
    QByteArray Bytes = QByteArray("PLTHUMBS") + Le64(-1);
    // Offsets of each record's picture header, which are the positions the cache reports to its
    // owner.
    QList<qint64> Pictures;
    // Offsets where each record begins, that is, of its 8-byte next-record field; the damage cases
    // patch bytes relative to these.
    QList<qint64> Starts;

    // Appends one record: 8-byte offset of the record's end, 4-byte name length in UTF-16 units,
    // the name as UTF-16LE, an 8-byte picture header and a 4-byte picture length, then the picture
    // bytes.
    void Add(const QString &name, const QByteArray &jpeg)
    {
        const qint64 start = Bytes.size();
        // Two bytes per UTF-16 unit, so the stored name length counts characters, not bytes.
        QByteArray nameBytes(name.size() * 2, '\0');
        for (int i = 0; i < name.size(); ++i)
            qToLittleEndian<quint16>(name.at(i).unicode(), nameBytes.data() + 2 * i);
        // For "/p/a.jpg" as the first record, start = 16 and the name takes 16 bytes, so the
        // picture header sits at 16 + 12 + 16 = 44 and end = 44 + 12 + jpeg size.
        const qint64 end = start + 12 + nameBytes.size() + 12 + jpeg.size();
        Bytes += Le64(end) + Le32(name.size()) + nameBytes + QByteArray("JFIF\0\0\0\0", 8) +
                 Le32(jpeg.size()) + jpeg;
        Starts.append(start);
        Pictures.append(start + 12 + nameBytes.size());
    }
    // The marker of a clean close.
    QByteArray Closed() const
    {
        // A copy, so the open-file bytes stay usable for cases that need an unclosed or re-marked
        // file.
        QByteArray b = Bytes;
        b.replace(8, 8, Le64(b.size()));
        return b;
    }
};

qint64 Marker(const QByteArray &file)
{
    // -2 for a file too short to hold a marker, a value that equals neither -1 nor any file size.
    return file.size() < 16 ? -2 : qFromLittleEndian<qint64>(file.constData() + 8);
}

// The cache's owner: remembers positions like the file list does.
struct Owner {
    // Last reported position per name; a later report of the same name overwrites the earlier one,
    // as with duplicate records.
    QHash<QString, qint64> Pos;
    QList<QPair<QString, qint64>> Reported;
    QList<QPair<QString, bool>> Made;
    // When false, OnThumbSetPos still records the report but refuses the position, which the cache
    // takes as the owner having no such file.
    bool KnowsFiles = true;

    void Attach(TThumbCache &cache)
    {
        // Every position report is logged in Reported, including refused ones, so the tests can
        // compare the write order with the read order.
        cache.OnThumbSetPos = [this](TThumbCache *, const QString &name, qint64 pos) {
            EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
            Reported.append({name, pos});
            if (!KnowsFiles)
                return false;
            Pos[name] = pos;
            return true;
        };
        cache.OnThumbGetPos = [this](TThumbCache *, const QString &name, qint64 &pos) {
            const auto it = Pos.constFind(name);
            // A missing or negative position means the cache must not look in the file.
            if (it == Pos.constEnd() || *it < 0)
                return false;
            pos = *it;
            return true;
        };
        cache.OnThumbMade = [this](TThumbCache *, const QString &name, const QImage &img) {
            // Every event of the cache runs on the main thread.
            EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
            Made.append({name, !img.isNull()});
        };
    }
};

// Holds the workers until opened; counts how many run at once.
struct Gate {
    std::mutex M;
    std::condition_variable Cv;
    bool Open = false;
    std::atomic<int> Running{0};
    std::atomic<int> MaxRunning{0};
    QStringList Started; // under M

    // Each call of the returned maker blocks the worker until Release and logs the file name in
    // start order. It then makes a real thumbnail, so the results can be written and read back.
    TThumbMaker Maker()
    {
        return [this](const QString &file, int w, int h) {
            // Running goes up before the worker waits, so MaxRunning counts workers held at the
            // gate at the same time.
            const int now = ++Running;
            int seen = MaxRunning.load();
            // Compare-and-swap loop that raises MaxRunning to now unless another worker has
            // already stored a larger value; a failed exchange reloads seen.
            while (now > seen && !MaxRunning.compare_exchange_weak(seen, now)) {
            }
            {
                std::unique_lock<std::mutex> lock(M);
                Started.append(QFileInfo(file).fileName());
                // The predicate guards against spurious wakeups and lets workers arriving after
                // Release pass without waiting.
                Cv.wait(lock, [this] { return Open; });
            }
            // Decremented before the thumbnail is made, so Running drops to zero only when every
            // held worker has passed the gate.
            --Running;
            return MakeThumbnail(file, w, h);
        };
    }
    void Release()
    {
        std::lock_guard<std::mutex> lock(M);
        Open = true;
        Cv.notify_all();
    }
    QStringList StartedNow()
    {
        std::lock_guard<std::mutex> lock(M);
        return Started;
    }
};

// Images the counting maker made that are still held by someone.
std::atomic<int> LiveThumbs{0};

// A plain thumbnail whose pixels are freed, and counted, when the last copy
// of it goes.
QImage CountedThumbnail(int w, int h)
{
    // RGB32 takes four bytes per pixel; the buffer is filled with mid-grey so the image is valid
    // to draw.
    auto *pixels = new uchar[size_t(w) * h * 4];
    memset(pixels, 0x80, size_t(w) * h * 4);
    ++LiveThumbs;
    // The cleanup function given to QImage runs when the last shared copy is gone, so LiveThumbs
    // counts thumbnails still referenced anywhere, in queues, memory cache or callers.
    return QImage(
        pixels, w, h, QImage::Format_RGB32,
        [](void *p) {
            delete[] static_cast<uchar *>(p);
            --LiveThumbs;
        },
        pixels);
}

class ThumbCacheTest : public testing::Test
{
protected:
    // Every test writes pictures and cache files under this temporary directory, so a directory
    // that failed to create stops the test at once.
    void SetUp() override { ASSERT_TRUE(Dir.isValid()); }
    QString Picture(const QString &name, QColor color = Qt::red, int w = 64, int h = 48)
    {
        const QString path = Dir.filePath("pics/" + name);
        EXPECT_TRUE(WriteFileBytes(path, Jpeg(w, h, color)));
        return path;
    }
    // The cache directory does not exist beforehand; the tests expect the cache to create it when
    // opening the file.
    QString CacheName() const { return Dir.filePath("cache/0000000A.thumbs"); }

    QTemporaryDir Dir;
};

TEST_F(ThumbCacheTest, NewFileIsSixteenBytesAndCleanCloseWritesTheSize)
{
    TThumbCache cache;
    Owner owner;
    owner.Attach(cache);
    // A newly opened file holds only the 16-byte header, with -1 as the marker until a clean
    // close.
    cache.OpenCacheFile(CacheName());
    EXPECT_EQ(ReadFileBytes(CacheName()), QByteArray("PLTHUMBS") + Le64(-1));

    const QString a = Picture("a.jpg", Qt::red), b = Picture("b.jpg", Qt::blue);
    // A thumbnail not yet known comes back null and is queued for a worker; OnThumbMade reports it
    // later.
    EXPECT_TRUE(cache.GetThumb(a, 32, 32).isNull());
    EXPECT_TRUE(cache.GetThumb(b, 32, 32).isNull());
    ASSERT_TRUE(WaitFor([&] { return owner.Made.size() == 2; }));
    cache.CloseCacheFile();
    const QByteArray file = ReadFileBytes(CacheName());
    // A clean close writes the file's own length into the marker, which is how a later open tells
    // a complete file from a damaged one.
    EXPECT_EQ(Marker(file), file.size());

    // Reopened, the records come back in file order at the positions the
    // owner was given when they were written.
    const auto written = owner.Reported;
    owner.Reported.clear();
    cache.OpenCacheFile(CacheName());
    cache.ReadThumbList();
    // Positions read back equal those handed out while writing, record by record and in the same
    // order.
    EXPECT_EQ(owner.Reported, written);
    // Reading the list leaves a cleanly closed file's length unchanged.
    EXPECT_EQ(ReadFileBytes(CacheName()).size(), file.size());
}

TEST_F(ThumbCacheTest, HandMadeFileReportsEveryRecordInFileOrder)
{
    HandMadeFile made;
    made.Add("/p/a.jpg", Jpeg(8, 8, Qt::red));
    made.Add("/p/b.jpg", Jpeg(8, 8, Qt::green));
    made.Add("/p/a.jpg", Jpeg(8, 8, Qt::blue));
    // The file is written with a correct marker, so the only thing checked here is how the records
    // are read.
    ASSERT_TRUE(WriteFileBytes(CacheName(), made.Closed()));

    TThumbCache cache;
    Owner owner;
    owner.Attach(cache);
    cache.OpenCacheFile(CacheName());
    cache.ReadThumbList();
    // Both records for "/p/a.jpg" are reported, each at its own picture offset, rather than being
    // merged.
    const QList<QPair<QString, qint64>> expected = {
        {"/p/a.jpg", made.Pictures[0]}, {"/p/b.jpg", made.Pictures[1]}, {"/p/a.jpg", made.Pictures[2]}};
    EXPECT_EQ(owner.Reported, expected);
    // The later record of a name supersedes the earlier one.
    const QImage a = cache.GetThumb("/p/a.jpg", 8, 8);
    ASSERT_FALSE(a.isNull());
    // Blue, the third record, wins because its report overwrote the owner's position for the name.
    // Made stays empty because the picture came from the file, not from a worker.
    EXPECT_GT(QColor(a.pixel(4, 4)).blue(), 200);
    EXPECT_TRUE(owner.Made.isEmpty());
}

TEST_F(ThumbCacheTest, DamagedOrHostileFilesAreEmptied)
{
    HandMadeFile good;
    good.Add("/p/one.jpg", Jpeg(8, 8, Qt::red));
    good.Add("/p/two.jpg", Jpeg(8, 8, Qt::green));
    const qint64 second = good.Starts[1];
    const qint64 secondPic = good.Pictures[1];

    // Patches the marker to match the damaged length, so every such case fails on its records, not
    // on the marker.
    const auto closed = [](QByteArray b) { return b.replace(8, 8, Le64(b.size())); };
    const struct {
        const char *name;
        QByteArray bytes;
    } cases[] = {
        {"marker one byte short", QByteArray(good.Bytes).replace(8, 8, Le64(good.Bytes.size() - 1))},
        {"marker one byte long", QByteArray(good.Bytes).replace(8, 8, Le64(good.Bytes.size() + 1))},
        {"never closed cleanly", good.Bytes},
        {"wrong magic", closed(QByteArray(good.Bytes).replace(0, 8, "PLTHUMBZ"))},
        {"shorter than the header", QByteArray("PLTHUM")},
        {"backward next offset", closed(QByteArray(good.Bytes).replace(second, 8, Le64(16)))},
        {"next offset pointing at itself", closed(QByteArray(good.Bytes).replace(second, 8, Le64(second)))},
        {"name length 2^31-1", closed(QByteArray(good.Bytes).replace(second + 8, 4, Le32(2147483647)))},
        {"negative name length", closed(QByteArray(good.Bytes).replace(second + 8, 4, Le32(-4)))},
        {"picture length past the end", closed(QByteArray(good.Bytes)
                                                   .replace(secondPic + 8, 4, Le32(2147483000))
                                                   .replace(second, 8, Le64(secondPic + 12 + 2147483000LL)))},
        {"lengths that do not add up", closed(QByteArray(good.Bytes).replace(secondPic + 8, 4, Le32(3)))},
        {"truncated record", closed(good.Bytes.left(good.Bytes.size() - 10))},
        {"truncated record head", closed(good.Bytes.left(second + 6))},
        {"picture header without JFIF", closed(QByteArray(good.Bytes).replace(secondPic, 4, "GIF8"))},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WriteFileBytes(CacheName(), c.bytes));
        TThumbCache cache;
        Owner owner;
        owner.Attach(cache);
        cache.OpenCacheFile(CacheName());
        cache.ReadThumbList();
        EXPECT_TRUE(owner.Reported.isEmpty());
        // Any damage makes the cache discard the file down to a fresh 16-byte header with the open
        // marker, instead of reading up to the bad record.
        EXPECT_EQ(ReadFileBytes(CacheName()), QByteArray("PLTHUMBS") + Le64(-1));
        // A position the owner still holds from before finds nothing.
        owner.Pos["/p/one.jpg"] = good.Pictures[0];
        EXPECT_TRUE(cache.GetThumb("/p/one.jpg", 8, 8).isNull());
    }
    // The undamaged file itself is kept.
    ASSERT_TRUE(WriteFileBytes(CacheName(), good.Closed()));
    TThumbCache cache;
    Owner owner;
    owner.Attach(cache);
    cache.OpenCacheFile(CacheName());
    cache.ReadThumbList();
    // Control case: the same records, properly closed, are both reported.
    EXPECT_EQ(owner.Reported.size(), 2);
}

TEST_F(ThumbCacheTest, PictureThatDoesNotDecodeIsMadeAgain)
{
    const QString pic = Picture("broken.jpg", Qt::yellow);
    HandMadeFile made;
    // 300 bytes that are not a JPEG, so reading the record fails and the cache falls back to a
    // worker.
    made.Add(pic, QByteArray(300, 'x'));
    ASSERT_TRUE(WriteFileBytes(CacheName(), made.Closed()));
    const qint64 oldSize = made.Bytes.size();

    TThumbCache cache;
    Owner owner;
    owner.Attach(cache);
    cache.OpenCacheFile(CacheName());
    cache.ReadThumbList();
    ASSERT_EQ(owner.Pos.value(pic), made.Pictures[0]);
    // The record is found through the owner's position, but decoding fails, so the request goes to
    // a worker and the result is null.
    EXPECT_TRUE(cache.GetThumb(pic, 16, 16).isNull());
    ASSERT_TRUE(WaitFor([&] { return owner.Made.size() == 1; }));
    EXPECT_TRUE(owner.Made[0].second);
    // The new record was appended at the old end: the file position had been
    // put back after the failed read.
    EXPECT_EQ(owner.Pos.value(pic), oldSize + 12 + 2 * pic.size());
    const QImage again = cache.GetThumb(pic, 16, 16);
    ASSERT_FALSE(again.isNull());
    cache.CloseCacheFile();
    owner.Reported.clear();
    cache.OpenCacheFile(CacheName());
    cache.ReadThumbList();
    // Both the undecodable record and its replacement remain in the file; nothing is removed in
    // place.
    EXPECT_EQ(owner.Reported.size(), 2);
}

TEST_F(ThumbCacheTest, NewestWaitingRequestRunsFirstAndRunningOnesKeepTheirPlace)
{
    Gate gate; // outlives the cache and its workers
    TThumbCache cache;
    cache.ThumbMaker = gate.Maker();
    // A single worker makes the order of starts fully observable.
    cache.SetMaxThreads(1);
    Owner owner;
    owner.Attach(cache);
    cache.OpenCacheFile(CacheName());
    QStringList files;
    for (const char *n : {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg"})
        files.append(Picture(n));
    for (const QString &f : files)
        cache.GetThumb(f, 16, 16);
    ASSERT_TRUE(WaitFor([&] { return gate.StartedNow().size() == 1; }));
    // The waiting queue runs newest first, so asking for b again moves it ahead of e, d and c. The
    // queue had been e, d, c, b behind the running a.
    cache.GetThumb(files[1], 16, 16); // b waits: it becomes the newest
    cache.GetThumb(files[0], 16, 16); // a runs: nothing changes
    EXPECT_EQ(cache.WorkingThreads(), 1);
    gate.Release();
    ASSERT_TRUE(WaitFor([&] { return owner.Made.size() == 5; }));
    // a was already running, b was re-requested last, then the rest go newest first.
    EXPECT_EQ(gate.StartedNow(), QStringList({"a.jpg", "b.jpg", "e.jpg", "d.jpg", "c.jpg"}));
    EXPECT_EQ(gate.MaxRunning.load(), 1);
    EXPECT_FALSE(cache.Busy());
}

TEST_F(ThumbCacheTest, NeverMoreThanFiveWorkers)
{
    Gate gate; // outlives the cache and its workers
    TThumbCache cache;
    cache.ThumbMaker = gate.Maker();
    Owner owner;
    owner.Attach(cache);
    cache.OpenCacheFile(CacheName());
    // Without SetMaxThreads, five workers start and the other seven wait.
    for (int i = 0; i < 12; ++i)
        cache.GetThumb(Picture(QString("p%1.jpg").arg(i)), 16, 16);
    ASSERT_TRUE(WaitFor([&] { return gate.StartedNow().size() == 5; }));
    EXPECT_EQ(cache.WorkingThreads(), 5);
    // Gives any extra worker time to start, so a sixth one would show up in Started.
    QThread::msleep(50);
    EXPECT_EQ(gate.StartedNow().size(), 5);
    gate.Release();
    ASSERT_TRUE(WaitFor([&] { return owner.Made.size() == 12; }));
    EXPECT_EQ(gate.MaxRunning.load(), 5);
    EXPECT_EQ(cache.WorkingThreads(), 0);
}

// The main thread is held up (a long save, a sort, a walk over every screen)
// while the workers finish thumbnail after thumbnail: only so many wait for
// it, the workers go on once it collects them, and every request is served.
TEST_F(ThumbCacheTest, ABusyMainThreadHoldsNoMoreThanTheLimit)
{
    constexpr int Requests = 3000;
    std::atomic<int> made{0};
    int mostHeld = 0;
    {
        TThumbCache cache;
        // This maker never blocks, so the only brake on the workers is the cache's limit on
        // results waiting for the main thread.
        cache.ThumbMaker = [&](const QString &, int w, int h) {
            ++made;
            return CountedThumbnail(w, h);
        };
        Owner owner;
        owner.Attach(cache);
        // Keeps the Owner's handler so the wrapper can sample LiveThumbs at each collected result
        // and still record it.
        const TThumbMadeEvent record = cache.OnThumbMade;
        cache.OnThumbMade = [&](TThumbCache *sender, const QString &name, const QImage &img) {
            mostHeld = std::max(mostHeld, LiveThumbs.load());
            record(sender, name, img);
        };
        cache.OpenCacheFile(CacheName());
        for (int i = 0; i < Requests; ++i)
            cache.GetThumb(Dir.filePath(QString("busy/%1.jpg").arg(i)), 32, 32);
        // No event loop: wait until the workers stop making.
        for (int last = -1, still = 0; still < 6 && made < Requests; QThread::msleep(50)) {
            still = made == last ? still + 1 : 0;
            last = made;
        }
        // With no event loop, nothing is collected, so at most MaxHeldThumbs results exist, and
        // the workers have stopped making more.
        EXPECT_LE(LiveThumbs.load(), TThumbCache::MaxHeldThumbs);
        EXPECT_LE(made.load(), TThumbCache::MaxHeldThumbs);
        EXPECT_TRUE(cache.Busy());

        // Collected, the rest are made; what waits plus the memory cache
        // stays within the bounds all along.
        ASSERT_TRUE(WaitFor([&] { return owner.Made.size() == Requests; }, 30000));
        EXPECT_EQ(made.load(), Requests);
        // While results are collected, live thumbnails never exceed those waiting plus those the
        // memory cache may keep.
        EXPECT_LE(mostHeld, TThumbCache::MaxHeldThumbs + cache.ThumbsInMem());
        EXPECT_EQ(std::count_if(owner.Made.begin(), owner.Made.end(), [](const auto &m) { return m.second; }),
                  Requests);
        EXPECT_FALSE(cache.Busy());
        cache.CloseCacheFile();
        EXPECT_EQ(LiveThumbs.load(), 0);
    }
    EXPECT_EQ(LiveThumbs.load(), 0);
}

// Requests whose rows left the screen are forgotten before a worker takes
// them; those being made finish, and a forgotten file can be asked again.
TEST_F(ThumbCacheTest, UnwantedWaitingRequestsAreDroppedAndRunningOnesFinish)
{
    Gate gate; // outlives the cache and its workers
    TThumbCache cache;
    cache.ThumbMaker = gate.Maker();
    cache.SetMaxThreads(2);
    Owner owner;
    owner.Attach(cache);
    cache.OpenCacheFile(CacheName());
    QStringList files;
    for (const char *n : {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg", "f.jpg"})
        files.append(Picture(n));
    for (const QString &f : files)
        cache.GetThumb(f, 16, 16);
    ASSERT_TRUE(WaitFor([&] { return gate.StartedNow().size() == 2; }));
    // a and b run; of the waiting f, e, d and c only c is still on screen.
    cache.DropWaiting([&](const QString &name) { return name == files[2]; });
    gate.Release();
    ASSERT_TRUE(WaitFor([&] { return owner.Made.size() == 3 && !cache.Busy(); }));
    // Returns false throughout, so this only runs the event loop for 100 ms to let any late result
    // arrive.
    WaitFor([] { return false; }, 100);
    EXPECT_EQ(gate.StartedNow(), QStringList({"a.jpg", "b.jpg", "c.jpg"}));
    EXPECT_EQ(owner.Made.size(), 3);

    // The request for d was forgotten, not remembered as done, so asking again queues it afresh.
    EXPECT_TRUE(cache.GetThumb(files[3], 16, 16).isNull());
    ASSERT_TRUE(WaitFor([&] { return owner.Made.size() == 4; }));
    EXPECT_EQ(owner.Made.last(), qMakePair(files[3], true));
}

TEST_F(ThumbCacheTest, MemoryCacheDropsTheFirstAddedWhateverWasUsed)
{
    TThumbCache cache;
    Owner owner;
    owner.Attach(cache);
    cache.OpenCacheFile(CacheName());
    QStringList files;
    for (int i = 0; i < 201; ++i)
        files.append(Picture(QString("m%1.jpg").arg(i, 3, 10, QChar('0')), Qt::gray, 8, 8));
    for (int i = 0; i < 200; ++i)
        cache.GetThumb(files[i], 8, 8);
    ASSERT_TRUE(WaitFor([&] { return owner.Made.size() == 200; }, 30000));
    // Workers finish in any order; the memory keeps the order of adding.
    const QString first = owner.Made[0].first, second = owner.Made[1].first;
    // Drawing the first one does not make it younger.
    EXPECT_FALSE(cache.GetThumb(first, 8, 8).isNull());
    // The test expects this 201st thumbnail to push out the first one added, even though that one
    // was just used.
    cache.GetThumb(files[200], 8, 8);
    ASSERT_TRUE(WaitFor([&] { return owner.Made.size() == 201; }));
    // Not in memory any more; the owner forgets its position, so only the
    // memory could have answered.
    owner.Pos.clear();
    // Null here shows that the first thumbnail left the memory cache, because the owner no longer
    // gives positions to read from the file.
    EXPECT_TRUE(cache.GetThumb(first, 8, 8).isNull());
    EXPECT_FALSE(cache.GetThumb(second, 8, 8).isNull());
    EXPECT_FALSE(cache.GetThumb(files[200], 8, 8).isNull());
    // A thumbnail the caller holds survives its trimming from memory.
    const QImage held = cache.GetThumb(owner.Made[100].first, 8, 8);
    ASSERT_FALSE(held.isNull());
    // A smaller capacity trims at once.
    cache.SetThumbsInMem(10);
    EXPECT_EQ(held.size(), QSize(8, 8));
    EXPECT_NEAR(QColor(held.pixel(4, 4)).red(), QColor(Qt::gray).red(), 4);
    // Added in the order workers delivered them, so the order of Made is the memory cache's adding
    // order.
    EXPECT_TRUE(cache.GetThumb(owner.Made[190].first, 8, 8).isNull());
    EXPECT_FALSE(cache.GetThumb(owner.Made[191].first, 8, 8).isNull());
    EXPECT_FALSE(cache.GetThumb(owner.Made[200].first, 8, 8).isNull());
}

TEST_F(ThumbCacheTest, NamesDifferingOnlyInCaseAreTwoFiles)
{
    TThumbCache cache;
    Owner owner;
    owner.Attach(cache);
    cache.OpenCacheFile(CacheName());
    const QString upper = Picture("A.jpg", Qt::red), lower = Picture("a.jpg", Qt::blue);
    cache.GetThumb(upper, 16, 16);
    cache.GetThumb(lower, 16, 16);
    ASSERT_TRUE(WaitFor([&] { return owner.Made.size() == 2; }));
    const QImage u = cache.GetThumb(upper, 16, 16), l = cache.GetThumb(lower, 16, 16);
    ASSERT_FALSE(u.isNull());
    ASSERT_FALSE(l.isNull());
    EXPECT_GT(QColor(u.pixel(8, 8)).red(), 200);
    EXPECT_GT(QColor(l.pixel(8, 8)).blue(), 200);
    // Case-differing names got separate records at different offsets.
    EXPECT_NE(owner.Pos.value(upper), owner.Pos.value(lower));
}

TEST_F(ThumbCacheTest, ClosingWhileWorkersRunReturnsAndWritesNothing)
{
    Gate gate; // outlives the cache and its workers
    TThumbCache cache;
    cache.ThumbMaker = gate.Maker();
    Owner owner;
    owner.Attach(cache);
    cache.OpenCacheFile(CacheName());
    for (int i = 0; i < 3; ++i)
        cache.GetThumb(Picture(QString("w%1.jpg").arg(i)), 16, 16);
    ASSERT_TRUE(WaitFor([&] { return gate.StartedNow().size() == 3; }));
    // Releases the workers from another thread after 100 ms, because CloseCacheFile blocks on this
    // thread until they finish.
    std::thread opener([&] {
        QThread::msleep(100);
        gate.Release();
    });
    cache.CloseCacheFile();
    opener.join();
    EXPECT_FALSE(cache.Busy());
    // Another project's file opened at once gets nothing of the old results.
    const QString other = Dir.filePath("cache/0000000B.thumbs");
    cache.OpenCacheFile(other);
    WaitFor([] { return false; }, 100);
    EXPECT_TRUE(owner.Made.isEmpty());
    // The closed file holds only the header, with its length of 16 as the marker: nothing the
    // workers finished was written.
    EXPECT_EQ(ReadFileBytes(CacheName()), QByteArray("PLTHUMBS") + Le64(16));
    EXPECT_EQ(ReadFileBytes(other), QByteArray("PLTHUMBS") + Le64(-1));
}

TEST_F(ThumbCacheTest, ThumbnailsArrivingTogetherAreEachWrittenWhereTheOwnerWasTold)
{
    Gate gate; // outlives the cache and its workers
    TThumbCache cache;
    cache.ThumbMaker = gate.Maker();
    Owner owner;
    owner.Attach(cache);
    cache.OpenCacheFile(CacheName());
    QStringList files;
    QHash<QString, QColor> colours;
    for (int i = 0; i < 40; ++i) {
        const QColor c = QColor::fromHsv(i * 9, 255, 255);
        files.append(Picture(QString("t%1.jpg").arg(i), c, 24, 24));
        colours[files.last()] = c;
        cache.GetThumb(files.last(), 24, 24);
    }
    // All are made while the main thread is away, so they are collected together.
    gate.Release();
    // The main thread sleeps without an event loop, so all 40 results are waiting when collection
    // starts.
    QThread::msleep(300);
    ASSERT_TRUE(WaitFor([&] { return owner.Made.size() == 40; }));
    EXPECT_FALSE(cache.Busy());
    // A capacity of zero empties the memory cache, so each GetThumb below must read its picture
    // from the file.
    cache.SetThumbsInMem(0);
    for (const QString &f : files) {
        SCOPED_TRACE(f.toStdString());
        const QImage img = cache.GetThumb(f, 24, 24); // read back from the file
        ASSERT_FALSE(img.isNull());
        EXPECT_NEAR(QColor(img.pixel(12, 12)).hue(), colours[f].hue(), 8);
    }
    cache.CloseCacheFile();
    const auto written = owner.Reported;
    ASSERT_EQ(written.size(), 40);
    owner.Reported.clear();
    cache.OpenCacheFile(CacheName());
    cache.ReadThumbList();
    EXPECT_EQ(owner.Reported, written);
}

// Results that are made but not yet collected when the project closes, or
// that follow one whose handler closed it, belong to no project any more.
TEST_F(ThumbCacheTest, ResultsOfAClosedProjectAreDroppedAndTheWorkersServeTheNext)
{
    for (const bool closeInHandler : {false, true}) {
        SCOPED_TRACE(closeInHandler ? "closed by the handler of the first" : "closed before collecting");
        Gate gate; // outlives the cache and its workers
        TThumbCache cache;
        cache.ThumbMaker = gate.Maker();
        Owner owner;
        owner.Attach(cache);
        if (closeInHandler)
            cache.OnThumbMade = [&](TThumbCache *, const QString &name, const QImage &img) {
                owner.Made.append({name, !img.isNull()});
                cache.CloseCacheFile();
            };
        cache.OpenCacheFile(CacheName());
        for (int i = 0; i < 8; ++i)
            cache.GetThumb(Picture(QString("c%1.jpg").arg(i)), 16, 16);
        gate.Release();
        QThread::msleep(300); // all made, nothing collected yet
        // Closing with every result made but none collected: none of them may be delivered.
        if (!closeInHandler)
            cache.CloseCacheFile();
        WaitFor([] { return false; }, 100);
        EXPECT_EQ(owner.Made.size(), closeInHandler ? 1 : 0);
        EXPECT_FALSE(cache.Busy());
        const QByteArray closed = ReadFileBytes(CacheName());
        EXPECT_EQ(Marker(closed), closed.size());

        // The next project gets its own thumbnails, from the same workers.
        owner.Attach(cache);
        owner.Made.clear();
        owner.Reported.clear();
        const QString other = Dir.filePath("cache/0000000B.thumbs");
        QFile::remove(other);
        cache.OpenCacheFile(other);
        const QString next = Picture("next.jpg", Qt::green);
        cache.GetThumb(next, 16, 16);
        ASSERT_TRUE(WaitFor([&] { return owner.Made.size() == 1; }));
        EXPECT_EQ(owner.Made[0], qMakePair(next, true));
        WaitFor([] { return false; }, 100);
        EXPECT_EQ(owner.Made.size(), 1);
        EXPECT_EQ(owner.Reported.size(), 1);
        cache.CloseCacheFile();
        QFile::remove(CacheName());
    }
}

TEST_F(ThumbCacheTest, DestroyingTheCacheWhileWorkersRunWaitsForThem)
{
    Gate gate; // outlives the cache and its workers
    std::thread opener;
    {
        TThumbCache cache;
        cache.ThumbMaker = gate.Maker();
        Owner owner;
        owner.Attach(cache);
        cache.OpenCacheFile(CacheName());
        for (int i = 0; i < 9; ++i)
            cache.GetThumb(Picture(QString("d%1.jpg").arg(i)), 16, 16);
        // Nine requests but only five workers start; the destructor must wait for those five and
        // drop the four waiting.
        ASSERT_TRUE(WaitFor([&] { return gate.StartedNow().size() == 5; }));
        opener = std::thread([&] {
            QThread::msleep(100);
            gate.Release();
        });
    }
    opener.join();
    EXPECT_EQ(gate.Running.load(), 0);
    // The destructor closes the file cleanly, with the header only and the marker 16.
    EXPECT_EQ(ReadFileBytes(CacheName()), QByteArray("PLTHUMBS") + Le64(16));
}

TEST_F(ThumbCacheTest, OwnerThatDoesNotKnowTheFileKeepsNothingInMemory)
{
    TThumbCache cache;
    Owner owner;
    // The owner refuses positions, and no file is opened, so Reported stays empty and memory keeps
    // nothing.
    owner.KnowsFiles = false;
    owner.Attach(cache);
    // No file open: thumbnails are still made and reported.
    const QString pic = Picture("x.jpg");
    cache.GetThumb(pic, 16, 16);
    ASSERT_TRUE(WaitFor([&] { return owner.Made.size() == 1; }));
    EXPECT_TRUE(owner.Made[0].second);
    EXPECT_TRUE(owner.Reported.isEmpty());
    EXPECT_TRUE(cache.GetThumb(pic, 16, 16).isNull());
}

TEST_F(ThumbCacheTest, MissingEventHandlerRaises)
{
    TThumbCache cache;
    try {
        cache.GetThumb(Picture("y.jpg"), 16, 16);
        ADD_FAILURE() << "no error";
    } catch (const EThumbCacheError &e) {
        // GetThumb throws at once when OnThumbMade is unset, instead of queuing work whose result
        // could not be delivered.
        EXPECT_EQ(e.Message(), "Event handler OnThumbMade is not assigned.");
    }
}

TEST(ThumbnailDecoding, ReaderSizeHalvesWhileTheBoxStaysSmaller)
{
    // The reader size halves the full size while both halves remain larger than the box, never
    // going below an eighth. 4000x3000 stops at 500x375, an eighth, though 250x187 would still
    // exceed 160x120; 640x480 stops at 320x240 because 160x120 is not larger than the box. A zero
    // box side, or a side already smaller than the box (8000x100), keeps the full size.
    const struct {
        QSize full;
        int maxW, maxH;
        QSize expected;
    } cases[] = {
        {{4000, 3000}, 160, 120, {500, 375}}, {{300, 200}, 160, 120, {300, 200}},
        {{4000, 3000}, 0, 120, {4000, 3000}}, {{4000, 3000}, 160, 0, {4000, 3000}},
        {{1000, 800}, 160, 120, {250, 200}},  {{640, 480}, 160, 120, {320, 240}},
        {{8000, 100}, 160, 120, {8000, 100}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.full.width() << "x" << c.full.height() << " for " << c.maxW << "x" << c.maxH);
        EXPECT_EQ(ThumbnailReaderSize(c.full, c.maxW, c.maxH), c.expected);
    }
}

TEST(ThumbnailDecoding, LargeJpegLoadsReducedAndThumbnailFitsTheBox)
{
    QTemporaryDir dir;
    const QString big = dir.filePath("big.jpg");
    ASSERT_TRUE(WriteFileBytes(big, Jpeg(4000, 3000, Qt::darkGreen)));
    // The reduced decode is not yet the thumbnail, and a zero box decodes at full size.
    EXPECT_EQ(LoadThumbnailImage(big, 160, 120).size(), QSize(500, 375));
    EXPECT_EQ(LoadThumbnailImage(big, 0, 0).size(), QSize(4000, 3000));
    const QString small = dir.filePath("small.jpg");
    ASSERT_TRUE(WriteFileBytes(small, Jpeg(300, 200, Qt::darkGreen)));
    EXPECT_EQ(LoadThumbnailImage(small, 160, 120).size(), QSize(300, 200));

    const QImage thumb = MakeThumbnail(big, 160, 120);
    EXPECT_EQ(thumb.size(), QSize(160, 120));
    EXPECT_EQ(thumb.format(), QImage::Format_RGB888);
    // MakeThumbnail fits into the box but never enlarges: 300x200 stays so in a 600x600 box.
    EXPECT_EQ(MakeThumbnail(small, 600, 600).size(), QSize(300, 200));
}

// JPEGs are decoded from a copy of the file in memory; every kind of JPEG
// must give exactly the pixels that decoding straight from the file gives.
TEST(ThumbnailDecoding, JpegFromMemoryGivesThePixelsOfTheFile)
{
    QImage detail(800, 600, QImage::Format_RGB32);
    // A fixed seed keeps the noise the same on every run; the mix of noise and gradients exercises
    // every coefficient of the JPEG blocks.
    QRandomGenerator rng(3);
    for (int y = 0; y < detail.height(); ++y)
        for (int x = 0; x < detail.width(); ++x)
            detail.setPixel(x, y, (x * 7 + y * 3) % 256 < 128 ? rng.generate() : qRgb(x % 256, y % 256, 90));
    const auto encode = [](const QImage &img, bool progressive, bool optimized) {
        QByteArray data;
        QBuffer buf(&data);
        buf.open(QIODevice::WriteOnly);
        QImageWriter writer(&buf, "jpeg");
        writer.setQuality(90);
        writer.setProgressiveScanWrite(progressive);
        writer.setOptimizedWrite(optimized);
        EXPECT_TRUE(writer.write(img));
        return data;
    };
    const QByteArray plain = encode(detail, false, false);
    const struct {
        const char *name;
        QByteArray bytes;
    } cases[] = {
        {"baseline", plain},
        {"progressive", encode(detail, true, false)},
        {"optimized tables", encode(detail, false, true)},
        {"grey", encode(detail.convertToFormat(QImage::Format_Grayscale8), false, false)},
        {"cut off halfway, as a download that stopped", plain.left(plain.size() / 2)},
        {"other bytes after the picture", plain + QByteArray(5000, 'z')},
        {"small", encode(detail.copy(0, 0, 90, 70), false, false)},
    };
    QTemporaryDir dir;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath("p.jpg");
        ASSERT_TRUE(WriteFileBytes(path, c.bytes));
        for (const QSize box : {QSize(126, 110), QSize(0, 0)}) {
            QImageReader fromFile(path);
            const QSize full = fromFile.size();
            const QSize reduced = ThumbnailReaderSize(full, box.width(), box.height());
            // The reader is scaled only when the size changes, which mirrors the decode that
            // LoadThumbnailImage must match.
            if (reduced != full)
                fromFile.setScaledSize(reduced);
            const QImage expected = fromFile.read();
            ASSERT_FALSE(expected.isNull());
            const QImage loaded = LoadThumbnailImage(path, box.width(), box.height());
            EXPECT_EQ(loaded.size(), reduced);
            // Exact pixel equality, so the in-memory decode must use the same reader, the same
            // scaling and the same handling of truncated or padded data.
            EXPECT_TRUE(loaded == expected);
        }
    }
}

TEST(ThumbnailDecoding, RefusesAbsurdPicturesAndUsesTheDesktopCache)
{
    QTemporaryDir dir;
    // A PNG whose header claims 30000 x 30000 pixels.
    QImage tiny(1, 1, QImage::Format_RGB888);
    QByteArray png;
    QBuffer buf(&png);
    buf.open(QIODevice::WriteOnly);
    ASSERT_TRUE(tiny.save(&buf, "PNG"));
    png.replace(16, 8, QByteArray::fromHex("0000753000007530"));
    const QString huge = dir.filePath("huge.png");
    ASSERT_TRUE(WriteFileBytes(huge, png));
    EXPECT_TRUE(LoadThumbnailImage(huge, 160, 120).isNull());

    // A file no reader knows, with a current entry in the desktop's cache.
    const QString video = dir.filePath("clip.mkv");
    ASSERT_TRUE(WriteFileBytes(video, "not a picture"));
    EXPECT_TRUE(MakeThumbnail(video, 128, 128).isNull());
    // Under the freedesktop thumbnail standard, desktop cache entries are named after the MD5 of
    // the file's URI.
    const QString hash =
        QCryptographicHash::hash(QUrl::fromLocalFile(video).toEncoded(), QCryptographicHash::Md5).toHex();
    const QString cached = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
                           "/thumbnails/normal/" + hash + ".png";
    QDir().mkpath(QFileInfo(cached).path());
    QImage shell(128, 72, QImage::Format_RGB888);
    shell.fill(Qt::magenta);
    // Thumb::MTime must equal the file's modification time in seconds, otherwise the entry is
    // stale.
    shell.setText("Thumb::MTime", QString::number(QFileInfo(video).lastModified().toSecsSinceEpoch()));
    ASSERT_TRUE(shell.save(cached, "PNG"));
    EXPECT_EQ(MakeThumbnail(video, 128, 128).size(), QSize(128, 72));
    // A stale entry is not used.
    shell.setText("Thumb::MTime", "12345");
    ASSERT_TRUE(shell.save(cached, "PNG"));
    EXPECT_TRUE(MakeThumbnail(video, 128, 128).isNull());
    QFile::remove(cached);
}

} // namespace
