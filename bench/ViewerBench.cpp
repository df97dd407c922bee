// Viewer benchmark: the real main window (offscreen, 1400 x 1000) and a
// project of 100,000 files, 4,000 of them 800 x 600 JPEGs on disk.
//
//   build/bench/ViewerBench [runs] [--first-screen]   (default 5 runs per view)
//   build/bench/ViewerBench --walk busy|loop|details
//
// --first-screen measures only the selections (no former-way sort, no
// thumbnail rate), so that a profile of the run shows the selection alone.
// --walk runs one walk (below) on its own; a full run ends with all three,
// each in a process of its own so that one's memory does not count in the
// next one's.
//
// Prints, each with the load average at that moment:
// - select -> first screen painted, in details and in thumbnail view: the
//   time from selecting the project in the tree until the file list's first
//   paint has ended (median and range of the runs; every run loads the
//   project's file list from disk, as a first selection does);
// - memory added by showing the project (resident size after its first
//   screen minus before, the file list loaded from disk included; below
//   zero when the program hands back more memory freed earlier than the
//   project takes). PRETRIM=1 hands the memory freed before back to the
//   system first, so that the figure is what the project's data hold;
// - thumbnails per second with 5 workers: the window's own thumbnail cache
//   asked for all 4,000 pictures at once, from the first request until the
//   last thumbnail was handed to the window, and the main thread's CPU time
//   as a share of that wall time; also the CPU time of all threads per
//   thumbnail, which does not depend on how busy the machine's cores are;
// - the walk: a project of 100,000 pictures, all on disk, every screen of the
//   list painted in turn from the first row to the last, in the thumbnail
//   view without returning to the event loop ("busy", the window held up
//   while the workers go on), in the thumbnail view with the event loop run
//   once between screens ("loop", as a user scrolling), and in details
//   ("details", which makes no thumbnails). Printed: the resident size when
//   the walk ends and its peak (VmHWM), with the size before the walk.
//
// Everything lives in a private folder on /dev/shm (or TMPDIR), removed at
// the end. Not run in CI.
#include "FileListView.h"
#include "GeneralHelpers.h"
#include "IGClasses.h"
#include "IGGlobal.h"
#include "IGGlobalSettings.h"
#include "PLBrowserEngine.h"
#include "PLMain.h"
#include "ThumbCache.h"
#include "ZTreeView.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QSettings>
#include <QTest>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <malloc.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{

constexpr int RowCount = 100000;
constexpr int PictureCount = 4000;
constexpr int PicturesPerFolder = 1000;

