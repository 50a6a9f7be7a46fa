// Downloads a large file from a loopback HTTP server through a real panel's
// download task and prints throughput, curl's throughput for the same file,
// peak memory, and how many hand-overs reached the event thread.
//
//   bench_download [size in MiB, default 1024]
#include "download/downloadworker.h"
#include "panel/apppanel.h"
#include "platform/handover.h"
#include "procstatus.h"
#include "support/httpserver.h"
#include "support/testsysteminfo.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>

#include <cstdio>

namespace {

double mibPerSecond(qint64 bytes, qint64 ms)
{
    return ms > 0 ? (double(bytes) / (1024.0 * 1024.0)) / (double(ms) / 1000.0) : 0.0;
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const qint64 mib = argc > 1 ? QByteArray(argv[1]).toLongLong() : 1024;
    const qint64 size = mib * 1024 * 1024;

    QTemporaryDir home;
    QDir(home.path()).mkpath(QStringLiteral("Desktop"));
    TestSystemInfo system(QStringLiteral("Linux"), QStringLiteral("6.1"), QStringLiteral("bench"),
                          home.path());
    TestHttpServer http;
    if (!http.start())
        return 1;
    http.setRoute(QStringLiteral("/big.bin"), TestHttpServer::Response::generated(quint64(size)));

    // Counting needs a database; this run measures the transfer only, so the
    // count's failure (no server at this address) is expected.
    App app;
    app.setIcon(QImage(8, 8, QImage::Format_ARGB32));
    app.setDownloadURL(http.url(QStringLiteral("/big.bin")));
    AppPanel panel(app, nullptr,
                   { QStringLiteral("127.0.0.2"), QStringLiteral("bench"), QString() });

    const qint64 rssBefore = statusKiB("VmRSS");
    const qint64 peakBefore = statusKiB("VmHWM");
    const quint64 handoversBefore = Handover::deliveredCount();
    QElapsedTimer clock;
    clock.start();
    qint64 downloadMs = -1;
    QEventLoop loop;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (panel.button()->text() == QLatin1String("Install") && downloadMs < 0) {
            downloadMs = clock.elapsed();
            loop.quit();
        }
    });
    watch.start(1);
    panel.button()->click();
    loop.exec();
    const quint64 handovers = Handover::deliveredCount() - handoversBefore;
    const qint64 peakAfter = statusKiB("VmHWM");
    DownloadWorker::pool().waitForDone();

    const QString ours = home.filePath(QStringLiteral("Desktop/big.bin"));
    const bool intact = TestHttpServer::fileMatchesPattern(ours, quint64(size));
    QFile::remove(ours);

    const QString curlFile = home.filePath(QStringLiteral("curl.bin"));
    QElapsedTimer curlClock;
    curlClock.start();
    const int curlStatus = QProcess::execute(QStringLiteral("curl"),
                                             { QStringLiteral("-s"), QStringLiteral("--noproxy"),
                                               QStringLiteral("*"), QStringLiteral("-o"), curlFile,
                                               http.url(QStringLiteral("/big.bin")) });
    const qint64 curlMs = curlClock.elapsed();

    const double oursRate = mibPerSecond(size, downloadMs);
    const double curlRate = mibPerSecond(size, curlMs);
    std::printf("file size:            %lld MiB (content %s)\n", static_cast<long long>(mib),
                intact ? "intact" : "WRONG");
    std::printf("DownloadWorker:       %lld ms, %.1f MiB/s\n", static_cast<long long>(downloadMs),
                oursRate);
    std::printf("curl:                 %lld ms, %.1f MiB/s%s\n", static_cast<long long>(curlMs),
                curlRate, curlStatus == 0 ? "" : " (curl failed)");
    std::printf("ratio:                %.2f of curl's throughput\n",
                curlRate > 0 ? oursRate / curlRate : 0.0);
    std::printf("memory:               RSS before %lld KiB, peak %lld KiB, peak growth %lld KiB\n",
                static_cast<long long>(rssBefore), static_cast<long long>(peakAfter),
                static_cast<long long>(peakAfter - qMax(peakBefore, rssBefore)));
    std::printf("hand-overs delivered: %llu\n", static_cast<unsigned long long>(handovers));
    return intact ? 0 : 1;
}
