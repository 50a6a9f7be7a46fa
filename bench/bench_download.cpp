// Downloads a large file from a loopback HTTP server through a real panel's
// download task, through the floor program (bench_download_floor: the same
// reads, one bare write per KiB) and through the curl tool, several times
// each, interleaved, and prints the task's throughput against both. The
// server (bench_download_server) serves from memory in a process of its own,
// so that all three fetch alike and none pays for the serving.
//
//   bench_download [size in MiB, default 1024] [runs, default 5]
#include "download/downloadworker.h"
#include "panel/apppanel.h"
#include "support/httpserver.h"
#include "support/procstatus.h"
#include "support/testsysteminfo.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QThreadPool>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

struct Timing
{
    double ms = -1; // -1: the download failed
    bool intact = false;
    int barChanges = 0; // through the panel: how often its bar moved
};

double mibPerSecond(qint64 bytes, double ms)
{
    return ms > 0 ? (double(bytes) / (1024.0 * 1024.0)) / (ms / 1000.0) : 0.0;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2.0;
}

// Checks and removes a downloaded file.
bool intactAndGone(const QString &path, qint64 size)
{
    const bool intact = TestHttpServer::fileMatchesPattern(path, quint64(size));
    QFile::remove(path);
    return intact;
}

// As a user starts it: a press, until the panel has the outcome. Then the
// count that follows is let fail (there is no database) and the panel is
// made ready for the next run.
Timing throughPanel(AppPanel &panel, const QString &file, qint64 size)
{
    Timing timing;
    QEventLoop loop;
    const QMetaObject::Connection counting = QObject::connect(
        panel.progressBar(), &QProgressBar::valueChanged, &loop, [&] { ++timing.barChanges; });
    QElapsedTimer clock;
    clock.start();
    panel.button()->click();
    DownloadWorker *worker = panel.currentDownload();
    if (!worker)
        return timing;
    bool ok = false;
    QObject::connect(worker, &DownloadWorker::finished, &loop, [&](const DownloadResult &result) {
        timing.ms = double(clock.nsecsElapsed()) / 1e6;
        ok = result.ok;
        loop.quit();
    });
    loop.exec();
    QObject::disconnect(counting);
    QObject::connect(worker, &QObject::destroyed, &loop, &QEventLoop::quit);
    loop.exec();
    panel.returnToReady();
    if (!ok)
        timing.ms = -1;
    timing.intact = intactAndGone(file, size);
    return timing;
}

// The floor program times itself, from parsing the address to closing the
// file, so its process start does not count against it.
Timing throughFloor(const QString &program, const QString &url, const QString &file, qint64 size)
{
    Timing timing;
    QProcess floor;
    floor.start(program, { url, file });
    if (!floor.waitForFinished(-1) || floor.exitStatus() != QProcess::NormalExit
        || floor.exitCode() != 0)
        return timing;
    const QList<QByteArray> fields = floor.readAllStandardOutput().trimmed().split(' ');
    if (fields.size() == 2 && fields[1].toLongLong() == size)
        timing.ms = fields[0].toDouble();
    timing.intact = intactAndGone(file, size);
    return timing;
}

