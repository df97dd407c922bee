// Headless crawl runner: runs one project to its end with a Qt event loop and
// prints pages/s, files/s, MB/s and the peak memory of the process.
//
//   CrawlBench --generate-site DIR [--pages N] [--images N] [--no-picture-files]
//       writes a static site (index.html at its root, four levels deep) with
//       real JPEG pictures of 20 to 200 KB, then exits. With --no-picture-files
//       only the pages and one small picture ("small.jpg", 120 x 100) are
//       written: the server answers every ".jpg" with that picture, so a site of
//       half a million pictures needs no files (crawl it with --min-size 0).
//   CrawlBench (--project FILE | --url URL) --dest DIR [--depth N]
//              [--connections N] [--min-size KB] [--exclude TEXT]... [--stop-after N]
//              [--save-every SECONDS]
//       crawls with the simple parser and the project's (or the default) filters;
//       with --stop-after it stops once N files are in place and resumes the saved
//       project with a new project object. --save-every sets how often the
//       running project writes its state (the program's interval otherwise),
//       so that a short crawl also pays for the periodic saves. The longest
//       time the main thread gave no turn to its event loop is printed: a
//       state save of a big project shows there.

#include "IGClasses.h"
#include "IGGlobal.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <memory>
#include <random>
#include <sys/resource.h>
#include <unistd.h>

namespace
{

double MainThreadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Context switches (voluntary + involuntary) of the main thread and of all
// other live threads, from /proc: each one is a thread that slept or was
// put aside, so their sum is how often threads were woken.
struct TWakeUps {
    long long Main = 0;
    long long Others = 0;
};

TWakeUps ThreadWakeUps()
{
    TWakeUps result;
    const QString self = QString::number(::getpid());
    const QStringList tasks =
        QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &tid : tasks) {
        QFile status(QStringLiteral("/proc/self/task/") + tid + QStringLiteral("/status"));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        long long n = 0;
        for (const QByteArray &line : status.readAll().split('\n'))
            if (line.startsWith("voluntary_ctxt_switches:") || line.startsWith("nonvoluntary_ctxt_switches:"))
                n += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
        (tid == self ? result.Main : result.Others) += n;
    }
    return result;
}

long PeakRssKb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// A picture whose JPEG lands near the wanted size: noise costs bytes, the
// gradient keeps it a photo-like image.
QByteArray MakeJpeg(std::mt19937 &Rng, int TargetBytes)
{
    int side = int(std::sqrt(double(TargetBytes) / 1.1));
    QByteArray bytes;
    for (int round = 0; round < 6; ++round) {
        QImage image(side, side * 3 / 4, QImage::Format_RGB32);
        const int hue = int(Rng() % 360);
        for (int y = 0; y < image.height(); ++y) {
            auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                const QColor base =
                    QColor::fromHsv((hue + x / 4) % 360, 160, 80 + (y * 150) / image.height());
                const int n = int(Rng() % 64) - 32;
                line[x] = qRgb(qBound(0, base.red() + n, 255), qBound(0, base.green() + n, 255),
                               qBound(0, base.blue() + n, 255));
            }
        }
        QByteArray out;
        QBuffer buffer(&out);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "JPEG", 85);
        bytes = out;
        const double ratio = double(TargetBytes) / double(std::max<qsizetype>(1, bytes.size()));
        if (ratio > 0.9 && ratio < 1.1)
            break;
        side = std::max(16, int(side * std::sqrt(ratio)));
    }
    return bytes;
}

bool WriteFile(const QString &Path, const QByteArray &Bytes)
{
    QDir().mkpath(QFileInfo(Path).path());
    QFile f(Path);
    return f.open(QIODevice::WriteOnly) && f.write(Bytes) == Bytes.size();
}

