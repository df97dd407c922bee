// Downloads a list of URLs headless with the download engine and prints
// files/s, MB/s and the peak memory.
//
//   DownloadBench --list urls.txt --out DIR [--connections N] [--limit BYTES_PER_SEC]
//   DownloadBench --serve DIR      (a plain static file server on 127.0.0.1; prints its port)
//
// Items are fed to the manager as it asks for more, the way a project does,
// and each finished item is deleted.

#include "DMClasses.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSet>
#include <QTextStream>
#include <QTimer>

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <string>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace
{

// Reads the peak resident set size of the whole process through getrusage; on Linux ru_maxrss is
// counted in kilobytes, which is why the result line names it peak_rss_kb.
long PeakRssKb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// One thread per connection, one answer per connection: a server that costs
// next to nothing, so that the clients are what is measured.
void ServeConnection(int AFd, std::string ARoot)
{
    std::string request;
    char buffer[4096];
    // Reads only up to the blank line that ends the request head; a request body is never read,
    // and a peer that closes earlier gets no answer.
    while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(AFd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            ::close(AFd);
            return;
        }
        request.append(buffer, size_t(n));
    }
    // The path lies between the first two spaces of the request line: "GET /a/b.jpg?x=1 HTTP/1.1"
    // gives "/a/b.jpg?x=1", which the query cut turns into "/a/b.jpg".
    const size_t sp1 = request.find(' ');
    const size_t sp2 = request.find(' ', sp1 + 1);
    std::string path = request.substr(sp1 + 1, sp2 - sp1 - 1);
    const size_t q = path.find('?');
    if (q != std::string::npos)
        path.resize(q);
    int file = -1;
    struct stat st {
    };
    // A path containing ".." gets a 404. Any other path is appended to the root as it stands, so
    // "/b.jpg" under root "DIR" opens "DIR/b.jpg". Directories and other non-regular files also
    // get a 404.
    if (path.find("..") == std::string::npos) {
        file = ::open((ARoot + path).c_str(), O_RDONLY);
        if (file >= 0 && (::fstat(file, &st) != 0 || !S_ISREG(st.st_mode))) {
            ::close(file);
            file = -1;
        }
    }
    // Every answer states its length and closes the connection, so each connection carries exactly
    // one request.
    std::string head = file < 0
                           ? "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"
                           : "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                                 std::to_string(st.st_size) + "\r\nConnection: close\r\n\r\n";
    ::send(AFd, head.data(), head.size(), MSG_NOSIGNAL);
    if (file >= 0) {
        off_t offset = 0;
        // sendfile moves offset forward by itself. The loop ends when the whole file is sent, or
        // when a call sends nothing or fails.
        while (offset < st.st_size)
            if (::sendfile(AFd, file, &offset, size_t(st.st_size - offset)) <= 0)
                break;
        ::close(file);
    }
    ::shutdown(AFd, SHUT_WR);
    // The write side is shut so the client sees the answer end. Input is then drained until the
    // client closes, so the socket is never closed with unread bytes pending.
    while (::recv(AFd, buffer, sizeof buffer, 0) > 0) {
    }
    ::close(AFd);
}

int Serve(const std::string &ARoot)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // The port is left at zero, so the kernel picks a free one; getsockname reads it back. It is
    // printed and flushed at once so a parent reading standard output can connect.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        ::listen(listener, 512) != 0)
        return 1;
    socklen_t len = sizeof addr;
    ::getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len);
    std::printf("%d\n", ntohs(addr.sin_port));
    std::fflush(stdout);
    // Each accepted connection runs on its own detached thread with its own copy of the root; this
    // loop never returns.
    for (;;) {
        const int fd = ::accept(listener, nullptr, nullptr);
        if (fd >= 0)
            std::thread(ServeConnection, fd, ARoot).detach();
    }
}

} // namespace

int main(int argc, char **argv)
{
    // The server mode returns before any Qt object is created.
    if (argc == 3 && std::strcmp(argv[1], "--serve") == 0)
        return Serve(argv[2]);
    QCoreApplication app(argc, argv);
    QString listFile, outDir;
    int connections = 5;
    qint64 limit = 0;
    const QStringList args = app.arguments();
    // Options are read as name/value pairs in any order; an unknown name is skipped together with
    // the word after it.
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
    QSet<TDownloadItem *> reported;
    qint64 bytes = 0;
    QElapsedTimer timer;

    // The quit is posted with a zero timer, so it runs from the event loop after the current
    // callback returns, once every URL is counted as done or failed.
    const auto finish = [&] {
        if (done + failed == urls.size())
            QTimer::singleShot(0, &app, [&app] { app.quit(); });
    };
    // One item per request, as a project feeds its frontier.
    dm.OnMoreItemsNeeded = [&](TDownloadManager *M) {
        // Each request adds and starts at most one item, so only as many items exist as the
        // manager asks for.
        if (next < urls.size()) {
            auto item = std::make_unique<TDownloadItem>();
            item->SetUrl(urls[next++]);
            item->SetLocalDir(outDir);
            item->SetOverwrite(true);
            M->Items(M->Add(std::move(item)))->Start();
        }
    };
    dm.OnDone = [&](TDownloadItem *I, const QString &AMethod) {
        // Only GET reports count; reports for any other method are ignored.
        if (AMethod != QLatin1String("GET"))
            return;
        ++done;
        bytes += I->BytesReceived();
        // Marks items that got a report, so OnDeleteItem can tell them from items deleted without
        // one.
        reported.insert(I);
        I->Del();
        finish();
    };
    dm.OnFailed = [&](TDownloadItem *I, const QString &) {
        ++failed;
        reported.insert(I);
        std::fprintf(stderr, "failed: %s (%d)\n", qPrintable(I->Url()), I->LastResponseCode());
        I->Del();
        finish();
    };
    dm.OnDeleteItem = [&](TDownloadManager *, TDownloadItem *I) {
        // An empty body deletes its item without a report.
        if (!reported.remove(I)) {
            ++done;
            finish();
        }
    };

    timer.start();
    // Queue processing is posted so that it starts once the event loop runs.
    QTimer::singleShot(0, &dm, [&] { dm.ProcessQueue(); });
    // With no URLs no callback would ever reach finish, so the loop is skipped.
    if (!urls.isEmpty())
        app.exec();
    // At least one millisecond, so the rates never divide by zero.
    const double seconds = std::max(0.001, timer.elapsed() / 1000.0);
    // The callbacks capture locals declared after dm, which end before it; clearing them keeps dm
    // from reaching those locals later.
    dm.OnDone = nullptr;
    dm.OnFailed = nullptr;
    dm.OnDeleteItem = nullptr;
    dm.OnMoreItemsNeeded = nullptr;
    std::printf("files %d failed %d bytes %lld seconds %.3f files/s %.1f MB/s %.2f peak_rss_kb %ld\n", done,
                failed, static_cast<long long>(bytes), seconds, done / seconds, bytes / seconds / 1e6,
                PeakRssKb());
    // Exit code 1 if any item failed, even when the rest finished.
    return failed == 0 ? 0 : 1;
}
