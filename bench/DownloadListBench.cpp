// Times the download manager's list at growing sizes: adding and queueing
// items (URLs in ascending, descending and random order), removing them one
// at a time, and DeleteAll on a full queue; prints the load average with the
// figures.
//
//   DownloadListBench [N ...]      (default: 10000 100000)
//
// The items point at a local port that takes connections and never answers,
// so the few items the manager starts stay started, as in a running crawl.

#include "DMClasses.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <netinet/in.h>
#include <numeric>
#include <random>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace
{

QString LoadAverage()
{
    QFile F(QStringLiteral("/proc/loadavg"));
    if (!F.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromLatin1(F.readLine()).section(QLatin1Char(' '), 0, 2);
}

// A listening socket that is never accepted from: connections complete in
// the kernel and then wait for an answer that never comes.
int SilentListener(int &APort)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&addr), len) != 0 || ::listen(fd, 64) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
        std::perror("listen");
        std::exit(2);
    }
    APort = ntohs(addr.sin_port);
    return fd;
}

enum TOrder { oAscending, oDescending, oRandom };

std::vector<QString> MakeUrls(int APort, int ACount, TOrder AOrder)
{
    std::vector<QString> urls;
    urls.reserve(size_t(ACount));
    for (int i = 0; i < ACount; ++i)
        urls.push_back(QStringLiteral("http://127.0.0.1:%1/gallery/pictures/%2.jpg")
                           .arg(APort)
                           .arg(i, 7, 10, QLatin1Char('0')));
    if (AOrder == oDescending)
        std::reverse(urls.begin(), urls.end());
    else if (AOrder == oRandom)
        std::shuffle(urls.begin(), urls.end(), std::mt19937(1977));
    return urls;
}

double Ms(QElapsedTimer &ATimer)
{
    return double(ATimer.nsecsElapsed()) / 1e6;
}

void AddAll(TDownloadManager &ADM, const std::vector<QString> &AUrls, const QString &ADir)
{
    for (const QString &url : AUrls) {
        auto item = std::make_unique<TDownloadItem>();
        item->SetUrl(url);
        item->SetLocalDir(ADir);
        const int at = ADM.Add(std::move(item));
        ADM.Items(at)->Start();
    }
}

void Run(int APort, int ACount, const QString &ADir)
{
    const char *names[] = {"ascending", "descending", "random"};
    for (TOrder order : {oAscending, oDescending, oRandom}) {
        const std::vector<QString> urls = MakeUrls(APort, ACount, order);
        TDownloadManager dm;
        QElapsedTimer t;
        t.start();
        AddAll(dm, urls, ADir);
        const double add = Ms(t);
        std::printf("%7d items  add and queue, %-10s URL order: %9.1f ms\n", ACount, names[order], add);
        std::fflush(stdout);
        if (order == oRandom) {
            // One at a time, each freed before the next goes, in another order.
            std::vector<QString> gone = urls;
            std::shuffle(gone.begin(), gone.end(), std::mt19937(2024));
            t.restart();
            for (const QString &url : gone) {
                const int at = dm.IndexByUrl(url);
                if (at >= 0)
                    dm.Delete(at);
                dm.WaitForDeletedItems();
            }
            std::printf("%7d items  remove one at a time:                %9.1f ms (%d left)\n", ACount, Ms(t),
                        dm.Count());
        } else {
            t.restart();
            dm.DeleteAll();
            const double del = Ms(t);
            t.restart();
            dm.WaitForDeletedItems();
            std::printf("%7d items  DeleteAll (%-10s): %9.1f ms, then freed in %.1f ms\n", ACount,
                        names[order], del, Ms(t));
        }
        std::fflush(stdout);
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i)
        sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty())
        sizes = {10000, 100000};
    QTemporaryDir dir;
    int port = 0;
    const int listener = SilentListener(port);
    std::printf("load average at start: %s\n", qPrintable(LoadAverage()));
    for (int n : sizes)
        Run(port, n, dir.path());
    std::printf("load average at end: %s\n", qPrintable(LoadAverage()));
    ::close(listener);
    return 0;
}
