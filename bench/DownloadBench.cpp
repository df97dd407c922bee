// Downloads a list of URLs headless with the download engine and prints
// files/s, MB/s and the peak memory.
//
//   DownloadBench --list urls.txt --out DIR [--connections N] [--limit BYTES_PER_SEC]
//
// Items are fed to the manager as it asks for more, the way a project does,
// and each finished item is deleted.

#include "DMClasses.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTextStream>
#include <QTimer>

#include <cstdio>
#include <sys/resource.h>

namespace
{

long PeakRssKb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QString listFile, outDir;
    int connections = 5;
    qint64 limit = 0;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--list"))
            listFile = args[i + 1];
        else if (args[i] == QLatin1String("--out"))
            outDir = args[i + 1];
        else if (args[i] == QLatin1String("--connections"))
            connections = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--limit"))
            limit = args[i + 1].toLongLong();
    }
    if (listFile.isEmpty() || outDir.isEmpty()) {
        std::fprintf(stderr, "usage: DownloadBench --list FILE --out DIR [--connections N] [--limit B/s]\n");
        return 2;
    }
    QFile f(listFile);
    if (!f.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(listFile));
        return 2;
    }
    QStringList urls;
    QTextStream in(&f);
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (!line.isEmpty())
            urls << line;
    }

    TDownloadManager dm;
    dm.SetMaxConcurrents(connections);
    dm.SetMaxBytesPerSec(limit);
    dm.SetAttempts(1);
    int next = 0, done = 0, failed = 0;
    qint64 bytes = 0;
    QElapsedTimer timer;

    const auto finish = [&] {
        if (done + failed == urls.size())
            QTimer::singleShot(0, &app, [&app] { app.quit(); });
    };
    dm.OnMoreItemsNeeded = [&](TDownloadManager *M) {
        int room = M->MaxConcurrents() - M->StartedItems();
        while (room-- > 0 && next < urls.size()) {
            auto item = std::make_unique<TDownloadItem>();
            item->SetUrl(urls[next++]);
            item->SetLocalDir(outDir);
            item->SetOverwrite(true);
            M->Items(M->Add(std::move(item)))->Start();
        }
    };
    dm.OnDone = [&](TDownloadItem *I, const QString &AMethod) {
        if (AMethod != QLatin1String("GET"))
            return;
        ++done;
        bytes += I->BytesReceived();
        I->Del();
        finish();
    };
    dm.OnFailed = [&](TDownloadItem *I, const QString &) {
        ++failed;
        std::fprintf(stderr, "failed: %s (%d)\n", qPrintable(I->Url()), I->LastResponseCode());
        I->Del();
        finish();
    };
    dm.OnDeleteItem = [&](TDownloadManager *, TDownloadItem *I) {
        // An empty body deletes its item without a report.
        if (I->Phase() != dpDone && I->Phase() != dpFailed) {
            ++done;
            finish();
        }
    };

    timer.start();
    QTimer::singleShot(0, &dm, [&] { dm.ProcessQueue(); });
    if (!urls.isEmpty())
        app.exec();
    const double seconds = std::max(0.001, timer.elapsed() / 1000.0);
    dm.OnDone = nullptr;
    dm.OnFailed = nullptr;
    dm.OnDeleteItem = nullptr;
    dm.OnMoreItemsNeeded = nullptr;
    std::printf("files %d failed %d bytes %lld seconds %.3f files/s %.1f MB/s %.2f peak_rss_kb %ld\n", done,
                failed, static_cast<long long>(bytes), seconds, done / seconds, bytes / seconds / 1e6,
                PeakRssKb());
    return failed == 0 ? 0 : 1;
}