// curl from its process start to its end.
Timing throughCurl(const QString &url, const QString &file, qint64 size)
{
    Timing timing;
    QElapsedTimer clock;
    clock.start();
    const int status = QProcess::execute(QStringLiteral("curl"),
                                         { QStringLiteral("-s"), QStringLiteral("--noproxy"),
                                           QStringLiteral("*"), QStringLiteral("-o"), file, url });
    if (status == 0)
        timing.ms = double(clock.nsecsElapsed()) / 1e6;
    timing.intact = intactAndGone(file, size);
    return timing;
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const qint64 mib = argc > 1 ? QByteArray(argv[1]).toLongLong() : 1024;
    const int runs = argc > 2 ? QByteArray(argv[2]).toInt() : 5;
    if (mib <= 0 || runs <= 0) {
        std::fprintf(stderr, "usage: %s [size in MiB, default 1024] [runs, default 5]\n", argv[0]);
        return 2;
    }
    const qint64 size = mib * 1024 * 1024;
    const QString floorProgram
        = QCoreApplication::applicationDirPath() + QStringLiteral("/bench_download_floor");

    QTemporaryDir home;
    QDir(home.path()).mkpath(QStringLiteral("Desktop"));
    TestSystemInfo system(QStringLiteral("Linux"), QStringLiteral("6.1"), QStringLiteral("bench"),
                          home.path());
    // Ends with the benchmark: it leaves when its standard input closes.
    QProcess server;
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start(QCoreApplication::applicationDirPath() + QStringLiteral("/bench_download_server"),
                 { QString::number(size) });
    if (!server.waitForStarted(-1))
        return 1;
    while (!server.canReadLine() && server.waitForReadyRead(-1)) {
    }
    const int port = server.readLine().trimmed().toInt();
    if (port <= 0)
        return 1;
    const QString url = QStringLiteral("http://127.0.0.1:%1/big.bin").arg(port);

    // Counting needs a database; this run measures the transfer only, so the
    // count's failure (no server at this address) is expected.
    App app;
    app.setIcon(QImage(8, 8, QImage::Format_ARGB32));
    app.setDownloadURL(url);
    AppPanel panel(app, nullptr,
                   { QStringLiteral("127.0.0.2"), QStringLiteral("bench"), QString() });

    const qint64 rssBefore = statusKiB("VmRSS");
    const qint64 peakBefore = statusKiB("VmHWM");

    enum Way { Panel, Floor, Curl, Ways };
    const char *names[Ways] = { "DownloadWorker", "floor", "curl" };
    std::vector<double> ms[Ways];
    std::vector<double> toFloor, toCurl;
    std::vector<double> barChanges;
    bool allIntact = true;
    for (int run = 0; run < runs; ++run) {
        Timing timing[Ways];
        // Each run starts with another one, so that none always goes first.
        for (int step = 0; step < Ways; ++step) {
            const int way = (run + step) % Ways;
            if (way == Panel) {
                timing[way]
                    = throughPanel(panel, home.filePath(QStringLiteral("Desktop/big.bin")), size);
                barChanges.push_back(timing[way].barChanges);
            } else if (way == Floor) {
                timing[way] = throughFloor(floorProgram, url,
                                           home.filePath(QStringLiteral("floor.bin")), size);
            } else {
                timing[way] = throughCurl(url, home.filePath(QStringLiteral("curl.bin")), size);
            }
        }
        std::printf("run %d:", run + 1);
        for (int way = 0; way < Ways; ++way) {
            std::printf(" %s %.0f ms%s", names[way], timing[way].ms,
                        timing[way].intact ? "" : " (WRONG)");
            allIntact = allIntact && timing[way].intact && timing[way].ms > 0;
            if (timing[way].intact && timing[way].ms > 0)
                ms[way].push_back(timing[way].ms);
        }
        std::printf("\n");
        std::fflush(stdout);
        // Throughput ratio of one run = inverse ratio of its times; a failed
        // or wrong download has no throughput.
        const auto good = [&timing](int way) { return timing[way].intact && timing[way].ms > 0; };
        if (good(Panel) && good(Floor))
            toFloor.push_back(timing[Floor].ms / timing[Panel].ms);
        if (good(Panel) && good(Curl))
            toCurl.push_back(timing[Curl].ms / timing[Panel].ms);
    }
    const qint64 peakAfter = statusKiB("VmHWM");

    std::printf("file size:            %lld MiB, %d runs each, interleaved (content %s)\n",
                static_cast<long long>(mib), runs, allIntact ? "intact" : "WRONG");
    for (int way = 0; way < Ways; ++way) {
        const double m = median(ms[way]);
        std::printf("%-21s median %.0f ms, %.1f MiB/s\n",
                    (QByteArray(names[way]) + ':').constData(), m, mibPerSecond(size, m));
    }
    // Median of the per-run ratios: the three downloads of one run follow each
    // other closely, so a slow spell of a shared machine weighs on all three.
    std::printf("download/floor = %.2f\n", median(toFloor));
    std::printf("download/curl = %.2f\n", median(toCurl));
    std::printf("memory:               RSS before %lld KiB, peak %lld KiB, peak growth %lld KiB\n",
                static_cast<long long>(rssBefore), static_cast<long long>(peakAfter),
                static_cast<long long>(peakAfter - qMax(peakBefore, rssBefore)));
    std::printf("progress bar changes: %.0f per download (median)\n", median(barChanges));
    server.closeWriteChannel();
    server.waitForFinished(-1);
    return allIntact ? 0 : 1;
}
