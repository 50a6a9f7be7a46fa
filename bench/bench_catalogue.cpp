// Loads a large catalogue (10,000 rows by default) from the test MariaDB
// server, icons over loopback HTTP, and prints how long the splash phase took
// and the memory it cost.
//
//   bench_catalogue [rows]
// with PEBBLECREST_TEST_DB_ENV naming a running test server's server.env and
// PEBBLECREST_SCHEMA_SQL naming sql/applist.sql.
#include "app/gui.h"
#include "procstatus.h"
#include "support/httpserver.h"
#include "support/testdatabase.h"
#include "support/testimages.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const int rows = argc > 1 ? QByteArray(argv[1]).toInt() : 10000;

    TestDatabase db;
    if (!db.isReady()) {
        std::fprintf(stderr, "%s\n", qPrintable(db.error()));
        return 1;
    }
    TestHttpServer http;
    http.start();
    http.setRoute(QStringLiteral("/icon.png"),
                  TestHttpServer::Response::bytes(pngBytes(48, 48, Qt::darkGreen)));
    db.recreateAppList();
    const QString icon = http.url(QStringLiteral("/icon.png"));
    for (int first = 0; first < rows; first += 1000) {
        QStringList values;
        for (int id = first; id < qMin(rows, first + 1000); ++id)
            values << QStringLiteral(
                          "(%1, '%2', 'Entry %1', '1.%1', 'Description of entry %1', '1 MB', %1, "
                          "'http://127.0.0.1/f%1.bin', 'http://127.0.0.1/')")
                          .arg(id)
                          .arg(icon);
        db.exec(QStringLiteral("INSERT INTO `AppList` VALUES ") + values.join(QLatin1Char(',')));
    }
    QTemporaryDir dir;
    qputenv("PEBBLECREST_CONFIG", db.writeSettingsFile(dir.path()).toLocal8Bit());

    const qint64 rssBefore = statusKiB("VmRSS");
    QElapsedTimer clock;
    clock.start();
    GUI gui;
    // Not application.quit(): that would ask the window to close, which ends
    // the program.
    QEventLoop loop;
    QTimer watch;
    qint64 loadMs = -1;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (gui.loaderFinished()) {
            loadMs = clock.elapsed();
            loop.quit();
        }
    });
    watch.start(5);
    loop.exec();
    std::printf("rows:          %d, panels shown: %lld\n", rows,
                static_cast<long long>(gui.panels().size()));
    std::printf("splash phase:  %lld ms (%.2f ms per row, icons fetched over HTTP)\n",
                static_cast<long long>(loadMs), rows ? double(loadMs) / rows : 0.0);
    std::printf("memory:        RSS %lld KiB before, peak %lld KiB\n",
                static_cast<long long>(rssBefore), static_cast<long long>(statusKiB("VmHWM")));
    std::fflush(stdout);
    return gui.panels().size() == rows ? 0 : 1;
}