// index -> sections (one per 100 pages) -> 10 galleries each -> 9 pages each; pictures on the
// galleries and their pages. Pictures share the bytes of a pool of distinct
// JPEGs through hard links, so that a large site costs little disk.
int GenerateSite(const QString &Root, int Pages, int Images, bool PictureFiles)
{
    const int galleries = 10;
    const int leavesPerGallery = 9;
    const int sections = std::max(1, int(std::lround(Pages / (1.0 + galleries * (1 + leavesPerGallery)))));
    const int holders = sections * galleries * (1 + leavesPerGallery);
    const int perPage = std::max(1, Images / holders);

    std::mt19937 rng(20240611);
    QDir().mkpath(Root + "/pool");
    QStringList pool;
    const int poolSize = 240;
    std::uniform_int_distribution<int> size(20 * 1024, 200 * 1024);
    for (int i = 0; i < poolSize && PictureFiles; ++i) {
        const QString name = Root + QStringLiteral("/pool/%1.jpg").arg(i);
        if (!QFile::exists(name) && !WriteFile(name, MakeJpeg(rng, size(rng))))
            return 1;
        pool << name;
    }
    if (!PictureFiles) {
        // The one picture the server gives for every ".jpg": small, but large
        // enough in pixels for the default size filter.
        QImage image(120, 100, QImage::Format_RGB32);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                image.setPixel(x, y, qRgb(x * 2, y * 2, 128));
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "JPEG", 85);
        if (!WriteFile(Root + "/small.jpg", bytes))
            return 1;
    }
    int imageNo = 0;
    int pageCount = 0;
    auto pictures = [&](const QString &Folder) {
        QByteArray html;
        QDir().mkpath(Root + QLatin1Char('/') + Folder);
        for (int i = 0; i < perPage; ++i) {
            const QString name = QStringLiteral("img%1.jpg").arg(imageNo, 6, 10, QLatin1Char('0'));
            const QString path = Root + QLatin1Char('/') + Folder + name;
            if (PictureFiles) {
                QFile::remove(path);
                if (::link(QFile::encodeName(pool[imageNo % poolSize]).constData(),
                           QFile::encodeName(path).constData()) != 0)
                    QFile::copy(pool[imageNo % poolSize], path);
            }
            html += QStringLiteral("<a href=\"%1\"><img src=\"%1\" alt=\"picture %2\"></a>\n")
                        .arg(name)
                        .arg(imageNo)
                        .toUtf8();
            ++imageNo;
        }
        return html;
    };
    auto page = [&](const QString &Path, const QString &Title, const QByteArray &Body) {
        ++pageCount;
        return WriteFile(Root + QLatin1Char('/') + Path, "<!DOCTYPE html><html><head><title>" +
                                                             Title.toUtf8() + "</title></head><body>\n" +
                                                             Body + "</body></html>\n");
    };

    QByteArray index;
    for (int s = 0; s < sections; ++s) {
        const QString sdir = QStringLiteral("s%1/").arg(s);
        index += QStringLiteral("<a href=\"%1index.html\">Section %2</a>\n").arg(sdir).arg(s).toUtf8();
        QByteArray section;
        for (int g = 0; g < galleries; ++g) {
            const QString gdir = QStringLiteral("g%1/").arg(g);
            section += QStringLiteral("<a href=\"%1index.html\">Gallery %2</a>\n").arg(gdir).arg(g).toUtf8();
            QByteArray gallery = pictures(sdir + gdir);
            for (int l = 0; l < leavesPerGallery; ++l) {
                gallery += QStringLiteral("<a href=\"p%1.html\">Page %1</a>\n").arg(l).toUtf8();
                if (!page(sdir + gdir + QStringLiteral("p%1.html").arg(l), QStringLiteral("Page %1").arg(l),
                          pictures(sdir + gdir) + "<a href=\"index.html\">up</a>\n"))
                    return 1;
            }
            if (!page(sdir + gdir + "index.html", QStringLiteral("Gallery %1").arg(g), gallery))
                return 1;
        }
        if (!page(sdir + "index.html", QStringLiteral("Section %1").arg(s), section))
            return 1;
    }
    if (!page("index.html", QStringLiteral("Generated site"), index))
        return 1;
    std::printf("site: %d pages, %d pictures in %s\n", pageCount, imageNo, qPrintable(Root));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // As the program does first thing.
    InitProcessMemory();
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    auto value = [&](const QString &Name, const QString &Default = QString()) {
        const int at = args.indexOf(Name);
        return at > 0 && at + 1 < args.size() ? args[at + 1] : Default;
    };

    if (args.contains("--generate-site"))
        return GenerateSite(value("--generate-site"), value("--pages", "2000").toInt(),
                            value("--images", "20000").toInt(), !args.contains("--no-picture-files"));

    const QString dest = value("--dest");
    if (dest.isEmpty() || (value("--url").isEmpty() && value("--project").isEmpty())) {
        std::fprintf(stderr,
                     "usage: CrawlBench (--project FILE | --url URL) --dest DIR [--depth N] "
                     "[--connections N] [--min-size KB] [--exclude TEXT]...\n"
                     "       CrawlBench --generate-site DIR [--pages N] [--images N] [--no-picture-files]\n");
        return 2;
    }
    QTemporaryDir projects;
    ProjectsDir = value("--projects", projects.path()) + QLatin1Char('/');

    TDownloadManager dm;
    dm.SetMaxConcurrents(value("--connections", "5").toInt());
    auto owned = std::make_unique<TIGProject>(&dm);
    TIGProject &project = *owned;
    if (!value("--project").isEmpty()) {
        project.LoadFromFile(value("--project"));
    } else {
        project.StartUrls()->Add(value("--url"));
        project.Settings()->SetScanDepth(value("--depth", "4").toInt());
    }
    TIGProjectSettings *settings = project.Settings();
    settings->SetPageParser(ppSimple);
    if (args.contains("--depth"))
        settings->SetScanDepth(value("--depth").toInt());
    if (args.contains("--min-size"))
        settings->SetMinSize(value("--min-size").toInt());
    for (int i = 0; i + 1 < args.size(); ++i)
        if (args[i] == "--exclude")
            settings->ExcludeFilters()->Add(args[i + 1]);
    project.SetDestinationDir(QDir(dest).absolutePath());

    project.OnDone = [&app](TIGProject *) {
        QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
    };
    if (args.contains("--save-every"))
        RunningStateSaveIntervalMs = int(value("--save-every").toDouble() * 1000);

    // A 50 ms tick: how late it comes is how long the main thread held on to
    // something else.
    QElapsedTimer tickClock;
    qint64 longestStallMs = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, &app, [&] {
        const qint64 late = tickClock.restart() - 50;
        longestStallMs = std::max(longestStallMs, late);
    });
    tickClock.start();
    tick.start(50);

    QElapsedTimer timer;
    timer.start();
    if (!project.Start()) {
        std::fprintf(stderr, "the project did not start\n");
        return 1;
    }
    // --stop-after N: stop once N files are in place, then resume the saved
    // project with a fresh project object, as a user's stop and resume would.
    const int stopAfter = value("--stop-after", "0").toInt();
    QTimer watch;
    if (stopAfter > 0) {
        QObject::connect(&watch, &QTimer::timeout, &app, [&] {
            if (project.Started() && project.FileList()->Count() >= stopAfter) {
                watch.stop();
                project.Stop();
                QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
            }
        });
        watch.start(5);
    }
    if (project.Started())
        app.exec();
    TIGProject *finished = owned.get();
    std::unique_ptr<TIGProject> resumed;
    if (stopAfter > 0 && project.Status() == psStopped) {
        const QString file = ProjectsDir + TIGProject::IndexToFileName(project.Index());
        std::printf("stopped with %d files listed\n", project.FileList()->Count());
        // The stop's own end report may have queued a quit: spent here, not in the resumed run.
        QCoreApplication::processEvents();
        owned.reset();
        resumed = std::make_unique<TIGProject>(&dm);
        resumed->LoadFromFile(file);
        resumed->OnDone = [&app](TIGProject *) {
            QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
        };
        if (!resumed->Resume([](int, const QString &) {})) {
            std::fprintf(stderr, "the project did not resume\n");
            return 1;
        }
        if (resumed->Started())
            app.exec();
        finished = resumed.get();
    }
    TIGProject &project2 = *finished;
    const double seconds = timer.elapsed() / 1000.0;
    const double mainCpu = MainThreadCpuSeconds();

    const double mb = double(project2.TotalSize()) / (1024.0 * 1024.0);
    std::printf("crawl: %d pages, %d files, %.1f MB in %.2f s\n", project2.TotalPageCount(),
                project2.TotalFileCount(), mb, seconds);
    std::printf("  %.1f pages/s  %.1f files/s  %.1f MB/s  peak memory %.1f MB\n",
                project2.TotalPageCount() / seconds, project2.TotalFileCount() / seconds, mb / seconds,
                PeakRssKb() / 1024.0);
    if (resumed)
        std::printf("  listed after the resume: %d files\n", project2.FileList()->Count());
    std::printf("  main thread busy %.0f%% of the time\n", 100.0 * mainCpu / seconds);
    std::printf("  longest main-thread stall %lld ms (state saved every %.0f s)\n", longestStallMs,
                RunningStateSaveIntervalMs / 1000.0);
    const TWakeUps wakeUps = ThreadWakeUps();
    const double urls = std::max(1, project2.TotalPageCount() + project2.TotalFileCount());
    std::printf("  wake-ups per URL: main thread %.2f, other threads %.2f\n", double(wakeUps.Main) / urls,
                double(wakeUps.Others) / urls);
    return 0;
}