QString LoadAverage()
{
    QFile F(QStringLiteral("/proc/loadavg"));
    if (!F.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    const QList<QByteArray> Parts = F.readAll().split(' ');
    return QString::fromLatin1(Parts.mid(0, 3).join(' '));
}

double ResidentMB()
{
    QFile F(QStringLiteral("/proc/self/statm"));
    if (!F.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> Parts = F.readAll().split(' ');
    return Parts.value(1).toDouble() * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// The most the process has held resident so far.
double PeakResidentMB()
{
    QFile F(QStringLiteral("/proc/self/status"));
    if (!F.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &Line : F.readAll().split('\n'))
        if (Line.startsWith("VmHWM:"))
            return Line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}

double CpuMs(clockid_t Clock)
{
    timespec T{};
    clock_gettime(Clock, &T);
    return double(T.tv_sec) * 1e3 + double(T.tv_nsec) / 1e6;
}

double ThreadCpuMs()
{
    return CpuMs(CLOCK_THREAD_CPUTIME_ID);
}

void Settle(int Ms)
{
    QElapsedTimer T;
    T.start();
    while (T.elapsed() < Ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Pictures with some detail, so that decoding them costs what a photo does.
QList<QByteArray> MakeJpegs(int Count)
{
    QList<QByteArray> Jpegs;
    QRandomGenerator Rng(7);
    for (int I = 0; I < Count; ++I) {
        QImage Img(800, 600, QImage::Format_RGB32);
        QPainter P(&Img);
        QLinearGradient G(0, 0, 800, 600);
        G.setColorAt(0, QColor::fromHsv((I * 37) % 360, 200, 220));
        G.setColorAt(1, QColor::fromHsv((I * 37 + 120) % 360, 180, 90));
        P.fillRect(Img.rect(), G);
        for (int K = 0; K < 400; ++K) {
            P.setPen(QColor::fromRgb(Rng.generate()));
            P.setBrush(QColor::fromRgb(Rng.generate()));
            P.drawEllipse(int(Rng.bounded(800)), int(Rng.bounded(600)), int(Rng.bounded(80)),
                          int(Rng.bounded(80)));
        }
        P.end();
        QByteArray Data;
        QBuffer B(&Data);
        B.open(QIODevice::WriteOnly);
        Img.save(&B, "JPEG", 90);
        Jpegs << Data;
    }
    return Jpegs;
}

// A few ways that downloaded files are named.
QString RowName(int Folder, int I)
{
    switch ((Folder + I) % 3) {
    case 0:
        return QStringLiteral("img %1.jpg").arg(I, 4, 10, QLatin1Char('0'));
    case 1:
        return QStringLiteral("IMG_%1.jpg").arg(I);
    default:
        return QStringLiteral("photo (%1).jpg").arg(I);
    }
}

// A saved project of RowCount rows, added in a shuffled order as a crawl adds
// them; the first OnDisk rows in name order are the pictures on disk.
void MakeProject(const QString &Title, const QString &Dest, QStringList &Pictures, int OnDisk = PictureCount)
{
    TIGProject P;
    P.SetTitle(Title);
    P.SetDestinationDir(Dest);
    P.StartUrls()->Add(QStringLiteral("http://127.0.0.1/gallery.html"));
    P.SetStatus(psFinished);
    const QString Base = ProjectsDir + TIGProject::IndexToFileName(P.Index());
    P.SaveToFile(Base);

    QStringList Rows;
    Rows.reserve(RowCount);
    Pictures.clear();
    for (int R = 0; R < RowCount; ++R) {
        const int Folder = R / PicturesPerFolder + 1;
        const QString Path = Dest + QStringLiteral("gallery %1/").arg(Folder, 3, 10, QLatin1Char('0')) +
                             RowName(Folder, R % PicturesPerFolder + 1);
        Rows << Path;
        if (R < OnDisk)
            Pictures << Path;
    }
    std::shuffle(Rows.begin(), Rows.end(), *QRandomGenerator::global());
    // The rows arrive in any order and the file is written by the project's
    // own list, as a crawl leaves it (in the list's hash order).
    TFileList List;
    List.SetSortByHash(true);
    List.SetSorted(true);
    for (const QString &Row : std::as_const(Rows))
        List.AddRec(Row, QStringLiteral("http://127.0.0.1/") + Row.mid(Dest.size()),
                    QStringLiteral("http://127.0.0.1/gallery.html"), 800, 600, false);
    List.SaveToFile(Base + QStringLiteral(".plf"), seUtf8Bom);
}

// The numbered path comparison as it copied and lowered texts at every call.
int FormerNumbered(const QString &A, const QString &B)
{
    int First = 0, Second = 0;
    if (FindNumberRange(A, B, First, Second, true, false))
        return First < Second ? -1 : (First > Second ? 1 : 0);
    return QString::compare(A, B) < 0 ? -1 : (A == B ? 0 : 1);
}

int FormerCompare(const QString &A, const QString &B)
{
    const qsizetype P1 = std::max(A.lastIndexOf('/'), A.lastIndexOf('\\')) + 1;
    const qsizetype P2 = std::max(B.lastIndexOf('/'), B.lastIndexOf('\\')) + 1;
    const int C = FormerNumbered(A.left(P1), B.left(P2));
    if (C != 0)
        return C;
    return FormerNumbered(A.mid(P1 > 0 ? P1 - 1 : 0), B.mid(P2 > 0 ? P2 - 1 : 0));
}

struct TPaintWatch : QObject {
    bool Painted = false;
    bool eventFilter(QObject *, QEvent *E) override
    {
        if (E->type() == QEvent::Paint)
            Painted = true;
        return false;
    }
};

QTreeWidgetItem *NodeOf(TfrmPelmora &W, const QString &Caption)
{
    const auto Found = W.tvProjects->findItems(Caption, Qt::MatchExactly | Qt::MatchRecursive);
    return Found.isEmpty() ? nullptr : Found.first();
}

double Median(std::vector<double> V)
{
    std::sort(V.begin(), V.end());
    return V.empty() ? 0 : V[V.size() / 2];
}

void Report(const char *What, const QString &Figure)
{
    std::printf("%-52s %s   (load average %s)\n", What, qPrintable(Figure), qPrintable(LoadAverage()));
    std::fflush(stdout);
}

// One walk (see the top of the file) over a project whose rows are all on
// disk: hard links to a few pictures, so that 100,000 files take the room of
// those few.
int RunWalk(const QString &Way, const QList<QByteArray> &Jpegs)
{
    const bool Details = Way == QLatin1String("details");
    const bool Loop = Way == QLatin1String("loop");
    if (!Details && !Loop && Way != QLatin1String("busy")) {
        std::fprintf(stderr, "--walk takes busy, loop or details\n");
        return 2;
    }
    const QString Title = QStringLiteral("Bench walk");
    const QString Dest = DefDestDir + '/' + Title + '/';
    QStringList Pictures;
    MakeProject(Title, Dest, Pictures, RowCount);
    const QString Sources = DefDestDir + QStringLiteral("/sources/");
    QDir().mkpath(Sources);
    for (int I = 0; I < Jpegs.size(); ++I) {
        QFile F(Sources + QString::number(I) + QStringLiteral(".jpg"));
        if (!F.open(QIODevice::WriteOnly) || F.write(Jpegs[I]) < 0)
            return 1;
    }
    for (int I = 0; I < Pictures.size(); ++I) {
        QDir().mkpath(QFileInfo(Pictures[I]).path());
        const QByteArray From = QFile::encodeName(Sources + QString::number(I % Jpegs.size()) + ".jpg");
        if (link(From.constData(), QFile::encodeName(Pictures[I]).constData()) != 0)
            return 1;
    }

    auto W = std::make_unique<TfrmPelmora>();
    W->resize(1400, 1000);
    W->show();
    if (!QTest::qWaitForWindowExposed(W.get()))
        return 1;
    W->ChangeViewStyle(Details ? 1 : 2);
    Settle(1000);
    QTreeWidgetItem *Node = NodeOf(*W, Title);
    if (!Node)
        return 1;
    W->tvProjects->setCurrentItem(Node);
    QAbstractItemView *View = W->lvImages->CurrentView();
    QScrollBar *Bar = View->verticalScrollBar();
    // The list lays its rows out in batches while the event loop runs, and
    // again on the window's first ticks after a selection: the walk starts
    // once that is over, as after a look at the first screen.
    for (int Last = -1, Stable = 0; Stable < 20;) {
        Settle(100);
        Stable = Bar->maximum() == Last && Last > 0 ? Stable + 1 : 0;
        Last = Bar->maximum();
    }
    if (W->FileList()->Count() != RowCount)
        return 1;
    TThumbCache *Cache = W->ThumbCache();
    int Handed = 0;
    const TThumbMadeEvent WindowHandler = Cache->OnThumbMade;
    Cache->OnThumbMade = [&](TThumbCache *Sender, const QString &FileName, const QImage &Img) {
        ++Handed;
        WindowHandler(Sender, FileName, Img);
    };
    const double Before = ResidentMB();
    QElapsedTimer T;
    T.start();
    int Screens = 0;
    for (int V = 0;; V = std::min(V + std::max(Bar->pageStep(), 1), Bar->maximum())) {
        Bar->setValue(V);
        View->viewport()->repaint();
        ++Screens;
        if (Loop)
            QCoreApplication::processEvents();
        if (V >= Bar->maximum())
            break;
    }
    const double WalkMs = double(T.nsecsElapsed()) / 1e6;
    const double End = ResidentMB();
    const double Peak = PeakResidentMB();
    if (W->lvImages->VisibleRows().second != RowCount - 1) {
        std::fprintf(stderr, "the walk did not reach the last row\n");
        return 1;
    }
    const char *What = Details ? "walk over 100,000 rows, details"
                       : Loop  ? "walk over 100,000 rows, thumbnails, event loop"
                               : "walk over 100,000 rows, thumbnails, no event loop";
    Report(What, QStringLiteral("ends at %1 MB resident, peak %2 MB (%3 MB before); %4 screens in %5 ms, "
                                "%6 thumbnails handed to the window")
                     .arg(End, 0, 'f', 0)
                     .arg(Peak, 0, 'f', 0)
                     .arg(Before, 0, 'f', 0)
                     .arg(Screens)
                     .arg(WalkMs, 0, 'f', 0)
                     .arg(Handed));
    Cache->OnThumbMade = WindowHandler;
    W->close();
    W.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // As the program does first thing.
    InitProcessMemory();
    int Runs = 5;
    bool FirstScreenOnly = false;
    QString WalkWay;
    for (int I = 1; I < argc; ++I) {
        if (std::string(argv[I]) == "--first-screen")
            FirstScreenOnly = true;
        else if (std::string(argv[I]) == "--walk" && I + 1 < argc)
            WalkWay = QString::fromLocal8Bit(argv[++I]);
        else
            Runs = std::max(1, std::atoi(argv[I]));
    }
    const char *Tmp = std::getenv("TMPDIR");
    std::string Tmpl = std::string(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : (Tmp ? Tmp : "/tmp")) +
                       "/pelmora-viewerbench-XXXXXX";
    if (!mkdtemp(Tmpl.data()))
        return 1;
    const QString Root = QString::fromStdString(Tmpl);
    for (const char *Sub : {"data", "config", "cache", "runtime"})
        QDir().mkpath(Root + '/' + Sub);
    qputenv("HOME", Root.toUtf8());
    qputenv("XDG_DATA_HOME", (Root + "/data").toUtf8());
    qputenv("XDG_CONFIG_HOME", (Root + "/config").toUtf8());
    qputenv("XDG_CACHE_HOME", (Root + "/cache").toUtf8());
    qputenv("XDG_RUNTIME_DIR", (Root + "/runtime").toUtf8());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    int Code = 0;
    {
        QApplication App(argc, argv);
        InitGlobals();
        MakerSiteUrls = {QStringLiteral("http://localhost:1/"), QStringLiteral("http://localhost:1/maker/")};
        TPLBrowserEngine::InitCommandLine();
        DefDestDir = Root + "/downloads";
        ProjectsDir = AppDataDir + "Projects_v4/";
        QDir().mkpath(ProjectsDir);
        ThumbCacheDir.clear();
        RememberSelectedFile = false;
        ActiveSelectLastPic = false;

        const QList<QByteArray> Jpegs = MakeJpegs(16);
        if (!WalkWay.isEmpty()) {
            Code = RunWalk(WalkWay, Jpegs);
            TPLBrowserEngine::Finalize();
            std::error_code Ignored;
            std::filesystem::remove_all(Tmpl, Ignored);
            return Code;
        }
        std::printf("Viewer bench: %d rows, %d pictures of 800 x 600, window 1400 x 1000, %d runs per view\n",
                    RowCount, PictureCount, Runs);
        const QStringList Titles = {QStringLiteral("Bench A"), QStringLiteral("Bench B"),
                                    QStringLiteral("Bench C")};
        QStringList Pictures;
        for (const QString &Title : Titles) {
            const QString Dest = DefDestDir + '/' + Title + '/';
            MakeProject(Title, Dest, Pictures);
            for (int I = 0; I < Pictures.size(); ++I) {
                QDir().mkpath(QFileInfo(Pictures[I]).path());
                QFile F(Pictures[I]);
                if (!F.open(QIODevice::WriteOnly) || F.write(Jpegs[I % Jpegs.size()]) < 0)
                    return 1;
            }
        }

        // Two parts of a selection on their own: reading a project's file
        // list from disk, and sorting the view's list of its 100,000 paths.
        {
            std::vector<double> Read, Sort, FormerSort;
            const QFileInfoList Lists =
                QDir(ProjectsDir).entryInfoList({QStringLiteral("*.plf")}, QDir::Files, QDir::Name);
            for (int Run = 0; Run < Runs; ++Run) {
                QElapsedTimer T;
                T.start();
                TFileList Files;
                Files.SetSortByHash(true);
                Files.LoadFromFile(Lists.value(0).filePath(), seUtf8Bom);
                Files.SetSorted(true);
                Read.push_back(double(T.nsecsElapsed()) / 1e6);
                TLiteFileList View;
                View.SetOwnsObjects(false);
                View.SetCapacity(Files.Count());
                for (int I = 0; I < Files.Count(); ++I)
                    View.Add(Files.Strings(I));
                TLiteFileList Former;
                Former.SetOwnsObjects(false);
                Former.AddStrings(View);
                T.restart();
                View.Sort();
                Sort.push_back(double(T.nsecsElapsed()) / 1e6);
                // The same sort comparing name by name with copies, as the
                // list once did (the figure the sort is measured against).
                if (FirstScreenOnly)
                    continue;
                T.restart();
                Former.CustomSort(
                    [](TStrList *L, int A, int B) { return FormerCompare(L->Strings(A), L->Strings(B)); });
                FormerSort.push_back(double(T.nsecsElapsed()) / 1e6);
                if (Former.ToStringList() != View.ToStringList())
                    std::abort();
            }
            Report("  of which: file list read from disk",
                   QStringLiteral("%1 ms").arg(Median(Read), 0, 'f', 1));
            Report("  of which: view's list sorted", QStringLiteral("%1 ms").arg(Median(Sort), 0, 'f', 1));
            if (!FirstScreenOnly)
                Report("  (the same sort comparing with copies)",
                       QStringLiteral("%1 ms").arg(Median(FormerSort), 0, 'f', 1));
        }

        auto W = std::make_unique<TfrmPelmora>();
        W->resize(1400, 1000);
        W->show();
        if (!QTest::qWaitForWindowExposed(W.get()))
            return 1;
        Settle(1500);
        TPaintWatch Watch;
        W->lvImages->IconView()->viewport()->installEventFilter(&Watch);
        W->lvImages->ReportView()->viewport()->installEventFilter(&Watch);

        auto SelectAndPaint = [&](const QString &Title) {
            QTreeWidgetItem *Node = NodeOf(*W, Title);
            if (!Node) {
                std::fprintf(stderr, "no project \"%s\" in the tree (projects folder %s)\n",
                             qPrintable(Title), qPrintable(ProjectsDir));
                for (QTreeWidgetItemIterator It(W->tvProjects); *It; ++It)
                    std::fprintf(stderr, "  node \"%s\"\n", qPrintable((*It)->text(0)));
                std::abort();
            }
            Watch.Painted = false;
            QElapsedTimer T;
            T.start();
            W->tvProjects->setCurrentItem(Node);
            while (!Watch.Painted)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            const double Ms = double(T.nsecsElapsed()) / 1e6;
            if (W->FileList()->Count() != RowCount)
                std::abort();
            return Ms;
        };

        int Selections = 0;
        // Details first: its first selection also gives the memory figure.
        for (const int Tag : {1, 2}) {
            W->ChangeViewStyle(Tag);
            Settle(300);
            std::vector<double> Times;
            for (int Run = 0; Run < Runs; ++Run) {
                const bool First = Tag == 1 && Run == 0;
                if (First && getenv("PRETRIM"))
                    malloc_trim(0);
                const double Before = ResidentMB();
                // A and B in turn: each selection frees the other's file list.
                Times.push_back(SelectAndPaint(Titles[Selections++ % 2]));
                Settle(First ? 1000 : 300);
                if (First)
                    Report("memory added by showing the project",
                           QStringLiteral("%1 MB").arg(ResidentMB() - Before, 0, 'f', 1));
            }
            Report(Tag == 1 ? "select -> first screen painted, details"
                            : "select -> first screen painted, thumbnails",
                   QStringLiteral("%1 ms (runs %2 to %3 ms)")
                       .arg(Median(Times), 0, 'f', 1)
                       .arg(*std::min_element(Times.begin(), Times.end()), 0, 'f', 1)
                       .arg(*std::max_element(Times.begin(), Times.end()), 0, 'f', 1));
        }

        // Thumbnail rate: a project without any thumbnail yet, shown in
        // details so that painting asks for none; all pictures at once.
        W->ChangeViewStyle(1);
        if (FirstScreenOnly) {
            W->close();
            W.reset();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            TPLBrowserEngine::Finalize();
            std::error_code Ignored;
            std::filesystem::remove_all(Tmpl, Ignored);
            return 0;
        }
        SelectAndPaint(Titles[2]);
        Settle(300);
        TThumbCache *Cache = W->ThumbCache();
        Cache->SetMaxThreads(5);
        int Made = 0, Failed = 0;
        QElapsedTimer Wall;
        double LastMs = 0;
        const TThumbMadeEvent WindowHandler = Cache->OnThumbMade;
        Cache->OnThumbMade = [&](TThumbCache *Sender, const QString &FileName, const QImage &Img) {
            ++Made;
            Failed += Img.isNull() ? 1 : 0;
            WindowHandler(Sender, FileName, Img);
            LastMs = double(Wall.nsecsElapsed()) / 1e6;
        };
        const double Cpu0 = ThreadCpuMs();
        const double ProcessCpu0 = CpuMs(CLOCK_PROCESS_CPUTIME_ID);
        Wall.start();
        for (const QString &Path : std::as_const(Pictures))
            if (!Cache->GetThumb(Path, W->ThumbW, W->ThumbH).isNull())
                ++Made;
        while (Made < Pictures.size())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        const double MainCpuMs = ThreadCpuMs() - Cpu0;
        const double AllCpuMs = CpuMs(CLOCK_PROCESS_CPUTIME_ID) - ProcessCpu0;
        const double WallMs = std::max(LastMs, 1.0);
        Cache->OnThumbMade = WindowHandler;
        Report("thumbnails per second, 5 workers",
               QStringLiteral("%1/s (%2 in %3 ms, %4 failed), main thread CPU %5 % of the wall")
                   .arg(double(Pictures.size()) * 1000.0 / WallMs, 0, 'f', 0)
                   .arg(Pictures.size())
                   .arg(WallMs, 0, 'f', 0)
                   .arg(Failed)
                   .arg(100.0 * MainCpuMs / WallMs, 0, 'f', 1));
        // What the rate would be with every worker on a core of its own:
        // the rate above falls with the load of the machine, this does not.
        Report("  CPU time per thumbnail, all threads",
               QStringLiteral("%1 ms (5 busy cores would make %2/s)")
                   .arg(AllCpuMs / Pictures.size(), 0, 'f', 2)
                   .arg(5000.0 * Pictures.size() / AllCpuMs, 0, 'f', 0));
        if (Failed > 0)
            Code = 1;

        W->close();
        W.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        TPLBrowserEngine::Finalize();

        for (const char *Way : {"busy", "loop", "details"}) {
            QProcess Walk;
            Walk.setProcessChannelMode(QProcess::ForwardedChannels);
            Walk.start(QCoreApplication::applicationFilePath(),
                       {QStringLiteral("--walk"), QString::fromLatin1(Way)});
            if (!Walk.waitForFinished(-1) || Walk.exitCode() != 0)
                Code = 1;
        }
    }
    std::error_code Ignored;
    std::filesystem::remove_all(Tmpl, Ignored);
    return Code;
}
